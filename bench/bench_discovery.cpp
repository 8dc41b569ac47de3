// Discovery over a table of 50 HID interfaces on the simulated backend: 16 Tarn keyboards (media
// and command collections, half of them with a device code to check) and 18 plain interfaces of
// other devices. The protocol's own waits (30 ms after opening a keyboard, the code request's
// pacing) run on the virtual clock, so the time measured is discovery's own work: enumeration,
// one open per interface, the classification and the code exchanges.
//  - BM_FindOurDevice_Cold: every keyboard is found anew (the device objects are dropped between
//    runs, outside the timing);
//  - BM_FindOurDevice_Steady: the keyboards stay found; each run checks that they still answer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/config.h"
#include "core/devlist.h"
#include "core/log.h"
#include "device/discovery.h"
#include "platform/base/clock.h"
#include "platform/hid/hid.h"
#include "platform/hid/sim/sim_host.h"
#include "sim/tarn_kb/tarn_kb_emulator.h"

namespace {

void NoLog(const char*, ...) {}

class Owner : public CDeviceOwner {
public:
    HWND GetOwnerWindow() override { return nullptr; }
    ST_DEV* GetCurSettingDev() override { return nullptr; }
    ST_PROFILE* GetCurProfile() override { return nullptr; }
    ST_PROFILE* GetDevProfile(ST_DEV*, DWORD) override { return nullptr; }
    base::Event* GetApplyDoneEvent() override { return nullptr; }
    void RunOnUiThread(const std::function<void()>& fn) override { fn(); }
    void RemoveDeviceFromStrip(ST_DEV*) override {}
    void StartSyncTimer() override {}
};

// A mouse's plain interface: buttons and axes, 4-byte input.
class PlainMouse : public hid::sim::SimInterface {
public:
    PlainMouse(WORD vid, WORD pid)
        : SimInterface(vid, pid, 0x0100,
                       {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01,
                        0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30,
                        0x09, 0x31, 0x09, 0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x03, 0x81, 0x06, 0xC0}) {}
};

struct Rig {
    hid::sim::SimHost host;
    base::ScopedVirtualClock clock;
    Owner owner;
    LogFn savedLog = pfnLog;
    Rig() {
        pfnLog = &NoLog;
        hid::SetBackend(&host);
        destroy_device_registry();
        reset_discovery_state();
        gVar.Suwnd = 0;
        for (int i = 0; i < 16; ++i) {
            sim::TarnKbEmulator::Config c;
            c.pid = (WORD)(0x0100 + i);
            c.protocol = 24;
            BYTE code[6] = {0x51, (BYTE)i, 0x52, 0x53, 0x00, 0x01};
            if (i % 2) std::memcpy(c.code, code, 6);
            host.Plug(std::make_shared<sim::TarnKbEmulator>(c));
            ST_DEV r;
            r.szName = r.szShortName = "KB" + std::to_string(i);
            r.VID = 0x1209;
            r.PID = c.pid;
            r.nFw = FW_TARN_KB;
            r.nDevType = DEV_TYPE_KEYBOARD;
            if (i % 2) std::memcpy(r.nPsd, code, 6);
            gDevList.Add(std::move(r));
        }
        for (int i = 0; i < 18; ++i) host.Plug(std::make_shared<PlainMouse>(0x046D, (WORD)(0xC000 + i)));
    }
    ~Rig() {
        destroy_device_registry();
        reset_discovery_state();
        hid::SetBackend(nullptr);
        pfnLog = savedLog;
    }
};

void BM_FindOurDevice_Cold(benchmark::State& state) {
    Rig rig;
    int32_t n = 0;
    for (auto _ : state) {
        FindOurDevice(&n, &rig.owner, 0);
        state.PauseTiming();
        if (n != 16) state.SkipWithError("not every keyboard was found");
        for (ST_DEV* d : gDevList.list.Items<ST_DEV>()) d->pHidDev.reset();
        gDevList.pCurDev = nullptr;
        state.ResumeTiming();
    }
    state.counters["interfaces"] = 50;
}
BENCHMARK(BM_FindOurDevice_Cold)->Unit(benchmark::kMillisecond);

void BM_FindOurDevice_Steady(benchmark::State& state) {
    Rig rig;
    int32_t n = 0;
    FindOurDevice(&n, &rig.owner, 0);
    if (n != 16) state.SkipWithError("not every keyboard was found");
    for (auto _ : state) {
        FindOurDevice(&n, &rig.owner, 0);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_FindOurDevice_Steady)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
