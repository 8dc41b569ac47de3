/*
 * Turns a device record into its sensor table, DPI codes and file paths, and recognises by name
 * the files the program keeps in its data folders. The name checks mirror the names built here and
 * elsewhere, so a changed file name needs both sides changed. Recovery at start uses the frame
 * name check through kScreenFrameSet.
 */
#include "core/dev_helpers.h"

#include <algorithm>

#include "core/config.h"
#include "core/log.h"
#include "platform/base/files.h"
#include "platform/base/text.h"

namespace {
// Paths hold at most 259 characters; longer results are cut.
std::string CutPath(const std::string& p) { return base::TruncateUtf16Units(p, 259); }

// A model name as one folder name: definitions come from files users replace, so a name must not
// reach outside the data folder.
std::string FolderName(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c == '/' || c == '\\') c = '_';
    // An empty name becomes "_" and ".." becomes "_..", so neither resolves to the data folder or
    // its parent.
    if (out.empty() || out == "." || out == "..") out = "_" + out;
    return out;
}
}  // namespace

// The result points into the record's own block and is valid only as long as that block.
ST_SENSORCFG* get_sensor_cfg(const ST_DEV* rec) {
    if (!rec || !rec->pVar) return nullptr;
    for (ST_SENSORCFG& t : rec->pVar->stSensor)
        if (t.Sensor != 0 && t.Sensor == rec->nSensorId) return &t;
    return nullptr;
}

int sensor_dpi_to_hw(const ST_DEV* rec, int dpi) {
    const ST_SENSORCFG* t = get_sensor_cfg(rec);
    if (!t) return 0;
    // The stored count is clamped because it bounds the index into wDpi and wHw; a count of -1
    // means no steps.
    int steps = t->nStepNum < 0 ? 0 : (t->nStepNum > SENSOR_MAX_STEPS ? SENSOR_MAX_STEPS : t->nStepNum);
    for (int i = 0; i < steps; ++i)
        if (t->wDpi[i] == dpi) return t->wHw[i];
    return 0;
}

std::string get_dev_data_dir(const ST_DEV* rec) {
    if (!rec || szDataDir.empty()) return {};
    return CutPath(szDataDir + FolderName(rec->szName) + "/");
}

std::string get_update_exe_path(const ST_DEV* rec) {
    if (!rec) return {};
    return CutPath(base::ResolveNoCase(rec->szPath + "/Update.exe"));
}

std::string get_screen_image_path(int index, const ST_DEV* rec) {
    std::string dir = rec ? get_dev_data_dir(rec) : std::string();
    // With a record, a bare file name would wrongly point at the working directory, so the result
    // is empty instead.
    if (rec && dir.empty()) return {};  // no data folder is used
    return CutPath(dir + base::Format("screen_img%d.png", index));
}

bool is_screen_image_name(std::string_view name) {
    constexpr std::string_view head = "screen_img", tail = ".png";
    // The name must be longer than head and tail together, 10 + 4 characters, which leaves at
    // least one character for the index.
    if (name.size() <= head.size() + tail.size() || !name.starts_with(head) || !name.ends_with(tail)) return false;
    const std::string_view digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    // Three digits at most keep the sum below from overflowing, and barring leading zeros gives
    // each index one name: "screen_img7.png" passes, "screen_img07.png" does not.
    if (digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return false;
    int index = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        index = index * 10 + (c - '0');
    }
    return index < kMaxScreenImageIndex;
}

const base::FileSetKind kScreenFrameSet{"screen_img", is_screen_image_name};

namespace {

// "<store>.damaged" or "<store>.damaged-<2..99>": the old bytes of a store read in part.
bool is_store_copy_name(std::string_view name) {
    for (std::string_view store : {"mac.dct", "gSetting.dct", "Register.dct", "profile.dct"}) {
        if (!name.starts_with(store) || !name.substr(store.size()).starts_with(".damaged")) continue;
        const std::string_view rest = name.substr(store.size() + 8);
        if (rest.empty()) return true;
        // For "mac.dct.damaged-12" the rest is "-12". One or two digits without a leading zero are
        // accepted, and the last test drops "-1", since numbering starts at 2.
        if (rest.size() < 2 || rest.size() > 3 || rest[0] != '-' || rest[1] == '0') return false;
        const std::string_view digits = rest.substr(1);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
        return digits != "1";
    }
    return false;
}

}  // namespace

// The comparison is exact and case-sensitive, and takes a bare name without a folder.
bool is_data_file_name(std::string_view name) {
    for (std::string_view own : {"mac.dct", "gSetting.dct", "Register.dct", "lang.ini", "profile.dct", "kept.dct",
                                 "gif_delay.gcc", "screen_img.journal"})
        if (name == own) return true;
    return is_screen_image_name(name) || is_store_copy_name(name);
}

void recover_data_file_sets(const std::string& dataDir) {
    std::string folder = dataDir;
    // Drops one closing slash but leaves a lone "/" as it is, which would otherwise become empty.
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    for (const base::FileSetSkipped& s : base::RecoverFileSets(folder, 1, {kScreenFrameSet}))
        pfnLog("File set journal left alone (%s): %s", s.why.c_str(), s.path.c_str());
}
