// Timers on the virtual clock (coalescing, inside nested modal loops) and modal loops (nesting,
// ending all, owner disabled).
#include <vector>

#include "platform/base/clock.h"
#include "platform/ui/dialog.h"
#include "ui_test_util.h"

using namespace uitest;

namespace {

// Checks window timers against a virtual clock and modal dialog loops against the ways they can
// end. The timer fixture wraps the headless setup in that clock, so periods pass when a test
// advances it or while a modal loop runs, not by real waiting. The dialogs drive themselves: an
// init handler posts a message, and the dialog's own loop later delivers it to the WindowProc
// override that nests another dialog or ends loops. DoModal blocks until its loop ends, so results
// and the order of returns are checked after it.
class TimersTest : public HeadlessTest {
protected:
    void SetUp() override {
        // The clock must be in place before the base setup, so that the headless layer runs on
        // virtual time from its start.
        clock_ = std::make_unique<base::ScopedVirtualClock>();
        (*clock_)->SetGraceMs(1);
        HeadlessTest::SetUp();
    }
    // Reverse of SetUp: the base teardown still runs on the virtual clock, which is released last.
    void TearDown() override {
        HeadlessTest::TearDown();
        clock_.reset();
    }
    std::unique_ptr<base::ScopedVirtualClock> clock_;
};

TEST_F(TimersTest, ADueTimerGivesOneMessageHoweverManyPeriodsPassed) {
    LogWnd w;
    w.watch = {WM_TIMER};
    MakeTop(w, {0, 0, 10, 10});
    SetTimer(w.m_hWnd, 2116, 100);
    Pump();
    EXPECT_TRUE(w.log.empty());
    (*clock_)->AdvanceMs(99);
    Pump();
    EXPECT_TRUE(w.log.empty());
    (*clock_)->AdvanceMs(1);
    Pump();
    ASSERT_EQ(w.log.size(), 1u);
    EXPECT_EQ(w.log[0].wParam, 2116u);
    (*clock_)->AdvanceMs(1000);  // ten periods
    Pump();
    EXPECT_EQ(w.log.size(), 2u);
    // Its state counts the messages it gave, not the periods that passed.
    ui::TimerState state;
    // Age runs from SetTimer, 99 + 1 + 1000 = 1100 ms, while fired is 2: one message at 100 ms and
    // one for the ten periods passed in a single step.
    ASSERT_TRUE(GetTimerState(w.m_hWnd, 2116, &state));
    EXPECT_EQ(state.periodMs, 100u);
    EXPECT_EQ(state.fired, 2u);
    EXPECT_EQ(state.ageMs, 1100);
    EXPECT_FALSE(GetTimerState(w.m_hWnd, 9, &state));
    // Setting it again restarts the period; killing it stops it; a second id is its own timer.
    SetTimer(w.m_hWnd, 2116, 100);
    SetTimer(w.m_hWnd, 7, 5);  // raised to 10 ms
    (*clock_)->AdvanceMs(10);
    Pump();
    // Only 10 ms have passed since both were set, so timer 7 is due and 2116 still has 90 ms to
    // go.
    EXPECT_EQ(w.log.back().wParam, 7u);
    ASSERT_TRUE(GetTimerState(w.m_hWnd, 2116, &state));
    EXPECT_EQ(state.fired, 0u) << "set again: counted afresh";
    EXPECT_EQ(state.ageMs, 10);
    KillTimer(w.m_hWnd, 2116);
    KillTimer(w.m_hWnd, 7);
    EXPECT_FALSE(GetTimerState(w.m_hWnd, 2116, &state));
    size_t n = w.log.size();
    (*clock_)->AdvanceMs(500);
    Pump();
    EXPECT_EQ(w.log.size(), n);
}

TEST_F(TimersTest, TimersFireInsideNestedModalLoopsOnTheVirtualClock) {
    LogWnd main;
    main.watch = {WM_TIMER};
    MakeTop(main, {0, 0, 300, 300});
    ui::SetMainWindow(main.m_hWnd);
    SetTimer(main.m_hWnd, 1, 100);

    // Nothing here advances the clock by hand; virtual time has to pass while the box's loop
    // waits. Four ticks of 250 ms make the 1000 ms checked below, in which the main window's 100
    // ms timer has about ten periods, so at least 8 leaves some slack.
    struct Box : CDialog {
        int ticks = 0;
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m == WM_INITDIALOG) SetTimer(5, 250);
            // The count goes up only for WM_TIMER, as the && stops before it for other messages,
            // and the equality asks for the end once, at the fourth tick.
            if (m == WM_TIMER && ++ticks == 4) EndDialog(IDOK);
            return CDialog::WindowProc(m, w, l);
        }
    } box;
    int64_t t0 = base::NowMs();
    EXPECT_EQ(box.DoModal(), IDOK);
    EXPECT_EQ(box.ticks, 4);
    EXPECT_GE(base::NowMs() - t0, 1000);  // virtual time passed, real time did not
    // The main window's timer kept firing while the box's loop ran.
    EXPECT_GE(main.log.size(), 8u);
}

class ModalTest : public HeadlessTest {};

TEST_F(ModalTest, NestedLoopsEndInnerFirstAndEndAllEndsEvery) {
    LogWnd main;
    MakeTop(main, {0, 0, 300, 300});
    ui::SetMainWindow(main.m_hWnd);
    std::vector<std::string> order;
    struct Inner : CDialog {
        std::vector<std::string>* order;
        BOOL OnInitDialog() override {
            EXPECT_EQ(ui::ModalDepth(), 2);
            EXPECT_FALSE(IsWindowEnabled(GetWindowOwner(m_hWnd)));
            // Posted rather than acted on here, so that the call to end all loops comes from a
            // message the inner loop itself delivers, with both loops running.
            PostMessage(WM_USER + 9, 0, 0);
            return TRUE;
        }
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m == WM_USER + 9) ui::EndAllModalLoops(IDCANCEL);
            return CDialog::WindowProc(m, w, l);
        }
    };
    struct Outer : CDialog {
        std::vector<std::string>* order;
        BOOL OnInitDialog() override {
            PostMessage(WM_USER + 8, 0, 0);
            return TRUE;
        }
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m == WM_USER + 8) {
                Inner in;
                in.order = order;
                in.m_hParent = m_hWnd;
                // This call runs the inner loop inside the outer dialog's message handler. It must
                // return before the handler can go on and the outer loop can unwind, which is why
                // "inner" is recorded before "outer".
                INT_PTR r = in.DoModal();
                order->push_back("inner " + std::to_string(r));
            }
            return CDialog::WindowProc(m, w, l);
        }
    } outer;
    outer.order = &order;
    EXPECT_FALSE(!IsWindowEnabled(main.m_hWnd));
    INT_PTR r = outer.DoModal();
    order.push_back("outer " + std::to_string(r));
    // Both results are 2, the value of IDCANCEL handed to EndAllModalLoops.
    EXPECT_EQ(order, (std::vector<std::string>{"inner 2", "outer 2"}));
    EXPECT_EQ(ui::ModalDepth(), 0);
    EXPECT_TRUE(IsWindowEnabled(main.m_hWnd));  // the owner is enabled again
    EXPECT_EQ(outer.m_hWnd, nullptr);           // and the dialog destroyed
}

TEST_F(ModalTest, EndModalLoopsAboveKeepsTheOuterLoop) {
    struct Main : CDialog {
        int innerResult = 0;
        bool ranAfter = false;
        BOOL OnInitDialog() override {
            PostMessage(WM_USER + 1, 0, 0);
            return TRUE;
        }
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m == WM_USER + 1) {
                struct Box : CDialog {
                    HWND main;
                    BOOL OnInitDialog() override {
                        // Ends the box's own loop during its init, naming the main dialog as the
                        // one whose loop stays. DoModal then gives IDCANCEL to innerResult.
                        ui::EndModalLoopsAbove(main, IDCANCEL);
                        return TRUE;
                    }
                } box;
                box.main = m_hWnd;
                box.m_hParent = m_hWnd;
                innerResult = (int)box.DoModal();
                // Posted only after the box has returned, so just the main dialog's loop is left
                // to deliver it; ranAfter therefore shows that this loop survived.
                PostMessage(WM_USER + 2, 0, 0);
            }
            if (m == WM_USER + 2) {
                ranAfter = true;
                EndDialog(IDOK);
            }
            return CDialog::WindowProc(m, w, l);
        }
    } dlg;
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.innerResult, IDCANCEL);
    EXPECT_TRUE(dlg.ranAfter);
}

TEST_F(ModalTest, EndDialogInsideInitEndsAtOnceAndCloseIsCancel) {
    struct Quick : CDialog {
        BOOL OnInitDialog() override {
            // The result set during init is kept: DoModal returns 42 although the handler goes on
            // to return TRUE.
            EndDialog(42);
            return TRUE;
        }
    } q;
    EXPECT_EQ(q.DoModal(), 42);
    struct Closed : CDialog {
        BOOL OnInitDialog() override {
            // No override handles the close, so IDCANCEL comes from the CDialog default.
            PostMessage(WM_CLOSE, 0, 0);
            return TRUE;
        }
    } c;
    EXPECT_EQ(c.DoModal(), IDCANCEL);
}

// The tests' watch on modal loops: called with each loop's window as the loop starts, nested ones
// too; a loop it ends takes no message; without a watch nothing is called.
TEST_F(ModalTest, TheLoopWatchSeesEachLoopAsItStartsAndMayEndIt) {
    std::vector<HWND> seen;
    int takenByEnded = 0;
    struct Inner : CDialog {
        int* taken;
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m == WM_USER + 7) {
                ++*taken;  // a loop the watch did not end ends itself
                EndDialog(1);
                return 0;
            }
            return CDialog::WindowProc(m, w, l);
        }
        BOOL OnInitDialog() override {
            // Waits in the queue when the inner loop starts. Had the watch not ended that loop,
            // this message would raise the counter to 1 and make the result 1 instead of 55.
            PostMessage(WM_USER + 7, 0, 0);
            return TRUE;
        }
    } inner;
    inner.taken = &takenByEnded;
    struct Outer : CDialog {
        Inner* inner;
        INT_PTR innerResult = 0;
        BOOL OnInitDialog() override {
            PostMessage(WM_USER + 8, 0, 0);
            return TRUE;
        }
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m == WM_USER + 8) {
                innerResult = inner->DoModal();
                EndDialog(IDOK);
                return 0;
            }
            return CDialog::WindowProc(m, w, l);
        }
    } outer;
    outer.inner = &inner;
    ui::SetModalLoopWatchForTest([&](HWND h) {
        seen.push_back(h);
        // The handle is pushed first, so a size of 2 means the second loop to start, the one
        // nested in the outer dialog's handler.
        if (seen.size() == 2) ui::EndModalLoop(h, 55);  // the inner one, ended before its first message
    });
    EXPECT_EQ(outer.DoModal(), IDOK);
    // The watch captures locals of this test by reference, so it must be taken off before they go
    // out of scope. The Quick dialog below then shows that a further loop leaves seen at 2.
    ui::SetModalLoopWatchForTest(nullptr);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_EQ(outer.innerResult, 55);
    EXPECT_EQ(takenByEnded, 0);
    struct Quick : CDialog {
        BOOL OnInitDialog() override {
            PostMessage(WM_CLOSE, 0, 0);
            return TRUE;
        }
    } quick;
    EXPECT_EQ(quick.DoModal(), IDCANCEL);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(ModalTest, HiddenStartKeepsTheWindowHiddenUntilAllowed) {
    LogWnd w;
    bool canShow = false;
    // Clearing SWP_SHOWWINDOW in the WINDOWPOS that lParam points to drops the show from the
    // pending change. The hook returns false so that normal handling continues with the edited
    // flags.
    w.hook = [&](UINT m, WPARAM, LPARAM l, LRESULT*) {
        if (m == WM_WINDOWPOSCHANGING && !canShow) ((WINDOWPOS*)l)->flags &= ~SWP_SHOWWINDOW;
        return false;
    };
    // The style leaves out WS_VISIBLE, so showing the window is left to the ShowWindow calls.
    MakeTop(w, {0, 0, 10, 10}, WS_POPUP);
    ShowWindow(w.m_hWnd, SW_SHOW);
    EXPECT_FALSE(IsWindowVisible(w.m_hWnd));
    canShow = true;
    ShowWindow(w.m_hWnd, SW_SHOWNORMAL);
    EXPECT_TRUE(IsWindowVisible(w.m_hWnd));
}

}  // namespace
