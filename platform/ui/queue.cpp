// The message queue: posts, sends across threads, the order in which GetMessage hands messages
// out, dispatch with the pre-translation walk, and the default window procedure.
#include <cairo.h>

#include <algorithm>
#include <chrono>

#include "platform/base/clock.h"
#include "platform/ui/canvas.h"
#include "platform/ui/dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/internal.h"

using namespace ui::detail;

namespace ui::detail {

// The presenter's own wake-up is for a UI thread that waits in it: the UI thread itself (a paint
// asked for, a post from a window procedure) looks at the queue again before it waits next, so it
// needs none (with GTK it would be a write and a read of its wake-up descriptor every time).
static void WakePresenter() {
    auto& s = S();
    if (s.presenter && !ui::IsUiThread()) s.presenter->Wake();
}

void Wake() {
    auto& s = S();
    {
        std::lock_guard lk(s.qmu);
        s.woken = true;
    }
    s.qcv.notify_all();
    WakePresenter();
}

void PushQueue(QItem item) {
    auto& s = S();
    item.msg.time = base::GetTickCount();
    {
        std::lock_guard lk(s.qmu);
        s.posted.push_back(std::move(item));
    }
    s.qcv.notify_all();
    WakePresenter();
}

}  // namespace ui::detail

bool ui::IsUiThread() { return S().running && std::this_thread::get_id() == S().uiThread; }

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto& s = S();
    if (!s.running) return FALSE;
    if (hwnd && !IsWindow(hwnd)) return FALSE;
    QItem it;
    it.msg.hwnd = hwnd;
    it.msg.message = msg;
    it.msg.wParam = wParam;
    it.msg.lParam = lParam;
    PushQueue(std::move(it));
    return TRUE;
}

void PostQuitMessage(int code) {
    QItem it;
    it.msg.message = WM_QUIT;
    it.msg.wParam = (WPARAM)code;
    PushQueue(std::move(it));
}

static LRESULT SendFromOtherThread(HWND hwnd, UINT msg, WPARAM w, LPARAM l, const std::function<LRESULT()>* fn,
                                   LRESULT fallback) {
    auto& s = S();
    SentItem item;
    item.hwnd = hwnd;
    item.msg = msg;
    item.w = w;
    item.l = l;
    item.fn = fn;
    item.result = fallback;
    {
        std::unique_lock lk(s.qmu);
        if (!s.running || s.refuse) return fallback;
        s.sent.push_back(&item);
    }
    s.qcv.notify_all();
    if (s.presenter) s.presenter->Wake();
    std::unique_lock lk(s.qmu);
    s.sentCv.wait(lk, [&] { return item.done; });
    return item.result;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto& s = S();
    if (!s.running) return 0;
    if (!ui::IsUiThread()) {
        if (!IsWindow(hwnd)) return 0;
        return SendFromOtherThread(hwnd, msg, wParam, lParam, nullptr, 0);
    }
    Wnd* w;
    {
        std::lock_guard lk(s.mu);
        w = Find(hwnd);
    }
    if (!w) return 0;
    return CallProc(w, msg, wParam, lParam);
}

LRESULT ui::RunOnUiThread(const std::function<LRESULT()>& fn, LRESULT fallback) {
    if (IsUiThread()) return fn();
    return SendFromOtherThread(nullptr, 0, 0, 0, &fn, fallback);
}

void ui::RefuseCrossThreadCalls(bool refuse) {
    auto& s = S();
    std::deque<SentItem*> release;
    {
        std::lock_guard lk(s.qmu);
        s.refuse = refuse;
        if (refuse) release.swap(s.sent);
        for (SentItem* it : release) it->done = true;  // each keeps its fallback result
    }
    s.sentCv.notify_all();
}

bool ui::CrossThreadCallsRefused() {
    std::lock_guard lk(S().qmu);
    return S().refuse;
}

bool ui::WaitForQueueDrained(DWORD timeoutMs) {
    auto& s = S();
    if (!s.running) return false;
    if (IsUiThread()) return false;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    QItem it;
    it.sync = flag;
    PushQueue(std::move(it));
    int64_t end = base::RealClock().NowUs() + (int64_t)timeoutMs * 1000;
    base::RealClock rc;
    while (!flag->load()) {
        if (rc.NowUs() > end || !s.running) return false;
        {
            std::lock_guard lk(s.qmu);
            if (s.refuse) return false;
        }
        rc.SleepUs(1000);
    }
    return true;
}

namespace ui::detail {
void MainWindowSet();
}
void ui::SetMainWindow(HWND hwnd) {
    S().mainWnd = hwnd;
    if (hwnd) ui::detail::MainWindowSet();
}
HWND ui::GetMainWindow() { return IsWindow(S().mainWnd) ? S().mainWnd : nullptr; }

// Runs the sends other threads are waiting on. UI thread.
static void ProcessSends() {
    auto& s = S();
    for (;;) {
        SentItem* item;
        {
            std::lock_guard lk(s.qmu);
            if (s.sent.empty()) return;
            item = s.sent.front();
            s.sent.pop_front();
        }
        LRESULT r = 0;
        if (item->fn) {
            r = (*item->fn)();
        } else {
            Wnd* w;
            {
                std::lock_guard lk(s.mu);
                w = Find(item->hwnd);
            }
            r = w ? CallProc(w, item->msg, item->w, item->l) : 0;
        }
        {
            std::lock_guard lk(s.qmu);
            item->result = r;
            item->done = true;
        }
        s.sentCv.notify_all();
    }
}

bool ui::ServeCrossThreadCallsUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    auto& s = S();
    if (!IsUiThread()) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        ProcessSends();
        if (done()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return false;
        // A send wakes the wait; what done() looks at may change without one, so it is asked
        // again after a short while.
        std::unique_lock lk(s.qmu);
        s.qcv.wait_until(lk, std::min(end, now + std::chrono::milliseconds(5)), [&] { return !s.sent.empty(); });
    }
}

// When the presenter's own events were last taken (Pump, or the wait in it). The messages of one
// wake-up (a timer, the paint it asks for) are taken without a pass over the presenter's sources
// each: such a pass finds nothing new so soon, and what comes meanwhile is taken by the next look
// or by the wait, which runs the presenter's loop itself. Real time, whatever clock runs.
static std::chrono::steady_clock::time_point gLastPump;
constexpr auto kPumpGap = std::chrono::milliseconds(2);
// Waits up to this long (the frames of an animation) keep freed pixel memory for the next frame.
constexpr DWORD kShortWaitMs = 100;

static BOOL TakeMessage(MSG* msg, bool wait, bool remove) {
    auto& s = S();
    for (;;) {
        if (s.presenter) {
            const auto now = std::chrono::steady_clock::now();
            if (now - gLastPump >= kPumpGap) {
                s.presenter->Pump();
                gLastPump = std::chrono::steady_clock::now();
            }
        }
        ProcessSends();
        if (!s.ready.empty()) {
            MSG m = s.ready.front();
            if (!IsWindow(m.hwnd)) {
                s.ready.pop_front();
                continue;
            }
            if (remove) s.ready.pop_front();
            *msg = m;
            return TRUE;
        }
        {
            std::unique_lock lk(s.qmu);
            s.woken = false;
            if (!s.posted.empty()) {
                if (!remove) {
                    const QItem& q = s.posted.front();
                    if (!q.input && !q.sync) {
                        *msg = q.msg;
                        return TRUE;
                    }
                }
                QItem q = std::move(s.posted.front());
                s.posted.pop_front();
                lk.unlock();
                if (q.sync) {
                    q.sync->store(true);
                    continue;
                }
                if (q.input) {
                    if (!TakeHeld(q.input)) ProcessRawInput(*q.input);
                    continue;
                }
                if (q.msg.hwnd && !IsWindow(q.msg.hwnd)) continue;  // its window died meanwhile
                *msg = q.msg;
                msg->pt = s.cursor;
                return TRUE;
            }
        }
        if (TakePaint(msg)) return TRUE;
        int64_t nextDue;
        if (TakeTimer(msg, &nextDue)) return TRUE;
        if (!wait) return FALSE;
        DWORD timeout = base::INFINITE;
        if (nextDue != INT64_MAX) {
            int64_t d = nextDue - base::GetClock().NowUs();
            timeout = d <= 0 ? 0 : (DWORD)((d + 999) / 1000);
        }
        // Before a longer wait; between the frames of an animation the memory serves the next.
        if (timeout > kShortWaitMs) ui::ReturnFreedPixelMemory();
        std::unique_lock lk(s.qmu);
        auto ready = [&] { return s.woken || !s.posted.empty() || !s.sent.empty(); };
        if (!ready()) {
            s.presenter->Wait(lk, s.qcv, timeout, ready);
            gLastPump = std::chrono::steady_clock::now();
        }
    }
}

BOOL GetMessage(MSG* msg) {
    if (!ui::IsUiThread() || !msg) return FALSE;
    TakeMessage(msg, true, true);
    return msg->message != WM_QUIT;
}

BOOL PeekMessage(MSG* msg, UINT flags) {
    if (!ui::IsUiThread() || !msg) return FALSE;
    return TakeMessage(msg, false, (flags & PM_REMOVE) != 0);
}

BOOL TranslateMessage(const MSG* msg) {
    // Printable characters come from the presenter's input method; the control characters that
    // keys give (Backspace, Tab, Enter, Esc, Ctrl+letter) are made here, as the next message.
    if (!msg || msg->message != WM_KEYDOWN || !ui::IsUiThread()) return FALSE;
    WPARAM ch = 0;
    switch (msg->wParam) {
        case VK_BACK:
            ch = 0x08;
            break;
        case VK_TAB:
            ch = 0x09;
            break;
        case VK_RETURN:
            ch = 0x0D;
            break;
        case VK_ESCAPE:
            ch = 0x1B;
            break;
        default:
            if (msg->wParam >= 'A' && msg->wParam <= 'Z' && (GetKeyState(VK_CONTROL) & 0x8000) &&
                !(GetKeyState(VK_MENU) & 0x8000))
                ch = msg->wParam - 'A' + 1;
    }
    if (!ch) return FALSE;
    S().ready.push_front(MSG{msg->hwnd, WM_CHAR, ch, msg->lParam, msg->time, msg->pt});
    return TRUE;
}

LRESULT DispatchMessage(const MSG* msg) {
    if (!msg || !msg->hwnd) return 0;
    Wnd* w;
    {
        std::lock_guard lk(S().mu);
        w = Find(msg->hwnd);
    }
    if (!w) return 0;
    LRESULT r = CallProc(w, msg->message, msg->wParam, msg->lParam);
    // A paint handler that never called BeginPaint would otherwise be asked again at once.
    if (msg->message == WM_PAINT) ValidateRect(msg->hwnd, nullptr);
    return r;
}

BOOL WalkPreTranslateTree(MSG* msg) {
    auto& s = S();
    HWND h = msg->hwnd;
    while (h) {
        CWnd* obj;
        HWND next;
        {
            std::lock_guard lk(s.mu);
            Wnd* w = Find(h);
            if (!w) return FALSE;
            obj = w->obj;
            next = w->parent ? w->parent->h : nullptr;
        }
        if (obj && obj->PreTranslateMessage(msg)) return TRUE;
        h = next;
    }
    return FALSE;
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto& s = S();
    switch (msg) {
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            return 0;
        case WM_NCPAINT: {
            HDC dc = GetWindowDC(hwnd);
            if (!dc) return 0;
            RECT wr;
            GetWindowRect(hwnd, &wr);
            OffsetRect(&wr, -wr.left, -wr.top);
            dc->FillSolidRect(wr, ui::kScrollColour);  // what the border leaves: the scroll bars' places
            if (GetWindowStyle(hwnd) & WS_BORDER) dc->FrameRect(wr, ui::kFrameColour);
            ReleaseDC(hwnd, dc);
            return 0;
        }
        case WM_NCHITTEST:
            return HTCLIENT;
        case WM_SETTEXT:
            SetWindowText(hwnd, lParam ? (const char*)lParam : "");
            return TRUE;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_SETICON: {
            HICON old = nullptr, big = nullptr, small = nullptr;
            bool top = false;
            {
                std::lock_guard lk(s.mu);
                Wnd* w = Find(hwnd);
                if (!w) return 0;
                HICON& slot = wParam == ICON_BIG ? w->iconBig : w->iconSmall;
                old = slot;
                slot = (HICON)lParam;
                big = w->iconBig;
                small = w->iconSmall;
                top = w->IsTop();
            }
            if (top && s.presenter) s.presenter->SetIcon(hwnd, big, small);
            return (LRESULT)old;
        }
        case WM_GETICON: {
            std::lock_guard lk(s.mu);
            Wnd* w = Find(hwnd);
            if (!w) return 0;
            if (wParam == ICON_SMALL2) return (LRESULT)(w->iconSmall ? w->iconSmall : w->iconBig);
            return (LRESULT)(wParam == ICON_BIG ? w->iconBig : w->iconSmall);
        }
        case WM_SETCURSOR: {
            // A parent may choose first (as the platform's default handling asks it); else the arrow.
            HWND p = GetParent(hwnd);
            if (p && (GetWindowStyle(hwnd) & WS_CHILD) && SendMessage(p, WM_SETCURSOR, wParam, lParam)) return TRUE;
            SetCursor(IDC_ARROW);
            return FALSE;
        }
        case WM_MOUSEWHEEL: {
            HWND p = nullptr;
            {
                std::lock_guard lk(s.mu);
                Wnd* w = Find(hwnd);
                if (w && w->parent) p = w->parent->h;
            }
            return p ? SendMessage(p, msg, wParam, lParam) : 0;
        }
        case WM_NCLBUTTONDOWN:
            // Only while the button is still held: a click that is already over moves nothing.
            if (wParam == HTCAPTION && s.presenter && (GetKeyState(VK_LBUTTON) & 0x8000)) {
                HWND top = GetAncestorRoot(hwnd);
                if (top) s.presenter->BeginMoveDrag(top, s.leftPressPt);
            }
            return 0;
        case WM_SYSKEYDOWN:
            if (wParam == VK_F4) {
                HWND top = GetAncestorRoot(hwnd);
                if (top) PostMessage(top, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
            return 0;
        case WM_SYSCOMMAND:
            switch (wParam & 0xFFF0) {
                case SC_CLOSE:
                    PostMessage(hwnd, WM_CLOSE, 0, 0);
                    return 0;
                case SC_MINIMIZE:
                    ShowWindow(hwnd, SW_MINIMIZE);
                    return 0;
                case SC_RESTORE:
                    ShowWindow(hwnd, SW_RESTORE);
                    return 0;
            }
            return 0;
        default:
            return 0;
    }
}
