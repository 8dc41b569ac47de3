// The screen tests' fixture: the headless window layer, a data folder of the test's own with the
// device's sub-folder, a keyboard record with a screen and a top-level window to put views in.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/dev_helpers.h"
#include "platform/base/files.h"
#include "tests/controls/kit_test_util.h"
#include "tests/support/test_support.h"

// Runs what a test wants done inside the next modal loop (a picker or a box): post WM_USER + 1.
struct ModalProbe : CWnd {
    std::function<void()> act;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_USER + 1) {
            if (act) act();
            return 0;
        }
        return CWnd::WindowProc(msg, w, l);
    }
};

// The visible top-level window of class T, or none.
template <class T>
T* FindTop() {
    for (HWND h : GetTopLevelWindows())
        if (auto* w = dynamic_cast<T*>(CWnd::FromHandle(h)); w && IsWindowVisible(h)) return w;
    return nullptr;
}

class ScreenFixture : public kittest::HeadlessKitTest {
protected:
    void SetUp() override {
        HeadlessKitTest::SetUp();
        oldDataDir_ = szDataDir;
        szDataDir = dir_.path() + "/";
        dev_.szName = "Birch 104S";
        dev_.pVar = std::make_unique<ST_DEVVAR>();
        dev_.pVar->siScreen = SIZE{160, 80};
        dev_.pVar->MaxScreenFrame = 32;
        base::MakeDirs(get_dev_data_dir(&dev_));
        ASSERT_TRUE(top_.CreateEx(0, "top", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1200, 700}, nullptr, 0));
        ASSERT_TRUE(probe_.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    }
    void TearDown() override {
        probe_.DestroyWindow();
        top_.DestroyWindow();
        szDataDir = oldDataDir_;
        HeadlessKitTest::TearDown();
    }

    testing_support::TempDir dir_;
    std::string oldDataDir_;
    ST_DEV dev_;
    kittest::LogWnd top_;
    ModalProbe probe_;
};
