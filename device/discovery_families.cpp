// The one table through which discovery reaches the protocol families. Each family fills its own
// row when it joins the program; a row left null means discovery cannot serve that family yet and
// says so in the log:
//   Tarn mouse (protocol 25, receiver tag 0x8805): pfnNewTarnMS, pfnTarnMS_GetPassword,
//     pfnTarnMS_ReadData;
//   Fenn keyboard (protocol 22): pfnNewFennKB;
//   Moss (receiver tag 0x7A41): pfnNewMoss, pfnSendCMD_Moss, pfnGetData_Moss;
//   combo receiver (protocol 28): pfnNewComboFilm, pfnStartComboService (with pfnSendCMD_Moss).
#include "device/discovery.h"
#include "device/tarn_kb/dev_tarn_kb.h"

namespace {

std::shared_ptr<CHidDev> NewTarnKB(ST_DEV* record) { return std::make_shared<CDevTarnKB>(record); }

}  // namespace

ST_DISCOVERY_FAMILIES DefaultDiscoveryFamilies() {
    ST_DISCOVERY_FAMILIES f;
    f.pfnNewTarnKB = &NewTarnKB;
    return f;
}

ST_DISCOVERY_FAMILIES gDiscoveryFamilies = DefaultDiscoveryFamilies();
