// The automation channel over its real socket, and the message box run for a worker thread.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "platform/base/msgbox.h"
#include "platform/base/sync.h"
#include "platform/ui/automation.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/canvas.h"
#include "platform/ui/messages.h"
#include "tests/support/test_support.h"
#include "ui_test_util.h"

using namespace uitest;

namespace {

class AutomationTest : public HeadlessTest {};

int ConnectRaw(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size());
    EXPECT_EQ(connect(fd, (sockaddr*)&a, sizeof a), 0);
    return fd;
}

// Reads from until it has count lines in all or it ends (false then), for at most the seconds,
// dispatching this (the UI) thread's messages meanwhile; the bytes read are appended.
bool ReadLines(int from, size_t count, int seconds, std::string* got) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while ((size_t)std::count(got->begin(), got->end(), '\n') < count && std::chrono::steady_clock::now() < until) {
        Pump();
        pollfd pf{from, POLLIN, 0};
        if (poll(&pf, 1, 5) != 1) continue;
        char buf[65536];
        ssize_t n = read(from, buf, sizeof buf);
        if (n <= 0) return false;
        got->append(buf, (size_t)n);
    }
    return true;
}

void SendLines(int to, const std::string& lines) {
    EXPECT_EQ(send(to, lines.data(), lines.size(), MSG_NOSIGNAL), (ssize_t)lines.size());
}

// Sends count copies of chunk from a thread of its own (the socket takes them only as fast as the
// channel reads them) while this (the UI) thread runs and reads what comes back, until the channel
// closes the connection or seconds have passed; true when the channel closed it. The bytes read
// are appended; the connection is closed.
bool SendUntilDropped(int fd, const std::string& chunk, int count, int seconds, std::string* got) {
    std::thread sender([&] {
        for (int i = 0; i < count; ++i)
            if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) return;
    });
    bool dropped = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!dropped && std::chrono::steady_clock::now() < until) {
        Pump();
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 5) != 1) continue;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            dropped = true;
        else
            got->append(buf, (size_t)n);
    }
    shutdown(fd, SHUT_RDWR);
    sender.join();
    close(fd);
    return dropped;
}

// The answer a new client gets to `windows`, its command run on this (the UI) thread.
std::string NewClientsWindows(const std::string& path) {
    std::string answer;
    std::atomic<bool> answered{false};
    std::thread client([&] {
        ui::AutomationClient c;
        if (c.Connect(path, 2000)) answer = c.Command("windows");
        answered = true;
    });
    while (!answered) {
        Pump();
        std::this_thread::yield();
    }
    client.join();
    return answer;
}

TEST_F(AutomationTest, SocketServesCommandsWhileTheUiThreadRuns) {
    testing_support::TempDir dir;
    std::string path = dir.File("auto.sock");
    std::string err;
    ASSERT_TRUE(ui::StartAutomation(path, &err)) << err;
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    struct Main : CDialog {
        std::vector<UINT> got;
        std::vector<int> wheel;  // the delta of each wheel message
        bool quit = false;
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m == WM_LBUTTONDOWN || m == WM_KEYDOWN || m == WM_CHAR || m == WM_MOUSEWHEEL) got.push_back(m);
            if (m == WM_MOUSEWHEEL) wheel.push_back(GET_WHEEL_DELTA_WPARAM(w));
            if (m == WM_PAINT) {
                PAINTSTRUCT ps;
                HDC dc = BeginPaint(m_hWnd, &ps);
                dc->FillSolidRect({0, 0, 50, 40}, RGB(0, 200, 0));
                EndPaint(m_hWnd, &ps);
                return 0;
            }
            return CDialog::WindowProc(m, w, l);
        }
        BOOL PreTranslateMessage(MSG*) override { return FALSE; }  // no Enter/Esc handling here
    } dlg;
    dlg.m_strTitle = "Auto Test";
    dlg.m_rcInit = {10, 20, 60, 60};
    ui::SetAutomationQuitHandler([&] { dlg.EndDialog(IDOK); });

    std::vector<std::string> answers;
    base::Thread client;
    client.Start([&] {
        ui::AutomationClient c;
        if (!c.Connect(path, 5000)) {
            ADD_FAILURE() << "connect";
            ::PostMessage(dlg.m_hWnd, WM_CLOSE, 0, 0);
            return;
        }
        for (const char* line : {"wait Auto Test 5000", "windows", "click Auto Test 5 6", "key 65", "text hi",
                                 "wheel Auto Test 1 1 -2", "snapshot Auto Test ", "bogus", "click Nobody 1 1"})
            answers.push_back(c.Command(line));
        answers.push_back(c.Command("snapshot Auto Test " + dir.File("shot.png")));
        answers.push_back(c.Command("quit"));
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    client.Join();
    ui::StopAutomation();
    ASSERT_EQ(answers.size(), 11u);
    EXPECT_EQ(answers[0], "ok");
    EXPECT_TRUE(std::regex_match(answers[1], std::regex("ok #[0-9]+ \"Auto Test\" 10,20,60,60 visible"))) << answers[1];
    EXPECT_EQ(answers[2], "ok");
    EXPECT_EQ(answers[3], "ok");
    EXPECT_EQ(answers[4], "ok");
    EXPECT_EQ(answers[5], "ok");
    EXPECT_EQ(answers[6].rfind("error:", 0), 0u);
    EXPECT_EQ(answers[7], "error: unknown command bogus");
    EXPECT_EQ(answers[8], "error: no window \"Nobody\"");
    EXPECT_EQ(answers[9], "ok 50x40");
    EXPECT_EQ(answers[10], "ok");
    // Two notches come as two messages of one notch each, as a real wheel sends them.
    EXPECT_EQ(dlg.got, (std::vector<UINT>{WM_LBUTTONDOWN, WM_KEYDOWN, WM_CHAR, WM_CHAR, WM_MOUSEWHEEL, WM_MOUSEWHEEL}));
    EXPECT_EQ(dlg.wheel, (std::vector<int>{-WHEEL_DELTA, -WHEEL_DELTA}));
    ui::Bitmap shot = ui::LoadBitmapFile(dir.File("shot.png"));
    ASSERT_EQ(shot.Width(), 50);
    EXPECT_EQ(shot.GetPixel(25, 20), ui::MakeArgb(255, 0, 200, 0));
    EXPECT_FALSE(testing_support::TempDir().path().empty());
    EXPECT_FALSE(std::filesystem::exists(path));  // the socket is removed when the channel stops
}

TEST_F(AutomationTest, AWorkersBoxRunsOnTheUiThreadAndBlocksTheWorker) {
    std::atomic<int> answer{0};
    std::atomic<bool> done{false};
    base::Thread worker;
    worker.Start([&] {
        answer = base::ShowMessage("Settings failed!", "Error", MB_OKCANCEL | MB_ICONWARNING);
        done = true;
    });
    // A second thread plays the user: it waits for the box and presses OK.
    std::atomic<bool> sawOpenWhileBlocked{false};
    base::Thread user;
    user.Start([&] {
        HWND box = nullptr;
        for (int i = 0; i < 5000 && !box; ++i) {
            box = FindWindow(nullptr, "Error");
            if (!box) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sawOpenWhileBlocked = box && !done;
        PostMessage(box, WM_COMMAND, IDOK, 0);
    });
    while (!done) Pump();
    user.Join();
    EXPECT_TRUE(sawOpenWhileBlocked);
    worker.Join();
    EXPECT_EQ(answer, IDOK);
}

}  // namespace

namespace {

TEST_F(AutomationTest, CoordinatesAndNotchesOutOfRangeAreRefusedBeforeAnyInput) {
    LogWnd w;
    w.watch = {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_MOUSEWHEEL};
    ASSERT_TRUE(w.CreateEx(0, "Range", WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100}, nullptr, 0));
    struct Case {
        const char* line;
        bool ok;
    } cases[] = {
        {"click Range 2147483647 0", false},
        {"move Range 0 -2147483648", false},
        {"rclick Range 32768 5", false},
        {"dblclick Range 5 -32769", false},
        {"wheel Range 5 5 1001", false},
        {"wheel Range 5 5 -1001", false},
        {"click Range 99999999999999999999 0", false},
        {"move Range 32767 -32768", true},
        {"wheel Range 5 5 -1000", true},
    };
    std::vector<std::string> lines;
    for (const Case& c : cases) lines.push_back(c.line);
    const std::vector<std::string> answers = RunAutomationLines(lines);
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].ok)
            EXPECT_EQ(answers[i], "ok") << cases[i].line;
        else
            EXPECT_EQ(answers[i].rfind("error: ", 0), 0u) << cases[i].line << ": " << answers[i];
    }
    // Only the wheel in range reached the window (the move in range is outside it): its move, then
    // its 1000 notches, one message each.
    std::vector<UINT> want(1001, WM_MOUSEWHEEL);
    want[0] = WM_MOUSEMOVE;
    EXPECT_EQ(w.Messages(), want);
    w.DestroyWindow();
}

}  // namespace

namespace {

// A Unix socket of another program at path: bound, and listening when asked.
int BindSocket(const std::string& path, bool listening) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size());
    if (fd < 0 || bind(fd, (sockaddr*)&a, sizeof a) != 0 || (listening && listen(fd, 4) != 0)) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(AutomationTest, ASocketOfAnotherRunningProgramIsNeitherTakenOverNorRemoved) {
    testing_support::TempDir dir;
    std::string err;
    // Served by another program (a second start finds the first one's): left as it is.
    const std::string served = dir.File("served.sock");
    const int other = BindSocket(served, true);
    ASSERT_GE(other, 0);
    const ino_t otherIno = InodeOf(served);
    EXPECT_FALSE(ui::StartAutomation(served, &err));
    EXPECT_NE(err.find("another program"), std::string::npos) << err;
    ui::StopAutomation();
    EXPECT_EQ(InodeOf(served), otherIno);
    close(other);

    // Left by a program that ended (nobody accepts): taken over.
    const std::string stale = dir.File("stale.sock");
    close(BindSocket(stale, false));
    ASSERT_NE(InodeOf(stale), 0u);
    ASSERT_TRUE(ui::StartAutomation(stale, &err)) << err;
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(stale, 2000));
    c.Close();
    // A socket another program put in its place meanwhile stays when the channel stops.
    ASSERT_EQ(unlink(stale.c_str()), 0);
    const int replacement = BindSocket(stale, true);
    ASSERT_GE(replacement, 0);
    const ino_t replacementIno = InodeOf(stale);
    ui::StopAutomation();
    EXPECT_EQ(InodeOf(stale), replacementIno);
    close(replacement);

    // Its own socket is removed.
    const std::string own = dir.File("own.sock");
    ASSERT_TRUE(ui::StartAutomation(own, &err)) << err;
    ui::StopAutomation();
    EXPECT_FALSE(std::filesystem::exists(own));
}

TEST_F(AutomationTest, AnIdleClientKeepsNoOtherClientWaiting) {
    testing_support::TempDir dir;
    const std::string path = dir.File("auto.sock");
    std::string err;
    ASSERT_TRUE(ui::StartAutomation(path, &err)) << err;
    LogWnd w;
    ASSERT_TRUE(w.CreateEx(0, "Busy", WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100}, nullptr, 0));
    // The first client connects and says nothing (a half-typed line); the second one is served.
    ui::AutomationClient idle;
    ASSERT_TRUE(idle.Connect(path, 2000));
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size());
    ASSERT_EQ(connect(fd, (sockaddr*)&a, sizeof a), 0);
    const std::string lines = "windows\nwait Busy 1000\n";
    ASSERT_EQ(send(fd, lines.data(), lines.size(), MSG_NOSIGNAL), (ssize_t)lines.size());
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::count(got.begin(), got.end(), '\n') < 2 && std::chrono::steady_clock::now() < until) {
        Pump();
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 5) == 1) {
            char buf[512];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, (size_t)n);
        }
    }
    close(fd);
    idle.Close();
    ui::StopAutomation();
    ASSERT_EQ(std::count(got.begin(), got.end(), '\n'), 2) << got;
    EXPECT_EQ(got.rfind("ok #", 0), 0u) << got;
    EXPECT_NE(got.find("\nok\n"), std::string::npos) << got;
    w.DestroyWindow();
}

// A client's `wait` holds no other client: while it waits for a window that is not there, another
// client's command is answered. Its own next line waits for its wait, which the window's coming
// ends, or its time; its answers keep their order.
TEST_F(AutomationTest, AClientsWaitHoldsNoOtherClient) {
    testing_support::TempDir dir;
    const std::string path = dir.File("auto.sock");
    std::string err;
    ASSERT_TRUE(ui::StartAutomation(path, &err)) << err;
    const int a = ConnectRaw(path), b = ConnectRaw(path);
    auto lines = [](const std::string& got) {
        std::vector<std::string> v;
        for (size_t at = 0, nl; (nl = got.find('\n', at)) != std::string::npos; at = nl + 1)
            v.push_back(got.substr(at, nl - at));
        return v;
    };
    // Once its first answer is here, the channel goes on with its wait.
    SendLines(a, "windows\nwait Late Window 20000\nwindows\n");
    std::string gotA, gotB;
    ASSERT_TRUE(ReadLines(a, 1, 10, &gotA));
    ASSERT_EQ(gotA.rfind("ok", 0), 0u) << gotA;
    SendLines(b, "windows\n");
    // Well before that wait would end by its time.
    ASSERT_TRUE(ReadLines(b, 1, 10, &gotB));
    EXPECT_EQ(lines(gotB).size(), 1u) << gotB;
    EXPECT_EQ(gotB.rfind("ok", 0), 0u) << gotB;
    EXPECT_EQ(lines(gotA).size(), 1u) << "the waiting client went on: " << gotA;

    LogWnd w;
    ASSERT_TRUE(w.CreateEx(0, "Late Window", WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100}, nullptr, 0));
    ASSERT_TRUE(ReadLines(a, 3, 10, &gotA));
    std::vector<std::string> got = lines(gotA);
    ASSERT_EQ(got.size(), 3u) << gotA;
    EXPECT_EQ(got[1], "ok");
    EXPECT_NE(got[2].find("\"Late Window\" 0,0,100,100 visible"), std::string::npos) << got[2];

    // A wait that runs out answers its error before the next line's answer.
    gotA.clear();
    SendLines(a, "wait Nobody 50\nwindows\n");
    ASSERT_TRUE(ReadLines(a, 2, 10, &gotA));
    got = lines(gotA);
    ASSERT_EQ(got.size(), 2u) << gotA;
    EXPECT_EQ(got[0], "error: timeout waiting for \"Nobody\"");
    EXPECT_EQ(got[1].rfind("ok #", 0), 0u) << got[1];
    close(a);
    close(b);
    ui::StopAutomation();
    w.DestroyWindow();
}

// A client that sends commands and never reads its answers stalls nobody: its answers queue up to
// the bound, and then it is dropped with a log line while the other client is served all along.
TEST_F(AutomationTest, AClientThatDoesNotReadIsDroppedAndStallsNoOther) {
    testing_support::TempDir dir;
    const std::string path = dir.File("auto.sock");
    std::string err;
    ASSERT_TRUE(ui::StartAutomation(path, &err)) << err;
    ui::AddAutomationCommand("test-bulk", [](const std::string&) { return "ok " + std::string(65536, 'x'); });
    LogWnd w;
    ASSERT_TRUE(w.CreateEx(0, "Busy", WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100}, nullptr, 0));
    auto connectRaw = [&] { return ConnectRaw(path); };
    const auto readLines = ReadLines;
    // Sends count lines of 64 KiB answers and waits until the channel has sent all it will for now
    // (the bytes waiting at the client stop growing).
    auto sendBulk = [](int to, int count) {
        std::string lines;
        for (int i = 0; i < count; ++i) lines += "test-bulk\n";
        EXPECT_EQ(send(to, lines.data(), lines.size(), MSG_NOSIGNAL), (ssize_t)lines.size());
        int last = -1, same = 0;
        for (int i = 0; i < 200 && same < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            int queued = 0;
            ioctl(to, FIONREAD, &queued);
            same = queued > 0 && queued == last ? same + 1 : 0;
            last = queued;
        }
    };
    testing::internal::CaptureStderr();
    // Eight answers fill the socket buffers; the rest wait in the channel for the deaf client.
    const int deaf = connectRaw();
    const int small = 4096;
    setsockopt(deaf, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sendBulk(deaf, 8);
    const int fd = connectRaw();
    const std::string mine = "windows\nwait Busy 1000\n";
    ASSERT_EQ(send(fd, mine.data(), mine.size(), MSG_NOSIGNAL), (ssize_t)mine.size());
    std::string got;
    readLines(fd, 2, 10, &got);
    // Far more than the bound: the deaf client is dropped. Reading at last, it finds what was sent
    // before the drop and then the end.
    sendBulk(deaf, 56);
    std::string deafGot;
    const bool deafOpen = readLines(deaf, 64, 10, &deafGot);
    close(deaf);
    close(fd);
    ui::StopAutomation();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(std::count(got.begin(), got.end(), '\n'), 2) << got.substr(0, 200);
    EXPECT_EQ(got.rfind("ok #", 0), 0u) << got.substr(0, 200);
    EXPECT_NE(got.find("\nok\n"), std::string::npos) << got.substr(0, 200);
    EXPECT_FALSE(deafOpen);
    EXPECT_LT(std::count(deafGot.begin(), deafGot.end(), '\n'), 64);
    EXPECT_NE(log.find("automation client dropped"), std::string::npos) << log;
    w.DestroyWindow();
}

// A client whose line has no end is dropped once that unfinished line passes the bound, even with
// whole lines before it waiting behind a `wait` of its own; the next client is served.
TEST_F(AutomationTest, AnEndlessLineBehindAPendingWaitDropsTheClient) {
    testing_support::TempDir dir;
    const std::string path = dir.File("auto.sock");
    std::string err;
    ASSERT_TRUE(ui::StartAutomation(path, &err)) << err;
    const int fd = ConnectRaw(path);
    SendLines(fd, "windows\nwait Nobody 60000\nwindows\n");
    std::string got;
    ASSERT_TRUE(ReadLines(fd, 1, 10, &got));
    // 2 MiB without a line end.
    EXPECT_TRUE(SendUntilDropped(fd, std::string(65536, 'x'), 32, 10, &got));
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 1) << got.substr(0, 200);
    const std::string next = NewClientsWindows(path);
    ui::StopAutomation();
    EXPECT_EQ(next.rfind("ok", 0), 0u) << next;
}

// Whole lines queued behind a `wait` of the same client are bounded as an unfinished line is: past
// 1 MiB of them the client is dropped (its queue goes with it, none of its lines runs) and told
// on standard error, long before its wait would have answered; the next client is served.
TEST_F(AutomationTest, WholeLinesPilingUpBehindAPendingWaitDropTheClient) {
    testing_support::TempDir dir;
    const std::string path = dir.File("auto.sock");
    std::string err;
    ASSERT_TRUE(ui::StartAutomation(path, &err)) << err;
    testing::internal::CaptureStderr();
    const int fd = ConnectRaw(path);
    SendLines(fd, "windows\nwait Nobody 60000\n");
    std::string got;
    ASSERT_TRUE(ReadLines(fd, 1, 10, &got));
    // 4 MiB of whole lines, each a command that would answer at once.
    std::string chunk;
    while (chunk.size() < 65536) chunk += "windows\n";
    EXPECT_TRUE(SendUntilDropped(fd, chunk, 64, 20, &got));
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 1) << "only the first line's answer";
    const std::string next = NewClientsWindows(path);
    // As the exit ends it: a client left serving (the drop missed) cannot hold the end.
    ui::RefuseCrossThreadCalls(true);
    ui::StopAutomation();
    ui::RefuseCrossThreadCalls(false);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(next.rfind("ok", 0), 0u) << next;
    EXPECT_NE(log.find("automation client dropped"), std::string::npos) << log;
}

TEST_F(AutomationTest, WindowsGivesEachWindowsIdAndStateAndAnIdNamesAnUntitledWindow) {
    LogWnd untitled, small;
    untitled.watch = {WM_LBUTTONDOWN};
    ASSERT_TRUE(untitled.CreateEx(0, "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100}, nullptr, 0));
    ASSERT_TRUE(small.CreateEx(0, "Small", WS_POPUP | WS_VISIBLE, RECT{200, 0, 300, 100}, nullptr, 0));
    small.ShowWindow(SW_MINIMIZE);
    const std::string id = "#" + std::to_string((std::uintptr_t)untitled.m_hWnd);
    const std::vector<std::string> answers =
        RunAutomationLines({"windows", "click " + id + " 5 5", "wait " + id + " 100", "click #999999 1 1",
                            "snapshot #x " + testing_support::TempDir().File("x.png")});
    ASSERT_EQ(answers.size(), 5u);
    // A window's entry: from its id to the next "; ".
    const auto entry = [&](const std::string& wid) {
        const size_t at = answers[0].find(wid + " ");
        if (at == std::string::npos) return std::string();
        return answers[0].substr(at, answers[0].find("; ", at) - at);
    };
    const std::string smallId = "#" + std::to_string((std::uintptr_t)small.m_hWnd);
    EXPECT_EQ(entry(id), id + " \"\" 0,0,100,100 visible") << answers[0];
    const std::string smallEntry = entry(smallId);
    EXPECT_EQ(smallEntry.rfind(smallId + " \"Small\" ", 0), 0u) << answers[0];
    EXPECT_EQ(smallEntry.substr(smallEntry.rfind(' ')), " iconic") << answers[0];
    EXPECT_EQ(answers[1], "ok");
    EXPECT_EQ(answers[2], "ok");
    EXPECT_EQ(answers[3], "error: no window \"#999999\"");
    EXPECT_EQ(answers[4], "error: no window \"#x\"");  // not an id: a title nobody has
    EXPECT_EQ(untitled.Messages(), (std::vector<UINT>{WM_LBUTTONDOWN}));
    small.DestroyWindow();
    untitled.DestroyWindow();
}

}  // namespace

namespace {

TEST_F(AutomationTest, ButtonPressesTheMiddleAndExtraButtons) {
    LogWnd w;
    w.watch = {WM_MBUTTONDOWN, WM_MBUTTONUP, WM_XBUTTONDOWN, WM_XBUTTONUP, WM_LBUTTONDOWN};
    ASSERT_TRUE(w.CreateEx(0, "Buttons", WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100}, nullptr, 0));
    const std::vector<std::string> answers =
        RunAutomationLines({"button Buttons 10 10 middle", "button Buttons 10 10 x1", "button Buttons 10 10 x2",
                            "button Buttons 10 10 left", "button Buttons 10 middle", "button Nobody 1 1 x1"});
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_EQ(answers[0], "ok");
    EXPECT_EQ(answers[1], "ok");
    EXPECT_EQ(answers[2], "ok");
    for (size_t i = 3; i < 6; ++i) EXPECT_EQ(answers[i].rfind("error: ", 0), 0u) << answers[i];
    const std::vector<UINT> want = {WM_MBUTTONDOWN, WM_MBUTTONUP,   WM_XBUTTONDOWN,
                                    WM_XBUTTONUP,   WM_XBUTTONDOWN, WM_XBUTTONUP};
    EXPECT_EQ(w.Messages(), want);
    w.DestroyWindow();
}

}  // namespace
