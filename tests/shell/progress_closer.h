// Ends every progress window that comes up while it lives, as the apply worker does once the
// apply is over, and counts the windows it saw. For tests that run no worker.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "device/apply_worker.h"
#include "platform/ui/window.h"

class ProgressCloser {
public:
    ProgressCloser() : thread_([this] { Run(); }) {}
    ~ProgressCloser() {
        stop_ = true;
        thread_.join();
    }
    ProgressCloser(const ProgressCloser&) = delete;
    ProgressCloser& operator=(const ProgressCloser&) = delete;
    int Seen() const { return seen_.load(); }

private:
    void Run() {
        HWND last = nullptr;
        while (!stop_) {
            if (HWND h = FindWindow(nullptr, APPLY_PROGRESS_TITLE)) {
                if (h != last) ++seen_;
                last = h;
                PostMessage(h, WM_CLOSE, 0, 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<int> seen_{0};
    std::thread thread_;
};
