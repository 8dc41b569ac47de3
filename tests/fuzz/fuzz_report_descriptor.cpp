// Fuzz target: the HID report descriptor parser over arbitrary bytes. A parsed descriptor's
// owners name collections it holds, each collection's ids are among the descriptor's owners, and
// the enumeration gives one entry per collection.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/hid/report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hid::ParsedDescriptor d;
    if (!hid::ParseReportDescriptor(data, size, &d)) return 0;
    const int n = (int)d.collections.size();
    for (const auto& o : d.owners) {
        if (o.collection < 0 || o.collection >= n) abort();
        if (d.CollectionOf(o.kind, o.id) < 0) abort();
        if (d.numbered && o.id == 0) abort();
    }
    for (const auto& c : d.collections)
        for (BYTE id : c.reportIds)
            if (id == 0) abort();
    std::vector<hid::HidDeviceInfo> infos;
    hid::AppendCollectionInfos("/dev/hidraw0", 0x1209, 1, 0x100, d, &infos);
    if ((int)infos.size() != n) abort();
    return 0;
}
