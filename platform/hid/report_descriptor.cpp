#include "platform/hid/report_descriptor.h"

#include <map>
#include <tuple>

namespace hid {

int ParsedDescriptor::CollectionOf(ReportKind kind, BYTE reportId) const {
    for (const Owner& o : owners)
        if (o.kind == kind && o.id == reportId) return o.collection;
    return -1;
}

namespace {

struct Globals {
    uint32_t usagePage = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint32_t reportId = 0;
};

// Per collection: bits per (kind, id), and the first capability of each kind split into
// "button" fields (one bit wide, or arrays) and "value" fields, as the capability calls list them.
struct Work {
    std::map<std::pair<int, BYTE>, uint64_t> bits;
    int firstButton[3] = {-1, -1, -1};
    int firstValue[3] = {-1, -1, -1};
};

}  // namespace

bool ParseReportDescriptor(const BYTE* data, size_t length, ParsedDescriptor* out) {
    if (!out) return false;
    *out = ParsedDescriptor{};
    if (!data && length) return false;
    Globals g;
    std::vector<Globals> stack;
    std::vector<uint32_t> usages;  // local usages since the last main item (with page in the top half)
    std::vector<bool> extended;    // per usage: given as a 32-bit value with its own page
    uint32_t usageMin = 0;
    bool usageMinExtended = false;
    bool haveUsageMin = false;
    int depth = 0;
    int current = -1;  // the top-level collection being parsed
    std::vector<Work> work;

    size_t i = 0;
    while (i < length) {
        BYTE prefix = data[i];
        if (prefix == 0xFE) {  // long item: size, tag, data
            if (i + 2 >= length) return false;
            size_t size = data[i + 1];
            if (i + 3 + size > length) return false;
            i += 3 + size;
            continue;
        }
        size_t size = prefix & 3;
        if (size == 3) size = 4;
        if (i + 1 + size > length) return false;
        uint32_t value = 0;
        for (size_t k = 0; k < size; ++k) value |= (uint32_t)data[i + 1 + k] << (8 * k);
        int type = (prefix >> 2) & 3;
        int tag = prefix >> 4;
        i += 1 + size;

        if (type == 1) {  // global
            switch (tag) {
                case 0x0:
                    g.usagePage = value;
                    break;
                case 0x7:
                    g.reportSize = value;
                    break;
                case 0x8:
                    if (value == 0 || value > 255) return false;
                    g.reportId = value;
                    out->numbered = true;
                    break;
                case 0x9:
                    g.reportCount = value;
                    break;
                case 0xA:
                    stack.push_back(g);
                    break;
                case 0xB:
                    if (stack.empty()) return false;
                    g = stack.back();
                    stack.pop_back();
                    break;
                default:
                    break;
            }
            continue;
        }
        if (type == 2) {  // local
            if (tag == 0x0) {
                usages.push_back(size == 4 ? value : ((g.usagePage & 0xFFFF) << 16) | (value & 0xFFFF));
                extended.push_back(size == 4);
            } else if (tag == 0x1) {
                usageMin = value;
                usageMinExtended = size == 4;
                haveUsageMin = true;
            } else if (tag == 0x2 && haveUsageMin) {
                usages.push_back(usageMinExtended ? usageMin : ((g.usagePage & 0xFFFF) << 16) | (usageMin & 0xFFFF));
                extended.push_back(usageMinExtended);
            }
            continue;
        }
        if (type == 0) {  // main
            // The page is joined to a 16-bit usage when the main item is parsed (HID 1.11,
            // 6.2.2.8): a Usage Page after the last usages applies to them. Going back from the
            // last usage, each one takes the page in force until one already has it, so a list
            // that changes pages between its usages keeps each usage's own page.
            const uint32_t page = (g.usagePage & 0xFFFF) << 16;
            for (size_t k = usages.size(); k-- > 0;) {
                if (extended[k]) continue;
                if ((usages[k] & 0xFFFF0000u) == page) break;
                usages[k] = page | (usages[k] & 0xFFFF);
            }
            if (tag == 0xA) {  // collection
                if (depth == 0) {
                    CollectionCaps c;
                    uint32_t u = usages.empty() ? ((g.usagePage & 0xFFFF) << 16) : usages.front();
                    c.usagePage = (WORD)(u >> 16);
                    c.usage = (WORD)(u & 0xFFFF);
                    out->collections.push_back(c);
                    work.emplace_back();
                    current = (int)out->collections.size() - 1;
                }
                ++depth;
            } else if (tag == 0xC) {  // end collection
                if (depth == 0) return false;
                --depth;
            } else if (tag == 0x8 || tag == 0x9 || tag == 0xB) {
                if (depth > 0 && current >= 0) {
                    int kind = tag == 0x8 ? 0 : tag == 0x9 ? 1 : 2;
                    BYTE id = (BYTE)g.reportId;
                    // A report does not span top-level collections (HID 1.11, 8.4): fields of a
                    // report id met again in a later collection belong to the collection whose
                    // field came first, and count towards its length there.
                    int owner = out->CollectionOf((ReportKind)kind, id);
                    if (owner < 0) {
                        owner = current;
                        out->owners.push_back({(ReportKind)kind, id, current});
                    }
                    Work& w = work[owner];
                    w.bits[{kind, id}] += (uint64_t)g.reportSize * g.reportCount;
                    CollectionCaps& c = out->collections[owner];
                    bool seen = false;
                    for (BYTE r : c.reportIds) seen = seen || r == id;
                    if (!seen && out->numbered) c.reportIds.push_back(id);
                    bool isConstant = value & 0x01;
                    bool isVariable = value & 0x02;
                    if (!isConstant && g.reportSize * g.reportCount > 0) {
                        bool button = !isVariable || g.reportSize == 1;
                        int& first = button ? w.firstButton[kind] : w.firstValue[kind];
                        if (first < 0) first = id;
                    }
                }
            }
            usages.clear();
            extended.clear();
            haveUsageMin = false;
            continue;
        }
        // type 3 (reserved short items) are skipped
    }
    if (depth != 0) return false;
    // Once a descriptor declares report ids every report starts with its id (HID 1.11, 5.6), so a
    // field given before the first Report ID (or after a Pop back to none) has no report to be in:
    // its id would be 0, which is reserved.
    if (out->numbered)
        for (const ParsedDescriptor::Owner& o : out->owners)
            if (o.id == 0) return false;

    for (size_t c = 0; c < out->collections.size(); ++c) {
        CollectionCaps& caps = out->collections[c];
        const Work& w = work[c];
        UINT* lens[3] = {&caps.inputLen, &caps.outputLen, &caps.featureLen};
        for (const auto& [key, bits] : w.bits) {
            UINT bytes = (UINT)((bits + 7) / 8) + 1;  // the report-id byte is always counted
            if (bits == 0) continue;
            if (bytes > *lens[key.first]) *lens[key.first] = bytes;
        }
        // The first capability in the order feature, input, output; buttons before values.
        const int order[3] = {2, 0, 1};
        caps.firstReportId = 0;
        for (int k : order) {
            int id = w.firstButton[k] >= 0 ? w.firstButton[k] : w.firstValue[k];
            if (id >= 0) {
                caps.firstReportId = (BYTE)id;
                break;
            }
        }
    }
    return true;
}

void AppendCollectionInfos(const std::string& node, WORD vid, WORD pid, WORD version, const ParsedDescriptor& d,
                           std::vector<HidDeviceInfo>* out) {
    for (size_t c = 0; c < d.collections.size(); ++c) {
        const CollectionCaps& caps = d.collections[c];
        HidDeviceInfo info;
        info.path = MakeCollectionPath(node, (int)c + 1);
        info.vid = vid;
        info.pid = pid;
        info.version = version;
        info.usagePage = caps.usagePage;
        info.usage = caps.usage;
        info.inputLen = caps.inputLen;
        info.outputLen = caps.outputLen;
        info.featureLen = caps.featureLen;
        info.reportId = caps.firstReportId;
        out->push_back(info);
    }
}

}  // namespace hid
