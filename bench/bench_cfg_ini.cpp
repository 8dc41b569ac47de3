// Loading Cfg.ini into gVar: cold (every file parsed anew) and cached (parsed once, keys looked up).
#include <benchmark/benchmark.h>

#include "core/config.h"
#include "core/log.h"
#include "platform/base/ini.h"

static void BM_LoadCfgIniCold(benchmark::State& state) {
    szAppDir = std::string(QUILL_SOURCE_DIR) + "/data/";
    for (auto _ : state) {
        base::IniFlushCache();
        gVar = ST_GVAR{};
        LoadCfgIni();
        benchmark::DoNotOptimize(gVar.ItemH);
    }
}
BENCHMARK(BM_LoadCfgIniCold);

static void BM_LoadCfgIniCached(benchmark::State& state) {
    szAppDir = std::string(QUILL_SOURCE_DIR) + "/data/";
    LoadCfgIni();
    for (auto _ : state) {
        gVar = ST_GVAR{};
        LoadCfgIni();
        benchmark::DoNotOptimize(gVar.ItemH);
    }
}
BENCHMARK(BM_LoadCfgIniCached);

BENCHMARK_MAIN();
