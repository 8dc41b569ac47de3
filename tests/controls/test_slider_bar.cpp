// The slider: step placement, value tables and their refusals, drags and clicks with their
// notices, what it draws, and the capsule and round-rectangle paths it and its kin fill.
#include <gtest/gtest.h>

#include <vector>

#include "btn_test_util.h"
#include "controls/slider_bar.h"
#include "controls/ui_helpers.h"
#include "core/message_ids.h"
#include "platform/base/msgbox.h"

using namespace btntest;

namespace {

TEST(ComputeSteps, PlacesStepsOrRefusesThem) {
    struct Case {
        int n, a, b, capacity, placed;
        std::vector<int> expect;  // positions checked: index, value pairs
    } cases[] = {
        {0, 7, 263, 600, 0, {}},
        {1, 7, 263, 600, 1, {0, 7}},
        {256, 7, 263, 600, 256, {0, 7, 1, 8, 128, 136, 254, 262, 255, 263}},  // 270-px track, 14-px thumb
        {257, 7, 263, 600, 257, {0, 7, 100, 107, 256, 263}},                  // one pixel per step
        {258, 7, 263, 600, 0, {}},                                            // more steps than pixels
        {256, 7, 263, 255, 0, {}},                                            // more steps than room
        {3, 0, 10, 600, 3, {0, 0, 1, 5, 2, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        SHORT pos[600] = {};
        ASSERT_EQ(ComputeSteps(c.n, c.a, c.b, pos, c.capacity), c.placed);
        for (size_t i = 0; i + 1 < c.expect.size(); i += 2) EXPECT_EQ(pos[c.expect[i]], c.expect[i + 1]);
        for (int i = 1; i < c.placed; ++i) ASSERT_LT(pos[i - 1], pos[i]);
    }
}

class SliderTest : public UiTest {
protected:
    static constexpr int kX = 10, kY = 50;  // the slider's place in the parent
    static constexpr COLORREF kTrack = RGB(90, 90, 90), kFill = RGB(0, 120, 200), kBk = RGB(20, 20, 20);
    static constexpr ui::ARGB kThumb = ui::MakeArgb(255, 250, 240, 10);

    void Make(int width = 270) {
        ASSERT_TRUE(s.Create(&parent, RECT{kX, kY, kX + width, kY + 12}, 2167, &thumb));
        s.SetTrack(nullptr, RECT{0, 0, width, 12}, kTrack, kFill);
        s.m_clrBk = kBk;
        s.m_nThumbY = 6;
        s.SetRange(0, 255);
    }
    std::vector<MSG> Notices(UINT msg) const {
        std::vector<MSG> v;
        for (const MSG& m : parent.notices)
            if (m.message == msg) v.push_back(m);
        return v;
    }
    std::vector<int> Values(UINT msg) const {
        std::vector<int> v;
        for (const MSG& m : Notices(msg)) {
            EXPECT_EQ(m.lParam, 2167);
            v.push_back((int)(INT_PTR)m.wParam);
        }
        return v;
    }
    // The parent x of a step's thumb centre.
    int At(int step) const { return kX + s.m_nStepPos[step]; }

    void SetUp() override {
        UiTest::SetUp();
        boxes = std::make_unique<base::RecordingMessageSink>();  // after the layer's own sink
    }
    void TearDown() override {
        boxes.reset();
        UiTest::TearDown();
    }

    ui::Bitmap thumb{14, 6, kThumb};
    CMSliderBar s;
    std::unique_ptr<base::RecordingMessageSink> boxes;
};

TEST_F(SliderTest, DrawsTrackFillAndThumbAtTheCurrentStep) {
    Make();
    EXPECT_EQ(s.m_nStepPos[0], 7);
    EXPECT_EQ(s.m_nStepPos[255], 263);
    EXPECT_EQ(s.m_nThumbX, 7);  // the thumb sits on the current step from the start
    s.SetPosByValue(128);
    ASSERT_EQ(s.m_nThumbX, 136);
    s.SetPosByValue(999);  // no such value: nothing moves
    EXPECT_EQ(s.m_nCurStep, 128);
    ui::Bitmap px = Pixels();
    const int ty = kY + 4;  // the 3-pixel track of a 12-pixel slider: rows 4-6
    EXPECT_EQ(px.GetPixel(kX + 0, ty), Opaque(kFill));
    EXPECT_EQ(px.GetPixel(kX + 135, ty + 1), Opaque(kFill));
    EXPECT_EQ(px.GetPixel(kX + 136, ty), Opaque(kTrack));
    EXPECT_EQ(px.GetPixel(kX + 269, ty), Opaque(kTrack));
    EXPECT_EQ(px.GetPixel(kX + 2, ty - 1), Opaque(kBk));
    EXPECT_EQ(px.GetPixel(kX + 2, ty + 3), Opaque(kBk));
    // The thumb image from x - 7, row 6, at its own size.
    EXPECT_EQ(px.GetPixel(kX + 129, kY + 6), kThumb);
    EXPECT_EQ(px.GetPixel(kX + 142, kY + 11), kThumb);
    EXPECT_EQ(px.GetPixel(kX + 128, kY + 8), Opaque(kBk));
    EXPECT_EQ(px.GetPixel(kX + 143, kY + 8), Opaque(kBk));
    // Disabled: background and track only. Rounded ends: the track's corners stay background.
    s.m_bDisabled = 1;
    s.m_nCapWidth = 12;
    s.Invalidate();
    px = Pixels();
    EXPECT_NE(px.GetPixel(kX + 0, ty), Opaque(kTrack));
    EXPECT_EQ(px.GetPixel(kX + 20, ty), Opaque(kTrack));
    EXPECT_EQ(px.GetPixel(kX + 136, kY + 9), Opaque(kBk));
}

TEST_F(SliderTest, ValueTablesAndRangesThatCannotBeTakenLeaveTheTable) {
    Make();
    const int table[] = {100, 200, 400, 800};
    s.SetValueTable(table, 4);
    ASSERT_EQ(s.m_nSteps, 4);
    EXPECT_EQ(s.m_nStepPos[3], 263);
    s.SetPosByValue(400);
    const std::vector<short> before(s.m_nStepPos, s.m_nStepPos + 4);
    auto unchanged = [&] {
        EXPECT_EQ(s.m_nSteps, 4);
        EXPECT_EQ(std::vector<short>(s.m_nStepPos, s.m_nStepPos + 4), before);
        EXPECT_EQ(s.m_nStepValue[2], 400);
        EXPECT_EQ(s.CurValue(), 400);
        EXPECT_EQ(s.m_nThumbX, before[2]);
    };
    s.SetRange(10, 9);  // maximum below minimum
    unchanged();
    s.SetValueTable(table, 601);
    s.SetValueTable(nullptr, 3);
    s.SetValueTable(table, -1);
    unchanged();
    EXPECT_TRUE(boxes->Messages().empty());
    // A track of 20 pixels cannot hold 256 steps: warned, and the four steps stay.
    CMSliderBar narrow;
    ASSERT_TRUE(narrow.Create(&parent, RECT{10, 100, 30, 112}, 7, &thumb));
    narrow.SetTrack(nullptr, RECT{0, 0, 20, 12}, kTrack, 0);
    narrow.SetValueTable(table, 4);
    narrow.SetRange(0, 255);
    ASSERT_EQ(boxes->Messages().size(), 1u);
    EXPECT_EQ(boxes->Messages()[0].text, "Scale num too much");
    EXPECT_EQ(boxes->Messages()[0].title, "Warning");
    EXPECT_EQ(narrow.m_nSteps, 4);
    EXPECT_EQ(narrow.m_nStepPos[3], 13);
    EXPECT_EQ(narrow.m_nStepValue[3], 800);
    // Ranges longer than 600 are cut to 600 steps.
    CMSliderBar wide;
    ASSERT_TRUE(wide.Create(&parent, RECT{0, 150, 300, 162}, 8, nullptr));
    wide.SetTrack(nullptr, RECT{0, 0, 700, 12}, kTrack, 0);
    wide.SetRange(-1000, 5000);
    EXPECT_EQ(wide.m_nSteps, 600);
    EXPECT_EQ(wide.m_nStepValue[599], -401);
}

TEST_F(SliderTest, DragReportsStepsLiveAndTheNewStepOnRelease) {
    Make();
    Button(true, At(0), kY + 5);
    EXPECT_EQ(s.m_nThumbX, 7);  // the press does not move the thumb
    Move(At(0) + 20, kY + 5);
    Move(At(0) + 20, kY + 7);                                   // the same step: no second report
    EXPECT_EQ(Pixels().GetPixel(kX + 27 - 7, kY + 7), kThumb);  // the thumb follows the mouse
    Move(At(0) + 40, kY + 30);                                  // only x counts
    Button(false, At(0) + 40, kY + 30);
    EXPECT_EQ(Values(WM_SLIDER_LIVE), (std::vector<int>{20, 40}));
    EXPECT_EQ(Values(WM_SLIDER_DONE), (std::vector<int>{40}));
    EXPECT_EQ(s.m_nThumbX, s.m_nStepPos[40]);
    // Away and back to the same step: live reports, no final one.
    parent.notices.clear();
    Button(true, At(40), kY + 5);
    Move(At(40) + 20, kY + 5);
    Move(At(40), kY + 5);
    Button(false, At(40), kY + 5);
    EXPECT_EQ(Values(WM_SLIDER_LIVE), (std::vector<int>{60, 40}));
    EXPECT_TRUE(Notices(WM_SLIDER_DONE).empty());
    // Past the end the thumb is held at the last step.
    Button(true, At(40), kY + 5);
    Move(kX + 400, kY + 5);
    EXPECT_EQ(s.m_nThumbX, 263);
    Button(false, kX + 400, kY + 5);
    EXPECT_EQ(s.CurValue(), 255);
    // The slider takes no keys and no wheel.
    parent.notices.clear();
    ui::InjectWheel(parent.m_hWnd, POINT{At(100), kY + 5}, -WHEEL_DELTA);
    ui::InjectKeyVk(VK_LEFT, true);
    ui::InjectKeyVk(VK_LEFT, false);
    Pump();
    EXPECT_EQ(s.CurValue(), 255);
    EXPECT_TRUE(parent.notices.empty());
}

TEST_F(SliderTest, PlainClickJumpsToTheNearestStep) {
    Make();
    s.SetPosByValue(10);
    Button(true, At(200), kY + 5);
    Button(false, At(200), kY + 5);
    EXPECT_EQ(Values(WM_SLIDER_DONE), (std::vector<int>{200}));
    EXPECT_TRUE(Notices(WM_SLIDER_LIVE).empty());
    Button(true, At(200), kY + 5);  // on the current step: nothing to report
    Button(false, At(200), kY + 5);
    EXPECT_EQ(Notices(WM_SLIDER_DONE).size(), 1u);
    // Live reports off: the drag still ends with the final one.
    s.m_bLiveNotify = 0;
    Button(true, At(200), kY + 5);
    Move(At(100), kY + 5);
    Button(false, At(100), kY + 5);
    EXPECT_TRUE(Notices(WM_SLIDER_LIVE).empty());
    EXPECT_EQ(Values(WM_SLIDER_DONE), (std::vector<int>{200, 100}));
}

TEST_F(SliderTest, PressesThatAreNotTaken) {
    struct Case {
        const char* what;
        int steps, locked, disabled;
        bool box;
    } cases[] = {{"no steps", 0, 0, 0, true}, {"locked", 256, 1, 0, false}, {"disabled", 256, 0, 1, false}};
    Make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int none[1] = {0};
        if (c.steps == 0)
            s.SetValueTable(none, 0);
        else
            s.SetRange(0, 255);
        s.m_bLocked = c.locked;
        s.m_bDisabled = c.disabled;
        boxes->Clear();
        parent.notices.clear();
        Button(true, kX + 100, kY + 5);
        EXPECT_EQ(s.m_bDragging, 0);
        EXPECT_EQ(GetCapture(), nullptr);
        Move(kX + 150, kY + 5);
        Button(false, kX + 150, kY + 5);
        EXPECT_TRUE(parent.notices.empty());
        EXPECT_EQ(boxes->Saw("m_nItemNum<=0"), c.box);
    }
}

TEST_F(SliderTest, PassesNoticesOnWithItsOwnId) {
    Make();
    ::SendMessage(s.m_hWnd, WM_SLIDER_LIVE, 13, 999);
    ::SendMessage(s.m_hWnd, WM_SLIDER_DONE, 27, 999);
    EXPECT_EQ(::SendMessage(s.m_hWnd, WM_SLIDER_QUERY, 5, 999), 1);  // not forwarded: answers 1
    s.m_bForward1026 = 1;
    EXPECT_EQ(::SendMessage(s.m_hWnd, WM_SLIDER_QUERY, 5, 999), 0);  // the parent's answer
    Pump();
    EXPECT_EQ(Values(WM_SLIDER_LIVE), (std::vector<int>{13}));
    EXPECT_EQ(Values(WM_SLIDER_DONE), (std::vector<int>{27}));
    EXPECT_EQ(Values(WM_SLIDER_QUERY), (std::vector<int>{5}));
}

TEST_F(SliderTest, RescaleOnceKeepsTheValue) {
    const float oldFactor = gScaleFactor;
    gScaleFactor = 1.5f;
    Make();
    s.SetPosByValue(77);
    s.Rescale(1.5f);
    RECT r = get_rect_in_parent(s.m_hWnd, nullptr, parent.m_hWnd);
    EXPECT_EQ(r.left, 15);
    EXPECT_EQ(r.right, 420);
    EXPECT_EQ(s.m_nThumbW, 21);
    EXPECT_EQ(s.m_rcTrack.right, 405);
    EXPECT_EQ(s.m_nStepPos[255], 395);
    EXPECT_EQ(s.CurValue(), 77);
    EXPECT_EQ(s.m_nThumbX, s.m_nStepPos[77]);
    s.Rescale(1.5f);  // once only
    r = get_rect_in_parent(s.m_hWnd, nullptr, parent.m_hWnd);
    EXPECT_EQ(r.right, 420);
    // The thumb is drawn at its size times the display factor: 21 x 9 from x - 10.
    ui::Bitmap px = Pixels();
    const int x = 15 + s.m_nThumbX - 10;
    EXPECT_EQ(px.GetPixel(x + 20, r.top + 6 + 8), kThumb);
    EXPECT_EQ(px.GetPixel(x + 21, r.top + 6 + 8), Opaque(kBk));
    gScaleFactor = oldFactor;
}

// Paths filled on a memory canvas: which pixels are inside.
bool Inside(const ui::Path& p, int x, int y, int w = 140, int h = 140) {
    ui::MemCanvas c(w, h);
    c.FillPath(p, ui::MakeArgb(255, 255, 255, 255));
    return ui::ArgbA(c.ToBitmap().GetPixel(x, y)) > 250;
}

TEST(PathBuilders, CapsulesAndRoundRectangles) {
    ui::Path h;
    add_capsule_path(h, 10, 10, 100, 12, 12, true);  // ends: halves of 12 x 12 ellipses
    ui::Path v;
    add_capsule_path(v, 10, 10, 20, 100, 10, false);  // ends: halves of 20 x 10 ellipses
    ui::Path square;
    add_round_rect_path(square, 10, 10, 60, 40, 10, 8, false);
    ui::Path round;
    add_round_rect_path(round, 10, 10, 60, 40, 10, 8, true);
    struct Case {
        const ui::Path* path;
        int x, y;
        bool in;
    } cases[] = {
        {&h, 10, 10, false},      {&h, 16, 16, true},       {&h, 60, 10, true},      {&h, 60, 21, true},
        {&h, 60, 22, false},      {&h, 109, 21, false},     {&h, 103, 16, true},     {&h, 111, 16, false},
        {&v, 10, 10, false},      {&v, 20, 11, true},       {&v, 29, 109, false},    {&v, 20, 108, true},
        {&v, 10, 60, true},       {&v, 30, 60, false},      {&square, 10, 10, true}, {&square, 10, 49, true},
        {&square, 69, 10, false}, {&square, 69, 49, false}, {&square, 69, 30, true}, {&square, 40, 49, true},
        {&round, 10, 10, false},  {&round, 10, 49, false},  {&round, 69, 10, false}, {&round, 11, 30, true},
        {&round, 40, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.path == &h        ? "h"
                                            : c.path == &v      ? "v"
                                            : c.path == &square ? "sq"
                                                                : "rd")
                                        << " " << c.x << "," << c.y);
        EXPECT_EQ(Inside(*c.path, c.x, c.y), c.in);
    }
}

}  // namespace
