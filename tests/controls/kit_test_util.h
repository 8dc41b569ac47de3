// Helpers of the control-kit tests: a headless window layer with the shipped menu colours, a
// window that records the messages it gets, and a picture of the screen.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/config.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/canvas.h"
#include "platform/ui/input.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"

namespace kittest {

class HeadlessKitTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("FONTCONFIG_FILE", QUILL_UI_TEST_DIR "/fonts.conf", 1);
        ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
        oldVar_ = gVar;
        // The shipped Cfg.ini's look.
        gVar.clrTxtColor = RGB(225, 227, 232);
        gVar.clrMenuTxtNr = RGB(225, 227, 232);
        gVar.clrMenuTxtOv = RGB(255, 255, 255);
        gVar.clrMenuNr = RGB(27, 27, 37);
        gVar.clrMenuOv = RGB(0, 93, 145);
        gVar.clrMenuFrame = RGB(71, 71, 71);
        gVar.nScaleLevel = 0;
    }
    void TearDown() override {
        ui::Shutdown();
        gVar = oldVar_;
    }
    ST_GVAR oldVar_;
};

// Dispatches everything that is ready now.
inline void Pump() {
    MSG m;
    while (PeekMessage(&m, PM_REMOVE)) {
        if (m.message == WM_QUIT) break;
        if (!WalkPreTranslateTree(&m)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
    }
}

// A top-level window that records the messages it gets.
class LogWnd : public CWnd {
public:
    std::vector<MSG> log;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        log.push_back(MSG{m_hWnd, msg, w, l, 0, {}});
        return CWnd::WindowProc(msg, w, l);
    }
    std::vector<MSG> Of(UINT msg) const {
        std::vector<MSG> v;
        for (const MSG& m : log)
            if (m.message == msg) v.push_back(m);
        return v;
    }
};

// The pointer moves to a screen point over the top-level window top.
inline void MoveTo(HWND top, POINT screen) {
    RECT r;
    GetWindowRect(top, &r);
    ui::InjectMouseMove(top, POINT{screen.x - r.left, screen.y - r.top});
    Pump();
}
inline void Click(HWND top, POINT screen) {
    RECT r;
    GetWindowRect(top, &r);
    POINT c{screen.x - r.left, screen.y - r.top};
    ui::InjectMouseButton(top, ui::MouseButton::Left, true, c);
    ui::InjectMouseButton(top, ui::MouseButton::Left, false, c);
    Pump();
}

// The visible top-level windows composed over a background, as the screen would show them; saved
// as PNG to $QUILL_SNAPSHOT_DIR/<name>.png when that is set.
inline ui::Bitmap Screen(RECT area, COLORREF background, const std::string& name) {
    ui::MemCanvas c(area.right - area.left, area.bottom - area.top);
    c.FillSolidRect(RECT{0, 0, c.Width(), c.Height()}, background);
    std::vector<HWND> tops = GetTopLevelWindows();
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        if (!IsWindowVisible(*it)) continue;
        RECT r;
        GetWindowRect(*it, &r);
        c.DrawBitmap(ui::ReadWindowPixels(*it), r.left - area.left, r.top - area.top);
    }
    ui::Bitmap b = c.ToBitmap();
    if (const char* dir = std::getenv("QUILL_SNAPSHOT_DIR")) ui::SavePng(b, std::string(dir) + "/" + name + ".png");
    return b;
}

}  // namespace kittest
