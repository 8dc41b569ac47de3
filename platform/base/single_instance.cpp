#include "platform/base/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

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

FolderLock::~FolderLock() { Release(); }

FolderLock::Result FolderLock::Acquire(const std::string& folder) {
    Release();
    error_ = 0;
    const std::string path = PathJoin(folder, kFileName);
    // Read-only and without waiting: whatever stands under the name is never written, and a FIFO
    // there cannot hold the start.
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = errno;
        return Result::Unavailable;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        return Result::Unavailable;
    }
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        const int e = errno;
        if (e == EINTR) continue;
        close(fd);
        if (e == EWOULDBLOCK) return Result::Taken;
        error_ = e;
        return Result::Unavailable;
    }
    fd_ = fd;
    return Result::Held;
}

void FolderLock::Release() {
    if (fd_ >= 0) {
        close(fd_);  // closing drops the lock
        fd_ = -1;
    }
}

}  // namespace base
