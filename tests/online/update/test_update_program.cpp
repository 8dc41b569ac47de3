// The update check in the running main window: the automatic check of a keyboard that becomes
// current badges its settings window, and the exit cancels a check still waiting on the server
// and joins it.
#include <string>

#include "online/update.h"
#include "platform/net/tcp.h"
#include "shell/preferences_dlg.h"
#include "shell/setting_kb_dlg.h"
#include "sim/scenario.h"
#include "tests/online/update/web_stub.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/waits.h"

namespace {

using update_tests::Ok;
using update_tests::Reply;
using update_tests::WebStub;

class UpdateInTheProgram : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        gVar.szUpdateDir = "quill";
        gVar.Ver = 0x100;
        cfgUPD = ST_UPDCFG{};
        install_update_services();
        for (auto& d : sim::ReadScenario(testing_support::SourceDir() + "/sim/scenarios/all-samples.ini"))
            if (d.name == "Alder 104")
                for (auto& i : d.interfaces) host_.Plug(i);
    }
    void TearDown() override {
        gPrefServices = ST_PREF_SERVICES{};
        set_update_server_for_test(nullptr);
        cfgUPD = ST_UPDCFG{};
        net::ResumeAfterCancel();
        ShellTest::TearDown();
    }
    static ST_DEV* Alder() {
        for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
            if (d->szName == "Alder 104") return d;
        return nullptr;
    }
    // Runs the main window with the automatic check on; script runs on a thread of its own once
    // the window is up, and the tray's exit ends the program after it.
    void RunProgram(const std::function<void()>& script) {
        base::Thread thread;
        TestMain dlg;
        dlg.onInit = [&](TestMain* d) {
            gSetting.bAutoUpdate = 1;
            thread.Start([&, h = d->m_hWnd] {
                script();
                ::PostMessage(h, WM_COMMAND, ID_TRAY_EXIT, 0);
            });
        };
        dlg.DoModal();
        thread.Join();
    }
};

TEST_F(UpdateInTheProgram, TheAutomaticCheckBadgesTheKeyboardWindow) {
    WebStub web([](const std::string& target) {
        return target == "/update/quill/update_version.xml"
                   ? Ok("<update><drv version=\"0x101\" file=\"quill-setup.bin\"/></update>")
                   : update_tests::Status(404);
    });
    const std::string server = web.Address();
    set_update_server_for_test(&server);
    bool badged = false;
    RunProgram([&] {
        badged = testing_support::WaitUntil(
            [&] {
                bool shown = false;
                ui::RunOnUiThread([&]() -> LRESULT {
                    ST_DEV* alder = Alder();
                    auto* w = alder ? dynamic_cast<CSettingKBDlg*>(alder->pSettingDlg) : nullptr;
                    shown = w && w->m_btnNavi[NAVI1].m_bShowIcon;
                    return 0;
                });
                return shown;
            },
            20000);
    });
    EXPECT_TRUE(badged);
    EXPECT_TRUE(Logged("UpdateThread Start, UpdateType=3, UpdatByUserClick=0...."));
    EXPECT_TRUE(Logged("Driver need to update"));
    EXPECT_EQ(web.Targets().size(), 1u);  // the description only: an automatic check downloads nothing
    EXPECT_TRUE(fixtureBoxes_->Messages().empty());
}

TEST_F(UpdateInTheProgram, TheExitEndsACheckWaitingOnTheServer) {
    WebStub web([](const std::string&) { return Reply{{}, true}; });
    const std::string server = web.Address();
    set_update_server_for_test(&server);
    testing_support::ScopedEnv slow("QUILL_NET_TIMEOUT_MS", "60000");
    RunProgram([&] { testing_support::WaitUntil([&] { return web.Targets().size() == 1; }, 20000); });
    EXPECT_EQ(web.Targets().size(), 1u);
    EXPECT_FALSE(update_busy());
    // Cancelled by the exit, not timed out.
    EXPECT_TRUE(Logged("Download Err=0x80004004"));
}

}  // namespace
