// The keyboard key page CKeyDlg of a keyboard's settings window: the keyboard picture on which the
// user picks a key, the function tabs the new function comes from, and the rules by which a new
// assignment goes into the settings window's current profile (the same-key rule, the Fn rule, the
// device's macro space, the changed-layer mask and the key marks). UI thread only.
#pragma once

#include <memory>
#include <string>

#include "controls/tree_ctrl_ex.h"
#include "core/macro.h"
#include "core/profile.h"
#include "shell/hosted_page.h"

class CSettingDlg;
class CKBColorDlg;

// The function tabs, in the order of their buttons.
enum KeyTab { KEY_TAB_VKB, KEY_TAB_MOUSE, KEY_TAB_MEDIA, KEY_TAB_MACRO, KEY_TAB_ADVANCED, KEY_TAB_KEY, KEY_TAB_COUNT };

// Control id of the macro tree.
constexpr UINT IDC_KEY_MACRO_TREE = 2434;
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
    void OnProfileLoaded(const ST_PROFILE*) override {}
    void FillMacroTree() override;
    void SetPageArea(const RECT& area, const ui::Bitmap* background) override;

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
    IKbPicture* KbPicture() const { return m_pKbPicture.get(); }

    // The cells of the mouse, media and advanced tabs (the advanced list as this device offers it).
    static const ST_FUNCELL kMouseCells[5];
    static const ST_FUNCELL kMediaCells[13];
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

protected:
    // Builds the page's controls once it has its area and background.
    virtual void InitControls();

    std::unique_ptr<IKbPicture> m_pKbPicture;
    bool m_bControls = false;
    ST_FUNCELL m_advanced[13] = {};
    int m_nAdvanced = 0;
};
