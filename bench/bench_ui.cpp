// The window layer: dispatching posted messages, and painting a full 1100 x 720 window with
// images and text on the headless presenter and (when a display is there) the GTK one.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/ui/canvas.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"

namespace {

// Counts the WM_USER + 1 messages that get through to the window procedure; everything else takes
// the base class's path.
class Counter : public CWnd {
public:
    long n = 0;
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        if (m == WM_USER + 1) {
            ++n;
            return 0;
        }
        return CWnd::WindowProc(m, w, l);
    }
};

// One item is a message posted, fetched, offered to the pre-translate walk and dispatched. Each
// iteration posts its whole batch before fetching, so the queue grows to at least 1000 entries and
// is empty again at the end.
void BM_DispatchPosted(benchmark::State& state) {
    if (!ui::Initialize(ui::PresenterKind::Headless)) return state.SkipWithError("no window layer");
    {
        // The inner block destroys the window before ui::Shutdown takes the window layer down.
        Counter w;
        w.CreateEx(0, "bench", WS_POPUP, {0, 0, 10, 10}, nullptr, 0);
        MSG m;
        for (auto _ : state) {
            for (int i = 0; i < 1000; ++i) PostMessage(w.m_hWnd, WM_USER + 1, (WPARAM)i, 0);
            // A message that the pre-translate walk takes is not dispatched, as in an ordinary
            // dialog message loop.
            while (PeekMessage(&m, PM_REMOVE))
                if (!WalkPreTranslateTree(&m)) DispatchMessage(&m);
        }
        state.SetItemsProcessed(state.iterations() * 1000);
        benchmark::DoNotOptimize(w.n);
    }
    ui::Shutdown();
}
BENCHMARK(BM_DispatchPosted);

// A page the size of the main window: a background, twelve images and forty lines of text.
class Page : public CWnd {
public:
    ui::Bitmap tile{64, 64};
    ui::Font font{16, 500, "DejaVu Sans"};
    Page() {
        // The largest channel value is 63 * 4 = 252, so the casts to BYTE lose nothing.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) tile.SetPixel(x, y, ui::MakeArgb((BYTE)(x * 4), (BYTE)(y * 4), 100, 200));
    }
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        if (m != WM_PAINT) return CWnd::WindowProc(m, w, l);
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(m_hWnd, &ps);
        // The page is composed off screen and reaches the window in one BitBlt, so the measured
        // time includes creating this canvas on each paint.
        ui::MemCanvas mem(1100, 720);
        mem.FillSolidRect({0, 0, 1100, 720}, RGB(35, 35, 37));
        // Each 64-pixel tile is stretched to 80 pixels, so the smooth scaling is really exercised.
        // The last tile spans x 988 to 1068, inside the 1100 pixels.
        for (int i = 0; i < 12; ++i)
            mem.DrawBitmap(tile, {20 + i * 88, 90, 20 + i * 88 + 80, 170}, {0, 0, 64, 64}, ui::Interp::Smooth);
        mem.SelectFont(&font);
        mem.SetBkMode(TRANSPARENT);
        mem.SetTextColor(RGB(220, 220, 224));
        for (int i = 0; i < 40; ++i)
            mem.DrawText("Key assignment, lighting and macro settings",
                         RECT{20 + (i % 2) * 540, 200 + (i / 2) * 25, 540 + (i % 2) * 540, 225 + (i / 2) * 25},
                         DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
        dc->BitBlt(0, 0, 1100, 720, mem, 0, 0);
        EndPaint(m_hWnd, &ps);
        return 0;
    }
};

// Shared by both presenters. The window has to be visible and wholly invalidated in each
// iteration, otherwise the message loop would find no WM_PAINT to dispatch.
void PaintLoop(benchmark::State& state, ui::PresenterKind kind) {
    std::string err;
    if (!ui::Initialize(kind, &err)) return state.SkipWithError(("presenter not available: " + err).c_str());
    {
        Page p;
        p.CreateEx(0, "bench", WS_POPUP | WS_VISIBLE, {0, 0, 1100, 720}, nullptr, 0);
        MSG m;
        for (auto _ : state) {
            InvalidateRect(p.m_hWnd, nullptr, TRUE);
            while (PeekMessage(&m, PM_REMOVE)) DispatchMessage(&m);
        }
    }
    ui::Shutdown();
}

void BM_PaintFullWindowHeadless(benchmark::State& state) { PaintLoop(state, ui::PresenterKind::Headless); }
BENCHMARK(BM_PaintFullWindowHeadless)->Unit(benchmark::kMillisecond);

void BM_PaintFullWindowGtk(benchmark::State& state) {
    // Tested before the presenter is started, so a machine without a display reports a skip.
    if (!std::getenv("DISPLAY")) return state.SkipWithError("no DISPLAY");
    PaintLoop(state, ui::PresenterKind::Gtk);
}
BENCHMARK(BM_PaintFullWindowGtk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
