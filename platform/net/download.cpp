#include "platform/net/download.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace net {

namespace {

// The reply's head (status line and headers) is looked for within this many bytes.
constexpr size_t kMaxHead = 65535;
// A chunk-size line longer than this is no chunk-size line.
constexpr size_t kMaxChunkLine = 1024;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (LowerAscii(s[i]) != LowerAscii(prefix[i])) return false;
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The parts of the head the body needs.
struct Head {
    int status = 0;
    bool chunked = false;
    std::optional<uint64_t> length;
};

// false for a status line that is not "HTTP/<version> <three digits>..." or a Content-Length that
// is not a decimal number.
bool ParseHead(std::string_view head, Head& out) {
    size_t eol = head.find("\r\n");
    std::string_view status = head.substr(0, eol);
    if (!StartsWithNoCase(status, "HTTP/")) return false;
    size_t sp = status.find(' ');
    if (sp == std::string_view::npos || status.size() < sp + 4) return false;
    int code = 0;
    for (size_t i = sp + 1; i < sp + 4; ++i) {
        if (status[i] < '0' || status[i] > '9') return false;
        code = code * 10 + (status[i] - '0');
    }
    out.status = code;
    while (eol != std::string_view::npos) {
        head.remove_prefix(eol + 2);
        eol = head.find("\r\n");
        std::string_view line = head.substr(0, eol);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = Trim(line.substr(0, colon)), value = Trim(line.substr(colon + 1));
        if (name.size() == 17 && StartsWithNoCase(name, "transfer-encoding")) {
            for (size_t i = 0; i + 7 <= value.size(); ++i)
                if (StartsWithNoCase(value.substr(i), "chunked")) out.chunked = true;
        } else if (name.size() == 14 && StartsWithNoCase(name, "content-length")) {
            if (value.empty() || value.size() > 19) return false;
            uint64_t n = 0;
            for (char c : value) {
                if (c < '0' || c > '9') return false;
                n = n * 10 + (uint64_t)(c - '0');
            }
            out.length = n;
        }
    }
    return true;
}

// The local side: "<name>.part" in the folder dir (AT_FDCWD: name is a path), written and renamed
// to the name when the body is whole, removed otherwise. Neither name is followed when it is a
// link: the rename replaces a link itself.
class PartFile {
public:
    PartFile(int dir, const std::string& name) : dir_(dir), name_(name), part_(name + ".part") {}
    ~PartFile() {
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlinkat(dir_, part_.c_str(), 0);
        }
    }
    bool Open() {
        // Always a new file, so that its rights are the umask's and never executable, whatever
        // an earlier file of that name allowed.
        ::unlinkat(dir_, part_.c_str(), 0);
        fd_ = ::openat(dir_, part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Held while the body arrives: a start's clean-up removes only a part nobody holds.
        if (fd_ >= 0) ::flock(fd_, LOCK_EX | LOCK_NB);
        return fd_ >= 0;
    }
    bool Write(const char* data, size_t count) {
        while (count > 0) {
            ssize_t n = ::write(fd_, data, count);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            data += n;
            count -= (size_t)n;
        }
        return true;
    }
    // Renames the part to the name only while the entry is still the file that was written (the
    // same device and inode as the open descriptor): a file put under the part's name meanwhile is
    // removed, never put in place.
    bool Finish() {
        const int fd = fd_;
        fd_ = -1;
        struct stat written {
        }, entry{};
        const bool same = ::fstat(fd, &written) == 0 &&
                          ::fstatat(dir_, part_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                          written.st_dev == entry.st_dev && written.st_ino == entry.st_ino;
        if (::close(fd) != 0 || !same || ::renameat(dir_, part_.c_str(), dir_, name_.c_str()) != 0) {
            ::unlinkat(dir_, part_.c_str(), 0);
            return false;
        }
        return true;
    }

private:
    int dir_;
    std::string name_, part_;
    int fd_ = -1;
};

using Clock = std::chrono::steady_clock;

class Transfer {
public:
    Transfer(TcpStream& stream, PartFile& file, const DownloadProgressFn& progress, const DownloadLimits& limits)
        : stream_(stream), file_(file), progress_(progress), limits_(limits) {
        MarkProgress();
    }

    // The head up to its blank line; the bytes after it stay in the buffer. S_OK or a failure.
    HRESULT ReadHead(std::string& head) {
        for (;;) {
            size_t end = buf_.find("\r\n\r\n");
            if (end != std::string::npos && end + 4 <= kMaxHead) {
                head = buf_.substr(0, end + 2);
                buf_.erase(0, end + 4);
                return S_OK;
            }
            if (buf_.size() >= kMaxHead) return INET_E_DOWNLOAD_FAILURE;
            HRESULT hr = More();
            if (hr != S_OK) return hr;
        }
    }

    HRESULT Body(const Head& head) {
        total_ = head.chunked ? 0 : head.length.value_or(0);
        if (head.chunked) return Chunked();
        if (head.length) return Exactly(*head.length);
        return UntilClose();
    }

private:
    // The progress rule: window_bytes more than at the last mark before the window from that
    // mark ends; the stream's waits end there.
    void MarkProgress() {
        mark_ = arrived_;
        if (limits_.window_ms > 0) stream_.SetDeadline(Clock::now() + std::chrono::milliseconds(limits_.window_ms));
    }

    // One more receive into the buffer: S_OK, or a failure (the close counts as a broken
    // transfer here; the callers that accept it test closed_ first).
    HRESULT More() {
        char piece[16384];
        std::ptrdiff_t n = stream_.Receive(piece, sizeof piece);
        if (n > 0) {
            buf_.append(piece, (size_t)n);
            arrived_ += (uint64_t)n;
            if (arrived_ - mark_ >= limits_.window_bytes) MarkProgress();
            return S_OK;
        }
        if (n == 0) closed_ = true;
        if (n < 0 && stream_.error() == kErrCancelled) return E_ABORT;
        return INET_E_DOWNLOAD_FAILURE;
    }

    HRESULT Store(const char* data, size_t count) {
        if (count == 0) return S_OK;
        if (count > limits_.max_bytes - received_) return E_FILE_TOO_LARGE;
        if (!file_.Write(data, count)) return E_FAIL;
        received_ += count;
        if (progress_ && !progress_(received_, total_)) return E_ABORT;
        return S_OK;
    }

    // Moves up to want bytes of the buffer into the file.
    HRESULT Drain(uint64_t& want) {
        size_t take = (size_t)std::min<uint64_t>(want, buf_.size());
        HRESULT hr = Store(buf_.data(), take);
        buf_.erase(0, take);
        want -= take;
        return hr;
    }

    HRESULT Exactly(uint64_t length) {
        uint64_t left = length;
        for (;;) {
            HRESULT hr = Drain(left);
            if (hr != S_OK || left == 0) return hr;
            if ((hr = More()) != S_OK) return hr;
        }
    }

    HRESULT UntilClose() {
        for (;;) {
            uint64_t all = buf_.size();
            HRESULT hr = Drain(all);
            if (hr != S_OK) return hr;
            hr = More();
            if (closed_) return S_OK;
            if (hr != S_OK) return hr;
        }
    }

    // A line ending in CRLF from the buffer (without it), receiving as needed.
    HRESULT Line(std::string& line) {
        for (;;) {
            size_t eol = buf_.find("\r\n");
            if (eol != std::string::npos && eol <= kMaxChunkLine) {
                line = buf_.substr(0, eol);
                buf_.erase(0, eol + 2);
                return S_OK;
            }
            if (buf_.size() > kMaxChunkLine) return INET_E_DOWNLOAD_FAILURE;
            HRESULT hr = More();
            if (hr != S_OK) return hr;
        }
    }

    HRESULT Chunked() {
        for (;;) {
            std::string line;
            HRESULT hr = Line(line);
            if (hr != S_OK) return hr;
            std::string_view size = Trim(std::string_view(line).substr(0, line.find(';')));
            if (size.empty() || size.size() > 15) return INET_E_DOWNLOAD_FAILURE;
            uint64_t n = 0;
            for (char c : size) {
                int d = c >= '0' && c <= '9'                           ? c - '0'
                        : LowerAscii(c) >= 'a' && LowerAscii(c) <= 'f' ? LowerAscii(c) - 'a' + 10
                                                                       : -1;
                if (d < 0) return INET_E_DOWNLOAD_FAILURE;
                n = n * 16 + (uint64_t)d;
            }
            // A chunk that would pass the bound is refused before its bytes are waited for.
            if (n > limits_.max_bytes - received_) return E_FILE_TOO_LARGE;
            if (n == 0) {
                // The trailer up to its blank line; a close right after the last chunk is taken as
                // its end.
                for (;;) {
                    if (buf_.empty() && closed_) return S_OK;
                    hr = Line(line);
                    if (hr != S_OK) return closed_ && buf_.empty() ? S_OK : hr;
                    if (line.empty()) return S_OK;
                }
            }
            for (uint64_t left = n;;) {
                if ((hr = Drain(left)) != S_OK) return hr;
                if (left == 0) break;
                if ((hr = More()) != S_OK) return hr;
            }
            if ((hr = Line(line)) != S_OK) return hr;
            if (!line.empty()) return INET_E_DOWNLOAD_FAILURE;
        }
    }

    TcpStream& stream_;
    PartFile& file_;
    const DownloadProgressFn& progress_;
    const DownloadLimits& limits_;
    std::string buf_;
    bool closed_ = false;
    uint64_t received_ = 0, total_ = 0;
    uint64_t arrived_ = 0, mark_ = 0;  // bytes received from the stream; at the last progress mark
};

}  // namespace

bool SplitHttpUrl(std::string_view url, std::string& address, std::string& target) {
    if (!StartsWithNoCase(url, "http://")) return false;
    url.remove_prefix(7);
    size_t end = url.find_first_of("/?#");
    address = std::string(url.substr(0, end));
    // A query or fragment right after the host still gets its leading slash.
    target.assign(1, '/');
    if (end != std::string_view::npos) target.append(url.substr(url[end] == '/' ? end + 1 : end));
    size_t hash = target.find('#');
    if (hash != std::string::npos) target.erase(hash);
    return true;
}

bool EncodeRequestTarget(std::string_view target, std::string& out) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : target) {
        if (c < 0x20 || c == 0x7F) return false;
        if (c == ' ' || c > 0x7E) {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        } else {
            encoded += (char)c;
        }
    }
    out = std::move(encoded);
    return true;
}

DownloadLimits DefaultDownloadLimits(uint64_t max_bytes) {
    DownloadLimits limits;
    limits.waits = DefaultTimeouts();
    limits.max_bytes = max_bytes;
    if (int cap = TimeoutFromEnvironment(); cap > 0 && cap < limits.window_ms) limits.window_ms = cap;
    return limits;
}

HRESULT DownloadToFile(const std::string& url, const std::string& path, const DownloadProgressFn& progress,
                       const Timeouts& waits) {
    DownloadLimits limits = DefaultDownloadLimits();
    limits.waits = waits;
    return DownloadToFile(url, path, progress, limits);
}

namespace {

HRESULT Download(const std::string& url, int dir, const std::string& name, const DownloadProgressFn& progress,
                 const DownloadLimits& limits) {
    std::string address, rawTarget, target;
    if (!SplitHttpUrl(url, address, rawTarget) || !EncodeRequestTarget(rawTarget, target)) return E_INVALIDARG;
    for (unsigned char c : address)
        if (c <= 0x20 || c >= 0x7F) return E_INVALIDARG;
    // No address named: no connection, as with a server that is not there.
    if (address.empty()) return INET_E_DOWNLOAD_FAILURE;
    TcpStream stream;
    if (!stream.Connect(address, 80, limits.waits))
        return stream.error() == kErrCancelled ? E_ABORT : INET_E_DOWNLOAD_FAILURE;
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + address +
                                "\r\nAccept: */*\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
    if (!stream.SendAll(request.data(), request.size()))
        return stream.error() == kErrCancelled ? E_ABORT : INET_E_DOWNLOAD_FAILURE;
    PartFile file(dir, name);
    Transfer transfer(stream, file, progress, limits);
    std::string headText;
    HRESULT hr = transfer.ReadHead(headText);
    if (hr != S_OK) return hr;
    Head head;
    if (!ParseHead(headText, head)) return INET_E_DOWNLOAD_FAILURE;
    if (head.status != 200) return INET_E_RESOURCE_NOT_FOUND;
    // A length beyond the bound is refused before a byte of the body is read.
    if (head.length && *head.length > limits.max_bytes) return E_FILE_TOO_LARGE;
    if (!file.Open()) return E_FAIL;
    hr = transfer.Body(head);
    if (hr != S_OK) return hr;
    return file.Finish() ? S_OK : E_FAIL;
}

}  // namespace

HRESULT DownloadToFile(const std::string& url, const std::string& path, const DownloadProgressFn& progress,
                       const DownloadLimits& limits) {
    return Download(url, AT_FDCWD, path, progress, limits);
}

HRESULT DownloadToFolder(const std::string& url, const base::PrivateFolder& folder, const std::string& name,
                         const DownloadProgressFn& progress, const DownloadLimits& limits) {
    if (!folder.IsOpen() || !base::PrivateFolder::IsEntryName(name) ||
        !base::PrivateFolder::IsEntryName(name + ".part"))
        return E_INVALIDARG;
    return Download(url, folder.Descriptor(), name, progress, limits);
}

void RemoveAbandonedParts(const base::PrivateFolder& folder) {
    if (!folder.IsOpen()) return;
    const int listed = ::fcntl(folder.Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (listed < 0) return;
    DIR* d = ::fdopendir(listed);
    if (!d) {
        ::close(listed);
        return;
    }
    ::rewinddir(d);
    std::vector<std::string> parts;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".part") == 0 && base::PrivateFolder::IsEntryName(n))
            parts.push_back(n);
    }
    ::closedir(d);
    const int dir = folder.Descriptor();
    for (const std::string& n : parts) {
        const int fd = ::openat(dir, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            // A link or anything else under such a name goes itself; a folder stays.
            if (fd >= 0) ::close(fd);
            ::unlinkat(dir, n.c_str(), 0);
            continue;
        }
        // A download that runs holds its part; one that no longer runs left it.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(dir, n.c_str(), 0);
        ::close(fd);
    }
}

}  // namespace net
