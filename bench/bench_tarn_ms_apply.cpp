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

ST_DEV* LoadMouse(const char* name) {
    static bool loaded = false;
    if (!loaded) {
        base::RecordingMessageSink quiet;
        scan_ini_folder(std::string(QUILL_SOURCE_DIR) + "/data/Dev/ms", &ReadDeviceIni, 0);
        loaded = true;
    }
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->szName == name) return d;
    return nullptr;
}

struct FreeBlock {
    void operator()(void* p) const { std::free(p); }
};

// The default profile with a macro of 40 events on six of the eight buttons of the first layer, and
// four DPI levels.
struct FullProfile {
    std::unique_ptr<ST_PROFILE, FreeBlock> profile{static_cast<ST_PROFILE*>(std::calloc(1, sizeof(ST_PROFILE)))};
    CMacroSnapshot macros;
    explicit FullProfile(ST_DEV* dev) {
        make_profile(profile.get(), "Bench", dev);
        std::vector<BYTE> buf(MACRO_HEAD_SIZE + 12 * 40, 0);
        ST_MACRO* m = reinterpret_cast<ST_MACRO*>(buf.data());
        for (int i = 0; i < 6; ++i) {
            std::memset(buf.data(), 0, buf.size());
            m->dwMagic = MACRO_MAGIC;
            m->dwID = 0x2000 + i;
            for (int c = 0; c < 12; ++c) m->szName[c] = (char16_t)('a' + (i + c) % 26);
            m->nItemNum = 40;
            for (int e = 0; e < 40; ++e)
                macro_items(m)[e] = ST_MACRO_ITEM{(WORD)(0x41 + e / 2 % 26), (WORD)(e % 2 ? 0 : 1), 15, 0};
            macros.Add(m);
            ST_KEYINFO& k = profile->key[0][2 + i];
            k.dwFunID = 5u << 24;
            k.dwMacroID = 0x2000 + i;
            k.nRepeat = 1;
        }
        ST_MSLIGHT& ms = profile->ms;
        ms.nDpiLevels = 4;
        const DWORD dpi[4] = {800, 1600, 3200, 6400};
        for (int i = 0; i < 4; ++i) ms.dpiLevel[i].nDpiX = ms.dpiLevel[i].nDpiY = dpi[i];
        profile->dwChangedLayers = 1;
    }
};

void BM_WholeProfileApplyOnEmulator(benchmark::State& state) {
    ST_DEV* dev = LoadMouse("Gale M25");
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
    double wall = 0, protocol = 0;
    int failed = 0;
    for (auto _ : state) {
        full.profile->dwChangedLayers = 1;
        emu->Records().Clear();
        auto t0 = std::chrono::steady_clock::now();
        int r =
            tarn_ms_apply_setting(ms.get(), full.profile.get(), nullptr, APPLY_PROGRESS_MSG, APPLY_WHOLE_PROFILE, 0);
        auto t1 = std::chrono::steady_clock::now();
        if (r != 1) ++failed;
        // The protocol's own waits: 20 ms pacing and the 30 ms wait for a bad-sum notice for each
        // package sent, 20 ms pacing before each fetch; 30 ms after marking the object as applying,
        // before the matrix, the macro buffer, the general block's read and write and the on-board
        // profile; 30 ms at the end without a progress window.
        const size_t sent = emu->Records().Of(sim::SimRecord::SetFeature).size();
        const size_t fetched = emu->Records().Of(sim::SimRecord::GetFeature).size();
        const double waits = 50.0 * (double)sent + 20.0 * (double)fetched + 7 * 30;
        wall += std::chrono::duration<double, std::milli>(t1 - t0).count();
        protocol += waits;
        state.counters["reports"] = (double)sent;
    }
    if (failed) state.SkipWithError("an apply failed");
    state.counters["wall_ms"] = wall / (double)state.iterations();
    state.counters["protocol_ms"] = protocol / (double)state.iterations();
    state.counters["ratio"] = protocol > 0 ? wall / protocol : 0;
    ms->StopService();
    ms.reset();
    host.Clear();
    hid::SetBackend(nullptr);
}
BENCHMARK(BM_WholeProfileApplyOnEmulator)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
