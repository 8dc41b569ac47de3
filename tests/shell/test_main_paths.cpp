// The main window's own paths: a program folder without the main picture ends the start with its
// box, a missing wait animation is told, the home link opens the desktop's opener and any other
// click drags the window, the battery text, the user button's log-on, the reset declined or with
// the rotating wait, and the start that keeps unconnected models (Suwnd).
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "controls/skin_list.h"
#include "controls/ui_helpers.h"
#include "controls/wait_dlg.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "device/apply_worker.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/sync.h"
#include "platform/base/text.h"
#include "platform/ui/bitmap.h"
#include "shell/dev_ico_dlg.h"
#include "shell/power_dlg.h"
#include "shell/preferences_dlg.h"
#include "shell/setting_dlg.h"
#include "shell/welcom_dlg.h"
#include "sim/scenario.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/waits.h"

namespace {

namespace fs = std::filesystem;

class MainPaths : public ShellTest {
protected:
    // A program folder of links to the build's, without the named skins.
    std::string ProgramFolderWithout(const std::set<std::string>& skins) {
        const fs::path from = QUILL_PROGRAM_FOLDER, to = fs::path(dir_.path()) / "app";
        fs::create_directories(to / "skins");
        for (const fs::directory_entry& e : fs::directory_iterator(from))
            if (e.path().filename() != "skins") fs::create_symlink(e.path(), to / e.path().filename());
        for (const fs::directory_entry& e : fs::directory_iterator(from / "skins"))
            if (!skins.count(e.path().filename().string()))
                fs::create_symlink(e.path(), to / "skins" / e.path().filename());
        return to.string() + "/";
    }
    // Runs the program; fn runs on its UI thread once the program's loop runs, then the program is
    // ended through the tray's exit.
    void Run(const std::function<void(TestMain*)>& fn) {
        ui::RefuseCrossThreadCalls(false);  // as a fresh start has it after an earlier run's exit
        base::Thread script;
        TestMain dlg;
        dlg.onInit = [&](TestMain* d) {
            script.Start([&, d, h = d->m_hWnd] {
                ui::WaitForQueueDrained(2000);
                ui::RunOnUiThread([&]() -> LRESULT {
                    if (fn) fn(d);
                    return 0;
                });
                ::PostMessage(h, WM_COMMAND, ID_TRAY_EXIT, 0);
            });
        };
        dlg.DoModal();
        script.Join();
    }
    int WaitFor(const std::string& text, int from = 0) {
        for (int i = 0; i < 4000; ++i) {
            if (int at = logs_.IndexOf(text, from); at >= 0) return at;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "never logged: " << text;
        return -1;
    }
    void PlugSample(const std::string& name) {
        for (auto& d : sim::ReadScenario(testing_support::SourceDir() + "/sim/scenarios/all-samples.ini"))
            if (d.name == name)
                for (auto& i : d.interfaces) host_.Plug(i);
    }
};

TEST_F(MainPaths, WithoutTheMainPictureTheStartEndsWithItsBox) {
    szAppDir = ProgramFolderWithout({"main_nr.png"});
    bool pages = true;
    TestMain dlg;
    dlg.onInit = [&](TestMain* d) { pages = d->m_pWelcomDlg || d->m_pDevIcoDlg || d->m_pMainImg; };
    // Nobody ends it: the close the failed start posted does.
    dlg.DoModal();
    EXPECT_FALSE(pages);
    const std::vector<base::MessageRequest> boxes = fixtureBoxes_->Messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Load skins failed.");
    EXPECT_EQ(boxes[0].title, "Error");
    // Nothing after the skins ran: no device was announced, no tray icon added.
    EXPECT_FALSE(Logged("OnNewDevice"));
    EXPECT_FALSE(Logged("Tray icon"));
}

// The window's picture is as large as the window. Without a device (the welcome page covers the
// window) the window holds none of it, and no picture of its size is cached; with a device it
// keeps the header's rows (which it and the device strip paint from), the first settings window
// gets the picture under the page area, and the header shows as the picture has it.
TEST_F(MainPaths, WithoutADeviceTheWindowHoldsNoPartOfItsPicture) {
    const ui::Bitmap picture = load_skin_image("main_nr.png");
    ASSERT_EQ(picture.Width(), 1190);
    const int w = picture.Width(), h = picture.Height();
    auto cached = [](const char* name) {
        for (ST_SKINENTRY* e : gSkinList.m_list.Items<ST_SKINENTRY>())
            if (base::EqualsNoCase(base::Utf16ToUtf8(e->name), name)) return true;
        return false;
    };
    struct Seen {
        bool welcome = false, header = true, pageBkg = true, cached = true;
    } idle;
    Run([&](TestMain* d) {
        idle.welcome = d->m_pWelcomDlg && IsWindowVisible(d->m_pWelcomDlg->m_hWnd);
        idle.header = d->m_pMainImg != nullptr;
        idle.pageBkg = d->m_pPageBkgImg != nullptr;
        idle.cached = cached("main_nr.png") || cached("macro_nr.png");
    });
    EXPECT_TRUE(idle.welcome);
    EXPECT_FALSE(idle.header);
    EXPECT_FALSE(idle.pageBkg);
    EXPECT_FALSE(idle.cached);

    PlugSample("Alder 104");
    ui::RefuseCrossThreadCalls(false);  // as a fresh start has it after the run above
    bool background = false, header = false;
    int differ = -1;
    base::Thread script;
    TestMain dlg;
    dlg.onInit = [&](TestMain* d) {
        script.Start([&, d, hw = d->m_hWnd] {
            if (WaitFor("OnCurDevChanged: Alder 104") >= 0) {
                ui::WaitForQueueDrained(2000);
                ui::RunOnUiThread([&]() -> LRESULT {
                    const CSettingDlg* s = d->m_pSettingDlg;
                    background = s && s->m_pBkgImage && *s->m_pBkgImage == picture.Cut(RECT{0, MAIN_HEADER_H, w, h});
                    header = d->m_pMainImg && *d->m_pMainImg == picture.Cut(RECT{0, 0, w, MAIN_HEADER_H}) &&
                             d->m_pDevIcoDlg && d->m_pDevIcoDlg->m_pBkImage == d->m_pMainImg.get();
                    // The header between the device strip and the battery holds no control.
                    d->UpdateWindow();
                    const ui::Bitmap px = ui::ReadWindowPixels(hw);
                    differ = 0;
                    for (int y = 0; y < MAIN_HEADER_H - 1; ++y)
                        for (int x = MAIN_STRIP.right + 80; x < MAIN_BATTERY.left - 20; ++x)
                            differ += (px.GetPixel(x, y) & 0xFFFFFF) != (picture.GetPixel(x, y) & 0xFFFFFF);
                    return 0;
                });
            }
            ::PostMessage(hw, WM_COMMAND, ID_TRAY_EXIT, 0);
        });
    };
    dlg.DoModal();
    script.Join();
    EXPECT_TRUE(background);
    EXPECT_TRUE(header);
    EXPECT_EQ(differ, 0);
}

TEST_F(MainPaths, AMissingWaitAnimationIsToldOnlyWhenTheRotatingWaitIsOn) {
    const std::string without = ProgramFolderWithout({"wait.gif"});
    struct Case {
        int rotating;
        bool gif, told;
    } cases[] = {{1, false, true}, {1, true, false}, {0, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotating * 10 + c.gif);
        szAppDir = c.gif ? std::string(QUILL_PROGRAM_FOLDER) + "/" : without;
        gVar.Rotating = c.rotating;
        fixtureBoxes_->Clear();
        bool started = false;
        Run([&](TestMain* d) { started = d->m_pWelcomDlg != nullptr; });
        EXPECT_TRUE(started);  // the program goes on either way
        EXPECT_EQ(fixtureBoxes_->Saw("wait.gif not found"), c.told);
    }
    gVar.Rotating = 0;
}

TEST_F(MainPaths, TheHomeLinkOpensTheDesktopsOpenerAndAnyOtherClickDragsTheWindow) {
    // The desktop's opener stands in a PATH of the test's own and writes down what it was given.
    const std::string bin = dir_.path() + "/bin", got = dir_.path() + "/opened";
    const std::string opener =
        dir_.Write("bin/xdg-open", "#!/bin/sh\necho \"$@\" > " + got + ".tmp\n/bin/mv " + got + ".tmp " + got + "\n");
    ::chmod(opener.c_str(), 0755);
    testing_support::ScopedEnv path("PATH", bin.c_str());
    gVar.rcHomePageBtn = RECT{900, 40, 1000, 60};
    struct DragMain : TestMain {
        std::vector<std::pair<WPARAM, LPARAM>> drags;
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m == WM_NCLBUTTONDOWN) {
                drags.emplace_back(w, l);
                return 0;
            }
            return TestMain::WindowProc(m, w, l);
        }
    } dlg;
    struct Click {
        const char* web;
        POINT at;
    } clicks[] = {
        {"https://quill.invalid/home", {950, 50}},  // opened
        {"mailto:someone", {950, 50}},              // not a web address: nothing opens
        {"https://quill.invalid/home", {300, 20}},  // outside the link: a drag
    };
    dlg.onInit = [&](TestMain* d) {
        for (const Click& c : clicks) {
            ASSERT_TRUE(
                ui_text_document().SetDoc(std::string("<root><config><tc_web>") + c.web + "</tc_web></config></root>"));
            load_ui_texts();
            d->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.at.x, c.at.y));
        }
        d->PostMessage(WM_COMMAND, ID_TRAY_EXIT, 0);
    };
    dlg.DoModal();
    ASSERT_TRUE(testing_support::WaitUntil([&] { return base::FileExists(got); }, 5000));
    EXPECT_EQ(base::ReadFileText(got).value_or(""), "https://quill.invalid/home\n");
    EXPECT_TRUE(Logged("OnLButtonDown: not a web address: mailto:someone"));
    ASSERT_EQ(dlg.drags.size(), 1u);
    EXPECT_EQ(dlg.drags[0].first, (WPARAM)HTCAPTION);
    EXPECT_EQ(dlg.drags[0].second, MAKELPARAM(300, 20));

    // Without an opener in PATH the click is logged and nothing runs.
    ::unlink(opener.c_str());
    TestMain bare;
    bare.onInit = [&](TestMain* d) {
        ASSERT_TRUE(ui_text_document().SetDoc("<root><config><tc_web>http://quill.invalid/</tc_web></config></root>"));
        load_ui_texts();
        d->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(950, 50));
        d->PostMessage(WM_COMMAND, ID_TRAY_EXIT, 0);
    };
    bare.DoModal();
    EXPECT_TRUE(Logged("OnLButtonDown: no program opens http://quill.invalid/"));
    ui_text_document().SetDoc("<root><config/></root>");
    load_ui_texts();
}

TEST_F(MainPaths, TheBatteryTextShowsTheLevelOnlyWhereTheDefinitionAsksAndAWindowIsCurrent) {
    gVar.clrTxtColor = RGB(255, 0, 255);
    ST_DEV record;
    record.szName = "Board";
    record.nDevType = DEV_TYPE_KEYBOARD;
    record.pVar = new_dev_var();
    record.pVar->ShowPower = 1;
    CSettingDlg window;  // the current settings window; the text asks only that one exists
    struct Case {
        const char* what;
        int showText, level;
        bool window, shown, text;
    } cases[] = {
        {"battery hidden", 1, 57, true, false, false},
        {"text asked for", 1, 57, true, true, true},
        {"another level", 1, 58, true, true, true},
        {"definition without the text", 0, 57, true, true, false},
        {"no current settings window", 1, 57, false, true, false},
    };
    std::vector<ui::Bitmap> areas;
    Run([&](TestMain* d) {
        ASSERT_NE(d->m_pPowerDlg, nullptr);
        const RECT t = d->m_rcPowerText;
        ASSERT_GT(t.right - t.left, 0);
        gDevList.pCurDev = &record;
        d->ShowWelcome(false);  // the header with the battery, as over a device's window
        for (const Case& c : cases) {
            record.pVar->ShowPowerText = c.showText;
            record.nPower = c.level;
            d->m_pSettingDlg = c.window ? &window : nullptr;
            if (c.shown)
                d->ShowPower(c.level, 0);
            else
                d->HideBattery();
            d->Invalidate(FALSE);
            d->UpdateWindow();
            const ui::Bitmap px = ui::ReadWindowPixels(d->m_hWnd);
            ui::Bitmap area(t.right - t.left, t.bottom - t.top, 0);
            for (int y = t.top; y < t.bottom; ++y)
                for (int x = t.left; x < t.right; ++x) area.SetPixel(x - t.left, y - t.top, px.GetPixel(x, y));
            areas.push_back(std::move(area));
        }
        d->m_pSettingDlg = nullptr;
        gDevList.pCurDev = nullptr;
    });
    ASSERT_EQ(areas.size(), std::size(cases));
    // Without the text the area shows the header picture as with the battery hidden.
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(!(areas[i] == areas[0]), cases[i].text) << cases[i].what;
    EXPECT_FALSE(areas[1] == areas[2]);  // the level is written, not a fixed mark
}

TEST_F(MainPaths, TheUserButtonLogsOnWhenNobodyIsAndShowsTheHomePageWhenLoggedOn) {
    gVar.EnableYun = 1;
    gRegister = ST_REGISTER{};
    std::snprintf(gRegister.szUser, sizeof gRegister.szUser, "%s", "robin");
    const ST_PAGE_FACTORIES saved = gPageFactories;
    std::vector<CWnd*> owners;
    int answer = IDCANCEL;
    gPageFactories.run_logon_dialog = [&](CWnd* owner) {
        owners.push_back(owner);
        return answer;
    };
    struct Step {
        bool welcome;
        int answer;
        size_t asked;
        int logon, page;
        const char* caption;  // null: the log-on text
    } steps[] = {
        {true, IDOK, 0, 0, 0, nullptr},               // the welcome page swallows the click
        {false, IDCANCEL, 1, 0, 0, nullptr},          // cancelled: nobody logged on
        {false, IDOK, 2, 1, 0, "robin"},              // logged on: the name on the button
        {false, IDCANCEL, 2, 1, PAGE_HOME, "robin"},  // logged on: the home page
    };
    Run([&](TestMain* d) {
        ASSERT_TRUE(d->m_bHasUserBtn);
        // The battery's text stands clear of the user button, which would cover it.
        RECT both;
        const RECT user = get_rect_in_parent(d->m_btnUser.m_hWnd, nullptr, d->m_hWnd);
        EXPECT_GT(d->m_rcPowerText.right - d->m_rcPowerText.left, 0);
        EXPECT_FALSE(IntersectRect(&both, d->m_rcPowerText, user));
        for (const Step& s : steps) {
            SCOPED_TRACE(s.asked);
            d->ShowWelcome(s.welcome);
            d->m_nCurPage = 0;
            answer = s.answer;
            d->SendMessage(WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), (LPARAM)d->m_btnUser.m_hWnd);
            EXPECT_EQ(owners.size(), s.asked);
            EXPECT_EQ(gRegister.bLogon, s.logon);
            EXPECT_EQ(d->m_nCurPage, s.page);
            EXPECT_EQ(d->m_btnUser.m_strText, s.caption ? std::string(s.caption) : get_ui_text("tc_yun12"));
        }
        if (!owners.empty()) {
            EXPECT_EQ(owners[0], static_cast<CWnd*>(d));
        }
    });
    gPageFactories = saved;
    gRegister = ST_REGISTER{};
}

TEST_F(MainPaths, AResetDeclinedChangesNothingAndWithTheRotatingWaitWaitsForTheApply) {
    base::ScopedVirtualClock clock;
    PlugSample("Alder 104");
    gVar.Rotating = 1;
    struct Step {
        int answer;
        bool applied;
    } steps[] = {{IDCANCEL, false}, {IDOK, true}};
    struct Seen {
        bool asked = false, rotating = false, closeToTray = false, tapKept = false;
        int defaults = -1, apply = -1;
    } seen[2];
    // The whole profile and the defaults of the preferences, with the wait window.
    const std::string applyLine = base::Format("nFlag=0x%x,", 0x100FFu | APPLY_WITH_PROGRESS);
    std::optional<base::RecordingMessageSink> boxes;
    base::Thread script;
    TestMain dlg;
    dlg.onInit = [&](TestMain* d) {
        script.Start([&, d, h = d->m_hWnd] {
            if (WaitFor("OnCurDevChanged: Alder 104, mode=USB") < 0) return;
            for (int n = 0; n < 2; ++n) {
                const Step& s = steps[n];
                const int from = logs_.Size();
                HWND page = nullptr, reset = nullptr;
                ui::RunOnUiThread([&]() -> LRESULT {
                    boxes.emplace(s.answer);
                    CSettingDlg* w = d->m_pSettingDlg;
                    CPreferencesDlg* p = w ? w->Preferences() : nullptr;
                    if (!p || !w->GetCurProfile()) return 0;
                    gSetting.bCloseToTray = 1;
                    w->GetCurProfile()->kb.nTapTime = 99;
                    page = p->m_hWnd;
                    reset = p->m_btnReset.m_hWnd;
                    return 0;
                });
                if (!reset) break;
                ::PostMessage(page, WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), (LPARAM)reset);
                for (int i = 0; i < 2000 && !boxes->Saw(get_ui_text("tc_msg17")); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                // Accepted, the wait window stands until the worker's done event; then it goes.
                for (int i = 0; s.applied && i < 2000 && !seen[n].rotating; ++i) {
                    ui::RunOnUiThread([&]() -> LRESULT {
                        EnumWindows([&](HWND w) {
                            if (dynamic_cast<CRotatingDlg*>(CWnd::FromHandle(w)) && IsWindowVisible(w))
                                seen[n].rotating = true;
                            return TRUE;
                        });
                        return 0;
                    });
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (s.applied) WaitFor(applyLine, from);
                ui::WaitForQueueDrained(2000);
                ui::RunOnUiThread([&]() -> LRESULT {
                    seen[n].asked = boxes->Saw(get_ui_text("tc_msg17"));
                    seen[n].closeToTray = gSetting.bCloseToTray != 0;
                    if (CSettingDlg* w = d->m_pSettingDlg; w && w->GetCurProfile())
                        seen[n].tapKept = w->GetCurProfile()->kb.nTapTime == 99;
                    // The rotating wait stands in for the box that waits for the apply.
                    if (boxes->Saw(get_ui_text("tc_msg52"))) seen[n].asked = false;
                    seen[n].defaults = logs_.IndexOf("pVar->nDefLedIndex=", from);
                    seen[n].apply = std::max(logs_.IndexOf(applyLine, from), logs_.IndexOf("nFlag=0x100ff,", from));
                    return 0;
                });
            }
            ::PostMessage(h, WM_COMMAND, ID_TRAY_EXIT, 0);
        });
    };
    dlg.DoModal();
    script.Join();
    gVar.Rotating = 0;
    for (int n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const bool applied = steps[n].applied;
        EXPECT_TRUE(seen[n].asked);
        EXPECT_EQ(seen[n].defaults >= 0, applied);
        EXPECT_EQ(seen[n].apply >= 0, applied);
        // The defaults replace the preferences and the profile only when accepted.
        EXPECT_EQ(seen[n].closeToTray, !applied);
        EXPECT_EQ(seen[n].tapKept, !applied);
        EXPECT_EQ(seen[n].rotating, applied);
    }
}

TEST_F(MainPaths, SuwndKeepsEveryModelWithoutHardwareAndTheFirstIsCurrent) {
    base::ScopedVirtualClock clock;
    gVar.Suwnd = 1;
    std::vector<std::string> names;
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>()) names.push_back(d->szName);
    ASSERT_FALSE(names.empty());
    int windows = 0;
    std::string current;
    bool welcome = true;
    base::Thread script;
    TestMain dlg;
    dlg.onInit = [&](TestMain* d) {
        script.Start([&, d, h = d->m_hWnd] {
            WaitFor("OnCurDevChanged: " + names[0]);
            ui::WaitForQueueDrained(2000);
            ui::RunOnUiThread([&]() -> LRESULT {
                for (ST_DEV* r : gDevList.list.Items<ST_DEV>()) windows += r->pSettingDlg ? 1 : 0;
                current = gDevList.pCurDev ? gDevList.pCurDev->szName : "";
                welcome = d->m_pWelcomDlg && IsWindowVisible(d->m_pWelcomDlg->m_hWnd);
                return 0;
            });
            ::PostMessage(h, WM_COMMAND, ID_TRAY_EXIT, 0);
        });
    };
    dlg.DoModal();
    script.Join();
    gVar.Suwnd = 0;
    EXPECT_TRUE(Logged(base::Format("OnInitDialog: nDevNum=%d, Suwnd=1", (int)names.size())));
    EXPECT_EQ(windows, (int)names.size());  // every model, though none is connected
    EXPECT_EQ(current, names[0]);
    EXPECT_FALSE(welcome);
    EXPECT_FALSE(Logged("show welcome"));
}

}  // namespace
