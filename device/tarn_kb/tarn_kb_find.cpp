// CDevTarnKB::FindHIDDevice: picks the keyboard's command interface among the HID table's
// interfaces with the record's wired ids, and checks the device code when the record has one.
#include "device/tarn_kb/tarn_kb_find.h"

#include <cstring>

#include "core/devlist.h"
#include "core/helpers.h"
#include "core/log.h"
#include "device/discovery.h"
#include "device/tarn_kb/dev_tarn_kb.h"
#include "platform/hid/hid.h"

namespace {

// The two protocol numbers expect different usage pages, and any other number matches nothing. For
// FW_TARN_KB_SCREEN the input length matters only with usage 2: usage 1 with a 520-byte feature
// report passes whatever its input length.
bool IsCommandInterface(const ST_HIDENTRY& e, int32_t nFw) {
    if (nFw == FW_TARN_KB) return e.nUsagePage == 0xFF00 && e.nUsage == 1 && e.nFeatureLen == 520;
    if (nFw == FW_TARN_KB_SCREEN)
        return e.nUsagePage == 0xFF02 &&
               ((e.nUsage == 2 && e.nFeatureLen == 520 && e.nInputLen == 8) || (e.nUsage == 1 && e.nFeatureLen == 520));
    return false;
}

bool IsMediaInterface(const ST_HIDENTRY& e) { return e.nUsagePage == 0x0C && e.nUsage == 1 && e.nInputLen == 3; }

bool IsReceiverInterface(const ST_HIDENTRY& e) {
    return e.nUsagePage == 0xFF02 && e.nUsage == 2 && e.nInputLen == 20 && e.nOutputLen == 20 && e.nReportId == 0x13;
}

}  // namespace

// Takes the first interface that opens and passes the code check. The media and receiver hints
// count only when the loop ends without one, so it does not matter that an early break leaves
// later entries unseen.
int32_t TarnKB_FindHIDDevice(CDevTarnKB* dev) {
    if (!dev || !dev->pDEV) return 0;
    ST_DEV* d = dev->pDEV;
    bool bFindMedia = false, bFindWireless = false, bMismatch = false;
    hid::HidHandle accepted = 0;
    ST_HIDENTRY* entry = nullptr;

    for (ST_HIDENTRY& e : HidTable) {
        if (e.szDevPath.empty() || e.nVID != d->VID || e.nPID != d->PID) continue;
        if (!IsCommandInterface(e, d->nFw)) {
            if (IsMediaInterface(e)) bFindMedia = true;
            if (IsReceiverInterface(e)) bFindWireless = true;
            continue;
        }
        hid::HidHandle h = 0;
        // A failed open forces the handle to 0, so the single test after the log line covers every
        // failure.
        if (hid::HidOpen(e.szDevPath, &h) != hid::HidError::Ok) h = 0;
        pfnLog("CDevTarnKB::FindHIDDevice CreateFile %s", e.szDevPath.c_str());
        if (!h) continue;
        // A nonzero byte 0, 4 or 5 turns the check on; the comparison then covers all six bytes.
        if (d->nPsd[0] || d->nPsd[4] || d->nPsd[5]) {
            BYTE code[6] = {};
            // 0: the request could not be sent at all, so nothing contradicts the definition.
            // A fetched answer, or one that could not be fetched (zeros), must match.
            if (dev->GetPassword(code, h) != 0 && std::memcmp(code, d->nPsd, 6) != 0) {
                pfnLog("Psd unmatch: gVar.nPsd=%x,%x,%x,%x,%x,%x, nDevPsd=%x,%x,%x,%x,%x,%x", d->nPsd[0], d->nPsd[1],
                       d->nPsd[2], d->nPsd[3], d->nPsd[4], d->nPsd[5], code[0], code[1], code[2], code[3], code[4],
                       code[5]);
                // A rejected handle is closed here, since nothing else holds it; the search goes
                // on because another entry with the same ids may still match.
                hid::HidClose(h);
                bMismatch = true;
                continue;
            }
        }
        accepted = h;
        entry = &e;
        break;
    }

    pfnLog("CDevTarnKB::FindHIDDevice for %s, hDev=%x, nFw=%d, id=%04x_%04x", d->szShortName.c_str(),
           (unsigned)accepted, d->nFw, d->VID, d->PID);
    if (accepted) {
        entry->bInUse = 1;
        // ClearHandle comes before the new handle and path are stored, so it cannot discard them.
        dev->ClearHandle();
        dev->m_hDev = accepted;
        dev->m_bWireless = LINK_WIRED;
        dev->m_nVer = 0;
        dev->m_bMediaOnly = 0;
        dev->SetPath(entry->szDevPath);
        DelayMs(30);
        return 1;
    }
    pfnLog("CDevTarnKB::FindHIDDevice bFindMedida=%x, bFindWireless=%x", bFindMedia ? 1 : 0, bFindWireless ? 1 : 0);
    return find_result_without_interface(bFindMedia, bFindWireless, bMismatch);
}
