// The box watch of the test binaries that open the program's boxes: every box (a modal window
// titled QuillMsgTopWindow, the program's plain box and the window layer's own box) that opens while a test runs goes,
// once the messages queued before it have been dispatched inside its loop, to the ExpectBox that waits for boxes. A box
// that nobody waits for fails the test there and then with its text and is closed, so that a box no case expects never
// holds a test binary until its time limit. Nothing here starts a thread: a box is answered from inside its own modal
// loop on the UI thread, so no waiting can deadlock.
//
// A binary has the watch when its quill_test() names BOX_WATCH. Older probes that post themselves
// a message before the call that opens the box still answer it first.
#pragma once

#include <functional>
#include <string>

#include "controls/msg_dlg.h"
#include "controls/plain_msg_dlg.h"
#include "platform/ui/window.h"

namespace testing_support {

// The skinned box behind a window, or null.
CMsgDlg* MsgBoxOf(HWND h);
// The program's plain box behind a window, or null.
CPlainMsgDlg* PlainBoxOf(HWND h);
// What a box says: the skinned or plain box's text, else its children's texts.
std::string BoxText(HWND h);

// Waits for boxes while it lives: answer runs inside each box that opens (UI thread), and either
// ends the box or leaves it to the code under test; with `once`, inside the first box only (a
// later one is not its own). With `accepts`, only the boxes it accepts are its own. A newer
// ExpectBox answers before an older one.
class ExpectBox {
public:
    explicit ExpectBox(std::function<void(HWND)> answer, bool once = false,
                       std::function<bool(HWND)> accepts = nullptr);
    ~ExpectBox();
    ExpectBox(const ExpectBox&) = delete;
    ExpectBox& operator=(const ExpectBox&) = delete;

    // The boxes it answered so far.
    int Shown() const { return shown_; }
    // Dispatches this thread's messages until it answered a box, at most timeoutMs of real time;
    // fails the test (with what) when none came.
    bool Wait(int timeoutMs = 10000, const std::string& what = "the box");

    // Answers the next box with its text kept and IDOK (an input box with `input`): the reader
    // of a call's one box. The text is empty when no box came.
    static std::string ReadOne(const std::function<void()>& call, int result = IDOK, const std::string& input = "");

private:
    friend struct BoxWatchAccess;
    std::function<void(HWND)> answer_;
    bool once_;
    std::function<bool(HWND)> accepts_;
    int shown_ = 0;
};

// Runs fn on the UI thread inside the modal loop of the first box of type T (a CDialog kind) once
// it is open; Ran() once it did.
template <class T>
class WhenOpen {
public:
    explicit WhenOpen(std::function<void(T*)> fn)
        : expect_([fn = std::move(fn)](HWND h) { fn(dynamic_cast<T*>(CWnd::FromHandle(h))); }, true,
                  [](HWND h) { return dynamic_cast<T*>(CWnd::FromHandle(h)) != nullptr; }) {}
    bool Ran() const { return expect_.Shown() > 0; }

private:
    ExpectBox expect_;
};

}  // namespace testing_support
