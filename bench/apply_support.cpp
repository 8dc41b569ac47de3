/*
 * Supplies sample devices and macro-filled profiles, and times applies against the waits their
 * protocol demands. A device found in gDevList seeds a BenchProfile, whose keys refer to its
 * macros by id. MeasurePacedApply touches neither and works only through the callbacks of
 * PacedApply.
 */
#include "bench/apply_support.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/devdefs.h"
#include "core/kbdefs.h"
#include "core/macro.h"
#include "platform/base/msgbox.h"

namespace bench {

ST_DEV* LoadSampleDevice(const char* name, bool keyboard) {
    static bool loaded[2] = {false, false};
    // Each kind is scanned on its first request; later calls go straight to the lookup below.
    if (!loaded[keyboard]) {
        base::RecordingMessageSink quiet;
        if (keyboard) {
            scan_ini_folder(std::string(QUILL_SOURCE_DIR) + "/data/Dev/kb", &ReadDeviceIni, 1);
            for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
                if (d->nDevType == DEV_TYPE_KEYBOARD) ReadKeyboardIni(kb_ini_path(d), d);
        } else {
            scan_ini_folder(std::string(QUILL_SOURCE_DIR) + "/data/Dev/ms", &ReadDeviceIni, 0);
        }
        loaded[keyboard] = true;
    }
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->szName == name) return d;
    return nullptr;
}

BenchProfile::BenchProfile(ST_DEV* dev) { make_profile(profile.get(), "Bench", dev); }

void BenchProfile::AddMacro(int i, DWORD id, ST_KEYINFO& key) {
    std::vector<BYTE> buf(MACRO_HEAD_SIZE + 12 * 40, 0);
    ST_MACRO* m = reinterpret_cast<ST_MACRO*>(buf.data());
    m->dwMagic = MACRO_MAGIC;
    m->dwID = id;
    for (int c = 0; c < 12; ++c) m->szName[c] = (char16_t)('a' + (i + c) % 26);
    m->nItemNum = 40;
    // Events pair up on one code, first with 1, then with 0: e = 2 and 3 both give 0x42, and the
    // last pair gives 0x54.
    for (int e = 0; e < 40; ++e)
        macro_items(m)[e] = ST_MACRO_ITEM{(WORD)(0x41 + e / 2 % 26), (WORD)(e % 2 ? 0 : 1), 15, 0};
    macros.Add(m);
    key.dwFunID = 5u << 24;
    key.dwMacroID = id;
    key.nRepeat = 1;
}

FullKeyboardProfile::FullKeyboardProfile(ST_DEV* dev) : BenchProfile(dev) {
    // Macro 7 lands in layer 7 / 5 = 1 on key 10 + (7 % 5) * 7 = 24.
    for (int i = 0; i < 20; ++i) AddMacro(i, 0x1000 + i, profile->key[i / 5][10 + (i % 5) * 7]);
    profile->dwChangedLayers = 0xF;
}

void MeasurePacedApply(benchmark::State& state, const PacedApply& run) {
    double wall = 0, protocol = 0;
    for (auto _ : state) {
        run.prepare();
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = run.apply();
        const auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError(run.failure);
            break;
        }
        wall += std::chrono::duration<double, std::milli>(t1 - t0).count();
        protocol += run.waits();
    }
    // At least 1, so the means below stay defined when no iteration was counted.
    const double n = (double)std::max<int64_t>(state.iterations(), 1);
    state.counters["wall_ms"] = wall / n;
    state.counters["protocol_ms"] = protocol / n;
    state.counters["ratio"] = protocol > 0 ? wall / protocol : 0;
}

}  // namespace bench
