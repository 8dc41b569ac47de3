// The tooltip control on the virtual clock: its show delay (the default and a set one), the move
// from tool to tool, hiding on leave, on a click and after the auto-pop time.
#include "platform/base/clock.h"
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

}  // namespace
