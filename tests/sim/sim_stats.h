// The counters of an emulator of a single device, as the emulator tests read them.
#pragma once

#include <gtest/gtest.h>

#include "sim/emulator.h"

namespace simtest {

// The one entry a single device reports; a failure, and an empty entry, when it reports another
// count.
inline sim::SimStats OnlyStats(const sim::SimStatsSource& emu) {
    auto all = emu.Stats();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? sim::SimStats{} : all[0];
}

}  // namespace simtest
