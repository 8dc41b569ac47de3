// The Tarn keyboard's device forms of a profile: hardware key codes, the macro format and the macro
// block, the key matrices, the per-key colour groups, the colour table and the two layouts of the
// 128-byte LED configuration block. Pure conversions over the device record's keyboard definition
// (its parameter block); Moss and combo keyboards use them through their Tarn keyboard proxy run.
//
// Every value from the definition or the profile that is used as an offset or an index is bounded
// where it is used, beside the clamping the definition readers do at load.
#pragma once

#include <cstddef>
#include <vector>

#include "core/devlist.h"
#include "core/keyinfo.h"
#include "core/macro.h"
#include "core/profile.h"
#include "platform/base/types.h"

constexpr DWORD TARN_NO_CODE = 0xFFFFFFFFu;               // -1: the function has no hardware code
constexpr DWORD TARN_MATRIX_CHECK = 0xA55A0000u;          // last entry of a layer with CRC set
constexpr int TARN_MATRIX_ENTRIES = 144;                  // entries of one layer of the matrix buffer
constexpr size_t TARN_HD_MACRO_MAX = 4096;                // one macro in device form
constexpr size_t TARN_MACRO_DATA_MAX = 8192;              // the macro data of one apply
constexpr int TARN_MACRO_TABLE_MAX = 100;                 // distinct macros of one apply
constexpr size_t TARN_MACRO_BLOCK_MAX = 10240;            // the macro block buffer (table + data)
constexpr size_t TARN_GROUP_PLANE = 126;                  // bytes of one colour plane
constexpr size_t TARN_GROUP_SIZE = 3 * TARN_GROUP_PLANE;  // 378
constexpr int TARN_TABLE_ROWS = 19;                       // lighting rows in the colour table
constexpr size_t TARN_COLOR_TABLE_SIZE = 420;             // 20 entries of 21 bytes
constexpr size_t TARN_COLOR_TABLE_CRC_SIZE = 512;         // with CRC set: tail 0x5A 0xA5 at 506
constexpr size_t TARN_LED_BLOCK = 128;                    // the LED configuration block

using TarnMatrix = DWORD[4][TARN_MATRIX_ENTRIES];

// The hardware code of a key assignment for the record, or TARN_NO_CODE. A class-5 key looks its
// macro up through apply_find_macro.
DWORD keyinfo_to_hardware_code(const ST_KEYINFO& key, const ST_DEV* record);

// The macro in device form: name header (length byte, UTF-16LE name of at most 30 characters) and
// 4-byte events. Returns the whole length; the bytes are written to out only when out is given and
// the length fits capacity.
size_t StMacro_To_HdMacro(const ST_MACRO* macro, const ST_DEV* record, BYTE* out, size_t capacity = TARN_HD_MACRO_MAX);
// GetHdMacroSize of the Tarn keyboard: the device-form length of the macro (0 for none).
int tarn_hd_macro_size(const ST_MACRO* macro, const ST_DEV* record);

// The key matrices and the macro block of the layers the definition does not skip (LayerMask).
// matrix: zero-filled by the caller. *macroSize: on entry the definition's MacroBufferSize, on
// return the block's size when macros are used (unchanged otherwise). block: at least
// TARN_MACRO_BLOCK_MAX bytes. Macro positions come from a table local to the call. 0 on a key
// without code or with a matrix index of 144 or more (after the information box), and when the
// macros do not fit the keyboard's macro memory ("!!!!Macro buffer too small").
int FillMatrix(TarnMatrix matrix, int* macroSize, const ST_DEV* record, const ST_PROFILE* profile, BYTE* block,
               int* macroCount);

// The number of class-5 assignments among 144.
int count_macro_keys(const ST_KEYINFO* keys);
// Class-5 assignments of the layers not skipped (skipMask bit set) whose bit is set in layerMask.
int count_macro_keys_in_layers(const ST_PROFILE* profile, DWORD skipMask, DWORD layerMask);

// With the debug log on: "Key Layer%d ---------------------" and a hex dump of the first
// matrixLen entries of every layer that is dirty and not skipped.
void log_key_layers(const TarnMatrix matrix, int matrixLen, DWORD skipMask, DWORD dirtyMask);

// One colour group (378 bytes): the profile's colours of group g at the LED index of each key of
// the definition's key list, the planes in GameRGBIndex order. Keys with LED index at or above
// ledLimit (or beyond a plane) are left out.
void fill_color_group(BYTE* out, const ST_DEV* record, const ST_PROFILE* profile, int group, int ledLimit);

// The colour table: 420 bytes, or 512 with the CRC tail when the definition sets CRC. Returns
// the length written (out holds at least TARN_COLOR_TABLE_CRC_SIZE bytes).
size_t fill_color_table(BYTE* out, const ST_DEV* record, const ST_PROFILE* profile);

// The mode code of the definition's lighting row (LedOpt entry row + 1), 0 out of range.
int tarn_led_mode_code(const ST_DEVVAR& var, int row);

// The two layouts of the LED configuration block, patched in place (128 bytes). resetFlag: the
// device object's reset flag (layout B writes the CfgVal byte only while it is set).
int FillCfg_LowDaly(const ST_DEV* record, BYTE* block, const ST_PROFILE* profile, DWORD nFlag);
int FillCfg_SideLED(BYTE* block, const ST_DEV* record, const ST_PROFILE* profile, DWORD nFlag, bool resetFlag);

// The side-light colour code of a colour for the protocol number (table of layout B).
int tarn_side_color_code(COLORREF color, int nFw);
