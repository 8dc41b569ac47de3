/*
 * Computes MD5 digests with libmd and makes random GUIDs, which GuidText turns into text.
 */
#include "platform/base/digest.h"

#include <md5.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>

namespace base {

Md5Digest Md5(const void* data, size_t count) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    if (count > 0) MD5Update(&ctx, static_cast<const std::uint8_t*>(data), count);
    Md5Digest out{};
    MD5Final(out.data(), &ctx);
    return out;
}

bool RandomGuid(std::array<std::uint8_t, 16>& out) {
    size_t got = 0;
    while (got < out.size()) {
        // getrandom may be interrupted or return fewer bytes than asked, so the loop continues at
        // got until all 16 are filled.
        ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += (size_t)n;
    }
    // Only the high half of byte 6 changes: 0xA7 becomes 0x47, so the third printed group starts
    // with 4.
    out[6] = (std::uint8_t)((out[6] & 0x0F) | 0x40);  // version 4: random
    out[8] = (std::uint8_t)((out[8] & 0x3F) | 0x80);  // variant: RFC 4122
    return true;
}

std::string GuidText(const std::array<std::uint8_t, 16>& g) {
    char text[40];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[0], g[1],
                  g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

}  // namespace base
