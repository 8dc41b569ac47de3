// One key assignment as the profiles, exported files and device conversions store it.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

#pragma pack(push, 1)
struct ST_KEYINFO {
    DWORD dwFunID;    // function class in the top 8 bits, code in the low 24; 0: no function
    DWORD dwMacroID;  // class 5: macro id; class 2: modifier mask, key, second key, modifier's own key
    DWORD dwParam;    // parameter of the function (fire-key setting, DPI level...)
    BYTE nMatrix;     // position in the device's key matrix
    BYTE nLed;        // position in the device's LED table
    BYTE nRepeat;     // how often a macro plays
    BYTE nMode;       // how a macro plays
};
#pragma pack(pop)

static_assert(sizeof(ST_KEYINFO) == 16);
static_assert(offsetof(ST_KEYINFO, dwMacroID) == 4);
static_assert(offsetof(ST_KEYINFO, dwParam) == 8);
static_assert(offsetof(ST_KEYINFO, nMatrix) == 12);
static_assert(offsetof(ST_KEYINFO, nLed) == 13);
static_assert(offsetof(ST_KEYINFO, nRepeat) == 14);
static_assert(offsetof(ST_KEYINFO, nMode) == 15);

constexpr DWORD keyinfo_class(const ST_KEYINFO& k) { return k.dwFunID >> 24; }
