/*
 * Draws a colour swatch from its public fields and turns mouse releases into posted messages.
 * Create makes the window and then sends it WM_INITDIALOG; from there WindowProc sends painting to
 * Paint and handles the left button itself. Paint reads the fields afresh each time, so a changed
 * field shows only after the owner invalidates the window.
 */
#include "controls/color_btn.h"

#include "core/message_ids.h"
#include "platform/ui/canvas.h"

CColorBtnDlg::~CColorBtnDlg() {
    if (m_hWnd) DestroyWindow();
}

BOOL CColorBtnDlg::Create(HWND parent, const RECT& rect, UINT id) {
    m_hParent = parent;
    if (!CreateEx(0, "", WS_CHILD | WS_VISIBLE, rect, parent, id)) return FALSE;
    // Kept in a local because handling WM_INITDIALOG could destroy the window; Create then returns
    // FALSE.
    HWND h = m_hWnd;
    ::SendMessage(h, WM_INITDIALOG, 0, 0);
    return IsWindow(h);
}

void CColorBtnDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    const int w = c.right, h = c.bottom;
    if (w > 0 && h > 0) {
        ui::MemCanvas mem(w, h);
        if (!m_bInset) {
            mem.FillSolidRect(c, m_clrColor);
        } else {
            mem.FillSolidRect(c, m_clrBk);
            if (m_bNone)
                mem.Line(1, h - 1, w - 1, 1, kNoneLine);
            else
                mem.FillSolidRect(RECT{3, 3, w - 3, h - 3}, m_clrColor);
            if (m_bSelected) mem.FrameRect(c, m_clrFrame);
        }
        dc->BitBlt(0, 0, w, h, mem, 0, 0);
    }
    EndPaint(m_hWnd, &ps);
}

LRESULT CColorBtnDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
            // Paint covers the whole client area, so erasing first would only add flicker.
            return TRUE;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            return 0;
        case WM_LBUTTONUP: {
            RECT c;
            GetClientRect(&c);
            // The message carries the state asked for, not the present one: 0 from a selected
            // swatch, 1 from an unselected one.
            if (PtInRect(c, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}))
                ::PostMessage(GetParent(), WM_COLORBTN_CLICK, m_bSelected ? 0 : 1, (LPARAM)m_nIndex);
            return 0;
        }
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}
