// The battery view: the fill width for level and charging, the charging animation's steps and its
// timer, the charging image, and what is logged when there is none.
#include <cstdio>
#include <memory>

#include "shell/power_dlg.h"
#include "tests/shell/page_fixture.h"

using namespace pagetest;

namespace {

constexpr RECT kView{1040, 12, 1079, 36};
constexpr int kBoltX = kBatW - 3;  // right of the fullest gauge

class Power : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        Skin("BatteryEmpty.png", kBatW, kBatH, kBatEmpty);
        Skin("BatteryFull.png", kBatW, kBatH, kBatFull);
        header_ = ui::Bitmap(1190, 720, ui::ArgbFromColorref(kHeader));
    }
    void TearDown() override {
        view_.reset();
        PageTest::TearDown();
    }
    // The bolt: one opaque column on a transparent picture.
    void Bolt(const std::string& name) {
        ui::Bitmap b(kBatW, kBatH, 0);
        for (int y = 0; y < kBatH; ++y) b.SetPixel(kBoltX, y, ui::ArgbFromColorref(kBolt));
        ASSERT_TRUE(ui::SavePng(b, dir_.path() + "/skins/" + name));
    }
    void MakeView() {
        view_ = std::make_unique<CPowerDlg>();
        ASSERT_TRUE(view_->Create(parent.m_hWnd, kView));
        view_->SetBackground(&header_, kView);
        view_->ShowWindow(SW_SHOW);
    }
    // Columns of the full image shown, read from the view's first row inside the gauge.
    int FullColumns() {
        Pump();
        ui::Bitmap px = ui::ReadWindowPixels(parent.m_hWnd);
        int n = 0;
        while (n < kBatW &&
               (px.GetPixel(kView.left + n, kView.top + 10) & 0xFFFFFF) == (ui::ArgbFromColorref(kBatFull) & 0xFFFFFF))
            ++n;
        return n;
    }
    bool BoltShown() { return PixelAt(kView.left + kBoltX, kView.top + 10) == kBolt; }

    ui::Bitmap header_;
    std::unique_ptr<CPowerDlg> view_;
};

TEST_F(Power, TheFillFollowsLevelAndCharging) {
    Bolt("BatteryCharging.png");
    MakeView();
    EXPECT_EQ(PixelAt(kView.right - 2, kView.top + 10), kHeader);  // the background beside the gauge
    struct Case {
        int32_t state, level;
        int columns;
        bool bolt;
    } cases[] = {
        {0, 0, 4, false},  // an empty battery still shows four columns
        {0, 50, 17, false},        {0, 100, kBatW - 6, false},
        {1, 35, kBatW - 6, true},   // charging with a known level: a steady full gauge
        {1, 255, kBatW - 6, true},  // a mouse reporting 255 while charging
        {0, 10, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << ", level " << c.level);
        view_->SetState(c.state, c.level);
        EXPECT_EQ(FullColumns(), c.columns);
        EXPECT_EQ(BoltShown(), c.bolt);
        EXPECT_EQ(view_->m_nAnimTimer, 0u);
        Tick(1400);
        EXPECT_EQ(FullColumns(), c.columns);  // nothing animates
    }
    EXPECT_FALSE(logs_.Has("Can't find Charging.png!!!"));
}

TEST_F(Power, ChargingFromZeroAnimatesUntilTheStateChanges) {
    Bolt("BatteryCharging.png");
    MakeView();
    view_->SetState(1, 0);
    EXPECT_NE(view_->m_nAnimTimer, 0u);
    // The animation level 0, 20, ... 100, 0: fill 0, then level / 100 * 26 + 4.
    const int levels[] = {0, 20, 40, 60, 80, 100, 0, 20};
    const int columns[] = {0, 9, 14, 19, 24, 30, 0, 9};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(view_->m_nAnimLevel, levels[i]);
        EXPECT_EQ(FullColumns(), columns[i]);
        EXPECT_TRUE(BoltShown());
        Tick(1400);
    }
    // Another charging report with level 0 does not start the animation over.
    view_->SetState(1, 0);
    EXPECT_EQ(view_->m_nAnimLevel, 40);
    view_->SetState(0, 100);
    EXPECT_EQ(view_->m_nAnimTimer, 0u);
    EXPECT_EQ(FullColumns(), kBatW - 6);
    EXPECT_FALSE(BoltShown());
    Tick(1400);
    EXPECT_EQ(view_->m_nAnimLevel, 40);
}

TEST_F(Power, TheChargingImageFallsBackToChargingPngOrIsLogged) {
    Bolt("Charging.png");
    MakeView();
    view_->SetState(1, 50);
    EXPECT_TRUE(BoltShown());
    EXPECT_FALSE(logs_.Has("Can't find Charging.png!!!"));
    view_.reset();
    gSkinList.m_list.RemoveAll();
    std::remove((dir_.path() + "/skins/Charging.png").c_str());
    MakeView();
    EXPECT_EQ(logs_.CountContaining("Can't find Charging.png!!!"), 1);
    view_->SetState(1, 50);
    EXPECT_EQ(FullColumns(), kBatW - 6);  // the gauge alone
    EXPECT_EQ(PixelAt(kView.left + kBoltX, kView.top + 10), kBatEmpty);
}

}  // namespace
