// The apply worker's request slot, cleared and read directly by the settings windows' tests (no
// worker runs in them, so a request stays in the slot until the test looks).
#pragma once

#include <mutex>
#include <optional>

#include "device/apply_worker.h"

struct ApplySlot {
    static void ClearSlot() {
        std::lock_guard<std::mutex> g(g_ApplyReq.lock);
        g_ApplyReq.pending.clear();
    }
    // The pending requests' flags together; none when no request is pending.
    static std::optional<DWORD> Slot() {
        std::lock_guard<std::mutex> g(g_ApplyReq.lock);
        if (g_ApplyReq.pending.empty()) return std::nullopt;
        DWORD flags = 0;
        for (const ST_APPLYPENDING& p : g_ApplyReq.pending) flags |= p.nFlag;
        return flags;
    }
};
