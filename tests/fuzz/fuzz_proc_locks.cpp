// Fuzz target: the kernel's lock table (/proc/locks) of arbitrary bytes, read as the data folder's
// lock reads it to tell who holds a flock on the folder. The input's first line names the file
// ("<major>:<minor>:<inode>"), the rest is the table. The reader goes line by line: the table cut
// after any line end gives the holders of the two parts one after the other, and a holder's line
// put after the table adds its pid last, whatever came before.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/single_instance.h"

namespace {

void Need(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t firstEnd = input.find('\n');
    if (firstEnd == std::string_view::npos || firstEnd > 63) return 0;
    const std::string file(input.substr(0, firstEnd));
    const std::string_view table = input.substr(firstEnd + 1);
    const std::vector<long> holders = base::FlockHoldersIn(table, file);
    Need(holders.size() <= (size_t)std::count(table.begin(), table.end(), '\n') + 1);
    // Cut after the middle line end.
    const size_t cut = table.find('\n', table.size() / 2);
    if (cut != std::string_view::npos) {
        std::vector<long> parts = base::FlockHoldersIn(table.substr(0, cut + 1), file);
        const std::vector<long> right = base::FlockHoldersIn(table.substr(cut + 1), file);
        parts.insert(parts.end(), right.begin(), right.end());
        Need(parts == holders);
    }
    // A file name with a blank or an arrow is never one a holder's line can name.
    if (file.empty() || file.find_first_of(" \t\r\v\f") != std::string::npos || file.find('\0') != std::string::npos ||
        file.find("->") != std::string::npos)
        return 0;
    std::string more(table);
    more += "\n9: FLOCK  ADVISORY  WRITE 4242 " + file + " 0 EOF\n";
    std::vector<long> want = holders;
    want.push_back(4242);
    Need(base::FlockHoldersIn(more, file) == want);
    return 0;
}
