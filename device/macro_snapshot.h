// The macros an apply may convert. The apply worker copies, on the UI thread, the macros the
// profile's keys use and installs the copies for its own thread while a device converts the
// profile; the UI may edit or delete the library's macros meanwhile. Code that converts a key to a
// device code finds its macro through apply_find_macro, which answers from the copies installed on
// the calling thread, or from the macro store when none are (UI-thread callers).
#pragma once

#include <cstdlib>
#include <map>
#include <memory>

#include "core/macro.h"
#include "core/profile.h"

class CMacroSnapshot {
public:
    CMacroSnapshot() = default;
    CMacroSnapshot(const CMacroSnapshot&) = delete;
    CMacroSnapshot& operator=(const CMacroSnapshot&) = delete;

    // Copies every macro that a class-5 key of any layer of the profile names (UI thread: reads the
    // macro store). Ids without a macro (the library root, deleted macros) are left out.
    void TakeProfileMacros(const ST_PROFILE& profile);
    // Adds a copy of one macro (replacing a copy with the same id). false when memory runs out.
    bool Add(const ST_MACRO* macro);
    // The copy with the id, or null.
    const ST_MACRO* Find(DWORD id) const;
    size_t Count() const { return macros_.size(); }
    void Clear() { macros_.clear(); }

private:
    struct FreeMacro {
        void operator()(ST_MACRO* m) const { std::free(m); }
    };
    std::map<DWORD, std::unique_ptr<ST_MACRO, FreeMacro>> macros_;
};

// Installs a snapshot as the macro source of the calling thread for the scope's lifetime.
class ScopedMacroSnapshot {
public:
    explicit ScopedMacroSnapshot(const CMacroSnapshot* snapshot);
    ~ScopedMacroSnapshot();
    ScopedMacroSnapshot(const ScopedMacroSnapshot&) = delete;
    ScopedMacroSnapshot& operator=(const ScopedMacroSnapshot&) = delete;

private:
    const CMacroSnapshot* previous_;
};

// The macro with the id for a conversion on this thread: from the installed snapshot, else from the
// macro store (get_macro_data). Null for the library root, an unknown id or a macro-less node.
const ST_MACRO* apply_find_macro(DWORD id);
