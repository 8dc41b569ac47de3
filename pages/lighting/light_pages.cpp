#include "pages/lighting/light_pages.h"

std::unique_ptr<ILightPage> make_light_page(CWnd* host, ST_DEV*) { return make_hosted_page<CLedDlg, ILightPage>(host); }

std::unique_ptr<ILightPage> make_side_light_page(CWnd* host, ST_DEV*) {
    return make_hosted_page<CLedKBSideDlg, ILightPage>(host);
}

std::unique_ptr<IMusicPage> make_music_page(CWnd* host, ST_DEV*) {
    return make_hosted_page<CMusicDlg, IMusicPage>(host);
}
