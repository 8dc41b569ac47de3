// The Fenn keyboard apply: a whole-profile apply (key matrix with 20 macros in three blocks, the
// profile block, and either the colour table of a lighting effect or the five groups of per-key
// colour planes) on the emulator's three interfaces at real pacing, reported as the ratio of wall
// time to the protocol's own waits (goal: at most 1.05).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

#include "bench/apply_support.h"
#include "core/config.h"
#include "core/devdefs.h"
#include "core/kbdefs.h"
#include "core/message_ids.h"
#include "core/profile.h"
#include "device/apply_worker.h"
#include "device/fenn/dev_fenn_kb.h"
#include "device/macro_snapshot.h"
#include "platform/hid/hid.h"
#include "platform/hid/sim/sim_host.h"
#include "sim/fenn/fenn_kb_emulator.h"

namespace {

// The waits the protocol itself takes in a whole-profile apply, from what the keyboard got: 30 ms
// at the start; 25 ms between each read request and its fetch; 30 ms after the key matrix is read;
// 50 ms after each macro block and after the key matrix; 30 ms before the profile block is read;
// 20 ms before and 100 ms after the colour table; per colour group 30 ms, then 50 ms after each of
// its two halves; 30 ms before the profile block is written; 30 ms at the end without a progress
// window.
double ProtocolWaitsMs(sim::FennKbEmulator& emu) {
    size_t requests = 0, matrixReads = 0, macroBlocks = 0, tables = 0, halves = 0;
    for (const sim::SimRecord& r : emu.Records().Of(sim::SimRecord::SetFeature)) {
        if (r.bytes.size() == (size_t)FENN_READ_REQUEST_LEN && r.bytes[0] == FENN_ID_CMD) {
            ++requests;
            matrixReads += r.bytes[1] == (FENN_SET_KEY_MATRIX | FENN_READ_BIT);
        }
        if (r.bytes.size() != (size_t)FENN_MAIN_REPORT_LEN || r.bytes[0] != FENN_ID_MAIN) continue;
        macroBlocks += r.bytes[1] == FENN_SET_MACRO_DATA;
        tables += r.bytes[1] == FENN_SET_LED_RGB_TAB;
        halves += r.bytes[1] == FENN_SET_LED_MATRIX;
    }
    return 30 + 25.0 * (double)requests + 30.0 * (double)matrixReads + 50.0 * (double)macroBlocks + 50 + 30 +
           120.0 * (double)tables + 30.0 * (double)(halves / 2) + 50.0 * (double)halves + 30 + 30;
}

// Arg 0: a lighting effect (its colour table is written); 1: the per-key colour effect (five
// groups of planes are written).
void BM_WholeProfileApplyOnEmulator(benchmark::State& state) {
    ST_DEV* dev = bench::LoadSampleDevice("Cedar 104F", true);
    if (!dev || !dev->pVar) {
        state.SkipWithError("sample keyboard missing");
        return;
    }
    const bool perKey = state.range(0) != 0;
    const ST_DEVVAR saved = *dev->pVar;
    if (perKey) dev->pVar->DuduvavIndex = 3;
    gVar.GoWithNoDev = 0;
    hid::sim::SimHost host;
    hid::SetBackend(&host);
    {
        auto emu = std::make_shared<sim::FennKbEmulator>(sim::FennKbEmulator::Config{});
        const std::string node = host.Plug(emu);
        CDevFennKB kb(dev);
        const bool open = hid::HidOpen(node + "&col01", &kb.m_hMain) == hid::HidError::Ok &&
                          hid::HidOpen(node + "&col02", &kb.m_hCmd) == hid::HidError::Ok &&
                          hid::HidOpen(node + "&col03", &kb.m_hMusic) == hid::HidError::Ok;
        // Twenty macros of 40 events on keys of the layer the keyboard has: three macro blocks.
        bench::BenchProfile full(dev);
        for (int i = 0; i < 20; ++i) full.AddMacro(i, 0x1000 + i, full.profile->key[0][2 + i * 5]);
        full.profile->kb.nLedIndex = perKey ? 3 : 2;
        ScopedMacroSnapshot scope(&full.macros);
        size_t reports = 0;
        bench::PacedApply run;
        run.prepare = [&] { emu->Records().Clear(); };
        run.apply = [&] {
            const int r = kb.ApplySetting(full.profile.get(), nullptr, APPLY_PROGRESS_MSG, APPLY_WHOLE_PROFILE, 0);
            return open && r == 1 && emu->Records().ProtocolErrors().empty() && emu->WritesOf(FENN_SET_MACRO_DATA) > 0;
        };
        run.waits = [&] {
            reports += emu->Records().Of(sim::SimRecord::SetFeature).size() +
                       emu->Records().Of(sim::SimRecord::GetFeature).size();
            return ProtocolWaitsMs(*emu);
        };
        run.failure = "the apply did not reach the keyboard";
        bench::MeasurePacedApply(state, run);
        state.counters["reports"] = (double)reports / (double)std::max<int64_t>(state.iterations(), 1);
    }
    host.Clear();
    hid::SetBackend(nullptr);
    *dev->pVar = saved;
}
BENCHMARK(BM_WholeProfileApplyOnEmulator)
    ->ArgName("per_key")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
