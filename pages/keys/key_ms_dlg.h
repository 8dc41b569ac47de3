// The mouse page CKeyMSDlg and its three sub-pages: the DPI page CDpiDlg, the lighting page
// CLedMSDlg and the system page CSysDlg, each a child window of the mouse page over its lower
// area. The settings window shows one sub-page at a time. The sub-pages are built when the
// settings window hands the page its area and background.
#pragma once

#include <memory>

#include "core/profile.h"
#include "pages/keys/dpi_dlg.h"
#include "pages/keys/led_ms_dlg.h"
#include "pages/keys/sys_dlg.h"
#include "platform/ui/dialog.h"
#include "shell/hosted_page.h"

// Where the sub-pages start in the mouse page (they reach to its right and bottom ends).
constexpr int MS_SUBPAGE_TOP = 490;

class CKeyMSDlg : public CHostedPage<IMouseKeyPage> {
public:
    // host: the settings window (its current profile fills the page); record: its device record.
    CKeyMSDlg(CWnd* host, ST_DEV* record);

    BOOL OnInitDialog() override;
    void SetPageArea(const RECT& rc, const ui::Bitmap* background) override;
    void SetUIText() override;
    void ScaleLayout() override;
    void LoadFromProfile(const ST_PROFILE* profile) override;
    void SaveToProfile(ST_PROFILE* profile) override;
    void RefreshFromProfile(const ST_PROFILE*) override {}
    void MarkDPI(int level) override { m_dpi.MarkDPI(level); }
    CWnd* DpiPage() override { return m_dpi.m_hWnd ? &m_dpi : nullptr; }
    CWnd* LedPage() override { return m_led.m_hWnd ? &m_led : nullptr; }
    CWnd* SysPage() override { return m_sys.m_hWnd ? &m_sys : nullptr; }

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    CWnd* m_pHost;
    ST_DEV* m_pDev;
    RECT m_rcSubPage{};  // the sub-pages' area in the page
    // The side-key switch exists when the definition places it (ShowSideKeySw); on means the side
    // keys work.
    bool m_bHasSideKeySw = false;
    bool m_bSideKeysOn = true;
    CDpiDlg m_dpi;
    CLedMSDlg m_led;
    CSysDlg m_sys;

private:
    void CreateSubPages();
};
