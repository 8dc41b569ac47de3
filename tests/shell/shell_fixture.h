// The main dialog's test fixture: headless windows, the log recorded, every box recorded and
// answered at once (a box nobody answers would hold the test), a data folder of its own, the
// sample keyboards' definitions of the program folder (beside their generated key and lighting
// pictures) and a simulated HID host (empty until a test plugs devices).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/devlist.h"
#include "device/discovery.h"
#include "platform/base/msgbox.h"
#include "platform/hid/hid.h"
#include "platform/hid/sim/sim_host.h"
#include "platform/ui/ui.h"
#include "shell/quill_app.h"
#include "shell/quill_dlg.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("FONTCONFIG_FILE", QUILL_UI_TEST_DIR "/fonts.conf", 1);
        ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
        fixtureBoxes_.emplace();  // after the window layer's own box
        gVar = ST_GVAR{};
        gVar.Title = "Quill";
        szDataDir = dir_.path() + "/";
        // The start-up entry the settings windows keep in step is the test's own.
        setenv("XDG_CONFIG_HOME", (dir_.path() + "/config").c_str(), 1);
        // What an update downloads goes beside the test's data folder.
        setenv("XDG_CACHE_HOME", (dir_.path() + "/cache").c_str(), 1);
        szAppDir = std::string(QUILL_PROGRAM_FOLDER) + "/";  // the texts and the skins
        theApp.m_bStartedWithArg = 0;
        // The sample keyboards' definitions, and a simulated host with nothing plugged in.
        destroy_device_registry();
        reset_discovery_state();
        gVar.szOnlyShow.clear();
        scan_definition_folder(szAppDir + "Dev/kb/", DEV_TYPE_KEYBOARD);
        hid::SetBackend(&host_);
    }
    void TearDown() override {
        destroy_device_registry();
        reset_discovery_state();
        hid::SetBackend(nullptr);
        host_.Clear();
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_CACHE_HOME");
        ui::Shutdown();
    }
    // The window layer's own box instead of the recorder, for a test that answers a box itself.
    void UseWindowBoxes() {
        fixtureBoxes_.reset();
        base::SetMessageSink([](const base::MessageRequest& r) -> int {
            auto show = [&]() -> LRESULT { return ::MessageBox(nullptr, r.text, r.title, r.type); };
            return (int)ui::RunOnUiThread(show, IDCANCEL);
        });
    }
    bool Logged(const std::string& text) { return logs_.Has(text); }
    // Index of the first log line containing text, or -1.
    int LogIndex(const std::string& text) { return logs_.IndexOf(text); }
    // Every box of the test; a test that records its own replaces it for its lifetime.
    std::optional<base::RecordingMessageSink> fixtureBoxes_;
    hid::sim::SimHost host_;
    testing_support::TempDir dir_;
    testing_support::LogCapture logs_;
};

// The main dialog with its exit steps recorded.
struct TestMain : CQuillDlg {
    std::vector<std::string>* order = nullptr;
    std::function<void(TestMain*)> onInit, onTimer;
    BOOL OnInitDialog() override {
        CQuillDlg::OnInitDialog();
        for (auto [s, name] : {std::pair{ExitStep::StopWorkers, "stop workers"},
                               {ExitStep::JoinThreads, "join"},
                               {ExitStep::SaveStores, "stores"},
                               {ExitStep::RestoreLighting, "lighting"},
                               {ExitStep::StopDeviceThreads, "device threads"},
                               {ExitStep::DestroySettingsWindows, "settings windows"}}) {
            std::string n = name;
            AddExitStep(s, [this, n] {
                if (order) order->push_back(n + " depth " + std::to_string(ui::ModalDepth()));
            });
        }
        if (onInit) onInit(this);
        return TRUE;
    }
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        // The start's skin hold ends on a tick of its own, which no test counts.
        if (m == WM_TIMER && w != TIMER_START_HOLD && onTimer) onTimer(this);
        return CQuillDlg::WindowProc(m, w, l);
    }
};
