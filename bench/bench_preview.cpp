// The lighting preview's step on a 104-key picture (Alder 104), for every effect id: a step must
// stay well under the 10 ms period of the fastest effects (goal: below 0.2 ms); and one repaint of
// the keyboard picture with every key lit (goal: below 4 ms).
#include <benchmark/benchmark.h>

#include "core/config.h"
#include "pages/keys/kb_color_dlg.h"
#include "pages/lighting/effect_preview.h"
#include "platform/base/msgbox.h"
#include "platform/ui/ui.h"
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

// A repaint of the picture in lighting mode with all its keys lit, over a page background and a
// key image of the picture's size (headless window layer).
void BM_PictureRepaint(benchmark::State& state) {
    if (!ui::Initialize(ui::PresenterKind::Headless)) {
        state.SkipWithError("no window layer");
        return;
    }
    const ST_DEVVAR& var = Alder();
    {
        CWnd page;
        page.CreateEx(0, "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1124, 650}, nullptr, 0);
        CKBColorDlg pic;
        pic.CreatePicture(&page);
        auto setup = std::make_unique<ST_KBPICTURE_SETUP>();
        setup->nMode = KB_PICTURE_LIGHT;
        setup->nKeyNum = var.nKeyNum;
        for (int i = 0; i < var.nKeyNum; ++i) {
            setup->keys[i].rc = var.rcKey[i];
            setup->keys[i].nCode = keyinfo_to_vk(var.stKeyInfo[0][i]);
            setup->keys[i].nBright = 200;
            setup->keys[i].clr = RGB(40 + i, 255 - i, 128);
        }
        pic.Setup(*setup);
        ui::Bitmap bkg(1124, 650, ui::MakeArgb(255, 30, 30, 32)), keys(900, 300, ui::MakeArgb(255, 60, 60, 64));
        pic.CropImage(&keys, &bkg, RECT{20, 80, 920, 380});
        pic.MoveWindow(20, 80, 900, 300, FALSE);
        pic.ShowWindow(SW_SHOW);
        // Through the window layer: invalidated and its WM_PAINT dispatched, as the timer's step does.
        MSG m;
        for (auto _ : state) {
            pic.Invalidate(TRUE);
            while (PeekMessage(&m, PM_REMOVE)) DispatchMessage(&m);
        }
        pic.DestroyWindow();
        page.DestroyWindow();
    }
    ui::Shutdown();
}

}  // namespace

BENCHMARK(BM_PictureRepaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewStep)->Apply(Kinds)->ArgNames({"kind", "option"});
BENCHMARK_MAIN();
