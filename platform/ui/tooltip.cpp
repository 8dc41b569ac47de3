// The tooltip control (see tooltip.h).
#include "platform/ui/tooltip.h"

#include <algorithm>

#include "platform/ui/canvas.h"

namespace {
// Shows one popup of text for the tool under a resting pointer. Mouse messages of the tools'
// windows arrive through RelayEvent, which starts the show timer; WindowProc answers the timers
// and calls Show or Cancel, and Paint draws what Show measured. pending_, shown_ and suppressed_
// hold indices into tools_, with -1 for none: the tool being waited for, the one on view, and the
// one kept quiet until the pointer leaves it. Create must come before RelayEvent, which ignores
// messages while there is no window.
constexpr UINT_PTR kShowTimer = 1, kPopTimer = 2, kWatchTimer = 3;
constexpr UINT kWatchMs = 100;
constexpr COLORREF kBack = RGB(45, 45, 48), kFrame = RGB(90, 90, 96), kText = RGB(225, 227, 232);
constexpr int kPadX = 6, kPadY = 3;
}  // namespace

CToolTipCtrl::CToolTipCtrl() { SetDelayTime(TTDT_AUTOMATIC, -1); }
CToolTipCtrl::~CToolTipCtrl() {
    if (m_hWnd) DestroyWindow();
}

BOOL CToolTipCtrl::Create(HWND parent, DWORD style) {
    HWND owner = parent ? GetAncestorRoot(parent) : nullptr;
    // WS_VISIBLE is stripped so that the 1 by 1 window stays hidden until Show has given it a size
    // and place.
    return CreateEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, "", WS_POPUP | (style & ~WS_VISIBLE),
                    RECT{0, 0, 1, 1}, owner, 0);
}

BOOL CToolTipCtrl::AddTool(HWND wnd, const std::string& text, const RECT* rect, UINT id) {
    if (!wnd) return FALSE;
    DelTool(wnd, id);
    Tool t;
    t.wnd = wnd;
    t.id = id;
    t.text = text;
    if (rect) {
        t.rect = *rect;
        t.whole = false;
    }
    tools_.push_back(t);
    return TRUE;
}

void CToolTipCtrl::DelTool(HWND wnd, UINT id) {
    for (size_t i = 0; i < tools_.size(); ++i)
        if (tools_[i].wnd == wnd && tools_[i].id == id) {
            // Erasing shifts the later indices, so the stored ones are dropped first.
            Cancel();
            suppressed_ = -1;
            tools_.erase(tools_.begin() + (long)i);
            return;
        }
}

void CToolTipCtrl::UpdateTipText(const std::string& text, HWND wnd, UINT id) {
    for (size_t i = 0; i < tools_.size(); ++i)
        if (tools_[i].wnd == wnd && tools_[i].id == id) {
            tools_[i].text = text;
            // Showing again fits the window to the new text and restarts the autopop time; an
            // empty text hides it.
            if (shown_ == (int)i) Show((int)i);
        }
}

void CToolTipCtrl::SetToolRect(HWND wnd, UINT id, const RECT& rect) {
    for (Tool& t : tools_)
        if (t.wnd == wnd && t.id == id) {
            t.rect = rect;
            t.whole = false;
        }
}

void CToolTipCtrl::Activate(BOOL active) {
    active_ = active != FALSE;
    if (!active_) Cancel();
}

void CToolTipCtrl::SetDelayTime(DWORD kind, int ms) {
    switch (kind) {
        case TTDT_AUTOMATIC:
            if (ms < 0) ms = (int)GetDoubleClickTime();
            // A delay of 500 gives 500 to appear, 5000 to stay and 100 for reshow.
            initialMs_ = ms;
            autopopMs_ = ms * 10;
            reshowMs_ = ms / 5;
            break;
        case TTDT_INITIAL:
            initialMs_ = ms < 0 ? (int)GetDoubleClickTime() : ms;
            break;
        case TTDT_AUTOPOP:
            autopopMs_ = ms < 0 ? (int)GetDoubleClickTime() * 10 : ms;
            break;
        case TTDT_RESHOW:
            reshowMs_ = ms < 0 ? (int)GetDoubleClickTime() / 5 : ms;
            break;
    }
}

int CToolTipCtrl::GetDelayTime(DWORD kind) const {
    switch (kind) {
        case TTDT_AUTOPOP:
            return autopopMs_;
        case TTDT_RESHOW:
            return reshowMs_;
        default:
            return initialMs_;
    }
}

int CToolTipCtrl::Hit(HWND wnd, POINT p) const {
    for (size_t i = 0; i < tools_.size(); ++i) {
        const Tool& t = tools_[i];
        if (t.wnd != wnd) continue;
        RECT r = t.rect;
        // The client rectangle is read afresh at each test, so a whole-window tool follows
        // resizing.
        if (t.whole) ::GetClientRect(wnd, &r);
        if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return (int)i;
    }
    return -1;
}

void CToolTipCtrl::RelayEvent(const MSG* msg) {
    if (!msg || !m_hWnd) return;
    switch (msg->message) {
        case WM_MOUSEMOVE: {
            int t = Hit(msg->hwnd, POINT{GET_X_LPARAM(msg->lParam), GET_Y_LPARAM(msg->lParam)});
            // A move off the suppressed tool lifts the suppression, so coming back starts a new
            // wait.
            if (t != suppressed_) suppressed_ = -1;
            if (t < 0 || !active_ || t == suppressed_) {
                // On a suppressed tool there is nothing to cancel: whatever set suppressed_ had
                // called Cancel just before.
                if (t < 0 || !active_) Cancel();
                return;
            }
            if (shown_ == t) return;
            if (shown_ >= 0) {
                Show(t);  // moving from one tool to the next shows the next at once
                return;
            }
            // The pointer must rest: each move restarts the wait.
            pending_ = t;
            ::SetTimer(m_hWnd, kShowTimer, (UINT)std::max(1, initialMs_));
            ::SetTimer(m_hWnd, kWatchTimer, kWatchMs);
            return;
        }
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
        case WM_NCLBUTTONDOWN: {
            int t = Hit(msg->hwnd, POINT{GET_X_LPARAM(msg->lParam), GET_Y_LPARAM(msg->lParam)});
            Cancel();
            // t is -1 when the press hit no tool, and then nothing is suppressed.
            suppressed_ = t;
            return;
        }
        case WM_MOUSELEAVE:
            // Leaving a window without tools must not end a tip that belongs to another.
            if (msg->hwnd &&
                std::any_of(tools_.begin(), tools_.end(), [&](const Tool& t) { return t.wnd == msg->hwnd; }))
                Cancel();
            return;
    }
}

void CToolTipCtrl::Cancel() {
    pending_ = -1;
    if (!m_hWnd) return;
    ::KillTimer(m_hWnd, kShowTimer);
    ::KillTimer(m_hWnd, kPopTimer);
    ::KillTimer(m_hWnd, kWatchTimer);
    if (shown_ >= 0) ::ShowWindow(m_hWnd, SW_HIDE);
    shown_ = -1;
}

void CToolTipCtrl::Pop() { Cancel(); }

void CToolTipCtrl::Show(int t) {
    // Also catches pending_ = -1 from the show timer, and a tool whose window was destroyed
    // meanwhile.
    if (t < 0 || t >= (int)tools_.size() || tools_[t].text.empty() || !IsWindow(tools_[t].wnd)) {
        Cancel();
        return;
    }
    pending_ = -1;
    shown_ = t;
    ::KillTimer(m_hWnd, kShowTimer);
    ui::MemCanvas m(1, 1);
    m.SelectFont(font_ ? font_ : ui::DefaultGuiFont());
    RECT tr{0, 0, maxWidth_ > 0 ? maxWidth_ : 4000, 0};
    m.DrawText(tools_[t].text, &tr, DT_CALCRECT | DT_NOPREFIX | (maxWidth_ > 0 ? DT_WORDBREAK : 0));
    const int padX = (int)(kPadX * scale_), padY = (int)(kPadY * scale_);
    // At scale 1 a text of 100 by 16 gives 100 + 12 + 2 = 114 by 16 + 6 + 2 = 24; the last 2 is
    // the frame's pixel on each side. Paint must keep the same insets, font and flags, or the text
    // would wrap differently or be cut.
    int w = (int)(tr.right - tr.left) + 2 * padX + 2, h = (int)(tr.bottom - tr.top) + 2 * padY + 2;
    POINT c{};
    GetCursorPos(&c);
    int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow,
    // when the tip is wider than the screen.
    int x = std::clamp((int)c.x, 0, std::max(0, sw - w));
    int y = (int)c.y + (int)(20 * scale_);
    // Too low on the screen, the tip goes above the pointer: with height 1080, pointer at 1070 and
    // h = 24, y becomes 1070 - 24 - 2 = 1044.
    if (y + h > sh) y = std::max(0, (int)c.y - h - 2);
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, x, y, w, h, SWP_NOACTIVATE);
    ::ShowWindow(m_hWnd, SW_SHOWNA);
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
    if (autopopMs_ > 0) ::SetTimer(m_hWnd, kPopTimer, (UINT)autopopMs_);
    ::SetTimer(m_hWnd, kWatchTimer, kWatchMs);
}

bool CToolTipCtrl::IsShown() const { return shown_ >= 0 && m_hWnd && ::IsWindowVisible(m_hWnd); }
// DelTool cancels before it erases, so shown_ is a valid index here.
std::string CToolTipCtrl::ShownText() const { return IsShown() ? tools_[shown_].text : std::string(); }

void CToolTipCtrl::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c{};
    ::GetClientRect(m_hWnd, &c);
    dc->FillSolidRect(c, kBack);
    dc->FrameRect(c, kFrame);
    if (shown_ >= 0 && shown_ < (int)tools_.size()) {
        dc->SelectFont(font_ ? font_ : ui::DefaultGuiFont());
        dc->SetBkMode(TRANSPARENT);
        dc->SetTextColor(kText);
        const int padX = (int)(kPadX * scale_), padY = (int)(kPadY * scale_);
        RECT tr{c.left + 1 + padX, c.top + 1 + padY, c.right - 1 - padX, c.bottom - 1 - padY};
        dc->DrawText(tools_[shown_].text, &tr, DT_NOPREFIX | (maxWidth_ > 0 ? DT_WORDBREAK : 0));
    }
    EndPaint(m_hWnd, &ps);
}

LRESULT CToolTipCtrl::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
            return TRUE;
        case WM_TIMER:
            // Timers repeat until killed, so the show timer is stopped at its first tick.
            if (wParam == kShowTimer) {
                ::KillTimer(m_hWnd, kShowTimer);
                if (active_) Show(pending_);
            } else if (wParam == kPopTimer) {
                int t = shown_;
                Cancel();
                suppressed_ = t;  // shown again only after the pointer left the tool
            } else if (wParam == kWatchTimer) {
                int t = shown_ >= 0 ? shown_ : pending_;
                if (t < 0) {
                    ::KillTimer(m_hWnd, kWatchTimer);
                    return 0;
                }
                POINT p{};
                GetCursorPos(&p);
                HWND under = WindowFromPoint(p);
                ::ScreenToClient(tools_[t].wnd, &p);
                // Catches a pointer that left without a relayed message, or a window that now
                // covers the tool. WindowFromPoint was asked first because ScreenToClient
                // overwrites the screen position in p.
                if (under != tools_[t].wnd || Hit(tools_[t].wnd, p) != t) Cancel();
            }
            return 0;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}
