// A headless window layer per test, with a parent window that paints one colour and records the
// notices its controls send and post.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/config.h"
#include "platform/ui/canvas.h"
#include "platform/ui/input.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"

namespace btntest {

constexpr COLORREF kParentFill = RGB(255, 0, 255);

class ParentWnd : public CWnd {
public:
    std::vector<MSG> notices;  // WM_COMMAND and WM_USER messages
    std::function<void(const MSG&)> onNotice;

    // Notices are swallowed here with a result of 0, whether sent or posted. Other messages except
    // WM_PAINT get the CWnd default.
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_COMMAND || msg >= WM_USER) {
            MSG m{m_hWnd, msg, w, l, 0, {}};
            notices.push_back(m);
            // The callback gets the local copy, so it stays valid if handling it adds notices and
            // the vector reallocates.
            if (onNotice) onNotice(m);
            return 0;
        }
        if (msg == WM_PAINT) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(m_hWnd, &ps);
            RECT c;
            GetClientRect(&c);
            if (dc) dc->FillSolidRect(c, kParentFill);
            EndPaint(m_hWnd, &ps);
            return 0;
        }
        return CWnd::WindowProc(msg, w, l);
    }
};

// Also drains what handlers post meanwhile. The count includes messages the pre-translate walk
// consumed, but not WM_QUIT, which ends the loop.
inline int Pump() {
    MSG m;
    int n = 0;
    while (PeekMessage(&m, PM_REMOVE)) {
        if (m.message == WM_QUIT) break;
        if (!WalkPreTranslateTree(&m)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
        ++n;
    }
    return n;
}

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("FONTCONFIG_FILE", QUILL_UI_TEST_DIR "/fonts.conf", 1);
        // Saved before the assertion: TearDown runs even when SetUp fails there, and it
        // dereferences this.
        savedVar_ = std::make_unique<ST_GVAR>(gVar);
        ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
        // A 300 by 200 popup away from the screen origin: client (10, 10) is screen (110, 110), so
        // mixed-up coordinates show.
        parent.CreateEx(0, "parent", WS_POPUP | WS_VISIBLE, RECT{100, 100, 400, 300}, nullptr, 0);
        Pump();
    }
    void TearDown() override {
        // The window goes while the layer it belongs to is still up.
        parent.DestroyWindow();
        ui::Shutdown();
        gVar = *savedVar_;
    }
    // Pixels of the parent window (client coordinates) after everything pending is painted.
    ui::Bitmap Pixels() {
        Pump();
        return ui::ReadWindowPixels(parent.m_hWnd);
    }
    void Move(int x, int y) {
        ui::InjectMouseMove(parent.m_hWnd, POINT{x, y});
        Pump();
    }
    // One half of a click in client coordinates, dispatched before returning; a full click takes a
    // true call, then a false one.
    void Button(bool down, int x, int y) {
        ui::InjectMouseButton(parent.m_hWnd, ui::MouseButton::Left, down, POINT{x, y});
        Pump();
    }

    ParentWnd parent;
    std::unique_ptr<ST_GVAR> savedVar_;
};

inline ui::ARGB Opaque(COLORREF c) { return ui::ArgbFromColorref(c); }

}  // namespace btntest
