#include "core/stores.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "core/config.h"
#include "core/log.h"
#include "core/ui_text.h"
#include "platform/base/files.h"

// Aligned for the threads that read its music fields as atomics (std::atomic_ref).
alignas(8) ST_GSETTING gSetting{};
ST_REGISTER gRegister{};

namespace {

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

std::mutex gRefusedMu;
std::set<std::string> gRefused;                   // the stores refused at their load, by path
std::vector<std::string> gRefusedTold, gNotKept;  // what the user is yet to be told
std::set<std::string> gToldRefused;               // the refused stores the user was told of

void AddOnce(std::vector<std::string>& v, const std::string& path) {
    if (std::find(v.begin(), v.end(), path) == v.end()) v.push_back(path);
}

}  // namespace

void note_store_read(const std::string& path, int err) {
    std::lock_guard lk(gRefusedMu);
    if (err == 0 || err == ENOENT) {
        gRefused.erase(path);
        return;
    }
    gRefused.insert(path);
    // Told once: a device that comes again, or another of the same name, reads it again.
    if (!gToldRefused.count(path)) AddOnce(gRefusedTold, path);
    pfnLog("Store not read, err=%d, kept as it is: %s", err, path.c_str());
}

void note_store_not_kept(const std::string& path) {
    if (path.empty()) return;
    std::lock_guard lk(gRefusedMu);
    AddOnce(gNotKept, path);
}

std::vector<std::string> take_refused_stores() {
    std::lock_guard lk(gRefusedMu);
    gToldRefused.insert(gRefusedTold.begin(), gRefusedTold.end());
    return std::exchange(gRefusedTold, {});
}

void forget_store_notes() {
    std::lock_guard lk(gRefusedMu);
    gRefusedTold.clear();
    gNotKept.clear();
    gToldRefused.clear();
}

std::vector<std::string> take_stores_not_kept() {
    std::lock_guard lk(gRefusedMu);
    return std::exchange(gNotKept, {});
}

std::string store_box_text(const char* key, const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    std::string text = get_ui_text(key);
    const size_t at = text.find("%s");
    if (at == std::string::npos) return text + (text.empty() ? "" : " ") + list;
    return text.replace(at, 2, list);
}

bool keep_refused_store(const std::string& path) {
    std::lock_guard lk(gRefusedMu);
    if (!gRefused.count(path)) return false;
    pfnLog("Store not read at start, not written over: %s", path.c_str());
    AddOnce(gNotKept, path);
    return true;
}

void default_gsetting(ST_GSETTING* s) {
    s->bMusicOff = 1;
    s->nMusicMode = 0;
    s->bRandomColor = 1;
    s->nSensitivity = 5;
    s->nFrames = 4;
    s->bRhythm = 1;
    s->nMusicSpeed = 5;
    s->clrMusic = RGB(0, 255, 0);
    s->bCloseToTray = 0;
    s->bAutoUpdate = 0;
    s->bDpiNotice = 1;
    for (COLORREF& c : s->clrCustom) c = RGB(255, 255, 255);
}

BOOL load_gsetting() {
    std::string path = data_file_path("gSetting.dct");
    // The record and nothing more: a longer file is no store of ours.
    base::FileReader file(path, nullptr, sizeof gSetting);
    if (!file.IsOpen()) {
        const int err = errno;
        pfnLog("open gsetting file err=%d", err);
        note_store_read(path, err);
        default_gsetting(&gSetting);
        return 0;
    }
    note_store_read(path, 0);
    int64_t got = file.ReadUpTo(&gSetting, sizeof gSetting);
    bool readFailed = got < 0;
    BOOL ok = !readFailed && got == (int64_t)sizeof gSetting;
    if (!ok) {
        pfnLog("load gsetting: ReadFile err=%d", readFailed ? errno : 0);
        default_gsetting(&gSetting);
    }
    // The smoothing indexes its tables with these.
    gSetting.nSensitivity = Clamp(gSetting.nSensitivity, 0, GSETTING_SENSITIVITY_MAX);
    gSetting.nFrames = Clamp(gSetting.nFrames, GSETTING_FRAMES_MIN, GSETTING_FRAMES_MAX);
    return ok;
}

BOOL save_gsetting() {
    std::string path = data_file_path("gSetting.dct");
    if (keep_refused_store(path)) return 0;
    if (!base::AtomicWriteFile(path, &gSetting, sizeof gSetting, 0600)) {
        if (errno == ENOSPC || errno == EIO)
            pfnLog("save gsetting: WriteFile err=%d", errno);
        else
            pfnLog("save gsetting: CreateFile err=%d", errno);
        note_store_not_kept(path);
        return 0;
    }
    return 1;
}

BOOL load_register() {
    if (!gVar.EnableYun) return 1;
    std::string path = data_file_path("Register.dct");
    base::FileReader file(path, nullptr, sizeof gRegister);
    if (!file.IsOpen()) {
        const int err = errno;
        pfnLog("open register file err=%d", err);
        note_store_read(path, err);
        return 0;
    }
    note_store_read(path, 0);
    int64_t got = file.ReadUpTo(&gRegister, sizeof gRegister);
    bool readFailed = got < 0;
    BOOL ok = !readFailed && got == (int64_t)sizeof gRegister;
    if (!ok) pfnLog("load register: ReadFile err=%d", readFailed ? errno : 0);
    // The log-on stays as saved: a record that no normal exit overwrote still says logged on, and
    // the stored user counts as logged on until a log-off. The texts must end within their fields.
    gRegister.szUser[sizeof gRegister.szUser - 1] = 0;
    gRegister.szPsd[sizeof gRegister.szPsd - 1] = 0;
    return ok;
}

BOOL save_register() {
    if (!gVar.EnableYun) return 1;
    std::string path = data_file_path("Register.dct");
    if (keep_refused_store(path)) return 0;
    // Only the user can read the account's password digest.
    if (!base::AtomicWriteFile(path, &gRegister, sizeof gRegister, 0600)) {
        if (errno == ENOSPC || errno == EIO)
            pfnLog("save register: WriteFile err=%d", errno);
        else
            pfnLog("save register: CreateFile err=%d", errno);
        note_store_not_kept(path);
        return 0;
    }
    return 1;
}
