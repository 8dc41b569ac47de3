// The screen view's lattice paint, which the play thread asks for at every frame delay (30 ms and
// below): one paint of a 160 x 80 screen with squares of 3 and grid lines (pitch 4), beside the
// same lattice drawn with one rectangle fill per square.
#include <benchmark/benchmark.h>

#include "platform/ui/canvas.h"
#include "platform/ui/ui.h"
#include "screen/screen_view.h"

namespace {

constexpr int kW = 160, kH = 80, kSide = 3, kPitch = 4;

ui::Bitmap Frame() {
    ui::Bitmap b(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) b.SetPixel(x, y, ui::MakeArgb(255, (BYTE)(x * 3), (BYTE)(y * 3), 128));
    return b;
}

struct Layer {
    Layer() { ui::Initialize(ui::PresenterKind::Headless); }
    ~Layer() { ui::Shutdown(); }
};

void BM_LatticeOneBitmap(benchmark::State& state) {
    Layer layer;
    const ui::Bitmap frame = Frame();
    CScreenView view;
    view.m_nLatticeW = kSide;
    view.m_bDrawLatticeLine = 1;
    ui::MemCanvas canvas(kW * kPitch, kH * kPitch);
    const RECT rc{0, 0, kW * kPitch, kH * kPitch};
    for (auto _ : state) {
        view.DrawLattice(canvas, frame, 0, 0, rc);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LatticeOneBitmap)->Unit(benchmark::kMillisecond);

void BM_LatticeFillPerSquare(benchmark::State& state) {
    Layer layer;
    const ui::Bitmap frame = Frame();
    ui::MemCanvas canvas(kW * kPitch, kH * kPitch);
    for (auto _ : state) {
        canvas.FillSolidRect(RECT{0, 0, kW * kPitch, kH * kPitch}, 0);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const ui::ARGB c = frame.GetPixel(x, y);
                canvas.FillSolidRect(RECT{x * kPitch, y * kPitch, x * kPitch + kSide, y * kPitch + kSide},
                                     RGB(ui::ArgbR(c), ui::ArgbG(c), ui::ArgbB(c)));
            }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LatticeFillPerSquare)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
