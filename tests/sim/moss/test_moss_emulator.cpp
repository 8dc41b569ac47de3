// The Moss receiver emulator on its own, driven by hand-made reports: its answers, its notices and
// what it refuses.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/base/clock.h"
#include "platform/hid/hid.h"
#include "platform/hid/sim/sim_host.h"
#include "sim/moss/moss_emulator.h"
#include "tests/sim/sim_stats.h"

using sim::SimRecord;

namespace {

std::vector<BYTE> Report(std::vector<BYTE> head) {
    head.resize(20, 0);
    head[19] = sim::MossEmulator::Sum(head.data());
    return head;
}

class MossEmulatorTest : public testing::Test {
protected:
    void SetUp() override {
        hid::SetBackend(&host);
        cfg.code[0] = 0x45;
        emu = std::make_shared<sim::MossEmulator>(cfg);
        node = host.Plug(emu);
        ASSERT_FALSE(node.empty());
        ASSERT_EQ(hid::HidOpen(node + "&col01", &h), hid::HidError::Ok);
    }
    void TearDown() override {
        hid::HidClose(h);
        host.Clear();
        hid::SetBackend(nullptr);
    }
    void Send(const std::vector<BYTE>& r) { ASSERT_EQ(hid::HidWrite(h, r.data(), r.size()), hid::HidError::Ok); }
    // The next input report, or empty after 50 ms.
    std::vector<BYTE> Next() {
        std::vector<BYTE> b(20, 0);
        size_t got = 0;
        if (hid::HidRead(h, b.data(), b.size(), 50, &got) != hid::HidError::Ok) return {};
        b.resize(got);
        return b;
    }

    base::ScopedVirtualClock clock;
    hid::sim::SimHost host;
    sim::MossEmulator::Config cfg;
    std::shared_ptr<sim::MossEmulator> emu;
    std::string node;
    hid::HidHandle h = 0;
};

}  // namespace

TEST_F(MossEmulatorTest, AnswersPackagesReadsAndTheOnlineQuestion) {
    Send(Report({0x13, 0x07, 1, 0, 0}));
    EXPECT_EQ(Next(), Report({0x13, 0x07, 1, 0, 0x01, 1}));
    // A two-package write (macro block 2): each package answered, the block stored at the last.
    std::vector<BYTE> p0 = {0x13, 0x03, 2, 0, 0x2E};
    for (int i = 0; i < 14; ++i) p0.push_back((BYTE)(i + 1));
    Send(Report(p0));
    EXPECT_EQ(Next(), Report({0x13, 0x03, 2, 0, 0x00}));
    Send(Report({0x13, 0x03, 2, 1, 0x21, 0x99}));
    EXPECT_EQ(Next(), Report({0x13, 0x03, 2, 1, 0x00}));
    auto m = emu->Macro();
    ASSERT_EQ(m.size(), 15u);
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[14], 0x99);
    // A layer reads in 576 bytes, 42 packages.
    Send(Report({0x13, 0x41, 1, 0, 0x20}));
    auto a0 = Next();
    ASSERT_EQ(a0.size(), 20u);
    EXPECT_EQ(a0[2], 42);
    EXPECT_EQ(a0[4], 0x2E);
    int n = 1;
    while (!Next().empty()) ++n;
    EXPECT_EQ(n, 42);
    EXPECT_TRUE(emu->Records().ProtocolErrors().empty());
}

TEST_F(MossEmulatorTest, RefusesWhatTheReceiverWouldRefuse) {
    struct Case {
        const char* name;
        std::vector<BYTE> report;
        bool errorAnswer;
    } cases[] = {
        {"bad sum",
         [] {
             auto r = Report({0x13, 0x44, 1, 0, 0});
             r[19] ^= 1;
             return r;
         }(),
         true},
        {"count over 14", Report({0x13, 0x04, 10, 0, 0x0F}), true},
        {"data past the count", Report({0x13, 0x09, 1, 0, 0x01, 1, 2}), true},
        {"read with data", Report({0x13, 0x44, 1, 0, 0x01, 5}), true},
        {"sub-command out of range", Report({0x13, 0x41, 1, 0, 0x40}), true},
        {"package out of order", Report({0x13, 0x09, 3, 2, 0x0E, 1}), true},
        {"unknown command", Report({0x13, 0x33, 1, 0, 0}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu->Records().Clear();
        Send(c.report);
        EXPECT_EQ(emu->Records().ProtocolErrors().size(), 1u);
        auto a = Next();
        ASSERT_EQ(a.size(), c.errorAnswer ? 20u : 0u);
        if (c.errorAnswer) {
            EXPECT_NE(a[2] & 0x80, 0);
        }
    }
    // A short report is refused by the interface.
    BYTE shortReport[8] = {0x13, 0x07, 1};
    EXPECT_NE(hid::HidWrite(h, shortReport, sizeof shortReport), hid::HidError::Ok);
}

TEST_F(MossEmulatorTest, TheDeviceSwitchedOffAnswersNothingButTheReceiverDoes) {
    emu->SetDeviceOn(false);
    EXPECT_EQ(Next(), Report({0x13, 0x0A, 0, 0, 0, 2, 0}));
    Send(Report({0x13, 0x44, 1, 0, 0}));
    EXPECT_TRUE(Next().empty());
    Send(Report({0x13, 0x07, 1, 0, 0}));
    EXPECT_EQ(Next(), Report({0x13, 0x07, 1, 0, 0x01, 0}));
    emu->SetDeviceOn(true);
    EXPECT_EQ(Next(), Report({0x13, 0x0A, 0, 0, 0, 2, 1}));
    emu->SendBattery(50, 0x10);
    EXPECT_EQ(Next(), Report({0x13, 0x0A, 0, 0, 0, 5, 50, 0x10}));
    // A late answer comes on the process clock.
    emu->Faults().delayAnswer = 2;  // the online answer came first
    emu->Faults().delayMs = 300;
    const int64_t t0 = base::NowMs();
    Send(Report({0x13, 0x05, 1, 0, 0}));
    std::vector<BYTE> a(20);
    size_t got = 0;
    ASSERT_EQ(hid::HidRead(h, a.data(), a.size(), 1000, &got), hid::HidError::Ok);
    EXPECT_GE(base::NowMs() - t0, 300);
    EXPECT_EQ(a[5], 0x45);
    // Unplugged at the next report.
    emu->Faults().unplugAtPacket = 4;
    EXPECT_EQ(hid::HidWrite(h, Report({0x13, 0x07, 1, 0, 0}).data(), 20), hid::HidError::NotConnected);
    EXPECT_FALSE(emu->Plugged());
}

TEST_F(MossEmulatorTest, ErrorRunsAndAnOfflineAfterAnAnswer) {
    // Two answers with the error bit, then a plain one.
    emu->Moss().errorAt = 1;
    emu->Moss().errorRun = 2;
    for (BYTE bits : {0x81, 0x81, 0x01}) {
        Send(Report({0x13, 0x07, 1, 0, 0}));
        const auto a = Next();
        ASSERT_EQ(a.size(), 20u);
        EXPECT_EQ(a[2], bits);
    }
    // The device answers its package and goes off: the notice comes first, the next package is
    // not answered.
    emu->Moss().offlineAfterAnswer = emu->ReportsSeen() + 1;
    Send(Report({0x13, 0x04, 10, 0, 0x0E, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(Next(), Report({0x13, 0x0A, 0, 0, 0, 2, 0}));
    EXPECT_EQ(Next(), Report({0x13, 0x04, 10, 0, 0x00}));
    EXPECT_FALSE(emu->DeviceOn());
    Send(Report({0x13, 0x04, 10, 1, 0x0E, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_TRUE(Next().empty());
    EXPECT_TRUE(emu->Records().ProtocolErrors().empty());
}

// Switched off by the first report of a command, whenever it comes: the reports before are
// answered, that one is not, and once back on the same command is answered again.
TEST_F(MossEmulatorTest, TheFirstReportOfTheOfflineCommandSwitchesTheDeviceOff) {
    emu->Moss().offlineAtCommand = 0x04;
    Send(Report({0x13, 0x07, 1, 0, 0}));
    EXPECT_EQ(Next(), Report({0x13, 0x07, 1, 0, 0x01, 1}));
    const std::vector<BYTE> led = Report({0x13, 0x04, 10, 0, 0x0E, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    Send(led);
    EXPECT_EQ(Next(), Report({0x13, 0x0A, 0, 0, 0, 2, 0}));
    EXPECT_TRUE(Next().empty());
    EXPECT_FALSE(emu->DeviceOn());
    emu->SetDeviceOn(true);
    EXPECT_EQ(Next(), Report({0x13, 0x0A, 0, 0, 0, 2, 1}));
    Send(led);
    EXPECT_EQ(Next(), Report({0x13, 0x04, 10, 0, 0x00}));
    EXPECT_TRUE(emu->DeviceOn());
}

TEST_F(MossEmulatorTest, StatsCountTheDevicesWholeBlocksAndTheChecksumFollowsItsMemory) {
    using Blocks = std::map<BYTE, int>;
    auto stats = [&] { return simtest::OnlyStats(*emu); };
    const uint32_t fresh = stats().memory;
    EXPECT_TRUE(stats().blocks.empty());
    // A two-package macro block counts, and changes the sum, at its last package.
    std::vector<BYTE> p0 = {0x13, 0x03, 2, 0, 0x2E};
    p0.resize(19, 0x31);
    Send(Report(p0));
    Next();
    EXPECT_EQ(stats().memory, fresh);
    EXPECT_TRUE(stats().blocks.empty());
    Send(Report({0x13, 0x03, 2, 1, 0x21, 0x99}));
    Next();
    const uint32_t layer = stats().memory;
    EXPECT_NE(layer, fresh);
    // A read and a refused package change nothing.
    Send(Report({0x13, 0x41, 1, 0, 0x20}));
    while (!Next().empty()) {
    }
    Send(Report({0x13, 0x09, 3, 2, 0x0E, 1}));
    Next();
    EXPECT_EQ(stats().memory, layer);
    // Two macro blocks; then the reset counts, and what it restores sums as at first.
    Send(Report({0x13, 0x03, 1, 0, 0x02, 1, 2}));
    Send(Report({0x13, 0x03, 1, 0, 0x12, 1, 2}));
    while (!Next().empty()) {
    }
    EXPECT_NE(stats().memory, layer);
    Send(Report({0x13, 0x06, 1, 0, 0}));
    EXPECT_EQ(stats().memory, fresh);
    EXPECT_EQ(stats().blocks, (Blocks{{0x03, 3}, {0x06, 1}}));
    // A real-time frame is memory too; the device switched off takes nothing.
    Send(Report({0x13, 0x88, 1, 0, 0x01, 7}));
    const uint32_t frame = stats().memory;
    EXPECT_NE(frame, fresh);
    emu->SetDeviceOn(false);
    Send(Report({0x13, 0x0A, 1, 0, 0x01, 1}));
    EXPECT_EQ(stats().memory, frame);
    EXPECT_EQ(stats().blocks, (Blocks{{0x03, 3}, {0x06, 1}, {0x88, 1}}));
    EXPECT_EQ(emu->Records().ProtocolErrors().size(), 1u);
}
