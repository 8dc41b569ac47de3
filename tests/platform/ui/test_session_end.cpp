// The session-end watcher across the layer's start and end: a signal that was ignored at the start
// stays ignored after Shutdown, and a layer started again in the same process still gets the end of
// the session delivered.
#include <signal.h>

#include <chrono>
#include <thread>

#include "ui_test_util.h"

using namespace uitest;

namespace {

// Keeps the process's disposition of a signal and puts it back at the end of the test.
class KeptSignal {
public:
    explicit KeptSignal(int sig) : sig_(sig) { sigaction(sig_, nullptr, &was_); }
    ~KeptSignal() { sigaction(sig_, &was_, nullptr); }

private:
    int sig_;
    struct sigaction was_ {};
};

void (*HandlerOf(int sig))(int) {
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    return now.sa_handler;
}

// The main window, which logs the session's end it is given and answers it FALSE.
void MakeMainWindowThatLogsTheEnd(LogWnd& w) {
    w.watch = {WM_QUERYENDSESSION};
    w.hook = [](UINT m, WPARAM, LPARAM, LRESULT* r) {
        *r = FALSE;
        return m == WM_QUERYENDSESSION;
    };
    MakeTop(w, {0, 0, 100, 100});
    ui::SetMainWindow(w.m_hWnd);
}

// Pumps until the window got WM_QUERYENDSESSION, for at most five seconds.
bool GotSessionEnd(LogWnd& w) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        Pump();
        for (const MSG& m : w.log)
            if (m.message == WM_QUERYENDSESSION) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Each of the three ignored at the start in turn: that one stays ignored through the layer's life
// and after it; the other two are handled while the layer runs and back to the default after it.
TEST(SessionEnd, ASignalIgnoredAtTheStartStaysIgnoredTheOthersGoBackToTheDefault) {
    KeptSignal hup(SIGHUP), term(SIGTERM), intr(SIGINT);
    UseTestFonts();
    for (int ignored : {SIGHUP, SIGTERM, SIGINT}) {
        SCOPED_TRACE(ignored);
        for (int sig : {SIGHUP, SIGTERM, SIGINT}) signal(sig, sig == ignored ? SIG_IGN : SIG_DFL);
        ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
        ui::InstallSessionEndHandler();
        for (int sig : {SIGHUP, SIGTERM, SIGINT})
            if (sig == ignored)
                EXPECT_EQ(HandlerOf(sig), SIG_IGN) << sig;
            else
                EXPECT_NE(HandlerOf(sig), SIG_DFL) << sig;
        ui::Shutdown();
        for (int sig : {SIGHUP, SIGTERM, SIGINT}) EXPECT_EQ(HandlerOf(sig), sig == ignored ? SIG_IGN : SIG_DFL) << sig;
    }
}

TEST(SessionEnd, ALayerStartedAgainGetsTheSessionsEndAgain) {
    KeptSignal term(SIGTERM);
    UseTestFonts();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
        ui::InstallSessionEndHandler();
        LogWnd w;
        MakeMainWindowThatLogsTheEnd(w);
        raise(SIGTERM);
        EXPECT_TRUE(GotSessionEnd(w));
        w.DestroyWindow();
        ui::Shutdown();
    }
}

// Two ends raised together (the terminal closed as the session ends) ask the main window once; each
// is counted, and so is one that comes later, which asks nothing either but wakes the UI thread
// for an exit that waits to see it.
TEST(SessionEnd, EndsRaisedTogetherAskOnceEachIsCountedALaterOneWakesTheUiThread) {
    KeptSignal hup(SIGHUP), term(SIGTERM);
    UseTestFonts();
    ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
    ui::InstallSessionEndHandler();
    EXPECT_EQ(ui::SessionEndsSeen(), 0u);
    LogWnd w;
    MakeMainWindowThatLogsTheEnd(w);
    raise(SIGTERM);
    raise(SIGHUP);
    EXPECT_TRUE(GotSessionEnd(w));
    auto seen = [](unsigned n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (ui::SessionEndsSeen() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return ui::SessionEndsSeen();
    };
    EXPECT_EQ(seen(2), 2u);
    // A third while the UI thread waits as the exit does: the wait sees it.
    const unsigned before = ui::SessionEndsSeen();
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        raise(SIGHUP);
    });
    EXPECT_TRUE(ui::ServeCrossThreadCallsUntil([&] { return ui::SessionEndsSeen() != before; }, 20000));
    later.join();
    EXPECT_EQ(ui::SessionEndsSeen(), 3u);
    for (int i = 0; i < 20; ++i) {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    size_t asked = 0;
    for (const MSG& m : w.log) asked += m.message == WM_QUERYENDSESSION;
    EXPECT_EQ(asked, 1u) << "the main window is asked once";
    w.DestroyWindow();
    ui::Shutdown();
}

}  // namespace
