// The settings window of a mouse: a CSettingDlg with a column of navigation buttons and two pages,
// the mouse page (which holds the DPI, lighting and system sub-pages and shows one at a time) and
// the settings host. The window keeps the pictures the mouse page draws and switches the mouse
// page's sub-pages by page type.
#pragma once

#include <memory>

#include "controls/png_btn.h"
#include "platform/ui/font.h"
#include "shell/adv_dlg.h"
#include "shell/page_services.h"
#include "shell/setting_dlg.h"

// The page types of a mouse window (the main window's page switch passes them to ShowSubPage).
constexpr int MS_PAGE_DPI = 1;
constexpr int MS_PAGE_MACRO = 2;
constexpr int MS_PAGE_SETTINGS = 3;
constexpr int MS_PAGE_LIGHTING = 4;
constexpr int MS_PAGE_SHARE = 8;
constexpr int MS_PAGE_ACCOUNT = 9;
constexpr int MS_PAGE_DPI_TOO = 10;
constexpr int MS_PAGE_SYSTEM = 11;

// The navigation buttons by their place in m_btnNavi: navi1 to navi7, the system button showing
// the navi5 or navi9 images; the last two are never created.
enum MsNavi {
    MS_NAVI1,
    MS_NAVI2,
    MS_NAVI3,
    MS_NAVI4,
    MS_NAVI_SYS,
    MS_NAVI6,
    MS_NAVI7,
    MS_NAVI_UNUSED1,
    MS_NAVI_UNUSED2
};

class CSettingMSDlg : public CSettingDlg {
public:
    explicit CSettingMSDlg(HWND parent = nullptr);
    ~CSettingMSDlg() override;

    // With WS_CHILD: the window as a child of parent at m_rcPage (WS_VISIBLE shows it after its
    // initialisation); otherwise the dialog's own pop-up.
    BOOL Create(HWND parent, DWORD style = WS_CHILD, DWORD exStyle = 0);

    void ShowSubPage(int32_t type) override;
    void UpdateTexts() override;
    void ScaleForDpi() override;
    void MarkUpdate(int32_t kind) override;
    void LoadProfileToPages(ST_PROFILE* profile) override;
    void SaveProfileFromPages(ST_PROFILE* profile) override;
    ST_PROFILE* GetCurProfile() override { return m_ProList.pCurPro; }
    CPreferencesDlg* Preferences() const override;

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;

    // The page type of a navigation button (-1 for the unused places).
    static int NaviPageType(int navi);
    // Each created navigation button's tip names its page (the icons mean other pages than in a
    // keyboard's window); at the start and after a language change.
    void SetNaviTips();

    CPngBtn m_btnNavi[9];
    HFONT m_pFont = nullptr;                   // the second shared font, or m_ownFont's
    std::unique_ptr<ui::Font> m_ownFont;       // only when the shared font does not exist
    std::unique_ptr<ui::Bitmap> m_pMouseImg;   // mouse_nr.png of the model folder
    std::unique_ptr<ui::Bitmap> m_pMouseIcon;  // skins/other/msico.png
    std::unique_ptr<IMouseKeyPage> m_pKeyMSDlg;
    std::unique_ptr<CAdvDlg> m_pAdvDlg;  // the settings host
    RECT m_rcPageArea{};                 // where the pages stand in the window

private:
    void LoadSkins();
    void CreateNaviButtons();
};
