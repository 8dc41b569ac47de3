// The scroll view and its skinned bars: new sizes cut the position and show in the bars at once,
// a view made with the standard scroll styles paints its whole window, and a drag that loses the
// capture ends as a release ends it.
#include <gtest/gtest.h>

#include "controls/scroll_view.h"
#include "tests/controls/kit_test_util.h"

namespace {

using kittest::Pump;

// A view that fills its content with one colour and records the scroll notices it gets.
class ColourView : public CScrollViewEx {
public:
    void DrawContent(HDC dc, int, int) override {
        RECT c;
        GetClientRect(&c);
        dc->FillSolidRect(c, RGB(200, 40, 40));
    }
    void OnVScroll(UINT code, UINT pos, HWND bar) override {
        codes.push_back(code);
        CScrollViewEx::OnVScroll(code, pos, bar);
    }
    std::vector<UINT> codes;
};

class ScrollViewTest : public kittest::HeadlessKitTest {
protected:
    void SetUp() override {
        HeadlessKitTest::SetUp();
        top.CreateEx(0, "t", WS_POPUP | WS_VISIBLE, RECT{0, 0, 300, 200}, nullptr, 0);
        ASSERT_TRUE(
            view.CreateEx(0, "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, RECT{0, 0, 200, 100}, top.m_hWnd, 7));
        view.CreateScrollBars(6, RGB(121, 126, 126), 0, RGB(40, 40, 40), 8);
        view.m_nPageH = 100;
        view.m_nPageW = 200;
        Pump();
    }
    void TearDown() override {
        view.DestroyWindow();
        top.DestroyWindow();
        HeadlessKitTest::TearDown();
    }
    kittest::LogWnd top;
    ColourView view;
};

TEST_F(ScrollViewTest, AViewWithTheScrollStylesHasTheWholeWindowAsItsClientArea) {
    RECT c;
    view.GetClientRect(&c);
    EXPECT_EQ(c.right, 200);
    EXPECT_EQ(c.bottom, 100);
    // The scroll information stays with the window.
    view.SetScrollSizes(1000, 0);
    view.SetScrollPositions(-1, 300);
    EXPECT_EQ(GetScrollPos(view.m_hWnd, SB_VERT), 300);
    UpdateWindow(top.m_hWnd);
    ui::Bitmap px = ui::ReadWindowPixels(top.m_hWnd);
    EXPECT_EQ(px.GetPixel(190, 50) & 0xFFFFFF, 0xC82828u);  // under where a standard bar was cut
    EXPECT_EQ(px.GetPixel(100, 90) & 0xFFFFFF, 0xC82828u);  // above the skinned bar
}

TEST_F(ScrollViewTest, NewSizesCutThePositionAndReachTheBars) {
    // A freshly filled view: the bar has its thumb before any scroll.
    view.SetScrollSizes(1000, 0);
    EXPECT_EQ(view.m_barV.m_nThumbLen, SCROLL_THUMB_MIN);  // a tenth of the track is less
    EXPECT_EQ(view.m_barV.m_nThumbPos, 0);
    view.SetScrollPositions(-1, 900);
    EXPECT_EQ(view.m_nPosV, 900);
    EXPECT_EQ(view.m_barV.m_nThumbPos, 90);
    // Less content: the position the system keeps is the view's, and the thumb follows.
    view.SetScrollSizes(200, 0);
    EXPECT_EQ(GetScrollPos(view.m_hWnd, SB_VERT), 100);
    EXPECT_EQ(view.m_nPosV, 100);
    EXPECT_EQ(view.m_barV.m_nThumbPos, 50);
    EXPECT_EQ(view.m_barV.m_nThumbLen, 50);
    view.SetScrollSizes(0, 900);  // a width only leaves the vertical axis alone
    EXPECT_EQ(view.m_nPosV, 100);
    EXPECT_EQ(view.m_barH.m_nThumbLen, 200 * 200 / 900);
}

TEST_F(ScrollViewTest, ADragThatLosesTheCaptureEnds) {
    view.SetScrollSizes(1000, 0);
    Pump();
    CMyScrollBar& bar = view.m_barV;
    RECT r;
    bar.GetWindowRect(&r);
    ui::InjectMouseButton(top.m_hWnd, ui::MouseButton::Left, true, POINT{r.left + 3, 5});
    Pump();
    ASSERT_EQ(bar.m_bDragging, 1);
    // Another window takes the capture mid-drag.
    SetCapture(top.m_hWnd);
    Pump();
    EXPECT_EQ(bar.m_bDragging, 0);
    ASSERT_FALSE(view.codes.empty());
    EXPECT_EQ(view.codes.back(), (UINT)SB_THUMBPOSITION);
    ReleaseCapture();
    ui::InjectMouseButton(top.m_hWnd, ui::MouseButton::Left, false, POINT{r.left + 3, 5});
    Pump();
    // The bar takes new information again, and a move without a button scrolls nothing.
    view.SetScrollPositions(-1, 500);
    EXPECT_EQ(bar.m_nThumbPos, 50);
    view.codes.clear();
    ui::InjectMouseMove(top.m_hWnd, POINT{r.left + 3, 60});
    Pump();
    EXPECT_TRUE(view.codes.empty());
    EXPECT_EQ(view.m_nPosV, 500);
    // A plain press and release: one SB_THUMBPOSITION, the release's own capture notice ignored.
    ui::InjectMouseButton(top.m_hWnd, ui::MouseButton::Left, true, POINT{r.left + 3, 55});
    Pump();
    EXPECT_EQ(bar.m_bDragging, 1);
    ui::InjectMouseButton(top.m_hWnd, ui::MouseButton::Left, false, POINT{r.left + 3, 55});
    Pump();
    EXPECT_EQ(bar.m_bDragging, 0);
    EXPECT_EQ(view.codes, std::vector<UINT>{SB_THUMBPOSITION});
}

}  // namespace
