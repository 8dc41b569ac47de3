/*
 * Lists, downloads and submits shared macros over HTTP, keeping no state of its own between calls.
 * A list reply is widened and cut at the first "||||" into a total and its records, which are then
 * split into rows. A download turns text back into bytes and checks the magic number, the event
 * count and the MD5 before it hands the record to the caller. A submit goes the other way: it
 * checks the texts, encodes the macro, decodes it again to compare, then posts it as JSON.
 */
#include "online/share.h"

#include <cstring>
#include <vector>

#include "core/log.h"
#include "core/stores.h"
#include "online/http_client.h"
#include "online/http_text.h"
#include "platform/base/text.h"

namespace {

constexpr size_t kRecordHead = 92;  // the bytes before the events
constexpr size_t kItemSize = sizeof(ST_MACRO_ITEM);
// The download reads the count at byte 88 and places the closing event from byte 92, so a changed
// struct layout has to fail the build here.
static_assert(sizeof(ST_MACRO_ITEM) == 12 && offsetof(ST_MACRO, nItemNum) == 88 && offsetof(ST_MACRO, item) == 92);

template <size_t N>
void copy_field(char16_t (&field)[N], const char16_t* value) {
    // The value is cut to N - 1 units and terminated. With N = 5 and six units, n is 4; if
    // value[3] is the first half of a surrogate pair, n drops to 3 so that no half character is
    // stored.
    size_t total = std::char_traits<char16_t>::length(value);
    size_t n = total > N - 1 ? N - 1 : total;
    if (n > 0 && n < total && value[n - 1] >= 0xD800 && value[n - 1] < 0xDC00) --n;
    std::memcpy(field, value, n * sizeof(char16_t));
    field[n] = 0;
}

bool key_is(const char16_t* key, const char* name) {
    // Matches when key begins with name, so "md5sum" counts as "md5". Only key is lowered, which
    // means name must be given in lower case.
    for (size_t i = 0; name[i]; ++i) {
        char16_t c = key[i];
        if (c == 0) return false;
        if (c >= 'A' && c <= 'Z') c = (char16_t)(c - 'A' + 'a');
        if (c != (char16_t)name[i]) return false;
    }
    return true;
}

}  // namespace

void parse_share_record(const char16_t* record, ST_SHAREROW& row) {
    std::u16string all(record ? record : u"");
    size_t pos = 0;
    // The bound includes the size itself: a trailing ";" yields one last empty field, then pos
    // passes the end. A repeated key keeps its later value, and a missing one leaves the row's
    // field as it was.
    while (pos <= all.size()) {
        size_t end = all.find(u';', pos);
        if (end == std::u16string::npos) end = all.size();
        std::u16string field = all.substr(pos, end - pos);
        char16_t key[40], value[256];
        if (parse_key_value(key, field.c_str(), value)) {
            // Longer keys first: "username" also begins with "u", "name" does not begin "username".
            if (key_is(key, "username"))
                copy_field(row.username, value);
            else if (key_is(key, "name"))
                copy_field(row.name, value);
            else if (key_is(key, "text"))
                copy_field(row.text, value);
            else if (key_is(key, "software"))
                copy_field(row.software, value);
            else if (key_is(key, "md5"))
                copy_field(row.md5, value);
            else if (key_is(key, "uuid"))
                copy_field(row.uuid, value);
            else if (key_is(key, "time"))
                copy_field(row.time, value);
            else if (key_is(key, "download"))
                copy_field(row.download, value);
        }
        pos = end + 1;
    }
}

int parse_share_list(const char16_t* text, ShareRows& rows) {
    // Cleared before the null test, so old rows never survive a call and fields that a record
    // lacks read as empty.
    std::memset(rows.data(), 0, sizeof rows);
    if (!text) return 0;
    std::u16string all(text);
    int taken = 0;
    size_t pos = 0;
    while (pos < all.size() && taken < SHARE_ROWS) {
        while (pos < all.size() && all[pos] == u'|') ++pos;
        if (pos >= all.size()) break;
        size_t end = all.find(u'|', pos);
        if (end == std::u16string::npos) end = all.size();
        // A record is cut to 1023 units, and since pos then moves to its end, the rest is dropped
        // instead of becoming another row. Runs of "|" are skipped above, so "a||b" gives two
        // records, not three.
        std::u16string record = all.substr(pos, std::min<size_t>(end - pos, 1023));
        parse_share_record(record.c_str(), rows[(size_t)taken]);
        ++taken;
        pos = end;
    }
    return taken;
}

bool query_share_list(int32_t start, int32_t range, ShareRows& rows, int* count, long long* total) {
    CAutoMem reply(11264);
    std::string path = "querysharemacro.php?start=" + std::to_string(start) + "&range=" + std::to_string(range);
    if (!http_get(reply, path.c_str())) return false;
    auto wide = std::make_unique<char16_t[]>(UTF8_WIDE_UNITS);
    if (!utf8_to_wide(reply.Text(), wide.get())) return false;
    std::u16string text(wide.get());
    size_t sep = text.find(u"||||");
    if (sep == std::u16string::npos) {
        pfnLog("can't find record count");
        return false;
    }
    long long value = 0;
    // From 1 to 18 digits are accepted: 18 nines still fit in a long long, so the sum below cannot
    // overflow. For "23||||" sep is 2 and value goes to 2, then 23.
    bool number = sep > 0 && sep <= 18;
    for (size_t i = 0; number && i < sep; ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            number = false;
        else
            value = value * 10 + (text[i] - u'0');
    }
    if (!number) {
        pfnLog("convert record count err");
        return false;
    }
    int n = parse_share_list(text.c_str() + sep + 4, rows);
    if (count) *count = n;
    if (total) *total = value;
    return true;
}

std::string macro_events_md5(const ST_MACRO& macro) {
    BYTE digest[16];
    // Only the events are hashed, so the name can change without changing the MD5. nItemNum must
    // already be known to fit the record, because it sets how many bytes are read.
    md5_buffer(digest, macro.item, (int32_t)(macro.nItemNum * kItemSize));
    char text[33];
    data_to_text(16, text, sizeof text, digest);
    return text;
}

std::unique_ptr<BYTE[]> download_shared_macro(const std::string& uuid, const std::string& md5, std::string* box) {
    if (box) box->clear();
    char encoded[1024];
    url_encode_utf8(uuid.c_str(), encoded);
    CAutoMem reply(11264);
    if (!http_get(reply, (std::string("querysharemacro.php?uuid=") + encoded).c_str())) return nullptr;
    int count = 0;
    const char* separator = MyStrStrIA(reply.Text(), &count);
    // Exactly one match is accepted. The text before it is the record, and the reply is ended
    // there so that the decoder sees nothing beyond it.
    if (count != 1 || !separator) {
        pfnLog("MyStrStrIA nCnt=%d", count);
        if (box) *box = "parsing err: 112";
        return nullptr;
    }
    reply.m_pData[separator - reply.Text()] = 0;
    auto record = std::make_unique<BYTE[]>(SHARE_RECORD_MAX);
    std::memset(record.get(), 0, SHARE_RECORD_MAX);
    int32_t got = text_to_data(reinterpret_cast<const char*>(reply.m_pData), record.get(), SHARE_RECORD_MAX);
    // A decode of nothing is only logged here. The tests below refuse it, at the latest because
    // size is at least MACRO_HEAD_SIZE while got is 0.
    if (got == 0) pfnLog("Reverse parsing failed");
    auto fail = [&](const char* format, auto... args) -> std::unique_ptr<BYTE[]> {
        pfnLog(format, args...);
        if (box) *box = "macro download err";
        return nullptr;
    };
    DWORD magic, items;
    std::memcpy(&magic, record.get(), 4);
    std::memcpy(&items, record.get() + 88, 4);
    if (magic != MACRO_MAGIC) return fail("Wrong MagicNumber: %x", magic);
    // The events must lie within what was read before anything reads them.
    const size_t size = MACRO_HEAD_SIZE + (size_t)items * kItemSize;
    // The division bounds items without a product: with a head of 104 bytes, (10240 - 104) / 12
    // allows 844 events. The second test refuses a count that claims more than was decoded.
    if (items > (SHARE_RECORD_MAX - MACRO_HEAD_SIZE) / kItemSize || size > (size_t)got)
        return fail("macro download err: %u events in %d bytes", items, got);
    auto* macro = reinterpret_cast<ST_MACRO*>(record.get());
    std::string mine = macro_events_md5(*macro);
    if (mine.size() != 32) return fail("data_to_text failed, md5");
    if (!md5.empty() && !base::EqualsNoCase(mine.substr(0, md5.size()), md5)) return fail("MD5 unmatched");
    macro->szName[MACRO_NAME_UNITS - 1] = 0;
    // The closing event follows the last one: with 2 events it fills bytes 116 to 127, the end of
    // a record of 104 + 24 = 128 bytes. The size test has already shown that it lies within the
    // buffer.
    std::memset(record.get() + kRecordHead + (size_t)items * kItemSize, 0, kItemSize);
    return record;
}

SubmitResult submit_shared_macro(const ST_MACRO& macro, const std::string& text, const std::string& software,
                                 std::string* box, std::string* uuidOut) {
    if (box) box->clear();
    size_t nameUnits = 0;
    while (nameUnits < MACRO_NAME_UNITS && macro.szName[nameUnits]) ++nameUnits;
    const std::string name = base::TruncateBytes(wide_to_ansi(std::u16string_view(macro.szName, nameUnits)), 39);
    // The checks below run on the texts after the cut, because those are what is sent.
    const std::string shownText = base::TruncateBytes(text, 255), shownSoftware = base::TruncateBytes(software, 255);
    // The list would cut such a row apart: what was shared would not show as it was sent.
    if (!fits_server_list(name) || !fits_server_list(shownText) || !fits_server_list(shownSoftware)) {
        pfnLogA("Submit refused, name=%s", name.c_str());
        return SubmitResult::TextRefused;
    }
    // The list trims its values: a blank name would come back empty and hide its row.
    if (!name_comes_back(name)) {
        pfnLogA("Submit refused, name=\"%s\"", name.c_str());
        return SubmitResult::NameBlank;
    }
    const size_t size = MACRO_HEAD_SIZE + (size_t)macro.nItemNum * kItemSize;
    // A record no download could take back is not offered.
    if (size > (size_t)SHARE_RECORD_MAX) {
        pfnLog("data_to_text failed");
        if (box) *box = "Error: 0x0904";
        return SubmitResult::CheckFailed;
    }
    const BYTE* raw = reinterpret_cast<const BYTE*>(&macro);
    std::vector<char> hex(65536);
    if (!data_to_text((int32_t)size, hex.data(), (int32_t)hex.size(), raw)) {
        pfnLog("data_to_text failed");
        if (box) *box = "Error: 0x0904";
        return SubmitResult::CheckFailed;
    }
    // The text is decoded with the function the download uses, and both length and bytes must
    // match before anything is sent, so a record that would not survive the trip is refused here.
    std::vector<BYTE> back(SHARE_RECORD_MAX);
    int32_t n = text_to_data(hex.data(), back.data(), (int32_t)back.size());
    if (n != (int32_t)size) {
        if (box) *box = "CRC err: 0x01";
        return SubmitResult::CheckFailed;
    }
    if (std::memcmp(back.data(), raw, size) != 0) {
        if (box) *box = "CRC err: 0x02";
        return SubmitResult::CheckFailed;
    }
    char uuid[40];
    if (!make_guid_text(uuid)) {
        if (box) *box = "uuid err";
        return SubmitResult::CheckFailed;
    }
    std::string md5 = macro_events_md5(macro);
    if (md5.size() != 32) {
        pfnLog("data_to_text failed, md5");
        return SubmitResult::CheckFailed;
    }
    const std::string user(gRegister.szUser, strnlen(gRegister.szUser, sizeof gRegister.szUser));
    std::string body = json_body({{"username", user},
                                  {"name", name},
                                  {"text", shownText},
                                  {"software", shownSoftware},
                                  {"data", hex.data()},
                                  {"uuid", uuid},
                                  {"md5", md5}});
    // Set before the post, so the caller has the GUID for NotStored as well as for Stored.
    if (uuidOut) *uuidOut = uuid;
    if (submit_post(server_url("submitmacro.php").c_str(), body.c_str(), "submit success")) {
        pfnLog("submit success");
        return SubmitResult::Stored;
    }
    return SubmitResult::NotStored;
}
