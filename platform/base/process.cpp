#include "platform/base/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/base/clock.h"
#include "platform/base/files.h"

extern char** environ;

namespace base {

bool RunsAsRoot() { return geteuid() == 0; }

void WriteStandardError(std::string_view text) { (void)!write(2, text.data(), text.size()); }

bool IsNativeExecutable(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // The super-user passes the access test for any file with one execute bit; others need theirs.
    if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0 || access(path.c_str(), X_OK) != 0) return false;
    FileReader f(path);
    if (!f.IsOpen()) return false;
    char head[2] = {};
    const int64_t got = f.ReadUpTo(head, sizeof head);
    return !(got == 2 && head[0] == 'M' && head[1] == 'Z');
}

namespace {

// Closes the descriptors first..last; async-signal-safe (between fork and exec).
void CloseFrom(unsigned first, unsigned last, long maxFd) {
    if (close_range(first, last, 0) == 0) return;
    for (long fd = first; fd < maxFd && (unsigned long)fd <= last; ++fd) close((int)fd);
}

// Closes every descriptor from 3 up but the two given (either may be -1); async-signal-safe.
void CloseAllBut(int a, int b, long maxFd) {
    if (a > b) std::swap(a, b);
    unsigned from = 3;
    for (int keep : {a, b}) {
        if (keep < (int)from) continue;
        if ((unsigned)keep > from) CloseFrom(from, (unsigned)keep - 1, maxFd);
        from = (unsigned)keep + 1;
    }
    CloseFrom(from, ~0u, maxFd);
}

// SpawnDetached's work. With report, a watcher stands between: it starts the program as its own
// child, waits for it and writes its wait status (an int) into a pipe whose reading end, non-
// blocking, is given in *report.
bool Spawn(const std::string& path, const std::vector<std::string>& args, const std::string& workDir, int* error,
           int* report) {
    auto fail = [error](int e) {
        if (error) *error = e;
        errno = e;
        return false;
    };
    if (error) *error = 0;
    // Everything the children use is prepared here: between fork and exec only async-signal-safe
    // calls run.
    std::vector<std::string> argStore = args.empty() ? std::vector<std::string>{path} : args;
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    const char* file = path.c_str();
    const char* dir = workDir.empty() ? nullptr : workDir.c_str();
    // The program gets our environment less the automation channel's socket: that channel is ours.
    std::vector<char*> envp;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "QUILL_AUTOMATION=", 17) != 0) envp.push_back(*e);
    envp.push_back(nullptr);
    long maxFd = sysconf(_SC_OPEN_MAX);
    if (maxFd < 0 || maxFd > 65536) maxFd = 65536;

    // The program reports a failed chdir or exec through the pipe; a successful exec closes it.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(errno);
    int watch[2] = {-1, -1};
    if (report && pipe2(watch, O_CLOEXEC) != 0) {
        int e = errno;
        close(fds[0]);
        close(fds[1]);
        return fail(e);
    }
    auto closeAll = [&] {
        for (int fd : {fds[0], fds[1], watch[0], watch[1]})
            if (fd >= 0) close(fd);
    };
    // The program itself: no descriptor of ours reaches it but the standard ones (and the report
    // pipe, closed by the exec).
    auto run = [&]() {
        CloseAllBut(fds[1], -1, maxFd);
        int err = 0;
        if (dir && chdir(dir) != 0)
            err = errno;
        else {
            execve(file, argv.data(), envp.data());
            err = errno;
        }
        (void)!write(fds[1], &err, sizeof err);
        _exit(127);
    };
    pid_t child = fork();
    if (child < 0) {
        int e = errno;
        closeAll();
        return fail(e);
    }
    if (child == 0) {
        close(fds[0]);
        if (watch[0] >= 0) close(watch[0]);
        pid_t grandchild = fork();
        if (grandchild == 0) {
            if (!report) run();
            // The watcher holds nothing of ours but its two pipes while the program runs.
            CloseAllBut(fds[1], watch[1], maxFd);
            pid_t program = fork();
            if (program == 0) run();
            if (program < 0) {
                int err = errno;
                (void)!write(fds[1], &err, sizeof err);
                _exit(0);
            }
            close(fds[1]);
            int status = 0;
            while (waitpid(program, &status, 0) < 0)
                if (errno != EINTR) _exit(0);
            // Nobody reads any more: the write ends the watcher, which is just as good.
            (void)!write(watch[1], &status, sizeof status);
            _exit(0);
        }
        if (grandchild < 0) {
            int err = errno;
            (void)!write(fds[1], &err, sizeof err);
        }
        _exit(0);
    }
    close(fds[1]);
    fds[1] = -1;
    if (watch[1] >= 0) {
        close(watch[1]);
        watch[1] = -1;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t got;
    do {
        got = read(fds[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(fds[0]);
    fds[0] = -1;
    if (got == (ssize_t)sizeof err) {
        closeAll();
        return fail(err);
    }
    if (report) {
        fcntl(watch[0], F_SETFL, fcntl(watch[0], F_GETFL) | O_NONBLOCK);
        *report = watch[0];
    }
    return true;
}

}  // namespace

bool SpawnDetached(const std::string& path, const std::vector<std::string>& args, const std::string& workDir,
                   int* error) {
    return Spawn(path, args, workDir, error, nullptr);
}

int RunAndWait(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> argStore = args.empty() ? std::vector<std::string>{path} : args;
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

DesktopOpen::DesktopOpen(DesktopOpen&& other) noexcept { *this = std::move(other); }

DesktopOpen& DesktopOpen::operator=(DesktopOpen&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        deadlineUs_ = other.deadlineUs_;
        exitCode_ = other.exitCode_;
        result_ = std::exchange(other.result_, Result::Failed);
    }
    return *this;
}

DesktopOpen::~DesktopOpen() {
    if (fd_ >= 0) close(fd_);
}

DesktopOpen::Result DesktopOpen::Poll() {
    if (result_ != Result::Pending) return result_;
    int status = 0;
    const ssize_t got = read(fd_, &status, sizeof status);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (GetClock().NowUs() < deadlineUs_) return result_;
        result_ = Result::Opened;  // still at work: it shows the target itself
    } else if (got == (ssize_t)sizeof status) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result_ = exitCode_ == 0 ? Result::Opened : Result::Failed;
    } else {
        result_ = Result::Failed;  // the watcher went without a word
    }
    close(fd_);
    fd_ = -1;
    return result_;
}

DesktopOpen OpenWithDesktop(const std::string& target, const std::string& workDir, int timeoutMs) {
    DesktopOpen open;
    const char* env = std::getenv("PATH");
    std::string path = env && *env ? env : "/usr/bin:/bin";
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"gio", "open", target}, std::vector<std::string>{"xdg-open", target}}) {
        size_t at = 0;
        while (at <= path.size()) {
            size_t end = std::min(path.find(':', at), path.size());
            std::string folder = path.substr(at, end - at);
            at = end + 1;
            if (folder.empty()) continue;
            std::string exe = folder + "/" + argv[0];
            int fd = -1;
            if (IsNativeExecutable(exe) && Spawn(exe, argv, workDir, nullptr, &fd)) {
                open.fd_ = fd;
                open.deadlineUs_ = GetClock().NowUs() + (int64_t)timeoutMs * 1000;
                open.result_ = DesktopOpen::Result::Pending;
                return open;
            }
        }
    }
    return open;
}

}  // namespace base
