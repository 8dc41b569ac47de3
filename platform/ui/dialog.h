// Dialogs and modal loops. A dialog is a top-level pop-up window (the program's dialog templates are
// window kinds: each dialog class creates its own controls in OnInitDialog). DoModal runs a modal
// loop that disables the owner until the dialog ends; modal loops nest (a box opened from a box),
// and EndAllModalLoops ends every one of them.
#pragma once

#include <functional>

#include "platform/ui/window.h"

class CDialog : public CWnd {
public:
    // parent: the owner of the dialog (null: the main window, see ui::SetMainWindow).
    explicit CDialog(HWND parent = nullptr) : m_hParent(parent) {}

    // Creates the window (hidden pop-up at rect, or centred on the owner when rect is empty),
    // sends WM_INITDIALOG, disables the owner, shows the dialog (unless OnInitDialog hid it or it
    // ended already), runs the modal loop, re-enables the owner and destroys the window. Returns
    // the EndDialog result (IDCANCEL when the loop was ended by EndAllModalLoops, -1 on failure).
    virtual INT_PTR DoModal();
    // Modeless: creates the window and sends WM_INITDIALOG; shown when style has WS_VISIBLE.
    BOOL Create(HWND parent, DWORD style = WS_POPUP, DWORD exStyle = 0);

    // Ends the modal loop of this dialog with the result (the window is hidden at once and destroyed
    // when DoModal returns). For a modeless dialog it only hides the window.
    void EndDialog(INT_PTR result);

    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // WM_COMMAND: IDOK -> OnOK, IDCANCEL -> OnCancel. TRUE when handled.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // Enter posts IDOK and Esc posts IDCANCEL (key-down messages), as a dialog's keyboard handling.
    BOOL PreTranslateMessage(MSG* msg) override;

    // Where DoModal creates the window; an empty rectangle centres m_size on the owner.
    RECT m_rcInit{};
    SIZE m_size{400, 200};
    DWORD m_dwStyle = WS_POPUP;
    DWORD m_dwExStyle = 0;
    std::string m_strTitle;
    HWND m_hParent = nullptr;
    // DoModal holds the input that comes for the program's other windows while this dialog's loop
    // is the innermost one (every key and character; the pointer's input but over the dialog and
    // the windows it owns) and takes it, in its order, once the dialog has closed and the keys are
    // back where they were: a window that only shows how a job goes takes none of what the user
    // meant for the page below. What is held is dropped when the loop is cut short (a quit, the
    // exit) and from the first input that no longer finds the program as it was (another loop
    // innermost, the keys' window gone or another one, a press over another window).
    bool m_bHoldInput = false;

protected:
    bool m_bModal = false;
};

namespace ui {

// Runs a modal loop for hwnd until EndModalLoop(hwnd) or EndAllModalLoops; returns the result.
// The loop takes messages, runs the pre-translation walk and dispatches. A WM_QUIT ends every loop.
INT_PTR RunModalLoop(HWND hwnd);
void EndModalLoop(HWND hwnd, INT_PTR result);
// Ends every running modal loop (each returns result) as soon as control returns to it.
void EndAllModalLoops(INT_PTR result);
// Ends the loops that run above (nested inside) the loop of hwnd; the loop of hwnd goes on.
void EndModalLoopsAbove(HWND hwnd, INT_PTR result);
int ModalDepth();
// Tests: watch is called on the UI thread each time a modal loop starts, with the loop's window,
// once the frame exists (an EndModalLoop from inside it ends the loop before it takes a message).
// An empty function removes it.
void SetModalLoopWatchForTest(std::function<void(HWND)> watch);
// The window whose modal loop is innermost (null when none).
HWND InnermostModalWindow();
// true while the loop of hwnd runs.
bool InModalLoop(HWND hwnd);

}  // namespace ui
