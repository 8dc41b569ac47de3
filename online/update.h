// The driver and firmware update: the update description of the server's update folder
// ("update_version.xml"), the check on a worker thread that reports to the device's preferences
// page with WM_UPDATE_RESULT, and the downloads into a folder of their own (update_download_dir:
// the description and each file under its plain name), never the data folders. What was
// downloaded is handed to the desktop's opener by the page (CPreferencesDlg::OnUpdateResult),
// never run here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/devlist.h"
#include "platform/base/private_folder.h"
#include "platform/base/types.h"

class CPreferencesDlg;

// Firmware entries of the description.
constexpr int UPD_MAX_DEV = 20;
// The bounds of the downloads: the description, and a driver or firmware file.
constexpr uint64_t UPD_MAX_DESCRIPTION = 64u << 10;
constexpr uint64_t UPD_MAX_FILE = 256ull << 20;

struct ST_UPDDEV {
    int32_t nFwVer = 0;
    std::string UID;    // the models served (kept whole, also beyond 14 characters)
    std::string szUrl;  // at most 259 units
};

struct ST_UPDCFG {
    int32_t bLoaded = 0;
    int32_t nDrvVer = 0;
    std::string szDrvUrl;  // at most 259 units
    ST_UPDDEV Dev[UPD_MAX_DEV];
};

// The description, loaded once per run by the first check that reads it.
extern ST_UPDCFG cfgUPD;

// What a check is given. Copied into its thread.
struct ST_UPDPARAM {
    CPreferencesDlg* pOwner = nullptr;  // the page the results go to; required
    ST_DEV* pDev = nullptr;
    int32_t UpdateType = 0;  // bit 1 driver, bit 2 firmware
    int32_t bAuto = 0;       // non-zero for the automatic check
};

// The check (the thread's body). Results as messages to the owner page.
void UpdateThread(ST_UPDPARAM param);
// 1 when cfgUPD is loaded (downloaded and read now, or earlier), else 0.
int init_update_cfg(ST_DEV* dev);
// Reads a description file into cfg (cleared first), with the log lines of each entry. false when
// the file cannot be read as XML ("Load XML Failed").
bool read_update_cfg(const std::string& path, ST_UPDCFG& cfg);
// The same of a description's bytes.
bool read_update_bytes(std::string_view bytes, ST_UPDCFG& cfg);
// A version attribute: hexadecimal, with or without "0x"; 0 for a text that is not wholly one.
int32_t update_version_value(const std::string& text);
// The index of the first entry before the first with an empty UID that serves uid (its UID
// contains uid, without regard to case) with a version above ver; -1 for none, and for an empty uid.
int find_update_entry(const ST_UPDCFG& cfg, const std::string& uid, int32_t ver);
// "http://" + the server address + "/update/" + UpdateDir + "/" + file, at most 259 units.
std::string update_url(const std::string& file);
// The server address (Cfg.ini [OPT] ServerAddr, host[:port]); empty: no server.
std::string update_server_address();
// Tests name the server directly; null goes back to Cfg.ini.
void set_update_server_for_test(const std::string* address);
// url + "?ram=" + the local time's year, month, day, hour, minute, second and millisecond as
// decimal numbers run together.
std::string cache_busting_url(const std::string& url, const SYSTEMTIME& time);
// Downloads url (with the cache-busting query of the process clock's local time) to the file name
// of the download folder, at most max_bytes of it; with a page, its DownloadProgress moves the
// page's download bar. The download's result.
HRESULT download_url_to_file(CPreferencesDlg* page, const std::string& url, const base::PrivateFolder& folder,
                             const std::string& name, uint64_t max_bytes = UPD_MAX_FILE);

// The services of the preferences page: a check starts on a thread of its own; busy while one
// runs; the stop cancels the network and joins every check's thread.
void start_update(CPreferencesDlg* page, ST_DEV* dev, int kind, int automatic);
bool update_busy();
void stop_update();
// Fills gPrefServices' update slots with the three above.
void install_update_services();
