// The desktop focus notices: watchers run in order with the window that lost the focus, and one
// may remove itself or another while the notice runs.
#include <vector>

#include "platform/ui/focus_notice.h"
#include "ui_test_util.h"

namespace {

TEST(FocusNotice, WatchersRunInOrderAndMayRemoveWatchersMeanwhile) {
    std::vector<int> calls;
    HWND seen = nullptr;
    int b = 0, c = 0;
    const int a = ui::AddFocusLostWatcher([&](HWND top) {
        calls.push_back(1);
        seen = top;
    });
    b = ui::AddFocusLostWatcher([&](HWND) {
        calls.push_back(2);
        ui::RemoveFocusLostWatcher(b);  // itself
        ui::RemoveFocusLostWatcher(c);  // one that has not run yet
    });
    c = ui::AddFocusLostWatcher([&](HWND) { calls.push_back(3); });
    EXPECT_NE(a, 0);
    HWND w = (HWND)0x1234;
    ui::NotifyFocusLost(w);
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    EXPECT_EQ(seen, w);
    ui::NotifyFocusLost(w);
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 1}));
    ui::RemoveFocusLostWatcher(a);
    ui::NotifyFocusLost(w);
    EXPECT_EQ(calls.size(), 3u);
}

}  // namespace
