// Fonts made and measured on several threads at once (the device workers draw screen pictures
// while the UI thread makes and measures its fonts).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/canvas.h"
#include "ui_test_util.h"

using namespace uitest;

namespace {

TEST(FontThreads, FontsAreMadeAndMeasuredOnSeveralThreadsAtOnce) {
    UseTestFonts();
    // 100 rounds a thread over the sizes 10 to 309: the threads meet in the font and metrics caches
    // all along, and on two busy cores the test stays well within its time.
    constexpr int kThreads = 8, kRounds = 100;
    std::atomic<int> ready{0};
    std::vector<LONG> heights(kThreads * kRounds, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready < kThreads) std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                // Each size and weight is new to the metrics cache, so every construction measures.
                ui::Font f(10 + 3 * i + t % 3, 100 + 100 * ((t + i) % 9), i % 2 ? "DejaVu Sans" : "DejaVu Sans Mono",
                           t % 2 == 1);
                ui::MemCanvas c(64, 32);
                c.SelectFont(&f);
                TEXTMETRIC tm = c.GetTextMetrics();
                SIZE s = c.GetTextExtent("Wg");
                heights[t * kRounds + i] = tm.tmHeight > 0 && s.cx > 0 ? tm.tmHeight : 0;
            }
        });
    for (auto& th : threads) th.join();
    for (size_t i = 0; i < heights.size(); ++i) EXPECT_GT(heights[i], 0) << i;
}

}  // namespace
