#include "pages/keys/key_pages.h"

std::unique_ptr<IKeyPage> make_key_page(CWnd* host, ST_DEV*) { return make_hosted_page<CKeyDlg, IKeyPage>(host); }

std::unique_ptr<IMouseKeyPage> make_mouse_key_page(CWnd* host, ST_DEV* record) {
    auto page = std::make_unique<CKeyMSDlg>(host, record);
    if (!page->CreatePage(host)) return nullptr;
    return page;
}
