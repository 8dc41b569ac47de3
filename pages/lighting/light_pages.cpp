#include "pages/lighting/light_pages.h"

#include "core/devvar.h"
#include "core/stores.h"
#include "shell/setting_dlg.h"

namespace {

template <class Page, class Interface, class... Args>
std::unique_ptr<Interface> make_page(CWnd* host, Args... args) {
    auto page = std::make_unique<Page>(args...);
    if (!page->CreatePage(host)) return nullptr;
    return page;
}

}  // namespace

std::unique_ptr<ILightPage> make_light_page(CWnd* host, ST_DEV*) { return make_page<CLedDlg, ILightPage>(host, host); }

std::unique_ptr<ISideLightPage> make_side_light_page(CWnd* host, ST_DEV*) {
    return make_page<CLedKBSideDlg, ISideLightPage>(host, host);
}

std::unique_ptr<IMusicPage> make_music_page(CWnd* host, ST_DEV* record) {
    return make_page<CMusicDlg, IMusicPage>(host, record, host);
}
