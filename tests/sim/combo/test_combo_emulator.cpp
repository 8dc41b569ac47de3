// The combo receiver emulator on its own: what each member answers, the notifications, the
// reports it refuses, and the Fir pair of the receivers scenario.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/base/clock.h"
#include "platform/hid/hid.h"
#include "platform/hid/sim/sim_host.h"
#include "sim/combo/combo_emulator.h"
#include "sim/scenario.h"
#include "tests/support/test_support.h"

using sim::ComboEmulator;

namespace {

std::vector<BYTE> Report(std::initializer_list<int> head) {
    std::vector<BYTE> r(20, 0);
    size_t i = 0;
    for (int b : head) r[i++] = (BYTE)b;
    r[19] = ComboEmulator::Sum(r.data());
    return r;
}

class ComboEmu : public testing::Test {
protected:
    void SetUp() override {
        hid::SetBackend(&host);
        ComboEmulator::Config c;
        c.kbCode[0] = 0x11;
        c.msCode[0] = 0x22;
        c.msOnline = false;
        emu = std::make_shared<ComboEmulator>(c);
        node = host.Plug(emu);
        ASSERT_EQ(hid::HidOpen(node + "&col01", &h), hid::HidError::Ok);
    }
    void TearDown() override {
        hid::HidClose(h);
        host.Clear();
        hid::SetBackend(nullptr);
    }
    // Sends a report; the input reports that follow at once.
    std::vector<std::vector<BYTE>> Send(const std::vector<BYTE>& r) {
        EXPECT_EQ(hid::HidWrite(h, r.data(), r.size()), hid::HidError::Ok);
        return Drain();
    }
    // A whole block in 14-byte packages; the answers.
    std::vector<std::vector<BYTE>> SendBlock(BYTE cmd, BYTE sub, const std::vector<BYTE>& data) {
        std::vector<std::vector<BYTE>> out;
        const size_t packages = (data.size() + 13) / 14;
        for (size_t p = 0; p < packages; ++p) {
            std::vector<BYTE> r(20, 0);
            const size_t n = std::min<size_t>(14, data.size() - p * 14);
            r[0] = 0x15;
            r[1] = cmd;
            r[2] = (BYTE)packages;
            r[3] = (BYTE)p;
            r[4] = (BYTE)(sub << 4 | n);
            std::memcpy(&r[5], data.data() + p * 14, n);
            r[19] = ComboEmulator::Sum(r.data());
            for (auto& a : Send(r)) out.push_back(a);
        }
        return out;
    }
    std::vector<std::vector<BYTE>> Drain() {
        std::vector<std::vector<BYTE>> out;
        for (;;) {
            BYTE b[20] = {0x15};
            size_t got = 0;
            if (hid::HidRead(h, b, 20, 0, &got) != hid::HidError::Ok) return out;
            out.emplace_back(b, b + 20);
        }
    }

    base::ScopedVirtualClock clock;
    hid::sim::SimHost host;
    std::shared_ptr<ComboEmulator> emu;
    std::string node;
    hid::HidHandle h = 0;
};

}  // namespace

TEST_F(ComboEmu, TheReceiverAndEachMemberAnswerTheirOwnCommands) {
    // The online question: keyboard byte, mouse byte.
    auto a = Send(Report({0x15, 0x07, 1, 0, 0}));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0][5], 1);
    EXPECT_EQ(a[0][6], 0);
    // The keyboard's code; the mouse is off and answers nothing.
    a = Send(Report({0x15, 0x05, 1, 0, 0}));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0][4], 6);
    EXPECT_EQ(a[0][5], 0x11);
    EXPECT_TRUE(Send(Report({0x15, 0x15, 1, 0, 0})).empty());
    // Switched on: a notification with the member in byte 3, then it answers.
    emu->SetMemberOn(ComboEmulator::kMouse, true);
    a = Drain();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0], Report({0x15, 0x0A, 0, 1, 0, 2, 1}));
    a = Send(Report({0x15, 0x15, 1, 0, 0}));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0][5], 0x22);
    // The mouse's matrix (0x11, 20 keys) and the keyboard's (0x01) are apart.
    std::vector<BYTE> layer(80, 9);
    a = SendBlock(0x11, 1, layer);
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(a[5], Report({0x15, 0x11, 6, 5, 0}));
    EXPECT_EQ(emu->Matrix(ComboEmulator::kMouse, 1)[0], 9);
    EXPECT_EQ(emu->Matrix(ComboEmulator::kKeyboard, 1)[0], 0);
    // This handle read the mouse's code last: it is the mouse's, and a keyboard block through it
    // is refused with the error bit.
    a = Send(Report({0x15, 0x04, 1, 0, 0x01, 7}));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0][2], 0x81);
    ASSERT_EQ(emu->Records().ProtocolErrors().size(), 1u);
    emu->Records().Clear();
    // The mouse's general block reads in 29 packages.
    a = Send(Report({0x15, 0x54, 1, 0, 0}));
    ASSERT_EQ(a.size(), 29u);
    EXPECT_EQ(a[0][5], 100);
    EXPECT_EQ(a[28][4], 400 - 28 * 14);
    // The keyboard's on-board answer looks like a notification (byte 1 = 0x0A); the handle is
    // the keyboard's again once it read the keyboard's code.
    Send(Report({0x15, 0x05, 1, 0, 0}));
    a = Send(Report({0x15, 0x0A, 1, 0, 0x01, 2}));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0][1], 0x0A);
    EXPECT_EQ(emu->OnBoard(ComboEmulator::kKeyboard), 2);
    EXPECT_TRUE(emu->Records().ProtocolErrors().empty());
}

TEST_F(ComboEmu, ReportsTheMemberWouldRefuseAreRecordedAndAnsweredWithTheErrorBit) {
    struct Case {
        const char* name;
        std::vector<BYTE> report;
        bool answered;
    } cases[] = {
        {"wrong sum",
         [] {
             auto r = Report({0x15, 0x01, 1, 0, 0x01, 1});
             r[19] ^= 1;
             return r;
         }(),
         true},
        {"data past the count", Report({0x15, 0x01, 1, 0, 0x01, 1, 2}), true},
        {"unknown command", Report({0x15, 0x33, 1, 0, 0x01, 1}), true},
        {"sub-command out of range", Report({0x15, 0x11, 1, 0, 0x41, 1}), true},
        {"general block of the wrong size", Report({0x15, 0x14, 1, 0, 0x01, 1}), true},
        {"out of order", Report({0x15, 0x01, 2, 1, 0x01, 1}), true},
        {"read with data", Report({0x15, 0x44, 1, 0, 0x01, 1}), true},
    };
    emu->SetMemberOn(ComboEmulator::kMouse, true);
    Drain();
    size_t errors = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = Send(c.report);
        ASSERT_EQ(a.size(), c.answered ? 1u : 0u);
        if (c.answered) {
            EXPECT_EQ(a[0][2] & 0x80, 0x80);
        }
        EXPECT_EQ(emu->Records().ProtocolErrors().size(), ++errors);
    }
    EXPECT_EQ(emu->Matrix(ComboEmulator::kKeyboard, 0)[0], 0);  // nothing of it stored
}

TEST_F(ComboEmu, StatsKeepEachMembersBlocksAndMemoryApart) {
    using Blocks = std::map<BYTE, int>;
    auto stats = [&] {
        auto all = emu->Stats();
        EXPECT_EQ(all.size(), 2u);
        if (all.size() != 2) all.resize(2);
        EXPECT_EQ(all[0].member, "keyboard");
        EXPECT_EQ(all[1].member, "mouse");
        return all;
    };
    const auto fresh = stats();
    EXPECT_TRUE(fresh[0].blocks.empty() && fresh[1].blocks.empty());
    // The mouse is off: its matrix write is lost and counts nothing.
    const std::vector<BYTE> kbLayer(512, 9), msLayer(80, 9);
    SendBlock(0x11, 1, msLayer);
    EXPECT_EQ(stats()[1].memory, fresh[1].memory);
    emu->SetMemberOn(ComboEmulator::kMouse, true);
    Drain();
    // The keyboard's matrix and colour group are the keyboard's; the mouse's matrix is the mouse's.
    SendBlock(0x01, 1, kbLayer);
    Send(Report({0x15, 0x02, 1, 0, 0x01, 5}));  // refused: a group is 378 bytes
    auto now = stats();
    EXPECT_NE(now[0].memory, fresh[0].memory);
    EXPECT_EQ(now[1].memory, fresh[1].memory);
    EXPECT_EQ(now[0].blocks, (Blocks{{0x01, 1}}));
    SendBlock(0x11, 1, msLayer);
    Send(Report({0x15, 0x1A, 1, 0, 0x01, 3}));
    auto later = stats();
    EXPECT_EQ(later[0].memory, now[0].memory);
    EXPECT_NE(later[1].memory, fresh[1].memory);
    EXPECT_EQ(later[1].blocks, (Blocks{{0x11, 1}, {0x1A, 1}}));
    // A read changes neither.
    Send(Report({0x15, 0x51, 1, 0, 0x10}));
    auto read = stats();
    EXPECT_EQ(read[0].memory, later[0].memory);
    EXPECT_EQ(read[1].memory, later[1].memory);
    EXPECT_EQ(read[1].blocks, later[1].blocks);
}

TEST(ComboScenario, TheReceiversScenarioHoldsTheFirPairOnOneReceiver) {
    std::string errors;
    auto devs = sim::ReadScenario(testing_support::SourceDir() + "/sim/scenarios/receivers.ini", &errors);
    EXPECT_EQ(errors, "");
    int combos = 0;
    for (auto& d : devs) {
        if (d.family != "combo") continue;
        ++combos;
        ASSERT_EQ(d.interfaces.size(), 1u);
        auto* rx = dynamic_cast<ComboEmulator*>(d.interfaces[0].get());
        ASSERT_NE(rx, nullptr);
        EXPECT_EQ(rx->Pid(), 0x0007);
        EXPECT_TRUE(rx->MemberOn(ComboEmulator::kKeyboard));
        EXPECT_TRUE(rx->MemberOn(ComboEmulator::kMouse));
    }
    EXPECT_EQ(combos, 1);
    // Values out of range are refused with a reason.
    const std::string text = "[Bad]\nFamily=combo\nKbCode=1,2,3\n";
    base::IniDoc doc = base::IniDoc::FromBytes(std::vector<uint8_t>(text.begin(), text.end()));
    errors.clear();
    EXPECT_TRUE(sim::ReadScenarioDoc(doc, &errors).empty());
    EXPECT_NE(errors.find("KbCode needs 6 bytes"), std::string::npos);
}
