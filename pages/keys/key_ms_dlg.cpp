#include "pages/keys/key_ms_dlg.h"

#include <algorithm>
#include <iterator>

#include "core/devvar.h"
#include "core/log.h"
#include "shell/setting_dlg.h"

bool CMouseSubPage::CreateSubPage(CWnd* parent) {
    if (!parent || !parent->m_hWnd) return false;
    if (!CreateEx(0, "", WS_CHILD, RECT{}, parent->m_hWnd, 0)) return false;
    SendMessage(WM_INITDIALOG, 0, 0);
    return true;
}

// ---------------------------------------------------------------------------------------------

void CDpiDlg::LoadFromProfile(const ST_PROFILE& p) {
    m_bSeparateY = p.ms.bSeparateY;
    m_nLevels = p.ms.nDpiLevels;
    std::copy(std::begin(p.ms.dpiLevel), std::end(p.ms.dpiLevel), m_level);
}

void CDpiDlg::SaveLevels(ST_PROFILE* p) const {
    if (!p) return;
    p->ms.bSeparateY = m_bSeparateY;
    p->ms.nDpiLevels = m_nLevels;
    std::copy(std::begin(m_level), std::end(m_level), p->ms.dpiLevel);
}

void CDpiDlg::MarkDPI(int level) {
    pfnLog("MarkDPI %d", level);
    m_nMarked = level;
}

void CLedMSDlg::LoadFromProfile(const ST_PROFILE& p) {
    m_nLedIndex = p.ms.nLedIndex;
    std::copy(std::begin(p.ms.led), std::end(p.ms.led), m_led);
}

void CLedMSDlg::SaveToProfile(ST_PROFILE* p) const {
    if (!p) return;
    p->ms.nLedIndex = m_nLedIndex;
    std::copy(std::begin(m_led), std::end(m_led), p->ms.led);
}

void CSysDlg::LoadFromProfile(const ST_PROFILE& p) {
    m_nRate = p.ms.nPollingRate;
    m_nSpeed = p.ms.nMouseSpeed;
    m_nDblClick = p.ms.nDblClickTime;
    m_bPrecision = p.ms.bEnhancePrecision;
    m_nWheelLines = p.ms.nWheelLines;
    m_nDebounceIndex = p.ms.nDebounceIndex;
    m_nLiftOffIndex = p.ms.nLiftOffIndex;
}

void CSysDlg::UIToProfile(ST_PROFILE* p) const {
    if (!p) return;
    p->ms.nPollingRate = m_nRate;
    p->ms.nMouseSpeed = m_nSpeed;
    p->ms.nDblClickTime = m_nDblClick;
    p->ms.bEnhancePrecision = m_bPrecision;
    p->ms.nWheelLines = m_nWheelLines;
    p->ms.nDebounceIndex = m_nDebounceIndex;
    p->ms.nLiftOffIndex = m_nLiftOffIndex;
}

// ---------------------------------------------------------------------------------------------

CKeyMSDlg::CKeyMSDlg(CWnd* host, ST_DEV* record) : m_pHost(host), m_pDev(record) {
    m_bHasSideKeySw = record && record->pVar && record->pVar->ShowSideKeySw != 0;
}

BOOL CKeyMSDlg::OnInitDialog() {
    m_dpi.CreateSubPage(this);
    m_led.CreateSubPage(this);
    m_sys.CreateSubPage(this);
    return TRUE;
}

void CKeyMSDlg::SetPageArea(const RECT& rc, const ui::Bitmap* background) {
    m_rcPage = rc;
    m_pPageBkg = background;
}

void CKeyMSDlg::LoadFromProfile(const ST_PROFILE* profile) {
    if (!profile) return;
    // The argument only decides whether anything happens: the host's current profile fills the page.
    auto* host = dynamic_cast<CSettingDlg*>(m_pHost);
    const ST_PROFILE* cur = host ? host->GetCurProfile() : nullptr;
    if (!cur) return;
    m_dpi.LoadFromProfile(*cur);
    m_led.LoadFromProfile(*cur);
    m_sys.LoadFromProfile(*cur);
    if (m_bHasSideKeySw) m_bSideKeysOn = cur->ms.bSideKeySw == 0;
}

void CKeyMSDlg::SaveToProfile(ST_PROFILE* profile) {
    if (!profile) return;
    m_dpi.SaveLevels(profile);
    m_led.SaveToProfile(profile);
    m_sys.UIToProfile(profile);
    if (m_bHasSideKeySw) profile->ms.bSideKeySw = m_bSideKeysOn ? 0 : 1;
}
