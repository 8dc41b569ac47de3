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

extern char** environ;

namespace base {

bool RunsAsRoot() { return geteuid() == 0; }

void WriteStandardError(std::string_view text) { (void)!write(2, text.data(), text.size()); }

bool IsNativeExecutable(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // The super-user passes the access test for any file with one execute bit; others need theirs.
    if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0 || access(path.c_str(), X_OK) != 0) return false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char head[2] = {};
    ssize_t got = read(fd, head, sizeof head);
    close(fd);
    return !(got == 2 && head[0] == 'M' && head[1] == 'Z');
}

namespace {

// Closes the descriptors first..last; async-signal-safe (between fork and exec).
void CloseFrom(unsigned first, unsigned last, long maxFd) {
    if (close_range(first, last, 0) == 0) return;
    for (long fd = first; fd < maxFd && (unsigned long)fd <= last; ++fd) close((int)fd);
}

}  // namespace

bool SpawnDetached(const std::string& path, const std::vector<std::string>& args, const std::string& workDir,
                   int* error) {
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

    // The grandchild reports a failed chdir or exec through the pipe; a successful exec closes it.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(errno);
    pid_t child = fork();
    if (child < 0) {
        int e = errno;
        close(fds[0]);
        close(fds[1]);
        return fail(e);
    }
    if (child == 0) {
        close(fds[0]);
        pid_t grandchild = fork();
        if (grandchild == 0) {
            // No descriptor of ours reaches the program but the standard ones (and the report pipe,
            // closed by the exec).
            const unsigned keep = (unsigned)fds[1];
            if (keep > 3) CloseFrom(3, keep - 1, maxFd);
            CloseFrom(keep + 1, ~0u, maxFd);
            int err = 0;
            if (dir && chdir(dir) != 0)
                err = errno;
            else {
                execve(file, argv.data(), envp.data());
                err = errno;
            }
            (void)!write(fds[1], &err, sizeof err);
            _exit(127);
        }
        if (grandchild < 0) {
            int err = errno;
            (void)!write(fds[1], &err, sizeof err);
        }
        _exit(0);
    }
    close(fds[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t got;
    do {
        got = read(fds[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(fds[0]);
    if (got == (ssize_t)sizeof err) return fail(err);
    return true;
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

bool OpenWithDesktop(const std::string& target, const std::string& workDir) {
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
            if (IsNativeExecutable(exe) && SpawnDetached(exe, argv, workDir)) return true;
        }
    }
    return false;
}

}  // namespace base
