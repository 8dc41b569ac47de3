// What the device layer needs of the window that owns it. The main window fills this in; tests put a
// small owner of their own in its place. Discovery and the apply worker reach the rest of the program
// only through it (and through messages posted to the owner window).
#pragma once

#include <functional>

#include "platform/ui/ui_types.h"

struct ST_DEV;
struct ST_PROFILE;
namespace base {
class Event;
}

// How an apply request ended.
enum class ApplyOutcome {
    Applied,   // the device took it
    Failed,    // the device's apply failed (the failure box follows)
    NoDevice,  // nothing was applied: no current device, or it has no open handle
};

class CDeviceOwner {
public:
    virtual ~CDeviceOwner() = default;

    // The window that receives the device layer's posted messages (WM_NEW_WIRELESS, WM_COMBO_MEMBER,
    // WM_COMBO_PLUGOUT, the device events WM_USER + 1003 ...) and owns its message boxes.
    virtual HWND GetOwnerWindow() = 0;

    // The device record of the current settings window, or nullptr when no settings window is current
    // (welcome page) or it has no record. UI thread only.
    virtual ST_DEV* GetCurSettingDev() = 0;
    // The current profile of the current settings window, or nullptr. UI thread only.
    virtual ST_PROFILE* GetCurProfile() = 0;
    // The profile with that id in the settings window of the device, current or not; nullptr when
    // the device has no settings window or the window no such profile. UI thread only.
    virtual ST_PROFILE* GetDevProfile(ST_DEV* dev, DWORD id) = 0;

    // The auto-reset event set at the end of every apply request that asks for it (0x10000).
    virtual base::Event* GetApplyDoneEvent() = 0;

    // The apply worker: a request with the change code nFlag ended so. Called on the worker's
    // thread before the failure box shows and before the apply-done event is set.
    virtual void OnApplyEnded(DWORD /*nFlag*/, ApplyOutcome /*outcome*/) {}

    // Runs fn on the UI thread and returns when it has run (at once when called on the UI thread).
    virtual void RunOnUiThread(const std::function<void()>& fn) = 0;

    // Discovery: takes a device off the main window's device strip.
    virtual void RemoveDeviceFromStrip(ST_DEV* dev) = 0;
    // Discovery: starts the one-shot sync timer (TIMER_SYNC, 1000 ms) after a combo receiver's arrival.
    virtual void StartSyncTimer() = 0;
};
