// The key pages' keyboard picture and key marks.
//
// BM_RepaintKeyPicture: a repaint of a 144-key picture through the window layer (invalidated, its
// WM_PAINT dispatched, as bench_ui's BM_PaintFullWindowHeadless does), in key-picking mode with
// every key marked, one hovered and one selected, and in lighting mode with every key lit,
// unscaled and at the largest scale level (1.8). Goal: at most BM_PaintFullWindowHeadless of the
// same run (about 2.1 ms in a release build). BM_RenderKeyPicture is the same picture read back
// as a bitmap (what the tests and snapshots take), for comparison. BM_FirstPaintKeyPicture is the
// repaint of a picture that was out of view, which composes its picture again (a page shown again).
//
// BM_RefreshKeyMarks: the key page's mark refresh over 144 keys with the function icons loaded,
// every key's icon changing on each call (two layers of different functions taken in turn).
// Goal: under 0.5 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/sample_keyboards.h"
#include "controls/key_functions.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/devlist.h"
#include "core/kbdefs.h"
#include "core/keytable.h"
#include "core/macro.h"
#include "device/discovery.h"
#include "device/tarn_kb/dev_tarn_kb.h"
#include "pages/keys/kb_color_dlg.h"
#include "pages/keys/key_dlg.h"
#include "pages/keys/key_pages.h"
#include "pages/macros/macro_pages.h"
#include "pages/mouse/mouse_pages.h"
#include "platform/base/files.h"
#include "platform/ui/ui.h"
#include "shell/setting_kb_dlg.h"

namespace {

constexpr int kW = 1130, kH = 300;

// 144 keys in 8 rows of 18, each 56 x 30 with a 6-px gap, over an opaque page and key picture.
void SetUpPicture(CKBColorDlg& pic, int mode, bool scaled) {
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
    pic.ShowWindow(SW_SHOW);
}

// Runs body with a picture set up as the arguments say (light, scaled), on a visible page.
template <class Body>
void WithPicture(benchmark::State& state, Body body) {
    if (!ui::Initialize(ui::PresenterKind::Headless)) return state.SkipWithError("no window layer");
    const int mode = state.range(0) ? KB_PICTURE_LIGHT : KB_PICTURE_PICK;
    const bool scaled = state.range(1) != 0;
    {
        CWnd page;
        page.CreateEx(0, "page", WS_POPUP | WS_VISIBLE, RECT{0, 0, 2100, 600}, nullptr, 0);
        CKBColorDlg pic;
        pic.CreatePicture(&page);
        SetUpPicture(pic, mode, scaled);
        // The pointer over a key: the hovered key is outlined too.
        pic.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(scaled ? 130 : 70, scaled ? 40 : 20));
        body(pic);
        pic.DestroyWindow();
        page.DestroyWindow();
    }
    gVar.nScaleLevel = 0;
    gScaleFactor = 1.4f;
    ui::Shutdown();
}

void BM_RepaintKeyPicture(benchmark::State& state) {
    WithPicture(state, [&](CKBColorDlg& pic) {
        MSG m;
        for (auto _ : state) {
            pic.Invalidate(FALSE);
            while (PeekMessage(&m, PM_REMOVE)) DispatchMessage(&m);
        }
        state.counters["layer_builds"] = pic.BaseLayerBuilds();
    });
}

// The first paint after the picture was out of view: the composed picture and the layer under the
// keys are made again (ReleasePicture before each repaint).
void BM_FirstPaintKeyPicture(benchmark::State& state) {
    WithPicture(state, [&](CKBColorDlg& pic) {
        MSG m;
        for (auto _ : state) {
            pic.ReleasePicture();
            pic.Invalidate(FALSE);
            while (PeekMessage(&m, PM_REMOVE)) DispatchMessage(&m);
        }
    });
}

void BM_RenderKeyPicture(benchmark::State& state) {
    WithPicture(state, [&](CKBColorDlg& pic) {
        for (auto _ : state) benchmark::DoNotOptimize(pic.Render());
    });
}

void PictureArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"light", "scaled"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_RepaintKeyPicture)->Apply(PictureArgs);
BENCHMARK(BM_FirstPaintKeyPicture)->Apply(PictureArgs);
BENCHMARK(BM_RenderKeyPicture)->Apply(PictureArgs);

// ---------------------------------------------------------------------------------------------
// The key page's mark refresh

ST_KEYINFO Record(const ST_FUNICON& row) {
    ST_KEYINFO k{};
    k.dwFunID = row.dwFunID;
    if (row.dwFunID == 0x02000000) k.dwMacroID = row.dwVK << 8;
    return k;
}

void BM_RefreshKeyMarks(benchmark::State& state) {
    if (!ui::Initialize(ui::PresenterKind::Headless)) return state.SkipWithError("no window layer");
    const std::string data = LoadSampleKeyboards("keymarks");
    gVar.ImgKey = 1;
    gPageFactories.KeyPage = make_key_page;
    gPageFactories.KbPicture = make_kb_picture;
    create_macro_root();
    ST_DEV* dev = nullptr;
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->szName == "Alder 104") dev = d;
    if (!dev || ReadKeyboardIni(kb_ini_path(dev), dev) == 0 || !dev->pVar) {
        ui::Shutdown();
        return state.SkipWithError("no Alder 104 definition");
    }
    // Alder 104 with 144 keys: the ones past its own get places of their own below the picture.
    ST_DEVVAR& v = *dev->pVar;
    for (int k = v.nKeyNum; k < KB_MAX_KEYS; ++k) {
        const int x = 10 + (k - v.nKeyNum) % 20 * 40, y = 330 + (k - v.nKeyNum) / 20 * 40;
        v.rcKey[k] = RECT{x, y, x + 36, y + 36};
        for (int layer = 0; layer < PROFILE_LAYERS; ++layer) v.stKeyInfo[layer][k] = v.stKeyInfo[layer][0];
    }
    v.nKeyNum = KB_MAX_KEYS;
    dev->pHidDev = std::make_shared<CDevTarnKB>(dev);
    {
        CWnd host;
        host.CreateEx(0, "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1190, 720}, nullptr, 0);
        CSettingKBDlg dlg(host.m_hWnd);
        dlg.m_pDev = dev;
        dlg.m_rcPage = gVar.rcPage;
        dlg.Create(host.m_hWnd, WS_CHILD | WS_VISIBLE);
        auto* page = dynamic_cast<CKeyDlg*>(dlg.m_pKeyDlg.get());
        ST_PROFILE* profile = dlg.GetCurProfile();
        if (!page || !profile || !page->KbPicture()) {
            state.SkipWithError("no key page");
        } else {
            // Every icon row in turn, layer 1 seven rows on from layer 0: each key changes icon.
            const ST_MACRO* macro = nullptr;
            {
                auto* m = static_cast<ST_MACRO*>(std::calloc(1, MACRO_HEAD_SIZE));
                new_macro_data("bench", m);
                macro = add_macro_data(MACRO_ROOT_ID, m);
                std::free(m);
            }
            int rows[FUN_ICON_ROWS];
            int n = 0;
            for (int r = 0; r < FUN_ICON_ROWS; ++r)
                if (gVar.stFunIcon[r].dwFunID != 0) rows[n++] = r;
            for (int k = 0; k < KB_MAX_KEYS; ++k)
                for (int layer = 0; layer < 2; ++layer) {
                    ST_KEYINFO rec = Record(gVar.stFunIcon[rows[(k + layer * 7) % n]]);
                    if (keyinfo_class(rec) == FUN_CLASS_MACRO && macro) rec.dwMacroID = macro->dwID;
                    profile->key[layer][k] = rec;
                }
            profile->nCurLayer = 0;
            page->RefreshKeyMarks(profile);  // loads every icon
            profile->nCurLayer = 1;
            page->RefreshKeyMarks(profile);
            int icons = 0;
            for (int k = 0; k < KB_MAX_KEYS; ++k)
                if (page->KbPicture()->Settings().keys[k].pIcon) ++icons;
            for (auto _ : state) {
                profile->nCurLayer ^= 1;
                page->RefreshKeyMarks(profile);
            }
            state.counters["keys_with_icon"] = icons;
        }
        dlg.DestroyWindow();
        host.DestroyWindow();
    }
    dev->pHidDev.reset();
    free_macro_tree();
    destroy_device_registry();
    ui::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
}
BENCHMARK(BM_RefreshKeyMarks)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
