/*
 * Enumerates the HID interfaces into a table, matches them with the known device records and gives
 * each record found a device object. FindOurDevice rebuilds the table, walks the records for
 * cabled devices, then has the receiver scan read the same table. A combo receiver registers its
 * members at once; other receivers get a watcher thread that waits for the device, reads its
 * six-byte code and hands it over through OnNewDongle. The scan and the watchers share a slot
 * table under gWatcherMu, where a nonzero hDev marks a slot as taken. Hot-plug notices reach the
 * owner's window as keyed messages, and clear_dev_by_path drops the object of a removed device.
 */
#include "device/discovery.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/config.h"
#include "core/helpers.h"
#include "core/log.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/sync.h"
#include "platform/base/text.h"

// Entries are filled from the front and cleared only as a whole here, so the first empty szDevPath
// marks the end and the searches stop there.
ST_HIDENTRY HidTable[HID_TABLE_SIZE];
// Interfaces whose open was refused. hid_access_denied searches it so that a missing right can be
// told from a missing device.
ST_HIDENTRY HidDeniedTable[HID_TABLE_SIZE];

namespace {

// Shown once per run of the program: later discovery runs only log.
std::atomic<bool> gAccessMessageShown{false};

HWND OwnerWindow(CDeviceOwner* owner) { return owner ? owner->GetOwnerWindow() : nullptr; }

// Compares the node part only, so two collections of one node match whatever their collection
// numbers. A path that cannot be split matches nothing, not even itself.
bool SameNode(const std::string& a, const std::string& b) {
    std::string na, nb;
    int ca = 0, cb = 0;
    if (!hid::SplitCollectionPath(a, &na, &ca) || !hid::SplitCollectionPath(b, &nb, &cb)) return false;
    return base::EqualsNoCase(na, nb);
}

// Runs fn on the UI thread when there is an owner, directly otherwise.
void OnUiThread(CDeviceOwner* owner, const std::function<void()>& fn) {
    if (owner)
        owner->RunOnUiThread(fn);
    else
        fn();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// HID table

void clear_hid_table() {
    for (ST_HIDENTRY& e : HidTable) e = ST_HIDENTRY{};
    for (ST_HIDENTRY& e : HidDeniedTable) e = ST_HIDENTRY{};
}

// Does not reserve the entry: until the caller writes szDevPath, the next call returns the same
// one. Null means the table is full.
ST_HIDENTRY* alloc_hid_entry() {
    for (ST_HIDENTRY& e : HidTable)
        if (e.szDevPath.empty()) return &e;
    return nullptr;
}

uint32_t get_report_id(const hid::HidDeviceInfo& info) { return info.reportId; }

// Looks at the ids alone, so one refused interface of a device is enough for true, even when its
// other interfaces did open.
bool hid_access_denied(WORD vid, WORD pid) {
    for (const ST_HIDENTRY& e : HidDeniedTable) {
        if (e.szDevPath.empty()) break;
        if (e.nVID == vid && e.nPID == pid) return true;
    }
    return false;
}

// The open only tests the access right and the handle is closed at once; the values stored come
// from the enumeration. A refused interface goes into the denied table, and one failing for
// another reason is dropped.
void HidFind(const hid::HidDeviceInfo& info) {
    hid::HidHandle h = 0;
    hid::HidError err = hid::HidOpen(info.path, &h);
    if (err == hid::HidError::AccessDenied) {
        // The node is there (its ids come from sysfs) but the user may not open it.
        for (ST_HIDENTRY& e : HidDeniedTable) {
            // Takes the first free entry; when the table is full the loop ends without storing the
            // refusal.
            if (!e.szDevPath.empty()) continue;
            e.szDevPath = base::TruncateUtf16Units(info.path, DEV_PATH_MAX);
            e.nVID = info.vid;
            e.nPID = info.pid;
            e.nUsagePage = info.usagePage;
            e.nUsage = info.usage;
            break;
        }
        return;
    }
    if (err != hid::HidError::Ok) return;
    hid::HidClose(h);

    ST_HIDENTRY* e = alloc_hid_entry();
    if (!e) return;  // a full table drops the interface
    // Leaving here costs no entry, since szDevPath is still empty and the next interface gets the
    // same slot.
    if (info.vid == 0 || info.pid == 0) {
        pfnLog("HidFind: find 0 id dev: %s", info.path.c_str());
        return;
    }
    e->szDevPath = base::TruncateUtf16Units(info.path, DEV_PATH_MAX);
    e->nReportId = get_report_id(info);
    e->nInputLen = info.inputLen;
    e->nOutputLen = info.outputLen;
    e->nFeatureLen = info.featureLen;
    e->nUsagePage = info.usagePage;
    e->nUsage = info.usage;
    e->nVID = info.vid;
    e->nPID = info.pid;
    e->bInUse = 0;
}

void EnumHidDevices() {
    for (const hid::HidDeviceInfo& info : hid::HidEnumerate()) HidFind(info);
}

// ---------------------------------------------------------------------------------------------
// Families and objects

int32_t find_result_without_interface(bool bMedia, bool bReceiver, bool bCodeMismatch) {
    // Reports a refusal only when the media interface was seen with neither a receiver nor a code
    // mismatch to explain the absence. For example, true, false, false gives FIND_ACCESS_DENIED,
    // while true, true, false gives 0.
    return (bMedia && !bReceiver && !bCodeMismatch) ? FIND_ACCESS_DENIED : 0;
}

// The pointer is moved out before StopService, so the record already shows no object while the
// service is stopping. The object is destroyed on return unless someone else still holds a
// reference.
void free_dev_object(ST_DEV* record) {
    if (!record || !record->pHidDev) return;
    std::shared_ptr<CHidDev> obj = std::move(record->pHidDev);
    record->pHidDev.reset();
    obj->StopService();
}

namespace {

// Chooses the constructor by nFw; null makes FindOurDevice skip the record. The object is not
// stored in the record here, so the caller decides whether it replaces the present one.
std::shared_ptr<CHidDev> NewWiredObject(ST_DEV* d, int32_t bSuwnd) {
    const ST_DISCOVERY_FAMILIES& f = gDiscoveryFamilies;
    ST_DISCOVERY_FAMILIES::NewObject make = nullptr;
    switch (d->nFw) {
        case FW_TARN_KB:
        case FW_TARN_KB_SCREEN:
            make = f.pfnNewTarnKB;
            break;
        case FW_TARN_MS:
            make = f.pfnNewTarnMS;
            break;
        case FW_FENN_KB:
            make = f.pfnNewFennKB;
            break;
        // A combo record gets an object only as an unconnected placeholder: it must have no wired
        // ids and Suwnd must be set.
        case FW_COMBO:
            if (d->VID == 0 && d->PID == 0 && bSuwnd)
                make = f.pfnNewComboFilm;
            else
                return nullptr;
            break;
        default:
            return nullptr;
    }
    if (!make) {
        pfnLog("FindOurDevice: no device class for fw=%d, %s", d->nFw, d->szName.c_str());
        return nullptr;
    }
    return make(d);
}

// Tests a path by opening it afresh; any failure, a refusal included, counts as gone.
bool StillOpens(const std::string& path) {
    hid::HidHandle h = 0;
    if (hid::HidOpen(path, &h) != hid::HidError::Ok) return false;
    hid::HidClose(h);
    return true;
}

void ShowAccessDeniedOnce(const std::string& names) {
    const std::string rule = udev_rule_path();
    pfnLog("FindOurDevice: access denied for %s, udev rule %s", names.c_str(),
           rule.empty() ? "not found" : rule.c_str());
    // The exchange sets the flag and returns its old value in one step, so only the first caller
    // goes on to the message box. The log line above is written each time.
    if (gAccessMessageShown.exchange(true)) return;
    base::ShowMessage(access_denied_message(), "Error", MB_ICONWARNING);
}

}  // namespace

// Tried in order, so a rule shipped with the program is preferred to one already in a system
// directory.
std::string udev_rule_path() {
    const std::string candidates[] = {
        szAppDir + "../../lib/udev/rules.d/70-quill.rules",  // installed: <prefix>/share/quill/
        szAppDir + "../packaging/70-quill.rules",            // the source tree: data/
        "/etc/udev/rules.d/70-quill.rules",
        "/usr/lib/udev/rules.d/70-quill.rules",
    };
    for (const std::string& c : candidates)
        if (!szAppDir.empty() && base::FileExists(c)) return c;
    return std::string();
}

std::string access_denied_message() {
    std::string rule = udev_rule_path();
    // With no rule file found the command still needs a path, so the message names the one
    // relative to the source tree.
    if (rule.empty()) rule = "packaging/70-quill.rules";
    return base::Format(
        "A keyboard or mouse of this program is connected, but the system does not let you open it.\n\n"
        "Install the udev rule that gives the logged-in user access to these devices:\n\n"
        "    sudo install -m 644 %s /etc/udev/rules.d/70-quill.rules\n"
        "    sudo udevadm control --reload-rules\n"
        "    sudo udevadm trigger\n\n"
        "Then unplug the device and plug it in again.",
        rule.c_str());
}

// ---------------------------------------------------------------------------------------------
// Wired walk

ST_DEV* FindOurDevice(int32_t* nDevNum, CDeviceOwner* owner, int32_t bPrintTable) {
    pfnLog("CQuillDlg::FindOurDevice");
    const HWND hWnd = OwnerWindow(owner);
    // Starting from an empty table keeps unplugged interfaces from matching. Everything below, the
    // receiver scan included, works on this one snapshot.
    clear_hid_table();
    EnumHidDevices();
    if (bPrintTable) {
        for (int i = 0; i < HID_TABLE_SIZE; ++i) {
            const ST_HIDENTRY& e = HidTable[i];
            // HidFind stores no entry with a zero vendor id, so zero here means an unused entry.
            if (!e.nVID) continue;
            pfnLog("Dev[%02d]: id=%04x_%04x, UP%xU%xF%dI%dO%dR%d", i, e.nVID, e.nPID, e.nUsagePage, e.nUsage,
                   (int)e.nFeatureLen, (int)e.nInputLen, (int)e.nOutputLen, (int)e.nReportId);
        }
    }

    // Read once, so that the whole walk follows one setting.
    const int32_t bSuwnd = gVar.Suwnd;
    int32_t nFound = 0;
    bool bRunAsAdmin = false;
    std::string denied;
    // Ends as the last record counted in nFound. Records skipped as wired and still active are not
    // counted, so a repeat run can return null and 0 with devices connected.
    ST_DEV* result = nullptr;

    for (ST_DEV* d : gDevList.list.Items<ST_DEV>()) {
        const bool noWiredIds = d->VID == 0 && d->PID == 0;
        if (noWiredIds && !bSuwnd) {
            pfnLog("FindOurDevice: %s is single wireless, continue", d->szName.c_str());
            // A receiver of this model that the user may not open counts as refused too.
            if (d->VID_Wireless && hid_access_denied(d->VID_Wireless, d->PID_Wireless)) {
                bRunAsAdmin = true;
                denied += (denied.empty() ? "" : ", ") + d->szName;
            }
            continue;
        }
        // Only an object with both a handle and a path is tested; one without a connection stays.
        // After a removal the walk goes on with the same record, so the device can be found again
        // under a new path in this run.
        if (d->pHidDev && d->pHidDev->GetHandle() != 0 && !d->pHidDev->GetPath().empty()) {
            if (!StillOpens(d->pHidDev->GetPath())) {
                pfnLog("Device OUT: %s, %s", d->szName.c_str(), d->pHidDev->GetPath().c_str());
                // The current device must be given up before its object goes; a device found later
                // in the walk may take its place at the end of the loop.
                if (gDevList.pCurDev == d) gDevList.pCurDev = nullptr;
                free_dev_object(d);
                if (owner) owner->RemoveDeviceFromStrip(d);
            }
        }
        // Only a cable ends the walk here. A record served through a receiver goes on to the
        // search, so that a newly plugged cable can take over.
        if (d->pHidDev && d->pHidDev->m_bWireless == LINK_WIRED) {
            pfnLog("FindOurDevice: %s is wire and still active, continue", d->szName.c_str());
            continue;
        }

        std::shared_ptr<CHidDev> obj = NewWiredObject(d, bSuwnd);
        if (!obj) continue;
        obj->m_hWnd = hWnd;
        // The record and window are set before the search, while the object is still known only to
        // this loop. Each path that rejects it stops it and lets the local pointer end it.
        obj->pDEV = d;
        int32_t r = obj->FindHIDDevice();
        // On this system a refused interface never reaches the table: the backend's refusal of a
        // known wired pair is what tells the user lacks the rights.
        if (r != 1 && !noWiredIds && hid_access_denied(d->VID, d->PID)) r = FIND_ACCESS_DENIED;

        if (r == FIND_ACCESS_DENIED) {
            obj->StopService();
            bRunAsAdmin = true;
            denied += (denied.empty() ? "" : ", ") + d->szName;
            continue;
        }
        // Without Suwnd only a result of 1 gets past this point. With it, 0 and other failures go
        // on so that the record stays visible unconnected.
        if (r != 1 && !bSuwnd) {
            obj->StopService();
            continue;
        }

        // Found (r = 1), or kept visible unconnected (Suwnd).
        if (r <= 0 && noWiredIds && d->VID_Wireless && d->nFw == FW_TARN_KB) {
            obj->StopService();
            obj.reset();
            if (!gDiscoveryFamilies.pfnNewMoss) {
                pfnLog("FindOurDevice: no device class for the receiver of %s", d->szName.c_str());
                continue;
            }
            free_dev_object(d);
            std::shared_ptr<CHidDev> moss = gDiscoveryFamilies.pfnNewMoss(d);
            if (!moss) continue;
            moss->pDEV = d;
            moss->m_hWnd = hWnd;
            // Stored without a handle being set or StartService being called here. When the
            // keyboard answers through its receiver, OnNewDongle builds another object and puts it
            // in this one's place.
            d->pHidDev = moss;
            ++nFound;
            result = d;
            continue;
        }
        ++nFound;
        result = d;
        if (r <= 0 && d->pHidDev) {
            // Nothing new was found: the record keeps the object it has.
            obj->StopService();
            continue;
        }
        // The cable takes over from the receiver. The old object is stopped before the new one
        // starts, so the two services do not run side by side for one record.
        if (r == 1 && d->pHidDev) {
            pfnLog("Free wireless object: %s", d->szName.c_str());
            free_dev_object(d);
        }
        pfnLog("Find wired: vid=%04x, pid=%04x, name=%s", d->VID, d->PID, d->szName.c_str());
        d->pHidDev = obj;
        obj->StartService(hWnd);
        d->bBT = 0;
        // The first device to arrive becomes the current one; later ones leave the choice alone.
        if (!gDevList.pCurDev) gDevList.pCurDev = d;
    }

    pfnLog("bRunAsAdmin=%x, nDevNum=%d", bRunAsAdmin ? 1 : 0, nFound);
    // One device counted in this run is enough to hold back the message, even if others were
    // refused.
    if (bRunAsAdmin && nFound == 0) {
        // Never restarted with more rights: the user is told how to install the udev rule. Being
        // root changes nothing here (a refusal then comes from the device node itself).
        pfnLog("Exit and run as admin, bAsAdmin=%x", (unsigned)is_user_admin());
        ShowAccessDeniedOnce(denied);
    }

    // Runs after the wired walk because OnNewDongle and OnNewCombo turn a device away when its
    // record already holds a wired object.
    FindOurDevice_Wireless(owner);
    AddComboFilmDevices(owner);
    if (nDevNum) *nDevNum = nFound;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Removal notice

int32_t clear_dev_by_path(const std::string& pathOrName, CDeviceOwner* owner) {
    // A notice name "\\?\HID#VID_vvvv&PID_pppp#<path>" carries the path after its last '#'.
    std::string path = pathOrName;
    // Only a name with this prefix is cut; other input is taken as a bare path.
    if (path.rfind("\\\\?\\", 0) == 0) {
        size_t hash = path.rfind('#');
        if (hash != std::string::npos) path = path.substr(hash + 1);
    }
    // The exact path is tried first and the node comparison is the fallback, so an object opened
    // on the reported path wins over one on a sibling collection.
    ST_DEV* d = find_dev_by_path(path.c_str());
    if (!d) {
        // The system reports a node once; the device object may hold another collection of it.
        for (ST_DEV* r : gDevList.list.Items<ST_DEV>()) {
            if (r->pHidDev && !r->pHidDev->GetPath().empty() && SameNode(r->pHidDev->GetPath(), path)) {
                d = r;
                break;
            }
        }
    }
    // Returns 0 when no object matches. Below, 1 means a match, whether the object was kept or
    // removed.
    if (!d || !d->pHidDev) return 0;
    std::shared_ptr<CHidDev> obj = d->pHidDev;
    hid::HidAttributes attrs;
    const intptr_t h = obj->GetHandle();
    // A handle that still answers belongs to a living node, so the object stays although a removal
    // was reported. An object without a handle is always removed.
    if (h && hid::HidGetAttributes(h, &attrs) == hid::HidError::Ok) return 1;
    pfnLog("clear_dev_by_path: name=%s, dev=0x%x, path=%s", d->szName.c_str(), (unsigned)h, path.c_str());
    if (gDevList.pCurDev == d) gDevList.pCurDev = nullptr;
    // This local reference would keep the object alive past free_dev_object; dropping it first
    // lets the object end before the strip is told.
    obj.reset();
    free_dev_object(d);
    if (owner) owner->RemoveDeviceFromStrip(d);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Receivers

uint32_t IsOurWireless(const ST_HIDENTRY* e) {
    // The ids must belong to a known record and the usage page must be 0xFF02; the report sizes
    // then decide the kind. With usage 2 and 20 bytes each way, report id 0x13 gives WIRELESS_MOSS
    // and 0x15 gives WIRELESS_COMBO, while feature length 520 with input length 8 gives
    // WIRELESS_TARN_MS. Anything else is 0.
    if (!e || !e->nVID || !e->nPID) return 0;
    if (!find_dev_by_id(nullptr, (WORD)e->nVID, (WORD)e->nPID) || e->nUsagePage != 0xFF02) return 0;
    if (e->nUsage == 2 && e->nInputLen == 20 && e->nOutputLen == 20 && e->nReportId == 0x13) return WIRELESS_MOSS;
    if (e->nUsage == 2 && e->nFeatureLen == 520 && e->nInputLen == 8) return WIRELESS_TARN_MS;
    if (e->nInputLen == 20 && e->nOutputLen == 20 && e->nReportId == 0x15) return WIRELESS_COMBO;
    return 0;
}

namespace {

// The watcher table and its threads. The lock guards the slots only; a slot has one writer at a
// time (taken by the UI thread, cleared by its watcher).
std::mutex gWatcherMu;
ST_WATCHER WatcherTable[WATCHER_TABLE_SIZE];
// Index i belongs to WatcherTable[i]. A cleared slot does not mean an ended thread, so the thread
// is joined before its index is started again.
std::array<base::Thread, WATCHER_TABLE_SIZE> gWatcherThreads;
// For a mouse receiver this is the watcher's own second handle, not the slot's hDev. Zero means
// there is nothing to cancel.
std::array<std::atomic<intptr_t>, WATCHER_TABLE_SIZE> gWatcherCancel{};  // the handle a watcher reads on
// One flag for all watchers; it is lowered again before a new watcher starts.
std::atomic<bool> gWatcherStop{false};

// The caller must hold gWatcherMu. Returns -1 when every slot is taken.
int FirstFreeSlot() {
    for (int i = 0; i < WATCHER_TABLE_SIZE; ++i)
        if (WatcherTable[i].hDev == 0) return i;
    return -1;
}

// Zeroing hDev gives the slot back, after which a new scan may take it, so a watcher must not
// touch its slot again.
void ClearSlot(int slot) {
    std::lock_guard<std::mutex> g(gWatcherMu);
    WatcherTable[slot] = ST_WATCHER{};
    // Cleared under the same lock as the slot, so StopWatcherThreads cannot pick up the handle of
    // a slot that is already free.
    gWatcherCancel[slot] = 0;
}

// Hands the device behind the receiver to the registry on the UI thread; the record or null.
ST_DEV* HandOver(CDeviceOwner* owner, const BYTE* code, WORD vid, WORD pid, intptr_t hDev, uint32_t tag,
                 const std::string& path, bool setOnline) {
    ST_DEV* rec = nullptr;
    // The lambda fills rec by reference and rec is returned right after, so this relies on
    // RunOnUiThread coming back only when the function has run.
    OnUiThread(owner, [&]() {
        rec = OnNewDongle(code, vid, pid, owner, hDev, 0, tag);
        if (rec && rec->pHidDev) {
            if (setOnline) rec->pHidDev->m_bOnline = 1;
            // OnNewDongle is not given the path. Without it clear_dev_by_path could not match a
            // removal notice to this object.
            rec->pHidDev->SetPath(path);
        }
    });
    return rec;
}

// Owns the handle StartWatcher put into the slot until HandOver returns a record; from then on the
// device object has it, otherwise it is closed below.
void Watcher_Thread_Moss(CDeviceOwner* owner, int slot) {
    intptr_t hDev;
    std::string path;
    {
        std::lock_guard<std::mutex> g(gWatcherMu);
        hDev = WatcherTable[slot].hDev;
        path = WatcherTable[slot].szDevPath;
        gWatcherCancel[slot] = hDev;
    }
    const ST_DISCOVERY_FAMILIES& f = gDiscoveryFamilies;
    pfnLog("Watcher_Thread_Moss start, hDev=%x, bBT=%x", (unsigned)hDev, 0u);
    bool handed = false;
    // Runs once; the loop form lets each failure break out to the shared clean-up.
    do {
        BYTE online = 0;
        // Waits only when the receiver answered and reported the device offline. A failed question
        // skips the wait and goes straight to reading the code, which then decides.
        if (f.pfnSendCMD_Moss(hDev, 0x13, 0x07, &online, 1, 1, 5) == 1 && online == 0) {
            bool connected = false;
            while (!gWatcherStop.load()) {
                BYTE buf[20] = {};
                // A nonzero result ends the wait. A cancel from StopWatcherThreads has to release
                // this read, as the stop flag is tested only between reads.
                if (f.pfnGetData_Moss(hDev, buf, -1) != 0) break;
                log_hex(buf, 20, 20, "Watcher_Thread_Moss recv: ");
                // Other reports are passed over: byte 1 must be 0x0A and byte 6 must be 1. With
                // 0x0A and 0 in byte 6 the loop goes on waiting.
                if (buf[1] == 0x0A && buf[6] == 1) {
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
        // The stop may have come during the pause or the online question; leaving here avoids a
        // new exchange and a hand-over during shutdown.
        if (gWatcherStop.load()) break;
        base::SleepMs(20);
        BYTE code[6] = {};
        if (f.pfnSendCMD_Moss(hDev, 0x13, 0x05, code, 6, 1, 5) != 1) {
            pfnLog("Watcher_Thread_Moss: GetPSD_Moss Err, hDev=%x", (unsigned)hDev);
            break;
        }
        hid::HidAttributes a;
        if (hid::HidGetAttributes(hDev, &a) != hid::HidError::Ok) a = hid::HidAttributes{};
        ST_DEV* rec = HandOver(owner, code, a.vid, a.pid, hDev, HIDDEV_TAG_MOSS, path, true);
        if (rec) {
            gWatcherCancel[slot] = 0;  // the handle is the device object's now
            handed = true;
            PostMessage(OwnerWindow(owner), WM_NEW_WIRELESS, (WPARAM)rec, 0);
        }
    } while (false);
    if (!handed) hid::HidClose(hDev);
    ClearSlot(slot);
    pfnLog("Watcher_Thread_Moss eixt, hDev=%x", (unsigned)hDev);
}

// Works with two handles: hDev from the slot is kept aside for the device object, while the
// questions go through a second handle on the temporary object. hDev is closed here only when
// nothing was handed over.
void Watcher_Thread_Mouse(CDeviceOwner* owner, int slot) {
    intptr_t hDev;
    std::string path;
    {
        std::lock_guard<std::mutex> g(gWatcherMu);
        hDev = WatcherTable[slot].hDev;
        path = WatcherTable[slot].szDevPath;
    }
    const ST_DISCOVERY_FAMILIES& f = gDiscoveryFamilies;
    pfnLog("Watcher_Thread_Mouse start, hDev=%x", (unsigned)hDev);
    pfnLog("Watcher_Thread_Mouse: szDevPath=%s", path.c_str());
    // A temporary object of the family, never started or registered, asks the receiver.
    std::shared_ptr<CHidDev> tmp = f.pfnNewTarnMS(nullptr);
    bool handed = false;
    do {
        hid::HidHandle own = 0;
        if (!tmp || hid::HidOpen(path, &own) != hid::HidError::Ok) {
            pfnLog("Watcher_Thread_Mouse: Open device failed");
            break;
        }
        tmp->m_hDev = own;
        // The waiting read runs on this handle, so a cancel on the slot's hDev would not reach it.
        gWatcherCancel[slot] = own;
        BYTE online = 0;
        tmp->GetOnline(&online);  // a failed question counts as offline
        if (online == 0) {
            bool connected = false;
            while (!gWatcherStop.load()) {
                BYTE buf[8] = {};
                if (f.pfnTarnMS_ReadData(tmp.get(), buf, 8) != 1) break;
                log_hex(buf, 8, 8, "Watcher_Thread_Mouse recv: ");
                // The mouse's notice is shorter than the Moss one: 0x0A, 2, 1 in bytes 1 to 3
                // means connected, and other reports are read past.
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
        if (gWatcherStop.load()) break;
        base::SleepMs(20);
        BYTE code[6] = {};
        if (f.pfnTarnMS_GetPassword(tmp.get(), code) != 1) {
            pfnLog("Watcher_Thread_Mouse: GetPSD Err");
            break;
        }
        hid::HidAttributes a;
        if (hid::HidGetAttributes(own, &a) != hid::HidError::Ok) a = hid::HidAttributes{};
        // Passes hDev, not own: the second handle stays with the temporary object and is closed at
        // the end of this thread.
        ST_DEV* rec = HandOver(owner, code, a.vid, a.pid, hDev, HIDDEV_TAG_TARN_MS, path, false);
        pfnLog("Watcher_Thread_Mouse: OnNewDongle return %x", (unsigned)(uintptr_t)rec);
        if (rec) {
            handed = true;
            pfnLog("Watcher_Thread_Mouse: send WM_NEW_WIRELESS to hwnd=%x", (unsigned)(uintptr_t)OwnerWindow(owner));
            PostMessage(OwnerWindow(owner), WM_NEW_WIRELESS, (WPARAM)rec, 0);
        }
    } while (false);
    if (!handed) hid::HidClose(hDev);
    pfnLog("Watcher_Thread_Mouse: clear szDevPath=%s", path.c_str());
    ClearSlot(slot);
    pfnLog("Watcher_Thread_Mouse eixt, hDev=%x", (unsigned)hDev);
    // The slot is free already while this still runs. The Join in StartWatcher makes a new watcher
    // on the same index wait for it.
    if (tmp) {
        tmp->StopService();
        if (tmp->m_hDev) hid::HidClose(tmp->m_hDev);
        tmp->m_hDev = 0;
    }
}

// Treats each kind other than WIRELESS_MOSS as the Tarn mouse, so combo receivers must be sorted
// out before the call.
bool WatcherFamilyReady(uint32_t kind) {
    const ST_DISCOVERY_FAMILIES& f = gDiscoveryFamilies;
    if (kind == WIRELESS_MOSS) return f.pfnNewMoss && f.pfnSendCMD_Moss && f.pfnGetData_Moss;
    return f.pfnNewTarnMS && f.pfnTarnMS_GetPassword && f.pfnTarnMS_ReadData;
}

void StartWatcher(CDeviceOwner* owner, uint32_t kind, const std::string& path) {
    if (!WatcherFamilyReady(kind)) {
        pfnLog("IsOurWireless: no device class for this receiver, %s", path.c_str());
        return;
    }
    // Belongs to this function until the slot is filled; after that the watcher closes it or hands
    // it on.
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
        // Must be filled before the thread starts, because the watcher takes its handle and path
        // from the slot. The nonzero hDev is also what reserves it.
        WatcherTable[slot].hDev = h;
        WatcherTable[slot].szDevPath = base::TruncateUtf16Units(path, DEV_PATH_MAX);
    }
    // Lowered before the start, since a flag left up by an earlier stop would make the new watcher
    // leave before reading the code.
    gWatcherStop = false;
    if (kind == WIRELESS_MOSS)
        gWatcherThreads[slot].Start([owner, slot]() { Watcher_Thread_Moss(owner, slot); }, "WatcherMoss");
    else
        gWatcherThreads[slot].Start([owner, slot]() { Watcher_Thread_Mouse(owner, slot); }, "WatcherMouse");
}

// Uses its handle only to ask which members are online; OnNewCombo opens a separate handle for
// each member.
void StartCombo(CDeviceOwner* owner, const std::string& path) {
    const ST_DISCOVERY_FAMILIES& f = gDiscoveryFamilies;
    if (!f.pfnSendCMD_Moss || !f.pfnStartComboService) {
        pfnLog("IsOurWireless: no device class for this receiver, %s", path.c_str());
        return;
    }
    hid::HidHandle h = 0;
    if (hid::HidOpen(path, &h) != hid::HidError::Ok) return;  // tried again in the next run
    // The record is added only after the open worked. A record left by a failed open would make
    // later scans take the receiver for one already served.
    ST_COMBO* c = add_combo_record();
    if (!c) {
        hid::HidClose(h);
        return;
    }
    // Byte 0 answers for the keyboard and byte 1 for the mouse: 1, 0 registers the keyboard alone.
    BYTE on[2] = {};
    f.pfnSendCMD_Moss(h, 0x15, 0x07, on, 2, 0, 5);
    hid::HidClose(h);
    pfnLog("Combo: bOnline[2]=%x, %x", on[0], on[1]);
    // OnNewCombo opens combo->szPath, so the path has to be in the record before either member is
    // registered.
    c->szPath = base::TruncateUtf16Units(path, DEV_PATH_MAX);
    c->hWnd = (uintptr_t)OwnerWindow(owner);
    if (on[0]) OnNewCombo(owner, c, 1);
    if (on[1]) OnNewCombo(owner, c, 0);
    // Started even when no member is online.
    f.pfnStartComboService(c);
}

}  // namespace

// The slot found is not reserved: it stays free until StartWatcher writes hDev, so two threads
// must not start watchers at the same time.
int alloc_watcher_slot() {
    std::lock_guard<std::mutex> g(gWatcherMu);
    return FirstFreeSlot();
}

// Only taken slots count. Both paths are cut to 260 UTF-16 units and compared without regard to
// case, so a difference beyond that length is not seen. Returns the slot index or -1.
int find_watcher_by_path(const std::string& path) {
    std::lock_guard<std::mutex> g(gWatcherMu);
    for (int i = 0; i < WATCHER_TABLE_SIZE; ++i)
        if (WatcherTable[i].hDev && base::EqualsNoCase(base::TruncateUtf16Units(WatcherTable[i].szDevPath, 260),
                                                       base::TruncateUtf16Units(path, 260)))
            return i;
    return -1;
}

// A copy taken under the lock. Its handles may be closed or handed on by the time the caller looks
// at them.
std::vector<ST_WATCHER> watcher_table_snapshot() {
    std::lock_guard<std::mutex> g(gWatcherMu);
    return std::vector<ST_WATCHER>(std::begin(WatcherTable), std::end(WatcherTable));
}

// Call after the window layer refuses cross-thread calls: a watcher handing its device over must
// not wait for a UI thread that is joining it.
void StopWatcherThreads() {
    gWatcherStop = true;
    // A cancel ends only the reads waiting at that moment, so it is repeated until each watcher
    // has cleared its slot (a watcher sees the stop flag before any later wait).
    for (int i = 0; i < WATCHER_TABLE_SIZE; ++i) {
        for (;;) {
            intptr_t h;
            {
                std::lock_guard<std::mutex> g(gWatcherMu);
                // Leaves the inner loop and releases the lock with it, so the Join below runs
                // without holding gWatcherMu.
                if (WatcherTable[i].hDev == 0) break;
                h = gWatcherCancel[i].load();
            }
            if (h) hid::HidCancelRead(h);
            // Sleeps outside the lock, which the watcher needs to clear its slot.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // A cleared slot only shows that the watcher is near its end; the mouse watcher still has
        // to close its temporary object.
        gWatcherThreads[i].Join();
    }
}

// Joins only watchers whose slot is clear, so it does not wait for a device to come online.
// Returns how many slots are still taken.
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

// Enumerates nothing itself: it reads HidTable as the last enumeration left it.
void FindOurDevice_Wireless(CDeviceOwner* owner) {
    pfnLog("FindOurDevice_Wireless ----");
    for (const ST_HIDENTRY& e : HidTable) {
        if (e.szDevPath.empty()) break;
        const uint32_t kind = IsOurWireless(&e);
        if (!kind) continue;
        // Splits kind for the log: bits 16 to 23 as nTy and the low 16 bits as nID.
        pfnLog("IsOurWireless nTy=%x, nID=%x, nVal=%x, id=%04x_%04x", (kind >> 16) & 0xFF, kind & 0xFFFF, kind, e.nVID,
               e.nPID);
        if (kind == WIRELESS_COMBO) {
            // A receiver known from an earlier run is served already; the scan goes on.
            if (find_combo_by_path(e.szDevPath.c_str())) continue;
            StartCombo(owner, e.szDevPath);
            continue;
        }
        // This check and the watcher check below give each receiver one owner at a time, so
        // repeated scans start no second reader on the same path.
        if (find_dev_by_path(e.szDevPath.c_str())) {
            pfnLog("IsOurWireless dev has init");
            continue;
        }
        if (find_watcher_by_path(e.szDevPath) >= 0) {
            pfnLog("IsOurWireless dev has monitor");
            continue;
        }
        // StartWatcher tests this too; testing it here spares an unsupported receiver the 100 ms
        // pause.
        if (!WatcherFamilyReady(kind)) {
            pfnLog("IsOurWireless: no device class for this receiver, %s", e.szDevPath.c_str());
            continue;
        }
        StartWatcher(owner, kind, e.szDevPath);
        base::SleepMs(100);
    }
}

// Returns the record, whose object then holds hDev, or null, in which case the handle stays with
// the caller. A null code is looked up as six zero bytes.
ST_DEV* OnNewDongle(const BYTE* code, WORD vid, WORD pid, CDeviceOwner* owner, intptr_t hDev, int32_t bBT,
                    uint32_t tag) {
    BYTE c[6] = {};
    if (code) std::memcpy(c, code, 6);
    pfnLog("OnNewDongle: Find new wireless, vid_pid=%04x_%04x, bBT=%x, nPsd=%02x,%02x,%02x,%02x,%02x,%02x", vid, pid,
           (unsigned)bBT, c[0], c[1], c[2], c[3], c[4], c[5]);
    // For Bluetooth the ids are left out and the code alone finds the record.
    ST_DEV* d = bBT ? find_dev_by_id(c, 0, 0) : find_dev_by_id(c, vid, pid);
    if (!d) {
        pfnLog("OnNewDongle: it's unsupported device");
        return nullptr;
    }
    pfnLog("OnNewDongle: pDEV=%s", d->szName.c_str());
    if (d->pHidDev) {
        pfnLog("OnNewDongle: pDEV->pHidDev->m_bWireless=%d, pDEV->bBT=%d", d->pHidDev->m_bWireless, d->bBT);
        // A wired object is kept, and so is a Bluetooth one when another Bluetooth device arrives.
        // An object on a receiver is replaced further down.
        if (d->pHidDev->m_bWireless == LINK_WIRED || (d->bBT == 1 && bBT)) {
            pfnLog("OnNewDongle: CHidDev object has init, ignore this dongle");
            return nullptr;
        }
    }
    // A tag that is neither of these leaves make null and ends in the refusal below.
    ST_DISCOVERY_FAMILIES::NewObject make = nullptr;
    if (tag == HIDDEV_TAG_MOSS) make = gDiscoveryFamilies.pfnNewMoss;
    if (tag == HIDDEV_TAG_TARN_MS) make = gDiscoveryFamilies.pfnNewTarnMS;
    std::shared_ptr<CHidDev> obj = make ? make(d) : nullptr;
    if (!obj) {
        pfnLog("OnNewDongle: new error");
        return nullptr;
    }
    // The old object goes only once the new one exists, so a failed construction leaves the record
    // as it was.
    free_dev_object(d);
    const HWND hWnd = OwnerWindow(owner);
    obj->m_hDev = hDev;
    obj->m_hWnd = hWnd;
    obj->m_bWireless = LINK_RECEIVER;
    obj->pDEV = d;
    // The handle, window, link kind and record are set first, so the service starts on a complete
    // object.
    obj->StartService(hWnd);
    d->pHidDev = obj;
    d->bBT = bBT ? 1 : 0;
    if (!gDevList.pCurDev) gDevList.pCurDev = d;
    return d;
}

// Registers one member, 1 for the keyboard and 0 for the mouse. The result is 0 on success and
// failure alike; a caller can tell them apart only by combo->pKB or combo->pMS.
int32_t OnNewCombo(CDeviceOwner* owner, ST_COMBO* combo, int32_t nDevTy) {
    pfnLog("OnNewCombo: nDevTy=%x", (unsigned)nDevTy);
    if (!combo) return 0;
    if (nDevTy == 1) {
        if (combo->pKB) return 0;
    } else if (nDevTy == 0) {
        if (combo->pMS) return 0;
    } else {
        return 0;
    }
    const ST_DISCOVERY_FAMILIES& f = gDiscoveryFamilies;
    if (!f.pfnSendCMD_Moss || !f.pfnNewComboFilm) {
        pfnLog("OnNewCombo: no device class for combo members");
        return 0;
    }
    // Each member gets its own handle. It passes to the object near the end, and each failure
    // before that closes it here.
    hid::HidHandle h = 0;
    hid::HidError err = hid::HidOpen(combo->szPath, &h);
    if (err != hid::HidError::Ok) {
        pfnLog("OnNewCombo: open err=%x", (unsigned)err);
        return 0;
    }
    BYTE code[6] = {};
    // The mouse's command is the keyboard's plus 0x10: 0x05 becomes 0x15.
    if (f.pfnSendCMD_Moss(h, 0x15, nDevTy == 1 ? 0x05 : 0x15, code, 6, 0, 5) != 1) {
        pfnLog("OnNewCombo: GetPSD failed");
        hid::HidClose(h);
        return 0;
    }
    // Looks up by the code alone. The type check that follows keeps a keyboard's record out of the
    // mouse's place and the reverse.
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
    std::shared_ptr<CHidDev> obj = f.pfnNewComboFilm(d);
    if (!obj) {
        hid::HidClose(h);
        return 0;
    }
    free_dev_object(d);
    const HWND hWnd = OwnerWindow(owner);
    obj->pDEV = d;
    d->pHidDev = obj;
    // The member has to be entered in the receiver before StartService, which joins the receiver's
    // service only for a record it finds there.
    if (nDevTy == 1) {
        combo->pKB = d;
    } else {
        combo->pMS = d;
        // A mouse record with another nFw is only reported; the member is registered all the same.
        if (d->nFw != FW_COMBO) base::ShowMessage("配置文件里定义的协议编号不是薄膜多合一接收器的协议", "", MB_OK);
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

// Returns 1 in each case, so the result does not tell whether anything was removed.
int32_t OnComboPlugOut(CDeviceOwner* /*owner*/, ST_COMBO* combo) {
    if (!combo) return 1;
    pfnLog("OnComboPlugOut: %s", combo->szPath.c_str());
    // Only a record still registered under its own path is taken down; any other is left
    // untouched.
    if (find_combo_by_path(combo->szPath.c_str()) == combo) {
        if (combo->pKB && gDevList.pCurDev == combo->pKB) gDevList.pCurDev = nullptr;
        if (combo->pMS && gDevList.pCurDev == combo->pMS) gDevList.pCurDev = nullptr;
        // A member that never came online is null here, which free_dev_object passes over. Both
        // members stop before the record goes, because their StopService still has to leave this
        // receiver's service.
        free_dev_object(combo->pKB);
        free_dev_object(combo->pMS);
        remove_combo_record(combo);
    } else {
        pfnLog("OnComboPlugOut: path match failed");
    }
    return 1;
}

void AddComboFilmDevices(CDeviceOwner* owner) {
    if (!gVar.Suwnd) return;
    if (!gDiscoveryFamilies.pfnNewComboFilm) return;
    const HWND hWnd = OwnerWindow(owner);
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>()) {
        // Picks the combo mouse records that have no wired product id; keyboards are left out. The
        // objects made here get neither a handle nor a StartService call.
        if (d->nFw != FW_COMBO || d->PID != 0 || d->nDevType != DEV_TYPE_MOUSE) continue;
        std::shared_ptr<CHidDev> obj = gDiscoveryFamilies.pfnNewComboFilm(d);
        if (!obj) continue;
        free_dev_object(d);
        obj->pDEV = d;
        obj->m_hWnd = hWnd;
        d->pHidDev = obj;
        PostMessage(hWnd, WM_NEW_WIRELESS, (WPARAM)d, 0);
    }
}

void reset_discovery_state() {
    // Comes first so that no watcher thread is still using its slot when the table is wiped.
    StopWatcherThreads();
    {
        std::lock_guard<std::mutex> g(gWatcherMu);
        for (ST_WATCHER& w : WatcherTable) w = ST_WATCHER{};
    }
    gWatcherStop = false;
    clear_hid_table();
    gAccessMessageShown = false;
}

// ---------------------------------------------------------------------------------------------
// Hot-plug notices

ST_HIDNOTICE make_hid_notice(const hid::HidNotice& n) {
    // Turns a backend notice into the form the window code reads. The ids become four upper-case
    // hex digits, so 0x1a2b gives "1A2B" and 0x5 gives "0005".
    ST_HIDNOTICE out;
    out.nEvent = n.arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
    out.nVID = n.vid;
    out.nPID = n.pid;
    out.szVID = base::Format("%04X", n.vid);
    out.szPID = base::Format("%04X", n.pid);
    out.szPath = n.path;
    // clear_dev_by_path reads this name back by taking what follows the last '#', so the path must
    // stay the final part.
    out.szName = "\\\\?\\HID#VID_" + out.szVID + "&PID_" + out.szPID + "#" + n.path;
    return out;
}

bool CHidNotices::Start(HWND hOwner) {
    // Ends an earlier monitor first, so that one object never runs two. Returns false when the
    // backend gives no monitor.
    Stop();
    {
        std::lock_guard<std::mutex> g(mu_);
        // Set before the monitor starts, because Post reads the window as soon as the first notice
        // comes in.
        hOwner_ = hOwner;
    }
    monitor_ = hid::GetBackend().StartMonitor([this](const hid::HidNotice& n) { Post(n); });
    return monitor_ != nullptr;
}

void CHidNotices::Stop() {
    // Done before taking mu_: the monitor's thread takes that lock in Post, so joining it with the
    // lock held could wait for ever.
    monitor_.reset();  // joins the monitor's thread
    std::lock_guard<std::mutex> g(mu_);
    // Messages already posted keep their keys, and Take then returns false for them.
    waiting_.clear();
}

void CHidNotices::Post(const hid::HidNotice& n) {
    // Runs on the monitor's thread. A window message carries only numbers, so the notice waits in
    // the list and the message brings its key.
    ST_HIDNOTICE notice = make_hid_notice(n);
    HWND h;
    LPARAM key;
    {
        std::lock_guard<std::mutex> g(mu_);
        h = hOwner_;
        key = nextKey_++;
        if (nextKey_ <= 0) nextKey_ = 1;
        // Notices whose message was dropped (the window went away) are not kept for ever.
        if (waiting_.size() >= kKeep) waiting_.erase(waiting_.begin());
        // The oldest notice has made room when kKeep were waiting, so the list never grows beyond
        // kKeep.
        waiting_.emplace_back(key, std::move(notice));
    }
    // Posted after the notice is stored and the lock released, so the window's thread can take it
    // at once.
    PostMessage(h, WM_DEVICECHANGE, n.arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, key);
}

// Hands out each notice once, moved into out or discarded when out is null. False means the key
// was taken already, pushed out by newer notices or cleared by Stop.
bool CHidNotices::Take(LPARAM key, ST_HIDNOTICE* out) {
    std::lock_guard<std::mutex> g(mu_);
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->first != key) continue;
        if (out) *out = std::move(it->second);
        waiting_.erase(it);
        return true;
    }
    return false;
}
