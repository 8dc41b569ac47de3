// The HID table and the wired walk over the device registry, with the removal check of a device.
#include <atomic>

#include "core/config.h"
#include "core/helpers.h"
#include "core/log.h"
#include "device/discovery.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"

ST_HIDENTRY HidTable[HID_TABLE_SIZE];
ST_HIDENTRY HidDeniedTable[HID_TABLE_SIZE];

namespace {

// Shown once per run of the program: later discovery runs only log.
std::atomic<bool> gAccessMessageShown{false};

bool SameNode(const std::string& a, const std::string& b) {
    std::string na, nb;
    int ca = 0, cb = 0;
    if (!hid::SplitCollectionPath(a, &na, &ca) || !hid::SplitCollectionPath(b, &nb, &cb)) return false;
    return base::EqualsNoCase(na, nb);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// HID table

void clear_hid_table() {
    for (ST_HIDENTRY& e : HidTable) e = ST_HIDENTRY{};
    for (ST_HIDENTRY& e : HidDeniedTable) e = ST_HIDENTRY{};
}

ST_HIDENTRY* alloc_hid_entry() {
    for (ST_HIDENTRY& e : HidTable)
        if (e.szDevPath.empty()) return &e;
    return nullptr;
}

uint32_t get_report_id(const hid::HidDeviceInfo& info) { return info.reportId; }

bool hid_access_denied(WORD vid, WORD pid) {
    for (const ST_HIDENTRY& e : HidDeniedTable) {
        if (e.szDevPath.empty()) break;
        if (e.nVID == vid && e.nPID == pid) return true;
    }
    return false;
}

void HidFind(const hid::HidDeviceInfo& info) {
    hid::HidHandle h = 0;
    hid::HidError err = hid::HidOpen(info.path, &h);
    if (err == hid::HidError::AccessDenied) {
        // The node is there (its ids come from sysfs) but the user may not open it.
        for (ST_HIDENTRY& e : HidDeniedTable) {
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

bool family_serves(const ST_FAMILY& family, int32_t nFw) {
    for (int32_t fw : family.nFw)
        if (fw && fw == nFw) return true;
    return false;
}

HWND owner_window(CDeviceOwner* owner) { return owner ? owner->GetOwnerWindow() : nullptr; }

int32_t find_result_without_interface(bool bMedia, bool bReceiver, bool bCodeMismatch) {
    return (bMedia && !bReceiver && !bCodeMismatch) ? FIND_ACCESS_DENIED : 0;
}

void free_dev_object(ST_DEV* record) {
    if (!record || !record->pHidDev) return;
    std::shared_ptr<CHidDev> obj = std::move(record->pHidDev);
    record->pHidDev.reset();
    // The level of a device that left is not known any more.
    record->bPowerKnown = 0;
    obj->StopService();
}

namespace {

// The family that serves the record's protocol number, or null.
const ST_FAMILY* FamilyOfRecord(const ST_DEV* d) {
    for (const ST_FAMILY* f : gDiscoveryFamilies)
        if (family_serves(*f, d->nFw)) return f;
    return nullptr;
}

// With Suwnd: the family whose object a receiver-only model of this protocol number gets, or null.
const ST_FAMILY* ReceiverModelFamily(int32_t nFw) {
    for (const ST_FAMILY* f : gDiscoveryFamilies)
        for (int32_t fw : f->nReceiverModelFw)
            if (fw && fw == nFw) return f;
    return nullptr;
}

std::shared_ptr<CHidDev> NewWiredObject(ST_DEV* d, int32_t bSuwnd) {
    const ST_FAMILY* f = FamilyOfRecord(d);
    if (!f) return nullptr;
    if (f->bReceiverOnly && !(d->VID == 0 && d->PID == 0 && bSuwnd)) return nullptr;
    if (!f->pfnNew) {
        pfnLog("FindOurDevice: no device class for fw=%d, %s", d->nFw, d->szName.c_str());
        return nullptr;
    }
    return f->pfnNew(d);
}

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
    if (gAccessMessageShown.exchange(true)) return;
    base::ShowMessage(access_denied_message(), "Error", MB_ICONWARNING);
}

}  // namespace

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
    const HWND hWnd = owner_window(owner);
    clear_hid_table();
    EnumHidDevices();
    if (bPrintTable) {
        for (int i = 0; i < HID_TABLE_SIZE; ++i) {
            const ST_HIDENTRY& e = HidTable[i];
            if (!e.nVID) continue;
            pfnLog("Dev[%02d]: id=%04x_%04x, UP%xU%xF%dI%dO%dR%d", i, e.nVID, e.nPID, e.nUsagePage, e.nUsage,
                   (int)e.nFeatureLen, (int)e.nInputLen, (int)e.nOutputLen, (int)e.nReportId);
        }
    }

    const int32_t bSuwnd = gVar.Suwnd;
    int32_t nFound = 0;
    bool bRunAsAdmin = false;
    std::string denied;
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
        if (d->pHidDev && d->pHidDev->GetHandle() != 0 && !d->pHidDev->GetPath().empty()) {
            if (!StillOpens(d->pHidDev->GetPath())) {
                pfnLog("Device OUT: %s, %s", d->szName.c_str(), d->pHidDev->GetPath().c_str());
                if (gDevList.pCurDev == d) gDevList.pCurDev = nullptr;
                free_dev_object(d);
                if (owner) owner->RemoveDeviceFromStrip(d);
            }
        }
        if (d->pHidDev && d->pHidDev->m_bWireless == LINK_WIRED) {
            pfnLog("FindOurDevice: %s is wire and still active, continue", d->szName.c_str());
            continue;
        }

        std::shared_ptr<CHidDev> obj = NewWiredObject(d, bSuwnd);
        if (!obj) continue;
        obj->m_hWnd = hWnd;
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
        if (r != 1 && !bSuwnd) {
            obj->StopService();
            continue;
        }

        // Found (r = 1), or kept visible unconnected (Suwnd). A receiver-only model gets the
        // object of its receiver's family in place of the new one and of any it had; it is then
        // set up like any other found record.
        const ST_FAMILY* receiverFamily = ReceiverModelFamily(d->nFw);
        if (r <= 0 && noWiredIds && d->VID_Wireless && receiverFamily) {
            obj->StopService();
            obj.reset();
            if (!receiverFamily->pfnNew) {
                pfnLog("FindOurDevice: no device class for the receiver of %s", d->szName.c_str());
                continue;
            }
            free_dev_object(d);
            obj = receiverFamily->pfnNew(d);
            if (!obj) continue;
            obj->pDEV = d;
            obj->m_hWnd = hWnd;
        }
        ++nFound;
        result = d;
        if (r <= 0 && d->pHidDev) {
            // Nothing new was found: the record keeps the object it has.
            obj->StopService();
            continue;
        }
        if (r == 1 && d->pHidDev) {
            pfnLog("Free wireless object: %s", d->szName.c_str());
            free_dev_object(d);
        }
        pfnLog("Find wired: vid=%04x, pid=%04x, name=%s", d->VID, d->PID, d->szName.c_str());
        d->pHidDev = obj;
        obj->StartService(hWnd);
        d->bBT = 0;
        if (!gDevList.pCurDev) gDevList.pCurDev = d;
    }

    pfnLog("bRunAsAdmin=%x, nDevNum=%d", bRunAsAdmin ? 1 : 0, nFound);
    if (bRunAsAdmin && nFound == 0) {
        // Never restarted with more rights: the user is told how to install the udev rule. Being
        // root changes nothing here (a refusal then comes from the device node itself).
        pfnLog("Exit and run as admin, bAsAdmin=%x", (unsigned)is_user_admin());
        ShowAccessDeniedOnce(denied);
    }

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
    if (path.rfind("\\\\?\\", 0) == 0) {
        size_t hash = path.rfind('#');
        if (hash != std::string::npos) path = path.substr(hash + 1);
    }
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
    if (!d || !d->pHidDev) return 0;
    std::shared_ptr<CHidDev> obj = d->pHidDev;
    hid::HidAttributes attrs;
    const intptr_t h = obj->GetHandle();
    if (h && hid::HidGetAttributes(h, &attrs) == hid::HidError::Ok) return 1;
    pfnLog("clear_dev_by_path: name=%s, dev=0x%x, path=%s", d->szName.c_str(), (unsigned)h, path.c_str());
    if (gDevList.pCurDev == d) gDevList.pCurDev = nullptr;
    obj.reset();
    free_dev_object(d);
    if (owner) owner->RemoveDeviceFromStrip(d);
    return 1;
}

void reset_discovery_state() {
    reset_watcher_table();
    clear_hid_table();
    gAccessMessageShown = false;
}
