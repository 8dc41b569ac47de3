// The drop-down button (see combo_btn.h).
#include "controls/combo_btn.h"

#include <new>

#include "controls/menu_dlg.h"
#include "core/config.h"
#include "platform/base/text.h"

namespace {

// A null text is stored as an empty string, so the field holds a valid text in either case.
void FillText(ST_COMBOITEM& item, const char* text) {
    base::Utf8ToUtf16Field(text ? text : "", item.text, COMBO_TEXT_LEN);
}

}  // namespace

CComboBtn::CComboBtn() {
    for (auto& l : m_lists) l.SetOwningTyped<ST_COMBOITEM>(nullptr);
}

CComboBtn::~CComboBtn() = default;

const CMyList* CComboBtn::ActiveList() const {
    if (m_nList < 0 || m_nList >= COMBO_LISTS) return nullptr;
    return &m_lists[m_nList];
}

BOOL CComboBtn::AddItem(int list, int value, const char* text) {
    if (list < 0 || list >= COMBO_LISTS) return FALSE;
    auto* item = new (std::nothrow) ST_COMBOITEM{};
    if (!item) return FALSE;
    item->nValue = value;
    FillText(*item, text);
    // The item belongs to the list only once AddTail has accepted it; after a refusal it is still
    // this method's own and has to be deleted here.
    if (!m_lists[list].AddTail(item)) {
        delete item;
        return FALSE;
    }
    return TRUE;
}

void CComboBtn::SetItemText(int index, const char* text) {
    if (!text || index < 0) return;
    // Only list 0 is reached, whatever m_nList says. The caption is not refreshed: if the renamed
    // item is the selected one, its new text shows after the next SelectIndex.
    MYLIST_NODE* n = m_lists[0].GetAt(index);
    if (!n || !n->item) return;
    FillText(*static_cast<ST_COMBOITEM*>(n->item), text);
}

int CComboBtn::ItemCount(int list) const {
    if (list < 0 || list >= COMBO_LISTS) return 0;
    // Counts by asking for index 0, 1, 2 and so on until there is no item, so the result can
    // exceed the 20 items that the menu shows.
    int n = 0;
    while (m_lists[list].GetAt(n)) ++n;
    return n;
}

const ST_COMBOITEM* CComboBtn::ItemAt(int list, int index) const {
    if (list < 0 || list >= COMBO_LISTS || index < 0) return nullptr;
    MYLIST_NODE* n = m_lists[list].GetAt(index);
    return n ? static_cast<const ST_COMBOITEM*>(n->item) : nullptr;
}

void CComboBtn::SelectIndex(int index) {
    if (index < 0) {
        m_nCurSel = -1;
        SetText("", 0, 0);
        m_nValue = -1;
        return;
    }
    // The index refers to the active list. A missing item leaves caption, index and value as they
    // were, and the parent is not told of a selection made here.
    const ST_COMBOITEM* item = ItemAt(m_nList, index);
    if (!item) return;
    m_nCurSel = index;
    SetText(base::Utf16ToUtf8(item->text), m_nTextMargin, 0);
    m_nValue = item->nValue;
}

BOOL CComboBtn::SelectValue(int value) {
    for (int i = 0; i < COMBO_MENU_ITEMS; ++i) {
        const ST_COMBOITEM* item = ItemAt(m_nList, i);
        if (!item) break;
        if (item->nValue == value) {
            SelectIndex(i);
            return TRUE;
        }
    }
    return FALSE;
}

void CComboBtn::OpenMenu() {
    if (m_bNoPopup) return;
    ST_MENUITEM items[COMBO_MENU_ITEMS] = {};
    int n = 0;
    for (; n < COMBO_MENU_ITEMS; ++n) {
        const ST_COMBOITEM* item = ItemAt(m_nList, n);
        if (!item) break;
        // The menu id is the item's value, not its index. A value of -1 travels as 0xFFFFFFFF and
        // OnMenuPick casts it back to -1.
        set_menu_item(items, MENU_TOP_LEVEL, n, (DWORD)item->nValue, base::Utf16ToUtf8(item->text));
    }
    if (n == 0) return;
    RECT r;
    GetWindowRect(&r);
    const int screenH = GetSystemMetrics(SM_CYFULLSCREEN);
    POINT pt{r.left, r.bottom};
    // With 5 items counted as 100 pixels and a button from 300 to 330, place 1 starts the menu at
    // 300 - 50 = 250 without testing the screen height. Otherwise it starts at 330, or at 300 -
    // 100 = 200 if 430 is beyond the screen.
    if (m_nPopupPlace == 1)
        pt.y = r.top - (COMBO_ROW_PLACE * n) / 2;
    else if (r.bottom + COMBO_ROW_PLACE * n > screenH)
        pt.y = r.top - COMBO_ROW_PLACE * n;
    const int width = m_nPopupWidth > 0 ? m_nPopupWidth : r.right - r.left;
    show_popup_menu(m_hWnd, FALSE, width, &pt, gVar.clrMenuTxtNr, gVar.clrMenuTxtOv, m_nList, items, n, m_nTextMargin,
                    m_pFont);
}

LRESULT CComboBtn::OnMenuPick(WPARAM id) {
    // The menu is closed first, so it is gone whatever follows; a refusal by the callback keeps
    // the old selection and sends nothing.
    close_popup_menu();
    if (m_pfnCanSelect && !m_pfnCanSelect(m_pCanSelectArg)) return 1;
    // The menu's item id is the item's 32-bit value.
    const int value = (int)(int32_t)(DWORD)id;
    if (m_bSkipSameValue && value == m_nValue) return 1;
    // Selecting comes before the WM_COMMAND, so the parent can read the new m_nValue and m_nCurSel
    // in its handler. Of items with equal values, the first is selected whichever was picked.
    if (!SelectValue(value)) return 1;
    ::SendMessage(GetParent(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(m_hWnd), 0), (LPARAM)m_hWnd);
    return 1;
}

LRESULT CComboBtn::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        // Presses stop here and do not reach CPngBtn; the menu opens on the release. An inactive
        // button leaves the release to the base class.
        case WM_ERASEBKGND:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            return 1;
        case WM_LBUTTONUP:
            if (!m_bInactive) {
                OpenMenu();
                return 1;
            }
            break;
        case WM_MENU_PICK:
            return OnMenuPick(wParam);
    }
    return CPngBtn::WindowProc(msg, wParam, lParam);
}
