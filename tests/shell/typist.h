// A user typing numbers into the fields of a page, as a keyboard and a mouse send them (each key
// down and up, clicks into the fields), with the pauses people make, on the virtual clock: what
// the pages' tables of typed fields share. The ways of typing and the settings that decide an
// apply's window are the tables' rows.
#pragma once

#include <string>

#include "controls/ui_helpers.h"
#include "platform/base/clock.h"
#include "platform/ui/input.h"
#include "platform/ui/window.h"
#include "shell/setting_dlg.h"

namespace typing {

// The pause after each key: none, a glance at the keyboard, longer than the apply's pause.
struct Pace {
    const char* name;
    int pauseMs;
};
inline constexpr Pace kPaces[] = {{"no pause", 0}, {"0.7 s pauses", 700}, {"3 s pauses", 3000}};

// ForceNoisy and Rotating: a window behind a receiver, one on every link, the waiting window.
struct Noise {
    int forceNoisy;
    int rotating;
};
inline constexpr Noise kNoises[] = {{1, 0}, {3, 0}, {1, 1}};

// Dispatches what is ready as the program's loop does: the windows' key filters first, then the
// characters of the control keys made.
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

class Typist {
public:
    // host: the top-level window the clicks are made in.
    Typist(base::VirtualClock& clock, HWND host, int pauseMs) : clock_(clock), host_(host), pauseMs_(pauseMs) {}

    void Wait(int ms) {
        clock_.AdvanceMs(ms);
        Pump();
    }
    // A click into the middle of the window (a field: the caret goes there).
    void Click(HWND w) {
        const RECT r = get_rect_in_parent(w, nullptr, host_);
        const POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ui::InjectMouseButton(host_, ui::MouseButton::Left, true, at);
        ui::InjectMouseButton(host_, ui::MouseButton::Left, false, at);
        Pump();
    }
    // One key with the character it types, then the pause.
    void Key(BYTE vk, const char* text = nullptr) {
        ui::InjectKeyVk(vk, true);
        if (text) ui::InjectText(text);
        Pump();
        ui::InjectKeyVk(vk, false);
        Pump();
        Wait(pauseMs_);
    }
    void Text(const std::string& s) {
        for (char c : s) Key((BYTE)(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c), std::string(1, c).c_str());
    }
    // The way most users replace a number: End and three BackSpaces (the field is empty).
    void Clear() {
        Key(VK_END);
        for (int i = 0; i < 3; ++i) Key(VK_BACK);
    }
    // Long enough for the apply of what was typed.
    void Settle() { Wait(TYPED_APPLY_PAUSE_MS); }

private:
    base::VirtualClock& clock_;
    HWND host_;
    int pauseMs_;
};

}  // namespace typing
