// The key pages' keyboard picture: a full repaint of a 144-key picture, in key-picking mode with
// every key marked and one hovered, and in lighting mode with every key lit, unscaled and at the
// largest scale level (1.8). Goal: at most bench_ui's BM_PaintFullWindowHeadless of the same run
// (about 2.1 ms in a release build).
#include <benchmark/benchmark.h>

#include "controls/ui_helpers.h"
#include "core/config.h"
#include "pages/keys/kb_color_dlg.h"
#include "platform/ui/ui.h"

namespace {

constexpr int kW = 1130, kH = 300;

// 144 keys in 8 rows of 18, each 56 x 30 with a 6-px gap, over an opaque page and key picture.
void SetUpPicture(CKBColorDlg& pic, CWnd& page, int mode, bool scaled) {
    ST_KBPICTURE_SETUP setup;
    setup.nMode = mode;
    setup.clrOver = RGB(255, 255, 0);
    setup.clrSel = RGB(0, 255, 255);
    for (int i = 0; i < KB_MAX_KEYS; ++i) {
        const int x = 8 + (i % 18) * 62, y = 8 + (i / 18) * 36;
        setup.keys[i].rc = RECT{x, y, x + 56, y + 30};
        setup.keys[i].nCode = 'A' + i % 26;
        setup.keys[i].nBright = 255;
        setup.keys[i].clr = RGB(i * 7 % 256, i * 13 % 256, i * 29 % 256);
        setup.keys[i].nMark = mode == KB_PICTURE_PICK ? 1 : 0;
    }
    setup.nKeyNum = KB_MAX_KEYS;
    pic.Setup(setup);
    pic.SetMode(mode);
    pic.SetMarkStyle(RGB(255, 0, 0), 1);
    static const ui::Bitmap bkg(kW, kH, ui::MakeArgb(255, 30, 30, 34)), keys(kW, kH, ui::MakeArgb(255, 50, 50, 56));
    pic.CropImage(&keys, &bkg, RECT{0, 0, kW, kH});
    pic.MoveWindow(0, 0, kW, kH, FALSE);
    if (scaled) {
        gVar.nScaleLevel = 3;
        gScaleFactor = 1.8f;
        pic.ScaleLayout();
        pic.MoveWindow(0, 0, (int)(kW * 1.8f), (int)(kH * 1.8f), FALSE);
    }
    pic.SelectKey(40);
    (void)page;
}

void BM_RepaintKeyPicture(benchmark::State& state) {
    ui::Initialize(ui::PresenterKind::Headless);
    const int mode = state.range(0) ? KB_PICTURE_LIGHT : KB_PICTURE_PICK;
    const bool scaled = state.range(1) != 0;
    {
        CWnd page;
        page.CreateEx(0, "page", WS_POPUP | WS_VISIBLE, RECT{0, 0, 2100, 600}, nullptr, 0);
        CKBColorDlg pic;
        pic.CreatePicture(&page);
        SetUpPicture(pic, page, mode, scaled);
        // The pointer over a key: the hovered key is outlined too.
        pic.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(scaled ? 130 : 70, scaled ? 40 : 20));
        for (auto _ : state) benchmark::DoNotOptimize(pic.Render());
        pic.DestroyWindow();
        page.DestroyWindow();
    }
    gVar.nScaleLevel = 0;
    gScaleFactor = 1.4f;
    ui::Shutdown();
}
BENCHMARK(BM_RepaintKeyPicture)
    ->ArgNames({"light", "scaled"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
