// The skinned button on the headless presenter: what each state shows, with and without its image;
// caption colours and placement; the check mode; the click, double-click and inactive rules; the
// erase answer; the tip hand-over and the tip's look at a scale level.
#include <gtest/gtest.h>

#include <cstdlib>

#include "btn_test_util.h"
#include "controls/kit_font.h"
#include "controls/png_btn.h"
#include "controls/ui_helpers.h"
#include "core/message_ids.h"
#include "platform/base/clock.h"
#include "platform/ui/canvas.h"
#include "platform/ui/tooltip.h"

using namespace btntest;

namespace {

// Drives a real button window with injected pointer and key input, then checks the pixels read
// back, the messages its parent collected or the tip windows that exist. The fixture tests share
// four skin bitmaps and one button, which Make builds anew at kRc and every test then alters
// through its fields. The tip tests at the end bring the window layer up and down themselves. They
// run on a virtual clock, so the wait before a tip shows is advanced, not slept. There the order
// matters: layer up, windows made, windows gone with the inner block, layer down.
constexpr COLORREF kNr = RGB(200, 0, 0), kOv = RGB(0, 200, 0), kDn = RGB(0, 0, 200), kDis = RGB(200, 200, 0);
constexpr COLORREF kBk = RGB(64, 64, 64), kFill = RGB(0, 200, 200);
// In the parent's coordinates, 60 by 30 pixels. The literal points in the tests rest on it: (30,
// 25) and (40, 30) lie inside, (250, 150) outside, and images given directly to the button are
// made 60 by 30.
constexpr RECT kRc{10, 10, 70, 40};

class PngBtnTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // Whole-window skins, one colour per state, each pixel also telling its place (the cut must
        // take the button's own piece).
        for (auto [img, c] : {std::pair{&nr_, kNr}, {&ov_, kOv}, {&dn_, kDn}, {&dis_, kDis}}) {
            *img = ui::Bitmap(300, 200, Opaque(c));
            // The mark is at (10, 10) of the skin, so it shows at the button's top left corner
            // only if the cut starts there. A cut from (0, 0) would put it at (20, 20) of the
            // parent instead.
            img->SetPixel(kRc.left, kRc.top, ui::MakeArgb(255, 1, 2, 3));
        }
    }
    void TearDown() override {
        // Without this the button would live until the fixture object is destroyed, which is after
        // the base class has torn down.
        btn_.reset();
        UiTest::TearDown();
    }
    // Replaces the fixture's button, so a reference from an earlier call is dead afterwards. The
    // old button is destroyed before the new window is created, so two never stand at kRc
    // together. With images false no state picture is set at all, the disabled one included.
    CPngBtn& Make(bool images) {
        btn_ = std::make_unique<CPngBtn>();
        create_png_button(btn_.get(), &parent, images ? &nr_ : nullptr, images ? &ov_ : nullptr,
                          images ? &dn_ : nullptr, FALSE, FALSE, nullptr, kRc);
        // The disabled picture is not among the arguments of the creation call above, so it is cut
        // here from the same rectangle and handed to the button, which owns it.
        if (images) btn_->m_pImgDisabled = crop_bitmap(&dis_, kRc.left, kRc.top, kRc.right, kRc.bottom);
        Pump();
        return *btn_;
    }
    ui::Bitmap nr_, ov_, dn_, dis_;
    std::unique_ptr<CPngBtn> btn_;
};

// Down includes the hover: the tests move the pointer over the button before they press.
enum class Act { None, Over, Down, Disabled };

struct StateCase {
    const char* name;
    bool checkMode;
    bool checked;
    Act act;
    // 0 means no fill: the checked rows with 0 expect the pressed picture, not black.
    COLORREF checkedFill;
    COLORREF withImages;
    COLORREF withoutImages;  // what shows when no state image was given
};

// The rows fix which state wins: disabled over checked, checked over hovered. In check mode a
// press shows only the hover picture, while a checked button shows the pressed picture in either
// mode. A fill takes the place of the picture, and shows even where there is none.
const StateCase kStates[] = {
    {"normal", false, false, Act::None, 0, kNr, kBk},
    {"over", false, false, Act::Over, 0, kOv, kBk},
    {"pressed", false, false, Act::Down, 0, kDn, kBk},
    {"disabled", false, false, Act::Disabled, 0, kDis, kBk},
    {"checked push button", false, true, Act::None, 0, kDn, kBk},
    {"checked push button, over", false, true, Act::Over, 0, kDn, kBk},
    {"check button", true, false, Act::None, 0, kNr, kBk},
    {"check button, over", true, false, Act::Over, 0, kOv, kBk},
    {"check button ignores the press", true, false, Act::Down, 0, kOv, kBk},
    {"check button, disabled", true, false, Act::Disabled, 0, kDis, kBk},
    {"check button, checked", true, true, Act::None, 0, kDn, kBk},
    {"check button, checked and over", true, true, Act::Over, 0, kDn, kBk},
    {"check button, checked and disabled", true, true, Act::Disabled, 0, kDis, kBk},
    {"check button, checked with a fill", true, true, Act::None, kFill, kFill, kFill},
};

TEST_F(PngBtnTest, EveryStateShowsItsImageOrOnlyTheBackground) {
    for (const StateCase& c : kStates) {
        for (bool images : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (images ? ", images" : ", no images"));
            CPngBtn& b = Make(images);
            b.m_clrBk = kBk;
            b.m_bCheckMode = c.checkMode;
            b.m_bChecked = c.checked;
            b.m_clrCheckedFill = c.checkedFill;
            // The fields were written directly, after Make had already pumped the first paint, so
            // the repaint is asked for here.
            b.Invalidate();
            if (c.act == Act::Over || c.act == Act::Down) Move(30, 25);
            if (c.act == Act::Down) Button(true, 30, 25);
            if (c.act == Act::Disabled) b.EnableWindow(FALSE);
            const ui::Bitmap px = Pixels();
            // This point is 30 pixels right of and 20 below the button's corner, clear of the
            // marked pixel, so it gives the plain colour of the state.
            EXPECT_EQ(px.GetPixel(40, 30), Opaque(images ? c.withImages : c.withoutImages));
            // The fill covers the marked pixel too, so that row is left out of this check.
            if (images && c.withImages != kFill) {  // the button's own piece of the skin
                EXPECT_EQ(px.GetPixel(kRc.left, kRc.top), ui::MakeArgb(255, 1, 2, 3));
            }
            // The release and the move away keep the press and the hover from carrying over into
            // the next case, whose button stands at the same place.
            if (c.act == Act::Down) Button(false, 30, 25);
            Move(250, 150);
        }
    }
}

TEST_F(PngBtnTest, ADisabledButtonWithoutADisabledPictureShowsItsNormalOne) {
    CPngBtn& b = Make(true);
    // Make has set this picture; without it the button has to fall back to the normal one, and the
    // marked pixel below shows that it is again the button's own piece.
    b.m_pImgDisabled.reset();
    b.EnableWindow(FALSE);
    const ui::Bitmap px = Pixels();
    EXPECT_EQ(px.GetPixel(40, 30), Opaque(kNr));
    EXPECT_EQ(px.GetPixel(kRc.left, kRc.top), ui::MakeArgb(255, 1, 2, 3));
}

TEST_F(PngBtnTest, EachPaintReplacesTheWholeButtonAndTheEraseIsAnsweredWithoutErasing) {
    CPngBtn& b = Make(false);  // no image, no background: the memory bitmap alone
    ui::Bitmap px = Pixels();
    EXPECT_EQ(px.GetPixel(40, 30), Opaque(RGB(0, 0, 0)));
    // The right edge is exclusive: column 70 is the first one outside the button and must still
    // show the parent's fill.
    EXPECT_EQ(px.GetPixel(kRc.right, 30), Opaque(kParentFill));
    EXPECT_EQ(SendMessage(b.m_hWnd, WM_ERASEBKGND, 0, 0), TRUE);
    EXPECT_EQ(SendMessage(parent.m_hWnd, WM_USER + 999, 0, 0), 0);
    // A hover repaints the button alone, from its memory bitmap: the parent is not painted over it.
    b.m_pImgOver = std::make_unique<ui::Bitmap>(60, 30, Opaque(kOv));
    Move(30, 25);
    EXPECT_EQ(Pixels().GetPixel(40, 30), Opaque(kOv));
    Move(250, 150);  // the leave notice ends the hover
    EXPECT_EQ(b.m_bOver, 0);
    EXPECT_EQ(Pixels().GetPixel(40, 30), Opaque(RGB(0, 0, 0)));
}

// The caption pixel that differs most from the background.
ui::ARGB Ink(const ui::Bitmap& px, const RECT& r, ui::ARGB bk, int* leftmost = nullptr) {
    // If no pixel differs, the background itself is returned and leftmost stays at r.right, so a
    // missing caption fails the colour checks instead of passing unseen.
    ui::ARGB best = bk;
    int bestD = 0;
    if (leftmost) *leftmost = r.right;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            ui::ARGB p = px.GetPixel(x, y);
            // The distance is the sum over the three channels. Against black a full green pixel
            // scores 255 and a half-covered edge pixel about half that, so the strongest pixel is
            // the one nearest the pure text colour.
            int d = std::abs(ui::ArgbR(p) - ui::ArgbR(bk)) + std::abs(ui::ArgbG(p) - ui::ArgbG(bk)) +
                    std::abs(ui::ArgbB(p) - ui::ArgbB(bk));
            // The left edge counts even the faintest difference, unlike the colour, which comes
            // from the strongest pixel.
            if (d > 0 && leftmost && x < *leftmost) *leftmost = x;
            if (d > bestD) bestD = d, best = p;
        }
    return best;
}

// Even the strongest pixel of a glyph may be blended with the background, hence the tolerance of
// 40 for each channel. For RGB(80, 80, 255) a red value from 40 to 120 passes, while the 255 of
// the hover colour does not.
void ExpectNear(ui::ARGB got, COLORREF want) {
    EXPECT_NEAR(ui::ArgbR(got), GetRValue(want), 40);
    EXPECT_NEAR(ui::ArgbG(got), GetGValue(want), 40);
    EXPECT_NEAR(ui::ArgbB(got), GetBValue(want), 40);
}

TEST_F(PngBtnTest, CaptionTakesTheColourOfItsStateAndItsPlaceFromTheMargin) {
    gVar.clrBtnTxtNr = RGB(0, 255, 0);
    gVar.clrBtnTxtOv = RGB(255, 0, 0);
    gVar.clrBtnTxtDn = RGB(80, 80, 255);
    // A checked button takes the pressed colour and a disabled one keeps the normal colour. The
    // inactive colour wins over the hover, which the last row checks with the pointer on the
    // button.
    struct {
        const char* name;
        Act act;
        bool checked, inactive;
        COLORREF want;
    } cases[] = {
        {"normal", Act::None, false, false, RGB(0, 255, 0)},
        {"over", Act::Over, false, false, RGB(255, 0, 0)},
        {"pressed", Act::Down, false, false, RGB(80, 80, 255)},
        {"checked", Act::None, true, false, RGB(80, 80, 255)},
        {"disabled", Act::Disabled, false, false, RGB(0, 255, 0)},
        {"inactive", Act::None, false, true, CPngBtn::kInactiveText},
        {"inactive, over", Act::Over, false, true, CPngBtn::kInactiveText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPngBtn& b = Make(false);
        b.SetText("MMMM", 0, 0);
        b.m_bChecked = c.checked;
        b.m_bInactive = c.inactive;
        if (c.act != Act::None && c.act != Act::Disabled) Move(40, 25);
        if (c.act == Act::Down) Button(true, 40, 25);
        if (c.act == Act::Disabled) b.EnableWindow(FALSE);
        // Without images and without a background colour the button is black, so black is what the
        // ink is measured against.
        ExpectNear(Ink(Pixels(), kRc, Opaque(0)), c.want);
        if (c.act == Act::Down) Button(false, 40, 25);
        Move(250, 150);
    }
    // Margin 0 centres the caption; 1 puts it one pixel from the left edge, left-aligned.
    CPngBtn& b = Make(false);
    int centred = 0, left = 0;
    b.SetText("M", 0, 0);
    Ink(Pixels(), kRc, Opaque(0), &centred);
    b.SetText("M", 1, 0);
    Ink(Pixels(), kRc, Opaque(0), &left);
    // The button is 60 pixels wide, so a single centred letter starts well past its twentieth
    // column. With margin 1 the ink may start one to three columns in, which leaves room for the
    // blank strip at the letter's left.
    EXPECT_GT(centred - kRc.left, 20);
    EXPECT_LE(left - kRc.left, 3);
    EXPECT_GE(left - kRc.left, 1);
}

TEST_F(PngBtnTest, ACheckButtonThatTogglesOnPressShowsTheParentItsNewState) {
    CPngBtn& b = Make(true);
    b.m_bCheckMode = 1;
    b.m_bToggleOnClick = 1;
    std::vector<int32_t> seen;
    // The state is read while the parent handles the click, not afterwards, so the test fails if
    // the button toggles only once the parent has been told.
    parent.onNotice = [&](const MSG& m) {
        if (m.message == WM_COMMAND) seen.push_back(b.m_bChecked);
    };
    for (int x : {30, 60}) {  // apart, so that the second press is no double-click
        Move(x, 25);
        Button(true, x, 25);
        Button(false, x, 25);
        Move(250, 150);
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(parent.notices[0].wParam, MAKEWPARAM(0, BN_CLICKED));
    EXPECT_EQ(parent.notices[0].lParam, (LPARAM)b.m_hWnd);
    // Without the toggle only SetCheck changes it, and it repaints.
    b.m_bToggleOnClick = 0;
    Move(30, 25);
    Button(true, 30, 25);
    Button(false, 30, 25);
    Move(250, 150);
    EXPECT_EQ(b.m_bChecked, 0);
    b.SetCheck(TRUE);
    // There is no Invalidate here: SetCheck itself has to bring the new picture up.
    EXPECT_EQ(Pixels().GetPixel(40, 30), Opaque(kDn));
}

TEST_F(PngBtnTest, ClicksReleasedOutsideOrOnAnInactiveButtonAreNoClicks) {
    CPngBtn& b = Make(true);
    Move(30, 25);
    Button(true, 30, 25);
    Move(250, 150);  // still captured: the button shows itself released (and hovered until the release)
    EXPECT_EQ(Pixels().GetPixel(40, 30), Opaque(kOv));
    // The button still holds the capture, so it gets this release although the pointer is outside.
    // It must end the press without telling the parent.
    Button(false, 250, 150);
    EXPECT_TRUE(parent.notices.empty());
    // One pixel away from the last point, so the pointer really moves once the capture has ended
    // and the hover can end.
    Move(251, 150);
    EXPECT_EQ(Pixels().GetPixel(40, 30), Opaque(kNr));
    b.m_bInactive = 1;
    // With this flag on as well, the two quick clicks below could give both kinds of notice, so an
    // empty list shows that the inactive state holds back the double-click too.
    b.m_bNotifyDblClk = 1;
    for (int i = 0; i < 2; ++i) {
        Button(true, 30, 25);
        Button(false, 30, 25);
    }
    EXPECT_TRUE(parent.notices.empty());
    EXPECT_EQ(GetCapture(), nullptr);
    // Nor Space on the focused button, nor a click asked for by message.
    ::SetFocus(b.m_hWnd);
    ui::InjectKeyVk(VK_SPACE, true);
    ui::InjectKeyVk(VK_SPACE, false);
    Pump();
    SendMessage(b.m_hWnd, BM_CLICK, 0, 0);
    EXPECT_TRUE(parent.notices.empty());
    // The counter-check: the same key on the same focused button now gives exactly one click, so
    // the empty lists above came from the inactive flag and not from input that never arrived.
    b.m_bInactive = 0;
    ui::InjectKeyVk(VK_SPACE, true);
    ui::InjectKeyVk(VK_SPACE, false);
    Pump();
    EXPECT_EQ(parent.notices.size(), 1u);
}

TEST_F(PngBtnTest, ADoubleClickPostsTheButtonAndItsValueWhenAskedTo) {
    CPngBtn& b = Make(true);
    // Comes back as the lParam of the double-click notice, so a parent can tell which item was
    // meant.
    b.m_nValue = 42;
    auto doubleClick = [&] {
        parent.notices.clear();
        Move(30, 25);
        for (int i = 0; i < 2; ++i) {
            Button(true, 30, 25);
            Button(false, 30, 25);
        }
        Move(250, 150);
    };
    doubleClick();
    ASSERT_EQ(parent.notices.size(), 2u);  // two clicks, no notice
    EXPECT_EQ(parent.notices[1].message, WM_COMMAND);
    b.m_bNotifyDblClk = 1;
    doubleClick();
    // The double-click notice is added to the clicks and replaces neither. The order is click,
    // double-click, click, because the second press gives the notice and only its release gives
    // the second click.
    ASSERT_EQ(parent.notices.size(), 3u);
    EXPECT_EQ(parent.notices[1].message, WM_PNGBTN_DBLCLK);
    EXPECT_EQ(parent.notices[1].wParam, (WPARAM)b.m_hWnd);
    EXPECT_EQ(parent.notices[1].lParam, 42);
    EXPECT_EQ(parent.notices[2].message, WM_COMMAND);
}

TEST_F(PngBtnTest, IconAndImagesFollowTheirFlags) {
    CPngBtn& b = Make(true);
    ui::Bitmap icon(10, 6, Opaque(RGB(255, 255, 255)));
    EXPECT_FALSE(b.SetIcon(nullptr, 5, 5));
    // The -1 asks for vertical centring, while the 4 is taken as it is, as the distance from the
    // left edge.
    ASSERT_TRUE(b.SetIcon(&icon, 4, -1));
    b.Invalidate();
    ui::Bitmap px = Pixels();
    // Centred vertically: (30 - 6) / 2 = 12.
    EXPECT_EQ(px.GetPixel(kRc.left + 4, kRc.top + 12), Opaque(RGB(255, 255, 255)));
    EXPECT_EQ(px.GetPixel(kRc.left + 4, kRc.top + 11), Opaque(kNr));
    // The button is not checked, so with this flag the icon must vanish and the normal picture
    // show in its place.
    b.m_bIconWhenChecked = 1;
    b.Invalidate();
    EXPECT_EQ(Pixels().GetPixel(kRc.left + 4, kRc.top + 12), Opaque(kNr));
    // The second normal image only with its flag; the over image shifted with m_bOverShift.
    b.m_pImgNormal2 = std::make_unique<ui::Bitmap>(60, 30, Opaque(kFill));
    b.Invalidate();
    EXPECT_EQ(Pixels().GetPixel(40, 30), Opaque(kNr));
    b.m_bUseNormal2 = 1;
    b.Invalidate();
    EXPECT_EQ(Pixels().GetPixel(40, 30), Opaque(kFill));
    b.m_bOverShift = 1;
    // The shifted picture leaves the button's first column uncovered. A background colour of its
    // own makes that column tell: column 10 shows the background and column 11 already the hover
    // picture.
    b.m_clrBk = kBk;
    Move(30, 25);
    px = Pixels();
    EXPECT_EQ(px.GetPixel(kRc.left, kRc.top + 5), Opaque(kBk));
    EXPECT_EQ(px.GetPixel(kRc.left + 1, kRc.top + 5), Opaque(kOv));
}

// A tip that records what the button hands it.
struct RecordingTip : IBtnTip {
    // Both lists belong to the test, so it can read them without reaching into a tip that the
    // button owns. The pointers start out unset, so the factory has to fill them before it hands
    // the tip over.
    std::vector<std::string>* texts;
    std::vector<UINT>* relayed;
    void SetText(const std::string& t) override { texts->push_back(t); }
    void Relay(const MSG& m) override { relayed->push_back(m.message); }
};

TEST_F(PngBtnTest, TheTipIsMadeOnceThroughTheFactoryAndGetsTextAndMessages) {
    std::vector<std::string> texts;
    std::vector<UINT> relayed;
    int made = 0;
    SetBtnTipFactory([&](HWND) {
        ++made;
        auto t = std::make_unique<RecordingTip>();
        t->texts = &texts;
        t->relayed = &relayed;
        return t;
    });
    CPngBtn& b = Make(true);
    // An empty text neither makes a tip nor reaches one: the list checked below starts with
    // "Save".
    b.SetTooltip("");
    b.SetTooltip("Save");
    b.SetTooltip("Save all");
    Move(30, 25);
    Button(true, 30, 25);
    Button(false, 30, 25);
    // The factory refers to this test's local variables, so it is taken back before they go; a
    // later button would otherwise call into dead ones.
    SetBtnTipFactory(nullptr);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(texts, (std::vector<std::string>{"Save", "Save all"}));
    // Only the presence of each message is checked, since the button may relay others as well or
    // the same one several times.
    for (UINT m : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP})
        EXPECT_NE(std::find(relayed.begin(), relayed.end(), m), relayed.end()) << m;
}

// A tip that shows the caption follows a caption set anew (a language change); a tip of its own
// stays, and an empty caption leaves the tip.
TEST_F(PngBtnTest, ATipThatShowsTheCaptionFollowsItAndOneOfItsOwnStays) {
    std::vector<std::string> texts;
    std::vector<UINT> relayed;
    SetBtnTipFactory([&](HWND) {
        auto t = std::make_unique<RecordingTip>();
        t->texts = &texts;
        t->relayed = &relayed;
        return t;
    });
    CPngBtn& b = Make(true);
    b.SetText("Upload", 0, 0);
    b.SetTooltip("Upload");
    b.SetText("Hochladen", 0, 0);
    b.SetText("", 0, 0);
    EXPECT_EQ(b.m_strTip, "Hochladen");
    // The caption was emptied just before, so it no longer equals the tip "Hochladen", and the tip
    // now counts as one of its own. That is why "Senden" is missing from the list below.
    b.SetText("Senden", 0, 0);
    b.SetTooltip("Send the feedback");
    b.SetText("Send", 0, 0);
    SetBtnTipFactory(nullptr);
    EXPECT_EQ(b.m_strTip, "Send the feedback");
    EXPECT_EQ(texts, (std::vector<std::string>{"Upload", "Hochladen", "Send the feedback"}));
}

TEST(PngBtnTip, TheDefaultTipIsTheWindowLayersTooltipOverTheButton) {
    base::ScopedVirtualClock clock;
    clock->SetGraceMs(1);
    // Fontconfig reads this variable when it starts up, so it is set before the window layer is
    // initialised. The 1 overwrites a value already in the environment.
    setenv("FONTCONFIG_FILE", QUILL_UI_TEST_DIR "/fonts.conf", 1);
    ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
    {
        ParentWnd parent;
        parent.CreateEx(0, "parent", WS_POPUP | WS_VISIBLE, RECT{100, 100, 400, 300}, nullptr, 0);
        CPngBtn b;
        // SetTooltip is not called in this test: the text given on creation has to be enough for
        // the tip.
        create_png_button(&b, &parent, nullptr, nullptr, nullptr, FALSE, TRUE, "Export", kRc);
        ui::InjectMouseMove(parent.m_hWnd, POINT{30, 25});
        Pump();
        // The tip appears once the pointer has rested for the double-click time. Advancing the
        // clock makes the timer due, and the Pump after it delivers it.
        clock->AdvanceMs(GetDoubleClickTime());
        Pump();
        HWND tipWnd = nullptr;
        for (HWND h : GetTopLevelWindows())
            if (auto* t = dynamic_cast<CToolTipCtrl*>(CWnd::FromHandle(h)); t && t->IsShown()) {
                EXPECT_EQ(t->ShownText(), "Export");
                tipWnd = h;
            }
        EXPECT_NE(tipWnd, nullptr);
    }
    ui::Shutdown();
}

// The tip windows that exist, and the text of the shown one.
std::pair<int, std::string> TipWindows() {
    // The count includes hidden tip windows, while the text comes from a shown one. So {1, ""}
    // means that a tip window exists but is still waiting or hidden.
    int n = 0;
    std::string shown;
    for (HWND h : GetTopLevelWindows())
        if (auto* t = dynamic_cast<CToolTipCtrl*>(CWnd::FromHandle(h))) {
            ++n;
            if (t->IsShown()) shown = t->ShownText();
        }
    return {n, shown};
}

TEST(PngBtnTip, OneTipWindowPerTopLevelWindowIsMadeWhenThePointerFirstComesOverAButton) {
    base::ScopedVirtualClock clock;
    clock->SetGraceMs(1);
    setenv("FONTCONFIG_FILE", QUILL_UI_TEST_DIR "/fonts.conf", 1);
    ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
    {
        // Declared before the buttons, so that the buttons, destroyed in reverse order, go before
        // their parents.
        ParentWnd parent, other;
        parent.CreateEx(0, "parent", WS_POPUP | WS_VISIBLE, RECT{100, 100, 400, 300}, nullptr, 0);
        other.CreateEx(0, "other", WS_POPUP | WS_VISIBLE, RECT{500, 100, 800, 300}, nullptr, 0);
        CPngBtn a, b, plain, elsewhere;
        create_png_button(&a, &parent, nullptr, nullptr, nullptr, FALSE, TRUE, "Export", kRc);
        create_png_button(&b, &parent, nullptr, nullptr, nullptr, FALSE, TRUE, "Import", RECT{100, 10, 160, 40});
        create_png_button(&plain, &parent, nullptr, nullptr, nullptr, FALSE, TRUE, nullptr, RECT{10, 100, 70, 130});
        create_png_button(&elsewhere, &other, nullptr, nullptr, nullptr, FALSE, TRUE, "Other", kRc);
        a.SetTooltip("Export");
        b.SetTooltip("Import");
        elsewhere.SetTooltip("Other");
        Pump();
        // Having a text is not enough: no tip window may exist before the pointer has come over a
        // button.
        EXPECT_EQ(TipWindows().first, 0);
        // A button without a text makes none.
        ui::InjectMouseMove(parent.m_hWnd, POINT{30, 115});
        Pump();
        EXPECT_EQ(TipWindows().first, 0);
        auto rest = [&](HWND w, POINT p) {
            ui::InjectMouseMove(w, p);
            Pump();
            clock->AdvanceMs(GetDoubleClickTime());
            Pump();
            return TipWindows();
        };
        EXPECT_EQ(rest(parent.m_hWnd, POINT{30, 25}), std::make_pair(1, std::string("Export")));
        // The next button of the window shows its own text in the same tip window, after the same wait.
        ui::InjectMouseMove(parent.m_hWnd, POINT{120, 25});
        Pump();
        // The move hides the first text at once, and the count stays at 1, so the window is reused
        // and not made anew.
        EXPECT_EQ(TipWindows(), std::make_pair(1, std::string()));
        clock->AdvanceMs(GetDoubleClickTime());
        Pump();
        EXPECT_EQ(TipWindows(), std::make_pair(1, std::string("Import")));
        // Another top-level window gets a tip window of its own.
        EXPECT_EQ(rest(other.m_hWnd, POINT{30, 25}).first, 2);
        // The tip window goes with the last button of its window.
        a.DestroyWindow();
        b.DestroyWindow();
        Pump();
        // The window that is left belongs to the other parent. The button without a text still
        // stands in the first parent, but it does not keep that parent's tip window alive.
        EXPECT_EQ(TipWindows().first, 1);
    }
    ui::Shutdown();
}

// A button's tip reads in the kit's font and, at a scale level above 0, its padding and its
// distance below the pointer grow by the display scale factor, as the window layer's tooltip grows
// them; at level 0 the factor is not used.
TEST(PngBtnTip, TheTipIsInTheKitsFontAndGrowsWithTheFactorAtALevelAboveZero) {
    base::ScopedVirtualClock clock;
    clock->SetGraceMs(1);
    setenv("FONTCONFIG_FILE", QUILL_UI_TEST_DIR "/fonts.conf", 1);
    ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
    const int oldLevel = gVar.nScaleLevel;
    const float oldFactor = gScaleFactor;
    ui::Font kit(22, FW_SEMIBOLD, "MS Shell Dlg");
    HFONT kitFont = &kit;
    // The global holds the address of a local handle, which in turn points at a local font. Both
    // have to outlive every window that draws with them, and the global is cleared before the test
    // ends.
    gpKitFont2 = &kitFont;
    const std::string text = "Export";
    SIZE textSize{};
    {
        ui::MemCanvas m(1, 1);
        m.SelectFont(&kit);
        // DT_CALCRECT draws nothing and writes the size needed into the rectangle. The width of
        // 4000 leaves the text ample room on one line.
        RECT r{0, 0, 4000, 0};
        m.DrawText(text, &r, DT_CALCRECT | DT_NOPREFIX);
        textSize = SIZE{r.right - r.left, r.bottom - r.top};
    }
    struct Tip {
        SIZE size;
        int below;
        int fontHeight;
    };
    // Sets the scale before any window is made and builds a fresh parent and button for each call,
    // so no tip made under an earlier scale is measured again.
    auto tipAt = [&](int level, float factor) {
        gVar.nScaleLevel = level;
        gScaleFactor = factor;
        Tip t{};
        ParentWnd parent;
        parent.CreateEx(0, "parent", WS_POPUP | WS_VISIBLE, RECT{100, 100, 400, 300}, nullptr, 0);
        CPngBtn b;
        create_png_button(&b, &parent, nullptr, nullptr, nullptr, FALSE, TRUE, text.c_str(), kRc);
        b.SetTooltip(text);
        ui::InjectMouseMove(parent.m_hWnd, POINT{30, 25});
        Pump();
        // Recording starts only after the hover has been handled and just before the wait ends, so
        // it catches the tip's first paint.
        ui::StartDrawRecording();
        clock->AdvanceMs(GetDoubleClickTime());
        Pump();
        for (const ui::Drawn& d : ui::StopDrawRecording())
            if (d.text && d.str == text && d.fontHeight != 0) t.fontHeight = d.fontHeight;
        POINT pointer{};
        GetCursorPos(&pointer);
        for (HWND h : GetTopLevelWindows())
            if (auto* tip = dynamic_cast<CToolTipCtrl*>(CWnd::FromHandle(h)); tip && tip->IsShown()) {
                RECT r{};
                GetWindowRect(h, &r);
                t.size = SIZE{r.right - r.left, r.bottom - r.top};
                // Both values are in screen coordinates, so the difference is how far the tip's
                // top edge lies below the pointer.
                t.below = r.top - pointer.y;
            }
        // The size stays 0 if no shown tip was found. It is an EXPECT because an ASSERT returns
        // without a value, which a lambda that returns a Tip cannot do.
        EXPECT_GT(t.size.cx, 0) << "no tip shown";
        return t;
    };
    // At level 0 the tip is as made but for its font: the padding and distance the factor grows.
    const Tip made = tipAt(0, 1.5f);
    EXPECT_EQ(made.fontHeight, kit.Height());
    // Two pixels of each dimension do not grow with the factor. They are taken off before the
    // padding is halved and added back unscaled in the expectations below.
    const int padX = (made.size.cx - 2 - textSize.cx) / 2, padY = (made.size.cy - 2 - textSize.cy) / 2;
    EXPECT_GT(padX, 0);
    EXPECT_GT(padY, 0);
    for (const auto& [level, factor] : {std::pair{1, 1.5f}, {2, 1.75f}}) {
        SCOPED_TRACE(level);
        const Tip t = tipAt(level, factor);
        EXPECT_EQ(t.fontHeight, kit.Height());
        // The padding of one side is scaled and cut to a whole number before it is doubled: 3 at a
        // factor of 1.5 gives 4 for each side and so 8 in all, not 9.
        EXPECT_EQ(t.size.cx, textSize.cx + 2 * (int)(padX * factor) + 2);
        EXPECT_EQ(t.size.cy, textSize.cy + 2 * (int)(padY * factor) + 2);
        EXPECT_EQ(t.below, (int)(made.below * factor));
    }
    gpKitFont2 = nullptr;
    // The scale level and factor are globals that other tests read too, so the values kept at the
    // start are put back.
    gVar.nScaleLevel = oldLevel;
    gScaleFactor = oldFactor;
    ui::Shutdown();
}

}  // namespace
