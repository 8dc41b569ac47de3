// Start-up rules and the exit sequence of the application object and the main dialog.
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "core/dev_helpers.h"
#include "core/macro.h"
#include "core/profile.h"
#include "core/stores.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/sync.h"
#include "platform/ui/input.h"
#include "sim/scenario.h"
#include "tests/shell/shell_fixture.h"
#include "tests/shell/update_fixture.h"
#include "tests/support/box_watch.h"
#include "tests/support/macro_store_fill.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/user_namespace.h"
#include "tests/support/waits.h"

namespace {

TEST_F(ShellTest, CommandLineTable) {
    struct Case {
        std::vector<std::string> args;
        int flag;
    } cases[] = {
        {{"quill"}, 0},       {{"quill", "-admin"}, 0}, {{"quill", "-ADMIN"}, 0},  {{"quill", "-Admin", "-s"}, 0},
        {{"quill", "-s"}, 1}, {{"quill", "foo"}, 1},    {{"quill", "-adminx"}, 1}, {{"quill", ""}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(read_start_args(c.args), c.flag) << c.args.size();
    EXPECT_TRUE(Logged("nArgs=1"));
    EXPECT_TRUE(Logged("nArgs=3"));
    EXPECT_TRUE(Logged("szArglist[1]=-s"));
}

TEST_F(ShellTest, EveryWindowTitledLikeTheProgramIsToldToShow) {
    struct Rec : CWnd {
        int shows = 0;
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m == WM_SHOWDRV) ++shows;
            return CWnd::WindowProc(m, w, l);
        }
    } a, b, other, empty;
    a.CreateEx(0, "Quill", WS_POPUP, {0, 0, 10, 10}, nullptr, 0);
    b.CreateEx(0, "QUILL", WS_POPUP, {0, 0, 10, 10}, nullptr, 0);
    other.CreateEx(0, "Quill 2", WS_POPUP, {0, 0, 10, 10}, nullptr, 0);
    empty.CreateEx(0, "", WS_POPUP, {0, 0, 10, 10}, nullptr, 0);
    EnumWindows([](HWND h) { return enum_windows_show_other(h, &theApp); });
    MSG m;
    while (PeekMessage(&m, PM_REMOVE)) DispatchMessage(&m);
    EXPECT_EQ(a.shows, 1);
    EXPECT_EQ(b.shows, 1);
    EXPECT_EQ(other.shows, 0);
    EXPECT_EQ(empty.shows, 0);
    EXPECT_TRUE(Logged("Send WM_SHOWDRV to(QUILL)"));
}

TEST_F(ShellTest, ExitRunsItsStepsInOrderSavesAndClosesThePopUpFirst) {
    std::vector<std::string> order;
    struct Popup : CWnd {
        std::vector<std::string>* order;
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m == WM_CLOSE) order->push_back("popup closed");
            return CWnd::WindowProc(m, w, l);
        }
    } popup;
    popup.order = &order;
    TestMain dlg;
    dlg.order = &order;
    dlg.onInit = [&](TestMain* d) {
        popup.CreateEx(0, "QuillMsgTopWindow", WS_POPUP | WS_VISIBLE, {0, 0, 50, 50}, d->m_hWnd, 0);
        d->PostMessage(WM_COMMAND, ID_TRAY_EXIT, 0);
    };
    dlg.DoModal();
    EXPECT_EQ(order,
              (std::vector<std::string>{"stores depth 1", "stop workers depth 1", "join depth 1", "popup closed",
                                        "lighting depth 1", "device threads depth 1", "settings windows depth 1"}));
    EXPECT_TRUE(base::FileExists(dir_.File("gSetting.dct")));
    EXPECT_FALSE(base::FileExists(dir_.File("Register.dct")));  // the account feature is off
    ASSERT_GE(LogIndex("OnExit"), 0);
    EXPECT_LT(LogIndex("OnExit"), LogIndex("DestroyWindow"));
    EXPECT_EQ(dlg.m_hWnd, nullptr);
}

TEST_F(ShellTest, ExitInsideAWorkersBoxEndsTheBoxFirstAndJoinsTheWorker) {
    UseWindowBoxes();
    testing_support::ExpectBox theExits([](HWND) {});  // the exit ends the box
    std::vector<std::string> order;
    std::atomic<int> answer{0};
    base::Thread worker;
    TestMain dlg;
    dlg.order = &order;
    dlg.onInit = [&](TestMain* d) {
        worker.Start([&] { answer = base::ShowMessage("Settings failed!", "Error", MB_OKCANCEL); });
        d->AddExitStep(ExitStep::JoinThreads, [&] { worker.Join(); });
        d->SetTimer(1, 20);
    };
    bool asked = false;
    dlg.onTimer = [&](TestMain* d) {
        // The tray menu's exit while the worker's box is open on top of the main window.
        if (!asked && FindWindow(nullptr, "Error")) {
            asked = true;
            d->PostMessage(WM_COMMAND, ID_TRAY_EXIT, 0);
        }
    };
    dlg.DoModal();
    EXPECT_TRUE(asked);
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_FALSE(worker.Joinable());
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), "stores depth 1");  // ran at the top level, not inside the box
    EXPECT_EQ(order.back(), "settings windows depth 1");
}

TEST_F(ShellTest, SessionEndRunsTheExitAndAHiddenStartShowsOnlyOnRequest) {
    theApp.m_bStartedWithArg = 1;
    std::vector<std::string> order;
    TestMain dlg;
    dlg.order = &order;
    bool hiddenAtFirst = false, shownAfter = false;
    dlg.onInit = [&](TestMain* d) { d->SetTimer(1, 10); };
    int ticks = 0;
    dlg.onTimer = [&](TestMain* d) {
        ++ticks;
        if (ticks == 1) {
            hiddenAtFirst = !IsWindowVisible(d->m_hWnd);
            d->ShowWindow(SW_SHOW);  // any other way to show it stays hidden
            d->PostMessage(WM_SHOWDRV, 0, 0);
        } else if (ticks == 2) {
            shownAfter = IsWindowVisible(d->m_hWnd);
            d->PostMessage(WM_QUERYENDSESSION, 0, 0);
        }
    };
    dlg.DoModal();
    EXPECT_TRUE(hiddenAtFirst);
    EXPECT_TRUE(shownAfter);
    EXPECT_TRUE(Logged("OnShowDrv: hWnd="));
    EXPECT_TRUE(Logged("OnExit"));
    EXPECT_EQ(order.size(), 6u);
}

}  // namespace

namespace {

TEST_F(ShellTest, TheWindowManagersCloseActsAsTheExitButtonCloseToTrayIncluded) {
    // With close-to-tray set, the exit button and Alt+F4 hide the window with a tray host and
    // minimise it without one, so it can still be reached; the program keeps running. Without the
    // preference Alt+F4 runs the exit sequence, which saves the stores.
    for (ui::TrayHost host : {ui::TrayHost::Recorded, ui::TrayHost::Absent}) {
        SCOPED_TRACE(ui::TrayHostName(host));
        ui::SetRecordedTrayHost(host);
        std::remove(dir_.File("gSetting.dct").c_str());
        std::vector<std::string> order;
        TestMain dlg;
        dlg.order = &order;
        bool hidden[2] = {}, iconic[2] = {}, ranEarly = false;
        int ticks = 0;
        auto restore = [](TestMain* d) {
            d->ShowWindow(SW_SHOWNORMAL);
            SetFocus(d->m_hWnd);
        };
        auto altF4 = [] {
            ui::InjectKeyVk(VK_MENU, true);
            ui::InjectKeyVk(VK_F4, true);
            ui::InjectKeyVk(VK_F4, false);
            ui::InjectKeyVk(VK_MENU, false);
        };
        dlg.onInit = [&](TestMain* d) {
            gSetting.bCloseToTray = 1;   // after the main dialog has read its stores
            d->ShowPage(PAGE_SETTINGS);  // the main window's own buttons, not the welcome page's
            d->SetTimer(1, 10);
        };
        dlg.onTimer = [&](TestMain* d) {
            ++ticks;
            if (ticks == 1) {
                ui::InjectMouseButton(d->m_hWnd, ui::MouseButton::Left, true, {1162, 24});
                ui::InjectMouseButton(d->m_hWnd, ui::MouseButton::Left, false, {1162, 24});
            } else if (ticks == 3) {
                hidden[0] = !IsWindowVisible(d->m_hWnd) && IsWindow(d->m_hWnd);
                iconic[0] = IsIconic(d->m_hWnd);
                restore(d);
                altF4();
            } else if (ticks == 5) {
                hidden[1] = !IsWindowVisible(d->m_hWnd) && IsWindow(d->m_hWnd);
                iconic[1] = IsIconic(d->m_hWnd);
                ranEarly = !order.empty();
                gSetting.bCloseToTray = 0;
                restore(d);
                altF4();
            }
        };
        dlg.DoModal();
        const bool withTray = host == ui::TrayHost::Recorded;
        for (int i : {0, 1}) {
            EXPECT_EQ(hidden[i], withTray) << i;
            EXPECT_EQ(iconic[i], !withTray) << i;
        }
        EXPECT_FALSE(ranEarly);
        EXPECT_EQ(order.size(), 6u);  // the whole exit sequence, once
        EXPECT_EQ(logs_.CountContaining("OnExit"), 1);
        EXPECT_TRUE(base::FileExists(dir_.File("gSetting.dct")));
        EXPECT_TRUE(Logged(withTray ? "Tray icon: recorded" : "Tray icon: no tray host"));
        logs_.Clear();
    }
    ui::SetRecordedTrayHost(ui::TrayHost::Recorded);
}

}  // namespace

namespace {

TEST_F(ShellTest, ExitFromInsideAModalPopUpClosesItThenRunsAtTheTopLevel) {
    std::vector<std::string> order;
    struct Popup : CDialog {
        std::vector<std::string>* order;
        HWND main;
        BOOL OnInitDialog() override {
            SetWindowText("QuillMsgTopWindow");
            ::PostMessage(main, WM_COMMAND, ID_TRAY_EXIT, 0);  // the tray menu's exit while the box is open
            return TRUE;
        }
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m == WM_CLOSE) order->push_back("popup closed depth " + std::to_string(ui::ModalDepth()));
            return CDialog::WindowProc(m, w, l);
        }
    };
    TestMain dlg;
    dlg.order = &order;
    INT_PTR popupResult = 0;
    bool opened = false;
    struct Runner : CWnd {
        std::function<void()> run;
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m == WM_USER + 50 && run) run();
            return CWnd::WindowProc(m, w, l);
        }
    } runner;
    dlg.onInit = [&](TestMain* d) {
        runner.CreateEx(0, "", WS_CHILD, {0, 0, 1, 1}, d->m_hWnd, 9);
        runner.run = [&, d] {
            opened = true;
            Popup p;
            p.order = &order;
            p.main = d->m_hWnd;
            p.m_hParent = d->m_hWnd;
            popupResult = p.DoModal();
            order.push_back("popup returned");
        };
        runner.PostMessage(WM_USER + 50, 0, 0);
    };
    dlg.DoModal();
    EXPECT_TRUE(opened);
    EXPECT_EQ(popupResult, IDCANCEL);
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], "popup closed depth 2");
    EXPECT_EQ(order[1], "popup returned");
    EXPECT_EQ(order[2], "stores depth 1");
    EXPECT_EQ(order.back(), "settings windows depth 1");
}

}  // namespace

TEST_F(ShellTest, TheStoresTheExitWritesAreReadAtStartFirst) {
    ST_GSETTING stored{};
    default_gsetting(&stored);
    stored.bCloseToTray = 1;
    stored.clrCustom[4] = RGB(9, 8, 7);
    dir_.Write("gSetting.dct", std::string((const char*)&stored, sizeof stored));
    memset(&gSetting, 0, sizeof gSetting);
    std::vector<std::string> order;
    TestMain dlg;
    dlg.order = &order;
    dlg.onInit = [&](TestMain* d) { d->PostMessage(WM_COMMAND, ID_TRAY_EXIT, 0); };
    dlg.DoModal();
    auto after = base::ReadFileBytes(dir_.File("gSetting.dct"));
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->size(), sizeof stored);
    EXPECT_EQ(memcmp(after->data(), &stored, sizeof stored), 0);  // the user's settings survive a run
}

namespace {

// The stores refused at the start are told in one box once the window is up, naming each; the
// saves of the exit that fail or are refused are told in a box before the end, which waits for
// it; the session's end asks nothing. The refused stores stand as they were.
TEST_F(ShellTest, RefusedStoresAreToldOnceTheWindowIsUpAndUnkeptOnesBeforeTheEnd) {
    gVar.EnableYun = 1;
    struct Case {
        const char* what;
        bool plant;                 // the three stores are a FIFO, a link to a device and a FIFO
        bool failWrites;            // every write fails
        bool sessionEnd;            // the exit is the session's end
        bool toldAtStart;           // a box names the refused stores
        bool toldAtExit;            // a box names the stores not kept
        bool emptied;               // a library of one macro stands, which is deleted before the exit
        bool failedBefore = false;  // a save of the settings failed during the run
    } cases[] = {
        {"refused at the start", true, false, false, true, true, false},
        {"every save fails", false, true, false, false, true, false},
        {"every macro deleted, every save fails", false, true, false, false, true, true},
        {"every save fails at the session's end", false, true, true, false, false, false},
        {"nothing refused, nothing fails", false, false, false, false, false, false},
        {"a save failed during the run, the exit's went through", false, false, false, false, false, false, true},
    };
    const std::vector<std::string> names = {dir_.File("mac.dct"), dir_.File("gSetting.dct"), dir_.File("Register.dct")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& n : names) std::filesystem::remove_all(n);
        take_refused_stores();
        take_stores_not_kept();
        if (c.plant) {
            ASSERT_EQ(::mkfifo(names[0].c_str(), 0600), 0);
            ASSERT_EQ(::symlink("/dev/zero", names[1].c_str()), 0);
            ASSERT_EQ(::mkfifo(names[2].c_str(), 0600), 0);
        }
        if (c.emptied) {
            create_macro_root();
            ST_MACRO macro{};
            ASSERT_TRUE(new_macro_data("kept", &macro));
            ASSERT_NE(add_macro_data(MACRO_ROOT_ID, &macro), nullptr);
            const std::vector<uint8_t> library = macro_store_bytes();
            free_macro_tree();
            dir_.Write("mac.dct", std::string(library.begin(), library.end()));
        }
        // The stores alone: the rest of the folder is the exit's to write.
        auto stores = [&] {
            return testing_support::SnapshotTree(dir_.path(), [](const std::string& rel) {
                return rel != "mac.dct" && rel != "gSetting.dct" && rel != "Register.dct";
            });
        };
        const auto before = stores();
        logs_.Clear();
        std::atomic<bool> confirm{true};
        std::vector<std::string> told;
        bool exitAsked = false;
        {
            SkinnedBoxes boxes(&confirm);
            TestMain dlg;
            dlg.onInit = [&](TestMain* d) { d->SetTimer(1, 10); };
            dlg.onTimer = [&](TestMain* d) {
                for (std::string& t : boxes.Take()) told.push_back(std::move(t));
                // The start's word was posted before any tick: once its box (when there is one) was
                // answered.
                if (exitAsked || FindWindow(nullptr, kMsgTopWindowTitle)) return;
                exitAsked = true;
                if (c.emptied) {
                    ASSERT_TRUE(g_pMacroRoot && g_pMacroRoot->pChildren);
                    std::vector<DWORD> ids;
                    for (CMacroNode* n : g_pMacroRoot->pChildren->Items<CMacroNode>()) ids.push_back(n->dwID);
                    EXPECT_EQ(ids.size(), 1u);
                    for (DWORD id : ids) delete_macro_node(id);
                    EXPECT_TRUE(macro_store_bytes().empty());
                }
                if (c.failedBefore) {
                    base::SetAtomicWriteFailAfterForTest(0);
                    EXPECT_FALSE(save_gsetting());
                }
                base::SetAtomicWriteFailAfterForTest(c.failWrites ? 0 : -1);
                d->PostMessage(c.sessionEnd ? WM_QUERYENDSESSION : WM_COMMAND, c.sessionEnd ? 0 : ID_TRAY_EXIT, 0);
            };
            dlg.DoModal();
            base::SetAtomicWriteFailAfterForTest(-1);
            testing_support::WaitUntil([&] { return !FindWindow(nullptr, kMsgTopWindowTitle); });
            for (std::string& t : boxes.Take()) told.push_back(std::move(t));
        }
        EXPECT_TRUE(exitAsked);
        // In the order the start reads them and the exit writes them; an empty library fails as
        // the others do.
        std::vector<std::string> want;
        if (c.toldAtStart) want.push_back(store_box_text("tc_store_refused", {names[1], names[2], names[0]}));
        if (c.toldAtExit) want.push_back(store_box_text("tc_store_not_kept", names));
        EXPECT_EQ(told, want);
        if (c.plant || c.failWrites) {
            EXPECT_EQ(stores(), before);
        }
        EXPECT_EQ(Logged("Not kept at exit"), c.toldAtExit || c.sessionEnd);
    }
    EXPECT_NE(store_box_text("tc_store_refused", names).find(names[2]), std::string::npos);
}

}  // namespace

namespace {

// A library that grew past what a start reads (whatever let it) is not written by the exit: the
// store read at the start stays byte for byte and the exit's box names it as not kept. One at the
// bound is written and told of nowhere.
TEST_F(ShellTest, TheExitWritesNoLibraryPastWhatAStartReadsAndSaysItIsNotKept) {
    const std::string store = dir_.File("mac.dct");
    for (const size_t over : {(size_t)0, sizeof(ST_MACRO_NODE)}) {
        SCOPED_TRACE(over ? "one folder past the bound" : "at the bound");
        create_macro_root();
        ST_MACRO macro{};
        ASSERT_TRUE(new_macro_data("kept", &macro));
        ASSERT_NE(add_macro_data(MACRO_ROOT_ID, &macro), nullptr);
        const std::vector<uint8_t> library = macro_store_bytes();
        free_macro_tree();
        dir_.Write("mac.dct", std::string(library.begin(), library.end()));
        take_refused_stores();
        take_stores_not_kept();
        logs_.Clear();
        std::atomic<bool> confirm{true};
        std::vector<std::string> told;
        bool exitAsked = false;
        {
            SkinnedBoxes boxes(&confirm);
            TestMain dlg;
            dlg.onInit = [&](TestMain* d) { d->SetTimer(1, 10); };
            dlg.onTimer = [&](TestMain* d) {
                for (std::string& t : boxes.Take()) told.push_back(std::move(t));
                if (exitAsked || FindWindow(nullptr, kMsgTopWindowTitle)) return;
                exitAsked = true;
                EXPECT_TRUE(testing_support::FillMacroStoreTo(MACRO_STORE_MAX_BYTES));
                if (over) {
                    EXPECT_NE(add_macro_folder(MACRO_ROOT_ID, "past"), nullptr);
                }
                d->PostMessage(WM_COMMAND, ID_TRAY_EXIT, 0);
            };
            dlg.DoModal();
            testing_support::WaitUntil([&] { return !FindWindow(nullptr, kMsgTopWindowTitle); });
            for (std::string& t : boxes.Take()) told.push_back(std::move(t));
        }
        EXPECT_TRUE(exitAsked);
        const auto after = base::ReadFileBytes(store, 2 * MACRO_STORE_MAX_BYTES);
        ASSERT_TRUE(after.has_value());
        if (over) {
            EXPECT_EQ(told, std::vector<std::string>{store_box_text("tc_store_not_kept", {store})});
            EXPECT_TRUE(*after == library) << after->size() << " bytes";
        } else {
            EXPECT_TRUE(told.empty()) << told.front();
            EXPECT_EQ(after->size(), MACRO_STORE_MAX_BYTES);
        }
        EXPECT_EQ(Logged("Not kept at exit"), over != 0);
    }
}

}  // namespace

namespace {

// A keyboard that arrives once the window is up: its profile store refused as its window reads it
// (a FIFO) is told then, in a box of its own naming it, and again at the exit as not kept; one
// read but whose folder the exit cannot write (read-only, to a user without the right to override
// it) is told at the exit alone. Either store stands as it was.
TEST_F(ShellTest, ADeviceArrivingLaterHasItsRefusedOrUnwritableProfileStoreTold) {
    if (testing_support::RanInOwnUserNamespace()) return;
    ST_DEV* alder = nullptr;
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->szName == "Alder 104") alder = d;
    ASSERT_NE(alder, nullptr);
    const std::string folder = get_dev_data_dir(alder), store = profile_store_path(alder);
    ASSERT_EQ(store, dir_.File("Alder 104/profile.dct"));
    struct Case {
        const char* what;
        bool fifo;      // else a store of no profile, its folder read-only at the exit
        bool toldLate;  // a box names it once it was read
    } cases[] = {
        {"a FIFO", true, true},
        {"a read-only folder at the exit", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(base::MakeDirs(folder, 0700));
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0);
        } else {
            dir_.Write("Alder 104/profile.dct", std::string(4, '\0'));
        }
        const auto before = testing_support::SnapshotTree(folder);
        std::vector<std::shared_ptr<hid::sim::SimInterface>> plugged;
        std::atomic<bool> confirm{true};
        std::vector<std::string> told;
        int step = 0;
        // A box that never comes fails the case rather than holding it.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        {
            SkinnedBoxes boxes(&confirm);
            TestMain dlg;
            dlg.onInit = [&](TestMain* d) { d->SetTimer(1, 10); };
            dlg.onTimer = [&](TestMain* d) {
                for (std::string& t : boxes.Take()) told.push_back(std::move(t));
                if (FindWindow(nullptr, kMsgTopWindowTitle)) return;
                if (step == 0) {
                    // The window is up and its start told nothing.
                    EXPECT_TRUE(told.empty());
                    for (auto& dev : sim::ReadScenario(testing_support::SourceDir() + "/sim/scenarios/all-samples.ini"))
                        if (dev.name == "Alder 104")
                            for (auto& i : dev.interfaces) {
                                host_.Plug(i);
                                plugged.push_back(i);
                            }
                    step = 1;
                } else if (step == 1 && alder->pSettingDlg &&
                           (!c.toldLate || !told.empty() || std::chrono::steady_clock::now() > giveUp)) {
                    step = 2;
                    if (!c.fifo) {
                        // The folder is the other user's and nobody may write it, the rest of the
                        // data folder theirs to write; the exit runs on this thread as that user.
                        EXPECT_EQ(std::system(("chown -R 65534:65534 '" + dir_.path() + "'").c_str()), 0);
                        EXPECT_EQ(::chmod(folder.c_str(), 0555), 0);
                        setfsuid(65534);
                        EXPECT_EQ(setfsuid(65534), 65534);
                    }
                    d->PostMessage(WM_COMMAND, ID_TRAY_EXIT, 0);
                }
            };
            dlg.DoModal();
            setfsuid(0);
            testing_support::WaitUntil([&] { return !FindWindow(nullptr, kMsgTopWindowTitle); });
            for (std::string& t : boxes.Take()) told.push_back(std::move(t));
        }
        for (auto& i : plugged) host_.Unplug(i.get());
        EXPECT_EQ(step, 2);
        std::vector<std::string> want;
        if (c.toldLate) want.push_back(store_box_text("tc_store_refused", {store}));
        want.push_back(store_box_text("tc_store_not_kept", {store}));
        EXPECT_EQ(told, want);
        ::chmod(folder.c_str(), 0700);
        EXPECT_EQ(testing_support::SnapshotTree(folder), before);
    }
}

}  // namespace

namespace {

constexpr const char* kRefusedText =
    "These files could not be read. Each is kept as it is, and changes to what it holds will not be kept: ";
constexpr const char* kReadInPartText =
    "These files could only be read up to a damaged part. What was read is used and will be saved over them; each "
    "file as it was is kept under the name given: ";

// A library of three macros damaged in one of its records: the start reads what comes before the
// damage and shows it, its box tells the store and the name its bytes are kept under (with the
// stores it refused, in the same box, their names ", " between); the exit writes what was read,
// and the copy holds the old bytes whole.
TEST_F(ShellTest, ALibraryReadOnlyInPartIsToldAtTheStartAndItsOldBytesAreKeptUnderTheToldName) {
    gVar.EnableYun = 1;
    const std::vector<uint8_t> library = testing_support::LibraryOfMacros({"one", "two", "three"});
    constexpr size_t kRecord = sizeof(ST_MACRO_NODE) + 104;
    ASSERT_EQ(library.size(), 3 * kRecord);
    const std::string store = dir_.File("mac.dct"), copy = store + ".damaged";
    const std::string gsetting = dir_.File("gSetting.dct"), reg = dir_.File("Register.dct");
    struct Case {
        const char* what;
        size_t flip;      // the byte flipped (past the end: the last 10 bytes cut off)
        size_t kept;      // the records read
        bool refusedToo;  // gSetting.dct and Register.dct are FIFOs
    } cases[] = {
        {"the first record's node", 0, 0, false},
        {"the second record's node", kRecord + 1, 1, false},
        {"the last record's macro", 2 * kRecord + sizeof(ST_MACRO_NODE), 2, false},
        {"the last record cut short", SIZE_MAX, 2, false},
        {"the second record, two stores refused beside it", kRecord + 3, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& n : {store, copy, gsetting, reg}) std::filesystem::remove_all(n);
        std::vector<uint8_t> damaged = library;
        if (c.flip == SIZE_MAX)
            damaged.resize(damaged.size() - 10);
        else
            damaged[c.flip] ^= 0x40;
        dir_.Write("mac.dct", std::string(damaged.begin(), damaged.end()));
        if (c.refusedToo) {
            ASSERT_EQ(::mkfifo(gsetting.c_str(), 0600), 0);
            ASSERT_EQ(::mkfifo(reg.c_str(), 0600), 0);
        }
        std::atomic<bool> confirm{true};
        std::vector<std::string> told, shown;
        bool exitAsked = false;
        {
            SkinnedBoxes boxes(&confirm);
            TestMain dlg;
            dlg.onInit = [&](TestMain* d) { d->SetTimer(1, 10); };
            dlg.onTimer = [&](TestMain* d) {
                for (std::string& t : boxes.Take()) told.push_back(std::move(t));
                if (exitAsked || FindWindow(nullptr, kMsgTopWindowTitle)) return;
                exitAsked = true;
                // What was read is shown and used.
                if (g_pMacroRoot && g_pMacroRoot->pChildren)
                    for (CMacroNode* n : g_pMacroRoot->pChildren->Items<CMacroNode>())
                        shown.push_back(macro_node_name(n));
                d->PostMessage(WM_COMMAND, ID_TRAY_EXIT, 0);
            };
            dlg.DoModal();
            testing_support::WaitUntil([&] { return !FindWindow(nullptr, kMsgTopWindowTitle); });
            for (std::string& t : boxes.Take()) told.push_back(std::move(t));
        }
        EXPECT_TRUE(exitAsked);
        const std::vector<std::string> names = {"one", "two", "three"};
        EXPECT_EQ(shown, std::vector<std::string>(names.begin(), names.begin() + c.kept));
        const std::string inPart = std::string(kReadInPartText) + store + " -> " + copy;
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.front(),
                  c.refusedToo ? std::string(kRefusedText) + gsetting + ", " + reg + "\n\n" + inPart : inPart);
        EXPECT_EQ(told.size(), c.refusedToo ? 2u : 1u) << "the exit tells the refused stores as not kept";
        const auto after = base::ReadFileBytes(store), old = base::ReadFileBytes(copy);
        ASSERT_TRUE(after && old);
        EXPECT_TRUE(*after == std::vector<uint8_t>(library.begin(), library.begin() + c.kept * kRecord))
            << after->size() << " bytes";
        EXPECT_TRUE(*old == damaged) << old->size() << " bytes";
    }
    for (const std::string& n : {gsetting, reg}) std::filesystem::remove_all(n);
}

// A store refused while the start's box shows (a receiver's device, arriving a little later) waits
// for that box's answer and comes in a box of its own: never a box over another.
TEST_F(ShellTest, AStoreRefusedWhileTheStartsBoxShowsIsToldOnceThatBoxIsAnswered) {
    ST_DEV* alder = nullptr;
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->szName == "Alder 104") alder = d;
    ASSERT_NE(alder, nullptr);
    const std::string gsetting = dir_.File("gSetting.dct"), profiles = profile_store_path(alder);
    ASSERT_TRUE(base::MakeDirs(get_dev_data_dir(alder), 0700));
    ASSERT_EQ(::mkfifo(gsetting.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(profiles.c_str(), 0600), 0);
    // The device's store is refused and its word posted before this message is handled.
    constexpr UINT kAfterDevice = WM_APP + 900;
    struct Main : TestMain {
        std::function<void()> afterDevice;
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m == kAfterDevice && afterDevice) afterDevice();
            return TestMain::WindowProc(m, w, l);
        }
    };
    std::vector<std::pair<HWND, std::string>> boxes;
    bool overBox = false;
    testing_support::ExpectBox watch([&](HWND h) {
        CMsgDlg* box = testing_support::MsgBoxOf(h);
        if (!box) return;
        for (const auto& [other, text] : boxes)
            if (IsWindow(other) && IsWindowVisible(other)) overBox = true;
        boxes.emplace_back(h, box->m_strText);
        // The first stays until the device's store was read; the others are answered at once.
        if (boxes.size() > 1) ::PostMessage(h, WM_COMMAND, IDOK, 0);
    });
    std::vector<std::shared_ptr<hid::sim::SimInterface>> plugged;
    int step = 0;
    {
        Main dlg;
        dlg.afterDevice = [&] { ::PostMessage(boxes.front().first, WM_COMMAND, IDOK, 0); };
        dlg.onInit = [&](TestMain* d) { d->SetTimer(1, 10); };
        dlg.onTimer = [&](TestMain* d) {
            if (step == 0 && boxes.size() == 1) {
                for (auto& dev : sim::ReadScenario(testing_support::SourceDir() + "/sim/scenarios/all-samples.ini"))
                    if (dev.name == "Alder 104")
                        for (auto& i : dev.interfaces) {
                            host_.Plug(i);
                            plugged.push_back(i);
                        }
                step = 1;
            } else if (step == 1 && alder->pSettingDlg) {
                step = 2;
                d->PostMessage(kAfterDevice, 0, 0);
            } else if (step == 2 && boxes.size() >= 2 && !FindWindow(nullptr, kMsgTopWindowTitle)) {
                step = 3;
                d->PostMessage(WM_COMMAND, ID_TRAY_EXIT, 0);
            }
        };
        dlg.DoModal();
        testing_support::WaitUntil([&] { return !FindWindow(nullptr, kMsgTopWindowTitle); });
    }
    for (auto& i : plugged) host_.Unplug(i.get());
    EXPECT_EQ(step, 3);
    EXPECT_FALSE(overBox) << "a box opened over the start's";
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].second, kRefusedText + gsetting);
    EXPECT_EQ(boxes[1].second, kRefusedText + profiles);
}

}  // namespace
