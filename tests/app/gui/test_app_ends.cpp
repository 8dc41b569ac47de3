// Every way the program is ended from outside keeps what was changed: under the GTK presenter on
// its own Xvfb, a macro is added on the macro page, then the program ends by the session's end
// (SIGTERM), its terminal closed (SIGHUP), Ctrl+C there (SIGINT), all three at once, or its X
// server ending; or a line is printed to an output nobody reads any more, or its terminal closes
// while it runs under nohup, which end nothing (it is then left through its exit). The macro is in
// mac.dct after each, the exit ran once and the program ended with 0.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "../end_steps.h"
#include "platform/ui/automation.h"
#include "xvfb.h"

namespace {

using e2e::Count;
using e2e::StoredMacroNames;

enum class End { Signals, Display, PrintedLine, IgnoredHangUp };

struct EndCase {
    const char* name;
    End end;
    std::vector<int> signals;  // End::Signals: sent one after the other, without a pause
    // The presenter: GTK on the test's X server, or headless (GTK's own libraries ignore SIGPIPE
    // in the process once they open a socket, so a broken pipe is seen headless).
    const char* ui = "gtk";
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

std::string WaitLogged(e2e::QuillSandbox& box, const std::string& text) {
    std::string log;
    for (int waited = 0; waited <= 20000; waited += 20) {
        log = box.Log();
        if (log.find(text) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return log;
}

// A client of the automation channel that sends lines of far more answer than it reads: the
// program drops it, and says so on its standard error. True once the program closed it.
bool SendUnreadAnswers(const std::string& socketPath) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socketPath.c_str());
    if (fd < 0 || connect(fd, (sockaddr*)&a, sizeof a) != 0) return false;
    // Each line comes back whole in its error answer; four of them pass what a client may leave
    // unread, whatever the socket holds.
    const std::string line = std::string(900 * 1024, 'x') + "\n";
    bool sent = true;
    for (int i = 0; i < 4 && sent; ++i)
        for (size_t at = 0; sent && at < line.size();) {
            ssize_t w = send(fd, line.data() + at, line.size() - at, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            sent = w > 0;
            at += w > 0 ? (size_t)w : 0;
        }
    pollfd p{fd, POLLRDHUP, 0};
    const bool closed = poll(&p, 1, 20000) == 1 && (p.revents & (POLLHUP | POLLRDHUP));
    close(fd);
    return closed;
}

// Whether the process ignores the signal (its SigIgn mask in /proc).
bool Ignores(pid_t pid, int sig) {
    const std::string status = base::ReadFileText("/proc/" + std::to_string(pid) + "/status").value_or("");
    const size_t at = status.find("\nSigIgn:");
    return at != std::string::npos && (std::strtoull(status.c_str() + at + 9, nullptr, 16) >> (sig - 1) & 1);
}

class AppEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(AppEnds, TheMacroAddedIsKept) {
    const EndCase& c = GetParam();
    e2e::QuillSandbox box;
    Xvfb x(box.Dir("run"));
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    const std::string scenario = box.Dir("alder.ini");
    e2e::QuillSandbox::Run("printf '[Alder 104]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0001\\n' > '" + scenario + "'");
    // The printed line's case: the program's output goes to a pipe this test reads until then.
    const std::string fifo = box.Dir("output");
    int reader = -1;
    std::string redirect;
    if (c.end == End::PrintedLine) {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        redirect = ">'" + fifo + "' 2>&1";
    }
    // Under nohup the program starts with SIGHUP ignored.
    box.Start(redirect, std::string("QUILL_UI=") + c.ui + " QUILL_HID=sim QUILL_SIM='" + scenario +
                            "' DISPLAY=" + x.Display() + (c.end == End::IgnoredHangUp ? " nohup" : ""));
    ui::AutomationClient a;
    ASSERT_TRUE(a.Connect(box.Socket(0), 30000)) << box.Output(0);
    ASSERT_EQ(a.Command("wait Quill E2E 15000"), "ok");
    WaitLogged(box, "OnCurDevChanged: Alder 104, mode=USB");

    ASSERT_NO_FATAL_FAILURE(e2e::AddMacroOnThePage(a, "kept"));

    switch (c.end) {
        case End::Signals:
            for (int sig : c.signals) ASSERT_EQ(kill(box.Pid(0), sig), 0);
            break;
        case End::Display:
            ASSERT_TRUE(x.End());
            break;
        case End::IgnoredHangUp:
            // The terminal closed: a program started with nohup goes on (the signal stays ignored,
            // as the system says of the process).
            EXPECT_TRUE(Ignores(box.Pid(0), SIGHUP));
            ASSERT_EQ(kill(box.Pid(0), SIGHUP), 0);
            EXPECT_EQ(a.Command("windows").rfind("ok ", 0), 0u) << "the program did not survive the hang-up";
            EXPECT_EQ(a.Command("quit"), "ok");
            break;
        case End::PrintedLine:
            // Nobody reads the output any more; the next line the program prints goes nowhere,
            // and the program goes on.
            close(reader);
            ASSERT_TRUE(SendUnreadAnswers(box.Socket(0)));
            EXPECT_EQ(a.Command("windows").rfind("ok ", 0), 0u) << "the program did not survive its line";
            EXPECT_EQ(a.Command("quit"), "ok");
            break;
    }
    EXPECT_EQ(box.WaitExit(0, 30000), 0) << box.Output(0);
    const std::string log = box.Log();
    EXPECT_EQ(Count(log, "OnExit"), 1u) << log;
    EXPECT_EQ(StoredMacroNames(box.Dir("data") + "/Quill/mac.dct"), std::vector<std::u16string>{u"kept"}) << log;
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, AppEnds,
                         ::testing::Values(EndCase{"Sigterm", End::Signals, {SIGTERM}},
                                           EndCase{"Sighup", End::Signals, {SIGHUP}},
                                           EndCase{"Sigint", End::Signals, {SIGINT}},
                                           EndCase{"AllThreeAtOnce", End::Signals, {SIGTERM, SIGHUP, SIGINT}},
                                           EndCase{"DisplayGone", End::Display, {}},
                                           EndCase{"SighupUnderNohup", End::IgnoredHangUp, {}},
                                           EndCase{"LinePrintedToAClosedOutput", End::PrintedLine, {}, "headless"}),
                         [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The session's end on a receiver keyboard whose answers come late, a clicked change's apply
// running: SIGTERM, then the X server ends while the exit waits on the keyboard. The program ends
// within the bound, with 0, and the macro is kept.
TEST(AppEndsWhileADeviceHolds, TheXServerEndedAfterTheSignalKeepsTheMacroAndEndsInTime) {
    e2e::QuillSandbox box;
    Xvfb x(box.Dir("run"));
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    e2e::QuillSandbox::Run("sed -i 's/^ApplyNow=.*/ApplyNow=1/' '" + box.Dir("app") + "/Cfg.ini'");
    const std::string scenario = box.Dir("late.ini");
    if (FILE* f = std::fopen(scenario.c_str(), "w")) {
        std::fputs(e2e::LateReceiverScenario(2500).c_str(), f);
        std::fclose(f);
    }
    box.Start("", "QUILL_UI=gtk QUILL_HID=sim QUILL_SIM='" + scenario + "' DISPLAY=" + x.Display());
    ui::AutomationClient a;
    ASSERT_TRUE(a.Connect(box.Socket(0), 30000)) << box.Output(0);
    ASSERT_EQ(a.Command("wait Quill E2E 15000"), "ok");
    WaitLogged(box, "OnCurDevChanged: Elm 104R");
    ASSERT_NO_FATAL_FAILURE(e2e::AddMacroOnThePage(a, "kept"));
    // The lighting page (navigation type 4), and another effect: its apply waits on the keyboard.
    const std::string settings = a.Command("settings");
    int nx = 0, ny = 0;
    const size_t at = settings.find(" 4@");
    ASSERT_NE(at, std::string::npos) << settings;
    ASSERT_EQ(std::sscanf(settings.c_str() + at + 3, "%d,%d", &nx, &ny), 2);
    ASSERT_EQ(a.Command("click Quill E2E " + std::to_string(nx) + " " + std::to_string(ny)), "ok");
    ASSERT_NE(e2e::Until(a, "lighting", [](const std::string& l) { return l.rfind("ok lighting", 0) == 0; })
                  .rfind("ok lighting", 0),
              std::string::npos);
    const long long before = e2e::ReadApplies(a).requested;
    ASSERT_EQ(a.Command("click Quill E2E 150 198"), "ok");
    bool requested = false;
    for (int i = 0; i < 500 && !requested; ++i) {
        requested = e2e::ReadApplies(a).requested > before;
        if (!requested) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(requested) << "the effect's apply";
    ASSERT_EQ(kill(box.Pid(0), SIGTERM), 0);
    WaitLogged(box, "Exit: the stores are written");
    ASSERT_TRUE(x.End());
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Log() << box.Output(0);
    EXPECT_EQ(StoredMacroNames(box.Dir("data") + "/Quill/mac.dct"), std::vector<std::u16string>{u"kept"}) << box.Log();
}

}  // namespace
