#include "platform/base/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/base/files.h"
#include "platform/base/xdg.h"

namespace base {

namespace {

// A folder only we can use: a real directory (no link), ours, without rights for others.
bool PrivateDir(const std::string& dir) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool FillAddr(const std::string& path, sockaddr_un* a) {
    std::memset(a, 0, sizeof *a);
    if (path.size() >= sizeof a->sun_path) return false;
    a->sun_family = AF_UNIX;
    std::memcpy(a->sun_path, path.c_str(), path.size());
    return true;
}

}  // namespace

std::string SingleInstance::LockDir() {
    std::string run = XdgRuntimeDir();
    if (!run.empty() && PrivateDir(run)) return run;
    std::string dir = "/tmp/quill-" + std::to_string(geteuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
    return PrivateDir(dir) ? dir : std::string();
}

std::string SingleInstance::Stem(const std::string& title) {
    std::string s = "quill-";
    for (unsigned char c : title) s += (std::isalnum(c) || c == '.' || c == '-' || c == '_') ? (char)c : '_';
    return s;
}

SingleInstance::~SingleInstance() { Release(); }

SingleInstance::Result SingleInstance::Acquire(const std::string& title, std::function<void()> onShow) {
    Release();
    showSent_ = false;
    error_ = 0;
    std::string dir = LockDir();
    if (dir.empty()) {
        error_ = EACCES;
        return Result::Failed;
    }
    std::string stem = PathJoin(dir, Stem(title));
    int fd = open((stem + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error_ = errno;
        return Result::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        close(fd);
        if (e != EWOULDBLOCK) {
            error_ = e;
            return Result::Failed;
        }
        // Another instance runs: ask it to show itself.
        sockaddr_un a;
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s >= 0 && FillAddr(stem + ".sock", &a) && connect(s, (sockaddr*)&a, sizeof a) == 0) {
            const char req[] = "show\n";
            showSent_ = send(s, req, sizeof req - 1, MSG_NOSIGNAL) == (ssize_t)(sizeof req - 1);
        }
        if (s >= 0) close(s);
        return Result::Second;
    }
    lockFd_ = fd;
    onShow_ = std::move(onShow);
    sockPath_ = stem + ".sock";
    sockaddr_un a;
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error_ = errno;
    } else if (!FillAddr(sockPath_, &a)) {
        error_ = ENAMETOOLONG;
    } else {
        unlink(sockPath_.c_str());  // a socket left by an instance that died; we hold the lock now
        mode_t old = umask(0177);
        bool ok = bind(s, (sockaddr*)&a, sizeof a) == 0 && listen(s, 4) == 0;
        if (!ok) error_ = errno;
        umask(old);
        if (ok && pipe2(stopPipe_, O_CLOEXEC) == 0) {
            listenFd_ = s;
            listener_.Start([this] { Listen(); }, "single-instance");
            return Result::First;
        }
        if (ok) error_ = errno;
    }
    if (s >= 0) close(s);
    sockPath_.clear();
    return Result::First;  // the lock holds even when nobody can ask us to show
}

void SingleInstance::Listen() {
    for (;;) {
        pollfd pf[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(pf, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (pf[1].revents) return;
        int c = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        struct ucred cred {};
        socklen_t len = sizeof cred;
        bool ours = getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
        char buf[16] = {};
        size_t got = 0;
        while (ours && got < sizeof buf - 1) {
            pollfd rp{c, POLLIN, 0};
            if (poll(&rp, 1, 1000) <= 0) break;
            ssize_t n = read(c, buf + got, sizeof buf - 1 - got);
            if (n <= 0) break;
            got += (size_t)n;
            if (std::memchr(buf, '\n', got)) break;
        }
        close(c);
        // Only this one request is understood.
        if (ours && (std::strcmp(buf, "show\n") == 0 || std::strcmp(buf, "show") == 0) && onShow_) onShow_();
    }
}

void SingleInstance::Release() {
    if (listenFd_ >= 0) {
        char x = 0;
        ssize_t w = write(stopPipe_[1], &x, 1);
        (void)w;
        listener_.Join();
        close(listenFd_);
        close(stopPipe_[0]);
        close(stopPipe_[1]);
        listenFd_ = stopPipe_[0] = stopPipe_[1] = -1;
        unlink(sockPath_.c_str());
    }
    sockPath_.clear();
    if (lockFd_ >= 0) {
        close(lockFd_);  // closing drops the lock
        lockFd_ = -1;
    }
}

namespace {

std::atomic<int> g_lockFailure{0};
std::mutex g_afterLockMu;
std::function<void()> g_afterLock;

void AfterLock() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> g(g_afterLockMu);
        hook = g_afterLock;
    }
    if (hook) hook();
}

int LockNow(int fd) {
    if (const int e = g_lockFailure.load()) return e;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// The user a process runs as, from its status (real and effective both, since a process that
// changed its user reads as root's through its /proc folder's owner); false when it cannot be told.
bool ProcessUsers(long pid, uid_t* real, uid_t* effective) {
    if (pid <= 0) return false;
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    const auto text = ReadFileText(status, 1 << 16);
    if (!text) return false;
    const size_t at = text->find("\nUid:");
    if (at == std::string::npos) return false;
    unsigned long r = 0, e = 0;
    if (std::sscanf(text->c_str() + at + 5, "%lu %lu", &r, &e) != 2) return false;
    *real = (uid_t)r;
    *effective = (uid_t)e;
    return true;
}

}  // namespace

std::vector<long> FlockHoldersIn(std::string_view table, const std::string& file) {
    std::vector<long> holders;
    size_t from = 0;
    while (from < table.size()) {
        size_t end = table.find('\n', from);
        if (end == std::string_view::npos) end = table.size();
        const std::string line(table.substr(from, end - from));
        from = end + 1;
        // "<n>: FLOCK ADVISORY WRITE <pid> <maj>:<min>:<inode> 0 EOF"; a waiter's line has "->".
        char kind[16] = {}, mode[16] = {}, access[16] = {}, where[64] = {};
        long pid = 0;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || line.find("->") != std::string::npos) continue;
        if (std::sscanf(line.c_str() + colon + 1, "%15s %15s %15s %ld %63s", kind, mode, access, &pid, where) != 5)
            continue;
        if (std::strcmp(kind, "FLOCK") != 0 || file != where) continue;
        holders.push_back(pid);
    }
    return holders;
}

bool FlockHeldByOthersOnly(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    const auto table = ReadFileText("/proc/locks", 1 << 24);
    if (!table) return false;
    char want[64];
    std::snprintf(want, sizeof want, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev), (unsigned long)st.st_ino);
    const std::vector<long> holders = FlockHoldersIn(*table, want);
    for (long pid : holders) {
        uid_t real = 0, effective = 0;
        if (!ProcessUsers(pid, &real, &effective)) return false;
        if (real == geteuid() || effective == geteuid()) return false;
    }
    return !holders.empty();
}

void SetFolderLockFailureForTest(int err) { g_lockFailure = err; }

void SetFolderLockAfterLockForTest(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(g_afterLockMu);
    g_afterLock = std::move(hook);
}

FolderLock::~FolderLock() { Release(); }

FolderLock::Result FolderLock::Acquire(const std::string& folder) {
    Release();
    error_ = 0;
    auto fail = [this](Result r, int err, int dir, int guard) {
        if (guard >= 0) close(guard);
        if (dir >= 0) close(dir);
        error_ = err;
        return r;
    };
    // The folder itself, its link followed as the start's check of it followed it. Opening a
    // folder never waits.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return fail(errno == ENOENT ? Result::Unavailable : Result::Refused, errno, -1, -1);
    const int e = LockNow(dir);
    if (e != 0 && e != EWOULDBLOCK) return fail(Result::Unavailable, e, dir, -1);  // no locks here
    // Held by another user's processes alone: the folder's lock cannot tell this user's programs
    // apart, the guard stands in.
    const bool othersHold = e == EWOULDBLOCK;
    if (othersHold && !FlockHeldByOthersOnly(dir)) return fail(Result::Taken, 0, dir, -1);
    AfterLock();
    if (othersHold && mkdirat(dir, kGuardName, 0700) != 0 && errno != EEXIST)
        return fail(Result::Refused, errno, dir, -1);
    // Never a link, never anything but a folder (a FIFO there fails at once), and only the user's.
    int guard = openat(dir, kGuardName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (guard >= 0 && (fstat(guard, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0)) {
        close(guard);
        guard = -1;
    }
    if (guard < 0) {
        // Without the guard the folder's own lock is enough: a program on the guard would have
        // found it there.
        if (othersHold) return fail(Result::Refused, EACCES, dir, -1);
        fd_ = dir;
        return Result::Held;
    }
    if (const int g = LockNow(guard)) {
        if (g == EWOULDBLOCK) return fail(Result::Taken, 0, dir, guard);
        if (othersHold) return fail(Result::Refused, g, dir, guard);
        close(guard);
        guard = -1;
    }
    if (othersHold) {
        // A program of the user's that took the folder's lock as the others let it go may have
        // looked for the guard before it was made: it is looked at once more, now that the
        // guard is held.
        const int again = LockNow(dir);
        if (again == EWOULDBLOCK && !FlockHeldByOthersOnly(dir)) return fail(Result::Taken, 0, dir, guard);
        if (again != 0) {
            close(dir);
        } else {
            fd_ = dir;
        }
    } else {
        fd_ = dir;
    }
    guardFd_ = guard;
    return Result::Held;
}

void FolderLock::Release() {
    if (fd_ >= 0) {
        close(fd_);  // closing drops the lock
        fd_ = -1;
    }
    if (guardFd_ >= 0) {
        close(guardFd_);
        guardFd_ = -1;
    }
}

}  // namespace base
