// The programs the end-to-end tests start: each ends with its test and with its exit code checked.
// One whose code the test did not read must have ended well (a sanitizer's report ends it with
// another code), and one still running when the test is killed goes with the test process.
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/ui/automation.h"
#include "quill_process.h"

namespace {

// A started program: up once its automation channel answers.
void Up(e2e::QuillSandbox& box, int n) {
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(n), 20000)) << box.Output(n);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
}

TEST(AppSandbox, AProgramEndingBadlyWithACodeTheTestDidNotReadFailsTheTest) {
    // Ended by itself with a code nobody read (a signal's here; a sanitizer's report gives 1, 23
    // or 66 the same way).
    EXPECT_NONFATAL_FAILURE(
        {
            e2e::QuillSandbox box;
            box.Start("");
            Up(box, 0);
            box.Signal(0, "KILL");
        },
        "ended with that code");
    // Ended, and seen to have ended, before the sandbox goes: its code is checked all the same.
    EXPECT_NONFATAL_FAILURE(
        {
            e2e::QuillSandbox box;
            box.Start("");
            Up(box, 0);
            box.Signal(0, "KILL");
            for (int i = 0; i < 3000 && !box.Exited(0); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(box.Exited(0));
        },
        "ended with that code");
    // Still running at the end: asked to end, it ends well, and nothing fails.
    {
        e2e::QuillSandbox box;
        box.Start("");
        Up(box, 0);
    }
    // A code the test read is the test's to check.
    {
        e2e::QuillSandbox box;
        box.Start("");
        Up(box, 0);
        box.Signal(0, "KILL");
        EXPECT_EQ(box.WaitExit(0, 20000), 128 + SIGKILL);
    }
}

// A process that is gone or only waits to be reaped (a zombie: it runs nothing any more).
bool Gone(pid_t pid) {
    if (kill(pid, 0) != 0) return errno == ESRCH;
    const std::string stat = base::ReadFileText("/proc/" + std::to_string(pid) + "/stat").value_or("");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST(AppSandbox, KillEndsWhatTheChildStartedToo) {
    testing_support::TempDir tmp;
    const std::string file = tmp.File("grandchild");
    testing_support::ChildProcess child;
    ASSERT_TRUE(child.Start(
        {"/bin/sh", "-c", "sleep 300 & echo $! >'" + file + "'.tmp && mv '" + file + "'.tmp '" + file + "'; wait"}));
    std::string written;
    for (int i = 0; i < 2000 && (written = base::ReadFileText(file).value_or("")).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const pid_t grandchild = (pid_t)std::atoi(written.c_str());
    ASSERT_GT(grandchild, 0) << "the shell did not start its child";
    const pid_t pid = child.Pid();
    ASSERT_FALSE(Gone(grandchild));
    child.Kill();
    bool both = false;
    for (int i = 0; i < 100 && !(both = Gone(pid) && Gone(grandchild)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(both) << "child gone: " << Gone(pid) << ", grandchild gone: " << Gone(grandchild);
    if (!Gone(grandchild)) kill(grandchild, SIGKILL);
}

TEST(AppSandbox, AProgramEndsWithItsTestProcessAlsoWhenThatIsKilled) {
    // This process adopts what its children leave behind: the program, once its test is gone.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // the program holds no end of it
    fflush(nullptr);
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        // The test process: a running program, its number and folder told, then killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(fds[0]);
        auto* box = new e2e::QuillSandbox();
        box->Start("");
        Up(*box, 0);
        const pid_t pid = box->Pid(0);
        const std::string dir = box->Dir("");
        if (write(fds[1], &pid, sizeof pid) != sizeof pid || write(fds[1], dir.data(), dir.size()) < 0) _exit(1);
        close(fds[1]);
        for (;;) pause();
    }
    close(fds[1]);
    pid_t program = -1;
    std::string dir;
    char buf[512];
    ASSERT_EQ(read(fds[0], &program, sizeof program), (ssize_t)sizeof program);
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) dir.append(buf, (size_t)n);
    close(fds[0]);
    ASSERT_GT(program, 0);
    const int pidfd = (int)syscall(SYS_pidfd_open, program, 0);
    ASSERT_GE(pidfd, 0) << "the program is not running";

    ASSERT_EQ(kill(test, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(test, &status, 0), test);
    // The program's descriptor turns readable when it ends.
    pollfd p{pidfd, POLLIN, 0};
    const bool ended = poll(&p, 1, 30000) == 1;
    EXPECT_TRUE(ended) << "the program outlived its test process";
    close(pidfd);
    if (!ended) kill(program, SIGKILL);
    if (waitpid(program, &status, 0) == program) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    std::error_code ec;
    if (dir.find("/quill-test-") != std::string::npos) std::filesystem::remove_all(dir, ec);
}

}  // namespace
