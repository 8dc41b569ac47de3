// What the real-pacing apply benchmarks share: the sample devices, a profile holding macros, and
// the timing of one whole-profile apply per iteration against the protocol's own waits.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "core/profile.h"
#include "device/macro_snapshot.h"

namespace bench {

// The sample device called `name` from data/Dev/kb (keyboards, with their keyboard files) or
// data/Dev/ms (mice), read once per kind; nullptr when there is none.
ST_DEV* LoadSampleDevice(const char* name, bool keyboard);

struct FreeBlock {
    void operator()(void* p) const { std::free(p); }
};

// The default profile of a device, and the macros its keys name.
struct BenchProfile {
    std::unique_ptr<ST_PROFILE, FreeBlock> profile{static_cast<ST_PROFILE*>(std::calloc(1, sizeof(ST_PROFILE)))};
    CMacroSnapshot macros;
    explicit BenchProfile(ST_DEV* dev);
    // Adds macro number `i` (40 events, a 12-letter name) under `id` and puts it on `key`.
    void AddMacro(int i, DWORD id, ST_KEYINFO& key);
};

// The default keyboard profile with a macro on five keys of each layer (20 macros of 40 events).
struct FullKeyboardProfile : BenchProfile {
    explicit FullKeyboardProfile(ST_DEV* dev);
};

// One iteration of a paced apply: `prepare` runs untimed before it, `apply` is timed at the wall
// and returns false when the apply failed, `waits` gives the protocol's own waits of that apply
// in ms, untimed. The first failure skips the benchmark with `failure`. Sets the counters
// wall_ms, protocol_ms (means per iteration) and ratio (wall time to protocol waits).
struct PacedApply {
    std::function<void()> prepare;
    std::function<bool()> apply;
    std::function<double()> waits;
    const char* failure = "an apply failed";
};
void MeasurePacedApply(benchmark::State& state, const PacedApply& run);

}  // namespace bench
