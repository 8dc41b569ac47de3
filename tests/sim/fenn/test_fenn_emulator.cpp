// The Fenn keyboard emulator on its own: its collections as the host enumerates them, the requests
// it takes and those it refuses, and its fault knobs.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/base/clock.h"
#include "platform/hid/hid.h"
#include "platform/hid/sim/sim_host.h"
#include "sim/fenn/fenn_kb_emulator.h"
#include "sim/scenario.h"
#include "tests/sim/sim_stats.h"
#include "tests/support/test_support.h"

namespace {

class FennEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        emu = std::make_shared<sim::FennKbEmulator>(sim::FennKbEmulator::Config{});
        node = host.Plug(emu);
        ASSERT_FALSE(node.empty());
    }
    std::vector<BYTE> MainReport(BYTE cmd, BYTE sel, BYTE marker, size_t dataLen, BYTE fill) {
        std::vector<BYTE> r(1032, 0);
        r[0] = 6;
        r[1] = cmd;
        r[2] = sel;
        r[4] = marker;
        for (size_t i = 0; i < dataLen; ++i) r[8 + i] = fill;
        return r;
    }
    hid::HidError Set(const std::vector<BYTE>& r) { return emu->OnSetFeature(r.data(), r.size()); }
    hid::HidError Get(std::vector<BYTE>& r) { return emu->OnGetFeature(r.data(), r.size()); }
    size_t Errors() { return emu->Records().ProtocolErrors().size(); }

    base::ScopedVirtualClock clock;
    hid::sim::SimHost host;
    std::shared_ptr<sim::FennKbEmulator> emu;
    std::string node;
};

}  // namespace

TEST_F(FennEmulator, OneNodeWithThreeVendorCollections) {
    std::vector<hid::HidDeviceInfo> all = host.Enumerate();
    ASSERT_EQ(all.size(), 4u);
    const struct {
        WORD page;
        UINT feature;
        UINT input;
    } want[] = {{0xFF00, 1032, 0}, {0xFF00, 6, 0}, {0xFF00, 382, 0}, {0x000C, 0, 3}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i].usagePage, want[i].page);
        EXPECT_EQ(all[i].usage, 1);
        EXPECT_EQ(all[i].featureLen, want[i].feature);
        EXPECT_EQ(all[i].inputLen, want[i].input);
        EXPECT_EQ(all[i].pid, 0x0003);
    }
}

TEST_F(FennEmulator, AcceptsTheBlocksAndReadsAndRefusesTheRest) {
    ASSERT_EQ(Set(MainReport(0x04, 0xD4, 0x40, 1024, 0x11)), hid::HidError::Ok);
    ASSERT_EQ(Set(MainReport(0x05, 0xE8, 0x40, 1024, 0x22)), hid::HidError::Ok);
    ASSERT_EQ(Set(MainReport(0x03, 0xB6, 0x00, 254, 0x33)), hid::HidError::Ok);
    EXPECT_EQ(emu->MacroBlock(3), std::vector<BYTE>(1024, 0x22));
    EXPECT_EQ(emu->ProfileBlock(), std::vector<BYTE>(254, 0x33));
    EXPECT_EQ(Errors(), 0u);

    // Refused: each breaks one rule, and each leaves a protocol error.
    std::vector<std::vector<BYTE>> bad = {
        MainReport(0x04, 0xD5, 0x40, 1024, 1),  // selector
        MainReport(0x04, 0xD4, 0x00, 1024, 1),  // marker
        MainReport(0x03, 0xB6, 0x00, 255, 1),   // data past the profile block
        MainReport(0x07, 0xB6, 0x00, 1, 1),     // command
        std::vector<BYTE>(1031, 6),             // length
        {5, 0x84, 0xD4, 0, 0, 0},               // the declared 6 bytes are not a request
        {5, 0x04, 0xD4, 0, 0, 0, 0},            // read without bit 7
        {5, 0x85, 0xDC, 0, 0, 0, 0},            // macros cannot be read
        {5, 0x05, 0x81, 0, 0, 0, 0, 0, 1},      // code request with a non-zero byte
        {8, 0x0A, 0x7A, 0x01},                  // short music frame
        {7, 0, 0},                              // unknown report id
    };
    std::vector<BYTE> r = MainReport(0x04, 0xD4, 0x40, 1024, 1);
    r[5] = 1;  // reserved byte
    bad.push_back(r);
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Set(bad[i]), hid::HidError::IoError);
        EXPECT_EQ(Errors(), i + 1);
    }
    EXPECT_EQ(emu->KeyMatrix(), std::vector<BYTE>(1024, 0x11));

    // A fetch without a request, and one before the answer is ready, are refused.
    std::vector<BYTE> reply(1032, 0);
    reply[0] = 6;
    const size_t before = Errors();
    EXPECT_EQ(Get(reply), hid::HidError::IoError);
    ASSERT_EQ(Set({5, 0x84, 0xD4, 0, 0, 0, 0}), hid::HidError::Ok);
    EXPECT_EQ(Get(reply), hid::HidError::IoError);
    // The keyboard has its answer 25 ms after the request.
    base::SleepMs(24);
    EXPECT_EQ(Get(reply), hid::HidError::IoError);
    EXPECT_EQ(Errors(), before + 3);
    base::SleepMs(1);
    ASSERT_EQ(Get(reply), hid::HidError::Ok);
    EXPECT_EQ(reply[1], 0x84);
    EXPECT_EQ(std::vector<BYTE>(reply.begin() + 8, reply.end()), std::vector<BYTE>(1024, 0x11));
    emu->Records().Clear();
}

TEST_F(FennEmulator, FaultKnobs) {
    std::vector<BYTE> reply(1032, 0);
    auto read = [&](BYTE cmd, BYTE sel) {
        EXPECT_EQ(Set({5, cmd, sel, 0, 0, 0, 0}), hid::HidError::Ok);
        base::SleepMs(25);
        std::fill(reply.begin(), reply.end(), 0);
        reply[0] = 6;
        return Get(reply);
    };
    emu->Faults().dropRead = 1;
    emu->Faults().wrongEchoAt = 2;
    emu->Faults().delayAnswer = 3;
    emu->Faults().delayMs = 100;
    EXPECT_EQ(read(0x83, 0xB6), hid::HidError::IoError);  // dropped, however often fetched
    EXPECT_EQ(Get(reply), hid::HidError::IoError);
    EXPECT_EQ(read(0x83, 0xB6), hid::HidError::Ok);
    EXPECT_EQ(reply[1], 0x82);                            // another command byte
    EXPECT_EQ(read(0x88, 0xB8), hid::HidError::IoError);  // not ready yet
    base::SleepMs(100);
    EXPECT_EQ(Get(reply), hid::HidError::Ok);
    EXPECT_EQ(reply[1], 0x88);
    EXPECT_TRUE(emu->Records().ProtocolErrors().empty());

    // The device code: a 9-byte request, an 8-byte answer with 1 before the code.
    const BYTE code[6] = {1, 2, 3, 4, 5, 6};
    emu->SetCode(code);
    ASSERT_EQ(Set({5, 0x05, 0x81, 0, 0, 0, 0, 0, 0}), hid::HidError::Ok);
    base::SleepMs(25);
    std::vector<BYTE> ans(8, 0);
    ans[0] = 5;
    ASSERT_EQ(Get(ans), hid::HidError::Ok);
    EXPECT_EQ(ans, (std::vector<BYTE>{5, 1, 1, 2, 3, 4, 5, 6}));

    // Refused reports: the call fails and nothing is stored, and the report after them is taken.
    const int before = emu->WritesOf(0x04);
    emu->Faults().refuseAt = (int)emu->Records().Of(sim::SimRecord::SetFeature).size() + 1;
    emu->Faults().refuseRun = 2;
    EXPECT_EQ(Set(MainReport(0x04, 0xD4, 0x40, 1024, 7)), hid::HidError::IoError);
    EXPECT_EQ(Set(MainReport(0x04, 0xD4, 0x40, 1024, 7)), hid::HidError::IoError);
    EXPECT_EQ(emu->WritesOf(0x04), before);
    EXPECT_EQ(Set(MainReport(0x04, 0xD4, 0x40, 1024, 7)), hid::HidError::Ok);
    EXPECT_EQ(emu->WritesOf(0x04), before + 1);
    EXPECT_EQ(emu->KeyMatrix(), std::vector<BYTE>(1024, 7));
    EXPECT_TRUE(emu->Records().ProtocolErrors().empty());

    // Unplug at the Nth report: gone from that report on.
    emu->Faults().unplugAtReport = emu->Records().Of(sim::SimRecord::SetFeature).size() + 1;
    EXPECT_EQ(Set(MainReport(0x04, 0xD4, 0x40, 1024, 1)), hid::HidError::NotConnected);
    EXPECT_FALSE(emu->Plugged());
    EXPECT_TRUE(host.Enumerate().empty());
}

TEST_F(FennEmulator, StatsCountStoredBlocksAndMusicFramesAndTheChecksumFollowsTheMemory) {
    using Blocks = std::map<BYTE, int>;
    auto stats = [&] { return simtest::OnlyStats(*emu); };
    const uint32_t fresh = stats().memory;
    EXPECT_TRUE(stats().blocks.empty());
    ASSERT_EQ(Set(MainReport(0x04, 0xD4, 0x40, 1024, 0x11)), hid::HidError::Ok);
    ASSERT_EQ(Set(MainReport(0x05, 0xDC, 0x40, 1024, 0x22)), hid::HidError::Ok);
    const uint32_t written = stats().memory;
    EXPECT_NE(written, fresh);
    // The same macro in another block is other memory, and each block counts under its command.
    ASSERT_EQ(Set(MainReport(0x05, 0xE0, 0x40, 1024, 0x22)), hid::HidError::Ok);
    EXPECT_NE(stats().memory, written);
    EXPECT_EQ(stats().blocks, (Blocks{{0x04, 1}, {0x05, 2}}));
    const uint32_t macros = stats().memory;
    // A read and a refused block change nothing.
    ASSERT_EQ(Set({5, 0x84, 0xD4, 0, 0, 0, 0}), hid::HidError::Ok);
    base::SleepMs(25);
    std::vector<BYTE> reply(1032, 0);
    reply[0] = 6;
    ASSERT_EQ(Get(reply), hid::HidError::Ok);
    EXPECT_EQ(Set(MainReport(0x04, 0xD4, 0x00, 1024, 0x33)), hid::HidError::IoError);
    EXPECT_EQ(stats().memory, macros);
    EXPECT_EQ(stats().blocks, (Blocks{{0x04, 1}, {0x05, 2}}));
    // A music frame counts under its head byte and is the last frame the keyboard shows.
    std::vector<BYTE> frame(382, 0);
    frame[0] = 8;
    frame[1] = 0x0A;
    frame[2] = 0x7A;
    frame[3] = 0x01;
    frame[4] = 0x44;
    ASSERT_EQ(Set(frame), hid::HidError::Ok);
    EXPECT_NE(stats().memory, macros);
    EXPECT_EQ(stats().blocks, (Blocks{{0x04, 1}, {0x05, 2}, {0x0A, 1}}));
}

TEST(FennScenario, CedarInTheSamplesAndItsKnobs) {
    std::vector<sim::SimDevice> devs =
        sim::ReadScenario(testing_support::SourceDir() + "/sim/scenarios/all-samples.ini");
    const sim::SimDevice* cedar = nullptr;
    for (const auto& d : devs)
        if (d.name == "Cedar 104F") cedar = &d;
    ASSERT_NE(cedar, nullptr);
    EXPECT_EQ(cedar->family, "fenn");
    ASSERT_EQ(cedar->interfaces.size(), 2u);
    EXPECT_EQ(cedar->interfaces[1]->Pid(), 0x0003);

    testing_support::TempDir dir;
    const std::string path = dir.Write(
        "s.ini",
        "[A]\nFamily=fenn\nCode=1,2\n[B]\nFamily=fenn\nPID=0x0030\nCode=1,2,3,4,5,6\nReadyMs=7\nDropAnswer=2\n"
        "WrongEchoAt=3\nDelayAnswer=4\nDelayMs=50\nUnplugAtPacket=9\n");
    std::string errors;
    devs = sim::ReadScenario(path, &errors);
    ASSERT_EQ(devs.size(), 1u);
    EXPECT_NE(errors.find("[A]: Code needs 6 bytes"), std::string::npos);
    auto* b = dynamic_cast<sim::FennKbEmulator*>(devs[0].interfaces[1].get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Pid(), 0x0030);
    EXPECT_EQ(b->Faults().dropRead, 2);
    EXPECT_EQ(b->Faults().wrongEchoAt, 3);
    EXPECT_EQ(b->Faults().delayAnswer, 4);
    EXPECT_EQ(b->Faults().delayMs, 50);
    EXPECT_EQ(b->Faults().unplugAtReport, 9);
}
