// The Fenn keyboard's device forms of a profile: hardware key codes, the 128-byte device macro, the
// key matrix with its two Fn tables and the macro area, the profile fields of the 254-byte profile
// block, the colour table and the per-key colour planes. Pure conversions over the device record's
// keyboard definition (its parameter block), apart from the boxes the matrix fill shows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/devlist.h"
#include "core/keyinfo.h"
#include "core/macro.h"
#include "core/profile.h"
#include "platform/base/types.h"

namespace fenn {

constexpr DWORD NO_CODE = 0xFFFFFFFFu;  // -1: the function has no hardware code
constexpr int MATRIX_KEYS = 132;        // key entries of the matrix
constexpr int MATRIX_ENTRIES = 256;     // 1024 bytes
constexpr int HD_MACRO_LEN = 128;       // one macro slot
constexpr int HD_MACRO_EVENTS = 126;    // event bytes of a slot (after its two head bytes)
constexpr int MAX_MACROS = 32;          // four blocks of eight
constexpr int MACROS_PER_BLOCK = 8;
constexpr size_t MACRO_AREA = (size_t)MAX_MACROS * HD_MACRO_LEN;  // 4096
constexpr int MAX_LISTED_EFFECTS = 23;
constexpr size_t COLOR_TABLE_MAX = 1024;
constexpr size_t PLANE_LEN = 126;
constexpr size_t GROUP_LEN = 3 * PLANE_LEN;  // 378
constexpr size_t PLANE_AREA = 2048;          // sent as two halves of 1024

// The hardware code of a key assignment, or NO_CODE.
DWORD keyinfo_to_hardware_code(const ST_KEYINFO& key);

// The macro in device form into out (128 bytes, zero-filled here): {0, 1}, then the events that fit.
// The byte count; 0 without out or without macro.
int StMacro_To_HdMacro(const ST_MACRO* macro, BYTE* out);
// True when every event of the macro fits its 128-byte slot.
bool hd_macro_fits(const ST_MACRO* macro);

// The Fn table sizes of the definition (MaxFnNum), bounded so that both tables fit the matrix.
int max_fn_num(const ST_DEVVAR& v);

// The result of FillMatrix.
enum FillResult {
    FILL_FAILED = 0,
    FILL_OK = 1,
};

// The key matrix of layer 0 and the macro area. matrix: the work matrix (entries 0-255), holding
// the keyboard's matrix as read (its Fn references) or zeros. macros: MACRO_AREA bytes.
// *macroCount: the macros placed. FILL_FAILED when a key needs a macro past the 32 the keyboard
// holds or a macro that does not fit its slot (after the macro-limit box): such a key would play
// another macro or a cut one.
int FillMatrix(DWORD* matrix, const ST_DEV* record, const ST_PROFILE* profile, BYTE* macros, int* macroCount);

// The effects the keyboard lighting page lists: the definition's defined effect rows whose LedMask
// bit is clear, at most 23. A count the page has written into the parameter block is taken as it
// stands (bounded to 23).
int listed_effect_count(const ST_DEVVAR& v);

// The profile fields of the 254-byte profile block (the other bytes are kept).
void fill_profile_block(BYTE* block, const ST_DEV* record, const ST_PROFILE* profile, int listed);

// The colour table (entry 0 zero, entry i + 1 the seven colours of lighting row i). The length
// written: 21 x (listed + 1), at most 1024 (out holds COLOR_TABLE_MAX bytes).
size_t fill_color_table(BYTE* out, const ST_DEV* record, const ST_PROFILE* profile, int listed);

// The three planes of colour set g into out (GROUP_LEN bytes, positions 0-125 of each plane).
void fill_color_group(BYTE* out, const ST_DEV* record, const ST_PROFILE* profile, int group, int ledNum);

}  // namespace fenn
