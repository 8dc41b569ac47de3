// The Fenn keyboard on its emulator, on the virtual clock: the report bytes of each transfer, the
// conversions against bytes worked out by hand, a whole profile of the Cedar 104F written and read
// back, the music frames, the macro limits, an unplug at every report of an apply, and discovery
// through the three interfaces.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/devdefs.h"
#include "core/kbdefs.h"
#include "core/keytable.h"
#include "core/macro.h"
#include "core/profile.h"
#include "device/apply_worker.h"
#include "device/discovery.h"
#include "device/fenn/dev_fenn_kb.h"
#include "device/fenn/fenn_convert.h"
#include "platform/base/clock.h"
#include "platform/base/msgbox.h"
#include "platform/hid/hid.h"
#include "platform/hid/sim/sim_host.h"
#include "sim/fenn/fenn_kb_emulator.h"
#include "tests/sim/sim_stats.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

using sim::SimRecord;

namespace {

constexpr const char* kLimitBox = "nMacroBufferSize > hwParam.nMacroBufferSize";

ST_KEYINFO Key(DWORD cls, DWORD code, DWORD macroId = 0, DWORD param = 0, BYTE mode = 0) {
    ST_KEYINFO k{};
    k.dwFunID = cls << 24 | code;
    k.dwMacroID = macroId;
    k.dwParam = param;
    k.nMode = mode;
    return k;
}
ST_KEYINFO Combo(BYTE mods, BYTE vk) { return Key(FUN_CLASS_KEY, 0, (DWORD)mods | (DWORD)vk << 8); }

DWORD Entry(const std::vector<BYTE>& m, int i) {
    return (DWORD)m[4 * i] | (DWORD)m[4 * i + 1] << 8 | (DWORD)m[4 * i + 2] << 16 | (DWORD)m[4 * i + 3] << 24;
}
void SetEntry(std::vector<BYTE>& m, int i, DWORD v) {
    for (int b = 0; b < 4; ++b) m[4 * i + b] = (BYTE)(v >> (8 * b));
}

// A macro in the store: events {code, flags, delay} (flags bit 0: press).
ST_MACRO* AddMacro(const char* name, const std::vector<ST_MACRO_ITEM>& items) {
    std::vector<BYTE> buf(MACRO_HEAD_SIZE + 12 * items.size(), 0);
    ST_MACRO* m = reinterpret_cast<ST_MACRO*>(buf.data());
    new_macro_data(name, m);
    m->nItemNum = (DWORD)items.size();
    for (size_t i = 0; i < items.size(); ++i) macro_items(m)[i] = items[i];
    return add_macro_data(MACRO_ROOT_ID, m);
}
// n press/release events of 2 bytes each.
std::vector<ST_MACRO_ITEM> ShortEvents(int n) {
    std::vector<ST_MACRO_ITEM> v;
    for (int i = 0; i < n; ++i) v.push_back(ST_MACRO_ITEM{(WORD)'A', (WORD)(i % 2 == 0 ? 1 : 0), 10, 0});
    return v;
}

class FennTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        base::RecordingMessageSink quiet;
        gDevList.Clear();
        scan_ini_folder(testing_support::SourceDir() + "/data/Dev/kb", &ReadDeviceIni, 1);
        for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
            if (d->szName == "Cedar 104F") {
                ReadKeyboardIni(kb_ini_path(d), d);
                cedar = d;
            }
    }
    static void TearDownTestSuite() {
        cedar = nullptr;
        gDevList.Clear();
    }

    void SetUp() override {
        ASSERT_NE(cedar, nullptr);
        ASSERT_NE(cedar->pVar, nullptr);
        saved = *cedar->pVar;
        boxes = std::make_unique<base::RecordingMessageSink>();
        gVar.GoWithNoDev = 0;
        hid::SetBackend(&host);
        ASSERT_TRUE(create_macro_root());
        Connect();
    }
    void TearDown() override {
        for (const std::string& e : emu->Records().ProtocolErrors()) ADD_FAILURE() << "protocol error: " << e;
        dev.reset();
        host.Clear();
        hid::SetBackend(nullptr);
        free_macro_tree();
        boxes.reset();
        *cedar->pVar = saved;
        gVar.GoWithNoDev = 0;
    }

    // A fresh keyboard and a device object on its three interfaces.
    void Connect(bool withMusic = true) {
        dev.reset();
        host.Clear();
        emu = std::make_shared<sim::FennKbEmulator>(sim::FennKbEmulator::Config{});
        node = host.Plug(emu);
        ASSERT_FALSE(node.empty());
        dev = std::make_shared<CDevFennKB>(cedar);
        ASSERT_EQ(hid::HidOpen(node + "&col01", &dev->m_hMain), hid::HidError::Ok);
        ASSERT_EQ(hid::HidOpen(node + "&col02", &dev->m_hCmd), hid::HidError::Ok);
        if (withMusic) {
            ASSERT_EQ(hid::HidOpen(node + "&col03", &dev->m_hMusic), hid::HidError::Ok);
        }
        make_profile(&profile, "Profile1", cedar);
    }
    std::vector<SimRecord> Sets() { return emu->Records().Of(SimRecord::SetFeature); }
    // The main-interface writes' (command, selector) in order.
    std::vector<std::pair<int, int>> Writes() {
        std::vector<std::pair<int, int>> out;
        for (const auto& r : Sets())
            if (r.bytes[0] == 6) out.push_back({r.bytes[1], r.bytes[2]});
        return out;
    }

    static ST_DEV* cedar;
    ST_DEVVAR saved{};
    base::ScopedVirtualClock clock;
    hid::sim::SimHost host;
    std::unique_ptr<base::RecordingMessageSink> boxes;
    testing_support::LogCapture logs;
    std::shared_ptr<sim::FennKbEmulator> emu;
    std::shared_ptr<CDevFennKB> dev;
    std::string node;
    ST_PROFILE profile;
};
ST_DEV* FennTest::cedar = nullptr;

}  // namespace

TEST(FennConvert, HardwareCodesOfTheTable) {
    const struct {
        ST_KEYINFO key;
        DWORD code;
    } cases[] = {
        {Key(FUN_CLASS_MOUSE, 17), 0xF0000007},
        {Key(FUN_CLASS_MOUSE, 18), 0xF2000007},
        {Key(FUN_CLASS_MOUSE, 19), 0xF1000007},
        {Key(FUN_CLASS_MOUSE, 21), 0xF4000007},
        {Key(FUN_CLASS_MOUSE, 22), fenn::NO_CODE},
        {Combo(0, 0xFA), 0x00000020},
        {Combo(0, 0xFB), 0x20010000},
        {Combo(0x01, 0), 0xE0000006},
        {Combo(0x40, 0), 0xE6000006},
        {Combo(0x08, 0), 0xE3000006},
        {Combo(0x80, 0), 0xE3000006},  // the right Windows key sends the left one's code
        {Combo(0x03, 0), 0},           // two modifiers alone have no code
        {Combo(0, 136), 0x83010004},
        {Combo(0x04, 155), 0x23020004},
        {Combo(0x02, 'A'), 0x04020000},  // usage 0x04, modifier byte 2
        {Key(FUN_CLASS_MEDIA, 33), 0x83010004},
        {Key(FUN_CLASS_SYSTEM, 42), 0x70000004},
        {Key(FUN_CLASS_MEDIA, 43), fenn::NO_CODE},
        {Key(FUN_CLASS_SYSTEM, 57), 0x2A020004},
        {Key(FUN_CLASS_ADVANCED, 67), 0x1D010000},
        {Key(FUN_CLASS_ADVANCED, 90), 0x4C050000},
        {Key(FUN_CLASS_ADVANCED, 162), 0},
        {Key(FUN_CLASS_ADVANCED, 96), fenn::NO_CODE},
        {Key(FUN_CLASS_DEVICE, 162), 0},
        {Key(FUN_CLASS_DEVICE, 173, 0, 0x12345678), 0x12345678},
        {Key(FUN_CLASS_DEVICE, 164), fenn::NO_CODE},
        {Key(FUN_CLASS_PARAM, 0, 0, 0x11223344), 0x11223344},
        {Key(FUN_CLASS_PARAM, 1, 0, 0x11223344), 0x44332211},
        {Key(0, 1), fenn::NO_CODE},
        {Key(7, 1), fenn::NO_CODE},
        {Key(10, 1), fenn::NO_CODE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.key.dwFunID << " " << c.key.dwMacroID);
        EXPECT_EQ(fenn::keyinfo_to_hardware_code(c.key), c.code);
    }
}

TEST_F(FennTest, MacroKeysAndDeviceMacros) {
    // press A 10 ms, release A 1 ms (at least 3), an unknown code (skipped), Shift held 250 ms.
    ST_MACRO* m = AddMacro("m", {{'A', 1, 10, 0}, {'A', 0, 1, 0}, {7, 1, 5, 0}, {160, 1, 250, 0}, {160, 0, 128, 0}});
    ASSERT_NE(m, nullptr);
    BYTE out[128];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(dev->StMacro_To_HdMacro(m, out), 18);
    const std::vector<BYTE> head = {0, 1, 0x0A, 0x04, 0x83, 0x04, 0x32, 0xE1, 0, 3, 0, 2, 0x9C, 0xE1, 0, 3, 0, 1};
    EXPECT_EQ(std::vector<BYTE>(out, out + 18), head);
    EXPECT_EQ(std::vector<BYTE>(out + 18, out + 128), std::vector<BYTE>(110, 0));
    EXPECT_EQ(logs.Count("StMacro_To_HdMacro: get wrong hid"), 1);
    EXPECT_EQ(dev->StMacro_To_HdMacro(m, nullptr), 0);

    // The macro key's code by its play mode; a missing macro has none.
    const ST_KEYINFO macroKey = Key(FUN_CLASS_MACRO, 0, m->dwID, 0, 0);
    EXPECT_EQ(dev->keyinfo_to_hardware_code(&macroKey, nullptr), 0x00010010u);
    EXPECT_EQ(fenn::keyinfo_to_hardware_code(Key(FUN_CLASS_MACRO, 0, m->dwID, 0, 2)), 0x00040010u);
    EXPECT_EQ(fenn::keyinfo_to_hardware_code(Key(FUN_CLASS_MACRO, 0, m->dwID, 0, 9)), 0x00000010u);
    EXPECT_EQ(fenn::keyinfo_to_hardware_code(Key(FUN_CLASS_MACRO, 0, 0x7777, 0, 0)), fenn::NO_CODE);
    EXPECT_EQ(logs.Count("keyinfo_to_hardware_code can't find macro id 0x7777"), 1);

    // 62 two-byte events fill the slot's 126 bytes; a 63rd is cut. The key page's space check
    // (sizes + 4 per macro against the macro memory) refuses the macro that does not fit.
    const struct {
        int events;
        int size;
        int used;
    } sizes[] = {{1, 128, 4}, {62, 128, 126}, {63, 4097, 126}, {100, 4097, 126}};
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.events);
        ST_MACRO* e = AddMacro("e", ShortEvents(c.events));
        EXPECT_EQ(dev->GetHdMacroSize(e), c.size);
        EXPECT_EQ(dev->StMacro_To_HdMacro(e, out), c.used);
    }
    // A 6-byte event needs an offset below 122.
    std::vector<ST_MACRO_ITEM> sixty = ShortEvents(59);  // ends at 120
    sixty.push_back({'B', 1, 200, 0});
    EXPECT_EQ(dev->GetHdMacroSize(AddMacro("six", sixty)), 128);
    sixty.insert(sixty.begin(), {'B', 1, 10, 0});  // ends at 122: the long event is cut
    EXPECT_EQ(dev->GetHdMacroSize(AddMacro("six2", sixty)), 4097);
}

TEST_F(FennTest, ReportsOfEachTransfer) {
    std::vector<BYTE> matrix(1024);
    for (int i = 0; i < 1024; ++i) matrix[i] = (BYTE)(i * 7);
    ASSERT_EQ(dev->SetKeyMatrix(matrix.data()), 1);
    BYTE block[254];
    std::memset(block, 0x5C, sizeof block);
    ASSERT_EQ(dev->SetProfile(block), 1);
    std::vector<SimRecord> s = Sets();
    ASSERT_EQ(s.size(), 2u);
    std::vector<BYTE> expect(1032, 0);
    expect[0] = 6;
    expect[1] = 0x04;
    expect[2] = 0xD4;
    expect[4] = 0x40;
    std::memcpy(&expect[8], matrix.data(), 1024);
    EXPECT_EQ(s[0].bytes, expect);
    std::fill(expect.begin(), expect.end(), 0);
    expect[0] = 6;
    expect[1] = 0x03;
    expect[2] = 0xB6;
    std::fill(expect.begin() + 8, expect.begin() + 8 + 254, 0x5C);
    EXPECT_EQ(s[1].bytes, expect);

    // A read: the 7-byte request on the command interface, 25 ms, the fetch on the main one.
    emu->Records().Clear();
    std::vector<BYTE> back(1024);
    ASSERT_EQ(dev->GetKeyMatrix(back.data()), 1);
    EXPECT_EQ(back, matrix);
    std::vector<SimRecord> all = emu->Records().Records();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].bytes, (std::vector<BYTE>{5, 0x84, 0xD4, 0, 0, 0, 0}));
    EXPECT_EQ(all[1].kind, SimRecord::GetFeature);
    EXPECT_EQ(all[1].bytes.size(), 1032u);
    EXPECT_GE(all[1].timeUs - all[0].timeUs, 25000);

    // The device code: 9 bytes out, 8 bytes in, on the command interface.
    const BYTE code[6] = {0x43, 0x45, 0x44, 0x00, 0x01, 0x02};
    emu->SetCode(code);
    emu->Records().Clear();
    BYTE got[6] = {};
    ASSERT_EQ(dev->GetPassword(got, dev->m_hCmd), 1);
    EXPECT_EQ(std::vector<BYTE>(got, got + 6), std::vector<BYTE>(code, code + 6));
    all = emu->Records().Records();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].bytes, (std::vector<BYTE>{5, 0x05, 0x81, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(all[1].bytes.size(), 8u);

    // Colour table: at most 1024 bytes; its read must echo 0x88.
    BYTE table[1025] = {1, 2, 3};
    EXPECT_EQ(dev->SetLedRgbTab(table, 1025), 0);
    ASSERT_EQ(dev->SetLedRgbTab(table, 3), 1);
    BYTE read[3] = {};
    ASSERT_EQ(dev->GetLedRgbTab(read, 3), 1);
    EXPECT_EQ(std::vector<BYTE>(read, read + 3), (std::vector<BYTE>{1, 2, 3}));
    emu->Faults().wrongEchoAt = 3;  // the third block read of this keyboard
    EXPECT_EQ(dev->GetLedRgbTab(read, 3), 0);
}

// A refused report is sent again 200 ms after each refusal, three tries in all; a block write
// whose three tries are refused fails and stores nothing.
TEST_F(FennTest, ARefusedReportIsSentAgainAfter200MsUpToThreeTries) {
    std::vector<BYTE> matrix(1024);
    for (int i = 0; i < 1024; ++i) matrix[i] = (BYTE)(i * 5 + 1);
    struct Case {
        int refusals;  // of the write's first report on
        int result;
        size_t sends;
    } cases[] = {{1, 1, 2}, {2, 1, 3}, {3, 0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusals);
        Connect();
        logs.Clear();
        emu->Faults().refuseAt = 1;
        emu->Faults().refuseRun = c.refusals;
        EXPECT_EQ(dev->SetKeyMatrix(matrix.data()), c.result);
        const std::vector<SimRecord> s = Sets();
        ASSERT_EQ(s.size(), c.sends);
        for (size_t i = 1; i < s.size(); ++i) {
            EXPECT_EQ(s[i].bytes, s[0].bytes) << i;
            EXPECT_GE(s[i].timeUs - s[i - 1].timeUs, 200000) << i;
            EXPECT_LT(s[i].timeUs - s[i - 1].timeUs, 250000) << i;
        }
        EXPECT_EQ(emu->WritesOf(0x04), c.result);
        EXPECT_EQ(emu->KeyMatrix() == matrix, c.result == 1);
        EXPECT_EQ(logs.CountPrefix("SendCommand Err="), c.result == 1 ? 0 : 1);
    }
}

TEST_F(FennTest, MusicFramesAreOne382ByteReport) {
    std::vector<BYTE> data(378);
    for (size_t i = 0; i < data.size(); ++i) data[i] = (BYTE)(i + 1);
    ASSERT_EQ(dev->SetRealData(data.data(), 378, 0), 1);
    std::vector<SimRecord> s = Sets();
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(s[0].bytes.size(), 382u);
    EXPECT_EQ(std::vector<BYTE>(s[0].bytes.begin(), s[0].bytes.begin() + 4), (std::vector<BYTE>{8, 0x0A, 0x7A, 0x01}));
    EXPECT_EQ(emu->LastMusicFrame(), data);
    // A short frame is padded with zeros; 379 bytes and no data are refused and nothing is sent.
    ASSERT_EQ(dev->SetRealData(data.data(), 10, 0), 1);
    std::vector<BYTE> padded(378, 0);
    std::copy(data.begin(), data.begin() + 10, padded.begin());
    EXPECT_EQ(emu->LastMusicFrame(), padded);
    std::vector<BYTE> big(379, 1);
    EXPECT_EQ(dev->SetRealData(big.data(), 379, 0), 0);
    EXPECT_EQ(dev->SetRealData(nullptr, 10, 0), 0);
    EXPECT_EQ(Sets().size(), 2u);
    // One try only; without a music interface nothing is sent.
    emu->Faults().unplugAtReport = 3;
    EXPECT_EQ(dev->SetRealData(data.data(), 378, 0), 0);
    EXPECT_EQ(Sets().size(), 3u);
    EXPECT_EQ(logs.CountPrefix("SendMusicData Err="), 1);
    Connect(false);
    EXPECT_EQ(dev->SetRealData(data.data(), 378, 0), 0);
    EXPECT_TRUE(Sets().empty());
}

TEST_F(FennTest, WholeProfileIsWrittenAndReadBack) {
    const ST_DEVVAR& v = *cedar->pVar;
    // The keyboard's Fn key (matrix index 120 is free on this model) refers to Fn entry 3; the
    // key at matrix index 30 sits under an Fn reference too.
    std::vector<BYTE> kbMatrix(1024, 0);
    SetEntry(kbMatrix, 30, 0x03000002);
    emu->SetKeyMatrix(kbMatrix);
    const std::vector<BYTE> kbProfile = emu->ProfileBlock();

    ST_MACRO* m1 = AddMacro("one", {{'A', 1, 10, 0}, {'A', 0, 10, 0}});
    ST_MACRO* m2 = AddMacro("two", {{'B', 1, 10, 0}});
    int k30 = -1, kMacro1 = -1, kMacro2 = -1;
    for (int k = 0; k < fenn::MATRIX_KEYS; ++k) {
        if (!v.stKeyInfo[0][k].dwFunID) continue;
        const int i = v.stKeyInfo[0][k].nMatrix;
        if (i == 30) k30 = k;
        if (i == 40) kMacro1 = k;
        if (i == 41) kMacro2 = k;
    }
    ASSERT_GE(k30, 0);
    ASSERT_GE(kMacro1, 0);
    ASSERT_GE(kMacro2, 0);
    profile.key[0][kMacro1] = Key(FUN_CLASS_MACRO, 0, m1->dwID, 0, 1);
    profile.key[0][kMacro2] = Key(FUN_CLASS_MACRO, 0, m2->dwID, 0, 0);
    ST_KBLIGHT& kb = profile.kb;
    kb.nLedIndex = 2;
    kb.nColorSet = 1;
    kb.bSleepOff = 0;
    kb.nSleepIndex = 4;
    kb.led[0] = ST_LEDPARAM{1, 2, 0, 1, {0x00112233}, 0, {}};
    kb.led[1] = ST_LEDPARAM{0, 3, 1, 0, {0x00445566, 0x00778899}, 0, {}};
    kb.led[12] = ST_LEDPARAM{3, 0, 0, 2, {}, 0, {}};

    ASSERT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, APPLY_WHOLE_PROFILE, 0), 1);
    EXPECT_TRUE(boxes->Messages().empty());
    EXPECT_EQ(dev->m_bApplying.load(), 0);
    EXPECT_EQ(simtest::OnlyStats(*emu).pace, 0);  // the macro blocks and the rest 50 ms apart

    // Order: matrix read, macro block, matrix, profile read, colour table, profile.
    EXPECT_EQ(Writes(), (std::vector<std::pair<int, int>>{{0x05, 0xDC}, {0x04, 0xD4}, {0x08, 0xB8}, {0x03, 0xB6}}));

    // The key matrix: every key's code at its matrix index; the key under the Fn reference has
    // its code in Fn entry 135 and the reference stays; the macro keys name their macros.
    const std::vector<BYTE> matrix = emu->KeyMatrix();
    for (int k = 0; k < fenn::MATRIX_KEYS; ++k) {
        const ST_KEYINFO& key = profile.key[0][k];
        if (!key.dwFunID || k == k30 || k == kMacro1 || k == kMacro2) continue;
        SCOPED_TRACE(k);
        EXPECT_EQ(Entry(matrix, v.stKeyInfo[0][k].nMatrix), fenn::keyinfo_to_hardware_code(key));
    }
    EXPECT_EQ(Entry(matrix, 30), 0x03000002u);
    EXPECT_EQ(Entry(matrix, 135), fenn::keyinfo_to_hardware_code(profile.key[0][k30]));
    EXPECT_EQ(Entry(matrix, 40), 0x00020010u);
    EXPECT_EQ(Entry(matrix, 41), 0x01010010u);
    const std::vector<BYTE> macros = emu->MacroBlock(0);
    EXPECT_EQ(std::vector<BYTE>(macros.begin(), macros.begin() + 6), (std::vector<BYTE>{0, 1, 0x0A, 0x04, 0x8A, 0x04}));
    EXPECT_EQ(std::vector<BYTE>(macros.begin() + 128, macros.begin() + 132), (std::vector<BYTE>{0, 1, 0x0A, 0x05}));
    EXPECT_EQ(std::vector<BYTE>(macros.begin() + 256, macros.end()), std::vector<BYTE>(768, 0));

    // The profile block: the keyboard's bytes kept, the profile's fields set.
    const std::vector<BYTE> block = emu->ProfileBlock();
    ASSERT_EQ(block.size(), 254u);
    const int listed = 13;  // rows 0-13 of the definition but row 11 (LedMask)
    ASSERT_EQ(fenn::listed_effect_count(v), listed);
    std::vector<BYTE> expect = kbProfile;
    expect[12] = 0;
    expect[13] = v.LedOpt[2].nMode;
    expect[14] = (BYTE)(v.StartGp + 1);
    expect[25] = v.SleepHW[4];
    expect[28] = expect[29] = 0xFF;
    for (int i = 0; i < listed; ++i) {
        const ST_LEDPARAM& row = kb.led[i];
        expect[30 + 2 * i] = row.bOption ? v.RandomVal : row.nDirection;
        expect[31 + 2 * i] = (BYTE)(v.SpeedHW[row.nSpeed] << 4 | (v.LightHW[row.nLight] & 0x0F));
    }
    EXPECT_EQ(block, expect);
    EXPECT_EQ(block[30], 1);                   // row 0: its direction
    EXPECT_EQ(block[32], 7);                   // row 1: option set, RandomVal
    EXPECT_EQ(block[31], (BYTE)(2 << 4 | 3));  // speed step 1 -> 2, brightness step 2 -> 3

    // The colour table: entry 0 zero, one entry per listed effect, channels by RGBIndex (2,1,0).
    std::vector<SimRecord> tab;
    for (const auto& r : Sets())
        if (r.bytes[0] == 6 && r.bytes[1] == 0x08) tab.push_back(r);
    ASSERT_EQ(tab.size(), 1u);
    const std::vector<BYTE>& t = tab[0].bytes;
    EXPECT_EQ(std::vector<BYTE>(t.begin() + 8, t.begin() + 8 + 21), std::vector<BYTE>(21, 0));
    EXPECT_EQ(std::vector<BYTE>(t.begin() + 29, t.begin() + 32), (std::vector<BYTE>{0x11, 0x22, 0x33}));
    EXPECT_EQ(std::vector<BYTE>(t.begin() + 50, t.begin() + 56),
              (std::vector<BYTE>{0x44, 0x55, 0x66, 0x77, 0x88, 0x99}));
    EXPECT_EQ(std::vector<BYTE>(t.begin() + 8 + 21 * (listed + 1), t.end()),
              std::vector<BYTE>(1024 - 21 * (listed + 1), 0));
    // The per-key planes are not sent for an effect that is not the per-key one.
    EXPECT_EQ(emu->WritesOf(0x09), 0);
}

TEST_F(FennTest, PackedDirectionsAndPerKeyPlanes) {
    ST_DEVVAR& v = *cedar->pVar;
    v.DuduvavIndex = 3;
    v.LedOpt[3].bShowDirection = 1;
    v.nListEffectNum = 2;  // as a lighting page counted it
    profile.kb.nLedIndex = 3;
    profile.kb.led[0] = ST_LEDPARAM{0, 0, 1, 2, {}, 0, {}};  // option: RandomVal 7, direction 2
    profile.kb.led[1] = ST_LEDPARAM{0, 0, 0, 0x13, {}, 0, {}};
    int keyA = -1;
    for (int k = 0; k < KB_MAX_KEYS; ++k)
        if (v.stKeyInfo[0][k].dwFunID && v.stKeyInfo[0][k].nLed == 40) keyA = k;
    ASSERT_GE(keyA, 0);
    for (int g = 0; g < 5; ++g) profile.kb.clrKey[g][keyA] = RGB(10 + g, 20 + g, 30 + g);

    ASSERT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, 0x52, 0), 1);
    const std::vector<BYTE> block = emu->ProfileBlock();
    EXPECT_EQ(block[12], 1);
    EXPECT_EQ(block[30], 0x87);  // 7 in the low bits, bit 7 for direction 2
    EXPECT_EQ(block[32], 0x03);
    EXPECT_EQ(block[34], emu->ProfileBlock()[34]);
    // No colour table with the per-key effect; the planes go once per group, growing.
    EXPECT_EQ(emu->WritesOf(0x08), 0);
    EXPECT_EQ(emu->WritesOf(0x09), 10);
    const std::vector<BYTE> planes = emu->LedPlanes();
    for (int g = 0; g < 5; ++g) {
        SCOPED_TRACE(g);
        // GameRGBIndex 2,1,0: red in the third plane.
        EXPECT_EQ(planes[g * 378 + 2 * 126 + 40], 10 + g);
        EXPECT_EQ(planes[g * 378 + 1 * 126 + 40], 20 + g);
        EXPECT_EQ(planes[g * 378 + 0 * 126 + 40], 30 + g);
    }
    EXPECT_EQ(std::vector<BYTE>(planes.begin() + 1890, planes.end()), std::vector<BYTE>(158, 0));
}

TEST_F(FennTest, MacroLimits) {
    const ST_DEVVAR& v = *cedar->pVar;
    std::vector<int> keys;
    for (int k = 0; k < fenn::MATRIX_KEYS; ++k)
        if (v.stKeyInfo[0][k].dwFunID && v.stKeyInfo[0][k].nMatrix < fenn::MATRIX_KEYS) keys.push_back(k);
    ASSERT_GE(keys.size(), 33u);
    auto assign = [&](int n) {
        make_profile(&profile, "Profile1", cedar);
        for (int i = 0; i < n; ++i) {
            ST_MACRO* m = AddMacro(("m" + std::to_string(i)).c_str(), {{(WORD)('A' + i % 26), 1, 10, 0}});
            profile.key[0][keys[i]] = Key(FUN_CLASS_MACRO, 0, m->dwID, 0, 0);
        }
    };
    // Twelve macros: two blocks, the second with four macros and 512 zero bytes.
    assign(12);
    ASSERT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, APPLY_KEYS, 0), 1);
    EXPECT_EQ(Writes(), (std::vector<std::pair<int, int>>{{0x05, 0xDC}, {0x05, 0xE0}, {0x04, 0xD4}}));
    const std::vector<BYTE> second = emu->MacroBlock(1);
    EXPECT_EQ(second[3 * 128 + 1], 1);
    EXPECT_EQ(std::vector<BYTE>(second.begin() + 512, second.end()), std::vector<BYTE>(512, 0));
    EXPECT_EQ(Entry(emu->KeyMatrix(), v.stKeyInfo[0][keys[11]].nMatrix), 0x0B010010u);

    // 32 macros fill the four blocks; a 33rd would play the first: the apply fails, nothing of
    // the keys is written, and the box says why.
    Connect();
    assign(32);
    ASSERT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, APPLY_KEYS, 0), 1);
    EXPECT_EQ(emu->WritesOf(0x05), 4);
    EXPECT_FALSE(boxes->Saw(kLimitBox));
    Connect();
    assign(33);
    EXPECT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, APPLY_KEYS, 0), 0);
    EXPECT_TRUE(boxes->Saw(kLimitBox));
    EXPECT_EQ(logs.Count("Err: no buffer id to assign!!"), 1);
    EXPECT_TRUE(Writes().empty());

    // A macro longer than its slot would be cut: the apply fails the same way.
    Connect();
    boxes->Clear();
    make_profile(&profile, "Profile1", cedar);
    profile.key[0][keys[0]] = Key(FUN_CLASS_MACRO, 0, AddMacro("long", ShortEvents(63))->dwID, 0, 0);
    EXPECT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, APPLY_KEYS, 0), 0);
    EXPECT_TRUE(boxes->Saw(kLimitBox));
    EXPECT_TRUE(Writes().empty());
}

TEST_F(FennTest, UnplugAtEveryReportOfAnApply) {
    profile.key[0][0] = Key(FUN_CLASS_MACRO, 0, AddMacro("m", {{'A', 1, 10, 0}})->dwID, 0, 0);
    ASSERT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, APPLY_WHOLE_PROFILE, 0), 1);
    const int reports = (int)Sets().size();
    ASSERT_EQ(reports, 6);  // matrix read request, macro block, matrix, profile read request, colour table, profile
    for (int n = 1; n <= reports; ++n) {
        SCOPED_TRACE(n);
        Connect();
        profile.key[0][0] = Key(FUN_CLASS_MACRO, 0, AddMacro("m", {{'A', 1, 10, 0}})->dwID, 0, 0);
        emu->Faults().unplugAtReport = n;
        const int64_t start = base::GetClock().NowUs();
        EXPECT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, APPLY_WHOLE_PROFILE, 0), 0);
        // The failed transfer is given up after its three tries (the retries never reach the
        // keyboard that left); nothing more is sent.
        EXPECT_EQ((int)Sets().size(), n);
        EXPECT_EQ(logs.CountPrefix("SendCommand Err="), n);
        EXPECT_LT(base::GetClock().NowUs() - start, 2000000);
        EXPECT_EQ(dev->m_bApplying.load(), 0);
    }
    // With GoWithNoDev the apply goes on past the unplug and reports success.
    gVar.GoWithNoDev = 1;
    Connect();
    emu->Faults().unplugAtReport = 1;
    EXPECT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, APPLY_WHOLE_PROFILE, 0), 1);
}

TEST_F(FennTest, DiscoveryTakesTheThreeInterfaces) {
    dev.reset();
    host.Clear();
    emu = std::make_shared<sim::FennKbEmulator>(sim::FennKbEmulator::Config{});
    const BYTE code[6] = {0x43, 0, 0, 0, 0x00, 0x07};
    emu->SetCode(code);
    node = host.Plug(emu);
    EnumHidDevices();
    auto find = [&](const BYTE* psd) {
        std::memcpy(cedar->nPsd, psd, 6);
        auto d = std::make_shared<CDevFennKB>(cedar);
        int32_t r = d->FindHIDDevice();
        return std::make_pair(r, d);
    };
    const BYTE none[6] = {}, otherLow[6] = {0, 9, 9, 9, 0, 0}, wrong[6] = {0x43, 0, 0, 0, 0, 0x08};
    for (const BYTE* psd : {none, otherLow, code}) {
        auto [r, d] = find(psd);
        ASSERT_EQ(r, 1);
        EXPECT_NE(d->m_hMain, 0);
        EXPECT_NE(d->m_hCmd, 0);
        EXPECT_NE(d->m_hMusic, 0);
        EXPECT_EQ(d->GetHandle(), d->m_hMain);
        EXPECT_EQ(d->GetPath(), node + "&col01");
        EXPECT_EQ(d->m_bWireless, LINK_WIRED);
        EXPECT_EQ(d->m_nVer, 0x0100);
    }
    EXPECT_EQ(logs.CountPrefix("CDevFennKB::FindHIDDevice for Cedar 104F, hDev="), 3);
    EXPECT_EQ(logs.Count("FW Version=0x100"), 3);
    auto [r, d] = find(wrong);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(d->m_hMain, 0);
    EXPECT_EQ(logs.CountPrefix("Psd unmatch: gVar.nPsd=43,0,0,0,0,8, nDevPsd=43,0,0,0,0,7"), 1);
    std::memset(cedar->nPsd, 0, 6);
    emu->Records().Clear();
}
