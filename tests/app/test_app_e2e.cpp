// The program as a user meets it, headless: start, the main window, the log, a second instance,
// the exit through the automation channel and through SIGTERM, an apply reaching a simulated
// keyboard, the stores kept across a restart, and a preference chosen on the preferences page kept
// across a restart.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <sstream>

#include "core/macro.h"
#include "core/stores.h"
#include "platform/ui/automation.h"
#include "platform/ui/bitmap.h"
#include "quill_process.h"
#include "tests/support/user_namespace.h"

namespace {

// The visible windows of a `windows` answer.
std::vector<std::string> Shown(const std::string& answer) {
    std::vector<std::string> v;
    size_t at = answer.rfind("ok ", 0) == 0 ? 3 : 0;
    while (at < answer.size()) {
        size_t end = answer.find("; ", at);
        if (end == std::string::npos) end = answer.size();
        std::string w = answer.substr(at, end - at);
        if (w.size() >= 7 && w.compare(w.size() - 7, 7, "visible") == 0) v.push_back(w);
        at = end + 2;
    }
    return v;
}

TEST(AppE2E, StartsShowsItsWindowLogsAndExits) {
    e2e::QuillSandbox box;
    box.Start("");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    EXPECT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    std::string windows = c.Command("windows");
    EXPECT_NE(windows.find("\"Quill E2E\" "), std::string::npos) << windows;
    EXPECT_NE(windows.find("visible"), std::string::npos);
    std::string shot = box.Dir("shot.png");
    EXPECT_EQ(c.Command("snapshot Quill E2E " + shot), "ok 1190x720");
    ui::Bitmap b = ui::LoadBitmapFile(shot);
    ASSERT_EQ(b.Width(), 1190);
    EXPECT_EQ(ui::ArgbA(b.GetPixel(500, 400)), 255);
    // Enter, Esc, Space and F1 do nothing to the main window.
    for (const char* k : {"key 13", "key 27", "key 32", "key 112"}) EXPECT_EQ(c.Command(k), "ok");
    EXPECT_EQ(Shown(c.Command("windows")), Shown(windows));
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
    auto lines = e2e::LogLines(box.Log());
    ASSERT_GE(lines.size(), 3u) << box.Log();
    EXPECT_EQ(lines[0], std::string(50, '-'));
    EXPECT_EQ(lines[1].rfind("Launch ", 0), 0u);
    EXPECT_NE(lines[1].find("ver=100, AppTitle=Quill E2E"), std::string::npos);
    EXPECT_EQ(lines.back(), "Driver exit");
    EXPECT_NE(box.Log().find("OnExit"), std::string::npos);
}

// A server address without its port number (copied before the stand-in server printed it) is
// told once at start; the shipped empty address says nothing.
TEST(AppE2E, AnUnusableServerAddressIsLoggedOnceAtStart) {
    for (const char* address : {"127.0.0.1:", ""}) {
        e2e::QuillSandbox box;
        e2e::QuillSandbox::Run(std::string("sed -i 's/^ServerAddr=.*/ServerAddr=") + address + "/' '" + box.Dir("app") +
                               "/Cfg.ini'");
        box.Start("");
        ui::AutomationClient c;
        ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
        EXPECT_EQ(c.Command("wait Quill E2E 10000"), "ok");
        EXPECT_EQ(c.Command("quit"), "ok");
        EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
        int told = 0;
        for (const std::string& l : e2e::LogLines(box.Log())) told += l.find("is not usable") != std::string::npos;
        EXPECT_EQ(told, *address ? 1 : 0) << address << "\n" << box.Log();
        if (*address) {
            EXPECT_NE(box.Log().find("ServerAddr 127.0.0.1: is not usable"), std::string::npos);
        }
    }
}

TEST(AppE2E, ClickingTheExitMarkRunsTheExitSequence) {
    e2e::QuillSandbox box;
    box.Start("-admin");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000));
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    EXPECT_EQ(c.Command("click Quill E2E 1162 24"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0);
    EXPECT_NE(box.Log().find("OnExit"), std::string::npos);
    EXPECT_NE(box.Log().find("szArglist[1]=-admin"), std::string::npos);
}

TEST(AppE2E, ASecondStartShowsTheHiddenFirstAndLeaves) {
    e2e::QuillSandbox box;
    box.Start("-s");  // hidden start after 1500 ms
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000));
    // The window exists but stays hidden.
    std::string w;
    for (int i = 0; i < 500 && w.find("Quill E2E") == std::string::npos; ++i) {
        w = c.Command("windows");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(w.find("\"Quill E2E\" "), std::string::npos) << w;
    EXPECT_NE(w.find("hidden"), std::string::npos) << w;
    box.Start("", "QUILL_UI=headless", 1);
    EXPECT_EQ(box.WaitExit(1, 20000), 0) << box.Output(1);
    EXPECT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    EXPECT_NE(c.Command("windows").find("\"Quill E2E\" 365,150,1555,870 visible"), std::string::npos);
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0);
    // The second instance truncated the shared log at its start, as each start does; the first
    // then logged the request and its show.
    std::string log = box.Log();
    EXPECT_NE(log.find("Send WM_SHOWDRV to(Quill E2E)"), std::string::npos) << log;
    EXPECT_NE(log.find("OnShowDrv"), std::string::npos) << log;
}

// A process number that no process has now: a child that ended and was reaped.
pid_t EndedPid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// The answer to a command, which a start that waits (on a lock) never gives: when none came within
// timeoutMs the test fails, saying that program n waited on `what`, and the program is killed so
// that the answer ends.
std::string AnswerWithin(e2e::QuillSandbox& box, int n, ui::AutomationClient& c, const std::string& line, int timeoutMs,
                         const std::string& what) {
    auto answer = std::async(std::launch::async, [&] { return c.Command(line); });
    if (answer.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
        ADD_FAILURE() << "quill " << n << " waited on " << what << " (no answer to \"" << line << "\" in " << timeoutMs
                      << " ms)";
        box.Signal(n, "KILL");
    }
    return answer.get();
}

// Two programs over one data folder never run at once, whatever their runtime folders: a second
// one with a runtime folder of its own, or with one it cannot use (its title's guard then goes
// elsewhere), tells the user in a box and ends once it is answered; the first goes on. The first's
// start removed the temporaries of ended processes (in the data folder, a device's folder and the
// start-up entry's folder) and the parts no download holds, and left a running process's own and
// a file of the user's whose name only looks like one; a FIFO under the old lock file's name is
// left as it stands (the lock is the folder's own).
TEST(AppE2E, TwoProgramsOverOneDataFolderNeverRunAtOnce) {
    e2e::QuillSandbox box;
    const std::string data = box.Dir("data") + "/Quill/", autostart = box.Dir("config") + "/autostart/",
                      downloads = box.Dir("cache") + "/quill/downloads/";
    e2e::QuillSandbox::Run("mkdir -p '" + data + "Model' '" + autostart + "' '" + downloads + "' && chmod 700 '" +
                           box.Dir("cache") + "/quill' '" + downloads + "'");
    const std::string alive = std::to_string(getpid()), ended = std::to_string(EndedPid());
    struct Planted {
        std::string path;
        bool stays;
    } planted[] = {
        {data + "mac.dct.tmp" + alive, true},
        {data + "Model/profile.dct.tmp" + alive, true},
        {autostart + "Quill E2E.desktop.tmp" + alive, true},
        {data + "mac.dct.tmp" + ended, false},
        {data + "Model/profile.dct.tmp" + ended, false},
        {autostart + "Quill E2E.desktop.tmp" + ended, false},
        {downloads + "alder.bin.part", false},
        {data + "my-notes.tmp" + ended, true},
        {data + "Model/notes.txt.tmp" + ended, true},
    };
    for (const Planted& p : planted) e2e::QuillSandbox::Run("printf x > '" + p.path + "'");
    // A FIFO under the old lock file's name holds nothing up.
    e2e::QuillSandbox::Run("mkfifo '" + data + ".lock'");
    box.Start("-admin");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    for (const Planted& p : planted) EXPECT_EQ(base::FileExists(p.path), p.stays) << p.path;
    struct stat lock {};
    EXPECT_TRUE(::lstat((data + ".lock").c_str(), &lock) == 0 && S_ISFIFO(lock.st_mode));

    e2e::QuillSandbox::Run("mkdir -p '" + box.Dir("run2") + "' '" + box.Dir("wide") + "' && chmod 700 '" +
                           box.Dir("run2") + "' && chmod 777 '" + box.Dir("wide") + "'");
    struct Case {
        const char* what;
        std::string env;
        bool noShow;  // the first's show request cannot be sent (its socket is gone)
    } cases[] = {
        {"a runtime folder of its own", "XDG_RUNTIME_DIR='" + box.Dir("run2") + "'", false},
        {"a runtime folder it cannot use", "XDG_RUNTIME_DIR='" + box.Dir("wide") + "'", false},
        {"the first's title guard, which cannot be asked to show it", "", true},
    };
    int n = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.noShow) e2e::QuillSandbox::Run("rm '" + box.Dir("run") + "/quill-Quill_E2E.sock'");
        box.Start("-admin", "QUILL_UI=headless " + k.env, n);
        ui::AutomationClient second;
        ASSERT_TRUE(second.Connect(box.Socket(n), 20000)) << box.Output(n);
        // The plain box of the window layer, titled as the program: the second has no window else.
        ASSERT_EQ(AnswerWithin(box, n, second, "wait Quill E2E 10000", 20000, "the first's lock"), "ok")
            << box.Output(n);
        const std::string texts = second.Command("texts Quill E2E");
        EXPECT_NE(texts.find("uses the data folder"), std::string::npos) << texts;
        EXPECT_EQ(second.Command("key 13"), "ok");
        EXPECT_EQ(box.WaitExit(n, 20000), 0) << box.Output(n);
        ++n;
    }
    // The first runs on and keeps its window.
    EXPECT_EQ(c.Command("wait Quill E2E 1000"), "ok");
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
    for (const Planted& p : planted) {
        if (p.stays) {
            EXPECT_TRUE(base::FileExists(p.path)) << p.path;
        }
    }
}

// A process of another user that holds a flock on path, which it opened while it could (the
// folder was wider then), until the object goes.
class OthersFolderLock {
public:
    explicit OthersFolderLock(const std::string& path) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(stop_[1]);
            const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0
                          ? 'y'
                          : 'n';
            if (::write(ready[1], &ok, 1) != 1) _exit(1);
            char x;
            while (::read(stop_[0], &x, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        ::close(ready[1]);
        ::close(stop_[0]);
        char ok = 'n';
        held_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
    }
    ~OthersFolderLock() {
        ::close(stop_[1]);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool Held() const { return held_; }

private:
    pid_t pid_ = -1;
    int stop_[2] = {-1, -1};
    bool held_ = false;
};

// How a start over a data folder is arranged for the clean-up's test.
struct CleanUpCase {
    const char* what;
    std::string atOldLock;  // made by this shell command at the old lock file's name
    std::string env;
    bool othersHoldTheFolder;
    const char* told;  // in the log
};

// Starts the program over a data folder arranged as k says; it shows its window without a box and
// has cleaned up: the temporary an ended save left goes, a frame set whose rewrite was cut off
// before its commit is undone, and the user's own file whose name only looks like a temporary
// stays. Whatever stands under the old lock file's name holds nothing up.
void StartsAndCleansUp(const CleanUpCase& k) {
    SCOPED_TRACE(k.what);
    e2e::QuillSandbox box;
    const std::string data = box.Dir("data") + "/Quill/", lock = data + ".lock";
    const std::string ended = std::to_string(EndedPid());
    const std::string stale = data + "gSetting.dct.tmp" + ended, notes = data + "my-notes.tmp" + ended;
    const std::string model = data + "Model/";
    e2e::QuillSandbox::Run("mkdir -p '" + model + "' && chmod 700 '" + data + "' && " + k.atOldLock + " '" + lock +
                           "' && printf torn > '" + stale + "' && printf mine > '" + notes + "' && printf old > '" +
                           model + "screen_img0.png' && printf new > '" + model +
                           "screen_img0.png.new' && printf 'quill file set\\nprepared\\nw screen_img0.png\\n' > '" +
                           model + "screen_img.journal'");
    std::optional<OthersFolderLock> others;
    if (k.othersHoldTheFolder) {
        others.emplace(data);
        ASSERT_TRUE(others->Held());
    }
    box.Start("", "QUILL_UI=headless " + k.env);
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    // A start that waits on the other user's lock answers nothing until that lock goes.
    auto shown = std::async(std::launch::async, [&] { return c.Command("wait Quill E2E 10000"); });
    if (shown.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the start waited on the other user's lock";
        others.reset();
    }
    ASSERT_EQ(shown.get(), "ok") << box.Output(0);
    const std::string windows = c.Command("windows");
    EXPECT_NE(windows.find("\"Quill E2E\" 365,150,1555,870 visible"), std::string::npos) << windows;
    EXPECT_EQ(c.Command("texts Quill E2E").find("uses the data folder"), std::string::npos);
    EXPECT_FALSE(base::FileExists(stale));
    EXPECT_EQ(base::ReadFileText(notes).value_or(""), "mine");
    EXPECT_EQ(base::ReadFileText(model + "screen_img0.png").value_or(""), "old");
    EXPECT_FALSE(base::FileExists(model + "screen_img0.png.new"));
    EXPECT_FALSE(base::FileExists(model + "screen_img.journal"));
    struct stat old {};
    EXPECT_EQ(::lstat(lock.c_str(), &old), 0);
    EXPECT_EQ(k.atOldLock == "mkdir" ? S_ISDIR(old.st_mode) : S_ISFIFO(old.st_mode), true);
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
    if (k.told) {
        EXPECT_NE(box.Log().find(k.told), std::string::npos) << box.Log();
    }
}

// The start's clean-up runs whenever this program is the one over the data folder: with the
// folder's lock, and on a file system without locks (the title's guard then stands in).
TEST(AppE2E, TheStartCleansUpWhateverLockItHasAndNothingUnderTheOldLockNameHoldsItUp) {
    for (const CleanUpCase& k : {CleanUpCase{"a folder at .lock", "mkdir", "", false, nullptr},
                                 CleanUpCase{"a FIFO at .lock, no locks on the file system", "mkfifo",
                                             "QUILL_NO_FOLDER_LOCKS=1", false, "going on without it"}})
        StartsAndCleansUp(k);
}

// And on the guard, while another user holds the folder's lock.
TEST(AppE2E, TheStartOnTheGuardCleansUpWhileAnotherUserHoldsTheFolder) {
    if (testing_support::RanInOwnUserNamespace()) return;
    StartsAndCleansUp({"a FIFO at .lock, another user holding the folder's lock", "mkfifo", "", true,
                       "is held by another user: its guard is held instead"});
}

// A data folder that has locks but whose lock this start cannot have: the start says so in its box
// and ends once it is answered, never going on without the lock; the stores are left as they
// were. Here the user's own folder at 0300 (the start writes into it all the same, but cannot open
// it); root's overrides of the permission bits are taken from the program.
TEST(AppE2E, AStartThatCannotOpenTheDataFolderForItsLockTellsSoAndEnds) {
    e2e::QuillSandbox box;
    const std::string data = box.Dir("data") + "/Quill";
    e2e::QuillSandbox::Run("mkdir -p '" + data + "' && printf library > '" + data + "/mac.dct' && chmod 300 '" + data +
                           "'");
    const std::string asUser =
        ::geteuid() == 0 ? " setpriv --bounding-set=-dac_override,-dac_read_search --inh-caps=-all --" : "";
    box.Start("-admin", "QUILL_UI=headless" + asUser);
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(AnswerWithin(box, 0, c, "wait Quill E2E 10000", 20000, "its box"), "ok") << box.Output(0);
    const std::string texts = c.Command("texts Quill E2E");
    EXPECT_NE(texts.find("The data folder " + data + "/ cannot be locked (Permission denied)"), std::string::npos)
        << texts;
    EXPECT_EQ(c.Command("key 13"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
    const std::string log = box.Log();
    EXPECT_NE(log.find("The data folder " + data + "/ cannot be locked, err=13"), std::string::npos) << log;
    EXPECT_EQ(log.find("going on without it"), std::string::npos) << log;
    EXPECT_EQ(log.find("OnExit"), std::string::npos) << log;
    e2e::QuillSandbox::Run("chmod 700 '" + data + "'");
    EXPECT_EQ(base::ReadFileText(data + "/mac.dct").value_or(""), "library");
}

// Waits (real time) until the program's log holds text, after the first line holding `after` when
// that is given; the log then.
std::string WaitLogged(e2e::QuillSandbox& box, const std::string& text, int timeoutMs = 20000,
                       const std::string& after = "") {
    std::string log;
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        log = box.Log();
        const size_t from = after.empty() ? 0 : log.find(after);
        if (from != std::string::npos && log.find(text, from) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return log;
}

// Whether text stands in log after the first occurrence of `after`.
bool LoggedAfter(const std::string& log, const std::string& after, const std::string& text) {
    const size_t from = log.find(after);
    return from != std::string::npos && log.find(text, from) != std::string::npos;
}

TEST(AppE2E, FindsTheSimulatedKeyboardsAtStartAndFollowsUnplugAndPlug) {
    e2e::QuillSandbox box;
    const std::string scenario = testing_support::SourceDir() + "/sim/scenarios/all-samples.ini";
    const std::string alder = box.Dir("alder.ini");
    e2e::QuillSandbox::Run("printf '[Alder 104]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0001\\n' > '" + alder + "'");
    box.Start("", "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "'");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    std::string log = WaitLogged(box, "OnInitDialog: nDevNum=5");
    for (const char* found :
         {"Find wired: vid=1209, pid=0001, name=Alder 104", "Find wired: vid=1209, pid=0002, name=Birch 104S",
          "Find wired: vid=1209, pid=0004, name=Dune 104W", "Find wired: vid=1209, pid=0003, name=Cedar 104F",
          "Find wired: vid=1209, pid=0008, name=Gale M25", "OnInitDialog: nDevNum=5"})
        EXPECT_NE(log.find(found), std::string::npos) << found << "\n" << log;
    EXPECT_EQ(c.Command("sim list"),
              "ok Alder 104 plugged; Birch 104S plugged; Dune 104W plugged; Cedar 104F plugged; Gale M25 plugged; "
              "Gale M25 receiver plugged; Elm 104R plugged; Dune 104W receiver plugged; Fir 104C + Fir M2C plugged");
    // Elm 104R comes through its receiver; Dune 104W's cable wins over its receiver.
    log = WaitLogged(box, "from=OnNewWirelessIN");
    for (const char* wireless :
         {"OnNewWirelessIN pNew=", "name=Elm 104R, mode=24G, from=OnNewWirelessIN", "OnNewDongle: pDEV=Dune 104W",
          "OnNewDongle: CHidDev object has init, ignore this dongle"})
        EXPECT_NE(log.find(wireless), std::string::npos) << wireless << "\n" << log;
    EXPECT_EQ(log.find("name=Dune 104W, mode=24G"), std::string::npos) << log;
    // The Fir pair's receiver starts the sync timer; its round syncs again only what was not
    // synced: every device found on its cable or through a Moss receiver was synced as it came.
    const std::string syncRound = "OnTimer: TIMER_SYNC";
    log = WaitLogged(box, "OnTimer: name=Fir 104C", 20000, syncRound);
    for (const char* synced : {"Alder 104", "Birch 104S", "Dune 104W", "Cedar 104F", "Gale M25", "Elm 104R"}) {
        const size_t at = log.find(std::string("OnTimer: name=") + synced + ", ", log.find(syncRound));
        ASSERT_NE(at, std::string::npos) << synced << "\n" << log;
        EXPECT_NE(log.substr(at, log.find('\n', at) - at).find("m_bSyncOK=1"), std::string::npos) << synced;
    }
    // The round's member is read beside the window and announced once read.
    WaitLogged(box, "name=Fir M2C, mode=24G, from=OnNewWirelessIN", 20000, syncRound);
    const std::string answer = c.Command("settings");
    const std::string current = answer.substr(3, answer.find(" page=") - 3);
    const std::string stays = "OnCurDevChanged: " + current + ", ";

    // A wired keyboard that is not current leaves: after the look for it the current one stays.
    ASSERT_NE(current, "Alder 104");
    EXPECT_EQ(c.Command("sim unplug Alder 104"), "ok 1");
    const std::string alderOut = "clear_dev_by_path: name=Alder 104";
    log = WaitLogged(box, stays, 20000, alderOut);
    EXPECT_NE(log.find("OnDeviceChange(OUT): \\\\?\\HID#VID_1209&PID_0001#sim/hidraw"), std::string::npos) << log;
    EXPECT_TRUE(LoggedAfter(log, alderOut, "FindDevTimer: KillTimer")) << log;
    EXPECT_TRUE(LoggedAfter(log, alderOut, stays)) << log;

    EXPECT_EQ(c.Command("sim plug " + alder), "ok 1");
    log = WaitLogged(box, "Device IN: vid=1209, pid=0001, name=Alder 104");
    EXPECT_NE(log.find("OnDeviceChange(IN): \\\\?\\HID#VID_1209&PID_0001#"), std::string::npos) << log;
    EXPECT_NE(log.find("Device IN: vid=1209, pid=0001, name=Alder 104"), std::string::npos) << log;
    EXPECT_EQ(c.Command("sim unplug Nobody"), "error: no plugged device named Nobody");
    EXPECT_EQ(c.Command("sim stats Fir 104C + Fir M2C").rfind("ok Fir 104C + Fir M2C: keyboard ", 0), 0u);

    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
    EXPECT_EQ(e2e::LogLines(box.Log()).back(), "Driver exit");
}

TEST(AppE2E, SigtermRunsTheExitSequence) {
    e2e::QuillSandbox box;
    box.Start("");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000));
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    box.Signal(0, "TERM");
    EXPECT_EQ(box.WaitExit(0, 20000), 0);
    auto lines = e2e::LogLines(box.Log());
    EXPECT_NE(box.Log().find("OnExit"), std::string::npos);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Driver exit");
}

}  // namespace

namespace {

// The data folder's files of a sandbox (XDG_DATA_HOME/<appdir>).
std::string DataFile(e2e::QuillSandbox& box, const std::string& name) { return box.Dir("data") + "/Quill/" + name; }

TEST(AppE2E, AnApplyReachesTheKeyboardAndTheStoresSurviveARestart) {
    e2e::QuillSandbox box;
    const std::string scenario = box.Dir("alder.ini");
    e2e::QuillSandbox::Run("printf '[Alder 104]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0001\\n' > '" + scenario + "'");
    // A macro library with one folder, as a user left it.
    e2e::QuillSandbox::Run("mkdir -p '" + box.Dir("data") + "/Quill'");
    ASSERT_TRUE(create_macro_root());
    ASSERT_NE(add_macro_folder(MACRO_ROOT_ID, "Raid"), nullptr);
    ASSERT_TRUE(save_macro_to_file(DataFile(box, "mac.dct")));
    free_macro_tree();
    const std::string env = "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "'";

    std::string profilesAfterFirst;
    for (int run = 0; run < 2; ++run) {
        box.Start("", env, run);
        ui::AutomationClient c;
        ASSERT_TRUE(c.Connect(box.Socket(run), 20000)) << box.Output(run);
        ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
        WaitLogged(box, "OnCurDevChanged: Alder 104, mode=USB");
        if (run == 0) {
            const std::string before = c.Command("sim stats Alder 104");
            ASSERT_EQ(before.rfind("ok Alder 104: mem=", 0), 0u) << before;
            EXPECT_EQ(c.Command("apply 0xZZ").rfind("error: apply <code>", 0), 0u);
            // The whole profile, through the progress window, reaches the keyboard.
            EXPECT_EQ(c.Command("apply 0xFF"), "ok done") << box.Log();
            const std::string after = c.Command("sim stats Alder 104");
            EXPECT_NE(after.find(": 0x"), std::string::npos) << after;  // blocks written
            EXPECT_NE(after.substr(after.find("mem=")), before.substr(before.find("mem="))) << after;
            // With the progress window and the apply-done event.
            const std::string log = box.Log();
            EXPECT_NE(log.find("nFlag=0x180ff"), std::string::npos) << log;
        }
        EXPECT_EQ(c.Command("quit"), "ok");
        ASSERT_EQ(box.WaitExit(run, 20000), 0) << box.Output(run);
        // The profiles were written at the exit; the second start read them back (a new default
        // profile would have a new id), and the macro folder came through both runs.
        auto profiles = base::ReadFileText(DataFile(box, "Alder 104/profile.dct"));
        ASSERT_TRUE(profiles.has_value());
        if (run == 0) profilesAfterFirst = *profiles;
        EXPECT_EQ(*profiles, profilesAfterFirst);
        ASSERT_TRUE(load_macro_file(DataFile(box, "mac.dct")));
        ASSERT_NE(g_pMacroRoot, nullptr);
        ASSERT_NE(g_pMacroRoot->pChildren, nullptr);
        EXPECT_EQ(g_pMacroRoot->pChildren->count, 1);
        free_macro_tree();
    }
}

TEST(AppE2E, ApplyWithoutADeviceSaysSo) {
    e2e::QuillSandbox box;
    box.Start("");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    EXPECT_EQ(c.Command("apply 255"), "error: no current device");
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0);
}

}  // namespace

namespace {

// A field of a `settings` answer ("page=3" -> "3"), empty when absent.
std::string Field(const std::string& answer, const std::string& key) {
    size_t at = answer.find(" " + key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 2;
    // The button list runs up to the next field; the strip's names hold spaces and end the line.
    size_t end = answer.find(' ', at);
    if (key == "strip") end = answer.size();
    if (key == "navi") {
        end = std::string::npos;
        for (const char* next : {" close=", " battery=", " tip=", " strip="})
            end = std::min(end, answer.find(next, at));
    }
    return answer.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(AppE2E, EachDevicesWindowIsReachedFromTheStripAndEveryNavigationButtonShowsItsPage) {
    e2e::QuillSandbox box;
    const std::string scenario = testing_support::SourceDir() + "/sim/scenarios/all-samples.ini";
    box.Start("", "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "'");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    WaitLogged(box, "name=Fir M2C, mode=24G, from=OnNewWirelessIN");
    // The page each button's type shows (the macro page is the main window's).
    const std::map<std::string, std::string> kbPages = {{"1", "keys"},       {"2", "macro"}, {"3", "settings"},
                                                        {"4", "lighting"},   {"5", "music"}, {"12", "screen"},
                                                        {"13", "side-light"}};
    // A mouse's types 1, 4 and 11 are the sub-pages of its mouse page.
    const std::map<std::string, std::string> msPages = {{"1", "mouse/dpi"}, {"2", "macro"},
                                                        {"3", "settings"},  {"4", "mouse/lighting"},
                                                        {"8", "share"},     {"11", "mouse/system"}};
    std::string strip = Field(c.Command("settings"), "strip");
    for (const char* kb : {"Alder 104", "Birch 104S", "Cedar 104F", "Dune 104W", "Fir 104C", "Gale M25"}) {
        const bool mouse = std::string(kb) == "Gale M25";
        const std::map<std::string, std::string>& pageOf = mouse ? msPages : kbPages;
        const size_t at = strip.find(std::string(kb) + "@");
        ASSERT_NE(at, std::string::npos) << kb << " not in the strip: " << strip;
        std::string cell = strip.substr(at + strlen(kb) + 1, strip.find(';', at) - at - strlen(kb) - 1);
        if (!cell.empty() && cell.back() == '*') cell.pop_back();
        EXPECT_EQ(
            c.Command("click Quill E2E " + cell.substr(0, cell.find(',')) + " " + cell.substr(cell.find(',') + 1)),
            "ok");
        // The click posts the change of the current device: its window is current a moment later.
        std::string answer = c.Command("settings");
        for (int waited = 0; waited < 10000 && answer.rfind(std::string("ok ") + kb + " ", 0) != 0; waited += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            answer = c.Command("settings");
        }
        ASSERT_EQ(answer.rfind(std::string("ok ") + kb + " page=1 ", 0), 0u) << answer;
        EXPECT_EQ(Field(answer, "shown"), pageOf.at("1")) << answer;
        std::istringstream navi(Field(answer, "navi"));
        std::string button;
        int buttons = 0;
        while (navi >> button) {
            if (button.back() == '*') button.pop_back();
            const std::string type = button.substr(0, button.find('@'));
            const std::string at2 = button.substr(button.find('@') + 1);
            ASSERT_TRUE(pageOf.count(type)) << kb << ": " << button;
            EXPECT_EQ(
                c.Command("click Quill E2E " + at2.substr(0, at2.find(',')) + " " + at2.substr(at2.find(',') + 1)),
                "ok");
            const std::string after = c.Command("settings");
            EXPECT_EQ(Field(after, "page"), type) << kb << ": " << after;
            EXPECT_EQ(Field(after, "shown"), pageOf.at(type)) << kb << ": " << after;
            EXPECT_NE(Field(after, "navi").find(type + "@" + at2 + "*"), std::string::npos) << kb << ": " << after;
            ++buttons;
        }
        // The key page's and the settings host's buttons at least; a mouse's DPI, lighting and
        // system sub-pages too.
        EXPECT_GE(buttons, mouse ? 4 : 2) << kb;
    }
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
}

}  // namespace

namespace {

// The client size of a top-level window from a `windows` answer.
SIZE ClientSize(const std::string& windows, const std::string& title) {
    SIZE s{0, 0};
    const size_t at = windows.find("\"" + title + "\" ");
    if (at == std::string::npos) return s;
    int l = 0, t = 0, r = 0, b = 0;
    if (std::sscanf(windows.c_str() + at + title.size() + 3, "%d,%d,%d,%d", &l, &t, &r, &b) == 4)
        s = SIZE{r - l, b - t};
    return s;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The close-to-tray choice of the preferences page, reached as a user does: the settings button of
// the navigation column, then the wheel over the page, one notch at a time, until the choice is in
// view. Its centre, with "*" when chosen; empty when it never came into view.
std::string ScrollToCloseChoice(ui::AutomationClient& c, const std::string& title) {
    std::string answer = c.Command("settings");
    const std::string navi = Field(answer, "navi");
    const size_t at = navi.find("3@");
    if (at == std::string::npos) return "";
    const std::string xy = navi.substr(at + 2, navi.find_first_of("* ", at) - at - 2);
    if (c.Command("click " + title + " " + xy.substr(0, xy.find(',')) + " " + xy.substr(xy.find(',') + 1)) != "ok")
        return "";
    answer = c.Command("settings");
    if (Field(answer, "shown") != "settings") return "";
    // Right of every control of the page, so that no slider takes the wheel.
    const SIZE client = ClientSize(c.Command("windows"), title);
    const std::string over = title + " " + std::to_string(client.cx - 40) + " " + std::to_string(client.cy - 40);
    for (int notch = 0; notch < 20 && Field(answer, "close").empty(); ++notch) {
        if (c.Command("wheel " + over + " -1") != "ok") return "";
        answer = c.Command("settings");
    }
    return Field(answer, "close");
}

TEST(AppE2E, TheCloseButtonChoiceOfThePreferencesPageSurvivesARestart) {
    e2e::QuillSandbox box;
    const std::string scenario = box.Dir("alder.ini");
    e2e::QuillSandbox::Run("printf '[Alder 104]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0001\\n' > '" + scenario + "'");
    const std::string env = "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "'";
    const std::string title = box.Title();
    for (int run = 0; run < 2; ++run) {
        box.Start("", env, run);
        ui::AutomationClient c;
        ASSERT_TRUE(c.Connect(box.Socket(run), 20000)) << box.Output(run);
        ASSERT_EQ(c.Command("wait " + title + " 10000"), "ok");
        WaitLogged(box, "OnCurDevChanged: Alder 104, mode=USB");
        if (run == 0) {
            // Below the page's first view until scrolled there.
            ASSERT_EQ(Field(c.Command("settings"), "close"), "");
            const std::string close = ScrollToCloseChoice(c, title);
            ASSERT_FALSE(close.empty()) << c.Command("settings");
            ASSERT_NE(close.back(), '*') << "close to the tray is not the default";
            EXPECT_EQ(c.Command("click " + title + " " + close.substr(0, close.find(',')) + " " +
                                close.substr(close.find(',') + 1)),
                      "ok");
            EXPECT_EQ(Field(c.Command("settings"), "close"), close + "*");
        } else {
            // The page shows the choice kept, and the exit mark now leaves the program running.
            const std::string close = ScrollToCloseChoice(c, title);
            ASSERT_FALSE(close.empty()) << c.Command("settings");
            EXPECT_EQ(close.back(), '*') << close;
            const size_t exits = Count(box.Log(), "OnExit");
            EXPECT_EQ(c.Command("click " + title + " 1162 24"), "ok");
            EXPECT_EQ(c.Command("settings").rfind("ok Alder 104 ", 0), 0u);
            EXPECT_EQ(Count(box.Log(), "OnExit"), exits);
        }
        EXPECT_EQ(c.Command("quit"), "ok");
        ASSERT_EQ(box.WaitExit(run, 20000), 0) << box.Output(run);
        // Written at the exit with the choice in it.
        auto stored = base::ReadFileText(DataFile(box, "gSetting.dct"));
        ASSERT_TRUE(stored.has_value());
        ASSERT_EQ(stored->size(), sizeof(ST_GSETTING));
        ST_GSETTING s;
        std::memcpy(&s, stored->data(), sizeof s);
        EXPECT_EQ(s.bCloseToTray, 1) << "run " << run;
    }
}

}  // namespace

namespace {

TEST(AppE2E, TheLockHolderRemovesTheTemporariesOfAKilledExitAndASecondStartKeepsTheChannel) {
    e2e::QuillSandbox box;
    const std::string data = box.Dir("data") + "/Quill";
    const std::string alive = std::to_string(getpid()), ended = std::to_string(EndedPid());
    e2e::QuillSandbox::Run("mkdir -p '" + data + "/Alder 104'");
    const std::vector<std::string> stale = {data + "/gSetting.dct.tmp" + ended,
                                            data + "/Alder 104/profile.dct.tmp" + ended};
    for (const std::string& f : stale) e2e::QuillSandbox::Run("echo torn > '" + f + "'");
    box.Start("");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    for (const std::string& f : stale) EXPECT_FALSE(base::FileExists(f)) << f;

    // A second start on the same socket neither removes the first one's temporaries (it does not
    // hold the lock) nor its socket.
    const std::string inFlight = data + "/mac.dct.tmp" + alive;
    e2e::QuillSandbox::Run("echo saving > '" + inFlight + "'");
    box.Start("", "QUILL_UI=headless QUILL_AUTOMATION='" + box.Socket(0) + "'", 1);
    EXPECT_EQ(box.WaitExit(1, 20000), 0) << box.Output(1);
    EXPECT_TRUE(base::FileExists(inFlight));
    ui::AutomationClient again;
    ASSERT_TRUE(again.Connect(box.Socket(0), 2000)) << box.Output(1);
    EXPECT_EQ(again.Command("wait Quill E2E 1000"), "ok");
    EXPECT_EQ(again.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
    unlink(inFlight.c_str());
}

TEST(AppE2E, AFailedApplyIsAnsweredAtOnceAndTheBoxKeepsTheStripFromTheChannel) {
    e2e::QuillSandbox box;
    // Alder 104 leaves the bus in the middle of the whole-profile apply; Birch 104S stays.
    const std::string scenario = box.Dir("two.ini");
    e2e::QuillSandbox::Run(
        "printf '[Birch 104S]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0002\\nProtocol=26\\nScreen=1\\n"
        "[Alder 104]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0001\\nUnplugAtPacket=3\\n' > '" +
        scenario + "'");
    box.Start("", "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "'");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    WaitLogged(box, "OnInitDialog: nDevNum=2");
    ASSERT_EQ(c.Command("device Alder 104"), "ok Alder 104") << box.Log();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.Command("apply 0xFF"), "error: apply failed") << box.Log();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // The failure box is up: the strip is out of a click's reach, and so of the channel's.
    EXPECT_EQ(c.Command("device Birch 104S"), "error: a modal box is open");
    // Enter answers the box; then the strip is reached again.
    EXPECT_EQ(c.Command("key 13"), "ok");
    std::string answer;
    for (int waited = 0; waited < 10000 && answer != "ok Birch 104S"; waited += 50) {
        answer = c.Command("device Birch 104S");
        if (answer == "error: a modal box is open") c.Command("key 13");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(answer, "ok Birch 104S") << box.Log();
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
}

TEST(AppE2E, AnApplyToADeviceThatLeftMeanwhileSaysSo) {
    e2e::QuillSandbox box;
    const std::string scenario = box.Dir("alder.ini");
    e2e::QuillSandbox::Run("printf '[Alder 104]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0001\\n' > '" + scenario + "'");
    box.Start("", "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "'");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    WaitLogged(box, "OnCurDevChanged: Alder 104, mode=USB");
    // The unplug notice reaches the window before the apply's check, or behind it and before the
    // apply begins (nothing is applied: no current device), or once the apply runs (it fails).
    // Never does an apply that wrote nothing end "ok done".
    ASSERT_EQ(c.Command("sim unplug Alder 104"), "ok 1");
    const std::string answer = c.Command("apply 0xFF");
    EXPECT_TRUE(answer == "error: no current device" || answer == "error: apply failed") << answer << "\n" << box.Log();
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
}

}  // namespace

namespace {

// The macro page records keys and an extra mouse button live on a German layout and keeps them
// by their US position in mac.dct after the exit.
TEST(AppE2E, AMacroRecordedLiveOnTheMacroPageIsStoredByUsPosition) {
    e2e::QuillSandbox box;
    const std::string scenario = box.Dir("alder.ini");
    e2e::QuillSandbox::Run("printf '[Alder 104]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0001\\n' > '" + scenario + "'");
    e2e::QuillSandbox::Run("mkdir -p '" + box.Dir("data") + "/Quill'");
    ASSERT_TRUE(create_macro_root());
    ST_MACRO fresh{};
    ASSERT_TRUE(new_macro_data("live", &fresh));
    ST_MACRO* kept = add_macro_data(MACRO_ROOT_ID, &fresh);
    ASSERT_NE(kept, nullptr);
    const DWORD id = kept->dwID;
    ASSERT_TRUE(save_macro_to_file(DataFile(box, "mac.dct")));
    free_macro_tree();
    box.Start("", "QUILL_UI=headless QUILL_HID=sim XKB_DEFAULT_LAYOUT=de QUILL_SIM='" + scenario + "'");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    WaitLogged(box, "OnCurDevChanged: Alder 104, mode=USB");
    // The macro page's navigation button (page type 2).
    const std::string settings = c.Command("settings");
    const size_t at = settings.find(" 2@");
    ASSERT_NE(at, std::string::npos) << settings;
    const std::string xy = settings.substr(at + 3, settings.find(' ', at + 3) - at - 3);
    ASSERT_EQ(c.Command("click Quill E2E " + xy.substr(0, xy.find(',')) + " " + xy.substr(xy.find(',') + 1)), "ok");
    ASSERT_NE(c.Command("settings").find("shown=macro"), std::string::npos);
    // The page sits right of the 66-pixel navigation column below the 70-pixel header: the macro's
    // row in the library, the record button under the event list, the list, the save button.
    ASSERT_EQ(c.Command("click Quill E2E 120 154"), "ok");
    ASSERT_EQ(c.Command("click Quill E2E 530 660"), "ok");
    EXPECT_EQ(c.Command("keydown 0x5A"), "ok");  // Z, at the US Y position on this layout
    EXPECT_EQ(c.Command("keyup 0x5A"), "ok");
    EXPECT_EQ(c.Command("button Quill E2E 700 400 x1"), "ok");
    ASSERT_EQ(c.Command("click Quill E2E 530 660"), "ok");
    ASSERT_EQ(c.Command("click Quill E2E 859 123"), "ok");
    EXPECT_EQ(c.Command("quit"), "ok");
    ASSERT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
    ASSERT_TRUE(load_macro_file(DataFile(box, "mac.dct")));
    const ST_MACRO* m = get_macro_data(id);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->nItemNum, 4u) << box.Log();
    EXPECT_EQ(m->item[0].wCode, 'Y');
    EXPECT_EQ(m->item[0].wFlags, 1);
    EXPECT_EQ(m->item[1].wCode, 'Y');
    EXPECT_EQ(m->item[1].wFlags, 0);
    EXPECT_EQ(m->item[2].wCode, 244);
    EXPECT_EQ(m->item[3].wCode, 244);
    free_macro_tree();
}

}  // namespace
