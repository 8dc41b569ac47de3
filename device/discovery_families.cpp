// The protocol families of the program, one line each. Discovery asks them in this order; a
// family's descriptor lies at the end of its folder.
#include "device/combo/combo_family.h"
#include "device/discovery.h"
#include "device/fenn/fenn_family.h"
#include "device/moss/moss_family.h"
#include "device/tarn_kb/tarn_kb_family.h"
#include "device/tarn_ms/tarn_ms_family.h"

namespace {

const ST_FAMILY* const kFamilies[] = {
    &gFamilyTarnKB,  // device/tarn_kb/
    &gFamilyFennKB,  // device/fenn/
    &gFamilyMoss,    // device/moss/
    &gFamilyTarnMS,  // device/tarn_ms/
    &gFamilyCombo,   // device/combo/
};

}  // namespace

std::vector<const ST_FAMILY*> DefaultDiscoveryFamilies() {
    return std::vector<const ST_FAMILY*>(std::begin(kFamilies), std::end(kFamilies));
}

std::vector<const ST_FAMILY*> gDiscoveryFamilies = DefaultDiscoveryFamilies();
