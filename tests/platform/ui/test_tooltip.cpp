// The tooltip control on the virtual clock: its show delay (the default and a set one), the move
// from tool to tool, hiding on leave, on a click and after the auto-pop time; its look (font and
// growth factor).
#include "platform/base/clock.h"
#include "platform/ui/canvas.h"
#include "platform/ui/font.h"
#include "platform/ui/input.h"
#include "platform/ui/tooltip.h"
#include "ui_test_util.h"

using namespace uitest;

namespace {

class TooltipTest : public HeadlessTest {
protected:
    void SetUp() override {
        clock_ = std::make_unique<base::ScopedVirtualClock>();
        (*clock_)->SetGraceMs(1);
        HeadlessTest::SetUp();
        MakeTop(top, {100, 100, 500, 300});
        MakeChild(a, top.m_hWnd, {10, 10, 60, 40}, 1);
        MakeChild(b, top.m_hWnd, {100, 10, 150, 40}, 2);
        ASSERT_TRUE(tip.Create(a.m_hWnd));
        tip.AddTool(a.m_hWnd, "first tool");
        tip.AddTool(b.m_hWnd, "second tool");
        // The tools relay their mouse messages, as a button does from its PreTranslateMessage.
        a.pre = b.pre = [this](MSG* m) {
            tip.RelayEvent(m);
            return FALSE;
        };
        Pump();
    }
    void TearDown() override {
        tip.DestroyWindow();
        HeadlessTest::TearDown();
        clock_.reset();
    }
    void Move(int x, int y) {
        ui::InjectMouseMove(top.m_hWnd, POINT{x, y});
        Pump();
    }
    void Advance(int ms) {
        (*clock_)->AdvanceMs(ms);
        Pump();
    }
    std::unique_ptr<base::ScopedVirtualClock> clock_;
    LogWnd top, a, b;
    CToolTipCtrl tip;
};

TEST_F(TooltipTest, ShowsAfterTheInitialDelayAndHidesOnLeave) {
    EXPECT_EQ(tip.GetDelayTime(TTDT_INITIAL), (int)GetDoubleClickTime());
    EXPECT_EQ(tip.GetDelayTime(TTDT_AUTOPOP), 10 * (int)GetDoubleClickTime());
    Move(20, 20);
    Advance(GetDoubleClickTime() - 1);
    EXPECT_FALSE(tip.IsShown());
    Advance(1);
    ASSERT_TRUE(tip.IsShown());
    EXPECT_EQ(tip.ShownText(), "first tool");
    // A top-level window of its own, below the pointer, never active.
    HWND w = tip.m_hWnd;
    EXPECT_EQ(GetAncestorRoot(w), w);
    EXPECT_NE(GetActiveWindow(), w);
    RECT r{};
    GetWindowRect(w, &r);
    EXPECT_GT(r.top, 100 + 20);
    // The pointer goes to a part of the window that is no tool: hidden, with no message from the
    // tool (the tooltip watches the pointer itself).
    ui::InjectMouseMove(top.m_hWnd, POINT{80, 150});
    Pump();
    Advance(100);
    EXPECT_FALSE(tip.IsShown());
}

TEST_F(TooltipTest, ASetDelayRestartsWithEachMoveAndMovesBetweenToolsAtOnce) {
    tip.SetDelayTime(1000);
    EXPECT_EQ(tip.GetDelayTime(TTDT_AUTOPOP), 10000);
    Move(20, 20);
    Advance(600);
    Move(22, 20);  // the pointer must rest for the whole delay
    Advance(600);
    EXPECT_FALSE(tip.IsShown());
    Advance(400);
    EXPECT_TRUE(tip.IsShown());
    Move(110, 20);
    EXPECT_EQ(tip.ShownText(), "second tool");
    // A click hides it, and it stays hidden over that tool.
    ui::InjectMouseButton(top.m_hWnd, ui::MouseButton::Left, true, POINT{110, 20});
    ui::InjectMouseButton(top.m_hWnd, ui::MouseButton::Left, false, POINT{110, 20});
    Pump();
    EXPECT_FALSE(tip.IsShown());
    Move(112, 20);
    Advance(2000);
    EXPECT_FALSE(tip.IsShown());
}

TEST_F(TooltipTest, AutoPopsAndAnInactiveTipShowsNothing) {
    Move(20, 20);
    Advance(GetDoubleClickTime());
    ASSERT_TRUE(tip.IsShown());
    Advance(GetDoubleClickTime() * 10);
    EXPECT_FALSE(tip.IsShown());
    tip.Activate(FALSE);
    Move(110, 20);
    Advance(5000);
    EXPECT_FALSE(tip.IsShown());
    tip.Activate(TRUE);
    tip.UpdateTipText("changed", b.m_hWnd);
    Move(112, 20);
    Advance(GetDoubleClickTime());
    EXPECT_EQ(tip.ShownText(), "changed");
    tip.DelTool(b.m_hWnd);
    EXPECT_FALSE(tip.IsShown());
    EXPECT_EQ(tip.GetToolCount(), 1);
}

// The text's size in a font, as a one-line tip lays it out.
SIZE TextSize(const std::string& text, HFONT font) {
    ui::MemCanvas m(1, 1);
    m.SelectFont(font);
    RECT r{0, 0, 4000, 0};
    m.DrawText(text, &r, DT_CALCRECT | DT_NOPREFIX);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

// A tip in a font of its own and grown by a factor: the window holds the text in that font and the
// grown padding, stands the grown distance below the pointer, and the text is drawn in that font
// inside the grown padding. A factor of 0 or less leaves the tip as made.
TEST_F(TooltipTest, ALookSetsTheTextsFontAndGrowsThePaddingAndTheDistanceBelowThePointer) {
    const std::string text = "first tool";
    ui::Font big(26, FW_BOLD, "MS Shell Dlg");
    struct Seen {
        RECT window;
        POINT pointer;
        ui::Drawn drawn;
        ui::Bitmap pixels;
    };
    int nudge = 0;
    auto show = [&]() {
        Seen s{};
        tip.Pop();
        Move(20 + ++nudge, 20);
        ui::StartDrawRecording();
        Advance(GetDoubleClickTime());
        const std::vector<ui::Drawn> drawn = ui::StopDrawRecording();
        EXPECT_TRUE(tip.IsShown());
        GetWindowRect(tip.m_hWnd, &s.window);
        GetCursorPos(&s.pointer);
        for (const ui::Drawn& d : drawn)
            if (d.text && d.str == text) s.drawn = d;
        EXPECT_EQ(s.drawn.str, text);
        s.pixels = ui::ReadWindowPixels(tip.m_hWnd);
        return s;
    };
    // As made: the GUI font, the padding and distance the factors below grow.
    const Seen made = show();
    const SIZE guiText = TextSize(text, ui::DefaultGuiFont());
    const int padX = (made.window.right - made.window.left - 2 - guiText.cx) / 2;
    const int padY = (made.window.bottom - made.window.top - 2 - guiText.cy) / 2;
    const int below = made.window.top - made.pointer.y;
    ASSERT_GT(padX, 0);
    ASSERT_GT(padY, 0);
    ASSERT_GT(below, 0);
    const struct {
        HFONT font;
        float scale, grows;
    } cases[] = {{&big, 1.8f, 1.8f}, {&big, 1.0f, 1.0f}, {nullptr, 0.0f, 1.0f}, {&big, -2.0f, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.scale) + (c.font ? " big" : " gui"));
        tip.SetLook(c.font, c.scale);
        const Seen s = show();
        HFONT font = c.font ? c.font : ui::DefaultGuiFont();
        const SIZE t = TextSize(text, font);
        const int px = (int)(padX * c.grows), py = (int)(padY * c.grows);
        EXPECT_EQ(s.window.right - s.window.left, t.cx + 2 * px + 2);
        EXPECT_EQ(s.window.bottom - s.window.top, t.cy + 2 * py + 2);
        EXPECT_EQ(s.window.left, s.pointer.x);
        EXPECT_EQ(s.window.top - s.pointer.y, (int)(below * c.grows));
        // Drawn in that font inside the frame and the grown padding, and nothing in the padding.
        EXPECT_EQ(s.drawn.fontHeight, font->Height());
        EXPECT_EQ(s.drawn.dst.left, 1 + px);
        EXPECT_EQ(s.drawn.dst.top, 1 + py);
        const ui::ARGB back = s.pixels.GetPixel(1, 1);
        int ink = 0, inPadding = 0;
        for (int y = 1; y < s.pixels.Height() - 1; ++y)
            for (int x = 1; x < s.pixels.Width() - 1; ++x) {
                if (s.pixels.GetPixel(x, y) == back) continue;
                const bool inside =
                    x >= 1 + px && x < s.pixels.Width() - 1 - px && y >= 1 + py && y < s.pixels.Height() - 1 - py;
                ++(inside ? ink : inPadding);
            }
        EXPECT_GT(ink, 0);
        EXPECT_EQ(inPadding, 0);
    }
}

}  // namespace
