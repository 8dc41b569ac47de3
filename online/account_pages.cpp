#include "online/account_pages.h"

std::unique_ptr<IAccountPage> make_home_page(CWnd* host, ST_DEV*) {
    return make_hosted_page<CHomeDlg, IAccountPage>(host);
}

std::unique_ptr<IAccountPage> make_share_page(CWnd* host, ST_DEV*) {
    return make_hosted_page<CShareDlg, IAccountPage>(host);
}
