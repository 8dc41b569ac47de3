/*
 * Builds the mouse page as a hosted child for the shell.
 */
#include "pages/mouse/mouse_pages.h"

std::unique_ptr<IMouseKeyPage> make_mouse_key_page(CWnd* host, ST_DEV* record) {
    return make_hosted_page<CKeyMSDlg, IMouseKeyPage>(host, host, record);
}
