#include "device/apply_worker.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/config.h"
#include "core/devlist.h"
#include "core/hid_dev.h"
#include "core/log.h"
#include "core/profile.h"
#include "core/ui_text.h"
#include "device/macro_snapshot.h"
#include "platform/base/clock.h"
#include "platform/base/msgbox.h"
#include "platform/ui/window.h"

ST_APPLYREQ g_ApplyReq;

namespace {

base::Thread g_ApplyThread;

struct FreeProfile {
    void operator()(ST_PROFILE* p) const { std::free(p); }
};
using ProfilePtr = std::unique_ptr<ST_PROFILE, FreeProfile>;

ProfilePtr CopyProfile(const ST_PROFILE* p) {
    if (!p) return nullptr;
    auto* copy = static_cast<ST_PROFILE*>(std::malloc(sizeof(ST_PROFILE)));
    if (copy) std::memcpy(copy, p, sizeof(ST_PROFILE));
    return ProfilePtr(copy);
}

// What a pass takes from the UI thread when it begins.
struct PassInput {
    ST_DEV* dev = nullptr;
    std::shared_ptr<CHidDev> hid;
    ProfilePtr before;  // the profile as it was taken
    ProfilePtr work;    // the copy the device converts and marks
    CMacroSnapshot macros;
};

uint64_t Request(DWORD code) {
    ST_APPLYREQ& r = g_ApplyReq;
    ST_APPLYPENDING req;
    req.nFlag = code;
    uint64_t ticket = 0;
    if (r.pOwner) {
        req.pDev = r.pOwner->GetCurSettingDev();
        if (req.pDev && req.pDev->pHidDev) {
            req.pHid = req.pDev->pHidDev;
            req.bHadHid = true;
        }
        if (const ST_PROFILE* p = req.pDev ? r.pOwner->GetCurProfile() : nullptr) req.dwProfileID = p->dwID;
    }
    {
        std::lock_guard<std::mutex> g(r.lock);
        ticket = ++r.nRequested;
        // A request the worker has not yet taken for the same device and profile is combined with
        // this one.
        auto same = std::find_if(r.pending.begin(), r.pending.end(), [&](const ST_APPLYPENDING& p) {
            return p.pDev == req.pDev && p.dwProfileID == req.dwProfileID;
        });
        if (same == r.pending.end()) {
            req.tickets.push_back(ticket);
            r.pending.push_back(std::move(req));
        } else {
            same->nFlag |= code;
            same->pHid = req.pHid;
            same->bHadHid = req.bHadHid;
            same->tickets.push_back(ticket);
        }
    }
    if (r.hSemaphore) r.hSemaphore->Release(1);
    return ticket;
}

bool Has(const std::vector<uint64_t>& v, uint64_t t) { return std::find(v.begin(), v.end(), t) != v.end(); }

// Whether the ticket's request is queued or being served. Under the lock.
bool TicketOpen(const ST_APPLYREQ& r, uint64_t t) {
    if (Has(r.running, t)) return true;
    return std::any_of(r.pending.begin(), r.pending.end(), [&](const ST_APPLYPENDING& p) { return Has(p.tickets, t); });
}

// Up to 20 looks, 100 ms apart, for the request's progress window: the one that waits for one of
// the pass's requests, else the one its title names.
HWND WaitForProgressWindow(ST_APPLYREQ* req, const std::vector<uint64_t>& tickets) {
    for (int i = 0; i < 20; ++i) {
        base::SleepMs(100);
        {
            std::lock_guard<std::mutex> g(req->lock);
            for (const ST_APPLYWAITER& w : req->waiters)
                if (std::any_of(w.tickets.begin(), w.tickets.end(), [&](uint64_t t) { return Has(tickets, t); }))
                    return w.hWnd;
        }
        HWND h = FindWindow(nullptr, req->szProgressTitle);
        if (h) return h;
    }
    return nullptr;
}

// The pass has been served: the progress windows that waited for nothing else, and the pass's own
// window when no request of another pass still holds it, are to be closed.
std::vector<HWND> EndPass(ST_APPLYREQ* req, HWND hProgress) {
    std::vector<HWND> done;
    bool progressWaits = false;
    std::lock_guard<std::mutex> g(req->lock);
    req->running.clear();
    for (auto it = req->waiters.begin(); it != req->waiters.end();) {
        auto& t = it->tickets;
        t.erase(std::remove_if(t.begin(), t.end(), [&](uint64_t k) { return !TicketOpen(*req, k); }), t.end());
        if (t.empty()) {
            done.push_back(it->hWnd);
            it = req->waiters.erase(it);
            continue;
        }
        if (it->hWnd == hProgress) progressWaits = true;
        ++it;
    }
    if (hProgress && !progressWaits && std::find(done.begin(), done.end(), hProgress) == done.end())
        done.push_back(hProgress);
    return done;
}

// Bits that the apply cleared are cleared in the original only where the original still holds
// what was converted (an edit made during the apply stays marked); bits it added are added.
DWORD MergeMask(DWORD current, DWORD before, DWORD after, const std::function<bool(int)>& unchanged) {
    DWORD cleared = before & ~after;
    DWORD added = after & ~before;
    for (int b = 0; b < 32; ++b)
        if ((cleared >> b & 1) && unchanged(b)) current &= ~(1u << b);
    return current | added;
}

// Into the request's own device and profile, wherever the user is now.
void WriteBack(CDeviceOwner* owner, const PassInput& in) {
    ST_PROFILE* cur = owner->GetDevProfile(in.dev, in.before->dwID);
    if (!cur) return;
    const ST_PROFILE& before = *in.before;
    const ST_PROFILE& after = *in.work;
    cur->dwChangedLayers = MergeMask(cur->dwChangedLayers, before.dwChangedLayers, after.dwChangedLayers, [&](int l) {
        return l >= PROFILE_LAYERS || std::memcmp(cur->key[l], before.key[l], sizeof before.key[l]) == 0;
    });
    if (in.dev->nDevType == DEV_TYPE_KEYBOARD) {
        cur->kb.dwColorSetMask =
            MergeMask(cur->kb.dwColorSetMask, before.kb.dwColorSetMask, after.kb.dwColorSetMask, [&](int g) {
                return g >= PROFILE_COLOR_SETS ||
                       std::memcmp(cur->kb.clrKey[g], before.kb.clrKey[g], sizeof before.kb.clrKey[g]) == 0;
            });
    }
}

void CloseOnce(const std::vector<HWND>& windows) {
    for (HWND h : windows) PostMessage(h, WM_CLOSE, 0, 0);
}

void SetDone(ST_APPLYREQ* req, DWORD nFlag) {
    if (!(nFlag & APPLY_SET_DONE)) return;
    if (base::Event* e = req->pOwner->GetApplyDoneEvent()) e->Set();
}

// Runs fn, which calls the owner, unless the exit has left this worker behind (the owner may be
// gone then): false in that case, and the worker ends.
template <class F>
bool WithOwner(ST_APPLYREQ* req, F&& fn) {
    std::lock_guard<std::mutex> g(req->ownerLock);
    if (req->bAbandoned) return false;
    fn();
    return true;
}

// The abort a progress window's cancel gives, without a progress window: the device's wait for
// an answer ends and its next step is not taken.
void AbortDevice(CHidDev* dev) {
    for (CHidDev* d = dev; d; d = d->m_pProxy != d ? d->m_pProxy : nullptr) {
        d->m_bAbort.store(1);
        if (d->m_hAbortEvent) d->m_hAbortEvent->Set();
        if (d == dev->m_pProxy) break;  // a chain is one or two objects long
    }
}

void NoteNotApplied(ST_APPLYREQ* req, const ST_DEV* dev) {
    if (!dev) return;
    std::lock_guard<std::mutex> g(req->lock);
    if (std::find(req->notApplied.begin(), req->notApplied.end(), dev->szName) == req->notApplied.end())
        req->notApplied.push_back(dev->szName);
}

// Set by the worker as it leaves its loop (the exit's stop waits for it with a deadline).
std::atomic<bool> g_ApplyThreadEnded{false};

}  // namespace

BOOL StartApplyThread(HWND hOwner, CDeviceOwner* owner) {
    if (!owner || g_ApplyThread.Joinable()) return FALSE;
    ST_APPLYREQ& r = g_ApplyReq;
    {
        std::lock_guard<std::mutex> g(r.lock);
        r.pending.clear();
        r.bRunning = false;
        r.running.clear();
        r.waiters.clear();
        r.nRequested = 0;
    }
    r.hExit = std::make_unique<base::Event>(false, false);
    r.hSemaphore = std::make_unique<base::Semaphore>(0, 100);
    r.szProgressTitle = APPLY_PROGRESS_TITLE;
    r.pOwner = owner;
    r.hOwner = hOwner;
    r.nProgressMsg = APPLY_PROGRESS_MSG;
    {
        std::lock_guard<std::mutex> g(r.lock);
        r.nWrittenBack = 0;
        r.bExiting = r.bStopping = false;
        r.notApplied.clear();
        r.pApplying.reset();
        r.pRunningDev = nullptr;
    }
    g_ApplyThreadEnded.store(false);
    g_ApplyThread.Start([] { ApplyThread(&g_ApplyReq); }, "ApplyThread");
    return TRUE;
}

void StopApplyThread() {
    if (!g_ApplyThread.Joinable() || ApplyWorkerAbandoned()) return;
    g_ApplyReq.hExit->Set();
    g_ApplyThread.Join();
    g_ApplyReq.hSemaphore.reset();
    g_ApplyReq.hExit.reset();
    g_ApplyReq.pOwner = nullptr;
}

void ApplyWorkerExitBegins() {
    std::lock_guard<std::mutex> g(g_ApplyReq.lock);
    g_ApplyReq.bExiting = true;
}

bool StopApplyThreadWithin(DWORD waitMs, const std::function<bool()>& giveUp) {
    ST_APPLYREQ& r = g_ApplyReq;
    if (ApplyWorkerAbandoned()) return false;
    if (!g_ApplyThread.Joinable()) return true;
    std::shared_ptr<CHidDev> running;
    {
        std::lock_guard<std::mutex> g(r.lock);
        r.bStopping = true;
        for (const ST_APPLYPENDING& p : r.pending)
            if (p.pDev) {
                pfnLog("Apply: %s dropped by the exit, nFlag=0x%x not applied", p.pDev->szName.c_str(), p.nFlag);
                if (std::find(r.notApplied.begin(), r.notApplied.end(), p.pDev->szName) == r.notApplied.end())
                    r.notApplied.push_back(p.pDev->szName);
            }
        r.pending.clear();
        running = r.pApplying;
    }
    if (running) AbortDevice(running.get());
    r.hExit->Set();
    // Real time, whatever clock the devices run on.
    base::RealClock clock;
    const int64_t end = clock.NowUs() + (int64_t)waitMs * 1000;
    while (!g_ApplyThreadEnded.load() && clock.NowUs() < end && !(giveUp && giveUp())) clock.SleepUs(5000);
    if (!g_ApplyThreadEnded.load()) {
        std::lock_guard<std::mutex> g(r.ownerLock);
        // It may have ended meanwhile; else it is left inside its device.
        if (!g_ApplyThreadEnded.load()) {
            r.bAbandoned = true;
            std::lock_guard<std::mutex> l(r.lock);
            // Its device is noted as the pass's own end would have noted it.
            if (r.pRunningDev) {
                pfnLog("Apply: %s left inside its apply by the exit", r.pRunningDev->szName.c_str());
                if (std::find(r.notApplied.begin(), r.notApplied.end(), r.pRunningDev->szName) == r.notApplied.end())
                    r.notApplied.push_back(r.pRunningDev->szName);
            }
            return false;
        }
    }
    g_ApplyThread.Join();
    r.hSemaphore.reset();
    r.hExit.reset();
    r.pOwner = nullptr;
    return true;
}

bool ApplyWorkerAbandoned() { return g_ApplyReq.bAbandoned.load(); }

std::vector<std::string> TakeNotAppliedAtExit() {
    std::lock_guard<std::mutex> g(g_ApplyReq.lock);
    return std::exchange(g_ApplyReq.notApplied, {});
}

uint64_t RequestApply(DWORD code) { return Request(code | APPLY_WITH_PROGRESS); }

void WaitInProgressWindow(HWND hWnd, uint64_t ticket) {
    if (!hWnd) return;
    ST_APPLYREQ& r = g_ApplyReq;
    bool closeNow = false;
    {
        std::lock_guard<std::mutex> g(r.lock);
        auto it =
            std::find_if(r.waiters.begin(), r.waiters.end(), [&](const ST_APPLYWAITER& w) { return w.hWnd == hWnd; });
        if (it == r.waiters.end()) it = r.waiters.insert(r.waiters.end(), ST_APPLYWAITER{hWnd, {}});
        if (!Has(it->tickets, ticket)) it->tickets.push_back(ticket);
        auto& t = it->tickets;
        t.erase(std::remove_if(t.begin(), t.end(), [&](uint64_t k) { return !TicketOpen(r, k); }), t.end());
        if (t.empty()) {
            // Nothing queued or running will end it.
            r.waiters.erase(it);
            closeNow = true;
        }
    }
    if (closeNow) PostMessage(hWnd, WM_CLOSE, 0, 0);
}

void ForgetProgressWindow(HWND hWnd) {
    std::lock_guard<std::mutex> g(g_ApplyReq.lock);
    auto& v = g_ApplyReq.waiters;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const ST_APPLYWAITER& w) { return w.hWnd == hWnd; }), v.end());
}

bool ProgressWindowAwaited(HWND hWnd) {
    std::lock_guard<std::mutex> g(g_ApplyReq.lock);
    for (const ST_APPLYWAITER& w : g_ApplyReq.waiters)
        if (w.hWnd == hWnd)
            return std::any_of(w.tickets.begin(), w.tickets.end(),
                               [&](uint64_t k) { return TicketOpen(g_ApplyReq, k); });
    return false;
}

ApplyWorkerLoad GetApplyWorkerLoad() {
    std::lock_guard<std::mutex> g(g_ApplyReq.lock);
    return {g_ApplyReq.pending.size(), g_ApplyReq.bRunning, g_ApplyReq.nRequested, g_ApplyReq.nWrittenBack};
}

uint64_t RequestApplySilent(DWORD code) { return Request(code & ~APPLY_WITH_PROGRESS); }

void ApplyThread(ST_APPLYREQ* req) {
    struct Ended {
        ~Ended() { g_ApplyThreadEnded.store(true); }
    } ended;
    pfnLog("Start apply thread");
    for (;;) {
        DWORD w = base::WaitForAny({req->hSemaphore.get(), req->hExit.get()}, base::INFINITE);
        if (w == base::WAIT_OBJECT_0 + 1) {
            pfnLog("thread exit");
            return;
        }
        if (w != base::WAIT_OBJECT_0) continue;

        ST_APPLYPENDING taken;
        {
            std::lock_guard<std::mutex> g(req->lock);
            if (req->pending.empty()) continue;  // taken by an earlier pass together with its own
            taken = std::move(req->pending.front());
            req->pending.pop_front();
            req->bRunning = true;
            req->running = taken.tickets;
            req->pRunningDev = taken.pDev;
        }
        // Whichever way the pass ends.
        struct PassEnd {
            ST_APPLYREQ* req;
            ~PassEnd() {
                std::lock_guard<std::mutex> g(req->lock);
                req->bRunning = false;
                req->running.clear();
                req->pApplying.reset();
                req->pRunningDev = nullptr;
            }
        } passEnd{req};
        const DWORD nFlag = taken.nFlag, nData = taken.nData;

        CDeviceOwner* owner = req->pOwner;
        PassInput in;
        bool left = false, profileGone = false;
        if (!WithOwner(req, [&] {
                owner->RunOnUiThread([&] {
                    if (!taken.pDev || !taken.bHadHid) return;
                    in.dev = taken.pDev;
                    std::shared_ptr<CHidDev> hid = taken.pHid.lock();
                    // The device object the request was made for has gone (unplugged, or replaced
                    // by another interface of the device).
                    if (!hid || hid != in.dev->pHidDev) {
                        left = true;
                        return;
                    }
                    const ST_PROFILE* p = nullptr;
                    if (taken.dwProfileID) {
                        p = owner->GetDevProfile(in.dev, taken.dwProfileID);
                        if (!p) {
                            profileGone = true;
                            return;
                        }
                    }
                    in.hid = std::move(hid);
                    in.before = CopyProfile(p);
                    in.work = CopyProfile(p);
                    if (p) in.macros.TakeProfileMacros(*p);
                });
            }))
            return;

        if (left) {
            // Its device is no longer there: a failure of that device, which the user no longer
            // sees, so only the log says so.
            pfnLog("Apply: %s has left, nFlag=0x%x not applied", in.dev->szName.c_str(), nFlag);
            if (!WithOwner(req, [&] { owner->OnApplyEnded(nFlag, ApplyOutcome::Failed); })) return;
            CloseOnce(
                EndPass(req, (nFlag & APPLY_WITH_PROGRESS) ? WaitForProgressWindow(req, taken.tickets) : nullptr));
            if (!WithOwner(req, [&] { SetDone(req, nFlag); })) return;
            continue;
        }
        if (profileGone)
            pfnLog("Apply: profile 0x%x of %s is gone, nFlag=0x%x not applied", (unsigned)taken.dwProfileID,
                   in.dev->szName.c_str(), nFlag);

        if (!in.hid) {
            // Nothing to apply to: the request's progress window and waiter are still released.
            if (!WithOwner(req, [&] { owner->OnApplyEnded(nFlag, ApplyOutcome::NoDevice); })) return;
            HWND hProgress = (nFlag & APPLY_WITH_PROGRESS) ? WaitForProgressWindow(req, taken.tickets) : nullptr;
            CloseOnce(EndPass(req, hProgress));
            if (!WithOwner(req, [&] { SetDone(req, nFlag); })) return;
            continue;
        }

        intptr_t hDevice = in.hid->GetHandle();
        pfnLog("Start Apply: hDevice=0x%x, nFlag=0x%x, nData=0x%x", (unsigned)hDevice, nFlag, nData);
        HWND hProgress = (nFlag & APPLY_WITH_PROGRESS) ? WaitForProgressWindow(req, taken.tickets) : nullptr;

        if (hDevice == 0 && gVar.GoWithNoDev == 0) {
            if (!WithOwner(req, [&] { owner->OnApplyEnded(nFlag, ApplyOutcome::NoDevice); })) return;
            CloseOnce(EndPass(req, hProgress));
            if (!WithOwner(req, [&] { SetDone(req, nFlag); })) return;
            continue;
        }

        bool cutOff = false;
        {
            std::lock_guard<std::mutex> g(req->lock);
            req->pApplying = in.hid;
            cutOff = req->bStopping;
        }
        // The exit's stop that came before the device was set aborts it now.
        if (cutOff) AbortDevice(in.hid.get());
        int32_t result;
        {
            ScopedMacroSnapshot scope(&in.macros);
            result = in.hid->ApplySetting(in.work.get(), hProgress, req->nProgressMsg, (int32_t)nFlag, (int32_t)nData);
        }
        bool exiting = false;
        {
            std::lock_guard<std::mutex> g(req->lock);
            req->pApplying.reset();
            exiting = req->bExiting;
            cutOff = req->bStopping;
        }
        // Cut off by the exit, the device has what it took before; nothing of that is a success.
        if (cutOff) {
            pfnLog("Apply: %s cut off by the exit, nFlag=0x%x not applied whole", in.dev->szName.c_str(), nFlag);
            NoteNotApplied(req, in.dev);
        } else if (result == 0 && exiting) {
            pfnLog("Apply: %s failed during the exit, nFlag=0x%x", in.dev->szName.c_str(), nFlag);
            NoteNotApplied(req, in.dev);
        }

        std::string failText;
        bool wroteBack = false;
        if (!WithOwner(req, [&] {
                owner->RunOnUiThread([&] {
                    if (in.before && in.work) {
                        WriteBack(owner, in);
                        wroteBack = true;
                    }
                    if (result == 0) {
                        std::string moss = get_ui_text("tc_msg53");
                        failText = (in.hid->m_nProtocol == HIDDEV_TAG_MOSS && !moss.empty()) ? moss : APPLY_FAILED_TEXT;
                    }
                });
                owner->OnApplyEnded(nFlag, result == 0 || cutOff ? ApplyOutcome::Failed : ApplyOutcome::Applied);
            }))
            return;
        if (wroteBack) {
            std::lock_guard<std::mutex> g(req->lock);
            ++req->nWrittenBack;
        }
        // Fixed order: the box is modal for this thread, so the waiter and the progress window are
        // released only after the user has dismissed it. Once the exit began nobody is asked.
        if (result == 0 && !exiting && !cutOff) base::ShowMessage(failText, "Error", MB_OK | MB_ICONWARNING);
        if (!WithOwner(req, [&] { SetDone(req, nFlag); })) return;
        const std::vector<HWND> ended = EndPass(req, hProgress);
        if (!ended.empty()) {
            CloseOnce(ended);
            base::SleepMs(20);
            CloseOnce(ended);
        }
        pfnLog("Apply Over");
    }
}
