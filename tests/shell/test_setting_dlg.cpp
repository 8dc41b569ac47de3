// The settings window base: the profile list and its store, the firmware check and the updater's
// start, the background painting and dragging, and the apply entry's decisions.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "controls/progress_dlg.h"
#include "controls/wait_dlg.h"
#include "core/config.h"
#include "core/ui_text.h"
#include "device/apply_worker.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "platform/ui/canvas.h"
#include "platform/ui/edit.h"
#include "shell/setting_dlg.h"
#include "tests/device/test_owner.h"
#include "tests/shell/apply_slot.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/waits.h"

namespace {

using testing_support::Pump;
using testing_support::WaitUntil;

// A device object with a firmware version, on its cable or through a receiver.
struct FakeDev : CHidDev {
    FakeDev(int32_t ver, bool receiver) {
        m_nVer = ver;
        m_bWireless = receiver ? LINK_RECEIVER : LINK_WIRED;
    }
};

// The base window with the mouse kind's mask switch reachable.
struct TestSettingDlg : CSettingDlg {
    using CSettingDlg::m_bFillMask;
};

std::string NameOf(const ST_PROFILE* p) { return p ? base::Utf16ToUtf8(std::u16string(p->szName)) : "<none>"; }

class SettingDlgTest : public ShellTest, protected ApplySlot {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        szAppDir = QUILL_PROGRAM_FOLDER "/";
        SetTexts("Profile");
        record_.szName = "Model X";
        record_.nDevType = DEV_TYPE_KEYBOARD;
        record_.szPath = dir_.path() + "/model";
        ASSERT_TRUE(base::MakeDirs(record_.szPath));
        ClearSlot();
    }
    void TearDown() override {
        ui_text_document().SetDoc("<root><config/></root>");
        load_ui_texts();
        ClearSlot();
        ShellTest::TearDown();
    }
    void SetTexts(const std::string& profileWord) {
        ASSERT_TRUE(ui_text_document().SetDoc("<root><config><tc_msg27>" + profileWord +
                                              "</tc_msg27><tc_msg52>Saving</tc_msg52>"
                                              "<tc_update1>Update now</tc_update1></config></root>"));
        load_ui_texts();
    }
    // The updater in the model folder: a script that leaves "ran" in its working folder.
    std::string WriteUpdater(const std::string& bytes, mode_t mode) {
        std::string p = dir_.Write("model/Update.exe", bytes);
        chmod(p.c_str(), mode);
        return p;
    }
    ST_DEV record_;
};

TEST_F(SettingDlgTest, TheProfileListStartsWithTheStoreOrOneDefaultProfile) {
    CSettingDlg none;
    EXPECT_EQ(none.ProfileStorePath(), "");  // no record: no store, nowhere in its stead
    none.LoadProfileList();
    EXPECT_EQ(NameOf(none.GetCurProfile()), "Profile1");
    none.SaveProfiles();  // nothing without a record
    EXPECT_FALSE(base::FileExists("profile.dct"));

    SetTexts("");
    CSettingDlg bare;
    bare.m_pDev = &record_;
    bare.LoadProfileList();
    EXPECT_EQ(NameOf(bare.GetCurProfile()), "1");
    EXPECT_EQ(bare.m_ProList.list.count, 1);
    EXPECT_FALSE(base::FileExists(bare.ProfileStorePath()));  // the default reaches the disk at exit
}

TEST_F(SettingDlgTest, SavedProfilesComeBackWithTheirCurrentOne) {
    base::MakeDirs(szDataDir + "Model X");
    CSettingDlg first;
    first.m_pDev = &record_;
    EXPECT_EQ(first.ProfileStorePath(), szDataDir + "Model X/profile.dct");
    first.LoadProfileList();
    ST_PROFILE extra{};
    make_profile(&extra, "Second", &record_);
    first.m_ProList.pCurPro = add_profile(&extra, &first.m_ProList);
    const DWORD secondId = first.GetCurProfile()->dwID;
    first.SaveProfiles();

    CSettingDlg again;
    again.m_pDev = &record_;
    again.LoadProfileList();
    ASSERT_EQ(again.m_ProList.list.count, 2);
    EXPECT_EQ(NameOf(first_profile(&again.m_ProList)), "Profile1");
    ASSERT_NE(again.GetCurProfile(), nullptr);
    EXPECT_EQ(again.GetCurProfile()->dwID, secondId);
    EXPECT_EQ(NameOf(again.GetCurProfile()), "Second");
}

TEST_F(SettingDlgTest, TheFirmwareCheckAsksOnlyAWiredDeviceAtOrBelowTheVersion) {
    enum Box { None, Missing, Ask, Notice };
    struct Case {
        const char* what;
        int32_t byLocal, need, ver;
        bool receiver, hasDev, force, updater;
        int answer;
        Box box;
        bool timer;
    } cases[] = {
        {"below", 1, 0x102, 0x101, false, true, false, true, IDOK, Ask, true},
        {"equal asks", 1, 0x102, 0x102, false, true, false, true, IDOK, Ask, true},
        {"declined", 1, 0x102, 0x102, false, true, false, true, IDCANCEL, Ask, false},
        {"above", 1, 0x102, 0x103, false, true, false, true, IDOK, None, false},
        {"signed: 0x80000000 is below", 1, 0x102, (int32_t)0x80000000, false, true, false, true, IDOK, Ask, true},
        {"receiver never", 1, 0x102, 0x101, true, true, false, true, IDOK, None, false},
        {"version 0 never", 1, 0x102, 0, false, true, false, true, IDOK, None, false},
        {"local updates off", 0, 0x102, 0x101, false, true, false, true, IDOK, None, false},
        {"no version asked for", 1, 0, 0x101, false, true, false, true, IDOK, None, false},
        {"updater missing", 1, 0x102, 0x101, false, true, false, false, IDOK, Missing, false},
        {"no device object", 1, 0x102, 0x101, false, false, false, true, IDOK, None, false},
        {"forced: notice, then the timer", 1, 0x102, 0x101, false, true, true, true, IDCANCEL, Notice, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink((record_.szPath + "/Update.exe").c_str());
        if (c.updater) WriteUpdater("#!/bin/sh\n", 0755);
        gVar.bUpdateByLocal = c.byLocal;
        record_.nFwVerNeedToUpdate = c.need;
        record_.bForceUpdate = c.force;
        record_.pHidDev = c.hasDev ? std::make_shared<FakeDev>(c.ver, c.receiver) : nullptr;
        base::RecordingMessageSink boxes(c.answer);
        CSettingDlg dlg;
        dlg.m_pDev = &record_;
        ASSERT_TRUE(dlg.CreateEx(0, "", WS_POPUP, RECT{0, 0, 100, 50}, nullptr, 0));
        dlg.CheckFirmwareUpdate();
        std::vector<base::MessageRequest> seen = boxes.Messages();
        ASSERT_EQ(seen.size(), c.box == None ? 0u : 1u);
        if (c.box == Missing) {
            EXPECT_EQ(seen[0].text, "File is not exist: " + record_.szPath + "/Update.exe");
        } else if (c.box != None) {
            EXPECT_EQ(seen[0].text, "Update now");
            EXPECT_TRUE(seen[0].skinned);
            EXPECT_EQ(seen[0].owner, dlg.m_hWnd);
            EXPECT_EQ(seen[0].type & 0xF, c.box == Ask ? MB_OKCANCEL : MB_OK);
        }
        EXPECT_EQ(KillTimer(dlg.m_hWnd, TIMER_FW_UPDATE), c.timer ? TRUE : FALSE);
        if (c.hasDev && c.box != Missing && c.byLocal && c.need) {
            EXPECT_TRUE(Logged(base::Format("CSettingKBDlg: pHidDev->m_nVer=%x, pDev->nFwVerNeedToUpdate=%x, bWired=%d",
                                            (unsigned)c.ver, (unsigned)c.need, c.receiver ? 0 : 1)));
        }
    }
}

TEST_F(SettingDlgTest, TheUpdaterStartsASecondAfterTheNoticeInTheModelFolderThenTheWindowCloses) {
    base::ScopedVirtualClock clock;
    WriteUpdater("#!/bin/sh\npwd > ran.tmp\nmv ran.tmp ran\n", 0755);
    gVar.bUpdateByLocal = 1;
    record_.nFwVerNeedToUpdate = 0x102;
    record_.bForceUpdate = 1;
    record_.pHidDev = std::make_shared<FakeDev>(0x100, false);
    base::RecordingMessageSink boxes;
    CSettingDlg dlg;
    dlg.m_pDev = &record_;
    ASSERT_TRUE(dlg.CreateEx(0, "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 50}, nullptr, 0));
    dlg.CheckFirmwareUpdate();
    clock->AdvanceMs(999);
    Pump();
    EXPECT_TRUE(dlg.IsWindowVisible());
    clock->AdvanceMs(1);
    Pump();
    Pump();  // the WM_CLOSE it posted to itself
    EXPECT_FALSE(dlg.IsWindowVisible());
    ASSERT_TRUE(testing_support::WaitUntil([&] { return base::FileExists(record_.szPath + "/ran"); }, 5000));
    EXPECT_EQ(base::ReadFileText(record_.szPath + "/ran").value_or(""), record_.szPath + "\n");
    EXPECT_EQ(boxes.Messages().size(), 1u);                // the notice only
    EXPECT_FALSE(KillTimer(dlg.m_hWnd, TIMER_FW_UPDATE));  // one shot
}

TEST_F(SettingDlgTest, AnUpdaterThatDoesNotStartLeavesTheWindowOpenWithABoxSayingWhy) {
    const std::string noSuchFile = std::strerror(ENOENT);
    struct Case {
        const char* what;
        std::string bytes;  // empty: no updater
        mode_t mode;
        std::string box;
    } cases[] = {
        {"missing", "", 0, "File is not exist: "},
        {"another system's executable", std::string("MZ\x90\0#!/bin/sh\ntouch ran\n", 22), 0755,
         "No firmware updater for this system"},
        {"no execute right", "#!/bin/sh\ntouch ran\n", 0644, "No firmware updater for this system"},
        // A program of this system whose interpreter is missing: the exec's own error.
        {"exec fails", "#!/no/such/shell\ntouch ran\n", 0755, "could not be started: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove((record_.szPath + "/Update.exe").c_str());
        if (!c.bytes.empty()) WriteUpdater(c.bytes, c.mode);
        base::RecordingMessageSink boxes;
        CSettingDlg dlg;
        dlg.m_pDev = &record_;
        ASSERT_TRUE(dlg.CreateEx(0, "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 50}, nullptr, 0));
        dlg.SendMessage(WM_TIMER, TIMER_FW_UPDATE, 0);
        Pump();
        ASSERT_EQ(boxes.Messages().size(), 1u);
        const std::string text = boxes.Messages()[0].text;
        EXPECT_NE(text.find(c.box), std::string::npos) << text;
        if (c.box.rfind("could", 0) == 0) {
            EXPECT_NE(text.find(noSuchFile), std::string::npos) << text;
        }
        EXPECT_TRUE(dlg.IsWindowVisible());  // nothing started, so the window stays
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(base::FileExists(record_.szPath + "/ran"));
}

TEST_F(SettingDlgTest, TheBackgroundIsPaintedWholeAndAClickDragsTheParent) {
    // A parent that records what reaches it.
    struct Parent : CWnd {
        std::vector<std::pair<WPARAM, LPARAM>> nc;
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m == WM_NCLBUTTONDOWN) {
                nc.emplace_back(w, l);
                return 0;
            }
            return CWnd::WindowProc(m, w, l);
        }
    } parent;
    ASSERT_TRUE(parent.CreateEx(0, "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 200, 100}, nullptr, 0));
    // Left half opaque blue, right half transparent.
    ui::Bitmap bkg(40, 20, 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) bkg.SetPixel(x, y, 0xFF0000FF);
    struct Case {
        bool fillMask;
        COLORREF clrMask;
        int debug;
        ui::ARGB right;  // what shows under the transparent half
    } cases[] = {{false, 0x123456, 0, 0}, {true, 0x123456, 0, 0xFF00FF00}, {true, 0, 0, 0}, {false, 0, 1, 0}};
    for (const Case& c : cases) {
        gVar.clrMask = c.clrMask;
        gVar.clrMaskFill = RGB(0, 255, 0);
        gVar.UIDebug = c.debug;
        TestSettingDlg dlg;
        dlg.m_bFillMask = c.fillMask;
        dlg.m_pBkgImage = &bkg;
        ASSERT_TRUE(dlg.CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{10, 10, 90, 50}, parent.m_hWnd, 0));
        EXPECT_EQ(dlg.SendMessage(WM_ERASEBKGND, 0, 0), 1);
        dlg.UpdateWindow();
        ui::Bitmap px = ui::ReadWindowPixels(parent.m_hWnd);
        // The picture is stretched over the client area (40 px wide picture, 80 px window).
        EXPECT_EQ(px.GetPixel(10 + 20, 10 + 20), 0xFF0000FFu) << c.fillMask << c.debug;
        if (c.right) {
            EXPECT_EQ(px.GetPixel(10 + 60, 10 + 20), c.right) << c.fillMask;
        }
        EXPECT_EQ(px.GetPixel(10, 10) == 0xFFFF0000u, c.debug != 0);
        EXPECT_EQ(px.GetPixel(89, 49) == 0xFFFF0000u, c.debug != 0);
    }
    TestSettingDlg dlg;
    ASSERT_TRUE(dlg.CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{10, 10, 90, 50}, parent.m_hWnd, 0));
    dlg.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 7));
    Pump();
    ASSERT_EQ(parent.nc.size(), 1u);
    EXPECT_EQ(parent.nc[0].first, (WPARAM)HTCAPTION);
    EXPECT_EQ(parent.nc[0].second, MAKELPARAM(5, 7));
}

// What the apply entry did: nothing, a silent request, or a request with a window up.
class ApplyEntryTest : public SettingDlgTest {
protected:
    enum Outcome { Nothing, Silent, Progress, Rotating };
    struct Seen {
        bool window = false;
        std::optional<DWORD> slotWhileUp;
        std::string caption;
        CHidDev* task = nullptr;
        bool progressPrepared = false;
    };
    // A window whose posted message arrives inside the apply entry's modal loop (or, for no loop,
    // after it): it looks at the window up and closes it as the worker does.
    struct Probe : CWnd {
        Seen seen;
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m != WM_USER + 1) return CWnd::WindowProc(m, w, l);
            HWND h = FindWindow(nullptr, APPLY_PROGRESS_TITLE);
            if (!h) return 0;
            seen.window = true;
            seen.slotWhileUp = Slot();
            if (auto* p = dynamic_cast<CProgressDlg*>(CWnd::FromHandle(h))) {
                seen.caption = p->m_strTitle;
                seen.task = p->m_pTask;
                seen.progressPrepared = p->m_rcTitle == RECT{15, 12, 455, 32} && p->m_rcBar.left == 40 &&
                                        p->m_rcBar.right == 474 && p->m_nMin == 0 && p->m_nMax == 100 &&
                                        p->m_nPos == 0 && p->m_strSkin1 == szAppDir + "skins/progress_nr.png" &&
                                        p->m_strSkin2 == szAppDir + "skins/progress_ov.png";
            } else if (auto* r = dynamic_cast<CRotatingDlg*>(CWnd::FromHandle(h))) {
                seen.caption = r->m_strCaption;
                seen.task = r->m_pTask;
            }
            ::PostMessage(h, WM_CLOSE, 0, 0);
            return 0;
        }
    };
    // Runs start_apply with the code and reports what it did.
    Seen Run(DWORD code) {
        ClearSlot();
        Probe probe;
        EXPECT_TRUE(probe.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
        probe.PostMessage(WM_USER + 1);
        start_apply(code);
        Pump();
        return probe.seen;
    }
    void SetUp() override {
        SettingDlgTest::SetUp();
        ASSERT_TRUE(owner_.CreateEx(0, "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1200, 700}, nullptr, 0));
        ui::SetMainWindow(owner_.m_hWnd);
        g_pMainDlg = &main_;
        settings_.m_pDev = &record_;
    }
    void TearDown() override {
        g_pMainDlg = nullptr;
        ui::SetMainWindow(nullptr);
        SettingDlgTest::TearDown();
    }
    CWnd owner_;
    CQuillDlg main_;
    CSettingDlg settings_;
};

TEST_F(ApplyEntryTest, ApplyNowAndForceNoisyDecideBetweenNothingSilentAndAProgressWindow) {
    base::RecordingMessageSink boxes;
    const DWORD code = APPLY_LIGHT | APPLY_WITH_PROGRESS;  // the entry decides about 0x8000 itself
    // Before a window, a record or a device object there is nothing to write to.
    gVar.ApplyNow = 1;
    gVar.ForceNoisy = 3;
    for (int step = 0; step < 3; ++step) {
        main_.m_pSettingDlg = step == 0 ? nullptr : &settings_;
        settings_.m_pDev = step == 1 ? nullptr : &record_;
        record_.pHidDev = nullptr;
        Seen s = Run(code);
        EXPECT_FALSE(s.window) << step;
        EXPECT_EQ(Slot(), std::nullopt) << step;
    }
    auto dev = std::make_shared<FakeDev>(0x100, false);
    record_.pHidDev = dev;
    gVar.ApplyNow = 0;
    EXPECT_FALSE(Run(code).window);
    EXPECT_EQ(Slot(), std::nullopt);  // a page's change waits for its save button

    gVar.ApplyNow = 1;
    for (int noisy = 0; noisy <= 3; ++noisy) {
        for (bool receiver : {false, true}) {
            SCOPED_TRACE(testing::Message() << "ForceNoisy " << noisy << (receiver ? " receiver" : " wired"));
            gVar.ForceNoisy = noisy;
            dev->m_bWireless = receiver ? LINK_RECEIVER : LINK_WIRED;
            bool progress = receiver ? (noisy & 1) : (noisy & 2);
            Seen s = Run(code);
            EXPECT_EQ(s.window, progress);
            if (progress) {
                EXPECT_EQ(s.slotWhileUp, code);
                EXPECT_TRUE(s.progressPrepared);
                EXPECT_EQ(s.caption, "Saving");
                EXPECT_EQ(s.task, dev.get());
            }
            EXPECT_EQ(Slot(), progress ? code : APPLY_LIGHT);
        }
    }
    EXPECT_TRUE(boxes.Messages().empty());  // the skins were found
}

TEST_F(ApplyEntryTest, WithRotatingTheRequestWaitsInTheSlotBeforeTheWaitingWindow) {
    base::RecordingMessageSink boxes;
    auto dev = std::make_shared<FakeDev>(0x100, true);
    record_.pHidDev = dev;
    main_.m_pSettingDlg = &settings_;
    gVar.ApplyNow = 1;
    gVar.ForceNoisy = 1;
    gVar.Rotating = 1;
    Seen s = Run(APPLY_KEYS);
    EXPECT_TRUE(s.window);
    EXPECT_FALSE(s.progressPrepared);  // the rotating window, not the bar
    EXPECT_EQ(s.slotWhileUp, APPLY_KEYS | APPLY_WITH_PROGRESS);
    EXPECT_EQ(s.caption, "Saving");
    EXPECT_EQ(s.task, dev.get());
    // A save button writes with a window whatever ApplyNow says.
    gVar.ApplyNow = 0;
    gVar.Rotating = 0;
    ClearSlot();
    Probe probe;
    ASSERT_TRUE(probe.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    probe.PostMessage(WM_USER + 1);
    start_apply_with_progress(dev.get(), APPLY_DPI);
    EXPECT_TRUE(probe.seen.progressPrepared);
    EXPECT_EQ(probe.seen.slotWhileUp, APPLY_DPI | APPLY_WITH_PROGRESS);
    EXPECT_TRUE(boxes.Messages().empty());
}

// A change made while a number field of the window has the focus waits for the typing to pause;
// it goes only to the device of the window it was made in: once another device's window is
// current (a device switch applies it first), nothing is sent to that device.
TEST_F(ApplyEntryTest, ATypedChangeWaitsForThePauseAndStaysWithItsDevice) {
    base::ScopedVirtualClock clock;
    auto dev = std::make_shared<FakeDev>(0x100, false);
    record_.pHidDev = dev;
    gVar.ApplyNow = 1;
    gVar.ForceNoisy = 1;
    ASSERT_TRUE(settings_.CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 400, 300}, owner_.m_hWnd, 0));
    main_.m_pSettingDlg = &settings_;
    CEdit field;
    ASSERT_TRUE(field.Create(WS_CHILD | WS_VISIBLE | ES_NUMBER, RECT{10, 10, 60, 30}, settings_.m_hWnd, 4101));
    ::SetFocus(field.m_hWnd);
    ClearSlot();
    start_apply(APPLY_LIGHT);
    start_apply(APPLY_DPI);
    EXPECT_EQ(Slot(), std::nullopt) << "typing: nothing yet";
    clock->AdvanceMs(TYPED_APPLY_PAUSE_MS);
    Pump();
    EXPECT_EQ(Slot(), APPLY_LIGHT | APPLY_DPI) << "one request once the typing paused";

    ClearSlot();
    start_apply(APPLY_LIGHT);
    CSettingDlg other;
    other.m_pDev = &record_;
    main_.m_pSettingDlg = &other;  // another device's window became current meanwhile
    clock->AdvanceMs(TYPED_APPLY_PAUSE_MS);
    Pump();
    EXPECT_EQ(Slot(), std::nullopt) << "not the current device's change";
    main_.m_pSettingDlg = &settings_;
    field.DestroyWindow();
    settings_.DestroyWindow();
}

// A receiver keyboard that records the value each apply found in the profile.
struct RecordingDev : FakeDev {
    RecordingDev() : FakeDev(0x100, true) { m_hDev = 7; }
    int32_t ApplySetting(ST_PROFILE* profile, HWND, UINT, int32_t, int32_t) override {
        std::lock_guard<std::mutex> g(mu);
        seen.push_back(profile ? (int)profile->kb.led[0].nLight : -1);
        return 1;
    }
    std::vector<int> Seen() {
        std::lock_guard<std::mutex> g(mu);
        return seen;
    }
    std::mutex mu;
    std::vector<int> seen;
};

// The entry with the worker running: a burst of changes, each written into the profile and handed
// to the entry from a posted message (as a page's change notice reaches it), all while the first
// one's progress window is up.
class ApplyBurstTest : public ApplyEntryTest {
protected:
    void SetUp() override {
        ApplyEntryTest::SetUp();
        std::memset(&profile_, 0, sizeof profile_);
        profile_.dwID = 0x77;
        record_.pHidDev = dev_;
        main_.m_pSettingDlg = &settings_;
        owner_w_.hWnd = owner_.m_hWnd;
        owner_w_.dev = &record_;
        owner_w_.profile = &profile_;
        gVar.ApplyNow = 1;
        gVar.ForceNoisy = 1;
        gVar.Rotating = 0;
        ASSERT_TRUE(StartApplyThread(owner_.m_hWnd, &owner_w_));
        ASSERT_TRUE(burst_.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
        burst_.profile = &profile_;
        burst_.lock = &owner_w_.ui;
    }
    void TearDown() override {
        StopApplyThread();
        record_.pHidDev = nullptr;
        ApplyEntryTest::TearDown();
    }
    struct Burst : CWnd {
        ST_PROFILE* profile = nullptr;
        std::recursive_mutex* lock = nullptr;
        int mostUp = 0;  // progress windows up at once
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m != WM_USER + 7) return CWnd::WindowProc(m, w, l);
            {
                std::lock_guard<std::recursive_mutex> g(*lock);
                profile->kb.led[0].nLight = (BYTE)w;
            }
            int up = 0;
            for (HWND h : GetTopLevelWindows())
                if (::IsWindowVisible(h) && ::GetWindowText(h) == APPLY_PROGRESS_TITLE) ++up;
            mostUp = std::max(mostUp, up);
            start_apply(APPLY_LIGHT);
            return 0;
        }
    };
    // Posts n changes (values 1 to n, wrapping at 256) and pumps until the first entry returns.
    // A watchdog ends windows left standing (so that a fault fails instead of hanging the run).
    bool RunBurst(int n) {
        for (int i = 1; i <= n; ++i) burst_.PostMessage(WM_USER + 7, (WPARAM)(i & 0xFF));
        std::atomic<bool> finished{false}, rescued{false};
        std::thread watchdog([&] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!finished && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            while (!finished) {
                rescued = true;
                ui::RunOnUiThread(
                    [] {
                        ui::EndAllModalLoops(IDCANCEL);
                        return (LRESULT)0;
                    },
                    0);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        Pump();
        finished = true;
        watchdog.join();
        return !rescued;
    }
    ST_PROFILE profile_{};
    std::shared_ptr<RecordingDev> dev_ = std::make_shared<RecordingDev>();
    TestOwner owner_w_;
    Burst burst_;
};

TEST_F(ApplyBurstTest, EveryProgressWindowOfABurstEndsAndTheLastValueReachesTheDevice) {
    base::RecordingMessageSink boxes;
    for (int n : {2, 3, 300}) {
        SCOPED_TRACE(testing::Message() << n << " changes");
        ASSERT_TRUE(WaitUntil([] {
            const ApplyWorkerLoad l = GetApplyWorkerLoad();
            return l.queued == 0 && !l.running;
        }));
        const size_t before = dev_->Seen().size();
        burst_.mostUp = 0;
        EXPECT_TRUE(RunBurst(n)) << "a progress window outlived its apply";
        EXPECT_EQ(burst_.mostUp, 1) << "the burst shares one progress window";
        EXPECT_EQ(ui::ModalDepth(), 0);
        EXPECT_EQ(FindWindow(nullptr, APPLY_PROGRESS_TITLE), nullptr) << "no progress window is left";
        EXPECT_TRUE(IsWindowEnabled(owner_.m_hWnd)) << "the main window takes input again";
        ASSERT_TRUE(WaitUntil([] {
            const ApplyWorkerLoad l = GetApplyWorkerLoad();
            return l.queued == 0 && !l.running;
        }));
        const std::vector<int> seen = dev_->Seen();
        ASSERT_GT(seen.size(), before);
        EXPECT_LE(seen.size() - before, (size_t)n);
        EXPECT_EQ(seen.back(), n & 0xFF) << "the last value is the one the device has";
    }
    EXPECT_TRUE(boxes.Messages().empty());
}

// The close mark asks the device to stop and leaves the window for its apply; a window that no
// queued or running apply will end closes at the mark.
TEST_F(ApplyEntryTest, TheCloseMarkEndsAWindowNoApplyWillEnd) {
    base::RecordingMessageSink boxes;
    auto dev = std::make_shared<FakeDev>(0x100, true);
    record_.pHidDev = dev;
    main_.m_pSettingDlg = &settings_;
    gVar.ApplyNow = 1;
    gVar.ForceNoisy = 1;
    struct Marker : CWnd {
        std::function<void()> act;
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m != WM_USER + 1) return CWnd::WindowProc(m, w, l);
            act();
            return 0;
        }
    } marker;
    ASSERT_TRUE(marker.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    bool stayed = false;
    int marks = 0;
    marker.act = [&] {
        auto* p = dynamic_cast<CProgressDlg*>(CWnd::FromHandle(FindWindow(nullptr, APPLY_PROGRESS_TITLE)));
        if (!p) return;
        ++marks;
        if (marks == 1) {
            // Its request still waits: the mark cancels, the window stays.
            p->SendMessage(WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), (LPARAM)p->CloseButton());
            Pump();
            stayed = IsWindowVisible(p->m_hWnd);
            // The request is dropped (nothing will serve it): the next mark ends the window.
            ClearSlot();
            marker.PostMessage(WM_USER + 1);
            return;
        }
        if (marks == 3) {
            p->PostMessage(WM_CLOSE);  // left standing by the second mark: ended here
            return;
        }
        p->SendMessage(WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), (LPARAM)p->CloseButton());
        marker.PostMessage(WM_USER + 1);
    };
    marker.PostMessage(WM_USER + 1);
    start_apply(APPLY_LIGHT);
    EXPECT_EQ(marks, 2) << "the second mark ends the window";
    EXPECT_TRUE(stayed);
    EXPECT_EQ(logs_.Count("CProgressDlg: cancel by user"), 2) << "both marks are the cancel";
    EXPECT_EQ(FindWindow(nullptr, APPLY_PROGRESS_TITLE), nullptr);
    EXPECT_TRUE(boxes.Messages().empty());
}

}  // namespace
