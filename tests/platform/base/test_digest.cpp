/*
 * Checks the fixed bits and distinctness of random GUIDs, then the text form of a known one.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/base/digest.h"

TEST(Guid, RandomGuidsCarryVersionFourAndTheRfcVariant) {
    std::set<std::string> seen;
    for (int k = 0; k < 64; ++k) {
        std::array<std::uint8_t, 16> g{};
        ASSERT_TRUE(base::RandomGuid(g));
        EXPECT_EQ(g[6] >> 4, 4);
        // Only the top two bits are fixed: 0x80 through 0xBF all give 2.
        EXPECT_EQ(g[8] >> 6, 2);
        seen.insert(base::GuidText(g));
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Guid, TextGroupsTheBytesInUpperCase) {
    std::array<std::uint8_t, 16> g = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0x4c, 0xde,
                                      0xbf, 0x00, 0x10, 0x20, 0x30, 0x40, 0x5a, 0xff};
    // Bytes print in array order, so 01 23 45 67 leads unswapped.
    EXPECT_EQ(base::GuidText(g), "01234567-89AB-4CDE-BF00-102030405AFF");
}
