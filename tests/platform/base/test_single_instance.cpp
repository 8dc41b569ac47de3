// The single-instance lock and its "show" request, in one process (each Acquire opens the lock
// file anew, so a second object behaves as a second process would).
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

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
