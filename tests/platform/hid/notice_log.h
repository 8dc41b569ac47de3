// The notices a backend's monitor delivers on its own thread, kept in order for a test to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/hid/hid.h"

namespace testing_support {

class NoticeLog {
public:
    // The function to hand to StartMonitor; the log must outlive the monitor.
    hid::HidNoticeFn Sink() {
        return [this](const hid::HidNotice& n) {
            std::lock_guard<std::mutex> g(mu_);
            notices_.push_back(n);
            cv_.notify_all();
        };
    }
    // Waits (at most 5 s) until `count` notices came.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, std::chrono::seconds(5), [&]() { return notices_.size() >= count; });
    }
    // Notice number i (it must have come).
    hid::HidNotice operator[](size_t i) {
        std::lock_guard<std::mutex> g(mu_);
        return notices_.at(i);
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<hid::HidNotice> notices_;
};

}  // namespace testing_support
