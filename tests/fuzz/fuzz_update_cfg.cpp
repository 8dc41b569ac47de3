// Fuzz target: the update description as the update check reads it (any encoding the XML reader
// detects, then the drv element and up to twenty dev elements): from the bytes it read through
// the download folder, and from a file, which must give the same. The input is written to
// "quill-fuzz-update-<pid>.xml" on tmpfs (/dev/shm when present), removed when the process ends. Every URL must keep
// its limit and begin with the update folder's prefix, and the entry search must stay inside the table.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/config.h"
#include "online/update.h"
#include "platform/base/text.h"

namespace fs = std::filesystem;

namespace {

const fs::path& File();

void RemoveFile() {
    std::error_code ec;
    fs::remove(File(), ec);
}

const fs::path& File() {
    static const fs::path file = [] {
        std::error_code ec;
        fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        gVar.szUpdateDir = "quill";
        static const std::string server = "127.0.0.1:9";
        set_update_server_for_test(&server);
        return base / ("quill-fuzz-update-" + std::to_string(getpid()) + ".xml");
    }();
    static const bool removedAtExit = std::atexit(RemoveFile) == 0;
    (void)removedAtExit;
    return file;
}

void Need(bool ok) {
    if (!ok) abort();
}

void CheckUrl(const std::string& url) {
    if (url.empty()) return;
    Need(base::Utf8ToUtf16(url).size() <= 259);
    Need(url.rfind("http://127.0.0.1:9/update/quill/", 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(File(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), (std::streamsize)size);
    }
    ST_UPDCFG cfg, fromFile;
    const bool read = read_update_bytes(std::string_view(reinterpret_cast<const char*>(data), size), cfg);
    Need(read_update_cfg(File().string(), fromFile) == read);
    if (!read) return 0;
    Need(cfg.nDrvVer == fromFile.nDrvVer && cfg.szDrvUrl == fromFile.szDrvUrl);
    for (int i = 0; i < UPD_MAX_DEV; ++i)
        Need(cfg.Dev[i].nFwVer == fromFile.Dev[i].nFwVer && cfg.Dev[i].UID == fromFile.Dev[i].UID &&
             cfg.Dev[i].szUrl == fromFile.Dev[i].szUrl);
    CheckUrl(cfg.szDrvUrl);
    for (const ST_UPDDEV& d : cfg.Dev) {
        CheckUrl(d.szUrl);
        if (d.UID.empty()) continue;
        const int i = find_update_entry(cfg, d.UID, d.nFwVer - 1);
        Need(i >= -1 && i < UPD_MAX_DEV);
        if (i >= 0) Need(!cfg.Dev[i].UID.empty());
    }
    return 0;
}
