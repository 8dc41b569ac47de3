// The main dialog's test fixture: headless windows, the log recorded, a data folder of its own,
// the sample keyboards' definitions and a simulated HID host (empty until a test plugs devices).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/devlist.h"
#include "core/log.h"
#include "device/discovery.h"
#include "platform/hid/hid.h"
#include "platform/hid/sim/sim_host.h"
#include "platform/ui/ui.h"
#include "shell/quill_app.h"
#include "shell/quill_dlg.h"
#include "tests/support/test_support.h"

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("FONTCONFIG_FILE", QUILL_UI_TEST_DIR "/fonts.conf", 1);
        ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
        nDebugLevel = 1;
        pfnLog = log_to_debugger;
        set_debugger_output_for_test([this](const std::string& l) {
            std::lock_guard lk(mu_);
            lines_.push_back(l);
        });
        gVar = ST_GVAR{};
        gVar.Title = "Quill";
        szDataDir = dir_.path() + "/";
        szAppDir = testing_support::SourceDir() + "/data/";  // the texts the main dialog loads
        theApp.m_bStartedWithArg = 0;
        // The sample keyboards' definitions, and a simulated host with nothing plugged in.
        destroy_device_registry();
        reset_discovery_state();
        gVar.szOnlyShow.clear();
        scan_definition_folder(testing_support::SourceDir() + "/data/Dev/kb/", DEV_TYPE_KEYBOARD);
        hid::SetBackend(&host_);
    }
    void TearDown() override {
        destroy_device_registry();
        reset_discovery_state();
        hid::SetBackend(nullptr);
        host_.Clear();
        set_debugger_output_for_test(nullptr);
        nDebugLevel = 0;
        ui::Shutdown();
    }
    bool Logged(const std::string& text) {
        std::lock_guard lk(mu_);
        for (auto& l : lines_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Index of the first log line containing text, or -1.
    int LogIndex(const std::string& text) {
        std::lock_guard lk(mu_);
        for (size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].find(text) != std::string::npos) return (int)i;
        return -1;
    }
    hid::sim::SimHost host_;
    testing_support::TempDir dir_;
    std::mutex mu_;
    std::vector<std::string> lines_;
};

// The main dialog with its exit steps recorded.
struct TestMain : CQuillDlg {
    std::vector<std::string>* order = nullptr;
    std::function<void(TestMain*)> onInit, onTimer;
    BOOL OnInitDialog() override {
        CQuillDlg::OnInitDialog();
        for (auto [s, name] : {std::pair{ExitStep::StopWorkers, "stop workers"}, {ExitStep::JoinThreads, "join"},
                               {ExitStep::SaveStores, "stores"}, {ExitStep::RestoreLighting, "lighting"},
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
        if (m == WM_TIMER && onTimer) onTimer(this);
        return CQuillDlg::WindowProc(m, w, l);
    }
};
