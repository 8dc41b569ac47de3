// Timers per (window, id) on the process clock: setting, killing, the due timer that GetMessage
// hands out when no other message waits, and the timers of a window that goes away.
#include <algorithm>

#include "platform/base/clock.h"
#include "platform/ui/internal.h"

namespace ui::detail {

bool TakeTimer(MSG* msg, int64_t* nextDueUs) {
    auto& s = S();
    std::lock_guard lk(s.mu);
    int64_t now = base::GetClock().NowUs();
    *nextDueUs = INT64_MAX;
    decltype(s.timers)::iterator best = s.timers.end();
    for (auto it = s.timers.begin(); it != s.timers.end(); ++it) {
        if (it->second.dueUs <= now && (best == s.timers.end() || it->second.dueUs < best->second.dueUs)) best = it;
        *nextDueUs = std::min(*nextDueUs, it->second.dueUs);
    }
    if (best == s.timers.end()) return false;
    // One message however many periods passed; the next period counts from now.
    best->second.dueUs = now + (int64_t)best->second.elapseMs * 1000;
    ++best->second.fired;
    *msg = MSG{(HWND)best->first.first, WM_TIMER, best->first.second, 0, base::GetTickCount(), s.cursor};
    return true;
}

void DropTimers(HWND h) {
    auto& s = S();
    for (auto it = s.timers.begin(); it != s.timers.end();)
        it = (it->first.first == (std::uintptr_t)h) ? s.timers.erase(it) : std::next(it);
}

}  // namespace ui::detail

using namespace ui::detail;

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms) {
    auto& s = S();
    {
        std::lock_guard lk(s.mu);
        if (!Find(hwnd)) return 0;
        if (ms < 10) ms = 10;
        const int64_t now = base::GetClock().NowUs();
        s.timers[{(std::uintptr_t)hwnd, id}] = Timer{ms, now + (int64_t)ms * 1000, now, 0};
    }
    Wake();
    return id;
}
BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    std::lock_guard lk(S().mu);
    return S().timers.erase({(std::uintptr_t)hwnd, id}) ? TRUE : FALSE;
}

bool GetTimerState(HWND hwnd, UINT_PTR id, ui::TimerState* state) {
    std::lock_guard lk(S().mu);
    auto it = S().timers.find({(std::uintptr_t)hwnd, id});
    if (it == S().timers.end()) return false;
    if (state)
        *state =
            ui::TimerState{it->second.elapseMs, it->second.fired, (base::GetClock().NowUs() - it->second.setUs) / 1000};
    return true;
}
