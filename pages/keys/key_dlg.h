// The keyboard key page CKeyDlg of a keyboard's settings window: the keyboard picture on which the
// user picks a key, the function tabs the new function comes from, and the rules by which a new
// assignment goes into the settings window's current profile (the same-key rule, the Fn rule, the
// device's macro space, the changed-layer mask and the key marks). UI thread only.
#pragma once

#include <memory>
#include <string>

#include "controls/my_edit.h"
#include "controls/png_btn.h"
#include "controls/tree_ctrl_ex.h"
#include "core/macro.h"
#include "core/profile.h"
#include "shell/hosted_page.h"

class CSettingDlg;
class CKBColorDlg;
class CVkbDlg;

// The function tabs, in the order of their buttons.
enum KeyTab { KEY_TAB_VKB, KEY_TAB_MOUSE, KEY_TAB_MEDIA, KEY_TAB_MACRO, KEY_TAB_ADVANCED, KEY_TAB_KEY, KEY_TAB_COUNT };

// Control ids of the profile tree, the macro tree, the key field and the count field.
constexpr UINT IDC_KEY_PROFILE_TREE = 2433;
constexpr UINT IDC_KEY_MACRO_TREE = 2434;
constexpr UINT IDC_KEY_CAPTURE = 1297;
constexpr UINT IDC_KEY_COUNT = 1300;
// The apply code of a profile switch: keys and macros, the lighting block, the per-key colours,
// and the apply-done event set at the end.
constexpr DWORD KEY_PROFILE_SWITCH_CODE = 0x10013;
// The macro tab's mode radios (the third plays the macro the count field's number of times).
constexpr int KEY_MACRO_RADIO_FIRST = 0;
constexpr int KEY_MACRO_RADIO_SECOND = 1;
constexpr int KEY_MACRO_RADIO_THIRD = 2;

// The key-page check bits of a key combination.
constexpr BYTE KEY_CHECK_CTRL = 0x01;
constexpr BYTE KEY_CHECK_SHIFT = 0x02;
constexpr BYTE KEY_CHECK_ALT = 0x04;
constexpr BYTE KEY_CHECK_WIN = 0x08;

// One cell of the mouse, media or advanced tab.
struct ST_FUNCELL {
    DWORD code;
    const char* icon;  // the tab picture's name in skins/fun55x55
    const char* text;  // its UI text
};

class CKeyDlg : public CHostedPage<IKeyPage> {
public:
    CKeyDlg();
    ~CKeyDlg() override;

    int SelectedTab() const override { return m_nTab; }
    // Runs ResetMissingMacros on the profile, then shows each listed key's mark (or icon with
    // ImgKey 1) for the profile's current layer.
    void RefreshKeyMarks(const ST_PROFILE* profile) override;
    // Selects the current profile's item in the tree and shows layer 0.
    void OnProfileLoaded(const ST_PROFILE* profile) override;
    void FillMacroTree() override;
    void SetPageArea(const RECT& area, const ui::Bitmap* background) override;
    void SetUIText() override;
    void ScaleLayout() override;
    // Out of view the keyboard picture keeps neither its composed images nor the pictures it is
    // made from (taken again at the next paint).
    void ReleasePictures() override {
        if (m_pKbPicture) m_pKbPicture->ReleaseBackground();
    }
    // The function cells of the tab shown (mouse, media, advanced) that react in the layer.
    void HitRects(std::vector<RECT>& out) const override;

    // ---- the page's operations ----
    // Turns the layer's button on, clears the picked key, makes it the profile's current layer and
    // refreshes the marks. Nothing without a current profile.
    void SelectLayer(int layer);
    // Shows the tab's controls; a tab above 5 or the current one does nothing.
    void SelectFunctionTab(int tab);
    // A key was clicked on the picture (knob keys take functions only in the base layer).
    void OnKeyClicked(int key);
    // The hovered key changed: the tip with the key's function and its default, or none.
    void OnKeyHover(int key);
    // Clears the choice of every tab.
    void ClearChoice();
    void SetMacroRadio(int radio);
    bool IsKnobKey(int key) const;
    // The profile tree: one item per profile of the settings window.
    void FillProfileTree();
    // Selects the profile's tree item; only then it becomes current and every page shows it.
    bool SelectProfile(ST_PROFILE* profile);
    // A click on a profile of the tree: another profile than the current one is switched to and
    // written whole, whatever ApplyNow says, with the waiting box until the write is done.
    void OnProfileTreeClick(HTREEITEM item);
    void OnNewProfile();
    void OnRenameProfile();
    void OnDeleteProfile();
    void OnSave();
    // ---- profile files ----
    // The profile of the tree's selected item, or none.
    ST_PROFILE* GetSelectedProfile() const;
    // The upload button: log-on when needed, then the selected profile to the account server.
    void SubmitProfile();
    // Writes the selected profile and the macros its keys use to a file the user names.
    void ExportProfile();
    // Reads a profile file as a new profile of the list (its macros with new ids in a new folder
    // named after the stored profile name). false when cancelled or the file cannot be read.
    bool ImportProfile();
    // The mouse, media or advanced cell under the point on the current tab, -1 none.
    int CellAt(POINT pt) const;

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // ---- assignments ----
    // Stores the record for the selected key in the current layer. 0: refused or nothing changed;
    // 1: stored, or nothing to store into (no profile, a profile with id 0, no key selected).
    int OnButtonSet(const ST_KEYINFO& record);
    // Builds the record from the current tab's choice (or the key's device default) and stores it.
    void SetKeyFunction(bool useDefault);
    // The device default of the key in the layer; false without profile, output or definition, or
    // for a layer above 3 or a key of 144 or more.
    bool GetDefaultKey(ST_KEYINFO* out, int layer, const ST_PROFILE* profile, int key) const;
    // Whether the record is the key's default in the layer: the function and, for a key
    // combination, the modifiers, key and second key.
    bool IsDefaultKey(const ST_KEYINFO& record, int layer, int key) const;
    // Whether giving the macro to the key would overflow the device's macro memory.
    bool CheckMacroSpace(int key, const ST_MACRO* macro);
    // Gives every listed key whose macro is gone its default again; false without profile or
    // definition.
    bool ResetMissingMacros(ST_PROFILE* profile);

    // ---- what the page works on ----
    CSettingDlg* Host() const;
    ST_DEV* Device() const;
    const ST_DEVVAR* Definition() const;
    ST_PROFILE* CurProfile() const;
    int CurLayer() const;
    // The key selected on the picture, -1 none.
    int SelectedKey() const;
    IKbPicture* KbPicture() const override { return m_pKbPicture.get(); }

    // The cells of the mouse, media and advanced tabs (the advanced list as this device offers it).
    static const ST_FUNCELL kMouseCells[5];
    static const ST_FUNCELL kMediaCells[13];
    // Every advanced function the page knows, in cell order.
    static const ST_FUNCELL (&AllAdvancedCells())[13];
    const ST_FUNCELL* AdvancedCells(int* count) const;

    // ---- the current choice of the tabs ----
    int m_nTab = KEY_TAB_VKB;
    int m_nChosenCell = -1;  // tabs 1, 2 and 4
    int m_nHoverCell = -1;
    ST_KEYINFO m_vkbChoice{};  // the virtual keyboard's choice (function, modifiers, key)
    int m_nMacroRadio = KEY_MACRO_RADIO_THIRD;
    int m_nMacroCount = 1;    // the count field's number
    BYTE m_byCaptured = 0;    // the key tab's captured key (a code of the current layout)
    BYTE m_byChecks = 0;      // KEY_CHECK_* of the key tab
    CTreeCtrlEx m_treeMacro;  // the macro tab's tree

    // ---- controls ----
    CTreeCtrlEx m_treeProfile;
    CPngBtn m_btnNew, m_btnDel, m_btnRename, m_btnImport, m_btnExport, m_btnUpload;
    CPngBtn m_btnSave, m_btnReset, m_btnHint;
    CPngBtn m_btnTab[KEY_TAB_COUNT];
    CPngBtn m_btnLayer[4];
    CPngBtn m_chkKey[4];  // Ctrl, Win, Alt, Shift
    CPngBtn m_rdMode[3];
    CMyEdit m_editKey;
    CMyEdit m_editCount;
    std::unique_ptr<CVkbDlg> m_pVkbDlg;  // the keyboard tab's virtual keyboard
    CWnd* m_pVkb = nullptr;              // its window, when the page has one
    RECT m_rcTree{};
    RECT m_rcTabArea{};
    RECT m_rcPicture{};
    RECT m_rcMouse[5] = {};
    RECT m_rcMedia[13] = {};
    RECT m_rcAdv[13] = {};

protected:
    // Builds the page's controls once it has its area and background.
    virtual void InitControls();
    void CreateLayerButtons();
    void LayoutCells();
    void ShowTabControls();
    void Paint();

    std::unique_ptr<IKbPicture> m_pKbPicture;
    bool m_bControls = false;
    bool m_bScaled = false;
    ST_FUNCELL m_advanced[13] = {};
    int m_nAdvanced = 0;
    std::unique_ptr<ui::Bitmap> m_pFileIcon;
    std::unique_ptr<ui::Bitmap> m_pMacroIcon;  // the macro tree's rows
    std::unique_ptr<ui::Bitmap> m_pOwnBkg;     // the page background with the tab area masked
    std::shared_ptr<const ui::Bitmap> m_iconMouse[5];
    std::shared_ptr<const ui::Bitmap> m_iconMedia[13];
    std::shared_ptr<const ui::Bitmap> m_iconAdv[13];
    ST_KEYINFO m_tipRecord{}, m_tipDefault{};  // what the hover tip shows
};
