// A keyboard behind a Moss receiver, at real pacing on the emulator: a whole-profile apply
// through the receiver, reported as the ratio of wall time to the protocol's own waits (goal: at
// most 1.05), and a 378-byte real-time frame (27 packages, 10 ms each: at least 270 ms) measured
// against the exchanges of another receiver's keyboard that run meanwhile, which it must not stall.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "bench/apply_support.h"
#include "core/config.h"
#include "core/devdefs.h"
#include "core/kbdefs.h"
#include "core/macro.h"
#include "core/message_ids.h"
#include "core/profile.h"
#include "device/macro_snapshot.h"
#include "device/moss/dev_moss.h"
#include "platform/base/msgbox.h"
#include "platform/hid/hid.h"
#include "platform/hid/sim/sim_host.h"
#include "sim/moss/moss_emulator.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// One receiver with its keyboard switched on, on the sim host, and the device object serving it.
struct Receiver {
    std::shared_ptr<sim::MossEmulator> emu;
    std::shared_ptr<CDevMoss> dev;
    Receiver(hid::sim::SimHost& host, ST_DEV* rec, WORD pid) {
        sim::MossEmulator::Config c;
        c.pid = pid;
        std::memcpy(c.code, rec->nPsd, 6);
        emu = std::make_shared<sim::MossEmulator>(c);
        const std::string node = host.Plug(emu);
        dev = std::make_shared<CDevMoss>(rec);
        hid::HidHandle h = 0;
        hid::HidOpen(node + "&col01", &h);
        dev->m_hDev = h;
        dev->m_bWireless = LINK_RECEIVER;
        dev->StartService(nullptr);
    }
    ~Receiver() { dev.reset(); }  // the object closes its handle
};

// The waits the protocol itself takes in a whole-profile apply through the receiver, from what
// the receiver got: 15 ms before every package written and 100 ms after every macro block
// (Moss); 200 ms before and 50 ms after the Tarn keyboard's apply; within it WaitTm at the start,
// before the macro block, before each colour group and before the LED block; 50 ms after each
// matrix layer and after the macro block; 120 ms before the colour table; 100 ms before the LED
// write (0x40 set); 30 ms at the end without a progress window. Reads take no wait of their own.
double ProtocolWaitsMs(sim::MossEmulator& emu) {
    size_t packages = 0, layers = 0, groups = 0, tables = 0;
    std::set<int> macroBlocks;
    for (const sim::SimRecord& r : emu.Records().Of(sim::SimRecord::Write)) {
        if (r.bytes.size() < 20) continue;
        const BYTE cmd = r.bytes[1], index = r.bytes[3], sub = r.bytes[4] >> 4;
        if (cmd & 0xC0) continue;  // a read request or a frame without answer
        ++packages;
        if (index != 0) continue;
        layers += cmd == 0x01;
        groups += cmd == 0x02;
        tables += cmd == 0x09;
        if (cmd == 0x03) macroBlocks.insert(sub);
    }
    const double waitTm = gVar.WaitTm;
    return 15.0 * (double)packages + 100.0 * (double)macroBlocks.size() + 200 + 50 +
           waitTm * (double)(2 + groups + (macroBlocks.empty() ? 0 : 1)) + 50.0 * (double)layers +
           (macroBlocks.empty() ? 0 : 50) + 120.0 * (double)tables + 100 + 30;
}

void BM_WholeProfileApplyThroughTheReceiver(benchmark::State& state) {
    ST_DEV* rec = bench::LoadSampleDevice("Elm 104R", true);
    if (!rec || !rec->pVar) {
        state.SkipWithError("sample keyboard missing");
        return;
    }
    gVar.WaitTm = 30;
    gVar.GoWithNoDev = 0;
    hid::sim::SimHost host;
    hid::SetBackend(&host);
    {
        Receiver elm(host, rec, 0x0006);
        bench::FullKeyboardProfile full(rec);
        ScopedMacroSnapshot scope(&full.macros);
        size_t packages = 0;
        bench::PacedApply run;
        run.prepare = [&] {
            full.profile->dwChangedLayers = 0xF;
            full.profile->kb.dwColorSetMask = 0x7;
            elm.emu->Records().Clear();
        };
        run.apply = [&] {
            const int r = elm.dev->ApplySetting(full.profile.get(), nullptr, APPLY_PROGRESS_MSG, 0xFF, 0);
            return r == 1 && !elm.emu->Matrix(0).empty();
        };
        run.waits = [&] {
            packages += elm.emu->Records().Of(sim::SimRecord::Write).size();
            return ProtocolWaitsMs(*elm.emu);
        };
        run.failure = "the apply did not reach the keyboard";
        bench::MeasurePacedApply(state, run);
        state.counters["reports"] = (double)packages / (double)std::max<int64_t>(state.iterations(), 1);
    }
    host.Clear();
    hid::SetBackend(nullptr);
}
BENCHMARK(BM_WholeProfileApplyThroughTheReceiver)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Latencies of another keyboard's exchanges (ReadPower: one request, one answer through its own
// receiver and reader thread), in ms.
struct Latencies {
    std::vector<double> ms;
    double Mean() const {
        double s = 0;
        for (double v : ms) s += v;
        return ms.empty() ? 0 : s / (double)ms.size();
    }
    double Max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    double Percentile(double p) const {
        if (ms.empty()) return 0;
        std::vector<double> v = ms;
        const size_t k = std::min(v.size() - 1, (size_t)(p / 100.0 * (double)v.size()));
        std::nth_element(v.begin(), v.begin() + (std::ptrdiff_t)k, v.end());
        return v[k];
    }
};

void BM_RealTimeFrameBesideAnotherDevice(benchmark::State& state) {
    ST_DEV* elmRec = bench::LoadSampleDevice("Elm 104R", true);
    ST_DEV* duneRec = bench::LoadSampleDevice("Dune 104W", true);
    if (!elmRec || !duneRec) {
        state.SkipWithError("sample keyboards missing");
        return;
    }
    hid::sim::SimHost host;
    hid::SetBackend(&host);
    {
        Receiver elm(host, elmRec, 0x0006), dune(host, duneRec, 0x0005);
        std::vector<BYTE> frame(378);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = (BYTE)i;
        auto exchange = [&](Latencies& l) {
            BYTE level = 0, charging = 0;
            const auto t0 = Clock::now();
            const int r = dune.dev->ReadPower(&level, &charging);
            l.ms.push_back(MsSince(t0));
            return r == 1;
        };
        Latencies idle, busy;
        for (int i = 0; i < 2000; ++i) exchange(idle);
        double frameMs = 0;
        bool ok = true;
        for (auto _ : state) {
            std::atomic<bool> done{false};
            int sent = 0;
            const auto t0 = Clock::now();
            std::thread music([&] {
                sent = elm.dev->SetRealData(frame.data(), (int32_t)frame.size(), 0);
                done = true;
            });
            while (!done.load()) ok = exchange(busy) && ok;
            music.join();
            frameMs += MsSince(t0);
            ok = ok && sent == 1;
        }
        if (!ok) state.SkipWithError("an exchange or the frame failed");
        const double n = (double)std::max<int64_t>(state.iterations(), 1);
        state.counters["frame_ms"] = frameMs / n;
        state.counters["frame_protocol_ms"] = 10.0 * (double)((frame.size() + 13) / 14);
        state.counters["other_idle_mean_ms"] = idle.Mean();
        state.counters["other_idle_p99_ms"] = idle.Percentile(99);
        state.counters["other_idle_max_ms"] = idle.Max();
        state.counters["other_busy_mean_ms"] = busy.Mean();
        state.counters["other_busy_p99_ms"] = busy.Percentile(99);
        state.counters["other_busy_max_ms"] = busy.Max();
        state.counters["other_exchanges"] = (double)busy.ms.size() / n;
    }
    host.Clear();
    hid::SetBackend(nullptr);
}
BENCHMARK(BM_RealTimeFrameBesideAnotherDevice)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
