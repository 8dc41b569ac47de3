#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/ring_buffer.h"
#include "platform/base/clock.h"
#include "platform/base/sync.h"

namespace {

std::vector<BYTE> Seq(int n, int start = 0) {
    std::vector<BYTE> v(n);
    for (int i = 0; i < n; ++i) v[i] = (BYTE)(start + i);
    return v;
}

}  // namespace

TEST(RingBuffer, WithoutStorageNothingIsKeptOrTaken) {
    CRingBuffer r;
    BYTE b[4] = {1, 2, 3, 4};
    r.Write(b, 4);
    EXPECT_EQ(r.Held(), 0);
    EXPECT_EQ(r.Read(b, 4, 1000), 0);
    ASSERT_TRUE(r.Create(16));
    EXPECT_EQ(r.Read(nullptr, 4, 1000), 0);
    r.Write(nullptr, 4);
    r.Write(b, 0);
    EXPECT_EQ(r.Held(), 0);
    EXPECT_FALSE(r.Create(0));
}

TEST(RingBuffer, WriteAcrossTheEndComesBackInOrder) {
    CRingBuffer r;
    ASSERT_TRUE(r.Create(10));
    auto a = Seq(7);
    r.Write(a.data(), 7);
    BYTE out[8];
    ASSERT_EQ(r.Read(out, 7, 0), 7);  // positions now at 7
    auto b = Seq(8, 100);             // 3 bytes at the end, 5 at the start
    r.Write(b.data(), 8);
    EXPECT_EQ(r.Held(), 8);
    ASSERT_EQ(r.Read(out, 8, 0), 8);
    EXPECT_EQ(std::vector<BYTE>(out, out + 8), b);
    EXPECT_EQ(r.Held(), 0);
    // A write that ends exactly at the end wraps the position to 0.
    auto c = Seq(5, 50);
    r.Write(c.data(), 5);  // 5..9
    auto d = Seq(3, 60);
    r.Write(d.data(), 3);  // 0..2
    ASSERT_EQ(r.Read(out, 8, 0), 8);
    EXPECT_EQ(std::vector<BYTE>(out, out + 5), c);
    EXPECT_EQ(std::vector<BYTE>(out + 5, out + 8), d);
}

TEST(RingBuffer, ExactDrainLeavesItEmpty) {
    CRingBuffer r;
    ASSERT_TRUE(r.Create(20));
    auto a = Seq(8);
    r.Write(a.data(), 8);
    r.Write(a.data(), 8);
    BYTE out[16];
    ASSERT_EQ(r.Read(out, 16, 0), 16);
    EXPECT_EQ(r.Held(), 0);
    EXPECT_EQ(r.Read(out, 1, 0), 0);
    // Too few bytes: nothing is taken, the bytes stay for the next read.
    r.Write(a.data(), 8);
    EXPECT_EQ(r.Read(out, 9, 0), 0);
    EXPECT_EQ(r.Held(), 8);
    ASSERT_EQ(r.Read(out, 8, 0), 8);
}

TEST(RingBuffer, OverflowDropsWholeReportsAndNeverExceedsTheCapacity) {
    CRingBuffer r;
    ASSERT_TRUE(r.Create(20));
    auto a = Seq(8), b = Seq(8, 10), c = Seq(8, 20);
    r.Write(a.data(), 8);
    r.Write(b.data(), 8);
    r.Write(c.data(), 8);  // does not fit beside 16 unread bytes: dropped whole
    EXPECT_EQ(r.Held(), 16);
    EXPECT_EQ(r.Dropped(), 1);
    auto big = Seq(21);
    r.Write(big.data(), 21);
    EXPECT_EQ(r.Held(), 16);
    BYTE out[8];
    ASSERT_EQ(r.Read(out, 8, 0), 8);
    EXPECT_EQ(std::vector<BYTE>(out, out + 8), a);
    ASSERT_EQ(r.Read(out, 8, 0), 8);
    EXPECT_EQ(std::vector<BYTE>(out, out + 8), b);
    EXPECT_EQ(r.Read(out, 8, 0), 0);
    BYTE huge[32];
    EXPECT_EQ(r.Read(huge, 21, 1000), 0);  // longer than the ring: can never be satisfied
}

TEST(RingBuffer, TimeOutBoundsTheSilenceBetweenWrites) {
    base::ScopedVirtualClock clock;
    CRingBuffer r;
    ASSERT_TRUE(r.Create(64));
    BYTE out[8];
    int64_t t0 = base::NowMs();
    EXPECT_EQ(r.Read(out, 8, 8000), -1);
    EXPECT_EQ(base::NowMs() - t0, 8000);
    // Time-out 0 or less with too few bytes: 0 at once, no waiting.
    t0 = base::NowMs();
    EXPECT_EQ(r.Read(out, 8, 0), 0);
    EXPECT_EQ(r.Read(out, 8, -5), 0);
    EXPECT_EQ(base::NowMs(), t0);
    // A writer that delivers a byte every 300 ms (less than the time-out) completes an 8-byte
    // read that takes longer than the time-out as a whole.
    std::thread writer([&]() {
        for (int i = 0; i < 8; ++i) {
            clock->AdvanceMs(300);
            BYTE b = (BYTE)i;
            r.Write(&b, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    EXPECT_EQ(r.Read(out, 8, 1000), 8);
    writer.join();
    EXPECT_EQ(out[7], 7);
}

TEST(RingBuffer, AbortEventEndsTheWait) {
    CRingBuffer r;
    ASSERT_TRUE(r.Create(64));
    base::Event abort(false, true);  // already signalled
    BYTE out[8];
    {
        base::ScopedVirtualClock clock;
        int64_t t0 = base::NowMs();
        EXPECT_EQ(r.Read(out, 8, 8000, &abort), 0);
        EXPECT_EQ(base::NowMs(), t0);
    }
    // Signalled during the wait.
    std::thread t([&]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        abort.Set();
    });
    EXPECT_EQ(r.Read(out, 8, 100000, &abort), 0);
    t.join();
    // Enough bytes held: the read takes them whatever the abort event says.
    abort.Set();
    auto a = Seq(8);
    r.Write(a.data(), 8);
    EXPECT_EQ(r.Read(out, 8, 1000, &abort), 8);
}

TEST(RingBuffer, RacingWriterNeverLosesAWakeUp) {
    // Real clock: a reader waiting with a long time-out must see every report of a writer that
    // writes while the reader checks the count or starts to wait.
    CRingBuffer r;
    ASSERT_TRUE(r.Create(320));
    constexpr int kReports = 2000;
    std::atomic<bool> done{false};
    std::thread writer([&]() {
        for (int i = 0; i < kReports; ++i) {
            BYTE rep[8] = {(BYTE)i, (BYTE)(i >> 8), 0x0A, 6, 1, 2, 3, 4};
            while (r.Held() > 320 - 8) std::this_thread::yield();
            r.Write(rep, 8);
        }
        done = true;
    });
    int got = 0;
    for (int i = 0; i < kReports; ++i) {
        BYTE out[8];
        ASSERT_EQ(r.Read(out, 8, 5000), 8) << i;
        ASSERT_EQ(out[0] | (out[1] << 8), i & 0xFFFF);
        ++got;
    }
    writer.join();
    EXPECT_EQ(got, kReports);
    EXPECT_EQ(r.Dropped(), 0);
}

TEST(RingBuffer, ClearEmptiesTheRing) {
    CRingBuffer r;
    ASSERT_TRUE(r.Create(32));
    auto a = Seq(8);
    r.Write(a.data(), 8);
    r.Clear();
    EXPECT_EQ(r.Held(), 0);
    BYTE out[8];
    base::ScopedVirtualClock clock;
    EXPECT_EQ(r.Read(out, 8, 100), -1);
}
