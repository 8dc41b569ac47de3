#include "online/update.h"

#include <atomic>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "controls/msg_dlg.h"
#include "core/config.h"
#include "core/hid_dev.h"
#include "core/log.h"
#include "core/message_ids.h"
#include "core/ui_text.h"
#include "core/xml.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/ini.h"
#include "platform/base/sync.h"
#include "platform/base/text.h"
#include "platform/net/download.h"
#include "platform/ui/messages.h"
#include "shell/preferences_dlg.h"

ST_UPDCFG cfgUPD;

namespace {

// 1 while a check runs: taken by the check itself, so two starts never run at once.
std::atomic<int32_t> gBusy{0};

// The checks' threads, joined by stop_update (a finished one also at the next start).
struct Check {
    base::Thread thread;
    std::atomic<bool> done{false};
};
std::mutex gChecksMu;
std::list<std::unique_ptr<Check>> gChecks;

std::mutex gServerMu;
std::optional<std::string> gServerForTest;

void Post(HWND page, WPARAM w, LPARAM l) { ::PostMessage(page, WM_UPDATE_RESULT, w, l); }

// The question of that text key, asked on the UI thread over the page; no answer (the exit
// began) is a no.
bool Ask(HWND page, const char* key) {
    return ui::RunOnUiThread([&]() -> LRESULT { return confirm_msg(page, get_ui_text(key)) ? 1 : 0; }, 0) == 1;
}

// The description's own name in the download folder: never taken by a download.
constexpr const char* kDescriptionName = "update_version.xml";

// The local file for a URL: its name made plain, in the download folder of its own; empty when
// nothing of the name is left, when it is the description's own name, or no folder is known.
std::string LocalPath(const std::string& url) {
    std::string name;
    url_file_name(url, name);
    const std::string plain = plain_download_name(name), folder = update_download_dir();
    if (plain.empty() || plain == kDescriptionName || folder.empty()) {
        pfnLog("Refused update file name: %s", name.c_str());
        return {};
    }
    return folder + plain;
}

// The download folder, or a log line naming the folder that was refused.
base::PrivateFolder OpenDownloads() {
    std::string refused;
    base::PrivateFolder folder = open_download_folder(&refused);
    if (!folder.IsOpen()) pfnLog("Download folder refused: %s", refused.c_str());
    return folder;
}

// The download of an agreed update (kind 1 driver, 2 firmware) into path; then the page's path is
// set and (kind, 2) posted. false when the thread ends here. Only a file this download finished is
// offered: whatever is found under the name (a file left by an earlier run or by someone else, a
// hard link to a file elsewhere, a link, a FIFO) is removed through the folder first, never opened.
bool Fetch(const ST_UPDPARAM& p, HWND page, int kind, const std::string& url, const std::string& path) {
    pfnLog("Download: %s", url.c_str());
    const base::PrivateFolder folder = OpenDownloads();
    const std::string name = base::BaseName(path);
    using Kind = base::PrivateFolder::Kind;
    const Kind found = folder.IsOpen() ? folder.KindOf(name) : Kind::Other;
    if (!folder.IsOpen() || found == Kind::Folder) {
        if (found == Kind::Folder) pfnLog("%s is a folder: no download", path.c_str());
        Post(page, 0, 4);
        return false;
    }
    if (found != Kind::Missing) {
        pfnLog(found == Kind::Regular ? "%s is there already: removed, downloaded anew"
                                      : "%s is not a regular file: removed",
               path.c_str());
        if (!folder.Remove(name)) {
            pfnLog("%s cannot be removed: no download", path.c_str());
            Post(page, 0, 4);
            return false;
        }
    }
    ::PostMessage(page, WM_UPDATE_SHOW_PROGRESS, 1, 0);
    HRESULT hr = download_url_to_file(p.pOwner, url, folder, name);
    ::PostMessage(page, WM_UPDATE_SHOW_PROGRESS, 0, 0);
    if (hr != S_OK) {
        pfnLog(kind == 1 ? "Download DRV Err=0x%x\n" : "Download FW Err=0x%x\n", (unsigned)hr);
        folder.Remove(name);
        Post(page, 0, 4);
        return false;
    }
    // The page's fields belong to the UI thread.
    const LRESULT set = ui::RunOnUiThread(
        [&]() -> LRESULT {
            (kind == 1 ? p.pOwner->m_strDriverFile : p.pOwner->m_strFwFile) = path;
            return 1;
        },
        0);
    if (set != 1) return false;
    Post(page, (WPARAM)kind, 2);
    return true;
}

void CheckDriver(const ST_UPDPARAM& p, HWND page, bool byUser, bool& end) {
    pfnLog("Start check driver");
    pfnLog("Local Drv Ver=0x%x, Net Drv Ver=0x%x", (unsigned)gVar.Ver, (unsigned)cfgUPD.nDrvVer);
    if (!(cfgUPD.nDrvVer > 0 && cfgUPD.nDrvVer > gVar.Ver)) {
        if (byUser) Post(page, 1, 3);
        return;
    }
    pfnLog("Driver need to update");
    const std::string path = LocalPath(cfgUPD.szDrvUrl);
    if (path.empty()) {
        // Nothing is offered under a refused name; a user hears that the download failed.
        if (byUser) {
            Post(page, 0, 4);
            end = true;
        }
        return;
    }
    if (!byUser) {
        Post(page, 1, 1);
        return;
    }
    if (!Ask(page, "tc_update2")) return;
    if (!Fetch(p, page, 1, cfgUPD.szDrvUrl, path)) end = true;
}

void CheckFirmware(const ST_UPDPARAM& p, HWND page, bool byUser) {
    if (gVar.bUpdateByLocal) {
        pfnLog("Err: bUpdateByLocal=1");
        return;
    }
    // The device record and its object belong to the UI thread.
    bool hasDev = false;
    int32_t ver = 0;
    std::string uid;
    ui::RunOnUiThread(
        [&]() -> LRESULT {
            if (CHidDev* dev = p.pDev->pHidDev.get()) {
                hasDev = true;
                ver = dev->m_nVer;
            }
            uid = p.pDev->szUID;
            return 1;
        },
        0);
    if (!hasDev) {
        pfnLog("Err: pParam->pDev->pHidDev=0");
        return;
    }
    pfnLog("Start check FW, nLocalFwVer=%x, szUID=%s", (unsigned)ver, uid.c_str());
    const int index = find_update_entry(cfgUPD, uid, ver);
    if (index < 0) {
        pfnLog("no device need update");
        if (byUser) Post(page, 2, 3);
        return;
    }
    pfnLog("device %d need update, inx=%d", index, index);
    const std::string& url = cfgUPD.Dev[index].szUrl;
    const std::string path = LocalPath(url);
    if (path.empty()) {
        if (byUser) Post(page, 0, 4);
        return;
    }
    if (!byUser) {
        Post(page, 2, 1);
        return;
    }
    if (!Ask(page, "tc_update1")) return;
    Fetch(p, page, 2, url, path);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The description

int32_t update_version_value(const std::string& text) {
    std::string_view t = text;
    if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.remove_prefix(2);
    if (t.empty() || t.size() > 8) return 0;
    uint32_t v = 0;
    for (char c : t) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return 0;
        v = v * 16 + (uint32_t)d;
    }
    return (int32_t)v;
}

namespace {

// The entries of a parsed description into cfg, with their log lines.
bool read_update_doc(CXmlDoc& doc, ST_UPDCFG& cfg) {
    doc.Rewind();
    if (doc.FindChildElem("drv")) {
        cfg.nDrvVer = update_version_value(doc.ChildAttributeValue("version"));
        cfg.szDrvUrl = update_url(doc.ChildAttributeValue("file"));
        pfnLog("cfgUPD: nDrvVer=0x%x, szDrvUrl=%s", (unsigned)cfg.nDrvVer, cfg.szDrvUrl.c_str());
    }
    doc.Rewind();
    for (int i = 0; i < UPD_MAX_DEV && doc.FindChildElem("dev"); ++i) {
        ST_UPDDEV& d = cfg.Dev[i];
        d.UID = doc.ChildAttributeValue("uid");
        d.nFwVer = update_version_value(doc.ChildAttributeValue("version"));
        d.szUrl = update_url(doc.ChildAttributeValue("file"));
        pfnLog("cfgUPD.Dev[%d]: nFwVer=0x%x, UID=%s, szUrl=%s", i, (unsigned)d.nFwVer, d.UID.c_str(), d.szUrl.c_str());
    }
    return true;
}

}  // namespace

bool read_update_cfg(const std::string& path, ST_UPDCFG& cfg) {
    cfg = ST_UPDCFG{};
    CXmlDoc doc;
    if (!doc.LoadFile(path)) {
        pfnLog("Load XML Failed");
        return false;
    }
    return read_update_doc(doc, cfg);
}

bool read_update_bytes(std::string_view bytes, ST_UPDCFG& cfg) {
    cfg = ST_UPDCFG{};
    CXmlDoc doc;
    CXmlDoc::ReadDocumentBytes(bytes, doc.m_strText, &doc.m_strReport, &doc.m_nFlags);
    if (!doc.ParseDocument()) {
        pfnLog("Load XML Failed");
        return false;
    }
    return read_update_doc(doc, cfg);
}

int find_update_entry(const ST_UPDCFG& cfg, const std::string& uid, int32_t ver) {
    // An empty UID is contained in every entry: it names no model, so it is served by none.
    if (uid.empty()) return -1;
    const std::string wanted = base::ToLowerAscii(uid);
    for (int i = 0; i < UPD_MAX_DEV && !cfg.Dev[i].UID.empty(); ++i)
        if (base::ToLowerAscii(cfg.Dev[i].UID).find(wanted) != std::string::npos && cfg.Dev[i].nFwVer > ver) return i;
    return -1;
}

std::string update_server_address() {
    {
        std::lock_guard lk(gServerMu);
        if (gServerForTest) return *gServerForTest;
    }
    return gVar.szServerAddr;
}

void set_update_server_for_test(const std::string* address) {
    std::lock_guard lk(gServerMu);
    gServerForTest = address ? std::optional<std::string>(*address) : std::nullopt;
}

std::string update_url(const std::string& file) {
    const std::string prefix = "http://" + update_server_address() + "/update/";
    return base::TruncateUtf16Units(base::Format("%s%s/%s", prefix.c_str(), gVar.szUpdateDir.c_str(), file.c_str()),
                                    259);
}

int init_update_cfg(ST_DEV* dev) {
    if (cfgUPD.bLoaded) return 1;
    if (!dev) return 0;
    cfgUPD = ST_UPDCFG{};
    pfnLog("init_update_cfg");
    const std::string url = update_url("update_version.xml");
    // Beside the downloads: nothing the server sends lands in the data folder.
    const base::PrivateFolder folder = OpenDownloads();
    if (!folder.IsOpen()) {
        pfnLog("init_update_cfg: no download folder");
        return 0;
    }
    pfnLog("Download %s", url.c_str());
    const HRESULT hr = download_url_to_file(nullptr, url, folder, kDescriptionName, UPD_MAX_DESCRIPTION);
    if (hr != S_OK) {
        if (hr == net::INET_E_RESOURCE_NOT_FOUND)
            pfnLog("url is not exist");
        else if (hr == net::INET_E_DOWNLOAD_FAILURE)
            pfnLog("not connect to inet");
        else
            pfnLog("Download Err=0x%x", (unsigned)hr);
        return 0;
    }
    const auto bytes = folder.ReadRegular(kDescriptionName, UPD_MAX_DESCRIPTION);
    if (!bytes || !read_update_bytes(std::string_view((const char*)bytes->data(), bytes->size()), cfgUPD)) {
        if (!bytes) pfnLog("Load XML Failed");
        return 0;
    }
    cfgUPD.bLoaded = 1;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The download

std::string cache_busting_url(const std::string& url, const SYSTEMTIME& t) {
    return base::Format("%s?ram=%d%d%d%d%d%d%d", url.c_str(), t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                        t.wMilliseconds);
}

HRESULT download_url_to_file(CPreferencesDlg* page, const std::string& url, const base::PrivateFolder& folder,
                             const std::string& name, uint64_t max_bytes) {
    DownloadProgress* progress = page ? &page->m_DownloadProgress : nullptr;
    if (progress) progress->Prepare(page->m_hWnd);
    // There is no cache of our own to clear: the query alone keeps caches between us and the
    // server from answering.
    const std::string full = cache_busting_url(url, base::GetLocalTime());
    const HRESULT hr = net::DownloadToFolder(
        full, folder, name,
        [progress](uint64_t received, uint64_t total) {
            return !progress || progress->OnProgress(received, total, 0, nullptr) == S_OK;
        },
        net::DefaultDownloadLimits(max_bytes));
    if (hr == E_ABORT) folder.Remove(name);
    return hr;
}

// ---------------------------------------------------------------------------------------------
// The check

void UpdateThread(ST_UPDPARAM p) {
    if (!p.pOwner || !p.pDev) {
        pfnLog("UpdateThread: wrong param");
        return;
    }
    if (gVar.szUpdateDir.empty()) {
        pfnLog("UpdateThread: gVar.szUpdateDir is null");
        return;
    }
    if (gBusy.exchange(1)) {
        pfnLog("UpdateThread return");
        return;
    }
    struct ClearBusy {
        ~ClearBusy() { gBusy = 0; }
    } clearBusy;
    const bool byUser = p.bAuto == 0;
    const HWND page = p.pOwner->m_hWnd;
    pfnLog("UpdateThread Start, UpdateType=%d, UpdatByUserClick=%d....", p.UpdateType, byUser ? 1 : 0);
    if (!cfgUPD.bLoaded && !init_update_cfg(p.pDev)) {
        if (byUser) Post(page, 0, 5);
        return;
    }
    bool end = false;
    if (p.UpdateType & 1) CheckDriver(p, page, byUser, end);
    if (end) return;
    if (p.UpdateType & 2) CheckFirmware(p, page, byUser);
}

// ---------------------------------------------------------------------------------------------
// The services

void start_update(CPreferencesDlg* page, ST_DEV* dev, int kind, int automatic) {
    ST_UPDPARAM p;
    p.pOwner = page;
    p.pDev = dev;
    p.UpdateType = kind;
    p.bAuto = automatic;
    std::lock_guard lk(gChecksMu);
    for (auto it = gChecks.begin(); it != gChecks.end();) {
        if ((*it)->done) {
            (*it)->thread.Join();
            it = gChecks.erase(it);
        } else {
            ++it;
        }
    }
    auto check = std::make_unique<Check>();
    Check* c = check.get();
    gChecks.push_back(std::move(check));
    c->thread.Start(
        [c, p] {
            UpdateThread(p);
            c->done = true;
        },
        "UpdateThread");
}

bool update_busy() { return gBusy != 0; }

void stop_update() {
    std::list<std::unique_ptr<Check>> checks;
    {
        std::lock_guard lk(gChecksMu);
        checks.swap(gChecks);
    }
    if (checks.empty()) return;
    // A check waiting on the server ends at once; one waiting for a box got its answer from the
    // exit already.
    net::CancelAll();
    for (auto& c : checks) c->thread.Join();
}

void install_update_services() {
    gPrefServices.startUpdate = start_update;
    gPrefServices.updateBusy = update_busy;
    gPrefServices.stopUpdate = stop_update;
}
