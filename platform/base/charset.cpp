/*
 * Runs iconv over the input in rounds through a 4096-byte buffer, appending each round's output to
 * out and replacing what cannot be decoded.
 */
#include "platform/base/charset.h"

#include <iconv.h>

#include <cerrno>

namespace base {

bool ConvertToUtf16(std::string_view bytes, const char* from, std::u16string& out) {
    constexpr char16_t kReplacement = 0xFFFD;
    // Naming the byte order matches how flush joins the bytes and keeps a byte order mark out of
    // the text.
    iconv_t cd = iconv_open("UTF-16LE", from);
    if (cd == (iconv_t)-1) return false;
    out.clear();
    out.reserve(bytes.size());
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buf[4096];
    auto flush = [&](char* end) {
        for (char* p = buf; p + 1 < end; p += 2) out += (char16_t)((unsigned char)p[0] | (unsigned char)p[1] << 8);
    };
    while (true) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        // The input can also run out by skipping a bad last byte; the null input then just closes
        // the shift state.
        size_t r = inLeft ? iconv(cd, &in, &inLeft, &o, &oLeft) : iconv(cd, nullptr, nullptr, &o, &oLeft);
        // Saved before flush, as growing out may change errno.
        int err = errno;
        flush(o);
        if (r != (size_t)-1) {
            if (inLeft == 0) {
                // Shift states end with a reset sequence.
                o = buf;
                oLeft = sizeof buf;
                iconv(cd, nullptr, nullptr, &o, &oLeft);
                flush(o);
                break;
            }
            continue;
        }
        if (err == E2BIG) continue;
        if (err == EILSEQ) {
            out += kReplacement;
            // With UTF-8 input, the bytes 41 FF 42 give A, U+FFFD, B.
            ++in;
            --inLeft;
            continue;
        }
        // EINVAL: an incomplete sequence at the end.
        out += kReplacement;
        break;
    }
    iconv_close(cd);
    return true;
}

}  // namespace base
