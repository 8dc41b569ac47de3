/*
 * Checks the growing buffer, number and header parsing, key/value splitting, MD5, GUID and hex
 * text, URL encoding, character conversions and JSON writing used for HTTP text. Many tests walk a
 * local table of inputs and expected results and name the input when a row fails. The recurring
 * concern is the edge of a fixed-size output: a text that just fits, one that is a unit too long,
 * and a guard value behind the buffer that must survive. Null arguments and malformed bytes are
 * tried where a helper has a defined answer for them. The tests share no state, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "online/http_text.h"
#include "tests/support/log_capture.h"

using testing_support::LogCapture;

namespace {

// Turns UTF-16 results into byte strings, so that they compare with plain literals and print
// readably in a failure message.
std::string narrow(const char16_t* w) { return wide_to_ansi(std::u16string_view(w)); }

}  // namespace

// The capacity is the next multiple of 1024 strictly above the hint, so a buffer made for a known
// length also has room for the closing zero. A hint of 1023 gives 1024, but 1024 already gives
// 2048. A negative hint counts as 0.
TEST(CAutoMem, CapacityRoundsTheHintUpToTheNextWholeKiB) {
    struct Case {
        int32_t hint, capacity;
    } cases[] = {{0, 1024}, {1023, 1024}, {1024, 2048}, {8192, 9216}, {65536, 66560}, {-5, 1024}};
    for (auto c : cases) {
        CAutoMem m(c.hint);
        EXPECT_EQ(m.m_nCapacity, c.capacity) << c.hint;
        EXPECT_EQ(m.m_nSize, 0);
    }
}

// The size counts the data without the zero; the capacity must therefore stay at least one above
// it after every append.
TEST(CAutoMem, AppendGrowsAndAlwaysKeepsRoomForTheClosingZero) {
    CAutoMem m(1023);
    std::string block(1023, 'x');
    ASSERT_TRUE(m.Append(block.data(), 1023));
    EXPECT_EQ(m.m_nCapacity, 1024);  // 1023 bytes and the zero fit exactly
    // The buffer is exactly full here, 1023 bytes and the zero, so this single byte forces it to
    // grow while keeping the old contents.
    ASSERT_TRUE(m.Append("y", 1));
    EXPECT_GE(m.m_nCapacity, m.m_nSize + 1);
    EXPECT_EQ(m.m_nSize, 1024);
    EXPECT_EQ(std::string(m.Text()), block + "y");
    for (int k = 0; k < 100; ++k) ASSERT_TRUE(m.Append(block.data(), 1000));
    EXPECT_EQ(m.m_nSize, 1024 + 100000);
    EXPECT_GT(m.m_nCapacity, m.m_nSize);
    // The length found by strlen equals the stored size, 1024 + 100 * 1000, which shows that the
    // zero stands right behind the last byte.
    EXPECT_EQ(std::strlen(m.Text()), 101024u);

    // An append of no bytes, of a negative count or from null reports failure and leaves the size
    // as it was.
    int32_t size = m.m_nSize;
    EXPECT_FALSE(m.Append("z", 0));
    EXPECT_FALSE(m.Append("z", -1));
    EXPECT_FALSE(m.Append(nullptr, 3));
    EXPECT_EQ(m.m_nSize, size);
}

// The number is given as a begin and end pointer and must fill that range to its end. Leading
// blanks, a plus sign and a 0x prefix are accepted, trailing characters are not. So "4D2" gives 4
// * 256 + 13 * 16 + 2 = 1234. Because -1 is also the failure value, the text "-1" cannot be told
// from a bad one.
TEST(PickNumber, ReadsTheWholeTextAsHexadecimalOrGivesMinusOne) {
    struct Case {
        const char* text;
        long long value;
    } cases[] = {
        {"1a", 26},
        {"4D2", 1234},
        {"  ff", 255},
        {"+10", 16},
        {"0", 0},
        {"0x10", 16},
        {"1a;x=y", -1},  // a chunk extension is not a number
        {"1a ", -1},
        {"", -1},
        {"  ", -1},
        {"g", -1},
        {"-0", 0},
        {"-1", -1},
        {"10000000000000000", -1},  // beyond 64 bits
    };
    for (auto c : cases) {
        const char* t = c.text;
        EXPECT_EQ(PickNumber(t, t + std::strlen(t)), c.value) << '"' << t << '"';
    }
    std::string hundred(100, '1');
    EXPECT_EQ(PickNumber(hundred.data(), hundred.data() + 100), -1);
    // Leading zeros do not count as overflow: 99 digits with the value 7 are read, while the
    // hundred ones above exceed 64 bits.
    std::string ninetyNine(98, '0');
    ninetyNine += "7";
    EXPECT_EQ(PickNumber(ninetyNine.data(), ninetyNine.data() + 99), 7);
}

// The value must be decimal digits directly followed by the line end, after optional blanks behind
// the colon. A missing header, an empty value, a trailing blank and a null header all give -1, so
// a caller can tell them from a real length of 0.
TEST(GetContentLength, FindsTheHeaderWithoutRegardToCaseAndReadsDecimal) {
    struct Case {
        const char* header;
        long long value;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", 1234},
        {"HTTP/1.1 200 OK\r\ncontent-length:10\r\n", 10},
        {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 0\r\n", 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1a\r\n", -1},  // decimal only
        {"HTTP/1.1 200 OK\r\nContent-Length: 12 \r\n", -1},
        {"HTTP/1.1 200 OK\r\nContent-Length: \r\n", -1},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12", -1},  // no line end
        {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", -1},
    };
    for (auto c : cases) EXPECT_EQ(get_content_length(c.header), c.value) << c.header;
    EXPECT_EQ(get_content_length(nullptr), -1);
}

// The key must not be empty once trimmed, while an empty value is fine. Later equals signs belong
// to the value, so "a=b=c" gives "a" and "b=c".
TEST(ParseKeyValue, SplitsAtTheFirstEqualsSignAndTrimsBlanks) {
    struct Case {
        const char16_t* field;
        BOOL found;
        const char* key;
        const char* value;
    } cases[] = {
        {u"a=b=c", 1, "a", "b=c"}, {u"k=", 1, "k", ""},   {u"  name  =  my profile  ", 1, "name", "my profile"},
        {u"\tk=v", 1, "\tk", "v"},  // only blanks are trimmed
        {u"=v", 0, "", ""},        {u"   =v", 0, "", ""}, {u"novalue", 0, "", ""},
        {u"", 0, "", ""},
    };
    for (auto c : cases) {
        // Both outputs start as "?", so the empty value of "k=" passes only if the call really
        // writes it. The sizes are those the function expects, as it is given none.
        char16_t key[40] = u"?", value[256] = u"?";
        EXPECT_EQ(parse_key_value(key, c.field, value), c.found) << narrow(c.field);
        if (c.found) {
            EXPECT_EQ(narrow(key), c.key);
            EXPECT_EQ(narrow(value), c.value);
        }
    }
}

// The key field holds 40 units and the value field 256, each with its closing zero, so 39 and 255
// units of text remain.
TEST(ParseKeyValue, CutsKeyAndValueToTheirFields) {
    std::u16string field = std::u16string(60, u'k') + u"=" + std::u16string(300, u'v');
    char16_t key[41], value[257];
    key[40] = value[256] = 0x7777;  // guards past the fields
    ASSERT_TRUE(parse_key_value(key, field.c_str(), value));
    EXPECT_EQ(std::u16string(key), std::u16string(39, u'k'));
    EXPECT_EQ(std::u16string(value), std::u16string(255, u'v'));
    EXPECT_EQ(key[40], 0x7777);
    EXPECT_EQ(value[256], 0x7777);
    // A field beyond 5119 units loses its tail before the split: the "=" there is not seen.
    std::u16string longField = std::u16string(5119, u'x') + u"=v";
    EXPECT_FALSE(parse_key_value(key, longField.c_str(), value));
    // A surrogate pair is never split by the cut.
    std::u16string pairs = u"k=" + std::u16string(254, u'v') + u"\U0001F600";
    // The value is 254 + 2 = 256 units and 255 fit. Only the first half of the pair would have
    // room, so the whole pair is dropped.
    ASSERT_TRUE(parse_key_value(key, pairs.c_str(), value));
    EXPECT_EQ(std::u16string(value), std::u16string(254, u'v'));
}

TEST(TrimSpaces, RemovesOnlyLeadingAndTrailingBlanks) {
    struct Case {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {{u"  a b  ", u"a b"}, {u"    ", u""}, {u"", u""}, {u"\ta\t", u"\ta\t"}, {u"x", u"x"}};
    for (auto c : cases) {
        char16_t text[16];
        // copy writes no closing zero, so the next line adds it before the text is trimmed in
        // place.
        std::u16string(c.in).copy(text, 15);
        text[std::u16string(c.in).size()] = 0;
        trim_spaces(text);
        EXPECT_EQ(std::u16string(text), c.out) << narrow(c.in);
    }
}

// Separators of four bars are counted from the left without overlap. In "a|||||" the match covers
// positions 1 to 4 and leaves one bar over, so the text does not end with a separator and the
// pointer is null. In eight bars the second match starts at 4 and ends the text.
TEST(MyStrStrIA, CountsSeparatorsAndGivesTheLastOnlyWhenItEndsTheText) {
    struct Case {
        const char* text;
        int count;
        int lastAt;  // -1: none
    } cases[] = {
        {"a||||", 1, 1},    {"a||||b", 1, -1}, {"n||||r1||||r2||||", 3, 13},
        {"", 0, -1},        {"abc", 0, -1},    {"|||", 0, -1},
        {"||||||||", 2, 4}, {"a|||||", 1, -1},  // the fifth bar is no separator
        {"||||", 1, 0},
    };
    for (auto c : cases) {
        // A starting value that no case expects shows that the count is written even when it is 0.
        int count = -7;
        const char* last = MyStrStrIA(c.text, &count);
        EXPECT_EQ(count, c.count) << c.text;
        if (c.lastAt < 0)
            EXPECT_EQ(last, nullptr) << c.text;
        else
            EXPECT_EQ(last, c.text + c.lastAt) << c.text;
    }
    // The count is optional; a caller that needs only the pointer may pass null.
    EXPECT_NE(MyStrStrIA("x||||", nullptr), nullptr);
}

// Each digest is turned into text by both routines, the UTF-16 one and the general hex one, and
// they must agree.
TEST(Md5, MatchesTheReferenceVectorsAsLowerCaseText) {
    struct Case {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto c : cases) {
        BYTE digest[16];
        md5_buffer(digest, c.message, (int32_t)std::strlen(c.message));
        char16_t text[34];
        // The 32 digits and the zero fill units 0 to 32; this one behind them must stay untouched.
        text[33] = 0x7777;
        ASSERT_TRUE(md5_to_wtext(text, digest));
        EXPECT_EQ(narrow(text), c.digest) << c.message;
        EXPECT_EQ(text[33], 0x7777);
        char hex[33];
        ASSERT_TRUE(data_to_text(16, hex, sizeof hex, digest));
        EXPECT_STREQ(hex, c.digest);
    }
    char16_t text[33];
    BYTE digest[16] = {};
    EXPECT_FALSE(md5_to_wtext(nullptr, digest));
    EXPECT_FALSE(md5_to_wtext(text, nullptr));
}

// The fixed 4 is the version and the 8, 9, A or B after the next dash is the variant. The text is
// 36 characters, so the buffers have 37 bytes with the zero.
TEST(MakeGuidText, GivesFreshUpperCaseVersionFourGuids) {
    std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    char a[37], b[37];
    ASSERT_TRUE(make_guid_text(a));
    ASSERT_TRUE(make_guid_text(b));
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_TRUE(std::regex_match(b, form)) << b;
    EXPECT_STRNE(a, b);
    EXPECT_FALSE(make_guid_text(nullptr));
}

// The output needs 2 * count + 1 bytes: 5 for two bytes, 9 for four, and 1 for none, where just
// the zero is written.
TEST(HexText, DataToTextWritesTwoLowerCaseDigitsPerByte) {
    const BYTE bytes[] = {0x0A, 0xFF, 0x00, 0x7B};
    char out[9];
    ASSERT_TRUE(data_to_text(2, out, 5, bytes));
    EXPECT_STREQ(out, "0aff");
    ASSERT_TRUE(data_to_text(4, out, 9, bytes));
    EXPECT_STREQ(out, "0aff007b");
    ASSERT_TRUE(data_to_text(0, out, 1, bytes));
    EXPECT_STREQ(out, "");
    // A refused call must leave the earlier contents alone rather than write part of the digits.
    std::strcpy(out, "keep");
    EXPECT_FALSE(data_to_text(2, out, 4, bytes));  // no room for the zero
    EXPECT_STREQ(out, "keep");
    EXPECT_FALSE(data_to_text(2, nullptr, 5, bytes));
    EXPECT_FALSE(data_to_text(2, out, 5, nullptr));
    EXPECT_FALSE(data_to_text(-1, out, 5, bytes));
}

// The result is the number of bytes stored. A bad pair ends the reading and is logged, but the
// bytes before it count: "0az1" stores 0A, stops at "z1" and returns 1. An odd length or an output
// that is too small is refused as a whole, with 0 and no log line.
TEST(HexText, TextToDataStopsAtTheFirstPairThatIsNotHexadecimal) {
    LogCapture log;
    struct Case {
        const char* text;
        int32_t outSize;
        std::vector<BYTE> bytes;
        const char* logged;
    } cases[] = {
        {"0aff", 2, {0x0A, 0xFF}, nullptr},
        {"0AfF", 8, {0x0A, 0xFF}, nullptr},
        {"0az1", 2, {0x0A}, "text_to_data err, szNumber=z1"},
        {" 1ab", 2, {}, "text_to_data err, szNumber= 1"},  // a blank is no digit
        {"abc", 8, {}, nullptr},                           // odd length
        {"0aff", 1, {}, nullptr},                          // out too small
        {"", 0, {}, nullptr},
    };
    for (auto& c : cases) {
        // Emptied for each row, so that the counts below belong to this text alone.
        log.Clear();
        BYTE out[8] = {};
        int32_t n = text_to_data(c.text, out, c.outSize);
        EXPECT_EQ(std::vector<BYTE>(out, out + n), c.bytes) << c.text;
        if (c.logged)
            EXPECT_EQ(log.Count(c.logged), 1) << c.text;
        else
            EXPECT_EQ(log.Size(), 0) << c.text;
    }
    BYTE out[2];
    EXPECT_EQ(text_to_data(nullptr, out, 2), 0);
    EXPECT_EQ(text_to_data("00", nullptr, 2), 0);
}

TEST(HexText, RecordsRoundTrip) {
    std::vector<BYTE> record(13308);
    // The step of 31 is odd, so any 256 successive bytes take every value once and the round trip
    // covers all of them.
    for (size_t k = 0; k < record.size(); ++k) record[k] = (BYTE)(k * 31 + 7);
    std::string text(2 * record.size() + 1, '\0');
    ASSERT_TRUE(data_to_text((int32_t)record.size(), text.data(), (int32_t)text.size(), record.data()));
    std::vector<BYTE> back(record.size());
    EXPECT_EQ(text_to_data(text.c_str(), back.data(), (int32_t)back.size()), (int32_t)record.size());
    EXPECT_EQ(back, record);
}

// A blank becomes "+", as in form data, and a real "+" becomes %2B. The two functions take their
// arguments in opposite order: url_encode has the output first, url_encode_utf8 has it last.
TEST(UrlEncode, KeepsUnreservedCharactersAndEscapesEveryOtherByte) {
    struct Case {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"a b&c", "a+b%26c"},   {"%", "%25"}, {"AZaz09-._~", "AZaz09-._~"}, {"x=1?y/z+", "x%3D1%3Fy%2Fz%2B"},
        {"\xC3\xA4", "%C3%A4"},  // ä: its UTF-8 bytes
        {"\x7F\x01", "%7F%01"}, {"", ""},
    };
    for (auto c : cases) {
        char out[1024];
        ASSERT_TRUE(url_encode_utf8(c.text, out));
        EXPECT_STREQ(out, c.encoded) << c.text;
        ASSERT_TRUE(url_encode(out, c.text));
        EXPECT_STREQ(out, c.encoded) << c.text;
    }
    char out[1024];
    EXPECT_FALSE(url_encode(nullptr, "a"));
    EXPECT_FALSE(url_encode(out, nullptr));
    EXPECT_FALSE(url_encode_utf8(nullptr, out));
    EXPECT_FALSE(url_encode_utf8("a", nullptr));
    // A malformed byte is sent as the replacement character's UTF-8.
    ASSERT_TRUE(url_encode_utf8("\xFF", out));
    EXPECT_STREQ(out, "%EF%BF%BD");
}

TEST(UrlEncode, CutsAt1023CharactersNeverInsideAnEscape) {
    char out[1100];
    std::memset(out, 0x55, sizeof out);
    std::string plain(2000, 'a');
    ASSERT_TRUE(url_encode(out, plain.c_str()));
    EXPECT_EQ(std::string(out), std::string(1023, 'a'));
    EXPECT_EQ((unsigned char)out[1024], 0x55);  // nothing written past the 1024 bytes

    // 1021 characters and the three of %26 make 1024, which leaves no room for the zero. Encoding
    // ends there, so the "b" is not written either, although it would fit.
    std::string mixed = std::string(1021, 'a') + "&b";  // the escape would end at 1024
    ASSERT_TRUE(url_encode(out, mixed.c_str()));
    EXPECT_EQ(std::string(out), std::string(1021, 'a'));
    std::string escapes(400, '&');
    ASSERT_TRUE(url_encode(out, escapes.c_str()));
    EXPECT_EQ(std::strlen(out), 1023u);  // 341 whole escapes
}

// The sizes include the closing zero, and the results count the units or bytes written without it.
TEST(Conversions, CutAtWholeCharactersWithinTheGivenSizes) {
    const char* text = "A\xC3\xA4\xF0\x9F\x98\x80z";  // A, ä, 😀, z: 5 UTF-16 units, 8 bytes
    char16_t wide[8];
    EXPECT_EQ(ansi_to_wide(text, wide, 8), 5);
    EXPECT_EQ(std::u16string(wide), u"A\u00e4\U0001F600z");
    EXPECT_EQ(ansi_to_wide(text, wide, 4), 2);  // the pair does not fit in 3 units
    EXPECT_EQ(std::u16string(wide), u"A\u00e4");
    EXPECT_EQ(ansi_to_wide(std::string_view(text)), u"A\u00e4\U0001F600z");

    char narrowOut[8];
    EXPECT_EQ(wide_to_ansi(u"A\u00e4\U0001F600z", narrowOut, 7), 3);  // 😀 needs 4 bytes
    EXPECT_STREQ(narrowOut, "A\xC3\xA4");
    // Seven bytes are left beside the zero: 1 + 2 + 4 take them all, so the z is dropped.
    EXPECT_EQ(wide_to_ansi(u"A\u00e4\U0001F600z", narrowOut, 8), 7);
    EXPECT_EQ(wide_to_ansi(u"x", nullptr, 8), 0);

    char utf8[16];
    EXPECT_EQ(ansi_to_utf8(utf8, text, 16), 8);
    EXPECT_STREQ(utf8, text);
    // Two bytes are left beside the zero. After "A" the two of ä no longer fit, so one is written.
    EXPECT_EQ(ansi_to_utf8(utf8, text, 3), 1);
    EXPECT_STREQ(utf8, "A");
    EXPECT_EQ(ansi_to_utf8(utf8, "a\xFF", 16), 4);
    EXPECT_STREQ(utf8, "a\xEF\xBF\xBD");
    std::string huge(140000, 'x');
    std::vector<char> big(200000);
    // The output has room for all 140000 bytes, yet the result stops at 131071, one below 128 KiB:
    // the function has a limit of its own besides the given size.
    EXPECT_EQ(ansi_to_utf8(big.data(), huge.c_str(), (int32_t)big.size()), 131071);
}

// Unlike the conversions above, this one refuses a text that is too long instead of cutting it.
// The limit counts UTF-16 units, not bytes: 10238 letters and one emoji, which takes two units,
// make 10240 and fail.
TEST(Conversions, Utf8ToWideRefusesTextsOfMoreThan10239Units) {
    std::vector<char16_t> out(UTF8_WIDE_UNITS + 1, 0x7777);
    std::string fits(10239, 'w');
    ASSERT_TRUE(utf8_to_wide(fits.c_str(), out.data()));
    EXPECT_EQ(std::u16string(out.data()), std::u16string(10239, u'w'));
    EXPECT_EQ(out[UTF8_WIDE_UNITS], 0x7777);
    std::string over = std::string(10238, 'w') + "\xF0\x9F\x98\x80";  // 10240 units
    out[0] = u'k';
    EXPECT_FALSE(utf8_to_wide(over.c_str(), out.data()));
    EXPECT_FALSE(utf8_to_wide(nullptr, out.data()));
    EXPECT_FALSE(utf8_to_wide("a", nullptr));
}

TEST(JsonBody, WritesStringMembersInOrderWithoutBlanks) {
    EXPECT_EQ(json_body({{"name", "bob"}, {"psd", "0cc175b9c0f1b6a831c399e269772661"}}),
              "{\"name\":\"bob\",\"psd\":\"0cc175b9c0f1b6a831c399e269772661\"}");
    EXPECT_EQ(json_body({}), "{}");
    EXPECT_EQ(json_body({{"e", ""}}), "{\"e\":\"\"}");
}

TEST(JsonBody, EscapesQuotesBackslashesAndControlCharacters) {
    struct Case {
        // A std::string with an explicit length, since a value may contain a zero byte that would
        // end a C string early.
        std::string value;
        const char* escaped;
    } cases[] = {
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\dir\\", "C:\\\\dir\\\\"},
        {"a\nb\rc\td\be\ff", "a\\nb\\rc\\td\\be\\ff"},
        {std::string("\x01\x1f", 2), "\\u0001\\u001f"},
        {std::string("nul\0x", 5), "nul\\u0000x"},
        {"/ \x7F \xC3\xA4", "/ \x7F \xC3\xA4"},  // kept as they are
        {"bad\xFF", "bad\xEF\xBF\xBD"},          // always valid UTF-8
    };
    for (auto& c : cases) {
        EXPECT_EQ(json_escape(c.value), c.escaped) << c.value;
        EXPECT_EQ(json_body({{"k", c.value}}), std::string("{\"k\":\"") + c.escaped + "\"}");
    }
}
