// The keyboard picture driven by injected mouse input: clicks, hover notices and key locks in the
// two modes, rubber bands and their result list, the outline key's hit test, the geometry
// queries, the marks as drawn and the keys it keeps from the settings window's key forwarding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "controls/ui_helpers.h"
#include "core/keytable.h"
#include "core/message_ids.h"
#include "pages/keys/kb_color_dlg.h"
#include "platform/base/msgbox.h"
#include "tests/controls/kit_test_util.h"

namespace {

using kittest::Pump;

constexpr ui::ARGB kBkg = ui::MakeArgb(255, 10, 20, 30);

// Keys of a small picture, by index: Esc, Q, Fn, a locked key, space (wide), and an outline key.
enum { kEsc, kQ, kFn, kLocked, kSpace, kPoly, kKeys };

class KbPictureTest : public kittest::HeadlessKitTest {
protected:
    void SetUp() override {
        HeadlessKitTest::SetUp();
        ASSERT_TRUE(parent_.CreateEx(0, "page", WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 200}, nullptr, 0));
        ASSERT_TRUE(pic_.CreatePicture(&parent_));
        setup_ = std::make_unique<ST_KBPICTURE_SETUP>();
        setup_->nMode = KB_PICTURE_PICK;
        setup_->bHoverNotify = 1;
        setup_->clrOver = RGB(255, 255, 0);
        setup_->FnNotToSet = 1;
        setup_->bKeyNotToSet = true;
        std::fill(std::begin(setup_->KeyNotToSet), std::end(setup_->KeyNotToSet), 0xFF);
        setup_->KeyNotToSet[2] = kLocked;
        const DWORD codes[kKeys] = {27, 81, VK_FN, 'Z', 32, 'P'};
        const RECT rects[kKeys] = {{10, 10, 40, 40},   {50, 10, 80, 40},  {90, 10, 120, 40},
                                   {130, 10, 160, 40}, {10, 50, 160, 80}, {200, 10, 260, 70}};
        for (int i = 0; i < kKeys; ++i) {
            setup_->keys[i].nCode = codes[i];
            setup_->keys[i].rc = rects[i];
            setup_->keys[i].nBright = 200;
        }
        setup_->nKeyNum = kKeys;
        pic_.Setup(*setup_);
        // A diamond inside its rectangle's corners.
        const POINT diamond[5] = {{230, 10}, {260, 40}, {230, 70}, {200, 40}, {230, 10}};
        pic_.SetKeyPolygon(kPoly, diamond, 5);
        ui::Bitmap page(400, 200, kBkg), keys(400, 200, 0);
        ASSERT_EQ(pic_.CropImage(&keys, &page, RECT{0, 0, 400, 200}), 1);
        pic_.MoveWindow(0, 0, 400, 200, FALSE);
        pic_.ShowWindow(SW_SHOW);
        Pump();
        parent_.log.clear();
    }
    void TearDown() override {
        pic_.DestroyWindow();
        parent_.DestroyWindow();
        HeadlessKitTest::TearDown();
    }
    void Move(int x, int y) {
        ui::InjectMouseMove(parent_.m_hWnd, POINT{x, y});
        Pump();
    }
    void Down(int x, int y) {
        ui::InjectMouseButton(parent_.m_hWnd, ui::MouseButton::Left, true, POINT{x, y});
        Pump();
    }
    void Up(int x, int y) {
        ui::InjectMouseButton(parent_.m_hWnd, ui::MouseButton::Left, false, POINT{x, y});
        Pump();
    }
    void Click(int x, int y) {
        Move(x, y);
        Down(x, y);
        Up(x, y);
    }
    // The wParams of the notices of that kind the page got, as signed numbers.
    std::vector<int> Got(UINT msg) {
        std::vector<int> v;
        for (const MSG& m : parent_.Of(msg)) v.push_back((int)(intptr_t)m.wParam);
        return v;
    }
    std::vector<int> Band() {
        std::vector<int> v;
        for (const int16_t* p = pic_.BandResult(); *p != -1; ++p) v.push_back(*p);
        return v;
    }
    kittest::LogWnd parent_;
    CKBColorDlg pic_;
    std::unique_ptr<ST_KBPICTURE_SETUP> setup_;
};

TEST_F(KbPictureTest, ClicksSelectAndNotifyExceptLockedKeysInPickingMode) {
    struct Case {
        const char* name;
        int mode;
        POINT at;
        std::vector<int> clicks;  // WM_KB_KEY_CLICK wParams
        int selected;
    } cases[] = {
        {"a key", KB_PICTURE_PICK, {60, 20}, {kQ}, kQ},
        {"outside every key", KB_PICTURE_PICK, {300, 150}, {}, -1},
        {"an Fn key while Fn keys are locked", KB_PICTURE_PICK, {100, 20}, {}, -1},
        {"a listed key", KB_PICTURE_PICK, {140, 20}, {}, -1},
        {"an Fn key in lighting mode", KB_PICTURE_LIGHT, {100, 20}, {kFn}, kFn},
        {"a listed key in lighting mode", KB_PICTURE_LIGHT, {140, 20}, {kLocked}, kLocked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pic_.SelectKey(-1);
        pic_.SetMode(c.mode);
        parent_.log.clear();
        Click(c.at.x, c.at.y);
        EXPECT_EQ(Got(WM_KB_KEY_CLICK), c.clicks);
        EXPECT_EQ(pic_.SelectedKey(), c.selected);
    }
}

TEST_F(KbPictureTest, HoverNoticesOnlyInPickingModeWithNoticesOn) {
    Move(20, 20);
    Move(25, 25);  // the same key: no second notice
    Move(60, 20);
    Move(300, 150);
    EXPECT_EQ(Got(WM_KB_KEY_HOVER), (std::vector<int>{kEsc, kQ, -1}));
    EXPECT_EQ(pic_.HoveredKey(), -1);

    parent_.log.clear();
    pic_.SetMode(KB_PICTURE_LIGHT);
    Move(20, 20);
    EXPECT_TRUE(Got(WM_KB_KEY_HOVER).empty());
    EXPECT_EQ(pic_.HoveredKey(), kEsc);

    auto quiet = *setup_;
    quiet.bHoverNotify = 0;
    pic_.Setup(quiet);
    parent_.log.clear();
    Move(60, 20);
    EXPECT_TRUE(Got(WM_KB_KEY_HOVER).empty());
}

TEST_F(KbPictureTest, RubberBandsInLightingMode) {
    struct Case {
        const char* name;
        bool allowed;
        POINT from, to;
        std::vector<int> clicks;
        int bands;
        std::vector<int> taken;
    } cases[] = {
        // Corners of Esc, Q, Fn and the locked key lie in it; space's top corners do too.
        {"over the top row", true, {5, 5}, {165, 55}, {}, 1, {kEsc, kQ, kFn, kLocked, kSpace}},
        {"one corner is enough", true, {12, 35}, {45, 45}, {}, 1, {kEsc}},
        {"no wider than key 0: a click at the release", true, {45, 20}, {70, 25}, {kQ}, 0, {}},
        {"released without moving: a click", true, {60, 20}, {60, 20}, {kQ}, 0, {}},
        {"touching no key", true, {280, 100}, {390, 190}, {}, 1, {}},
        {"bands not allowed: a click", false, {5, 5}, {65, 25}, {kQ}, 0, {}},
    };
    pic_.SetMode(KB_PICTURE_LIGHT);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pic_.SetBandSelect(c.allowed);
        parent_.log.clear();
        Move(c.from.x, c.from.y);
        Down(c.from.x, c.from.y);
        EXPECT_EQ(pic_.BandActive(), c.allowed);
        Move(c.to.x, c.to.y);
        Up(c.to.x, c.to.y);
        EXPECT_FALSE(pic_.BandActive());
        EXPECT_EQ(Got(WM_KB_KEY_CLICK), c.clicks);
        EXPECT_EQ((int)Got(WM_KB_BAND_DONE).size(), c.bands);
        if (c.bands) {
            EXPECT_EQ(Band(), c.taken);
        }
    }
    // A band that leaves the picture ends without a result.
    parent_.log.clear();
    pic_.SetBandSelect(true);
    Down(5, 5);
    pic_.SendMessage(WM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(pic_.BandActive());
    Up(100, 100);
    EXPECT_TRUE(Got(WM_KB_BAND_DONE).empty());
}

TEST_F(KbPictureTest, ABandOverEveryOneOfTheKeysStillEndsTheList) {
    // 144 keys of 10 x 10 in rows of 16, and a band from (0, 0) over all of them.
    auto full = std::make_unique<ST_KBPICTURE_SETUP>(*setup_);
    full->nMode = KB_PICTURE_LIGHT;
    for (int i = 0; i < KB_MAX_KEYS; ++i) {
        const LONG x = 20 + (i % 16) * 12, y = 10 + (i / 16) * 12;
        full->keys[i].rc = RECT{x, y, x + 10, y + 10};
        full->keys[i].nCode = 0x30 + (i % 40);
    }
    full->nKeyNum = KB_MAX_KEYS;
    pic_.Setup(*full);
    pic_.SetBandSelect(true);
    Down(0, 0);
    Move(399, 199);
    Up(399, 199);
    ASSERT_EQ(Got(WM_KB_BAND_DONE).size(), 1u);
    std::vector<int> all;
    for (int i = 0; i < KB_MAX_KEYS; ++i) all.push_back(i);
    EXPECT_EQ(Band(), all);
    EXPECT_EQ(pic_.BandResult()[KB_MAX_KEYS], -1);

    // Slots without a rectangle are not taken by a band from the corner.
    full->nKeyNum = 10;
    for (int i = 5; i < KB_MAX_KEYS; ++i) full->keys[i].rc = RECT{};
    pic_.Setup(*full);
    Down(0, 0);
    Move(399, 199);
    Up(399, 199);
    EXPECT_EQ(Band(), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(KbPictureTest, TheOutlineKeyIsHitByItsPathEdgesPinned) {
    struct Case {
        POINT at;
        int key;
    } cases[] = {
        {{230, 40}, kPoly},                      // the middle
        {{205, 15}, -1},                         // inside its rectangle, outside the diamond
        {{255, 65}, -1},    {{200, 40}, kPoly},  // the left corner: left edges count in
        {{259, 40}, kPoly}, {{260, 40}, -1},     // the right corner: right edges count out
        {{230, 10}, -1},                         // the top corner
        {{230, 70}, -1},                         // the bottom corner
        {{215, 25}, kPoly},                      // on the upper left edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x << "," << c.at.y);
        EXPECT_EQ(pic_.KeyFromPoint(c.at.x, c.at.y), c.key);
    }
    EXPECT_EQ(pic_.KeyPolygonCount(kPoly), 5);
    EXPECT_EQ(pic_.KeyPolygonCount(kEsc), 0);
    // Rectangles: left and top inclusive, right and bottom exclusive.
    EXPECT_EQ(pic_.KeyFromPoint(10, 10), kEsc);
    EXPECT_EQ(pic_.KeyFromPoint(40, 20), -1);
    EXPECT_EQ(pic_.KeyFromPoint(20, 40), -1);
}

TEST_F(KbPictureTest, GeometryQueries) {
    EXPECT_EQ(pic_.FindKeyByCode(81), kQ);
    EXPECT_EQ(pic_.FindKeyByCode(0x77), -1);
    EXPECT_EQ(pic_.CountDefinedKeys(), kKeys);
    EXPECT_EQ(pic_.GetUnitKeyHeight(), 30);
    // The space key for effects: a strip of key 0's width (30) in its middle (70-100).
    EXPECT_EQ(pic_.KeyFromPoint(15, 60), kSpace);
    EXPECT_EQ(pic_.KeyFromPointForEffect(15, 60), -1);
    EXPECT_EQ(pic_.KeyFromPointForEffect(70, 60), kSpace);
    EXPECT_EQ(pic_.KeyFromPointForEffect(99, 79), kSpace);
    EXPECT_EQ(pic_.KeyFromPointForEffect(100, 60), -1);
    // The outline key counts by its rectangle there.
    EXPECT_EQ(pic_.KeyFromPointForEffect(205, 15), kPoly);
    const KB_RECTF b = pic_.GetKeysBounds();
    EXPECT_EQ(b.X, 10);
    EXPECT_EQ(b.Y, 10);
    EXPECT_EQ(b.Width, 250);
    EXPECT_EQ(b.Height, 70);
    // The top row, left to right, in index order's stead: Esc, Q, Fn, Z, the outline key ('P').
    BYTE row[KB_ROW_KEYS] = {};
    ASSERT_EQ(pic_.GetKeyOnSameLine(81, row), 5);
    EXPECT_EQ(std::vector<BYTE>(row, row + 5), (std::vector<BYTE>{27, 81, VK_FN, 'Z', 'P'}));
    EXPECT_EQ(pic_.GetKeyOnSameLine(0x77, row), 0);

    // Without Esc as key 0 and without Q: no unit height.
    auto other = *setup_;
    other.keys[kEsc].nCode = 'W';
    other.keys[kQ].nCode = 'E';
    pic_.Setup(other);
    EXPECT_EQ(pic_.GetUnitKeyHeight(), 0);
    // A negative index marks the selected key, and nothing without one.
    pic_.SetKeyMark(-1, 1);
    for (int i = 0; i < kKeys; ++i) EXPECT_EQ(pic_.Settings().keys[i].nMark, 0u);
    pic_.SelectKey(kQ);
    pic_.SetKeyMark(-1, 1);
    EXPECT_EQ(pic_.Settings().keys[kQ].nMark, 1u);
    pic_.SetKeyMark(KB_MAX_KEYS, 1);  // ignored
}

TEST_F(KbPictureTest, MarksAreFilledOrOutlinedAndTheHoveredKeyFramed) {
    const COLORREF mark = RGB(0, 0, 255);
    pic_.SetKeyMark(kEsc, 1);
    auto blend = [](BYTE src, BYTE dst, int a) { return (BYTE)((src * a + dst * (255 - a) + 127) / 255); };
    auto near = [](ui::ARGB got, ui::ARGB want) {
        return std::abs(ui::ArgbR(got) - ui::ArgbR(want)) <= 2 && std::abs(ui::ArgbG(got) - ui::ArgbG(want)) <= 2 &&
               std::abs(ui::ArgbB(got) - ui::ArgbB(want)) <= 2;
    };
    // Filled: the inner part at alpha 120 over the picture.
    pic_.SetMarkStyle(mark, 1);
    ui::Bitmap shown = pic_.Render();
    const ui::ARGB filled = ui::MakeArgb(255, blend(0, 10, 120), blend(0, 20, 120), blend(255, 30, 120));
    EXPECT_TRUE(near(shown.GetPixel(25, 25), filled));
    EXPECT_EQ(shown.GetPixel(65, 25), kBkg);  // an unmarked key
    // Outlined: the rectangle's edge in the mark colour, the inside untouched.
    pic_.SetMarkStyle(mark, 0);
    shown = pic_.Render();
    EXPECT_EQ(shown.GetPixel(10, 25), ui::ArgbFromColorref(mark));
    EXPECT_EQ(shown.GetPixel(25, 25), kBkg);
    // The hovered key: a 2-pixel frame in the outline colour round its rectangle.
    Move(65, 25);
    shown = pic_.Render();
    EXPECT_EQ(shown.GetPixel(49, 25), ui::ArgbFromColorref(RGB(255, 255, 0)));
    EXPECT_EQ(shown.GetPixel(65, 25), kBkg);
    // A locked key is not drawn as hovered.
    Move(145, 25);
    shown = pic_.Render();
    EXPECT_EQ(shown.GetPixel(129, 25), kBkg);
    // Lighting mode: a lit key filled with its colour at its brightness; marks are not drawn.
    pic_.SetMode(KB_PICTURE_LIGHT);
    COLORREF colors[2] = {0, RGB(255, 0, 0)};
    pic_.SetKeyColors(2, colors);
    shown = pic_.Render();
    EXPECT_TRUE(near(shown.GetPixel(65, 25), ui::MakeArgb(255, blend(255, 10, 200), blend(0, 20, 200), 30 * 55 / 255)))
        << std::hex << shown.GetPixel(65, 25);
    EXPECT_EQ(shown.GetPixel(10, 25), kBkg);
}

// A page that paints itself in one colour, so what a picture lets through shows.
struct PaintedPage : CWnd {
    COLORREF color = RGB(90, 0, 90);
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg != WM_PAINT) return CWnd::WindowProc(msg, w, l);
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(m_hWnd, &ps);
        RECT c;
        GetClientRect(&c);
        if (dc) dc->FillSolidRect(c, color);
        EndPaint(m_hWnd, &ps);
        return 0;
    }
};

// The picture keeps the layer under its keys between paints and makes it again when what it was
// made from changes, the page's own key picture included (changed in place, replaced or given
// again); what the window shows is always what Render gives.
TEST_F(KbPictureTest, ThePaintsKeepTheLayerUnderTheKeysUntilItsImagesOrSizeChange) {
    PaintedPage page;
    ASSERT_TRUE(page.CreateEx(0, "page", WS_POPUP | WS_VISIBLE, RECT{0, 300, 400, 500}, nullptr, 0));
    CKBColorDlg pic;
    ASSERT_TRUE(pic.CreatePicture(&page));
    const ui::ARGB kPage = ui::MakeArgb(255, 20, 60, 20), kKeys = ui::MakeArgb(255, 200, 200, 200);
    // This draw type fills the keys' bounds under the colours.
    const ui::ARGB kBounds = ui::MakeArgb(255, 20, 20, 20);
    // The key picture covers its left half; the lit key stands in the right half.
    ui::Bitmap bkg(400, 200, kPage), keys(100, 60, 0);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 50; ++x) keys.SetPixel(x, y, kKeys);
    auto setup = std::make_unique<ST_KBPICTURE_SETUP>();
    setup->nMode = KB_PICTURE_LIGHT;
    setup->KbDrawType = 1;
    setup->nKeyNum = 2;
    setup->keys[0] = ST_KBCOLOR_KEY{RGB(255, 0, 0), 255, 0, 'A', 0, RECT{60, 10, 90, 40}, nullptr};
    setup->keys[1] = ST_KBCOLOR_KEY{RGB(0, 0, 255), 255, 0, 'B', 0, RECT{10, 10, 40, 40}, nullptr};
    pic.Setup(*setup);
    ASSERT_EQ(pic.SetBackground(&bkg, RECT{0, 0, 100, 60}), 1);
    pic.SetImage(&keys);
    pic.MoveWindow(0, 0, 100, 60, FALSE);
    pic.ShowWindow(SW_SHOW);
    // What the window shows after a repaint; an opaque picture shows just what Render gives.
    auto shown = [&](bool opaque = true) {
        pic.Invalidate(FALSE);
        Pump();
        RECT r;
        pic.GetClientRect(&r);
        ui::Bitmap b = ui::ReadWindowPixels(page.m_hWnd).Cut(r);
        if (opaque) {
            EXPECT_TRUE(b == pic.Render());
        }
        return b;
    };
    ui::Bitmap s = shown();
    EXPECT_EQ(s.GetPixel(75, 25), ui::MakeArgb(255, 255, 0, 0));  // lit over the page
    EXPECT_EQ(s.GetPixel(25, 25), kKeys);                         // the key picture over key 1's colour
    EXPECT_EQ(s.GetPixel(75, 50), kPage);
    EXPECT_EQ(pic.BaseLayerBuilds(), 1);

    // What changes on the keys is drawn anew over the kept layer.
    pic.SetKeyColor(0, RGB(0, 255, 0));
    pic.SetKeyBright(0, 0);
    pic.SetKeyColor(1, 0);
    s = shown();
    EXPECT_EQ(s.GetPixel(75, 25), kBounds);
    EXPECT_EQ(s.GetPixel(25, 25), kKeys);
    pic.SetKeyBright(0, 255);
    EXPECT_EQ(shown().GetPixel(75, 25), ui::MakeArgb(255, 0, 255, 0));
    EXPECT_EQ(pic.BaseLayerBuilds(), 1);

    // The page's key picture changed in place, then replaced, then given again after a change
    // through its pixels.
    keys.SetPixel(20, 30, ui::MakeArgb(255, 1, 2, 3));
    EXPECT_EQ(shown().GetPixel(20, 30), ui::MakeArgb(255, 1, 2, 3));
    EXPECT_EQ(pic.BaseLayerBuilds(), 2);
    keys = ui::Bitmap(100, 60, ui::MakeArgb(255, 5, 5, 5));
    s = shown();
    EXPECT_EQ(s.GetPixel(75, 50), ui::MakeArgb(255, 5, 5, 5));
    EXPECT_EQ(s.GetPixel(75, 25), ui::MakeArgb(255, 5, 5, 5));  // now over the lit key too
    EXPECT_EQ(pic.BaseLayerBuilds(), 3);
    shown();
    EXPECT_EQ(pic.BaseLayerBuilds(), 3);
    pic.SetImage(&keys);
    shown();
    EXPECT_EQ(pic.BaseLayerBuilds(), 4);

    // A new size, then the scaled layout: the images stretched over the window.
    keys = ui::Bitmap(100, 60, 0);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 50; ++x) keys.SetPixel(x, y, kKeys);
    // Unscaled, the window is larger than its background: the page shows past it.
    pic.MoveWindow(0, 0, 120, 70, FALSE);
    s = shown(false);
    EXPECT_EQ(s.Width(), 120);
    EXPECT_EQ(s.GetPixel(110, 65), ui::ArgbFromColorref(page.color));
    EXPECT_EQ(s.GetPixel(75, 50), kPage);
    EXPECT_EQ(s.GetPixel(25, 50), kKeys);
    const int builds = pic.BaseLayerBuilds();
    gVar.nScaleLevel = 3;
    gScaleFactor = 1.8f;
    pic.ScaleLayout();
    pic.MoveWindow(0, 0, 180, 108, FALSE);
    s = shown();
    EXPECT_EQ(s.GetPixel(40, 54), kKeys);                          // (22, 30) unscaled
    EXPECT_EQ(s.GetPixel(135, 45), ui::MakeArgb(255, 0, 255, 0));  // key 0 at 1.8
    EXPECT_EQ(s.GetPixel(135, 100), kPage);
    EXPECT_EQ(pic.BaseLayerBuilds(), builds + 1);
    shown();
    EXPECT_EQ(pic.BaseLayerBuilds(), builds + 1);

    // Without a background the picture lets the page through where its key picture is clear and
    // the keys' bounds (now at 1.8) do not reach.
    gVar.nScaleLevel = 0;
    gScaleFactor = 1.4f;
    pic.SetBackground(nullptr, RECT{});
    pic.MoveWindow(0, 0, 100, 60, FALSE);
    pic.ShowWindow(SW_HIDE);
    page.Invalidate(FALSE);
    Pump();
    pic.ShowWindow(SW_SHOW);
    s = shown(false);
    EXPECT_EQ(s.GetPixel(75, 10), ui::ArgbFromColorref(page.color));
    EXPECT_EQ(s.GetPixel(25, 10), kKeys);
    EXPECT_EQ(s.GetPixel(75, 25), kBounds);
    EXPECT_EQ(pic.Render().GetPixel(75, 10), 0u);
    pic.DestroyWindow();
    page.DestroyWindow();
}

// A cropped picture is composed when a paint first needs it and dropped out of view; composed
// again it shows the same pixels, taken from the images as they were when given (the caller may
// change or free its own afterwards).
TEST_F(KbPictureTest, ACroppedPictureIsComposedWhenPaintedAndDroppedOutOfView) {
    PaintedPage page;
    ASSERT_TRUE(page.CreateEx(0, "page", WS_POPUP | WS_VISIBLE, RECT{0, 300, 400, 500}, nullptr, 0));
    CKBColorDlg pic;
    ASSERT_TRUE(pic.CreatePicture(&page));
    const ui::ARGB kPage = ui::MakeArgb(255, 20, 60, 20), kKeys = ui::MakeArgb(255, 200, 200, 200);
    auto setup = std::make_unique<ST_KBPICTURE_SETUP>();
    setup->nMode = KB_PICTURE_LIGHT;
    setup->nKeyNum = 1;
    setup->keys[0] = ST_KBCOLOR_KEY{RGB(255, 0, 0), 255, 0, 'A', 0, RECT{60, 10, 90, 40}, nullptr};
    pic.Setup(*setup);
    {
        // The page's background differs in every column of the crop; the key picture covers its
        // left half and is clear on the right.
        ui::Bitmap bkg(400, 200, kPage), keys(100, 60, 0);
        for (int x = 0; x < 400; ++x) bkg.SetPixel(x, 25, ui::MakeArgb(255, (BYTE)x, 0, 0));
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 50; ++x) keys.SetPixel(x, y, kKeys);
        ASSERT_EQ(pic.CropImage(&keys, &bkg, RECT{100, 0, 200, 60}), 1);
        // Changed after the call: the picture keeps them as they were.
        bkg.SetPixel(160, 50, ui::MakeArgb(255, 1, 2, 3));
        keys.SetPixel(10, 10, ui::MakeArgb(255, 1, 2, 3));
    }
    EXPECT_FALSE(pic.HoldsPicture());  // not painted yet
    pic.MoveWindow(0, 0, 100, 60, FALSE);
    pic.ShowWindow(SW_SHOW);
    Pump();
    EXPECT_TRUE(pic.HoldsPicture());
    const ui::Bitmap first = ui::ReadWindowPixels(page.m_hWnd).Cut(RECT{0, 0, 100, 60});
    EXPECT_EQ(first.GetPixel(10, 10), kKeys);
    EXPECT_EQ(first.GetPixel(60, 50), kPage);
    EXPECT_EQ(first.GetPixel(55, 25), ui::MakeArgb(255, 155, 0, 0));  // the background's column 155
    EXPECT_EQ(first.GetPixel(75, 20), ui::MakeArgb(255, 255, 0, 0));  // the lit key

    pic.ReleasePicture();
    EXPECT_FALSE(pic.HoldsPicture());
    pic.Invalidate(FALSE);
    Pump();
    EXPECT_TRUE(pic.HoldsPicture());
    EXPECT_TRUE(ui::ReadWindowPixels(page.m_hWnd).Cut(RECT{0, 0, 100, 60}) == first);
    EXPECT_TRUE(pic.Render() == first);
    pic.DestroyWindow();
    page.DestroyWindow();
}

// The contrast ratio of two colours (relative luminance, sRGB).
double Contrast(ui::ARGB a, ui::ARGB b) {
    auto lum = [](ui::ARGB p) {
        auto ch = [](unsigned v) {
            const double c = v / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * ch(ui::ArgbR(p)) + 0.7152 * ch(ui::ArgbG(p)) + 0.0722 * ch(ui::ArgbB(p));
    };
    const double x = lum(a), y = lum(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// A lit key's label is drawn over its colour in white or black and stands 3:1 at least on it,
// whatever the key's shape (square, Shift, Enter, a tall keypad key, the space bar, an L-shaped
// outline key) and whether the colour is light or dark; of the outline key only what lies inside
// its outline is its label. Each key's label is read from the picture once: a picture shown again
// or lit in new colours reads none again, new images read them anew.
TEST_F(KbPictureTest, EveryLitKeysLabelStandsOutOfItsColourWhateverItsShape) {
    PaintedPage page;
    ASSERT_TRUE(page.CreateEx(0, "page", WS_POPUP | WS_VISIBLE, RECT{0, 300, 400, 500}, nullptr, 0));
    CKBColorDlg pic;
    ASSERT_TRUE(pic.CreatePicture(&page));
    const ui::ARGB kGround = ui::MakeArgb(255, 20, 20, 24), kFace = ui::MakeArgb(255, 46, 47, 52),
                   kInk = ui::MakeArgb(255, 200, 202, 208);
    const struct {
        const char* what;
        RECT key, label;
    } keys[] = {
        {"a square key", {10, 10, 44, 44}, {21, 22, 33, 32}},
        {"Shift", {50, 10, 132, 44}, {85, 22, 97, 32}},
        {"Enter", {140, 10, 222, 44}, {175, 22, 187, 32}},
        {"a tall keypad key", {230, 10, 264, 82}, {241, 41, 253, 51}},
        {"the space bar", {10, 88, 244, 122}, {121, 100, 133, 110}},
        {"an L-shaped outline key", {270, 10, 352, 78}, {314, 56, 326, 66}},
    };
    const int n = (int)std::size(keys);
    const POINT outline[7] = {{270, 10}, {352, 10}, {352, 78}, {290, 78}, {290, 44}, {270, 44}, {270, 10}};
    // Inside the outline key's rectangle but outside its outline: another key's label.
    const RECT beside{272, 60, 284, 70};
    ui::Bitmap bkg(360, 130, kGround), img(360, 130, kGround);
    auto fill = [&](const RECT& r, ui::ARGB c) {
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) img.SetPixel(x, y, c);
    };
    for (int i = 0; i + 1 < n; ++i) fill(keys[i].key, kFace);
    fill(RECT{270, 10, 352, 44}, kFace);
    fill(RECT{290, 44, 352, 78}, kFace);
    for (const auto& k : keys) fill(k.label, kInk);
    fill(beside, kInk);
    auto setup = std::make_unique<ST_KBPICTURE_SETUP>();
    setup->nMode = KB_PICTURE_LIGHT;
    setup->nKeyNum = n;
    for (int i = 0; i < n; ++i)
        setup->keys[i] = ST_KBCOLOR_KEY{RGB(255, 255, 255), 200, 0, 'A', 0, keys[i].key, nullptr};
    pic.Setup(*setup);
    pic.SetKeyPolygon(n - 1, outline, 7);
    ASSERT_EQ(pic.CropImage(&img, &bkg, RECT{0, 0, 360, 130}), 1);
    pic.MoveWindow(0, 0, 360, 130, FALSE);
    pic.ShowWindow(SW_SHOW);
    Pump();
    const ui::Bitmap unlitBeside = img.Cut(beside);
    for (COLORREF colour : {RGB(255, 255, 255), RGB(255, 240, 120), RGB(0, 120, 255), RGB(120, 0, 0)}) {
        for (int i = 0; i < n; ++i) pic.SetKeyColor(i, colour);
        Pump();
        const ui::Bitmap shown = pic.Render();
        for (const auto& k : keys) {
            SCOPED_TRACE(testing::Message() << k.what << " in " << std::hex << colour);
            // The face beside the label, and the label's pixels (its anti-aliased rim left out).
            const ui::ARGB face = shown.GetPixel(k.label.left - 5, k.label.top + 2);
            double weakest = 100;
            for (int y = k.label.top + 1; y < k.label.bottom - 1; ++y)
                for (int x = k.label.left + 1; x < k.label.right - 1; ++x)
                    weakest = std::min(weakest, Contrast(shown.GetPixel(x, y), face));
            EXPECT_NE(face, kFace) << "the key took no colour";
            EXPECT_GE(weakest, 3.0);
        }
        // What lies outside the outline is not the outline key's: no ink of it there.
        EXPECT_TRUE(pic.Render().Cut(beside) == unlitBeside) << std::hex << colour;
    }
    EXPECT_EQ(pic.LabelInksMade(), n);
    // Out of view and shown again: the same labels, none read again.
    const ui::Bitmap before = pic.Render();
    pic.ReleasePicture();
    pic.Invalidate(FALSE);
    Pump();
    EXPECT_TRUE(pic.Render() == before);
    EXPECT_EQ(pic.LabelInksMade(), n);
    // New images: read anew.
    ASSERT_EQ(pic.CropImage(&img, &bkg, RECT{0, 0, 360, 130}), 1);
    pic.Invalidate(FALSE);
    Pump();
    EXPECT_EQ(pic.LabelInksMade(), 2 * n);
    // Let go while hidden and given back (maybe other images): read anew.
    pic.ReleaseBackground();
    pic.RestoreBackground(&bkg, &img);
    pic.Invalidate(FALSE);
    Pump();
    EXPECT_EQ(pic.LabelInksMade(), 3 * n);
    EXPECT_TRUE(pic.Render() == before);
    pic.DestroyWindow();
    page.DestroyWindow();
}

// A preview engine that keeps what the picture hands it.
struct RecordingEngine : IEffectPreview {
    struct Log {
        std::vector<std::pair<UINT, UINT>> keys;
        int starts = 0, steps = 0;
        int lightOnStep = -1;  // the key each step lights, -1 for none
    };
    explicit RecordingEngine(Log* log) : log_(log) {}
    int Start(IKbPicture&, const ST_EFFECT* block) override {
        if (!block) return -1;
        ++log_->starts;
        return (int)block->interval;
    }
    bool Step(IKbPicture& picture) override {
        ++log_->steps;
        if (log_->lightOnStep >= 0) picture.SetKeyColor(log_->lightOnStep, RGB(0, 0, 255));
        return true;
    }
    bool OnKeyPress(IKbPicture&, UINT vk, UINT flag) override {
        log_->keys.push_back({vk, flag});
        return true;
    }
    const ST_EFFECT* Block() const override { return nullptr; }
    Log* log_;
};

TEST_F(KbPictureTest, KeyMessagesReachThePreviewAndDialogKeysStopThere) {
    RecordingEngine::Log log;
    const auto saved = gPageFactories.EffectPreview;
    gPageFactories.EffectPreview = [&log] { return std::make_unique<RecordingEngine>(&log); };
    struct Case {
        UINT msg;
        WPARAM vk;
        BOOL swallowed;
    } cases[] = {{WM_KEYDOWN, 13, TRUE},  {WM_KEYDOWN, 27, TRUE},   {WM_KEYUP, 32, TRUE},
                 {WM_KEYDOWN, 112, TRUE}, {WM_KEYDOWN, 'Q', FALSE}, {WM_KEYUP, 'Q', FALSE}};
    std::vector<std::pair<UINT, UINT>> want;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vk);
        MSG m{pic_.m_hWnd, c.msg, c.vk, 0, 0, {}};
        EXPECT_EQ(pic_.PreTranslateMessage(&m), c.swallowed);
        want.push_back({(UINT)c.vk, c.msg == WM_KEYUP ? KB_KEY_RELEASE : 0u});
    }
    // Each message once, as it came (the engine maps the generic modifiers).
    EXPECT_EQ(log.keys, want);
    gPageFactories.EffectPreview = saved;
}

TEST_F(KbPictureTest, ThePreviewStepsOnItsTimerOnlyInLightingMode) {
    RecordingEngine::Log log;
    const auto saved = gPageFactories.EffectPreview;
    gPageFactories.EffectPreview = [&log] { return std::make_unique<RecordingEngine>(&log); };
    pic_.StartPreview(nullptr);
    EXPECT_EQ(log.starts, 0);
    const ST_EFFECT block{sizeof(ST_EFFECT), 2, 70};
    pic_.StartPreview(&block);
    EXPECT_EQ(log.starts, 1);
    pic_.SendMessage(WM_TIMER, TIMER_EFFECT_PREVIEW, 0);
    EXPECT_EQ(log.steps, 0);  // key-picking mode
    pic_.SetMode(KB_PICTURE_LIGHT);
    pic_.SendMessage(WM_TIMER, TIMER_EFFECT_PREVIEW, 0);
    pic_.SendMessage(WM_TIMER, TIMER_EFFECT_PREVIEW, 0);
    EXPECT_EQ(log.steps, 2);
    // The brightness word keeps a level below 0, which draws as no light.
    pic_.SetKeyBright(kQ, -50);
    EXPECT_EQ(pic_.KeyBright(kQ), -50);
    pic_.SetKeyColor(kQ, RGB(255, 0, 0));
    EXPECT_EQ(pic_.Render().GetPixel(65, 25), kBkg);
    gPageFactories.EffectPreview = saved;
}

TEST_F(KbPictureTest, APreviewStepThatChangesNoKeyRepaintsNothing) {
    RecordingEngine::Log log;
    const auto saved = gPageFactories.EffectPreview;
    gPageFactories.EffectPreview = [&log] { return std::make_unique<RecordingEngine>(&log); };
    pic_.SetMode(KB_PICTURE_LIGHT);
    const ST_EFFECT block{sizeof(ST_EFFECT), 2, 50};
    pic_.StartPreview(&block);
    Pump();
    RECT dirty{};
    ASSERT_FALSE(GetUpdateRect(pic_.m_hWnd, &dirty));
    pic_.SendMessage(WM_TIMER, TIMER_EFFECT_PREVIEW, 0);
    EXPECT_EQ(log.steps, 1);
    EXPECT_FALSE(GetUpdateRect(pic_.m_hWnd, &dirty));
    // A step that changes a key's light repaints, once and then not again while it stays.
    log.lightOnStep = kQ;
    pic_.SendMessage(WM_TIMER, TIMER_EFFECT_PREVIEW, 0);
    EXPECT_TRUE(GetUpdateRect(pic_.m_hWnd, &dirty));
    Pump();
    pic_.SendMessage(WM_TIMER, TIMER_EFFECT_PREVIEW, 0);
    EXPECT_FALSE(GetUpdateRect(pic_.m_hWnd, &dirty));
    gPageFactories.EffectPreview = saved;
}

// Colours given many times a second (the music page): only the keys whose colour changed are
// painted again, each in its own box, to the pixels a whole repaint gives; the same colours again
// paint nothing.
TEST_F(KbPictureTest, ShownColoursRepaintOnlyTheKeysThatChanged) {
    pic_.SetMode(KB_PICTURE_LIGHT);
    Pump();
    auto window = [&] {
        Pump();
        return ui::ReadWindowPixels(parent_.m_hWnd).Cut(RECT{0, 0, 400, 200});
    };
    COLORREF colours[kKeys] = {RGB(255, 0, 0), 0, RGB(0, 0, 255), 0, RGB(0, 255, 0), 0};
    pic_.ShowKeyColors(kKeys, colours);
    EXPECT_TRUE(window() == pic_.Render());
    RECT dirty{};
    pic_.ShowKeyColors(kKeys, colours);
    EXPECT_FALSE(GetUpdateRect(pic_.m_hWnd, &dirty));

    // A mark between Q and the outline key, which only a paint of more than their boxes covers.
    const ui::ARGB mark = ui::MakeArgb(255, 255, 0, 255);
    HDC dc = GetDC(pic_.m_hWnd);
    dc->FillSolidRect(RECT{165, 15, 175, 25}, RGB(255, 0, 255));
    ReleaseDC(pic_.m_hWnd, dc);
    colours[kQ] = RGB(255, 255, 0);
    colours[kPoly] = RGB(0, 255, 255);
    pic_.ShowKeyColors(kKeys, colours);
    ASSERT_TRUE(GetUpdateRect(pic_.m_hWnd, &dirty));
    EXPECT_EQ(dirty, (RECT{48, 8, 262, 72}));  // two pixels round each key
    ui::Bitmap shown = window(), full = pic_.Render();
    EXPECT_EQ(shown.GetPixel(170, 20), mark);
    for (POINT p : {POINT{65, 25}, POINT{48, 8}, POINT{81, 41}, POINT{230, 40}, POINT{200, 40}, POINT{25, 25}})
        EXPECT_EQ(shown.GetPixel(p.x, p.y), full.GetPixel(p.x, p.y)) << p.x << "," << p.y;
    EXPECT_NE(full.GetPixel(65, 25), kBkg);
    pic_.Invalidate(FALSE);
    EXPECT_TRUE(window() == full);
}

}  // namespace
