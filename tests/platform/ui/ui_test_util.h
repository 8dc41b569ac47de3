// Helpers of the window-layer tests: a headless layer per test and a window that records messages.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/sync.h"
#include "platform/ui/automation.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/dialog.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"

namespace uitest {

// An icon file of square images, each one colour: a PNG entry, or with dib a 32-bit bitmap entry
// (bottom-up rows, then the AND mask).
struct IconEntry {
    int size;
    ui::ARGB colour;
    bool dib = false;
};
inline std::vector<uint8_t> MakeIconFile(const std::vector<IconEntry>& entries) {
    std::vector<std::vector<uint8_t>> images;
    for (const IconEntry& e : entries) {
        if (!e.dib) {
            images.push_back(ui::EncodePng(ui::Bitmap(e.size, e.size, e.colour)));
            continue;
        }
        auto le32 = [](std::vector<uint8_t>& v, uint32_t x) {
            for (int k = 0; k < 4; ++k) v.push_back((uint8_t)(x >> (8 * k)));
        };
        std::vector<uint8_t> d;
        le32(d, 40);
        le32(d, e.size);
        le32(d, e.size * 2);
        d.insert(d.end(), {1, 0, 32, 0});
        d.insert(d.end(), 24, 0);
        for (int i = 0; i < e.size * e.size; ++i)
            d.insert(d.end(), {ui::ArgbB(e.colour), ui::ArgbG(e.colour), ui::ArgbR(e.colour), ui::ArgbA(e.colour)});
        d.insert(d.end(), (size_t)e.size * ((e.size + 31) / 32 * 4), 0);
        images.push_back(std::move(d));
    }
    std::vector<uint8_t> out = {0, 0, 1, 0, (uint8_t)entries.size(), 0};
    uint32_t offset = 6 + 16 * (uint32_t)entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t side = entries[i].size >= 256 ? 0 : (uint8_t)entries[i].size;
        out.insert(out.end(), {side, side, 0, 0, 1, 0, 32, 0});
        for (uint32_t v : {(uint32_t)images[i].size(), offset})
            for (int k = 0; k < 4; ++k) out.push_back((uint8_t)(v >> (8 * k)));
        offset += (uint32_t)images[i].size();
    }
    for (const auto& img : images) out.insert(out.end(), img.begin(), img.end());
    return out;
}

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

// Runs the automation command lines one after another on a client thread while this (the UI)
// thread dispatches; their answers, in order.
inline std::vector<std::string> RunAutomationLines(const std::vector<std::string>& lines) {
    std::vector<std::string> answers;
    std::atomic<bool> done{false};
    base::Thread client;
    client.Start([&] {
        for (const std::string& l : lines) answers.push_back(ui::RunAutomationCommand(l));
        done = true;
    });
    while (!done) {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    client.Join();
    Pump();
    return answers;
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
