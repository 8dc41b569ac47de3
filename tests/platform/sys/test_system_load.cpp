// The processor and memory load parsers on /proc text, and the /proc service on this machine.
#include <gtest/gtest.h>

#include "platform/sys/system_load.h"

namespace {

TEST(SystemLoad, ProcStatCountsIoWaitAsIdleAndStealAsBusy) {
    sys::CpuTimes t;
    ASSERT_TRUE(sys::ParseProcStat("cpu  100 20 30 400 50 6 7 8 99 99\ncpu0 1 2 3 4 5 6 7 8 0 0\nintr 1\n", &t));
    EXPECT_EQ(t.busy, 100u + 20 + 30 + 6 + 7 + 8);  // guest time is already within user
    EXPECT_EQ(t.total, t.busy + 400 + 50);
    // A kernel that gives only four counters.
    ASSERT_TRUE(sys::ParseProcStat("cpu  1 2 3 4\n", &t));
    EXPECT_EQ(t.busy, 6u);
    EXPECT_EQ(t.total, 10u);
    EXPECT_FALSE(sys::ParseProcStat("cpu0 1 2 3 4\n", &t));  // no total line
    EXPECT_FALSE(sys::ParseProcStat("cpu  1 2\n", &t));
    EXPECT_FALSE(sys::ParseProcStat("", &t));
}

TEST(SystemLoad, LoadIsTheBusyShareBetweenTwoReadings) {
    struct Case {
        sys::CpuTimes a, b;
        int load;
    } cases[] = {
        {{100, 1000}, {150, 1100}, 50}, {{100, 1000}, {199, 1100}, 99},  // the integer part
        {{100, 1000}, {100, 1100}, 0},  {{100, 1000}, {200, 1100}, 100},
        {{100, 1000}, {100, 1000}, 0},  // no time passed
        {{100, 1000}, {50, 900}, 0},    // counters went back
    };
    for (const Case& c : cases) EXPECT_EQ(sys::CpuLoadBetween(c.a, c.b), c.load);
}

TEST(SystemLoad, MemoryLoadFromMemAvailable) {
    int load = -1;
    ASSERT_TRUE(sys::ParseMemInfo("MemTotal:  1000 kB\nMemFree:  100 kB\nMemAvailable:  250 kB\n", &load));
    EXPECT_EQ(load, 75);
    ASSERT_TRUE(sys::ParseMemInfo("MemTotal: 3 kB\nMemAvailable: 2 kB\n", &load));
    EXPECT_EQ(load, 33);
    EXPECT_FALSE(sys::ParseMemInfo("MemTotal:  1000 kB\nMemFree:  100 kB\n", &load));  // MemFree is not used
    EXPECT_FALSE(sys::ParseMemInfo("MemTotal: 0 kB\nMemAvailable: 0 kB\n", &load));
}

TEST(SystemLoad, ProcReadingsOnThisMachine) {
    sys::CpuTimes a, b;
    ASSERT_TRUE(sys::GetSystemLoad().ReadCpuTimes(&a));
    ASSERT_TRUE(sys::GetSystemLoad().ReadCpuTimes(&b));
    EXPECT_GE(b.total, a.total);
    int load = -1;
    ASSERT_TRUE(sys::GetSystemLoad().ReadMemoryLoad(&load));
    EXPECT_GT(load, 0);
    EXPECT_LE(load, 100);
}

}  // namespace
