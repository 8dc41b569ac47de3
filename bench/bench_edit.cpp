// The edit control: one typed character (the change, the caret and scroll, the paint) in a line of
// n characters, caret at the end. Target: under 1 ms at 10,000 characters in the release build.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/ui/edit.h"
#include "platform/ui/font.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"

namespace {

void Dispatch() {
    MSG m;
    while (PeekMessage(&m, PM_REMOVE))
        if (!WalkPreTranslateTree(&m)) DispatchMessage(&m);
}

void BM_EditKeyInALongLine(benchmark::State& state) {
    if (!ui::Initialize(ui::PresenterKind::Headless)) return state.SkipWithError("no window layer");
    {
        CWnd top;
        top.CreateEx(0, "bench", WS_POPUP | WS_VISIBLE, {0, 0, 420, 60}, nullptr, 0);
        ui::Font font(16, 400, "DejaVu Sans");
        CEdit edit;
        edit.Create(WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, {10, 10, 410, 40}, top.m_hWnd, 1);
        edit.SetFont(&font);
        const int n = (int)state.range(0);
        std::string line;
        for (int i = 0; i < n; ++i) line += "the quick brown fox jumps "[i % 26];
        edit.SetWindowText(line);
        SetFocus(edit.m_hWnd);
        Dispatch();
        bool type = true;
        for (auto _ : state) {
            // Typing at the end and taking it back keeps the line's length.
            edit.SetSel(-1, -1, TRUE);
            SendMessage(edit.m_hWnd, WM_CHAR, type ? (WPARAM)'x' : (WPARAM)0x08, 0);
            type = !type;
            UpdateWindow(top.m_hWnd);
        }
        state.SetItemsProcessed(state.iterations());
        edit.DestroyWindow();
        top.DestroyWindow();
    }
    ui::Shutdown();
}
BENCHMARK(BM_EditKeyInALongLine)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
