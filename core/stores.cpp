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
std::vector<StoreCopy> gInPart;                   // the stores read in part, yet to be told
std::set<std::string> gToldInPart;                // the copies the user was told of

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
    gInPart.clear();
    gToldInPart.clear();
}

namespace {

// The first name beside the store that is free or already holds these bytes; empty when none of
// the names that are tried is.
constexpr int kMaxStoreCopies = 99;

std::string KeepStoreCopy(const std::string& path, const uint8_t* data, size_t size) {
    for (int n = 1; n <= kMaxStoreCopies; ++n) {
        const std::string copy = path + ".damaged" + (n == 1 ? "" : "-" + std::to_string(n));
        if (base::EntryExists(copy)) {
            // What stands there is left alone; the same bytes are a copy a start before this one
            // kept (it ended before its exit's save).
            const auto held = base::ReadFileBytes(copy, size);
            if (held && held->size() == size && (size == 0 || std::memcmp(held->data(), data, size) == 0)) return copy;
            continue;
        }
        if (base::AtomicWriteFile(copy, data, size, 0600)) return copy;
        pfnLog("Store copy not written, err=%d: %s", errno, copy.c_str());
        return {};
    }
    return {};
}

}  // namespace

void note_store_read_in_part(const std::string& path, const uint8_t* data, size_t size) {
    const std::string copy = KeepStoreCopy(path, data, size);
    std::lock_guard lk(gRefusedMu);
    if (copy.empty()) {
        // Without a copy the file read in part is the only one: it stays as it is.
        gRefused.insert(path);
        if (!gToldRefused.count(path)) AddOnce(gRefusedTold, path);
        pfnLog("Store read only in part and no copy kept, kept as it is: %s", path.c_str());
        return;
    }
    pfnLog("Store read only in part, its bytes kept as %s: %s", copy.c_str(), path.c_str());
    if (gToldInPart.count(copy)) return;
    const StoreCopy c{path, copy};
    if (std::find(gInPart.begin(), gInPart.end(), c) == gInPart.end()) gInPart.push_back(c);
}

std::vector<StoreCopy> take_stores_read_in_part() {
    std::lock_guard lk(gRefusedMu);
    for (const StoreCopy& c : gInPart) gToldInPart.insert(c.copy);
    return std::exchange(gInPart, {});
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

std::string start_stores_box_text(const std::vector<std::string>& refused, const std::vector<StoreCopy>& inPart) {
    std::string text = refused.empty() ? "" : store_box_text("tc_store_refused", refused);
    if (!inPart.empty()) {
        std::vector<std::string> pairs;
        for (const StoreCopy& c : inPart) pairs.push_back(c.store + " -> " + c.copy);
        text += (text.empty() ? "" : "\n\n") + store_box_text("tc_store_read_in_part", pairs);
    }
    return text;
}

bool keep_refused_store(const std::string& path) {
    std::lock_guard lk(gRefusedMu);
    if (!gRefused.count(path)) return false;
    pfnLog("Store not read at start, not written over: %s", path.c_str());
    AddOnce(gNotKept, path);
    return true;
}

namespace {

// A record store read short (got bytes of it, before the defaults go over them) or not read at
// all (err): what it held is kept before a save writes the record over it.
void KeepReadInPart(const std::string& path, const void* record, int64_t got, int err) {
    if (got < 0)
        note_store_read(path, err ? err : EIO);
    else if (got > 0)
        note_store_read_in_part(path, static_cast<const uint8_t*>(record), (size_t)got);
}

}  // namespace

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
        const int err = readFailed ? errno : 0;
        pfnLog("load gsetting: ReadFile err=%d", err);
        KeepReadInPart(path, &gSetting, got, err);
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
    if (!ok) {
        const int err = readFailed ? errno : 0;
        pfnLog("load register: ReadFile err=%d", err);
        KeepReadInPart(path, &gRegister, got, err);
    }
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
