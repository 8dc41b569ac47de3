/*
 * Copies the macros a profile's keys name and answers macro lookups for key conversion. A
 * thread-local pointer selects the source, so installing a snapshot on one thread leaves lookups
 * on other threads unchanged. Each scope object saves the pointer it found and puts it back, which
 * lets scopes nest.
 */
#include "device/macro_snapshot.h"

#include <cstring>

#include "core/keytable.h"

namespace {
thread_local const CMacroSnapshot* t_snapshot = nullptr;
}

void CMacroSnapshot::TakeProfileMacros(const ST_PROFILE& profile) {
    for (int layer = 0; layer < PROFILE_LAYERS; ++layer) {
        for (int k = 0; k < PROFILE_KEYS; ++k) {
            const ST_KEYINFO& key = profile.key[layer][k];
            if (keyinfo_class(key) != FUN_CLASS_MACRO || key.dwMacroID == MACRO_ROOT_ID) continue;
            if (macros_.count(key.dwMacroID)) continue;
            const ST_MACRO* m = get_macro_data(key.dwMacroID);
            if (m) Add(m);
        }
    }
}

bool CMacroSnapshot::Add(const ST_MACRO* macro) {
    if (!macro) return false;
    ST_MACRO* copy = copy_macro_data(macro);
    if (!copy) return false;
    // Storing under an id already present frees the older copy, so a pointer that Find returned
    // for it is dead afterwards.
    macros_[copy->dwID] = std::unique_ptr<ST_MACRO, FreeMacro>(copy);
    return true;
}

const ST_MACRO* CMacroSnapshot::Find(DWORD id) const {
    auto it = macros_.find(id);
    return it == macros_.end() ? nullptr : it->second.get();
}

ScopedMacroSnapshot::ScopedMacroSnapshot(const CMacroSnapshot* snapshot) : previous_(t_snapshot) {
    t_snapshot = snapshot;
}

ScopedMacroSnapshot::~ScopedMacroSnapshot() { t_snapshot = previous_; }

const ST_MACRO* apply_find_macro(DWORD id) {
    if (id == MACRO_ROOT_ID) return nullptr;  // the root is a folder: it holds no macro
    if (t_snapshot) return t_snapshot->Find(id);
    return get_macro_data(id);
}
