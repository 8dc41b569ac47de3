// The scroll-information range checks and the tree-view control: items, expand, caret, hit test,
// rows scrolled through the window's scroll information, and the reflected notices.
#include <gtest/gtest.h>

#include "platform/ui/scroll_info.h"
#include "platform/ui/treeview.h"
#include "tests/platform/ui/ui_test_util.h"

namespace {

TEST(ScrollInfo, RangeChecksTable) {
    struct Case {
        int min, max;
        UINT page;
        int pos;
        UINT wantPage;
        int wantPos;
    } cases[] = {
        {0, 99, 10, 95, 10, 90},    // pos <= max - page + 1
        {0, 99, 10, 90, 10, 90},    //
        {0, 99, 10, -5, 10, 0},     // below min
        {0, 99, 0, 150, 0, 99},     // no page: up to max
        {0, 99, 1, 150, 1, 99},     // page 1 the same
        {0, 9, 50, 3, 10, 0},       // page beyond the range is cut to it
        {5, 5, 1, 9, 1, 5},         //
        {10, 2, 4, 7, 1, 0},        // min above max: 0..0
        {-20, 20, 5, -30, 5, -20},  //
    };
    for (const Case& c : cases) {
        SCROLLINFO d;
        SCROLLINFO in;
        in.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        in.nMin = c.min;
        in.nMax = c.max;
        in.nPage = c.page;
        in.nPos = c.pos;
        ui::ApplyScrollInfo(d, in);
        EXPECT_EQ(d.nPage, c.wantPage) << c.min << ".." << c.max << " page " << c.page << " pos " << c.pos;
        EXPECT_EQ(d.nPos, c.wantPos) << c.min << ".." << c.max << " page " << c.page << " pos " << c.pos;
    }
    // A position alone is checked against the stored range and page.
    SCROLLINFO d;
    d.nMax = 49;
    d.nPage = 20;
    SCROLLINFO pos;
    pos.fMask = SIF_POS;
    pos.nPos = 49;
    ui::ApplyScrollInfo(d, pos);
    EXPECT_EQ(d.nPos, 30);
}

class TreeView : public uitest::HeadlessTest {
protected:
    void SetUp() override {
        HeadlessTest::SetUp();
        top = uitest::MakeTop(parent, RECT{0, 0, 300, 300});
        tree.Create(WS_VISIBLE | TVS_HASBUTTONS | TVS_LINESATROOT, RECT{0, 0, 200, 100}, top, 7);
        tree.SetItemHeight(20);  // 5 rows fit
    }
    uitest::LogWnd parent;
    HWND top = nullptr;
    CTreeCtrl tree;
};

TEST_F(TreeView, InsertExpandAndVisibleRows) {
    HTREEITEM a = tree.InsertItem("a");
    HTREEITEM b = tree.InsertItem("b");
    HTREEITEM a1 = tree.InsertItem("a1", a);
    HTREEITEM a0 = tree.InsertItem("a0", a, TVI_FIRST);
    EXPECT_EQ(tree.GetCount(), 4u);
    EXPECT_EQ(tree.GetChildItem(a), a0);
    EXPECT_EQ(tree.GetNextSiblingItem(a0), a1);
    EXPECT_EQ(tree.GetParentItem(a1), a);
    EXPECT_EQ(tree.GetNextVisibleItem(a), b);  // collapsed
    RECT r{};
    EXPECT_FALSE(tree.GetItemRect(a1, &r, TRUE));
    EXPECT_TRUE(tree.Expand(a, TVE_TOGGLE));
    EXPECT_EQ(tree.GetNextVisibleItem(a), a0);
    ASSERT_TRUE(tree.GetItemRect(a1, &r, TRUE));
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.left, 2 * 19);  // depth 1, lines at root
    // Hit test: indent, button, label, right, below the rows.
    UINT f = 0;
    EXPECT_EQ(tree.HitTest(POINT{5, 5}, &f), a);
    EXPECT_EQ(f, TVHT_ONITEMBUTTON);
    EXPECT_EQ(tree.HitTest(POINT{5, 45}, &f), a1);
    EXPECT_EQ(f, TVHT_ONITEMINDENT);
    EXPECT_EQ(tree.HitTest(POINT{r.left + 2, 45}, &f), a1);
    EXPECT_EQ(f, TVHT_ONITEMLABEL);
    EXPECT_EQ(tree.HitTest(POINT{190, 45}, &f), a1);
    EXPECT_EQ(f, TVHT_ONITEMRIGHT);
    EXPECT_EQ(tree.HitTest(POINT{50, 90}, &f), nullptr);
    EXPECT_EQ(f, TVHT_NOWHERE);
    // Deleting the parent takes the children and the caret.
    tree.SelectItem(a1);
    EXPECT_TRUE(tree.DeleteItem(a));
    EXPECT_EQ(tree.GetCount(), 1u);
    EXPECT_FALSE(tree.IsValid(a1));
    EXPECT_EQ(tree.GetSelectedItem(), nullptr);
}

// The rows kept between changes follow every change of the tree's shape: rows added at the end,
// in the middle, under shown and hidden parents, deleted, expanded and collapsed.
TEST_F(TreeView, RowsFollowEveryChangeOfTheTree) {
    auto rows = [&] {
        std::string s;
        for (HTREEITEM h = tree.GetFirstVisibleItem(); h; h = tree.GetNextVisibleItem(h)) s += tree.GetItemText(h);
        return s;
    };
    auto siblings = [&](HTREEITEM first) {
        std::string s;
        for (HTREEITEM h = first; h; h = tree.GetNextSiblingItem(h)) s += tree.GetItemText(h);
        return s;
    };
    HTREEITEM a = tree.InsertItem("a");
    HTREEITEM c = tree.InsertItem("c");
    EXPECT_EQ(rows(), "ac");
    HTREEITEM b = tree.InsertItem("b", TVI_ROOT, a);
    EXPECT_EQ(rows(), "abc");
    tree.InsertItem("x", b);  // under a collapsed parent
    EXPECT_EQ(rows(), "abc");
    tree.Expand(b, TVE_EXPAND);
    EXPECT_EQ(rows(), "abxc");
    HTREEITEM y = tree.InsertItem("y", b);  // under a shown, expanded one
    EXPECT_EQ(rows(), "abxyc");
    HTREEITEM d = tree.InsertItem("d");
    EXPECT_EQ(rows(), "abxycd");
    RECT r{};
    ASSERT_TRUE(tree.GetItemRect(d, &r, FALSE));
    EXPECT_EQ(r.top, 5 * 20);
    EXPECT_EQ(tree.GetNextItem(y, TVGN_PREVIOUSVISIBLE), tree.GetChildItem(b));
    tree.DeleteItem(a);
    EXPECT_EQ(rows(), "bxycd");
    EXPECT_EQ(siblings(tree.GetRootItem()), "bcd");
    EXPECT_EQ(tree.GetNextItem(d, TVGN_PREVIOUS), c);
    tree.Expand(b, TVE_COLLAPSE);
    EXPECT_EQ(rows(), "bcd");
    EXPECT_FALSE(tree.GetItemRect(y, &r, FALSE));
    ASSERT_TRUE(tree.GetItemRect(d, &r, FALSE));
    EXPECT_EQ(r.top, 2 * 20);
    tree.InsertItem("0", TVI_ROOT, TVI_FIRST);
    EXPECT_EQ(rows(), "0bcd");
    EXPECT_EQ(siblings(tree.GetRootItem()), "0bcd");
    tree.DeleteAllItems();
    EXPECT_EQ(rows(), "");
    tree.InsertItem("e");
    EXPECT_EQ(rows(), "e");
}

TEST_F(TreeView, ScrollInformationFollowsTheRows) {
    for (int i = 0; i < 12; ++i) tree.InsertItem("row " + std::to_string(i));
    SCROLLINFO si;
    si.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(tree.m_hWnd, SB_VERT, &si));
    EXPECT_EQ(si.nMax, 11);
    EXPECT_EQ(si.nPage, 5u);
    SendMessage(tree.m_hWnd, WM_VSCROLL, SB_LINEDOWN, 0);
    SendMessage(tree.m_hWnd, WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(GetScrollPos(tree.m_hWnd, SB_VERT), 2);
    EXPECT_EQ(tree.GetItemText(tree.GetFirstVisibleItem()), "row 2");
    SendMessage(tree.m_hWnd, WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_EQ(GetScrollPos(tree.m_hWnd, SB_VERT), 7);  // 12 rows, 5 shown
    SendMessage(tree.m_hWnd, WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 3), 0);
    EXPECT_EQ(tree.GetItemText(tree.GetFirstVisibleItem()), "row 3");
    // SetScrollPos alone moves only the information.
    SetScrollPos(tree.m_hWnd, SB_VERT, 6, TRUE);
    EXPECT_EQ(tree.GetItemText(tree.GetFirstVisibleItem()), "row 3");
    // Selecting a hidden row scrolls it into view.
    HTREEITEM last = tree.GetNextItem(nullptr, TVGN_LASTVISIBLE);
    tree.SelectItem(last);
    EXPECT_EQ(tree.GetItemText(tree.GetFirstVisibleItem()), "row 7");
}

class NoticeTree : public CTreeCtrl {
public:
    std::vector<UINT> reflected;
    bool take = false;
    bool OnReflectNotify(NMHDR* nm, LRESULT* r) override {
        reflected.push_back(nm->code);
        *r = 0;
        return take;
    }
};

TEST_F(TreeView, NoticesAreReflectedBeforeTheParent) {
    NoticeTree t;
    t.Create(WS_VISIBLE | TVS_HASBUTTONS, RECT{0, 120, 200, 220}, top, 9);
    HTREEITEM f = t.InsertItem("folder");
    t.InsertItem("child", f);
    parent.log.clear();
    t.Expand(f, TVE_EXPAND);
    t.SelectItem(f);
    const std::vector<UINT> want{TVN_ITEMEXPANDING, TVN_ITEMEXPANDED, TVN_SELCHANGING, TVN_SELCHANGED};
    EXPECT_EQ(t.reflected, want);
    std::vector<UINT> atParent;
    for (const MSG& m : parent.log)
        if (m.message == WM_NOTIFY) atParent.push_back((UINT)m.wParam);
    EXPECT_EQ(atParent.size(), 4u);  // each also reached the parent, with the control id
    EXPECT_EQ(atParent[0], 9u);
    t.take = true;
    parent.log.clear();
    t.Expand(f, TVE_COLLAPSE);
    for (const MSG& m : parent.log) EXPECT_NE(m.message, WM_NOTIFY);
    // A parent that refuses the expansion keeps the item collapsed.
    parent.hook = [](UINT msg, WPARAM, LPARAM l, LRESULT* r) {
        if (msg == WM_NOTIFY && ((NMHDR*)l)->code == TVN_ITEMEXPANDING) {
            *r = TRUE;
            return true;
        }
        return false;
    };
    t.take = false;
    EXPECT_FALSE(t.Expand(f, TVE_EXPAND));
    EXPECT_EQ(t.GetItemState(f, TVIS_EXPANDED), 0u);
}

}  // namespace
