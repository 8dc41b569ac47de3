#include "platform/base/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/base/files.h"

namespace base {

namespace {

std::atomic<bool> g_hasAfterLook{false};
std::mutex g_afterLookMu;
std::function<void(const std::string&, FolderStep)> g_afterLook;

void AfterLook(const std::string& path, FolderStep step) {
    if (!g_hasAfterLook) return;
    std::function<void(const std::string&, FolderStep)> hook;
    {
        std::lock_guard<std::mutex> g(g_afterLookMu);
        hook = g_afterLook;
    }
    if (hook) hook(path, step);
}

void CloseKeepingErrno(int fd) {
    if (fd < 0) return;
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

}  // namespace

void SetFolderAfterLookForTest(std::function<void(const std::string& path, FolderStep step)> hook) {
    std::lock_guard<std::mutex> g(g_afterLookMu);
    g_hasAfterLook = (bool)hook;
    g_afterLook = std::move(hook);
}

FolderFile::~FolderFile() { CloseKeepingErrno(fd_); }

FolderFile& FolderFile::operator=(FolderFile&& other) noexcept {
    if (this != &other) {
        CloseKeepingErrno(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

int64_t FolderFile::Size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return (int64_t)st.st_size;
}

bool FolderFile::DropExecuteBits() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
    if ((st.st_mode & 0111) == 0) return true;
    return ::fchmod(fd_, st.st_mode & 0666) == 0;
}

bool FolderFile::IsAt(const std::string& path) const {
    struct stat mine {
    }, there{};
    if (fd_ < 0 || ::fstat(fd_, &mine) != 0 || ::stat(path.c_str(), &there) != 0) return false;
    return mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

bool KeepFolderOwn(const std::string& path, bool* narrowed) {
    if (narrowed) *narrowed = false;
    AfterLook(path, FolderStep::Open);
    // Looked at without the right to read it: a folder one may enter and write but not list
    // (0733, 0300) is still told by its owner, not refused before it.
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISDIR(st.st_mode)) {
        err = ENOTDIR;
    } else if (st.st_uid != ::geteuid()) {
        err = EPERM;
    } else if ((st.st_mode & 077) != 0) {
        // The descriptor takes no fchmod: the folder it holds is reached through its /proc name,
        // so the folder looked at is the one narrowed. Only bits go: the user's own stay as set.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::chmod(self.c_str(), st.st_mode & 07700) != 0)
            err = errno;
        else if (narrowed)
            *narrowed = true;
    }
    ::close(fd);
    errno = err;
    return err == 0;
}

bool FolderPathIsGuarded(const std::string& top, const std::string& folder, std::string* why) {
    auto refuse = [&](const std::string& at, const std::string& reason) {
        if (why) *why = at + ": " + reason;
        return false;
    };
    // A folder of the way, told whether it stands above the top: the user's or root's, and
    // writable by nobody else unless its sticky bit keeps what is the user's there.
    auto guarded = [&](const struct stat& st, bool above, const std::string& at) {
        if (!S_ISDIR(st.st_mode)) return refuse(at, "not a folder");
        if (st.st_uid != ::geteuid() && st.st_uid != 0)
            return refuse(at, "owned by another user (uid " + std::to_string(st.st_uid) + ")");
        if ((st.st_mode & 022) != 0 && !((st.st_mode & S_ISVTX) != 0 && above)) return refuse(at, "writable by others");
        return true;
    };
    // Whether at stands strictly above top: at and a '/' begin it.
    auto isAbove = [](const std::string& at, const std::string& topPath) {
        const std::string prefix = at == "/" ? at : at + "/";
        return topPath.size() > prefix.size() && topPath.compare(0, prefix.size(), prefix) == 0;
    };
    auto absolute = [](std::string p) {
        if (!p.empty() && p[0] != '/') {
            char cwd[PATH_MAX];
            if (::getcwd(cwd, sizeof cwd)) p = std::string(cwd) + "/" + p;
        }
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        return p;
    };
    // The path as written: each folder that holds a link of it (a top that is a link to the
    // user's real folder) must keep it too, or the link could be put back elsewhere.
    const std::string given = absolute(folder), givenTop = absolute(top);
    for (size_t end = given.find('/', 1);; end = given.find('/', end + 1)) {
        const std::string at = end == std::string::npos ? given : given.substr(0, end);
        struct stat st {};
        if (::stat(at.c_str(), &st) != 0) return refuse(at, std::strerror(errno));
        if (!guarded(st, isAbove(at, givenTop), at)) return false;
        if (end == std::string::npos) break;
    }
    // The folders it leads to, each looked at on its descriptor from "/" down.
    char real[PATH_MAX], realTop[PATH_MAX];
    if (!::realpath(folder.c_str(), real)) return refuse(folder, std::strerror(errno));
    if (!::realpath(top.c_str(), realTop)) return refuse(top, std::strerror(errno));
    const std::string path = real, topPath = realTop;
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string at = "/";
    size_t from = 1;
    for (;;) {
        if (fd < 0) return refuse(at, std::strerror(errno));
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            CloseKeepingErrno(fd);
            return refuse(at, std::strerror(errno));
        }
        if (!guarded(st, isAbove(at, topPath), at)) {
            CloseKeepingErrno(fd);
            return false;
        }
        if (from >= path.size()) break;
        size_t end = path.find('/', from);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(from, end - from);
        from = end + 1;
        // The real path has no link on it: one put there since is not followed.
        const int next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        CloseKeepingErrno(fd);
        fd = next;
        at = (at == "/" ? at : at + "/") + part;
    }
    CloseKeepingErrno(fd);
    return true;
}

PrivateFolder::~PrivateFolder() { CloseKeepingErrno(fd_); }

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
    if (this != &other) {
        CloseKeepingErrno(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

bool PrivateFolder::IsEntryName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

PrivateFolder PrivateFolder::Open(const std::string& top, const std::vector<std::string>& below, std::string* refused) {
    PrivateFolder out;
    auto refuse = [&](const std::string& path, const std::string& why) {
        if (refused) *refused = path + ": " + why;
        return PrivateFolder();
    };
    std::string path = top;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) return refuse(top, "no folder");
    // The top may be a link to the user's real folder; the folder opened must be the user's or
    // root's, and nobody else may change its entries.
    if (!DirExists(path)) MakeDirs(path, 0700);
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return refuse(path, std::strerror(errno));
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
            CloseKeepingErrno(fd);
            return refuse(path, "not a folder");
        }
        if (st.st_uid != ::geteuid() && st.st_uid != 0) {
            CloseKeepingErrno(fd);
            return refuse(path, "owned by another user (uid " + std::to_string(st.st_uid) + ")");
        }
        if ((st.st_mode & 022) != 0) {
            CloseKeepingErrno(fd);
            return refuse(path, "writable by others");
        }
    }
    for (const std::string& part : below) {
        const std::string at = path + "/" + part;
        if (!IsEntryName(part)) {
            CloseKeepingErrno(fd);
            return refuse(at, "not a folder name");
        }
        bool made = false;
        if (::mkdirat(fd, part.c_str(), 0700) == 0) {
            made = true;
        } else if (errno != EEXIST) {
            const int e = errno;
            CloseKeepingErrno(fd);
            return refuse(at, std::strerror(e));
        }
        struct stat st {};
        if (::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
            CloseKeepingErrno(fd);
            return refuse(at, S_ISLNK(st.st_mode) ? "a symbolic link, not a folder" : "not a folder");
        }
        AfterLook(at, FolderStep::Open);
        const int child = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int openErr = errno;
        CloseKeepingErrno(fd);
        fd = -1;
        // What was opened is checked, not what was looked at: a link put in its place meanwhile
        // is not followed, and a folder put there is checked as this one would be.
        if (child < 0)
            return refuse(at, openErr == ELOOP || openErr == ENOTDIR ? "not a folder" : std::strerror(openErr));
        if (::fstat(child, &st) != 0 || !S_ISDIR(st.st_mode)) {
            CloseKeepingErrno(child);
            return refuse(at, "not a folder");
        }
        if (st.st_uid != ::geteuid()) {
            CloseKeepingErrno(child);
            return refuse(at, "owned by another user (uid " + std::to_string(st.st_uid) + ")");
        }
        // A folder made now gets 0700 whatever the umask; one found wider is narrowed.
        if ((made && (st.st_mode & 07777) != 0700) || (st.st_mode & 077) != 0) {
            if (::fchmod(child, 0700) != 0) {
                const int e = errno;
                CloseKeepingErrno(child);
                return refuse(at, std::string("its mode cannot be set: ") + std::strerror(e));
            }
        }
        fd = child;
        path = at;
    }
    out.fd_ = fd;
    out.path_ = path;
    return out;
}

PrivateFolder::Kind PrivateFolder::KindOf(const std::string& name) const {
    if (fd_ < 0 || !IsEntryName(name)) return Kind::Other;
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Kind::Missing : Kind::Other;
    if (S_ISREG(st.st_mode)) return Kind::Regular;
    if (S_ISDIR(st.st_mode)) return Kind::Folder;
    if (S_ISLNK(st.st_mode)) return Kind::Link;
    return Kind::Other;
}

bool PrivateFolder::Remove(const std::string& name) const {
    if (fd_ < 0 || !IsEntryName(name)) {
        errno = EINVAL;
        return false;
    }
    // Without AT_REMOVEDIR a folder is never removed (EISDIR); a link goes itself.
    if (::unlinkat(fd_, name.c_str(), 0) == 0) return true;
    return errno == ENOENT;
}

FolderFile PrivateFolder::OpenRegular(const std::string& name) const {
    if (fd_ < 0 || !IsEntryName(name)) {
        errno = EINVAL;
        return FolderFile();
    }
    AfterLook(path_ + "/" + name, FolderStep::Open);
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return FolderFile();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = e;
        return FolderFile();
    }
    return FolderFile(fd);
}

std::optional<std::vector<uint8_t>> PrivateFolder::ReadRegular(const std::string& name, uint64_t max_bytes) const {
    FolderFile file = OpenRegular(name);
    if (!file.IsOpen()) return std::nullopt;
    const int64_t size = file.Size();
    if (size < 0) return std::nullopt;
    if ((uint64_t)size > max_bytes) {
        errno = EFBIG;
        return std::nullopt;
    }
    AfterLook(path_ + "/" + name, FolderStep::Read);
    std::vector<uint8_t> data((size_t)size);
    size_t got = 0;
    // One byte beyond the length tells a file that grew meanwhile past its bound.
    uint8_t extra = 0;
    for (;;) {
        uint8_t* into = got < data.size() ? data.data() + got : &extra;
        const size_t want = got < data.size() ? data.size() - got : 1;
        const ssize_t n = ::read(file.Descriptor(), into, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        if (into == &extra) {
            if (data.size() >= max_bytes) {
                errno = EFBIG;
                return std::nullopt;
            }
            data.push_back(extra);
        }
        got += (size_t)n;
    }
    data.resize(got);
    return data;
}

}  // namespace base
