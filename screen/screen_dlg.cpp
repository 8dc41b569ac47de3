#include "screen/screen_dlg.h"

std::unique_ptr<IScreenPage> make_screen_page(CWnd* host, ST_DEV*) {
    return make_hosted_page<CScreenDlg, IScreenPage>(host);
}
