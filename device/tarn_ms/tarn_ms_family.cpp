// The Tarn mouse family's receiver watcher and its descriptor. The watcher asks the receiver
// through a temporary object of the family (GetOnline, and the descriptor's pfnGetCode and
// pfnReadReport) that holds only its own handle to the receiver.
#include "device/tarn_ms/tarn_ms_family.h"

#include "core/devlist.h"
#include "core/log.h"
#include "device/tarn_ms/dev_tarn_ms.h"
#include "platform/base/clock.h"

void Watcher_Thread_Mouse(const ST_FAMILY& f, CDeviceOwner* owner, int slot) {
    // This is a copy, so hDev and path keep their values for the whole run even after the slot is
    // cleared.
    const ST_WATCHER w = watcher_slot(slot);
    const intptr_t hDev = w.hDev;
    const std::string& path = w.szDevPath;
    pfnLog("Watcher_Thread_Mouse start, hDev=%x", (unsigned)hDev);
    pfnLog("Watcher_Thread_Mouse: szDevPath=%s", path.c_str());
    // A temporary object of the family, never started or registered, asks the receiver.
    std::shared_ptr<CHidDev> tmp = f.pfnNew(nullptr);
    // Records who owns hDev: once watcher_hand_over returns a record, the handle stays open for
    // it; until then this thread has to close it.
    bool handed = false;
    // The block runs once and gives a common way out: each break drops to the cleanup below, which
    // also runs after success.
    do {
        hid::HidHandle own = 0;
        if (!tmp || hid::HidOpen(path, &own) != hid::HidError::Ok) {
            pfnLog("Watcher_Thread_Mouse: Open device failed");
            break;
        }
        tmp->m_hDev = own;
        // The slot learns of this handle before the first question, because the wait below can
        // block in a read for as long as the mouse stays off.
        set_watcher_cancel(slot, own);
        BYTE online = 0;
        tmp->GetOnline(&online);  // a failed question counts as offline
        if (online == 0) {
            bool connected = false;
            // Reports that do not match the test below are logged and skipped. A failed read or a
            // stop request ends the wait with connected still false.
            while (!watcher_stop_asked()) {
                BYTE buf[8] = {};
                if (f.pfnReadReport(tmp.get(), buf, 8) != 1) break;
                log_hex(buf, 8, 8, "Watcher_Thread_Mouse recv: ");
                if (buf[1] == 0x0A && buf[2] == 2 && buf[3] == 1) {
                    connected = true;
                    break;
                }
            }
            if (!connected) {
                pfnLog("Watcher_Thread_Mouse: failed");
                break;
            }
            base::SleepMs(200);
            pfnLog("Watcher_Thread_Mouse: device connected, hDev=%x", (unsigned)hDev);
        }
        // Catches a stop asked during the sleep above, and one asked when the mouse was online at
        // once and the wait loop never ran.
        if (watcher_stop_asked()) break;
        base::SleepMs(20);
        BYTE code[6] = {};
        if (f.pfnGetCode(tmp.get(), code) != 1) {
            pfnLog("Watcher_Thread_Mouse: GetPSD Err");
            break;
        }
        hid::HidAttributes a;
        // A failed query does not end the hand-over; it goes on with default attributes.
        if (hid::HidGetAttributes(own, &a) != hid::HidError::Ok) a = hid::HidAttributes{};
        ST_DEV* rec = watcher_hand_over(owner, code, a.vid, a.pid, hDev, f.nTag, path, false);
        pfnLog("Watcher_Thread_Mouse: OnNewDongle return %x", (unsigned)(uintptr_t)rec);
        if (rec) {
            handed = true;
            pfnLog("Watcher_Thread_Mouse: send WM_NEW_WIRELESS to hwnd=%x", (unsigned)(uintptr_t)owner_window(owner));
            PostMessage(owner_window(owner), WM_NEW_WIRELESS, (WPARAM)rec, 0);
        }
    } while (false);
    if (!handed) hid::HidClose(hDev);
    pfnLog("Watcher_Thread_Mouse: clear szDevPath=%s", path.c_str());
    // Cleared while the temporary object's handle is still open, so the slot is not left naming a
    // closed one.
    clear_watcher_slot(slot);
    pfnLog("Watcher_Thread_Mouse eixt, hDev=%x", (unsigned)hDev);
    if (tmp) {
        tmp->StopService();
        if (tmp->m_hDev) hid::HidClose(tmp->m_hDev);
        tmp->m_hDev = 0;
    }
}

namespace {

// All four values must match. The input length of 8 is also the size of the buffer the watcher
// reads into.
bool IsTarnMsReceiver(const ST_HIDENTRY& e) {
    return e.nUsagePage == 0xFF02 && e.nUsage == 2 && e.nFeatureLen == 520 && e.nInputLen == 8;
}

// The watcher calls these three pointers without testing them, so a family lacking one is not
// ready.
bool TarnMsReceiverReady(const ST_FAMILY& f) { return f.pfnNew && f.pfnGetCode && f.pfnReadReport; }

std::shared_ptr<CHidDev> NewTarnMS(ST_DEV* record) { return std::make_shared<CDevTarnMS>(record); }

// The device code through the temporary object's own handle.
int32_t TarnMsGetCode(CHidDev* dev, BYTE* code) {
    // The cast gives null for a null dev or another family's object, and the result is then 0.
    auto* ms = dynamic_cast<CDevTarnMS*>(dev);
    return ms && ms->GetPassword(ms->m_hDev, code) ? 1 : 0;
}

// One input report of the temporary object's handle.
int32_t TarnMsReadReport(CHidDev* dev, BYTE* buffer, int32_t length) {
    // ReadData_Mouse is not told the buffer's size, so a buffer shorter than one notice is refused
    // here.
    if (!dev || !buffer || length < TARN_MS_NOTICE_LEN) return 0;
    return ReadData_Mouse(dev->m_hDev, buffer) == 0 ? 1 : 0;
}

}  // namespace

const ST_FAMILY gFamilyTarnMS = {
    .szName = "tarn_ms",
    .nTag = HIDDEV_TAG_TARN_MS,
    .nFw = {FW_TARN_MS},
    .pfnNew = &NewTarnMS,
    .pfnIsReceiver = &IsTarnMsReceiver,
    .nReceiverKind = WIRELESS_TARN_MS,
    .pfnReceiverReady = &TarnMsReceiverReady,
    .pfnWatcher = &Watcher_Thread_Mouse,
    .szWatcherThread = "WatcherMouse",
    .pfnGetCode = &TarnMsGetCode,
    .pfnReadReport = &TarnMsReadReport,
};
