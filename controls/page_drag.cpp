/*
 * Leaves the dragging to the system's own caption handling, so no mouse capture or move tracking
 * is needed for the click.
 */
#include "controls/page_drag.h"

#include "controls/menu_dlg.h"

void drag_main_window(CWnd* page, LPARAM pos) {
    close_popup_menu();
    if (!page || !page->m_hWnd) return;
    const HWND host = ::GetParent(page->m_hWnd);
    const HWND top = host ? ::GetParent(host) : nullptr;
    if (!top) return;
    POINT pt{GET_X_LPARAM(pos), GET_Y_LPARAM(pos)};
    ::ClientToScreen(page->m_hWnd, &pt);
    ::PostMessage(top, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(pt.x, pt.y));
}
