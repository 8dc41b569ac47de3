// The message service every box of the program goes through. Before any window exists (and in
// tests) a sink answers it: standard error by default, a recording sink in tests; the window layer
// installs the real box when it starts.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/types.h"

// Box styles and answers with the platform's numbers.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

namespace base {

struct MessageRequest {
    std::string text;
    std::string title;
    UINT type = MB_OK;
};

using MessageSink = std::function<int(const MessageRequest&)>;

// Shows a box and returns the answer (IDOK, IDYES...).
int ShowMessage(const std::string& text, const std::string& title, UINT type = MB_OK);
// Installs a sink; an empty one restores standard error (which answers IDOK).
void SetMessageSink(MessageSink sink);

// Records every box and answers with a fixed value; installed for its lifetime.
class RecordingMessageSink {
public:
    explicit RecordingMessageSink(int answer = IDOK);
    ~RecordingMessageSink();
    std::vector<MessageRequest> Messages() const;
    bool Saw(const std::string& text) const;
    void Clear();

private:
    mutable std::mutex mu_;
    std::vector<MessageRequest> messages_;
    int answer_;
};

}  // namespace base
