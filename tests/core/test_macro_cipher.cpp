/*
 * Tests the macro file cipher at two levels: tea_encipher and tea_decipher on one pair of 32-bit
 * words, and encrypt_mcr_buffer and decrypt_mcr_buffer on byte buffers. The buffer functions take
 * no key argument: they work with the key last put in place by set_mcr_key or load_mcr_key, so the
 * fixture sets the default before each test. Results are held against fixed vectors, a round trip,
 * and a block enciphered directly with tea_encipher.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/macro.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

using testing_support::TempDir;

namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    // A lone last digit is dropped: "9ef" gives the single byte 0x9e.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((uint8_t)std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

class McrCipher : public ::testing::Test {
protected:
    // Without this, a test that loads another key would leave it in force for the next test in the
    // same process.
    void SetUp() override { ASSERT_TRUE(set_mcr_key(MCR_KEY_DEFAULT)); }
};

}  // namespace

TEST_F(McrCipher, PublishedTeaVectorsInTheirWordOrder) {
    // The all-zero vector of the algorithm's authors: key 0, block 0 -> 41ea3a0a 94baa940.
    const DWORD zeroKey[4] = {0, 0, 0, 0};
    DWORD v[2] = {0, 0};
    // Both calls work in place, so the deciphering below starts from the two words just checked.
    tea_encipher(v, zeroKey);
    EXPECT_EQ(v[0], 0x41ea3a0au);
    EXPECT_EQ(v[1], 0x94baa940u);
    tea_decipher(v, zeroKey);
    EXPECT_EQ(v[0], 0u);
    EXPECT_EQ(v[1], 0u);
}

TEST_F(McrCipher, EnciphersWithTheDefaultKeyLikeTheReference) {
    // Vectors from tests/core/tea_vectors.py (an independent implementation).
    struct Case {
        std::vector<uint8_t> plain;
        const char* cipher;
    };
    std::vector<uint8_t> counting(16), pattern(128);
    for (int i = 0; i < 16; ++i) counting[i] = (uint8_t)i;
    // The values wrap at i = 37: 37 * 7 + 3 = 262, stored as 6.
    for (int i = 0; i < 128; ++i) pattern[i] = (uint8_t)((i * 7 + 3) % 256);
    Case cases[] = {
        {counting, "9ef750c2ed675e0c7884e719c039eeb8"},
        {pattern,
         "879c4e69fb5b5fc54c20b78f9f32672a77bbbb877e3897d0e4151e5c75a863c2a9dc72761a74a6f99f53e65f582d475a2785acd8"
         "3b22889a8e2cee297c25d466da58add93b62377ed3a2e48651c37efccb1717c35fe4e57bac5486fbcaf1ee2ab4919d592212b7c7"
         "580c4ab07f861ecb42548f5a8552020b4b63fb697daee516"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.plain.size());
        encrypt_mcr_buffer(c.plain.data(), out.data(), out.size());
        EXPECT_EQ(out, FromHex(c.cipher));
        std::vector<uint8_t> back(out.size());
        decrypt_mcr_buffer(out.data(), back.data(), back.size());
        EXPECT_EQ(back, c.plain);
    }
}

TEST_F(McrCipher, OnlySizesThatAreMultiplesOfEightAreEnciphered) {
    // A macro of 3 events is 140 bytes and travels in the clear; one of 2 events (128) is enciphered.
    for (DWORD events : {0u, 1u, 2u, 3u, 4u}) {
        // With a head of 104 bytes the sizes are 104, 116, 128, 140 and 152, so 0, 2 and 4 events
        // are enciphered while 1 and 3 are copied unchanged.
        std::vector<uint8_t> macro(MACRO_HEAD_SIZE + 12 * events, 0);
        ST_MACRO* m = reinterpret_cast<ST_MACRO*>(macro.data());
        ASSERT_TRUE(new_macro_data("round trip", m));
        m->nItemNum = events;
        for (DWORD i = 0; i < events; ++i) macro_items(m)[i] = {(WORD)(0x41 + i), 1, 30 + i, 0};
        size_t size = macro_data_size(m);
        // nItemNum was set by hand above; macro_data_size must derive from it the very size the
        // buffer was allocated with.
        ASSERT_EQ(size, macro.size());
        std::vector<uint8_t> file(size), back(size);
        encrypt_mcr_buffer(macro.data(), file.data(), size);
        if (size % 8) {
            EXPECT_EQ(file, macro) << events;
        } else {
            EXPECT_NE(file, macro) << events;
        }
        // Deciphering must skip the same sizes as enciphering, or a macro stored in the clear
        // would come back scrambled.
        decrypt_mcr_buffer(file.data(), back.data(), size);
        EXPECT_EQ(back, macro) << events;
    }
    EXPECT_EQ(macro_data_size(nullptr), 0u);
    // Null arguments do nothing.
    uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    encrypt_mcr_buffer(nullptr, buf, 8);
    decrypt_mcr_buffer(buf, nullptr, 8);
    EXPECT_EQ(buf[0], 1);
}

TEST_F(McrCipher, KeyComesFromCfgIniMcrKey) {
    TempDir dir;
    std::vector<uint8_t> plain(8, 0), withDefault(8), withOther(8);
    encrypt_mcr_buffer(plain.data(), withDefault.data(), 8);

    std::string ini = dir.Write("Cfg.ini", "[OPT]\nMcrKey=000102030405060708090a0b0c0d0e0f\n");
    EXPECT_TRUE(load_mcr_key(ini));
    encrypt_mcr_buffer(plain.data(), withOther.data(), 8);
    EXPECT_NE(withOther, withDefault);
    DWORD v[2] = {0, 0};
    // The hex digits are taken as bytes and each four bytes as a little-endian word: 00 01 02 03
    // becomes 0x03020100.
    const DWORD k[4] = {0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c};
    tea_encipher(v, k);
    std::vector<uint8_t> expect(8);
    std::memcpy(expect.data(), v, 8);
    EXPECT_EQ(withOther, expect);

    // A malformed key or no key: the default; only a key that is there is reported. A name
    // without '=' is no key.
    struct Case {
        const char* text;
        bool reported;
    } cases[] = {
        {"[OPT]\nMcrKey=12345\n", true}, {"[OPT]\nMcrKey=zz7e5ac18d3f6e29a4c7b15e8f2d6a93\n", true},
        {"[OPT]\nMcrKey=\n", true},      {"[OPT]\n", false},
        {"[OPT]\nMcrKey\n", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string bad = dir.Write("Bad" + std::to_string(n++) + ".ini", c.text);
        testing_support::LogCapture log;
        // The key loaded from Cfg.ini is still in force for the first case, so a match with
        // withDefault there shows that a failed load puts the default back.
        EXPECT_FALSE(load_mcr_key(bad)) << c.text;
        EXPECT_EQ(log.HasPrefix("Wrong McrKey: "), c.reported) << c.text;
        std::vector<uint8_t> out(8);
        encrypt_mcr_buffer(plain.data(), out.data(), 8);
        EXPECT_EQ(out, withDefault) << c.text;
    }
    EXPECT_FALSE(set_mcr_key("not hex"));
}
