// The skinned control kit on the headless presenter: the first paint of a page of 40 skinned
// buttons made by the small-button factory from the generated skin set, with the skin cache empty
// (every image found on disk and decoded) and filled; a repaint of the same page; a cache hit.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "controls/png_btn.h"
#include "controls/skin_list.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "platform/base/msgbox.h"
#include "platform/ui/canvas.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"

namespace {

constexpr int kButtons = 40;

class PageWnd : public CWnd {
public:
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        if (m == WM_ERASEBKGND) return TRUE;
        if (m != WM_PAINT) return CWnd::WindowProc(m, w, l);
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(m_hWnd, &ps);
        if (dc) dc->FillSolidRect(RECT{0, 0, 700, 300}, RGB(35, 35, 37));
        EndPaint(m_hWnd, &ps);
        return 0;
    }
};

// A page with its 40 buttons (5 columns of 8), each with a caption; one is over, one disabled.
struct Page {
    PageWnd wnd;
    std::vector<std::unique_ptr<CPngBtn>> buttons;
    Page() {
        wnd.CreateEx(0, "bench", WS_POPUP | WS_VISIBLE, RECT{0, 0, 700, 300}, nullptr, 0);
        for (int i = 0; i < kButtons; ++i) {
            auto b = std::make_unique<CPngBtn>();
            NewSmallPngButton3(b.get(), &wnd, nullptr, "button_nr.png", "button_ov.png", "button_dn.png", FALSE,
                               "Apply", RECT{10 + (i % 5) * 135, 10 + (i / 5) * 34, 0, 0});
            b->m_clrBk = RGB(35, 35, 37);
            buttons.push_back(std::move(b));
        }
        buttons[1]->m_bOver = 1;
        buttons[2]->EnableWindow(FALSE);
    }
};

void PaintAll() {
    MSG m;
    while (PeekMessage(&m, PM_REMOVE)) DispatchMessage(&m);
}

bool Setup(benchmark::State& state) {
    setenv("FONTCONFIG_FILE", QUILL_SOURCE_DIR "/tests/platform/ui/fonts.conf", 1);
    base::SetMessageSink(nullptr);
    szAppDir = std::string(QUILL_PROGRAM_FOLDER) + "/";
    if (!ui::Initialize(ui::PresenterKind::Headless)) {
        state.SkipWithError("no window layer");
        return false;
    }
    return true;
}

void Teardown() {
    gSkinList.m_list.RemoveAll();
    ui::Shutdown();
}

// Creation of the page and its first paint; cold: the cache is emptied before each page.
void FirstPaint(benchmark::State& state, bool cold) {
    if (!Setup(state)) return;
    find_skin_image("button_nr.png", false);
    if (!find_skin_image("button_ov.png", false)) return state.SkipWithError("no skin set");
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            gSkinList.m_list.RemoveAll();
            state.ResumeTiming();
        }
        {
            Page p;
            PaintAll();
            state.PauseTiming();
        }
        PaintAll();
        state.ResumeTiming();
    }
    Teardown();
}

void BM_FirstPaint40ButtonsColdCache(benchmark::State& state) { FirstPaint(state, true); }
BENCHMARK(BM_FirstPaint40ButtonsColdCache)->Unit(benchmark::kMillisecond);

void BM_FirstPaint40ButtonsWarmCache(benchmark::State& state) { FirstPaint(state, false); }
BENCHMARK(BM_FirstPaint40ButtonsWarmCache)->Unit(benchmark::kMillisecond);

// The whole page painted again (window and buttons), everything made.
void BM_Repaint40Buttons(benchmark::State& state) {
    if (!Setup(state)) return;
    {
        Page p;
        PaintAll();
        for (auto _ : state) {
            InvalidateRect(p.wnd.m_hWnd, nullptr, FALSE);
            for (auto& b : p.buttons) b->Invalidate(FALSE);
            PaintAll();
        }
    }
    Teardown();
}
BENCHMARK(BM_Repaint40Buttons)->Unit(benchmark::kMillisecond);

void BM_SkinCacheHit(benchmark::State& state) {
    if (!Setup(state)) return;
    // A few entries before the one asked for, as a page's set would have.
    for (const char* n : {"main_nr.png", "min_nr.png", "exit_nr.png", "Check_nr.png", "button_nr.png"})
        find_skin_image(n, false);
    for (auto _ : state) benchmark::DoNotOptimize(find_skin_image("BUTTON_NR.png", false));
    Teardown();
}
BENCHMARK(BM_SkinCacheHit);

}  // namespace

BENCHMARK_MAIN();
