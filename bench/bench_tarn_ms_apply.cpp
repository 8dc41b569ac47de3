// The Tarn mouse apply: a whole profile (reset, keys with macros, lighting and DPI, pointer
// settings, on-board profile) on the emulator at real pacing, with the reader thread running, so
// that every package waits for a bad-sum notice as on the device. Reported as the ratio of wall
// time to the protocol's own waits (goal: at most 1.05).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/apply_support.h"
#include "core/config.h"
#include "core/devdefs.h"
#include "core/macro.h"
#include "core/profile.h"
#include "device/apply_worker.h"
#include "device/macro_snapshot.h"
#include "device/tarn_ms/dev_tarn_ms.h"
#include "device/tarn_ms/tarn_ms_apply.h"
#include "platform/base/msgbox.h"
#include "platform/hid/hid.h"
#include "platform/hid/sim/sim_host.h"
#include "platform/sys/pointer_settings.h"
#include "sim/tarn_ms/tarn_ms_emulator.h"

namespace {

// The default profile with a macro of 40 events on six of the eight buttons of the first layer, and
// four DPI levels.
struct FullProfile : bench::BenchProfile {
    explicit FullProfile(ST_DEV* dev) : BenchProfile(dev) {
        for (int i = 0; i < 6; ++i) AddMacro(i, 0x2000 + i, profile->key[0][2 + i]);
        ST_MSLIGHT& ms = profile->ms;
        ms.nDpiLevels = 4;
        const DWORD dpi[4] = {800, 1600, 3200, 6400};
        for (int i = 0; i < 4; ++i) ms.dpiLevel[i].nDpiX = ms.dpiLevel[i].nDpiY = dpi[i];
        profile->dwChangedLayers = 1;
    }
};

void BM_WholeProfileApplyOnEmulator(benchmark::State& state) {
    ST_DEV* dev = bench::LoadSampleDevice("Gale M25", false);
    if (!dev) {
        state.SkipWithError("sample mouse missing");
        return;
    }
    dev->nSensorId = 0x3389;
    dev->nCurOnBoard = 1;
    gVar.GoWithNoDev = 0;
    // The pointer settings are recorded, never written to the desktop.
    sys::ScopedPointerSettings pointer(std::make_shared<sys::RecordingPointerSettings>());
    hid::sim::SimHost host;
    hid::SetBackend(&host);
    sim::TarnMsEmulator::Config cfg;
    auto emu = std::make_shared<sim::TarnMsEmulator>(cfg);
    std::string node = host.Plug(emu);
    auto ms = std::make_shared<CDevTarnMS>(dev);
    hid::HidHandle h = 0;
    hid::HidOpen(node + "&col02", &h);
    ms->m_hDev = h;
    ms->m_bWireless = LINK_WIRED;
    ms->StartService(nullptr);
    FullProfile full(dev);
    ScopedMacroSnapshot scope(&full.macros);
    bench::PacedApply run;
    run.prepare = [&] {
        full.profile->dwChangedLayers = 1;
        emu->Records().Clear();
    };
    run.apply = [&] {
        return tarn_ms_apply_setting(ms.get(), full.profile.get(), nullptr, APPLY_PROGRESS_MSG, APPLY_WHOLE_PROFILE,
                                     0) == 1;
    };
    // The protocol's own waits: 20 ms pacing and the 30 ms wait for a bad-sum notice for each
    // package sent, 20 ms pacing before each fetch; 30 ms after marking the object as applying,
    // before the matrix, the macro buffer, the general block's read and write and the on-board
    // profile; 30 ms at the end without a progress window.
    run.waits = [&] {
        const size_t sent = emu->Records().Of(sim::SimRecord::SetFeature).size();
        const size_t fetched = emu->Records().Of(sim::SimRecord::GetFeature).size();
        state.counters["reports"] = (double)sent;
        return 50.0 * (double)sent + 20.0 * (double)fetched + 7 * 30;
    };
    bench::MeasurePacedApply(state, run);
    ms->StopService();
    ms.reset();
    host.Clear();
    hid::SetBackend(nullptr);
}
BENCHMARK(BM_WholeProfileApplyOnEmulator)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
