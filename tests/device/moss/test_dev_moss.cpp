// CDevMoss against the Moss receiver emulator on the sim host, on the virtual clock: the bytes of
// every command, block reads whose packages come out of order, twice or not at all, the device
// events reaching the owner window, the whole-profile apply through the receiver, an unplug at
// every report of an apply, and the watcher handing the device over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "core/config.h"
#include "core/devdefs.h"
#include "core/devlist.h"
#include "core/kbdefs.h"
#include "core/macro.h"
#include "core/message_ids.h"
#include "core/profile.h"
#include "device/discovery.h"
#include "device/moss/dev_moss.h"
#include "device/moss/moss_family.h"
#include "device/tarn_kb/dev_tarn_kb.h"
#include "device/tarn_kb/tarn_kb_convert.h"
#include "platform/base/clock.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "platform/hid/hid.h"
#include "platform/hid/sim/sim_host.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"
#include "sim/moss/moss_emulator.h"
#include "tests/device/sample_devices.h"
#include "tests/device/test_owner.h"
#include "tests/sim/sim_reader.h"
#include "tests/sim/sim_stats.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"
#include "tests/support/waits.h"

using sim::SimRecord;
using testing_support::Pump;
using testing_support::SourceDir;
using testing_support::WaitUntil;

namespace {

const BYTE kElmCode[6] = {0x45, 0x4C, 0x4D, 0x00, 0x00, 0x01};

using device_testing::EventWindow;
using device_testing::FindSample;
using device_testing::Head;
using device_testing::Pattern;

std::vector<BYTE> Report(std::initializer_list<int> head) {
    std::vector<BYTE> r(20, 0);
    size_t i = 0;
    for (int b : head) r[i++] = (BYTE)b;
    unsigned s = 0;
    for (int k = 0; k < 19; ++k) s += r[k];
    r[19] = (BYTE)s;
    return r;
}

class MossTest : public testing::Test {
protected:
    static void SetUpTestSuite() { device_testing::LoadSampleDefinitions({{"data/Dev/kb", 1}}); }
    static void TearDownTestSuite() { gDevList.Clear(); }

    void SetUp() override {
        ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
        boxes = std::make_unique<base::RecordingMessageSink>();
        hid::SetBackend(&host);
        win.CreateEx(0, "MossTest", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0);
        gVar.WaitTm = 30;
        gVar.GoWithNoDev = 0;
        ASSERT_TRUE(create_macro_root());
        rec = FindSample("Elm 104R");
        ASSERT_NE(rec, nullptr);
        ASSERT_NE(rec->pVar, nullptr);
    }
    void TearDown() override {
        // Whatever a test did, the driver never sent a report the receiver must refuse.
        if (emu && checkProtocol)
            for (const std::string& e : emu->Records().ProtocolErrors()) ADD_FAILURE() << "protocol error: " << e;
        dev.reset();
        host.Clear();
        hid::SetBackend(nullptr);
        free_macro_tree();
        win.DestroyWindow();
        boxes.reset();
        ui::Shutdown();
    }
    void Connect(bool online = true) {
        sim::MossEmulator::Config c;
        c.online = online;
        std::memcpy(c.code, kElmCode, 6);
        c.powerLevel = 80;
        c.powerState = 0x10;
        c.lightBarCmd = (BYTE)rec->pVar->LightBarMusicCmd;
        emu = std::make_shared<sim::MossEmulator>(c);
        node = host.Plug(emu);
        ASSERT_FALSE(node.empty());
        dev = std::make_shared<CDevMoss>(rec);
        hid::HidHandle h = 0;
        ASSERT_EQ(hid::HidOpen(node + "&col01", &h), hid::HidError::Ok);
        dev->m_hDev = h;
        dev->m_bWireless = LINK_RECEIVER;
        dev->StartService(win.m_hWnd);
        simtest::WaitForReader(host, emu.get());
        emu->Records().Clear();
    }
    std::vector<std::vector<BYTE>> Writes() {
        std::vector<std::vector<BYTE>> out;
        for (auto& r : emu->Records().Of(SimRecord::Write)) out.push_back(r.bytes);
        return out;
    }

    base::ScopedVirtualClock clock;
    hid::sim::SimHost host;
    std::unique_ptr<base::RecordingMessageSink> boxes;
    testing_support::LogCapture logs;
    EventWindow win;
    ST_DEV* rec = nullptr;
    std::string node;
    std::shared_ptr<sim::MossEmulator> emu;
    std::shared_ptr<CDevMoss> dev;
    bool checkProtocol = true;
};

}  // namespace

TEST(MossReport, ChecksumAndPackageLayout) {
    BYTE r[20];
    moss_build_report(r, 0x13, 0x07, 1, 0, 0, nullptr, 0);
    EXPECT_EQ(r[19], 0x1B);
    EXPECT_EQ(moss_checksum(r), 0x1B);
    const BYTE data[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    moss_build_report(r, 0x13, 0x01, 2, 1, 3, data, 14);
    EXPECT_EQ(r[4], 0x3E);
    EXPECT_EQ(r[18], 14);
    // Either error bit marks an error answer.
    BYTE e[20] = {0x13, 0x41, 0x81};
    EXPECT_TRUE(moss_error_answer(e));
    BYTE f[20] = {0x13, 0xC1, 0x01};
    EXPECT_TRUE(moss_error_answer(f));
    BYTE ok[20] = {0x13, 0x41, 0x01};
    EXPECT_FALSE(moss_error_answer(ok));
    // An index is a device byte: every one of the 256 is kept apart.
    MossSeen seen;
    EXPECT_TRUE(seen.Add(250));
    EXPECT_TRUE(seen.Add(255));
    EXPECT_FALSE(seen.Add(250));
    EXPECT_EQ(seen.Count(), 2);
}

TEST_F(MossTest, EveryCommandSendsItsBytes) {
    Connect();
    const auto b14 = Pattern(14, 1), b15 = Pattern(15, 2), b128 = Pattern(128, 3), b378 = Pattern(378, 4);
    // A layer of 128 entries (37 packages, the last of 8 bytes), the colour table of 420 bytes.
    const auto b512 = Pattern(512, 5), b420 = Pattern(420, 6);
    BYTE buf[128] = {};
    struct Case {
        const char* name;
        std::function<int32_t()> run;
        BYTE cmd, sub;
        int packages;            // reports the driver sends
        std::vector<BYTE> last;  // bytes 1-4 of the last report
    } cases[] = {
        {"SetMatrix", [&] { return dev->SetMatrix(3, b512.data(), 512); }, 0x01, 3, 37, {0x01, 37, 36, 0x38}},
        {"GetMatrix", [&] { return dev->GetMatrix(1, buf, 14); }, 0x41, 1, 1, {0x41, 1, 0, 0x10}},
        {"SetGame", [&] { return dev->SetGame(4, b378.data(), 378); }, 0x02, 4, 27, {0x02, 27, 26, 0x4E}},
        {"GetGame", [&] { return dev->GetGame(7, buf, 14); }, 0x42, 7, 1, {0x42, 1, 0, 0x70}},
        {"SetLED", [&] { return dev->SetLED(b128.data(), 128); }, 0x04, 0, 10, {0x04, 10, 9, 0x02}},
        {"GetLED", [&] { return dev->GetLED(buf, 128); }, 0x44, 0, 1, {0x44, 1, 0, 0x00}},
        {"SetLedRgbTab", [&] { return dev->SetLedRgbTab(b420.data(), 420); }, 0x09, 0, 30, {0x09, 30, 29, 0x0E}},
        {"GetLedRgbTab", [&] { return dev->GetLedRgbTab(buf, 15); }, 0x49, 0, 1, {0x49, 1, 0, 0x00}},
        {"GetMacro", [&] { return dev->GetMacro(buf, 1); }, 0x43, 0, 1, {0x43, 1, 0, 0x00}},
        {"GetOnBoard", [&] { return dev->GetOnBoard((BYTE*)buf); }, 0x4A, 0, 1, {0x4A, 1, 0, 0x00}},
        {"SetScreenParam", [&] { return dev->SetScreenParam(b14.data(), 14); }, 0x0B, 0, 1, {0x0B, 1, 0, 0x0E}},
        {"SetRealData", [&] { return dev->SetRealData(b15.data(), 15, 0x13); }, 0x88, 3, 2, {0x88, 2, 1, 0x31}},
        {"SetRealData2", [&] { return dev->SetRealData2(b14.data(), 14, 2); }, 0x81, 2, 1, {0x81, 1, 0, 0x2E}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu->Records().Clear();
        EXPECT_EQ(c.run(), 1);
        auto w = Writes();
        ASSERT_EQ((int)w.size(), c.packages);
        for (auto& r : w) {
            EXPECT_EQ(r[0], 0x13);
            EXPECT_EQ(r[1], c.cmd);
            EXPECT_EQ(r[4] >> 4, c.sub);
            EXPECT_EQ(r[19], moss_checksum(r.data()));
        }
        EXPECT_EQ(std::vector<BYTE>(w.back().begin() + 1, w.back().begin() + 5), c.last);
    }
    // What the writes left in the device.
    EXPECT_EQ(Head(emu->Matrix(3), 512), b512);
    EXPECT_EQ(emu->Game(4), b378);
    EXPECT_EQ(emu->RealFrame(1), b15);
    EXPECT_EQ(emu->RealFrame(2), b14);
    // The battery and the on-board index are the same answer.
    BYTE level = 0, charging = 0;
    EXPECT_EQ(dev->ReadPower(&level, &charging), 1);
    EXPECT_EQ(level, 80);
    EXPECT_EQ(charging, 1);
    EXPECT_EQ(dev->m_nLastOnBoard, 80);
    EXPECT_TRUE(logs.HasPrefix("CDevMoss::ReadPower  80, 16"));

    // The reset: a request of command 0x06 with the value's low 4 bits as sub, not answered.
    emu->Records().Clear();
    EXPECT_EQ(dev->ResetDevice(0x25), 1);
    ASSERT_EQ(Writes().size(), 1u);
    EXPECT_EQ(Writes()[0], Report({0x13, 0x06, 1, 0, 0x50}));
    EXPECT_EQ(emu->ResetCount(), 1);
    EXPECT_EQ(Head(emu->Matrix(3), 15), std::vector<BYTE>(15, 0));
}

TEST_F(MossTest, BlocksArePacedAsTheReceiverNeeds) {
    // Two macro blocks (100 ms after each), then packages of a block (15 ms before each) and
    // real-time frames (10 ms); the second stream with no command of its own is 0x8E.
    const auto own = rec->pVar->LightBarMusicCmd;
    rec->pVar->LightBarMusicCmd = 0;
    Connect();
    rec->pVar->LightBarMusicCmd = own;
    const auto macro = Pattern(600, 7), led = Pattern(128, 8), frame = Pattern(30, 9);
    ASSERT_EQ(dev->SetMacro(macro.data(), 600), 1);
    ASSERT_EQ(dev->SetLED(led.data(), 128), 1);
    ASSERT_EQ(dev->SetRealData(frame.data(), 30, 1), 1);
    rec->pVar->LightBarMusicCmd = 0;
    emu->Records().Clear();
    ASSERT_EQ(dev->SetRealData2(frame.data(), 30, 1), 1);
    rec->pVar->LightBarMusicCmd = own;
    for (auto& r : Writes()) EXPECT_EQ(r[1], 0x8E);
    EXPECT_EQ(emu->RealFrame(2), frame);
    EXPECT_EQ(emu->Macro(), macro);
    EXPECT_EQ(emu->LedBlock(), led);
    EXPECT_EQ(simtest::OnlyStats(*emu).pace, 0);
}

TEST_F(MossTest, TheLedBlockGoesInTenPackagesPacedBy15Ms) {
    Connect();
    const auto b128 = Pattern(128, 9);
    ASSERT_EQ(dev->SetLED(b128.data(), 128), 1);
    auto w = emu->Records().Of(SimRecord::Write);
    ASSERT_EQ(w.size(), 10u);
    for (size_t i = 1; i < w.size(); ++i) EXPECT_GE(w[i].timeUs - w[i - 1].timeUs, 15000) << i;
    BYTE back[128] = {};
    ASSERT_EQ(dev->GetLED(back, 128), 1);
    EXPECT_EQ(std::vector<BYTE>(back, back + 128), b128);
    EXPECT_TRUE(logs.HasPrefix("CDevMoss::SetLED"));
    EXPECT_TRUE(logs.HasPrefix("CDevMoss::GetLED"));
}

TEST_F(MossTest, BlockReadsPlacePackagesByIndex) {
    const auto block = Pattern(40, 5);  // three packages: 14, 14, 12
    struct Case {
        std::vector<int> order;  // of the first read's answers; the next read is answered in order
        int requests;            // read requests sent
        int ignored;             // "ignore index" lines
    } cases[] = {
        {{1, 0, 2}, 1, 0},     // reordered, complete by the last: placed by index
        {{0, 0, 1, 2}, 1, 1},  // a repeat is ignored
        {{0, 2, 1}, 2, 1},     // the last before the middle: read again after 100 ms; the middle,
                               // still in the ring, counts for the new collection
        {{0, 2}, 2, 0},        // the middle never comes: read again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.order));
        dev.reset();
        host.Clear();
        Connect();
        emu->SetBlock(0x49, 0, block);
        emu->Moss().readOrder = c.order;
        emu->Moss().readOrderAt = 1;
        const int ignoredBefore = logs.CountPrefix("CDrvMoss::SendCMD ignore index(");
        BYTE buf[40] = {};
        ASSERT_EQ(dev->GetLedRgbTab(buf, 40), 1);
        EXPECT_EQ((int)Writes().size(), c.requests);
        EXPECT_EQ(std::vector<BYTE>(buf, buf + 40), block);
        EXPECT_EQ(logs.CountPrefix("CDrvMoss::SendCMD ignore index(") - ignoredBefore, c.ignored);
    }
}

TEST_F(MossTest, ReadsAndWritesAreBounded) {
    Connect();
    BYTE buf[40] = {};
    // A read whose middle package never comes at all fails after its restarts.
    emu->SetBlock(0x49, 0, Pattern(40, 1));
    emu->Moss().readOrder = {0, 2};
    emu->Moss().readOrderAt = 0;
    EXPECT_EQ(dev->GetLedRgbTab(buf, 40), 0);
    EXPECT_EQ((int)Writes().size(), MOSS_MAX_RESTARTS + 1);
    EXPECT_TRUE(logs.HasPrefix("!!CDevMoss::SendCMD: packages missing"));
    emu->Moss().readOrder.clear();

    // The keyboard switched off: writes and reads fail at once, nothing is sent.
    const auto b15 = Pattern(15, 3);
    emu->Records().Clear();
    emu->SetDeviceOn(false);
    ASSERT_TRUE(WaitUntil([&] { return dev->m_bOnline.load() == 0; }));
    EXPECT_EQ(dev->SetMatrix(0, b15.data(), 15), 0);
    EXPECT_TRUE(logs.HasPrefix("CDevMoss::AccessData Online=0, cmd=0x1, package=0, return"));
    EXPECT_EQ(dev->GetMatrix(0, buf, 14), 0);
    EXPECT_TRUE(logs.HasPrefix("CDevMoss::SendCMD Online=0, cmd=0x41, return"));
    EXPECT_TRUE(Writes().empty());
}

TEST_F(MossTest, TheKeyboardGoingOffMidWriteEndsTheWrite) {
    Connect();
    emu->Moss().offlineAtPacket = 3;
    const auto b128 = Pattern(128, 2);
    const int64_t t0 = base::NowMs();
    EXPECT_EQ(dev->SetLED(b128.data(), 128), 0);
    EXPECT_LT(base::NowMs() - t0, 10000);
    EXPECT_TRUE(logs.HasPrefix("CDevMoss::AccessData Online=0, cmd=0x4, package=2"));
    EXPECT_EQ(Writes().size(), 3u);
}

// The keyboard answers a package and then goes off: the next package is not sent, and the write
// fails at once rather than after a wait for its answer.
TEST_F(MossTest, TheKeyboardGoingOffAfterAnAnswerGetsNoFurtherPackage) {
    const auto b128 = Pattern(128, 4);  // ten packages
    for (int answered : {1, 9}) {
        SCOPED_TRACE(answered);
        dev.reset();
        host.Clear();
        Connect();
        const auto before = emu->LedBlock();
        emu->Moss().offlineAfterAnswer = emu->ReportsSeen() + answered;
        const int64_t t0 = base::NowMs();
        EXPECT_EQ(dev->SetLED(b128.data(), 128), 0);
        EXPECT_LT(base::NowMs() - t0, 1000);
        EXPECT_EQ((int)Writes().size(), answered);
        EXPECT_EQ(logs.Count(base::Format("CDevMoss::AccessData Online=0, cmd=0x4, package=%d, return", answered)), 1);
        EXPECT_EQ(emu->LedBlock(), before);
    }
}

// An answer that names an earlier package (its answer came late, after that package was sent
// again) is no answer to this one: the write fails at once with the index error and sends nothing
// more.
TEST_F(MossTest, AnAnswerWithAnEarlierPackagesIndexFailsTheWrite) {
    const auto b128 = Pattern(128, 5);  // ten packages
    for (int late : {0, 8}) {
        SCOPED_TRACE(late);
        dev.reset();
        host.Clear();
        Connect();
        // Package `late`'s first answer comes 9 s late: past the 7 s wait of this keyboard, so the
        // package goes again and is answered; the next package's answer is lost, so the late answer
        // arrives during its wait.
        const int first = emu->AnswersSent() + late + 1;
        emu->Faults().lateAnswers = {{first, 9000}};
        emu->Faults().dropAnswer = first + 2;
        EXPECT_EQ(dev->SetLED(b128.data(), 128), 0);
        const auto w = Writes();
        ASSERT_EQ((int)w.size(), late + 3);
        EXPECT_EQ(w[late + 1], w[late]);
        EXPECT_EQ(w.back()[3], late + 1);
        EXPECT_EQ(logs.Count(base::Format("!! CDevMoss::AccessData: package index err, cmd=0x4, send=0x%x, in=0x%x",
                                          late + 1, late)),
                  1);
        EXPECT_EQ(logs.CountPrefix("!! CDevMoss::AccessData: timeout err"), 0);
        emu->Faults().lateAnswers.clear();
        emu->Faults().dropAnswer = 0;
    }
}

TEST_F(MossTest, ErrorAnswersAndLostAnswersAreSentAgain) {
    Connect();
    const auto b128 = Pattern(128, 3);
    struct Case {
        const char* name;
        std::function<void(int)> arm;  // given the emulator's next answer number
        int reports;
        const char* log;
    } cases[] = {
        {"error bit", [&](int n) { emu->Moss().errorAt = n + 1; }, 11, nullptr},
        {"lost answer", [&](int n) { emu->Faults().dropAnswer = n + 1; }, 11, nullptr},
        {"late answer",
         [&](int n) {
             emu->Faults().delayAnswer = n;
             emu->Faults().delayMs = 9000;  // past the 7000 ms of an IC2481 keyboard
         },
         11, nullptr},
    };
    int answers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu->Records().Clear();
        c.arm(answers + 1);
        ASSERT_EQ(dev->SetLED(b128.data(), 128), 1);
        auto w = Writes();
        EXPECT_EQ((int)w.size(), c.reports);
        answers += (int)w.size();
        EXPECT_EQ(emu->LedBlock(), b128);
        emu->Moss().errorAt = 0;
        emu->Faults().dropAnswer = 0;
        emu->Faults().delayAnswer = 0;
    }
}

TEST_F(MossTest, RawHandleExchangesRedoErrorAnswers) {
    sim::MossEmulator::Config c;
    std::memcpy(c.code, kElmCode, 6);
    emu = std::make_shared<sim::MossEmulator>(c);
    node = host.Plug(emu);
    hid::HidHandle h = 0;
    ASSERT_EQ(hid::HidOpen(node + "&col01", &h), hid::HidError::Ok);
    // The first answer carries the error bit in byte 2: the request is sent again.
    emu->Moss().errorAt = 1;
    BYTE code[6] = {};
    EXPECT_EQ(SendCMD_Moss(h, 0x13, 0x05, code, 6, 1, 5), 1);
    EXPECT_EQ(std::vector<BYTE>(code, code + 6), std::vector<BYTE>(kElmCode, kElmCode + 6));
    EXPECT_EQ(logs.CountPrefix("SendCMD_Moss: CRC check err for cmd=0x5, redo it"), 1);
    EXPECT_EQ(emu->Records().Of(SimRecord::Write).size(), 2u);
    EXPECT_EQ(emu->Records().Of(SimRecord::Write)[0].bytes, Report({0x13, 0x05, 1, 0, 0}));
    // A foreign report and an answer to another command are passed over.
    emu->Moss().errorAt = 0;
    emu->Moss().foreignAt = 3;
    BYTE online = 9;
    EXPECT_EQ(SendCMD_Moss(h, 0x13, 0x07, &online, 1, 1, 5), 1);
    EXPECT_EQ(online, 1);
    // No answer at all: each try times out, then -2.
    emu->Faults().dropAnswer = 4;
    emu->Faults().lateAnswers = {{5, 5000}};
    EXPECT_EQ(SendCMD_Moss(h, 0x13, 0x07, &online, 1, 1, 2), -2);
    EXPECT_TRUE(logs.HasPrefix("!! SendCMD_Moss: timeout, hDev="));
    hid::HidClose(h);
}

TEST_F(MossTest, NotificationsReachTheOwnerWindow) {
    Connect();
    emu->SendBattery(77, 0x10);
    emu->SendDpi(3);
    emu->SetDeviceOn(false);
    ASSERT_TRUE(WaitUntil([&] {
        Pump();
        return win.got.size() >= 3;
    }));
    ASSERT_EQ(win.got.size(), 3u);
    for (auto& m : win.got) {
        EXPECT_EQ(m.msg, WM_DEVICE_BEHAVIOR);
        EXPECT_EQ(m.l, (LPARAM)rec);
    }
    EXPECT_EQ(win.got[0].w, (WPARAM)((0x10 << 16) | (77 << 8) | 5));
    EXPECT_EQ(win.got[1].w, (WPARAM)((3 << 8) | 3));
    EXPECT_EQ(win.got[2].w, (WPARAM)2);
    EXPECT_EQ(dev->m_bOnline.load(), 0);
    EXPECT_TRUE(logs.HasPrefix("m_bOnline = 0"));
    // Online again; CheckOnline asks the receiver itself.
    emu->SetDeviceOn(true);
    ASSERT_TRUE(WaitUntil([&] { return dev->m_bOnline.load() == 1; }));
    emu->SetDeviceOn(false);
    ASSERT_TRUE(WaitUntil([&] { return dev->m_bOnline.load() == 0; }));
    dev->m_bOnline = 1;
    EXPECT_EQ(dev->CheckOnline(), 0);
    EXPECT_EQ(dev->m_bOnline.load(), 0);
}

TEST_F(MossTest, AWholeProfileThroughTheReceiverLandsInTheKeyboard) {
    Connect();
    ST_PROFILE profile;
    make_profile(&profile, "Profile1", rec);
    ST_PROFILE expect = profile;
    const ST_DEVVAR& v = *rec->pVar;
    const int mlen = v.MatrixLen;
    ASSERT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, 0xFF, 0), 1);
    EXPECT_EQ(dev->m_bApplying.load(), 0);
    TarnMatrix matrix = {};
    std::vector<BYTE> block(TARN_MACRO_BLOCK_MAX);
    int size = v.nMacroBufferSize, count = 0;
    ASSERT_EQ(FillMatrix(matrix, &size, rec, &expect, block.data(), &count), 1);
    for (int l = 0; l < 4; ++l) {
        std::vector<BYTE> want((size_t)mlen * 4);
        std::memcpy(want.data(), matrix[l], want.size());
        auto got = emu->Matrix(l);
        got.resize(want.size());
        EXPECT_EQ(got, want) << "layer " << l;
    }
    auto led = emu->LedBlock();
    EXPECT_EQ(led[126], 0x5A);
    EXPECT_EQ(led[127], 0xA5);
    EXPECT_EQ(led[v.SubFw == 1 ? 33 : 10], v.LedOpt[expect.kb.nLedIndex].nMode);
    EXPECT_TRUE(logs.HasPrefix("CDevMoss::ApplySetting: hWnd=0, nFlag=ff, bBT="));
    EXPECT_TRUE(boxes->Messages().empty());

    // Offline: the message instead of an apply.
    emu->SetDeviceOn(false);
    ASSERT_TRUE(WaitUntil([&] { return dev->m_bOnline.load() == 0; }));
    emu->Records().Clear();
    EXPECT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, 0xFF, 0), 1);
    EXPECT_EQ(boxes->Messages().size(), 1u);
    EXPECT_TRUE(Writes().empty());
    // The macro size is the Tarn keyboard's.
    EXPECT_EQ(dev->GetHdMacroSize(nullptr), CDevTarnKB(rec).GetHdMacroSize(nullptr));
}

TEST_F(MossTest, UnplugAtEveryReportOfAnApplyFailsAndEnds) {
    checkProtocol = false;
    Connect();
    ST_PROFILE original;
    make_profile(&original, "Profile1", rec);
    ST_PROFILE profile = original;
    ASSERT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, 0xFF, 0), 1);
    const int total = (int)Writes().size();
    ASSERT_GT(total, 50);
    // Every tenth report, and the first and last few: the apply ends with a failure.
    for (int n = 1; n <= total; n += (n < 4 || n > total - 4) ? 1 : 10) {
        SCOPED_TRACE(n);
        dev.reset();
        host.Clear();
        Connect();
        emu->Faults().unplugAtPacket = n;
        profile = original;  // the apply clears the profile's dirty marks
        const int64_t t0 = base::NowMs();
        EXPECT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, 0xFF, 0), 0);
        // Bounded: no more than one reply wait of the keyboard before the failure is seen.
        EXPECT_LT(base::NowMs() - t0, 60000);
        EXPECT_FALSE(emu->Plugged());
    }
}

TEST_F(MossTest, AKeyApplyCutOffAtAnyReportKeepsItsMarkUntilTheMacroBlockIsWritten) {
    // The keyboard switches off at report n of a key apply with a macro key: the failed run keeps
    // the layer marked, and the next run, once it is on again, writes the macro block.
    checkProtocol = false;  // a keyboard switched off mid-block leaves its block unfinished
    Connect();
    ST_MACRO* m = device_testing::AddMacro("a", 4);
    ASSERT_NE(m, nullptr);
    ST_PROFILE profile;
    const auto fresh = [&] {
        make_profile(&profile, "Profile1", rec);
        profile.key[0][1] = device_testing::MacroKey(m->dwID);
        profile.dwChangedLayers = 0x1;
    };
    const auto macroBlocks = [&] { return simtest::OnlyStats(*emu).blocks[0x03]; };
    fresh();
    ASSERT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, 0x01, 0), 1);
    ASSERT_EQ(macroBlocks(), 1);
    const int total = (int)Writes().size();
    ASSERT_GT(total, 2);
    for (int n = 1; n <= total; ++n) {
        SCOPED_TRACE(testing::Message() << "report " << n << " of " << total);
        fresh();
        emu->Moss().offlineAtPacket = emu->ReportsSeen() + n;
        EXPECT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, 0x01, 0), 0);
        emu->Moss().offlineAtPacket = 0;
        EXPECT_EQ(profile.dwChangedLayers, 0x1u);
        emu->SetDeviceOn(true);
        ASSERT_TRUE(WaitUntil([&] { return dev->m_bOnline.load() == 1; }));
        const int before = macroBlocks();
        ASSERT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, 0x01, 0), 1);
        EXPECT_EQ(macroBlocks(), before + 1);
        EXPECT_EQ(profile.dwChangedLayers, 0u);
    }
}

TEST_F(MossTest, TheWatcherHandsAnOnlineDeviceOver) {
    reset_discovery_state();
    gDiscoveryFamilies = DefaultDiscoveryFamilies();
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>()) d->pHidDev.reset();
    gDevList.pCurDev = nullptr;
    TestOwner owner;
    owner.hWnd = win.m_hWnd;
    sim::MossEmulator::Config c;
    c.online = false;
    std::memcpy(c.code, kElmCode, 6);
    emu = std::make_shared<sim::MossEmulator>(c);
    node = host.Plug(emu);
    FindOurDevice(nullptr, &owner, 0);
    // The keyboard is off: the watcher waits. A DPI notice of value 1 does not wake it.
    emu->SendDpi(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The watcher hands over under the owner's UI lock: look at the record under it too.
    auto handedOver = [&] {
        std::lock_guard<std::recursive_mutex> g(owner.ui);
        return rec->pHidDev != nullptr;
    };
    EXPECT_FALSE(handedOver());
    emu->SetDeviceOn(true);
    ASSERT_TRUE(WaitUntil([&] {
        JoinFinishedWatchers();
        return handedOver();
    }));
    while (JoinFinishedWatchers() > 0) std::this_thread::yield();
    ASSERT_TRUE(WaitUntil([&] {
        Pump();
        return !win.got.empty();
    }));
    EXPECT_EQ(win.got[0].msg, WM_NEW_WIRELESS);
    EXPECT_EQ(win.got[0].w, (WPARAM)rec);
    auto* moss = dynamic_cast<CDevMoss*>(rec->pHidDev.get());
    ASSERT_NE(moss, nullptr);
    EXPECT_EQ(moss->m_bWireless, LINK_RECEIVER);
    EXPECT_EQ(moss->GetPath(), node + "&col01");
    EXPECT_TRUE(moss->ServiceRunning());
    EXPECT_EQ(logs.CountPrefix("Watcher_Thread_Moss: device connected"), 1);
    // The device object works on the handed-over handle.
    BYTE buf[128] = {};
    EXPECT_EQ(moss->GetLED(buf, 128), 1);
    EXPECT_EQ(buf[126], 0x5A);
    rec->pHidDev.reset();
    gDevList.pCurDev = nullptr;
    reset_discovery_state();
}

TEST_F(MossTest, SuwndGivesTheReceiverOnlyModelAnObjectWithoutHandle) {
    reset_discovery_state();
    gDiscoveryFamilies = DefaultDiscoveryFamilies();
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>()) d->pHidDev.reset();
    gDevList.pCurDev = nullptr;
    TestOwner owner;
    owner.hWnd = win.m_hWnd;
    gVar.Suwnd = 1;
    FindOurDevice(nullptr, &owner, 0);
    gVar.Suwnd = 0;
    auto* moss = dynamic_cast<CDevMoss*>(rec->pHidDev.get());
    ASSERT_NE(moss, nullptr);
    EXPECT_EQ(moss->GetHandle(), 0);
    EXPECT_EQ(moss->pDEV, rec);
    BYTE buf[14] = {};
    EXPECT_EQ(moss->GetMatrix(0, buf, 14), 0);  // nothing to talk to
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>()) d->pHidDev.reset();
    gDevList.pCurDev = nullptr;
    reset_discovery_state();
}
