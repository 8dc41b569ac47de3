// Downloads of one file over HTTP/1.1 into the local file system: a GET on the layer's TCP stream
// with its time-outs and cancel, a body sized by Content-Length, sent in chunks or ended by the
// close, and the caller told of the bytes as they arrive. Every download has a bound on its bytes
// and a rule of progress (so much within each window of time), so that no server can fill the
// disk or hold the caller for ever. The body is written to "<path>.part" (a new file with the
// umask's rights, never executable) and renamed to the path once it is complete, and only while
// "<path>.part" is still the file written (the same device and inode as the descriptor written
// through), so that a download that broke off, passed its bound or was killed, or whose part was
// replaced meanwhile, never leaves a file under the wanted name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/private_folder.h"
#include "platform/base/types.h"
#include "platform/net/tcp.h"

namespace net {

// The results of DownloadToFile besides S_OK, in the platform's numbering: the server answered with
// another status than 200; no connection, a time-out or a transfer that broke off. E_ABORT: the
// caller's progress asked to stop, or CancelAll ended the exchange. E_INVALIDARG: the URL is not
// an http:// address or holds a control character. E_FAIL: the local file cannot be written or
// renamed. E_FILE_TOO_LARGE (HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)): the Content-Length or
// the body passed the download's bound.
inline constexpr HRESULT INET_E_RESOURCE_NOT_FOUND = (HRESULT)0x800C0005u;
inline constexpr HRESULT INET_E_DOWNLOAD_FAILURE = (HRESULT)0x800C0008u;
inline constexpr HRESULT E_FILE_TOO_LARGE = (HRESULT)0x800700DFu;

// The bound of a download unless its caller names another: 256 MiB.
inline constexpr uint64_t kMaxDownloadBytes = 256ull << 20;

// What a download may take: the waits of its stream, its bound in bytes, and its progress rule:
// it fails (INET_E_DOWNLOAD_FAILURE) when fewer than window_bytes arrive within window_ms.
struct DownloadLimits {
    Timeouts waits;
    uint64_t max_bytes = kMaxDownloadBytes;
    int window_ms = 10000;
    uint64_t window_bytes = 16384;
};

// The default waits, the bound given, and at least 16 KiB in every 10 s (QUILL_NET_TIMEOUT_MS
// lowers the window as it lowers the waits).
DownloadLimits DefaultDownloadLimits(uint64_t max_bytes = kMaxDownloadBytes);

// Told after each piece of the body was written: the bytes so far and the whole size (0 while
// it is not known). false stops the download (E_ABORT).
using DownloadProgressFn = std::function<bool(uint64_t received, uint64_t total)>;

// Splits "http://host[:port]/path?query" (the scheme without regard to case) into the address and
// the request target ("/" when the URL has no path). false when it is not an http:// URL.
bool SplitHttpUrl(std::string_view url, std::string& address, std::string& target);

// The request target as sent: blanks and bytes above 0x7E percent-encoded ("%20", "%C3%A9"), every
// other byte as given (an escape already in the URL stays). false for a control character (below
// 0x20, or 0x7F).
bool EncodeRequestTarget(std::string_view target, std::string& out);

// GETs url and writes its body to path. The progress may be empty.
HRESULT DownloadToFile(const std::string& url, const std::string& path, const DownloadProgressFn& progress,
                       const DownloadLimits& limits);
// The same with these waits and the rest of DefaultDownloadLimits.
HRESULT DownloadToFile(const std::string& url, const std::string& path, const DownloadProgressFn& progress,
                       const Timeouts& waits = DefaultTimeouts());
// The same into the entry name of a private folder: "<name>.part" is made and renamed to the name
// through the folder's descriptor, and a link found under either name is replaced, never
// followed. E_INVALIDARG for a folder that is not open or a name that is no entry of it.
HRESULT DownloadToFolder(const std::string& url, const base::PrivateFolder& folder, const std::string& name,
                         const DownloadProgressFn& progress, const DownloadLimits& limits);

// Removes every "<name>.part" of the folder that no download holds (a download holds a lock on its
// part while the body arrives; a killed one left its part behind). A link or anything else under
// such a name goes itself, never what it leads to.
void RemoveAbandonedParts(const base::PrivateFolder& folder);

}  // namespace net
