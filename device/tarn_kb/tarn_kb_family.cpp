// The Tarn keyboard family's descriptor: keyboards on a cable, found by CDevTarnKB::FindHIDDevice.
#include "device/tarn_kb/tarn_kb_family.h"

#include "core/devlist.h"
#include "device/tarn_kb/dev_tarn_kb.h"

namespace {

std::shared_ptr<CHidDev> NewTarnKB(ST_DEV* record) { return std::make_shared<CDevTarnKB>(record); }

}  // namespace

const ST_FAMILY gFamilyTarnKB = {
    .szName = "tarn_kb",
    .nTag = HIDDEV_TAG_TARN_KB,
    .nFw = {FW_TARN_KB, FW_TARN_KB_SCREEN},
    .pfnNew = &NewTarnKB,
};
