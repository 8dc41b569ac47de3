#include "device/apply_worker.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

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
    g_ApplyThread.Start([] { ApplyThread(&g_ApplyReq); }, "ApplyThread");
    return TRUE;
}

void StopApplyThread() {
    if (!g_ApplyThread.Joinable()) return;
    g_ApplyReq.hExit->Set();
    g_ApplyThread.Join();
    g_ApplyReq.hSemaphore.reset();
    g_ApplyReq.hExit.reset();
    g_ApplyReq.pOwner = nullptr;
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
    return {g_ApplyReq.pending.size(), g_ApplyReq.bRunning, g_ApplyReq.nRequested};
}

uint64_t RequestApplySilent(DWORD code) { return Request(code & ~APPLY_WITH_PROGRESS); }

void ApplyThread(ST_APPLYREQ* req) {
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
        }
        // Whichever way the pass ends.
        struct PassEnd {
            ST_APPLYREQ* req;
            ~PassEnd() {
                std::lock_guard<std::mutex> g(req->lock);
                req->bRunning = false;
                req->running.clear();
            }
        } passEnd{req};
        const DWORD nFlag = taken.nFlag, nData = taken.nData;

        CDeviceOwner* owner = req->pOwner;
        PassInput in;
        bool left = false, profileGone = false;
        owner->RunOnUiThread([&] {
            if (!taken.pDev || !taken.bHadHid) return;
            in.dev = taken.pDev;
            std::shared_ptr<CHidDev> hid = taken.pHid.lock();
            // The device object the request was made for has gone (unplugged, or replaced by
            // another interface of the device).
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

        if (left) {
            // Its device is no longer there: a failure of that device, which the user no longer
            // sees, so only the log says so.
            pfnLog("Apply: %s has left, nFlag=0x%x not applied", in.dev->szName.c_str(), nFlag);
            owner->OnApplyEnded(nFlag, ApplyOutcome::Failed);
            CloseOnce(
                EndPass(req, (nFlag & APPLY_WITH_PROGRESS) ? WaitForProgressWindow(req, taken.tickets) : nullptr));
            SetDone(req, nFlag);
            continue;
        }
        if (profileGone)
            pfnLog("Apply: profile 0x%x of %s is gone, nFlag=0x%x not applied", (unsigned)taken.dwProfileID,
                   in.dev->szName.c_str(), nFlag);

        if (!in.hid) {
            // Nothing to apply to: the request's progress window and waiter are still released.
            owner->OnApplyEnded(nFlag, ApplyOutcome::NoDevice);
            HWND hProgress = (nFlag & APPLY_WITH_PROGRESS) ? WaitForProgressWindow(req, taken.tickets) : nullptr;
            CloseOnce(EndPass(req, hProgress));
            SetDone(req, nFlag);
            continue;
        }

        intptr_t hDevice = in.hid->GetHandle();
        pfnLog("Start Apply: hDevice=0x%x, nFlag=0x%x, nData=0x%x", (unsigned)hDevice, nFlag, nData);
        HWND hProgress = (nFlag & APPLY_WITH_PROGRESS) ? WaitForProgressWindow(req, taken.tickets) : nullptr;

        if (hDevice == 0 && gVar.GoWithNoDev == 0) {
            owner->OnApplyEnded(nFlag, ApplyOutcome::NoDevice);
            CloseOnce(EndPass(req, hProgress));
            SetDone(req, nFlag);
            continue;
        }

        int32_t result;
        {
            ScopedMacroSnapshot scope(&in.macros);
            result = in.hid->ApplySetting(in.work.get(), hProgress, req->nProgressMsg, (int32_t)nFlag, (int32_t)nData);
        }

        std::string failText;
        owner->RunOnUiThread([&] {
            if (in.before && in.work) WriteBack(owner, in);
            if (result == 0) {
                std::string moss = get_ui_text("tc_msg53");
                failText = (in.hid->m_nProtocol == HIDDEV_TAG_MOSS && !moss.empty()) ? moss : APPLY_FAILED_TEXT;
            }
        });
        owner->OnApplyEnded(nFlag, result == 0 ? ApplyOutcome::Failed : ApplyOutcome::Applied);
        // Fixed order: the box is modal for this thread, so the waiter and the progress window are
        // released only after the user has dismissed it.
        if (result == 0) base::ShowMessage(failText, "Error", MB_OK | MB_ICONWARNING);
        SetDone(req, nFlag);
        const std::vector<HWND> ended = EndPass(req, hProgress);
        if (!ended.empty()) {
            CloseOnce(ended);
            base::SleepMs(20);
            CloseOnce(ended);
        }
        pfnLog("Apply Over");
    }
}
