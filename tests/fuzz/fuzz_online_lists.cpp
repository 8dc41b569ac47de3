// Fuzz target: the list replies of the account server as the account and share pages read them:
// the record separator count of a download reply, its hexadecimal record, and the profile and
// shared-macro lists (records at "|", key=value fields at ";") after the UTF-8 to UTF-16 step.
// Every row field must end inside its array, counts must stay within the rows, and the separator
// found must lie inside the reply, at its end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "online/http_text.h"
#include "online/profiles.h"
#include "online/share.h"

namespace {

void Need(bool ok) {
    if (!ok) abort();
}

template <size_t N>
void Ended(const char16_t (&field)[N]) {
    Need(std::char_traits<char16_t>::find(field, N, u'\0') != nullptr);
}

// Each ";" field of the records through parse_key_value: key and value end inside their arrays,
// the key is not empty and neither begins with a blank.
void CheckFields(const std::u16string& text) {
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find_first_of(u";|", pos);
        if (end == std::u16string::npos) end = text.size();
        const std::u16string field = text.substr(pos, end - pos);
        char16_t key[40], value[256];
        std::memset(key, 0xFF, sizeof key);
        std::memset(value, 0xFF, sizeof value);
        if (parse_key_value(key, field.c_str(), value)) {
            Ended(key);
            Ended(value);
            const size_t k = std::char_traits<char16_t>::length(key);
            const size_t v = std::char_traits<char16_t>::length(value);
            Need(k > 0 && key[0] != u' ' && (v == 0 || value[0] != u' '));
        }
        pos = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const char* text = reply.c_str();
    const size_t length = std::strlen(text);

    int count = -1;
    const char* last = MyStrStrIA(text, &count);
    Need(count >= 0);
    if (last) Need(last >= text && last + 4 == text + length && std::strncmp(last, "||||", 4) == 0 && count >= 1);

    std::vector<BYTE> bytes(SHARE_RECORD_MAX + 1, 0xA5);
    const int32_t got = text_to_data(text, bytes.data(), SHARE_RECORD_MAX);
    Need(got >= 0 && got <= SHARE_RECORD_MAX && (size_t)got <= length / 2 && bytes[SHARE_RECORD_MAX] == 0xA5);

    auto wide = std::make_unique<char16_t[]>(UTF8_WIDE_UNITS);
    if (!utf8_to_wide(text, wide.get())) return 0;
    const std::u16string all(wide.get());
    Need(all.size() < (size_t)UTF8_WIDE_UNITS);
    CheckFields(all);

    ProfileRows profiles;
    const int p = parse_profile_list(wide.get(), profiles);
    Need(p >= 0 && p <= PROFILE_ROWS);
    // What a list gives back whole as a name is one the uploads would send: the check before a
    // request refuses nothing that could come back (a value cut to its field may end anyhow).
    auto sendable = []<size_t N>(const char16_t(&name)[N]) {
        const size_t n = std::char_traits<char16_t>::length(name);
        return n == 0 || n >= N - 2 || name_comes_back(wide_to_ansi(std::u16string_view(name, n)));
    };
    for (const ST_PROFROW& row : profiles) {
        Ended(row.name);
        Need(sendable(row.name));
        Ended(row.device);
        Ended(row.time);
        Ended(row.md5);
    }
    ShareRows shares;
    const int s = parse_share_list(wide.get(), shares);
    Need(s >= 0 && s <= SHARE_ROWS);
    for (int i = 0; i < SHARE_ROWS; ++i) {
        const ST_SHAREROW& row = shares[(size_t)i];
        Ended(row.username);
        Ended(row.name);
        Need(sendable(row.name));
        Ended(row.text);
        Ended(row.software);
        Ended(row.uuid);
        Ended(row.md5);
        Ended(row.time);
        Ended(row.download);
        if (i >= s) Need(row.name[0] == 0 && row.uuid[0] == 0);
    }
    return 0;
}
