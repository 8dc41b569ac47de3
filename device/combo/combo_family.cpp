// The combo receiver family's questions to its receiver and its descriptor. The questions go in
// the Moss framing through the descriptor's pfnSendCmd.
#include "device/combo/combo_family.h"

#include "core/devlist.h"

namespace {

bool IsComboReceiver(const ST_HIDENTRY& e) {
    return e.nUsagePage == 0xFF02 && e.nInputLen == 20 && e.nOutputLen == 20 && e.nReportId == 0x15;
}

bool ComboReceiverReady(const ST_FAMILY& f) { return f.pfnSendCmd != nullptr; }

// online: the keyboard byte, then the mouse byte.
int32_t ComboMembersOnline(const ST_FAMILY& f, intptr_t hDev, BYTE* online) {
    return f.pfnSendCmd(hDev, 0x15, 0x07, online, 2, 0, 5);
}

int32_t ComboMemberCode(const ST_FAMILY& f, intptr_t hDev, int32_t nDevTy, BYTE* code) {
    return f.pfnSendCmd(hDev, 0x15, nDevTy == 1 ? 0x05 : 0x15, code, 6, 0, 5);
}

}  // namespace

// The factory, the service thread and the exchange are null: discovery logs that it cannot serve
// combo receivers and leaves them alone.
const ST_FAMILY gFamilyCombo = {
    .szName = "combo",
    .nTag = HIDDEV_TAG_COMBO,
    .nFw = {FW_COMBO},
    .bReceiverOnly = true,
    .bAnnounceMouseModels = true,
    .pfnIsReceiver = &IsComboReceiver,
    .nReceiverKind = WIRELESS_COMBO,
    .pfnReceiverReady = &ComboReceiverReady,
    .pfnMembersOnline = &ComboMembersOnline,
    .pfnMemberCode = &ComboMemberCode,
};
