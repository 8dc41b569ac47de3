// The Tarn keyboard transport against its emulator on the sim host, on the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "core/devlist.h"
#include "device/tarn_kb/dev_tarn_kb.h"
#include "platform/base/clock.h"
#include "platform/hid/hid.h"
#include "platform/hid/sim/sim_host.h"
#include "sim/tarn_kb/tarn_kb_emulator.h"
#include "tests/sim/sim_reader.h"
#include "tests/support/log_capture.h"

using sim::SimRecord;

namespace {

// The tests drive a CDevTarnKB against an emulated keyboard plugged into a simulated HID host,
// then check three things: the feature reports the emulator recorded, the state it ended up with,
// and how far the virtual clock moved. Connect builds the emulator and driver pair and empties the
// record, so a test counts only its own reports. A fault is set on the emulator just before the
// call it should hit, and answers are counted from the moment the emulator is created. A test that
// connects more than once must drop the driver and clear the host in between.
HWND FakeWindow() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x55)); }

// The values wrap at 256, and since 7 is odd they repeat only after 256 bytes, so data shifted by
// less than that is noticed. As 512 is a multiple of 256, the full packages of one pattern carry
// the same bytes, and the number in the header tells them apart.
std::vector<BYTE> Pattern(size_t n, int seed) {
    std::vector<BYTE> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (BYTE)(i * 7 + seed);
    return v;
}

// Member order matters: the clock and host are built before the driver and destroyed after it, and
// rec outlives the driver that was given its address. Tests may therefore change rec after Connect
// and the driver sees the change.
class TarnKbTest : public testing::Test {
protected:
    // Builds a fresh emulator and driver, with `protocol` going both to the emulator and to
    // rec.nFw so that the two agree. `code` must point to at least 6 bytes when given. The ASSERT
    // lines leave only this helper, not the test that called it.
    void Connect(int protocol, bool screen, const BYTE* code = nullptr) {
        hid::SetBackend(&host);
        sim::TarnKbEmulator::Config cfg;
        cfg.protocol = protocol;
        cfg.screen = screen;
        cfg.version = 0x0105;
        if (code) std::memcpy(cfg.code, code, 6);
        emu = std::make_shared<sim::TarnKbEmulator>(cfg);
        node = host.Plug(emu);
        ASSERT_FALSE(node.empty());
        rec.nFw = protocol;
        rec.bShowScreen = screen ? 1 : 0;
        dev = std::make_shared<CDevTarnKB>(&rec);
        // The test opens the handle itself and hands it over with the matching path before the
        // service starts, so device discovery plays no part here.
        hid::HidHandle h = 0;
        ASSERT_EQ(hid::HidOpen(node + "&col02", &h), hid::HidError::Ok);
        dev->m_hDev = h;
        dev->SetPath(node + "&col02");
        dev->StartService(FakeWindow());
        // A keyboard with a screen has a reader thread for its acknowledgements.
        if (screen) simtest::WaitForReader(host, emu.get());
        // Comes last, after the reader is up, so that nothing from start-up is counted in tests
        // that expect an empty record or an exact number of reports.
        emu->Records().Clear();
    }
    // emu is null in tests that never connect. The driver is released while its host is still the
    // backend, because its handle was opened there.
    void TearDown() override {
        // Whatever a test did, the driver never sent a report the keyboard must refuse.
        if (emu)
            for (const std::string& e : emu->Records().ProtocolErrors()) ADD_FAILURE() << "protocol error: " << e;
        dev.reset();
        hid::SetBackend(nullptr);
    }
    // The SetFeature reports whose second byte is `cmd`, copied in the order they were sent; the
    // first byte is the report id. The size check keeps a one-byte report from being read past its
    // end.
    std::vector<SimRecord> Sent(BYTE cmd) {
        std::vector<SimRecord> out;
        for (auto& r : emu->Records().Of(SimRecord::SetFeature))
            if (r.bytes.size() > 1 && r.bytes[1] == cmd) out.push_back(r);
        return out;
    }

    base::ScopedVirtualClock clock;
    hid::sim::SimHost host;
    testing_support::LogCapture logs;
    ST_DEV rec;
    std::string node;
    std::shared_ptr<sim::TarnKbEmulator> emu;
    std::shared_ptr<CDevTarnKB> dev;
};

}  // namespace

// 512 bytes just fill one package, and 513 is the smallest block that needs a second one, which
// then carries a single byte.
TEST_F(TarnKbTest, BlocksSplitInto512BytePackagesPacedBy20Ms) {
    Connect(24, false);
    for (size_t len : {512u, 513u}) {
        SCOPED_TRACE(len);
        emu->Records().Clear();
        auto data = Pattern(len, (int)len);
        ASSERT_EQ(dev->SetMacro(data.data(), (int32_t)len), 1);
        auto sent = Sent(0x05);
        const size_t packages = len == 512 ? 1 : 2;
        ASSERT_EQ(sent.size(), packages);
        for (size_t k = 0; k < packages; ++k) {
            const auto& b = sent[k].bytes;
            // A package is 8 header bytes and 512 data bytes. In the header, byte 0 is the report
            // id, byte 1 the command, byte 4 the number of packages, byte 5 this package's index
            // from 0, and bytes 6 and 7 the data length, low byte first.
            ASSERT_EQ(b.size(), 520u);
            EXPECT_EQ(b[0], 6);
            EXPECT_EQ(b[2], 0);
            EXPECT_EQ(b[4], packages);
            EXPECT_EQ(b[5], k);
            size_t n = k == 0 ? 512 : 1;
            EXPECT_EQ(b[6] | (b[7] << 8), (int)n);
            EXPECT_EQ(std::vector<BYTE>(b.begin() + 8, b.begin() + 8 + n),
                      std::vector<BYTE>(data.begin() + k * 512, data.begin() + k * 512 + n));
            // A short package keeps its full size and is padded with zeros: with 513 bytes, the
            // second package has 511 of them, and nothing of the first package may show there.
            for (size_t i = 8 + n; i < 520; ++i) ASSERT_EQ(b[i], 0) << i;
        }
        if (packages == 2) {
            EXPECT_EQ(sent[1].timeUs - sent[0].timeUs, 20000);
        }
        EXPECT_EQ(emu->Macro(), data);
    }
}

// Protocol 24 uses report id 6 and protocol 26 uses id 9, for requests and fetches alike.
TEST_F(TarnKbTest, ReportIdFollowsTheProtocolNumber) {
    for (int protocol : {24, 26}) {
        SCOPED_TRACE(protocol);
        Connect(protocol, false);
        BYTE block[128];
        ASSERT_EQ(dev->GetLED(block, 128), 1);
        EXPECT_EQ(block[126], 0x5A);
        EXPECT_EQ(block[127], 0xA5);
        const BYTE id = protocol == 24 ? 6 : 9;
        for (auto& r : emu->Records().Records()) EXPECT_EQ(r.bytes[0], id);
        // A read uses the write command with the top bit set, so reading the block that 0x04
        // writes is 0x84. The request already states the package count and the length wanted, here
        // 1 and 128.
        auto req = Sent(0x84);
        ASSERT_EQ(req.size(), 1u);
        EXPECT_EQ(req[0].bytes[4], 1);
        EXPECT_EQ(req[0].bytes[6] | (req[0].bytes[7] << 8), 128);
        // The driver goes before the host is cleared; the next pass then plugs a new emulator and
        // starts with a new driver.
        dev.reset();
        host.Clear();
    }
}

// Most blocks are checked both by reading them back and against the emulator or by size, and 576
// bytes also cover a block of two packages, 512 and 64 bytes.
TEST_F(TarnKbTest, WrittenBlocksReadBackThroughEveryCommand) {
    Connect(26, false);
    auto layer = Pattern(576, 3);
    ASSERT_EQ(dev->SetMatrix(2, layer.data(), 576), 1);
    std::vector<BYTE> back(576);
    ASSERT_EQ(dev->GetMatrix(2, back.data(), 576), 1);
    EXPECT_EQ(back, layer);
    // Looking into the emulator as well catches an error that writing and reading share, such as
    // the same wrong layer number in both, which the read-back alone would hide.
    EXPECT_EQ(emu->Matrix(2), layer);
    auto group = Pattern(378, 9);
    ASSERT_EQ(dev->SetGame(3, group.data(), 378), 1);
    std::vector<BYTE> g(378);
    ASSERT_EQ(dev->GetGame(3, g.data(), 378), 1);
    EXPECT_EQ(g, group);
    auto table = Pattern(512, 1);
    ASSERT_EQ(dev->SetLedRgbTab(table.data(), 512), 1);
    std::vector<BYTE> t(512);
    ASSERT_EQ(dev->GetLedRgbTab(t.data(), 512), 1);
    EXPECT_EQ(t, table);
    auto sys = Pattern(14, 2);
    ASSERT_EQ(dev->SetScreenParam(sys.data(), 14), 1);
    EXPECT_EQ(emu->SysValues(), sys);
    // A read is a request and a fetch, each after the package delay.
    emu->Records().Clear();
    int64_t t0 = base::GetClock().NowUs();
    ASSERT_EQ(dev->GetMatrix(2, back.data(), 576), 1);
    auto all = emu->Records().Records();
    // Two packages make four records: request, fetch, request, fetch. The first request is itself
    // 20 ms after t0, so the delay comes before a report, not after it.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].kind, SimRecord::SetFeature);
    EXPECT_EQ(all[1].kind, SimRecord::GetFeature);
    EXPECT_EQ(all[0].timeUs - t0, 20000);
    EXPECT_EQ(all[1].timeUs - all[0].timeUs, 20000);
    EXPECT_EQ(all[3].bytes[5], 1);  // the second package's answer
}

TEST_F(TarnKbTest, AFailedFetchFailsTheReadInsteadOfHandingOnZeros) {
    Connect(24, false);
    // dropAnswer is the number of the answer to lose, counted from 1 since the emulator was
    // created. The failed GetLED uses up answer 1, so the read inside SetLedMode is answer 2.
    emu->Faults().dropAnswer = 1;
    BYTE block[128];
    std::memset(block, 0xEE, sizeof block);
    EXPECT_EQ(dev->GetLED(block, 128), 0);
    // SetLedMode reads the block first: a failed read writes nothing back.
    emu->Faults().dropAnswer = 2;
    EXPECT_EQ(dev->SetLedMode(-1), 0);
    EXPECT_TRUE(Sent(0x04).empty());
}

// SetLedMode reads the 128-byte block, changes it and writes it back. A block without 0x5A, 0xA5
// in its last two bytes is refused and the keyboard keeps what it had, even though the read itself
// succeeded.
TEST_F(TarnKbTest, SetLedModeWritesOnlyABlockWithItsMarker) {
    Connect(24, false);
    rec.pVar = new_dev_var();
    rec.pVar->LedOpt[2].nMode = 7;
    std::vector<BYTE> zeros(128, 0);
    emu->SetLedBlock(zeros);
    EXPECT_EQ(dev->SetLedMode(-1), 0);
    EXPECT_TRUE(Sent(0x04).empty());
    EXPECT_EQ(emu->LedBlock(), zeros);

    std::vector<BYTE> block(128, 0x11);
    block[126] = 0x5A;
    block[127] = 0xA5;
    emu->SetLedBlock(block);
    ASSERT_EQ(dev->SetLedMode(2), 1);
    // Row 2 has nMode 7, so byte 10 becomes 7 and byte 9 becomes 0; the other 126 bytes must
    // return exactly as they were read.
    std::vector<BYTE> expect = block;
    expect[9] = 0;
    expect[10] = 7;
    EXPECT_EQ(emu->LedBlock(), expect);
    ASSERT_EQ(dev->SetLedMode(-1), 1);  // normal lighting: byte 10 stays
    EXPECT_EQ(emu->LedBlock()[10], 7);
    EXPECT_EQ(dev->SetLedMode(24), 0);  // no such lighting row
}

// The result has three meanings that callers must keep apart: 1 for a code received,
// TARN_PSD_FETCH_FAILED when the request went out but no answer came, and 0 when no request could
// be made. The handle is passed in, so it need not be the driver's own.
TEST_F(TarnKbTest, GetPasswordOutcomes) {
    const BYTE code[6] = {0x44, 0x55, 0x4E, 0x45, 0x00, 0x01};
    Connect(24, false, code);
    BYTE got[6];
    ASSERT_EQ(dev->GetPassword(got, dev->m_hDev), 1);
    EXPECT_EQ(std::vector<BYTE>(got, got + 6), std::vector<BYTE>(code, code + 6));
    auto req = Sent(0x82);
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].bytes[2], 1);
    EXPECT_EQ(req[0].bytes[4], 1);
    EXPECT_EQ(req[0].bytes[6], 6);
    // The request went out, the answer did not come: a mismatch for discovery, not zeros.
    emu->Faults().dropAnswer = 2;
    EXPECT_EQ(dev->GetPassword(got, dev->m_hDev), TARN_PSD_FETCH_FAILED);
    // No handle, or a request that cannot be sent: 0 (discovery accepts the interface).
    EXPECT_EQ(dev->GetPassword(got, 0), 0);
    emu->Unplug();
    EXPECT_EQ(dev->GetPassword(got, dev->m_hDev), 0);
}

// The cases fit one rule: charging is reported when the upper half of the state byte is non-zero
// and the lower half is zero. So 0x10 and 0xA0 give 1, while 0x11, 0x01 and 0x00 give 0.
TEST_F(TarnKbTest, ReadPowerCases) {
    Connect(24, false);
    const struct {
        BYTE state;
        BYTE charging;
    } cases[] = {{0x10, 1}, {0x11, 0}, {0x00, 0}, {0xA0, 1}, {0x01, 0}};
    for (const auto& c : cases) {
        emu->SetPower(63, c.state);
        // 9 is neither of the two valid results, so a charging flag that was never written fails
        // the comparison.
        BYTE level = 0, charging = 9;
        ASSERT_EQ(dev->ReadPower(&level, &charging), 1);
        EXPECT_EQ(level, 63);
        EXPECT_EQ(charging, c.charging) << (int)c.state;
    }
    EXPECT_EQ(dev->ReadPower(nullptr, nullptr), 1);
    // Five cases and the call with null outputs took one answer each, which makes the next read
    // the seventh.
    emu->Faults().dropAnswer = 7;  // six answers so far
    EXPECT_EQ(dev->ReadPower(nullptr, nullptr), 0);
}

// The expected version is the one Connect gives the emulator. Power ends up in the shared device
// record, not in the driver object, and state 0x10 counts as charging.
TEST_F(TarnKbTest, SyncCfgReadsVersionAndPower) {
    Connect(24, false);
    rec.pVar = new_dev_var();
    rec.pVar->ShowPower = 1;
    emu->SetPower(42, 0x10);
    EXPECT_EQ(dev->SyncCfg(), 1);
    EXPECT_EQ(dev->m_nVer, 0x0105);
    EXPECT_EQ(rec.nPower, 42);
    EXPECT_EQ(rec.bCharging, 1);
}

// While m_bApplying is set, real-time calls return 0 before sending anything, so they cannot mix
// with an apply. Once it is cleared, the same frame goes through.
TEST_F(TarnKbTest, RealTimeFramesAreRefusedWhileApplying) {
    Connect(24, false);
    auto frame = Pattern(300, 4);
    dev->m_bApplying = 1;
    EXPECT_EQ(dev->SetRealData(frame.data(), 300, 0), 0);
    EXPECT_EQ(dev->SetRealData2(frame.data(), 300, 0), 0);
    BYTE buf[300];
    EXPECT_EQ(dev->GetRealData(buf, 300), 0);
    EXPECT_TRUE(emu->Records().Records().empty());
    dev->m_bApplying = 0;
    int64_t t0 = base::GetClock().NowUs();
    ASSERT_EQ(dev->SetRealData(frame.data(), 300, 5), 1);
    EXPECT_EQ(base::GetClock().NowUs() - t0, 7000);  // real-time frames go after 7 ms
    // The two setters fill different frames in the keyboard, 1 for SetRealData and 2 for
    // SetRealData2.
    EXPECT_EQ(emu->RealFrame(1), frame);
    ASSERT_EQ(dev->SetRealData2(frame.data(), 300, 0), 1);
    EXPECT_EQ(emu->RealFrame(2), frame);
    ASSERT_EQ(dev->GetRealData(buf, 300), 1);
    EXPECT_EQ(std::vector<BYTE>(buf, buf + 300), frame);
}

// 1100 bytes go as pages of 512, 512 and 76. The callback gets the running total of bytes sent,
// not the size of the page, and returning 0 lets the upload go on.
TEST_F(TarnKbTest, ScreenPagesAreAcknowledgedAndReported) {
    Connect(26, true);
    auto data = Pattern(1100, 5);
    std::vector<int32_t> sentCounts;
    ASSERT_EQ(dev->AccessData_Page(data.data(), 1100, 3,
                                   [&](int32_t frame, int32_t total, int32_t sent) {
                                       EXPECT_EQ(frame, 3);
                                       EXPECT_EQ(total, 1100);
                                       sentCounts.push_back(sent);
                                       return 0;
                                   }),
              1);
    EXPECT_EQ(sentCounts, (std::vector<int32_t>{512, 1024, 1100}));
    EXPECT_EQ(emu->ScreenFrame(3), data);
    auto pages = Sent(0x0C);
    ASSERT_EQ(pages.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(pages[k].bytes[0], 9);
        EXPECT_EQ(pages[k].bytes[3], 3);  // frame number
        // Screen pages use the header differently from block packages: byte 3 is the frame and
        // byte 4 the packet's number, where a block has its package count.
        EXPECT_EQ(pages[k].bytes[4], k);  // running packet number
        EXPECT_EQ(pages[k].bytes[5], 0);
    }
    EXPECT_EQ(pages[2].bytes[6] | (pages[2].bytes[7] << 8), 76);
    ASSERT_EQ(dev->SetGIFParam(2, 300, 0x0123, 1), 1);
    // The first byte joins the first argument with the last one shifted to bit 6, so 2 and 1 give
    // 0x42. The two 16-bit values follow low byte first: 300 is 0x012C, sent as 0x2C, 0x01.
    EXPECT_EQ(emu->GifParam(), (std::vector<BYTE>{2 | (1 << 6), 0x2C, 0x01, 0x23, 0x01}));
}

// The second acknowledgement carries a wrong number, so page 1 is sent twice and the packets run
// 0, 1, 1, 2.
TEST_F(TarnKbTest, AWrongPacketNumberSendsThePageAgain) {
    Connect(26, true);
    emu->Faults().wrongPacketAt = 2;
    auto data = Pattern(1100, 6);
    std::vector<int32_t> sentCounts;
    ASSERT_EQ(dev->AccessData_Page(data.data(), 1100, 0,
                                   [&](int32_t, int32_t, int32_t sent) {
                                       sentCounts.push_back(sent);
                                       return 0;
                                   }),
              1);
    auto pages = Sent(0x0C);
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[1].bytes[4], 1);
    EXPECT_EQ(pages[2].bytes[4], 1);  // the same page, the same packet number
    EXPECT_EQ(pages[2].bytes, pages[1].bytes);
    // The resend follows 25 ms after the first try.
    EXPECT_EQ(pages[2].timeUs - pages[1].timeUs, 25000);
    EXPECT_EQ(pages[3].bytes[4], 2);
    // The callback runs for every sending, so 1024 appears twice. A caller must take the value as
    // a position and not add the steps up.
    EXPECT_EQ(sentCounts, (std::vector<int32_t>{512, 1024, 1024, 1100}));
    EXPECT_EQ(emu->ScreenFrame(0), data);
}

TEST_F(TarnKbTest, APageRefusedForeverIsSentAFewTimesAndCancelWorksInside) {
    Connect(26, true);
    emu->Faults().rejectPages = -1;
    auto data = Pattern(600, 7);
    EXPECT_EQ(dev->AccessData_Page(data.data(), 600, 0, nullptr), 0);
    // 600 bytes would need two pages, but the first is never accepted, so all these reports are
    // tries of that one page.
    EXPECT_EQ(Sent(0x0C).size(), (size_t)(1 + TARN_PAGE_MAX_RESENDS));

    emu->Records().Clear();
    dev->ArmAbort(FakeWindow());
    dev->Abort();
    // Pages are still being refused, yet the cancelled upload sends one page and returns 1. A
    // result of 1 therefore does not prove that the frame arrived.
    EXPECT_EQ(dev->AccessData_Page(data.data(), 600, 0, nullptr), 1);  // cancelled: ends as done
    EXPECT_EQ(Sent(0x0C).size(), 1u);
    dev->DisarmAbort();
}

TEST_F(TarnKbTest, AcknowledgementTimeOutIsEightSeconds) {
    // A keyboard without a screen has no reader thread: nothing ever acknowledges.
    Connect(24, false);
    auto data = Pattern(100, 8);
    int64_t t0 = base::NowMs();
    EXPECT_EQ(dev->AccessData_Page(data.data(), 100, 0, nullptr), 0);
    // Exactly 8000 ms means one wait: a time-out ends the upload, whereas a wrong or refused
    // answer leads to a resend.
    EXPECT_EQ(base::NowMs() - t0, 8000);
    t0 = base::NowMs();
    // -1 means that no acknowledgement came, as opposed to 0 for one that does not match. The
    // additional 20 ms is the package delay before the request.
    EXPECT_EQ(dev->SetGIFParam(0, 1, 10, 0), -1);
    EXPECT_EQ(base::NowMs() - t0, 20 + 8000);
    dev.reset();
    host.Clear();
    // A screen model whose acknowledgement is lost.
    Connect(26, true);
    emu->Faults().dropAnswer = 1;
    t0 = base::NowMs();
    EXPECT_EQ(dev->AccessData_Page(data.data(), 100, 0, nullptr), 0);
    EXPECT_EQ(base::NowMs() - t0, 8000);
}

TEST_F(TarnKbTest, LateAcknowledgementsAreLateOnTheDriversClock) {
    // The wait for an acknowledgement is 8 s of the driver's clock: a later answer is a time-out.
    const struct {
        int delayMs;
        int32_t result;
        int64_t elapsedMs;
    } cases[] = {{250, 1, 250}, {7999, 1, 7999}, {8001, 0, 8000}, {20000, 0, 8000}};
    // Each case needs a new emulator, because delayAnswer = 1 names the first answer since it was
    // created. An answer at 7999 ms still counts, while one at 8001 ms ends the wait at 8000.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delayMs);
        Connect(26, true);
        emu->Faults().delayAnswer = 1;
        emu->Faults().delayMs = c.delayMs;
        auto data = Pattern(100, 8);
        int64_t t0 = base::NowMs();
        EXPECT_EQ(dev->AccessData_Page(data.data(), 100, 0, nullptr), c.result);
        EXPECT_EQ(base::NowMs() - t0, c.elapsedMs);
        dev.reset();
        host.Clear();
    }
}

TEST_F(TarnKbTest, ALateAcknowledgementDoesNotCorruptTheNextUpload) {
    Connect(26, true);
    // The first upload's second acknowledgement comes 9 s late: that upload times out at 8 s.
    // The next upload's acknowledgements of packets 1 and 2 are late too, so the stale "packet 1"
    // (due at 9 s) stands in for the real one, and the real one (11 s) arrives while packet 2
    // (14 s) waits. It is skipped, and packet 2 goes once.
    emu->Faults().lateAnswers = {{2, 9000}, {4, 3000}, {5, 5000}};
    const int64_t t0 = base::NowMs();
    // Answers are numbered across both uploads: the two pages here take 1 and 2, and the three
    // pages of the next upload take 3, 4 and 5.
    auto first = Pattern(600, 1);
    EXPECT_EQ(dev->AccessData_Page(first.data(), 600, 1, nullptr), 0);
    EXPECT_EQ(base::NowMs() - t0, 8000);
    emu->Records().Clear();
    auto next = Pattern(1100, 2);
    std::vector<int32_t> sentCounts;
    ASSERT_EQ(dev->AccessData_Page(next.data(), 1100, 1,
                                   [&](int32_t, int32_t, int32_t sent) {
                                       sentCounts.push_back(sent);
                                       return 0;
                                   }),
              1);
    // Packet 2 leaves at 9 s, when the stale answer releases packet 1, and its own answer takes 5
    // s more.
    EXPECT_EQ(base::NowMs() - t0, 14000);
    EXPECT_EQ(sentCounts, (std::vector<int32_t>{512, 1024, 1100}));
    // Had the old answer been treated as a wrong number, packet 2 would have been sent again and
    // there would be four pages.
    EXPECT_EQ(Sent(0x0C).size(), 3u);
    EXPECT_EQ(emu->ScreenFrame(1), next);
    EXPECT_EQ(logs.Count("CDevTarnKB::AccessData_Page late answer of packet 1 skipped"), 1);
}

// An answer is stale when its number lies 1 to 127 behind the packet sent, counted modulo 256. For
// 133 against 4 the distance is 4 - 133 + 256 = 127, so it is stale; for 132 it is 128, which no
// longer counts as behind.
TEST_F(TarnKbTest, StaleAcknowledgementsAreJudgedModulo256) {
    const struct {
        BYTE acked, sent;
        bool stale;
    } cases[] = {{0, 1, true},  {1, 2, true},  {255, 0, true},  {200, 4, true},  {133, 4, true},
                 {2, 2, false}, {3, 2, false}, {0, 255, false}, {132, 4, false}, {4, 132, false}};
    for (const auto& c : cases)
        EXPECT_EQ(tarn_ack_is_stale(c.acked, c.sent), c.stale) << (int)c.acked << " while " << (int)c.sent;
}

// The parameters reach the keyboard even though the call returns 0, so 0 does not mean that the
// old ones are still in force.
TEST_F(TarnKbTest, SetGIFParamRespondUnmatch) {
    Connect(26, true);
    emu->Faults().gifMismatch = true;
    EXPECT_EQ(dev->SetGIFParam(1, 4, 100, 0), 0);
    EXPECT_EQ(logs.Count("SetGIFParam: respond unmatch"), 1);
    EXPECT_EQ(emu->GifParam(), (std::vector<BYTE>{1, 4, 0, 100, 0}));
}

TEST_F(TarnKbTest, ForeignReportsAndUnplugWhileWaiting) {
    Connect(26, true);
    BYTE ack[8];
    // Three acknowledgement-shaped reports of another kind in a row: -1.
    BYTE other[8] = {9, 0x0B, 6, 1, 0, 0, 0, 0};
    // The test writes 8-byte records straight into the ring, in place of the reader, and clears it
    // first so that nothing older is taken for an answer.
    dev->m_Ring.Clear();
    for (int i = 0; i < 3; ++i) dev->m_Ring.Write(other, 8);
    EXPECT_EQ(wait_tarn_ack(dev.get(), ack), WAIT_REPLY_FOREIGN);
    // A record starting with 0xFF tells the waiting side that the device is gone.
    BYTE gone[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0};
    dev->m_Ring.Write(gone, 8);
    EXPECT_EQ(wait_tarn_ack(dev.get(), ack), WAIT_REPLY_UNPLUGGED);
    EXPECT_EQ(wait_tarn_ack(dev.get(), nullptr), WAIT_REPLY_ERROR);
    // The reader ends with the device; the transfer then times out.
    emu->Unplug();
    auto data = Pattern(100, 1);
    EXPECT_EQ(dev->AccessData_Page(data.data(), 100, 0, nullptr), 0);
    // Stopping still succeeds when the reader has already ended by itself.
    EXPECT_EQ(dev->StopService(), 1);
}

// 2048 bytes make four packages, but the block ends at the second one, and a later write on the
// same handle fails too.
TEST_F(TarnKbTest, UnplugMidBlockFailsTheOperation) {
    Connect(24, false);
    emu->Faults().unplugAtPacket = 2;
    auto data = Pattern(2048, 2);
    EXPECT_EQ(dev->SetMacro(data.data(), 2048), 0);
    EXPECT_EQ(Sent(0x05).size(), 2u);  // the second package met the unplug, no retry reached it
    BYTE b[4] = {};
    EXPECT_EQ(dev->SetLED(b, 4), 0);
}

TEST_F(TarnKbTest, NoHandleFailsEveryOperation) {
    rec.nFw = 24;
    CDevTarnKB d(&rec);
    BYTE b[128] = {};
    EXPECT_EQ(d.SetLED(b, 128), 0);
    EXPECT_EQ(d.GetMatrix(0, b, 128), 0);
    EXPECT_EQ(d.ResetDevice(0), 0);
    EXPECT_EQ(AccessData(b, &d, 0, TARN_OPER_WRITE, 0x04, 0, 128, 20), 0);
    // These two calls pass a non-zero handle and vary one argument each: an operation of 3, then a
    // length of 0.
    EXPECT_EQ(AccessData(b, &d, 5, 3, 0x04, 0, 128, 20), 0);
    EXPECT_EQ(AccessData(b, &d, 5, TARN_OPER_WRITE, 0x04, 0, 0, 20), 0);
    EXPECT_EQ(d.AccessData_Page(nullptr, 10, 0, nullptr), 0);
}

// temp has no handle of its own, so its block operations must travel through dev. m_pProxy is a
// plain pointer, and dev has to outlive its use.
TEST_F(TarnKbTest, ProxyGetsTheBlockOperations) {
    Connect(24, false);
    CDevTarnKB temp(&rec);
    temp.m_pProxy = dev.get();
    BYTE led[128] = {};
    led[126] = 0x5A;
    led[127] = 0xA5;
    led[3] = 0x42;
    ASSERT_EQ(temp.SetLED(led, 128), 1);
    EXPECT_EQ(emu->LedBlock()[3], 0x42);
    int before = emu->ResetCount();
    ASSERT_EQ(temp.ResetDevice(0x100), 1);
    EXPECT_EQ(emu->ResetCount(), before + 1);
    auto reset = Sent(0x11);
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(reset[0].bytes[6], 1);
    EXPECT_EQ(reset[0].bytes[8], 0x00);  // the low byte of the value
    // The abort flag is the proxy's.
    dev->ArmAbort(FakeWindow());
    dev->Abort();
    EXPECT_EQ(temp.IsAborted(), 1);
    dev->ResetAbort();
    EXPECT_EQ(temp.IsAborted(), 0);
    // Real-time frames act on the object itself, which has no handle.
    BYTE f[10] = {};
    EXPECT_EQ(temp.SetRealData(f, 10, 0), 0);
}

TEST_F(TarnKbTest, WholeExchangesDoNotInterleave) {
    Connect(24, false);
    auto macro = Pattern(2048, 3);
    std::atomic<bool> stop{false};
    // Sends frames without pause, so they compete with the macro writes for the device throughout.
    std::thread music([&]() {
        BYTE f[64] = {};
        while (!stop.load()) dev->SetRealData(f, 64, 0);
    });
    for (int i = 0; i < 3; ++i) ASSERT_EQ(dev->SetMacro(macro.data(), 2048), 1);
    stop = true;
    music.join();
    // The four packages of every macro write follow each other without a frame between them.
    auto all = emu->Records().Of(SimRecord::SetFeature);
    // Package index 0 marks the start of a macro write, and the next three records must be its
    // packages 1 to 3. The thread has been joined by now, so the record no longer grows.
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].bytes[1] == 0x05 && all[i].bytes[5] == 0) {
            // Keeps the inner loop from reading past the last record if a write was cut short.
            ASSERT_LE(i + 3, all.size() - 1);
            for (int k = 1; k < 4; ++k) {
                EXPECT_EQ(all[i + k].bytes[1], 0x05);
                EXPECT_EQ(all[i + k].bytes[5], k);
            }
        }
    }
    EXPECT_EQ(emu->Macro(), macro);
}

TEST_F(TarnKbTest, StopServiceJoinsTheReader) {
    Connect(26, true);
    EXPECT_EQ(dev->StopService(), 1);
    // A second stop has nothing left to join and still reports success.
    EXPECT_EQ(dev->StopService(), 1);
    // Started again it still delivers acknowledgements.
    dev->StartService(FakeWindow());
    // The upload below needs a running reader to see its acknowledgement; without one it would
    // time out and return 0.
    simtest::WaitForReader(host, emu.get());
    auto data = Pattern(10, 0);
    EXPECT_EQ(dev->AccessData_Page(data.data(), 10, 1, nullptr), 1);
}

TEST_F(TarnKbTest, FamilySlotsReachTheConversionAndTheApply) {
    Connect(24, false);
    rec.nDevType = DEV_TYPE_KEYBOARD;
    // Calling through the base class shows that the virtual functions lead to this family's
    // versions.
    CHidDev* base = dev.get();
    EXPECT_EQ(base->GetHdMacroSize(nullptr), 0);  // the family's size of no macro, not the base's -1
    ST_KEYINFO key{};
    key.dwFunID = (1u << 24) | 0x11;  // mouse left button
    EXPECT_EQ(dev->keyinfo_to_hardware_code(&key, nullptr), 0x00010101u);
    EXPECT_EQ(dev->keyinfo_to_hardware_code(nullptr, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(base->ApplySetting(nullptr, nullptr, 0, 0xFF, 0), 0);  // no profile: the apply refuses
    EXPECT_TRUE(emu->Records().Records().empty());
}
