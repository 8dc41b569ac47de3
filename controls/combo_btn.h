// The drop-down button: a skinned button that opens the popup menu with a list of named values and
// shows the chosen item's text as its caption. It keeps up to four alternative item lists; the
// owner chooses the active one (m_nList) and selects by index or value. A pick from the menu that
// is taken is sent to the parent as WM_COMMAND (control id, code 0; the button's handle), with the
// picked value in m_nValue and its index in m_nCurSel. UI thread only.
#pragma once

#include <cstddef>
#include <string>

#include "controls/png_btn.h"
#include "core/devlist.h"

constexpr int COMBO_TEXT_LEN = 20;    // with the terminating zero
constexpr int COMBO_MENU_ITEMS = 20;  // items the menu shows, and SelectValue looks at
constexpr int COMBO_LISTS = 4;
constexpr int COMBO_ROW_PLACE = 20;  // pixels counted per item when the menu is placed

struct ST_COMBOITEM {
    int32_t nValue;
    char16_t text[COMBO_TEXT_LEN];  // zero-terminated, at most 19 characters kept
};
static_assert(sizeof(ST_COMBOITEM) == 44);
static_assert(offsetof(ST_COMBOITEM, text) == 4);

class CComboBtn : public CPngBtn {
public:
    CComboBtn();
    ~CComboBtn() override;

    // Appends an item (text cut to 19 characters; none gives an empty text) to list 0-3. false for
    // another list number or without memory.
    BOOL AddItem(int list, int value, const char* text);
    // Replaces the text of the item at index of list 0; nothing without a text or such an item.
    void SetItemText(int index, const char* text);
    // index < 0: no selection, empty caption, m_nValue -1. Otherwise selects the active list's item
    // at index (caption with margin m_nTextMargin, m_nValue its value); nothing without that item.
    void SelectIndex(int index);
    // Selects the first of the active list's first 20 items with that value. false when none has it.
    BOOL SelectValue(int value);
    // The number of items of a list (0 for another list number).
    int ItemCount(int list) const;
    // The item at index of a list, or none.
    const ST_COMBOITEM* ItemAt(int list, int index) const;

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    CMyList m_lists[COMBO_LISTS];
    int32_t m_nCurSel = -1;
    int32_t m_nList = 0;
    BOOL (*m_pfnCanSelect)(void* arg) = nullptr;
    void* m_pCanSelectArg = nullptr;
    int32_t m_nTextMargin = 0;
    int32_t m_nPopupWidth = 0;  // 0 or less: the button's width
    int32_t m_nPopupPlace = 0;  // 0 below (above without room), 1 centred on the top edge
    int32_t m_bNoPopup = 0;
    int32_t m_bSkipSameValue = 0;

private:
    const CMyList* ActiveList() const;
    void OpenMenu();
    LRESULT OnMenuPick(WPARAM id);
};
