// Fuzz target: the record of what the last exit could not keep ("NotKept.txt" in the data folder),
// arbitrary bytes read as the start reads it. Every name read is whole (no line end, no NUL, not
// empty) and read once, and the record written from what was read reads back the same.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/exit_record.h"

namespace {

void Need(bool ok) {
    if (!ok) abort();
}

void Whole(const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i) {
        Need(!names[i].empty() && names[i].find_first_of(std::string_view("\n\0", 2)) == std::string::npos);
        Need(std::count(names.begin(), names.end(), names[i]) == 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ST_EXITRECORD r = parse_exit_record(std::string_view(reinterpret_cast<const char*>(data), size));
    Whole(r.stores);
    Whole(r.devices);
    const ST_EXITRECORD again = parse_exit_record(exit_record_text(r));
    Need(again.stores == r.stores && again.devices == r.devices);
    return 0;
}
