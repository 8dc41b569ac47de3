// The mouse page CKeyMSDlg and its three sub-pages: the DPI page CDpiDlg, the lighting page
// CLedMSDlg and the system page CSysDlg, each a child window of the mouse page. The settings
// window shows one sub-page at a time. The sub-pages keep the profile values they were filled with
// and write them back on save; their controls are not built, so nothing changes those values in
// between.
#pragma once

#include <memory>

#include "core/profile.h"
#include "platform/ui/dialog.h"
#include "shell/hosted_page.h"

// A sub-page: a hidden child of the mouse page.
class CMouseSubPage : public CDialog {
public:
    // false without a parent window or when the window cannot be made.
    bool CreateSubPage(CWnd* parent);
};

class CDpiDlg : public CMouseSubPage {
public:
    void LoadFromProfile(const ST_PROFILE& profile);
    // The levels' X and Y DPI, their colours, the level count and the separate-Y switch.
    void SaveLevels(ST_PROFILE* profile) const;
    // Marks the 0-based level (log "MarkDPI %d").
    void MarkDPI(int level);

    int m_nMarked = -1;
    DWORD m_bSeparateY = 0;
    DWORD m_nLevels = 0;
    ST_DPILEVEL m_level[PROFILE_DPI_LEVELS]{};
};

class CLedMSDlg : public CMouseSubPage {
public:
    void LoadFromProfile(const ST_PROFILE& profile);
    void SaveToProfile(ST_PROFILE* profile) const;

    DWORD m_nLedIndex = 0;
    ST_LEDPARAM m_led[PROFILE_LED_ROWS]{};
};

class CSysDlg : public CMouseSubPage {
public:
    void LoadFromProfile(const ST_PROFILE& profile);
    // Report rate, pointer speed, double-click time, enhanced precision, wheel lines, debounce and
    // lift-off indexes; the pointer trails field is left as it is.
    void UIToProfile(ST_PROFILE* profile) const;

    int32_t m_nRate = 0;
    int32_t m_nSpeed = 0;
    int32_t m_nDblClick = 0;
    int32_t m_bPrecision = 0;
    int32_t m_nWheelLines = 0;
    int32_t m_nDebounceIndex = 0;
    int32_t m_nLiftOffIndex = 0;
};

class CKeyMSDlg : public CHostedPage<IMouseKeyPage> {
public:
    // host: the settings window (its current profile fills the page); record: its device record.
    CKeyMSDlg(CWnd* host, ST_DEV* record);

    BOOL OnInitDialog() override;
    void SetPageArea(const RECT& rc, const ui::Bitmap* background) override;
    void LoadFromProfile(const ST_PROFILE* profile) override;
    void SaveToProfile(ST_PROFILE* profile) override;
    void RefreshFromProfile(const ST_PROFILE*) override {}
    void MarkDPI(int level) override { m_dpi.MarkDPI(level); }
    CWnd* DpiPage() override { return m_dpi.m_hWnd ? &m_dpi : nullptr; }
    CWnd* LedPage() override { return m_led.m_hWnd ? &m_led : nullptr; }
    CWnd* SysPage() override { return m_sys.m_hWnd ? &m_sys : nullptr; }

    CWnd* m_pHost;
    ST_DEV* m_pDev;
    RECT m_rcPage{};
    const ui::Bitmap* m_pPageBkg = nullptr;  // the host's, not owned
    // The side-key switch exists when the definition places it (ShowSideKeySw); on means the side
    // keys work.
    bool m_bHasSideKeySw = false;
    bool m_bSideKeysOn = true;
    CDpiDlg m_dpi;
    CLedMSDlg m_led;
    CSysDlg m_sys;
};
