// Helpers of the window-layer tests: a headless layer per test and a window that records messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"

namespace uitest {

inline void UseTestFonts() { setenv("FONTCONFIG_FILE", QUILL_UI_TEST_DIR "/fonts.conf", 1); }

class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestFonts();
        ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
    }
    void TearDown() override { ui::Shutdown(); }
};

// Dispatches everything that is ready now (timers that are due included); returns the count.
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

// A window that logs the messages it gets and can answer them through a hook.
class LogWnd : public CWnd {
public:
    std::vector<MSG> log;
    std::function<bool(UINT, WPARAM, LPARAM, LRESULT*)> hook;
    std::function<BOOL(MSG*)> pre;
    std::vector<UINT> watch;  // only these are logged (all when empty)

    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (watch.empty() || std::find(watch.begin(), watch.end(), msg) != watch.end())
            log.push_back(MSG{m_hWnd, msg, w, l, 0, {}});
        LRESULT r = 0;
        if (hook && hook(msg, w, l, &r)) return r;
        return CWnd::WindowProc(msg, w, l);
    }
    BOOL PreTranslateMessage(MSG* m) override { return pre ? pre(m) : FALSE; }
    std::vector<UINT> Messages() const {
        std::vector<UINT> v;
        for (auto& m : log) v.push_back(m.message);
        return v;
    }
};

inline HWND MakeTop(LogWnd& w, RECT r, DWORD style = WS_POPUP | WS_VISIBLE, const std::string& title = "top") {
    w.CreateEx(0, title, style, r, nullptr, 0);
    return w.m_hWnd;
}
inline HWND MakeChild(LogWnd& w, HWND parent, RECT r, UINT id = 1, DWORD style = WS_CHILD | WS_VISIBLE) {
    w.CreateEx(0, "", style, r, parent, id);
    return w.m_hWnd;
}

}  // namespace uitest
