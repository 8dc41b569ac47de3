// Key mapping (evdev -> virtual key with scan code and extended bit), key states, wheel notches,
// and the conversion of injected input into window messages.
#include "platform/ui/input.h"

#include <algorithm>
#include <cmath>

#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/sys/keyboard_layout.h"
#include "platform/ui/dialog.h"
#include "platform/ui/internal.h"
#include "platform/ui/messages.h"

using namespace ui::detail;

namespace ui {

namespace {

// One key's codes. sided tells left from right for Shift, Control and Alt and equals vk for the
// other keys; ext separates keys that share a scan code.
struct KeyRow {
    BYTE vk;
    BYTE sided;
    BYTE scan;
    bool ext;
};

// Keypad keys whose meaning follows Num Lock: evdev code, digit key, navigation key.
struct PadRow {
    int code;
    BYTE numVk;
    BYTE navVk;
    BYTE scan;
};
// These keys are reported as not extended, which tells them from the separate navigation keys:
// evdev 71 and 102 both have scan code 0x47, but Row marks 102 as extended.
constexpr PadRow kPad[] = {
    {71, 0x67, VK_HOME, 0x47},   {72, 0x68, VK_UP, 0x48},           {73, 0x69, VK_PRIOR, 0x49},
    {75, 0x64, VK_LEFT, 0x4B},   {76, 0x65, VK_CLEAR, 0x4C},        {77, 0x66, VK_RIGHT, 0x4D},
    {79, 0x61, VK_END, 0x4F},    {80, 0x62, VK_DOWN, 0x50},         {81, 0x63, VK_NEXT, 0x51},
    {82, 0x60, VK_INSERT, 0x52}, {83, VK_DECIMAL, VK_DELETE, 0x53},
};

// Fills *r and returns true for a known code; an unknown one returns false and leaves *r
// untouched. The keys of kPad are not handled here, so PositionalKey looks there first.
bool Row(int code, KeyRow* r) {
    auto set = [&](BYTE vk, BYTE scan, bool ext = false, BYTE sided = 0) {
        *r = KeyRow{vk, sided ? sided : vk, scan, ext};
        return true;
    };
    // In this block the scan code equals the evdev code: code 4 gives '3' with scan code 4. The
    // letter rows and F1 to F10 below work the same way.
    if (code >= 2 && code <= 10) return set((BYTE)('1' + code - 2), (BYTE)code);
    if (code == 11) return set('0', 0x0B);
    static const char kQ[] = "QWERTYUIOP";
    if (code >= 16 && code <= 25) return set((BYTE)kQ[code - 16], (BYTE)code);
    static const char kA[] = "ASDFGHJKL";
    if (code >= 30 && code <= 38) return set((BYTE)kA[code - 30], (BYTE)code);
    static const char kZ[] = "ZXCVBNM";
    if (code >= 44 && code <= 50) return set((BYTE)kZ[code - 44], (BYTE)code);
    if (code >= 59 && code <= 68) return set((BYTE)(VK_F1 + code - 59), (BYTE)code);
    // F13 to F24: code 183 gives F13 with scan code 0x64 and 193 gives F23 with 0x6E. F24 breaks
    // the run, with 0x76 where counting on would give 0x6F.
    if (code >= 183 && code <= 194)
        return set((BYTE)(VK_F1 + 12 + code - 183), (BYTE)(code == 194 ? 0x76 : 0x64 + code - 183));
    switch (code) {
        case 1:
            return set(VK_ESCAPE, 0x01);
        case 12:
            return set(VK_OEM_MINUS, 0x0C);
        case 13:
            return set(VK_OEM_PLUS, 0x0D);
        case 14:
            return set(VK_BACK, 0x0E);
        case 15:
            return set(VK_TAB, 0x0F);
        case 26:
            return set(VK_OEM_4, 0x1A);
        case 27:
            return set(VK_OEM_6, 0x1B);
        case 28:
            return set(VK_RETURN, 0x1C);
        case 29:
            return set(VK_CONTROL, 0x1D, false, VK_LCONTROL);
        case 39:
            return set(VK_OEM_1, 0x27);
        case 40:
            return set(VK_OEM_7, 0x28);
        case 41:
            return set(VK_OEM_3, 0x29);
        case 42:
            return set(VK_SHIFT, 0x2A, false, VK_LSHIFT);
        case 43:
            return set(VK_OEM_5, 0x2B);
        case 51:
            return set(VK_OEM_COMMA, 0x33);
        case 52:
            return set(VK_OEM_PERIOD, 0x34);
        case 53:
            return set(VK_OEM_2, 0x35);
        case 54:
            return set(VK_SHIFT, 0x36, false, VK_RSHIFT);
        case 55:
            return set(VK_MULTIPLY, 0x37);
        case 56:
            return set(VK_MENU, 0x38, false, VK_LMENU);
        case 57:
            return set(VK_SPACE, 0x39);
        case 58:
            return set(VK_CAPITAL, 0x3A);
        case 69:
            return set(VK_NUMLOCK, 0x45, true);
        case 70:
            return set(VK_SCROLL, 0x46);
        case 74:
            return set(VK_SUBTRACT, 0x4A);
        case 78:
            return set(VK_ADD, 0x4E);
        case 86:
            return set(VK_OEM_102, 0x56);
        case 87:
            return set(VK_F11, 0x57);
        case 88:
            return set(VK_F12, 0x58);
        case 96:
            return set(VK_RETURN, 0x1C, true);  // keypad Enter
        case 97:
            return set(VK_CONTROL, 0x1D, true, VK_RCONTROL);
        case 98:
            return set(VK_DIVIDE, 0x35, true);
        case 99:
            return set(VK_SNAPSHOT, 0x37, true);
        case 100:
            return set(VK_MENU, 0x38, true, VK_RMENU);
        case 102:
            return set(VK_HOME, 0x47, true);
        case 103:
            return set(VK_UP, 0x48, true);
        case 104:
            return set(VK_PRIOR, 0x49, true);
        case 105:
            return set(VK_LEFT, 0x4B, true);
        case 106:
            return set(VK_RIGHT, 0x4D, true);
        case 107:
            return set(VK_END, 0x4F, true);
        case 108:
            return set(VK_DOWN, 0x50, true);
        case 109:
            return set(VK_NEXT, 0x51, true);
        case 110:
            return set(VK_INSERT, 0x52, true);
        case 111:
            return set(VK_DELETE, 0x53, true);
        case 113:
            return set(VK_VOLUME_MUTE, 0x20, true);
        case 114:
            return set(VK_VOLUME_DOWN, 0x2E, true);
        case 115:
            return set(VK_VOLUME_UP, 0x30, true);
        case 119:
            return set(VK_PAUSE, 0x45);
        case 125:
            return set(VK_LWIN, 0x5B, true);
        case 126:
            return set(VK_RWIN, 0x5C, true);
        case 127:
            return set(VK_APPS, 0x5D, true);
        case 158:
            return set(VK_BROWSER_BACK, 0x6A, true);
        case 159:
            return set(VK_BROWSER_FORWARD, 0x69, true);
        case 163:
            return set(VK_MEDIA_NEXT_TRACK, 0x19, true);
        case 164:
            return set(VK_MEDIA_PLAY_PAUSE, 0x22, true);
        case 165:
            return set(VK_MEDIA_PREV_TRACK, 0x10, true);
        case 166:
            return set(VK_MEDIA_STOP, 0x24, true);
    }
    return false;
}

}  // namespace

namespace {

// The key at its US position: the virtual key a US layout gives.
bool PositionalKey(int code, bool numLock, KeyInfo* out) {
    for (const PadRow& p : kPad)
        if (p.code == code) {
            // Evdev 71 gives 0x67 with Num Lock on and VK_HOME with it off; the scan code is the
            // same in both cases.
            BYTE vk = numLock ? p.numVk : p.navVk;
            *out = KeyInfo{vk, vk, p.scan, false};
            return true;
        }
    KeyRow r;
    if (!Row(code, &r)) return false;
    *out = KeyInfo{r.vk, r.sided, r.scan, r.ext};
    return true;
}

// Asked anew on each call, with nothing cached here, so the mapping follows the layout that is
// current when a key is converted.
uint16_t LayoutLanguage() { return sys::CurrentKeyboardLayout()->LanguageId(); }

}  // namespace

bool EvdevToKey(int code, bool numLock, KeyInfo* out) {
    if (!PositionalKey(code, numLock, out)) return false;
    // Letter, digit and punctuation keys give the layout's virtual key; the scan code stays the
    // key's position. No moved key is a modifier, so vk and sidedVk stay equal.
    if (out->vk == out->sidedVk) out->vk = out->sidedVk = sys::LayoutVkOfUsVk(LayoutLanguage(), out->vk);
    return true;
}

// Searches for a key that gives vk under the current layout, the reverse of EvdevToKey, and
// returns its evdev code or -1. The search itself runs on US positions, so vk is translated first.
int VkToEvdev(BYTE vk) {
    BYTE usVk = sys::UsVkOfLayoutVk(LayoutLanguage(), vk);
    if (!usVk) return -1;  // the layout moved that key elsewhere and no key gives it
    // The first pass compares sided codes, so VK_RSHIFT finds 54. The plain VK_SHIFT matches no
    // sided code and is found in the second pass, at 42, the lower of its two keys.
    for (int pass = 0; pass < 2; ++pass)
        for (int code = 1; code < 256; ++code) {
            KeyInfo k;
            // Num Lock is taken as on, so keypad keys match by their digits here and VK_HOME finds
            // the separate key 102 instead of keypad key 71.
            if (!PositionalKey(code, true, &k)) continue;
            if (pass == 0 ? k.sidedVk == usVk : k.vk == usVk) return code;
        }
    // Navigation meanings of the keypad without Num Lock (VK_CLEAR has no other key).
    for (const PadRow& p : kPad)
        if (p.navVk == usVk) return p.code;
    return -1;
}

// Packs the repeat count in bits 0 to 15, the scan code from bit 16, then the flags. With repeat 1
// and no Alt, a fresh press of A (scan code 0x1E) gives 0x001E0001 and its release 0xC01E0001,
// since a release also sets the "was down" bit 30.
LPARAM MakeKeyLParam(const KeyInfo& k, bool up, bool wasDown, bool altDown, int repeat) {
    DWORD l = (DWORD)(repeat & 0xFFFF);
    l |= (DWORD)k.scan << 16;
    if (k.extended) l |= 1u << 24;
    if (altDown) l |= 1u << 29;
    if (up || wasDown) l |= 1u << 30;
    if (up) l |= 1u << 31;
    return (LPARAM)l;
}

// Collects fractions of a notch and hands out whole ones, in units of WHEEL_DELTA. Three calls
// with 0.4 return 0, 0 and one WHEEL_DELTA, and 0.2 of a notch stays for the next call. Negative
// turns work alike, as the cast rounds towards zero.
int WheelAccumulator::Add(double notches) {
    acc_ += notches * WHEEL_DELTA;
    int whole = (int)(acc_ / WHEEL_DELTA);  // towards zero
    acc_ -= whole * WHEEL_DELTA;
    // Clears the tiny remainder that floating-point sums leave, so that it does not linger in the
    // total.
    if (std::fabs(acc_) < 1e-9) acc_ = 0;
    return whole * WHEEL_DELTA;
}

SHORT GetKeyState(int vk) {
    // The table has 256 entries; any other code reads as up and not toggled.
    if (vk < 0 || vk > 255) return 0;
    BYTE b = S().keys[vk];
    // The table keeps "down" in bit 7 and the toggle in bit 0; the result has them in bits 15 and
    // 0, so a key that is down reads as negative.
    return (SHORT)(((b & 0x80) ? 0x8000 : 0) | (b & 1));
}
// Answers from the same table as GetKeyState, which ProcessRawInput updates; the Inject functions
// themselves do not touch it.
SHORT GetAsyncKeyState(int vk) { return GetKeyState(vk); }
// Sets the flag that chooses the keypad's meaning; the toggle bit of VK_NUMLOCK in the key table
// stays as it is.
void SetNumLock(bool on) { S().numLock = on; }
bool NumLockOn() { return S().numLock; }

// Queues the input untranslated. Its target and the meaning of its key are worked out in
// ProcessRawInput, from the state at that time.
static void Inject(std::shared_ptr<RawInput> in) {
    QItem q;
    q.input = std::move(in);
    PushQueue(std::move(q));
}

void InjectMouseMove(HWND top, POINT client) {
    auto in = std::make_shared<RawInput>();
    in->kind = RawInput::Move;
    in->top = top;
    in->pt = client;
    Inject(in);
}
void InjectMouseButton(HWND top, MouseButton b, bool down, POINT client) {
    auto in = std::make_shared<RawInput>();
    in->kind = RawInput::Button;
    in->top = top;
    in->pt = client;
    in->button = b;
    in->down = down;
    Inject(in);
}
void InjectMouseLeave(HWND top) {
    auto in = std::make_shared<RawInput>();
    in->kind = RawInput::Leave;
    in->top = top;
    Inject(in);
}
void InjectWheel(HWND top, POINT client, int delta) {
    auto in = std::make_shared<RawInput>();
    in->kind = RawInput::Wheel;
    in->top = top;
    in->pt = client;
    in->delta = delta;
    Inject(in);
}
void InjectKeyEvdev(int code, bool down) {
    auto in = std::make_shared<RawInput>();
    in->kind = RawInput::Key;
    in->evdev = code;
    in->down = down;
    Inject(in);
}
bool InjectKeyVk(BYTE vk, bool down) {
    int code = VkToEvdev(vk);
    // False means that no key of the current layout gives vk; nothing is queued then.
    if (code < 0) return false;
    InjectKeyEvdev(code, down);
    return true;
}
void InjectText(const std::string& utf8) {
    auto in = std::make_shared<RawInput>();
    in->kind = RawInput::Text;
    in->text = utf8;
    Inject(in);
}

}  // namespace ui

namespace ui::detail {
Wnd* HitTestTop(Wnd* t, POINT topPt);  // window.cpp
}

namespace {

// Reads the state as it stands, so the key table must be updated first: a press then carries its
// own button's flag and a release does not.
WPARAM MouseKeys() {
    auto& s = S();
    WPARAM mk = 0;
    if (s.keys[VK_LBUTTON] & 0x80) mk |= MK_LBUTTON;
    if (s.keys[VK_RBUTTON] & 0x80) mk |= MK_RBUTTON;
    if (s.keys[VK_MBUTTON] & 0x80) mk |= MK_MBUTTON;
    if (s.keys[VK_XBUTTON1] & 0x80) mk |= MK_XBUTTON1;
    if (s.keys[VK_XBUTTON2] & 0x80) mk |= MK_XBUTTON2;
    if (s.keys[VK_SHIFT] & 0x80) mk |= MK_SHIFT;
    if (s.keys[VK_CONTROL] & 0x80) mk |= MK_CONTROL;
    return mk;
}

// One disabled ancestor is enough to block a window. A null window counts as enabled, so callers
// check for it themselves.
bool EnabledChain(Wnd* w) {
    for (; w; w = w->parent)
        if (!w->enabled) return false;
    return true;
}

void Emit(HWND h, UINT msg, WPARAM w, LPARAM l) {
    // The message is appended, not delivered, and is stamped with the time and pointer position of
    // this moment.
    S().ready.push_back(MSG{h, msg, w, l, base::GetTickCount(), S().cursor});
}

// The tracking is cleared with the message, so one request yields one WM_MOUSELEAVE from here. A
// null target counts as having left.
void LeaveCheck(HWND target) {
    auto& s = S();
    if (s.trackLeave && s.trackLeave != target) {
        Emit(s.trackLeave, WM_MOUSELEAVE, 0, 0);
        s.trackLeave = nullptr;
    }
}

// The window that takes a mouse event at a point of top, and the point in its client coordinates.
HWND MouseTarget(HWND top, POINT client, POINT* targetClient, bool* enabled) {
    auto& s = S();
    *enabled = true;
    HWND target = nullptr;
    {
        std::lock_guard lk(s.mu);
        Wnd* t = Find(top);
        if (!t) return nullptr;
        POINT screen{client.x + t->rc.left, client.y + t->rc.top};
        // Stored before any window is looked for, so the pointer position stays current even when
        // the point hits nothing.
        s.cursor = screen;
        Wnd* w = nullptr;
        // A captured window takes the event wherever the pointer is, and *enabled stays true for
        // it without a check of its parents.
        if (Wnd* c = Find(s.capture)) {
            w = c;
        } else {
            w = HitTestTop(t, client);
            if (w) *enabled = EnabledChain(w);
        }
        if (!w) return nullptr;
        target = w->h;
        RECT cr = ClientRectInTop(w);
        // The way back from screen coordinates uses the target's own top-level window, since a
        // capture may lie in another one than top. With top at (100,50), point (30,40) is (130,90)
        // on the screen; a child whose client area starts at (10,20) gets (20,20).
        Wnd* wt = TopOf(w);
        *targetClient = POINT{screen.x - wt->rc.left - cr.left, screen.y - wt->rc.top - cr.top};
    }
    return target;
}

// A double click replaces the press message. Both X buttons share one message, and ProcessRawInput
// tells them apart in the high word of wParam.
UINT ButtonMsg(ui::MouseButton b, bool down, bool dbl) {
    switch (b) {
        case ui::MouseButton::Left:
            return dbl ? WM_LBUTTONDBLCLK : down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        case ui::MouseButton::Right:
            return dbl ? WM_RBUTTONDBLCLK : down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        case ui::MouseButton::Middle:
            return dbl ? WM_MBUTTONDBLCLK : down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        default:
            return dbl ? WM_XBUTTONDBLCLK : down ? WM_XBUTTONDOWN : WM_XBUTTONUP;
    }
}

BYTE ButtonVk(ui::MouseButton b) {
    switch (b) {
        case ui::MouseButton::Left:
            return VK_LBUTTON;
        case ui::MouseButton::Right:
            return VK_RBUTTON;
        case ui::MouseButton::Middle:
            return VK_MBUTTON;
        case ui::MouseButton::X1:
            return VK_XBUTTON1;
        default:
            return VK_XBUTTON2;
    }
}

void Activate(HWND top) {
    auto& s = S();
    bool changeActive;
    {
        std::lock_guard lk(s.mu);
        Wnd* t = Find(top);
        // Windows of these styles can be clicked without taking activation or focus from the
        // window that has them.
        if (!t || (t->exStyle & (WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW))) return;
        changeActive = s.active != top;
        s.active = top;
    }
    HWND f = s.focus;
    // When top is already active and some window has the focus, nothing changes. Otherwise the
    // focus moves to top unless it is already on top or inside it, so a child's focus survives
    // activation.
    if (changeActive || !f) {
        if (!f || (f != top && !IsChild(top, f))) SetFocus(top);
    }
}

HWND KeyTarget() {
    auto& s = S();
    std::lock_guard lk(s.mu);
    Wnd* w = Find(s.focus);
    if (!w) w = Find(s.active);
    // No window, or a disabled one in the chain of parents, gives null, and callers then drop the
    // key or text.
    if (!w || !EnabledChain(w)) return nullptr;
    return w->h;
}

// The window under the pointer at a point of top, whatever holds the capture (null: none).
HWND WindowUnder(HWND top, POINT client) {
    auto& s = S();
    std::lock_guard lk(s.mu);
    Wnd* t = Find(top);
    // Unlike MouseTarget this leaves s.cursor alone, so it can look up held input without moving
    // the pointer.
    Wnd* w = t ? HitTestTop(t, client) : nullptr;
    return w ? w->h : nullptr;
}

bool IsPointer(const RawInput& in) { return in.kind != RawInput::Key && in.kind != RawInput::Text; }

// Pointer input over the holding dialog or a window it owns, or while one of them has the capture.
bool DialogsOwn(HWND dialog, const RawInput& in) {
    auto& s = S();
    // Capture comes first: during a drag out of the dialog, the pointer may be over a window the
    // dialog does not own.
    if (s.capture && GetAncestorRoot(s.capture) == dialog) return true;
    for (HWND t = in.top; t; t = GetWindowOwner(t))
        if (t == dialog) return true;
    return false;
}

// A held input taken again: false once the program is no longer where it was (see InputReplay).
bool ReplayGoesOn(const RawInput& in) {
    // The record is shared by all inputs of one hold, so once one of them breaks the run, those
    // after it are refused too. in.replay must not be null.
    InputReplay& r = *in.replay;
    // Checked once, at the first input taken again: the innermost modal window must be the one
    // noted when the hold began.
    if (!r.broken && !r.started) {
        r.started = true;
        r.broken = ui::InnermostModalWindow() != r.base;
    }
    if (r.broken) return false;
    switch (in.kind) {
        case RawInput::Button:
        case RawInput::Wheel:
            // aimed is the window that lay under the point when TakeHeld held the input. If
            // another lies there now, the click or wheel turn would hit something the user did not
            // aim at.
            r.broken = WindowUnder(in.top, in.pt) != in.aimed;
            if (in.kind == RawInput::Button && in.down) r.pressed = true;
            break;
        case RawInput::Key:
        case RawInput::Text:
            // Keys must go to the window noted at the start of the hold. After a replayed press
            // that no longer applies, because the click may itself have moved the focus.
            r.broken = !r.pressed && KeyTarget() != r.keys;
            break;
        default:
            break;
    }
    return !r.broken;
}

// Enough for every key and click of several seconds; the pointer's moves are kept as their last.
constexpr size_t kMaxHeld = 4096;

}  // namespace

namespace ui::detail {

HWND KeyTargetNow() { return KeyTarget(); }

// Starts holding input for dialog. keysBefore is compared with the key target at replay, so it
// must be the window that had the keys before the dialog took them.
void BeginInputHold(HWND dialog, HWND baseModal, HWND keysBefore) {
    InputHold h;
    h.hwnd = dialog;
    h.replay = std::make_shared<InputReplay>();
    h.replay->base = baseModal;
    h.replay->keys = keysBefore;
    S().holds.push_back(std::move(h));
}

// True means that the input has been dealt with, held or discarded; false means that the caller
// should process it now.
bool TakeHeld(const std::shared_ptr<RawInput>& in) {
    auto& s = S();
    if (in->replay && in->replay->broken) return true;  // the rest of a run that broke
    if (s.holds.empty() || s.modal.empty()) return false;
    // The innermost modal window decides. If it has no hold, or its hold was dropped, input passes
    // even while an outer dialog has one.
    const HWND inner = s.modal.back()->hwnd;
    auto it = std::find_if(s.holds.begin(), s.holds.end(), [&](const InputHold& h) { return h.hwnd == inner; });
    if (it == s.holds.end() || it->drop) return false;
    if (IsPointer(*in) && DialogsOwn(it->hwnd, *in)) return false;
    // Noted now, while the windows lie as they did for the user; ReplayGoesOn compares it later.
    // Overwriting replay below moves an input that is held a second time into the new run.
    if (IsPointer(*in)) in->aimed = WindowUnder(in->top, in->pt);
    in->replay = it->replay;
    auto& held = it->held;
    // Successive moves over one top-level window shrink to the last one. A click between two moves
    // keeps both, so the order around it survives. Once the list is full, further input is
    // discarded yet still reported as taken.
    if (in->kind == RawInput::Move && !held.empty() && held.back()->kind == RawInput::Move &&
        held.back()->top == in->top)
        held.back() = in;
    else if (held.size() < kMaxHeld)
        held.push_back(in);
    return true;
}

// Ends the hold and puts its inputs back in the queue. The hold leaves the list first, so it
// cannot catch them again.
void EndInputHold(HWND dialog) {
    auto& s = S();
    auto it = std::find_if(s.holds.begin(), s.holds.end(), [&](const InputHold& h) { return h.hwnd == dialog; });
    if (it == s.holds.end()) return;
    InputHold h = std::move(*it);
    s.holds.erase(it);
    if (h.drop || h.held.empty()) return;
    {
        std::lock_guard lk(s.qmu);
        // Walking backwards while pushing to the front keeps the order: held A, B, C go in as C,
        // B, A and come out as A, B, C, ahead of what was already posted.
        for (auto i = h.held.rbegin(); i != h.held.rend(); ++i) {
            QItem q;
            q.input = *i;
            // Stamped with the time of the return to the queue, not of the original input.
            q.msg.time = base::GetTickCount();
            s.posted.push_front(std::move(q));
        }
    }
    s.qcv.notify_all();
}

void DropHeldInput(HWND dialog) {
    for (InputHold& h : S().holds)
        if (h.hwnd == dialog) {
            // The hold stays listed with drop set: TakeHeld lets input through from now on, and
            // EndInputHold later removes it without replaying.
            h.drop = true;
            h.held.clear();
        }
}

// Turns one raw input into window messages. Most go through Emit and keep their order there, while
// WM_SETCURSOR is sent at once.
void ProcessRawInput(const RawInput& in) {
    auto& s = S();
    if (in.replay && !ReplayGoesOn(in)) return;
    switch (in.kind) {
        case RawInput::Move: {
            POINT tc;
            bool enabled;
            HWND target = MouseTarget(in.top, in.pt, &tc, &enabled);
            // Runs before the null check, so a pointer that has moved onto no window still ends
            // the tracking of the last one.
            LeaveCheck(target);
            if (!target) return;
            SendMessage(target, WM_SETCURSOR, (WPARAM)target, MAKELPARAM(enabled ? HTCLIENT : HTERROR, WM_MOUSEMOVE));
            if (enabled) Emit(target, WM_MOUSEMOVE, MouseKeys(), MAKELPARAM(tc.x, tc.y));
            return;
        }
        case RawInput::Leave:
            // While a window has the capture, it still gets the pointer outside, so no leave is
            // reported.
            if (s.trackLeave && !s.capture) {
                Emit(s.trackLeave, WM_MOUSELEAVE, 0, 0);
                s.trackLeave = nullptr;
            }
            return;
        case RawInput::Button: {
            POINT tc;
            bool enabled;
            HWND target = MouseTarget(in.top, in.pt, &tc, &enabled);
            LeaveCheck(target);
            BYTE vk = ButtonVk(in.button);
            // Recorded before the target is checked, so a release over no window or a disabled one
            // does not leave the button down.
            if (in.down)
                s.keys[vk] |= 0x80;
            else
                s.keys[vk] &= ~0x80;
            if (!target) return;
            if (!enabled) {
                // A disabled window gets no button message, just this one, with HTERROR and the
                // button message in lParam.
                SendMessage(target, WM_SETCURSOR, (WPARAM)target,
                            MAKELPARAM(HTERROR, ButtonMsg(in.button, in.down, false)));
                return;
            }
            bool dbl = false;
            if (in.down) {
                int64_t now = base::GetClock().NowUs() / 1000;
                POINT scr = s.cursor;
                int b = (int)in.button;
                // A double click needs the same window and button, both the time and distance
                // limits, and a class with CS_DBLCLKS. Otherwise this press becomes the first of a
                // new pair.
                if (s.lastDownWnd == target && s.lastDownButton == b &&
                    now - s.lastDownMs <= (int64_t)GetDoubleClickTime() &&
                    std::abs(scr.x - s.lastDownPt.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 + 2 &&
                    std::abs(scr.y - s.lastDownPt.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2 + 2 &&
                    (GetClassStyle(target) & CS_DBLCLKS)) {
                    dbl = true;
                    // Forgetting the press makes a third quick click a plain one, so three clicks
                    // give press, double click, press.
                    s.lastDownWnd = nullptr;
                } else {
                    s.lastDownWnd = target;
                    s.lastDownButton = b;
                    s.lastDownMs = now;
                    s.lastDownPt = scr;
                }
                if (in.button == ui::MouseButton::Left) s.leftPressPt = scr;
                // The button message is queued further down, so activation and focus have changed
                // by the time its window handles it.
                Activate(GetAncestorRoot(target));
            }
            WPARAM w = MouseKeys();
            if (in.button == ui::MouseButton::X1) w = MAKEWPARAM((int)w, XBUTTON1);
            if (in.button == ui::MouseButton::X2) w = MAKEWPARAM((int)w, XBUTTON2);
            Emit(target, ButtonMsg(in.button, in.down, dbl), w, MAKELPARAM(tc.x, tc.y));
            return;
        }
        case RawInput::Wheel: {
            POINT tc;
            bool enabled;
            HWND target = MouseTarget(in.top, in.pt, &tc, &enabled);
            if (!target || !enabled || in.delta == 0) return;
            // The wheel goes to the window under the pointer or the capture, not to the focus, and
            // carries screen coordinates where the button messages carry client ones.
            Emit(target, WM_MOUSEWHEEL, MAKEWPARAM((int)MouseKeys(), in.delta), MAKELPARAM(s.cursor.x, s.cursor.y));
            return;
        }
        case RawInput::Key: {
            KeyInfo k;
            if (!EvdevToKey(in.evdev, s.numLock, &k)) return;
            // Must be read before setKey changes the table. It feeds bit 30 of lParam and keeps
            // auto-repeat from flipping Num Lock.
            bool wasDown = (s.keys[k.sidedVk] & 0x80) != 0;
            auto setKey = [&](BYTE vk, bool down) {
                if (down) {
                    // Starting from 0, a press gives 0x81, a repeat leaves it, the release gives
                    // 0x01 and the next press 0x80.
                    if (!(s.keys[vk] & 0x80)) s.keys[vk] ^= 1;  // toggle on each fresh press
                    s.keys[vk] |= 0x80;
                } else {
                    s.keys[vk] &= ~0x80;
                }
            };
            setKey(k.sidedVk, in.down);
            if (k.sidedVk != k.vk) {
                // The generic code is down while either side is.
                BYTE l = k.vk == VK_SHIFT ? VK_LSHIFT : k.vk == VK_CONTROL ? VK_LCONTROL : VK_LMENU;
                // Relies on each right-hand code following its left-hand one. Releasing left Shift
                // while right Shift is held thus leaves VK_SHIFT down.
                bool any = (s.keys[l] & 0x80) || (s.keys[l + 1] & 0x80);
                setKey(k.vk, any);
            }
            if (k.vk == VK_NUMLOCK && in.down && !wasDown) s.numLock = !s.numLock;
            bool alt = (s.keys[VK_MENU] & 0x80) != 0;
            bool ctrl = (s.keys[VK_CONTROL] & 0x80) != 0;
            // Alt without Control makes a system key; with both down, as AltGr may report, the key
            // stays an ordinary one. On Alt's own release the table already shows it up, so k.vk
            // is tested as well.
            bool sys;
            if (in.down)
                sys = k.vk == VK_F10 || (alt && !ctrl);
            else
                sys = k.vk == VK_F10 || ((alt || k.vk == VK_MENU) && !ctrl);
            HWND target = KeyTarget();
            // The key table is already up to date here, so a key without a target still counts as
            // pressed or released.
            if (!target) return;
            UINT msg = in.down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
            Emit(target, msg, k.vk, MakeKeyLParam(k, !in.down, wasDown, alt && (in.down || k.vk != VK_MENU)));
            return;
        }
        case RawInput::Text: {
            HWND target = KeyTarget();
            if (!target) return;
            // Sends one message for each UTF-16 unit, so a character beyond 0xFFFF takes two:
            // U+1F600 arrives as 0xD83D, then 0xDE00. The lParam of 1 is a repeat count without a
            // scan code.
            for (char16_t u : base::Utf8ToUtf16(in.text)) Emit(target, WM_CHAR, (WPARAM)u, 1);
            return;
        }
    }
}

}  // namespace ui::detail
