// The drop-down button on the headless presenter: items and their cut texts, selection by index
// and value, the menu it opens (at most 20 items, its place and width), picks taken or refused,
// and the WM_COMMAND the parent gets for a pick.
#include <string>

#include "controls/combo_btn.h"
#include "controls/menu_dlg.h"
#include "kit_test_util.h"
#include "platform/base/text.h"

using namespace kittest;

namespace {

constexpr UINT kId = 7;

class ComboTest : public HeadlessKitTest {
protected:
    void SetUp() override {
        HeadlessKitTest::SetUp();
        free_menu_skins();
        parent_.CreateEx(0, "parent", WS_POPUP | WS_VISIBLE, RECT{0, 0, 800, GetSystemMetrics(SM_CYFULLSCREEN)},
                         nullptr, 0);
        Make(RECT{100, 100, 220, 126});
    }
    void TearDown() override {
        close_popup_menu();
        combo_.reset();
        parent_.DestroyWindow();
        HeadlessKitTest::TearDown();
    }
    void Make(RECT rc) {
        combo_ = std::make_unique<CComboBtn>();
        ASSERT_TRUE(combo_->Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, rc, parent_.m_hWnd, kId));
        Pump();
    }
    // Items "Item 0".. with the values 100 + i in a list.
    void Fill(int count, int list = 0) {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(combo_->AddItem(list, 100 + i, ("Item " + std::to_string(i)).c_str()));
    }
    POINT Centre() const {
        RECT r;
        GetWindowRect(combo_->m_hWnd, &r);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    void ClickButton() { Click(parent_.m_hWnd, Centre()); }
    std::vector<MSG> Commands() const { return parent_.Of(WM_COMMAND); }

    LogWnd parent_;
    std::unique_ptr<CComboBtn> combo_;
};

TEST_F(ComboTest, MoreItemsThanTheMenuShows) {
    Fill(25);
    EXPECT_EQ(combo_->ItemCount(0), 25);
    // Selection by index reaches every item; by value only the first 20.
    combo_->SelectIndex(22);
    EXPECT_EQ(combo_->m_nValue, 122);
    EXPECT_EQ(combo_->m_strText, "Item 22");
    EXPECT_TRUE(combo_->SelectValue(119));
    EXPECT_EQ(combo_->m_nCurSel, 19);
    EXPECT_FALSE(combo_->SelectValue(120));
    EXPECT_EQ(combo_->m_nCurSel, 19);
    EXPECT_EQ(combo_->m_nValue, 119);

    ClickButton();
    ASSERT_NE(g_pPopupMenu, nullptr);
    EXPECT_EQ(g_pPopupMenu->m_nItemCount, COMBO_MENU_ITEMS);
    EXPECT_EQ(g_pPopupMenu->m_hOwner, combo_->m_hWnd);
    EXPECT_EQ(base::Utf16ToUtf8(g_pPopupMenu->m_items[19].text), "Item 19");
    EXPECT_EQ(g_pPopupMenu->m_items[19].dwID, 119u);

    // A pick of a value beyond the first 20 closes the menu and changes nothing.
    ::SendMessage(combo_->m_hWnd, WM_MENU_PICK, 124, 0);
    EXPECT_EQ(g_pPopupMenu, nullptr);
    EXPECT_EQ(combo_->m_nValue, 119);
    EXPECT_TRUE(Commands().empty());
}

TEST_F(ComboTest, APickedRowIsSelectedAndSentToTheParent) {
    Fill(5);
    combo_->m_nTextMargin = 6;
    ClickButton();
    ASSERT_NE(g_pPopupMenu, nullptr);
    CMenuDlg* m = g_pPopupMenu;
    RECT r;
    GetWindowRect(m->m_hWnd, &r);
    const RECT row = m->m_rcRows[3];
    const POINT at{r.left + (row.left + row.right) / 2, r.top + (row.top + row.bottom) / 2};
    MoveTo(m->m_hWnd, at);
    Click(m->m_hWnd, at);
    EXPECT_EQ(g_pPopupMenu, nullptr);
    EXPECT_EQ(combo_->m_nCurSel, 3);
    EXPECT_EQ(combo_->m_nValue, 103);
    EXPECT_EQ(combo_->m_strText, "Item 3");
    EXPECT_EQ(combo_->m_nTextOffset, 6);
    auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].wParam, MAKEWPARAM(kId, 0));
    EXPECT_EQ((HWND)cmds[0].lParam, combo_->m_hWnd);
    // The button sends no click of its own: the one WM_COMMAND is the pick's.
}

TEST_F(ComboTest, PicksRefusedByTheHookOrRepeatingTheValue) {
    Fill(3);
    combo_->SelectIndex(1);
    struct Case {
        BOOL allow;
        int32_t skipSame;
        WPARAM pick;
        bool taken;
    } cases[] = {
        {TRUE, 0, 102, true},    // a new value
        {TRUE, 0, 102, true},    // the same value again, without the skip flag
        {TRUE, 1, 102, false},   // the same value with it
        {FALSE, 0, 100, false},  // the hook says no
        {TRUE, 1, 100, true},
    };
    static BOOL allow;
    combo_->m_pfnCanSelect = [](void* arg) -> BOOL {
        EXPECT_EQ(arg, (void*)&allow);
        return allow;
    };
    combo_->m_pCanSelectArg = &allow;
    size_t sent = 0;
    for (const Case& c : cases) {
        allow = c.allow;
        combo_->m_bSkipSameValue = c.skipSame;
        const int32_t before = combo_->m_nValue;
        EXPECT_EQ(::SendMessage(combo_->m_hWnd, WM_MENU_PICK, c.pick, 0), 1);
        if (c.taken) ++sent;
        EXPECT_EQ(Commands().size(), sent) << c.pick;
        EXPECT_EQ(combo_->m_nValue, c.taken ? (int32_t)c.pick : before) << c.pick;
    }
}

TEST_F(ComboTest, ItemsListsAndSelectionEdges) {
    EXPECT_FALSE(combo_->AddItem(4, 1, "x"));
    EXPECT_FALSE(combo_->AddItem(-1, 1, "x"));
    ASSERT_TRUE(combo_->AddItem(0, 1, "A text longer than nineteen"));
    ASSERT_TRUE(combo_->AddItem(0, 2, nullptr));
    ASSERT_TRUE(combo_->AddItem(2, 9, "other list"));
    EXPECT_EQ(base::Utf16ToUtf8(combo_->ItemAt(0, 0)->text), "A text longer than ");
    EXPECT_EQ(base::Utf16ToUtf8(combo_->ItemAt(0, 1)->text), "");
    combo_->SetItemText(1, "Second");
    combo_->SetItemText(5, "none");
    combo_->SetItemText(0, nullptr);
    EXPECT_EQ(base::Utf16ToUtf8(combo_->ItemAt(0, 1)->text), "Second");
    EXPECT_EQ(base::Utf16ToUtf8(combo_->ItemAt(0, 0)->text), "A text longer than ");

    combo_->SelectIndex(1);
    combo_->SelectIndex(7);  // no such item: unchanged
    EXPECT_EQ(combo_->m_nValue, 2);
    EXPECT_FALSE(combo_->SelectValue(9));  // in list 2, not the active one
    combo_->m_nList = 2;
    EXPECT_TRUE(combo_->SelectValue(9));
    EXPECT_EQ(combo_->m_strText, "other list");
    combo_->SelectIndex(-1);
    EXPECT_EQ(combo_->m_nCurSel, -1);
    EXPECT_EQ(combo_->m_nValue, -1);
    EXPECT_EQ(combo_->m_strText, "");
}

TEST_F(ComboTest, TheMenusPlaceAndWidth) {
    const int screenH = GetSystemMetrics(SM_CYFULLSCREEN);
    struct Case {
        int top;    // of the button (24 high)
        int place;  // m_nPopupPlace
        int width;  // m_nPopupWidth
        int menuTop;
        int menuWidth;
    } cases[] = {
        {100, 0, 0, 124, 120},                         // below
        {screenH - 40, 0, 0, screenH - 40 - 80, 120},  // no room below: above, 20 px an item
        {300, 1, 200, 300 - 40, 200},                  // centred on the top edge
    };
    for (const Case& c : cases) {
        close_popup_menu();
        Make(RECT{100, c.top, 220, c.top + 24});
        Fill(4);
        combo_->m_nPopupPlace = c.place;
        combo_->m_nPopupWidth = c.width;
        ClickButton();
        ASSERT_NE(g_pPopupMenu, nullptr) << c.top;
        RECT r;
        GetWindowRect(g_pPopupMenu->m_hWnd, &r);
        EXPECT_EQ(r.left, 100) << c.top;
        EXPECT_EQ(r.top, c.menuTop) << c.top;
        EXPECT_EQ(r.right - r.left, c.menuWidth) << c.top;
    }
}

TEST_F(ComboTest, NoMenuWithoutItemsWhenBlockedOrInactive) {
    ClickButton();
    EXPECT_EQ(g_pPopupMenu, nullptr);  // no items
    Fill(2);
    combo_->m_bNoPopup = 1;
    ClickButton();
    EXPECT_EQ(g_pPopupMenu, nullptr);
    combo_->m_bNoPopup = 0;
    combo_->m_bInactive = 1;
    ClickButton();
    EXPECT_EQ(g_pPopupMenu, nullptr);
    EXPECT_TRUE(Commands().empty());  // and an inactive button sends no click either
    combo_->m_bInactive = 0;
    ClickButton();
    EXPECT_NE(g_pPopupMenu, nullptr);
}

}  // namespace
