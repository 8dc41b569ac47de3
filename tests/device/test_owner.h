// The main window's part for device-layer tests, recorded: the current settings device and
// profile a test sets, the apply-done event, the strip removals and the sync timers started. The
// "UI thread" is whoever holds the lock.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "device/owner.h"
#include "platform/base/sync.h"

class TestOwner : public CDeviceOwner {
public:
    HWND GetOwnerWindow() override { return hWnd; }
    ST_DEV* GetCurSettingDev() override { return dev; }
    ST_PROFILE* GetCurProfile() override { return profile; }
    base::Event* GetApplyDoneEvent() override { return &done; }
    void RunOnUiThread(const std::function<void()>& fn) override {
        std::lock_guard<std::recursive_mutex> g(ui);
        fn();
    }
    void RemoveDeviceFromStrip(ST_DEV* d) override { removed.push_back(d); }
    void StartSyncTimer() override { ++syncTimers; }

    std::recursive_mutex ui;
    HWND hWnd = nullptr;
    ST_DEV* dev = nullptr;
    ST_PROFILE* profile = nullptr;
    base::Event done{true, false};  // manual reset, so that a test can look at it
    std::vector<ST_DEV*> removed;
    int syncTimers = 0;
};
