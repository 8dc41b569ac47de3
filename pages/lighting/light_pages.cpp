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

void CLedKBSideDlg::ShowSideEffect(int index) {
    auto* host = dynamic_cast<CSettingDlg*>(m_pHost);
    if (!host || !host->GetCurProfile()) return;
    if (index < 0 || index >= SIDE_EFFECT_COUNT) return;
    m_nShownEffect = index;
}

std::unique_ptr<ILightPage> make_light_page(CWnd* host, ST_DEV*) { return make_hosted_page<CLedDlg, ILightPage>(host); }

std::unique_ptr<ISideLightPage> make_side_light_page(CWnd* host, ST_DEV*) {
    return make_page<CLedKBSideDlg, ISideLightPage>(host, host);
}

std::unique_ptr<IMusicPage> make_music_page(CWnd* host, ST_DEV* record) {
    return make_page<CMusicDlg, IMusicPage>(host, record, host);
}
