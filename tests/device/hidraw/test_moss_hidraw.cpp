// A Moss receiver through the real hidraw backend: found by discovery, its watcher waiting for the
// keyboard behind it to be switched on, the hand-over, and the device object's reader thread
// taking answers and notices from the node.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/devlist.h"
#include "core/message_ids.h"
#include "device/discovery.h"
#include "device/moss/dev_moss.h"
#include "platform/base/msgbox.h"
#include "platform/hid/hidraw/hidraw_backend.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"
#include "sim/moss/moss_emulator.h"
#include "tests/device/sample_devices.h"
#include "tests/device/test_owner.h"
#include "tests/platform/hid/hidraw/umockdev_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

namespace {

using device_testing::EventWindow;

class MossHidraw : public testing::Test {
protected:
    void SetUp() override {
        if (!UmockdevHarness::InMockEnvironment()) GTEST_SKIP() << "needs umockdev-wrapper";
        harness = std::make_unique<UmockdevHarness>();
        ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
        boxes = std::make_unique<base::RecordingMessageSink>();
        hid::SetBackend(&backend);
        destroy_device_registry();
        reset_discovery_state();
        gVar.Suwnd = 0;
        gVar.szOnlyShow.clear();
        scan_definition_folder(testing_support::SourceDir() + "/data/Dev/kb/", DEV_TYPE_KEYBOARD);
        win.CreateEx(0, "QuillTest", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0);
        owner.hWnd = win.m_hWnd;
    }
    void TearDown() override {
        if (!harness) return;
        StopWatcherThreads();
        destroy_device_registry();
        reset_discovery_state();
        hid::SetBackend(nullptr);
        harness.reset();
        win.DestroyWindow();
        boxes.reset();
        base::SetMessageSink(nullptr);
        ui::Shutdown();
    }
    // Pumps the window's messages until pred holds (real time, at most 5 s).
    template <class Pred>
    bool PumpUntil(Pred pred) {
        for (int i = 0; i < 5000; ++i) {
            MSG m;
            while (PeekMessage(&m, PM_REMOVE)) DispatchMessage(&m);
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // The answers of the receiver to command cmd so far.
    size_t Answers(BYTE cmd) {
        size_t n = 0;
        for (const sim::SimRecord& r : emu->Records().Of(sim::SimRecord::Input))
            n += r.bytes.size() > 1 && r.bytes[1] == cmd;
        return n;
    }

    hid::HidrawBackend backend;
    std::unique_ptr<UmockdevHarness> harness;
    std::unique_ptr<base::RecordingMessageSink> boxes;
    std::shared_ptr<sim::MossEmulator> emu;
    TestOwner owner;
    EventWindow win;
    testing_support::LogCapture logs;
};

}  // namespace

TEST_F(MossHidraw, AReceiverIsFoundAndItsKeyboardHandedOverWhenSwitchedOn) {
    // Elm 104R's receiver, with the keyboard behind it switched off.
    sim::MossEmulator::Config c;
    c.pid = 0x0006;
    const BYTE code[6] = {0x45, 0x4C, 0x4D, 0x00, 0x00, 0x01};
    std::memcpy(c.code, code, 6);
    c.online = false;
    c.powerLevel = 90;
    emu = std::make_shared<sim::MossEmulator>(c);
    const std::string node = harness->Plug(emu);
    ST_DEV* elm = nullptr;
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->szName == "Elm 104R") elm = d;
    ASSERT_NE(elm, nullptr);

    int32_t n = -1;
    EXPECT_EQ(FindOurDevice(&n, &owner, 1), nullptr);  // nothing on a cable
    EXPECT_EQ(n, 0);
    EXPECT_EQ(logs.CountPrefix("Dev[00]: id=1209_0006, UPff02U2F0I20O20R19"), 1);
    EXPECT_EQ(logs.CountPrefix("IsOurWireless nTy=1, nID=7a41, nVal=17a41, id=1209_0006"), 1);
    EXPECT_EQ(find_watcher_by_path(node + "&col01"), 0);

    // The receiver said its keyboard is off: the watcher waits, and nothing is handed over.
    ASSERT_TRUE(PumpUntil([&] { return Answers(0x07) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(elm->pHidDev, nullptr);
    EXPECT_EQ(logs.CountPrefix("Watcher_Thread_Moss: device connected"), 0);

    // Switched on: the online notice comes through the node and the keyboard is handed over.
    emu->SetDeviceOn(true);
    ASSERT_TRUE(PumpUntil([&] { return !win.got.empty(); }));
    ASSERT_TRUE(PumpUntil([&] { return JoinFinishedWatchers() == 0; }));
    EXPECT_EQ(logs.CountContaining("Watcher_Thread_Moss recv:  13 0a 00 00 00 02 01 "), 1);
    EXPECT_EQ(logs.CountPrefix("Watcher_Thread_Moss: device connected"), 1);
    EXPECT_EQ(win.got[0].msg, (UINT)WM_NEW_WIRELESS);
    EXPECT_EQ(win.got[0].w, (WPARAM)elm);
    ASSERT_TRUE(elm->pHidDev);
    auto* moss = dynamic_cast<CDevMoss*>(elm->pHidDev.get());
    ASSERT_NE(moss, nullptr);
    EXPECT_EQ(moss->m_bWireless, LINK_RECEIVER);
    EXPECT_EQ(moss->m_bOnline.load(), 1);
    EXPECT_EQ(moss->GetPath(), node + "&col01");
    EXPECT_EQ(gDevList.pCurDev, elm);
    EXPECT_EQ(find_watcher_by_path(node + "&col01"), -1);
    ASSERT_TRUE(PumpUntil([&] { return moss->ServiceRunning(); }));

    // The reader thread serves the object: an exchange, then the keyboard going off as a device
    // event word (type 2, value 0).
    BYTE level = 0, charging = 1;
    EXPECT_EQ(moss->ReadPower(&level, &charging), 1);
    EXPECT_EQ(level, 90);
    EXPECT_EQ(charging, 0);
    win.got.clear();
    emu->SetDeviceOn(false);
    ASSERT_TRUE(PumpUntil([&] { return !win.got.empty(); }));
    EXPECT_EQ(win.got[0].msg, (UINT)WM_DEVICE_BEHAVIOR);
    EXPECT_EQ(win.got[0].w, (WPARAM)0x0002);
    EXPECT_EQ(win.got[0].l, (LPARAM)elm);
    EXPECT_EQ(moss->m_bOnline.load(), 0);
    EXPECT_TRUE(emu->Records().ProtocolErrors().empty());

    // The next discovery run sees the receiver served.
    FindOurDevice(nullptr, &owner, 0);
    EXPECT_EQ(logs.CountPrefix("IsOurWireless dev has init"), 1);
}
