/*
 * The mouse page is built in two stages. The constructor only reads the device definition, and the
 * sub-pages appear once SetPageArea has run on an existing window. After that, text changes,
 * scaling, loading and saving are passed down to them. The lighting page is made only when the
 * definition has ShowLED, so several calls test its window first.
 */
#include "pages/keys/key_ms_dlg.h"

#include "controls/menu_dlg.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/devvar.h"
#include "shell/setting_dlg.h"

CKeyMSDlg::CKeyMSDlg(CWnd* host, ST_DEV* record) : m_pHost(host), m_pDev(record) {
    m_bHasSideKeySw = record && record->pVar && record->pVar->ShowSideKeySw != 0;
}

BOOL CKeyMSDlg::OnInitDialog() { return TRUE; }

void CKeyMSDlg::SetPageArea(const RECT& rc, const ui::Bitmap* background) {
    CHostedPage<IMouseKeyPage>::SetPageArea(rc, background);
    // The DPI page's window stands for all three sub-pages, so a later area change does not build
    // them again.
    if (m_hWnd && !m_dpi.m_hWnd) CreateSubPages();
}

void CKeyMSDlg::CreateSubPages() {
    const int W = m_rcPage.right - m_rcPage.left, H = m_rcPage.bottom - m_rcPage.top;
    // On a page lower than MS_SUBPAGE_TOP the area becomes empty instead of inverted: H = 400
    // gives top 490 and bottom 490.
    m_rcSubPage = RECT{0, MS_SUBPAGE_TOP, W, std::max(H, MS_SUBPAGE_TOP)};
    std::unique_ptr<ui::Bitmap> crop =
        crop_bitmap(m_pPageBkg, m_rcSubPage.left, m_rcSubPage.top, m_rcSubPage.right, m_rcSubPage.bottom);
    auto* host = dynamic_cast<CSettingDlg*>(m_pHost);
    m_dpi.CreateSubPage(this, host, m_pDev, crop.get(), m_rcSubPage);
    if (m_pDev && m_pDev->pVar && m_pDev->pVar->ShowLED)
        m_led.CreateSubPage(this, host, m_pDev, crop.get(), m_rcSubPage);
    m_sys.CreateSubPage(this, host, m_pDev, crop.get(), m_rcSubPage);
}

void CKeyMSDlg::SetUIText() {
    if (m_dpi.m_hWnd) m_dpi.Invalidate(FALSE);
    if (m_sys.m_hWnd) m_sys.Invalidate(FALSE);
    if (m_led.m_hWnd) m_led.FillModeList();
    if (m_hWnd) Invalidate(FALSE);
}

void CKeyMSDlg::ScaleLayout() {
    if (!gVar.nScaleLevel) return;
    scale_rect(m_rcSubPage);
    for (CMouseSubPage* p : {static_cast<CMouseSubPage*>(&m_dpi), static_cast<CMouseSubPage*>(&m_led),
                             static_cast<CMouseSubPage*>(&m_sys)})
        if (p->m_hWnd) scale_child_rect(p->m_hWnd, m_hWnd);
    m_dpi.ScaleLayout();
    if (m_led.m_hWnd) m_led.Rescale();
    m_sys.ScaleLayout();
}

void CKeyMSDlg::LoadFromProfile(const ST_PROFILE* profile) {
    if (!profile) return;
    // The argument only decides whether anything happens: the host's current profile fills the page.
    auto* host = dynamic_cast<CSettingDlg*>(m_pHost);
    ST_PROFILE* cur = host ? host->GetCurProfile() : nullptr;
    if (!cur) return;
    m_dpi.SetUI(cur);
    m_led.LoadFromProfile(cur);
    m_sys.ProfileToUI(cur);
    // The stored flag is inverted: 0 means the side keys work.
    if (m_bHasSideKeySw) m_bSideKeysOn = cur->ms.bSideKeySw == 0;
}

void CKeyMSDlg::SaveToProfile(ST_PROFILE* profile) {
    if (!profile) return;
    // A sub-page that was not created leaves its part of the profile as it was.
    if (m_dpi.m_hWnd) m_dpi.SaveLevels(profile);
    if (m_led.m_hWnd) m_led.SaveToProfile(profile);
    if (m_sys.m_hWnd) m_sys.UIToProfile(profile);
    if (m_bHasSideKeySw) profile->ms.bSideKeySw = m_bSideKeysOn ? 0 : 1;
}

LRESULT CKeyMSDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_LBUTTONDOWN) close_popup_menu();
    return CHostedPage<IMouseKeyPage>::WindowProc(msg, wParam, lParam);
}
