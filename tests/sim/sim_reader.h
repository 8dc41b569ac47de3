// Waiting for a driver's reader thread against the simulated host.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/hid/sim/sim_host.h"

namespace simtest {

// Waits (real time, at most 10 s) until a reader thread is at its read on the interface: from then
// on each input report holds the virtual time until the thread has passed it on. A report that
// came before would wait for a thread the clock knows nothing of, and a loaded machine may start
// it later than the clock's grace period. A failure when no thread came to read.
inline void WaitForReader(hid::sim::SimHost& host, const hid::sim::SimInterface* iface) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (host.ReadsWaiting(iface) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(host.ReadsWaiting(iface), 0) << "the reader thread never read";
}

// The same for the plugged interface whose collection path (node + "&col..") was opened.
inline void WaitForReader(hid::sim::SimHost& host, const std::string& path) {
    for (const auto& iface : host.Interfaces()) {
        const std::string node = host.NodeOf(iface.get());
        if (!node.empty() && path.rfind(node + "&", 0) == 0) return WaitForReader(host, iface.get());
    }
    ADD_FAILURE() << "no plugged interface has " << path;
}

}  // namespace simtest
