// Profile files (*.kvx): the whole profile record, then each distinct macro its keys use, in the
// order of their first use, as the macro store holds them. The key page exports and imports them;
// the mouse page's twins use collect_profile_macros. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "core/macro.h"
#include "core/profile.h"

constexpr const char* KVX_FILTER = "kvx(*.kvx)|*.kvx|";
constexpr const char* KVX_EXT = "kvx";

// The distinct macros of the store the profile's class-5 keys name (all four layers), in the order
// of their first use; the root id and ids without a macro are skipped. Each macro's scratch mark is
// cleared. The list does not own them. Returns their number.
int collect_profile_macros(const ST_PROFILE* profile, std::vector<ST_MACRO*>* list);

// The bytes of a profile file: the profile, then its macros with their marks 0.
std::vector<uint8_t> profile_file_bytes(const ST_PROFILE& profile);

// A profile file as read: the bounded profile and the complete macros (malloc blocks, owned).
struct ST_KVX_FILE {
    ST_PROFILE profile{};
    std::vector<ST_MACRO*> macros;
    ST_KVX_FILE() = default;
    ST_KVX_FILE(const ST_KVX_FILE&) = delete;
    ST_KVX_FILE& operator=(const ST_KVX_FILE&) = delete;
    ~ST_KVX_FILE();
};
// Reads the bytes of a profile file: false when they are shorter than a profile or the profile's
// first word is not CFG_NUMBER. The macro list ends at the first record that is not a macro, is
// cut short or claims more than MACRO_MAX_ITEMS events; names end inside their fields.
bool parse_profile_file(const uint8_t* data, size_t size, const ST_DEV* dev, ST_KVX_FILE* out);
