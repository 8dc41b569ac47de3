/*
 * Gathers reply bytes in a growable block and does the text work around the web exchanges: reading
 * sizes out of a reply, splitting its fields, and encoding what goes into a query or a JSON body.
 * In an exchange, send_http appends what it receives to a CAutoMem, taking body lengths from
 * get_content_length or PickNumber, and callers then read the block through Text(). Conversions
 * between narrow and wide text treat the narrow side as UTF-8. The fixed-buffer functions write a
 * closing zero on success, but several take no size, so the caller must supply the room they
 * assume.
 */
#include "online/http_text.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "platform/base/digest.h"
#include "platform/base/text.h"

// ---- CAutoMem ----

namespace {

// Blocks grow in whole KiB with the room for the closing zero byte.
int64_t block_size_for(int64_t bytes) { return (bytes / 1024 + 1) * 1024; }

}  // namespace

// A negative hint counts as 0, and a hint of 8192 gives 9216 bytes. If malloc fails, m_pData stays
// null and Append refuses from then on.
CAutoMem::CAutoMem(int32_t hint) {
    int64_t capacity = block_size_for(hint < 0 ? 0 : hint);
    m_pData = static_cast<BYTE*>(std::malloc((size_t)capacity));
    if (m_pData) m_nCapacity = (int32_t)capacity;
}

CAutoMem::~CAutoMem() { std::free(m_pData); }

// Keeps m_nSize below m_nCapacity, so there is room for the zero that Text() writes. With 9000
// bytes held in a 9216-byte block, 500 more need 9501, and the block grows to 10240. A refused
// call leaves the gathered bytes as they were. The source must not lie inside this block, since
// growing may move it.
BOOL CAutoMem::Append(const void* bytes, int32_t count) {
    if (!m_pData || count < 1 || !bytes) return 0;
    int64_t needed = (int64_t)m_nSize + count + 1;
    if (needed > m_nCapacity) {
        int64_t capacity = block_size_for(needed);
        if (capacity > INT32_MAX) return 0;
        auto* grown = static_cast<BYTE*>(std::realloc(m_pData, (size_t)capacity));
        // On failure realloc leaves the old block valid, so m_pData is replaced only after this
        // check.
        if (!grown) return 0;
        m_pData = grown;
        m_nCapacity = (int32_t)capacity;
    }
    std::memcpy(m_pData + m_nSize, bytes, (size_t)count);
    m_nSize += count;
    return 1;
}

// The closing zero is not counted in m_nSize, so a later Append overwrites it. That Append may
// also move the block, which ends the life of the returned pointer.
const char* CAutoMem::Text() {
    if (!m_pData) return "";
    m_pData[m_nSize] = 0;
    return reinterpret_cast<const char*>(m_pData);
}

// ---- numbers and fields of replies ----

namespace {

// The text [start, end) of 1 to 99 characters read by strtoull in the given base, or -1.
long long read_whole_number(const char* start, const char* end, int numberBase) {
    if (!start || !end || end <= start || end - start > 99) return -1;
    char text[100];
    size_t n = (size_t)(end - start);
    std::memcpy(text, start, n);
    text[n] = 0;
    if (std::strlen(text) != n) return -1;  // a zero byte inside is not part of a number
    char* stop = nullptr;
    // strtoull sets errno only on overflow, so an old ERANGE would otherwise fail a good number.
    errno = 0;
    unsigned long long value = std::strtoull(text, &stop, numberBase);
    // The whole text must be used up: " 42" reads as 42 because strtoull skips leading blanks, but
    // "42 " gives -1. "-1" wraps to the largest unsigned value and is refused by the LLONG_MAX
    // test.
    if (stop != text + n || errno == ERANGE || value > (unsigned long long)LLONG_MAX) return -1;
    return (long long)value;
}

// Folds ASCII letters only, independent of the locale. The test of p[k] stops the comparison at
// the end of text.
const char* find_no_case(const char* text, const char* needle) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    for (const char* p = text; *p; ++p) {
        size_t k = 0;
        while (needle[k] && p[k] && lower((unsigned char)p[k]) == lower((unsigned char)needle[k])) ++k;
        if (!needle[k]) return p;
    }
    return nullptr;
}

}  // namespace

// Reads hexadecimal, as chunk sizes are written: "1a" gives 26. A size of 0 is a valid result,
// distinct from the -1 of a failure.
long long PickNumber(const char* start, const char* end) { return read_whole_number(start, end, 16); }

// The value runs to the end of its line, so the line must still have its "\r\n"; send_http keeps
// that of the last header for this reason. "Content-Length: 42\r\n" gives 42, and a missing or
// unreadable value gives -1.
long long get_content_length(const char* header) {
    if (!header) return -1;
    static const char kName[] = "Content-Length:";
    const char* name = find_no_case(header, kName);
    if (!name) return -1;
    const char* value = name + sizeof kName - 1;
    const char* eol = std::strstr(value, "\r\n");
    if (!eol) return -1;
    return read_whole_number(value, eol, 10);
}

namespace {

size_t wide_length(const char16_t* s, size_t limit = SIZE_MAX) {
    size_t n = 0;
    while (n < limit && s[n]) ++n;
    return n;
}

// s cut to at most n units, never ending in the first half of a surrogate pair.
size_t wide_cut(const char16_t* s, size_t length, size_t n) {
    if (length <= n) return length;
    // The unit at n - 1 would be the last one kept; if it opens a pair, its second half falls
    // outside the cut, so it is dropped too.
    if (n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) return n - 1;
    return n;
}

// outUnits counts the closing zero and must be at least 1, or the subtraction wraps.
void copy_wide(char16_t* out, size_t outUnits, const char16_t* s, size_t length) {
    size_t n = wide_cut(s, length, outUnits - 1);
    std::memcpy(out, s, n * sizeof(char16_t));
    out[n] = 0;
}

}  // namespace

// Works in place and strips only U+0020, not tabs. The ranges overlap, hence memmove; a text of
// spaces alone becomes empty.
void trim_spaces(char16_t* text) {
    if (!text) return;
    size_t length = wide_length(text);
    size_t begin = 0;
    while (begin < length && text[begin] == u' ') ++begin;
    while (length > begin && text[length - 1] == u' ') --length;
    std::memmove(text, text + begin, (length - begin) * sizeof(char16_t));
    text[length - begin] = 0;
}

// Splits at the first '=', so " a = b=c " gives key "a" and value "b=c". An empty value is
// accepted, an empty key is not. key must hold 40 units and value 256; longer parts are cut, and
// on 0 neither is written.
BOOL parse_key_value(char16_t* key, const char16_t* field, char16_t* value) {
    constexpr size_t kFieldUnits = 5120, kKeyUnits = 40, kValueUnits = 256;
    if (!key || !field || !value || field[0] == u'=') return 0;
    char16_t copy[kFieldUnits];
    // The limit on wide_length stops the scan at 5120 units, and copy_wide then keeps at most 5119
    // of them.
    copy_wide(copy, kFieldUnits, field, wide_length(field, kFieldUnits));
    char16_t* equals = nullptr;
    for (char16_t* p = copy; *p; ++p)
        if (*p == u'=') {
            equals = p;
            break;
        }
    if (!equals) return 0;
    *equals = 0;
    char16_t* rest = equals + 1;
    trim_spaces(copy);
    trim_spaces(rest);
    if (copy[0] == 0) return 0;
    copy_wide(key, kKeyUnits, copy, wide_length(copy));
    copy_wide(value, kValueUnits, rest, wide_length(rest));
    return 1;
}

// Counts "||||" separators without overlap and returns the one that closes the text, or null when
// the text does not end right after a counted one. "a||||b||||" gives 2 and a pointer to offset 6;
// "a||||b" gives 1 and null.
const char* MyStrStrIA(const char* text, int* count) {
    int hits = 0;
    const char* last = nullptr;
    if (text) {
        const char* from = text;
        while (const char* hit = std::strstr(from, "||||")) {
            ++hits;
            from = hit + 4;
            if (*from == 0) {
                last = hit;
                break;
            }
        }
    }
    if (count) *count = hits;
    return last;
}

// ---- identifiers and digests ----

BOOL make_guid_text(char* out) {
    if (!out) return 0;
    std::array<std::uint8_t, 16> guid{};
    if (!base::RandomGuid(guid)) return 0;
    std::string text = base::GuidText(guid);
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

// Writes 16 bytes. Null bytes or a count below 1 give the digest of empty input.
void md5_buffer(BYTE* out, const void* bytes, int32_t count) {
    if (!out) return;
    base::Md5Digest digest = base::Md5(bytes, bytes && count > 0 ? (size_t)count : 0);
    std::memcpy(out, digest.data(), digest.size());
}

namespace {
const char kHexLower[] = "0123456789abcdef";
const char kHexUpper[] = "0123456789ABCDEF";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// out must hold 33 units: two digits per byte, high half first, and the zero.
BOOL md5_to_wtext(char16_t* out, const BYTE* digest) {
    if (!out || !digest) return 0;
    for (int k = 0; k < 16; ++k) {
        out[2 * k] = (char16_t)kHexLower[digest[k] >> 4];
        out[2 * k + 1] = (char16_t)kHexLower[digest[k] & 0x0F];
    }
    out[32] = 0;
    return 1;
}

BOOL data_to_text(int32_t n, char* out, int32_t outSize, const BYTE* bytes) {
    // The 64-bit product keeps a large n from overflowing; once this passes, 2 * n also fits the
    // 32-bit indexes below. Sixteen bytes need an outSize of 33.
    if (!out || !bytes || n < 0 || (int64_t)outSize < 2 * (int64_t)n + 1) return 0;
    for (int32_t k = 0; k < n; ++k) {
        out[2 * k] = kHexLower[bytes[k] >> 4];
        out[2 * k + 1] = kHexLower[bytes[k] & 0x0F];
    }
    out[2 * n] = 0;
    return 1;
}

// The reverse of data_to_text, taking digits of either case. A bad pair ends the work but keeps
// the bytes before it: "0aff" gives 2 and "0azz" gives 1. Callers that need the whole text must
// compare the result with half its length, as 0 also stands for empty or refused input.
int32_t text_to_data(const char* text, BYTE* out, int32_t outSize) {
    if (!text || !out) return 0;
    size_t length = std::strlen(text);
    if (length % 2 != 0 || (size_t)(outSize < 0 ? 0 : outSize) < length / 2) return 0;
    int32_t written = 0;
    for (size_t k = 0; k < length; k += 2) {
        int high = hex_value(text[k]), low = hex_value(text[k + 1]);
        if (high < 0 || low < 0) {
            char pair[3] = {text[k], text[k + 1], 0};
            pfnLog("text_to_data err, szNumber=%s", pair);
            break;
        }
        out[written++] = (BYTE)(high << 4 | low);
    }
    return written;
}

// ---- query encoding ----

BOOL url_encode(char* out, const char* text) {
    constexpr size_t kLimit = 1023;
    if (!out || !text) return 0;
    size_t n = 0;
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        unsigned char c = *p;
        bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (kept || c == ' ') {
            if (n + 1 > kLimit) break;
            out[n++] = kept ? (char)c : '+';
        } else {
            // A %XX group goes in whole or not at all, so the cut never leaves a partial escape.
            if (n + 3 > kLimit) break;
            out[n++] = '%';
            out[n++] = kHexUpper[c >> 4];
            out[n++] = kHexUpper[c & 0x0F];
        }
    }
    out[n] = 0;
    return 1;
}

// The way through UTF-16 replaces malformed bytes before encoding. The 1023-byte limit of
// url_encode still applies to the output.
BOOL url_encode_utf8(const char* text, char* out) {
    if (!text || !out) return 0;
    std::string utf8 = base::TruncateBytes(base::Utf16ToUtf8(base::Utf8ToUtf16(text)), 65535);
    return url_encode(out, utf8.c_str());
}

// ---- conversions ----

std::u16string ansi_to_wide(std::string_view text) { return base::Utf8ToUtf16(text); }

// outCount is in units, not bytes, and includes the zero; the result leaves the zero out. Longer
// text is cut without splitting a surrogate pair.
int32_t ansi_to_wide(const char* text, char16_t* out, int32_t outCount) {
    if (!text || !out || outCount < 1) return 0;
    std::u16string wide = base::Utf8ToUtf16(text);
    size_t n = wide_cut(wide.data(), wide.size(), (size_t)outCount - 1);
    std::memcpy(out, wide.data(), n * sizeof(char16_t));
    out[n] = 0;
    return (int32_t)n;
}

std::string wide_to_ansi(std::u16string_view text) { return base::Utf16ToUtf8(text); }

// outSize includes the zero, so at most outSize - 1 bytes of text are written, and the result
// counts those bytes.
int32_t wide_to_ansi(const char16_t* text, char* out, int32_t outSize) {
    if (!text || !out || outSize < 1) return 0;
    std::string narrow = base::TruncateBytes(base::Utf16ToUtf8(text), (size_t)outSize - 1);
    std::memcpy(out, narrow.c_str(), narrow.size() + 1);
    return (int32_t)narrow.size();
}

int32_t ansi_to_utf8(char* out, const char* text, int32_t outSize) {
    if (!out || !text || outSize < 1) return 0;
    std::u16string wide = base::Utf8ToUtf16(base::TruncateUtf16Units(text, 131071));
    std::string utf8 = base::TruncateBytes(base::Utf16ToUtf8(wide), (size_t)outSize - 1);
    std::memcpy(out, utf8.c_str(), utf8.size() + 1);
    return (int32_t)utf8.size();
}

// Unlike ansi_to_wide, this refuses text that is too long instead of cutting it, and leaves out
// untouched. out must hold UTF8_WIDE_UNITS units.
BOOL utf8_to_wide(const char* text, char16_t* out) {
    if (!text || !out) return 0;
    std::u16string wide = base::Utf8ToUtf16(text);
    if (wide.size() > (size_t)UTF8_WIDE_UNITS - 1) return 0;
    std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return 1;
}

// ---- JSON bodies ----

std::string json_escape(std::string_view value) {
    // Malformed bytes are made U+FFFD first: the body sent is always valid UTF-8.
    std::string text = base::Utf16ToUtf8(base::Utf8ToUtf16(value));
    std::string out;
    out.reserve(text.size() + 8);
    for (char ch : text) {
        // Made unsigned so that UTF-8 bytes from 0x80 up are not taken for control characters
        // where char is signed.
        unsigned char c = (unsigned char)ch;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

// Builds a flat object whose values are all strings, so a number is sent quoted. Members keep the
// given order, repeated names are not merged, and an empty list gives "{}".
std::string json_body(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : members) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += json_escape(name);
        out += "\":\"";
        out += json_escape(value);
        out += '"';
    }
    out += '}';
    return out;
}

// Refuses '|', the character MyStrStrIA's separator is made of, and ';'. Empty text passes.
bool fits_server_list(std::string_view text) { return text.find_first_of("|;") == std::string_view::npos; }

// Accepts the names that trim_spaces leaves unchanged and that parse_key_value would not refuse as
// empty; spaces inside are allowed.
bool name_comes_back(std::string_view name) { return !name.empty() && name.front() != ' ' && name.back() != ' '; }
