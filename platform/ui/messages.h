// Message numbers and the message queue. There is one UI thread (the one that called
// ui::Initialize); it owns every window and runs every window procedure. Other threads reach the
// windows only through the thread-safe calls marked "any thread" below.
#pragma once

#include <functional>

#include "platform/ui/ui_types.h"

// Message numbers, the platform's values.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_MOUSEACTIVATE = 0x0021;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_QUERYDRAGICON = 0x0037;
constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
constexpr UINT WM_HELP = 0x0053;
constexpr UINT WM_GETICON = 0x007F;
// wParam ICON_BIG or ICON_SMALL, lParam the HICON (null: none, the desktop's default); answers the
// window's previous icon of that kind. WM_GETICON answers it (ICON_SMALL2: the small one, else the
// big one).
constexpr UINT WM_SETICON = 0x0080;
constexpr WPARAM ICON_SMALL = 0;
constexpr WPARAM ICON_BIG = 1;
constexpr WPARAM ICON_SMALL2 = 2;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCCALCSIZE = 0x0083;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_NCPAINT = 0x0085;
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT WM_NCLBUTTONUP = 0x00A2;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_CTLCOLOREDIT = 0x0133;
constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
constexpr UINT WM_CTLCOLORBTN = 0x0135;
constexpr UINT WM_CTLCOLORDLG = 0x0136;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_XBUTTONDOWN = 0x020B;
constexpr UINT WM_XBUTTONUP = 0x020C;
constexpr UINT WM_XBUTTONDBLCLK = 0x020D;
constexpr UINT WM_MOUSEHWHEEL = 0x020E;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_CONTEXTMENU = 0x007B;  // wParam the window, lParam the screen point (-1: from the keyboard)
constexpr UINT WM_DEVICECHANGE = 0x0219;
constexpr UINT WM_IME_CHAR = 0x0286;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_CUT = 0x0300;
constexpr UINT WM_COPY = 0x0301;
constexpr UINT WM_PASTE = 0x0302;
constexpr UINT WM_CLEAR = 0x0303;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// WM_COMMAND notification codes used with controls.
constexpr WORD BN_CLICKED = 0;
constexpr WORD EN_CHANGE = 0x0300;

// PeekMessage.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// Posts to the window's queue and returns at once; false when the window does not exist (a message
// to a destroyed window is dropped, also when it dies while the message waits). hwnd may be null
// for a message to the UI thread itself (seen by GetMessage, never dispatched). Any thread.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Calls the window procedure and returns its answer. From the UI thread the call is direct; from
// another thread it runs on the UI thread the next time the UI thread takes a message (inside any
// modal loop too) while the caller blocks. 0 when the window does not exist. Any thread.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Posts WM_QUIT to the UI thread.
void PostQuitMessage(int exitCode);

// The UI thread's loop primitives. GetMessage waits for the next message and returns FALSE for
// WM_QUIT. Order: sent messages from other threads (handled inside, never returned), posted and
// input messages in arrival order, WM_PAINT for an invalid window, then WM_TIMER for a due timer.
BOOL GetMessage(MSG* msg);
BOOL PeekMessage(MSG* msg, UINT removeFlags);
// Makes the WM_CHAR of the control keys (Backspace, Tab, Enter, Esc, Ctrl+letter) for a
// WM_KEYDOWN; printable characters come from the presenter's input method as WM_CHAR already.
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
// Calls PreTranslateMessage of the target window's object, then of each parent up to and including
// its top-level window, and stops at the first that answers TRUE. TRUE when the message was taken.
BOOL WalkPreTranslateTree(MSG* msg);

namespace ui {

bool IsUiThread();
// Runs fn on the UI thread and returns its result: directly on the UI thread, otherwise as a sent
// message (the caller blocks). A worker thread shows a modal box this way. Returns fallback without
// running fn when the layer is not running or refuses cross-thread calls (see below). Any thread.
LRESULT RunOnUiThread(const std::function<LRESULT()>& fn, LRESULT fallback = 0);
// From now on every send from another thread and every RunOnUiThread from another thread returns
// its fallback at once, and those waiting are released with it. The exit uses this before it joins
// worker threads, so that none of them can be left waiting for the UI thread.
void RefuseCrossThreadCalls(bool refuse);
bool CrossThreadCallsRefused();
// Serves the sends and RunOnUiThread calls of other threads, and nothing else (no posted message,
// input, paint or timer), until done() answers true or timeoutMs of real time have passed; true
// when done() answered true. UI thread only (false elsewhere). The exit lets a worker end a pass
// that needs the UI thread this way before it joins the worker.
bool ServeCrossThreadCallsUntil(const std::function<bool()>& done, DWORD timeoutMs);
// Posts a marker behind everything queued so far and waits (real time, at most timeoutMs) until the
// UI thread has taken it: every message posted before this call has then been dispatched.
bool WaitForQueueDrained(DWORD timeoutMs);

}  // namespace ui
