// The Tarn mouse against its emulator on the sim host, on the virtual clock: the command reports
// and their sum, the bad-sum notice and its retry, the notices reaching the owner window, the
// profile's device forms (bytes worked out by hand from the sample Gale M25 definition) and the
// whole apply, on the cable and through the receiver.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/devdefs.h"
#include "core/macro.h"
#include "core/message_ids.h"
#include "core/profile.h"
#include "device/apply_worker.h"
#include "device/discovery.h"
#include "device/macro_snapshot.h"
#include "device/tarn_ms/dev_tarn_ms.h"
#include "device/tarn_ms/tarn_ms_apply.h"
#include "platform/base/clock.h"
#include "platform/base/msgbox.h"
#include "platform/hid/hid.h"
#include "platform/hid/sim/sim_host.h"
#include "platform/sys/pointer_settings.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"
#include "sim/tarn_ms/tarn_ms_emulator.h"
#include "tests/sim/sim_stats.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"
#include "tests/support/waits.h"

using sim::SimRecord;

namespace {

const BYTE kGaleCode[6] = {0x47, 0x41, 0x4C, 0x00, 0x00, 0x01};

class EventWnd : public CWnd {
public:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_DEVICE_BEHAVIOR) events.push_back({w, l});
        return CWnd::WindowProc(msg, w, l);
    }
    std::vector<std::pair<WPARAM, LPARAM>> events;
};

struct MacroBuf {
    std::vector<BYTE> bytes;
    ST_MACRO* get() { return reinterpret_cast<ST_MACRO*>(bytes.data()); }
};
MacroBuf MakeMacro(DWORD id, const std::u16string& name, int events) {
    MacroBuf b;
    b.bytes.assign(MACRO_HEAD_SIZE + 12 * (size_t)events, 0);
    ST_MACRO* m = b.get();
    m->dwMagic = MACRO_MAGIC;
    m->dwID = id;
    for (size_t i = 0; i < name.size(); ++i) m->szName[i] = name[i];
    m->nItemNum = (DWORD)events;
    for (int i = 0; i < events; ++i) macro_items(m)[i] = ST_MACRO_ITEM{0x41, (WORD)(i & 1), 10, 0};
    return b;
}

ST_KEYINFO MacroKey(DWORD id) {
    ST_KEYINFO k{};
    k.dwFunID = 5u << 24;
    k.dwMacroID = id;
    return k;
}

DWORD Word(const std::vector<BYTE>& b, size_t i) {
    return b[4 * i] | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 | (DWORD)b[4 * i + 3] << 24;
}

class TarnMsTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        base::RecordingMessageSink quiet;
        gDevList.Clear();
        scan_ini_folder(testing_support::SourceDir() + "/data/Dev/ms", &ReadDeviceIni, 0);
    }
    static void TearDownTestSuite() { gDevList.Clear(); }

    void SetUp() override {
        clock->SetGraceMs(20);
        ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
        boxes = std::make_unique<base::RecordingMessageSink>();
        gVar.GoWithNoDev = 0;
        hid::SetBackend(&host);
        for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
            if (d->szName == "Gale M25") rec = d;
        ASSERT_NE(rec, nullptr);
        rec->nSensorId = 0x3389;
        rec->nCurDpiLevel = 0;
        rec->nCurOnBoard = 2;
        win.CreateEx(0, "QuillTest", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0);
    }
    void TearDown() override {
        // Whatever a test did, the driver never sent a report the mouse must refuse.
        if (emu)
            for (const std::string& e : emu->Records().ProtocolErrors()) ADD_FAILURE() << "protocol error: " << e;
        dev.reset();
        host.Clear();
        hid::SetBackend(nullptr);
        win.DestroyWindow();
        boxes.reset();
        ui::Shutdown();
    }

    void Connect(bool receiver, bool start = true) {
        sim::TarnMsEmulator::Config c;
        c.pid = receiver ? 0x0009 : 0x0008;
        c.receiver = receiver;
        std::memcpy(c.code, kGaleCode, 6);
        c.power = 255;
        emu = std::make_shared<sim::TarnMsEmulator>(c);
        const std::string node = host.Plug(emu);
        ASSERT_FALSE(node.empty());
        dev = std::make_shared<CDevTarnMS>(rec);
        hid::HidHandle h = 0;
        ASSERT_EQ(hid::HidOpen(node + "&col02", &h), hid::HidError::Ok);
        dev->m_hDev = h;
        dev->m_bWireless = receiver ? LINK_RECEIVER : LINK_WIRED;
        dev->SetPath(node + "&col02");
        if (start) {
            dev->StartService(win.m_hWnd);
            // The reader thread at its read before the mouse speaks: from then on a notice holds the
            // virtual time until the thread has passed it on.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (host.ReadsWaiting(emu.get()) == 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_GT(host.ReadsWaiting(emu.get()), 0) << "the reader thread never read";
        }
        emu->Records().Clear();
    }
    std::vector<SimRecord> Sent(int cmd = -1) {
        std::vector<SimRecord> out;
        for (auto& r : emu->Records().Of(SimRecord::SetFeature))
            if (cmd < 0 || (r.bytes.size() > 2 && r.bytes[2] == cmd)) out.push_back(r);
        return out;
    }
    std::vector<BYTE> Commands() {
        std::vector<BYTE> out;
        for (auto& r : Sent())
            if (out.empty() || out.back() != r.bytes[2]) out.push_back(r.bytes[2]);
        return out;
    }
    void DefaultProfile() {
        std::memset(&profile, 0, sizeof profile);
        make_profile(&profile, "Profile1", rec);
        rec->nCurDpiLevel = 0;
    }

    base::ScopedVirtualClock clock;
    // The pointer settings go to the recording service, never to the desktop.
    std::shared_ptr<sys::RecordingPointerSettings> pointer = std::make_shared<sys::RecordingPointerSettings>();
    sys::ScopedPointerSettings usePointer{pointer};
    hid::sim::SimHost host;
    std::unique_ptr<base::RecordingMessageSink> boxes;
    testing_support::LogCapture logs;
    EventWnd win;
    ST_DEV* rec = nullptr;
    std::shared_ptr<sim::TarnMsEmulator> emu;
    std::shared_ptr<CDevTarnMS> dev;
    ST_PROFILE profile{};
};

}  // namespace

TEST_F(TarnMsTest, TransfersSplitInto512BytePackagesWithTheirSum) {
    Connect(false);
    struct Case {
        int32_t length;
        std::vector<int> packageLengths;
    };
    for (const Case& c : {Case{1024, {512, 512}}, Case{513, {512, 1}}, Case{0, {0}}}) {
        SCOPED_TRACE(c.length);
        emu->Records().Clear();
        std::vector<BYTE> data((size_t)c.length);
        for (size_t i = 0; i < data.size(); ++i) data[i] = (BYTE)(i * 7 + 3);
        if (c.length == 0)
            ASSERT_EQ(dev->Reset(), 1);
        else
            ASSERT_EQ(dev->SetMacro(data.data(), c.length), 1);
        auto sent = Sent();
        ASSERT_EQ(sent.size(), c.packageLengths.size());
        for (size_t k = 0; k < sent.size(); ++k) {
            const auto& b = sent[k].bytes;
            ASSERT_EQ(b.size(), 520u);
            EXPECT_EQ(b[0], 9);
            EXPECT_EQ(b[2], c.length == 0 ? 0x06 : 0x03);
            EXPECT_EQ(b[3], 0);
            EXPECT_EQ(b[4], sent.size());
            EXPECT_EQ(b[5], k);
            const int n = c.packageLengths[k];
            EXPECT_EQ(b[6] | b[7] << 8, n);
            unsigned sum = 0;
            for (size_t i = 2; i < 520; ++i) sum += b[i];
            EXPECT_EQ(b[1], (BYTE)sum);
            for (size_t i = 8 + n; i < 520; ++i) ASSERT_EQ(b[i], 0) << i;
            if (k > 0) {
                EXPECT_EQ(sent[k].timeUs - sent[k - 1].timeUs, 20000 + 30000);  // pacing + notice wait
            }
        }
        if (c.length) {
            EXPECT_EQ(emu->Macro(), data);
        }
    }
    // The reset report by hand: id 9, sum 0x07 (command 6 + one package), nothing else.
    std::vector<BYTE> reset(520, 0);
    reset[0] = 9;
    reset[1] = 0x07;
    reset[2] = 0x06;
    reset[4] = 1;
    EXPECT_EQ(Sent().back().bytes, reset);
    EXPECT_EQ(emu->ResetCount(), 1);
    // The system values go as command 0x0B.
    const std::vector<BYTE> sys = {37, 5, 61, 0xE8, 0x07, 2, 29, 23, 59, 58, 4, 0, 0, 0};
    ASSERT_EQ(dev->SetScreenParam(sys.data(), 14), 1);
    EXPECT_EQ(Sent().back().bytes[2], 0x0B);
    EXPECT_EQ(emu->ScreenParam(), sys);
}

TEST_F(TarnMsTest, ABadSumNoticeSendsTheReportAgainAfter60Ms) {
    Connect(false);
    std::vector<BYTE> block(400, 0x11);
    block[0] = 0x64;
    emu->Mouse().badSumAt = 1;
    ASSERT_EQ(dev->SetLED(block.data(), 400), 1);
    auto sent = Sent(0x04);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, sent[1].bytes);
    // Answered at once, then the 60 ms pause and the 20 ms pacing of the package.
    EXPECT_EQ(sent[1].timeUs - sent[0].timeUs, 60000);
    EXPECT_EQ(emu->General(), block);
    EXPECT_EQ(logs.Count("AccessData CRC err for nCmdID=4, retry now"), 1);

    // Three bad answers: the transfer fails and its second package never goes out.
    emu->Records().Clear();
    emu->Mouse().badSumAt = 3;  // the mouse counts from its first report
    emu->Mouse().badSumRun = 3;
    std::vector<BYTE> macro(1024, 0x22);
    EXPECT_EQ(dev->SetMacro(macro.data(), 1024), 0);
    EXPECT_EQ(Sent().size(), 3u);
    EXPECT_EQ(logs.Count("SetMacro failed"), 1);
}

// A bad-sum notice counts for the command it names: one that comes late, during the wait of the
// next report, which is of another command, sends nothing again.
TEST_F(TarnMsTest, ALateBadSumNoticeForAnotherCommandSendsNothingAgain) {
    Connect(false);
    std::vector<BYTE> keys(80, 0x05), block(400, 0x33);
    block[0] = 0x64;
    emu->Mouse().lateBadSumAt = 1;                     // the key matrix; its notice comes with the next report
    EXPECT_EQ(dev->SetMatrix(0, keys.data(), 80), 1);  // no notice within its wait
    ASSERT_EQ(dev->SetLED(block.data(), 400), 1);
    const std::vector<SimRecord> all = emu->Records().Records();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].kind, SimRecord::SetFeature);
    EXPECT_EQ(all[0].bytes[2], 0x01);
    EXPECT_EQ(all[1].kind, SimRecord::SetFeature);
    EXPECT_EQ(all[1].bytes[2], 0x04);
    EXPECT_EQ(all[2].kind, SimRecord::Input);  // the notice, during the block's wait
    EXPECT_EQ(all[2].bytes, (std::vector<BYTE>{9, 0x0A, 6, 0x01, 0, 0, 0, 0}));
    EXPECT_EQ(emu->General(), block);
    EXPECT_EQ(logs.CountPrefix("AccessData CRC err"), 0);
}

TEST_F(TarnMsTest, WithoutItsReaderAReadIsPacedByItsOwnWaits) {
    // No reader thread (the receiver watcher's object): no notice wait stands between a request
    // and its fetch, so only the read's own waits pace them.
    Connect(false, false);
    BYTE code[6] = {}, index = 9, block[400] = {}, level = 0;
    ASSERT_EQ(dev->GetPassword(dev->m_hDev, code), 1);
    ASSERT_EQ(dev->GetOnBoard(&index), 1);
    ASSERT_EQ(dev->GetLED(block, 400), 1);
    ASSERT_EQ(dev->ReadPower(&level, nullptr), 1);
    EXPECT_EQ(block[0], 0x64);
    EXPECT_EQ(simtest::OnlyStats(*emu).pace, 0);
}

TEST_F(TarnMsTest, ReadsAnswerFromTheMouse) {
    Connect(true);
    BYTE code[6] = {};
    ASSERT_EQ(dev->GetPassword(dev->m_hDev, code), 1);
    EXPECT_EQ(std::memcmp(code, kGaleCode, 6), 0);
    BYTE level = 0, charging = 0;
    ASSERT_EQ(dev->ReadPower(&level, &charging), 1);
    EXPECT_EQ(level, 255);
    EXPECT_EQ(charging, 1);
    EXPECT_EQ(logs.Count("CDevTarnMS::ReadPower  255"), 1);
    BYTE online = 7;
    ASSERT_EQ(dev->GetOnline(&online), 1);
    EXPECT_EQ(online, 1);
    BYTE index = 9;
    ASSERT_EQ(dev->GetOnBoard(&index), 1);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(Sent(0x4A).size(), 1u);

    // The mouse switched off: the receiver answers the online question only.
    emu->SetOnline(false);
    ASSERT_EQ(dev->GetOnline(&online), 1);
    EXPECT_EQ(online, 0);
    BYTE block[400];
    EXPECT_EQ(dev->GetLED(block, 400), 0);
    EXPECT_EQ(logs.CountPrefix("AccessData: GetFeature Failed, cmd id unmatch"), 1);

    // On the cable the online question is not asked and the byte stays as it was.
    dev->m_bWireless = LINK_WIRED;
    emu->Records().Clear();
    online = 7;
    EXPECT_EQ(dev->GetOnline(&online), 1);
    EXPECT_EQ(online, 7);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(TarnMsTest, NoticesReachTheOwnerWindowAndStopJoinsTheReader) {
    Connect(true);
    emu->SendDpiLevel(3);
    emu->SendBattery(76);
    emu->SetOnline(false);
    ASSERT_TRUE(testing_support::WaitUntil([&] {
        testing_support::Pump();
        return win.events.size() >= 3;
    }));
    ASSERT_EQ(win.events.size(), 3u);
    EXPECT_EQ(win.events[0].first, (WPARAM)(3 << 8 | 3));
    EXPECT_EQ(win.events[1].first, (WPARAM)(76 << 8 | 5));
    EXPECT_EQ(win.events[2].first, (WPARAM)(0 << 8 | 2));
    for (auto& e : win.events) EXPECT_EQ(e.second, (LPARAM)(uintptr_t)rec);
    EXPECT_EQ(dev->m_bOnline.load(), 0);
    EXPECT_EQ(logs.Count("m_bOnline = 0"), 1);

    dev->StopService();
    EXPECT_EQ(logs.Count("DevTarnMS_ServiceThread Exit"), 1);
    EXPECT_EQ(dev->m_hExitEvent, nullptr);
    EXPECT_NE(dev->m_hDev, 0);  // the handle is closed only after the thread

    // A stop at once after the start, before the reader may have begun its read: the cancel stays
    // in force, so every stop returns with its thread ended.
    for (int i = 2; i <= 21; ++i) {
        dev->StartService(win.m_hWnd);
        dev->StopService();
        ASSERT_EQ(logs.Count("DevTarnMS_ServiceThread Exit"), i);
    }
}

TEST_F(TarnMsTest, FillGeneralFollowsTheBlockLayout) {
    Connect(false, false);
    DefaultProfile();
    ST_MSLIGHT& ms = profile.ms;
    ms.nPollingRate = 0x250;
    ms.nLiftOffIndex = 1;
    ms.nDebounceIndex = 4;
    ms.nDpiLevels = 3;
    ms.bSeparateY = 1;
    const DWORD x[3] = {400, 1600, 12000}, y[3] = {800, 1600, 3200};
    for (int i = 0; i < 3; ++i) {
        ms.dpiLevel[i].nDpiX = x[i];
        ms.dpiLevel[i].nDpiY = y[i];
        ms.dpiLevel[i].clrDpi = RGB(0x10 + i, 0x20 + i, 0x30 + i);
    }
    rec->nCurDpiLevel = 5;  // above the level count: level 1, and the record follows
    ms.nLedIndex = 2;
    ms.bSleepOff = 0;
    ms.nSleepIndex = 3;
    ST_LEDPARAM& row = ms.led[1];  // LedOpt2: mode 2, one colour
    row.nSpeed = 3;
    row.nLight = 0x1F;
    row.nDirection = 1;
    row.clr[0] = RGB(0xA1, 0xB2, 0xC3);

    std::vector<BYTE> block(400, 0xEE);
    int bad = 0;
    ASSERT_EQ(TarnMs_FillGeneral(dev.get(), block.data(), &profile, &bad), 1);
    EXPECT_EQ(block[0], 0x64);
    EXPECT_EQ(block[1], 0xEE);        // the sensor number is the mouse's
    EXPECT_EQ(block[2], 0xE2);        // 250 Hz, high nibble kept
    EXPECT_EQ(block[3], 1 << 4 | 3);  // level 1 of 3
    EXPECT_EQ(rec->nCurDpiLevel, 0);
    EXPECT_EQ(block[4], 0xE2);  // LodHW[1] of SENSOR_1
    EXPECT_EQ(block[5], 0xE6);  // DebounceHW[4]
    const std::vector<BYTE> dpiX = {4, 0, 16, 0, 120, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<BYTE> dpiY = {8, 0, 16, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<BYTE>(block.begin() + 7, block.begin() + 27), dpiX);
    EXPECT_EQ(std::vector<BYTE>(block.begin() + 27, block.begin() + 47), dpiY);
    // DPIRGBIndex 1,0,2: red to the second byte, green to the first.
    EXPECT_EQ(std::vector<BYTE>(block.begin() + 47, block.begin() + 56),
              (std::vector<BYTE>{0x20, 0x10, 0x30, 0x21, 0x11, 0x31, 0x22, 0x12, 0x32}));
    for (int i = 56; i < 74; ++i) EXPECT_EQ(block[i], 0) << i;
    EXPECT_EQ(block[74], 5);  // SleepHW[3]
    EXPECT_EQ(block[77], 3);  // LedOpt3's mode
    const BYTE* r2 = &block[78 + 26 * 2];
    EXPECT_EQ(r2[0], 3 << 4 | 0x0F);
    EXPECT_EQ(r2[1], 0xEE | 0x80);
    EXPECT_EQ(std::vector<BYTE>(r2 + 2, r2 + 5), (std::vector<BYTE>{0xA1, 0xB2, 0xC3}));  // RGBIndex 0,1,2
    // The page's "up" (3) sets the direction bit as 1 does; "down" (4) and the rest clear it.
    for (auto [direction, bit] : std::vector<std::pair<BYTE, BYTE>>{{0, 0}, {1, 0x80}, {2, 0}, {3, 0x80}, {4, 0}}) {
        row.nDirection = direction;
        std::vector<BYTE> again(400, 0xEE);
        ASSERT_EQ(TarnMs_FillGeneral(dev.get(), again.data(), &profile, &bad), 1);
        EXPECT_EQ(again[78 + 26 * 2 + 1], (0xEE & 0x7F) | bit) << "direction " << (int)direction;
    }
    row.nDirection = 1;
    EXPECT_EQ(r2[5], 0xEE);  // one colour only
    // LedOpt4 (mode 4) has colour count 128, read as none: its colours are untouched.
    EXPECT_EQ(block[78 + 26 * 4 + 2], 0xEE);
}

TEST_F(TarnMsTest, ADpiOffTheSensorStepsFailsTheApplyWithoutWriting) {
    // The 0x3389 table steps by 100: 450 and 3250 have no code (a code of 0 would be 100 DPI).
    struct Case {
        const char* name;
        DWORD x1, y2;  // level 2's X, level 3's Y
        DWORD separateY;
        const char* text;  // the one box
    };
    for (const Case& c : {Case{"X", 450, 3200, 0, "DPI 450 is not a value of this mouse's sensor"},
                          Case{"separate Y", 1600, 3250, 1, "DPI 3250 is not a value of this mouse's sensor"},
                          Case{"two levels", 450, 3250, 1, "DPI 450 is not a value of this mouse's sensor"}}) {
        SCOPED_TRACE(c.name);
        Connect(false);
        boxes->Clear();
        DefaultProfile();
        profile.ms.nDpiLevels = 3;
        profile.ms.bSeparateY = c.separateY;
        for (int i = 0; i < 3; ++i) profile.ms.dpiLevel[i].nDpiX = profile.ms.dpiLevel[i].nDpiY = 800u << i;
        profile.ms.dpiLevel[1].nDpiX = c.x1;
        profile.ms.dpiLevel[2].nDpiY = c.y2;
        const std::vector<BYTE> before = emu->General();
        EXPECT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, APPLY_DPI, 0), 0);
        EXPECT_TRUE(Sent(0x04).empty());
        EXPECT_EQ(emu->General(), before);
        ASSERT_EQ(boxes->Messages().size(), 1u);
        EXPECT_EQ(boxes->Messages()[0].text, c.text);
    }
}

TEST_F(TarnMsTest, LightingModesPastTheBlockAreSkippedForEveryProtocol) {
    // A combo mouse (protocol 28) runs the same fill; its definitions are not bounded at load.
    ST_DEV combo;
    combo.nFw = FW_COMBO;
    combo.nDevType = DEV_TYPE_MOUSE;
    combo.pVar = new_dev_var();
    *combo.pVar = *rec->pVar;
    combo.nSensorId = 0x3389;
    combo.pVar->EffectNum = 2;
    combo.pVar->MsLedOpt[0].nMode = 12;  // would lie at 390..415
    combo.pVar->MsLedOpt[0].nColor = 8;  // ... its colours (seven, all a row holds) to byte 412
    combo.pVar->MsLedOpt[1].nMode = 11;  // the last record: 364..389
    CDevTarnMS tmp(&combo);
    DefaultProfile();
    profile.ms.nDpiLevels = 1;
    profile.ms.dpiLevel[0].nDpiX = 800;
    profile.ms.led[0].nSpeed = 1;
    for (COLORREF& c : profile.ms.led[0].clr) c = RGB(0x11, 0x22, 0x33);
    profile.ms.led[1].nSpeed = 2;
    profile.ms.led[1].nLight = 0;
    std::vector<BYTE> block(400, 0);  // exactly the block: ASan sees any write past it
    ASSERT_EQ(TarnMs_FillGeneral(&tmp, block.data(), &profile, nullptr), 1);
    EXPECT_EQ(block[364], 2 << 4);
    for (int i = 390; i < 400; ++i) EXPECT_EQ(block[i], 0) << i;  // without ASan too
    EXPECT_EQ(logs.Count("FillGeneral: LedOpt1 mode 12 has no record, skipped"), 1);
}

TEST_F(TarnMsTest, FillMatrixPlacesKeysAndMacrosByTheDefinition) {
    Connect(false, false);
    DefaultProfile();
    MacroBuf a = MakeMacro(0xA1, u"Ab", 2), b = MakeMacro(0xB2, u"C", 1);
    CMacroSnapshot snap;
    ASSERT_TRUE(snap.Add(a.get()));
    ASSERT_TRUE(snap.Add(b.get()));
    ScopedMacroSnapshot use(&snap);
    profile.key[0][3] = MacroKey(0xA1);  // button 4, matrix index 4
    profile.key[0][4] = MacroKey(0xB2);
    profile.key[0][6] = MacroKey(0xA1);  // the same macro: one entry, one number

    TarnMsMatrix m = {};
    std::vector<BYTE> buf(TARN_MS_MACRO_BUFFER, 0);
    int size = 4096, count = 0;
    ASSERT_EQ(TarnMs_FillMatrix(dev.get(), &size, &profile, m, buf.data(), &count), 1);
    EXPECT_EQ(m[0][0], 0x00010101u);  // left button
    EXPECT_EQ(m[0][3], 0x00000103u);  // macro 0, played once
    EXPECT_EQ(m[0][4], 0x01000103u);  // macro 1
    EXPECT_EQ(m[0][6], 0x00000103u);
    EXPECT_EQ(m[0][8], 0u);
    // Directory {address, size} of two macros, then the bodies: name length, UTF-16 name, events
    // (press with the 0x80 bit, delay, HID usage 0x04 for A).
    const std::vector<BYTE> want = {8,    0,    13,   0,    21,   0,    7,    0,  // directory
                                    4,    'A',  0,    'b',  0,    0x80, 0x00, 0x0A,
                                    0x04, 0x00, 0x00, 0x0A, 0x04,               // "Ab", 2 events
                                    2,    'C',  0,    0x80, 0x00, 0x0A, 0x04};  // "C", 1 event
    EXPECT_EQ(size, (int)want.size());
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::vector<BYTE>(buf.begin(), buf.begin() + (long)want.size()), want);

    // A limit already reached by the first macro: the second key's macro has no place, and a
    // key with the first macro's number would play it. The conversion fails.
    size = 1;
    EXPECT_EQ(TarnMs_FillMatrix(dev.get(), &size, &profile, m, buf.data(), &count), 0);
    EXPECT_EQ(logs.Count("!!!!Macro buffer too small"), 1);
}

TEST_F(TarnMsTest, KeysPastTheMacroLimitFailTheApplyBeforeAnyWrite) {
    // Three macros of about 3 KB: the third no longer fits the 8 KB data area, while the bytes
    // used stay under the definition's limit, so only the conversion's failure can stop the apply.
    Connect(false);
    DefaultProfile();
    MacroBuf a = MakeMacro(0xA1, u"A", 750), b = MakeMacro(0xB2, u"B", 750), c = MakeMacro(0xC3, u"C", 750);
    CMacroSnapshot snap;
    for (MacroBuf* m : {&a, &b, &c}) ASSERT_TRUE(snap.Add(m->get()));
    ScopedMacroSnapshot use(&snap);
    profile.key[0][2] = MacroKey(0xA1);
    profile.key[0][3] = MacroKey(0xB2);
    profile.key[0][4] = MacroKey(0xC3);
    const int limit = rec->pVar->nMacroBufferSize;
    rec->pVar->nMacroBufferSize = (int)TARN_MS_MACRO_BUFFER;
    const std::vector<BYTE> matrixBefore = emu->Matrix(0);
    EXPECT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, APPLY_KEYS, 0), 0);
    rec->pVar->nMacroBufferSize = limit;
    EXPECT_EQ(logs.Count("!!!!Macro buffer too small"), 1);
    EXPECT_EQ(logs.Count("FillMatrix Err"), 1);
    EXPECT_TRUE(Sent().empty());  // neither the matrix nor the macro buffer
    EXPECT_EQ(emu->Matrix(0), matrixBefore);
    EXPECT_TRUE(emu->Macro().empty());
    EXPECT_TRUE(boxes->Messages().empty());
}

TEST_F(TarnMsTest, WholeProfileResetsAndThenWritesEveryPartOnBothPaths) {
    for (bool receiver : {false, true}) {
        SCOPED_TRACE(receiver ? "receiver" : "cable");
        Connect(receiver);
        DefaultProfile();
        profile.ms.nDpiLevels = 2;
        profile.ms.dpiLevel[0].nDpiX = 800;
        profile.ms.dpiLevel[1].nDpiX = 6400;
        profile.key[0][1].dwFunID = 0x01000011;  // the right button plays the left button
        EXPECT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, APPLY_WHOLE_PROFILE, 0), 1);
        EXPECT_EQ(Commands(), (std::vector<BYTE>{0x06, 0x01, 0x44, 0x04, 0x0A}));
        EXPECT_EQ(emu->ResetCount(), 1);
        const std::vector<BYTE> mx = emu->Matrix(0);
        ASSERT_EQ(mx.size(), 80u);
        EXPECT_EQ(Word(mx, 0), 0x00010101u);
        EXPECT_EQ(Word(mx, 1), 0x00010101u);
        EXPECT_EQ(Word(mx, 2), 0x00010201u);
        EXPECT_EQ(Word(mx, 8), 0u);
        const std::vector<BYTE> g = emu->General();
        EXPECT_EQ(g[3], 1 << 4 | 2);
        EXPECT_EQ(g[7], 8);
        EXPECT_EQ(g[9], 64);
        EXPECT_EQ(g[2] & 0x0F, 4);
        EXPECT_EQ(emu->OnBoard(), 2);
        EXPECT_TRUE(boxes->Messages().empty());
        EXPECT_FALSE(dev->m_bApplying.load());
        EXPECT_EQ(simtest::OnlyStats(*emu).pace, 0);  // each report and each read-back after its wait
    }
}

TEST_F(TarnMsTest, PointerSettingsGoToTheSystemOnlyWhenTheyDiffer) {
    using sys::PointerSetting;
    using W = sys::RecordingPointerSettings::Write;
    Connect(false);
    DefaultProfile();
    ST_MSLIGHT& ms = profile.ms;
    ms.nDblClickTime = 480;
    ms.nWheelLines = -1;
    ms.nMouseSpeed = 14;
    ms.bEnhancePrecision = 5;
    ms.nTrails = 3;
    pointer->SetUnsupported(PointerSetting::WheelScrollLines);
    pointer->SetUnsupported(PointerSetting::Trails);
    pointer->SetCurrent(PointerSetting::EnhancedPrecision, 1);  // already on

    // The whole profile: in the order of the settings, and no report to the mouse for them.
    ASSERT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, APPLY_WHOLE_PROFILE, 0), 1);
    EXPECT_EQ(pointer->Writes(), (std::vector<W>{{PointerSetting::DoubleClickTime, 480}, {PointerSetting::Speed, 14}}));
    EXPECT_EQ(Commands(), (std::vector<BYTE>{0x06, 0x01, 0x44, 0x04, 0x0A}));
    EXPECT_EQ(logs.Count("Pointer settings: wheel scroll lines has no counterpart on this system, skipped"), 1);
    EXPECT_EQ(logs.Count("Pointer settings: pointer trails has no counterpart on this system, skipped"), 1);
    EXPECT_EQ(logs.Count("Pointer settings: pointer speed set to 14"), 1);

    // The same values again: nothing is written. Precision off and a new speed alone: those two.
    ASSERT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, APPLY_POINTER, 0), 1);
    EXPECT_EQ(pointer->Writes().size(), 2u);
    ms.bEnhancePrecision = 0;
    ms.nMouseSpeed = 3;
    ASSERT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, APPLY_POINTER, 0), 1);
    const std::vector<W> writes = pointer->Writes();
    EXPECT_EQ(std::vector<W>(writes.begin() + 2, writes.end()),
              (std::vector<W>{{PointerSetting::EnhancedPrecision, 0}, {PointerSetting::Speed, 3}}));

    // Without the 0x08 bit, or on a definition without the system page, the system is not touched.
    ms.nMouseSpeed = 17;
    ASSERT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, APPLY_WHOLE_PROFILE & ~APPLY_POINTER, 0), 1);
    const BYTE showSys = rec->pVar->ShowSys;
    rec->pVar->ShowSys = 0;
    ASSERT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, APPLY_POINTER, 0), 1);
    rec->pVar->ShowSys = showSys;
    EXPECT_EQ(pointer->Writes().size(), 4u);

    // A system without the settings: logged, skipped, and the apply still succeeds.
    pointer->SetAvailable(false);
    EXPECT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, APPLY_POINTER, 0), 1);
    EXPECT_EQ(logs.Count("Pointer settings: the system offers no pointer settings, skipped"), 1);
    EXPECT_EQ(pointer->Writes().size(), 4u);
}

TEST_F(TarnMsTest, UnplugAtEveryReportOfAnApplyFailsAtOnce) {
    Connect(false);
    DefaultProfile();
    ASSERT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, APPLY_WHOLE_PROFILE, 0), 1);
    const size_t reports = Sent().size();
    ASSERT_EQ(reports, 5u);
    for (size_t n = 1; n <= reports; ++n) {
        SCOPED_TRACE(n);
        Connect(false);
        emu->Faults().unplugAtPacket = (int)n;
        DefaultProfile();
        EXPECT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, APPLY_WHOLE_PROFILE, 0), 0);
        EXPECT_EQ(Sent().size(), n);  // no report after the one the mouse left on
        EXPECT_FALSE(dev->m_bApplying.load());
        dev->StopService();  // the reader thread has ended, or ends now
    }
}

TEST_F(TarnMsTest, BehindItsReceiverAMouseGoingOfflineAtAnyReportOfASaveFailsIt) {
    // A key save (matrix and macro block), a lighting save and a DPI save (read the general block,
    // write it back), and a key save whose macro block of 400 events takes four packages. The mouse
    // goes offline as report n arrives: that report and every later one go nowhere, so the save
    // fails, also when n is its last report, and no package follows the one it left on.
    MacroBuf m = MakeMacro(0xA1, u"Ab", 2), big = MakeMacro(0xB2, u"Long", 400);
    CMacroSnapshot snap;
    ASSERT_TRUE(snap.Add(m.get()));
    ASSERT_TRUE(snap.Add(big.get()));
    ScopedMacroSnapshot use(&snap);
    struct Case {
        const char* name;
        DWORD code;
        DWORD macro;
        std::vector<BYTE> commands;
        size_t reports;
    } cases[] = {
        {"keys", APPLY_KEYS, 0xA1, {0x01, 0x03}, 2},
        {"lighting", APPLY_LIGHT, 0xA1, {0x44, 0x04}, 2},
        {"dpi", APPLY_DPI, 0xA1, {0x44, 0x04}, 2},
        {"keys with a long macro", APPLY_KEYS, 0xB2, {0x01, 0x03}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect(true);
        DefaultProfile();
        profile.key[0][3] = MacroKey(c.macro);
        ASSERT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, (int32_t)c.code, 0), 1);
        ASSERT_EQ(Commands(), c.commands);
        const size_t reports = Sent().size();
        ASSERT_EQ(reports, c.reports);
        dev->StopService();
        for (size_t n = 1; n <= reports; ++n) {
            SCOPED_TRACE(n);
            Connect(true);
            emu->Mouse().offlineAt = (int)n;
            DefaultProfile();
            profile.key[0][3] = MacroKey(c.macro);
            profile.dwChangedLayers = 1;
            EXPECT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, (int32_t)c.code, 0), 0);
            EXPECT_FALSE(emu->Online());
            EXPECT_EQ(Sent().size(), n);  // nothing is sent once the receiver says the mouse left
            if (c.code == APPLY_KEYS) {
                EXPECT_EQ(profile.dwChangedLayers, 1u);  // written again next time
            }
            EXPECT_FALSE(dev->m_bApplying.load());
            dev->StopService();
        }
    }
}

TEST_F(TarnMsTest, RateLiftOffAndDebounceOfTheRecordFollowOnlyABlockTheMouseTook) {
    // The record keeps what the mouse holds (SyncMask) for the system page. Behind the receiver the
    // mouse goes offline as the written block (report 2, after the read) arrives: not taken.
    struct Case {
        const char* name;
        DWORD code;
        int syncMask;
        int offlineAt;
        int32_t hz, lod, debounce;  // the record after the save
    };
    const int savedMask = rec->pVar->SyncMask;
    for (const Case& c :
         {Case{"dpi", APPLY_DPI, 7, 0, 0x125, 1, 4}, Case{"lighting", APPLY_LIGHT, 7, 0, 0x125, 1, 4},
          Case{"rate only", APPLY_DPI, 1, 0, 0x125, 0, 2}, Case{"lift-off only", APPLY_DPI, 2, 0, 0x1000, 1, 2},
          Case{"debounce only", APPLY_DPI, 4, 0, 0x1000, 0, 4}, Case{"not taken", APPLY_DPI, 7, 2, 0x1000, 0, 2}}) {
        SCOPED_TRACE(c.name);
        Connect(true);
        emu->Mouse().offlineAt = c.offlineAt;
        DefaultProfile();
        rec->pVar->SyncMask = c.syncMask;
        rec->nCurHZ = 0x1000;
        rec->nCurLOD = 0;
        rec->nCurDebounce = 2;
        profile.ms.nPollingRate = 0x125;
        profile.ms.nLiftOffIndex = 1;
        profile.ms.nDebounceIndex = 4;
        EXPECT_EQ(dev->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, (int32_t)c.code, 0), c.offlineAt ? 0 : 1);
        rec->pVar->SyncMask = savedMask;
        EXPECT_EQ(emu->General()[2] & 0x0F, c.offlineAt ? 4 : 1);
        EXPECT_EQ(rec->nCurHZ, c.hz);
        EXPECT_EQ(rec->nCurLOD, c.lod);
        EXPECT_EQ(rec->nCurDebounce, c.debounce);
        dev->StopService();
    }
}

TEST_F(TarnMsTest, FindHidDeviceTakesTheVendorInterfaceAndSyncs) {
    sim::TarnMsEmulator::Config c;
    std::memcpy(c.code, kGaleCode, 6);
    c.onBoard = 3;
    emu = std::make_shared<sim::TarnMsEmulator>(c);
    ASSERT_FALSE(host.Plug(emu).empty());
    reset_discovery_state();
    EnumHidDevices();
    dev = std::make_shared<CDevTarnMS>(rec);
    rec->nSensorId = 0;
    ASSERT_EQ(dev->FindHIDDevice(), 1);
    EXPECT_EQ(dev->m_bWireless, LINK_WIRED);
    EXPECT_EQ(rec->nSensorId, 0x3389);  // sensor number 15
    EXPECT_EQ(rec->nCurOnBoard, 3);
    EXPECT_EQ(rec->nCurHZ, 0x1000);
    EXPECT_EQ(rec->nPower, 100);

    // A mouse with another code: not taken, and not an access problem either.
    dev.reset();
    host.Clear();
    emu.reset();
    sim::TarnMsEmulator::Config other;
    other.code[0] = 0x99;
    auto e2 = std::make_shared<sim::TarnMsEmulator>(other);
    ASSERT_FALSE(host.Plug(e2).empty());
    reset_discovery_state();
    EnumHidDevices();
    CDevTarnMS probe(rec);
    EXPECT_EQ(probe.FindHIDDevice(), 0);
    EXPECT_EQ(logs.CountPrefix("Psd unmatch 2: "), 1);
    reset_discovery_state();
}
