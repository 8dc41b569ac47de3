// Our own HID report descriptor parser: the top-level collections with their usage page and usage,
// the report ids each one owns, and the largest report of each kind, in bytes with the report-id
// byte counted as the platform's capabilities count it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/types.h"
#include "platform/hid/hid.h"

namespace hid {

enum class ReportKind : int { Input = 0, Output = 1, Feature = 2 };

struct CollectionCaps {
    WORD usagePage = 0;
    WORD usage = 0;
    UINT inputLen = 0;  // 0 when the collection has no report of the kind
    UINT outputLen = 0;
    UINT featureLen = 0;
    BYTE firstReportId = 0;
    std::vector<BYTE> reportIds;  // every id used in the collection, in order of appearance
};

struct ParsedDescriptor {
    bool numbered = false;  // the descriptor declares report ids
    std::vector<CollectionCaps> collections;
    // Index of the collection owning a report of this kind and id (id 0 for unnumbered reports);
    // -1 when none does.
    int CollectionOf(ReportKind kind, BYTE reportId) const;

    struct Owner {
        ReportKind kind;
        BYTE id;
        int collection;
    };
    std::vector<Owner> owners;
};

// false for a malformed descriptor (truncated item, unbalanced collections, report id 0, a
// report field without an id in a descriptor that declares ids, a collection item outside of any
// usage). Main items outside any collection are ignored; the fields of a report id met again in a
// later top-level collection belong to the collection that used the id first.
bool ParseReportDescriptor(const BYTE* data, size_t length, ParsedDescriptor* out);

// Appends one enumeration entry per top-level collection of a parsed node, in descriptor order.
void AppendCollectionInfos(const std::string& node, WORD vid, WORD pid, WORD version, const ParsedDescriptor& d,
                           std::vector<HidDeviceInfo>* out);

}  // namespace hid
