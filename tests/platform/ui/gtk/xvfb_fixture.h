// A test suite on the GTK presenter with its own Xvfb: the server starts before the suite's first
// test and stops after its last one (or with the test process); every test runs between ui::Initialize and
// ui::Shutdown.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/base/files.h"
#include "platform/ui/ui.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

class XvfbGtkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testing_support::TempDir();
        std::string d = dir_->path();
        xvfb_ = new testing_support::ChildProcess();
        xvfb_->Start({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1920x1440x24"},
                     {{3, d + "/display"}, {1, "/dev/null"}, {2, "/dev/null"}});
        for (int i = 0; i < 500; ++i) {
            auto t = base::ReadFileText(d + "/display");
            if (t && !t->empty() && t->back() == '\n') {
                display_ = ":" + t->substr(0, t->size() - 1);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("FONTCONFIG_FILE", QUILL_UI_TEST_DIR "/fonts.conf", 1);
    }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
        delete dir_;
        dir_ = nullptr;
        display_.clear();
    }
    void SetUp() override {
        ASSERT_FALSE(display_.empty()) << "Xvfb did not start";
        std::string err;
        ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Gtk, &err)) << err;
    }
    void TearDown() override { ui::Shutdown(); }
    static inline testing_support::TempDir* dir_ = nullptr;
    static inline testing_support::ChildProcess* xvfb_ = nullptr;
    static inline std::string display_;
};
