// The settings window of a keyboard: a CSettingDlg with a column of navigation buttons on the left
// and the pages on the right (key, lighting, side-light, music and screen pages and the settings
// host), chosen by the model's KB.ini and Cfg.ini. It keeps the pictures its pages share (the
// model's keyimg.png and ledimg.png), makes the keyboard pictures the pages show
// (create_kb_picture), runs the keyboard's system-values sender while it exists and hands key
// presses to the lighting preview while the lighting page is visible. UI thread only.
#pragma once

#include <memory>

#include "controls/png_btn.h"
#include "device/sys_param.h"
#include "shell/adv_dlg.h"
#include "shell/page_services.h"
#include "shell/setting_dlg.h"

// The navigation buttons, in the order they are made; the index of m_btnNavi.
enum KbNavi { NAVI1, NAVI2, NAVI3, NAVI6, NAVI5, NAVI4, NAVI7, NAVI9, NAVI8, KB_NAVI_COUNT };

// The page types of ShowSubPage and of the main window's page switch.
constexpr int32_t KB_PAGE_KEYS = 1;
constexpr int32_t KB_PAGE_MACRO = 2;
constexpr int32_t KB_PAGE_SETTINGS = 3;
constexpr int32_t KB_PAGE_LIGHTING = 4;
constexpr int32_t KB_PAGE_MUSIC = 5;
constexpr int32_t KB_PAGE_SHARE = 8;
constexpr int32_t KB_PAGE_ACCOUNT = 9;
constexpr int32_t KB_PAGE_SCREEN = 12;
constexpr int32_t KB_PAGE_SIDE_LIGHT = 13;

// The navigation buttons stand at x 7, from y 40, 58 pixels apart; the account button at y 580.
constexpr int KB_NAVI_X = 7;
constexpr int KB_NAVI_Y = 40;
constexpr int KB_NAVI_STEP = 58;
constexpr int KB_NAVI_ACCOUNT_Y = 580;

class CSettingKBDlg : public CSettingDlg {
public:
    explicit CSettingKBDlg(HWND parent = nullptr);
    ~CSettingKBDlg() override;

    // With WS_CHILD: the window as a hidden child of parent at m_rcPage (shown with WS_VISIBLE),
    // initialised at once; any other style makes the dialog's pop-up.
    BOOL Create(HWND parent, DWORD style = WS_CHILD);

    void ShowSubPage(int32_t type) override;
    void UpdateTexts() override;
    void ScaleForDpi() override;
    void MarkUpdate(int32_t kind) override;
    void LoadProfileToPages(ST_PROFILE* profile) override;
    void SaveProfileFromPages(ST_PROFILE* profile) override;

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // Runs the system-values sender for the record's device object when the definition asks for
    // it (SendSysParam above 0, SyncMask with the volume or load bit); a sender writing to another
    // device object is replaced, one whose record has no device object any more is stopped.
    void StartSysParamThread();
    void StopSysParamThread();
    bool SysParamRunning() const { return m_SysParam.Running(); }

    // The screen page, or null for a keyboard without a screen.
    IScreenPage* ScreenPage() const { return m_pScreenDlg.get(); }
    // The settings host's preferences page, or null while it has no window.
    CPreferencesDlg* Preferences() const override;

    // The page type a navigation button stands for.
    static int32_t PageTypeOf(KbNavi navi);

    CPngBtn m_btnNavi[KB_NAVI_COUNT];
    HFONT m_pFont = nullptr;              // the second shared font, or m_ownFont's
    std::unique_ptr<ui::Font> m_ownFont;  // only without the shared font
    // keyimg.png and ledimg.png of the model's folder, decoded when a page first needs them while
    // the window shows; windows whose files hold the same picture share one decoded copy. Null
    // while the window is hidden (HoldModelPictures) and where the file does not load.
    const ui::Bitmap* KeyImage();
    // ledimg.png, or the key picture for a model without one.
    const ui::Bitmap* LedImage();
    std::shared_ptr<const ui::Bitmap> m_pKeyImg;  // as decoded so far
    std::shared_ptr<const ui::Bitmap> m_pLedImg;
    std::unique_ptr<ui::Bitmap> m_pKbIcon;  // skins/other/kbico.png
    RECT m_rcPageArea{};                    // where the pages stand in the window
    std::unique_ptr<IKeyPage> m_pKeyDlg;
    std::unique_ptr<CAdvDlg> m_pAdvDlg;  // the settings host (page type 3)
    std::unique_ptr<ILightPage> m_pLedDlg;
    std::unique_ptr<IMusicPage> m_pMusicDlg;
    std::unique_ptr<IScreenPage> m_pScreenDlg;
    std::unique_ptr<ISideLightPage> m_pSideDlg;

private:
    void LoadSkins();
    void CreateNaviButtons();
    void SetNaviTips();
    void CreatePages();
    void CreateSettingsHost();
    // Every created page, in the order the window scales them.
    IHostedPage* Page(int i) const;
    // Takes the model's pictures again (after they were let go) or lets them go (the pages'
    // pictures have released them).
    void HoldModelPictures(bool hold);
    bool m_bModelPicturesOut = false;
    bool m_bKeyImgTried = false, m_bLedImgTried = false;  // since the window last let go of them
    // held, decoded from the model's file the first time it is asked for while the window shows.
    const ui::Bitmap* ModelPicture(std::shared_ptr<const ui::Bitmap>& held, bool& tried, const char* file);

    CSysParamThread m_SysParam;
};

// The keyboard picture a page shows inside itself, as its child at (left, top)-(right, bottom) of
// the page, filled from the settings window's keyboard definition: the page background and the
// key picture are the page's. None without a window, a device record or its parameter block, or
// when no picture can be made.
std::unique_ptr<IKbPicture> create_kb_picture(CSettingKBDlg* dlg, CWnd* page, const ui::Bitmap* pageBkg,
                                              const ui::Bitmap* keyImg, int left, int top, int right, int bottom);
