// The hidraw backend on umockdev: real sysfs nodes with real report descriptors, /dev/hidrawN
// served by emulators, uevents for plug and unplug.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/devlist.h"
#include "device/tarn_kb/dev_tarn_kb.h"
#include "platform/base/clock.h"
#include "platform/hid/hidraw/hidraw_backend.h"
#include "sim/tarn_kb/tarn_kb_emulator.h"
#include "tests/platform/hid/cancel_race.h"
#include "tests/platform/hid/hidraw/umockdev_harness.h"
#include "tests/platform/hid/notice_log.h"
#include "tests/platform/hid/test_descriptors.h"
#include "tests/support/waits.h"

using hid::HidError;
using hid::HidHandle;

namespace {

// Answers feature report 5 with what was last set, echoes output report 5 as an input report,
// and lets the test push input reports of any id.
class EchoInterface final : public hid::sim::SimInterface {
public:
    // Vendor id and version are fixed and the pid alone varies, so tests can assert 0x1209 and
    // 0x0123 and tell interfaces apart by pid.
    EchoInterface(WORD pid, std::vector<BYTE> desc) : SimInterface(0x1209, pid, 0x0123, std::move(desc)) {}
    // Any id but 5 is refused with IoError, which the round-trip test relies on to see a refusal
    // come back through the node. The whole report is stored, id byte included.
    HidError OnSetFeature(const BYTE* d, size_t n) override {
        if (d[0] != 5) return HidError::IoError;
        std::lock_guard<std::mutex> g(mu);
        feature.assign(d, d + n);
        return HidError::Ok;
    }
    // b[0] carries the requested id in and is left as it is, so copying starts at 1. It stops at
    // the shorter of the caller's buffer and the stored report; before the first set, nothing is
    // copied and the call still succeeds.
    HidError OnGetFeature(BYTE* b, size_t n) override {
        if (b[0] != 5) return HidError::IoError;
        std::lock_guard<std::mutex> g(mu);
        for (size_t i = 1; i < n && i < feature.size(); ++i) b[i] = feature[i];
        return HidError::Ok;
    }
    // The id is not checked here: the bytes go back as they came, and their first byte decides
    // which collection's handles receive them.
    HidError OnWrite(const BYTE* d, size_t n) override {
        EmitInput(d, n);
        return HidError::Ok;
    }
    std::mutex mu;
    // Guarded by mu. Index 0 is the report id, so indexes here match those of the buffers passed
    // in.
    std::vector<BYTE> feature;
};

// Installs a backend of its own for each test and a mock device tree to plug emulators into. Node
// numbers start at 0 in each test, which the literal "/dev/hidraw0" paths depend on.
class HidrawTest : public testing::Test {
protected:
    // A skip returns from here before the harness exists and before the backend is installed. The
    // test body is then not run, but TearDown is, so it must cope with an empty harness.
    void SetUp() override {
        if (!UmockdevHarness::InMockEnvironment()) GTEST_SKIP() << "needs umockdev-wrapper";
        harness = std::make_unique<UmockdevHarness>();
        hid::SetBackend(&backend);
    }
    // The global backend pointer refers to a member of this fixture, so it is cleared before the
    // fixture goes; otherwise it would dangle into the next test.
    void TearDown() override {
        hid::SetBackend(nullptr);
        harness.reset();
    }
    // Returns the first match as a pointer into the caller's vector, or null when there is none.
    // It is good only while that vector lives unchanged.
    const hid::HidDeviceInfo* FindInfo(const std::vector<hid::HidDeviceInfo>& all, WORD pid, WORD page) {
        for (const auto& i : all)
            if (i.pid == pid && i.usagePage == page) return &i;
        return nullptr;
    }
    hid::HidrawBackend backend;
    std::unique_ptr<UmockdevHarness> harness;
};

}  // namespace

TEST_F(HidrawTest, EnumeratesOneEntryPerTopLevelCollection) {
    auto kb = std::make_shared<EchoInterface>(0x0001, testdesc::kBootKeyboard);
    auto ms = std::make_shared<EchoInterface>(0x0002, testdesc::kWheelMouse);
    auto vendor = std::make_shared<EchoInterface>(0x0002, testdesc::kMultiVendor);
    sim::TarnKbEmulator::Config cfg;
    cfg.pid = 0x0003;
    cfg.protocol = 26;
    cfg.screen = true;
    auto tarn = std::make_shared<sim::TarnKbEmulator>(cfg);
    // The declarators run from left to right, so the nodes get the numbers 0 to 3 in this order.
    // The paths and indexes checked below depend on it.
    std::string n0 = harness->Plug(kb), n1 = harness->Plug(ms), n2 = harness->Plug(vendor), n3 = harness->Plug(tarn);
    ASSERT_EQ(n0, "/dev/hidraw0");

    auto all = hid::HidEnumerate();
    // Keyboard 1, mouse 1, vendor interface 3, Tarn keyboard 2: seven entries. Index 0 is
    // therefore the keyboard, 1 the mouse, and 2 to 4 the three collections of hidraw2.
    ASSERT_EQ(all.size(), 1u + 1u + 3u + 2u);
    EXPECT_EQ(all[0].path, "/dev/hidraw0&col01");
    EXPECT_EQ(all[0].vid, 0x1209);
    EXPECT_EQ(all[0].pid, 0x0001);
    EXPECT_EQ(all[0].version, 0x0123);
    // Lengths count the report id byte even where the device sends none: 8 bytes of keyboard data
    // plus 1 make 9, and 1 byte of output plus 1 makes 2.
    EXPECT_EQ(all[0].inputLen, 9u);
    EXPECT_EQ(all[0].outputLen, 2u);
    EXPECT_EQ(all[1].path, "/dev/hidraw1&col01");
    EXPECT_EQ(all[1].usage, 2);
    EXPECT_EQ(all[1].inputLen, 5u);
    EXPECT_EQ(all[2].path, "/dev/hidraw2&col01");
    EXPECT_EQ(all[4].path, "/dev/hidraw2&col03");
    EXPECT_EQ(all[4].usagePage, 0xFF00);
    // Id 5 and six data bytes, the size of the buffers the vendor tests below use.
    EXPECT_EQ(all[4].featureLen, 7u);
    EXPECT_EQ(all[4].reportId, 5);
    const hid::HidDeviceInfo* cmd = FindInfo(all, 0x0003, 0xFF02);
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->path, "/dev/hidraw3&col02");
    EXPECT_EQ(cmd->usage, 2);
    EXPECT_EQ(cmd->featureLen, 520u);
    EXPECT_EQ(cmd->inputLen, 8u);
    EXPECT_EQ(cmd->reportId, 9);
}

TEST_F(HidrawTest, FeatureReportsRoundTripThroughTheIoctls) {
    auto vendor = std::make_shared<EchoInterface>(0x0002, testdesc::kMultiVendor);
    harness->Plug(vendor);
    HidHandle h = 0;
    ASSERT_EQ(hid::HidOpen("/dev/hidraw0&col03", &h), HidError::Ok);
    const BYTE set[7] = {5, 1, 2, 3, 4, 5, 6};
    ASSERT_EQ(hid::HidSetFeature(h, set, sizeof set), HidError::Ok);
    // The first byte asks for report 5. The rest starts as zeros, so the values 1 to 6 compared
    // below can have come only from the read.
    BYTE got[7] = {5};
    ASSERT_EQ(hid::HidGetFeature(h, got, sizeof got), HidError::Ok);
    EXPECT_EQ(std::vector<BYTE>(got, got + 7), std::vector<BYTE>(set, set + 7));
    // A report id the device refuses: the stall is an I/O error, not a lost device.
    BYTE other[7] = {4, 1};
    // Id 4 reaches the emulator's OnSetFeature, which accepts nothing but 5. The attribute query
    // that follows shows the handle still works after the refusal.
    EXPECT_EQ(hid::HidSetFeature(h, other, sizeof other), HidError::IoError);
    hid::HidAttributes a;
    ASSERT_EQ(hid::HidGetAttributes(h, &a), HidError::Ok);
    EXPECT_EQ(a.pid, 0x0002);
    EXPECT_EQ(a.version, 0x0123);
    hid::HidClose(h);
    // h still has its old value after the close; using it must give an error.
    EXPECT_EQ(hid::HidSetFeature(h, set, sizeof set), HidError::NotConnected);
}

TEST_F(HidrawTest, InputReportsReachEveryHandleOfTheirCollectionOnly) {
    auto vendor = std::make_shared<EchoInterface>(0x0002, testdesc::kMultiVendor);
    harness->Plug(vendor);
    HidHandle a = 0, b = 0, media = 0;
    ASSERT_EQ(hid::HidOpen("/dev/hidraw0&col03", &a), HidError::Ok);
    ASSERT_EQ(hid::HidOpen("/dev/hidraw0&col03", &b), HidError::Ok);
    ASSERT_EQ(hid::HidOpen("/dev/hidraw0&col02", &media), HidError::Ok);
    const BYTE out[7] = {5, 9, 8, 7, 6, 5, 4};
    // Written once through a, yet the echo is expected on both a and b: the writer gets it too,
    // and one handle's read does not take the report from the other.
    ASSERT_EQ(hid::HidWrite(a, out, sizeof out), HidError::Ok);  // echoed as input report 5
    // Id 3 belongs to the second collection, the one the media handle has open.
    const BYTE key[3] = {3, 0xE9, 0x00};
    vendor->EmitInput(key, sizeof key);
    for (HidHandle h : {a, b}) {
        BYTE buf[16] = {};
        size_t got = 0;
        // The buffer is larger than the report, so got must give the real length of 7 and not the
        // buffer's size.
        ASSERT_EQ(hid::HidRead(h, buf, sizeof buf, 2000, &got), HidError::Ok);
        EXPECT_EQ(got, 7u);
        EXPECT_EQ(std::vector<BYTE>(buf, buf + 7), std::vector<BYTE>(out, out + 7));
    }
    BYTE buf[16] = {};
    size_t got = 0;
    // The echo of report 5 was sent before the key report. Had it reached this handle, it would
    // come out first and got would be 7 instead of 3.
    ASSERT_EQ(hid::HidRead(media, buf, sizeof buf, 2000, &got), HidError::Ok);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(buf[1], 0xE9);
    for (HidHandle h : {a, b, media}) hid::HidClose(h);
}

TEST_F(HidrawTest, UnnumberedReportsGetAZeroReportIdByte) {
    auto kb = std::make_shared<EchoInterface>(0x0001, testdesc::kBootKeyboard);
    harness->Plug(kb);
    HidHandle h = 0;
    ASSERT_EQ(hid::HidOpen("/dev/hidraw0&col01", &h), HidError::Ok);
    const BYTE report[9] = {0, 0x02, 0, 0x04, 0, 0, 0, 0, 0};
    kb->EmitInput(report, sizeof report);
    // The first byte starts as 0xEE, so the zero id compared below must have been written by the
    // read.
    BYTE buf[9] = {0xEE};
    size_t got = 0;
    ASSERT_EQ(hid::HidRead(h, buf, sizeof buf, 2000, &got), HidError::Ok);
    EXPECT_EQ(got, 9u);
    EXPECT_EQ(std::vector<BYTE>(buf, buf + 9), std::vector<BYTE>(report, report + 9));
    hid::HidClose(h);
}

TEST_F(HidrawTest, ReadTimesOutAndCancels) {
    auto vendor = std::make_shared<EchoInterface>(0x0002, testdesc::kMultiVendor);
    harness->Plug(vendor);
    HidHandle h = 0;
    ASSERT_EQ(hid::HidOpen("/dev/hidraw0&col03", &h), HidError::Ok);
    BYTE buf[8];
    // Starts at a nonzero value, so the 0 checked after the time-out shows that the read sets it
    // even when it fails.
    size_t got = 9;
    {
        // The wait is measured on the virtual clock, which lets the test demand exactly 8000 ms.
        // The block ends before the reader threads start, so they run on the normal clock.
        base::ScopedVirtualClock clock;
        int64_t t0 = base::NowMs();
        EXPECT_EQ(hid::HidRead(h, buf, sizeof buf, 8000, &got), HidError::Timeout);
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(base::NowMs() - t0, 8000);
        EXPECT_EQ(hid::HidRead(h, buf, sizeof buf, 0, &got), HidError::Timeout);
    }
    std::atomic<int> result{-1};
    // Each stop comes while the read waits.
    auto waitForReader = [&] { return testing_support::WaitUntil([&] { return hid::HidReadsWaiting(h) > 0; }, 10000); };
    // The thread writes into the test's own buf, so it must be joined before buf is used again.
    std::thread reader([&]() { result = (int)hid::HidRead(h, buf, sizeof buf, base::INFINITE, nullptr); });
    EXPECT_TRUE(waitForReader());
    hid::HidCancelRead(h);
    reader.join();
    EXPECT_EQ(result.load(), (int)HidError::Cancelled);
    // The cancel holds until it is reset; then a close ends a waiting read the same way.
    EXPECT_EQ(hid::HidRead(h, buf, sizeof buf, base::INFINITE, nullptr), HidError::Cancelled);
    // Without the reset the next read would return Cancelled at once, and waitForReader would not
    // find it waiting.
    hid::HidResetCancel(h);
    std::thread reader2([&]() { result = (int)hid::HidRead(h, buf, sizeof buf, base::INFINITE, nullptr); });
    EXPECT_TRUE(waitForReader());
    hid::HidClose(h);
    reader2.join();
    EXPECT_EQ(result.load(), (int)HidError::Cancelled);
}

TEST_F(HidrawTest, AStopIsNeverLostBetweenTheReadersCheckAndItsRead) {
    harness->Plug(std::make_shared<EchoInterface>(0x0002, testdesc::kMultiVendor));
    HidHandle h = 0;
    ASSERT_EQ(hid::HidOpen("/dev/hidraw0&col03", &h), HidError::Ok);
    // The helper expects its first read to time out, so it needs a fresh handle with no report
    // queued and no cancel in force. Its stop delay is i % 150 microseconds, so 300 rounds go
    // through each delay from 0 to 149 twice. It returns 0 with the handle still open, which is
    // closed below.
    EXPECT_EQ(testing_support::RunStopAgainstReader(h, 300), 0);
    hid::HidClose(h);
}

TEST_F(HidrawTest, UnplugIsNoticedAndFailsTheHandles) {
    testing_support::NoticeLog notices;
    // Started before the plug so that the arrival is seen. The log is declared first and so
    // outlives the monitor that writes to it.
    auto monitor = backend.StartMonitor(notices.Sink());
    sim::TarnKbEmulator::Config cfg;
    auto tarn = std::make_shared<sim::TarnKbEmulator>(cfg);
    harness->Plug(tarn);
    // The entry must exist before notices[0] is read.
    ASSERT_TRUE(notices.WaitFor(1));
    EXPECT_TRUE(notices[0].arrival);
    // One notice stands for the whole node and names its first collection, although the keyboard
    // has two: the next entry, notices[1], is already the removal.
    EXPECT_EQ(notices[0].path, "/dev/hidraw0&col01");
    EXPECT_EQ(notices[0].vid, 0x1209);
    EXPECT_EQ(notices[0].pid, 0x0001);

    HidHandle h = 0;
    ASSERT_EQ(hid::HidOpen("/dev/hidraw0&col02", &h), HidError::Ok);
    std::atomic<int> result{-1};
    std::thread reader([&]() {
        BYTE buf[8];
        result = (int)hid::HidRead(h, buf, sizeof buf, base::INFINITE, nullptr);
    });
    // The unplug comes while the read waits.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return hid::HidReadsWaiting(h) > 0; }, 10000));
    // The waiting read must end with NotConnected here; Cancelled is kept for a stop or a close,
    // so a reader can tell a lost device from a stop.
    harness->Unplug(tarn.get());
    reader.join();
    EXPECT_EQ(result.load(), (int)HidError::NotConnected);
    ASSERT_TRUE(notices.WaitFor(2));
    EXPECT_FALSE(notices[1].arrival);
    EXPECT_EQ(notices[1].path, "/dev/hidraw0&col01");
    EXPECT_EQ(notices[1].vid, 0x1209);  // the ids of a removed node, though its sysfs entry is gone
    EXPECT_EQ(notices[1].pid, 0x0001);
    BYTE report[520] = {6, 0x84};
    EXPECT_EQ(hid::HidSetFeature(h, report, sizeof report), HidError::NotConnected);
    hid::HidAttributes attr;  // how discovery asks whether a device still answers
    EXPECT_EQ(hid::HidGetAttributes(h, &attr), HidError::NotConnected);
    hid::HidClose(h);
    // With the node gone, neither a new enumeration nor a new open may find it.
    EXPECT_TRUE(hid::HidEnumerate().empty());
    EXPECT_EQ(hid::HidOpen("/dev/hidraw0&col02", &h), HidError::NotConnected);
}

TEST_F(HidrawTest, ARemovedNodeIsNotConnectedBeforeItsReaderSeesTheFailure) {
    // The removal notice may be handled before the node's reader thread has run since its read
    // failed; the question discovery asks must be answered by the node, not by that thread.
    std::mutex mu;
    // The mutex, the condition variable and the counter are declared before the monitor, so they
    // outlive its callback.
    std::condition_variable cv;
    size_t removals = 0;
    // Arrivals notify too but are not counted; the waiter's predicate sorts them out.
    auto monitor = backend.StartMonitor([&](const hid::HidNotice& n) {
        std::lock_guard<std::mutex> g(mu);
        if (!n.arrival) ++removals;
        cv.notify_all();
    });
    sim::TarnKbEmulator::Config cfg;
    auto tarn = std::make_shared<sim::TarnKbEmulator>(cfg);
    const std::string node = harness->Plug(tarn);
    HidHandle vendor = 0, boot = 0;
    ASSERT_EQ(hid::HidOpen(node + "&col02", &vendor), HidError::Ok);
    ASSERT_EQ(hid::HidOpen(node + "&col01", &boot), HidError::Ok);
    hid::HidAttributes attr;
    ASSERT_EQ(hid::HidGetAttributes(vendor, &attr), HidError::Ok);
    EXPECT_EQ(attr.pid, 0x0001);

    std::atomic<int> result{-1};
    std::thread waiter;
    {
        // Holds up the node's reads until the end of this block, so the answers checked inside it
        // cannot depend on the reader thread having seen the failure.
        UmockdevHarness::StallReads stall(*harness, node);
        // Nothing waits for this thread to reach its read, so the unplug may come just before or
        // just after it. The expected result is the same in both cases.
        waiter = std::thread([&]() {
            BYTE buf[8];
            result = (int)hid::HidRead(vendor, buf, sizeof buf, base::INFINITE, nullptr);
        });
        harness->Unplug(tarn.get());
        {
            std::unique_lock<std::mutex> lk(mu);
            // The lock is held only for this block, so later notices can still be delivered while
            // the handles are queried.
            EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&]() { return removals == 1; }));
        }
        EXPECT_EQ(hid::HidGetAttributes(vendor, &attr), HidError::NotConnected);
        EXPECT_EQ(hid::HidGetAttributes(boot, &attr), HidError::NotConnected);  // the same node
        // A caller waiting for input is let go as well, though the reader thread still waits.
        for (int i = 0; i < 2000 && result.load() == -1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Checked after a bounded poll and inside the stall. A join here would hang if the caller
        // were not let go, and after the stall the reader thread itself could have ended the wait.
        EXPECT_EQ(result.load(), (int)HidError::NotConnected);
    }
    waiter.join();
    hid::HidClose(boot);
    hid::HidClose(vendor);
}

TEST_F(HidrawTest, OpenRefusedForLackOfRightsIsAccessDenied) {
    auto kb = std::make_shared<EchoInterface>(0x0001, testdesc::kBootKeyboard);
    std::string node = harness->Plug(kb);
    HidHandle h = 0;
    {
        UmockdevHarness::DenyAccess deny(*harness, node);
        EXPECT_EQ(hid::HidOpen(node + "&col01", &h), HidError::AccessDenied);
        // A failed open leaves the caller's handle at 0.
        EXPECT_EQ(h, 0);
    }
    // The same path opens once the rights are back, so a refusal is not remembered for the node.
    ASSERT_EQ(hid::HidOpen(node + "&col01", &h), HidError::Ok);
    hid::HidClose(h);
    EXPECT_EQ(hid::HidOpen(node + "&col02", &h), HidError::NotConnected);  // no second collection
    // A suffix that is no number is a malformed path, unlike the well-formed but absent col02
    // above.
    EXPECT_EQ(hid::HidOpen(node + "&colx", &h), HidError::InvalidArgument);
}

TEST_F(HidrawTest, TarnKeyboardEmulatorAnswersThroughTheNode) {
    sim::TarnKbEmulator::Config cfg;
    cfg.code[0] = 0xA1;
    cfg.code[5] = 0xA6;
    auto tarn = std::make_shared<sim::TarnKbEmulator>(cfg);
    harness->Plug(tarn);
    HidHandle h = 0;
    ASSERT_EQ(hid::HidOpen("/dev/hidraw0&col02", &h), HidError::Ok);
    BYTE r[520] = {6, 0x82, 1, 0, 1, 0, 6, 0};
    // The request goes out as a set feature and the answer is fetched by a get feature of the same
    // id, so the order of the two calls matters.
    ASSERT_EQ(hid::HidSetFeature(h, r, sizeof r), HidError::Ok);
    BYTE a[520] = {6};
    ASSERT_EQ(hid::HidGetFeature(h, a, sizeof a), HidError::Ok);
    // The answer repeats an 8-byte header before the data, so code[i] stands at a[8 + i]: code[0]
    // at 8 and code[5] at 13.
    EXPECT_EQ(a[8], 0xA1);
    EXPECT_EQ(a[13], 0xA6);
    hid::HidClose(h);
}

TEST_F(HidrawTest, ScreenTransferOverTheNodeWithTheReaderThread) {
    // The whole road of an acknowledged screen transfer: feature reports through the ioctls, the
    // keyboard's 8-byte acknowledgements through the node's blocking read(), the device's reader
    // thread and its ring.
    sim::TarnKbEmulator::Config cfg;
    cfg.pid = 0x0002;
    cfg.protocol = 26;
    cfg.screen = true;
    auto tarn = std::make_shared<sim::TarnKbEmulator>(cfg);
    harness->Plug(tarn);
    ST_DEV rec;
    rec.nFw = FW_TARN_KB_SCREEN;
    rec.bShowScreen = 1;
    auto dev = std::make_shared<CDevTarnKB>(&rec);
    // The handle is stored straight into the device, which must have it before StartService. The
    // device then owns it, so the test does not close it.
    ASSERT_EQ(hid::HidOpen("/dev/hidraw0&col02", &dev->m_hDev), HidError::Ok);
    dev->StartService(nullptr);
    std::vector<BYTE> frame(1300);
    // The byte pattern wraps at 256 (index 86 gives 258, stored as 2), so data put at a wrong
    // offset shows in the comparison unless it is off by a multiple of 256.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = (BYTE)(i * 3);
    // Set before the transfer starts. Despite the fault, the transfer must report success and the
    // emulator must end up with the frame byte for byte.
    tarn->Faults().wrongPacketAt = 2;
    EXPECT_EQ(dev->AccessData_Page(frame.data(), 1300, 1, nullptr), 1);
    EXPECT_EQ(tarn->ScreenFrame(1), frame);
    EXPECT_EQ(dev->SetGIFParam(1, 1, 100, 0), 1);
    EXPECT_EQ(dev->StopService(), 1);
    dev.reset();  // closes the handle; the node's reader ends with it
}

namespace {

// Voluntary context switches of the process's threads of that name.
long ThreadSwitches(const std::string& name, int* threads) {
    // Adds up all threads with the name and counts them in *threads, so a result of 0 switches can
    // be told from no such thread.
    long sum = 0;
    *threads = 0;
    // Linux lists one folder per live thread here. A thread that ends during the walk leaves a
    // status file that cannot be read, and it is simply not counted.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream f(e.path() / "status");
        bool match = false;
        for (std::string line; std::getline(f, line);) {
            if (line == "Name:\t" + name) match = true;
            // The kernel writes the Name line ahead of the counters, so match is settled by now.
            // Matching at the start of the line keeps out "nonvoluntary_ctxt_switches:".
            if (match && line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                // 24 is the length of "voluntary_ctxt_switches:"; atol skips the blank after it.
                sum += std::atol(line.c_str() + 24);
                ++*threads;
            }
        }
    }
    return sum;
}

}  // namespace

TEST_F(HidrawTest, TheMonitorSleepsUntilAUeventOrItsStop) {
    std::atomic<int> notices{0};
    auto monitor = backend.StartMonitor([&](const hid::HidNotice&) { ++notices; });
    int threads = 0;
    // The thread may not have its name yet when StartMonitor returns, so this looks for it for
    // about a second.
    for (int i = 0; i < 500 && threads == 0; ++i) {
        ThreadSwitches("hid-monitor", &threads);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(threads, 1) << "the monitor thread was not found";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // until it waits
    // The baseline is taken after the pause, so the switches of the thread's start are not counted
    // as idle wake-ups.
    long start = ThreadSwitches("hid-monitor", &threads);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Idle, the thread waits without a time-out (a polling loop would wake several times here).
    EXPECT_LE(ThreadSwitches("hid-monitor", &threads) - start, 1);
    harness->Plug(std::make_shared<EchoInterface>(0x0001, testdesc::kBootKeyboard));
    for (int i = 0; i < 500 && notices.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // One plug of a keyboard with a single collection gives exactly one notice, and shows that the
    // sleeping thread still wakes for an event.
    EXPECT_EQ(notices.load(), 1);
    monitor.reset();  // the stop wakes it: this joins
    ThreadSwitches("hid-monitor", &threads);
    // No thread of that name may be left once the monitor is gone.
    EXPECT_EQ(threads, 0);
}
