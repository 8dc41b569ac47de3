/*
 * Checks the base device class CHidDev with no hardware behind it: the fixed answers of its calls,
 * the link test, the abort flag and the I/O lock shared along m_pProxy. Abort depends on order: a
 * window must first be set, through m_hProgressWnd or ArmAbort, and ResetAbort or a new ArmAbort
 * clears the flag again. Each test builds its own objects, so no device state passes from one to
 * the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/hid_dev.h"

namespace {

HWND FakeWindow() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234)); }

}  // namespace

TEST(HidDev, BaseSlotsAnswerAsTheFamiliesExpect) {
    CHidDev d;
    EXPECT_EQ(d.FindHIDDevice(), 0);
    EXPECT_EQ(d.StartService(FakeWindow()), 1);
    EXPECT_EQ(d.m_hWnd, FakeWindow());
    EXPECT_EQ(d.StopService(), 1);
    EXPECT_EQ(d.GetHandle(), 0);
    EXPECT_EQ(d.GetHdMacroSize(nullptr), -1);
    EXPECT_EQ(d.ReadPower(nullptr, nullptr), 0);
    EXPECT_EQ(d.SyncCfg(), 1);
    EXPECT_EQ(d.CheckOnline(), 1);
    EXPECT_EQ(d.GetOnline(nullptr), 1);
    EXPECT_EQ(d.ResetDevice(0), 0);
    EXPECT_EQ(d.ApplySetting(nullptr, nullptr, 0, 0xFF, 0), 0);
    EXPECT_EQ(d.SetRealData(nullptr, 0, 0), 0);
    EXPECT_EQ(d.SetLedMode(-1), 0);
    EXPECT_EQ(d.AccessData_Page(nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(d.SetGIFParam(0, 0, 0, 0), 0);
    EXPECT_EQ(d.SetMatrix(0, nullptr, 0), 0);
    EXPECT_EQ(d.GetLedRgbTab(nullptr, 0), 0);
    EXPECT_EQ(d.SetOnBoard(0), 0);
    EXPECT_EQ(d.m_bOnline.load(), 1);
    EXPECT_EQ(d.m_Ring.Capacity(), 0);
    d.m_hDev = 77;
    EXPECT_EQ(d.GetHandle(), 77);
}

TEST(HidDev, IsWirelessOnlyThroughAReceiver) {
    CHidDev d;
    const struct {
        int32_t link;
        int32_t expect;
    } cases[] = {{LINK_NONE, 0}, {LINK_WIRED, 0}, {LINK_RECEIVER, 1}};
    for (const auto& c : cases) {
        d.m_bWireless = c.link;
        EXPECT_EQ(d.IsWireless(), c.expect) << c.link;
    }
}

TEST(HidDev, AbortActsOnlyWhileAProgressWindowIsSet) {
    CHidDev d;
    d.Abort();
    EXPECT_EQ(d.IsAborted(), 0);
    d.m_hProgressWnd = FakeWindow();
    d.Abort();
    EXPECT_EQ(d.IsAborted(), 1);
    d.ResetAbort();
    EXPECT_EQ(d.IsAborted(), 0);

    // The abort event, when a family made one, is signalled and reset with the flag.
    d.m_hAbortEvent = std::make_unique<base::Event>(false, false);
    // The progress window set above is still in place, so this Abort acts and signals the event
    // too.
    d.Abort();
    EXPECT_TRUE(d.m_hAbortEvent->IsSet());
    d.ResetAbort();
    EXPECT_FALSE(d.m_hAbortEvent->IsSet());

    // A screen transfer arms the abort itself, without an apply's progress window.
    CHidDev s;
    s.ArmAbort(FakeWindow());
    s.Abort();
    EXPECT_EQ(s.IsAborted(), 1);
    s.ArmAbort(FakeWindow());  // a new transfer starts clear
    EXPECT_EQ(s.IsAborted(), 0);
    s.DisarmAbort();
    s.Abort();
    EXPECT_EQ(s.IsAborted(), 0);
}

TEST(HidDev, OneReentrantIoLockAlongTheProxyChain) {
    CHidDev real;
    CHidDev temp;
    temp.m_pProxy = &real;
    EXPECT_EQ(&temp.IoMutex(), &real.IoMutex());
    {
        auto outer = real.LockIo();
        auto inner = temp.LockIo();  // the same thread takes it again through the proxy
        // Another thread must wait for the whole exchange, while the abort never waits.
        std::atomic<bool> got{false};
        std::thread other([&]() {
            auto l = real.LockIo();
            got = true;
        });
        real.m_hProgressWnd = FakeWindow();
        real.Abort();
        EXPECT_EQ(real.IsAborted(), 1);
        // The pause gives the other thread time to reach the lock. If it starts late, the check
        // below still holds, so a slow machine cannot make the test fail here.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_FALSE(got.load());
        // The lock was taken twice, so both holds must be given up before the other thread can go
        // on. A join before these two unlocks would wait for ever.
        inner.unlock();
        outer.unlock();
        other.join();
        EXPECT_TRUE(got.load());
    }
    CHidDev loop;
    loop.m_pProxy = &loop;  // a cycle does not hang the look-up
    EXPECT_EQ(&loop.IoMutex(), &loop.IoMutex());
}

TEST(HidDev, PathIsCutLikeThePlatformField) {
    CHidDev d;
    d.SetPath(std::string(300, 'a'));
    // 300 characters go in and 259 stay: MAX_PATH, 260, less one for the terminating null.
    EXPECT_EQ(d.GetPath().size(), 259u);
}
