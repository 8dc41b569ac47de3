// Discovery through the real hidraw backend: the sample Tarn keyboards as umockdev nodes, found at
// start, plugged and unplugged by uevents, and refused for lack of rights.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/devlist.h"
#include "device/discovery.h"
#include "platform/base/msgbox.h"
#include "platform/hid/hidraw/hidraw_backend.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"
#include "sim/emulator.h"
#include "sim/tarn_kb/tarn_kb_emulator.h"
#include "tests/device/test_owner.h"
#include "tests/platform/hid/hidraw/umockdev_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

namespace {

class NoticeWindow : public CWnd {
public:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_DEVICECHANGE) got.push_back({w, l});
        return CWnd::WindowProc(msg, w, l);
    }
    std::vector<std::pair<WPARAM, LPARAM>> got;
};

struct Sample {
    const char* name;
    WORD pid;
    int protocol;
    bool screen;
    BYTE code[6];
};
// The wired sample Tarn keyboards of data/Dev, with the code the dual-mode one carries.
const Sample kSamples[] = {
    {"Alder 104", 0x0001, 24, false, {}},
    {"Birch 104S", 0x0002, 26, true, {}},
    {"Dune 104W", 0x0004, 24, false, {0x44, 0x55, 0x4E, 0x45, 0x00, 0x01}},
};

class DiscoveryHidraw : public testing::Test {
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
        const std::string dev = testing_support::SourceDir() + "/data/Dev/";
        scan_definition_folder(dev + "ms/", DEV_TYPE_MOUSE);
        scan_definition_folder(dev + "kb/", DEV_TYPE_KEYBOARD);
        win.CreateEx(0, "QuillTest", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0);
        owner.hWnd = win.m_hWnd;
    }
    void TearDown() override {
        if (!harness) return;
        notices.Stop();
        destroy_device_registry();
        reset_discovery_state();
        hid::SetBackend(nullptr);
        harness.reset();
        win.DestroyWindow();
        boxes.reset();
        base::SetMessageSink(nullptr);
        ui::Shutdown();
    }
    // Plugs a sample keyboard as the system shows it: a boot keyboard node and the vendor node.
    std::string PlugSample(const Sample& s, std::vector<std::shared_ptr<hid::sim::SimInterface>>* keep,
                           bool withBootNode = true) {
        sim::TarnKbEmulator::Config c;
        c.pid = s.pid;
        c.protocol = s.protocol;
        c.screen = s.screen;
        std::memcpy(c.code, s.code, 6);
        auto boot = std::make_shared<sim::BootKeyboardInterface>(c.vid, c.pid, c.version);
        auto kb = std::make_shared<sim::TarnKbEmulator>(c);
        if (withBootNode) harness->Plug(boot);
        std::string node = harness->Plug(kb);
        keep->push_back(boot);
        keep->push_back(kb);
        return node;
    }
    bool WaitNotices(size_t n) {
        for (int i = 0; i < 5000; ++i) {
            MSG m;
            while (PeekMessage(&m, PM_REMOVE)) DispatchMessage(&m);
            if (win.got.size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    hid::HidrawBackend backend;
    std::unique_ptr<UmockdevHarness> harness;
    std::unique_ptr<base::RecordingMessageSink> boxes;
    TestOwner owner;
    NoticeWindow win;
    CHidNotices notices;
    testing_support::LogCapture logs;
};

}  // namespace

TEST_F(DiscoveryHidraw, FindsTheSampleKeyboardsAtStartAndAfterAPlug) {
    std::vector<std::shared_ptr<hid::sim::SimInterface>> keep;
    PlugSample(kSamples[0], &keep);
    PlugSample(kSamples[1], &keep);
    int32_t n = 0;
    ASSERT_NE(FindOurDevice(&n, &owner, 1), nullptr);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(logs.CountPrefix("Find wired: vid=1209, pid=0001, name=Alder 104"), 1);
    EXPECT_EQ(logs.CountPrefix("Find wired: vid=1209, pid=0002, name=Birch 104S"), 1);

    // The dual-mode keyboard arrives: the monitor's uevent reaches the owner window as a notice.
    ASSERT_TRUE(notices.Start(owner.hWnd));
    const std::string node = PlugSample(kSamples[2], &keep);
    ASSERT_TRUE(WaitNotices(2));  // its boot node, then its vendor node
    ST_HIDNOTICE notice;
    ASSERT_TRUE(notices.Take(win.got[1].second, &notice));
    EXPECT_EQ(notice.nEvent, DBT_DEVICEARRIVAL);
    EXPECT_EQ(notice.nVID, 0x1209);
    EXPECT_EQ(notice.nPID, 0x0004);
    EXPECT_EQ(notice.szPath, node + "&col01");
    EXPECT_EQ(clear_dev_by_path(notice.szName, &owner), 0);  // nobody uses it yet
    EXPECT_EQ(FindOurDevice(&n, &owner, 0)->szName, "Dune 104W");
    EXPECT_EQ(n, 1);
    EXPECT_EQ(logs.CountPrefix("Find wired: vid=1209, pid=0004, name=Dune 104W"), 1);
    ST_DEV* dune = find_dev_by_path((node + "&col02").c_str());
    ASSERT_NE(dune, nullptr);

    // Unplugged: the removal notice ends at clear_dev_by_path, which drops the silent device.
    win.got.clear();
    harness->Unplug(keep.back().get());
    ASSERT_TRUE(WaitNotices(1));
    ASSERT_TRUE(notices.Take(win.got[0].second, &notice));
    EXPECT_EQ(notice.nEvent, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(notice.nPID, 0x0004);
    EXPECT_EQ(clear_dev_by_path(notice.szName, &owner), 1);
    EXPECT_EQ(dune->pHidDev, nullptr);
    EXPECT_EQ(owner.removed, std::vector<ST_DEV*>{dune});
    EXPECT_EQ(logs.CountPrefix("clear_dev_by_path: name=Dune 104W, dev=0x"), 1);
    // The others still answer.
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->szName == "Alder 104" || d->szName == "Birch 104S") {
            EXPECT_NE(d->pHidDev, nullptr) << d->szName;
        }
}

TEST_F(DiscoveryHidraw, ARefusedNodeTellsHowToInstallTheUdevRule) {
    std::vector<std::shared_ptr<hid::sim::SimInterface>> keep;
    // Only the vendor node: while the knob refuses one node, the harness serves no other node to
    // this thread either.
    const std::string node = PlugSample(kSamples[0], &keep, false);
    {
        UmockdevHarness::DenyAccess deny(*harness, node);
        int32_t n = -1;
        EXPECT_EQ(FindOurDevice(&n, &owner, 0), nullptr);
        EXPECT_EQ(n, 0);
    }
    EXPECT_EQ(logs.CountPrefix("bRunAsAdmin=1, nDevNum=0"), 1);
    const auto msgs = boxes->Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_NE(msgs[0].text.find("70-quill.rules"), std::string::npos);
    // With the rights back, the keyboard is found and nothing more is shown.
    EXPECT_NE(FindOurDevice(nullptr, &owner, 0), nullptr);
    EXPECT_EQ(boxes->Messages().size(), 1u);
}
