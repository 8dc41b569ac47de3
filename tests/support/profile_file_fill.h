// The bytes of a profile file (*.kvx) of many macros: the profile, whose first keys (layer by
// layer, at most the 4 x 144 it has) each name one macro, then that many empty macros (104 bytes
// each) with the ids firstId, firstId + 1, ... in the keys' order.
#pragma once

#include <cstring>
#include <vector>

#include "core/keytable.h"
#include "core/macro.h"
#include "core/profile.h"

namespace testing_support {

inline std::vector<uint8_t> ProfileFileOfMacros(const ST_PROFILE& base, size_t macros, DWORD firstId = 0x10000) {
    ST_PROFILE profile = base;
    std::memset(profile.key, 0, sizeof profile.key);
    for (size_t i = 0; i < macros && i < (size_t)PROFILE_LAYERS * PROFILE_KEYS; ++i) {
        ST_KEYINFO& k = profile.key[i / PROFILE_KEYS][i % PROFILE_KEYS];
        k.dwFunID = (DWORD)FUN_CLASS_MACRO << 24;
        k.dwMacroID = firstId + (DWORD)i;
    }
    std::vector<uint8_t> bytes(sizeof(ST_PROFILE) + macros * MACRO_HEAD_SIZE);
    std::memcpy(bytes.data(), &profile, sizeof profile);
    ST_MACRO m{};
    m.dwMagic = MACRO_MAGIC;
    m.dwReserved1 = m.dwReserved2 = 1;
    m.szName[0] = u'm';
    for (size_t i = 0; i < macros; ++i) {
        m.dwID = firstId + (DWORD)i;
        std::memcpy(bytes.data() + sizeof(ST_PROFILE) + i * MACRO_HEAD_SIZE, &m, MACRO_HEAD_SIZE);
    }
    return bytes;
}

}  // namespace testing_support
