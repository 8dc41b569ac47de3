/*
 * Builds, holds, bounds and stores the profiles of a device. Defaults come from the device's
 * definition through dev_cfg_to_profile, which picks the keyboard or the mouse filling. A store is
 * the id of the current profile followed by raw ST_PROFILE records; both loaders feed
 * ReadProfiles, which runs a record through bound_profile before add_profile copies it into the
 * list. Lists register themselves while they live, so ids can be looked up across them under
 * gListsMu, the lock that also covers adding and removing nodes. Saving writes the same layout
 * back and leaves out records whose id is 0.
 */
#include "core/profile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "core/config.h"
#include "core/dev_helpers.h"
#include "core/keytable.h"
#include "core/log.h"
#include "core/macro.h"
#include "core/stores.h"
#include "platform/base/files.h"
#include "platform/base/text.h"

namespace {

// Every live profile list, for make_time_id.
std::mutex gListsMu;
// The set is built on first use, so a CProList with static storage in another source file can
// register before this one is initialised, and the set outlives that list at exit. Callers hold
// gListsMu.
std::set<const CProList*>& LiveLists() {
    static std::set<const CProList*> lists;
    return lists;
}

// Position of the sleep time in the sleep list, or the count minus 2 when it is not there; kept
// inside the list (a list of fewer than two entries gives 0).
int SleepIndexOf(const ST_DEVVAR* var) {
    int count = std::min<int>(var->nSleepNum, PROFILE_SLEEP_ENTRIES);
    for (int i = 0; i < count; ++i)
        if (var->SleepUI[i] == var->SleepTime) return i;
    // A list of five entries without the sleep time gives index 3, the last but one.
    return std::max(count - 2, 0);
}

// Resets an index instead of clamping it: with limit 5, 4 stays and 5 becomes 0. The cast to long
// long lets signed and unsigned fields share one test without a negative value turning into a
// large one. Index 0 is valid because the limits passed in are at least 1.
template <class T>
void ZeroWhenAtLeast(T& v, long long limit) {
    if ((long long)v < 0 || (long long)v >= limit) v = 0;
}

// The definition row for the sensor the mouse reported, or null. The caller must have checked
// pVar; the result points into it and is valid only as long as it is. Sensor 0 ends the table, and
// when two rows name the same sensor the later one wins.
const ST_SENSORCFG* MatchingSensor(const ST_DEV* dev) {
    const ST_DEVVAR* var = dev->pVar.get();
    const ST_SENSORCFG* found = nullptr;
    for (int s = 0; s < MS_SENSOR_TABLES && var->stSensor[s].Sensor != 0; ++s)
        if (var->stSensor[s].Sensor == dev->nSensorId) found = &var->stSensor[s];
    return found;
}

}  // namespace

CProList::CProList() {
    list.SetOwning(nullptr);
    std::lock_guard<std::mutex> lk(gListsMu);
    LiveLists().insert(this);
}

// The body runs before the members are destroyed, so the list leaves the set while its nodes still
// exist and a lookup under the lock never walks a half-destroyed list.
CProList::~CProList() {
    std::lock_guard<std::mutex> lk(gListsMu);
    LiveLists().erase(this);
}

// Takes gListsMu, which is not recursive, so it must not be called with that lock already held.
bool profile_id_in_use(DWORD id) {
    std::lock_guard<std::mutex> lk(gListsMu);
    for (const CProList* l : LiveLists())
        for (ST_PROFILE* p : l->list.Items<ST_PROFILE>())
            if (p->dwID == id) return true;
    return false;
}

// A copy taken under the lock, so the caller can go through the ids while lists change. Duplicates
// and zero ids are not filtered out.
std::vector<DWORD> live_profile_ids() {
    std::vector<DWORD> ids;
    std::lock_guard<std::mutex> lk(gListsMu);
    for (const CProList* l : LiveLists())
        for (ST_PROFILE* p : l->list.Items<ST_PROFILE>()) ids.push_back(p->dwID);
    return ids;
}

// ---------------------------------------------------------------------------------------------
// Defaults

void kb_cfg_to_profile(const ST_DEVVAR* var, ST_PROFILE* p) {
    if (!var || !p) return;
    std::memcpy(p->key, var->stKeyInfo, sizeof p->key);
    p->nCurLayer = 0;
    // Bits 0 to 3 set: four layers marked as changed.
    p->dwChangedLayers = 15;
    std::memset(p->raw, 0, sizeof p->raw);
    ST_KBLIGHT& kb = p->kb;
    for (int i = 0; i < KB_EFFECT_ROWS; ++i) {
        ST_LEDPARAM& row = kb.led[i];
        // Each effect has two bytes: the brightness, then a byte with the speed in its high half
        // and the option in its low half, where only 7 switches it on. A second byte of 0x47 gives
        // speed 4 and bOption 1; 0x40 gives speed 4 and bOption 0.
        BYTE first = var->LedParam[2 * i], second = var->LedParam[2 * i + 1];
        row.nSpeed = second >> 4;
        row.nLight = first;
        row.bOption = (second & 0x0F) == 7 ? 1 : 0;
        row.nDirection = 0;
        for (int c = 0; c < LEDPARAM_COLORS; ++c) row.clr[c] = var->LedOpt[i].clrPreset[c];
    }
    kb.nLedIndex = var->nDefLedIndex;
    kb.nColorSet = 0;
    for (int k = 0; k < PROFILE_SIDE_ROWS; ++k) {
        ST_LEDPARAM& row = kb.sideLed[k];
        row.nSpeed = 4;
        // The brightest step is the count minus one; a definition with no steps gives 0, not -1.
        row.nLight = (BYTE)std::max(var->SideLightNum - 1, 0);
        row.bOption = 1;
        row.clr[0] = var->SideLedOpt[k].clrPreset[0];
    }
    kb.nSideLedIndex = var->DefSideLedIndex;
    kb.bTapOff = 1;
    kb.nTapTime = 127;
    // The default index sits in bits 8 to 15 of the definition value: 0x0203 gives 2.
    // ShowAutoDetect is read the same way.
    kb.nDebounce = (WORD)((var->ShowDebounce >> 8) & 0xFF);
    kb.bAutoDetect = (WORD)((var->ShowAutoDetect >> 8) & 0xFF);
    kb.nSleepIndex = (WORD)SleepIndexOf(var);
    int groups = std::min<int>(var->DuduvavGroupNum, KB_DUDUVAV_GROUPS);
    for (int g = 0; g < groups; ++g) {
        // The bit is set before the test for an empty group, so the first group without keys still
        // gets its bit and then ends the loop. With three groups of which the second is empty,
        // this sets bits 0 and 1.
        kb.dwColorSetMask |= 1u << g;
        const BYTE* keys = var->DuduvavKey[g];
        if (keys[0] == 0) break;
        for (int j = 0; j < KB_DUDUVAV_KEYS && keys[j]; ++j) {
            int index = -1;
            // The definition names keys by code, while clrKey is indexed by key position, so each
            // code is looked up in layer 0. The range test keeps the write inside clrKey; a code
            // that is not found is logged and the rest of the group goes on.
            if (key_table_find(var->stKeyInfo[0], keys[j], &index) >= 0 && index >= 0 && index < PROFILE_KEYS)
                kb.clrKey[g][index] = var->clrDuduvav;
            else
                pfnLog("Error Value: DuduvavKey[%d][%d]=0x%x", g, j, keys[j]);
        }
    }
}

// Besides the profile this writes the device's own current values (DPI level, lift-off and, by
// SyncMask, more), so calling it for a profile that is not in use still changes the device record.
void ms_cfg_to_profile(ST_DEV* dev, ST_PROFILE* p) {
    if (!dev || !dev->pVar || !p) return;
    const ST_DEVVAR* var = dev->pVar.get();
    std::memset(p->key, 0, sizeof p->key);
    // Only the mouse's own layers are copied; the clear above leaves the remaining ones empty.
    for (int l = 0; l < MS_LAYERS; ++l) std::memcpy(p->key[l], var->stMsKey[l], sizeof var->stMsKey[l]);
    p->nCurLayer = 0;
    std::memset(p->raw, 0, sizeof p->raw);
    ST_MSLIGHT& ms = p->ms;
    for (int k = 0; k < 20; ++k) {
        ST_LEDPARAM& row = ms.led[k];
        row.nSpeed = 2;
        row.nLight = 4;
        row.bOption = 0;
        // The definition row may name eight colours; the record holds seven.
        row.nClrNum = std::min<BYTE>(var->MsLedOpt[k].nColor, LEDPARAM_COLORS);
        for (int c = 0; c < LEDPARAM_COLORS; ++c) row.clr[c] = var->MsLedOpt[k].clrPreset[c];
    }
    const ST_SENSORCFG* sensor = MatchingSensor(dev);
    if (sensor) {
        // All levels are filled, including those beyond nDpiLevels, and both axes start with the
        // same DPI.
        for (int i = 0; i < PROFILE_DPI_LEVELS; ++i) {
            ms.dpiLevel[i].nDpiX = (DWORD)sensor->DPI[i];
            ms.dpiLevel[i].nDpiY = (DWORD)sensor->DPI[i];
            ms.dpiLevel[i].clrDpi = sensor->DC[i];
        }
        dev->nCurDpiLevel = sensor->DEFLEVEL;
        dev->nCurLOD = (sensor->ShowLOD >> 8) & 0xFF;
        ms.nDpiLevels = (DWORD)std::clamp(sensor->DpiUILevels, 1, PROFILE_DPI_LEVELS);
        ms.nLiftOffIndex = (sensor->ShowLOD >> 8) & 0xFF;
    } else {
        // No table for the record's sensor (a definition without one, or a sensor the mouse
        // reports that its definition does not list): one level, the fewest a profile holds.
        ms.nDpiLevels = 1;
    }
    ms.nPollingRate = var->DR;
    ms.nDebounceIndex = (var->Debounce >> 8) & 0xFF;
    // SyncMask picks which defaults also become the device's current values: bit 0 the polling
    // rate, bit 1 the lift-off, bit 2 the debounce. A mask of 5 copies the polling rate and the
    // debounce.
    if (var->SyncMask & 1) dev->nCurHZ = ms.nPollingRate;
    if (var->SyncMask & 2) dev->nCurLOD = ms.nLiftOffIndex;
    if (var->SyncMask & 4) dev->nCurDebounce = ms.nDebounceIndex;
    ms.nSleepIndex = (BYTE)SleepIndexOf(var);
    ms.nWheelLines = 3;
    ms.nDblClickTime = 550;
    ms.nMouseSpeed = 10;
    // -1 in the definition means it gives no value; the setting is then on.
    ms.bEnhancePrecision = var->Enhance != -1 ? var->Enhance : 1;
    ms.nTrails = 0;
}

void dev_cfg_to_profile(ST_DEV* dev, ST_PROFILE* profile) {
    if (!dev || !profile || !dev->pVar) return;
    if (dev->nDevType == DEV_TYPE_KEYBOARD)
        kb_cfg_to_profile(dev->pVar.get(), profile);
    else if (dev->nDevType == DEV_TYPE_MOUSE)
        ms_cfg_to_profile(dev, profile);
}

void make_profile(ST_PROFILE* out, const char* name, ST_DEV* dev) {
    if (!out || !name) return;
    // Records are stored as raw bytes, so everything starts at zero. Without a usable device the
    // profile keeps these zeros and gets only its number, id and name.
    std::memset(out, 0, sizeof *out);
    out->dwCfgNumber = CFG_NUMBER;
    out->dwID = make_time_id();
    dev_cfg_to_profile(dev, out);
    base::Utf8ToUtf16Field(name, out->szName, PROFILE_NAME_UNITS);
}

// ---------------------------------------------------------------------------------------------
// The list

ST_PROFILE* add_profile(const ST_PROFILE* profile, CProList* list) {
    // The list gets its own heap copy and the caller keeps the record passed in; the pointer
    // returned is the one to edit afterwards. If the node cannot be added, the copy is freed here
    // and the result is null.
    if (!profile || !list) return nullptr;
    ST_PROFILE* copy = static_cast<ST_PROFILE*>(std::malloc(sizeof(ST_PROFILE)));
    if (!copy) return nullptr;
    std::memcpy(copy, profile, sizeof *copy);
    std::lock_guard<std::mutex> lk(gListsMu);
    if (!list->list.AddTail(copy)) {
        std::free(copy);
        return nullptr;
    }
    return copy;
}

ST_PROFILE* find_profile(const CProList* list, DWORD id) {
    if (!list) return nullptr;
    for (ST_PROFILE* p : list->list.Items<ST_PROFILE>())
        if (p->dwID == id) return p;
    return nullptr;
}

void remove_profile(ST_PROFILE* profile, CProList* list) {
    if (!profile || !list) return;
    {
        std::lock_guard<std::mutex> lk(gListsMu);
        // Matches by address, not by id, so a copy of a listed profile removes nothing. The loop
        // stops at the removal because n cannot be followed once its node is gone.
        for (MYLIST_NODE* n = list->list.head; n; n = n->next) {
            if (n->item == profile) {
                list->list.RemoveNode(n);
                break;
            }
        }
    }
    // The current profile must never point at a released record.
    if (list->pCurPro == profile) list->pCurPro = first_profile(list);
}

ST_PROFILE* first_profile(const CProList* list) {
    if (!list || !list->list.head) return nullptr;
    return static_cast<ST_PROFILE*>(list->list.head->item);
}

// ---------------------------------------------------------------------------------------------
// Bounds

void bound_profile(ST_PROFILE* p, const ST_DEV* dev) {
    // Makes a record from outside usable as a source of array indexes. Without a device only the
    // name's terminator and the general layer limit are applied, since the other limits depend on
    // the device type.
    if (!p) return;
    p->szName[PROFILE_NAME_UNITS - 1] = 0;
    ZeroWhenAtLeast(p->nCurLayer, PROFILE_LAYERS);
    if (!dev) return;
    const ST_DEVVAR* var = dev->pVar.get();
    // Without a definition the array size is the limit. At least one entry is assumed, so that
    // index 0 passes.
    int sleepCount = var ? std::min<int>(var->nSleepNum, PROFILE_SLEEP_ENTRIES) : PROFILE_SLEEP_ENTRIES;
    if (sleepCount < 1) sleepCount = 1;
    if (dev->nDevType == DEV_TYPE_KEYBOARD) {
        ST_KBLIGHT& kb = p->kb;
        ZeroWhenAtLeast(kb.nLedIndex, PROFILE_LED_ROWS);
        ZeroWhenAtLeast(kb.nColorSet, PROFILE_COLOR_SETS);
        kb.dwColorSetMask &= (1u << PROFILE_COLOR_SETS) - 1;
        ZeroWhenAtLeast(kb.nSideLedIndex, PROFILE_SIDE_ROWS);
        ZeroWhenAtLeast(kb.nSleepIndex, sleepCount);
        for (ST_LEDPARAM& row : kb.led) row.nClrNum = std::min<BYTE>(row.nClrNum, LEDPARAM_COLORS);
        for (ST_LEDPARAM& row : kb.sideLed) row.nClrNum = std::min<BYTE>(row.nClrNum, LEDPARAM_COLORS);
    } else if (dev->nDevType == DEV_TYPE_MOUSE) {
        ST_MSLIGHT& ms = p->ms;
        // A mouse has two layers; a keyboard's profile or a damaged one may bring another.
        ZeroWhenAtLeast(p->nCurLayer, MS_LAYERS);
        ZeroWhenAtLeast(ms.nLedIndex, PROFILE_LED_ROWS);
        for (ST_LEDPARAM& row : ms.led) row.nClrNum = std::min<BYTE>(row.nClrNum, LEDPARAM_COLORS);
        int levels = PROFILE_DPI_LEVELS, lods = PROFILE_LOD_ENTRIES, debounces = PROFILE_DEBOUNCE_ENTRIES;
        if (var) {
            if (const ST_SENSORCFG* s = MatchingSensor(dev)) {
                // Here the low byte of ShowLOD and Debounce counts the entries, while the defaults
                // take the next byte: 0x0203 means three entries with index 2 preselected, and a
                // stored index of 3 goes back to 0.
                levels = std::clamp(s->DM, 1, PROFILE_DPI_LEVELS);
                lods = std::clamp(s->ShowLOD & 0xFF, 1, PROFILE_LOD_ENTRIES);
            }
            debounces = std::clamp(var->Debounce & 0xFF, 1, PROFILE_DEBOUNCE_ENTRIES);
        }
        // This is a count, not an index, so it is clamped: 0 becomes 1, and 9 with six levels
        // becomes 6.
        if (ms.nDpiLevels < 1) ms.nDpiLevels = 1;
        if (ms.nDpiLevels > (DWORD)levels) ms.nDpiLevels = (DWORD)levels;
        ZeroWhenAtLeast(ms.nLiftOffIndex, lods);
        ZeroWhenAtLeast(ms.nDebounceIndex, debounces);
        ZeroWhenAtLeast(ms.nSleepIndex, sleepCount);
    }
}

// ---------------------------------------------------------------------------------------------
// The store

std::string profile_store_path(const ST_DEV* dev) {
    const std::string dir = get_dev_data_dir(dev);
    return dir.empty() ? std::string() : dir + "profile.dct";
}

namespace {

// The store's reading over a source of bytes: read(buffer, n) gives what it read, less than n at
// the end, or -1 on an error. *whole is false when a byte of the source was not taken (a record
// cut short, an error, no room).
template <typename Read>
int ReadProfiles(CProList* list, const ST_DEV* dev, Read read, bool* whole) {
    *whole = true;
    {
        // The old profiles go before the first byte is read, so a failed read leaves the list
        // empty or partly filled, never with its former content. Pointers into the list are
        // invalid from here on.
        std::lock_guard<std::mutex> lk(gListsMu);
        list->list.RemoveAll();
    }
    list->pCurPro = nullptr;
    DWORD curId = 0;
    int64_t got = read(&curId, sizeof curId);
    if (got < 0) pfnLog("Load pro: ReadFile err=%d", errno);
    // An empty source counts as read whole, with no profiles; one to three bytes are a cut-off id.
    if (got < (int64_t)sizeof curId) {
        *whole = got == 0;
        return 0;
    }
    int count = 0;
    ST_PROFILE* record = static_cast<ST_PROFILE*>(std::malloc(sizeof(ST_PROFILE)));
    *whole = record != nullptr;
    while (record) {
        got = read(record, sizeof *record);
        if (got < 0) pfnLog("Load pro: ReadFile err=%d", errno);
        // Only full records are taken. A source with the id and one and a half records yields one
        // profile and reports that it was not read whole.
        if (got != (int64_t)sizeof *record) {
            *whole = got == 0;
            break;
        }
        bound_profile(record, dev);
        if (!add_profile(record, list)) {
            *whole = false;
            break;
        }
        ++count;
    }
    // The buffer is reused for each record, as add_profile makes its own copy.
    std::free(record);
    // The id can be resolved only after the records are in. An id that matches none of them makes
    // the first profile current.
    list->pCurPro = find_profile(list, curId);
    if (!list->pCurPro) list->pCurPro = first_profile(list);
    return count;
}

}  // namespace

int load_profiles(CProList* list, const std::string& path, const ST_DEV* dev) {
    if (!list || !dev) return 0;
    base::FileReader file(path, nullptr, PROFILE_STORE_MAX_BYTES);
    if (!file.IsOpen()) {
        // Saved at once, because logging may change errno before note_store_read gets it. The list
        // is not touched when the file cannot be opened.
        const int err = errno;
        pfnLog("Open pro file err=%d", err);
        note_store_read(path, err);
        return 0;
    }
    note_store_read(path, 0);
    // A file that grows past the bound while it is read ends the read there (logged).
    bool whole = true;
    const int count = ReadProfiles(
        list, dev, [&](void* buf, size_t n) { return file.ReadUpTo(buf, n); }, &whole);
    if (!whole) {
        // Its bytes as they are, kept before an exit writes what was read over them.
        const auto bytes = base::ReadFileBytes(path, PROFILE_STORE_MAX_BYTES);
        // If this second read fails too, the error is noted instead; EIO stands in for an errno of
        // 0, since 0 is what a good open reports.
        if (bytes)
            note_store_read_in_part(path, bytes->data(), bytes->size());
        else
            note_store_read(path, errno ? errno : EIO);
    }
    return count;
}

int load_profiles_bytes(CProList* list, const uint8_t* data, size_t size, const ST_DEV* dev) {
    if (!list || !dev) return 0;
    size_t pos = 0;
    bool whole = true;
    return ReadProfiles(
        list, dev,
        [&](void* buf, size_t n) {
            // pos never passes size, so the subtraction cannot wrap. At the end take is 0, which
            // ReadProfiles sees as a clean end.
            size_t take = std::min(n, size - pos);
            if (take) std::memcpy(buf, data + pos, take);
            pos += take;
            return (int64_t)take;
        },
        &whole);
}

// Counts the records save_profiles would write; it skips id 0 just as that does.
size_t stored_profile_count(const CProList* list) {
    size_t n = 0;
    if (list)
        for (const ST_PROFILE* p : list->list.Items<ST_PROFILE>()) n += p->dwID != 0;
    return n;
}

// True already at the maximum, where save_profiles still writes: the full store can be saved, but
// has no room for another.
bool profile_store_full(const CProList* list) { return stored_profile_count(list) >= PROFILE_STORE_MAX_PROFILES; }

BOOL save_profiles(const std::string& path, const CProList* list) {
    // An empty list counts as success and writes nothing, so an existing file stays as it is.
    if (!list || !list->list.head) return 1;
    if (keep_refused_store(path)) return 0;
    // A store the next start would refuse is not written: the file read at this start stays.
    if (const size_t n = stored_profile_count(list); n > PROFILE_STORE_MAX_PROFILES) {
        pfnLog("Save pro: %zu profiles, more than a start reads, not written: %s", n, path.c_str());
        note_store_not_kept(path);
        return 0;
    }
    std::vector<uint8_t> out;
    // Without a current profile the id is 0, which matches no written record, so the next load
    // makes the first one current.
    DWORD curId = list->pCurPro ? list->pCurPro->dwID : 0;
    const uint8_t* idBytes = reinterpret_cast<const uint8_t*>(&curId);
    out.insert(out.end(), idBytes, idBytes + sizeof curId);
    for (ST_PROFILE* p : list->list.Items<ST_PROFILE>()) {
        if (p->dwID == 0) continue;
        const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + sizeof *p);
    }
    // The device's sub-folder of the data folder may not exist yet.
    base::MakeDirs(base::DirName(path));
    // The whole store is built in memory and handed over in one call; mode 0600 lets only the
    // owner read and write it. The errno test below only chooses the log text, and either way the
    // store is noted as not kept.
    if (!base::AtomicWriteFile(path, out.data(), out.size(), 0600)) {
        if (errno == ENOSPC || errno == EIO)
            pfnLog("Save pro: WriteFile err=%d", errno);
        else
            pfnLog("Save pro: CreateFile err=%d", errno);
        note_store_not_kept(path);
        return 0;
    }
    return 1;
}
