// Fuzz target: the hidraw backend's routing of what a node's read() gives, over a report
// descriptor of arbitrary bytes. The input: a length byte and the descriptor, then reads, each a
// length byte and its bytes. A routed report goes to a collection the descriptor has and that owns
// an input report of its id, starts with that id (0 put before an unnumbered descriptor's bytes),
// holds every byte read, and a handle's queue gives it back as it was routed.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/hid/hidraw/hidraw_backend.h"
#include "platform/hid/input_queue.h"

namespace {

void Need(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || (size_t)data[0] + 1 > size) return 0;
    hid::ParsedDescriptor desc;
    if (!hid::ParseReportDescriptor(data + 1, data[0], &desc)) return 0;
    const int collections = (int)desc.collections.size();
    for (size_t at = (size_t)data[0] + 1; at < size;) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        const BYTE* read = data + at + 1;
        at += n + 1;
        std::vector<BYTE> report = {0xEE};
        const int col = hid::RouteInputReport(desc, read, n, &report);
        Need(col >= -1 && col < collections);
        if (n == 0) Need(col == -1);
        if (col < 0) continue;
        Need(report.size() == (desc.numbered ? n : n + 1));
        const BYTE id = report[0];
        Need(desc.numbered ? id == read[0] : id == 0);
        Need(std::memcmp(report.data() + (desc.numbered ? 0 : 1), read, n) == 0);
        Need(desc.CollectionOf(hid::ReportKind::Input, id) == col);
        if (desc.numbered) {
            const std::vector<BYTE>& ids = desc.collections[(size_t)col].reportIds;
            Need(std::find(ids.begin(), ids.end(), id) != ids.end());
        }
        hid::InputQueue queue;
        queue.Push(report.data(), report.size());
        std::vector<BYTE> back(report.size() + 1, 0xEE);
        size_t got = 0;
        Need(queue.Read(back.data(), back.size(), 0, &got) == hid::HidError::Ok && got == report.size() &&
             std::memcmp(back.data(), report.data(), got) == 0);
    }
    return 0;
}
