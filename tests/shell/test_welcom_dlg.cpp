// The welcome page: the dots 1..10, 1 one per half second and only while enabled, its own exit
// and minimise buttons, the drag of the main window, and the keys it swallows.
#include <algorithm>
#include <memory>

#include "core/message_ids.h"
#include "platform/ui/canvas.h"
#include "platform/ui/presenter.h"
#include "platform/ui/ui.h"
#include "shell/welcom_dlg.h"
#include "tests/shell/page_fixture.h"

using namespace pagetest;

namespace {

class Welcome : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        Skin("welcome.png", 1190, 720, kWelcome);
        for (const char* b : {"min", "exit"})
            for (const char* s : {"nr", "ov", "dn"})
                Skin(std::string("icon18x18/") + b + "_" + s + ".png", 18, 18, RGB(200, 200, 200));
        page_ = std::make_unique<CWelcomDlg>();
        page_->m_onExit = [this] { ++exits_; };
        page_->m_onMinimise = [this] { ++minimises_; };
        ASSERT_TRUE(page_->Create(parent.m_hWnd, RECT{0, 0, 1190, 720}));
        page_->ShowWindow(SW_SHOW);
        Pump();
    }
    void TearDown() override {
        page_.reset();
        PageTest::TearDown();
    }
    // Pixels of the dots' row that are not the welcome image.
    int DotPixels() {
        Pump();
        ui::Bitmap px = ui::ReadWindowPixels(parent.m_hWnd);
        int n = 0;
        for (int y = 154; y < 174; ++y)
            for (int x = 0; x < 1190; ++x)
                if ((px.GetPixel(x, y) & 0xFFFFFF) != (ui::ArgbFromColorref(kWelcome) & 0xFFFFFF)) ++n;
        return n;
    }

    std::unique_ptr<CWelcomDlg> page_;
    int exits_ = 0, minimises_ = 0;
};

TEST_F(Welcome, DotsGrowToTenAndStartAgainWhileEnabled) {
    EXPECT_EQ(page_->m_rcText.right, 1190);
    EXPECT_EQ(page_->m_nDots, 1);
    Tick(500);
    EXPECT_EQ(page_->m_nDots, 1);  // no timer until enabled
    const int one = DotPixels();
    page_->EnableDots(TRUE);
    page_->EnableDots(TRUE);  // runs once
    std::vector<int> seen;
    for (int i = 0; i < 11; ++i) {
        Tick(500);
        seen.push_back(page_->m_nDots);
    }
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2}));
    for (int i = 0; i < 8; ++i) Tick(500);
    EXPECT_EQ(page_->m_nDots, 10);
    EXPECT_GT(DotPixels(), one);  // the row was repainted with ten dots
    page_->EnableDots(FALSE);
    EXPECT_EQ(page_->m_nDotsTimer, 0u);
    Tick(1500);
    EXPECT_EQ(page_->m_nDots, 10);
}

TEST_F(Welcome, APartRepaintedAloneShowsTheSamePixelsAsTheWholePage) {
    // A picture of half the page's size, different in every pixel, stretched over the page.
    ui::Bitmap pattern(595, 360);
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 595; ++x)
            pattern.SetPixel(x, y, ui::ArgbFromColorref(RGB(x & 0xFF, y & 0xFF, (x * 7 + y * 3) & 0xFF)));
    ASSERT_TRUE(ui::SavePng(pattern, dir_.path() + "/skins/welcome.png"));
    page_->ShowWindow(SW_HIDE);  // a hidden page drops its picture and decodes it again
    page_->ShowWindow(SW_SHOW);
    page_->m_nDots = 7;
    page_->Invalidate(FALSE);
    Pump();
    const ui::Bitmap whole = ui::ReadWindowPixels(parent.m_hWnd);
    // Parts at odd places: the dots' strip, one crossing the text, one at the corner, one beyond
    // the page's edge.
    for (RECT part :
         {RECT{0, 130, 1190, 178}, RECT{333, 101, 777, 190}, RECT{1100, 700, 1190, 720}, RECT{1180, 10, 1400, 30}}) {
        // Something else is drawn there first, so only the part's own repaint can bring it back.
        {
            HDC dc = GetDC(page_->m_hWnd);
            ASSERT_NE(dc, nullptr);
            dc->FillSolidRect(RECT{0, 0, 1190, 720}, RGB(1, 2, 3));
            ReleaseDC(page_->m_hWnd, dc);
        }
        page_->InvalidateRect(&part, FALSE);
        Pump();
        const ui::Bitmap now = ui::ReadWindowPixels(parent.m_hWnd);
        int differ = 0;
        for (int y = std::max<LONG>(0, part.top); y < std::min<LONG>(720, part.bottom); ++y)
            for (int x = std::max<LONG>(0, part.left); x < std::min<LONG>(1190, part.right); ++x)
                if (now.GetPixel(x, y) != whole.GetPixel(x, y)) ++differ;
        EXPECT_EQ(differ, 0) << part.left << "," << part.top;
    }
    // The dots' tick repaints its strip from the ground kept at the last paint, the picture no
    // longer held: the strip is what a paint of the whole page shows.
    page_->Invalidate(FALSE);
    Pump();
    EXPECT_EQ(page_->m_pImage, nullptr);
    page_->EnableDots(TRUE);
    Tick(500);
    Pump();
    ASSERT_EQ(page_->m_nDots, 8);
    EXPECT_EQ(page_->m_pImage, nullptr);
    const ui::Bitmap ticked = ui::ReadWindowPixels(parent.m_hWnd);
    page_->Invalidate(FALSE);
    Pump();
    const ui::Bitmap again = ui::ReadWindowPixels(parent.m_hWnd);
    int differ = 0, changed = 0;
    for (int y = 150; y < 180; ++y)
        for (int x = 0; x < 1190; ++x) {
            differ += ticked.GetPixel(x, y) != again.GetPixel(x, y);
            changed += ticked.GetPixel(x, y) != whole.GetPixel(x, y);
        }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(changed, 0);  // the eighth dot
}

// A dots' tick hands the window over its strip of dots alone, each row of dots is drawn once and
// then reused (with the pixels a paint of the whole page gives), and a new ground drops the rows.
TEST_F(Welcome, ADotsTickHandsOverItsStripAloneAndReusesTheRowsDrawn) {
    ui::HeadlessPresenter* headless = ui::GetHeadlessPresenter();
    ASSERT_NE(headless, nullptr);
    page_->EnableDots(TRUE);
    headless->RecordPresents(true);
    for (int i = 0; i < 2 * WELCOME_DOTS_MAX; ++i) {
        SCOPED_TRACE(i);
        Tick(500);
        const auto presents = headless->TakePresents();
        ASSERT_FALSE(presents.empty());
        for (const auto& [top, r] : presents) {
            EXPECT_EQ(top, parent.m_hWnd);
            EXPECT_GE(r.top, 154);
            EXPECT_LE(r.bottom, 174);
            EXPECT_LT(r.right - r.left, 300);
            EXPECT_LT(r.left, 595);
            EXPECT_GT(r.right, 595);
        }
        if (i == WELCOME_DOTS_MAX - 1) {
            for (const auto& f : page_->m_dotsFrames) EXPECT_NE(f, nullptr);
        }
    }
    headless->RecordPresents(false);
    // The second round showed the rows drawn in the first: the same pixels as a whole page.
    const ui::Bitmap ticked = ui::ReadWindowPixels(parent.m_hWnd);
    page_->Invalidate(FALSE);
    Pump();
    const ui::Bitmap whole = ui::ReadWindowPixels(parent.m_hWnd);
    int differ = 0;
    for (int y = 150; y < 180; ++y)
        for (int x = 0; x < 1190; ++x) differ += ticked.GetPixel(x, y) != whole.GetPixel(x, y);
    EXPECT_EQ(differ, 0);
    // The whole page's paint took a new ground: the rows are drawn again over it.
    for (const auto& f : page_->m_dotsFrames) EXPECT_EQ(f, nullptr);
    Tick(500);
    page_->ShowWindow(SW_HIDE);
    for (const auto& f : page_->m_dotsFrames) EXPECT_EQ(f, nullptr);
}

TEST_F(Welcome, APageKeepsNoPictureButTheDotsGroundAndPaintsItWhenShown) {
    auto pictureShows = [&] {
        Pump();
        return (ui::ReadWindowPixels(parent.m_hWnd).GetPixel(600, 400) & 0xFFFFFF) ==
               (ui::ArgbFromColorref(kWelcome) & 0xFFFFFF);
    };
    EXPECT_TRUE(pictureShows());
    // Painted: the picture is dropped, the ground under the dots (a strip of the page) is kept.
    EXPECT_EQ(page_->m_pImage, nullptr);
    ASSERT_NE(page_->m_pDotsGround, nullptr);
    EXPECT_EQ(page_->m_pDotsGround->Height(), 20);
    EXPECT_LT(page_->m_pDotsGround->Width(), 300);
    page_->ShowWindow(SW_HIDE);
    EXPECT_EQ(page_->m_pImage, nullptr);
    EXPECT_EQ(page_->m_pDotsGround, nullptr);
    page_->ShowWindow(SW_SHOW);
    EXPECT_TRUE(pictureShows());
    // A change of language repaints the whole page: from the picture, decoded again.
    page_->Invalidate(FALSE);
    EXPECT_TRUE(pictureShows());
    // Made hidden (the main window with devices): its buttons are cut, the picture is not kept.
    CWelcomDlg hidden;
    ASSERT_TRUE(hidden.Create(parent.m_hWnd, RECT{0, 0, 1190, 720}));
    EXPECT_EQ(hidden.m_pImage, nullptr);
    EXPECT_NE(hidden.m_btnExit.m_hWnd, nullptr);
}

TEST_F(Welcome, ItsButtonsRunTheirHooksAndAPressElsewhereDragsTheWindow) {
    Click(1124, 24);
    EXPECT_EQ(exits_, 0);
    EXPECT_EQ(minimises_, 1);
    Click(1162, 24);
    EXPECT_EQ(exits_, 1);
    EXPECT_EQ(minimises_, 1);
    EXPECT_TRUE(parent.Of(WM_NCLBUTTONDOWN).empty());
    ui::InjectMouseButton(parent.m_hWnd, ui::MouseButton::Left, true, POINT{600, 500});
    Pump();
    auto drag = parent.Of(WM_NCLBUTTONDOWN);
    ASSERT_EQ(drag.size(), 1u);
    EXPECT_EQ(drag[0].wParam, (WPARAM)HTCAPTION);
    ui::InjectMouseButton(parent.m_hWnd, ui::MouseButton::Left, false, POINT{600, 500});
    Pump();
}

TEST_F(Welcome, EnterEscSpaceAndF1DoNothingInThePage) {
    SetFocus(page_->m_hWnd);
    for (BYTE vk : {VK_RETURN, VK_ESCAPE, VK_SPACE, VK_F1}) {
        ASSERT_TRUE(ui::InjectKeyVk(vk, true));
        ASSERT_TRUE(ui::InjectKeyVk(vk, false));
        Pump();
        EXPECT_TRUE(IsWindowVisible(page_->m_hWnd)) << (int)vk;
    }
    EXPECT_EQ(exits_ + minimises_, 0);
}

}  // namespace
