// Tarn keyboard device forms, against bytes worked out by hand from the protocol's tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/keytable.h"
#include "core/macro.h"
#include "device/macro_snapshot.h"
#include "device/tarn_kb/tarn_kb_convert.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "tests/support/log_capture.h"

namespace {

ST_KEYINFO Key(DWORD cls, DWORD code, DWORD macroId = 0, DWORD param = 0, BYTE repeat = 0, BYTE mode = 0) {
    ST_KEYINFO k{};
    k.dwFunID = cls << 24 | code;
    k.dwMacroID = macroId;
    k.dwParam = param;
    k.nRepeat = repeat;
    k.nMode = mode;
    return k;
}

ST_KEYINFO KeyCombo(BYTE mods, BYTE vk, BYTE vk2 = 0) { return Key(2, 0, mods | vk << 8 | vk2 << 16); }

// A macro record with items {code, flags, delay, amount}.
struct MacroBuf {
    std::vector<BYTE> bytes;
    ST_MACRO* get() { return reinterpret_cast<ST_MACRO*>(bytes.data()); }
};
MacroBuf MakeMacro(DWORD id, const std::u16string& name, const std::vector<ST_MACRO_ITEM>& items) {
    MacroBuf b;
    b.bytes.assign(MACRO_HEAD_SIZE + 12 * items.size(), 0);
    ST_MACRO* m = b.get();
    m->dwMagic = MACRO_MAGIC;
    m->dwID = id;
    for (size_t i = 0; i < name.size() && i < MACRO_NAME_UNITS; ++i) m->szName[i] = name[i];
    m->nItemNum = (DWORD)items.size();
    for (size_t i = 0; i < items.size(); ++i) macro_items(m)[i] = items[i];
    return b;
}

// A keyboard record: 144 keys in layer 0 with matrix index k and LED index k.
struct KbFixture {
    ST_DEV dev;
    KbFixture() {
        dev.nDevType = DEV_TYPE_KEYBOARD;
        dev.nFw = FW_TARN_KB;
        dev.pVar = new_dev_var();
        ST_DEVVAR& v = *dev.pVar;
        v.MatrixLen = 128;
        v.CRC = 1;
        v.nMacroBufferSize = 4096;
        for (int k = 0; k < KB_MAX_KEYS; ++k) {
            v.stKeyInfo[0][k] = KeyCombo(0, 0x41);
            v.stKeyInfo[0][k].nMatrix = (BYTE)k;
            v.stKeyInfo[0][k].nLed = (BYTE)k;
        }
        v.RGBIndex[0] = 2, v.RGBIndex[1] = 1, v.RGBIndex[2] = 0;
        v.GameRGBIndex[0] = 2, v.GameRGBIndex[1] = 1, v.GameRGBIndex[2] = 0;
    }
    ST_DEVVAR& v() { return *dev.pVar; }
};

struct Case {
    ST_KEYINFO key;
    DWORD want;
};

using testing_support::LogCapture;

}  // namespace

TEST(TarnKbConvert, HardwareCodeOfEveryFunctionClass) {
    KbFixture kb;
    MacroBuf mac = MakeMacro(0x1234, u"m", {{0x41, 1, 10, 0}});
    CMacroSnapshot snap;
    ASSERT_TRUE(snap.Add(mac.get()));
    ScopedMacroSnapshot scope(&snap);

    const Case cases[] = {
        // class 1, mouse functions (keyboard record: 0x14 and 0x15 swapped)
        {Key(1, 0x11), 0x00010101},
        {Key(1, 0x12), 0x00010301},
        {Key(1, 0x13), 0x00010201},
        {Key(1, 0x14), 0x00010501},
        {Key(1, 0x15), 0x00010401},
        {Key(1, 0x16), 0x32020101},
        {Key(1, 0x17), 0x32030101},
        {Key(1, 0x19), 0x00000801},
        {Key(1, 0x1A), 0x00000901},
        {Key(1, 0x1B), 0x32FF0701},
        {Key(1, 0x1C), 0x32FF0601},
        {Key(1, 0x18), TARN_NO_CODE},
        {Key(1, 0x10), TARN_NO_CODE},
        // class 2, keys
        {KeyCombo(0, 0xFA), 0x0000000D},
        {KeyCombo(0, 0xFB), 0x0000010D},
        {KeyCombo(MOD_LCTRL, 0xFA), 0x00000100},         // with a modifier the Fn key is a plain key (no usage)
        {Key(2, 0, 0x02 << 8, 0x00F00001), 0x00F00001},  // virtual keys 1 to 5: the parameter
        {Key(2, 0, 0x05 << 8, 0xABCDEF01), 0xABCDEF01},
        {KeyCombo(0, 0x40), 0x2C000000},
        {KeyCombo(0, 0x88), 0x83010002},
        {KeyCombo(0, 0x89), 0xCD000002},
        {KeyCombo(0, 0x8A), 0xB7000002},
        {KeyCombo(0, 0x8B), 0xB6000002},
        {KeyCombo(0, 0x8C), 0xB5000002},
        {KeyCombo(0, 0x8D), 0xE9000002},
        {KeyCombo(0, 0x8E), 0xEA000002},
        {KeyCombo(MOD_LALT, 0x8F), 0xE2000002},
        {KeyCombo(0, 0x99), 0x92010002},
        {KeyCombo(0, 0x9A), 0x94010002},
        {KeyCombo(0, 0x9B), 0x23020002},
        {KeyCombo(0, 0x41), 0x04000000},                             // A
        {KeyCombo(MOD_LCTRL | MOD_RSHIFT, 0x43, 0x56), 0x06192100},  // Ctrl+Shift+C with V
        {KeyCombo(MOD_LSHIFT, 0xE9), 0x00000200},                    // no usage: 0
        // classes 3 and 4, media
        {Key(3, 0x21), 0x83010002},
        {Key(3, 0x22), 0xCD000002},
        {Key(3, 0x23), 0xB7000002},
        {Key(3, 0x24), 0xB6000002},
        {Key(3, 0x25), 0xB5000002},
        {Key(3, 0x26), 0xE9000002},
        {Key(3, 0x27), 0xEA000002},
        {Key(3, 0x28), 0xE2000002},
        {Key(4, 0x29), 0x6F000002},
        {Key(4, 0x2A), 0x70000002},
        {Key(4, 0x30), 0x8A010002},
        {Key(4, 0x31), 0x92010002},
        {Key(4, 0x32), 0x94010002},
        {Key(4, 0x33), 0x21020002},
        {Key(4, 0x34), 0x23020002},
        {Key(4, 0x35), 0x24020002},
        {Key(4, 0x36), 0x25020002},
        {Key(4, 0x37), 0x26020002},
        {Key(4, 0x38), 0x27020002},
        {Key(4, 0x39), 0x2A020002},
        {Key(3, 0x2B), TARN_NO_CODE},
        {Key(4, 0x20), TARN_NO_CODE},
        // class 5, macros by mode
        {Key(5, 0, 0x1234, 0, 7, 0), 0x00070103},
        {Key(5, 0, 0x1234, 0, 7, 1), 0x00010203},
        {Key(5, 0, 0x1234, 0, 7, 2), 0x00010403},
        {Key(5, 0, 0x1234, 0, 7, 3), 0x00010003},
        {Key(5, 0, 0x9999), TARN_NO_CODE},
        {Key(5, 0, MACRO_ROOT_ID), TARN_NO_CODE},
        // class 6, advanced functions
        {Key(6, 0x43), 0x001D0100},
        {Key(6, 0x48), 0x00160100},
        {Key(6, 0x51), 0x003D0400},
        {Key(6, 0x52), 0x000F0800},
        {Key(6, 0x54), 0x00150800},
        {Key(6, 0x55), 0x00070800},
        {Key(6, 0x56), 0x002E0100},
        {Key(6, 0x57), 0x002D0100},
        {Key(6, 0x5A), 0x004C0500},
        {Key(6, 0x60), 0x00000007},
        {Key(6, 0x61), 0x01000007},
        {Key(6, 0x62), 0x02000007},
        {Key(6, 0x63), 0x04000007},
        {Key(6, 0x64), 0x02000010},
        {Key(6, 0x65), 0x04000010},
        {Key(6, 0x66), 0x07000005},
        {Key(6, 0x67), 0x07000006},
        {Key(6, 0x68), 0x07000007},
        {Key(6, 0x69), 0x07000008},
        {Key(6, 0x6A), 0x07000009},
        {Key(6, 0xA2), 0},
        {Key(6, 0x53), TARN_NO_CODE},
        // class 8, device functions
        {Key(8, 0xA2), 0},
        {Key(8, 0xA7), 0},
        {Key(8, 0xA4, 0, 0xF30A05), 0x0A050401},  // fire key on mouse button 4: count1 10, count2 5
        {Key(8, 0xA4, 0, 0xF00201), 0x02010101},
        {Key(8, 0xA4, 0, 0x410302), 0x03020000},  // a keyboard key: bytes 0 and 1 stay 0
        {Key(8, 0xA6, 0, 3), 0x02000505},         // DPI level 2 (parameter level + 1)
        {Key(8, 0xA8), 0x00000105},
        {Key(8, 0xA9), 0x00000205},
        {Key(8, 0xAA), 0x00000405},
        {Key(8, 0xAB), 0x0000000E},
        {Key(8, 0xAD, 0, 0x11223344), 0x11223344},
        {Key(8, 0xAE), 0x00000008},
        {Key(8, 0xA5), TARN_NO_CODE},
        // class 9, raw parameter
        {Key(9, 0, 0, 0x11223344), 0x11223344},
        {Key(9, 1, 0, 0x11223344), 0x44332211},
        // other classes
        {Key(0, 0x11), TARN_NO_CODE},
        {Key(7, 0x11), TARN_NO_CODE},
        {Key(10, 0), TARN_NO_CODE},
        {Key(11, 1), TARN_NO_CODE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyinfo_to_hardware_code(c.key, &kb.dev), c.want)
            << std::hex << "fun=0x" << c.key.dwFunID << " macro=0x" << c.key.dwMacroID;

    // A mouse record keeps the order of buttons 4 and 5.
    kb.dev.nDevType = DEV_TYPE_MOUSE;
    EXPECT_EQ(keyinfo_to_hardware_code(Key(1, 0x14), &kb.dev), 0x00010401u);
    EXPECT_EQ(keyinfo_to_hardware_code(Key(1, 0x15), &kb.dev), 0x00010501u);
}

TEST(TarnKbConvert, MacroInDeviceForm) {
    ST_DEV kbd;
    kbd.nDevType = DEV_TYPE_KEYBOARD;
    ST_DEV mouse;
    mouse.nDevType = DEV_TYPE_MOUSE;
    MacroBuf m = MakeMacro(1, u"Ab",
                           {
                               {0x41, 1, 0x123456, 0},  // A down, delay capped at 0xFFFFF
                               {0x41, 0, 0x0102, 0},    // A up: release bit
                               {160, 1, 5, 0},          // left Shift down
                               {165, 0, 6, 0},          // right Alt up
                               {243, 1, 7, 0},          // button 4 down
                               {244, 0, 8, 0},          // button 5 up
                               {245, 0, 9, 3},          // wheel up 3 (no release bit for type 5)
                               {246, 0, 10, 2},         // wheel down 2
                               {248, 0, 11, 0x105},     // move x: low byte
                               {249, 0, 12, 7},         // move y
                               {0xE9, 1, 13, 0},        // no usage: left out
                               {245, 1, 14, 0},         // wheel 0: left out
                               {0, 0, 0, 0},            // ends the macro
                               {0x42, 1, 15, 0},        // never reached
                           });
    const std::vector<BYTE> kbWant = {
        4,    'A',  0,    'b',  0,  //
        0x0F, 0xFF, 0xFF, 0x04,     // A down
        0x80, 0x01, 0x02, 0x04,     // A up
        0x10, 0x00, 0x05, 0xE1,     // left Shift down
        0x90, 0x00, 0x06, 0xE6,     // right Alt up
        0x20, 0x00, 0x07, 0x10,     // button 4 on a keyboard: 0x10
        0xA0, 0x00, 0x08, 0x08,     // button 5 up on a keyboard: 0x08
        0x50, 0x00, 0x09, 0x03,     // wheel up
        0x50, 0x00, 0x0A, 0xFE,     // wheel down: minus the amount
        0x30, 0x00, 0x0B, 0x05,     // move x
        0x40, 0x00, 0x0C, 0x07,     // move y
    };
    LogCapture log;
    std::vector<BYTE> out(TARN_HD_MACRO_MAX, 0xCC);
    ASSERT_EQ(StMacro_To_HdMacro(m.get(), &kbd, out.data()), kbWant.size());
    EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + kbWant.size()), kbWant);
    EXPECT_EQ(out[kbWant.size()], 0xCC);
    EXPECT_EQ(log.Count("StMacro_To_HdMacro: get wrong hid"), 2);
    EXPECT_EQ(tarn_hd_macro_size(m.get(), &kbd), (int)kbWant.size());

    // Other records keep the button order.
    ASSERT_EQ(StMacro_To_HdMacro(m.get(), &mouse, out.data()), kbWant.size());
    EXPECT_EQ(out[5 + 4 * 4 + 3], 0x08);
    EXPECT_EQ(out[5 + 5 * 4 + 3], 0x10);

    // A name of the whole 30 units, no terminator: 60 bytes of name.
    std::u16string longName(30, u'x');
    longName[29] = u'\u00e9';
    MacroBuf named = MakeMacro(2, longName, {});
    ASSERT_EQ(StMacro_To_HdMacro(named.get(), &kbd, out.data()), 61u);
    EXPECT_EQ(out[0], 60);
    EXPECT_EQ(out[59], 0xE9);
    EXPECT_EQ(out[60], 0x00);

    // An empty macro: the name header only; none at all: 0. Output too small: nothing written.
    MacroBuf empty = MakeMacro(3, u"", {});
    EXPECT_EQ(StMacro_To_HdMacro(empty.get(), &kbd, out.data()), 1u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(StMacro_To_HdMacro(nullptr, &kbd, out.data()), 0u);
    std::fill(out.begin(), out.end(), 0xCC);
    EXPECT_EQ(StMacro_To_HdMacro(m.get(), &kbd, out.data(), 8), kbWant.size());
    EXPECT_EQ(out[0], 0xCC);
}

namespace {

struct MatrixFixture : KbFixture {
    ST_PROFILE* p;
    std::vector<BYTE> profileBytes = std::vector<BYTE>(sizeof(ST_PROFILE), 0);
    DWORD matrix[4][TARN_MATRIX_ENTRIES] = {};
    std::vector<BYTE> block = std::vector<BYTE>(TARN_MACRO_BLOCK_MAX, 0);
    CMacroSnapshot snap;
    MatrixFixture() { p = reinterpret_cast<ST_PROFILE*>(profileBytes.data()); }
};

}  // namespace

TEST(TarnKbConvert, MatrixWithSharedMacroLayerMaskAndCheckWord) {
    MatrixFixture f;
    base::RecordingMessageSink boxes;
    MacroBuf m1 = MakeMacro(0x100, u"M", {{0x41, 1, 1, 0}, {0x41, 0, 2, 0}});  // 3 + 8 bytes
    MacroBuf m2 = MakeMacro(0x200, u"", {{0x42, 1, 3, 0}});                    // 1 + 4 bytes
    f.snap.Add(m1.get());
    f.snap.Add(m2.get());
    ScopedMacroSnapshot scope(&f.snap);
    f.v().LayerMask = 0x8;  // the fourth layer is skipped
    f.p->key[0][0] = KeyCombo(0, 0x41);
    f.p->key[0][3] = Key(5, 0, 0x200, 0, 2, 0);  // m2 first met: position 0
    f.p->key[0][9] = Key(5, 0, 0x100, 0, 1, 1);  // m1: position 1
    f.p->key[2][5] = Key(5, 0, 0x100, 0, 0, 2);  // m1 again, layer 2: shares position 1
    f.p->key[3][1] = Key(5, 0, 0x300);           // skipped layer: unknown macro is never looked at
    f.p->key[3][2] = Key(7, 1);                  // and no code is needed there
    f.v().stKeyInfo[0][9].nMatrix = 100;         // the matrix index comes from the definition

    int size = f.v().nMacroBufferSize, count = 0;
    ASSERT_EQ(FillMatrix(f.matrix, &size, &f.dev, f.p, f.block.data(), &count), 1);
    EXPECT_TRUE(boxes.Messages().empty());
    EXPECT_EQ(f.matrix[0][0], 0x04000000u);
    EXPECT_EQ(f.matrix[0][3], 0x00020103u);    // position 0 in byte 3
    EXPECT_EQ(f.matrix[0][100], 0x01010203u);  // position 1
    EXPECT_EQ(f.matrix[0][9], 0u);
    EXPECT_EQ(f.matrix[2][5], 0x01010403u);
    EXPECT_EQ(f.matrix[0][127], TARN_MATRIX_CHECK);
    EXPECT_EQ(f.matrix[1][127], TARN_MATRIX_CHECK);
    EXPECT_EQ(f.matrix[2][127], TARN_MATRIX_CHECK);
    EXPECT_EQ(f.matrix[3][127], 0u);
    EXPECT_EQ(f.matrix[3][1], 0u);
    ASSERT_EQ(count, 2);
    ASSERT_EQ(size, 8 + 5 + 11);
    const std::vector<BYTE> want = {
        8,  0,    5,    0,                                               // m2 at 8, 5 bytes
        13, 0,    11,   0,                                               // m1 at 13, 11 bytes
        0,  0x00, 0x00, 0x03, 0x05,                                      // m2: no name, B down
        2,  'M',  0,    0x00, 0x00, 0x01, 0x04, 0x80, 0x00, 0x02, 0x04,  // m1
    };
    EXPECT_EQ(std::vector<BYTE>(f.block.begin(), f.block.begin() + size), want);
    // The shared records carry no marks of the run.
    EXPECT_EQ(f.snap.Find(0x100)->dwMark, 0u);

    // No macro used: the size keeps its input value.
    MatrixFixture g;
    g.p->key[1][4] = Key(8, 0xAB);
    g.v().CRC = 0;
    int size2 = 777, count2 = 0;
    ASSERT_EQ(FillMatrix(g.matrix, &size2, &g.dev, g.p, g.block.data(), &count2), 1);
    EXPECT_EQ(size2, 777);
    EXPECT_EQ(count2, 0);
    EXPECT_EQ(g.matrix[1][4], 0x0000000Eu);
    EXPECT_EQ(g.matrix[0][127], 0u);
}

TEST(TarnKbConvert, MatrixRefusesKeysWithoutCodeOrIndex) {
    struct Bad {
        ST_KEYINFO key;
        BYTE matrixIndex;
    } bad[] = {
        {Key(1, 0x18), 5},
        {Key(5, 0, 0x999), 5},  // a macro that no longer exists
        {KeyCombo(0, 0x41), 144},
    };
    for (const Bad& b : bad) {
        MatrixFixture f;
        base::RecordingMessageSink boxes;
        ScopedMacroSnapshot scope(&f.snap);
        f.p->key[1][7] = b.key;
        f.v().stKeyInfo[0][7].nMatrix = b.matrixIndex;
        int size = 4096, count = 0;
        EXPECT_EQ(FillMatrix(f.matrix, &size, &f.dev, f.p, f.block.data(), &count), 0);
        auto msgs = boxes.Messages();
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].title, "Info");
        EXPECT_EQ(msgs[0].type, (UINT)(MB_OK | MB_ICONINFORMATION));
        EXPECT_EQ(msgs[0].text.rfind("Invaild keycode, Layer=1, Key[7](Major=", 0), 0u) << msgs[0].text;
        EXPECT_NE(msgs[0].text.find(base::Format("MatrixInx=%d, ", b.matrixIndex)), std::string::npos);
    }
    MatrixFixture f;
    EXPECT_EQ(FillMatrix(f.matrix, nullptr, &f.dev, nullptr, f.block.data(), nullptr), 0);
}

TEST(TarnKbConvert, MacrosPastTheBufferLimitFailTheConversion) {
    MatrixFixture f;
    LogCapture log;
    MacroBuf big = MakeMacro(0x1, u"", std::vector<ST_MACRO_ITEM>(10, {0x41, 1, 1, 0}));  // 41 bytes
    MacroBuf other = MakeMacro(0x2, u"", {{0x41, 1, 1, 0}});
    f.snap.Add(big.get());
    f.snap.Add(other.get());
    ScopedMacroSnapshot scope(&f.snap);
    f.p->key[0][0] = Key(5, 0, 0x1);
    f.p->key[0][1] = Key(5, 0, 0x1);  // already placed: fine
    f.p->key[0][2] = Key(5, 0, 0x2);  // 41 bytes collected >= limit 40: no room
    int size = 40, count = 0;
    EXPECT_EQ(FillMatrix(f.matrix, &size, &f.dev, f.p, f.block.data(), &count), 0);
    EXPECT_EQ(log.Count("!!!!Macro buffer too small"), 1);
    EXPECT_EQ(log.Count("New Assign Buffer_ID= 1"), 1);

    // Just under the limit the next macro still goes in (the limit is tested before each one).
    size = 42;
    std::memset(f.matrix, 0, sizeof f.matrix);
    EXPECT_EQ(FillMatrix(f.matrix, &size, &f.dev, f.p, f.block.data(), &count), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(size, 8 + 41 + 5);
    EXPECT_EQ(f.matrix[0][2] >> 24, 1u);
}

TEST(TarnKbConvert, CountAndLogKeyLayers) {
    MatrixFixture f;
    f.p->key[0][0] = Key(5, 0, 1);
    f.p->key[0][143] = Key(5, 0, 2);
    f.p->key[2][10] = Key(5, 0, 1);
    f.p->key[3][10] = Key(5, 0, 1);
    EXPECT_EQ(count_macro_keys(f.p->key[0]), 2);
    EXPECT_EQ(count_macro_keys_in_layers(f.p, 0x8, 0xF), 3);
    EXPECT_EQ(count_macro_keys_in_layers(f.p, 0, 0x2), 0);

    LogCapture log;
    f.matrix[1][0] = 0x04030201;
    log_key_layers(f.matrix, 12, /*skip*/ 0x4, /*dirty*/ 0x6);
    ASSERT_EQ(log.Size(), 3u);
    EXPECT_EQ(log.Lines()[0], "Key Layer2 ---------------------");
    EXPECT_EQ(log.Lines()[1],
              "01 02 03 04  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  "
              "00 00 00 00  00 00 00 00  00 00 00 00  ");
    EXPECT_EQ(log.Lines()[2], "00 00 00 00  00 00 00 00  ");
}

TEST(TarnKbConvert, ColourGroupsAndColourTable) {
    KbFixture kb;
    std::vector<BYTE> pb(sizeof(ST_PROFILE), 0);
    ST_PROFILE* p = reinterpret_cast<ST_PROFILE*>(pb.data());
    ST_DEVVAR& v = kb.v();
    // Only three keys exist; LED indexes 0, 125 and 126 (beyond the plane).
    for (int k = 3; k < KB_MAX_KEYS; ++k) v.stKeyInfo[0][k].dwFunID = 0;
    v.stKeyInfo[0][1].nLed = 125;
    v.stKeyInfo[0][2].nLed = 126;
    v.GameRGBIndex[0] = 0, v.GameRGBIndex[1] = 1, v.GameRGBIndex[2] = 2;
    p->kb.clrKey[1][0] = RGB(0x11, 0x22, 0x33);
    p->kb.clrKey[1][1] = RGB(0x44, 0x55, 0x66);
    p->kb.clrKey[1][2] = RGB(0x77, 0x88, 0x99);
    p->kb.clrKey[1][3] = RGB(0xAA, 0xBB, 0xCC);  // no key there
    BYTE g[TARN_GROUP_SIZE];
    fill_color_group(g, &kb.dev, p, 1, 128);
    std::vector<BYTE> want(TARN_GROUP_SIZE, 0);
    want[0] = 0x11, want[126] = 0x22, want[252] = 0x33;
    want[125] = 0x44, want[251] = 0x55, want[377] = 0x66;
    EXPECT_EQ(std::vector<BYTE>(g, g + TARN_GROUP_SIZE), want);
    // An LED limit below 125 leaves the second key out; the default plane order is blue first.
    v.GameRGBIndex[0] = 2, v.GameRGBIndex[1] = 1, v.GameRGBIndex[2] = 0;
    fill_color_group(g, &kb.dev, p, 1, 100);
    std::fill(want.begin(), want.end(), 0);
    want[252] = 0x11, want[126] = 0x22, want[0] = 0x33;
    EXPECT_EQ(std::vector<BYTE>(g, g + TARN_GROUP_SIZE), want);

    // Colour table: entry 0 empty, entry i+1 the 7 colours of row i at the RGBIndex positions.
    for (int i = 0; i < PROFILE_LED_ROWS; ++i)
        for (int c = 0; c < LEDPARAM_COLORS; ++c) p->kb.led[i].clr[c] = RGB(i, c, 0x80 | i);
    BYTE t[TARN_COLOR_TABLE_CRC_SIZE];
    ASSERT_EQ(fill_color_table(t, &kb.dev, p), 512u);
    std::vector<BYTE> tw(512, 0);
    for (int i = 0; i < 19; ++i)
        for (int c = 0; c < 7; ++c) {
            BYTE* e = &tw[21 * (i + 1) + 3 * c];
            e[0] = 0x80 | i, e[1] = (BYTE)c, e[2] = (BYTE)i;  // blue, green, red
        }
    tw[506] = 0x5A, tw[507] = 0xA5;
    EXPECT_EQ(std::vector<BYTE>(t, t + 512), tw);
    v.CRC = 0;
    v.RGBIndex[0] = 0, v.RGBIndex[1] = 1, v.RGBIndex[2] = 2;
    ASSERT_EQ(fill_color_table(t, &kb.dev, p), 420u);
    EXPECT_EQ(t[21 * 3 + 0], 2);
    EXPECT_EQ(t[21 * 3 + 2], 0x82);
    EXPECT_EQ(t[506], 0);
}

namespace {

// The lighting fixture: a profile and a definition with distinct values, and a block read from
// the keyboard where every byte is 0xC0 + something, so that untouched bytes are recognisable.
struct CfgFixture : KbFixture {
    std::vector<BYTE> pb = std::vector<BYTE>(sizeof(ST_PROFILE), 0);
    ST_PROFILE* p;
    BYTE block[128];
    BYTE before[128];
    CfgFixture() {
        p = reinterpret_cast<ST_PROFILE*>(pb.data());
        ST_DEVVAR& d = v();
        for (int i = 0; i < 128; ++i) block[i] = before[i] = (BYTE)(0x80 | (i & 0x3F));
        for (int i = 0; i < 20; ++i) d.LightHW[i] = (BYTE)(0x10 + i);
        for (int i = 0; i < 8; ++i) d.SpeedHW[i] = (BYTE)(i + 1);
        for (int i = 0; i < 16; ++i) d.SleepHW[i] = (BYTE)(0x30 + i);
        d.RandomVal = 7;
        d.StartGp = 32;
        d.DuduvavIndex = 12;
        for (int i = 0; i < KB_EFFECT_ROWS; ++i) d.LedOpt[i].nMode = 0;
        d.LedOpt[0].nMode = 0;  // row 0: no mode code, skipped in layout A
        d.LedOpt[1].nMode = 1;  // row 1 = mode 1: also bytes 34-36
        d.LedOpt[2].nMode = 5;
        d.LedOpt[3].nMode = 21;  // would reach the check bytes: left out
        d.LedOpt[4].nMode = 9;   // masked out below
        d.LedMask = 1 << 4;
        for (int i = 0; i < PROFILE_LED_ROWS; ++i) {
            p->kb.led[i].nLight = (BYTE)(i % 5);
            p->kb.led[i].nSpeed = (BYTE)(i % 4);
            p->kb.led[i].nDirection = (BYTE)(0x10 | (i % 3));
        }
        p->kb.led[2].bOption = 1;
        p->kb.nLedIndex = 2;
        p->kb.nColorSet = 3;
        p->kb.nTapTime = 40;
        p->kb.nSleepIndex = 4;
        p->kb.nDebounce = 6;
        p->kb.bAutoDetect = 0;
    }
    // The bytes that differ from the block as read, as {index, value} pairs.
    std::vector<std::pair<int, int>> Changes() const {
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < 128; ++i)
            if (block[i] != before[i]) out.push_back({i, block[i]});
        return out;
    }
};

using Changes = std::vector<std::pair<int, int>>;

}  // namespace

TEST(TarnKbConvert, LayoutAWritesOnlyItsBytes) {
    CfgFixture f;
    f.v().ShowDebounce = 0x0300;
    ASSERT_EQ(FillCfg_LowDaly(&f.dev, f.block, f.p, 0x02), 1);
    // row 1 (mode 1): light 0x11, speed 2, direction 0x11 -> 0x21; row 2 (mode 5): option set so
    // direction = RandomVal 7, light 0x12, speed 3 -> 0x37.
    Changes want = {{2, 6},     {3, 6},  {5, 0},     {8, 40},    {9, 0x34},  {33, 5},   {34, 0x11},
                    {35, 0x11}, {36, 2}, {85, 0x11}, {86, 0x21}, {93, 0x12}, {94, 0x37}};
    EXPECT_EQ(f.Changes(), want);

    // Without 0x02 and with the tap and sleep off only the general bytes change; a reset brings the
    // ResetItem pairs.
    CfgFixture g;
    g.p->kb.bTapOff = 1;
    g.p->kb.bSleepOff = 1;
    g.v().ResetItem[0] = 40, g.v().ResetItem[1] = 0x99;  // second pair zero: not written
    ASSERT_EQ(FillCfg_LowDaly(&g.dev, g.block, g.p, 0x20), 1);
    want = {{5, 0}, {8, 0}, {9, 0}, {40, 0x99}};
    EXPECT_EQ(g.Changes(), want);
}

TEST(TarnKbConvert, LayoutBWritesOnlyItsBytes) {
    CfgFixture f;
    f.v().ShowDebounce = 1;
    f.v().ShowAutoDetect = 1;
    f.v().CRC = 0;
    ASSERT_EQ(FillCfg_SideLED(f.block, &f.dev, f.p, 0x02, false), 1);
    Changes want = {{3, 6}, {9, 0}, {10, 5}, {11, 35}, {22, 40}, {23, 1}, {24, 0x34}, {56, 0xFF}, {57, 0xFF}};
    for (int i = 0; i < 19; ++i) {
        BYTE d = i == 2 ? 7 : (BYTE)(0x10 | (i % 3));
        want.push_back({58 + 2 * i, 0x10 + i % 5});
        want.push_back({59 + 2 * i, (d & 0x0F) | (i % 4 + 1) << 4});
    }
    std::sort(want.begin(), want.end());
    // Bytes that happen to equal what the block held do not show as changes.
    Changes shown;
    for (auto& c : want)
        if (f.before[c.first] != c.second) shown.push_back(c);
    EXPECT_EQ(f.Changes(), shown);

    // The per-key colour effect; CRC; reset with CfgVal; the knob keys.
    CfgFixture g;
    g.p->kb.nLedIndex = 12;
    g.v().CRC = 1;
    g.v().CfgVal = 0x5A << 8 | 100;
    g.v().WheelMode = 3;
    g.v().KnobIndex[0] = 7;
    ASSERT_EQ(FillCfg_SideLED(g.block, &g.dev, g.p, 0x20, true), 1);
    // key 7 of the empty profile differs from the definition's default: byte 26 = WheelMode.
    want = {{22, 40}, {24, 0x34}, {26, 3}, {100, 0x5A}, {126, 0x5A}, {127, 0xA5}};
    EXPECT_EQ(g.Changes(), want);
    CfgFixture h;
    h.v().WheelMode = 3;
    h.v().KnobIndex[0] = 7;
    h.v().CfgVal = 0x5A << 8 | 100;
    h.p->key[0][7] = h.v().stKeyInfo[0][7];
    ASSERT_EQ(FillCfg_SideLED(h.block, &h.dev, h.p, 0, false), 1);
    EXPECT_EQ(h.block[26], 0);
    EXPECT_EQ(h.block[100], h.before[100]);  // CfgVal only while the reset flag is set
    h.p->key[0][7].dwMacroID ^= 0x100;       // a class-2 key with another key counts as changed
    ASSERT_EQ(FillCfg_SideLED(h.block, &h.dev, h.p, 0, false), 1);
    EXPECT_EQ(h.block[26], 3);
}

TEST(TarnKbConvert, LayoutBSideLight) {
    struct SideCase {
        int nFw;
        COLORREF color;
        BYTE option;
        Changes want;
    } cases[] = {
        // protocol 26: bytes 50 to 53 = colour code, brightness step, speed step, mode code
        {26, RGB(255, 0, 0), 0, {{50, 1}, {51, 3}, {52, 2}, {53, 4}}},
        // protocol 24: bytes 18 to 21 = mode code, colour code, brightness step, speed step
        {24, RGB(255, 0, 0), 0, {{18, 4}, {19, 0}, {20, 3}, {21, 2}}},
        {24, RGB(0, 255, 255), 0, {{18, 4}, {19, 5}, {20, 3}, {21, 2}}},
        {26, RGB(0, 255, 255), 0, {{50, 4}, {51, 3}, {52, 2}, {53, 4}}},
        {26, RGB(1, 2, 3), 1, {{50, 7}, {51, 3}, {52, 2}, {53, 4}}},
    };
    for (const SideCase& c : cases) {
        CfgFixture f;
        f.dev.nFw = c.nFw;
        f.v().ShowSideLED = 1;
        f.v().CRC = 0;
        f.v().SideLedOpt[1].nMode = 4;
        f.p->kb.nSideLedIndex = 1;
        f.p->kb.sideLed[1].clr[0] = c.color;
        f.p->kb.sideLed[1].bOption = c.option;
        f.p->kb.sideLed[1].nLight = 3;
        f.p->kb.sideLed[1].nSpeed = 2;
        ASSERT_EQ(FillCfg_SideLED(f.block, &f.dev, f.p, 0, false), 1);
        Changes want = c.want;
        want.push_back({22, 40});
        want.push_back({24, 0x34});
        std::sort(want.begin(), want.end());
        EXPECT_EQ(f.Changes(), want) << c.nFw << " " << std::hex << c.color;
    }
    const COLORREF colors[] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00, 0xFF00FF, 0xFFFFFF, 0x123456};
    const int fw26[] = {1, 0, 2, 3, 4, 5, 6, 0};
    const int other[] = {0, 1, 2, 3, 5, 4, 6, 0};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(tarn_side_color_code(colors[i], 26), fw26[i]);
        EXPECT_EQ(tarn_side_color_code(colors[i], 24), other[i]);
    }
}
