// The mouse page CKeyMSDlg and its three sub-pages: the DPI page CDpiDlg, the lighting page
// CLedMSDlg and the system page CSysDlg, each a child window of the mouse page over its lower
// area. The settings window shows one sub-page at a time. The sub-pages are built when the
// settings window hands the page its area and background.
#pragma once

#include <functional>
#include <memory>

#include "controls/menu_dlg.h"
#include "controls/png_btn.h"
#include "controls/tree_ctrl_ex.h"
#include "core/macro.h"
#include "core/profile.h"
#include "pages/mouse/dpi_dlg.h"
#include "pages/mouse/led_ms_dlg.h"
#include "pages/mouse/sys_dlg.h"
#include "platform/ui/dialog.h"
#include "shell/hosted_page.h"

// Where the sub-pages start in the mouse page (they reach to its right and bottom ends).
constexpr int MS_SUBPAGE_TOP = 490;
// Button slots of the page (the default table holds 2 x 21).
constexpr int MS_BUTTON_SLOTS = MS_MAX_KEYS;
// Function codes the button menu stores.
constexpr DWORD MS_FUN_LEFT_CLICK = 0x01000011;
constexpr DWORD MS_FUN_FIRE_KEY = 0x080000A4;
constexpr DWORD MS_FUN_DPI_LEVEL = 0x080000A6;
// The change code of a button function.
constexpr DWORD MS_KEY_APPLY_CODE = 1;
// The profile tree's control id, and the change codes of a profile switch and of the save button.
constexpr UINT IDC_MS_PROFILE_TREE = 2433;
constexpr DWORD MS_PROFILE_SWITCH_CODE = 0xDF;
constexpr DWORD MS_SAVE_CODE = 0xF;

// The mouse picture of the page: the device folder's mouse_nr.png drawn over the page background
// under it (the picture alone when that part of the background is missing).
class CKeyMarkDlg : public CDialog {
public:
    // Creates it as parent's child at rc (parent coordinates), with the page background under it
    // and the picture file; false when the window cannot be made.
    bool CreatePicture(CWnd* parent, const ui::Bitmap* pageBkg, const RECT& rc, const std::string& pictureFile);
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    std::unique_ptr<ui::Bitmap> m_pBkgCrop;  // the page background at the window's rectangle (a view)
    std::unique_ptr<ui::Bitmap> m_pPicture;  // background crop and device picture composed

private:
    void Paint();
};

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
    // Buttons whose macro is gone get their defaults back; every drop-down shows its button's
    // function in the profile's current layer (a function without a text: the default, stored).
    void RefreshFromProfile(const ST_PROFILE* profile) override;
    void MarkDPI(int level) override { m_dpi.MarkDPI(level); }
    CWnd* DpiPage() override { return m_dpi.m_hWnd ? &m_dpi : nullptr; }
    CWnd* LedPage() override { return m_led.m_hWnd ? &m_led : nullptr; }
    CWnd* SysPage() override { return m_sys.m_hWnd ? &m_sys : nullptr; }

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    // Enter, Esc, Space and F1 are swallowed.
    BOOL PreTranslateMessage(MSG* msg) override;

    // ---- button functions ----
    // The buttons of the definition (KM / 2, at most 21).
    int ButtonCount() const;
    // The profile's current layer, a mouse's two layers only.
    int CurLayer() const;
    ST_PROFILE* CurProfile() const;
    // The entries of button i's menu into items (at most MENU_MAX_ITEMS); their number, 0 without
    // a current profile or sensor table.
    int BuildButtonMenu(ST_MENUITEM* items) const;
    // Opens the function menu under (or above) drop-down i.
    void ShowButtonMenu(int index);
    // A menu choice: the key the code stands for goes to SetButtonFunction.
    void OnButtonFunction(DWORD code, int index);
    // Stores the key for button c in the current layer: false (with its box) when the left-click
    // or macro-space rule refuses it.
    bool SetButtonFunction(int c, const ST_KEYINFO& key);
    // Another button below N than c holds left click in the layer.
    bool HasOtherLeftClick(int c, int layer) const;
    // true when the keys of the profile with macro m fit the device's macro memory.
    bool CheckMacroSpace(const ST_MACRO* macro) const;
    void ResetMissingMacros(ST_PROFILE* profile) const;
    // The caption of a stored key: a class-2 key shown at the current layout's positions.
    std::string KeyCaption(const ST_KEYINFO& key) const;
    // The side-key switch's click.
    void OnSideKeySwitch();

    // The macro dialogs answer through these: the macro picker (true on OK with a macro: its id and
    // count << 16 | mode), the rapid-fire dialog (true on OK: key << 16 | second << 8 | first, given
    // the button's current key) and the key capture (true on OK: the combination). Unset: the
    // picker and the rapid-fire dialog run modal, the capture is the skinned box's key mode.
    std::function<bool(DWORD* macroId, DWORD* word)> m_pfnPickMacro;
    std::function<bool(const ST_KEYINFO& current, DWORD* word)> m_pfnFireKey;
    std::function<bool(DWORD* combo)> m_pfnCaptureKey;

    // ---- profiles ----
    // One row per profile of the list, the current one selected.
    void FillProfileTree();
    // The profile of the selected row, or none.
    ST_PROFILE* GetSelectedProfile() const;
    // A row clicked: another profile becomes current, is shown and written (code 0xDF).
    void OnProfileTreeClick(HTREEITEM item);
    void OnNewProfile();
    void OnRenameProfile();
    // With more than one profile and the user's yes: the selected one goes; the first is shown.
    void OnDeleteProfile();
    void OnSave();
    // The selected profile into a *.kvx file with its macros.
    void ExportProfile();
    // A *.kvx file as a new profile, its macros in a new folder of the macro store.
    void ImportProfile();

    // The tree's row font at the scale level (before the tree: it outlives it).
    CTreeCtrlEx m_treeProfile;
    std::unique_ptr<ui::Bitmap> m_pFileIcon;
    CPngBtn m_btnNew, m_btnDel, m_btnRename, m_btnImport, m_btnExport, m_btnSave;
    CPngBtn m_btnKey[MS_BUTTON_SLOTS];
    std::unique_ptr<ui::Bitmap> m_pMark[MS_BUTTON_SLOTS];
    CPngBtn m_swSide;
    CKeyMarkDlg m_markDlg;
    // The page background with the sub-page area masked (made only when masking is on).
    std::unique_ptr<ui::Bitmap> m_pOwnBkg;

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
    void CreateButtons();
    void CreateProfileControls();
    void CreateMousePicture();
    void PaintTexts(ui::MemCanvas& mem, float f);
    bool SelectProfile(ST_PROFILE* profile);
    void SetCaption(int index, const std::string& text);
    void Paint();
};
