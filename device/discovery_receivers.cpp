// The receivers: their recognition among the HID table's interfaces, the watcher threads the
// families run on them, the identification of a device behind a receiver (OnNewDongle) and the
// receivers with members (combo receivers).
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/config.h"
#include "core/log.h"
#include "device/discovery.h"
#include "platform/base/clock.h"
#include "platform/base/msgbox.h"
#include "platform/base/sync.h"
#include "platform/base/text.h"

namespace {

// The family whose receiver this interface is, or null. Only the ids of a known receiver count.
const ST_FAMILY* ReceiverFamily(const ST_HIDENTRY* e) {
    if (!e || !e->nVID || !e->nPID) return nullptr;
    if (!find_dev_by_id(nullptr, (WORD)e->nVID, (WORD)e->nPID)) return nullptr;
    for (const ST_FAMILY* f : gDiscoveryFamilies)
        if (f->pfnIsReceiver && f->pfnIsReceiver(*e)) return f;
    return nullptr;
}

// The family whose watcher hands devices over with this tag, or null.
const ST_FAMILY* WatcherFamilyOfTag(uint32_t tag) {
    for (const ST_FAMILY* f : gDiscoveryFamilies)
        if (f->pfnWatcher && f->nTag == tag) return f;
    return nullptr;
}

// The family of the receivers with members, or null.
const ST_FAMILY* MemberFamily() {
    for (const ST_FAMILY* f : gDiscoveryFamilies)
        if (f->pfnMembersOnline) return f;
    return nullptr;
}

bool ReceiverReady(const ST_FAMILY& f) { return f.pfnReceiverReady && f.pfnReceiverReady(f); }

// Runs fn on the UI thread when there is an owner, directly otherwise.
void OnUiThread(CDeviceOwner* owner, const std::function<void()>& fn) {
    if (owner)
        owner->RunOnUiThread(fn);
    else
        fn();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Receivers

uint32_t IsOurWireless(const ST_HIDENTRY* e) {
    const ST_FAMILY* f = ReceiverFamily(e);
    return f ? f->nReceiverKind : 0;
}

namespace {

// The watcher table and its threads. The lock guards the slots only; a slot has one writer at a
// time (taken by the UI thread, cleared by its watcher).
std::mutex gWatcherMu;
ST_WATCHER WatcherTable[WATCHER_TABLE_SIZE];
std::array<base::Thread, WATCHER_TABLE_SIZE> gWatcherThreads;
std::array<std::atomic<intptr_t>, WATCHER_TABLE_SIZE> gWatcherCancel{};  // the handle a watcher reads on
std::atomic<bool> gWatcherStop{false};

int FirstFreeSlot() {
    for (int i = 0; i < WATCHER_TABLE_SIZE; ++i)
        if (WatcherTable[i].hDev == 0) return i;
    return -1;
}

void StartWatcher(CDeviceOwner* owner, const ST_FAMILY& family, const std::string& path) {
    if (!ReceiverReady(family)) {
        pfnLog("IsOurWireless: no device class for this receiver, %s", path.c_str());
        return;
    }
    hid::HidHandle h = 0;
    if (hid::HidOpen(path, &h) != hid::HidError::Ok) {
        pfnLog("IsOurWireless open dev failed");
        return;
    }
    const int slot = alloc_watcher_slot();
    if (slot < 0) {
        // Every slot is busy: the receiver waits for a later run.
        pfnLog("IsOurWireless: no free watcher slot, %s", path.c_str());
        hid::HidClose(h);
        return;
    }
    // The slot's previous watcher cleared it as its last act: it has ended or is about to.
    gWatcherThreads[slot].Join();
    {
        std::lock_guard<std::mutex> g(gWatcherMu);
        WatcherTable[slot].hDev = h;
        WatcherTable[slot].szDevPath = base::TruncateUtf16Units(path, DEV_PATH_MAX);
    }
    gWatcherStop = false;
    const ST_FAMILY* f = &family;
    gWatcherThreads[slot].Start([f, owner, slot]() { f->pfnWatcher(*f, owner, slot); }, f->szWatcherThread);
}

void StartCombo(CDeviceOwner* owner, const ST_FAMILY& f, const std::string& path) {
    if (!ReceiverReady(f) || !f.pfnStartReceiver) {
        pfnLog("IsOurWireless: no device class for this receiver, %s", path.c_str());
        return;
    }
    hid::HidHandle h = 0;
    if (hid::HidOpen(path, &h) != hid::HidError::Ok) return;  // tried again in the next run
    ST_COMBO* c = add_combo_record();
    if (!c) {
        hid::HidClose(h);
        return;
    }
    BYTE on[2] = {};
    f.pfnMembersOnline(f, h, on);
    hid::HidClose(h);
    pfnLog("Combo: bOnline[2]=%x, %x", on[0], on[1]);
    c->szPath = base::TruncateUtf16Units(path, DEV_PATH_MAX);
    c->hWnd = (uintptr_t)owner_window(owner);
    if (on[0]) OnNewCombo(owner, c, 1);
    if (on[1]) OnNewCombo(owner, c, 0);
    f.pfnStartReceiver(c);
}

}  // namespace

int alloc_watcher_slot() {
    std::lock_guard<std::mutex> g(gWatcherMu);
    return FirstFreeSlot();
}

int find_watcher_by_path(const std::string& path) {
    std::lock_guard<std::mutex> g(gWatcherMu);
    for (int i = 0; i < WATCHER_TABLE_SIZE; ++i)
        if (WatcherTable[i].hDev && base::EqualsNoCase(base::TruncateUtf16Units(WatcherTable[i].szDevPath, 260),
                                                       base::TruncateUtf16Units(path, 260)))
            return i;
    return -1;
}

std::vector<ST_WATCHER> watcher_table_snapshot() {
    std::lock_guard<std::mutex> g(gWatcherMu);
    return std::vector<ST_WATCHER>(std::begin(WatcherTable), std::end(WatcherTable));
}

// Call after the window layer refuses cross-thread calls: a watcher handing its device over must
// not wait for a UI thread that is joining it.
void StopWatcherThreads() {
    gWatcherStop = true;
    // A watcher names the handle it waits on only when its wait begins, so the cancel is given
    // again until each watcher has cleared its slot; on a named handle it stays in force, so a
    // wait that starts after it returns at once.
    for (int i = 0; i < WATCHER_TABLE_SIZE; ++i) {
        for (;;) {
            intptr_t h;
            {
                std::lock_guard<std::mutex> g(gWatcherMu);
                if (WatcherTable[i].hDev == 0) break;
                h = gWatcherCancel[i].load();
            }
            if (h) hid::HidCancelRead(h);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        gWatcherThreads[i].Join();
    }
    for (const ST_FAMILY* f : gDiscoveryFamilies)
        if (f->pfnStopReceivers) f->pfnStopReceivers();
}

void reset_watcher_table() {
    StopWatcherThreads();
    {
        std::lock_guard<std::mutex> g(gWatcherMu);
        for (ST_WATCHER& w : WatcherTable) w = ST_WATCHER{};
    }
    gWatcherStop = false;
}

ST_WATCHER watcher_slot(int slot) {
    std::lock_guard<std::mutex> g(gWatcherMu);
    return WatcherTable[slot];
}

void set_watcher_cancel(int slot, intptr_t hDev) { gWatcherCancel[slot] = hDev; }

bool watcher_stop_asked() { return gWatcherStop.load(); }

void clear_watcher_slot(int slot) {
    std::lock_guard<std::mutex> g(gWatcherMu);
    WatcherTable[slot] = ST_WATCHER{};
    gWatcherCancel[slot] = 0;
}

ST_DEV* watcher_hand_over(CDeviceOwner* owner, const BYTE* code, WORD vid, WORD pid, intptr_t hDev, uint32_t tag,
                          const std::string& path, bool setOnline) {
    ST_DEV* rec = nullptr;
    OnUiThread(owner, [&]() {
        rec = OnNewDongle(code, vid, pid, owner, hDev, 0, tag);
        if (rec && rec->pHidDev) {
            if (setOnline) rec->pHidDev->m_bOnline = 1;
            rec->pHidDev->SetPath(path);
        }
    });
    return rec;
}

int JoinFinishedWatchers() {
    int running = 0;
    for (int i = 0; i < WATCHER_TABLE_SIZE; ++i) {
        bool busy;
        {
            std::lock_guard<std::mutex> g(gWatcherMu);
            busy = WatcherTable[i].hDev != 0;
        }
        if (busy)
            ++running;
        else
            gWatcherThreads[i].Join();
    }
    return running;
}

void FindOurDevice_Wireless(CDeviceOwner* owner) {
    pfnLog("FindOurDevice_Wireless ----");
    for (const ST_HIDENTRY& e : HidTable) {
        if (e.szDevPath.empty()) break;
        const ST_FAMILY* f = ReceiverFamily(&e);
        if (!f) continue;
        const uint32_t kind = f->nReceiverKind;
        pfnLog("IsOurWireless nTy=%x, nID=%x, nVal=%x, id=%04x_%04x", (kind >> 16) & 0xFF, kind & 0xFFFF, kind, e.nVID,
               e.nPID);
        if (f->pfnMembersOnline) {
            // A receiver known from an earlier run is served already; the scan goes on.
            if (find_combo_by_path(e.szDevPath.c_str())) continue;
            StartCombo(owner, *f, e.szDevPath);
            continue;
        }
        if (find_dev_by_path(e.szDevPath.c_str())) {
            pfnLog("IsOurWireless dev has init");
            continue;
        }
        if (find_watcher_by_path(e.szDevPath) >= 0) {
            pfnLog("IsOurWireless dev has monitor");
            continue;
        }
        if (!f->pfnWatcher || !ReceiverReady(*f)) {
            pfnLog("IsOurWireless: no device class for this receiver, %s", e.szDevPath.c_str());
            continue;
        }
        StartWatcher(owner, *f, e.szDevPath);
        base::SleepMs(100);
    }
}

bool combo_member_on(const ST_COMBO* combo, const ST_DEV* record) {
    if (!combo || !record || !record->pHidDev) return false;
    return find_combo_by_path(record->pHidDev->GetPath().c_str()) == combo;
}

bool combo_record_known(const ST_COMBO* combo) {
    for (ST_COMBO* c : gServiceList.list.Items<ST_COMBO>())
        if (c == combo) return true;
    return false;
}

ST_DEV* OnNewDongle(const BYTE* code, WORD vid, WORD pid, CDeviceOwner* owner, intptr_t hDev, int32_t bBT,
                    uint32_t tag) {
    BYTE c[6] = {};
    if (code) std::memcpy(c, code, 6);
    pfnLog("OnNewDongle: Find new wireless, vid_pid=%04x_%04x, bBT=%x, nPsd=%02x,%02x,%02x,%02x,%02x,%02x", vid, pid,
           (unsigned)bBT, c[0], c[1], c[2], c[3], c[4], c[5]);
    ST_DEV* d = bBT ? find_dev_by_id(c, 0, 0) : find_dev_by_id(c, vid, pid);
    if (!d) {
        pfnLog("OnNewDongle: it's unsupported device");
        return nullptr;
    }
    pfnLog("OnNewDongle: pDEV=%s", d->szName.c_str());
    if (d->pHidDev) {
        pfnLog("OnNewDongle: pDEV->pHidDev->m_bWireless=%d, pDEV->bBT=%d", d->pHidDev->m_bWireless, d->bBT);
        if (d->pHidDev->m_bWireless == LINK_WIRED || (d->bBT == 1 && bBT)) {
            pfnLog("OnNewDongle: CHidDev object has init, ignore this dongle");
            return nullptr;
        }
    }
    const ST_FAMILY* family = WatcherFamilyOfTag(tag);
    std::shared_ptr<CHidDev> obj = family && family->pfnNew ? family->pfnNew(d) : nullptr;
    if (!obj) {
        pfnLog("OnNewDongle: new error");
        return nullptr;
    }
    free_dev_object(d);
    const HWND hWnd = owner_window(owner);
    obj->m_hDev = hDev;
    obj->m_hWnd = hWnd;
    obj->m_bWireless = LINK_RECEIVER;
    obj->pDEV = d;
    obj->StartService(hWnd);
    d->pHidDev = obj;
    d->bBT = bBT ? 1 : 0;
    if (!gDevList.pCurDev) gDevList.pCurDev = d;
    return d;
}

int32_t OnNewCombo(CDeviceOwner* owner, ST_COMBO* combo, int32_t nDevTy) {
    pfnLog("OnNewCombo: nDevTy=%x", (unsigned)nDevTy);
    // A member's notice may still wait in the queue when its receiver's record has gone.
    if (!combo || !combo_record_known(combo)) return 0;
    if (nDevTy == 1) {
        if (combo->pKB) return 0;
    } else if (nDevTy == 0) {
        if (combo->pMS) return 0;
    } else {
        return 0;
    }
    const ST_FAMILY* f = MemberFamily();
    if (!f || !f->pfnNew || !ReceiverReady(*f)) {
        pfnLog("OnNewCombo: no device class for combo members");
        return 0;
    }
    hid::HidHandle h = 0;
    hid::HidError err = hid::HidOpen(combo->szPath, &h);
    if (err != hid::HidError::Ok) {
        pfnLog("OnNewCombo: open err=%x", (unsigned)err);
        return 0;
    }
    BYTE code[6] = {};
    if (f->pfnMemberCode(*f, h, nDevTy, code) != 1) {
        pfnLog("OnNewCombo: GetPSD failed");
        hid::HidClose(h);
        return 0;
    }
    ST_DEV* d = find_dev_by_id(code, 0, 0);
    if (!d || d->nDevType != nDevTy) {
        pfnLog("OnNewCombo: can't find dev, devPsd=%x %x %x %x %x %x", code[0], code[1], code[2], code[3], code[4],
               code[5]);
        hid::HidClose(h);
        return 0;
    }
    if (d->pHidDev && d->pHidDev->m_bWireless == LINK_WIRED) {
        // The cable wins over the receiver.
        pfnLog("OnNewCombo: %s is wired, ignore this member", d->szName.c_str());
        hid::HidClose(h);
        return 0;
    }
    std::shared_ptr<CHidDev> obj = f->pfnNew(d);
    if (!obj) {
        hid::HidClose(h);
        return 0;
    }
    free_dev_object(d);
    const HWND hWnd = owner_window(owner);
    obj->pDEV = d;
    // The member talks through this receiver: its path is the receiver's (its service routes
    // by it). Another receiver of the same model that served the record no longer does.
    obj->SetPath(combo->szPath);
    for (ST_COMBO* other : gServiceList.list.Items<ST_COMBO>()) {
        if (other == combo) continue;
        if (other->pKB == d) other->pKB = nullptr;
        if (other->pMS == d) other->pMS = nullptr;
    }
    d->pHidDev = obj;
    if (nDevTy == 1) {
        combo->pKB = d;
    } else {
        combo->pMS = d;
        if (!family_serves(*f, d->nFw))
            base::ShowMessage("配置文件里定义的协议编号不是薄膜多合一接收器的协议", "", MB_OK);
    }
    obj->m_hDev = h;
    obj->m_bWireless = LINK_RECEIVER;
    obj->m_hWnd = hWnd;
    if (!gDevList.pCurDev) gDevList.pCurDev = d;
    obj->StartService(hWnd);
    if (owner) owner->StartSyncTimer();
    pfnLog("OnNewCombo: init ok, pDEV=%x(%s)", (unsigned)(uintptr_t)d, d->szShortName.c_str());
    return 0;
}

int32_t OnComboPlugOut(CDeviceOwner* owner, ST_COMBO* combo) {
    if (!combo) return 1;
    if (!combo_record_known(combo)) {
        // Gone already: the record is not read.
        pfnLog("OnComboPlugOut: path match failed");
        return 1;
    }
    pfnLog("OnComboPlugOut: %s", combo->szPath.c_str());
    if (find_combo_by_path(combo->szPath.c_str()) == combo) {
        // Only the members opened on this receiver go (a record another receiver serves stays);
        // they leave the strip as any unplugged device does and come back with their receiver.
        for (ST_DEV* d : {combo->pKB, combo->pMS}) {
            if (!combo_member_on(combo, d)) continue;
            if (gDevList.pCurDev == d) gDevList.pCurDev = nullptr;
            free_dev_object(d);
            if (owner) owner->RemoveDeviceFromStrip(d);
        }
        remove_combo_record(combo);
    } else {
        pfnLog("OnComboPlugOut: path match failed");
    }
    return 1;
}

void AddComboFilmDevices(CDeviceOwner* owner) {
    if (!gVar.Suwnd) return;
    const HWND hWnd = owner_window(owner);
    for (const ST_FAMILY* f : gDiscoveryFamilies) {
        if (!f->bAnnounceMouseModels || !f->pfnNew) continue;
        for (ST_DEV* d : gDevList.list.Items<ST_DEV>()) {
            if (!family_serves(*f, d->nFw) || d->PID != 0 || d->nDevType != DEV_TYPE_MOUSE) continue;
            std::shared_ptr<CHidDev> obj = f->pfnNew(d);
            if (!obj) continue;
            free_dev_object(d);
            obj->pDEV = d;
            obj->m_hWnd = hWnd;
            d->pHidDev = obj;
            PostMessage(hWnd, WM_NEW_WIRELESS, (WPARAM)d, 0);
        }
    }
}
