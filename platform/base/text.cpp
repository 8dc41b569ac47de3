/*
 * Converts between UTF-8 and UTF-16, cuts text to a length without splitting characters, compares
 * and trims ASCII-wise, and formats printf-style. The UTF-8 readers share one decoder that moves
 * forward at least one byte per call, so their loops end on malformed input too. Because
 * conversion, counting and cutting all decode alike, the units counted for a text are the units
 * its conversion gives. Bad input turns into U+FFFD and is not reported as an error.
 */
#include "platform/base/text.h"

#include <cstdio>
#include <vector>

namespace base {

namespace {

// Decodes one UTF-8 sequence at s[i]; malformed input gives U+FFFD and advances one byte.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
    // The caller must make sure that i is below s.size().
    unsigned char c = (unsigned char)s[i];
    if (c < 0x80) {
        ++i;
        return c;
    }
    int len = 0;
    char32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    // A sequence cut off by the end of the text uses up only its lead byte, so the rest is decoded
    // afresh: a final E2 82 gives two U+FFFD.
    if (i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < len; ++k) {
        unsigned char cc = (unsigned char)s[i + k];
        if ((cc & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest code point that needs each length, indexed by that length. It turns away
    // overlong forms such as C0 80, which would decode to 0 in two bytes.
    static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

// Does not check cp: a surrogate would come out as three bytes that are not valid UTF-8, so
// Utf16ToUtf8 replaces lone ones before calling.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += (char)cp;
    } else if (cp < 0x800) {
        out += (char)(0xC0 | (cp >> 6));
        out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += (char)(0xE0 | (cp >> 12));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    } else {
        out += (char)(0xF0 | (cp >> 18));
        out += (char)(0x80 | ((cp >> 12) & 0x3F));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    // Enough for the whole result, as no sequence gives more units than it has bytes.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        char32_t cp = DecodeUtf8(s, i);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
            cp -= 0x10000;
            out += (char16_t)(0xD800 | (cp >> 10));
            out += (char16_t)(0xDC00 | (cp & 0x3FF));
        } else {
            out += (char16_t)cp;
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // Only a high unit directly followed by a low one makes a pair; a surrogate in any other
        // place becomes U+FFFD below.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::string Utf16FieldToUtf8(const char16_t* field, size_t n) {
    size_t len = 0;
    while (len < n && field[len] != 0) ++len;
    return Utf16ToUtf8(std::u16string_view(field, len));
}

void Utf8ToUtf16Field(std::string_view s, char16_t* field, size_t n) {
    // Without room for even the terminator nothing is written, and n - 1 below would wrap around.
    if (n == 0) return;
    std::u16string w = Utf8ToUtf16(TruncateUtf16Units(s, n - 1));
    size_t k = 0;
    for (; k < w.size() && k < n - 1; ++k) field[k] = w[k];
    // Zeroes the whole rest, so the field is terminated and keeps nothing of a longer earlier
    // text.
    for (; k < n; ++k) field[k] = 0;
}

size_t Utf16Length(std::string_view s) {
    size_t units = 0, i = 0;
    while (i < s.size()) units += DecodeUtf8(s, i) >= 0x10000 ? 2 : 1;
    return units;
}

std::string TruncateUtf16Units(std::string_view s, size_t n) {
    size_t units = 0, i = 0;
    while (i < s.size()) {
        size_t start = i;
        size_t u = DecodeUtf8(s, i) >= 0x10000 ? 2 : 1;
        // A character that does not fit whole is dropped: "a" followed by an emoji, cut to 2
        // units, gives just "a". Bytes that are kept are copied as they were, malformed ones
        // included.
        if (units + u > n) return std::string(s.substr(0, start));
        units += u;
    }
    return std::string(s);
}

std::string TruncateBytes(std::string_view s, size_t n) {
    if (s.size() <= n) return std::string(s);
    // s[cut] is the first byte left out; if it continues a sequence, the cut lies inside a
    // character. For 61 C3 A9 and n = 2 the cut moves from 2 to 1, leaving "a".
    size_t cut = n;
    // step back over continuation bytes so that no sequence is split
    while (cut > 0 && ((unsigned char)s[cut] & 0xC0) == 0x80) --cut;
    return std::string(s.substr(0, cut));
}

static char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

int CompareNoCase(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes from 0x80 up sort after ASCII even where char is signed.
        unsigned char x = (unsigned char)LowerAscii(a[i]), y = (unsigned char)LowerAscii(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string ToLowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

std::string_view Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (b < e && ws(s[b])) ++b;
    while (e > b && ws(s[e - 1])) --e;
    // The result points into the caller's text and must not outlive it.
    return s.substr(b, e - b);
}

std::string FormatV(const char* fmt, va_list ap) {
    char small[512];
    va_list copy;
    // The first vsnprintf uses up its argument list, so it gets the copy and ap stays fresh for a
    // second pass.
    va_copy(copy, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return std::string();
    // n does not count the terminator: 511 characters still fit the small buffer, 512 need the
    // large one.
    if ((size_t)n < sizeof small) return std::string(small, (size_t)n);
    std::vector<char> big((size_t)n + 1);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    return std::string(big.data(), (size_t)n);
}

std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = FormatV(fmt, ap);
    va_end(ap);
    return s;
}

}  // namespace base
