#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/sync.h"
#include "platform/base/text.h"
#include "platform/base/xdg.h"
#include "tests/support/test_support.h"

using testing_support::ScopedEnv;
using testing_support::TempDir;

TEST(Text, Utf8Utf16RoundTripAndLimits) {
    std::string s = "A\xC3\xA4\xE4\xB8\xAD\xF0\x9F\x98\x80";  // A, ä, 中, 😀
    std::u16string w = base::Utf8ToUtf16(s);
    EXPECT_EQ(w, u"A\u00e4\u4e2d\U0001F600");
    EXPECT_EQ(base::Utf16ToUtf8(w), s);
    EXPECT_EQ(base::Utf16Length(s), 5u);
    EXPECT_EQ(base::TruncateUtf16Units(s, 4), "A\xC3\xA4\xE4\xB8\xAD");  // the pair is not split
    EXPECT_EQ(base::TruncateBytes(s, 2), "A");
    EXPECT_EQ(base::Utf8ToUtf16("\xFF"), u"\uFFFD");
    EXPECT_EQ(base::Utf16ToUtf8(std::u16string(1, (char16_t)0xD800)), "\xEF\xBF\xBD");
    char16_t field[4];
    base::Utf8ToUtf16Field("abcdef", field, 4);
    EXPECT_EQ(base::Utf16FieldToUtf8(field, 4), "abc");
    EXPECT_EQ(field[3], 0);
}

TEST(Clock, VirtualSleepsAndWaitsCostNoRealTime) {
    base::ScopedVirtualClock vc;
    int64_t t0 = base::NowMs();
    base::SleepMs(8000);
    EXPECT_EQ(base::NowMs() - t0, 8000);

    base::Event ev;
    int64_t t1 = base::NowMs();
    auto realStart = std::chrono::steady_clock::now();
    EXPECT_FALSE(ev.Wait(5000));
    EXPECT_GE(base::NowMs() - t1, 5000);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(3));

    SYSTEMTIME st{};
    st.wHour = 12;
    st.wMinute = 34;
    st.wSecond = 56;
    st.wMilliseconds = 789;
    vc->SetLocalTime(st);
    vc->AdvanceMs(1250);
    SYSTEMTIME now = base::GetLocalTime();
    EXPECT_EQ(now.wMinute, 34);
    EXPECT_EQ(now.wSecond, 58);
    EXPECT_EQ(now.wMilliseconds, 39);
}

TEST(Sync, EventsSemaphoresAndWaitForAny) {
    base::Event autoEv(false, true), manual(true, false);
    EXPECT_TRUE(autoEv.Wait(0));
    EXPECT_FALSE(autoEv.Wait(0));  // auto-reset consumed it
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));  // manual stays set
    manual.Reset();
    EXPECT_FALSE(manual.IsSet());

    base::Semaphore sem(0, 2);
    EXPECT_TRUE(sem.Release(2));
    EXPECT_FALSE(sem.Release(1));  // past the maximum: refused
    EXPECT_EQ(sem.Count(), 2);

    base::Event exitEv(true, false);
    EXPECT_EQ(base::WaitForAny({&exitEv, &sem}, 0), base::WAIT_OBJECT_0 + 1);
    exitEv.Set();
    EXPECT_EQ(base::WaitForAny({&exitEv, &sem}, 0), base::WAIT_OBJECT_0);  // the first signalled wins
    base::Event never;
    EXPECT_EQ(base::WaitForAny({&never}, 10), base::WAIT_TIMEOUT);
}

// An object that is never signalled and counts how often a waiter looked at it.
struct CountingWaitable final : base::Waitable {
    std::atomic<int> looks{0};
    bool TryTakeLocked() override {
        ++looks;
        return false;
    }
};

TEST(Sync, ASignalWakesOnlyTheThreadsWaitingOnThatObject) {
    CountingWaitable idle;
    base::Event stop, other;
    base::Semaphore sem(0, 100);
    base::Thread t;
    DWORD got = 0;
    t.Start([&] { got = base::WaitForAny({&idle, &stop}, base::INFINITE); }, "waiter");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int before = idle.looks;
    // Signals of objects nobody waits on (another thread's work) leave the waiter asleep.
    for (int i = 0; i < 50; ++i) {
        other.Set();
        sem.Release();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_LE(idle.looks - before, 2);
    stop.Set();
    t.Join();
    EXPECT_EQ(got, base::WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(other.Wait(0));
    EXPECT_EQ(sem.Count(), 50);
}

TEST(Sync, ASetFromAnotherThreadWakesTheWaiter) {
    base::Event ev;
    base::Thread t;
    std::atomic<bool> woke{false};
    t.Start([&] { woke = ev.Wait(base::INFINITE); }, "waiter");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ev.Set();
    t.Join();
    EXPECT_TRUE(woke);
}

TEST(Sync, AStackBelowThePlatformMinimumGetsTheDefaultStack) {
    auto stackOf = [](size_t request) {
        base::Thread t;
        size_t got = 0;
        t.Start([&] { got = base::CurrentThreadStackSize(); }, "stack", request);
        t.Join();
        return got;
    };
    const size_t def = stackOf(0);
    ASSERT_GT(def, 0u);
    // 4096 bytes is below every platform minimum: the thread runs, with the default stack.
    EXPECT_EQ(base::ThreadStackFor(4096), 0u);
    EXPECT_EQ(stackOf(4096), def);
    EXPECT_EQ(stackOf(1), def);
    // A request the platform can give is given, in whole pages.
    EXPECT_EQ(base::ThreadStackFor(256 * 1024), 256u * 1024);
    EXPECT_EQ(base::ThreadStackFor(256 * 1024 + 1) % 4096, 0u);
    EXPECT_GE(stackOf(256 * 1024), 256u * 1024);
    EXPECT_LT(stackOf(256 * 1024), def);
}

TEST(Clock, AVirtualWaitStopsAtAnAlarmBeforeItsDeadline) {
    base::ScopedVirtualClock vc;
    base::Event ev;
    const int64_t t0 = base::NowMs();
    // Due within the wait: the wait sees what happens at the due time, and no later.
    base::Alarm soon(base::GetClock().NowUs() + 300'000);
    base::Thread t;
    t.Start([&] {
        if (soon.Wait()) ev.Set();
    });
    EXPECT_TRUE(ev.Wait(8000));
    EXPECT_EQ(base::NowMs() - t0, 300);
    t.Join();
    // Due after the deadline: the wait times out at its deadline; a cancelled alarm never fires.
    base::Alarm late(base::GetClock().NowUs() + 20'000'000);
    std::atomic<int> fired{-1};
    t.Start([&] { fired = late.Wait() ? 1 : 0; });
    EXPECT_FALSE(ev.Wait(8000));
    EXPECT_EQ(base::NowMs() - t0, 8300);
    late.Cancel();
    t.Join();
    EXPECT_EQ(fired.load(), 0);
}

TEST(Clock, AVirtualWaitStaysAtAnAlarmUntilWhatIsDueThereIsDone) {
    // The alarm's thread is slow to do what is due (a loaded machine): a wait elsewhere whose
    // deadline lies later must not run past the due time meanwhile, however short its grace.
    base::ScopedVirtualClock vc;
    vc->SetGraceMs(1);
    base::Event ev;
    const int64_t t0 = base::NowMs();
    base::Alarm soon(base::GetClock().NowUs() + 300'000);
    std::promise<void> reached, release;
    std::shared_future<void> go = release.get_future().share();
    base::Thread t;
    t.Start([&] {
        soon.Wait([&] {
            reached.set_value();
            go.wait();
            ev.Set();
        });
    });
    std::atomic<int> got{-1};
    std::atomic<int64_t> at{0};
    base::Thread w;
    w.Start([&] {
        got = ev.Wait(8000) ? 1 : 0;
        at = base::NowMs() - t0;
    });
    reached.get_future().wait();
    // Many of the waiter's grace periods pass in real time before the answer is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.set_value();
    w.Join();
    t.Join();
    EXPECT_EQ(got.load(), 1);
    EXPECT_EQ(at.load(), 300);
}

TEST(Files, ResolveNoCaseAndSortedListing) {
    TempDir dir;
    dir.Write("Dev/KB/Model/KB.INI", "x");
    dir.Write("Dev/KB/alpha.ini", "x");
    dir.Write("Dev/KB/Beta.ini", "x");
    EXPECT_EQ(base::ResolveNoCase(dir.File("dev/kb/model/kb.ini")), dir.File("Dev/KB/Model/KB.INI"));
    EXPECT_EQ(base::ResolveNoCase(dir.File("Dev/KB/Model/KB.INI")), dir.File("Dev/KB/Model/KB.INI"));
    EXPECT_EQ(base::ResolveNoCase(dir.File("dev/none.ini")), dir.File("dev/none.ini"));
    auto list = base::ListDir(dir.File("Dev/KB"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "alpha.ini");
    EXPECT_EQ(list[1].name, "Beta.ini");
    EXPECT_EQ(list[2].name, "Model");
    EXPECT_TRUE(list[2].isDir);
    EXPECT_EQ(base::PathJoin("a/", "\\b\\c"), "a/b/c");
}

TEST(Files, AtomicWriteFailingHalfWayKeepsTheOldFile) {
    TempDir dir;
    std::string path = dir.File("store.dct");
    std::string oldData(100, 'o'), newData(100, 'n');
    ASSERT_TRUE(base::AtomicWriteFile(path, oldData.data(), oldData.size(), 0600));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    base::SetAtomicWriteFailAfterForTest(50);
    EXPECT_FALSE(base::AtomicWriteFile(path, newData.data(), newData.size()));
    base::SetAtomicWriteFailAfterForTest(-1);
    EXPECT_EQ(*base::ReadFileText(path), oldData);
    EXPECT_EQ(base::ListDir(dir.path()).size(), 1u);  // no temporary file left behind
    // Set to 0, a write of no byte fails as well (an empty store on a full disk).
    base::SetAtomicWriteFailAfterForTest(0);
    errno = 0;
    EXPECT_FALSE(base::AtomicWriteFile(path, "", 0));
    EXPECT_EQ(errno, ENOSPC);
    base::SetAtomicWriteFailAfterForTest(-1);
    EXPECT_EQ(*base::ReadFileText(path), oldData);
    EXPECT_EQ(base::ListDir(dir.path()).size(), 1u);

    EXPECT_TRUE(base::AtomicWriteFile(path, newData.data(), newData.size()));
    EXPECT_EQ(*base::ReadFileText(path), newData);
    EXPECT_FALSE(base::AtomicWriteFile(dir.File("missing/x"), "a", 1));
}

namespace {

// The folders and files fsync was called on while a test watches (the program's own calls resolve
// to this definition; it passes every call on to the system's).
std::mutex g_syncMu;
bool g_syncWatch = false;
std::vector<std::string> g_synced;

}  // namespace

extern "C" int fsync(int fd) {
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    {
        std::lock_guard<std::mutex> g(g_syncMu);
        if (g_syncWatch) {
            char link[PATH_MAX] = {};
            std::string self = "/proc/self/fd/" + std::to_string(fd);
            ssize_t n = readlink(self.c_str(), link, sizeof link - 1);
            g_synced.push_back(n > 0 ? std::string(link, (size_t)n) : std::string());
        }
    }
    return real(fd);
}

TEST(Files, AtomicWriteHonoursTheUmaskAndTheReplacedFilesMode) {
    struct Case {
        const char* what;
        int oldMode;  // -1: no file before
        mode_t mask;
        unsigned maxMode;
        unsigned want;
    } cases[] = {
        {"new, umask 022", -1, 022, 0666, 0644},
        {"new, umask 077", -1, 077, 0666, 0600},
        {"new, umask 002", -1, 002, 0666, 0664},
        {"replaced 0640 keeps its mode", 0640, 000, 0666, 0640},
        {"replaced 0604 keeps its mode", 0604, 077, 0666, 0604},
        {"private, new", -1, 000, 0600, 0600},
        {"private, replacing 0644", 0644, 022, 0600, 0600},
    };
    TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.File("m" + std::to_string(n++) + ".dct");
        if (c.oldMode >= 0) {
            dir.Write(base::BaseName(path), "old");
            ASSERT_EQ(chmod(path.c_str(), (mode_t)c.oldMode), 0);
        }
        mode_t saved = umask(c.mask);
        bool ok = base::AtomicWriteFile(path, "new", 3, c.maxMode);
        umask(saved);
        ASSERT_TRUE(ok);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.want);
    }
}

TEST(Files, AtomicWriteRemovesTemporariesOfEndedSavesAndSyncsTheFolder) {
    TempDir dir;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child), alive = std::to_string(getppid());
    const char* kept[] = {"a.dct.tmpx1", "b.dct.tmp", "b.dct.tmp1x"};
    std::string deadTmp = dir.Write("b.dct.tmp" + dead, "torn");
    std::string liveTmp = dir.Write("b.dct.tmp" + alive, "in progress");
    std::string otherTmp = dir.Write("a.dct.tmp" + dead, "another store's");
    for (const char* k : kept) dir.Write(k, "x");

    {
        std::lock_guard<std::mutex> g(g_syncMu);
        g_synced.clear();
        g_syncWatch = true;
    }
    bool ok = base::AtomicWriteFile(dir.File("b.dct"), "new", 3);
    std::vector<std::string> synced;
    {
        std::lock_guard<std::mutex> g(g_syncMu);
        g_syncWatch = false;
        synced = g_synced;
    }
    ASSERT_TRUE(ok);
    EXPECT_FALSE(base::FileExists(deadTmp)) << "the ended save's temporary file is removed";
    EXPECT_TRUE(base::FileExists(liveTmp)) << "a running process's save is left alone";
    EXPECT_TRUE(base::FileExists(otherTmp)) << "only the written store's temporaries are looked at";
    for (const char* k : kept) EXPECT_TRUE(base::FileExists(dir.File(k))) << k;

    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    ASSERT_EQ(synced.size(), 2u) << "the temporary file, then the folder";
    EXPECT_EQ(synced[1], std::string(real));
}

// The start's clean-up: the temporaries of processes that ended go, to one folder down; those of
// a process that runs (it may be saving right now), our own and any file of a name the program
// does not save there stay.
TEST(Files, TheStartRemovesTheTemporariesOfEndedProcessesToOneFolderDown) {
    TempDir dir;
    ASSERT_TRUE(base::MakeDirs(dir.File("Model/deeper")));
    const std::string self = std::to_string(getpid()), alive = std::to_string(getppid());
    // A process number that no process has now: a child that ended and was reaped.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    ASSERT_NE(kill(child, 0), 0);
    const std::string ended = std::to_string(child);
    struct Case {
        std::string name;
        bool removed;
    } cases[] = {
        {"gSetting.dct.tmp", false},                // no process number
        {"gSetting.dct.tmp12x", false},             // not a number
        {"notes.txt", false},                       //
        {"gSetting.dct.tmp" + ended, true},         // ended
        {"Model/profile.dct.tmp" + ended, true},    // a device's folder
        {"Model/deeper/a.png.tmp" + ended, false},  // below the depth asked for
        {"Register.dct.tmp" + alive, false},        // a process that runs
        {"Model/profile.dct.tmp" + alive, false},   //
        {"gSetting.dct.tmp1", false},               // process 1 runs
        {"mac.dct.tmp" + self, false},              // ours
        // A file of another name is the user's, whatever follows it.
        {"my-notes.tmp" + ended, false},
        {"Model/notes.txt.tmp" + ended, false},
        {"gSetting.dct.bak.tmp" + ended, false},
        {".tmp" + ended, false},
    };
    for (const Case& c : cases) dir.Write(c.name, "x");
    base::RemoveTemporariesOfOthers(dir.path(), 1, [](std::string_view name) {
        return name == "gSetting.dct" || name == "profile.dct" || name == "a.png" || name == "Register.dct" ||
               name == "mac.dct";
    });
    for (const Case& c : cases) EXPECT_EQ(base::FileExists(dir.File(c.name)), !c.removed) << c.name;
    // One file's temporaries alone.
    dir.Write("Quill.desktop.tmp" + ended, "x");
    dir.Write("Quill.desktop.tmp" + alive, "x");
    dir.Write("Other.desktop.tmp" + ended, "x");
    base::RemoveTemporariesOfEnded(dir.path(), "Quill.desktop");
    EXPECT_FALSE(base::FileExists(dir.File("Quill.desktop.tmp" + ended)));
    EXPECT_TRUE(base::FileExists(dir.File("Quill.desktop.tmp" + alive)));
    EXPECT_TRUE(base::FileExists(dir.File("Other.desktop.tmp" + ended)));
}

TEST(Files, MakeDirsCreatesParents) {
    TempDir dir;
    EXPECT_TRUE(base::MakeDirs(dir.File("a/b/c")));
    EXPECT_TRUE(base::DirExists(dir.File("a/b/c")));
    dir.Write("file", "x");
    EXPECT_FALSE(base::MakeDirs(dir.File("file/sub")));
}

TEST(Xdg, DesktopFolderOrder) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path().c_str());
    ScopedEnv cfg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv desk("XDG_DESKTOP_DIR", nullptr);
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(base::XdgDesktopDir(), dir.path());  // nothing else: home
    EXPECT_EQ(base::XdgDataHome(), dir.File(".local/share"));
    base::MakeDirs(dir.File("Desktop"));
    EXPECT_EQ(base::XdgDesktopDir(), dir.File("Desktop"));
    dir.Write(".config/user-dirs.dirs", "# user dirs\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(base::XdgDesktopDir(), dir.File("Schreibtisch"));
    ScopedEnv explicitDesk("XDG_DESKTOP_DIR", "/explicit/desk");
    EXPECT_EQ(base::XdgDesktopDir(), "/explicit/desk");
}

TEST(MessageService, RecordingSinkAnswersAndRecords) {
    base::RecordingMessageSink sink(IDNO);
    EXPECT_EQ(base::ShowMessage("Sure?", "Info", MB_YESNO), IDNO);
    ASSERT_EQ(sink.Messages().size(), 1u);
    EXPECT_EQ(sink.Messages()[0].title, "Info");
    EXPECT_TRUE(sink.Saw("Sure?"));
}
