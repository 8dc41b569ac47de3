#include "online/account_pages.h"

std::unique_ptr<IHomePage> make_home_page(CWnd* host, ST_DEV*) { return make_hosted_page<CHomeDlg, IHomePage>(host); }

std::unique_ptr<ISharePage> make_share_page(CWnd* host, ST_DEV*) {
    return make_hosted_page<CShareDlg, ISharePage>(host);
}
