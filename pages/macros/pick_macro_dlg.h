// The two small modal dialogs the mouse page opens from its button-function menu: CPickMacroDlg picks
// a macro of the library and how it runs (the page stores a class-5 key), CFirekeyDlg sets a
// rapid-fire key (class 8, code 0xA4): the fired mouse button and two numbers. Neither changes the
// profile; each hands its result back to the page. UI thread only.
#pragma once

#include <memory>
#include <string>

#include "controls/combo_btn.h"
#include "controls/my_edit.h"
#include "controls/png_btn.h"
#include "controls/tree_ctrl_ex.h"
#include "core/keyinfo.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/dialog.h"

// Run modes of a macro key, as the picker's three options give them.
constexpr DWORD PICK_MODE_FIRST = 2;
constexpr DWORD PICK_MODE_SECOND = 1;
constexpr DWORD PICK_MODE_COUNT = 0;
constexpr UINT PICK_TREE_ID = 2434;
constexpr UINT PICK_EMPTY_BTN_ID = 2440;

// Picks a macro: after IDOK, m_dwMacroID is the macro's id (top 8 bits cleared) and m_dwRunWord
// repeat count << 16 | mode (count 0 for modes 2 and 1). The chosen mode is also written into the
// picked macro's record. The tree holds the library only when the main window has its macro page.
class CPickMacroDlg : public CDialog {
public:
    explicit CPickMacroDlg(HWND parent = nullptr);
    ~CPickMacroDlg() override;

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // Checks option 0, 1 or 2 (modes 2, 1, 0) and unchecks the other two.
    void CheckOption(int index);
    // The checked option (0-2).
    int CheckedOption() const;
    // A tree row's click: a row with a macro record preselects the option of its stored mode.
    void OnTreeRowClicked(HTREEITEM item);

    DWORD m_dwMacroID = 0;
    DWORD m_dwRunWord = 0;

    std::unique_ptr<ui::Bitmap> m_pBkImage;
    std::unique_ptr<ui::Bitmap> m_pMacroIcon;
    CPngBtn m_btnExit, m_btnOK, m_btnEmpty;
    CPngBtn m_radio[3];
    CMyEdit m_editCount;
    CTreeCtrlEx m_tree;
    bool m_bEmptyLibrary = false;
    int32_t m_nTreeBottom = 240;

private:
    void Paint();
};

// Sets a rapid-fire key: after IDOK, m_nKey (240-244), m_nFirst (0-254) and m_nSecond (5-255).
// Starts from the given key's parameter word when that key already is a rapid-fire key.
class CFirekeyDlg : public CDialog {
public:
    explicit CFirekeyDlg(CWnd* owner);
    ~CFirekeyDlg() override;

    // The button's current function (before DoModal).
    void SetKey(const ST_KEYINFO& key);
    // key << 16 | second << 8 | first: the parameter word of the stored key.
    DWORD ParamWord() const { return (DWORD)m_nKey << 16 | (DWORD)m_nSecond << 8 | m_nFirst; }

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    BYTE m_nKey = 240;
    BYTE m_nFirst = 0;
    BYTE m_nSecond = 50;

    std::unique_ptr<ui::Bitmap> m_pBkImage;
    CPngBtn m_btnExit, m_btnOK;
    CComboBtn m_comboKey;
    CMyEdit m_editFirst, m_editSecond;

private:
    void Paint();
};

// The rapid-fire function of a mouse button.
constexpr DWORD FIREKEY_FUNCTION = 0x080000A4;
