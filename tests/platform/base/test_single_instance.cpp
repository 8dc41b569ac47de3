// The single-instance lock and its "show" request, in one process (each Acquire opens the lock
// file anew, so a second object behaves as a second process would).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/base/files.h"
#include "platform/base/single_instance.h"
#include "tests/support/test_support.h"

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

// The data folder's lock: one holder at a time (a second object is a second process here), given
// up by Release; whatever stands under its name is never written: a link, FIFO or socket there
// gives way to a fresh lock file (what it led to untouched), and a folder there is taken as held.
TEST(FolderLock, OneHolderPerFolderAndNothingUnderItsNameIsWritten) {
    testing_support::TempDir dir;
    base::FolderLock first, second;
    ASSERT_EQ(first.Acquire(dir.path()), base::FolderLock::Result::Held);
    EXPECT_TRUE(first.Held());
    EXPECT_EQ(second.Acquire(dir.path()), base::FolderLock::Result::Taken);
    EXPECT_FALSE(second.Held());
    first.Release();
    EXPECT_EQ(second.Acquire(dir.path()), base::FolderLock::Result::Held);
    second.Release();

    const std::string lock = dir.File(base::FolderLock::kFileName);
    const std::string store = dir.Write("mac.dct", "the library");
    const std::string fifo = dir.File("pipe");
    using R = base::FolderLock::Result;
    struct Case {
        const char* what;
        std::function<void()> plant;
        R result;
        bool replaced;  // a fresh regular file stands at the name after
    } cases[] = {
        {"a file of the user's", [&] { dir.Write(base::FolderLock::kFileName, "kept"); }, R::Held, false},
        {"a hard link to the library", [&] { ASSERT_EQ(::link(store.c_str(), lock.c_str()), 0); }, R::Held, false},
        {"a link to the library", [&] { ASSERT_EQ(::symlink(store.c_str(), lock.c_str()), 0); }, R::Held, true},
        {"a dangling link", [&] { ASSERT_EQ(::symlink(dir.File("none").c_str(), lock.c_str()), 0); }, R::Held, true},
        {"a link to a FIFO", [&] { ASSERT_EQ(::symlink(fifo.c_str(), lock.c_str()), 0); }, R::Held, true},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, R::Held, true},
        {"a folder", [&] { ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0); }, R::Taken, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(lock);
        std::filesystem::remove_all(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        c.plant();
        struct stat planted {};
        ASSERT_EQ(::lstat(lock.c_str(), &planted), 0);
        base::FolderLock l, other;
        EXPECT_EQ(l.Acquire(dir.path()), c.result);
        EXPECT_EQ(l.Held(), c.result == R::Held);
        EXPECT_EQ(l.Error(), c.result == R::Taken ? EISDIR : 0);
        // A second program over the folder never holds it beside the first.
        EXPECT_EQ(other.Acquire(dir.path()), R::Taken);
        struct stat now {};
        ASSERT_EQ(::lstat(lock.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino != planted.st_ino, c.replaced);
        if (c.replaced) {
            EXPECT_TRUE(S_ISREG(now.st_mode));
            EXPECT_EQ(now.st_size, 0);
        }
        EXPECT_EQ(base::ReadFileText(store).value_or(""), "the library");
        if (std::string(c.what) == "a file of the user's") {
            EXPECT_EQ(base::ReadFileText(lock).value_or(""), "kept");
        }
        EXPECT_FALSE(base::FileExists(dir.File("none")));
        struct stat pipe {};
        ASSERT_EQ(::lstat(fifo.c_str(), &pipe), 0);
        EXPECT_TRUE(S_ISFIFO(pipe.st_mode));
        // Nothing is left of the replacement under another name.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}),
                  3);
    }
    EXPECT_TRUE(std::filesystem::is_directory(lock));  // the folder is still there, untouched
    EXPECT_TRUE(std::filesystem::is_empty(lock));
    // A folder that cannot be had: no lock, and nothing made.
    base::FolderLock none;
    EXPECT_EQ(none.Acquire(dir.File("missing")), base::FolderLock::Result::Unavailable);
    EXPECT_EQ(none.Error(), ENOENT);
}

// A lock counts only on the file at the name: one replaced by another program right after this one
// locked it is locked anew, so that the two never hold locks on different files.
TEST(FolderLock, AFileReplacedUnderTheLockIsLockedAnew) {
    testing_support::TempDir dir;
    const std::string lock = dir.File(base::FolderLock::kFileName);
    int replaced = 0;
    base::SetFolderLockAfterLockForTest([&] {
        if (replaced++ > 0) return;
        const std::string fresh = dir.Write("fresh", "");
        ASSERT_EQ(::rename(fresh.c_str(), lock.c_str()), 0);
    });
    base::FolderLock first, second;
    EXPECT_EQ(first.Acquire(dir.path()), base::FolderLock::Result::Held);
    base::SetFolderLockAfterLockForTest(nullptr);
    EXPECT_EQ(replaced, 2);
    EXPECT_EQ(second.Acquire(dir.path()), base::FolderLock::Result::Taken);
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
