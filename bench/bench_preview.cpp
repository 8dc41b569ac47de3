// The lighting preview's step on a 104-key picture (Alder 104), for every effect id: a step must
// stay well under the 10 ms period of the fastest effects (goal: below 0.2 ms).
#include <benchmark/benchmark.h>

#include "core/config.h"
#include "pages/lighting/effect_preview.h"
#include "platform/base/msgbox.h"
#include "tests/pages/lighting/fake_picture.h"

namespace {

const ST_DEVVAR& Alder() {
    static std::unique_ptr<ST_DEV> rec = LoadAlder104(QUILL_SOURCE_DIR);
    return *rec->pVar;
}

void BM_PreviewStep(benchmark::State& state) {
    const int kind = (int)state.range(0);
    ST_DEVVAR var = Alder();
    var.RGB = 1;
    var.ShowEffect = 0xFFFFFF;
    var.LedOpt[0].nKind = (BYTE)kind;
    gVar.ReactionEffect = 1;
    FakePicture pic(var);
    ST_UNIT_SOURCE source{std::string(QUILL_SOURCE_DIR) + "/data/Cartoon/0", &var};
    ST_LEDPARAM row{};
    row.clr[0] = 0x0000FF;
    row.bOption = state.range(1) != 0;
    EffectBytes block;
    build_led_preview(var, source, 0, row, pic, &block);
    CEffectPreview engine;
    engine.Start(pic, reinterpret_cast<const ST_EFFECT*>(block.data()));
    static const UINT keys[] = {'G', 'H', 'Q', 'P', 32, 'M', 'A', 'L'};
    size_t n = 0;
    for (auto _ : state) {
        // The reactive effects get a key every eight steps.
        if ((n & 7) == 0) engine.OnKeyPress(pic, keys[(n >> 3) % 8], 0);
        benchmark::DoNotOptimize(engine.Step(pic));
        ++n;
    }
}

void Kinds(benchmark::internal::Benchmark* b) {
    for (int kind :
         {1, 2, 3, 5, 7, 8, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 26, 27, 28, 29, 30, 31, 32, 33, 35, 36})
        for (int option : {0, 1}) b->Args({kind, option});
}

}  // namespace

BENCHMARK(BM_PreviewStep)->Apply(Kinds)->ArgNames({"kind", "option"});
BENCHMARK_MAIN();
