// Showing a keyboard's settings window and its pages: what a click in the device strip or on a
// navigation button costs, the first paint included (a page that was out of view composes its
// keyboard picture again for that paint).
//
// BM_ShowSettings/window:0: the key page and the lighting page of one window shown in turn.
// BM_ShowSettings/window:1: two keyboards' windows (Birch 104S, Alder 104) shown in turn on their
// key pages, the other hidden, as the strip switches devices.
// BM_ShowSettings/window:2, the reference: the key page shown already, painted again whole (what
// any show costs at least).
// Each iteration is one show with its paint through the window layer (headless). Goal: well under
// a frame (16 ms) in a release build.
//
// Release build on 8 cores, run on cores 2-7, --benchmark_min_time=2, load 1.2-1.6 (five runs,
// two of them beside the build before this figure in turn): window:0 4.3-4.7 ms, window:1
// 4.7-5.0 ms, window:2 (the reference, in the same run) 2.9-3.1 ms; the build before read 8.9-9.4,
// 10.5-10.9 and 4.7-4.8 ms. A show costs about 1.6 whole repaints: the window decodes the model
// picture its page draws (keyimg, or ledimg for the lighting page) and the lighting page its
// background again when they show; the pixel memory of one show serves the next.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/sample_keyboards.h"
#include "core/config.h"
#include "core/devlist.h"
#include "core/kbdefs.h"
#include "device/discovery.h"
#include "pages/keys/kb_color_dlg.h"
#include "pages/keys/key_pages.h"
#include "pages/lighting/light_pages.h"
#include "pages/macros/macro_pages.h"
#include "pages/mouse/mouse_pages.h"
#include "pages/music/music_pages.h"
#include "platform/base/files.h"
#include "platform/ui/ui.h"
#include "shell/setting_kb_dlg.h"

namespace {

// The window and every window inside it to be painted again, as a show makes them.
void InvalidateTree(HWND h) {
    ::InvalidateRect(h, nullptr, TRUE);
    for (HWND c : GetChildWindows(h))
        if (IsWindowVisible(c)) InvalidateTree(c);
}

void Paint(HWND top) {
    MSG m;
    while (PeekMessage(&m, PM_REMOVE)) DispatchMessage(&m);
    UpdateWindow(top);
}

void BM_ShowSettings(benchmark::State& state) {
    if (!ui::Initialize(ui::PresenterKind::Headless)) return state.SkipWithError("no window layer");
    const std::string data = LoadSampleKeyboards("show");
    gVar.ItemH = 28;
    gPageFactories.KeyPage = make_key_page;
    gPageFactories.LightPage = make_light_page;
    gPageFactories.KbPicture = make_kb_picture;
    auto model = [](const char* name) -> ST_DEV* {
        for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
            if (d->szName == name) return ReadKeyboardIni(kb_ini_path(d), d) != 0 && d->pVar ? d : nullptr;
        return nullptr;
    };
    ST_DEV* first = model("Birch 104S");
    ST_DEV* second = model("Alder 104");
    if (!first || !second) {
        ui::Shutdown();
        return state.SkipWithError("no sample definitions");
    }
    {
        CWnd host;
        host.CreateEx(0, "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1190, 720}, nullptr, 0);
        auto open = [&](ST_DEV* d) {
            auto dlg = std::make_unique<CSettingKBDlg>(host.m_hWnd);
            dlg->m_pDev = d;
            dlg->m_rcPage = gVar.rcPage;
            dlg->Create(host.m_hWnd, WS_CHILD);
            dlg->ShowSubPage(KB_PAGE_KEYS);
            return dlg;
        };
        std::unique_ptr<CSettingKBDlg> a = open(first), b = open(second);
        a->ShowWindow(SW_SHOW);
        Paint(host.m_hWnd);
        bool flip = false;
        if (state.range(0) == 0) {
            for (auto _ : state) {
                flip = !flip;
                a->ShowSubPage(flip ? KB_PAGE_LIGHTING : KB_PAGE_KEYS);
                Paint(host.m_hWnd);
            }
        } else if (state.range(0) == 1) {
            for (auto _ : state) {
                flip = !flip;
                (flip ? a : b)->ShowWindow(SW_HIDE);
                (flip ? b : a)->ShowWindow(SW_SHOW);
                Paint(host.m_hWnd);
            }
        } else {
            for (auto _ : state) {
                InvalidateTree(host.m_hWnd);
                Paint(host.m_hWnd);
            }
        }
        a->DestroyWindow();
        b->DestroyWindow();
        host.DestroyWindow();
    }
    destroy_device_registry();
    ui::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
}
BENCHMARK(BM_ShowSettings)->ArgName("window")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
