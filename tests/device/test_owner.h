// The main window's part for device-layer tests, recorded: the current settings device and
// profile a test sets, the apply-done event, the apply outcomes, the strip removals and the sync
// timers started. The
// "UI thread" is whoever holds the lock.
#pragma once

#include <functional>
#include <mutex>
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
        std::lock_guard<std::recursive_mutex> g(ui);
        fn();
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
    HWND hWnd = nullptr;
    ST_DEV* dev = nullptr;
    ST_PROFILE* profile = nullptr;
    std::vector<std::pair<ST_DEV*, ST_PROFILE*>> windows;  // settings windows not current: device, profile
    base::Event done{true, false};                         // manual reset, so that a test can look at it
    std::vector<ST_DEV*> removed;
    std::mutex outcomesMu;
    std::vector<std::pair<DWORD, ApplyOutcome>> outcomes;  // the worker's reports, in order
    int syncTimers = 0;
};
