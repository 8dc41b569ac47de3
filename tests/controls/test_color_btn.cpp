// The colour swatch: its four looks and the notice of a release inside it.
#include <gtest/gtest.h>

#include "btn_test_util.h"
#include "controls/color_btn.h"
#include "core/message_ids.h"

using namespace btntest;

namespace {

class ColorBtnTest : public UiTest {};

TEST_F(ColorBtnTest, PaintsInsetFramedNoneOrFlat) {
    CColorBtnDlg s;
    ASSERT_TRUE(s.Create(parent.m_hWnd, RECT{20, 20, 40, 36}, 7));
    s.m_clrColor = RGB(10, 200, 30);
    s.Invalidate();
    ui::Bitmap px = Pixels();
    EXPECT_EQ(px.GetPixel(20, 20), Opaque(s.m_clrFrame));  // selected: framed
    EXPECT_EQ(px.GetPixel(21, 21), Opaque(s.m_clrBk));     // the inset's border
    EXPECT_EQ(px.GetPixel(23, 23), Opaque(RGB(10, 200, 30)));
    EXPECT_EQ(px.GetPixel(36, 32), Opaque(RGB(10, 200, 30)));
    EXPECT_EQ(px.GetPixel(37, 32), Opaque(s.m_clrBk));
    s.m_bSelected = 0;
    s.m_bNone = 1;
    s.Invalidate();
    px = Pixels();
    EXPECT_EQ(px.GetPixel(20, 20), Opaque(s.m_clrBk));
    // The red diagonal from (1, h - 1) towards (w - 1, 1), no colour.
    EXPECT_EQ(px.GetPixel(21, 35), Opaque(CColorBtnDlg::kNoneLine));
    EXPECT_EQ(px.GetPixel(28, 28), Opaque(s.m_clrBk));
    s.m_bInset = 0;
    s.m_bSelected = 1;
    s.Invalidate();
    px = Pixels();
    EXPECT_EQ(px.GetPixel(20, 20), Opaque(RGB(10, 200, 30)));  // flat: nothing but the colour
    EXPECT_EQ(px.GetPixel(21, 35), Opaque(RGB(10, 200, 30)));
    EXPECT_EQ(px.GetPixel(40, 20), Opaque(kParentFill));
    EXPECT_EQ(SendMessage(s.m_hWnd, WM_ERASEBKGND, 0, 0), TRUE);
}

TEST_F(ColorBtnTest, AReleaseInsidePostsWhetherItWasSelectedAndItsIndex) {
    CColorBtnDlg s;
    ASSERT_TRUE(s.Create(parent.m_hWnd, RECT{20, 20, 40, 36}));
    s.m_nIndex = 5;
    auto click = [&] {
        ui::InjectMouseButton(parent.m_hWnd, ui::MouseButton::Left, true, POINT{25, 25});
        ui::InjectMouseButton(parent.m_hWnd, ui::MouseButton::Left, false, POINT{25, 25});
        Pump();
    };
    click();  // already selected: 0 (a swatch has no double-click: each release counts)
    s.m_bSelected = 0;
    click();
    ASSERT_EQ(parent.notices.size(), 2u);
    EXPECT_EQ(parent.notices[0].message, WM_COLORBTN_CLICK);
    EXPECT_EQ(parent.notices[0].wParam, 0u);
    EXPECT_EQ(parent.notices[0].lParam, 5);
    EXPECT_EQ(parent.notices[1].wParam, 1u);
    EXPECT_EQ(s.m_bSelected, 0);  // the swatch never changes its own fields
}

}  // namespace
