// Handles, records and style numbers of the window layer, with the platform's names and values so
// that shell and page code reads like its design. Everything here is plain data; the operations are
// in window.h, messages.h, dialog.h, canvas.h and the other headers of this folder.
#pragma once

#include <cstdint>

#include "platform/base/msgbox.h"
#include "platform/base/types.h"

// HWND, the window handle, is declared in platform/base/types.h: the layers below the window
// layer keep and pass handles without using the window layer.

namespace ui {
class Canvas;
class Font;
class Icon;
class Region;
}  // namespace ui
using HDC = ui::Canvas*;  // a drawing surface (see canvas.h)
using HFONT = ui::Font*;  // a font (see font.h); owned by whoever created it
using HICON = ui::Icon*;  // an icon (see icon.h); owned by whoever loaded it (DestroyIcon)

using SHORT = std::int16_t;
using UINT_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using USHORT = std::uint16_t;

constexpr WORD LOWORD(std::uintptr_t v) { return (WORD)(v & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t v) { return (WORD)((v >> 16) & 0xFFFF); }
constexpr LPARAM MAKELPARAM(int lo, int hi) { return (LPARAM)(DWORD)(((WORD)lo) | ((DWORD)(WORD)hi << 16)); }
constexpr WPARAM MAKEWPARAM(int lo, int hi) { return (WPARAM)(DWORD)(((WORD)lo) | ((DWORD)(WORD)hi << 16)); }
// Signed coordinates packed in lParam by the mouse messages.
constexpr int GET_X_LPARAM(LPARAM l) { return (int)(SHORT)LOWORD((std::uintptr_t)l); }
constexpr int GET_Y_LPARAM(LPARAM l) { return (int)(SHORT)HIWORD((std::uintptr_t)l); }
constexpr int GET_WHEEL_DELTA_WPARAM(WPARAM w) { return (int)(SHORT)HIWORD(w); }
constexpr WORD GET_KEYSTATE_WPARAM(WPARAM w) { return LOWORD(w); }
constexpr WORD GET_XBUTTON_WPARAM(WPARAM w) { return HIWORD(w); }

// One queued message.
struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;  // GetTickCount when queued
    POINT pt{};      // cursor position in screen coordinates when queued
};

struct PAINTSTRUCT {
    HDC hdc = nullptr;
    BOOL fErase = FALSE;
    RECT rcPaint{};  // the invalid part, client coordinates
};

// WM_WINDOWPOSCHANGING / WM_WINDOWPOSCHANGED (lParam points at it). A handler of the first may
// change the fields; removing SWP_SHOWWINDOW from flags keeps the window hidden.
struct WINDOWPOS {
    HWND hwnd = nullptr;
    HWND hwndInsertAfter = nullptr;
    int x = 0, y = 0, cx = 0, cy = 0;
    UINT flags = 0;
};

struct TRACKMOUSEEVENT {
    DWORD dwFlags = 0;  // TME_LEAVE, TME_CANCEL
    HWND hwndTrack = nullptr;
};

struct SCROLLINFO {
    UINT fMask = 0;
    int nMin = 0, nMax = 0;
    UINT nPage = 0;
    int nPos = 0;
    int nTrackPos = 0;
};

// Window styles (only those the layer acts on or the program tests).
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;  // shown without a task-bar entry, never activated
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
constexpr DWORD WS_EX_LAYERED = 0x00080000;
constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;
// Class style: the window receives WM_xBUTTONDBLCLK for a second press within the double-click time.
constexpr DWORD CS_DBLCLKS = 0x0008;

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;

// SetWindowPos.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline HWND const HWND_TOP = (HWND)0;
inline HWND const HWND_BOTTOM = (HWND)1;
inline HWND const HWND_TOPMOST = (HWND)-1;
inline HWND const HWND_NOTOPMOST = (HWND)-2;

// Hit-test codes.
constexpr int HTERROR = -2;
constexpr int HTTRANSPARENT = -1;
constexpr int HTNOWHERE = 0;
constexpr int HTCLIENT = 1;
constexpr int HTCAPTION = 2;

// Mouse key-state bits in wParam.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr WPARAM MK_XBUTTON1 = 0x0020;
constexpr WPARAM MK_XBUTTON2 = 0x0040;
constexpr WORD XBUTTON1 = 0x0001;
constexpr WORD XBUTTON2 = 0x0002;
constexpr int WHEEL_DELTA = 120;

constexpr DWORD TME_LEAVE = 0x00000002;
constexpr DWORD TME_CANCEL = 0x80000000;

// WM_SYSCOMMAND codes.
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;

// Scroll bars.
constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;
constexpr int SB_LINEUP = 0;
constexpr int SB_LINEDOWN = 1;
constexpr int SB_PAGEUP = 2;
constexpr int SB_PAGEDOWN = 3;
constexpr int SB_THUMBPOSITION = 4;
constexpr int SB_THUMBTRACK = 5;
constexpr int SB_TOP = 6;
constexpr int SB_BOTTOM = 7;
constexpr int SB_ENDSCROLL = 8;
constexpr UINT SIF_RANGE = 0x1;
constexpr UINT SIF_PAGE = 0x2;
constexpr UINT SIF_POS = 0x4;
constexpr UINT SIF_TRACKPOS = 0x10;
constexpr UINT SIF_ALL = 0x17;

// GetSystemMetrics.
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CXDOUBLECLK = 36;
constexpr int SM_CYDOUBLECLK = 37;
constexpr int SM_CXFULLSCREEN = 16;
constexpr int SM_CYFULLSCREEN = 17;
constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;

// SetLayeredWindowAttributes.
constexpr DWORD LWA_ALPHA = 0x2;

// Cursors: a handle is the stock shape's id (LoadCursor(nullptr, IDC_HAND) gives IDC_HAND).
using HCURSOR = std::intptr_t;
constexpr int IDC_ARROW = 32512;
constexpr int IDC_IBEAM = 32513;
constexpr int IDC_WAIT = 32514;
constexpr int IDC_SIZEALL = 32646;
constexpr int IDC_HAND = 32649;

// Dialog results and command ids the layer itself uses.
constexpr int IDABORT = 3;
