// The main dialog as the device layer's owner: discovery at start, the hot-plug notices, the
// find-device timer and the current device, against the simulated sample keyboards.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/sync.h"
#include "platform/base/text.h"
#include "sim/scenario.h"
#include "tests/shell/shell_fixture.h"

namespace {

class DeviceEvents : public ShellTest {
protected:
    // Waits (in real time) until the log has a line with text at or after line `from`; its index.
    int WaitFor(const std::string& text, int from = 0) {
        for (int i = 0; i < 2000; ++i) {
            int at = logs_.IndexOf(text, from);
            if (at >= 0) return at;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "never logged: " << text;
        return -1;
    }
    // Waits until n lines with text stand at or after line `from`; the index of the nth.
    int WaitForCount(const std::string& text, size_t n, int from = 0) {
        int at = from - 1;
        for (size_t k = 0; k < n && (at >= 0 || k == 0); ++k) at = WaitFor(text, at + 1);
        return at;
    }
    // The find-device timer's ticks logged in [from, to): their try counts, in order.
    std::vector<int> Ticks(int from, int to = 1 << 30) {
        std::vector<int> v;
        const std::string tick = "FindDevTimer: m_nRetryFind=";
        std::vector<std::string> lines = logs_.Lines();
        for (int n = std::max(from, 0); n < (int)lines.size() && n < to; ++n) {
            size_t at = lines[n].find(tick);
            if (at != std::string::npos) v.push_back(std::atoi(lines[n].c_str() + at + tick.size()));
        }
        return v;
    }
};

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
    // The sample keyboards but the Fir pair: its combo receiver's arrival starts the sync timer, whose
    // announcements would make each device current in turn in the middle of this script.
    for (auto& d : sim::ReadScenario(testing_support::SourceDir() + "/sim/scenarios/all-samples.ini"))
        if (d.family != "combo") plugged.push_back(std::move(d));
    for (auto& d : plugged)
        for (auto& i : d.interfaces) host_.Plug(i);
    const std::string alder = dir_.Write("alder.ini",
                                         "[Alder 104]\nFamily=tarn_kb\nVID=0x1209\nPID=0x0001\nProtocol=24\n"
                                         "[Stranger]\nFamily=tarn_kb\nVID=0x1234\nPID=0x0001\nProtocol=24\n");

    base::Thread script;
    TestMain dlg;
    // The page shown when each find-device tick comes.
    std::vector<int> pagesAtTicks;
    dlg.onTimer = [&](TestMain* d) { pagesAtTicks.push_back(d->m_nCurPage); };
    int outAt = -1, inAt = -1, allOutAt = -1, goneAt = -1;
    dlg.onInit = [&](TestMain* d) {
        script.Start([&, h = d->m_hWnd] {
            WaitFor("OnCurDevChanged: Alder 104, mode=USB");
            // Elm 104R arrives through its receiver and becomes current.
            WaitFor("OnCurDevChanged: Elm 104R, mode=24G");
            // A wired keyboard leaves: one look for it; the current keyboard stays current.
            for (auto& i : plugged[0].interfaces) host_.Unplug(i.get());
            int out = outAt = WaitFor("clear_dev_by_path: name=Alder 104");
            WaitFor("FindDevTimer: KillTimer", out);
            WaitFor("OnCurDevChanged: Elm 104R, mode=24G", out);
            // It comes back, with a device that is not ours: found again within the tries.
            std::string errors;
            later = sim::ReadScenario(alder, &errors);
            if (later.size() == 2) {
                for (auto& i : later[1].interfaces) host_.Plug(i);
                WaitFor("OnDeviceChange: not our dev", out);
                inAt = WaitFor("OnDeviceChange: not our dev", out);
                for (auto& i : later[0].interfaces) host_.Plug(i);
                WaitFor("Device IN: vid=1209, pid=0001, name=Alder 104", out);
                int back = WaitFor("OnCurDevChanged: Alder 104, mode=USB", out);
                // Every keyboard leaves: nothing is found and the welcome page stays.
                allOutAt = logs_.Size();
                for (auto* devs : {&later, &plugged})
                    for (auto& d : *devs)
                        for (auto& i : d.interfaces) host_.Unplug(i.get());
                goneAt = WaitFor("FindDevTimer: show welcome", back);
            }
            ::PostMessage(h, WM_COMMAND, ID_TRAY_EXIT, 0);
        });
    };
    dlg.DoModal();
    script.Join();
    ASSERT_EQ(later.size(), 2u);

    for (const char* found :
         {"Find wired: vid=1209, pid=0001, name=Alder 104", "Find wired: vid=1209, pid=0002, name=Birch 104S",
          "Find wired: vid=1209, pid=0004, name=Dune 104W", "Find wired: vid=1209, pid=0003, name=Cedar 104F",
          "OnInitDialog: nDevNum=4, Suwnd=0", "OnNewDevice: pNew=", "from=OnInitDialog", "from=OnTimer"})
        EXPECT_TRUE(Logged(found)) << found;
    // The receivers: Elm 104R is handed over; Dune 104W's cable wins over its receiver.
    for (const char* wireless :
         {"OnNewWirelessIN pNew=", "name=Elm 104R, mode=24G, from=OnNewWirelessIN", "OnNewDongle: pDEV=Dune 104W",
          "OnNewDongle: CHidDev object has init, ignore this dongle"})
        EXPECT_TRUE(Logged(wireless)) << wireless;
    EXPECT_EQ(logs_.CountContaining("OnNewWirelessIN pNew="), 1);
    // Birch 104S becomes current only as the keyboards before it leave, one after another.
    const int birch = LogIndex("OnCurDevChanged: Birch 104S");
    EXPECT_TRUE(birch < 0 || birch > allOutAt) << birch;
    EXPECT_FALSE(Logged("name=Dune 104W, mode=24G"));
    // The removal: the notice, the stale object dropped, one try after a removal.
    int outNotice = LogIndex("OnDeviceChange(OUT): \\\\?\\HID#VID_1209&PID_0001#");
    ASSERT_GE(outNotice, 0);
    EXPECT_LT(outNotice, LogIndex("clear_dev_by_path: name=Alder 104"));
    // One try after a removal; after an arrival the first tick finds it and ends the search.
    EXPECT_EQ(Ticks(outAt, inAt), std::vector<int>{1});
    EXPECT_EQ(Ticks(inAt, allOutAt), std::vector<int>{5});
    EXPECT_EQ(Ticks(allOutAt, goneAt), std::vector<int>{1});
    EXPECT_EQ(Ticks(goneAt), std::vector<int>{});
    EXPECT_EQ(logs_.CountContaining("FindDevTimer: KillTimer"), 3);
    EXPECT_TRUE(Logged("OnDeviceChange(IN): \\\\?\\HID#VID_1209&PID_0001#"));
    // While another device is connected its page stays through the look for devices; the welcome
    // page comes once nothing is left, and stays.
    EXPECT_EQ(pagesAtTicks, (std::vector<int>{PAGE_SETTINGS, PAGE_SETTINGS, PAGE_WELCOME}));
    EXPECT_EQ(dlg.m_nCurPage, PAGE_WELCOME);
    // Each burst of notices (one per interface) starts the timer once; a stranger never does.
    EXPECT_EQ(logs_.CountContaining("OnDeviceChange: set timer"), 3);
    // The exit stopped the reader threads; the records still have their objects until the end.
    EXPECT_TRUE(Logged("ServiceThread_Tarn Exit"));
    EXPECT_TRUE(Logged("ServiceThread_Moss Exit"));
    // The devices' data folders were made.
    EXPECT_TRUE(base::DirExists(dir_.File("Alder 104")));
}

TEST_F(DeviceEvents, AnArrivalNeverFoundIsTriedFiveTimesAndAWirelessArrivalEndsTheSearch) {
    base::ScopedVirtualClock clock;
    // Alder 104 is connected; two keyboards with Dune 104W's ids but another device code arrive.
    const std::string file = dir_.Write("s.ini",
                                        "[Alder 104]\nFamily=tarn_kb\nPID=0x0001\n"
                                        "[Other 1]\nFamily=tarn_kb\nPID=0x0004\nCode=1,2,3,4,5,6\n"
                                        "[Other 2]\nFamily=tarn_kb\nPID=0x0004\nCode=1,2,3,4,5,6\n");
    std::vector<sim::SimDevice> devs = sim::ReadScenario(file);
    ASSERT_EQ(devs.size(), 3u);
    for (auto& i : devs[0].interfaces) host_.Plug(i);
    ST_DEV* elm = nullptr;
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->szName == "Elm 104R") elm = d;
    ASSERT_NE(elm, nullptr);

    int firstSet = -1, secondSet = -1, wireless = -1;
    base::Thread script;
    TestMain dlg;
    dlg.onInit = [&](TestMain* d) {
        d->StartSyncTimer();  // as a combo receiver's arrival does
        script.Start([&, h = d->m_hWnd] {
            WaitFor("OnTimer: TIMER_SYNC");
            int before = (int)logs_.Lines().size();
            for (auto& i : devs[1].interfaces) host_.Plug(i);
            firstSet = WaitFor("OnDeviceChange: set timer", before);
            // Every interface gives its own notice: all of them are handled before the search ends.
            WaitForCount("OnDeviceChange(IN)", devs[1].interfaces.size(), before);
            int killed = WaitFor("FindDevTimer: KillTimer", firstSet);
            for (auto& i : devs[2].interfaces) host_.Plug(i);
            secondSet = WaitFor("OnDeviceChange: set timer", killed);
            // A notice handled after the wireless arrival would start a new search.
            WaitForCount("OnDeviceChange(IN)", devs[2].interfaces.size(), killed);
            ::PostMessage(h, WM_NEW_WIRELESS, (WPARAM)elm, 0);
            wireless = WaitFor("OnNewWirelessIN pNew=", secondSet);
            // Time enough for ticks that should not come any more.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            ::PostMessage(h, WM_COMMAND, ID_TRAY_EXIT, 0);
        });
    };
    dlg.DoModal();
    script.Join();
    ASSERT_GE(wireless, 0);

    // The sync tick: the open keyboard was synced as its window was made, so it is neither synced
    // again nor announced; the others are listed.
    EXPECT_TRUE(Logged("OnTimer: TIMER_SYNC"));
    EXPECT_TRUE(Logged("m_bSyncOK=1, fw=24"));
    EXPECT_TRUE(Logged("OnTimer: name=Birch 104S, pDev="));
    EXPECT_TRUE(Logged(", pHidDev=0"));
    EXPECT_EQ(logs_.CountContaining("OnTimer: send WM_NEW_WIRELESS"), 0);
    EXPECT_TRUE(Logged("from=OnNewWirelessIN"));
    // Never found: five tries, then the timer stops; the connected keyboard stays current.
    EXPECT_EQ(Ticks(firstSet, secondSet), (std::vector<int>{5, 4, 3, 2, 1}));
    EXPECT_FALSE(Logged("Device IN:"));
    EXPECT_FALSE(Logged("FindDevTimer: show welcome"));
    // A wireless arrival ends the search at once, keeping the tries left.
    EXPECT_TRUE(
        Logged("OnNewWirelessIN pNew=" + base::Format("%x", (unsigned)(std::uintptr_t)elm) + ", name=Elm 104R"));
    EXPECT_EQ(Ticks(wireless), std::vector<int>{});
    EXPECT_EQ(dlg.m_nFindTimer, 0u);
    EXPECT_GT(dlg.m_nRetryFind, 0);
    // Elm 104R has no device object: it is not offered, the connected keyboard stays current.
    EXPECT_FALSE(Logged("OnCurDevChanged: pDEV="));
    EXPECT_FALSE(Logged("OnCurDevChanged: Elm 104R"));
}

TEST_F(DeviceEvents, NoDefinitionsAtAllIsToldAndStartGoesOn) {
    destroy_device_registry();
    base::RecordingMessageSink boxes;  // after the window layer's own box
    TestMain dlg;
    dlg.onInit = [&](TestMain* d) { d->PostMessage(WM_COMMAND, ID_TRAY_EXIT, 0); };
    dlg.DoModal();
    ASSERT_TRUE(boxes.Saw("Dev/kb folder not exist"));
    for (const base::MessageRequest& m : boxes.Messages())
        if (m.text == "Dev/kb folder not exist") {
            EXPECT_EQ(m.title, "");  // a plain box, no "Error"
        }

    EXPECT_TRUE(Logged("OnInitDialog: nDevNum=0"));
    EXPECT_EQ(dlg.m_nCurPage, PAGE_WELCOME);
}

// A member behind a receiver whose sync takes its time: the first sync (the tick's) holds until
// the window has answered a call from another thread, or 3 s; a later one of a tick takes 500 ms.
// Its settings window's syncs return at once.
class SlowSyncDev : public CHidDev {
public:
    int32_t SyncCfg() override {
        m_bSyncOK = 1;
        std::unique_lock<std::mutex> lk(mu);
        const bool onUi = ui::IsUiThread();
        if (++syncs == 1) {
            tickOnUiThread = onUi;
            cv.notify_all();
            answeredDuringSync = cv.wait_for(lk, std::chrono::seconds(3), [&] { return answered; });
        } else if (!onUi) {
            resyncStarted = true;
            cv.notify_all();
            cv.wait_for(lk, std::chrono::milliseconds(500), [] { return false; });
            resyncEnded = true;
        }
        return 1;
    }
    std::mutex mu;
    std::condition_variable cv;
    int syncs = 0;
    bool answered = false, tickOnUiThread = true, answeredDuringSync = false;
    bool resyncStarted = false, resyncEnded = false;
};

TEST_F(DeviceEvents, TheSyncTickReadsTheMembersWhileTheWindowKeepsAnswering) {
    ST_DEV* elm = nullptr;
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->szName == "Elm 104R") elm = d;
    ASSERT_NE(elm, nullptr);
    auto dev = std::make_shared<SlowSyncDev>();
    dev->m_hDev = 1;
    dev->m_bWireless = LINK_RECEIVER;
    dev->pDEV = elm;

    base::Thread script;
    TestMain dlg;
    int switched = -1;  // whether the member's sync had ended when a switch to it returned
    dlg.onInit = [&](TestMain* d) {
        // The member comes after the start, as a combo receiver's arrival gives it.
        elm->pHidDev = dev;
        d->StartSyncTimer();
        script.Start([&, d, h = d->m_hWnd] {
            {
                std::unique_lock<std::mutex> lk(dev->mu);
                dev->cv.wait_for(lk, std::chrono::seconds(10), [&] { return dev->syncs > 0; });
            }
            // A call the window answers only when it is serving its messages.
            ui::RunOnUiThread([&]() -> LRESULT {
                std::lock_guard<std::mutex> g(dev->mu);
                dev->answered = true;
                dev->cv.notify_all();
                return 0;
            });
            WaitFor("OnNewWirelessIN pNew=");
            // The member comes back behind its receiver while it has a settings window: a switch
            // to it during its sync shows its pages once the sync has written its record.
            ui::RunOnUiThread([&]() -> LRESULT {
                dev->m_bSyncOK = 0;
                d->StartSyncTimer();
                return 0;
            });
            bool started = false;
            {
                std::unique_lock<std::mutex> lk(dev->mu);
                started = dev->cv.wait_for(lk, std::chrono::seconds(10), [&] { return dev->resyncStarted; });
            }
            if (started) {
                ::SendMessage(h, WM_CUR_DEV_CHANGED, (WPARAM)elm, 0);
                std::lock_guard<std::mutex> g(dev->mu);
                switched = dev->resyncEnded ? 1 : 0;
            }
            ::PostMessage(h, WM_COMMAND, ID_TRAY_EXIT, 0);
        });
    };
    dlg.DoModal();
    script.Join();
    EXPECT_EQ(switched, 1) << "-1: no second sync on the thread; 0: the pages were shown during it";
    EXPECT_FALSE(dev->tickOnUiThread);
    EXPECT_TRUE(dev->answeredDuringSync) << "the window stood still while the member was read";
    // The member is announced after its sync, as before.
    const int tick = LogIndex("OnTimer: name=Elm 104R"), sent = LogIndex("OnTimer: send WM_NEW_WIRELESS"),
              in = LogIndex("OnNewWirelessIN pNew=");
    EXPECT_GE(tick, 0);
    EXPECT_LT(tick, sent);
    EXPECT_LT(sent, in);
    EXPECT_TRUE(Logged("name=Elm 104R, mode=24G, from=OnNewWirelessIN"));
}

}  // namespace

#include "controls/notify_dlg.h"
#include "controls/ui_helpers.h"
#include "core/dev_helpers.h"
#include "platform/ui/canvas.h"
#include "shell/dev_ico_dlg.h"
#include "shell/fonts.h"
#include "shell/power_dlg.h"
#include "shell/setting_dlg.h"
#include "shell/welcom_dlg.h"

namespace {

TEST(ScaleLevel, FollowsTheScreenSize) {
    struct Case {
        int cx, cy, level;
    } cases[] = {{1920, 1080, 0}, {2499, 1400, 0}, {2500, 1400, 1}, {2560, 1440, 1}, {2800, 1600, 2},
                 {3499, 2000, 2}, {3500, 1100, 1}, {3500, 1199, 1}, {3500, 1200, 3}, {3840, 2100, 3}};
    for (const Case& c : cases) EXPECT_EQ(scale_level_for_screen(c.cx, c.cy), c.level) << c.cx << "x" << c.cy;
    EXPECT_FLOAT_EQ(scale_factor_for_level(1), 1.4f);
    EXPECT_FLOAT_EQ(scale_factor_for_level(2), 1.6f);
    EXPECT_FLOAT_EQ(scale_factor_for_level(3), 1.8f);
}

// The settings window the main window makes, recording the sub-pages it is told.
struct RecSettingDlg : CSettingDlg {
    using CSettingDlg::CSettingDlg;
    std::vector<int> subs;
    void ShowSubPage(int32_t type) override { subs.push_back(type); }
};

struct EventMain : TestMain {
    std::function<ST_DEV*(EventMain*)> onFind;
    CSettingDlg* NewSettingDlg(ST_DEV* record) override {
        return record->nDevType == DEV_TYPE_KEYBOARD || record->nDevType == DEV_TYPE_MOUSE ? new RecSettingDlg(m_hWnd)
                                                                                           : nullptr;
    }
    ST_DEV* FindOurDevice(int32_t* n, int32_t print) override {
        if (onFind && m_nFindTimer) return onFind(this);
        return CQuillDlg::FindOurDevice(n, print);
    }
};

class MainWindow : public DeviceEvents {
protected:
    ST_DEV* Record(const std::string& name) {
        for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
            if (d->szName == name) return d;
        return nullptr;
    }
};

TEST_F(MainWindow, AScaledScreenScalesTheWindowAndItsFonts) {
    // Cfg.ini's sizes per level: the scaled screen's (level 1) are the second four.
    const BYTE sizes[16] = {18, 14, 12, 13, 30, 25, 21, 23, 26, 22, 25, 32, 30, 25, 28, 36};
    std::copy(std::begin(sizes), std::end(sizes), gVar.FontSize);
    auto measure = [] {
        std::vector<int> m;
        for (HFONT f : {gFont1, gFont2, gFont3, gFont4}) {
            if (!f) return std::vector<int>{};
            ui::MemCanvas c(1, 1);
            c.SelectFont(f);
            m.push_back(f->Height());
            m.push_back(c.GetTextExtent("Quill 104").cx);
        }
        return m;
    };
    static_cast<ui::HeadlessPresenter*>(ui::GetPresenter())->SetScreenSize(2560, 1500);
    TestMain dlg;
    RECT r{};
    std::vector<int> scaled;
    dlg.onInit = [&](TestMain* d) {
        d->GetWindowRect(&r);
        scaled = measure();
        d->PostMessage(WM_COMMAND, ID_TRAY_EXIT, 0);
    };
    dlg.DoModal();
    EXPECT_EQ(gVar.nScaleLevel, 1);
    EXPECT_EQ(r.right - r.left, (int)(1190 * 1.4f));
    EXPECT_EQ(r.bottom - r.top, (int)(720 * 1.4f));
    EXPECT_TRUE(Logged("xScreen=2560, yScreen=1440"));
    // The shared fonts are the level's sizes, and set text wider than the unscaled level's.
    create_shared_fonts(0);
    const std::vector<int> plain = measure();
    delete_shared_fonts();
    ASSERT_EQ(scaled.size(), 8u);
    ASSERT_EQ(plain.size(), 8u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(scaled[2 * i], sizes[4 + i]);
        EXPECT_EQ(plain[2 * i], sizes[i]);
        EXPECT_GT(scaled[2 * i + 1], plain[2 * i + 1]);
    }
    gVar.nScaleLevel = 0;
    gScaleFactor = 1.4f;
}

TEST_F(MainWindow, PagesAndDeviceEventsWithAKeyboardAndAMouse) {
    base::ScopedVirtualClock clock;
    scan_definition_folder(testing_support::SourceDir() + "/data/Dev/ms/", DEV_TYPE_MOUSE);
    const std::string file = dir_.Write("s.ini",
                                        "[Alder 104]\nFamily=tarn_kb\nPID=0x0001\n"
                                        "[Gale M25]\nFamily=tarn_ms\nVID=0x1209\nPID=0x0008\nVersion=0x0105\n"
                                        "Code=0x47,0x41,0x4C,0x00,0x00,0x01\nSensor=15\n");
    std::vector<sim::SimDevice> devs = sim::ReadScenario(file);
    ASSERT_EQ(devs.size(), 2u);
    for (auto& d : devs)
        for (auto& i : d.interfaces) host_.Plug(i);
    ST_DEV* kb = Record("Alder 104");
    ST_DEV* ms = Record("Gale M25");
    ST_DEV* absent = Record("Birch 104S");
    ASSERT_TRUE(kb && ms && absent);
    gVar.ShowDevList = 1;

    struct PageRow {
        int page;
        bool welcome, buttons, strip, settings, dots;
    };
    std::vector<PageRow> pages;
    std::vector<int> subs;
    struct BatteryRow {
        ST_DEV* record;
        int value, extra, charging;
        bool shown;
        int state;
    };
    std::vector<BatteryRow> battery;
    bool kbAborted = false, msAborted = true, notice = false, exitingIgnored = false, absentIgnored = false;
    bool noGauge = false, hiddenBeforeReport = false;
    int dpiLevel = -1;
    base::Thread script;
    EventMain dlg;
    dlg.onInit = [&](TestMain* t) {
        EventMain* d = static_cast<EventMain*>(t);
        script.Start([&, d] {
            WaitFor("OnCurDevChanged: Alder 104, mode=USB");
            ui::RunOnUiThread([&]() -> LRESULT {
                auto* rec = static_cast<RecSettingDlg*>(kb->pSettingDlg);
                rec->subs.clear();
                for (int n : {PAGE_WELCOME, PAGE_SETTINGS, PAGE_MACRO, 5, PAGE_SHARE, PAGE_HOME}) {
                    d->ShowPage(n);
                    pages.push_back({n, (bool)IsWindowVisible(d->m_pWelcomDlg->m_hWnd),
                                     (bool)IsWindowVisible(d->m_btnExit.m_hWnd),
                                     (bool)IsWindowVisible(d->m_pDevIcoDlg->m_hWnd), (bool)IsWindowVisible(rec->m_hWnd),
                                     d->m_pWelcomDlg->m_nDotsTimer != 0});
                }
                subs = rec->subs;
                // A page switch brings no battery gauge back over a keyboard that shows none.
                kb->pVar->ShowPower = 0;
                d->ShowPage(3);
                noGauge = !IsWindowVisible(d->m_pPowerDlg->m_hWnd);
                // A level never reported is not shown as an empty gauge.
                kb->pVar->ShowPower = 1;
                d->OnCurDevChanged(ms);
                d->OnCurDevChanged(kb);
                hiddenBeforeReport = !kb->bPowerKnown && !IsWindowVisible(d->m_pPowerDlg->m_hWnd);
                d->ShowPage(3);
                hiddenBeforeReport = hiddenBeforeReport && !IsWindowVisible(d->m_pPowerDlg->m_hWnd);
                // Battery reports: a keyboard's charging comes from the extra byte, a mouse's 255.
                for (auto [r, v, x] :
                     {std::tuple{kb, 80, 0x10}, {kb, 80, 0x11}, {kb, 255, 0x00}, {ms, 255, 0x00}, {ms, 50, 0x10}}) {
                    d->OnCurDevChanged(r);
                    d->SendMessage(WM_DEVICE_BEHAVIOR, (WPARAM)(5 | v << 8 | x << 16), (LPARAM)r);
                    battery.push_back({r, r->nPower, x, r->bCharging, (bool)IsWindowVisible(d->m_pPowerDlg->m_hWnd),
                                       d->m_pPowerDlg->m_nState});
                }
                // DPI levels of the mouse: 0 is no level; level 2 is marked and noticed.
                gSetting.bDpiNotice = 1;
                d->SendMessage(WM_DEVICE_BEHAVIOR, 3 | 0 << 8, (LPARAM)ms);
                d->SendMessage(WM_DEVICE_BEHAVIOR, 3 | 2 << 8, (LPARAM)ms);
                dpiLevel = ms->nCurDpiLevel;
                notice = d->m_pNotifyDlg && IsWindowVisible(d->m_pNotifyDlg->m_hWnd);
                gSetting.bDpiNotice = 0;
                // Going offline mid-apply: a keyboard's apply is aborted, a mouse's is not.
                for (ST_DEV* r : {kb, ms}) {
                    d->OnCurDevChanged(r);
                    r->pHidDev->m_bApplying = 1;
                    r->pHidDev->ArmAbort(d->m_hWnd);  // as the progress window of an apply does
                    d->SendMessage(WM_DEVICE_BEHAVIOR, 2 | 0 << 8, (LPARAM)r);
                    r->pHidDev->DisarmAbort();
                    r->pHidDev->m_bApplying = 0;
                    (r == kb ? kbAborted : msAborted) = r->pHidDev->m_bAbort;
                    r->pHidDev->ResetAbort();
                }
                // A record without a settings window, and any report once the exit began.
                d->SendMessage(WM_DEVICE_BEHAVIOR, 5 | 33 << 8, (LPARAM)absent);
                absentIgnored = absent->nPower == 0;
                d->m_bExiting = 1;
                d->SendMessage(WM_DEVICE_BEHAVIOR, 5 | 33 << 8, (LPARAM)kb);
                exitingIgnored = kb->nPower == 255 && d->SendMessage(WM_CUR_DEV_CHANGED, (WPARAM)kb) == 0;
                d->m_bExiting = 0;
                return 0;
            });
            ::PostMessage(d->m_hWnd, WM_COMMAND, ID_TRAY_EXIT, 0);
        });
    };
    dlg.DoModal();
    script.Join();

    ASSERT_EQ(pages.size(), 6u);
    for (const PageRow& p : pages) {
        const bool welcome = p.page == PAGE_WELCOME;
        EXPECT_EQ(p.welcome, welcome) << p.page;
        EXPECT_EQ(p.dots, welcome) << p.page;
        EXPECT_EQ(p.buttons, !welcome) << p.page;
        EXPECT_EQ(p.strip, !welcome) << p.page;
        EXPECT_EQ(p.settings, !welcome) << p.page;
    }
    EXPECT_EQ(subs, (std::vector<int>{PAGE_SETTINGS, PAGE_MACRO, 5, PAGE_SHARE, PAGE_HOME}));
    ASSERT_EQ(battery.size(), 5u);
    const int charging[] = {1, 0, 0, 1, 0};
    for (size_t i = 0; i < battery.size(); ++i) {
        EXPECT_EQ(battery[i].charging, charging[i]) << i;
        EXPECT_TRUE(battery[i].shown) << i;
        EXPECT_EQ(battery[i].state, charging[i] ? POWER_STATE_CHARGING : POWER_STATE_IDLE) << i;
    }
    EXPECT_EQ(battery[2].value, 255);  // a keyboard's 255 is a level
    EXPECT_TRUE(Logged("nCurDpiLevel invalid, DpiLevel="));
    EXPECT_EQ(dpiLevel, 1);
    EXPECT_TRUE(notice);
    EXPECT_TRUE(noGauge);
    EXPECT_TRUE(hiddenBeforeReport);
    EXPECT_TRUE(kbAborted);
    EXPECT_FALSE(msAborted);
    EXPECT_TRUE(absentIgnored);
    EXPECT_TRUE(exitingIgnored);
    EXPECT_TRUE(Logged("OnDeviceBehavior: Buffer=5 50, Dev="));
    EXPECT_TRUE(Logged("pOtherDEV="));
    // Both devices are in the strip; their settings windows were made once each.
    EXPECT_EQ(logs_.CountContaining("OnNewDevice: Create SettingDlg for"), 2);
}

TEST_F(MainWindow, ABoxInsideTheFindDeviceTickNeverRunsTheTickAgain) {
    base::ScopedVirtualClock clock;
    // A modal loop inside discovery (the box it shows), open for several timer periods.
    struct Box : CDialog {
        BOOL OnInitDialog() override {
            SetTimer(1, 5 * kFindDevPeriodMs);
            return TRUE;
        }
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m == WM_TIMER && w == 1) EndDialog(IDOK);
            return CDialog::WindowProc(m, w, l);
        }
    };
    int depth = 0, maxDepth = 0, calls = 0;
    EventMain dlg;
    dlg.onFind = [&](EventMain* d) -> ST_DEV* {
        ++calls;
        maxDepth = std::max(maxDepth, ++depth);
        if (calls == 1) {
            Box box;
            box.DoModal();
        }
        if (calls == 3) d->PostMessage(WM_COMMAND, ID_TRAY_EXIT, 0);  // handled after this last tick
        --depth;
        return nullptr;
    };
    dlg.onInit = [&](TestMain* d) {
        d->m_nRetryFind = 3;
        d->m_nFindTimer = d->SetTimer(FindDevTimer, kFindDevPeriodMs);
    };
    dlg.DoModal();
    EXPECT_EQ(maxDepth, 1);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(Ticks(0), (std::vector<int>{3, 2, 1}));
}

}  // namespace

#include "core/ui_text.h"
#include "pages/keys/key_pages.h"
#include "pages/lighting/light_pages.h"
#include "pages/macros/macro_pages.h"
#include "pages/mouse/mouse_pages.h"
#include "pages/music/music_pages.h"
#include "shell/adv_dlg.h"
#include "shell/preferences_dlg.h"
#include "shell/setting_kb_dlg.h"

namespace {

// A music page and a key page that record what the main window asks of them.
struct RecMusicPage : CMusicDlg {
    static inline std::vector<int>* starts = nullptr;
    void StartMusic(int on) override {
        if (starts) starts->push_back(on);
    }
};
struct RecKeyPage : CKeyDlg {
    static inline std::vector<const ST_PROFILE*>* marks = nullptr;
    void RefreshKeyMarks(const ST_PROFILE* profile) override {
        if (marks) marks->push_back(profile);
    }
};

class KindWindows : public MainWindow {
protected:
    void SetUp() override {
        MainWindow::SetUp();
        saved_ = gPageFactories;
        gPageFactories.KeyPage = [](CWnd* host, ST_DEV*) { return make_hosted_page<RecKeyPage, IKeyPage>(host); };
        gPageFactories.MusicPage = [](CWnd* host, ST_DEV*) { return make_hosted_page<RecMusicPage, IMusicPage>(host); };
        gPageFactories.LightPage = make_light_page;
    }
    void TearDown() override {
        RecMusicPage::starts = nullptr;
        RecKeyPage::marks = nullptr;
        gPageFactories = saved_;
        MainWindow::TearDown();
    }
    void PlugSample(const std::string& section) {
        for (auto& d : sim::ReadScenario(testing_support::SourceDir() + "/sim/scenarios/all-samples.ini"))
            if (d.name == section)
                for (auto& i : d.interfaces) {
                    host_.Plug(i);
                    plugged_.push_back(i);
                }
    }
    // Runs fn on the UI thread from the test's script thread.
    static void OnUi(const std::function<void()>& fn) {
        ui::RunOnUiThread([&]() -> LRESULT {
            fn();
            return 0;
        });
    }
    ST_PAGE_FACTORIES saved_;
    std::vector<std::shared_ptr<hid::sim::SimInterface>> plugged_;
};

TEST_F(KindWindows, AKeyboardGetsItsOwnChildWindowWhoseSenderFollowsANewDeviceObject) {
    base::ScopedVirtualClock clock;
    PlugSample("Birch 104S");
    ASSERT_FALSE(plugged_.empty());
    ST_DEV* birch = Record("Birch 104S");
    ASSERT_NE(birch, nullptr);
    bool kbWindow = false, child = false, shown = false, runningAtStart = false, runningAfterBack = false;
    bool stoppedWhileOut = true;
    int outAt = -1, backAt = -1;
    base::Thread script;
    TestMain dlg;
    dlg.onInit = [&](TestMain* d) {
        script.Start([&, h = d->m_hWnd] {
            WaitFor("OnCurDevChanged: Birch 104S, mode=USB");
            OnUi([&] {
                auto* w = dynamic_cast<CSettingKBDlg*>(birch->pSettingDlg);
                kbWindow = w != nullptr;
                if (!w) return;
                child = ::GetParent(w->m_hWnd) == h && (GetWindowStyle(w->m_hWnd) & WS_CHILD);
                shown = ::IsWindowVisible(w->m_hWnd);
                runningAtStart = w->SysParamRunning();
            });
            for (auto& i : plugged_) host_.Unplug(i.get());
            outAt = WaitFor("clear_dev_by_path: name=Birch 104S");
            WaitFor("FindDevTimer: show welcome", outAt);
            OnUi([&] {
                if (auto* w = dynamic_cast<CSettingKBDlg*>(birch->pSettingDlg)) stoppedWhileOut = !w->SysParamRunning();
            });
            for (auto& i : plugged_) host_.Plug(i);
            backAt = WaitFor("Device IN: vid=1209, pid=0002, name=Birch 104S", outAt);
            WaitFor("OnCurDevChanged: Birch 104S, mode=USB", backAt);
            OnUi([&] {
                if (auto* w = dynamic_cast<CSettingKBDlg*>(birch->pSettingDlg)) runningAfterBack = w->SysParamRunning();
            });
            ::PostMessage(h, WM_COMMAND, ID_TRAY_EXIT, 0);
        });
    };
    dlg.DoModal();
    script.Join();
    // The keyboard's own window, a child over the page area, shown as the current device's.
    EXPECT_TRUE(kbWindow);
    EXPECT_TRUE(child);
    EXPECT_TRUE(shown);
    // A normal start asks nothing (the key picture is there, no firmware question).
    EXPECT_TRUE(fixtureBoxes_->Messages().empty()) << fixtureBoxes_->Messages().front().text;
    // One sender, the window's: stopped with the device object that went, started again for the
    // new one, joined at the exit.
    EXPECT_TRUE(runningAtStart);
    EXPECT_TRUE(stoppedWhileOut);
    EXPECT_TRUE(runningAfterBack);
    EXPECT_EQ(logs_.CountContaining("SysParam_Thread start"), 2);
    const int exitWhileOut = logs_.IndexOf("SysParam_Thread exit", outAt);
    EXPECT_GE(exitWhileOut, 0);
    EXPECT_LT(exitWhileOut, backAt);
    EXPECT_GE(logs_.IndexOf("SysParam_Thread exit", backAt), 0);
}

TEST_F(KindWindows, BecomingCurrentRefreshesTheKeyMarksAndPreferencesAndBluetoothStopsMusic) {
    base::ScopedVirtualClock clock;
    PlugSample("Elm 104R");
    ST_DEV* elm = Record("Elm 104R");
    ASSERT_NE(elm, nullptr);
    std::vector<int> starts;
    std::vector<const ST_PROFILE*> marks;
    RecMusicPage::starts = &starts;
    RecKeyPage::marks = &marks;
    const ST_PROFILE* current = nullptr;
    int radioAfter = -1;
    struct Row {
        int bBT, musicOff;
        bool naviShown;
        std::vector<int> starts;
    };
    const std::vector<Row> rows = {{0, 0, true, {}}, {1, 0, false, {0}}, {1, 1, false, {}}, {0, 1, true, {}}};
    std::vector<bool> naviShown;
    std::vector<std::vector<int>> startsPerRow;
    bool hasMusicButton = false;
    base::Thread script;
    TestMain dlg;
    dlg.onInit = [&](TestMain* d) {
        script.Start([&, d, h = d->m_hWnd] {
            int at = WaitFor("OnCurDevChanged: Elm 104R, mode=24G");
            OnUi([&] {
                auto* w = dynamic_cast<CSettingKBDlg*>(elm->pSettingDlg);
                if (!w) return;
                current = w->GetCurProfile();
                hasMusicButton = w->m_btnNavi[NAVI5].m_hWnd != nullptr;
                for (const Row& r : rows) {
                    starts.clear();
                    elm->bBT = r.bBT;
                    gSetting.bMusicOff = r.musicOff;
                    OnNewDevice(d, elm, "OnNewWirelessIN");
                    naviShown.push_back(::IsWindowVisible(w->m_btnNavi[NAVI5].m_hWnd));
                    startsPerRow.push_back(starts);
                }
                // A preference changed elsewhere shows on the page once the device is current again.
                marks.clear();
                gSetting.bCloseToTray = 1;
                d->PostMessage(WM_CUR_DEV_CHANGED, (WPARAM)elm, 0);
            });
            WaitFor("OnCurDevChanged: Elm 104R", at + 1);
            OnUi([&] {
                auto* w = dynamic_cast<CSettingKBDlg*>(elm->pSettingDlg);
                if (w && w->m_pAdvDlg && w->m_pAdvDlg->m_pPreferences)
                    radioAfter = w->m_pAdvDlg->m_pPreferences->m_rdClose[1].m_bChecked;
            });
            ::PostMessage(h, WM_COMMAND, ID_TRAY_EXIT, 0);
        });
    };
    dlg.DoModal();
    script.Join();
    ASSERT_NE(current, nullptr);
    ASSERT_TRUE(hasMusicButton);
    ASSERT_EQ(naviShown.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(naviShown[i], rows[i].naviShown) << "row " << i;
        EXPECT_EQ(startsPerRow[i], rows[i].starts) << "row " << i;
    }
    EXPECT_EQ(marks, std::vector<const ST_PROFILE*>{current});
    EXPECT_EQ(radioAfter, 1);
}

TEST_F(KindWindows, ThePreferencesPageResetsThroughTheMainWindowAndAnEmptyUpdateSlotDoesNothing) {
    base::ScopedVirtualClock clock;
    PlugSample("Alder 104");
    ST_DEV* alder = Record("Alder 104");
    ASSERT_NE(alder, nullptr);
    gVar.szUpdateDir = "https://updates.invalid/";  // the driver update button is made too
    bool hasButtons = false, updateSlotEmpty = false;
    int closeAfterReset = -1;
    size_t boxesAfterUpdate = 99;
    base::Thread script;
    TestMain dlg;
    dlg.onInit = [&](TestMain* d) {
        script.Start([&, h = d->m_hWnd] {
            WaitFor("OnCurDevChanged: Alder 104, mode=USB");
            OnUi([&] {
                auto* w = dynamic_cast<CSettingKBDlg*>(alder->pSettingDlg);
                CPreferencesDlg* page = w && w->m_pAdvDlg ? w->m_pAdvDlg->m_pPreferences.get() : nullptr;
                if (!page) return;
                hasButtons = page->m_btnReset.m_hWnd && page->m_btnFwUpdate.m_hWnd && page->m_btnDriverUpdate.m_hWnd;
                if (!hasButtons) return;
                updateSlotEmpty = !gPrefServices.startUpdate && gPrefServices.resetToDefaults;
                // The update buttons with no update service: no box, no change.
                fixtureBoxes_->Clear();
                page->SendMessage(WM_COMMAND, 0, (LPARAM)page->m_btnDriverUpdate.m_hWnd);
                page->SendMessage(WM_COMMAND, 0, (LPARAM)page->m_btnFwUpdate.m_hWnd);
                boxesAfterUpdate = fixtureBoxes_->Messages().size();
                gSetting.bCloseToTray = 1;
                page->SendMessage(WM_COMMAND, 0, (LPARAM)page->m_btnReset.m_hWnd);
                closeAfterReset = gSetting.bCloseToTray;
            });
            WaitFor("nFlag=0x100ff");
            ::PostMessage(h, WM_COMMAND, ID_TRAY_EXIT, 0);
        });
    };
    dlg.DoModal();
    script.Join();
    ASSERT_TRUE(hasButtons);
    EXPECT_TRUE(updateSlotEmpty);
    EXPECT_EQ(boxesAfterUpdate, 0u);
    // The reset asked, rebuilt the preferences and wrote the defaults with the wait box.
    EXPECT_TRUE(Logged("User click reset"));
    EXPECT_TRUE(fixtureBoxes_->Saw(get_ui_text("tc_msg17")));
    EXPECT_TRUE(Logged("pVar->nDefLedIndex="));
    EXPECT_EQ(closeAfterReset, 0);
    EXPECT_TRUE(Logged("nFlag=0x100ff"));
}

}  // namespace

#include "pages/mouse/key_ms_dlg.h"
#include "shell/setting_ms_dlg.h"

namespace {

// A mouse page that records the reloads and the DPI marks the main window asks of it.
struct RecMousePage : CKeyMSDlg {
    using CKeyMSDlg::CKeyMSDlg;
    static inline std::vector<std::string>* calls = nullptr;
    void LoadFromProfile(const ST_PROFILE* p) override {
        if (calls) calls->push_back("load");
        CKeyMSDlg::LoadFromProfile(p);
    }
    void MarkDPI(int level) override {
        if (calls) calls->push_back("mark " + std::to_string(level));
        CKeyMSDlg::MarkDPI(level);
    }
};

TEST_F(KindWindows, AMouseGetsItsOwnWindowWhoseMarkAndBatteryFollowItsReports) {
    base::ScopedVirtualClock clock;
    scan_definition_folder(szAppDir + "Dev/ms/", DEV_TYPE_MOUSE);
    std::vector<std::string> calls;
    RecMousePage::calls = &calls;
    gPageFactories.MouseKeyPage = [](CWnd* host, ST_DEV* record) -> std::unique_ptr<IMouseKeyPage> {
        auto page = std::make_unique<RecMousePage>(host, record);
        if (!page->CreatePage(host)) return nullptr;
        return page;
    };
    PlugSample("Gale M25");
    ST_DEV* gale = Record("Gale M25");
    ASSERT_NE(gale, nullptr);
    bool msWindow = false, child = false, shown = false;
    int radio = -1, marked = -1;
    DWORD keptDpi = 0;
    std::vector<std::string> onCurrent, onDpi;
    struct BatteryRow {
        BYTE showPower;
        int value;
        bool repainted;
    };
    const std::vector<BatteryRow> rows = {{1, 60, true}, {1, 255, true}, {0, 40, false}};
    std::vector<bool> repainted;
    base::Thread script;
    TestMain dlg;
    dlg.onInit = [&](TestMain* d) {
        script.Start([&, d, h = d->m_hWnd] {
            WaitFor("OnCurDevChanged: Gale M25, mode=USB");
            OnUi([&] {
                auto* w = dynamic_cast<CSettingMSDlg*>(gale->pSettingDlg);
                msWindow = w != nullptr;
                if (!w || !w->m_pKeyMSDlg || !w->Preferences()) return;
                child = ::GetParent(w->m_hWnd) == h && (GetWindowStyle(w->m_hWnd) & WS_CHILD);
                shown = ::IsWindowVisible(w->m_hWnd);
                auto* page = static_cast<RecMousePage*>(w->m_pKeyMSDlg.get());
                // Becoming current again reloads the pages, the preferences page with them.
                calls.clear();
                gSetting.bCloseToTray = 1;
                d->OnCurDevChanged(gale);
                onCurrent = calls;
                radio = w->Preferences()->m_rdClose[1].m_bChecked;
                // DPI reports: 0 and one past the table are no level; level 3 is marked (0-based)
                // over an edit not saved yet, which stays.
                page->m_dpi.m_grid[0].m_nX = 12345;
                calls.clear();
                gSetting.bDpiNotice = 1;
                for (int level : {0, (int)get_sensor_cfg(gale)->DM + 1, 3})
                    d->SendMessage(WM_DEVICE_BEHAVIOR, (WPARAM)(3 | level << 8), (LPARAM)gale);
                gSetting.bDpiNotice = 0;
                onDpi = calls;
                marked = page->m_dpi.SelectedLevel();  // clicks apply: the mark is the check
                keptDpi = page->m_dpi.m_grid[0].m_nX;
                // Battery reports repaint the preferences page (its level text), in view on page 3.
                d->ShowPage(MS_PAGE_SETTINGS);
                for (const BatteryRow& r : rows) {
                    gale->pVar->ShowPower = r.showPower;
                    ::ValidateRect(w->Preferences()->m_hWnd, nullptr);
                    d->SendMessage(WM_DEVICE_BEHAVIOR, (WPARAM)(5 | r.value << 8), (LPARAM)gale);
                    repainted.push_back(::GetUpdateRect(w->Preferences()->m_hWnd, nullptr));
                }
            });
            ::PostMessage(h, WM_COMMAND, ID_TRAY_EXIT, 0);
        });
    };
    dlg.DoModal();
    script.Join();
    RecMousePage::calls = nullptr;
    ASSERT_TRUE(msWindow);
    EXPECT_TRUE(child);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(fixtureBoxes_->Messages().empty()) << fixtureBoxes_->Messages().front().text;
    EXPECT_EQ(onCurrent, std::vector<std::string>{"load"});
    EXPECT_EQ(radio, 1);
    EXPECT_EQ(onDpi, std::vector<std::string>{"mark 2"});
    EXPECT_EQ(logs_.CountContaining("nCurDpiLevel invalid, DpiLevel="), 2);
    EXPECT_EQ(marked, 2);
    EXPECT_EQ(gale->nCurDpiLevel, 2);
    EXPECT_EQ(keptDpi, 12345u);
    ASSERT_EQ(repainted.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(repainted[i], rows[i].repainted) << "row " << i;
}

}  // namespace
