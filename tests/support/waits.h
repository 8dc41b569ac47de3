// Waiting in tests: for a condition in real time, and for the messages queued on this thread.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/ui/messages.h"

namespace testing_support {

// Polls pred every millisecond for at most ms of real time (waits on the virtual clock move on by
// themselves meanwhile); its last answer.
inline bool WaitUntil(const std::function<bool()>& pred, int ms = 10000) {
    for (int i = 0; i < ms; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// Dispatches every message that is ready on this thread now; returns how many.
inline int Pump() {
    MSG m;
    int n = 0;
    while (PeekMessage(&m, PM_REMOVE)) {
        if (m.message == WM_QUIT) break;
        DispatchMessage(&m);
        ++n;
    }
    return n;
}

}  // namespace testing_support
