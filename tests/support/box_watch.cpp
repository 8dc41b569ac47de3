#include "tests/support/box_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/messages.h"
#include "platform/ui/ui.h"
#include "tests/support/waits.h"

namespace testing_support {

struct BoxWatchAccess {
    static void Answer(ExpectBox* e, HWND h) {
        ++e->shown_;
        if (e->once_) std::erase(Waiting(), e);
        e->answer_(h);
    }
    static bool Accepts(const ExpectBox* e, HWND h) { return !e->accepts_ || e->accepts_(h); }
    static std::vector<ExpectBox*>& Waiting() {
        static std::vector<ExpectBox*> v;
        return v;
    }
};

namespace {

constexpr UINT kLookAtBoxes = WM_USER + 0x7A11;

// The ExpectBoxes waiting, newest last.
std::vector<ExpectBox*>& Waiting() { return BoxWatchAccess::Waiting(); }

// A box whose loop started, looked at once the messages queued before it are done (the look is a
// message of its own that carries the box and its count), with the looks it had.
struct Opening {
    HWND box;
    int looks;
};
// An older probe answers a box with input it queues (typed text, a click): the box is looked at
// again behind that input before it counts as unanswered.
constexpr int kLooks = 3;

bool IsBox(HWND h) {
    return IsWindow(h) &&
           (GetWindowText(h) == kMsgTopWindowTitle || PlainBoxOf(h) || ui::PlainMessageBoxText(h, nullptr));
}

void CloseBox(HWND h) {
    if (auto* dlg = dynamic_cast<CDialog*>(CWnd::FromHandle(h)))
        dlg->EndDialog(IDCANCEL);
    else
        ui::EndModalLoop(h, IDCANCEL);
}

void LookAgain(Opening o);

void LookAt(Opening o) {
    const HWND h = o.box;
    if (!IsWindow(h) || !IsWindowVisible(h)) return;  // answered already, or gone
    for (auto it = Waiting().rbegin(); it != Waiting().rend(); ++it)
        if (BoxWatchAccess::Accepts(*it, h)) {
            if (o.looks == 1) BoxWatchAccess::Answer(*it, h);
            return;
        }
    if (o.looks < kLooks) {
        LookAgain(o);
        return;
    }
    // A box that waits for an event asks nothing: it ends when its event comes.
    if (CMsgDlg* box = MsgBoxOf(h); box && box->m_hWaitEvent) return;
    ADD_FAILURE() << "a box no test expected came up: \"" << BoxText(h) << "\"";
    CloseBox(h);
}

// A hidden window of the watch's own, made again after the window layer started anew.
struct Looker : CWnd {
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg != kLookAtBoxes) return CWnd::WindowProc(msg, w, l);
        LookAt(Opening{reinterpret_cast<HWND>(l), (int)w});
        return 0;
    }
};

HWND LookerWindow() {
    static std::unique_ptr<Looker> looker;
    if (!looker || !IsWindow(looker->m_hWnd)) {
        if (looker) looker->m_hWnd = nullptr;  // its window went with the layer
        looker = std::make_unique<Looker>();
        if (!looker->CreateEx(0, "", WS_POPUP, RECT{0, 0, 1, 1}, nullptr, 0)) return nullptr;
    }
    return looker->m_hWnd;
}

void LookAgain(Opening o) {
    const HWND looker = LookerWindow();
    if (!looker) return;
    ::PostMessage(looker, kLookAtBoxes, (WPARAM)(o.looks + 1), reinterpret_cast<LPARAM>(o.box));
}

void OnModalLoop(HWND h) {
    if (IsBox(h)) LookAgain(Opening{h, 0});
}

const bool kInstalled = [] {
    ui::SetModalLoopWatchForTest(&OnModalLoop);
    return true;
}();

}  // namespace

CMsgDlg* MsgBoxOf(HWND h) { return h ? dynamic_cast<CMsgDlg*>(CWnd::FromHandle(h)) : nullptr; }

CPlainMsgDlg* PlainBoxOf(HWND h) { return h ? dynamic_cast<CPlainMsgDlg*>(CWnd::FromHandle(h)) : nullptr; }

std::string BoxText(HWND h) {
    if (CMsgDlg* box = MsgBoxOf(h)) return box->m_strText;
    if (CPlainMsgDlg* box = PlainBoxOf(h)) return box->m_strText;
    if (std::string text; ui::PlainMessageBoxText(h, &text)) return text;
    std::string text;
    for (HWND c : GetChildWindows(h)) {
        const std::string t = GetWindowText(c);
        if (t.empty()) continue;
        if (!text.empty()) text += " | ";
        text += t;
    }
    return text;
}

ExpectBox::ExpectBox(std::function<void(HWND)> answer, bool once, std::function<bool(HWND)> accepts)
    : answer_(std::move(answer)), once_(once), accepts_(std::move(accepts)) {
    (void)kInstalled;
    Waiting().push_back(this);
}

ExpectBox::~ExpectBox() { std::erase(Waiting(), this); }

bool ExpectBox::Wait(int timeoutMs, const std::string& what) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (shown_ == 0 && std::chrono::steady_clock::now() < end) {
        if (Pump() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (shown_ == 0) ADD_FAILURE() << what << " did not come up within " << timeoutMs << " ms";
    return shown_ > 0;
}

std::string ExpectBox::ReadOne(const std::function<void()>& call, int result, const std::string& input) {
    std::string said;
    bool answered = false;
    ExpectBox expect([&](HWND h) {
        if (answered) {
            ADD_FAILURE() << "a second box came up: \"" << BoxText(h) << "\"";
            CloseBox(h);
            return;
        }
        answered = true;
        said = BoxText(h);
        if (CMsgDlg* box = MsgBoxOf(h)) {
            box->m_strResult = input;
            box->EndDialog(result);
        } else if (auto* dlg = dynamic_cast<CDialog*>(CWnd::FromHandle(h))) {
            dlg->EndDialog(result);
        } else {
            CloseBox(h);
        }
    });
    call();
    return said;
}

}  // namespace testing_support
