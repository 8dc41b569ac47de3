// The skinned scroll bars, the scroll view and the owner-drawn tree: thumb geometry with its zero
// cases, the list bar's drag rule, the view's clamped bottom, the tree's records, clicks, wheel,
// pixels and tooltip.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "controls/scroll_view.h"
#include "controls/tree_ctrl_ex.h"
#include "controls/ui_helpers.h"
#include "core/message_ids.h"
#include "platform/base/clock.h"
#include "platform/ui/canvas.h"
#include "tests/controls/kit_test_util.h"

namespace {

TEST(ScrollBar, ThumbGeometryTable) {
    struct Case {
        int min, max;
        UINT page;
        int pos, len, wantPos, wantLen;
    } cases[] = {
        {0, 9999, 10, 0, 200, 0, 15},   // range 10 000, page 10: the shortest thumb
        {0, 99, 25, 50, 200, 100, 50},  // a quarter of the range
        {0, 99, 30, 10, 200, 20, 60},   // 100 / 30 = 3 1/3 pages
        {0, 9, 7, 0, 148, 0, 103},      // less than two pages: not the whole track
        {0, 9, 7, 3, 148, 44, 103},     // at the end it still ends inside the track
        {0, 99, 0, 40, 200, 80, 15},    // no page
        {0, 99, 100, 0, 200, 0, 200},   // the page is the range: fills the track
        {0, 99, 500, 0, 200, 0, 200},   // larger than the range
        {0, -1, 5, 0, 200, 0, 200},     // empty range
    };
    for (const Case& c : cases) {
        SCROLLINFO si;
        si.nMin = c.min;
        si.nMax = c.max;
        si.nPage = c.page;
        si.nPos = c.pos;
        int pos = -1, len = -1;
        CMyScrollBar::ThumbGeometry(si, c.len, &pos, &len);
        EXPECT_EQ(pos, c.wantPos) << c.max << " page " << c.page << " pos " << c.pos;
        EXPECT_EQ(len, c.wantLen) << c.max << " page " << c.page << " pos " << c.pos;
    }
}

TEST(ScrollBar, ListBarDragRule) {
    EXPECT_EQ(CListScrollBar::ListPosFromThumb(99, 200, 50, 0), 0);
    EXPECT_EQ(CListScrollBar::ListPosFromThumb(99, 200, 50, 150), 99);
    EXPECT_EQ(CListScrollBar::ListPosFromThumb(99, 200, 50, 75), 49);
    EXPECT_EQ(CListScrollBar::ListPosFromThumb(99, 200, 200, 0), 0);       // thumb fills the track
    EXPECT_EQ(CListScrollBar::ListPosFromThumb(5000, 100, 15, 85), 5000);  // range beyond the track
}

class Kit : public kittest::HeadlessKitTest {};

class TestView : public CScrollViewEx {
public:
    void Make(HWND parent) {
        CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 200, 100}, parent, 5);
        CreateScrollBars(8, 0xFFFFFF, 0, 0x202020, 6);
        m_nPageH = 100;
        m_nPageW = 200;
        SetScrollSizes(1000, 200);
    }
};

TEST_F(Kit, ViewBottomReadsTheClampedPositionBack) {
    kittest::LogWnd top;
    top.CreateEx(0, "t", WS_POPUP | WS_VISIBLE, RECT{0, 0, 300, 300}, nullptr, 0);
    TestView v;
    v.Make(top.m_hWnd);
    EXPECT_TRUE(IsWindowVisible(v.m_barV.m_hWnd));   // 100 of 1000
    EXPECT_FALSE(IsWindowVisible(v.m_barH.m_hWnd));  // the page is the width
    SendMessage(v.m_hWnd, WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_EQ(v.m_nPosV, 900);  // max 999 - page 100 + 1, not 999
    SendMessage(v.m_hWnd, WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(v.m_nPosV, 0);
    // A notch of exactly 120 scrolls one line step and tells the parent; 60 does nothing.
    SendMessage(v.m_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, -120), MAKELPARAM(10, 10));
    EXPECT_EQ(v.m_nPosV, 50);
    SendMessage(v.m_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, -60), MAKELPARAM(10, 10));
    EXPECT_EQ(v.m_nPosV, 50);
    kittest::Pump();
    ASSERT_EQ(top.Of(WM_SCROLLVIEW_WHEEL).size(), 1u);
    EXPECT_EQ((int)(INT_PTR)top.Of(WM_SCROLLVIEW_WHEEL)[0].wParam, -120);
    // A horizontal position above 65535 survives the notice's 16-bit field.
    v.m_nPageW = 10;
    v.SetScrollSizes(0, 200000);
    SendMessage(v.m_hWnd, WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, 70000 & 0xFFFF),
                MAKELPARAM(SCROLL_HIGH_MARK, 70000 >> 16));
    EXPECT_EQ(v.m_nPosH, 70000);
}

class TreeKit : public kittest::HeadlessKitTest {
protected:
    // A double click below is two presses in a row: on the real clock a loaded machine can put more
    // than the double-click time between them.
    base::ScopedVirtualClock clock_;
    void SetUp() override {
        HeadlessKitTest::SetUp();
        top.CreateEx(0, "t", WS_POPUP | WS_VISIBLE, RECT{0, 0, 300, 200}, nullptr, 0);
        ui::Bitmap bk(300, 200, 0xFF202428);
        tree.CreateEx(top.m_hWnd, 77, &bk, "", "", RECT{10, 10, 210, 110}, RECT{0, 0, 200, 100});
        tree.CreateScrollBars(0xC0C0C0, 0x303030);
        tree.m_clrFrame = 0;
        tree.m_clrSel = 0xFF3080C0;
        tree.m_clrText = RGB(200, 200, 200);
        tree.m_clrTextSel = RGB(255, 255, 255);
    }
    kittest::LogWnd top;
    CTreeCtrlEx tree;
};

// The tree's background is its part of the page's picture, drawn from the page's own pixels
// (a page holds several trees: a copy each would double the picture's memory).
TEST_F(TreeKit, ItsBackgroundIsItsPartOfThePagesPictureWithoutACopy) {
    ui::Bitmap page(300, 200, 0xFF202428);
    page.SetPixel(40, 30, 0xFF00FF00);
    tree.SetBkImage(&page, RECT{30, 20, 80, 60});
    ASSERT_TRUE(tree.m_pBkImage);
    EXPECT_TRUE(tree.m_pBkImage->SharesPixelsWith(page));
    EXPECT_EQ(tree.m_pBkImage->Width(), 50);
    EXPECT_EQ(tree.m_pBkImage->GetPixel(10, 10), 0xFF00FF00u);
}

// Key messages stop at the tree, unless a page that records keys lets them on to its own
// pre-translation.
TEST_F(TreeKit, KeysStopAtTheTreeUnlessTheyGoOnToTheParent) {
    for (bool toParent : {false, true}) {
        tree.m_bKeysToParent = toParent;
        for (UINT m : {WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP}) {
            MSG msg{tree.m_hWnd, m, VK_DOWN, 0};
            EXPECT_EQ(tree.PreTranslateMessage(&msg), toParent ? FALSE : TRUE) << m << " " << toParent;
        }
    }
    tree.m_bKeysToParent = false;
}

// The tree scales by the display scale factor the rest of the kit uses (float, truncated).
TEST_F(TreeKit, ScalingFollowsTheDisplayScaleFactor) {
    const float oldFactor = gScaleFactor;
    struct Case {
        int level;
        float factor;
        int itemH, scaled;
    } cases[] = {{0, 1.4f, 45, 45}, {1, 1.4f, 45, 63}, {1, 1.5f, 45, 67}, {2, 1.6f, 20, 32}};
    for (const Case& c : cases) {
        gVar.nScaleLevel = c.level;
        gScaleFactor = c.factor;
        tree.m_nItemH = c.itemH;
        tree.ScaleForDpi();
        EXPECT_EQ(tree.m_nItemH, c.scaled) << c.level << " " << c.factor;
    }
    gScaleFactor = oldFactor;
}

TEST_F(TreeKit, RecordsFoldersAndKeys) {
    HTREEITEM f = tree.InsertFolder(TVI_ROOT, "f0", 100, 0);
    HTREEITEM d = f;
    for (int i = 1; i <= 4; ++i) d = tree.InsertFolder(d, "f" + std::to_string(i), 100 + i, 0);
    ASSERT_NE(d, nullptr);  // five levels
    EXPECT_EQ(tree.GetItemDepth(d), 4);
    EXPECT_EQ(tree.InsertFolder(d, "too deep", 9, 0), nullptr);  // four ancestors already
    HTREEITEM item = tree.InsertItemEx(d, FALSE, nullptr, FALSE, "leaf", 7, 0, 0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(tree.InsertItemEx(item, FALSE, nullptr, FALSE, "under an item", 8, 0, 0), nullptr);
    EXPECT_EQ(tree.InsertItemAfter(TVI_ROOT, 1, 0), nullptr);
    HTREEITEM after = tree.InsertItemAfter(item, 11, 0x00050007);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(tree.GetParentItem(after), d);
    EXPECT_EQ(tree.GetNextSiblingItem(item), after);

    EXPECT_EQ(tree.SelectByKey(12345), nullptr);
    EXPECT_EQ(tree.GetSelectedKey(), -1);
    ST_TREEITEM* r = tree.SelectByKey(7);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->item, item);
    EXPECT_EQ(tree.GetSelectedKey(), 7);
    tree.RenameItem(item, "renamed");
    EXPECT_EQ(tree.GetItemText(item), "renamed");

    tree.DeleteItemEx(f);  // everything inside goes with it
    EXPECT_EQ(tree.FindRecord(d), nullptr);
    EXPECT_EQ(tree.FindRecord(item), nullptr);
    EXPECT_EQ(tree.FindRecord(after), nullptr);
    EXPECT_EQ(tree.GetCount(), 0u);
    EXPECT_EQ(tree.GetSelectedKey(), -1);
}

TEST_F(TreeKit, ClicksSelectAndNotify) {
    HTREEITEM f = tree.InsertFolder(TVI_ROOT, "folder", 1, 0);
    HTREEITEM a = tree.InsertItemEx(f, FALSE, nullptr, FALSE, "a", 2, 0, 30);
    tree.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, "b", 3, 0, 0);
    auto at = [&](int row) { return POINT{10 + 80, 10 + row * 20 + 10}; };  // screen
    ui::InjectMouseButton(top.m_hWnd, ui::MouseButton::Left, true, POINT{90, 20});
    ui::InjectMouseButton(top.m_hWnd, ui::MouseButton::Left, false, POINT{90, 20});
    ui::InjectMouseButton(top.m_hWnd, ui::MouseButton::Left, true, POINT{90, 20});  // a double click
    ui::InjectMouseButton(top.m_hWnd, ui::MouseButton::Left, false, POINT{90, 20});
    kittest::Pump();
    EXPECT_EQ(tree.GetSelectedItem(), f);
    ASSERT_EQ(top.Of(WM_TREE_CLICK).size(), 1u);  // the second press hit the selected item
    EXPECT_EQ(top.Of(WM_TREE_CLICK)[0].wParam, 77u);
    ASSERT_EQ(top.Of(WM_TREE_DBLCLK).size(), 1u);
    EXPECT_EQ(tree.FindRecord(f)->expanded, 1);
    EXPECT_EQ(tree.GetNextVisibleItem(f), a);
    // Empty space clears the selection and posts 0.
    top.log.clear();
    kittest::Click(top.m_hWnd, at(4));
    EXPECT_EQ(tree.GetSelectedItem(), nullptr);
    ASSERT_EQ(top.Of(WM_TREE_CLICK).size(), 1u);
    EXPECT_EQ(top.Of(WM_TREE_CLICK)[0].lParam, 0);
    // Right button: selects and posts on the release.
    ui::InjectMouseButton(top.m_hWnd, ui::MouseButton::Right, true, POINT{90, 40});
    ui::InjectMouseButton(top.m_hWnd, ui::MouseButton::Right, false, POINT{90, 40});
    kittest::Pump();
    EXPECT_EQ(tree.GetSelectedItem(), a);
    ASSERT_EQ(top.Of(WM_TREE_RCLICK).size(), 1u);
    EXPECT_EQ((HTREEITEM)top.Of(WM_TREE_RCLICK)[0].lParam, a);
    // Keys do nothing.
    ui::InjectKeyVk(VK_DOWN, true);
    kittest::Pump();
    EXPECT_EQ(tree.GetSelectedItem(), a);
}

TEST_F(TreeKit, OneNotchScrollsThreeRowsOnce) {
    for (int i = 0; i < 20; ++i)
        tree.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, "row " + std::to_string(i), i, 0, 0);
    EXPECT_TRUE(IsWindowVisible(tree.m_barV.m_hWnd));
    ui::InjectWheel(top.m_hWnd, POINT{50, 50}, -120);
    kittest::Pump();
    EXPECT_EQ(tree.GetItemText(tree.GetFirstVisibleItem()), "row 3");
    EXPECT_EQ(GetScrollPos(tree.m_hWnd, SB_VERT), 3);
    ui::InjectWheel(top.m_hWnd, POINT{50, 50}, 120);
    kittest::Pump();
    EXPECT_EQ(tree.GetItemText(tree.GetFirstVisibleItem()), "row 0");
    ui::InjectWheel(top.m_hWnd, POINT{50, 50}, 120);  // at the top already
    kittest::Pump();
    EXPECT_EQ(GetScrollPos(tree.m_hWnd, SB_VERT), 0);
    // Dragging the bar's thumb to the end shows the last rows, never past them.
    RECT b;
    GetWindowRect(tree.m_barV.m_hWnd, &b);
    POINT p{b.left + 3, b.top + 3};
    ui::InjectMouseButton(top.m_hWnd, ui::MouseButton::Left, true, p);
    kittest::Pump();
    EXPECT_EQ(tree.m_barV.m_bDragging, 1) << b.left << "," << b.top << " len " << tree.m_barV.m_nThumbLen;
    ui::InjectMouseMove(top.m_hWnd, POINT{p.x, p.y + 200});
    kittest::Pump();
    EXPECT_EQ(tree.m_barV.m_nThumbPos, 74);
    EXPECT_EQ(tree.m_barV.m_nLastPos, 19);
    EXPECT_EQ(GetScrollPos(tree.m_hWnd, SB_VERT), 15);
    ui::InjectMouseButton(top.m_hWnd, ui::MouseButton::Left, false, POINT{p.x, p.y + 200});
    kittest::Pump();
    EXPECT_EQ(GetScrollPos(tree.m_hWnd, SB_VERT), 15);  // 20 rows, 5 shown
    EXPECT_EQ(tree.GetItemText(tree.GetFirstVisibleItem()), "row 15");
}

TEST_F(TreeKit, PixelsOfASmallTree) {
    HTREEITEM a = tree.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, "alpha", 1, 0, 6);
    tree.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, "beta", 2, 0, 6);
    tree.SelectItemEx(a);
    kittest::Pump();
    ui::Bitmap s = kittest::Screen(RECT{0, 0, 300, 200}, RGB(0, 0, 0), "tree_small");
    EXPECT_EQ(s.GetPixel(12 + 150, 10 + 2) & 0xFFFFFF, 0x3080C0u);   // the selection band, row 0
    EXPECT_EQ(s.GetPixel(12 + 150, 10 + 19) & 0xFFFFFF, 0x202428u);  // its last line is left out
    EXPECT_EQ(s.GetPixel(12 + 150, 10 + 30) & 0xFFFFFF, 0x202428u);  // the background, row 1
    int light = 0;
    for (int y = 10; y < 30; ++y)
        for (int x = 16; x < 60; ++x)
            if (ui::ArgbR(s.GetPixel(x, y)) > 0xC0 && ui::ArgbB(s.GetPixel(x, y)) > 0xC0) ++light;
    EXPECT_GT(light, 10);  // white text of the selected row over the band
}

// An icon of the band's own colour (a blue mark on a blue band) is drawn in the selected text's
// colour on the selected row, and as it is on the others; a dark panel with a light mark inside
// becomes a panel of the text's colour with its mark cut out to the band.
TEST_F(TreeKit, AnIconOnTheBandTakesTheSelectedTextColour) {
    ui::Bitmap mark(12, 12, 0xFF3080C0), panel(12, 12, 0xFF2E2F34);
    for (int y = 4; y < 8; ++y)
        for (int x = 4; x < 8; ++x) panel.SetPixel(x, y, 0xFFE0E0E0);
    HTREEITEM a = tree.InsertItemEx(TVI_ROOT, FALSE, &mark, FALSE, "alpha", 1, 0, 6);
    tree.InsertItemEx(TVI_ROOT, FALSE, &mark, FALSE, "beta", 2, 0, 6);
    HTREEITEM c = tree.InsertItemEx(TVI_ROOT, FALSE, &panel, FALSE, "gamma", 3, 0, 6);
    tree.SelectItemEx(a);
    kittest::Pump();
    ui::Bitmap s = kittest::Screen(RECT{0, 0, 300, 200}, RGB(0, 0, 0), "tree_icon_band");
    // The icon's pixels of row n (its 12 x 12 centred in the row's 20).
    auto at = [&](int row, int x, int y) { return s.GetPixel(10 + 6 + x, 10 + row * 20 + 4 + y) & 0xFFFFFF; };
    auto count = [&](int row, unsigned colour) {
        int n = 0;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) n += at(row, x, y) == colour;
        return n;
    };
    EXPECT_EQ(count(0, 0xFFFFFF), 12 * 12) << "row 0, selected: the icon in white";
    EXPECT_EQ(count(1, 0x3080C0), 12 * 12) << "row 1: the icon in its own colour";
    tree.SelectItemEx(c);
    kittest::Pump();
    s = kittest::Screen(RECT{0, 0, 300, 200}, RGB(0, 0, 0), "tree_icon_band_panel");
    EXPECT_EQ(count(2, 0xFFFFFF), 12 * 12 - 16) << "the panel in white";
    EXPECT_EQ(at(2, 5, 5), 0x3080C0u) << "its mark cut out to the band";
    // A folder's mark of the band's colour: white on its selected row (its pixels are the ones
    // the row loses when the mark goes).
    tree.m_pCollapsed = std::make_unique<ui::Bitmap>(8, 8, 0xFF3080C0);
    tree.SelectItemEx(tree.InsertFolder(TVI_ROOT, "delta", 4, 0));
    kittest::Pump();
    const ui::Bitmap withMark = kittest::Screen(RECT{0, 0, 300, 200}, RGB(0, 0, 0), "tree_folder_band");
    tree.m_pCollapsed.reset();
    tree.Invalidate(FALSE);
    kittest::Pump();
    const ui::Bitmap without = kittest::Screen(RECT{0, 0, 300, 200}, RGB(0, 0, 0), "tree_folder_band_none");
    int folderMark = 0;
    for (int y = 10 + 3 * 20; y < 10 + 4 * 20; ++y)
        for (int x = 0; x < 300; ++x)
            folderMark += (withMark.GetPixel(x, y) & 0xFFFFFF) != (without.GetPixel(x, y) & 0xFFFFFF) &&
                          (withMark.GetPixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
    EXPECT_EQ(folderMark, 8 * 8) << "the folder's mark in white";
}

// A picture drawn thin (its strokes part covering the pixels they cross, as a 1.2-px line between
// pixels does) is laid on the band at full cover: its body in the selected text's colour itself,
// not a blend with the band (white at 60 % cover stands 2.7:1 on it); its faint fringe stays a
// blend, and off the band the picture keeps its own cover.
TEST_F(TreeKit, AThinIconOnTheBandIsDrawnAtFullCover) {
    ui::Bitmap thin(12, 12, 0);
    int body = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            if (x >= 1 && x <= 10 && y >= 1 && y <= 10 && (x <= 2 || x >= 9 || y <= 2 || y >= 9)) {
                thin.SetPixel(x, y, ui::MakeArgb(153, 150, 152, 158));
                ++body;
            }
    thin.SetPixel(5, 5, ui::MakeArgb(40, 150, 152, 158));  // a faint fringe
    HTREEITEM a = tree.InsertItemEx(TVI_ROOT, FALSE, &thin, FALSE, "alpha", 1, 0, 6);
    tree.InsertItemEx(TVI_ROOT, FALSE, &thin, FALSE, "beta", 2, 0, 6);
    tree.SelectItemEx(a);
    kittest::Pump();
    ui::Bitmap s = kittest::Screen(RECT{0, 0, 300, 200}, RGB(0, 0, 0), "tree_thin_icon_band");
    auto at = [&](int row, int x, int y) { return s.GetPixel(10 + 6 + x, 10 + row * 20 + 4 + y) & 0xFFFFFF; };
    int white = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) white += at(0, x, y) == 0xFFFFFF;
    EXPECT_EQ(white, body) << "the body in white at full cover";
    EXPECT_NE(at(0, 5, 5), 0xFFFFFFu) << "the fringe stays faint";
    EXPECT_NE(at(0, 5, 5), 0x3080C0u) << "the fringe is drawn";
    // Off the band, as it is: its grey blended with the ground, neither the grey itself nor the ground.
    EXPECT_NE(at(1, 1, 1), 0x96989Eu);
    EXPECT_NE(at(1, 1, 1), 0x202428u);
    // At a level it is drawn larger, tinted at that size: the scaling spreads its strokes over
    // part-covered pixels, and still most of what it draws on the band is the text's colour.
    const float oldFactor = gScaleFactor;
    gVar.nScaleLevel = 3;
    gScaleFactor = 1.8f;
    ui::StartDrawRecording();
    tree.Invalidate(FALSE);
    kittest::Pump();
    const std::vector<ui::Drawn> drawn = ui::StopDrawRecording();
    s = kittest::Screen(RECT{0, 0, 300, 200}, RGB(0, 0, 0), "tree_thin_icon_band_level3");
    gVar.nScaleLevel = 0;
    gScaleFactor = oldFactor;
    const auto icon = std::find_if(drawn.begin(), drawn.end(), [](const ui::Drawn& d) {
        return !d.text && d.dst.top < 20 && d.dst.right - d.dst.left < 40;  // the first row's icon
    });
    ASSERT_NE(icon, drawn.end());
    EXPECT_EQ(icon->dst.right - icon->dst.left, 21);
    int shown = 0;
    white = 0;
    for (int y = icon->dst.top; y < icon->dst.bottom; ++y)
        for (int x = icon->dst.left; x < icon->dst.right; ++x) {
            const unsigned p = s.GetPixel(10 + x, 10 + y) & 0xFFFFFF;
            shown += p != 0x3080C0u;
            white += p == 0xFFFFFFu;
        }
    EXPECT_GE(2 * white, shown) << white << " of " << shown << " pixels white";
}

TEST_F(TreeKit, LongTextShowsItsTooltip) {
    tree.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, "twelve chars", 1, 0, 0);
    tree.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, "thirteen char", 2, 0, 0);
    ui::InjectMouseMove(top.m_hWnd, POINT{60, 20});
    kittest::Pump();
    EXPECT_EQ(tree.m_tip.GetToolCount(), 0);
    ui::InjectMouseMove(top.m_hWnd, POINT{60, 40});
    kittest::Pump();
    EXPECT_EQ(tree.m_tip.GetToolCount(), 1);
    EXPECT_EQ(tree.m_hHover, tree.GetNextVisibleItem(tree.GetFirstVisibleItem()));
}

}  // namespace
