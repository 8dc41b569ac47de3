// The simulated host: collections from the emulators' own descriptors, per-handle copies of input
// reports routed by report id, time-outs on the process clock, cancel, unplug and its notices.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/clock_hold.h"
#include "platform/hid/sim/sim_host.h"
#include "tests/platform/hid/cancel_race.h"
#include "tests/platform/hid/notice_log.h"
#include "tests/platform/hid/test_descriptors.h"
#include "tests/support/test_support.h"

using hid::HidError;
using hid::HidHandle;

namespace {

// A device that stores the last feature report set and plays it back, with a caller-chosen
// descriptor, so tests can follow bytes through the host.
class Echo final : public hid::sim::SimInterface {
public:
    explicit Echo(std::vector<BYTE> d, WORD pid = 0x0010) : SimInterface(0x1209, pid, 0x0201, std::move(d)) {}
    HidError OnSetFeature(const BYTE* d, size_t n) override {
        last.assign(d, d + n);
        return HidError::Ok;
    }
    HidError OnGetFeature(BYTE* b, size_t n) override {
        // Byte 0, the report id, is left as the caller set it. Bytes past the stored report are
        // not touched either, so any zeros there come from the layers above.
        for (size_t i = 1; i < n && i < last.size(); ++i) b[i] = last[i];
        return HidError::Ok;
    }
    std::vector<BYTE> last;
};

// Makes the hid:: functions act on a host of the test's own. With a fresh host per test, node
// numbers start at sim/hidraw0 each time.
class SimHostTest : public testing::Test {
protected:
    void SetUp() override { hid::SetBackend(&host); }
    // Runs before the host member is destroyed, so the global backend does not point to a dead
    // host.
    void TearDown() override { hid::SetBackend(nullptr); }
    hid::sim::SimHost host;
};

}  // namespace

TEST_F(SimHostTest, CollectionsComeFromTheDescriptor) {
    auto vendor = std::make_shared<Echo>(testdesc::kMultiVendor);
    auto kb = std::make_shared<Echo>(testdesc::kBootKeyboard, 0x0011);
    EXPECT_EQ(host.Plug(vendor), "sim/hidraw0");
    EXPECT_EQ(host.Plug(kb), "sim/hidraw1");
    EXPECT_EQ(host.Plug(std::make_shared<Echo>(std::vector<BYTE>{0xA1, 0x01})), "");  // malformed
    auto all = hid::HidEnumerate();
    // Three collections from the first interface and one from the keyboard; the rejected plug adds
    // none.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].path, "sim/hidraw0&col01");
    EXPECT_EQ(all[2].path, "sim/hidraw0&col03");
    EXPECT_EQ(all[2].usagePage, 0xFF00);
    // Lengths count the report-id byte: id 5 and six bytes of data.
    EXPECT_EQ(all[2].featureLen, 7u);
    EXPECT_EQ(all[2].reportId, 5);
    EXPECT_EQ(all[2].version, 0x0201);
    EXPECT_EQ(all[3].path, "sim/hidraw1&col01");
    // The keyboard's eight bytes plus a place for the report id, which is counted here although
    // the keyboard does not number its reports.
    EXPECT_EQ(all[3].inputLen, 9u);
    EXPECT_EQ(all[3].pid, 0x0011);
}

// Two handles on one collection and one on another show both sides of the routing: a report is
// copied to the handles of its own collection and is not seen by the others.
TEST_F(SimHostTest, EveryHandleGetsItsOwnCopyOfItsCollectionsReports) {
    auto vendor = std::make_shared<Echo>(testdesc::kMultiVendor);
    host.Plug(vendor);
    HidHandle a = 0, b = 0, media = 0;
    ASSERT_EQ(hid::HidOpen("sim/hidraw0&col03", &a), HidError::Ok);
    ASSERT_EQ(hid::HidOpen("sim/hidraw0&col03", &b), HidError::Ok);
    ASSERT_EQ(hid::HidOpen("sim/hidraw0&col02", &media), HidError::Ok);
    EXPECT_NE(a, b);
    const BYTE r5[7] = {5, 1, 2, 3, 4, 5, 6};
    const BYTE r3[3] = {3, 0xCD, 0x00};
    const BYTE r9[3] = {9, 9, 9};  // no collection declares it: dropped
    vendor->EmitInput(r9, 3);
    vendor->EmitInput(r5, 7);
    vendor->EmitInput(r3, 3);
    // The first read gives report 5 and the second finds nothing, so neither the undeclared report
    // 9 nor report 3 got into these queues.
    for (HidHandle h : {a, b}) {
        BYTE buf[8];
        size_t got = 0;
        ASSERT_EQ(hid::HidRead(h, buf, sizeof buf, 0, &got), HidError::Ok);
        EXPECT_EQ(got, 7u);
        EXPECT_EQ(buf[0], 5);
        // A time-out of 0 does not wait: an empty queue answers Timeout at once.
        EXPECT_EQ(hid::HidRead(h, buf, sizeof buf, 0, &got), HidError::Timeout);
    }
    BYTE buf[2];  // a short buffer takes the front of the report
    size_t got = 0;
    ASSERT_EQ(hid::HidRead(media, buf, sizeof buf, 0, &got), HidError::Ok);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(buf[1], 0xCD);
    // Feature reports pass through with their report id and are zero-filled past the answer.
    BYTE f[7] = {5, 7, 7, 7, 7, 7, 7};
    // Set through one handle and read back through the other: both lead to the same device.
    ASSERT_EQ(hid::HidSetFeature(a, f, 7), HidError::Ok);
    // Filled with 0xEE so that stale bytes would show. Echo writes up to g[6], so the 0 expected
    // in g[7] must come from the host's clearing.
    BYTE g[9] = {5, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(hid::HidGetFeature(b, g, 9), HidError::Ok);
    EXPECT_EQ(g[6], 7);
    EXPECT_EQ(g[7], 0);
    EXPECT_EQ(hid::HidWrite(a, f, 7), HidError::IoError);  // the default device refuses writes
    for (HidHandle h : {a, b, media}) hid::HidClose(h);
    // A closed handle is refused like a lost device, and its path is empty.
    EXPECT_EQ(hid::HidRead(a, buf, 2, 0, &got), HidError::NotConnected);
    EXPECT_EQ(hid::HidHandlePath(a), "");
}

TEST_F(SimHostTest, OldReportsAreDroppedWhenAHandleFallsBehind) {
    auto vendor = std::make_shared<Echo>(testdesc::kMultiVendor);
    host.Plug(vendor);
    HidHandle h = 0;
    ASSERT_EQ(hid::HidOpen("sim/hidraw0&col02", &h), HidError::Ok);
    // Nothing reads meanwhile, so the handle's queue overflows; byte 1 carries the running number.
    for (int i = 0; i < 100; ++i) {
        BYTE r[3] = {3, (BYTE)i, 0};
        vendor->EmitInput(r, 3);
    }
    BYTE buf[3];
    size_t got;
    ASSERT_EQ(hid::HidRead(h, buf, 3, 0, &got), HidError::Ok);
    // Of the reports 0 to 99 the last 64 are kept, so 0 to 35 are gone and the first one read is
    // 36.
    EXPECT_EQ(buf[1], 100 - 64);
    hid::HidClose(h);
}

TEST_F(SimHostTest, ReadTimeOutCancelAndClose) {
    auto vendor = std::make_shared<Echo>(testdesc::kMultiVendor);
    host.Plug(vendor);
    HidHandle h = 0;
    ASSERT_EQ(hid::HidOpen("sim/hidraw0&col03", &h), HidError::Ok);
    BYTE buf[8];
    {
        // On the virtual clock the 1500 ms pass without a real wait, and the elapsed time can be
        // checked exactly. The scope ends before the threaded part, which runs on the ordinary
        // clock.
        base::ScopedVirtualClock clock;
        int64_t t0 = base::NowMs();
        EXPECT_EQ(hid::HidRead(h, buf, 8, 1500, nullptr), HidError::Timeout);
        EXPECT_EQ(base::NowMs() - t0, 1500);
    }
    std::atomic<int> r{-1};
    std::thread t([&]() { r = (int)hid::HidRead(h, buf, 8, base::INFINITE, nullptr); });
    // Gives the thread time to block in its read. Should it be late, the result is the same,
    // because a cancel also fails reads that start after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hid::HidCancelRead(h);
    t.join();
    EXPECT_EQ(r.load(), (int)HidError::Cancelled);
    // The cancel stays in force for later reads, reports or not, until it is reset; the reports
    // that came meanwhile are then read.
    const BYTE r5[7] = {5, 1, 1, 1, 1, 1, 1};
    vendor->EmitInput(r5, 7);
    EXPECT_EQ(hid::HidRead(h, buf, 8, base::INFINITE, nullptr), HidError::Cancelled);
    hid::HidResetCancel(h);
    EXPECT_EQ(hid::HidRead(h, buf, 8, 0, nullptr), HidError::Ok);
    EXPECT_EQ(hid::HidRead(h, buf, 8, 0, nullptr), HidError::Timeout);
    std::thread t2([&]() { r = (int)hid::HidRead(h, buf, 8, base::INFINITE, nullptr); });
    // Here the reader has to be inside its read before the close: a read started on a closed
    // handle answers NotConnected, not Cancelled.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hid::HidClose(h);
    t2.join();
    EXPECT_EQ(r.load(), (int)HidError::Cancelled);
    // A well-formed path to a collection or node that does not exist is NotConnected; a path that
    // cannot be parsed is InvalidArgument.
    EXPECT_EQ(hid::HidOpen("sim/hidraw0&col04", &h), HidError::NotConnected);
    EXPECT_EQ(hid::HidOpen("sim/hidraw7&col01", &h), HidError::NotConnected);
    EXPECT_EQ(hid::HidOpen("sim/hidraw0&col", &h), HidError::InvalidArgument);
    EXPECT_EQ(hid::HidOpen("", &h), HidError::InvalidArgument);
}

// A reader typically checks its stop flag and then reads. A stop that falls between the two must
// still end the read, which works because a cancel stays in force until it is reset.
TEST_F(SimHostTest, AStopIsNeverLostBetweenTheReadersCheckAndItsRead) {
    // The test keeps no pointer of its own; the host's share keeps the device alive.
    host.Plug(std::make_shared<Echo>(testdesc::kMultiVendor));
    HidHandle h = 0;
    ASSERT_EQ(hid::HidOpen("sim/hidraw0&col03", &h), HidError::Ok);
    EXPECT_EQ(testing_support::RunStopAgainstReader(h, 300), 0);
    hid::HidClose(h);
}

// A report handed to a reader thread on a loaded machine: the thread takes far longer than the
// virtual clock's grace period to pass it on, yet the wait for what it passes on does not run out
// (the time stands still meanwhile); once the thread is back at its read, waits run out again. A
// thread that takes a report and never reads again holds the time for a limited while only.
TEST_F(SimHostTest, AReportOnItsWayToAReaderThreadHoldsTheVirtualTime) {
    auto vendor = std::make_shared<Echo>(testdesc::kMultiVendor);
    host.Plug(vendor);
    HidHandle h = 0;
    ASSERT_EQ(hid::HidOpen("sim/hidraw0&col03", &h), HidError::Ok);
    base::ScopedVirtualClock clock;
    // Much shorter than the reader's 150 ms delay, so without the hold the virtual clock would
    // move on before the report was passed.
    clock->SetGraceMs(20);
    std::mutex mu;
    std::condition_variable_any cv;
    int passed = 0;
    // waiting tells the test that the reader thread runs; once makes the reader stay away from its
    // read after the next report.
    std::atomic<bool> waiting{false}, once{false};
    std::thread reader([&]() {
        BYTE b[8];
        waiting = true;
        while (hid::HidRead(h, b, 8, base::INFINITE, nullptr) == HidError::Ok) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a loaded machine
            {
                std::lock_guard<std::mutex> g(mu);
                ++passed;
            }
            cv.notify_all();
            // A real sleep longer than the hold's limit, so the hold has to end by its limit and
            // not by the thread coming back to its read.
            if (once) std::this_thread::sleep_for(std::chrono::milliseconds(base::kClockHoldLimitMs + 500));
        }
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // blocked in its read by now, or soon
    const BYTE r5[7] = {5, 1, 1, 1, 1, 1, 1};
    // Held from before the report is emitted until WaitFor releases it, so the reader cannot raise
    // passed before the test is waiting.
    std::unique_lock<std::mutex> lk(mu);
    int64_t t0 = base::NowMs();
    vendor->EmitInput(r5, 7);
    // The reader needs about 150 real ms against a time-out of 50 virtual ms; success with no
    // virtual time gone shows that the clock stood still.
    EXPECT_TRUE(base::GetClock().WaitFor(cv, lk, 50, [&] { return passed == 1; }));
    EXPECT_EQ(base::NowMs() - t0, 0);
    // Back at its read, the thread holds nothing: a wait for nothing runs out.
    EXPECT_FALSE(base::GetClock().WaitFor(cv, lk, 400, [] { return false; }));
    EXPECT_EQ(base::NowMs() - t0, 400);

    // Taken and never read again: the wait still runs out (after the hold's limit).
    once = true;
    // Measured anew. The next wait must use no virtual time and the one after it exactly 30 ms,
    // which gives the 30 checked at the end.
    t0 = base::NowMs();
    vendor->EmitInput(r5, 7);
    EXPECT_TRUE(base::GetClock().WaitFor(cv, lk, 50, [&] { return passed == 2; }));
    EXPECT_FALSE(base::GetClock().WaitFor(cv, lk, 30, [] { return false; }));
    EXPECT_EQ(base::NowMs() - t0, 30);
    lk.unlock();
    // The reader may still be in its long sleep; the cancel waits for it, so its next read fails,
    // the loop ends and the join returns.
    hid::HidCancelRead(h);
    reader.join();
    hid::HidClose(h);
}

TEST_F(SimHostTest, UnplugFailsHandlesAndNotifiesMonitors) {
    // Declared before the monitor, so it is destroyed after it; the monitor's sink writes into
    // this log.
    testing_support::NoticeLog seen;
    // Started before the first plug, so that this arrival is among the notices.
    auto mon = host.StartMonitor(seen.Sink());
    auto vendor = std::make_shared<Echo>(testdesc::kMultiVendor, 0x0004);
    host.Plug(vendor);
    HidHandle h = 0;
    ASSERT_EQ(hid::HidOpen("sim/hidraw0&col03", &h), HidError::Ok);
    std::atomic<int> r{-1};
    std::thread t([&]() {
        BYTE buf[8];
        r = (int)hid::HidRead(h, buf, 8, base::INFINITE, nullptr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    vendor->Unplug();
    t.join();
    // An unplug wakes a blocked read with NotConnected, which sets it apart from the Cancelled of
    // a cancel or a close.
    EXPECT_EQ(r.load(), (int)HidError::NotConnected);
    BYTE f[7] = {5};
    EXPECT_EQ(hid::HidSetFeature(h, f, 7), HidError::NotConnected);
    hid::HidAttributes a;
    EXPECT_EQ(hid::HidGetAttributes(h, &a), HidError::NotConnected);
    // The collections disappear with the device even though a handle is still open.
    EXPECT_TRUE(hid::HidEnumerate().empty());
    hid::HidClose(h);
    // Plugged again it is a new node.
    EXPECT_EQ(host.Plug(vendor), "sim/hidraw1");
    // Notices come on the monitor's own thread, so the test waits for all three: arrival, removal
    // and second arrival. The interface has three collections, yet a plug gives one notice, which
    // carries the path of the first.
    ASSERT_TRUE(seen.WaitFor(3));
    EXPECT_TRUE(seen[0].arrival);
    EXPECT_FALSE(seen[1].arrival);
    EXPECT_EQ(seen[1].path, "sim/hidraw0&col01");
    // The ids are still filled in for a device that has already gone.
    EXPECT_EQ(seen[1].pid, 0x0004);
    EXPECT_TRUE(seen[2].arrival);
    EXPECT_EQ(seen[2].path, "sim/hidraw1&col01");
}

// Runs each kind of transfer once and compares two records of it: the lines on stderr and the
// calls to a tap.
TEST_F(SimHostTest, EveryReportPassesOneTransferThatTapsAndTheTraceSee) {
    auto vendor = std::make_shared<Echo>(testdesc::kMultiVendor);
    host.Plug(vendor);
    HidHandle h = 0;
    ASSERT_EQ(hid::HidOpen("sim/hidraw0&col03", &h), HidError::Ok);
    std::vector<std::string> tapped;
    // The list has no lock: the transfers are all made on this thread. It must outlive the tap,
    // which is removed before the test ends.
    int tap = hid::HidAddTrafficTap([&](const hid::HidTraffic& t) {
        tapped.push_back(std::string(hid::HidDirectionName(t.dir)) + " " + t.path + " " + std::to_string(t.length) +
                         (t.result == HidError::Ok ? "" : " failed"));
    });
    // The trace begins each line with the handle in hex, and its value is not fixed, so the
    // expected text is built from the real one.
    char handle[32];
    std::snprintf(handle, sizeof handle, "%#llx", (unsigned long long)h);
    const std::string at = std::string(handle) + " sim/hidraw0&col03 ";
    std::string trace;
    {
        testing_support::ScopedEnv env("QUILL_HID_TRACE", "1");
        // The setting is remembered between transfers, so a change of the variable takes effect
        // after a reread; the same is done again once the scope has ended.
        hid::HidRereadTraceSetting();
        testing::internal::CaptureStderr();
        const BYTE f[7] = {5, 0x10, 0xAB, 0, 0, 0, 0xFF};
        EXPECT_EQ(hid::HidSetFeature(h, f, 7), HidError::Ok);
        BYTE g[7] = {5};
        EXPECT_EQ(hid::HidGetFeature(h, g, 7), HidError::Ok);
        const BYTE r5[7] = {5, 1, 2, 3, 4, 5, 6};
        // Emitting alone leaves no line. The report is recorded when a handle reads it, with its
        // own length of 7 and not the buffer's 8.
        vendor->EmitInput(r5, 7);
        BYTE buf[8];
        size_t got = 0;
        EXPECT_EQ(hid::HidRead(h, buf, 8, 0, &got), HidError::Ok);
        EXPECT_EQ(hid::HidRead(h, buf, 8, 0, &got), HidError::Timeout);  // no report, no line
        EXPECT_EQ(hid::HidWrite(h, f, 2), HidError::IoError);            // refused: shown with its error
        trace = testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(trace, "hid set " + at + "7: 05 10 ab 00 00 00 ff\n" + "hid get " + at + "7: 05 10 ab 00 00 00 ff\n" +
                         "hid read " + at + "7: 05 01 02 03 04 05 06\n" + "hid write " + at + "2: 05 10 (I/O error)\n");
    // Without the variable nothing is written; the tap sees every report either way.
    hid::HidRereadTraceSetting();
    testing::internal::CaptureStderr();
    BYTE g[3] = {5};
    EXPECT_EQ(hid::HidGetFeature(h, g, 3), HidError::Ok);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The get after this point must not reach the tap, so the list below holds one get of length 3
    // although two are made.
    hid::HidRemoveTrafficTap(tap);
    EXPECT_EQ(hid::HidGetFeature(h, g, 3), HidError::Ok);
    const std::vector<std::string> want = {"set sim/hidraw0&col03 7", "get sim/hidraw0&col03 7",
                                           "read sim/hidraw0&col03 7", "write sim/hidraw0&col03 2 failed",
                                           "get sim/hidraw0&col03 3"};
    EXPECT_EQ(tapped, want);
    hid::HidClose(h);
}

// A path without a suffix means collection 1. Numbers start at 1, so col00 is refused, as are a
// suffix without digits and an empty node name.
TEST(HidPaths, CollectionSuffix) {
    std::string node;
    int col = 0;
    EXPECT_TRUE(hid::SplitCollectionPath("/dev/hidraw3&col02", &node, &col));
    EXPECT_EQ(node, "/dev/hidraw3");
    EXPECT_EQ(col, 2);
    EXPECT_TRUE(hid::SplitCollectionPath("/dev/hidraw3", &node, &col));
    EXPECT_EQ(col, 1);
    for (const char* bad : {"/dev/hidraw3&col", "/dev/hidraw3&col00", "/dev/hidraw3&colab", "&col01", ""})
        EXPECT_FALSE(hid::SplitCollectionPath(bad, &node, &col)) << bad;
    EXPECT_EQ(hid::MakeCollectionPath("/dev/hidraw0", 3), "/dev/hidraw0&col03");
}

// Uses no fixture, because a backend set by hand would stand in for the choice made from the
// variable.
TEST(HidBackendChoice, QuillHidSimSelectsTheSimHost) {
    {
        testing_support::ScopedEnv env("QUILL_HID", "sim");
        EXPECT_TRUE(hid::SimRequested());
        EXPECT_STREQ(hid::GetBackend().Name(), "sim");
        // The host chosen through the variable is the shared instance, so a test can reach the
        // same object to plug devices.
        EXPECT_EQ(&hid::GetBackend(), &hid::sim::SimHost::Instance());
    }
    testing_support::ScopedEnv env("QUILL_HID", "hidraw");
    EXPECT_FALSE(hid::SimRequested());
    EXPECT_STREQ(hid::GetBackend().Name(), "hidraw");
}

// Creates its host in an inner scope, which the fixture cannot do, so that the handle is used
// after the host is destroyed.
TEST(SimHostLifetime, AHandleThatOutlivesItsHostAnswersNotConnected) {
    HidHandle h = 0;
    {
        hid::sim::SimHost host;
        hid::SetBackend(&host);
        host.Plug(std::make_shared<Echo>(testdesc::kMultiVendor));
        ASSERT_EQ(hid::HidOpen("sim/hidraw0&col03", &h), HidError::Ok);
        // The backend is cleared while the host still exists; the calls below then have to fail
        // through the handle's own state, without touching the dead host.
        hid::SetBackend(nullptr);
    }
    BYTE f[7] = {5};
    EXPECT_EQ(hid::HidSetFeature(h, f, 7), HidError::NotConnected);
    EXPECT_EQ(hid::HidRead(h, f, 7, 0, nullptr), HidError::NotConnected);
    hid::HidClose(h);
}
