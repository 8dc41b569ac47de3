// System values for keyboards: the packet, the readings and the two senders, on the virtual clock
// with injected volume, load and time; then the sample Birch 104S on the Tarn keyboard emulator.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "core/devdefs.h"
#include "core/devlist.h"
#include "core/kbdefs.h"
#include "core/message_ids.h"
#include "core/profile.h"
#include "device/sys_param.h"
#include "device/tarn_kb/dev_tarn_kb.h"
#include "platform/audio/endpoint_volume.h"
#include "platform/base/clock.h"
#include "platform/base/msgbox.h"
#include "platform/hid/hid.h"
#include "platform/hid/sim/sim_host.h"
#include "sim/tarn_kb/tarn_kb_emulator.h"
#include "tests/sim/sim_reader.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"
#include "tests/support/waits.h"

using testing_support::WaitUntil;

namespace {

// Values by reading: the nth reading (from 1) gets script[n-1], the last one repeats. A hook runs
// before each reading.
template <typename T>
struct Script {
    std::vector<T> values;
    std::atomic<int> reads{0};
    std::function<void(int)> before;
    T Next() {
        int n = ++reads;
        if (before) before(n);
        return values[std::min<size_t>((size_t)n, values.size()) - 1];
    }
};

class FakeVolume : public audio::EndpointVolume {
public:
    audio::VolumeStatus GetMasterVolume(int* percent) override {
        int v = script.Next();
        if (v < 0) return audio::VolumeStatus::NoServer;
        *percent = v;
        return audio::VolumeStatus::Ok;
    }
    Script<int> script;  // -1: the reading fails
};

class FakeLoad : public sys::SystemLoad {
public:
    bool ReadCpuTimes(sys::CpuTimes* out) override {
        *out = cpu.Next();
        return true;
    }
    bool ReadMemoryLoad(int* load) override {
        *load = memory;
        return memory >= 0;
    }
    Script<sys::CpuTimes> cpu;
    std::atomic<int> memory{0};
};

// A device that keeps every system-values packet and fails the first failWrites writes.
class ScreenDev : public CHidDev {
public:
    ScreenDev() { m_hDev = 1; }
    int32_t SetScreenParam(const BYTE* data, int32_t length) override {
        std::lock_guard<std::mutex> g(mu);
        ++writes;
        if (m_bApplying.load() || !m_bOnline.load()) ++writesWhileBusy;
        if (failWrites > 0) {
            --failWrites;
            return 0;
        }
        packets.emplace_back(data, data + length);
        return 1;
    }
    std::vector<std::vector<BYTE>> Packets() {
        std::lock_guard<std::mutex> g(mu);
        return packets;
    }
    std::mutex mu;
    std::atomic<int> writes{0};
    std::atomic<int> writesWhileBusy{0};  // writes that came while it applied or was offline
    int failWrites = 0;
    std::vector<std::vector<BYTE>> packets;
};

SYSTEMTIME Time(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, WORD dow) {
    SYSTEMTIME t;
    t.wYear = y;
    t.wMonth = mo;
    t.wDay = d;
    t.wHour = h;
    t.wMinute = mi;
    t.wSecond = s;
    t.wDayOfWeek = dow;
    return t;
}

std::vector<BYTE> Packet(int cpu, int volume, int memory, const SYSTEMTIME& t) {
    std::vector<BYTE> p(SYS_PARAM_LEN);
    build_sys_param(p.data(), cpu, volume, memory, t);
    return p;
}

TEST(SysParamPacket, BytesForATableOfValues) {
    struct Case {
        int cpu, volume, memory;
        SYSTEMTIME t;
        std::vector<BYTE> bytes;
    } cases[] = {
        {0, 0, 0, Time(2024, 1, 1, 0, 0, 0, 1), {0, 0, 0, 0xE8, 0x07, 1, 1, 0, 0, 0, 1, 0, 0, 0}},
        {37, 100, 64, Time(2025, 12, 31, 23, 59, 58, 3), {100, 37, 64, 0xE9, 0x07, 12, 31, 23, 59, 58, 3, 0, 0, 0}},
        {100, 55, 9, Time(1999, 6, 15, 12, 30, 7, 0), {55, 100, 9, 0xCF, 0x07, 6, 15, 12, 30, 7, 0, 0, 0, 0}},
        {1, 2, 3, Time(0x0100, 2, 29, 1, 2, 3, 6), {2, 1, 3, 0x00, 0x01, 2, 29, 1, 2, 3, 6, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(Packet(c.cpu, c.volume, c.memory, c.t), c.bytes);
    EXPECT_EQ(send_sys_param(nullptr, 1, 2, 3, cases[0].t), 0);
}

TEST(SysParamDefinition, StartsOnlyWithAPeriodAndAVolumeOrLoadBit) {
    struct Case {
        WORD period, mask;
        int wants;
    } cases[] = {{1000, 6, 1}, {1000, 2, 1}, {250, 4, 1}, {0, 6, 0}, {1000, 1, 0}, {1000, 0, 0}, {1000, 7, 1}};
    for (const Case& c : cases) {
        ST_DEV d;
        d.pVar = std::make_unique<ST_DEVVAR>();
        d.pVar->nSendSysParam = c.period;
        d.pVar->nSyncMask = c.mask;
        EXPECT_EQ(wants_sys_param_thread(&d), c.wants) << c.period << "/" << c.mask;
    }
    ST_DEV bare;  // no parameter block
    EXPECT_EQ(wants_sys_param_thread(&bare), 0);
    CSysParamThread t;
    EXPECT_EQ(t.Start(&bare, std::make_shared<ScreenDev>()), 0);
    EXPECT_FALSE(t.Running());
}

class SysParamTest : public ::testing::Test {
protected:
    void SetUp() override {
        audio::SetEndpointVolume(&volume);
        sys::SetSystemLoad(&load);
        clock->SetLocalTime(Time(2024, 3, 9, 10, 20, 30, 6));
        record.pVar = std::make_unique<ST_DEVVAR>();
        record.pVar->nSendSysParam = 1000;
    }
    void TearDown() override {
        sender.Stop();
        audio::SetEndpointVolume(nullptr);
        sys::SetSystemLoad(nullptr);
    }
    void Run(WORD mask, int readings, Script<int>& counted) {
        record.pVar->nSyncMask = mask;
        ASSERT_EQ(sender.Start(&record, dev), 1);
        ASSERT_TRUE(WaitUntil([&] { return counted.reads.load() >= readings; }));
        sender.Stop();
    }
    std::vector<int> Volumes() {
        std::vector<int> v;
        for (auto& p : dev->Packets()) v.push_back(p[0]);
        return v;
    }

    base::ScopedVirtualClock clock;
    testing_support::LogCapture logs;
    FakeVolume volume;
    FakeLoad load;
    ST_DEV record;
    std::shared_ptr<ScreenDev> dev = std::make_shared<ScreenDev>();
    CSysParamThread sender;
};

TEST_F(SysParamTest, AChangedVolumeIsSentOnceAndAnUnchangedOneNot) {
    volume.script.values = {0, 0, 30, 30, 30, 55, 55, -1, -1, 0};
    int64_t t0 = clock->NowUs();
    Run(SYNC_VOLUME, 12, volume.script);
    EXPECT_EQ(Volumes(), (std::vector<int>{30, 55, 0}));  // a failed reading counts as 0
    for (auto& p : dev->Packets()) {
        EXPECT_EQ(p[1], 0);  // no load without bit 2
        EXPECT_EQ(p[2], 0);
    }
    // The first reading comes 2 s and one period after the start, then one per period.
    EXPECT_GE(clock->NowUs() - t0, (2000 + 1000 * 12) * 1000LL);
    EXPECT_EQ(load.cpu.reads.load(), 0);
    EXPECT_EQ(logs.Count("SysParam_Thread start:  nSendSysParam=1000, nSyncMask=0x2"), 1);
    EXPECT_EQ(logs.Count("SysParam_Thread exit"), 1);  // joined: the thread had ended
}

TEST_F(SysParamTest, LoadBitSendsTheFirstCycleAndEachChangeOfLoadOrMemory) {
    load.cpu.values = {{0, 1000}, {50, 1100}, {100, 1200}, {100, 1300}, {100, 1400}};
    load.memory = 60;
    volume.script.values = {70};
    record.pVar->nSyncMask = SYNC_LOAD;
    ASSERT_EQ(sender.Start(&record, dev), 1);
    ASSERT_TRUE(WaitUntil([&] { return load.cpu.reads.load() >= 6; }));
    sender.Stop();
    auto packets = dev->Packets();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0][1], 0);  // the first call gives 0; the memory load differs from 0
    EXPECT_EQ(packets[0][2], 60);
    EXPECT_EQ(packets[1][1], 50);
    EXPECT_EQ(packets[2][1], 0);                 // 50 twice was sent once
    for (auto& p : packets) EXPECT_EQ(p[0], 0);  // no volume without bit 1
    EXPECT_EQ(volume.script.reads.load(), 0);
}

TEST_F(SysParamTest, AFailedOrSkippedWriteIsSentAgainNextPeriod) {
    volume.script.values = {40};
    dev->failWrites = 2;
    Run(SYNC_VOLUME, 6, volume.script);
    EXPECT_EQ(dev->writes, 3);  // two failures, then the one that went through, then nothing
    EXPECT_EQ(Volumes(), (std::vector<int>{40}));

    // Busy applying, then offline: nothing goes out until the device can take it.
    auto busy = std::make_shared<ScreenDev>();
    dev = busy;
    Script<int>& s = volume.script;
    s.reads = 0;
    s.values = {25};
    busy->m_bApplying = 1;
    s.before = [&](int n) {
        if (n == 3) {
            busy->m_bApplying = 0;
            busy->m_bOnline = 0;
        }
        if (n == 5) busy->m_bOnline = 1;
    };
    Run(SYNC_VOLUME, 8, s);
    s.before = nullptr;
    EXPECT_EQ(busy->writes, 1);
    EXPECT_EQ(busy->writesWhileBusy, 0);
    EXPECT_EQ(Volumes(), (std::vector<int>{25}));
}

TEST_F(SysParamTest, StopEndsTheThreadDuringItsStartDelay) {
    volume.script.values = {10};
    record.pVar->nSyncMask = 6;
    ASSERT_EQ(sender.Start(&record, dev), 1);
    EXPECT_TRUE(sender.Running());
    EXPECT_EQ(sender.Record(), &record);
    ASSERT_TRUE(WaitUntil([&] { return logs.CountPrefix("SysParam_Thread start:") == 1; }));
    sender.Stop();
    EXPECT_FALSE(sender.Running());
    EXPECT_EQ(sender.Device(), nullptr);  // the device object is let go
    EXPECT_EQ(logs.Count("SysParam_Thread exit"), 1);
    EXPECT_EQ(dev->writes, 0);
    sender.Stop();  // again: nothing
}

TEST_F(SysParamTest, VolumeFailureGivesZeroAndIsLoggedOnce) {
    volume.script.values = {-1, -1, -1, 80, -1};
    int v = 33;
    EXPECT_EQ(get_system_volume(&v), 0);
    EXPECT_EQ(v, 33);
    EXPECT_EQ(get_system_volume(&v), 0);
    EXPECT_EQ(get_system_volume(&v), 0);
    EXPECT_EQ(logs.CountPrefix("get_system_volume Err"), 1);
    EXPECT_EQ(get_system_volume(&v), 1);
    EXPECT_EQ(v, 80);
    EXPECT_EQ(get_system_volume(&v), 0);  // a new failure after a success is logged again
    EXPECT_EQ(logs.CountPrefix("get_system_volume Err"), 2);
}

TEST_F(SysParamTest, StartUpSenderSendsTimeAndVolumeOnceAfterTwoSeconds) {
    volume.script.values = {64};
    CInitScreenParamThread once;
    int64_t t0 = clock->NowUs();
    once.Start(dev);
    ASSERT_TRUE(WaitUntil([&] { return dev->writes == 1; }));
    once.Stop();
    EXPECT_GE(clock->NowUs() - t0, 2000 * 1000LL);
    EXPECT_EQ(dev->Packets()[0], Packet(0, 64, 0, Time(2024, 3, 9, 10, 20, 32, 6)));
    EXPECT_EQ(logs.Count("InitScreenParamThread start"), 1);
    // A closed device gets nothing; a stop in the delay ends it at once.
    auto closed = std::make_shared<ScreenDev>();
    closed->m_hDev = 0;
    once.Start(closed);
    ASSERT_TRUE(WaitUntil([&] { return logs.Count("InitScreenParamThread start") == 2; }));
    once.Start(dev);
    once.Stop();
    EXPECT_EQ(closed->writes, 0);
    EXPECT_EQ(dev->writes, 1);
}

// The sample Birch 104S (SendSysParam=1000, SyncMask=6) on the emulated keyboard, its record
// current in the device list; the sender is stopped before the keyboard goes.
class BirchSysParamTest : public SysParamTest {
protected:
    void SetUp() override {
        SysParamTest::SetUp();
        base::RecordingMessageSink quiet;
        gDevList.Clear();
        scan_ini_folder(testing_support::SourceDir() + "/data/Dev/kb", &ReadDeviceIni, 1);
        for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
            if (d->szName == "Birch 104S") birch = d;
        ASSERT_NE(birch, nullptr);
        ASSERT_EQ(ReadKeyboardIni(kb_ini_path(birch), birch), 1);
        ASSERT_TRUE(wants_sys_param_thread(birch));
        hid::SetBackend(&host);
        sim::TarnKbEmulator::Config cfg;
        cfg.pid = 0x0002;
        cfg.protocol = birch->nFw;
        cfg.screen = true;
        emu = std::make_shared<sim::TarnKbEmulator>(cfg);
        std::string node = host.Plug(emu);
        kb = std::make_shared<CDevTarnKB>(birch);
        hid::HidHandle h = 0;
        ASSERT_EQ(hid::HidOpen(node + "&col02", &h), hid::HidError::Ok);
        kb->m_hDev = h;
        birch->pHidDev = kb;
        emu->Records().Clear();
    }
    void TearDown() override {
        sender.Stop();
        if (birch) birch->pHidDev.reset();
        kb.reset();
        host.Clear();
        hid::SetBackend(nullptr);
        gDevList.Clear();
        SysParamTest::TearDown();
    }

    hid::sim::SimHost host;
    std::shared_ptr<sim::TarnKbEmulator> emu;
    std::shared_ptr<CDevTarnKB> kb;
    ST_DEV* birch = nullptr;
};

TEST_F(BirchSysParamTest, BirchReceivesThePacketsAsCommand0x0B) {
    volume.script.values = {20, 20, 35};
    // 0 (the first call), 10 % twice, then no time passes: 0.
    load.cpu.values = {{0, 1000}, {10, 1100}, {20, 1200}};
    load.memory = 48;
    ASSERT_EQ(sender.Start(birch, kb), 1);
    ASSERT_TRUE(WaitUntil([&] { return volume.script.reads.load() >= 5; }));
    sender.Stop();

    std::vector<std::vector<BYTE>> sent;
    for (auto& r : emu->Records().Of(sim::SimRecord::SetFeature)) {
        ASSERT_EQ(r.bytes.size(), sim::TarnKbEmulator::kReportLen);
        EXPECT_EQ(r.bytes[0], 9);  // protocol 26
        EXPECT_EQ(r.bytes[1], 0x0B);
        EXPECT_EQ(r.bytes[4], 1);  // one package
        EXPECT_EQ(r.bytes[6], SYS_PARAM_LEN);
        sent.emplace_back(r.bytes.begin() + 8, r.bytes.begin() + 8 + SYS_PARAM_LEN);
    }
    // Cycle 1: volume 20, load 0 (first call), memory 48; cycle 2: load 10; cycle 3: volume 35;
    // cycle 4: load 0; cycle 5: nothing changed.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ((std::vector<BYTE>(sent[0].begin(), sent[0].begin() + 3)), (std::vector<BYTE>{20, 0, 48}));
    EXPECT_EQ((std::vector<BYTE>(sent[1].begin(), sent[1].begin() + 3)), (std::vector<BYTE>{20, 10, 48}));
    EXPECT_EQ((std::vector<BYTE>(sent[2].begin(), sent[2].begin() + 3)), (std::vector<BYTE>{35, 10, 48}));
    EXPECT_EQ(sent[0][3], 0xE8);  // 2024
    EXPECT_EQ(sent[0][4], 0x07);
    EXPECT_EQ((std::vector<BYTE>(sent[3].begin(), sent[3].begin() + 3)), (std::vector<BYTE>{35, 0, 48}));
    EXPECT_EQ(emu->SysValues(), sent[3]);
    EXPECT_TRUE(emu->Records().ProtocolErrors().empty());
}

TEST_F(BirchSysParamTest, NoPacketGoesOutWhileAnApplyOrAScreenTransferRuns) {
    // The volume changes at every reading while a whole profile and then four screen frames go to
    // the keyboard (the transfer marks the device as applying, as the screen page's does): the
    // packets come before, between and after, never between the first and the last report of
    // either.
    for (int i = 0; i < 2000; ++i) volume.script.values.push_back(10 + i % 90);
    load.cpu.values = {{0, 1000}};
    ST_PROFILE profile;
    make_profile(&profile, "Profile1", birch);
    constexpr int kPeriodMs = 20;
    birch->pVar->nSendSysParam = kPeriodMs;  // several readings during each
    kb->StartService(nullptr);               // the screen commands' acknowledgements
    simtest::WaitForReader(host, emu.get());
    ASSERT_EQ(sender.Start(birch, kb), 1);
    const auto readings = [&](int more) {
        const int until = volume.script.reads.load() + more;
        return WaitUntil([&] { return volume.script.reads.load() >= until; });
    };
    ASSERT_TRUE(readings(2));
    ASSERT_EQ(kb->ApplySetting(&profile, nullptr, APPLY_PROGRESS_MSG, 0xFF, 0), 1);
    ASSERT_TRUE(readings(2));
    const SIZE screen = birch->pVar->siScreen;
    std::vector<BYTE> frame((size_t)screen.cx * (size_t)screen.cy * 2, 0x5A);
    kb->m_bApplying = 1;
    ASSERT_EQ(kb->SetGIFParam(0, 4, 50, 1), 1);
    base::SleepMs(120);  // the transfer's pauses around its frames
    for (int i = 0; i < 4; ++i) ASSERT_EQ(kb->AccessData_Page(frame.data(), (int32_t)frame.size(), i, nullptr), 1);
    base::SleepMs(50);
    ASSERT_EQ(kb->SetGIFParam(0, 4, 300, 0), 1);
    kb->m_bApplying = 0;
    ASSERT_TRUE(readings(2));
    sender.Stop();
    kb->StopService();

    // The reports of each run, told apart by their commands: the transfer's are 0x0C and its
    // parameters; the rest before them the apply's.
    struct Span {
        int64_t first = -1, last = -1;
    } spans[2];
    std::vector<int64_t> packets;
    int run = 0;
    for (auto& r : emu->Records().Of(sim::SimRecord::SetFeature)) {
        if (r.bytes.size() < 2) continue;
        if (r.bytes[1] == 0x0B) {
            packets.push_back(r.timeUs);
            continue;
        }
        if (r.bytes[1] == 0x0C || r.bytes[1] == 0x0D) run = 1;
        Span& s = spans[run];
        if (s.first < 0) s.first = r.timeUs;
        s.last = r.timeUs;
    }
    int outside = 0;
    for (const Span& s : spans) {
        ASSERT_GE(s.first, 0);
        ASSERT_GT(s.last - s.first, 3 * kPeriodMs * 1000)
            << "each run spans several periods: " << spans[0].first << ".." << spans[0].last << ", " << spans[1].first
            << ".." << spans[1].last;
        for (int64_t t : packets)
            EXPECT_FALSE(t > s.first && t < s.last) << "a packet at " << t << " inside " << s.first << ".." << s.last;
    }
    for (int64_t t : packets)
        outside += t < spans[0].first || (t > spans[0].last && t < spans[1].first) || t > spans[1].last;
    EXPECT_GE(outside, 3);  // before, between and after
    EXPECT_TRUE(emu->Records().ProtocolErrors().empty());
}

}  // namespace
