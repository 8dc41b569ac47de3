// Loading every definition of data/Dev: the scan of Dev/ms/ and Dev/kb/ (mouse blocks read at
// once), then each keyboard's KB.ini with its key table and layers, as the first settings windows
// do. Cold: every file parsed anew; cached: the INI files already parsed.
#include <benchmark/benchmark.h>

#include "core/config.h"
#include "core/devdefs.h"
#include "core/kbdefs.h"
#include "platform/base/ini.h"

namespace {

int LoadAll() {
    destroy_device_registry();
    const std::string dev = std::string(QUILL_SOURCE_DIR) + "/data/Dev/";
    scan_definition_folder(dev + "ms/", DEV_TYPE_MOUSE);
    scan_definition_folder(dev + "kb/", DEV_TYPE_KEYBOARD);
    int keys = 0;
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>()) {
        if (d->nDevType != DEV_TYPE_KEYBOARD) continue;
        ReadKeyboardIni(kb_ini_path(d), d);
        if (d->pVar) keys += d->pVar->nKeyNum;
    }
    return keys;
}

void BM_LoadDefinitionsCold(benchmark::State& state) {
    int keys = 0;
    for (auto _ : state) {
        base::IniFlushCache();
        keys = LoadAll();
        benchmark::DoNotOptimize(keys);
    }
    state.counters["models"] = gDevList.list.count;
    state.counters["keys"] = keys;
    destroy_device_registry();
}
BENCHMARK(BM_LoadDefinitionsCold)->Unit(benchmark::kMillisecond);

void BM_LoadDefinitionsCached(benchmark::State& state) {
    LoadAll();
    int keys = 0;
    for (auto _ : state) {
        keys = LoadAll();
        benchmark::DoNotOptimize(keys);
    }
    state.counters["models"] = gDevList.list.count;
    state.counters["keys"] = keys;
    destroy_device_registry();
}
BENCHMARK(BM_LoadDefinitionsCached)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
