// The HID layer and the Tarn keyboard transport:
//  - one feature round trip (request and fetch) through the simulated backend's handle interface;
//  - parsing report descriptors (a boot keyboard and a Tarn keyboard's vendor interface);
//  - the Tarn keyboard's whole block write and read-back on the emulator at real pacing, reported
//    as the ratio of wall time to the sum of the waits the protocol demands (goal: at most 1.05).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "core/devlist.h"
#include "device/tarn_kb/dev_tarn_kb.h"
#include "platform/hid/hid.h"
#include "platform/hid/report_descriptor.h"
#include "platform/hid/sim/sim_host.h"
#include "sim/emulator.h"
#include "sim/tarn_kb/tarn_kb_emulator.h"

namespace {

struct Rig {
    hid::sim::SimHost host;
    std::shared_ptr<sim::TarnKbEmulator> emu;
    hid::HidHandle h = 0;
    explicit Rig(int protocol) {
        hid::SetBackend(&host);
        sim::TarnKbEmulator::Config cfg;
        cfg.protocol = protocol;
        emu = std::make_shared<sim::TarnKbEmulator>(cfg);
        std::string node = host.Plug(emu);
        hid::HidOpen(node + "&col02", &h);
    }
    ~Rig() {
        hid::HidClose(h);
        hid::SetBackend(nullptr);
    }
};

void BM_SimFeatureRoundTrip(benchmark::State& state) {
    Rig rig(24);
    BYTE req[520] = {6, 0x84, 0, 0, 1, 0, 128, 0};
    BYTE ans[520];
    for (auto _ : state) {
        hid::HidSetFeature(rig.h, req, 520);
        ans[0] = 6;
        hid::HidGetFeature(rig.h, ans, 520);
        benchmark::DoNotOptimize(ans[8]);
        rig.emu->Records().Clear();
    }
}
BENCHMARK(BM_SimFeatureRoundTrip);

void BM_ParseReportDescriptor(benchmark::State& state) {
    const std::vector<BYTE> vendor = sim::TarnKbEmulator::VendorDescriptor(26, true);
    sim::BootKeyboardInterface boot(0x1209, 1, 1);
    const std::vector<BYTE>& kb = boot.Descriptor();
    for (auto _ : state) {
        hid::ParsedDescriptor a, b;
        hid::ParseReportDescriptor(vendor.data(), vendor.size(), &a);
        hid::ParseReportDescriptor(kb.data(), kb.size(), &b);
        benchmark::DoNotOptimize(a.collections.size() + b.collections.size());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(vendor.size() + kb.size()));
}
BENCHMARK(BM_ParseReportDescriptor);

// Every block of the keyboard written and read back: 4 matrix layers of 576 bytes, a 2048-byte
// macro block, 5 colour groups, the 512-byte colour table and the LED block.
void BM_TarnWholeBlocksRealPacing(benchmark::State& state) {
    Rig rig(24);
    ST_DEV rec;
    rec.nFw = FW_TARN_KB;
    CDevTarnKB dev(&rec);
    dev.m_hDev = rig.h;
    std::vector<BYTE> layer(576, 1), macro(2048, 2), group(378, 3), table(512, 4), led(128, 5), back(2048);
    led[126] = 0x5A;
    led[127] = 0xA5;
    auto packages = [](int n) { return (n + 511) / 512; };
    const int writePackages = 4 * packages(576) + packages(2048) + 5 * packages(378) + packages(512) + packages(128);
    // A write package waits 20 ms before it goes; a read package 20 ms before its request and
    // 20 ms before its fetch.
    const double protocolMs = writePackages * 20.0 + writePackages * 40.0;
    double wallMs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int l = 0; l < 4; ++l) dev.SetMatrix(l, layer.data(), 576);
        dev.SetMacro(macro.data(), 2048);
        for (int g = 0; g < 5; ++g) dev.SetGame(g, group.data(), 378);
        dev.SetLedRgbTab(table.data(), 512);
        dev.SetLED(led.data(), 128);
        for (int l = 0; l < 4; ++l) dev.GetMatrix(l, back.data(), 576);
        dev.GetMacro(back.data(), 2048);
        for (int g = 0; g < 5; ++g) dev.GetGame(g, back.data(), 378);
        dev.GetLedRgbTab(back.data(), 512);
        dev.GetLED(back.data(), 128);
        wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        rig.emu->Records().Clear();
    }
    dev.m_hDev = 0;
    state.counters["protocol_ms"] = protocolMs;
    state.counters["wall_to_protocol"] = wallMs / (protocolMs * (double)state.iterations());
}
BENCHMARK(BM_TarnWholeBlocksRealPacing)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
