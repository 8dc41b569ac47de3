// The main dialog as the device layer's owner: discovery at start, the hot-plug notices, the
// find-device timer and the current device, against the simulated sample keyboards.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/sync.h"
#include "sim/scenario.h"
#include "tests/shell/shell_fixture.h"

namespace {

using DeviceEvents = ShellTest;

TEST_F(DeviceEvents, InterfaceNamesGiveTheirIdsOnlyWithFourHexDigitsEach) {
    struct Case {
        const char* name;
        int ok;
        WORD vid, pid;
    } cases[] = {
        {"\\\\?\\HID#VID_1209&PID_0001#sim/hidraw0&col01", 1, 0x1209, 0x0001},
        {"\\\\?\\hid#vid_abcd&pid_00ef&mi_01#x", 1, 0xABCD, 0x00EF},
        {"PID_0002 then VID_1209", 1, 0x1209, 0x0002},
        {"\\\\?\\HID#VID_12G9&PID_0001#x", 0, 0, 0},  // not hexadecimal
        {"\\\\?\\HID#VID_1209&PID_001", 0, 0, 0},     // three digits at the end
        {"\\\\?\\HID#VID_1209#x", 0, 0, 0},           // no product id
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        WORD vid = 0, pid = 0;
        EXPECT_EQ(parse_vid_pid(c.name, &vid, &pid), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(vid, c.vid) << c.name;
            EXPECT_EQ(pid, c.pid) << c.name;
        }
    }
    // Wired pairs and receiver pairs of the sample definitions are ours; others are not.
    EXPECT_EQ(is_known_vid_pid(0x1209, 0x0001), 1);  // Alder 104 on its cable
    EXPECT_EQ(is_known_vid_pid(0x1209, 0x0005), 1);  // Dune 104W's receiver
    EXPECT_EQ(is_known_vid_pid(0x1209, 0x00FF), 0);
    EXPECT_EQ(is_known_vid_pid(0x1234, 0x0001), 0);
}

TEST_F(DeviceEvents, StartFindsTheKeyboardsAndUnplugAndReplugAreFollowed) {
    base::ScopedVirtualClock clock;
    std::vector<sim::SimDevice> plugged, later;
    ASSERT_TRUE(sim::LoadScenario(testing_support::SourceDir() + "/sim/scenarios/all-samples.ini", host_, &plugged));
    const std::string alder = dir_.Write("alder.ini",
                                         "[Alder 104]\nFamily=tarn_kb\nVID=0x1209\nPID=0x0001\nProtocol=24\n"
                                         "[Stranger]\nFamily=tarn_kb\nVID=0x1234\nPID=0x0001\nProtocol=24\n");

    // Waits (in real time) until the log has a line with text at or after line `from`; its index.
    auto waitFor = [&](const std::string& text, int from = 0) {
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard lk(mu_);
                for (size_t n = from; n < lines_.size(); ++n)
                    if (lines_[n].find(text) != std::string::npos) return (int)n;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "never logged: " << text;
        return -1;
    };
    std::string curAtStart;
    base::Thread script;
    TestMain dlg;
    dlg.onInit = [&](TestMain* d) {
        script.Start([&, h = d->m_hWnd] {
            waitFor("OnCurDevChanged: Alder 104, mode=USB");
            // The current keyboard leaves: one look for it, then the next keyboard is current.
            for (auto& i : plugged[0].interfaces) host_.Unplug(i.get());
            int out = waitFor("clear_dev_by_path: name=Alder 104");
            waitFor("FindDevTimer: KillTimer", out);
            waitFor("OnCurDevChanged: Birch 104S, mode=USB", out);
            // It comes back, with a device that is not ours: found again within the tries.
            std::string errors;
            later = sim::ReadScenario(alder, &errors);
            if (later.size() == 2) {
                for (auto& i : later[1].interfaces) host_.Plug(i);
                waitFor("OnDeviceChange: not our dev", out);
                for (auto& i : later[0].interfaces) host_.Plug(i);
                waitFor("Device IN: vid=1209, pid=0001, name=Alder 104", out);
                waitFor("OnCurDevChanged: Alder 104, mode=USB", out);
            }
            ::PostMessage(h, WM_COMMAND, ID_TRAY_EXIT, 0);
        });
    };
    dlg.DoModal();
    script.Join();
    ASSERT_EQ(later.size(), 2u);

    for (const char* found : {"Find wired: vid=1209, pid=0001, name=Alder 104",
                              "Find wired: vid=1209, pid=0002, name=Birch 104S",
                              "Find wired: vid=1209, pid=0004, name=Dune 104W", "OnInitDialog: nDevNum=3, Suwnd=0",
                              "OnNewDevice: pNew=", "from=OnInitDialog", "from=OnTimer"})
        EXPECT_TRUE(Logged(found)) << found;
    // The removal: the notice, the stale object dropped, one try after a removal.
    int outNotice = LogIndex("OnDeviceChange(OUT): \\\\?\\HID#VID_1209&PID_0001#");
    ASSERT_GE(outNotice, 0);
    EXPECT_LT(outNotice, LogIndex("clear_dev_by_path: name=Alder 104"));
    EXPECT_TRUE(Logged("FindDevTimer: m_nRetryFind=1"));
    EXPECT_TRUE(Logged("OnDeviceChange(IN): \\\\?\\HID#VID_1209&PID_0001#"));
    EXPECT_TRUE(Logged("FindDevTimer: m_nRetryFind=5"));
    // Each burst of notices (one per interface) starts the timer once; a stranger never does.
    int timers = 0;
    {
        std::lock_guard lk(mu_);
        for (auto& l : lines_) timers += l.find("OnDeviceChange: set timer") != std::string::npos;
    }
    EXPECT_EQ(timers, 2);
    // The exit stopped the reader threads; the records still have their objects until the end.
    EXPECT_TRUE(Logged("ServiceThread_Tarn Exit"));
    EXPECT_EQ(gDevList.pCurDev ? gDevList.pCurDev->szName : "", "Alder 104");
    // The devices' data folders were made.
    EXPECT_TRUE(base::DirExists(dir_.File("Alder 104")));
}

TEST_F(DeviceEvents, NoDefinitionsAtAllIsToldAndStartGoesOn) {
    destroy_device_registry();
    base::RecordingMessageSink boxes;  // after the window layer's own box
    TestMain dlg;
    dlg.onInit = [&](TestMain* d) { d->PostMessage(WM_COMMAND, ID_TRAY_EXIT, 0); };
    dlg.DoModal();
    EXPECT_TRUE(boxes.Saw("Dev/kb folder not exist"));
    EXPECT_TRUE(Logged("OnInitDialog: nDevNum=0"));
    EXPECT_EQ(dlg.m_nCurPage, PAGE_WELCOME);
}

}  // namespace
