// A PulseAudio server of the test's own, for tests of the master volume: a null sink, the native
// protocol on a socket in a private runtime folder, HOME (its cookie) private too, and PULSE_SERVER
// naming the socket for libpulse, pactl and every program the test starts. Without pulseaudio or
// pactl on the PATH the test is skipped (scripts/setup installs both).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace testing_support {

inline bool OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

// Starts a tool from the PATH with its standard output discarded, or written to outFd when one is
// given (its errors are kept), ending with the test; -1 when it cannot be started.
inline pid_t SpawnTool(const std::vector<std::string>& args, int outFd = -1) {
    const int null = outFd < 0 ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    const pid_t pid = SpawnChild(args, {{1, outFd < 0 ? null : outFd}});
    if (null >= 0) close(null);
    return pid;
}

// The tool's exit code, -1 when it could not run or did not exit.
inline int RunTool(const std::vector<std::string>& args) {
    pid_t pid = SpawnTool(args);
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the tool printed on its standard output (its errors are kept), empty when it could not run.
inline std::string ToolOutput(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "";
    const pid_t pid = SpawnTool(args, fds[1]);
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; pid > 0 && (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, (size_t)n);
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return out;
}

class PulseServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"pulseaudio", "pactl"})
            if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
        char tmpl[] = "/tmp/quill-pulse-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        const std::string home = root_ + "/home", run = root_ + "/run";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(run);
        chmod(run.c_str(), 0700);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", run.c_str(), 1);
        socket_ = run + "/native";
        setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
        StartServer();
    }
    void TearDown() override {
        if (root_.empty()) return;  // skipped
        StopServer();
        unsetenv("PULSE_SERVER");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    void StartServer() {
        // -n: no default script, only the modules named here; no exit on idle.
        server_ = SpawnTool({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                             "--log-target=stderr", "--log-level=error", "-L", "module-null-sink sink_name=quill_null",
                             "-L", "module-native-protocol-unix auth-anonymous=1"});
        ASSERT_GT(server_, 0) << "pulseaudio could not be started";
        for (int i = 0; i < 500; ++i) {
            if (RunTool({"pactl", "info"}) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << "the PulseAudio server did not come up";
    }
    void StopServer() {
        if (server_ <= 0) return;
        kill(server_, SIGTERM);
        int status = 0;
        waitpid(server_, &status, 0);
        server_ = -1;
    }
    // The default sink's volume as pactl sets it: one level, or one per channel.
    void SetVolume(const std::vector<std::string>& levels) {
        std::vector<std::string> args{"pactl", "set-sink-volume", "@DEFAULT_SINK@"};
        args.insert(args.end(), levels.begin(), levels.end());
        ASSERT_EQ(RunTool(args), 0);
    }

    std::string root_, socket_;
    pid_t server_ = -1;
};

}  // namespace testing_support
