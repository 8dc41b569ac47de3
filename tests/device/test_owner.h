// The main window's part for device-layer tests, recorded: the current settings device and
// profile a test sets, the apply-done event, the apply outcomes, the strip removals and the sync
// timers started. The UI thread is the thread that made the owner (the test's main thread); by
// default a call to it from another thread runs at once under `ui`, the lock a test takes around
// what it touches of that state. With `queueCalls` on, such a call waits until the test's thread
// runs it (`RunQueued`, as the main window's loop does), so that the test reads the registry
// without a lock, as the UI thread does.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/profile.h"
#include "device/owner.h"
#include "platform/base/sync.h"

class TestOwner : public CDeviceOwner {
public:
    HWND GetOwnerWindow() override { return hWnd; }
    ST_DEV* GetCurSettingDev() override { return dev; }
    ST_PROFILE* GetCurProfile() override { return profile; }
    // The current window's profile, or one of another device's window (`windows`).
    ST_PROFILE* GetDevProfile(ST_DEV* d, DWORD id) override {
        if (d && d == dev && profile && profile->dwID == id) return profile;
        for (const auto& [wd, wp] : windows)
            if (d && d == wd && wp && wp->dwID == id) return wp;
        return nullptr;
    }
    base::Event* GetApplyDoneEvent() override { return &done; }
    void RunOnUiThread(const std::function<void()>& fn) override {
        if (!queueCalls || std::this_thread::get_id() == uiThread) {
            std::lock_guard<std::recursive_mutex> g(ui);
            fn();
            return;
        }
        Call call{&fn};
        std::unique_lock<std::mutex> g(queueMu);
        if (refused) return;
        queue.push_back(&call);
        queueCv.wait(g, [&] { return call.done; });
    }
    // The test's thread, while it waits: runs the calls other threads queued; how many.
    int RunQueued() {
        int n = 0;
        for (;; ++n) {
            Call* c;
            {
                std::lock_guard<std::mutex> g(queueMu);
                if (queue.empty()) return n;
                c = queue.front();
                queue.pop_front();
            }
            {
                std::lock_guard<std::recursive_mutex> g(ui);
                (*c->fn)();
            }
            {
                std::lock_guard<std::mutex> g(queueMu);
                c->done = true;
            }
            queueCv.notify_all();
        }
    }
    // From now on a call from another thread returns at once without running, and the waiting ones
    // are released so: the exit does this before it joins the threads that call.
    void Refuse() {
        {
            std::lock_guard<std::mutex> g(queueMu);
            refused = true;
            for (Call* c : queue) c->done = true;
            queue.clear();
        }
        queueCv.notify_all();
    }
    void OnApplyEnded(DWORD nFlag, ApplyOutcome outcome) override {
        std::lock_guard<std::mutex> g(outcomesMu);
        outcomes.emplace_back(nFlag, outcome);
    }
    std::vector<std::pair<DWORD, ApplyOutcome>> Outcomes() {
        std::lock_guard<std::mutex> g(outcomesMu);
        return outcomes;
    }
    void RemoveDeviceFromStrip(ST_DEV* d) override { removed.push_back(d); }
    void StartSyncTimer() override { ++syncTimers; }

    std::recursive_mutex ui;
    const std::thread::id uiThread = std::this_thread::get_id();
    bool queueCalls = false;  // set before another thread may call
    HWND hWnd = nullptr;
    ST_DEV* dev = nullptr;
    ST_PROFILE* profile = nullptr;
    std::vector<std::pair<ST_DEV*, ST_PROFILE*>> windows;  // settings windows not current: device, profile
    base::Event done{true, false};                         // manual reset, so that a test can look at it
    std::vector<ST_DEV*> removed;
    std::mutex outcomesMu;
    std::vector<std::pair<DWORD, ApplyOutcome>> outcomes;  // the worker's reports, in order
    int syncTimers = 0;

private:
    struct Call {
        const std::function<void()>* fn;
        bool done = false;
    };
    std::mutex queueMu;
    std::condition_variable queueCv;
    std::deque<Call*> queue;
    bool refused = false;
};
