// The Tarn mouse emulator on its own: the checks a host's report must pass, the bad-sum notice,
// the receiver's online state and the answers that come late on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "platform/base/clock.h"
#include "platform/hid/hid.h"
#include "platform/hid/sim/sim_host.h"
#include "sim/scenario.h"
#include "sim/tarn_ms/tarn_ms_emulator.h"
#include "tests/sim/sim_stats.h"
#include "tests/support/test_support.h"

using sim::SimRecord;
using sim::TarnMsEmulator;

namespace {

// Builds a full 520-byte feature report: the header in bytes 0 to 7, the payload from byte 8,
// zeros behind it. len is stored low byte first, so 400 gives 0x90 in byte 6 and 0x01 in byte 7.
// It must not exceed 512, as the fill loop has no bound of its own.
std::vector<BYTE> Report(BYTE cmd, BYTE sub, BYTE count, BYTE index, int len, BYTE fill = 0) {
    std::vector<BYTE> r(520, 0);
    r[0] = 9;
    r[2] = cmd;
    r[3] = sub;
    r[4] = count;
    r[5] = index;
    r[6] = (BYTE)len;
    r[7] = (BYTE)(len >> 8);
    for (int i = 0; i < len; ++i) r[8 + i] = fill;
    // The sum leaves out the report id and its own byte and keeps the low 8 bits: Report(0x07, 0,
    // 1, 0, 1) adds 7 + 1 + 1, so byte 1 is 9.
    unsigned s = 0;
    for (int i = 2; i < 520; ++i) s += r[i];
    r[1] = (BYTE)s;
    return r;
}

class TarnMsEmulatorTest : public testing::Test {
protected:
    void SetUp() override {
        clock->SetGraceMs(20);
        TarnMsEmulator::Config c;
        c.receiver = true;
        c.code[0] = 0x47;
        emu = std::make_shared<TarnMsEmulator>(c);
        // The host and the fixture share one emulator, so what a test sends straight to emu shows
        // up on handles opened through the host.
        node = host.Plug(emu);
        ASSERT_FALSE(node.empty());
        hid::SetBackend(&host);
    }
    // The host is a member of the fixture and dies after TearDown, so the backend pointer to it
    // has to go first.
    void TearDown() override { hid::SetBackend(nullptr); }
    hid::HidError Set(const std::vector<BYTE>& r) { return emu->OnSetFeature(r.data(), r.size()); }
    // Everything but the id starts as zero, so a zero in byte 2 after the call means that no
    // command was echoed.
    std::vector<BYTE> Fetch() {
        std::vector<BYTE> b(520, 0);
        b[0] = 9;
        EXPECT_EQ(emu->OnGetFeature(b.data(), b.size()), hid::HidError::Ok);
        return b;
    }
    // Declared first, so the virtual clock is in place before the host and the emulator are made
    // and outlives both.
    base::ScopedVirtualClock clock;
    hid::sim::SimHost host;
    std::shared_ptr<TarnMsEmulator> emu;
    std::string node;
};

}  // namespace

TEST_F(TarnMsEmulatorTest, RefusesWhatTheMouseWouldRefuse) {
    struct Case {
        const char* what;
        std::vector<BYTE> report;
    };
    // The id lies outside the sum, so changing it leaves the sum right and the id is the one thing
    // wrong.
    std::vector<BYTE> idWrong = Report(0x04, 0, 1, 0, 400);
    idWrong[0] = 6;
    std::vector<BYTE> dataInRead = Report(0x44, 0, 1, 0, 400);
    dataInRead[300] = 1;
    // The sum is raised along with the payload byte; otherwise the report would count as a bad
    // sum, which Set answers with Ok, not IoError.
    dataInRead[1] = (BYTE)(dataInRead[1] + 1);
    const Case cases[] = {
        {"report id", idWrong},
        {"unknown command", Report(0x77, 0, 1, 0, 1)},
        {"sub-code", Report(0x01, 3, 1, 0, 80)},
        {"block size", Report(0x04, 0, 1, 0, 399)},
        {"short package before the last", Report(0x03, 0, 2, 0, 100)},
        {"package 1 first", Report(0x03, 0, 2, 1, 10)},
        {"data in a read request", dataInRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so that the one error expected below belongs to this report.
        emu->Records().Clear();
        EXPECT_EQ(Set(c.report), hid::HidError::IoError);
        EXPECT_EQ(emu->Records().ProtocolErrors().size(), 1u);
    }
    EXPECT_EQ(emu->General()[0], 0x64);  // nothing stored
}

TEST_F(TarnMsEmulatorTest, ABadSumIsAnsweredWithANoticeAndNotStored) {
    hid::HidHandle h = 0;
    ASSERT_EQ(hid::HidOpen(node + "&col02", &h), hid::HidError::Ok);
    std::vector<BYTE> r = Report(0x04, 0, 1, 0, 400, 0x33);
    // Flipping all the bits gives a different value whatever the sum was.
    r[1] ^= 0xFF;
    // The transfer itself succeeds; only the notice read below tells the host that the block was
    // not taken.
    EXPECT_EQ(Set(r), hid::HidError::Ok);
    BYTE in[8] = {};
    size_t got = 0;
    ASSERT_EQ(hid::HidRead(h, in, 8, 100, &got), hid::HidError::Ok);
    // Byte 3 of the notice names the command of the report it is about, here 0x04.
    EXPECT_EQ(std::vector<BYTE>(in, in + 8), (std::vector<BYTE>{9, 0x0A, 6, 0x04, 0, 0, 0, 0}));
    EXPECT_EQ(emu->General()[1], 15);  // the old block
    EXPECT_EQ(emu->Records().ProtocolErrors().size(), 1u);
    hid::HidClose(h);
}

// A late bad-sum notice: the report is not taken, and its notice comes as the next report arrives.
TEST_F(TarnMsEmulatorTest, ALateBadSumNoticeComesWithTheNextReport) {
    hid::HidHandle h = 0;
    ASSERT_EQ(hid::HidOpen(node + "&col02", &h), hid::HidError::Ok);
    // Picks the first report, although its sum is right; hence no protocol error is recorded at
    // the end.
    emu->Mouse().lateBadSumAt = 1;
    EXPECT_EQ(Set(Report(0x01, 0, 1, 0, 80, 0x05)), hid::HidError::Ok);
    BYTE in[8] = {};
    size_t got = 0;
    EXPECT_EQ(hid::HidRead(h, in, 8, 100, &got), hid::HidError::Timeout);
    EXPECT_EQ(Set(Report(0x04, 0, 1, 0, 400, 0x64)), hid::HidError::Ok);
    ASSERT_EQ(hid::HidRead(h, in, 8, 100, &got), hid::HidError::Ok);
    EXPECT_EQ(std::vector<BYTE>(in, in + 8), (std::vector<BYTE>{9, 0x0A, 6, 0x01, 0, 0, 0, 0}));
    EXPECT_EQ(emu->Matrix(0), std::vector<BYTE>(80, 0));      // not taken
    EXPECT_EQ(emu->General(), std::vector<BYTE>(400, 0x64));  // taken
    EXPECT_TRUE(emu->Records().ProtocolErrors().empty());
    hid::HidClose(h);
}

TEST_F(TarnMsEmulatorTest, TheReceiverAnswersOnlyTheOnlineQuestionWhileTheMouseIsOff) {
    // The mouse drops out at the second report, so the first still brings the code set in SetUp.
    emu->Mouse().offlineAt = 2;
    ASSERT_EQ(Set(Report(0x05, 1, 1, 0, 6)), hid::HidError::Ok);
    EXPECT_EQ(Fetch()[8], 0x47);
    ASSERT_EQ(Set(Report(0x05, 1, 1, 0, 6)), hid::HidError::Ok);  // the mouse goes now
    EXPECT_EQ(Fetch()[2], 0);                                     // no echo
    ASSERT_EQ(Set(Report(0x07, 0, 1, 0, 1)), hid::HidError::Ok);
    auto a = Fetch();
    EXPECT_EQ(a[2], 0x07);
    EXPECT_EQ(a[8], 0);
    EXPECT_FALSE(emu->Online());
}

TEST_F(TarnMsEmulatorTest, ALateAnswerIsLateOnTheVirtualClock) {
    emu->Faults().delayAnswer = 1;
    emu->Faults().delayMs = 700;
    ASSERT_EQ(Set(Report(0x4A, 0, 1, 0, 1)), hid::HidError::Ok);
    // Taken after the request, so the difference is the wait inside Fetch alone: 700 ms is 700000
    // us, exact on a virtual clock.
    const int64_t t0 = base::GetClock().NowUs();
    Fetch();
    EXPECT_EQ(base::GetClock().NowUs() - t0, 700000);
}

TEST_F(TarnMsEmulatorTest, StatsCountTakenTransfersAndTheChecksumFollowsTheMemory) {
    using Blocks = std::map<BYTE, int>;
    auto stats = [&] { return simtest::OnlyStats(*emu); };
    const uint32_t fresh = stats().memory;
    EXPECT_TRUE(stats().blocks.empty());
    ASSERT_EQ(Set(Report(0x04, 0, 1, 0, 400, 0x21)), hid::HidError::Ok);
    const uint32_t written = stats().memory;
    EXPECT_NE(written, fresh);
    // A read, a report with a bad sum and a refused one change nothing; the same block again counts.
    ASSERT_EQ(Set(Report(0x44, 0, 1, 0, 400)), hid::HidError::Ok);
    Fetch();
    // The fill differs from the stored 0x21, so storing this block by mistake would change the
    // checksum.
    std::vector<BYTE> badSum = Report(0x04, 0, 1, 0, 400, 0x22);
    badSum[1] ^= 0xFF;
    ASSERT_EQ(Set(badSum), hid::HidError::Ok);
    EXPECT_EQ(Set(Report(0x04, 0, 1, 0, 399, 0x22)), hid::HidError::IoError);
    EXPECT_EQ(stats().memory, written);
    ASSERT_EQ(Set(Report(0x04, 0, 1, 0, 400, 0x21)), hid::HidError::Ok);
    EXPECT_EQ(stats().memory, written);
    EXPECT_EQ(stats().blocks, (Blocks{{0x04, 2}}));
    // The on-board profile is memory too.
    ASSERT_EQ(Set(Report(0x0A, 0, 1, 0, 1, 2)), hid::HidError::Ok);
    EXPECT_NE(stats().memory, written);
    // Behind its receiver, with the mouse off, a write is dropped and counts nothing.
    emu->SetOnline(false);
    // Read afresh, since the profile write above has already moved the checksum.
    const uint32_t before = stats().memory;
    ASSERT_EQ(Set(Report(0x01, 1, 1, 0, 80, 9)), hid::HidError::Ok);
    EXPECT_EQ(stats().memory, before);
    // Back online first, or the reset would be dropped like the write before it.
    emu->SetOnline(true);
    // The reset (a transfer of no bytes) counts; the defaults sum as they did at first.
    ASSERT_EQ(Set(Report(0x06, 0, 1, 0, 0)), hid::HidError::Ok);
    EXPECT_EQ(stats().memory, fresh);
    // The reset restores the memory but keeps the counts; the read (0x44) and the dropped write
    // (0x01) have no entry.
    EXPECT_EQ(stats().blocks, (Blocks{{0x04, 2}, {0x06, 1}, {0x0A, 1}}));
}

TEST(TarnMsScenario, SamplesHoldTheMouseOnItsCableAndBehindItsReceiver) {
    std::string errors;
    auto devs = sim::ReadScenario(testing_support::SourceDir() + "/sim/scenarios/all-samples.ini", &errors);
    EXPECT_EQ(errors, "");
    int mice = 0;
    for (auto& d : devs)
        if (d.family == "tarn_ms") {
            ++mice;
            // Stops the test here if the list is empty, before interfaces[0] is used.
            ASSERT_EQ(d.interfaces.size(), 1u);
            EXPECT_EQ(d.interfaces[0]->Vid(), 0x1209);
            EXPECT_TRUE(d.interfaces[0]->Pid() == 0x0008 || d.interfaces[0]->Pid() == 0x0009);
        }
    EXPECT_EQ(mice, 2);
}
