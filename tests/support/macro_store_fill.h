// Grows the macro tree until its store takes an exact number of bytes: macros of the most events a
// macro holds under the root, then up to two folders and one macro of the events that make up the
// rest. Every record size is a multiple of 4, so any multiple of 4 from the store's size plus 192
// on is reached.
#pragma once

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/macro.h"

namespace testing_support {

inline bool AddFillerMacro(DWORD events) {
    const size_t size = MACRO_HEAD_SIZE + 12 * (size_t)events;
    auto* m = static_cast<ST_MACRO*>(std::calloc(1, size));
    if (!m || !new_macro_data("filler", m)) {
        std::free(m);
        return false;
    }
    m->nItemNum = events;
    for (DWORD i = 0; i < events; ++i) m->item[i] = ST_MACRO_ITEM{(WORD)('A' + i % 20), (WORD)(i % 2 == 0), 10, 0};
    const bool ok = add_macro_data(MACRO_ROOT_ID, m) != nullptr;
    std::free(m);
    return ok;
}

// True when the store now takes exactly bytes.
inline bool FillMacroStoreTo(size_t bytes) {
    const size_t big = sizeof(ST_MACRO_NODE) + MACRO_HEAD_SIZE + 12 * (size_t)MACRO_MAX_ITEMS;
    const size_t least = sizeof(ST_MACRO_NODE) + MACRO_HEAD_SIZE;
    size_t now = macro_store_size();
    if (bytes < now + least || bytes % 4 != 0 || now % 4 != 0) return false;
    while (bytes - now >= big + 1000) {
        if (!AddFillerMacro(MACRO_MAX_ITEMS)) return false;
        now += big;
    }
    // A rest near a whole macro's is halved first, so that the last one is not past the most events.
    if (bytes - now > big - 200) {
        if (!AddFillerMacro(MACRO_MAX_ITEMS / 2)) return false;
        now += least + 12 * (size_t)(MACRO_MAX_ITEMS / 2);
    }
    // 88 is 4 modulo 12 and a macro's record 0 modulo 12: the folders make the rest a multiple of 12.
    const size_t rest = bytes - now, folders = (rest / 4) % 3;
    if (rest < folders * sizeof(ST_MACRO_NODE) + least) return false;
    for (size_t i = 0; i < folders; ++i)
        if (!add_macro_folder(MACRO_ROOT_ID, "filler")) return false;
    if (!AddFillerMacro((DWORD)((rest - folders * sizeof(ST_MACRO_NODE) - least) / 12))) return false;
    return macro_store_size() == bytes;
}

// The store of a library of macros of no event under the root, named in order (192 bytes each
// with its node); the tree is freed again.
inline std::vector<uint8_t> LibraryOfMacros(std::initializer_list<const char*> names) {
    create_macro_root();
    for (const char* name : names) {
        ST_MACRO m{};
        if (!new_macro_data(name, &m) || !add_macro_data(MACRO_ROOT_ID, &m)) break;
    }
    std::vector<uint8_t> library = macro_store_bytes();
    free_macro_tree();
    return library;
}

}  // namespace testing_support
