#include "platform/base/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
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

// Puts a fresh regular file at path in place of what stands there (a link, FIFO, socket or
// device): made under a name of its own and renamed over it, so that nothing under path is ever
// opened. The folder's own lock keeps two programs from replacing each other's fresh file: under
// it, a regular file found there is left as it is. Returns the fresh file open, or -1 (errno).
int ReplaceOdd(const std::string& folder, const std::string& path) {
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    // A folder without locks is replaced without it: its lock file then says so anyway.
    while (flock(dir, LOCK_EX) != 0 && errno == EINTR) {
    }
    int fd = -1;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        errno = EAGAIN;  // replaced or removed meanwhile: looked at again
    } else {
        const std::string fresh = path + ".tmp" + std::to_string(getpid());
        unlink(fresh.c_str());
        fd = open(fresh.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 && rename(fresh.c_str(), path.c_str()) != 0) {
            const int e = errno;
            unlink(fresh.c_str());
            close(fd);
            fd = -1;
            errno = e;
        }
    }
    const int e = errno;
    close(dir);
    errno = e;
    return fd;
}

}  // namespace

void SetFolderLockFailureForTest(int err) { g_lockFailure = err; }

void SetFolderLockAfterLockForTest(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(g_afterLockMu);
    g_afterLock = std::move(hook);
}

FolderLock::~FolderLock() { Release(); }

FolderLock::Result FolderLock::Acquire(const std::string& folder) {
    Release();
    error_ = 0;
    const std::string path = PathJoin(folder, kFileName);
    for (int tries = 0; tries < kTries; ++tries) {
        struct stat at {};
        int fd = -1;
        const bool found = lstat(path.c_str(), &at) == 0;
        if (found && S_ISDIR(at.st_mode)) {
            // A folder cannot be put aside for a lock file: the folder is taken as in use.
            error_ = EISDIR;
            return Result::Taken;
        }
        if (found && !S_ISREG(at.st_mode)) {
            fd = ReplaceOdd(folder, path);
            if (fd < 0 && errno == EAGAIN) continue;
        } else {
            // None there: made through the writer (a fresh file renamed into place). Then opened
            // read-only and without waiting: the file is never written, and whatever was put there
            // since the look cannot hold the start.
            if (!found && !AtomicWriteFile(path, "", 0, 0600)) {
                error_ = errno;
                return Result::Unavailable;
            }
            fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0 && (errno == ELOOP || errno == ENXIO || errno == EISDIR || errno == ENOENT)) continue;
        }
        if (fd < 0) {
            error_ = errno;
            return Result::Unavailable;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            continue;
        }
        if (const int e = LockNow(fd)) {
            close(fd);
            if (e == EWOULDBLOCK) return Result::Taken;
            // No locks on this file system.
            error_ = e;
            return Result::Unavailable;
        }
        AfterLock();
        // The lock counts only on the file that is at the name now: another program may have
        // put a fresh one there since this one was opened.
        if (lstat(path.c_str(), &at) != 0 || at.st_dev != st.st_dev || at.st_ino != st.st_ino) {
            close(fd);
            continue;
        }
        fd_ = fd;
        return Result::Held;
    }
    // The name keeps changing under this start: another program is at it.
    error_ = EAGAIN;
    return Result::Taken;
}

void FolderLock::Release() {
    if (fd_ >= 0) {
        close(fd_);  // closing drops the lock
        fd_ = -1;
    }
}

}  // namespace base
