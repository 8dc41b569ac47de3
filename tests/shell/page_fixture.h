// The fixture of the main window's small windows (device strip, welcome page, battery view): a
// headless window layer on a virtual clock, a program folder of its own whose skins are flat
// colours (so a pixel tells which image was drawn), and a top-level parent at (0, 0) that records
// the messages it is posted.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "controls/skin_list.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/input.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"
#include "tests/controls/kit_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

namespace pagetest {

constexpr COLORREF kHeader = RGB(40, 10, 10);
constexpr COLORREF kBracketL = RGB(200, 0, 0), kBracketR = RGB(0, 200, 0);
constexpr COLORREF kKbNr = RGB(0, 0, 200), kKbDn = RGB(200, 200, 0);
constexpr COLORREF kMsNr = RGB(0, 200, 200), kMsDn = RGB(200, 0, 200);
constexpr COLORREF kBatEmpty = RGB(60, 60, 60), kBatFull = RGB(0, 220, 90), kBolt = RGB(255, 255, 255);
constexpr COLORREF kWelcome = RGB(30, 30, 90);
constexpr int kBatW = 36, kBatH = 20;

class ParentWnd : public CWnd {
public:
    std::vector<MSG> got;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg >= WM_USER || msg == WM_NCLBUTTONDOWN) got.push_back(MSG{m_hWnd, msg, w, l, 0, {}});
        if (msg >= WM_USER) return 0;
        return CWnd::WindowProc(msg, w, l);
    }
    std::vector<MSG> Of(UINT msg) const {
        std::vector<MSG> v;
        for (const MSG& m : got)
            if (m.message == msg) v.push_back(m);
        return v;
    }
};

using kittest::Pump;

class PageTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("FONTCONFIG_FILE", QUILL_UI_TEST_DIR "/fonts.conf", 1);
        savedVar_ = gVar;
        savedAppDir_ = szAppDir;
        savedFactor_ = gScaleFactor;
        ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
        gVar.ptNavi = POINT{130, 12};
        gVar.nScaleLevel = 0;
        gVar.clrTxtColor = RGB(225, 227, 232);
        gVar.clrBtnTxtDn = RGB(255, 255, 255);
        szAppDir = dir_.path() + "/";
        gSkinList.m_list.RemoveAll();
        parent.CreateEx(0, "parent", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1190, 720}, nullptr, 0);
        Pump();
    }
    void TearDown() override {
        parent.DestroyWindow();
        ui::Shutdown();
        gSkinList.m_list.RemoveAll();
        gVar = savedVar_;
        szAppDir = savedAppDir_;
        gScaleFactor = savedFactor_;
    }
    // A flat image of the program folder's skins.
    void Skin(const std::string& rel, int w, int h, COLORREF c) {
        base::MakeDirs(dir_.path() + "/skins/" + rel.substr(0, rel.rfind('/') + 1));
        ASSERT_TRUE(ui::SavePng(ui::Bitmap(w, h, ui::ArgbFromColorref(c)), dir_.path() + "/skins/" + rel));
    }
    // The parent's pixel (its client coordinates) after everything pending is painted.
    COLORREF PixelAt(int x, int y) {
        Pump();
        ui::ARGB p = ui::ReadWindowPixels(parent.m_hWnd).GetPixel(x, y);
        return RGB(ui::ArgbR(p), ui::ArgbG(p), ui::ArgbB(p));
    }
    void Click(int x, int y) {
        ui::InjectMouseButton(parent.m_hWnd, ui::MouseButton::Left, true, POINT{x, y});
        ui::InjectMouseButton(parent.m_hWnd, ui::MouseButton::Left, false, POINT{x, y});
        Pump();
    }
    void Tick(int ms) {
        clock_->AdvanceMs(ms);
        Pump();
    }

    base::ScopedVirtualClock clock_;
    testing_support::TempDir dir_;
    testing_support::LogCapture logs_;
    ParentWnd parent;
    ST_GVAR savedVar_;
    std::string savedAppDir_;
    float savedFactor_ = 1.4f;
};

}  // namespace pagetest
