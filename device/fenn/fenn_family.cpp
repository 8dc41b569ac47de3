// The Fenn keyboard family's descriptor.
#include "device/fenn/fenn_family.h"

#include "core/devlist.h"

// The factory is null: discovery logs that it cannot serve protocol 22.
const ST_FAMILY gFamilyFennKB = {
    .szName = "fenn",
    .nTag = HIDDEV_TAG_FENN_KB,
    .nFw = {FW_FENN_KB},
};
