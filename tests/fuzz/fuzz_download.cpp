// Fuzz target: the download of one file over a real connection. A loopback peer on 127.0.0.1
// takes the request and answers with the input after its first byte, then ends its side. The
// first byte picks the download's bound (bits 0-1: 64 KiB, 100, 4096 or 0 bytes) and whether the
// progress asks to stop after the first piece (bit 2), and whether the file is written into a
// private folder through its descriptor (bit 3) or by its path. A download that succeeds leaves exactly
// its file: within the bound, its bytes taken in order from the reply after the head (and, for a
// body not sent in chunks, those very bytes), the progress counting up to its size; any other
// result leaves neither the file nor its ".part". Nothing succeeds on a reply without status 200.
// A file downloaded into the folder reads back through it whole within the download's bound, and
// is refused (EFBIG) under a bound one byte short of its length.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/base/private_folder.h"
#include "platform/net/download.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/loopback_peer.h"

namespace fs = std::filesystem;

namespace {

void Need(bool ok) {
    if (!ok) abort();
}

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Lower(std::string s) {
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

// Whether every byte of part appears in whole in order (not necessarily side by side).
bool InOrderWithin(const std::string& part, const std::string& whole) {
    size_t at = 0;
    for (char c : part) {
        at = whole.find(c, at);
        if (at == std::string::npos) return false;
        ++at;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int port = 0;
    fuzz::LoopbackListener(&port);
    const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    static const uint64_t kBounds[] = {64 * 1024, 100, 4096, 0};
    net::DownloadLimits limits = net::DefaultDownloadLimits(kBounds[data[0] & 3]);
    const bool stopEarly = (data[0] & 4) != 0, inFolder = (data[0] & 8) != 0;
    static const base::PrivateFolder folder =
        base::PrivateFolder::Open(fuzz::ScratchFolder("quill-fuzz-download").string(), {});
    Need(folder.IsOpen());
    const fs::path path =
        inFolder ? fs::path(folder.Path()) / "file.bin" : fuzz::InputFile("quill-fuzz-download", ".bin");
    const fs::path part = path.string() + ".part";
    std::error_code ec;
    fs::remove(path, ec);
    uint64_t last = 0, calls = 0;
    bool counted = true;
    std::thread peer(fuzz::AnswerOnce, reply);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/fw/file.bin";
    const net::DownloadProgressFn progress = [&](uint64_t received, uint64_t) {
        if (received <= last) counted = false;
        last = received;
        ++calls;
        return !stopEarly;
    };
    const HRESULT hr = inFolder ? net::DownloadToFolder(url, folder, "file.bin", progress, limits)
                                : net::DownloadToFile(url, path.string(), progress, limits);
    peer.join();
    Need(!fs::exists(part));
    Need(counted && last <= limits.max_bytes);
    if (hr != S_OK) {
        Need(!fs::exists(path));
        return 0;
    }
    Need(!stopEarly || calls == 0);
    Need(reply.find("200") != std::string::npos);
    const size_t head = reply.find("\r\n\r\n");
    Need(head != std::string::npos);
    const std::string body = Slurp(path), rest = reply.substr(head + 4);
    Need(body.size() == last && body.size() <= limits.max_bytes && body.size() <= rest.size());
    if (Lower(reply.substr(0, head)).find("chunked") == std::string::npos)
        Need(rest.compare(0, body.size(), body) == 0);
    else
        Need(InOrderWithin(body, rest));
    if (inFolder) {
        const auto back = folder.ReadRegular("file.bin", limits.max_bytes);
        Need(back && std::string(back->begin(), back->end()) == body);
        if (!body.empty()) {
            errno = 0;
            Need(!folder.ReadRegular("file.bin", body.size() - 1) && errno == EFBIG);
        }
    }
    fs::remove(path, ec);
    return 0;
}
