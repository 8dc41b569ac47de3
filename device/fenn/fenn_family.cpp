// The Fenn keyboard family's descriptor: keyboards on a cable, found by CDevFennKB::FindHIDDevice.
#include "device/fenn/fenn_family.h"

#include "core/devlist.h"
#include "device/fenn/dev_fenn_kb.h"

namespace {

std::shared_ptr<CHidDev> NewFennKB(ST_DEV* record) { return std::make_shared<CDevFennKB>(record); }

}  // namespace

const ST_FAMILY gFamilyFennKB = {
    .szName = "fenn",
    .nTag = HIDDEV_TAG_FENN_KB,
    .nFw = {FW_FENN_KB},
    .pfnNew = &NewFennKB,
};
