// The main window's page switch (the macro editor closed, the home list queried once while logged
// on), its texts after a language change (the user button's too), its window icon, the user
// button's person icon at each level, and the key pages' marks redrawn after the macro library
// changed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "controls/msg_dlg.h"
#include "controls/plain_msg_dlg.h"
#include "controls/ui_helpers.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "device/apply_worker.h"
#include "pages/keys/key_pages.h"
#include "pages/macros/macro_pages.h"
#include "pages/mouse/mouse_pages.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/sync.h"
#include "platform/base/text.h"
#include "platform/ui/automation.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/presenter.h"
#include "shell/hosted_page.h"
#include "shell/setting_dlg.h"
#include "shell/setting_kb_dlg.h"
#include "shell/welcom_dlg.h"
#include "sim/scenario.h"
#include "sim/tarn_kb/tarn_kb_emulator.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/box_watch.h"
#include "tests/support/waits.h"

namespace {

// Pages that count what the main window asks of them.
struct RecMacroPage : CHostedPage<IMacroPage> {
    int editorsClosed = 0, timeLines = 0, texts = 0, stops = 0;
    void StopRecording() override { ++stops; }
    int* textCount = nullptr;  // outlives the page
    void CloseEditor() override { ++editorsClosed; }
    void RepaintTimeLine() override { ++timeLines; }
    void RefreshLibraryTree() override {}
    void ClearLibraryTree() override {}
    void SetUIText() override {
        ++texts;
        if (textCount) ++*textCount;
    }
};
struct RecHomePage : CHostedPage<IHomePage> {
    std::atomic<int> clears{0}, queries{0};
    std::atomic<bool> loaded{false};
    bool ProfilesLoaded() const override { return loaded; }
    void RefreshTexts() override {}
    void ClearProfileList() override { ++clears; }
    void QueryProfiles() override {
        ++queries;
        loaded = true;
    }
};
struct RecSettingDlg : CSettingDlg {
    int texts = 0;
    void UpdateTexts() override { ++texts; }
};

bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

TEST_F(ShellTest, ShowPageClosesTheMacroEditorAndQueriesTheHomeListOnceWhileLoggedOn) {
    CQuillDlg main;
    auto macro = std::make_unique<RecMacroPage>();
    auto home = std::make_unique<RecHomePage>();
    RecMacroPage& m = *macro;
    RecHomePage& h = *home;
    main.m_pMacroDlg = std::move(macro);
    main.m_pHomeDlg = std::move(home);
    gRegister.bLogon = 0;
    int shown = 0;
    for (int page : {PAGE_SETTINGS, PAGE_MACRO, 3, PAGE_HOME}) {
        main.ShowPage(page);
        ++shown;
        EXPECT_EQ(main.m_nCurPage, page);
        // Every switch closes an open editor and repaints the time line.
        EXPECT_EQ(m.editorsClosed, shown) << page;
        EXPECT_EQ(m.timeLines, shown) << page;
    }
    // Not logged on: the home page queries nothing.
    EXPECT_EQ(h.clears, 0);
    EXPECT_EQ(h.queries, 0);

    gRegister.bLogon = 1;
    main.ShowPage(PAGE_HOME);
    ASSERT_TRUE(WaitUntil([&] { return h.queries == 1; }));
    EXPECT_EQ(h.clears, 1);
    // Once loaded, showing the page again and other pages query nothing more.
    main.ShowPage(PAGE_SETTINGS);
    main.ShowPage(PAGE_HOME);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(h.queries, 1);
    EXPECT_EQ(h.clears, 1);
    gRegister.bLogon = 0;
}

// The main window hidden (to the tray, or on the way out) takes no keys: the macro page's
// recording is ended then, and only then.
TEST_F(ShellTest, HidingTheMainWindowEndsTheMacroPagesRecording) {
    struct Main : CQuillDlg {
        BOOL DestroyWindow() override { return CDialog::DestroyWindow(); }
    } main;
    auto macro = std::make_unique<RecMacroPage>();
    RecMacroPage& m = *macro;
    main.m_pMacroDlg = std::move(macro);
    ASSERT_TRUE(main.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    main.ShowWindow(SW_SHOW);
    EXPECT_EQ(m.stops, 0);
    main.ShowWindow(SW_HIDE);
    EXPECT_EQ(m.stops, 1);
    main.ShowWindow(SW_SHOW);
    main.ShowPage(PAGE_MACRO);
    EXPECT_EQ(m.stops, 1);
    main.DestroyWindow();
}

// A home page whose list thread posts its rows to the page, as the real one does; they count as
// shown once the page's window took them. `fail` answers nothing (a failed query posts no rows).
constexpr UINT kRows = WM_USER + 1;
struct QueuedHomePage : RecHomePage {
    std::atomic<bool> fail{false};
    void QueryProfiles() override {
        ++queries;
        if (!fail) PostMessage(kRows, 0, 0);
    }
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == kRows) {
            loaded = true;
            return 0;
        }
        return RecHomePage::WindowProc(msg, w, l);
    }
};

// Whether a thread of that name runs in this process.
bool ThreadRuns(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm = base::ReadFileText(task.path().string() + "/comm").value_or("");
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm == name) return true;
    }
    return false;
}

// The list thread ends before the UI thread has taken the rows it posted (as under load): the
// page shown in between, not loaded yet, starts no second query, whose answer would clear a row
// checked since. Once the rows are there the page is loaded; after a query that got no rows the
// next show asks again.
TEST_F(ShellTest, TheHomeListQueryRunsUntilItsRowsAreOnThePage) {
    // A query starts with the table cleared on the UI thread: the clears count the starts.
    int startsBetween = -1, startsAfter = -1, startsAfterFailure = -1;
    bool loadedBetween = true, loadedAfter = false;
    QueuedHomePage* home = nullptr;
    TestMain dlg;
    dlg.onInit = [&](TestMain* d) {
        auto page = make_hosted_page<QueuedHomePage, IHomePage>(d);
        home = static_cast<QueuedHomePage*>(page.get());
        d->m_pHomeDlg = std::move(page);
        gRegister.bLogon = 1;
        d->StartHomeListQuery();  // as after an upload
        // No message is taken meanwhile: the rows wait in the queue.
        EXPECT_TRUE(WaitUntil([&] { return home->queries == 1 && !ThreadRuns("home-list"); }));
        d->ShowPage(PAGE_HOME);
        startsBetween = home->clears;
        loadedBetween = home->loaded;
        d->SetTimer(1, 10);
    };
    int phase = 0, queries = 0;
    dlg.onTimer = [&](TestMain* d) {
        // Timers come after the posted messages: what the thread posted before a tick is taken.
        if (phase == 0) {
            phase = 1;
            loadedAfter = home->loaded;
            d->ShowPage(PAGE_SETTINGS);
            d->ShowPage(PAGE_HOME);
            startsAfter = home->clears;
            // A query without rows leaves the page unloaded: showing it again asks again.
            home->loaded = false;
            home->fail = true;
            queries = home->queries;
            d->StartHomeListQuery();
        } else if (phase == 1) {
            if (home->queries > queries && !ThreadRuns("home-list")) phase = 2;
        } else {
            d->KillTimer(1);
            const int before = home->clears;
            d->ShowPage(PAGE_SETTINGS);
            d->ShowPage(PAGE_HOME);
            startsAfterFailure = home->clears - before;
            gRegister.bLogon = 0;
            d->PostMessage(WM_COMMAND, ID_TRAY_EXIT, 0);
        }
    };
    dlg.DoModal();
    gRegister.bLogon = 0;
    EXPECT_EQ(startsBetween, 1);
    EXPECT_FALSE(loadedBetween);
    EXPECT_TRUE(loadedAfter);
    EXPECT_EQ(startsAfter, 1);
    EXPECT_EQ(startsAfterFailure, 1);
}

TEST_F(ShellTest, UpdateTextsReTextsThePagesAndLiveSettingsWindowsOnlyWhileTheWelcomePageExists) {
    ST_DEV* alder = nullptr;
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->szName == "Alder 104") alder = d;
    ASSERT_NE(alder, nullptr);
    RecSettingDlg window;
    window.m_pDev = alder;
    window.m_rcInit = RECT{0, 0, 400, 300};
    ASSERT_TRUE(window.Create(nullptr, WS_POPUP));
    alder->pSettingDlg = &window;
    CQuillDlg main;
    auto macro = std::make_unique<RecMacroPage>();
    RecMacroPage& m = *macro;
    main.m_pMacroDlg = std::move(macro);

    main.UpdateTexts();  // no welcome page: nothing
    EXPECT_EQ(m.texts, 0);
    EXPECT_EQ(window.texts, 0);
    main.m_pWelcomDlg = std::make_unique<CWelcomDlg>();
    main.UpdateTexts();
    EXPECT_EQ(m.texts, 1);
    EXPECT_EQ(window.texts, 1);
    // A settings window that is gone is skipped.
    window.DestroyWindow();
    main.UpdateTexts();
    EXPECT_EQ(m.texts, 2);
    EXPECT_EQ(window.texts, 1);
    alder->pSettingDlg = nullptr;
}

TEST_F(ShellTest, ALanguageChoiceReTextsTheRunningWindowAndItsIconIsTheProgramFoldersIcon) {
    int texts = 0, textsWhileRunning = -1;
    bool iconSet = false;
    TestMain dlg;
    dlg.onInit = [&](TestMain* d) {
        auto page = std::make_unique<RecMacroPage>();
        page->textCount = &texts;
        d->m_pMacroDlg = std::move(page);
        set_language(0, false);
        textsWhileRunning = texts;
        auto* headless = static_cast<ui::HeadlessPresenter*>(ui::GetPresenter());
        const ui::HeadlessPresenter::WindowIcons* icons = headless->IconsOf(d->m_hWnd);
        // The window shows the program folder's own icon: its 32-pixel image, not just any icon.
        std::vector<ui::Bitmap> file;
        if (auto bytes = base::ReadFileBytes(szAppDir + "appico.ico")) file = ui::DecodeIconFile(*bytes);
        auto has32 = [&](const std::vector<ui::Bitmap>& set) {
            for (const ui::Bitmap& b : set)
                for (const ui::Bitmap& f : file)
                    if (f.Width() == 32 && b == f) return true;
            return false;
        };
        iconSet = icons && has32(icons->big) && has32(icons->small);
        d->PostMessage(WM_COMMAND, ID_TRAY_EXIT, 0);
    };
    dlg.DoModal();
    // Picking a language re-texts the main window's pages.
    EXPECT_EQ(textsWhileRunning, 1);
    EXPECT_TRUE(iconSet);
    EXPECT_FALSE(Logged("Load Icon err="));
    // After the exit a language change reaches no window.
    const int after = texts;
    set_language(0, false);
    EXPECT_EQ(texts, after);
}

// The box (main window client coordinates) of what the person icon beside the user button adds to
// the window's picture: painted with and without the icon.
RECT UserIconInk(CQuillDlg* d) {
    auto paint = [d] {
        InvalidateRect(d->m_hWnd, nullptr, TRUE);
        UpdateWindow(d->m_hWnd);
        return ui::ReadWindowPixels(d->m_hWnd);
    };
    const ui::Bitmap with = paint();
    std::unique_ptr<ui::Bitmap> icon = std::move(d->m_pUserImg);
    const ui::Bitmap without = paint();
    d->m_pUserImg = std::move(icon);
    RECT ink{-1, -1, -1, -1};
    for (int y = 0; y < with.Height(); ++y)
        for (int x = 0; x < with.Width(); ++x) {
            if (with.GetPixel(x, y) == without.GetPixel(x, y)) continue;
            if (ink.left < 0 || x < ink.left) ink.left = x;
            if (ink.top < 0 || y < ink.top) ink.top = y;
            ink.right = std::max<LONG>(ink.right, x + 1);
            ink.bottom = std::max<LONG>(ink.bottom, y + 1);
        }
    return ink;
}

// The user button: its caption follows a language change as a log-on result would set it (the
// name while logged on, tc_yun12 otherwise), and its person icon stands 10 pixels right of it,
// level with its top, at the icon's size at level 0 and with icon and gap times the factor at the
// other levels.
TEST_F(ShellTest, TheUserButtonFollowsTheLanguageAndItsIconGrowsWithTheLevel) {
    gVar.EnableYun = 1;
    gVar.Lang[0] = ST_LANGENTRY{"English", "en"};
    gVar.Lang[1] = ST_LANGENTRY{"Deutsch", "de"};
    const ui::Bitmap icon = ui::LoadBitmapFile(szAppDir + "skins/user.png");
    ASSERT_FALSE(icon.IsEmpty());
    // The icon's own ink: the pixels that are not wholly transparent.
    RECT own{icon.Width(), icon.Height(), 0, 0};
    for (int y = 0; y < icon.Height(); ++y)
        for (int x = 0; x < icon.Width(); ++x)
            if (ui::ArgbA(icon.GetPixel(x, y)))
                own = RECT{std::min<LONG>(own.left, x), std::min<LONG>(own.top, y), std::max<LONG>(own.right, x + 1),
                           std::max<LONG>(own.bottom, y + 1)};
    const struct {
        int level, w, h;
        float factor;
    } levels[] = {{0, 1920, 1080, 1.0f}, {1, 2560, 1440, 1.4f}, {2, 2880, 1620, 1.6f}, {3, 3840, 2160, 1.8f}};
    for (const auto& lv : levels) {
        SCOPED_TRACE("level " + std::to_string(lv.level));
        static_cast<ui::HeadlessPresenter*>(ui::GetPresenter())->SetScreenSize(lv.w, lv.h);
        std::string offline[2], online;
        RECT button{}, ink{};
        TestMain dlg;
        dlg.onInit = [&](TestMain* d) {
            for (int lang : {1, 0}) {
                set_language(lang, false);
                offline[lang] = d->m_btnUser.m_strText;
            }
            std::strcpy(gRegister.szUser, "tester");
            d->OnLogOnResult(1);
            set_language(1, false);
            online = d->m_btnUser.m_strText;
            d->OnLogOnResult(0);
            set_language(0, false);
            button = get_rect_in_parent(d->m_btnUser.m_hWnd, nullptr, d->m_hWnd);
            // Without a device the welcome page covers the header.
            if (d->m_pWelcomDlg) d->m_pWelcomDlg->ShowWindow(SW_HIDE);
            d->ShowWindow(SW_SHOWNORMAL);
            ink = UserIconInk(d);
            d->PostMessage(WM_COMMAND, ID_TRAY_EXIT, 0);
        };
        dlg.DoModal();
        ASSERT_EQ(gVar.nScaleLevel, lv.level);
        EXPECT_EQ(offline[0], get_ui_text("tc_yun12"));
        EXPECT_NE(offline[1], offline[0]);
        EXPECT_FALSE(offline[1].empty());
        EXPECT_EQ(online, "tester");
        // Where the icon's ink lands when the icon, drawn at its scaled size there, is scaled too.
        const float f = lv.factor;
        const int x = button.right + (int)(10 * f), y = button.top;
        const RECT want{x + (LONG)(own.left * f), y + (LONG)(own.top * f), x + (LONG)std::ceil(own.right * f),
                        y + (LONG)std::ceil(own.bottom * f)};
        EXPECT_LE(std::abs(ink.left - want.left), 1) << ink.left << " for " << want.left;
        EXPECT_LE(std::abs(ink.top - want.top), 1) << ink.top << " for " << want.top;
        EXPECT_LE(std::abs(ink.right - want.right), 1) << ink.right << " for " << want.right;
        EXPECT_LE(std::abs(ink.bottom - want.bottom), 1) << ink.bottom << " for " << want.bottom;
    }
    static_cast<ui::HeadlessPresenter*>(ui::GetPresenter())->SetScreenSize(1920, 1080);
    gVar.nScaleLevel = 0;
    gScaleFactor = 1.4f;
    std::memset(&gRegister, 0, sizeof gRegister);
}

// The automation channel's `box` reads whichever box is up, each until it closes, on one line:
// the program's plain box, the skinned box and the window layer's own box; none once they are
// gone.
TEST_F(ShellTest, TheBoxCommandReadsThePlainTheSkinnedAndTheLayersOwnBox) {
    fixtureBoxes_.reset();
    register_plain_message_box();
    register_skinned_message_box();
    // The boxes are the automation client's to answer.
    testing_support::ExpectBox theClients([](HWND) {});
    std::vector<std::string> seen;
    std::string after;
    std::atomic<bool> gaveUp{false};
    base::Thread client;
    TestMain dlg;
    dlg.onInit = [&](TestMain* d) {
        const HWND main = d->m_hWnd;
        client.Start([&, main] {
            // The answer once done holds (about five seconds at most).
            auto poll = [](const std::function<bool(const std::string&)>& done) {
                std::string a;
                for (int i = 0; i < 1000; ++i) {
                    a = ui::RunAutomationCommand("box");
                    if (done(a)) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                return a;
            };
            for (int n = 0; n < 3 && !gaveUp; ++n) {
                const std::string shown = poll(
                    [&](const std::string& a) { return a.rfind("ok ", 0) == 0 && (seen.empty() || a != seen.back()); });
                seen.push_back(shown);
                if (shown.rfind("ok ", 0) == 0)
                    ui::RunAutomationCommand("key 13");
                else
                    gaveUp = true;  // the exit ends the box still open
            }
            if (!gaveUp) after = poll([](const std::string& a) { return a == "error: no box"; });
            ::PostMessage(main, WM_COMMAND, ID_TRAY_EXIT, 0);
        });
        if (!gaveUp) base::ShowMessage("The plain box\non two lines", "Error", MB_OK | MB_ICONWARNING);
        if (!gaveUp) base::ShowSkinnedMessage("The skinned box", main);
        if (!gaveUp) ::MessageBox(main, "The layer's own box", "Info", MB_OK);
    };
    dlg.DoModal();
    client.Join();
    unregister_skinned_message_box();
    unregister_plain_message_box();
    EXPECT_EQ(seen, (std::vector<std::string>{"ok The plain box\\non two lines", "ok The skinned box",
                                              "ok The layer's own box"}));
    EXPECT_EQ(after, "error: no box");
}

// A user whom the saved account record keeps logged on is named on the user button from the start,
// as after a log-on; one the record keeps logged off reads tc_yun12.
TEST_F(ShellTest, TheUserButtonNamesTheUserTheSavedRecordKeepsLoggedOn) {
    gVar.EnableYun = 1;
    gVar.Lang[0] = ST_LANGENTRY{"English", "en"};
    for (const int logged : {1, 0}) {
        SCOPED_TRACE(logged ? "logged on" : "logged off");
        gRegister = ST_REGISTER{};
        gRegister.bLogon = logged;
        std::strcpy(gRegister.szUser, "tester");
        ASSERT_TRUE(save_register());
        gRegister = ST_REGISTER{};
        std::string caption;
        TestMain dlg;
        dlg.onInit = [&](TestMain* d) {
            caption = d->m_btnUser.m_strText;
            d->PostMessage(WM_COMMAND, ID_TRAY_EXIT, 0);
        };
        dlg.DoModal();
        EXPECT_EQ(caption, logged ? std::string("tester") : get_ui_text("tc_yun12"));
        EXPECT_FALSE(caption.empty());
    }
    gRegister = ST_REGISTER{};
}

// A key page that counts its mark redraws and whole profile loads.
struct RecKeyPage : CKeyDlg {
    static inline std::atomic<int> marks{0}, loads{0};
    void RefreshKeyMarks(const ST_PROFILE*) override { ++marks; }
    void OnProfileLoaded(const ST_PROFILE*) override { ++loads; }
};

TEST_F(ShellTest, RefreshDevicePagesRedrawsOnlyTheKeyPagesMarks) {
    base::ScopedVirtualClock clock;
    const ST_PAGE_FACTORIES saved = gPageFactories;
    gPageFactories.KeyPage = [](CWnd* host, ST_DEV*) { return make_hosted_page<RecKeyPage, IKeyPage>(host); };
    std::vector<std::shared_ptr<hid::sim::SimInterface>> plugged;
    for (auto& d : sim::ReadScenario(testing_support::SourceDir() + "/sim/scenarios/all-samples.ini"))
        if (d.name == "Alder 104")
            for (auto& i : d.interfaces) {
                host_.Plug(i);
                plugged.push_back(i);
            }
    ASSERT_FALSE(plugged.empty());
    int marks = -1, loads = -1;
    bool hasKeyPage = false;
    base::Thread script;
    TestMain dlg;
    dlg.onInit = [&](TestMain* d) {
        script.Start([&, d] {
            for (int i = 0; i < 2000 && logs_.IndexOf("OnCurDevChanged: Alder 104") < 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ui::RunOnUiThread([&]() -> LRESULT {
                auto* w = dynamic_cast<CSettingKBDlg*>(d->m_pSettingDlg);
                hasKeyPage = w && w->m_pKeyDlg;
                RecKeyPage::marks = 0;
                RecKeyPage::loads = 0;
                d->RefreshDevicePages();
                marks = RecKeyPage::marks;
                loads = RecKeyPage::loads;
                return 0;
            });
            ::PostMessage(d->m_hWnd, WM_COMMAND, ID_TRAY_EXIT, 0);
        });
    };
    dlg.DoModal();
    script.Join();
    gPageFactories = saved;
    ASSERT_TRUE(hasKeyPage);
    EXPECT_EQ(marks, 1);
    EXPECT_EQ(loads, 0);  // the pages' unsaved edits stay
}

// A number typed into a field of the current device's window and not yet applied (the typing has
// not paused) goes to that device when another device is chosen: the switch applies it first,
// in one request for the device it was typed for.
TEST_F(ShellTest, ATypedNumberWaitingAtADeviceSwitchGoesToItsOwnDevice) {
    std::vector<std::shared_ptr<hid::sim::SimInterface>> plugged;
    for (auto& d : sim::ReadScenario(testing_support::SourceDir() + "/sim/scenarios/all-samples.ini"))
        if (d.name == "Alder 104" || d.name == "Birch 104S")
            for (auto& i : d.interfaces) {
                host_.Plug(i);
                plugged.push_back(i);
            }
    ASSERT_FALSE(plugged.empty());
    std::string typedFor, switchedTo, applied;
    base::Thread script;
    TestMain dlg;
    dlg.onInit = [&](TestMain* d) {
        script.Start([&, d] {
            // Both keyboards have their windows and one of them is current.
            auto ready = [&] {
                return ui::RunOnUiThread([&]() -> LRESULT {
                    int windows = 0;
                    for (ST_DEV* r : gDevList.list.Items<ST_DEV>())
                        if (r->pSettingDlg && r->pHidDev) ++windows;
                    return windows >= 2 && d->GetCurSettingDev();
                });
            };
            for (int i = 0; i < 2000 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::string startLine;
            ui::RunOnUiThread([&]() -> LRESULT {
                ST_DEV* from = d->GetCurSettingDev();
                ST_DEV* to = nullptr;
                for (ST_DEV* r : gDevList.list.Items<ST_DEV>())
                    if (r != from && r->pSettingDlg && r->pHidDev) to = r;
                if (!from || !from->pHidDev || !to) return 0;
                typedFor = from->szName;
                switchedTo = to->szName;
                startLine = base::Format("Start Apply: hDevice=0x%x, nFlag=0x%x", (unsigned)from->pHidDev->m_hDev,
                                         (unsigned)APPLY_LIGHT);
                gVar.ApplyNow = 1;
                gVar.ForceNoisy = 0;
                // A number field of the window has the keys: the change waits for the pause.
                CEdit field;
                field.Create(WS_CHILD | WS_VISIBLE | ES_NUMBER, RECT{10, 10, 60, 30}, d->m_pSettingDlg->m_hWnd, 4101);
                ::SetFocus(field.m_hWnd);
                start_apply(APPLY_LIGHT);
                d->SendMessage(WM_CUR_DEV_CHANGED, (WPARAM)to, 0);
                field.DestroyWindow();
                return 0;
            });
            for (int i = 0; i < 2000 && !startLine.empty() && logs_.IndexOf(startLine) < 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!startLine.empty() && logs_.IndexOf(startLine) >= 0) applied = startLine;
            ::PostMessage(d->m_hWnd, WM_COMMAND, ID_TRAY_EXIT, 0);
        });
    };
    dlg.DoModal();
    script.Join();
    ASSERT_FALSE(typedFor.empty()) << "two keyboards with windows";
    EXPECT_FALSE(applied.empty()) << "the number typed for " << typedFor << " was not applied to it when " << switchedTo
                                  << " was chosen";
}

// A number typed into a field of the current device's window (Alder 104 on its cable: row 0's
// brightness, which the LED block's byte 58 holds) and each way out of the page within the pause:
// the device has the number. The exit (the tray menu's, the exit button's) sends it before the
// worker stops; the hide to the tray and a page switch send it at once; a device that leaves
// during the pause gets it when it is back.
TEST_F(ShellTest, ANumberTypedJustBeforeEachWayOutReachesTheDevice) {
    enum Way { TrayExit, ExitButton, HideToTray, PageSwitch, UnplugAndBack };
    for (Way way : {TrayExit, ExitButton, HideToTray, PageSwitch, UnplugAndBack}) {
        SCOPED_TRACE(testing::Message() << "way " << way);
        // Each way starts as the program does: the definitions read, the devices plugged.
        destroy_device_registry();
        reset_discovery_state();
        scan_definition_folder(szAppDir + "Dev/kb/", DEV_TYPE_KEYBOARD);
        ui::RefuseCrossThreadCalls(false);  // as the last way's exit left it
        host_.Clear();
        std::vector<std::shared_ptr<hid::sim::SimInterface>> plugged;
        std::shared_ptr<sim::TarnKbEmulator> emu;
        for (auto& d : sim::ReadScenario(testing_support::SourceDir() + "/sim/scenarios/all-samples.ini"))
            if (d.name == "Alder 104")
                for (auto& i : d.interfaces) {
                    host_.Plug(i);
                    plugged.push_back(i);
                    if (auto e = std::dynamic_pointer_cast<sim::TarnKbEmulator>(i)) emu = e;
                }
        ASSERT_TRUE(emu);
        // The third of the five light levels is written as 2; the keyboard starts with 0.
        const BYTE typed = 2, want = 2;
        ASSERT_NE(emu->LedBlock()[58], want);
        bool typedIn = false, atOnce = false, back = false;
        CEdit field;  // outlives the window it is made in
        base::Thread script;
        TestMain dlg;
        dlg.onInit = [&](TestMain* d) {
            script.Start([&, d] {
                auto ready = [&] {
                    return ui::RunOnUiThread([&]() -> LRESULT {
                        ST_DEV* r = d->GetCurSettingDev();
                        return r && r->pHidDev && IsWindowVisible(d->m_pSettingDlg->m_hWnd);
                    });
                };
                for (int i = 0; i < 2000 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ui::RunOnUiThread([&]() -> LRESULT {
                    ST_PROFILE* p = d->GetCurProfile();
                    if (!p || !d->m_pSettingDlg) return 0;
                    gVar.ApplyNow = 1;
                    gVar.ForceNoisy = 0;
                    gSetting.bCloseToTray = way == HideToTray ? 1 : 0;
                    // A number field of the window has the keys: the change waits for the pause.
                    field.Create(WS_CHILD | WS_VISIBLE | ES_NUMBER, RECT{10, 10, 60, 30}, d->m_pSettingDlg->m_hWnd,
                                 4101);
                    ::SetFocus(field.m_hWnd);
                    p->kb.led[0].nLight = typed;
                    start_apply(APPLY_LIGHT);
                    typedIn = true;
                    const uint64_t before = GetApplyWorkerLoad().requested;
                    switch (way) {
                        case TrayExit:
                            d->SendMessage(WM_COMMAND, ID_TRAY_EXIT, 0);
                            break;
                        case ExitButton:
                        case HideToTray:
                            d->SendMessage(WM_COMMAND, 0, (LPARAM)d->m_btnExit.m_hWnd);
                            break;
                        case PageSwitch:
                            d->ShowPage(PAGE_MACRO);
                            break;
                        case UnplugAndBack:
                            break;
                    }
                    atOnce = GetApplyWorkerLoad().requested > before;
                    return 0;
                });
                if (way == UnplugAndBack) {
                    for (auto& i : plugged) host_.Unplug(i.get());
                    // Gone while its number waited.
                    for (int i = 0; i < 2000 && logs_.IndexOf("kept for its return") < 0; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    for (auto& i : plugged) host_.Plug(i);
                }
                for (int i = 0; i < 4000 && emu->LedBlock()[58] != want; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                back = true;
                ::PostMessage(d->m_hWnd, WM_COMMAND, ID_TRAY_EXIT, 0);  // the exit ways have ended already
            });
        };
        dlg.DoModal();
        script.Join();
        ASSERT_TRUE(typedIn) << "Alder 104's window with its device";
        EXPECT_TRUE(back);
        EXPECT_EQ(emu->LedBlock()[58], want) << "the device has the typed number";
        if (way == HideToTray || way == PageSwitch) {
            EXPECT_TRUE(atOnce) << "sent as the page went";
        }
        gSetting.bCloseToTray = 0;
        logs_.Clear();
    }
}

// A number typed (Alder 104's row 0 brightness, byte 58 of its LED block), the keyboard pulled out
// within the pause and the program ended before it came back: the change kept for its return goes
// to it when it next comes, in the next run, and once there it is not kept again.
TEST_F(ShellTest, AChangeKeptForItsDeviceReachesItWhenItComesInTheNextRun) {
    std::vector<std::shared_ptr<hid::sim::SimInterface>> interfaces;
    std::shared_ptr<sim::TarnKbEmulator> emu;
    for (auto& d : sim::ReadScenario(testing_support::SourceDir() + "/sim/scenarios/all-samples.ini"))
        if (d.name == "Alder 104")
            for (auto& i : d.interfaces) {
                interfaces.push_back(i);
                if (auto e = std::dynamic_pointer_cast<sim::TarnKbEmulator>(i)) emu = e;
            }
    ASSERT_TRUE(emu);
    const BYTE want = 2;  // the third of the five levels; the keyboard starts with 0
    ASSERT_NE(emu->LedBlock()[58], want);
    auto untilTrue = [](const std::function<bool()>& done) {
        for (int i = 0; i < 4000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    auto startAsTheProgramDoes = [&] {
        destroy_device_registry();
        reset_discovery_state();
        scan_definition_folder(szAppDir + "Dev/kb/", DEV_TYPE_KEYBOARD);
        ui::RefuseCrossThreadCalls(false);  // as the last run's exit left it
    };
    auto withDevice = [&](TestMain* d) {
        return ui::RunOnUiThread([&, d]() -> LRESULT {
                   ST_DEV* r = d->GetCurSettingDev();
                   return r && r->pHidDev && d->m_pSettingDlg && IsWindowVisible(d->m_pSettingDlg->m_hWnd);
               }) != 0;
    };
    // The first run: typed, pulled out within the pause, ended.
    startAsTheProgramDoes();
    for (auto& i : interfaces) host_.Plug(i);
    bool typedIn = false, kept = false;
    CEdit field;  // outlives the window it is made in
    {
        base::Thread script;
        TestMain dlg;
        dlg.onInit = [&](TestMain* d) {
            script.Start([&, d] {
                if (untilTrue([&] { return withDevice(d); }))
                    ui::RunOnUiThread([&]() -> LRESULT {
                        ST_PROFILE* p = d->GetCurProfile();
                        if (!p) return 0;
                        gVar.ApplyNow = 1;
                        gVar.ForceNoisy = 0;
                        field.Create(WS_CHILD | WS_VISIBLE | ES_NUMBER, RECT{10, 10, 60, 30}, d->m_pSettingDlg->m_hWnd,
                                     4101);
                        ::SetFocus(field.m_hWnd);
                        p->kb.led[0].nLight = want;
                        start_apply(APPLY_LIGHT);
                        typedIn = true;
                        return 0;
                    });
                for (auto& i : interfaces) host_.Unplug(i.get());
                kept = untilTrue([&] { return logs_.IndexOf("kept for its return") >= 0; });
                ::PostMessage(d->m_hWnd, WM_COMMAND, ID_TRAY_EXIT, 0);
            });
        };
        dlg.DoModal();
        script.Join();
    }
    ASSERT_TRUE(typedIn) << "Alder 104's window with its device";
    ASSERT_TRUE(kept);
    ASSERT_NE(emu->LedBlock()[58], want) << "sent before it left";
    // The next run: the keyboard comes once the window is up.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run ? "the run after" : "the next run");
        startAsTheProgramDoes();
        logs_.Clear();
        bool came = false;
        uint64_t requestsThen = 0;
        {
            base::Thread script;
            TestMain dlg;
            dlg.onInit = [&](TestMain* d) {
                script.Start([&, d] {
                    for (auto& i : interfaces) host_.Plug(i);
                    came = untilTrue([&] { return withDevice(d); });
                    if (run == 0) untilTrue([&] { return emu->LedBlock()[58] == want; });
                    // Whatever was sent has been taken.
                    untilTrue([&] {
                        const ApplyWorkerLoad l = GetApplyWorkerLoad();
                        return l.queued == 0 && !l.running;
                    });
                    requestsThen = GetApplyWorkerLoad().requested;
                    for (auto& i : interfaces) host_.Unplug(i.get());
                    ::PostMessage(d->m_hWnd, WM_COMMAND, ID_TRAY_EXIT, 0);
                });
            };
            dlg.DoModal();
            script.Join();
            EXPECT_TRUE(came);
            // The worker counts the requests of its run.
            EXPECT_EQ(requestsThen, run == 0 ? 1u : 0u) << "requests while the keyboard was there";
        }
        EXPECT_EQ(emu->LedBlock()[58], want) << "the device has the typed number";
    }
}

// Only the host shows and hides a hosted page: a command to end it (Enter's OK, Esc's Cancel) or a
// close that reaches it leaves it shown, whichever page interface it offers.
TEST_F(ShellTest, AHostedPageStaysShownWhenACommandWouldEndIt) {
    CWnd host;
    ASSERT_TRUE(host.CreateEx(0, "host", WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 300}, nullptr, 0));
    std::unique_ptr<IMacroPage> macro = make_hosted_page<RecMacroPage, IMacroPage>(&host);
    std::unique_ptr<IHomePage> home = make_hosted_page<RecHomePage, IHomePage>(&host);
    ASSERT_TRUE(macro && home);
    for (CWnd* page : {macro->Wnd(), home->Wnd()}) {
        page->ShowWindow(SW_SHOW);
        for (UINT cmd : {(UINT)IDOK, (UINT)IDCANCEL, (UINT)WM_CLOSE}) {
            if (cmd == WM_CLOSE)
                page->SendMessage(WM_CLOSE, 0, 0);
            else
                page->SendMessage(WM_COMMAND, cmd, 0);
            testing_support::Pump();
            EXPECT_TRUE(IsWindow(page->m_hWnd) && IsWindowVisible(page->m_hWnd))
                << (page == macro->Wnd() ? "macro page " : "home page ") << cmd;
        }
    }
    macro.reset();
    home.reset();
    host.DestroyWindow();
}

}  // namespace
