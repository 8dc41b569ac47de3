// Keyboard and mouse input: the platform's virtual-key codes, the table from Linux evdev key codes
// to virtual keys with their PC scan codes and extended bit, the key-message lParam, key states,
// wheel notches, and the injection calls through which presenters, the automation channel and tests
// feed input into the window layer.
#pragma once

#include <string>

#include "platform/ui/ui_types.h"

// Virtual-key codes.
constexpr BYTE VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_CANCEL = 0x03, VK_MBUTTON = 0x04, VK_XBUTTON1 = 0x05,
               VK_XBUTTON2 = 0x06, VK_BACK = 0x08, VK_TAB = 0x09, VK_CLEAR = 0x0C, VK_RETURN = 0x0D, VK_SHIFT = 0x10,
               VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
               VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26,
               VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_LWIN = 0x5B,
               VK_RWIN = 0x5C, VK_APPS = 0x5D, VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B,
               VK_SEPARATOR = 0x6C, VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F, VK_F1 = 0x70, VK_F4 = 0x73,
               VK_F10 = 0x79, VK_F11 = 0x7A, VK_F12 = 0x7B, VK_F24 = 0x87, VK_NUMLOCK = 0x90, VK_SCROLL = 0x91,
               VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3, VK_LMENU = 0xA4,
               VK_RMENU = 0xA5, VK_BROWSER_BACK = 0xA6, VK_BROWSER_FORWARD = 0xA7, VK_VOLUME_MUTE = 0xAD,
               VK_VOLUME_DOWN = 0xAE, VK_VOLUME_UP = 0xAF, VK_MEDIA_NEXT_TRACK = 0xB0, VK_MEDIA_PREV_TRACK = 0xB1,
               VK_MEDIA_STOP = 0xB2, VK_MEDIA_PLAY_PAUSE = 0xB3, VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB,
               VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD, VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0,
               VK_OEM_4 = 0xDB, VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE, VK_OEM_102 = 0xE2,
               VK_PROCESSKEY = 0xE5;

namespace ui {

// One physical key as the window layer reports it.
struct KeyInfo {
    BYTE vk = 0;            // the virtual key of the message (VK_SHIFT/VK_CONTROL/VK_MENU for both sides)
    BYTE sidedVk = 0;       // the key's own side (VK_LSHIFT, VK_RCONTROL...; equals vk for other keys)
    BYTE scan = 0;          // PC set-1 scan code (bits 16-23 of lParam)
    bool extended = false;  // bit 24 of lParam (right Ctrl/Alt, keypad Enter and '/', navigation block...)
};

// Maps a Linux evdev key code (X11 keycode minus 8) to the key. numLock picks the keypad's digit or
// navigation meaning. The virtual key of a letter, digit or punctuation key follows the keyboard
// layout in use (sys::LayoutVkOfUsVk: a German layout's key at the US Y position gives VK 'Z'),
// as the platform's layouts do; the scan code is the key's position. false for codes the table
// does not know.
bool EvdevToKey(int evdevCode, bool numLock, KeyInfo* out);
// The evdev code of the key that gives a virtual key under the layout in use (sided codes pick
// their side; generic modifiers the left key; keypad digits and operators the keypad). -1 when no
// key gives it.
int VkToEvdev(BYTE vk);

// lParam of WM_KEYDOWN/WM_KEYUP/WM_SYSKEY*: repeat count, scan code, extended bit, context (Alt
// held), previous state, transition.
LPARAM MakeKeyLParam(const KeyInfo& k, bool up, bool wasDown, bool altDown, int repeat = 1);

// Wheel input as whole notches of WHEEL_DELTA: smooth scrolling adds fractions of a notch, and a
// notch is reported each time the sum reaches a whole one. Positive is away from the user.
class WheelAccumulator {
public:
    // Adds a scroll amount in notches (1.0 = one detent) and returns the delta to report (a
    // multiple of 120, 0 while under a whole notch).
    int Add(double notches);
    void Reset() { acc_ = 0; }

private:
    double acc_ = 0;
};

// Input injection. Coordinates are the client coordinates of the top-level window top. Any thread:
// the input joins the message queue behind what is queued and is turned into messages on the UI
// thread (hit testing, capture, double clicks, mouse-leave, focus).
enum class MouseButton { Left = 0, Right = 1, Middle = 2, X1 = 3, X2 = 4 };
void InjectMouseMove(HWND top, POINT client);
void InjectMouseButton(HWND top, MouseButton b, bool down, POINT client);
// The pointer left every window of the program.
void InjectMouseLeave(HWND top);
// delta in units of WHEEL_DELTA (120 per notch).
void InjectWheel(HWND top, POINT client, int delta);
void InjectKeyEvdev(int evdevCode, bool down);
// A key by virtual-key code (through VkToEvdev); false for a code no key gives.
bool InjectKeyVk(BYTE vk, bool down);
// Characters as the input method commits them: WM_CHAR per UTF-16 unit to the focus window.
void InjectText(const std::string& utf8);

// Key state as the messages taken so far left it (high bit: down; bit 0: toggled). VK_SHIFT,
// VK_CONTROL and VK_MENU are down when either side is.
SHORT GetKeyState(int vk);
SHORT GetAsyncKeyState(int vk);
// Presenters report the lock keys' state.
void SetNumLock(bool on);
bool NumLockOn();

}  // namespace ui

using ui::GetAsyncKeyState;
using ui::GetKeyState;
