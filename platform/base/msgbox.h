// The message service every box of the program goes through, in two kinds: the plain box of the
// window layer (ShowMessage) and the program's skinned box (ShowSkinnedMessage), so that code below
// the control kit can show either. Before any window exists (and in tests) a sink answers each
// kind: standard error by default, a recording sink in tests. The window layer installs the plain
// box when it starts; the control kit's registration installs the skinned one. A skinned request
// with no skinned sink installed goes to the plain sink (marked skinned).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/sync.h"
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
    // The skinned kind: MB_OK shows a message (with waitEvent: no buttons, closed when it is set),
    // MB_OKCANCEL asks for a confirmation. owner is the window the box is centred over.
    bool skinned = false;
    HWND owner = nullptr;
    Event* waitEvent = nullptr;
};

using MessageSink = std::function<int(const MessageRequest&)>;

// Shows a box and returns the answer (IDOK, IDYES...).
int ShowMessage(const std::string& text, const std::string& title, UINT type = MB_OK);
// Installs a sink; an empty one restores standard error (which answers IDOK).
void SetMessageSink(MessageSink sink);

// Shows the skinned box: type MB_OK a message (IDOK for OK or Enter, IDCANCEL closed any other
// way, also by waitEvent, which belongs to the caller), MB_OKCANCEL a confirmation (IDOK when the
// user confirmed). The text is shown as it stands. Any thread.
int ShowSkinnedMessage(const std::string& text, HWND owner = nullptr, UINT type = MB_OK, Event* waitEvent = nullptr);
// Installs the skinned sink; an empty one sends skinned requests to the plain sink.
void SetSkinnedMessageSink(MessageSink sink);

// Records every box of both kinds and answers with a fixed value; installed as both sinks for its
// lifetime.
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
