/*
 * Moves profiles between the program and the account server, and sends feedback. Each exchange is
 * one blocking sequence: build the request for the user in gRegister, post it, then judge the
 * reply by its text. A list is converted to UTF-16 and cut into rows, and a row then names the
 * profile to download or delete. Profiles travel as the raw bytes of ST_PROFILE in hexadecimal
 * with an MD5 text, so upload checks its own encoding before sending and download checks the
 * record before handing it over.
 */
#include "online/profiles.h"

#include <cstring>
#include <memory>
#include <vector>

#include "core/log.h"
#include "core/stores.h"
#include "online/http_client.h"
#include "online/http_text.h"
#include "platform/base/text.h"

namespace {

constexpr int32_t kSmallReply = 1024;
// A profile takes 13308 * 2 = 26616 hexadecimal digits plus the 4 characters of the separator, so
// it fits with room to spare.
constexpr int32_t kProfileReply = 65536;
constexpr size_t kProfileBytes = sizeof(ST_PROFILE);
// The struct is sent, hashed and compared as raw bytes, so a change of its size or layout would no
// longer match profiles stored before.
static_assert(sizeof(ST_PROFILE) == 13308);

// Returns n when there is no zero among the first n units, so a completely filled array can be
// measured.
size_t strnlen16(const char16_t* s, size_t n) {
    size_t i = 0;
    while (i < n && s[i]) ++i;
    return i;
}

std::string user_name() { return std::string(gRegister.szUser, strnlen(gRegister.szUser, sizeof gRegister.szUser)); }

// A query value, encoded.
std::string encoded(const std::string& value) {
    // url_encode_utf8 is given no size, so this buffer must keep the 1024 bytes that url_encode
    // writes for.
    char out[1024];
    url_encode_utf8(value.c_str(), out);
    return out;
}

// Makes the same 63-byte cut as upload_profile, so the name asked for is the name that was stored.
// The cut can matter: 44 units may need up to 132 bytes in UTF-8.
std::string row_name(const ST_PROFROW& row) {
    return base::TruncateBytes(
        wide_to_ansi(std::u16string_view(row.name, std::char_traits<char16_t>::length(row.name))), 63);
}

// extra is appended as it stands, so it must begin with "&" and have its value encoded already.
std::string profile_url(const std::string& extra) {
    return server_url(("queryprofile.php?username=" + encoded(user_name()) + extra).c_str());
}

bool contains_no_case(const std::string& text, const char* needle) {
    return base::ToLowerAscii(text).find(base::ToLowerAscii(needle)) != std::string::npos;
}

template <size_t N>
void copy_field(char16_t (&field)[N], const char16_t* value) {
    // For a field of 45 units, a value of 60 is cut to 44; if unit 43 is then the first half of a
    // surrogate pair, only 43 are kept. The terminating zero is written in every case.
    size_t n = std::char_traits<char16_t>::length(value);
    if (n > N - 1) n = N - 1;
    // A cut never leaves half a surrogate pair at the end.
    if (n > 0 && n < std::char_traits<char16_t>::length(value) && value[n - 1] >= 0xD800 && value[n - 1] < 0xDC00) --n;
    std::memcpy(field, value, n * sizeof(char16_t));
    field[n] = 0;
}

// Compares only the first letters units, so "Name" and "names" both match "name", while a shorter
// key fails at its zero. name must be given in lower case, since only key is converted.
bool key_is(const char16_t* key, const char* name, size_t letters) {
    for (size_t i = 0; i < letters; ++i) {
        char16_t c = key[i];
        if (c == 0) return false;
        if (c >= 'A' && c <= 'Z') c = (char16_t)(c - 'A' + 'a');
        if (c != (char16_t)name[i]) return false;
    }
    return true;
}

void fill_row(const std::u16string& record, ST_PROFROW& row) {
    size_t pos = 0;
    // The last field ends at record.size(), which moves pos one past it and stops the loop. Empty
    // fields and unknown keys are skipped, and a repeated key overwrites the earlier value.
    while (pos <= record.size()) {
        size_t end = record.find(u';', pos);
        if (end == std::u16string::npos) end = record.size();
        std::u16string field = record.substr(pos, end - pos);
        char16_t key[40], value[256];
        if (parse_key_value(key, field.c_str(), value)) {
            if (key_is(key, "name", 4))
                copy_field(row.name, value);
            else if (key_is(key, "device", 6))
                copy_field(row.device, value);
            else if (key_is(key, "md5", 3))
                copy_field(row.md5, value);
            else if (key_is(key, "time", 4))
                copy_field(row.time, value);
        }
        pos = end + 1;
    }
}

}  // namespace

// "name=a||||name=b" gives two rows, because a run of "|" counts as one cut. Records beyond
// PROFILE_ROWS are ignored, and a record without a known key still takes up a row.
int parse_profile_list(const char16_t* text, ProfileRows& rows) {
    std::memset(rows.data(), 0, sizeof rows);
    if (!text) return 0;
    std::u16string all(text);
    int filled = 0;
    size_t pos = 0;
    while (pos < all.size() && filled < PROFILE_ROWS) {
        while (pos < all.size() && all[pos] == u'|') ++pos;
        if (pos >= all.size()) break;
        size_t end = all.find(u'|', pos);
        if (end == std::u16string::npos) end = all.size();
        // Only the copy is limited to 1023 units; pos moves on to the real end, so the rest of a
        // long record is not taken for another one.
        std::u16string record = all.substr(pos, std::min<size_t>(end - pos, 1023));
        fill_row(record, rows[(size_t)filled]);
        ++filled;
        pos = end;
    }
    return filled;
}

bool query_profile_rows(ProfileRows& rows) {
    char reply[kSmallReply];
    reply[0] = 0;
    if (!submit_post(profile_url("").c_str(), "", reply, kSmallReply) || reply[0] == 0) {
        pfnLog("server respond is null");
        return false;
    }
    // A reply cut at the buffer's end: the record the cut reached is dropped whole.
    size_t length = std::strlen(reply);
    // A length of 1023 means the buffer is full and the reply may have been cut. Everything after
    // the last "|" is then dropped; without any "|" the text becomes empty and the rows come out
    // cleared.
    if (length == (size_t)kSmallReply - 1 && reply[length - 1] != '|') {
        char* last = std::strrchr(reply, '|');
        if (last)
            last[1] = 0;
        else
            reply[0] = 0;
    }
    auto wide = std::make_unique<char16_t[]>(UTF8_WIDE_UNITS);
    if (!utf8_to_wide(reply, wide.get())) return false;
    parse_profile_list(wide.get(), rows);
    return true;
}

// The checks run from cheap to specific, and record is written only after the last one, so on any
// other result the caller's copy is unchanged.
DownloadResult download_profile(const ST_PROFROW& row, ST_PROFILE& record) {
    pfnLog("DownLoadProfile");
    std::vector<char> reply(kProfileReply);
    if (!submit_post(profile_url("&download=" + encoded(row_name(row))).c_str(), "", reply.data(), kProfileReply)) {
        pfnLog("download profile error");
        return DownloadResult::Failed;
    }
    if (reply[0] == 0 || contains_no_case(reply.data(), "error")) {
        pfnLogA("server respond= %s", reply.data());
        return DownloadResult::Refused;
    }
    pfnLog("download profile success");
    int count = 0;
    const char* separator = MyStrStrIA(reply.data(), &count);
    // A separator must end the text and be the only one; two records, or text after the separator,
    // are refused.
    if (count != 1 || !separator) {
        pfnLogA("find %d profile record", count);
        return DownloadResult::NotOneRecord;
    }
    // Cuts the separator off, since text_to_data accepts nothing but hexadecimal digits.
    reply[(size_t)(separator - reply.data())] = 0;
    std::vector<BYTE> bytes(kProfileReply);
    int32_t size = text_to_data(reply.data(), bytes.data(), (int32_t)bytes.size());
    // An odd number of digits gives 0 and a bad digit ends the decoding early, so both normally
    // end here. A longer record passes; its extra bytes count in the MD5 but are not copied.
    if (size < (int32_t)kProfileBytes) {
        pfnLog("size check err, nSize=%d, sizeof(ST_PROFILE)=%d", size, (int)kProfileBytes);
        return DownloadResult::BadSize;
    }
    BYTE digest[16];
    md5_buffer(digest, bytes.data(), size);
    char16_t md5[33];
    md5_to_wtext(md5, digest);
    std::u16string listed(row.md5, std::char_traits<char16_t>::length(row.md5));
    std::string mine = wide_to_ansi(std::u16string_view(md5)), theirs = wide_to_ansi(listed);
    // The case is ignored, so a list that gives the MD5 in capitals still matches the lower-case
    // digits made here.
    if (!base::EqualsNoCase(mine, theirs.substr(0, 40))) {
        pfnLog("md5 check err: szMD5=%s, pRecord->szMD5=%s", mine.c_str(), theirs.c_str());
        return DownloadResult::BadMd5;
    }
    DWORD magic;
    std::memcpy(&magic, bytes.data(), sizeof magic);
    if (magic != CFG_NUMBER) {
        pfnLog("sign check err: CFG_NUMBER=%x", magic);
        return DownloadResult::BadMagic;
    }
    std::memcpy(&record, bytes.data(), kProfileBytes);
    return DownloadResult::Ok;
}

// An empty reply counts as a failure, just like one that contains "error".
bool delete_profile(const ST_PROFROW& row) {
    pfnLog("DeleteProfile");
    char reply[kSmallReply];
    reply[0] = 0;
    if (!submit_post(profile_url("&delete=" + encoded(row_name(row))).c_str(), "", reply, kSmallReply)) {
        pfnLog("delete profile error");
        return false;
    }
    if (reply[0] != 0 && !contains_no_case(reply, "error")) return true;
    pfnLogA("server respond= %s", reply);
    return false;
}

// Tests the name first, so a refused name causes no traffic at all; then come the overwrite
// question, the check of the encoded record and the upload itself.
UploadResult upload_profile(const ST_PROFILE& profile, const std::string& deviceName,
                            const std::function<bool()>& askOverwrite, std::string* box) {
    // szName may fill its array without a zero, hence the bounded length.
    const std::string name = base::TruncateBytes(
        wide_to_ansi(std::u16string_view(profile.szName, strnlen16(profile.szName, PROFILE_NAME_UNITS))), 63);
    // The list would cut such a name apart, and the profile could never be fetched back.
    if (!fits_server_list(name)) {
        pfnLogA("Upload refused, name=%s", name.c_str());
        return UploadResult::NameRefused;
    }
    // The list trims its values: " lead" would be listed as "lead", "   " not at all.
    if (!name_comes_back(name)) {
        pfnLogA("Upload refused, name=\"%s\"", name.c_str());
        return UploadResult::NameBlank;
    }
    char reply[kSmallReply];
    reply[0] = 0;
    // The question is put only when the exchange worked and the reply contains "exist"; without
    // askOverwrite the upload goes ahead.
    if (submit_post(profile_url("&profile=" + encoded(name)).c_str(), "", reply, kSmallReply) &&
        contains_no_case(reply, "exist") && askOverwrite && !askOverwrite())
        return UploadResult::Declined;

    const BYTE* raw = reinterpret_cast<const BYTE*>(&profile);
    std::vector<char> hex(131072);
    // Needs 2 * 13308 + 1 = 26617 bytes of the 131072.
    if (!data_to_text((int32_t)kProfileBytes, hex.data(), (int32_t)hex.size(), raw)) {
        pfnLog("data_to_text failed");
        if (box) *box = "Error: szData too small";
        return UploadResult::CheckFailed;
    }
    // Decodes the text again and compares it with the source, so a faulty encoding is caught
    // before it replaces a stored profile.
    std::vector<BYTE> back(kProfileBytes + 16);
    int32_t n = text_to_data(hex.data(), back.data(), (int32_t)back.size());
    if (n != (int32_t)kProfileBytes) {
        if (box) *box = "CRC err: 0x01";
        return UploadResult::CheckFailed;
    }
    if (std::memcmp(back.data(), raw, kProfileBytes) != 0) {
        if (box) *box = "CRC err: 0x02";
        return UploadResult::CheckFailed;
    }
    BYTE digest[16];
    md5_buffer(digest, raw, (int32_t)kProfileBytes);
    char md5[33];
    // The 33 bytes are exactly 2 * 16 digits and the terminating zero.
    data_to_text(16, md5, sizeof md5, digest);
    pfnLogA("Upload md5=%s", md5);
    std::string body = json_body({{"username", user_name()},
                                  {"name", name},
                                  {"device", base::TruncateBytes(deviceName, 63)},
                                  {"data", hex.data()},
                                  {"md5", md5}});
    pfnLog("Start submit profile ------");
    // The buffer still holds the answer to the overwrite question, which must not be read as the
    // answer to the upload.
    reply[0] = 0;
    if (!submit_post(server_url("submitprofile.php").c_str(), body.c_str(), reply, kSmallReply))
        return UploadResult::Failed;
    if (reply[0] == 0) {
        pfnLog("server respond is null");
        return UploadResult::Failed;
    }
    return contains_no_case(reply, "submit success") ? UploadResult::Stored : UploadResult::NotStored;
}

FeedbackResult send_feedback(const std::string& suggestIn, const std::string& contactIn) {
    const std::string suggest = base::TruncateBytes(suggestIn, 1023), contact = base::TruncateBytes(contactIn, 1023);
    if (suggest.empty()) return FeedbackResult::Empty;
    std::string body = json_body({{"username", user_name()}, {"suggest", suggest}, {"contact", contact}});
    // The limit covers the whole body: the JSON frame takes 41 bytes, which leaves 983 for the
    // three values after escaping, user name included.
    if (body.size() > 1024) return FeedbackResult::TooLong;
    char reply[kSmallReply];
    reply[0] = 0;
    if (!submit_post(server_url("feedback.php").c_str(), body.c_str(), reply, kSmallReply)) {
        pfnLog("feedback error");
        return FeedbackResult::Failed;
    }
    // "error" is looked for first, so a reply holding both words counts as refused; an empty reply
    // is refused too.
    if (reply[0] != 0 && !contains_no_case(reply, "error"))
        return contains_no_case(reply, "success") ? FeedbackResult::Sent : FeedbackResult::NoAnswer;
    pfnLogA("server respond= %s", reply);
    return FeedbackResult::Refused;
}
