// Programs a test starts. Each ends with the test: the kernel kills it when the thread that started
// it ends, also when the test process is killed (a parent-death signal), and a ChildProcess stops
// it, ends its process group and reaps it when it goes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Starts argv (argv[0] from the PATH unless it names a path) in a process group of its own, with
// every signal's default action and the child's descriptors given as (child's number, this
// process's descriptor); the others of 0, 1 and 2 are this process's. The child is killed when the calling thread ends.
// -1 when it cannot be started.
pid_t SpawnChild(const std::vector<std::string>& argv, const std::vector<std::pair<int, int>>& fds = {});

// One started program and its exit code.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Stop(5000).
    ~ChildProcess();

    // Starts argv with descriptors of the child written to files (created or emptied), as
    // (child's number, path). False when it cannot be started.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::pair<int, std::string>>& files = {});
    // Starts a shell command line; the shell replaces itself with the command (`exec`), so the
    // child is the program and its exit code the program's.
    bool StartShell(const std::string& command, const std::vector<std::pair<int, std::string>>& files = {});

    pid_t Pid() const { return pid_; }
    bool Started() const { return pid_ > 0; }
    // True while it runs (false once it ended or when it never started).
    bool Running();
    // Waits at most timeoutMs for its end: its exit code as a shell gives it (128 + the signal
    // that ended it), -1 when it still runs or never started.
    int Wait(int timeoutMs);
    // The exit code once it ended.
    std::optional<int> ExitCode() const { return code_; }
    void Signal(int sig);
    // Kills its process group (what it started too) and reaps it.
    void Kill();
    // Asks it to end (SIGTERM), waits at most timeoutMs, then Kill(): its exit code.
    int Stop(int timeoutMs);

private:
    void Reap(bool block);
    pid_t pid_ = -1;
    std::optional<int> code_;
};

}  // namespace testing_support
