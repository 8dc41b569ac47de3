// The push button control: pressed while the left button is held over it (it captures the mouse),
// a click (WM_COMMAND with BN_CLICKED, sent to the parent) when the button is released over it,
// Space does the same from the keyboard. An owner-drawn button (BS_OWNERDRAW) is drawn by DrawItem
// with the item state of the moment (pressed, disabled, focused); the default DrawItem asks the
// parent with WM_DRAWITEM. Other buttons draw a plain face with their caption.
#pragma once

#include <string>

#include "platform/ui/window.h"

// Button styles.
constexpr DWORD BS_PUSHBUTTON = 0x0000;
constexpr DWORD BS_OWNERDRAW = 0x000B;
constexpr DWORD BS_TYPEMASK = 0x000F;

// Button messages and states.
constexpr UINT BM_GETSTATE = 0x00F2;
constexpr UINT BM_SETSTATE = 0x00F3;  // wParam TRUE: shown pressed
constexpr UINT BM_CLICK = 0x00F5;
constexpr UINT BST_PUSHED = 0x0004;
constexpr UINT BST_FOCUS = 0x0008;

// Owner drawing.
constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT ODT_BUTTON = 4;
constexpr UINT ODA_DRAWENTIRE = 0x0001;
constexpr UINT ODS_SELECTED = 0x0001;
constexpr UINT ODS_DISABLED = 0x0004;
constexpr UINT ODS_FOCUS = 0x0010;

struct DRAWITEMSTRUCT {
    UINT CtlType = ODT_BUTTON;
    UINT CtlID = 0;
    UINT itemID = 0;
    UINT itemAction = ODA_DRAWENTIRE;
    UINT itemState = 0;  // ODS_ bits
    HWND hwndItem = nullptr;
    HDC hDC = nullptr;  // the window's paint canvas
    RECT rcItem{};      // the client rectangle
};

class CButton : public CWnd {
public:
    // Creates the button (style: WS_CHILD and the BS_ type) with the double-click class style.
    // PreSubclassWindow runs once the window exists, before the first paint.
    BOOL Create(const std::string& caption, DWORD style, const RECT& rect, HWND parent, UINT id);

    virtual void PreSubclassWindow() {}
    virtual void DrawItem(DRAWITEMSTRUCT* dis);

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    UINT GetState() const;       // BST_PUSHED while shown pressed, BST_FOCUS while focused
    void SetState(BOOL pushed);  // as BM_SETSTATE

private:
    void Press(bool down);
    void Paint();
    bool pushed_ = false;
    bool tracking_ = false;  // the left button went down here and the mouse is captured
    bool spaceDown_ = false;
};
