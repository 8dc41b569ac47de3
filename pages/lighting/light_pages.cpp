/*
 * Builds the two lighting pages as hosted child pages of the given window; the device record is
 * ignored.
 */
#include "pages/lighting/light_pages.h"

std::unique_ptr<ILightPage> make_light_page(CWnd* host, ST_DEV*) {
    return make_hosted_page<CLedDlg, ILightPage>(host, host);
}

std::unique_ptr<ISideLightPage> make_side_light_page(CWnd* host, ST_DEV*) {
    return make_hosted_page<CLedKBSideDlg, ISideLightPage>(host, host);
}
