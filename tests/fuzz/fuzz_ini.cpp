// Fuzz target: INI profile-string parsing of arbitrary bytes (any encoding), held in memory. Every
// key a section lists is found by a look-up, its integer read follows the integer rule, and a
// value cut to n UTF-16 units is no longer than that.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/ini.h"
#include "platform/base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    base::IniDoc doc = base::IniDoc::FromBytes(std::vector<uint8_t>(data, data + size));
    if (!doc.Exists()) abort();
    size_t looked = 0;
    for (const std::string& name : doc.GetSectionNames()) {
        for (const auto& [key, value] : doc.GetSection(name)) {
            if (++looked > 2000) return 0;  // look-ups are linear: keep huge inputs fast
            std::optional<std::string> found = doc.Find(name, key);
            if (!found) abort();
            int32_t want = found->empty() ? 7 : base::IniParseInt(*found);
            if (doc.GetInt(name, key, 7) != want) abort();
            if (base::Utf8ToUtf16(doc.GetString(name, key, {}, 3)).size() > 3) abort();
        }
    }
    (void)base::IniParseInt(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
