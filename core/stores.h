// The two small global stores of the data folder: user preferences and music settings
// (gSetting.dct) and the online account (Register.dct).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/base/types.h"

#pragma pack(push, 1)
struct ST_GSETTING {
    int32_t bMusicOff;
    int32_t nMusicMode;
    int32_t nReserved;
    int32_t bRandomColor;
    int32_t nSensitivity;
    int32_t nFrames;
    int32_t bRhythm;
    int32_t nMusicSpeed;
    COLORREF clrMusic;
    int32_t bCloseToTray;
    int32_t bAutoUpdate;
    int32_t bAutoStart;
    int32_t bDpiNotice;
    COLORREF clrCustom[10];
};

struct ST_REGISTER {
    int32_t bLogon;
    char szUser[15];
    char szPsd[64];
    BYTE byReserved;
    int32_t bAutoLogon;
};
#pragma pack(pop)

static_assert(sizeof(ST_GSETTING) == 92);
static_assert(offsetof(ST_GSETTING, nMusicMode) == 4);
static_assert(offsetof(ST_GSETTING, nReserved) == 8);
static_assert(offsetof(ST_GSETTING, bRandomColor) == 12);
static_assert(offsetof(ST_GSETTING, nSensitivity) == 16);
static_assert(offsetof(ST_GSETTING, nFrames) == 20);
static_assert(offsetof(ST_GSETTING, bRhythm) == 24);
static_assert(offsetof(ST_GSETTING, nMusicSpeed) == 28);
static_assert(offsetof(ST_GSETTING, clrMusic) == 32);
static_assert(offsetof(ST_GSETTING, bCloseToTray) == 36);
static_assert(offsetof(ST_GSETTING, bAutoUpdate) == 40);
static_assert(offsetof(ST_GSETTING, bAutoStart) == 44);
static_assert(offsetof(ST_GSETTING, bDpiNotice) == 48);
static_assert(offsetof(ST_GSETTING, clrCustom) == 52);
static_assert(sizeof(ST_REGISTER) == 88);
static_assert(offsetof(ST_REGISTER, szUser) == 4);
static_assert(offsetof(ST_REGISTER, szPsd) == 19);
static_assert(offsetof(ST_REGISTER, byReserved) == 83);
static_assert(offsetof(ST_REGISTER, bAutoLogon) == 84);

// Ranges of the fields that index tables of the music smoothing.
constexpr int32_t GSETTING_SENSITIVITY_MAX = 15;
constexpr int32_t GSETTING_FRAMES_MIN = 4;
constexpr int32_t GSETTING_FRAMES_MAX = 12;

extern ST_GSETTING gSetting;  // 8-byte aligned
extern ST_REGISTER gRegister;

void default_gsetting(ST_GSETTING* s);
BOOL load_gsetting();
BOOL save_gsetting();
BOOL load_register();
BOOL save_register();

// A store that stands in the data folder but cannot be read at start (not a regular file, or
// unreadable) is kept as it is: the program goes on as without it and never writes over it. The
// loads note each store's outcome (err: 0 read, ENOENT missing, else refused, which logs it); a
// save asks first and, for a refused store, logs that it is kept and writes nothing.
void note_store_read(const std::string& path, int err);
bool keep_refused_store(const std::string& path);
// What the user is told: the stores refused at their load, and the stores whose save failed or
// was refused (noted by the saves), each named once and in the order they were noted; taking a
// list empties it. A refused store once taken is not listed again when it is refused again (a
// device that arrives later, or again).
void note_store_not_kept(const std::string& path);
std::vector<std::string> take_refused_stores();
std::vector<std::string> take_stores_not_kept();
// A store the start read only in part (a damaged record ended the reading, a record was cut
// short or dropped): what was read is used, and the file as it was (data, size: its bytes) is kept
// first under a name of its own, "<store>.damaged" (or "<store>.damaged-2" and on when that name
// holds other bytes), so no save writes over the only copy. Told with the refused stores, once. A
// store whose copy cannot be made is refused instead: no save writes it.
void note_store_read_in_part(const std::string& path, const uint8_t* data, size_t size);
struct StoreCopy {
    std::string store, copy;
    bool operator==(const StoreCopy&) const = default;
};
std::vector<StoreCopy> take_stores_read_in_part();
// Empties the lists and forgets what was told: the main window's start.
void forget_store_notes();
// The box texts: the UI text of the key with "%s" replaced by the names (", " between them).
std::string store_box_text(const char* key, const std::vector<std::string>& names);
// The start's one box over what it could not read: the refused stores, then the stores read in
// part, each with the name its old bytes are kept under ("<store> -> <copy>"). Empty when both
// lists are.
std::string start_stores_box_text(const std::vector<std::string>& refused, const std::vector<StoreCopy>& inPart);
