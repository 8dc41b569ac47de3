#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace testing_support {

namespace {

// argv[0] as execv takes it: a path as given, a name from the PATH.
std::string Resolve(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end > at ? dirs.substr(at, end - at) : ".";
        const std::string file = dir + "/" + name;
        if (access(file.c_str(), X_OK) == 0) return file;
        at = end + 1;
    }
    return "";
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

pid_t SpawnChild(const std::vector<std::string>& argv, const std::vector<std::pair<int, int>>& fds) {
    if (argv.empty()) return -1;
    const std::string exe = Resolve(argv[0]);
    if (exe.empty()) return -1;
    // Everything the child needs is made here: between fork and exec it may only make system calls.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        setpgid(0, 0);
        // Dies with the thread that started it; if that thread ended before this line, now.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Every signal's default action, as a terminal starts a program: one the test's runner
        // ignores (a background job's SIGINT, GLib's SIGPIPE) is not ignored in the child.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < 32; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
        // Out of the way of the numbers the child is given first, then to those numbers.
        int moved[16];
        const size_t n = fds.size() < 16 ? fds.size() : 16;
        for (size_t i = 0; i < n; ++i) moved[i] = fcntl(fds[i].second, F_DUPFD_CLOEXEC, 64);
        for (size_t i = 0; i < n; ++i)
            if (moved[i] < 0 || dup2(moved[i], fds[i].first) < 0) _exit(127);
        execve(exe.c_str(), args.data(), environ);
        _exit(127);
    }
    setpgid(pid, pid);  // either side may come first
    return pid;
}

ChildProcess::~ChildProcess() { Stop(5000); }

int ChildProcess::Stop(int timeoutMs) {
    Signal(SIGTERM);
    Wait(timeoutMs);
    Kill();
    return code_ ? *code_ : -1;
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::pair<int, std::string>>& files) {
    Kill();
    code_.reset();
    std::vector<std::pair<int, int>> fds;
    bool opened = true;
    std::map<std::string, int> open;  // a file named twice is one: its writers share the place
    for (const auto& [fd, path] : files) {
        if (!open.count(path)) open[path] = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        opened = opened && open[path] >= 0;
        fds.emplace_back(fd, open[path]);
    }
    if (opened) pid_ = SpawnChild(argv, fds);
    for (const auto& f : open)
        if (f.second >= 0) close(f.second);
    return pid_ > 0;
}

bool ChildProcess::StartShell(const std::string& command, const std::vector<std::pair<int, std::string>>& files) {
    return Start({"/bin/sh", "-c", "exec " + command}, files);
}

// Its end is read without reaping it: until Kill() the ended child keeps its number, so that its
// process group's number names no other program.
void ChildProcess::Reap(bool block) {
    if (pid_ <= 0 || code_) return;
    siginfo_t info{};
    int r;
    do r = waitid(P_PID, (id_t)pid_, &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    while (r < 0 && errno == EINTR);
    if (r != 0 || info.si_pid != pid_) return;
    code_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

bool ChildProcess::Running() {
    Reap(false);
    return pid_ > 0 && !code_;
}

int ChildProcess::Wait(int timeoutMs) {
    if (pid_ <= 0) return code_ ? *code_ : -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The process's descriptor turns readable when it ends; without one, a look every 10 ms.
    const int pidfd = (int)syscall(SYS_pidfd_open, pid_, 0);
    while (Running()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, (int)left);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
        }
    }
    if (pidfd >= 0) close(pidfd);
    return code_ ? *code_ : -1;
}

void ChildProcess::Signal(int sig) {
    if (Running()) kill(pid_, sig);
}

void ChildProcess::Kill() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);  // what it started, also when it ended itself
    if (!code_) kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    if (!code_) code_ = ExitCodeOf(status);
    pid_ = -1;
}

}  // namespace testing_support
