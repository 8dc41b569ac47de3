// The combo receiver family's questions to its receiver and its descriptor. The questions go in
// the Moss framing through the descriptor's pfnSendCmd.
#include "device/combo/combo_family.h"

#include "core/devlist.h"
#include "device/combo/combo_service.h"
#include "device/combo/dev_combo_film.h"
#include "device/moss/dev_moss.h"

namespace {

bool IsComboReceiver(const ST_HIDENTRY& e) {
    return e.nUsagePage == 0xFF02 && e.nInputLen == 20 && e.nOutputLen == 20 && e.nReportId == 0x15;
}

bool ComboReceiverReady(const ST_FAMILY& f) { return f.pfnNew && f.pfnSendCmd && f.pfnStartReceiver; }

std::shared_ptr<CHidDev> NewComboFilm(ST_DEV* record) { return std::make_shared<CDevComboFilm>(record); }

// online: the keyboard byte, then the mouse byte.
int32_t ComboMembersOnline(const ST_FAMILY& f, intptr_t hDev, BYTE* online) {
    return f.pfnSendCmd(hDev, 0x15, 0x07, online, 2, 0, 5);
}

int32_t ComboMemberCode(const ST_FAMILY& f, intptr_t hDev, int32_t nDevTy, BYTE* code) {
    return f.pfnSendCmd(hDev, 0x15, nDevTy == 1 ? 0x05 : 0x15, code, 6, 0, 5);
}

}  // namespace

const ST_FAMILY gFamilyCombo = {
    .szName = "combo",
    .nTag = HIDDEV_TAG_COMBO,
    .nFw = {FW_COMBO},
    .pfnNew = &NewComboFilm,
    .bReceiverOnly = true,
    .bAnnounceMouseModels = true,
    .pfnIsReceiver = &IsComboReceiver,
    .nReceiverKind = WIRELESS_COMBO,
    .pfnReceiverReady = &ComboReceiverReady,
    .pfnMembersOnline = &ComboMembersOnline,
    .pfnMemberCode = &ComboMemberCode,
    .pfnStartReceiver = &StartComboService,
    .pfnStopReceivers = &StopComboServices,
    .pfnSendCmd = &SendCMD_Moss,
};
