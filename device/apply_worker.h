// The apply worker: one thread for the program's life that writes settings into the current
// device. A page changes the current profile and requests an apply with a change code; the worker
// takes the request, copies the profile and the macros it uses on the UI thread, waits for the
// progress window when the request has one, and calls the device object's ApplySetting with the
// copy. What the apply records in the profile (written layers and colour groups, layers it adds)
// goes back to the original profile on the UI thread when the apply ends.
//
// A request belongs to the device of the settings window current when it was made, and to that
// window's current profile: a device switch right after an edit does not take the edit along.
// Requests not yet taken for one device and profile are combined (change bits ORed, 0x8000 and
// 0x10000 kept when either asked for them), so no change is lost; requests for different devices
// wait side by side and are served in the order they came.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/message_ids.h"
#include "device/owner.h"
#include "platform/base/sync.h"
#include "platform/base/types.h"
#include "platform/ui/ui_types.h"

// Change codes (nFlag).
constexpr DWORD APPLY_KEYS = 0x01;
constexpr DWORD APPLY_LIGHT = 0x02;
constexpr DWORD APPLY_DPI = 0x04;
constexpr DWORD APPLY_POINTER = 0x08;
constexpr DWORD APPLY_KEY_COLORS = 0x10;
constexpr DWORD APPLY_RESET = 0x20;
constexpr DWORD APPLY_COLOR_TABLE = 0x40;
constexpr DWORD APPLY_ONBOARD = 0x80;
constexpr DWORD APPLY_KB_CONFIG = 0x100;
constexpr DWORD APPLY_WITH_PROGRESS = 0x8000;  // a progress window accompanies the request
constexpr DWORD APPLY_SET_DONE = 0x10000;      // set the apply-done event when the request ends
constexpr DWORD APPLY_WHOLE_PROFILE = 0xFF;

// The progress message the devices post to the progress window: APPLY_PROGRESS_MSG
// (core/message_ids.h).
constexpr const char* APPLY_PROGRESS_TITLE = "MyProgressDlg..";
constexpr const char* APPLY_FAILED_TEXT = "     Settings failed!      ";

class CHidDev;
struct ST_DEV;

// A request not yet taken: what it was made for and its change code.
struct ST_APPLYPENDING {
    ST_DEV* pDev = nullptr;         // the current settings window's device then; null: none
    std::weak_ptr<CHidDev> pHid;    // the record's device object then
    bool bHadHid = false;           // the record had a device object then
    DWORD dwProfileID = 0;          // that window's current profile then; 0: none
    DWORD nFlag = 0;                // change code
    DWORD nData = 0;                // data word; always 0
    std::vector<uint64_t> tickets;  // the requests combined in it
};

// A progress window that waits for requests: it ends when the last of them has been served.
struct ST_APPLYWAITER {
    HWND hWnd = nullptr;
    std::vector<uint64_t> tickets;  // requests not yet served
};

// The one request block.
struct ST_APPLYREQ {
    const char* szProgressTitle = nullptr;        // APPLY_PROGRESS_TITLE
    CDeviceOwner* pOwner = nullptr;               // current settings device, profile, apply-done event
    HWND hOwner = nullptr;                        // owner of the failure box
    std::unique_ptr<base::Semaphore> hSemaphore;  // requests not yet served: 0 to 100
    std::unique_ptr<base::Event> hExit;           // auto-reset: ends the worker
    UINT nProgressMsg = 0;                        // APPLY_PROGRESS_MSG
    std::deque<ST_APPLYPENDING> pending;          // requests not yet taken, at most one per device and profile
    bool bRunning = false;                        // a taken request is being served
    std::vector<uint64_t> running;                // the tickets of the request being served
    std::vector<ST_APPLYWAITER> waiters;          // progress windows waiting for requests
    uint64_t nRequested = 0;                      // requests made since the worker started
    uint64_t nWrittenBack = 0;                    // passes that wrote their marks back into a profile
    std::shared_ptr<CHidDev> pApplying;           // the device the running pass applies to, or null
    ST_DEV* pRunningDev = nullptr;                // the record of the running pass's request, or null
    bool bExiting = false;                        // the exit began: no box, failures are noted instead
    bool bStopping = false;                       // the exit stops the worker: the running pass is cut off
    std::vector<std::string> notApplied;          // devices whose change the exit did not get to them
    // Guards every field above from pending on.
    std::mutex lock;
    // Held by the worker while it calls its owner after a pass began; the exit takes it to leave
    // a worker still inside a device behind, after which the worker calls its owner no more.
    std::mutex ownerLock;
    std::atomic<bool> bAbandoned{false};  // set under ownerLock
};

extern ST_APPLYREQ g_ApplyReq;

// Clears the block, makes the semaphore and the exit event, fills title, owner, owner window and
// progress message, and starts the worker. 0 when a worker already runs or owner is null.
BOOL StartApplyThread(HWND hOwner, CDeviceOwner* owner);
// Sets the exit event and joins the worker (the window's teardown and tests). A worker the exit
// left behind is not joined.
void StopApplyThread();
// The exit begins: from now on a failed pass shows no box (nobody may be there to answer it); the
// device it was for is noted for TakeNotAppliedAtExit instead, and logged.
void ApplyWorkerExitBegins();
// The exit's stop, bounded: the requests not yet taken are dropped, the pass that runs is told to
// stop (its device aborted), and the worker is waited for up to waitMs, or until giveUp answers
// true (asked every few milliseconds). true when it ended and was joined; false when it is still
// inside its device: it is left behind (it calls its owner no more, and the program ends without
// it, see ApplyWorkerAbandoned). The devices of what was dropped or cut off are noted as for a
// failed pass. Cross-thread calls must be refused before (the worker may wait on the UI thread).
bool StopApplyThreadWithin(DWORD waitMs, const std::function<bool()>& giveUp = nullptr);
// Whether the exit left the worker behind: the process then ends without joining it or running
// the destructors of what it may still use.
bool ApplyWorkerAbandoned();
// The names of the devices whose change the exit did not get to them (a failed pass after the
// exit began, a pass cut off or a request dropped by the stop), each once; taking empties the list.
std::vector<std::string> TakeNotAppliedAtExit();

// A request with a progress window that the caller opens right after the call (0x8000 added), for
// the current settings window's device and profile. UI thread. The request's ticket (never 0).
uint64_t RequestApply(DWORD code);
// A request without a progress window (0x8000 removed from the code), as RequestApply.
uint64_t RequestApplySilent(DWORD code);

// Progress windows that end with the requests they wait for, whichever pass serves them (a
// request combined with others is served by their pass). A window given a request's ticket is
// closed (WM_CLOSE) by the worker when the last request it waits for has been served; one whose
// requests are all served already, or were never made, is closed at once. Any thread.
void WaitInProgressWindow(HWND hWnd, uint64_t ticket);
// The window is gone: nothing is closed for it any more.
void ForgetProgressWindow(HWND hWnd);
// Whether a request the window waits for is still queued or being served.
bool ProgressWindowAwaited(HWND hWnd);

// What the worker has to do now: the requests waiting to be taken and whether it serves one (from
// taking it to the end of its pass: written back, waiter and progress window released), and how
// many requests were made since it started (combined ones each). Any thread.
struct ApplyWorkerLoad {
    size_t queued = 0;
    bool running = false;
    uint64_t requested = 0;
    uint64_t writtenBack = 0;  // passes that wrote their marks back into a profile
};
ApplyWorkerLoad GetApplyWorkerLoad();

// The worker's loop; returns when the exit event is set.
void ApplyThread(ST_APPLYREQ* req);
