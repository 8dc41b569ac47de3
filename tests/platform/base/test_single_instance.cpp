// The single-instance lock and its "show" request, in one process (each Acquire opens the lock
// file anew, so a second object behaves as a second process would).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "platform/base/files.h"
#include "platform/base/single_instance.h"
#include "tests/support/test_support.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/user_namespace.h"

namespace {

TEST(SingleInstance, SecondGetsNoLockAndItsShowReachesTheFirst) {
    testing_support::TempDir run;
    std::filesystem::permissions(run.path(), std::filesystem::perms::owner_all);
    testing_support::ScopedEnv env("XDG_RUNTIME_DIR", run.path().c_str());
    EXPECT_EQ(base::SingleInstance::LockDir(), run.path());
    std::atomic<int> shows{0};
    base::SingleInstance first;
    ASSERT_EQ(first.Acquire("Quill", [&] { ++shows; }), base::SingleInstance::Result::First);
    EXPECT_TRUE(first.Held());
    base::SingleInstance second;
    EXPECT_EQ(second.Acquire("Quill", [] {}), base::SingleInstance::Result::Second);
    EXPECT_TRUE(second.ShowSent());
    EXPECT_FALSE(second.Held());
    for (int i = 0; i < 200 && shows == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(shows, 1);
    // Another title is another instance.
    base::SingleInstance other;
    EXPECT_EQ(other.Acquire("Quill Two", [] {}), base::SingleInstance::Result::First);
    // Once the first lets go, the next start is the first.
    first.Release();
    base::SingleInstance third;
    EXPECT_EQ(third.Acquire("Quill", [] {}), base::SingleInstance::Result::First);
    EXPECT_EQ(base::SingleInstance::Stem("a/b c"), "quill-a_b_c");
}

TEST(SingleInstance, AnUnsafeRuntimeFolderIsNotUsed) {
    testing_support::TempDir run;
    std::filesystem::permissions(run.path(), std::filesystem::perms(0755));  // others could reach our socket there
    testing_support::ScopedEnv env("XDG_RUNTIME_DIR", run.path().c_str());
    std::string dir = base::SingleInstance::LockDir();
    EXPECT_NE(dir, run.path());
    EXPECT_EQ(std::filesystem::status(dir).permissions(), std::filesystem::perms::owner_all);
    testing_support::ScopedEnv none("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(base::SingleInstance::LockDir(), dir);
}

TEST(SingleInstance, ALockWithoutItsShowListenerHoldsAndReportsWhy) {
    testing_support::TempDir run;
    std::filesystem::permissions(run.path(), std::filesystem::perms::owner_all);
    testing_support::ScopedEnv env("XDG_RUNTIME_DIR", run.path().c_str());
    // The lock file's name fits a folder entry; the socket's path does not fit a socket address.
    const std::string title(120, 'q');
    base::SingleInstance first;
    ASSERT_EQ(first.Acquire(title, [] {}), base::SingleInstance::Result::First);
    EXPECT_TRUE(first.Held());
    EXPECT_EQ(first.Error(), ENAMETOOLONG);
    base::SingleInstance second;
    EXPECT_EQ(second.Acquire(title, [] {}), base::SingleInstance::Result::Second);
    EXPECT_FALSE(second.ShowSent());
    // A normal start reports nothing.
    base::SingleInstance plain;
    ASSERT_EQ(plain.Acquire("Quill", [] {}), base::SingleInstance::Result::First);
    EXPECT_EQ(plain.Error(), 0);
}

}  // namespace

namespace {

constexpr uid_t kNobody = 65534;

// A process of another user that holds a flock on path: it opened path (and locked it) as this
// user, as a process of that user could while the folder was wider, then became that user. It
// lets go when the object goes.
class OthersLock {
public:
    explicit OthersLock(const std::string& path) {
        int ready[2], stop[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(stop[1]);
            const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0
                          ? 'y'
                          : 'n';
            if (::write(ready[1], &ok, 1) != 1) _exit(1);
            char x;
            while (::read(stop[0], &x, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        ::close(ready[1]);
        ::close(stop[0]);
        stop_ = stop[1];
        char ok = 'n';
        held_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
    }
    ~OthersLock() { LetGo(); }
    bool Held() const { return held_; }
    void LetGo() {
        if (stop_ >= 0) ::close(stop_);
        stop_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        held_ = false;
    }

private:
    pid_t pid_ = -1;
    int stop_ = -1;
    bool held_ = false;
};

// Acquire, failing the test when it waits (it would hang on for as long as a holder likes).
base::FolderLock::Result AcquireWithoutWaiting(base::FolderLock& lock, const std::string& folder) {
    auto done = std::async(std::launch::async, [&] { return lock.Acquire(folder); });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // It would wait for as long as the holders it waits on, which go with the test.
        std::fprintf(stderr, "FolderLock::Acquire waited on %s\n", folder.c_str());
        std::_Exit(1);
    }
    return done.get();
}

// The data folder's lock rests on no entry of the folder: whatever stands under the old ".lock"
// name (the user's own at mode 000, another user's held by that user, a FIFO, a folder, a link),
// and another user holding the folder's own lock, the first start holds it at once, a second never
// beside it, and nothing of the folder is made, opened, changed or replaced for it (so it needs no
// free inode either). Another user's hold takes nothing from the user: the guard stands in.
TEST(FolderLock, OneProgramPerFolderWhateverStandsInItAndNeverAWait) {
    if (testing_support::RanInOwnUserNamespace()) return;
    testing_support::TempDir dir;
    const std::string folder = dir.File("Quill"), lock = folder + "/.lock";
    using R = base::FolderLock::Result;
    const std::string store = "the library";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool othersHoldTheFolder;
    } cases[] = {
        {"nothing", [] {}, false},
        {"the user's own .lock at mode 000",
         [&] { ASSERT_EQ(::close(::open(lock.c_str(), O_CREAT | O_WRONLY, 0)), 0); }, false},
        {"another user's .lock, held by that user",
         [&] {
             ASSERT_EQ(::close(::open(lock.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
             ASSERT_EQ(::chown(lock.c_str(), kNobody, kNobody), 0);
         },
         false},
        {"a FIFO at .lock", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0); }, false},
        {"a FIFO at .lock and another user holding the folder's lock",
         [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0); }, true},
        {"a folder at .lock", [&] { ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0); }, false},
        {"a link at .lock to the library",
         [&] { ASSERT_EQ(::symlink((folder + "/mac.dct").c_str(), lock.c_str()), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        dir.Write("Quill/mac.dct", store);
        c.arrange();
        if (HasFatalFailure()) return;
        std::optional<OthersLock> theirLock, theirFolder;
        if (std::string(c.what).find(".lock, held") != std::string::npos) {
            theirLock.emplace(lock);
            ASSERT_TRUE(theirLock->Held());
        }
        if (c.othersHoldTheFolder) {
            theirFolder.emplace(folder);
            ASSERT_TRUE(theirFolder->Held());
        }
        const auto before = testing_support::SnapshotTree(folder);
        base::FolderLock first, second;
        ASSERT_EQ(AcquireWithoutWaiting(first, folder), R::Held) << first.Error();
        EXPECT_EQ(first.OnGuard(), c.othersHoldTheFolder);
        EXPECT_EQ(AcquireWithoutWaiting(second, folder), R::Taken);
        EXPECT_FALSE(second.Held());
        // Nothing stands under any name for the lock but the guard, when another user holds the
        // folder's; what stood there is as it was.
        auto now = testing_support::SnapshotTree(folder);
        if (c.othersHoldTheFolder) {
            struct stat guard {};
            ASSERT_EQ(::lstat((folder + "/" + base::FolderLock::kGuardName).c_str(), &guard), 0);
            EXPECT_TRUE(S_ISDIR(guard.st_mode));
            EXPECT_EQ(guard.st_mode & 07777, 0700u);
            now = testing_support::SnapshotTree(folder, [](const std::string& rel) { return rel == ".guard"; });
        }
        EXPECT_EQ(now, before);
        // The others letting go gives the second nothing while the first runs.
        if (theirFolder) theirFolder->LetGo();
        EXPECT_EQ(AcquireWithoutWaiting(second, folder), R::Taken);
        first.Release();
        EXPECT_EQ(AcquireWithoutWaiting(second, folder), R::Held);
        EXPECT_FALSE(second.OnGuard());
        base::FolderLock third;
        EXPECT_EQ(AcquireWithoutWaiting(third, folder), R::Taken);
        EXPECT_EQ(base::ReadFileText(folder + "/mac.dct").value_or(""), store);
    }
}

// A small file system of the test's own at a folder, for as long as the object lives (the
// machine's root, or a user namespace's with its own mounts, mounts it).
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& at) : at_(at) {
        mounted_ = ::mount("quill-test", at.c_str(), "tmpfs", 0, "size=1m,nr_inodes=16,mode=0700") == 0;
        if (!mounted_) error_ = errno;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    int Error() const { return error_; }
    // Makes files in folder until no inode is left.
    static void Fill(const std::string& folder) {
        for (int made = 0;; ++made) {
            const int fd = ::open((folder + "/f" + std::to_string(made)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            if (fd < 0) {
                ASSERT_EQ(errno, ENOSPC);
                return;
            }
            ::close(fd);
            ASSERT_LT(made, 1000);
        }
    }

private:
    std::string at_;
    bool mounted_ = false;
    int error_ = 0;
};

// While another user holds the folder's lock, the start can have it only on the user's own guard.
// A guard it cannot use (another user's, put there while the folder was wider; the user's own but
// open to others; a link in its place; a file or a FIFO there; none made for want of an inode) is
// the start's refusal, at once: never a start without the lock beside a program on the guard, and
// a second start is refused too. Nothing there is touched. Once the other user lets go, the folder's
// own lock is had and holds against the next start.
TEST(FolderLock, AGuardThatCannotBeUsedRefusesTheStart) {
    if (testing_support::RanInOwnUserNamespace()) return;
    testing_support::TempDir dir;
    const std::string elsewhere = dir.File("elsewhere"), mounted = dir.File("fs");
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(mounted.c_str(), 0700), 0);
    SmallFileSystem small(mounted);
    ASSERT_TRUE(small.Mounted()) << std::strerror(small.Error());
    enum Guard { kTheirs, kOwnWide, kOwnReadable, kLink, kFile, kFifo, kNoInode };
    const struct Case {
        const char* what;
        Guard guard;
        mode_t mode;  // the guard's where it is a folder
        int error;
    } cases[] = {
        {"another user's guard", kTheirs, 0777, EACCES},
        {"the user's own guard at 0777", kOwnWide, 0777, EACCES},
        {"the user's own guard at 0755", kOwnReadable, 0755, EACCES},
        {"a link to a folder of the user's", kLink, 0, EACCES},
        {"a file", kFile, 0, EACCES},
        {"a FIFO", kFifo, 0, EACCES},
        {"no inode left for the guard", kNoInode, 0, ENOSPC},
    };
    using R = base::FolderLock::Result;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = (c.guard == kNoInode ? mounted : dir.path()) + "/Quill";
        const std::string guard = folder + "/" + base::FolderLock::kGuardName;
        std::filesystem::remove_all(folder);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        switch (c.guard) {
            case kLink:
                ASSERT_EQ(::symlink(elsewhere.c_str(), guard.c_str()), 0);
                break;
            case kFile:
                ASSERT_EQ(::close(::open(guard.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0700)), 0);
                break;
            case kFifo:
                ASSERT_EQ(::mkfifo(guard.c_str(), 0700), 0);
                break;
            case kNoInode:
                SmallFileSystem::Fill(folder);
                if (HasFatalFailure()) return;
                break;
            default:
                ASSERT_EQ(::mkdir(guard.c_str(), c.mode), 0);
                ASSERT_EQ(::chmod(guard.c_str(), c.mode), 0);
                if (c.guard == kTheirs) {
                    ASSERT_EQ(::chown(guard.c_str(), kNobody, kNobody), 0);
                }
        }
        std::optional<OthersLock> theirFolder;
        theirFolder.emplace(folder);
        ASSERT_TRUE(theirFolder->Held());
        const auto before = testing_support::SnapshotTree(folder);
        base::FolderLock first, second;
        EXPECT_EQ(AcquireWithoutWaiting(first, folder), R::Refused);
        EXPECT_EQ(first.Error(), c.error);
        EXPECT_FALSE(first.Held());
        EXPECT_EQ(AcquireWithoutWaiting(second, folder), R::Refused);
        EXPECT_FALSE(second.Held());
        EXPECT_EQ(testing_support::SnapshotTree(folder), before);
        struct stat st {};
        ASSERT_EQ(::lstat(guard.c_str(), &st), c.guard == kNoInode ? -1 : 0);
        if (c.mode != 0) {
            EXPECT_EQ(st.st_mode & 07777, c.mode);
        }
        theirFolder.reset();
        EXPECT_EQ(AcquireWithoutWaiting(first, folder), R::Held) << first.Error();
        EXPECT_FALSE(first.OnGuard());
        EXPECT_EQ(AcquireWithoutWaiting(second, folder), R::Taken);
    }
}

// A folder the start cannot open (the user's own at 0300, which takes new files all the same) is
// locked by whoever can open it: the start is refused at once, never let go on without the lock,
// and so is a second. A trailing '/' names the same folder, and a second lock taken in the same
// process is refused as a second program's is.
TEST(FolderLock, AFolderThatCannotBeOpenedRefusesTheStart) {
    testing_support::TempDir dir;
    const std::string folder = dir.File("Quill");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0300), 0);
    using R = base::FolderLock::Result;
    {
        testing_support::ScopedNoRootOverrides asUser;
        ASSERT_TRUE(::geteuid() != 0 || asUser.Dropped());
        for (const std::string& path : {folder, folder + "/"}) {
            SCOPED_TRACE(path);
            base::FolderLock first, second;
            EXPECT_EQ(AcquireWithoutWaiting(first, path), R::Refused);
            EXPECT_EQ(first.Error(), EACCES);
            EXPECT_FALSE(first.Held());
            EXPECT_EQ(AcquireWithoutWaiting(second, path), R::Refused);
            EXPECT_FALSE(second.Held());
        }
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    base::FolderLock first, second;
    EXPECT_EQ(AcquireWithoutWaiting(first, folder + "/"), R::Held) << first.Error();
    EXPECT_EQ(AcquireWithoutWaiting(second, folder), R::Taken);
    first.Release();
    EXPECT_EQ(AcquireWithoutWaiting(second, folder), R::Held);
}

// A process of the user's that holds the lock is told apart from another user's; one that cannot
// be told counts as the user's.
TEST(FolderLock, TheHoldersUserIsToldFromTheLockTable) {
    if (testing_support::RanInOwnUserNamespace()) return;
    testing_support::TempDir dir;
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(base::FlockHeldByOthersOnly(fd));  // nobody holds it
    {
        OthersLock theirs(dir.path());
        ASSERT_TRUE(theirs.Held());
        EXPECT_TRUE(base::FlockHeldByOthersOnly(fd));
    }
    const int mine = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(mine, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(base::FlockHeldByOthersOnly(fd));
    ::close(mine);
    ::close(fd);
}

// A file system with no inode left (here a small one of its own, filled up): the lock needs none,
// so the first start holds it and a second is refused, as anywhere else.
TEST(FolderLock, NoFreeInodeTakesNothingFromTheLock) {
    if (testing_support::RanInOwnUserNamespace()) return;
    testing_support::TempDir dir;
    const std::string mounted = dir.File("fs");
    ASSERT_EQ(::mkdir(mounted.c_str(), 0700), 0);
    SmallFileSystem small(mounted);
    if (!small.Mounted()) GTEST_SKIP() << "no file system can be mounted here: " << std::strerror(small.Error());
    const std::string folder = mounted + "/Quill";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    SmallFileSystem::Fill(folder);
    if (HasFatalFailure()) return;
    base::FolderLock first, second;
    EXPECT_EQ(AcquireWithoutWaiting(first, folder), base::FolderLock::Result::Held) << first.Error();
    EXPECT_EQ(AcquireWithoutWaiting(second, folder), base::FolderLock::Result::Taken);
}

// Another user lets the folder's lock go just as a start found it held by them: a second start
// that takes the folder's lock then, before the first made the guard, is told apart by the first,
// which looks at the folder's lock once more once it holds the guard, and gives way.
TEST(FolderLock, AStartOnTheGuardGivesWayToOneThatTookTheFolderMeanwhile) {
    if (testing_support::RanInOwnUserNamespace()) return;
    testing_support::TempDir dir;
    std::optional<OthersLock> theirs;
    theirs.emplace(dir.path());
    ASSERT_TRUE(theirs->Held());
    base::FolderLock first, second;
    bool inHook = false;
    base::SetFolderLockAfterLockForTest([&] {
        if (inHook || !theirs) return;
        inHook = true;
        theirs.reset();
        EXPECT_EQ(AcquireWithoutWaiting(second, dir.path()), base::FolderLock::Result::Held);
        EXPECT_FALSE(second.OnGuard());
        inHook = false;
    });
    EXPECT_EQ(AcquireWithoutWaiting(first, dir.path()), base::FolderLock::Result::Taken);
    base::SetFolderLockAfterLockForTest(nullptr);
    EXPECT_FALSE(first.Held());
    EXPECT_TRUE(second.Held());
    // With the first gone, the next start is refused by the second alone.
    base::FolderLock third;
    EXPECT_EQ(AcquireWithoutWaiting(third, dir.path()), base::FolderLock::Result::Taken);
}

// A FIFO renamed over the old lock name while the first holds the folder changes nothing: the
// second start is still refused.
TEST(FolderLock, ASwapUnderTheOldNameWhileHeldGivesNothingAway) {
    testing_support::TempDir dir;
    const std::string lock = dir.File(".lock");
    base::SetFolderLockAfterLockForTest([&] {
        ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
        ASSERT_EQ(::rename(dir.File("fifo").c_str(), lock.c_str()), 0);
    });
    base::FolderLock first, second;
    EXPECT_EQ(AcquireWithoutWaiting(first, dir.path()), base::FolderLock::Result::Held);
    base::SetFolderLockAfterLockForTest(nullptr);
    EXPECT_EQ(AcquireWithoutWaiting(second, dir.path()), base::FolderLock::Result::Taken);
    struct stat st {};
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // A folder that cannot be had: no lock.
    base::FolderLock none;
    EXPECT_EQ(none.Acquire(dir.File("missing")), base::FolderLock::Result::Unavailable);
    EXPECT_EQ(none.Error(), ENOENT);
}

// Only a file system without locks goes on without one, and says why.
TEST(FolderLock, WithoutLocksOnTheFileSystemItIsUnavailable) {
    testing_support::TempDir dir;
    for (int err : {ENOLCK, EOPNOTSUPP, EINVAL}) {
        SCOPED_TRACE(err);
        base::SetFolderLockFailureForTest(err);
        base::FolderLock l;
        EXPECT_EQ(l.Acquire(dir.path()), base::FolderLock::Result::Unavailable);
        EXPECT_EQ(l.Error(), err);
        EXPECT_FALSE(l.Held());
    }
    base::SetFolderLockFailureForTest(0);
    base::FolderLock l;
    EXPECT_EQ(l.Acquire(dir.path()), base::FolderLock::Result::Held);
}

}  // namespace
