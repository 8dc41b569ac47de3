// The settings host: the "settings" page of both settings windows. A heading, a column of section
// tabs on the left and the preferences page right of it; the host decides which sections exist for
// the device, in which order and how tall each is. A tab click scrolls the page to its section, and
// the page's wheel steps move the tab mark along (WM_ADV_SECTION_IN_VIEW). UI thread only.
#pragma once

#include <memory>

#include "controls/png_btn.h"
#include "core/devlist.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/dialog.h"
#include "shell/hosted_dialog.h"

class CPreferencesDlg;
class CSettingDlg;

constexpr int ADV_MAX_SECTIONS = 15;

// Section kinds (what the preferences page shows in a section).
constexpr int32_t ADV_SEC_DEVICE = 1;
constexpr int32_t ADV_SEC_LANGUAGE = 2;
constexpr int32_t ADV_SEC_AUTOSTART = 3;
constexpr int32_t ADV_SEC_CLOSE = 4;
constexpr int32_t ADV_SEC_RESET = 5;
constexpr int32_t ADV_SEC_UPDATE = 6;
constexpr int32_t ADV_SEC_TAP = 7;
constexpr int32_t ADV_SEC_SLEEP = 9;
constexpr int32_t ADV_SEC_DEBOUNCE = 10;
constexpr int32_t ADV_SEC_AUTODETECT = 11;
constexpr int32_t ADV_SEC_DPI_NOTICE = 12;

// One section: kind 0 ends the table. The title is the key of its UI text ("tc_msg45"), looked up
// whenever it is drawn, so that a language switch shows at once.
struct ST_ADVSECTION {
    int32_t nKind = 0;
    int32_t nHeight = 0;
    const char* szTitle = nullptr;
};

// Fills the table for a device record (all entries cleared first) and returns the count.
int build_adv_sections(const ST_DEV* dev, ST_ADVSECTION table[ADV_MAX_SECTIONS]);

class CAdvDlg : public CHostedDialog {
public:
    // parent: the settings window, whose device record the host shows.
    explicit CAdvDlg(HWND parent);
    explicit CAdvDlg(CWnd* parent) : CAdvDlg(CWnd::GetSafeHwnd(parent)) {}
    ~CAdvDlg() override;

    // Creates the host as a visible child of parent at m_rcPage and initialises it (tabs and page).
    BOOL Create(HWND parent, DWORD style = WS_CHILD);

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL DestroyWindow() override;

    void LoadSkins();
    // Every tab's caption again, then the page's texts.
    void UpdateTexts();
    // Only when gVar's nScaleLevel is not 0.
    void ScaleForDpi();
    // Unchecks every checked tab and checks the tab of that index; above 14 nothing.
    void SelectTab(int index);
    // The first created, checked tab, or -1.
    int CheckedTab() const;
    // The settings window the host is a child of (null when its parent is none).
    CSettingDlg* SettingWnd() const;

    std::unique_ptr<ui::Bitmap> m_pBkImage;  // none: the host is painted with colours
    CPngBtn m_btnTab[ADV_MAX_SECTIONS];
    COLORREF m_clrLine = 0;
    ST_ADVSECTION m_Sections[ADV_MAX_SECTIONS];
    CPngBtn* m_pUpdateTab = nullptr;  // the update section's tab, not owned
    RECT m_rcPage{};                  // set by the settings window before creation
    std::unique_ptr<CPreferencesDlg> m_pPreferences;

private:
    void OnPaint();
};
