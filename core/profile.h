// Profiles: the flat record ST_PROFILE (everything written to a device at once) with its lighting
// rows ST_LEDPARAM, the per-device list CProList, the default-profile builders and the store
// profile.dct in each device's data sub-folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/devlist.h"
#include "core/keyinfo.h"
#include "platform/base/types.h"

constexpr DWORD CFG_NUMBER = 0xFCAA1245;
constexpr int PROFILE_LAYERS = 4;
constexpr int PROFILE_KEYS = 144;
constexpr int PROFILE_LED_ROWS = 26;
constexpr int PROFILE_SIDE_ROWS = 5;
constexpr int PROFILE_COLOR_SETS = 5;
constexpr int PROFILE_DPI_LEVELS = 8;
constexpr int LEDPARAM_COLORS = 7;         // colours a lighting row holds
constexpr size_t PROFILE_NAME_UNITS = 20;  // wide name field, terminator included
constexpr size_t PROFILE_SIZE = 13308;
// Capacities of the definition lists the profile indexes.
constexpr int PROFILE_SLEEP_ENTRIES = 16;
constexpr int PROFILE_LOD_ENTRIES = 8;
constexpr int PROFILE_DEBOUNCE_ENTRIES = 12;

#pragma pack(push, 1)
// One lighting row.
struct ST_LEDPARAM {
    BYTE nSpeed;      // slider 1: the speed step on keyboards
    BYTE nLight;      // slider 2: the brightness step on keyboards
    BYTE bOption;     // 1: multi-colour
    BYTE nDirection;  // mouse rows; 0 otherwise
    COLORREF clr[LEDPARAM_COLORS];
    BYTE nClrNum;  // colours in use (mouse rows), at most LEDPARAM_COLORS
    BYTE byReserved[3];
};

struct ST_DPILEVEL {
    DWORD nDpiX;
    DWORD nDpiY;
    COLORREF clrDpi;
    DWORD dwReserved;
};

// The keyboard lighting block (from offset 9276).
struct ST_KBLIGHT {
    DWORD nLedIndex;       // selected effect row
    DWORD nColorSet;       // selected per-key colour set, 0-4
    DWORD dwColorSetMask;  // bit g: colour set g holds colours
    COLORREF clrKey[PROFILE_COLOR_SETS][PROFILE_KEYS];
    ST_LEDPARAM led[PROFILE_LED_ROWS];
    DWORD dwReserved;
    DWORD bTapOff;  // non-zero: the tap time is not used
    DWORD nTapTime;
    WORD bSleepOff;       // non-zero: no sleep
    WORD nSleepIndex;     // into SleepUI / SleepHW
    WORD nDebounce;       // the debounce value sent
    WORD bAutoDetect;     // the device receives its inverse
    DWORD nSideLedIndex;  // selected side-light row
    ST_LEDPARAM sideLed[PROFILE_SIDE_ROWS];
};

// The mouse lighting and settings block (from offset 9276).
struct ST_MSLIGHT {
    DWORD nLedIndex;  // selected lighting row, at most 25
    ST_LEDPARAM led[PROFILE_LED_ROWS];
    DWORD bSeparateY;  // non-zero: each level has its own vertical DPI
    DWORD nDpiLevels;  // DPI levels used
    ST_DPILEVEL dpiLevel[PROFILE_DPI_LEVELS];
    int32_t nWheelLines;    // -1: one screen
    int32_t nDblClickTime;  // ms
    int32_t nMouseSpeed;    // 1-20
    int32_t bEnhancePrecision;
    int32_t nTrails;
    int32_t nPollingRate;    // RATE code
    int32_t nLiftOffIndex;   // into LodUI / LodHW
    int32_t nDebounceIndex;  // into DebounceUI / DebounceHW
    BYTE bSideKeySw;         // non-zero: side keys off
    BYTE bSleepOff;
    BYTE nSleepIndex;  // into SleepUI / SleepHW
    BYTE byReserved[2921];
};

struct ST_PROFILE {
    DWORD dwCfgNumber;  // CFG_NUMBER
    DWORD dwID;         // make_time_id at creation
    char16_t szName[PROFILE_NAME_UNITS];
    DWORD dwChangedLayers;                         // bit l: layer l must be written to the device
    DWORD nCurLayer;                               // layer shown on the key page, 0-3
    ST_KEYINFO key[PROFILE_LAYERS][PROFILE_KEYS];  // 0 base, 1 FN1, 2 FN2, 3 TAP
    DWORD dwReserved;
    union {
        ST_KBLIGHT kb;
        ST_MSLIGHT ms;
        BYTE raw[4032];
    };
};
#pragma pack(pop)

static_assert(sizeof(ST_LEDPARAM) == 36);
static_assert(offsetof(ST_LEDPARAM, nLight) == 1);
static_assert(offsetof(ST_LEDPARAM, bOption) == 2);
static_assert(offsetof(ST_LEDPARAM, nDirection) == 3);
static_assert(offsetof(ST_LEDPARAM, clr) == 4);
static_assert(offsetof(ST_LEDPARAM, nClrNum) == 32);
static_assert(offsetof(ST_LEDPARAM, byReserved) == 33);
static_assert(sizeof(ST_DPILEVEL) == 16);
static_assert(sizeof(ST_KBLIGHT) == 4032);
static_assert(sizeof(ST_MSLIGHT) == 4032);
static_assert(sizeof(ST_PROFILE) == PROFILE_SIZE);
static_assert(offsetof(ST_PROFILE, dwID) == 4);
static_assert(offsetof(ST_PROFILE, szName) == 8);
static_assert(offsetof(ST_PROFILE, dwChangedLayers) == 48);
static_assert(offsetof(ST_PROFILE, nCurLayer) == 52);
static_assert(offsetof(ST_PROFILE, key) == 56);
static_assert(offsetof(ST_PROFILE, dwReserved) == 9272);
static_assert(offsetof(ST_PROFILE, kb) == 9276);
static_assert(offsetof(ST_PROFILE, kb.nLedIndex) == 9276);
static_assert(offsetof(ST_PROFILE, kb.nColorSet) == 9280);
static_assert(offsetof(ST_PROFILE, kb.dwColorSetMask) == 9284);
static_assert(offsetof(ST_PROFILE, kb.clrKey) == 9288);
static_assert(offsetof(ST_PROFILE, kb.led) == 12168);
static_assert(offsetof(ST_PROFILE, kb.dwReserved) == 13104);
static_assert(offsetof(ST_PROFILE, kb.bTapOff) == 13108);
static_assert(offsetof(ST_PROFILE, kb.nTapTime) == 13112);
static_assert(offsetof(ST_PROFILE, kb.bSleepOff) == 13116);
static_assert(offsetof(ST_PROFILE, kb.nSleepIndex) == 13118);
static_assert(offsetof(ST_PROFILE, kb.nDebounce) == 13120);
static_assert(offsetof(ST_PROFILE, kb.bAutoDetect) == 13122);
static_assert(offsetof(ST_PROFILE, kb.nSideLedIndex) == 13124);
static_assert(offsetof(ST_PROFILE, kb.sideLed) == 13128);
static_assert(offsetof(ST_PROFILE, ms.nLedIndex) == 9276);
static_assert(offsetof(ST_PROFILE, ms.led) == 9280);
static_assert(offsetof(ST_PROFILE, ms.bSeparateY) == 10216);
static_assert(offsetof(ST_PROFILE, ms.nDpiLevels) == 10220);
static_assert(offsetof(ST_PROFILE, ms.dpiLevel) == 10224);
static_assert(offsetof(ST_PROFILE, ms.nWheelLines) == 10352);
static_assert(offsetof(ST_PROFILE, ms.nDblClickTime) == 10356);
static_assert(offsetof(ST_PROFILE, ms.nMouseSpeed) == 10360);
static_assert(offsetof(ST_PROFILE, ms.bEnhancePrecision) == 10364);
static_assert(offsetof(ST_PROFILE, ms.nTrails) == 10368);
static_assert(offsetof(ST_PROFILE, ms.nPollingRate) == 10372);
static_assert(offsetof(ST_PROFILE, ms.nLiftOffIndex) == 10376);
static_assert(offsetof(ST_PROFILE, ms.nDebounceIndex) == 10380);
static_assert(offsetof(ST_PROFILE, ms.bSideKeySw) == 10384);
static_assert(offsetof(ST_PROFILE, ms.bSleepOff) == 10385);
static_assert(offsetof(ST_PROFILE, ms.nSleepIndex) == 10386);
static_assert(offsetof(ST_PROFILE, ms.byReserved) == 10387);

// A device's profiles and the current one. The list owns its ST_PROFILE items (malloc blocks of
// PROFILE_SIZE). Every live list is known to make_time_id, which never hands out an id one holds.
class CProList {
public:
    CProList();
    virtual ~CProList();
    CProList(const CProList&) = delete;
    CProList& operator=(const CProList&) = delete;

    ST_PROFILE* pCurPro = nullptr;  // the current profile, null when the list is empty
    CMyList list;                   // owning, items ST_PROFILE
};

// True when a live profile list holds a profile with the id.
bool profile_id_in_use(DWORD id);
// The id of every profile of every live profile list.
std::vector<DWORD> live_profile_ids();

// A new profile in out: zeroed, CFG_NUMBER, a new id, the device defaults, the name (19 units).
// Nothing without an output or a name.
void make_profile(ST_PROFILE* out, const char* name, ST_DEV* dev);
// The defaults of the device's kind: kb_cfg_to_profile (keyboard) or ms_cfg_to_profile (mouse);
// nothing for a null record, a record without parameter block, or a null profile.
void dev_cfg_to_profile(ST_DEV* dev, ST_PROFILE* profile);
void kb_cfg_to_profile(const ST_DEVVAR* var, ST_PROFILE* profile);
// Also sets the record's nCurDpiLevel, nCurLOD and, under SyncMask, nCurHZ / nCurLOD / nCurDebounce.
void ms_cfg_to_profile(ST_DEV* dev, ST_PROFILE* profile);

// A heap copy appended to the list, or null when memory runs out.
ST_PROFILE* add_profile(const ST_PROFILE* profile, CProList* list);
ST_PROFILE* find_profile(const CProList* list, DWORD id);
// Removes (and releases) the node holding the profile; the current profile moves to the first
// when it was the one removed.
void remove_profile(ST_PROFILE* profile, CProList* list);
ST_PROFILE* first_profile(const CProList* list);

// Brings every field that later code uses as an index or a count into range: for the device's
// kind and its definition lists when the record has a parameter block, else for the capacities of
// the record (the lighting block is checked only when the kind is known). The name ends within
// its field.
void bound_profile(ST_PROFILE* profile, const ST_DEV* dev);

// profile.dct in the device's data sub-folder: szDataDir + szName + "/profile.dct".
std::string profile_store_path(const ST_DEV* dev);
// The largest store read: the current id and 256 profiles, far more than a user keeps for one
// device (3.4 MB).
constexpr size_t PROFILE_STORE_MAX_PROFILES = 256;
constexpr size_t PROFILE_STORE_MAX_BYTES = 4 + PROFILE_STORE_MAX_PROFILES * sizeof(ST_PROFILE);
// Reads the store into the list (emptied first when the file opens); each record is bounded for
// the device (bound_profile), which is required: without one nothing is read. The number of
// profiles read, 0 on any failure. A store longer than PROFILE_STORE_MAX_BYTES is refused before
// anything is read, and kept as it is; one that grows past it while read is read up to it.
int load_profiles(CProList* list, const std::string& path, const ST_DEV* dev);
// The same reading over the bytes of a store held in memory.
int load_profiles_bytes(CProList* list, const uint8_t* data, size_t size, const ST_DEV* dev);
// The profiles a save writes: those with an id other than 0.
size_t stored_profile_count(const CProList* list);
// True when the list's store holds as many profiles as a start reads: one more, new or imported,
// would make a store the next start refuses, so the pages refuse it.
bool profile_store_full(const CProList* list);
// Writes the current id and every profile with an id other than 0. An empty list writes nothing.
// Atomic: a failed save leaves the previous file. 1 on success; 0, with nothing written and the
// store noted as not kept, for a list of more profiles than a start reads.
BOOL save_profiles(const std::string& path, const CProList* list);
