// The preferences page's update buttons: with local updates on, the firmware button asks when the
// device's firmware is due, starts the model's updater and ends the program only once the updater
// runs; with them off, a receiver is told to use the cable and a cable goes to the update thread;
// the driver button always goes to the update thread. Then the whole sequence in the running
// program: the exit runs after the page's command returned, the stores written.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "controls/msg_dlg.h"
#include "core/stores.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "shell/setting_kb_dlg.h"
#include "sim/scenario.h"
#include "tests/shell/prefs_fixture.h"
#include "tests/shell/update_fixture.h"

namespace {

using testing_support::Pump;

struct FakeDev : CHidDev {
    FakeDev(int32_t ver, bool receiver) {
        m_nVer = ver;
        m_bWireless = receiver ? LINK_RECEIVER : LINK_WIRED;
    }
};

enum class Updater { None, Script, Foreign };

void WriteUpdater(const testing_support::TempDir& dir, const std::string& folder, Updater kind) {
    if (kind == Updater::None) return;
    const std::string bytes = kind == Updater::Script ? std::string("#!/bin/sh\ntouch ran\n")
                                                      : std::string("MZ\x90\0#!/bin/sh\ntouch ran\n", 22);
    const std::string path = dir.Write(folder + "/Update.exe", bytes);
    ::chmod(path.c_str(), 0755);
}

TEST_F(PrefsTest, TheUpdateButtonsAskStartOrHandOnAsLocalUpdatesTheLinkAndTheServiceSay) {
    enum Button { Fw, Drv };
    constexpr Updater S = Updater::Script, N = Updater::None, F = Updater::Foreign;
    struct Case {
        const char* what;
        Button button;
        int byLocal;
        int32_t ver, need;
        bool receiver;
        Updater updater;
        bool service, busy, confirm;
        const char* skinned;  // the key of the one skinned box's text, or none
        const char* plain;    // the beginning of the one plain box's text, or none
        bool ends;            // the updater runs and the exit is posted
        int kind;             // the update thread's start, 0: none
    } cases[] = {
        // Local updates: asked when due, the link not asked; ended only once the updater runs.
        {"due on the cable", Fw, 1, 0x105, 0x9999, false, S, true, false, true, "tc_update1", nullptr, true, 0},
        {"due through a receiver", Fw, 1, 0x105, 0x105, true, S, false, false, true, "tc_update1", nullptr, true, 0},
        {"due, declined", Fw, 1, 0x105, 0x9999, false, S, true, false, false, "tc_update1", nullptr, false, 0},
        {"due, no updater", Fw, 1, 0x105, 0x9999, false, N, false, false, true, "tc_update1",
         "File is not exist: ", false, 0},
        {"due, another system's updater", Fw, 1, 0x105, 0x9999, true, F, true, false, true, "tc_update1",
         "No firmware updater for this system", false, 0},
        {"not due: newer firmware", Fw, 1, 0x106, 0x105, false, S, true, false, true, "tc_update3", nullptr, false, 0},
        // A version never read is unknown: no claim that it is the newest.
        {"not due: no version", Fw, 1, 0, 0x9999, true, S, false, false, true, "tc_update_unknown", nullptr, false, 0},
        // Without them: a receiver is told to use the cable, a cable goes to the update thread.
        {"receiver", Fw, 0, 0x105, 0x9999, true, S, true, false, true, "tc_update8", nullptr, false, 0},
        {"cable", Fw, 0, 0x105, 0x9999, false, S, true, false, true, nullptr, nullptr, false, UPDATE_KIND_FIRMWARE},
        {"cable, thread busy", Fw, 0, 0x105, 0x9999, false, S, true, true, true, nullptr, nullptr, false, 0},
        {"cable, no service", Fw, 0, 0x105, 0x9999, false, S, false, false, true, nullptr, nullptr, false, 0},
        // The driver button always goes to the update thread.
        {"driver, due", Drv, 1, 0x105, 0x9999, false, S, true, false, true, nullptr, nullptr, false,
         UPDATE_KIND_DRIVER},
        {"driver, receiver", Drv, 1, 0x105, 0x9999, true, S, true, false, true, nullptr, nullptr, false,
         UPDATE_KIND_DRIVER},
        {"driver, thread busy", Drv, 0, 0x105, 0x9999, false, S, true, true, true, nullptr, nullptr, false, 0},
        {"driver, no service", Drv, 1, 0x105, 0x9999, true, S, false, false, true, nullptr, nullptr, false, 0},
    };
    MainStandIn main;
    ASSERT_TRUE(main.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    g_pMainDlg = &main;
    ST_DEV kb = Record(DEV_TYPE_KEYBOARD);
    Open(kb);
    CPreferencesDlg& page = Page();
    ASSERT_TRUE(page.m_btnFwUpdate.m_hWnd && page.m_btnDriverUpdate.m_hWnd);
    std::atomic<bool> confirm{true};
    SkinnedBoxes skinned(&confirm);
    std::vector<std::string> unstarted;
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = base::Format("model%d", row++);
        WriteUpdater(dir_, folder, c.updater);
        kb.szPath = dir_.File(folder);
        kb.pHidDev = std::make_shared<FakeDev>(c.ver, c.receiver);
        kb.nFwVerNeedToUpdate = c.need;
        gVar.bUpdateByLocal = c.byLocal;
        confirm = c.confirm;
        std::vector<int> kinds;
        gPrefServices = ST_PREF_SERVICES{};
        if (c.service) {
            gPrefServices.updateBusy = [&c] { return c.busy; };
            gPrefServices.startUpdate = [&](CPreferencesDlg* p, ST_DEV* d, int kind, int automatic) {
                EXPECT_EQ(p, &page);
                EXPECT_EQ(d, &kb);
                EXPECT_EQ(automatic, 0);
                kinds.push_back(kind);
            };
        }
        fixtureBoxes_->Clear();
        main.exits = 0;
        const int logFrom = logs_.Size();
        Click(page, c.button == Fw ? page.m_btnFwUpdate : page.m_btnDriverUpdate);
        Pump();
        std::vector<std::string> want;
        if (c.skinned) want.push_back(get_ui_text(c.skinned));
        EXPECT_EQ(skinned.Take(), want);
        const std::vector<base::MessageRequest> plain = fixtureBoxes_->Messages();
        ASSERT_EQ(plain.size(), c.plain ? 1u : 0u);
        if (c.plain) {
            EXPECT_EQ(plain[0].text.rfind(c.plain, 0), 0u) << plain[0].text;
        }
        EXPECT_EQ(main.exits, c.ends ? 1 : 0);
        EXPECT_EQ(main.m_bExiting, 0);  // the exit itself runs once the command returned
        EXPECT_EQ(kinds, c.kind ? std::vector<int>{c.kind} : std::vector<int>{});
        if (c.button == Fw && c.byLocal) {
            EXPECT_GE(
                logs_.IndexOf(base::Format("Update by user click: pHidDev->m_nVer=%x, pDev->nFwVerNeedToUpdate=%x",
                                           (unsigned)c.ver, (unsigned)c.need),
                              logFrom),
                0);
        }
        if (c.ends) {
            EXPECT_TRUE(testing_support::WaitUntil([&] { return base::FileExists(kb.szPath + "/ran"); }, 5000));
        } else {
            unstarted.push_back(kb.szPath + "/ran");
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const std::string& marker : unstarted) EXPECT_FALSE(base::FileExists(marker)) << marker;
    gPrefServices = ST_PREF_SERVICES{};
    kb.pHidDev.reset();
    adv_.reset();
    setting_.reset();
    g_pMainDlg = nullptr;
    main.DestroyWindow();
}

// The running program with the sample keyboard Alder 104, whose definition asks for firmware up to
// 0x9999 and which answers with 0x0105, and local updates on.
class FirmwareButton : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        namespace fs = std::filesystem;
        const fs::path model = fs::path(dir_.path()) / "Dev/kb/Alder104";
        fs::create_directories(model.parent_path());
        fs::copy(szAppDir + "Dev/kb/Alder104", model, fs::copy_options::recursive);
        const std::string ini = (model / "KB.ini").string();
        std::string text = base::ReadFileText(ini).value_or("");
        const size_t at = text.find("FwVerNeedToUpdate=0\n");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 20, "FwVerNeedToUpdate=0x9999\n");
        fs::remove(ini);
        dir_.Write("Dev/kb/Alder104/KB.ini", text);
        folder_ = model.string();
        destroy_device_registry();
        scan_definition_folder(dir_.path() + "/Dev/kb/", DEV_TYPE_KEYBOARD);
        gVar.bUpdateByLocal = 1;
        const std::string scenario = dir_.Write(
            "s.ini", "[Alder 104]\nFamily=tarn_kb\nVID=0x1209\nPID=0x0001\nVersion=0x0105\nProtocol=24\nScreen=0\n");
        devices_ = sim::ReadScenario(scenario);
        ASSERT_EQ(devices_.size(), 1u);
        for (auto& i : devices_[0].interfaces) host_.Plug(i);
    }
    int WaitFor(const std::string& text, int from = 0) {
        for (int i = 0; i < 4000; ++i) {
            if (int at = logs_.IndexOf(text, from); at >= 0) return at;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "never logged: " << text;
        return -1;
    }
    // Starts the program, clicks the firmware button once Alder 104 is current and answers the
    // skinned boxes with OK. The program is ended through the tray's exit when it has not ended by
    // itself once stays() holds and the queue is drained. True when it ended by itself.
    bool RunAndClick(const std::function<bool()>& stays) {
        std::atomic<bool> confirm{true}, ended{false};
        SkinnedBoxes skinned(&confirm);
        base::Thread script;
        TestMain dlg;
        dlg.onInit = [&](TestMain* d) {
            script.Start([&, h = d->m_hWnd] {
                if (WaitFor("OnCurDevChanged: Alder 104, mode=USB") < 0) return;
                HWND page = nullptr, button = nullptr;
                ui::RunOnUiThread([&]() -> LRESULT {
                    gSetting.nSensitivity = 11;  // a preference the exit must write
                    for (ST_DEV* r : gDevList.list.Items<ST_DEV>())
                        if (r->szName == "Alder 104" && r->pSettingDlg)
                            if (CPreferencesDlg* p = r->pSettingDlg->Preferences()) {
                                page = p->m_hWnd;
                                button = p->m_btnFwUpdate.m_hWnd;
                            }
                    return 0;
                });
                if (button) ::PostMessage(page, WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), (LPARAM)button);
                for (int i = 0; button && i < 2000 && LogIndex("OnExit") < 0; ++i) {
                    if (stays && stays()) {
                        ui::WaitForQueueDrained(2000);
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                ended = LogIndex("OnExit") >= 0;
                if (!ended) ::PostMessage(h, WM_COMMAND, ID_TRAY_EXIT, 0);
            });
        };
        dlg.DoModal();
        script.Join();
        boxes_ = skinned.Take();
        return ended;
    }
    std::string folder_;
    std::vector<sim::SimDevice> devices_;
    std::vector<std::string> boxes_;
};

TEST_F(FirmwareButton, ConfirmedTheUpdaterRunsAndTheProgramEndsWithItsStoresWritten) {
    dir_.Write("Dev/kb/Alder104/Update.exe", "#!/bin/sh\npwd > ran.tmp\nmv ran.tmp ran\n");
    ::chmod((folder_ + "/Update.exe").c_str(), 0755);
    EXPECT_TRUE(RunAndClick(nullptr));
    EXPECT_EQ(boxes_, std::vector<std::string>{get_ui_text("tc_update1")});
    EXPECT_TRUE(Logged("Update by user click: pHidDev->m_nVer=105, pDev->nFwVerNeedToUpdate=9999"));
    ASSERT_TRUE(testing_support::WaitUntil([&] { return base::FileExists(folder_ + "/ran"); }, 5000));
    EXPECT_EQ(base::ReadFileText(folder_ + "/ran").value_or(""), folder_ + "\n");
    // The exit sequence ran whole: the preferences changed before the click are on the disk.
    default_gsetting(&gSetting);
    ASSERT_TRUE(load_gsetting());
    EXPECT_EQ(gSetting.nSensitivity, 11);
    EXPECT_TRUE(base::FileExists(szDataDir + "mac.dct"));
}

TEST_F(FirmwareButton, ConfirmedWithoutAnUpdaterTheBoxSaysWhyAndTheProgramStays) {
    const std::string box = "File is not exist: " + folder_ + "/Update.exe";
    EXPECT_FALSE(RunAndClick([&] { return fixtureBoxes_->Saw(box); }));
    EXPECT_EQ(boxes_, std::vector<std::string>{get_ui_text("tc_update1")});
    EXPECT_TRUE(fixtureBoxes_->Saw(box));
    EXPECT_TRUE(Logged("Update by user click: pHidDev->m_nVer=105"));
}

}  // namespace
