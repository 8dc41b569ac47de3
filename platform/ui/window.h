// The window tree: top-level and child windows, z-order, visibility, geometry, text, focus,
// capture, mouse-leave tracking, hit testing, window regions, timers and painting. Functions take
// window handles like the platform's; a C++ object derived from CWnd receives the messages of its
// window through WindowProc. UI thread only, except where a function says "any thread".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/messages.h"
#include "platform/ui/region.h"

class CWnd {
public:
    CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;
    // Destroys the window when it still exists.
    virtual ~CWnd();

    // Creates the window and attaches this object to it. rect is in the parent's client
    // coordinates for a child, in screen coordinates for a top-level window (parent null or a
    // WS_POPUP window with an owner). Sends WM_CREATE; FALSE when it answered -1.
    BOOL CreateEx(DWORD exStyle, const std::string& text, DWORD style, const RECT& rect, HWND parent, UINT id,
                  DWORD classStyle = 0);

    // The window procedure: the default hands the message to DefWindowProc.
    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    // Return TRUE to take the message before it is dispatched (called by WalkPreTranslateTree).
    virtual BOOL PreTranslateMessage(MSG* msg);
    // Destroys the window (and its children and owned windows).
    virtual BOOL DestroyWindow();
    // Called after the window is gone and m_hWnd was cleared.
    virtual void PostNcDestroy() {}

    static CWnd* FromHandle(HWND hwnd);  // null for a window without object or no window
    // The window handle of an object, null for no object (or an object without a window).
    static HWND GetSafeHwnd(const CWnd* wnd) { return wnd ? wnd->m_hWnd : nullptr; }

    // Thin members over the free functions below, on m_hWnd.
    BOOL ShowWindow(int cmd);
    BOOL MoveWindow(int x, int y, int w, int h, BOOL repaint = TRUE);
    BOOL MoveWindow(const RECT& r, BOOL repaint = TRUE) {
        return MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top, repaint);
    }
    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    // WM_SETICON and WM_GETICON: the big icon (bigIcon TRUE) or the small one.
    HICON SetIcon(HICON icon, BOOL bigIcon);
    HICON GetIcon(BOOL bigIcon) const;
    void GetClientRect(RECT* r) const;
    void GetWindowRect(RECT* r) const;
    void Invalidate(BOOL erase = TRUE);
    void InvalidateRect(const RECT* r, BOOL erase = TRUE);
    void UpdateWindow();
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
    BOOL KillTimer(UINT_PTR id);
    BOOL IsWindowVisible() const;
    BOOL EnableWindow(BOOL enable);
    HWND GetParent() const;
    BOOL PostMessage(UINT msg, WPARAM w = 0, LPARAM l = 0);
    LRESULT SendMessage(UINT msg, WPARAM w = 0, LPARAM l = 0);
    void ScreenToClient(POINT* p) const;
    void ClientToScreen(POINT* p) const;
    void ScreenToClient(RECT* r) const;
    void ClientToScreen(RECT* r) const;

    HWND m_hWnd = nullptr;

protected:
    // DefWindowProc of the message being handled (MFC's Default).
    LRESULT Default();

private:
    friend struct CWndAccess;
    UINT curMsg_ = 0;
    WPARAM curW_ = 0;
    LPARAM curL_ = 0;
};

// Creates a window; its messages go to object->WindowProc, or to DefWindowProc without an object.
HWND CreateWindowEx(DWORD exStyle, const std::string& text, DWORD style, int x, int y, int w, int h, HWND parent,
                    UINT id, CWnd* object = nullptr, DWORD classStyle = 0);
BOOL DestroyWindow(HWND hwnd);
// The default behaviour of every message (close destroys, caption drag, Alt+F4, wheel to parent...).
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// true while the handle names a live window. Any thread.
BOOL IsWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);  // the window and all its parents shown
BOOL IsWindowEnabled(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsChild(HWND parent, HWND hwnd);
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL EnableWindow(HWND hwnd, BOOL enable);  // returns TRUE when it was disabled before
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND hwnd, int x, int y, int w, int h, BOOL repaint);
BOOL BringWindowToTop(HWND hwnd);
BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
HWND GetActiveWindow();

HWND GetParent(HWND hwnd);        // the parent of a child, the owner of a top-level window
HWND GetAncestorRoot(HWND hwnd);  // the top-level window of hwnd (hwnd itself when top-level)
HWND GetWindowOwner(HWND hwnd);
// Children in z-order, topmost first.
std::vector<HWND> GetChildWindows(HWND parent);
// Top-level windows in z-order, topmost first. Any thread.
std::vector<HWND> GetTopLevelWindows();
// Calls fn for each top-level window (z-order) until it returns FALSE. Any thread (the callback
// runs on the calling thread).
BOOL EnumWindows(const std::function<BOOL(HWND)>& fn);
// The first top-level window whose text equals title without regard to case (title only; the class
// name of the platform's call has no meaning here). Any thread.
HWND FindWindow(const char* className, const char* title);
HWND GetDlgItem(HWND parent, int id);
int GetDlgCtrlID(HWND hwnd);

DWORD GetWindowStyle(HWND hwnd);
DWORD GetWindowExStyle(HWND hwnd);
void SetWindowStyle(HWND hwnd, DWORD style);
void SetWindowExStyle(HWND hwnd, DWORD exStyle);

BOOL SetWindowText(HWND hwnd, const std::string& text);
std::string GetWindowText(HWND hwnd);  // any thread

// Geometry. The window rectangle is in screen coordinates; the client area starts at (0, 0) and is
// the window minus a one-pixel WS_BORDER and the scroll bars of WS_VSCROLL/WS_HSCROLL (top-level
// windows have no caption or frame of their own: every window of the program draws itself).
BOOL GetWindowRect(HWND hwnd, RECT* r);
BOOL GetClientRect(HWND hwnd, RECT* r);
BOOL ClientToScreen(HWND hwnd, POINT* p);
BOOL ScreenToClient(HWND hwnd, POINT* p);
int MapWindowPoints(HWND from, HWND to, POINT* pts, int count);
// The deepest visible, enabled-or-not window under a screen point (regions respected).
HWND WindowFromPoint(POINT screen);
HWND ChildWindowFromPoint(HWND parent, POINT client);

// Regions: the window keeps its own copy; an empty optional removes the shape. The shape clips
// painting and hit testing, and the presenter shapes the real window.
int SetWindowRgn(HWND hwnd, const ui::Region* rgn, BOOL redraw);
bool GetWindowRgn(HWND hwnd, ui::Region* out);
// Opacity of a WS_EX_LAYERED top-level window (LWA_ALPHA).
BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags);

// Focus, capture, mouse-leave tracking.
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();
BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme);
BOOL GetCursorPos(POINT* p);
// Stock cursor shapes. SetCursor shows the shape over the window under the pointer (answer
// WM_SETCURSOR with TRUE after setting one); the default handling sets the arrow.
HCURSOR LoadCursor(void* instance, int id);
HCURSOR SetCursor(HCURSOR cursor);

// Painting. Invalidation is any thread. BeginPaint gives a canvas clipped to the invalid part of
// the window (children and, with WS_CLIPSIBLINGS, siblings above excluded), EndPaint validates it
// and shows the change. GetDC/ReleaseDC draw outside WM_PAINT. A window with a frame (WS_BORDER,
// scroll bars) gets WM_NCPAINT from BeginPaint whenever the frame came into view (shown, moved,
// resized, uncovered); the default handling draws it through GetWindowDC (window coordinates,
// clipped to the frame): the border in kFrameColour, the scroll bars' places in kScrollColour.
// InvalidateRgn keeps the region's parts: while nothing else invalidates the window before its
// paint, the paint is clipped to their union (rcPaint is its box); any other invalidation makes it
// clip to the whole box again.
BOOL InvalidateRect(HWND hwnd, const RECT* r, BOOL erase);
BOOL InvalidateRgn(HWND hwnd, const ui::Region* rgn, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* r);
BOOL UpdateWindow(HWND hwnd);  // sends WM_PAINT now when invalid
BOOL GetUpdateRect(HWND hwnd, RECT* r);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
HDC GetDC(HWND hwnd);
HDC GetWindowDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);
namespace ui {
constexpr COLORREF kFrameColour = RGB(0, 0, 0);
constexpr COLORREF kScrollColour = RGB(240, 240, 240);
}  // namespace ui

// Timers per (window, id) on the process clock. A period of less than 10 ms is 10 ms. Setting an
// existing (window, id) restarts it. A due timer gives one WM_TIMER (wParam id) however many
// periods passed, only when no other message waits; timers fire inside any modal loop.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs);
BOOL KillTimer(HWND hwnd, UINT_PTR id);
namespace ui {
// A running timer: its period, the WM_TIMER messages it gave and the milliseconds since it was
// (re)set. A timer gives at most one message per period, so fired * periodMs <= ageMs.
struct TimerState {
    UINT periodMs = 0;
    uint64_t fired = 0;
    int64_t ageMs = 0;
};
}  // namespace ui
// False when the window has no timer of that id.
bool GetTimerState(HWND hwnd, UINT_PTR id, ui::TimerState* state);

// Scroll-bar state of a window with WS_VSCROLL/WS_HSCROLL.
int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* si, BOOL redraw);
BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* si);
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);
int GetScrollPos(HWND hwnd, int bar);

// Class style bits (CS_DBLCLKS).
DWORD GetClassStyle(HWND hwnd);
void SetClassStyle(HWND hwnd, DWORD style);

int GetSystemMetrics(int index);
UINT GetDoubleClickTime();

namespace ui {
// The application's main window: the target of the session's end (SIGTERM gives it
// WM_QUERYENDSESSION) and the default owner of boxes.
void SetMainWindow(HWND hwnd);
HWND GetMainWindow();
// A copy of a top-level window's backing surface, straight alpha (see bitmap.h). Empty when hwnd
// is not a top-level window.
class Bitmap;
Bitmap ReadWindowPixels(HWND top);
// Told after every change of the keyboard focus that SetFocus makes (the window that had it, the
// one that has it), once both windows were told themselves. UI thread. The id removes it.
int AddFocusObserver(std::function<void(HWND lost, HWND gained)> fn);
void RemoveFocusObserver(int id);
}  // namespace ui
