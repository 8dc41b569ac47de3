// Starting another program: which files count as programs of this system, and the start itself
// (argument vector, working folder, no shell, nothing left to reap).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/base/files.h"
#include "platform/base/process.h"
#include "tests/support/test_support.h"

namespace {

std::string WriteFile(const testing_support::TempDir& dir, const std::string& name, const std::string& bytes,
                      mode_t mode) {
    std::string p = dir.Write(name, bytes);
    chmod(p.c_str(), mode);
    return p;
}

bool WaitForFile(const std::string& path) {
    for (int i = 0; i < 400; ++i) {
        if (base::FileExists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(Process, OnlyExecutableFilesOfThisSystemAreNative) {
    testing_support::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        mode_t mode;
        bool native;
    } cases[] = {
        {"script", "#!/bin/sh\nexit 0\n", 0755, true},
        {"owner-only", "#!/bin/sh\nexit 0\n", 0700, true},
        {"no-x", "#!/bin/sh\nexit 0\n", 0644, false},             // also for the super-user
        {"pe", std::string("MZ\x90\0\3\0\0\0", 8), 0755, false},  // another system's executable
        {"short", "M", 0755, true},                               // one byte is no "MZ" header
        {"empty", "", 0755, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(base::IsNativeExecutable(WriteFile(dir, c.name, c.bytes, c.mode)), c.native) << c.name;
    EXPECT_FALSE(base::IsNativeExecutable(dir.File("missing")));
    EXPECT_FALSE(base::IsNativeExecutable(dir.path()));  // a folder is no program
}

TEST(Process, SpawnRunsTheProgramInItsFolderWithItsArgumentsAndNoShell) {
    testing_support::TempDir dir;
    std::string work = dir.path() + "/model";
    ASSERT_TRUE(base::MakeDirs(work));
    // The program writes its arguments into a file of its working folder; an argument with shell
    // syntax arrives as it stands.
    std::string prog =
        WriteFile(dir, "model/Update.exe", "#!/bin/sh\nprintf '%s|' \"$@\" > marker.tmp\nmv marker.tmp marker\n", 0755);
    const std::string tricky = "a b; touch pwned";
    ASSERT_TRUE(base::SpawnDetached(prog, {"Update.exe", tricky}, work));
    ASSERT_TRUE(WaitForFile(work + "/marker"));
    EXPECT_EQ(base::ReadFileText(work + "/marker").value_or(""), tricky + "|");
    EXPECT_FALSE(base::FileExists(work + "/pwned"));
    // The intermediate child was reaped and the program is no child of ours: nothing to wait for.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(Process, TheProgramGetsNoDescriptorOfOursAndNoAutomationSocket) {
    testing_support::TempDir dir;
    // A pipe made without close-on-exec, as a library might leave one, and the channel's variable.
    int leak[2];
    ASSERT_EQ(pipe(leak), 0);
    ASSERT_EQ(setenv("QUILL_AUTOMATION", "/tmp/some.sock", 1), 0);
    ASSERT_EQ(setenv("QUILL_SPAWN_TEST", "kept", 1), 0);
    std::string prog =
        WriteFile(dir, "probe",
                  "#!/bin/sh\n"
                  "for fd in \"$@\"; do [ -e /proc/$$/fd/$fd ] && printf 'open %s\\n' $fd; done > out.tmp\n"
                  "printf 'auto=%s test=%s\\n' \"${QUILL_AUTOMATION-unset}\" \"$QUILL_SPAWN_TEST\" >> out.tmp\n"
                  "mv out.tmp out\n",
                  0755);
    const bool started =
        base::SpawnDetached(prog, {"probe", "0", std::to_string(leak[0]), std::to_string(leak[1])}, dir.path());
    unsetenv("QUILL_AUTOMATION");
    unsetenv("QUILL_SPAWN_TEST");
    close(leak[0]);
    close(leak[1]);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WaitForFile(dir.File("out")));
    EXPECT_EQ(base::ReadFileText(dir.File("out")).value_or(""), "open 0\nauto=unset test=kept\n");
}

TEST(Process, SpawnReportsAProgramThatCannotStart) {
    testing_support::TempDir dir;
    std::string noX = WriteFile(dir, "plain", "#!/bin/sh\nexit 0\n", 0644);
    errno = 0;
    EXPECT_FALSE(base::SpawnDetached(dir.File("missing"), {}, ""));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(base::SpawnDetached(noX, {}, dir.path() + "/no-such-folder"));
    EXPECT_EQ(errno, ENOENT);
    // The error is handed to the caller as well, whatever errno becomes afterwards.
    int err = -1;
    EXPECT_FALSE(base::SpawnDetached(noX, {}, "", &err));
    EXPECT_EQ(err, EACCES);
    EXPECT_FALSE(base::SpawnDetached(dir.File("missing"), {}, "", &err));
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(Process, RunAndWaitGivesTheExitStatusOfTheProgram) {
    testing_support::TempDir dir;
    std::string script = WriteFile(dir, "exit", "#!/bin/sh\nexit \"$1\"\n", 0755);
    EXPECT_EQ(base::RunAndWait(script, {"exit", "0"}), 0);
    EXPECT_EQ(base::RunAndWait(script, {"exit", "7"}), 7);
    EXPECT_EQ(base::RunAndWait(dir.File("missing"), {}), -1);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // nothing left to wait for
}

}  // namespace
