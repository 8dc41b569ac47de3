// The Tarn mouse's device forms of a profile and its apply: the hardware key matrix (20 keys per
// layer), the macro buffer (a directory of {address, size} and the bodies in the Tarn keyboard's
// macro format), the 400-byte general block (report rate, DPI levels and their colours, lift-off,
// debounce, sleep, lighting modes) and the active on-board profile index. CDevTarnMS::ApplySetting
// is tarn_ms_apply_setting; a combo receiver's mouse runs it on a temporary CDevTarnMS whose proxy
// it is.
#pragma once

#include <cstdint>

#include "core/profile.h"
#include "platform/base/types.h"
#include "platform/ui/ui_types.h"

class CDevTarnMS;

constexpr int TARN_MS_MATRIX_LAYERS = 3;
constexpr int TARN_MS_MATRIX_KEYS = 20;
constexpr size_t TARN_MS_MACRO_DATA_MAX = 8192;
constexpr int TARN_MS_MACRO_DIR_MAX = 100;
constexpr size_t TARN_MS_MACRO_BUFFER = 10240;
// The last byte of the general block a lighting mode record may occupy: mode m's record lies at
// 78 + 26m, so m runs from 1 to 11.
constexpr int TARN_MS_LED_MODE_MAX = 11;

using TarnMsMatrix = DWORD[TARN_MS_MATRIX_LAYERS][TARN_MS_MATRIX_KEYS];

// The key matrix of the definition's MDNUM layers and the macro buffer. *macroSize: on entry the
// macro size limit, on return the bytes used when there are macros (unchanged otherwise);
// *macroCount likewise. 0 on a key without code or with a bad matrix index (after the "Info" box),
// and when a macro key's macro does not fit the buffer ("!!!!Macro buffer too small"): such a key
// would play another macro.
int TarnMs_FillMatrix(CDevTarnMS* dev, int* macroSize, const ST_PROFILE* profile, TarnMsMatrix matrix, BYTE* macro,
                      int* macroCount);

// Fills the general block (400 bytes, as read from the mouse) from the profile. Returns 1, or 0 when
// a DPI level names a value that the current sensor's step table does not hold (*badDpi gets the
// first such value; the block must not be written then). Without a sensor table the block is left
// as it is (1).
int TarnMs_FillGeneral(CDevTarnMS* dev, BYTE* block, const ST_PROFILE* profile, int* badDpi);

// The report rate code of a RATE value (0x125 -> 1 ... 0x1000 -> 4; any other value 3).
int tarn_ms_rate_code(int32_t rate);

// The pointer record of a mouse profile (wheel lines, double-click time, speed 1-20, enhanced
// precision, trails) to the system's pointer settings service (platform/sys), in that order; a
// value the system already holds is not written again. Without the service, and for the settings
// the system has no counterpart of, nothing is written and the log says so.
void apply_windows_mouse_settings(const ST_MSLIGHT& ms);
// Enhanced precision, then the speed.
void set_pointer_precision(const ST_MSLIGHT& ms);

// 1 done, 0 failed.
int32_t tarn_ms_apply_setting(CDevTarnMS* dev, ST_PROFILE* profile, HWND hProgress, UINT progressMsg, int32_t nFlag,
                              int32_t nData);
