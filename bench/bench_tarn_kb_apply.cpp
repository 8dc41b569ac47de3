// The Tarn keyboard apply: converting a full profile (four layers of keys, 20 macros, lighting) to
// its device forms, and a whole-profile apply on the emulator at real pacing, reported as the
// ratio of wall time to the protocol's own waits (goal: at most 1.05).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/apply_support.h"
#include "core/config.h"
#include "core/devdefs.h"
#include "core/kbdefs.h"
#include "core/log.h"
#include "core/macro.h"
#include "core/profile.h"
#include "device/macro_snapshot.h"
#include "device/tarn_kb/dev_tarn_kb.h"
#include "device/tarn_kb/tarn_kb_apply.h"
#include "device/tarn_kb/tarn_kb_convert.h"
#include "platform/base/msgbox.h"
#include "platform/hid/hid.h"
#include "platform/hid/sim/sim_host.h"
#include "sim/tarn_kb/tarn_kb_emulator.h"

namespace {

void BM_ConvertFullProfile(benchmark::State& state) {
    ST_DEV* dev = bench::LoadSampleDevice("Alder 104", true);
    if (!dev) {
        state.SkipWithError("sample keyboard missing");
        return;
    }
    dev->pVar->SyncKB = 0;  // its 30 ms pause is protocol pacing, not conversion
    bench::FullKeyboardProfile full(dev);
    ScopedMacroSnapshot scope(&full.macros);
    std::vector<BYTE> block(TARN_MACRO_BLOCK_MAX);
    BYTE groups[5][TARN_GROUP_SIZE];
    BYTE table[TARN_COLOR_TABLE_CRC_SIZE];
    BYTE cfg[TARN_LED_BLOCK];
    for (auto _ : state) {
        TarnMatrix matrix = {};
        int size = dev->pVar->nMacroBufferSize, count = 0;
        FillMatrix(matrix, &size, dev, full.profile.get(), block.data(), &count);
        for (int g = 0; g < 5; ++g) fill_color_group(groups[g], dev, full.profile.get(), g, 128);
        fill_color_table(table, dev, full.profile.get());
        std::memset(cfg, 0, sizeof cfg);
        FillCfg_SideLED(cfg, dev, full.profile.get(), 0xFF, false);
        benchmark::DoNotOptimize(matrix);
        benchmark::DoNotOptimize(count);
        benchmark::DoNotOptimize(groups);
    }
}
BENCHMARK(BM_ConvertFullProfile);

void BM_WholeProfileApplyOnEmulator(benchmark::State& state) {
    ST_DEV* dev = bench::LoadSampleDevice("Alder 104", true);
    if (!dev) {
        state.SkipWithError("sample keyboard missing");
        return;
    }
    dev->pVar->SyncKB = 0;  // keeps the sum of waits below free of FillMatrix's 30 ms
    gVar.WaitTm = 30;
    gVar.GoWithNoDev = 0;
    hid::sim::SimHost host;
    hid::SetBackend(&host);
    sim::TarnKbEmulator::Config cfg;
    cfg.protocol = dev->nFw;
    auto emu = std::make_shared<sim::TarnKbEmulator>(cfg);
    std::string node = host.Plug(emu);
    CDevTarnKB kb(dev);
    hid::HidHandle h = 0;
    hid::HidOpen(node + "&col02", &h);
    kb.m_hDev = h;
    bench::FullKeyboardProfile full(dev);
    ScopedMacroSnapshot scope(&full.macros);
    bench::PacedApply run;
    run.prepare = [&] {
        full.profile->dwChangedLayers = 0xF;
        full.profile->kb.dwColorSetMask = 0x7;
        emu->Records().Clear();
    };
    run.apply = [&] {
        int r = tarn_kb_apply_setting(&kb, full.profile.get(), nullptr, APPLY_PROGRESS_MSG, 0xFF, 0);
        benchmark::DoNotOptimize(r);
        return true;
    };
    // The protocol's own waits: 20 ms before each package sent and before each fetch; WaitTm at the
    // start, before the macro block, before each of the 3 colour groups (0xFF holds the reset bit)
    // and before the LED block; 50 ms after each matrix layer and after the macro block; 120 ms
    // before the colour table; 100 ms before the LED write (0x40 set); 30 ms at the end without a
    // progress window.
    run.waits = [&] {
        size_t reports =
            emu->Records().Of(sim::SimRecord::SetFeature).size() + emu->Records().Of(sim::SimRecord::GetFeature).size();
        return 20.0 * (double)reports + 6 * gVar.WaitTm + 4 * 50 + 50 + 120 + 100 + 30;
    };
    bench::MeasurePacedApply(state, run);
    kb.m_hDev = 0;
    hid::HidClose(h);
    host.Clear();
    hid::SetBackend(nullptr);
}
BENCHMARK(BM_WholeProfileApplyOnEmulator)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
