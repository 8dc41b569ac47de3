/*
 * Wraps the POSIX calls for path text, lookups, sorted listings, bounded reads and durable writes.
 * Whole-file reads and FileReader both open through OpenRegularFile, which refuses whatever is not
 * a regular file. Exports go through AtomicWriteFile, which clears stale temporaries, fills and
 * syncs a new one, renames it over the target and syncs the folder. Readers and writers report
 * failure by return value and errno, so their cleanup puts errno back after close or unlink. The
 * only state shared between calls is that of the test hooks: an atomic byte limit, and a function
 * guarded by a mutex with an atomic flag beside it.
 */
#include "platform/base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/text.h"

namespace base {

namespace {
// A negative value means no limit; from 0 up it is the number of bytes AtomicWriteFile may write
// before it fails.
std::atomic<int64_t> g_failAfter{-1};
// Lets OpenRegularFile pass by without taking the mutex or copying a function while no hook is
// set.
std::atomic<bool> g_hasReadAfterLook{false};
std::mutex g_readAfterLookMu;
std::function<void(const std::string&)> g_readAfterLook;
}  // namespace

void SetAtomicWriteFailAfterForTest(int64_t bytes) { g_failAfter = bytes; }

void SetReadAfterLookForTest(std::function<void(const std::string& path)> hook) {
    std::lock_guard<std::mutex> g(g_readAfterLookMu);
    // Taken before the move below, since a moved-from function no longer tells whether it held
    // anything.
    g_hasReadAfterLook = (bool)hook;
    g_readAfterLook = std::move(hook);
}

std::string ToSlashes(std::string_view p) {
    std::string s(p);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

std::string PathJoin(std::string_view a, std::string_view b) {
    std::string right = ToSlashes(b);
    if (a.empty()) return right;
    // Slashes at the joint are stripped from both sides, so "a/" and "/b" give "a/b". With "/" as
    // the first part, left becomes empty and the result is "/b", still absolute.
    std::string left(a);
    while (!left.empty() && left.back() == '/') left.pop_back();
    size_t k = 0;
    while (k < right.size() && right[k] == '/') ++k;
    return left + "/" + right.substr(k);
}

std::string DirName(std::string_view p) {
    size_t k = p.rfind('/');
    if (k == std::string_view::npos) return std::string();
    // An entry directly under the root keeps the slash: "/usr" gives "/", while "usr" gives an
    // empty string, meaning no folder part.
    if (k == 0) return "/";
    return std::string(p.substr(0, k));
}

std::string BaseName(std::string_view p) {
    size_t k = p.rfind('/');
    return std::string(k == std::string_view::npos ? p : p.substr(k + 1));
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EntryExists(const std::string& path) {
    struct stat st;
    // lstat looks at the entry itself, so a link whose target is gone still counts, whereas
    // FileExists and DirExists judge the target.
    return lstat(path.c_str(), &st) == 0;
}

int64_t FileSize(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return (int64_t)st.st_size;
}

int64_t ModTimeNs(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    // The cast comes before the multiplication, so it runs in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
}

int64_t FileClockNowNs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

std::vector<DirEntry> ListDir(const std::string& path) {
    std::vector<DirEntry> out;
    DIR* d = opendir(path.c_str());
    if (!d) return out;
    while (struct dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        DirEntry de;
        de.name = e->d_name;
        if (e->d_type == DT_DIR) {
            de.isDir = true;
        } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            // For a link, or on a file system that reports no type, d_type cannot answer, so stat
            // does: a link to a folder is listed as a folder.
            de.isDir = DirExists(PathJoin(path, de.name));
        }
        out.push_back(std::move(de));
    }
    closedir(d);
    std::sort(out.begin(), out.end(), [](const DirEntry& x, const DirEntry& y) {
        int c = CompareNoCase(x.name, y.name);
        // The byte comparison gives names that differ only in case a fixed order, so the match
        // ResolveNoCase picks does not depend on the order readdir returns.
        return c != 0 ? c < 0 : x.name < y.name;
    });
    return out;
}

std::string ResolveNoCase(const std::string& path) {
    struct stat st;
    if (path.empty() || lstat(path.c_str(), &st) == 0) return path;
    std::string p = ToSlashes(path);
    // cur holds the part resolved so far, in the spelling found on disk. For "/Data/Skin.ini" with
    // "data/skin.ini" on disk it goes from "/" to "/data" to "/data/skin.ini". For a relative path
    // it starts empty, and the first lookup lists ".".
    std::string cur = p[0] == '/' ? "/" : "";
    size_t i = p[0] == '/' ? 1 : 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string part = p.substr(i, j - i);
        // After the last component i becomes p.size() + 1, which ends the loop. Empty parts, from
        // doubled or trailing slashes, are dropped.
        i = j + 1;
        if (part.empty()) continue;
        std::string candidate = cur.empty() ? part : (cur == "/" ? "/" + part : cur + "/" + part);
        if (lstat(candidate.c_str(), &st) != 0) {
            bool found = false;
            for (const DirEntry& e : ListDir(cur.empty() ? "." : cur)) {
                if (EqualsNoCase(e.name, part)) {
                    candidate = cur.empty() ? e.name : (cur == "/" ? "/" + e.name : cur + "/" + e.name);
                    found = true;
                    break;
                }
            }
            if (!found) return path;
        }
        cur = candidate;
    }
    return cur;
}

namespace {

// Opens path for reading when it is a regular file, without waiting (a FIFO with no writer cannot
// hold the open); *st describes the opened file. The look before the open spares a device the
// open; the look at the opened descriptor decides, so a file swapped in meanwhile changes nothing.
int OpenRegularFile(const std::string& path, struct stat* st) {
    if (stat(path.c_str(), st) != 0) return -1;
    if (!S_ISREG(st->st_mode)) {
        errno = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    if (g_hasReadAfterLook) {
        std::function<void(const std::string&)> hook;
        {
            // The hook is copied under the lock and called after its release, so a hook that
            // itself calls SetReadAfterLookForTest does not deadlock.
            std::lock_guard<std::mutex> g(g_readAfterLookMu);
            hook = g_readAfterLook;
        }
        if (hook) hook(path);
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        const int err = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& path, size_t maxBytes) {
    struct stat st {};
    const int fd = OpenRegularFile(path, &st);
    if (fd < 0) return std::nullopt;
    auto fail = [fd](int err) -> std::optional<std::vector<uint8_t>> {
        close(fd);
        // Set after the close, which may change errno itself.
        errno = err;
        return std::nullopt;
    };
    if ((uint64_t)st.st_size > (uint64_t)maxBytes) return fail(EFBIG);
    std::vector<uint8_t> data;
    // Room for the whole file at once: a large picture is not held twice while the buffer grows.
    data.reserve((size_t)st.st_size);
    uint8_t buf[65536];
    for (;;) {
        // One byte past the bound tells a file that grew beyond it since the look.
        const size_t room = maxBytes - data.size();
        // With maxBytes 100 and 100 bytes read, room is 0 and want is 1: a read of 0 bytes is the
        // end of the file, a read of 1 exceeds room and fails. The addition cannot overflow even
        // with kNoSizeBound, because it is made only when room is below the buffer size.
        const size_t want = room >= sizeof buf ? sizeof buf : room + 1;
        const ssize_t n = read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (n == 0) break;
        if ((size_t)n > room) return fail(EFBIG);
        data.insert(data.end(), buf, buf + n);
    }
    close(fd);
    return data;
}

std::optional<std::string> ReadFileText(const std::string& path, size_t maxBytes) {
    auto b = ReadFileBytes(path, maxBytes);
    if (!b) return std::nullopt;
    return std::string(b->begin(), b->end());
}

std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& path) {
    return ReadFileBytes(path, kMaxProgramFileBytes);
}

std::optional<std::string> ReadFileText(const std::string& path) { return ReadFileText(path, kMaxProgramFileBytes); }

namespace {

bool IsDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Removes the temporary files "<name>.tmp<pid>" that saves of processes no longer running left
// in the folder (an interrupted save leaves one behind).
void RemoveStaleTemporaries(const std::string& folder, const std::string& name) {
    const std::string prefix = name + ".tmp";
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> stale;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0) continue;
        std::string_view digits = n.substr(prefix.size());
        // Nine digits at most keep the number within stol and a 32-bit pid_t: 999999999 is below
        // 2147483647.
        if (!IsDigits(digits) || digits.size() > 9) continue;
        pid_t pid = (pid_t)std::stol(std::string(digits));
        if (pid <= 0 || pid == getpid()) continue;
        // Signal 0 delivers nothing and only checks that the process exists. ESRCH alone proves it
        // gone; EPERM, for one, means it runs under another user, and its file stays.
        if (kill(pid, 0) != 0 && errno == ESRCH) stale.emplace_back(n);
    }
    closedir(d);
    // Unlinked only after the listing is closed, so the folder is not changed while readdir goes
    // through it.
    for (const std::string& n : stale) unlink((folder + "/" + n).c_str());
}

// The "<pid>" of a name "<store>.tmp<pid>" (a save's temporary file) whose store name ours
// takes, or 0.
pid_t TemporaryOwner(std::string_view n, bool (*ours)(std::string_view name)) {
    // The last ".tmp" splits the name, so "a.tmp.tmp12" belongs to store "a.tmp" and process 12. A
    // name with nothing before ".tmp" has no store and gives 0.
    const size_t at = n.rfind(".tmp");
    if (at == std::string_view::npos || at == 0 || !ours || !ours(n.substr(0, at))) return 0;
    std::string_view digits = n.substr(at + 4);
    if (!IsDigits(digits) || digits.size() > 9) return 0;
    return (pid_t)std::stol(std::string(digits));
}

}  // namespace

// Best effort: a folder that cannot be opened or synced is not reported to the caller, and errno
// may be changed on the way.
void SyncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

void VisitFiles(const std::string& folder, int depth,
                const std::function<void(const std::string& folder, const std::string& name)>& visit) {
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> files, folders;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st;
        if (lstat((folder + "/" + n).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // Depth counts the levels still to go down: with 1 the direct subfolders are visited
            // at depth 0, and theirs are left out.
            if (depth > 0) folders.push_back(folder + "/" + n);
        } else if (S_ISREG(st.st_mode)) {
            files.push_back(n);
        }
    }
    closedir(d);
    for (const std::string& n : files) visit(folder, n);
    for (const std::string& f : folders) VisitFiles(f, depth - 1, visit);
}

void RemoveTemporariesOfOthers(const std::string& folder, int depth, bool (*ours)(std::string_view name)) {
    VisitFiles(folder, depth, [ours](const std::string& in, const std::string& n) {
        const pid_t owner = TemporaryOwner(n, ours);
        // A process that still runs may be saving into it right now.
        if (owner > 0 && owner != getpid() && kill(owner, 0) != 0 && errno == ESRCH) unlink((in + "/" + n).c_str());
    });
}

void RemoveTemporariesOfEnded(const std::string& folder, const std::string& name) {
    RemoveStaleTemporaries(folder, name);
}

bool AtomicWriteFile(const std::string& path, const void* data, size_t size, unsigned maxMode) {
    // No name (no data folder is used): nothing is written anywhere in its stead.
    if (path.empty() || path.back() == '/') {
        errno = ENOENT;
        return false;
    }
    // Clearing stale temporaries may set errno although nothing is wrong for this save. The saved
    // value is put back after that step and again on success, so a successful call leaves errno as
    // it found it.
    const int savedErrno = errno;
    std::string folder = DirName(path);
    if (folder.empty()) folder = ".";
    RemoveStaleTemporaries(folder, BaseName(path));
    errno = savedErrno;

    // A file that replaces another keeps its permission bits; a new one gets the umask's.
    struct stat old;
    // stat follows a link, so if path is a link to a regular file, the new file takes the
    // permission bits of that target, although the rename replaces only the link.
    const bool replaces = stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    unlink(tmp.c_str());
    // O_EXCL makes the open fail if something appears under the temporary name after the unlink,
    // so the data goes only into a file made here.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, (mode_t)(maxMode & 0666));
    if (fd < 0) return false;
    // fchmod is not subject to the umask, so the old bits come through exactly, less those outside
    // maxMode: 0664 under a cap of 0644 becomes 0644.
    if (replaces) fchmod(fd, old.st_mode & 0777 & maxMode);
    const uint8_t* p = (const uint8_t*)data;
    size_t left = size;
    int64_t failAfter = g_failAfter.load();
    size_t written = 0;
    // Set to 0 it fails every write, also one of no byte at all (an empty store).
    if (failAfter == 0) {
        close(fd);
        unlink(tmp.c_str());
        errno = ENOSPC;
        return false;
    }
    while (left > 0) {
        size_t chunk = left;
        if (failAfter >= 0) {
            if ((int64_t)written >= failAfter) {
                close(fd);
                unlink(tmp.c_str());
                errno = ENOSPC;
                return false;
            }
            // With a limit of 10 and 25 bytes to write, the first chunk is cut to 10, and the next
            // round finds written at the limit and fails. A limit no smaller than the data lets
            // the save succeed, except for 0, handled above.
            chunk = std::min<size_t>(chunk, (size_t)(failAfter - (int64_t)written));
            if (chunk == 0) chunk = 1;
        }
        ssize_t n = write(fd, p, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            close(fd);
            unlink(tmp.c_str());
            errno = e;
            return false;
        }
        p += n;
        left -= (size_t)n;
        written += (size_t)n;
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        errno = e;
        return false;
    }
    // Reached only once the data is synced; renaming earlier could leave the target name on an
    // incomplete file after a power cut.
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        errno = e;
        return false;
    }
    SyncFolder(folder);
    errno = savedErrno;
    return true;
}

bool WriteExportFile(const std::string& path, const void* data, size_t size) {
    struct stat st;
    // Checked here because the rename in AtomicWriteFile would put a regular file in the place of
    // a FIFO or device.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    return AtomicWriteFile(path, data, size, kExportFileMode);
}

bool FolderTakesNewFiles(const std::string& folder) {
    // mkstemp overwrites the six X in this buffer, so name afterwards holds the real path for the
    // unlink.
    std::string name = PathJoin(folder, ".write-testXXXXXX");
    // mkstemp makes a name no entry has (O_EXCL) and opens only what it made.
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    close(fd);
    unlink(name.c_str());
    return true;
}

bool MakeDirs(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    if (DirExists(path)) return true;
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::string parent = DirName(p);
    // Recursion ends at the first parent that exists. A single relative name has an empty parent
    // and is made in the current folder; the root is its own parent, which the comparison with p
    // catches.
    if (!parent.empty() && parent != p && !DirExists(parent)) {
        if (!MakeDirs(parent, mode)) return false;
    }
    // EEXIST is no failure here, since another process may have made the folder since the check;
    // the final DirExists tells whether the entry is a folder.
    if (mkdir(p.c_str(), mode) != 0 && errno != EEXIST) return false;
    return DirExists(p);
}

std::string ExecutableDir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    // readlink does not end the text with a zero; the byte held back in the call above leaves room
    // for it.
    buf[n] = 0;
    return DirName(buf);
}

FileReader::FileReader(const std::string& path, int64_t* size, size_t maxBytes) : maxBytes_(maxBytes) {
    struct stat st {};
    fd_ = OpenRegularFile(path, &st);
    if (fd_ < 0) return;
    if ((uint64_t)st.st_size > (uint64_t)maxBytes) {
        close(fd_);
        // Marks the reader as not open, so IsOpen is false and the destructor does not close the
        // descriptor a second time.
        fd_ = -1;
        errno = EFBIG;
        return;
    }
    if (size) *size = (int64_t)st.st_size;
}

FileReader::~FileReader() {
    if (fd_ < 0) return;
    int saved = errno;
    close(fd_);
    errno = saved;
}

int64_t FileReader::ReadUpTo(void* into, size_t size) {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    size_t got = 0;
    while (got < size) {
        // Never more than one byte past the bound: that byte tells a file that grew beyond it.
        const size_t room = maxBytes_ - read_;
        size_t want = size - got;
        // With a bound of 10, 8 bytes read and 5 asked for, room is 2 and want becomes 3; getting
        // all 3 shows that the file is too long.
        if (want > room) want = room + 1;
        ssize_t n = read(fd_, static_cast<char*>(into) + got, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        if ((size_t)n > room) {
            // Leaves room at 0, so a later call asks for a single byte and fails again as long as
            // the file has more.
            read_ = maxBytes_;
            errno = EFBIG;
            return -1;
        }
        got += (size_t)n;
        read_ += (size_t)n;
    }
    return (int64_t)got;
}

// O_APPEND places each write at the current end of the file, so several writers do not overwrite
// one another's lines. The checks look at the opened descriptor, and so judge the very file that
// will be written, whatever happens to its name.
int64_t AppendFile(const std::string& path, const void* data, size_t size, unsigned mode) {
    // Opened without waiting: a FIFO with no reader fails at once, one with a reader is refused
    // below before anything is written.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  (mode_t)mode);
    if (fd < 0) return -1;
    struct stat st;
    int refused = 0;
    if (fstat(fd, &st) != 0)
        refused = errno;
    else if (!S_ISREG(st.st_mode))
        refused = EINVAL;
    else if (st.st_uid != geteuid() || st.st_nlink != 1)
        refused = EPERM;  // another user's file, or a name of a file that lives elsewhere too
    if (refused) {
        close(fd);
        errno = refused;
        return -1;
    }
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // What was written before the error still counts, so a failure on the first write
            // returns 0, not -1, with errno telling why.
            break;
        }
        done += (size_t)n;
    }
    int saved = errno;
    close(fd);
    errno = saved;
    return (int64_t)done;
}

}  // namespace base
