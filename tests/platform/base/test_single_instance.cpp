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
// up by Release; whatever stands under its name is never written, and nothing but a regular file
// is locked, without waiting on a FIFO.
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
    struct Case {
        const char* what;
        std::function<void()> plant;
        base::FolderLock::Result result;
    } cases[] = {
        {"a file of the user's", [&] { dir.Write(base::FolderLock::kFileName, "kept"); },
         base::FolderLock::Result::Held},
        {"a hard link to the library", [&] { ASSERT_EQ(::link(store.c_str(), lock.c_str()), 0); },
         base::FolderLock::Result::Held},
        {"a link to the library", [&] { ASSERT_EQ(::symlink(store.c_str(), lock.c_str()), 0); },
         base::FolderLock::Result::Unavailable},
        {"a dangling link", [&] { ASSERT_EQ(::symlink(dir.File("none").c_str(), lock.c_str()), 0); },
         base::FolderLock::Result::Unavailable},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, base::FolderLock::Result::Unavailable},
        {"a folder", [&] { ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0); }, base::FolderLock::Result::Unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(lock);
        c.plant();
        base::FolderLock l;
        EXPECT_EQ(l.Acquire(dir.path()), c.result);
        EXPECT_EQ(base::ReadFileText(store).value_or(""), "the library");
        if (c.result == base::FolderLock::Result::Held && std::string(c.what) == "a file of the user's") {
            EXPECT_EQ(base::ReadFileText(lock).value_or(""), "kept");
        }
        EXPECT_FALSE(base::FileExists(dir.File("none")));
    }
    EXPECT_EQ(base::ReadFileText(lock).value_or("?"), "?");  // the folder is still there, untouched
    // A folder that cannot be had: no lock, and nothing made.
    base::FolderLock none;
    EXPECT_EQ(none.Acquire(dir.File("missing")), base::FolderLock::Result::Unavailable);
    EXPECT_EQ(none.Error(), ENOENT);
}

}  // namespace
