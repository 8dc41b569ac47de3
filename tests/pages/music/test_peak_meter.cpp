// The band meter's bars, drawn into a memory canvas: 1-pixel lines while off, a full column at 100,
// plain yellow without the bar image, the image's own rows when it is as high as the meter, and the
// timer resolution it holds for its life.
#include <gtest/gtest.h>

#include "pages/music/peak_meter.h"
#include "platform/base/clock.h"
#include "platform/ui/canvas.h"

namespace {

constexpr ui::ARGB kYellow = 0xFFFFFF00u;  // straight ARGB of COLORREF 0x00FFFF
constexpr ui::ARGB kBack = 0xFF000000u;

// The height of the coloured run at the bottom of column x.
int BarHeight(const ui::Bitmap& b, int x) {
    int n = 0;
    for (int y = b.Height() - 1; y >= 0 && b.GetPixel(x, y) != kBack; --y) ++n;
    return n;
}

TEST(PeakMeter, BarsFollowTheLevelsOnlyWhileRunning) {
    CPeakMeterCtrl m;
    m.m_nBands = PEAK_METER_BANDS;
    m.m_clrBack = 0;
    int32_t levels[30] = {};
    levels[0] = 100;
    levels[1] = 50;
    levels[2] = -5;
    levels[3] = 1;
    std::mutex lock;
    m.SetLevels(levels, &lock);
    const int w = 230, h = 100;  // columns of 10 px, bars of 8
    for (int running : {0, 1}) {
        SCOPED_TRACE(running);
        m.m_bRunning = running;
        ui::MemCanvas mem(w, h);
        m.DrawBars(mem, w, h);
        const ui::Bitmap b = mem.ToBitmap();
        EXPECT_EQ(b.GetPixel(5, h - 1), kYellow);  // plain yellow without an image
        EXPECT_EQ(b.GetPixel(0, h - 1), kBack);    // 1 px narrower each side
        EXPECT_EQ(b.GetPixel(9, h - 1), kBack);
        EXPECT_EQ(BarHeight(b, 5), running ? 100 : 1);
        EXPECT_EQ(BarHeight(b, 15), running ? 50 : 1);
        EXPECT_EQ(BarHeight(b, 25), 1);  // below 0
        EXPECT_EQ(BarHeight(b, 35), 1);  // 1 % of 100 px
        EXPECT_EQ(BarHeight(b, 45), 1);  // 0
    }
}

TEST(PeakMeter, ABarImageOfTheMetersHeightIsUncoveredByTheLevel) {
    CPeakMeterCtrl m;
    m.m_nBands = PEAK_METER_BANDS;
    m.m_clrBack = 0;
    m.m_bRunning = 1;
    ui::Bitmap img(8, 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 8; ++x) img.SetPixel(x, y, 0xFF000000u | (ui::ARGB)(y + 1));  // blue = row + 1
    m.m_pBarImage = &img;
    int32_t levels[30] = {};
    levels[0] = 40;
    m.SetLevels(levels, nullptr);
    ui::MemCanvas mem(230, 100);
    m.DrawBars(mem, 230, 100);
    const ui::Bitmap b = mem.ToBitmap();
    EXPECT_EQ(BarHeight(b, 5), 40);
    EXPECT_EQ(b.GetPixel(5, 60) & 0xFF, 61u);  // the image's own row at the bar's top
    EXPECT_EQ(b.GetPixel(5, 99) & 0xFF, 100u);
}

TEST(PeakMeter, HoldsTheTimerResolutionForItsLife) {
    const int before = base::TimePeriodUsers();
    {
        CPeakMeterCtrl m;
        EXPECT_EQ(base::TimePeriodUsers(), before + 1);
        m.m_nBands = PEAK_METER_BANDS;
        m.ResetBands();
        ASSERT_EQ(m.m_bands.size(), 23u);
        EXPECT_EQ(m.m_bands[22].hold, 10);
    }
    EXPECT_EQ(base::TimePeriodUsers(), before);
}

}  // namespace
