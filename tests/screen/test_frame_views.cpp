// The filmstrip and the picker's strip: thumbnail sizes, the cut of the first thumbnail, clicks
// and the dimmed frames outside the range taken.
#include <gtest/gtest.h>

#include "core/dev_helpers.h"
#include "platform/base/files.h"
#include "platform/ui/image_encode.h"
#include "platform/ui/input.h"
#include "screen/frame_views.h"
#include "screen/screen_view.h"
#include "tests/screen/screen_fixture.h"
#include "tests/support/test_support.h"

namespace {

TEST(FirstThumbCut, FromOneWholeStrideOnThePositionInsideTheStrideDecides) {
    struct Case {
        int x, cut;
    } cases[] = {{0, 0}, {10, 0}, {15, 0}, {20, 5}, {140, 125}, {141, 0}, {150, 0}, {160, 4}, {282, 0}, {300, 3}};
    for (const Case& c : cases) EXPECT_EQ(first_thumb_cut(c.x, 141, 15), c.cut) << c.x;
}

class FrameViewsTest : public ScreenFixture {
protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        dev_.pVar->siScreen = SIZE{128, 64};
    }
    void TearDown() override {
        strip_.reset();
        view_.reset();
        ScreenFixture::TearDown();
    }
    std::unique_ptr<CScreenView> view_;
    std::unique_ptr<CFrameEditView> strip_;
};

TEST_F(FrameViewsTest, TheFilmstripSizesItsThumbnailsFromTheFirstFrameAndAClickMakesAFrameCurrent) {
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(ui::SavePng(ui::Bitmap(128, 64, 0xFF000000 | (ui::ARGB)(i * 20)), get_screen_image_path(i, &dev_)));
    view_ = std::make_unique<CScreenView>();
    view_->m_nScreenW = 128;
    view_->m_nScreenH = 64;
    view_->m_rcWindow = RECT{98, 80, 98 + 256, 80 + 128};
    ASSERT_TRUE(view_->Create(&top_, &dev_));
    strip_ = std::make_unique<CFrameEditView>();
    ASSERT_TRUE(strip_->CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{98, 300, 98 + 600, 300 + 110}, top_.m_hWnd, 104));
    strip_->CreateScrollBars(9, 0xFFFF00, 0, 0x303030, 0);
    strip_->m_pView = view_.get();
    strip_->Layout();
    EXPECT_EQ(strip_->m_nThumbH, 63);
    EXPECT_EQ(strip_->m_nThumbW, 126);
    EXPECT_EQ(strip_->m_nContentW, 1450);
    // A click on the third thumbnail, then one right of the last: the index is taken as it comes.
    ui::InjectMouseButton(top_.m_hWnd, ui::MouseButton::Left, true, POINT{98 + 141 * 2 + 20, 350});
    ui::InjectMouseButton(top_.m_hWnd, ui::MouseButton::Left, false, POINT{98 + 141 * 2 + 20, 350});
    kittest::Pump();
    EXPECT_EQ(strip_->m_nCurIndex, 2);
    EXPECT_EQ(view_->m_nCurIndex.load(), 2);
    // The current thumbnail is boxed in cyan.
    UpdateWindow(strip_->m_hWnd);
    ui::Bitmap shot = ui::ReadWindowPixels(top_.m_hWnd);
    const int top = (110 - 9 - 63) / 2 + 4;
    EXPECT_EQ(shot.GetPixel(98 + 15 + 141 * 2 - 1, 300 + top + 10) & 0xFFFFFF, 0x00FFFFu);
}

TEST_F(FrameViewsTest, ThePickerStripDimsTheFramesOutsideTheRangeTakenAndIgnoresClicksPastTheEnd) {
    std::vector<ui::Bitmap> frames;
    for (int i = 0; i < 30; ++i) frames.emplace_back(20, 10, 0xFFFFFFFF);
    const std::string gif = dir_.File("a.gif");
    ASSERT_TRUE(ui::SaveGif(frames, 0, {10}, gif));
    CFrameView strip;
    ASSERT_TRUE(strip.CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 400, 60}, top_.m_hWnd, 104));
    strip.m_nThumbH = 45;
    std::vector<uint32_t> list;
    for (uint32_t i = 0; i < 30; ++i) list.push_back(i);
    strip.LoadFile(gif, &list);
    EXPECT_EQ(strip.m_nFrameCount, 30);
    EXPECT_EQ(strip.m_nThumbW, 90);
    EXPECT_EQ(strip.m_nStartFrame, 0);
    strip.m_nFrameLimit = 16;
    const int stride = 90 + 15;
    strip.SetScrollPositions(stride * 20, -1);
    ui::InjectMouseButton(top_.m_hWnd, ui::MouseButton::Left, true, POINT{20, 30});
    ui::InjectMouseButton(top_.m_hWnd, ui::MouseButton::Left, false, POINT{20, 30});
    kittest::Pump();
    EXPECT_EQ(strip.m_nStartFrame, 20);
    EXPECT_EQ(list[20], 20u | FRAME_CHOSEN);
    EXPECT_EQ(list[0], 0u);
    // Frame 19 (left of the start) dimmed, frame 20 not.
    strip.SetScrollPositions(stride * 19, -1);
    strip.Invalidate(FALSE);
    UpdateWindow(strip.m_hWnd);
    ui::Bitmap shot = ui::ReadWindowPixels(top_.m_hWnd);
    const int top = (60 - 45 - 8) / 2;
    EXPECT_LT(ui::ArgbR(shot.GetPixel(15 + 40, top + 20)), 100);           // frame 19
    EXPECT_GT(ui::ArgbR(shot.GetPixel(15 + stride + 40, top + 20)), 200);  // frame 20
    // A click past the last thumbnail changes nothing.
    strip.SetScrollPositions(stride * 29, -1);  // held at the end of the range
    ui::InjectMouseButton(top_.m_hWnd, ui::MouseButton::Left, true, POINT{395, 30});
    ui::InjectMouseButton(top_.m_hWnd, ui::MouseButton::Left, false, POINT{395, 30});
    kittest::Pump();
    EXPECT_EQ(strip.m_nStartFrame, 20);
    // A file that does not load leaves the strip empty.
    strip.LoadFile(dir_.File("missing.gif"), &list);
    EXPECT_EQ(strip.m_nFrameCount, 0);
    strip.DestroyWindow();
}

}  // namespace
