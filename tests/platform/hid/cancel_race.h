// Runs a one-shot stop (a flag, then one cancel of the handle) against a reader thread that checks
// the flag and then blocks in a read without a time-out, as the device reader threads do. The
// stop lands at many offsets around the reader's check, including between the check and the
// read; each round must end the reader. A reader still waiting after a generous bound is a lost
// cancel: the round fails and the handle's close frees the reader.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/base/clock.h"
#include "platform/hid/hid.h"

namespace testing_support {

inline void SpinMicroseconds(int us) {
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Returns the number of rounds whose stop was lost (0 when every round ended); the handle is
// closed when one was lost.
inline int RunStopAgainstReader(hid::HidHandle h, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        // The cancel of the round before is still in force until it is reset.
        BYTE buf[64];
        EXPECT_EQ(hid::HidRead(h, buf, sizeof buf, 0, nullptr),
                  i == 0 ? hid::HidError::Timeout : hid::HidError::Cancelled);
        hid::HidResetCancel(h);
        std::atomic<bool> stop{false}, started{false}, done{false};
        const int gap = 50;  // microseconds between the reader's stop check and its read
        std::thread reader([&]() {
            started = true;
            for (;;) {
                if (stop.load()) break;
                SpinMicroseconds(gap);
                BYTE b[64];
                hid::HidError e = hid::HidRead(h, b, sizeof b, base::INFINITE, nullptr);
                if (e != hid::HidError::Ok && e != hid::HidError::Cancelled) break;
            }
            done = true;
        });
        while (!started.load()) std::this_thread::yield();
        SpinMicroseconds(i % (3 * gap));  // before, inside and after the reader's gap
        stop = true;
        hid::HidCancelRead(h);
        for (int waited = 0; waited < 2000 && !done.load(); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!done.load()) {
            ADD_FAILURE() << "round " << i << ": the stop was lost, the reader still waits";
            hid::HidClose(h);
            reader.join();
            return 1;
        }
        reader.join();
    }
    return 0;
}

}  // namespace testing_support
