// The Tarn keyboard emulator on its own: what it accepts, what it answers, its fault knobs.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "platform/base/clock.h"
#include "platform/base/sync.h"
#include "sim/tarn_kb/tarn_kb_emulator.h"
#include "tests/sim/sim_stats.h"

using hid::HidError;
using sim::SimRecord;
using sim::TarnKbEmulator;

namespace {

// Port that keeps a copy of each input report and notes an unplug, so a test can check the answers
// after the call that caused them has returned. It takes no lock and signals nobody; the tests
// with delayed input use a port with an event instead.
struct Capture final : public hid::sim::SimPort {
    std::vector<std::vector<BYTE>> inputs;
    bool unplugged = false;
    void OnInput(hid::sim::SimInterface*, const BYTE* d, size_t n) override { inputs.emplace_back(d, d + n); }
    void OnUnplug(hid::sim::SimInterface*) override { unplugged = true; }
};

// Builds a whole 520-byte feature report: 8 header bytes, then up to 512 data bytes padded with
// zeros. The length in the header comes from the data, so a report whose length and data disagree
// has to be patched afterwards. More than 512 bytes of data would be copied past the end of the
// vector.
std::vector<BYTE> Report(BYTE id, BYTE cmd, BYTE sub, BYTE b3, BYTE b4, BYTE b5, const std::vector<BYTE>& data) {
    std::vector<BYTE> r(520, 0);
    r[0] = id;
    r[1] = cmd;
    r[2] = sub;
    r[3] = b3;
    r[4] = b4;
    r[5] = b5;
    // The length is stored low byte first: 378 bytes (0x017A) become 0x7A in byte 6 and 0x01 in
    // byte 7.
    r[6] = (BYTE)data.size();
    r[7] = (BYTE)(data.size() >> 8);
    // The data pointer of an empty vector may be null, and memcpy must not be given null even for
    // zero bytes.
    if (!data.empty()) std::memcpy(r.data() + 8, data.data(), data.size());
    return r;
}

// The tests pair the protocol with a report id: 24 goes with id 6 and 26 with id 9. A report built
// with the other id is refused, so both have to be changed together.
TarnKbEmulator::Config Cfg(int protocol, bool screen) {
    TarnKbEmulator::Config c;
    c.protocol = protocol;
    c.screen = screen;
    return c;
}

}  // namespace

// The same report is refused at 519 bytes and taken at 520, which shows that the length alone
// caused the refusal. The id is checked in both directions: on a set in byte 0 of the report, on a
// get in byte 0 of the buffer handed in.
TEST(TarnKbEmulator, RefusesReportsOfTheWrongIdOrLength) {
    TarnKbEmulator kb(Cfg(24, false));
    auto r9 = Report(9, 0x04, 0, 0, 1, 0, std::vector<BYTE>(128, 1));
    EXPECT_EQ(kb.OnSetFeature(r9.data(), 520), HidError::IoError);
    auto r6 = Report(6, 0x04, 0, 0, 1, 0, std::vector<BYTE>(128, 1));
    EXPECT_EQ(kb.OnSetFeature(r6.data(), 519), HidError::IoError);
    auto bad = Report(6, 0x7F, 0, 0, 1, 0, {1});
    EXPECT_EQ(kb.OnSetFeature(bad.data(), 520), HidError::IoError);  // no such block
    EXPECT_EQ(kb.OnSetFeature(r6.data(), 520), HidError::Ok);
    EXPECT_EQ(kb.LedBlock(), std::vector<BYTE>(128, 1));
    // Byte 0 names the report id wanted and must be filled in before the call; the remaining bytes
    // start as zero.
    BYTE get[520] = {9};
    EXPECT_EQ(kb.OnGetFeature(get, 520), HidError::IoError);
}

// Writes a matrix layer first, so that the reset has something to undo. The 576 bytes need two
// packages, 512 and then 64, with the package count in byte 4, the index in byte 5 and the layer
// in byte 2.
TEST(TarnKbEmulator, ResetRestoresTheDefaults) {
    TarnKbEmulator kb(Cfg(26, false));
    std::vector<BYTE> layer(576, 0x33);
    auto m0 = Report(9, 0x03, 1, 0, 2, 0, std::vector<BYTE>(layer.begin(), layer.begin() + 512));
    auto m1 = Report(9, 0x03, 1, 0, 2, 1, std::vector<BYTE>(layer.begin() + 512, layer.end()));
    ASSERT_EQ(kb.OnSetFeature(m0.data(), 520), HidError::Ok);
    ASSERT_EQ(kb.OnSetFeature(m1.data(), 520), HidError::Ok);
    EXPECT_EQ(kb.Matrix(1), layer);
    auto reset = Report(9, 0x11, 0, 0, 1, 0, {0});
    ASSERT_EQ(kb.OnSetFeature(reset.data(), 520), HidError::Ok);
    EXPECT_EQ(kb.ResetCount(), 1);
    EXPECT_EQ(kb.Matrix(1), std::vector<BYTE>(576, 0));
    // The LED block does not reset to plain zeros: its last two bytes, 126 and 127, are a fixed
    // pair.
    EXPECT_EQ(kb.LedBlock()[126], 0x5A);
    EXPECT_EQ(kb.LedBlock()[127], 0xA5);
    EXPECT_TRUE(kb.Records().ProtocolErrors().empty());
}

// Each row breaks one rule of the package format. Refusal has three visible effects, checked
// together: the call fails, exactly one protocol error is recorded and the stored memory stays at
// its defaults.
TEST(TarnKbEmulator, ReportsThatBreakTheHostFormatAreRefusedAndRecorded) {
    // A full package of 512 bytes and an 88-byte remainder, which together make a block of 600
    // bytes.
    const std::vector<BYTE> half(512, 0x21), tail(88, 0x22);
    // Changes one byte after the report is built, which is the way to get a header that disagrees
    // with its data. Setting byte 7 to 2 on a one-byte report gives a length of 2 * 256 + 1 = 513,
    // just past the limit; setting byte 10 on a two-byte report puts a value right behind the
    // data, which ends at byte 9.
    auto withByte = [](std::vector<BYTE> r, size_t at, BYTE v) {
        r[at] = v;
        return r;
    };
    // The reports in the second field open a block that the bad one then continues wrongly. They
    // must be valid themselves, or the error count at the end would not belong to the bad report.
    const struct {
        const char* what;
        std::vector<std::vector<BYTE>> before;  // accepted first
        std::vector<BYTE> bad;
    } cases[] = {
        {"byte 3 not 0", {}, Report(6, 0x05, 0, 1, 1, 0, {1, 2})},
        {"package count 0", {}, Report(6, 0x05, 0, 0, 0, 0, {1, 2})},
        {"index at the count", {}, Report(6, 0x05, 0, 0, 1, 1, {1, 2})},
        {"index 1 without index 0", {}, Report(6, 0x05, 0, 0, 2, 1, tail)},
        {"index 2 after index 0", {Report(6, 0x05, 0, 0, 3, 0, half)}, Report(6, 0x05, 0, 0, 3, 2, tail)},
        {"count changes inside a block", {Report(6, 0x05, 0, 0, 2, 0, half)}, Report(6, 0x05, 0, 0, 3, 1, half)},
        {"another block's package inside a block",
         {Report(6, 0x05, 0, 0, 2, 0, half)},
         Report(6, 0x03, 0, 0, 2, 1, tail)},
        {"a short package before the last", {}, Report(6, 0x05, 0, 0, 2, 0, std::vector<BYTE>(511, 1))},
        {"length 0", {}, Report(6, 0x05, 0, 0, 1, 0, {})},
        {"length past 512", {}, withByte(Report(6, 0x05, 0, 0, 1, 0, {1}), 7, 2)},
        {"data past the length", {}, withByte(Report(6, 0x05, 0, 0, 1, 0, {1, 2}), 10, 9)},
        {"an LED block that is not 128 bytes", {}, Report(6, 0x04, 0, 0, 1, 0, std::vector<BYTE>(100, 1))},
        {"a colour group that is not 378 bytes", {}, Report(6, 0x06, 0, 0, 1, 0, std::vector<BYTE>(377, 1))},
        {"matrix layer 4", {}, Report(6, 0x03, 4, 0, 1, 0, {1, 2, 3, 4})},
        {"a sub-command where there is none", {}, Report(6, 0x05, 1, 0, 1, 0, {1, 2})},
        {"a read request with data", {}, withByte(withByte(Report(6, 0x84, 0, 0, 1, 0, {}), 6, 128), 8, 1)},
        {"the device code read with another sub", {}, withByte(Report(6, 0x82, 0, 0, 1, 0, {}), 6, 6)},
        {"screen page index not 0", {}, Report(6, 0x0C, 0, 0, 0, 1, {1, 2})},
        {"unknown command", {}, Report(6, 0x7F, 0, 0, 1, 0, {1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new emulator for each row, because a block left half sent or an error already recorded
        // would change the result of the next row. It has a screen, so the screen page row is
        // refused for its index and not for want of a screen.
        TarnKbEmulator kb(Cfg(24, true));
        for (const auto& r : c.before) ASSERT_EQ(kb.OnSetFeature(r.data(), 520), HidError::Ok);
        // No error so far, so the single one expected below comes from the bad report.
        EXPECT_TRUE(kb.Records().ProtocolErrors().empty());
        EXPECT_EQ(kb.OnSetFeature(c.bad.data(), 520), HidError::IoError);
        EXPECT_EQ(kb.Records().ProtocolErrors().size(), 1u);
        // Nothing of it is stored.
        EXPECT_TRUE(kb.Macro().empty());
        EXPECT_EQ(kb.Matrix(0), std::vector<BYTE>(576, 0));
        EXPECT_EQ(kb.LedBlock()[0], 0);
        EXPECT_EQ(kb.ColorGroup(0), std::vector<BYTE>(378, 0));
        EXPECT_TRUE(kb.ScreenFrame(0).empty());
    }
    // A block in order is stored when its last package has arrived, and only then.
    TarnKbEmulator kb(Cfg(24, false));
    auto p0 = Report(6, 0x05, 0, 0, 2, 0, half);
    auto p1 = Report(6, 0x05, 0, 0, 2, 1, tail);
    ASSERT_EQ(kb.OnSetFeature(p0.data(), 520), HidError::Ok);
    EXPECT_TRUE(kb.Macro().empty());
    ASSERT_EQ(kb.OnSetFeature(p1.data(), 520), HidError::Ok);
    std::vector<BYTE> whole = half;
    whole.insert(whole.end(), tail.begin(), tail.end());
    EXPECT_EQ(kb.Macro(), whole);
    EXPECT_TRUE(kb.Records().ProtocolErrors().empty());
}

// Four pages, four answers, with two faults set by answer number. The first answer refuses packet
// 0, the second accepts it, the third carries a wrong number for packet 1 and the fourth accepts
// it. In an answer, byte 3 is 1 for accepted and byte 4 is the packet number.
TEST(TarnKbEmulator, ScreenAcknowledgementsAndTheirFaults) {
    TarnKbEmulator kb(Cfg(26, true));
    Capture cap;
    kb.AttachPort(&cap);
    kb.Faults().rejectPages = 1;
    kb.Faults().wrongPacketAt = 3;
    // Packet numbers as a host sends them: a refused page again with its number, then the next.
    for (BYTE p : {0, 0, 1, 1}) {
        auto page = Report(9, 0x0C, 0, 2, p, 0, std::vector<BYTE>(10, p));
        // A refused page still returns Ok. The refusal is told in the input report, unlike a
        // malformed block, where the call itself fails.
        ASSERT_EQ(kb.OnSetFeature(page.data(), 520), HidError::Ok);
    }
    ASSERT_EQ(cap.inputs.size(), 4u);
    EXPECT_EQ(cap.inputs[0], (std::vector<BYTE>{9, 0x0A, 6, 0, 0, 0, 0, 0}));  // refused
    EXPECT_EQ(cap.inputs[1], (std::vector<BYTE>{9, 0x0A, 6, 1, 0, 0, 0, 0}));
    EXPECT_EQ(cap.inputs[2][4], 2);  // wrong packet number (1 + 1): not taken
    EXPECT_EQ(cap.inputs[3][3], 1);
    EXPECT_EQ(cap.inputs[3][4], 1);
    EXPECT_TRUE(kb.Records().ProtocolErrors().empty());
    // A page out of order: answered with the keyboard's own number, not accepted, not kept.
    auto skip = Report(9, 0x0C, 0, 2, 5, 0, std::vector<BYTE>(10, 5));
    ASSERT_EQ(kb.OnSetFeature(skip.data(), 520), HidError::Ok);
    ASSERT_EQ(cap.inputs.size(), 5u);
    EXPECT_EQ(cap.inputs[4][3], 0);
    // Packets 0 and 1 were accepted, so the keyboard answers 2, the number it is waiting for, and
    // not the 5 it was sent.
    EXPECT_EQ(cap.inputs[4][4], 2);
    EXPECT_EQ(kb.Records().ProtocolErrors().size(), 1u);
    // Only the accepted pages with the right number are kept: packets 0 and 1.
    EXPECT_EQ(kb.ScreenFrame(2).size(), 20u);
    // Refusals are recorded as input just like acceptances: four answers to the first pages and
    // one to the skipped one.
    EXPECT_EQ(kb.Records().Of(SimRecord::Input).size(), 5u);
    // Packet 0 begins a new transfer of the frame; the counter wraps after 255.
    kb.Faults() = {};
    // Packets 0 to 255 are followed by 0 and 1 again. The 0 that comes right after 255 continues
    // the frame and does not restart it, as the 258 one-byte pages kept below show.
    for (int p = 0; p < 258; ++p) {
        auto page = Report(9, 0x0C, 0, 4, (BYTE)p, 0, {(BYTE)p});
        ASSERT_EQ(kb.OnSetFeature(page.data(), 520), HidError::Ok);
        ASSERT_EQ(cap.inputs.back()[3], 1) << p;
    }
    EXPECT_EQ(kb.ScreenFrame(4).size(), 258u);
    // The number due next would be 2 (258 cut to a byte), yet 0 is accepted because it starts
    // over. Frame 2 then holds this one byte in place of its earlier 20.
    auto again = Report(9, 0x0C, 0, 2, 0, 0, {7});
    ASSERT_EQ(kb.OnSetFeature(again.data(), 520), HidError::Ok);
    EXPECT_EQ(kb.ScreenFrame(2), std::vector<BYTE>{7});
    EXPECT_EQ(kb.Records().ProtocolErrors().size(), 1u);

    // Animation parameters are acknowledged; the knob makes the answer a mismatch.
    auto gif = Report(9, 0x0D, 0, 0, 1, 0, {1, 2, 0, 3, 0});
    ASSERT_EQ(kb.OnSetFeature(gif.data(), 520), HidError::Ok);
    EXPECT_EQ(cap.inputs.back()[3], 1);
    kb.Faults().gifMismatch = true;
    // The call succeeds with the knob set too; just the flag in the answer changes from 1 to 0.
    ASSERT_EQ(kb.OnSetFeature(gif.data(), 520), HidError::Ok);
    EXPECT_EQ(cap.inputs.back()[3], 0);

    // Without a screen nothing is acknowledged, pages and animation parameters alike.
    TarnKbEmulator plain(Cfg(24, false));
    Capture cap2;
    plain.AttachPort(&cap2);
    auto page = Report(6, 0x0C, 0, 0, 0, 0, {1, 2});
    EXPECT_EQ(plain.OnSetFeature(page.data(), 520), HidError::Ok);
    auto gif6 = Report(6, 0x0D, 0, 0, 1, 0, {1, 2, 0, 3, 0});
    EXPECT_EQ(plain.OnSetFeature(gif6.data(), 520), HidError::Ok);
    EXPECT_TRUE(cap2.inputs.empty());
    EXPECT_TRUE(plain.Records().Of(SimRecord::Input).empty());
    // The ports are declared after their emulators and so are destroyed first. Detaching them
    // keeps the emulators from holding a pointer to a dead port.
    kb.AttachPort(nullptr);
    plain.AttachPort(nullptr);
}

// Acknowledgements that arrive after the call has returned. Time is virtual, so the waits take no
// real seconds and the elapsed times can be compared for equality.
TEST(TarnKbEmulator, LateAcknowledgementsAreLateOnTheVirtualClock) {
    base::ScopedVirtualClock clock;
    TarnKbEmulator kb(Cfg(26, true));
    struct Signal final : public hid::sim::SimPort {
        base::Event got{true, false};
        std::vector<BYTE> last;
        void OnInput(hid::sim::SimInterface*, const BYTE* d, size_t n) override {
            // The bytes are stored before the event is set, so a test that wakes from the wait
            // reads a finished report.
            last.assign(d, d + n);
            got.Set();
        }
        void OnUnplug(hid::sim::SimInterface*) override {}
    } port;
    kb.AttachPort(&port);
    // Pairs of answer number and delay in milliseconds: the first answer comes 250 ms late, the
    // second 20 s late.
    kb.Faults().lateAnswers = {{1, 250}, {2, 20000}};
    // 250 ms late: a wait of 8 s sees it 250 ms on.
    auto p0 = Report(9, 0x0C, 0, 0, 0, 0, {1});
    int64_t t0 = base::NowMs();
    ASSERT_EQ(kb.OnSetFeature(p0.data(), 520), HidError::Ok);
    // Nothing has been delivered inside the call; the page is accepted now and acknowledged later.
    EXPECT_TRUE(port.last.empty());
    ASSERT_TRUE(port.got.Wait(8000));
    EXPECT_EQ(base::NowMs() - t0, 250);
    EXPECT_EQ(port.last[4], 0);
    // 20 s late: the 8 s wait ends without it; it comes when the clock gets there.
    port.got.Reset();
    auto p1 = Report(9, 0x0C, 0, 0, 1, 0, {2});
    t0 = base::NowMs();
    ASSERT_EQ(kb.OnSetFeature(p1.data(), 520), HidError::Ok);
    EXPECT_FALSE(port.got.Wait(8000));
    EXPECT_EQ(base::NowMs() - t0, 8000);
    // Still just the first answer: a late one is not recorded as input until it is delivered.
    EXPECT_EQ(kb.Records().Of(SimRecord::Input).size(), 1u);
    // The clock already stands at 8000 ms, so this wait ends after another 12000 ms, well inside
    // its own limit.
    ASSERT_TRUE(port.got.Wait(20000));
    EXPECT_EQ(base::NowMs() - t0, 20000);
    EXPECT_EQ(port.last[4], 1);
    kb.AttachPort(nullptr);
}

// Answers fetched with a get, where the delay is spent inside the get itself: the request returns
// first and the clock is read after it. Knobs count answers, so the first is delayed and the
// second is dropped.
TEST(TarnKbEmulator, DelayedAndDroppedAnswers) {
    base::ScopedVirtualClock clock;
    TarnKbEmulator kb(Cfg(24, false));
    kb.Faults().delayAnswer = 1;
    kb.Faults().delayMs = 250;
    kb.Faults().dropAnswer = 2;
    auto req = Report(6, 0x84, 0, 0, 1, 0, {});
    // A read request carries no data but states in byte 6 how many bytes it wants. The builder
    // would leave 0 there, so the size of the LED block is filled in by hand.
    req[6] = 128;
    ASSERT_EQ(kb.OnSetFeature(req.data(), 520), HidError::Ok);
    BYTE a[520] = {6};
    int64_t t0 = base::NowMs();
    ASSERT_EQ(kb.OnGetFeature(a, 520), HidError::Ok);
    EXPECT_EQ(base::NowMs() - t0, 250);
    // Data begins after the 8 header bytes, so this is byte 126 of the LED block at its default
    // value.
    EXPECT_EQ(a[8 + 126], 0x5A);
    ASSERT_EQ(kb.OnSetFeature(req.data(), 520), HidError::Ok);
    // The dropped answer also uses up its request, which is why the next get finds none pending.
    EXPECT_EQ(kb.OnGetFeature(a, 520), HidError::IoError);
    // A fetch without a request answers zeros.
    BYTE z[520] = {6};
    ASSERT_EQ(kb.OnGetFeature(z, 520), HidError::Ok);
    EXPECT_EQ(z[8 + 126], 0);
}

// The knob counts reports from 1: the first is handled as usual, the second fails with
// NotConnected. The port is told during that same call, and the emulator counts as unplugged from
// then on.
TEST(TarnKbEmulator, UnplugAtPacket) {
    TarnKbEmulator kb(Cfg(24, false));
    Capture cap;
    kb.AttachPort(&cap);
    kb.Faults().unplugAtPacket = 2;
    auto r = Report(6, 0x05, 0, 0, 1, 0, {1, 2, 3});
    EXPECT_EQ(kb.OnSetFeature(r.data(), 520), HidError::Ok);
    EXPECT_FALSE(cap.unplugged);
    EXPECT_EQ(kb.OnSetFeature(r.data(), 520), HidError::NotConnected);
    EXPECT_TRUE(cap.unplugged);
    EXPECT_FALSE(kb.Plugged());
    kb.AttachPort(nullptr);
}

// Two figures are followed side by side: the number of blocks taken under each command, which
// grows, and a checksum that depends on the contents of the memory alone. Writing the same block
// twice therefore moves the first and not the second.
TEST(TarnKbEmulator, StatsCountWholeBlocksAndTheChecksumFollowsTheMemory) {
    using Blocks = std::map<BYTE, int>;
    TarnKbEmulator kb(Cfg(24, false));
    // Reads the figures anew on each use and checks each time that the emulator reports one entry
    // with an empty member name.
    auto stats = [&] {
        const sim::SimStats s = simtest::OnlyStats(kb);
        EXPECT_EQ(s.member, "");
        return s;
    };
    // The sum of untouched memory, kept to compare with the sum after the reset.
    const uint32_t fresh = stats().memory;
    EXPECT_TRUE(stats().blocks.empty());
    auto send = [&](const std::vector<BYTE>& r) { return kb.OnSetFeature(r.data(), r.size()); };

    auto led = Report(6, 0x04, 0, 0, 1, 0, std::vector<BYTE>(128, 7));
    ASSERT_EQ(send(led), HidError::Ok);
    const uint32_t withLed = stats().memory;
    EXPECT_NE(withLed, fresh);
    EXPECT_EQ(stats().blocks, (Blocks{{0x04, 1}}));
    // A read and a refused report leave both alone; the same block again counts but keeps the sum.
    auto read = Report(6, 0x84, 0, 0, 1, 0, {});
    read[6] = 128;
    ASSERT_EQ(send(read), HidError::Ok);
    BYTE ans[520] = {6};
    ASSERT_EQ(kb.OnGetFeature(ans, 520), HidError::Ok);
    // One byte short of the 128 an LED block must have, so it is refused.
    EXPECT_EQ(send(Report(6, 0x04, 0, 0, 1, 0, std::vector<BYTE>(127, 8))), HidError::IoError);
    EXPECT_EQ(stats().memory, withLed);
    EXPECT_EQ(stats().blocks, (Blocks{{0x04, 1}}));
    ASSERT_EQ(send(led), HidError::Ok);
    EXPECT_EQ(stats().memory, withLed);
    EXPECT_EQ(stats().blocks, (Blocks{{0x04, 2}}));

    // A block of two packages counts, and changes the sum, only when its last package is stored.
    ASSERT_EQ(send(Report(6, 0x05, 0, 0, 2, 0, std::vector<BYTE>(512, 1))), HidError::Ok);
    EXPECT_EQ(stats().memory, withLed);
    EXPECT_EQ(stats().blocks.count(0x05), 0u);
    ASSERT_EQ(send(Report(6, 0x05, 0, 0, 2, 1, {2})), HidError::Ok);
    EXPECT_NE(stats().memory, withLed);
    EXPECT_EQ(stats().blocks, (Blocks{{0x04, 2}, {0x05, 1}}));

    // The reset counts under its command, and memory back at its defaults sums as it did at first.
    ASSERT_EQ(send(Report(6, 0x11, 0, 0, 1, 0, {0})), HidError::Ok);
    EXPECT_EQ(stats().memory, fresh);
    // The reset restores the memory but not the counters: the earlier blocks stay counted beside
    // the reset itself.
    EXPECT_EQ(stats().blocks, (Blocks{{0x04, 2}, {0x05, 1}, {0x11, 1}}));

    // The same bytes in another layer are other memory.
    TarnKbEmulator a(Cfg(24, false)), b(Cfg(24, false));
    // Two emulators get the same 512 bytes and differ just in the layer number, so a checksum that
    // ignored where bytes are stored would come out equal.
    auto layer0 = Report(6, 0x03, 0, 0, 1, 0, std::vector<BYTE>(512, 5));
    auto layer1 = Report(6, 0x03, 1, 0, 1, 0, std::vector<BYTE>(512, 5));
    ASSERT_EQ(a.OnSetFeature(layer0.data(), 520), HidError::Ok);
    ASSERT_EQ(b.OnSetFeature(layer1.data(), 520), HidError::Ok);
    EXPECT_NE(a.Stats()[0].memory, b.Stats()[0].memory);

    // Screen data: each accepted page counts; a page out of order does not.
    TarnKbEmulator screen(Cfg(26, true));
    // Packet 5 arrives when 2 is due. Its call still returns Ok, so the assertion holds for all
    // three pages, but just two are counted.
    for (BYTE p : {0, 1, 5}) {
        auto page = Report(9, 0x0C, 0, 0, p, 0, std::vector<BYTE>(10, p));
        ASSERT_EQ(screen.OnSetFeature(page.data(), 520), HidError::Ok);
    }
    EXPECT_EQ(screen.Stats()[0].blocks, (Blocks{{0x0C, 2}}));
}
