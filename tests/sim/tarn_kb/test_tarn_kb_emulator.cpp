// The Tarn keyboard emulator on its own: what it accepts, what it answers, its fault knobs.
#include "sim/tarn_kb/tarn_kb_emulator.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/base/clock.h"

using hid::HidError;
using sim::SimRecord;
using sim::TarnKbEmulator;

namespace {

struct Capture final : public hid::sim::SimPort {
    std::vector<std::vector<BYTE>> inputs;
    bool unplugged = false;
    void OnInput(hid::sim::SimInterface*, const BYTE* d, size_t n) override { inputs.emplace_back(d, d + n); }
    void OnUnplug(hid::sim::SimInterface*) override { unplugged = true; }
};

std::vector<BYTE> Report(BYTE id, BYTE cmd, BYTE sub, BYTE b3, BYTE b4, BYTE b5, const std::vector<BYTE>& data) {
    std::vector<BYTE> r(520, 0);
    r[0] = id;
    r[1] = cmd;
    r[2] = sub;
    r[3] = b3;
    r[4] = b4;
    r[5] = b5;
    r[6] = (BYTE)data.size();
    r[7] = (BYTE)(data.size() >> 8);
    if (!data.empty()) std::memcpy(r.data() + 8, data.data(), data.size());
    return r;
}

TarnKbEmulator::Config Cfg(int protocol, bool screen) {
    TarnKbEmulator::Config c;
    c.protocol = protocol;
    c.screen = screen;
    return c;
}

}  // namespace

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
    BYTE get[520] = {9};
    EXPECT_EQ(kb.OnGetFeature(get, 520), HidError::IoError);
}

TEST(TarnKbEmulator, ResetRestoresTheDefaults) {
    TarnKbEmulator kb(Cfg(26, false));
    std::vector<BYTE> layer(576, 0x33);
    auto m = Report(9, 0x03, 1, 0, 2, 0, std::vector<BYTE>(layer.begin(), layer.begin() + 512));
    ASSERT_EQ(kb.OnSetFeature(m.data(), 520), HidError::Ok);
    EXPECT_EQ(kb.Matrix(1)[0], 0x33);
    auto reset = Report(9, 0x11, 0, 0, 1, 0, {0});
    ASSERT_EQ(kb.OnSetFeature(reset.data(), 520), HidError::Ok);
    EXPECT_EQ(kb.ResetCount(), 1);
    EXPECT_EQ(kb.Matrix(1), std::vector<BYTE>(576, 0));
    EXPECT_EQ(kb.LedBlock()[126], 0x5A);
    EXPECT_EQ(kb.LedBlock()[127], 0xA5);
}

TEST(TarnKbEmulator, ScreenAcknowledgementsAndTheirFaults) {
    TarnKbEmulator kb(Cfg(26, true));
    Capture cap;
    kb.AttachPort(&cap);
    kb.Faults().rejectPages = 1;
    kb.Faults().wrongPacketAt = 3;
    for (BYTE p = 0; p < 4; ++p) {
        auto page = Report(9, 0x0C, 0, 2, p, 0, std::vector<BYTE>(10, p));
        ASSERT_EQ(kb.OnSetFeature(page.data(), 520), HidError::Ok);
    }
    ASSERT_EQ(cap.inputs.size(), 4u);
    EXPECT_EQ(cap.inputs[0], (std::vector<BYTE>{9, 0x0A, 6, 0, 0, 0, 0, 0}));  // refused
    EXPECT_EQ(cap.inputs[1][3], 1);
    EXPECT_EQ(cap.inputs[2][4], 3);  // wrong packet number (2 + 1)
    EXPECT_EQ(cap.inputs[3][4], 3);
    // Only the accepted pages with the right number are kept: packets 1 and 3.
    EXPECT_EQ(kb.ScreenFrame(2).size(), 20u);
    EXPECT_EQ(kb.Records().Of(SimRecord::Input).size(), 4u);
    // Without a screen nothing is acknowledged.
    TarnKbEmulator plain(Cfg(24, false));
    Capture cap2;
    plain.AttachPort(&cap2);
    auto page = Report(6, 0x0C, 0, 0, 0, 0, {1, 2});
    plain.OnSetFeature(page.data(), 520);
    EXPECT_TRUE(cap2.inputs.empty());
    kb.AttachPort(nullptr);
    plain.AttachPort(nullptr);
}

TEST(TarnKbEmulator, DelayedAndDroppedAnswers) {
    base::ScopedVirtualClock clock;
    TarnKbEmulator kb(Cfg(24, false));
    kb.Faults().delayAnswer = 1;
    kb.Faults().delayMs = 250;
    kb.Faults().dropAnswer = 2;
    auto req = Report(6, 0x84, 0, 0, 1, 0, {});
    req[6] = 128;
    ASSERT_EQ(kb.OnSetFeature(req.data(), 520), HidError::Ok);
    BYTE a[520] = {6};
    int64_t t0 = base::NowMs();
    ASSERT_EQ(kb.OnGetFeature(a, 520), HidError::Ok);
    EXPECT_EQ(base::NowMs() - t0, 250);
    EXPECT_EQ(a[8 + 126], 0x5A);
    ASSERT_EQ(kb.OnSetFeature(req.data(), 520), HidError::Ok);
    EXPECT_EQ(kb.OnGetFeature(a, 520), HidError::IoError);
    // A fetch without a request answers zeros.
    BYTE z[520] = {6};
    ASSERT_EQ(kb.OnGetFeature(z, 520), HidError::Ok);
    EXPECT_EQ(z[8 + 126], 0);
}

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
