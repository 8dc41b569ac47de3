// The text helpers of the web client: the reply buffer, number and field readers of replies, the
// record separator counter, GUID and MD5 texts, hexadecimal records, query encoding, the JSON body
// and the conversions between the narrow program text (UTF-8), UTF-16 and the UTF-8 sent.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/types.h"

// A growable byte buffer for replies. The block always keeps room for one byte after the content,
// so a user may write a terminating zero at m_pData[m_nSize] and read the content as a text.
class CAutoMem {
public:
    // Capacity (hint / 1024 + 1) * 1024 (a negative hint counts as 0); no block when allocation failed.
    explicit CAutoMem(int32_t hint);
    virtual ~CAutoMem();
    CAutoMem(const CAutoMem&) = delete;
    CAutoMem& operator=(const CAutoMem&) = delete;

    // Appends count bytes; 1, or 0 (the buffer unchanged) without a block, for a count below 1 or
    // when growing failed.
    BOOL Append(const void* bytes, int32_t count);
    // The content with a zero byte written after it ("" without a block).
    const char* Text();

    BYTE* m_pData = nullptr;
    int32_t m_nCapacity = 0;
    int32_t m_nSize = 0;
};

// The text [start, end) (1 to 99 characters) as an unsigned hexadecimal number by strtoul's rules
// (leading blanks, a sign and "0x" accepted); -1 unless the whole text was used, and for a value
// beyond the signed 64-bit range (so a negative sign gives -1 unless the value is 0).
long long PickNumber(const char* start, const char* end);
// The decimal value of the "Content-Length:" header line (case-insensitive), or -1.
long long get_content_length(const char* header);

// Splits a field "key=value" at its first "=" into key (40 units) and value (256 units), both
// trimmed of blanks and cut to fit; 1 when a non-empty key was found.
BOOL parse_key_value(char16_t* key, const char16_t* field, char16_t* value);
// Removes leading and trailing U+0020 in place.
void trim_spaces(char16_t* text);
// Counts the record separators "||||" of text into *count (when given); the last one when the text
// ends right after it, else null.
const char* MyStrStrIA(const char* text, int* count);

// A new random GUID as 36 upper-case characters 8-4-4-4-12 into out (at least 37 bytes); 0 when the
// system gave no random bytes.
BOOL make_guid_text(char* out);
// MD5 of count bytes into out (16 bytes).
void md5_buffer(BYTE* out, const void* bytes, int32_t count);
// The digest as 32 lower-case hexadecimal digits into out (at least 33 units); 0 without an argument.
BOOL md5_to_wtext(char16_t* out, const BYTE* digest);
// n bytes as lower-case hexadecimal text into out of outSize bytes; 0 without out or bytes, or
// when outSize < 2n + 1.
BOOL data_to_text(int32_t n, char* out, int32_t outSize, const BYTE* bytes);
// Two hexadecimal digits per byte into out; the bytes written (stopping with a log line at the
// first pair that is not hexadecimal), 0 without an argument, for an odd length or when outSize is
// below length / 2.
int32_t text_to_data(const char* text, BYTE* out, int32_t outSize);

// Query-value encoding into out (1024 bytes): letters, digits and "-._~" kept, a blank as "+",
// every other byte "%XX"; at most 1023 characters, never a part of a "%XX". 0 without an argument.
BOOL url_encode(char* out, const char* text);
// The narrow text, as UTF-8 cut to 65535 bytes at a whole character, through url_encode.
BOOL url_encode_utf8(const char* text, char* out);

// Narrow text to UTF-16 into out of outCount units, cut to outCount - 1 units at a whole character;
// the units written (0 without an argument).
int32_t ansi_to_wide(const char* text, char16_t* out, int32_t outCount);
std::u16string ansi_to_wide(std::string_view text);
// UTF-16 to narrow text into out of outSize bytes, cut at a whole character; the bytes written.
int32_t wide_to_ansi(const char16_t* text, char* out, int32_t outSize);
std::string wide_to_ansi(std::u16string_view text);
// The narrow text through UTF-16 (at most 131071 units) as UTF-8 into out of outSize bytes, cut at
// a whole character; the bytes written (0 without an argument). Malformed bytes become U+FFFD.
int32_t ansi_to_utf8(char* out, const char* text, int32_t outSize);
// UTF-8 to UTF-16 into out of UTF8_WIDE_UNITS units; 0 without an argument or when the text needs
// more than UTF8_WIDE_UNITS - 1 units.
constexpr int32_t UTF8_WIDE_UNITS = 10240;
BOOL utf8_to_wide(const char* text, char16_t* out);

// A request body: a JSON object of string members, without blanks, members in the order given,
// values escaped as JSON strings; the result is UTF-8.
std::string json_body(std::initializer_list<std::pair<std::string_view, std::string_view>> members);
// One value escaped as the inside of a JSON string.
std::string json_escape(std::string_view value);

// The server's lists cut records at "|" and fields at ";": a text sent to be listed comes back as
// it went only when it holds neither.
bool fits_server_list(std::string_view text);
// The lists also trim the blanks around every value: a name comes back as it went only when it is
// not empty and neither begins nor ends with a blank.
bool name_comes_back(std::string_view name);
