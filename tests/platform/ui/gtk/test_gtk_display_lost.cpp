// The GTK presenter once its X server went away: the loss reaches the main window as the session's
// end, a file chooser that was open is answered as cancelled, and every call the layer still makes
// while the program ends answers at once without the display. The loss stays with the process, so
// the whole run happens in a child process of its own (a death test's child) with its own Xvfb.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/files.h"
#include "platform/ui/presenter.h"
#include "platform/ui/ui.h"
#include "tests/platform/ui/ui_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

using namespace uitest;

int GtkToplevelCount();         // gtk_toplevels.cpp
void SendFocusInToToplevels();  // gtk_toplevels.cpp

namespace {

using Clock = std::chrono::steady_clock;

// Peeks and dispatches (the presenter's Pump, never its Wait) until done() or the time is up.
bool PeekUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= until) return false;
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return true;
}

bool Got(const LogWnd& w, UINT message) {
    for (const MSG& m : w.log)
        if (m.message == message) return true;
    return false;
}

// What the child did last and the failures it had go to its standard error, which the death test
// shows when the child does not end well.
void Step(const char* what) { std::fprintf(stderr, "step: %s\n", what); }
int ExitCodeOfChild() {
    const testing::TestResult* r = testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < r->total_part_count(); ++i)
        if (r->GetTestPartResult(i).failed())
            std::fprintf(stderr, "%s:%d: %s\n", r->GetTestPartResult(i).file_name(),
                         r->GetTestPartResult(i).line_number(), r->GetTestPartResult(i).message());
    return testing::Test::HasFailure() ? 1 : 0;
}

void LoseTheDisplayAndCarryOn() {
    alarm(60);  // a call that waits on the gone server ends the child by the signal: a failure
    testing_support::TempDir dir;
    testing_support::ChildProcess xvfb;
    xvfb.Start({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1920x1440x24"},
               {{3, dir.path() + "/display"}, {1, "/dev/null"}, {2, "/dev/null"}});
    std::string display;
    for (int i = 0; i < 500 && display.empty(); ++i) {
        auto t = base::ReadFileText(dir.path() + "/display");
        if (t && !t->empty() && t->back() == '\n')
            display = ":" + t->substr(0, t->size() - 1);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", display.c_str(), 1);
    UseTestFonts();
    std::string err;
    ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Gtk, &err)) << err;
    ui::Presenter* p = ui::GetPresenter();
    ASSERT_STREQ(p->Name(), "gtk");

    const int toplevelsBefore = GtkToplevelCount();
    LogWnd main;
    main.watch = {WM_QUERYENDSESSION, WM_PAINT};
    main.hook = [](UINT m, WPARAM, LPARAM, LRESULT* r) {
        *r = FALSE;
        return m == WM_QUERYENDSESSION;
    };
    ASSERT_TRUE(MakeTop(main, {100, 100, 400, 300}));
    ui::SetMainWindow(main.m_hWnd);
    std::optional<std::optional<std::string>> chosen;
    ui::FileChooserRequest open;
    open.title = "open before the loss";
    open.owner = main.m_hWnd;
    ASSERT_TRUE(p->StartFileChooser(open, [&](std::optional<std::string> path) { chosen = path; }));
    PeekUntil([&] { return Got(main, WM_PAINT); }, std::chrono::seconds(5));

    Step("the server ends");
    EXPECT_EQ(xvfb.Stop(10000), 0) << "Xvfb did not end";
    // The focus coming back to the windows as the server goes (before the loss is seen).
    SendFocusInToToplevels();
    // Seen by a loop that only peeks.
    EXPECT_TRUE(PeekUntil([&] { return Got(main, WM_QUERYENDSESSION); }, std::chrono::seconds(10)))
        << "the loss did not reach the main window";

    Step("the loop waits");
    // The loop's wait answers the chooser as cancelled, then waits on the queue's own signal.
    std::mutex mu;
    std::condition_variable_any cv;
    {
        std::unique_lock lk(mu);
        for (int i = 0; i < 3 && !chosen; ++i) p->Wait(lk, cv, 50, [] { return false; });
        auto t0 = Clock::now();
        p->Wait(lk, cv, 50, [] { return false; });
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    }
    ASSERT_TRUE(chosen.has_value()) << "the open chooser was not answered";
    EXPECT_FALSE(chosen->has_value());
    bool answered = false;
    EXPECT_FALSE(p->StartFileChooser(open, [&](std::optional<std::string>) { answered = true; }));
    EXPECT_FALSE(answered);

    Step("windows");
    // Windows still come, paint into the layer's own backing and go.
    EXPECT_EQ(p->NewBacking(64, 32), nullptr);
    LogWnd late;
    late.watch = {WM_PAINT};
    ASSERT_TRUE(MakeTop(late, {0, 0, 640, 480}));
    EXPECT_TRUE(PeekUntil([&] { return Got(late, WM_PAINT); }, std::chrono::seconds(5)));
    late.DestroyWindow();
    EXPECT_FALSE(IsWindow(late.m_hWnd));
    main.DestroyWindow();
    EXPECT_FALSE(IsWindow(main.m_hWnd));
    // The toolkit's windows of those made before the loss, after it and of the chooser are freed.
    EXPECT_EQ(GtkToplevelCount(), toplevelsBefore);

    Step("clipboards");
    // The clipboards live on in the process.
    std::string text;
    p->SetClipboardText("after");
    EXPECT_TRUE(p->GetClipboardText(&text));
    EXPECT_EQ(text, "after");
    p->SetPrimaryText("picked");
    EXPECT_TRUE(p->GetPrimaryText(&text));
    EXPECT_EQ(text, "picked");

    Step("the screen");
    // The screen's size is the last one the server gave (kept in memory).
    SIZE screen = p->ScreenSize();
    EXPECT_EQ(screen.cx, 1920);
    EXPECT_EQ(screen.cy, 1440);
    EXPECT_GT(p->DoubleClickTime(), 0u);
    p->Pump();
    ui::Shutdown();
}

TEST(GtkDisplayLost, EverythingTheProgramStillCallsAnswersAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            LoseTheDisplayAndCarryOn();
            std::fflush(stdout);
            _exit(ExitCodeOfChild());
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
