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
        w.watch = {WM_QUERYENDSESSION};
        w.hook = [](UINT m, WPARAM, LPARAM, LRESULT* r) {
            *r = FALSE;
            return m == WM_QUERYENDSESSION;
        };
        MakeTop(w, {0, 0, 100, 100});
        ui::SetMainWindow(w.m_hWnd);
        raise(SIGTERM);
        EXPECT_TRUE(GotSessionEnd(w));
        w.DestroyWindow();
        ui::Shutdown();
    }
}

}  // namespace
