// The Moss family's receiver watcher and its descriptor. The receiver speaks the Moss framing
// (20-byte reports of report id 0x13) through the descriptor's pfnSendCmd and pfnGetData.
#include "device/moss/moss_family.h"

#include "core/devlist.h"
#include "core/log.h"
#include "device/moss/dev_moss.h"
#include "platform/base/clock.h"

// Waits until the device behind a Moss receiver is online, reads its six-byte code and passes the
// open handle on with a posted message. The watcher owns the handle from its slot until
// watcher_hand_over returns a record; on every other way out it closes the handle itself. The
// do/while(false) gives failures and success one exit, where the slot is cleared. The descriptor
// below ties this watcher, the receiver match and the command functions together.
void Watcher_Thread_Moss(const ST_FAMILY& f, CDeviceOwner* owner, int slot) {
    const ST_WATCHER w = watcher_slot(slot);
    const intptr_t hDev = w.hDev;
    const std::string& path = w.szDevPath;
    set_watcher_cancel(slot, hDev);
    pfnLog("Watcher_Thread_Moss start, hDev=%x, bBT=%x", (unsigned)hDev, 0u);
    bool handed = false;
    do {
        BYTE online = 0;
        // A query that answers 0 leads into the wait. If the query itself fails, the watcher goes
        // straight on to reading the code, and a failure there ends it.
        if (f.pfnSendCmd(hDev, 0x13, 0x07, &online, 1, 1, 5) == 1 && online == 0) {
            bool connected = false;
            while (!watcher_stop_asked()) {
                BYTE buf[20] = {};
                if (f.pfnGetData(hDev, buf, -1) != 0) break;
                log_hex(buf, 20, 20, "Watcher_Thread_Moss recv: ");
                // Only the online state (kind 2) with value 1 says the device is there: a DPI or
                // battery notice with value 1 does not.
                if (buf[1] == MOSS_NOTIFY && buf[5] == MOSS_KIND_ONLINE && buf[6] == 1) {
                    connected = true;
                    break;
                }
            }
            if (!connected) {
                pfnLog("Watcher_Thread_Moss: failed, hDev=%x", (unsigned)hDev);
                break;
            }
            base::SleepMs(200);
            pfnLog("Watcher_Thread_Moss: device connected, hDev=%x", (unsigned)hDev);
        }
        if (watcher_stop_asked()) break;
        base::SleepMs(20);
        BYTE code[6] = {};
        if (f.pfnSendCmd(hDev, 0x13, 0x05, code, 6, 1, 5) != 1) {
            pfnLog("Watcher_Thread_Moss: GetPSD_Moss Err, hDev=%x", (unsigned)hDev);
            break;
        }
        hid::HidAttributes a;
        // Unreadable attributes do not stop the hand-over: vid and pid then have the defaults of a
        // fresh HidAttributes.
        if (hid::HidGetAttributes(hDev, &a) != hid::HidError::Ok) a = hid::HidAttributes{};
        ST_DEV* rec = watcher_hand_over(owner, code, a.vid, a.pid, hDev, f.nTag, path, true);
        if (rec) {
            set_watcher_cancel(slot, 0);  // the handle is the device object's now
            handed = true;
            PostMessage(owner_window(owner), WM_NEW_WIRELESS, (WPARAM)rec, 0);
        }
    } while (false);
    if (!handed) hid::HidClose(hDev);
    clear_watcher_slot(slot);
    pfnLog("Watcher_Thread_Moss eixt, hDev=%x", (unsigned)hDev);
}

namespace {

bool IsMossReceiver(const ST_HIDENTRY& e) {
    // Usage, both report lengths and the report id must all match, so another HID collection that
    // differs in one of them is not taken for the receiver.
    return e.nUsagePage == 0xFF02 && e.nUsage == 2 && e.nInputLen == 20 && e.nOutputLen == 20 && e.nReportId == 0x13;
}

// The watcher calls both command pointers without testing them, so they must be set before it
// starts.
bool MossReceiverReady(const ST_FAMILY& f) { return f.pfnNew && f.pfnSendCmd && f.pfnGetData; }

std::shared_ptr<CHidDev> NewMoss(ST_DEV* record) { return std::make_shared<CDevMoss>(record); }

}  // namespace

const ST_FAMILY gFamilyMoss = {
    .szName = "moss",
    .nTag = HIDDEV_TAG_MOSS,
    .pfnNew = &NewMoss,
    .nReceiverModelFw = {FW_TARN_KB},
    .pfnIsReceiver = &IsMossReceiver,
    .nReceiverKind = WIRELESS_MOSS,
    .pfnReceiverReady = &MossReceiverReady,
    .pfnWatcher = &Watcher_Thread_Moss,
    .szWatcherThread = "WatcherMoss",
    .pfnSendCmd = &SendCMD_Moss,
    .pfnGetData = &GetData_Moss,
};
