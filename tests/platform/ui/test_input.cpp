// Input: the evdev key table, key-message lParam, key states, wheel notches, mouse routing with
// capture, mouse-leave and double clicks; the observers of focus changes.
#include <ostream>

#include "platform/base/clock.h"
#include "platform/ui/input.h"
#include "ui_test_util.h"

using namespace uitest;

namespace {

// One row of the key table: an evdev code and the Num Lock state go in, the other fields are what
// must come out. vk is the generic code that key messages carry, sided tells left from right, and
// ext separates keys that share a scan code, such as the two Ctrl keys at 0x1D.
struct KeyCase {
    int evdev;
    bool numLock;
    BYTE vk, sided, scan;
    bool ext;
};

// Code 71 stands in the table twice because Num Lock decides it: 0x67 with the lock on, VK_HOME
// with it off. Scan code 0x47 and the clear extended bit stay the same, which is how keypad Home
// differs from code 102, the extended Home.
TEST(KeyMap, EvdevCodesGiveVirtualKeysScanCodesAndExtendedBit) {
    const KeyCase cases[] = {
        {30, true, 'A', 'A', 0x1E, false},
        {11, true, '0', '0', 0x0B, false},
        {42, true, VK_SHIFT, VK_LSHIFT, 0x2A, false},
        {54, true, VK_SHIFT, VK_RSHIFT, 0x36, false},
        {29, true, VK_CONTROL, VK_LCONTROL, 0x1D, false},
        {97, true, VK_CONTROL, VK_RCONTROL, 0x1D, true},
        {56, true, VK_MENU, VK_LMENU, 0x38, false},
        {100, true, VK_MENU, VK_RMENU, 0x38, true},
        {125, true, VK_LWIN, VK_LWIN, 0x5B, true},
        {126, true, VK_RWIN, VK_RWIN, 0x5C, true},
        {28, true, VK_RETURN, VK_RETURN, 0x1C, false},
        {96, true, VK_RETURN, VK_RETURN, 0x1C, true},  // keypad Enter
        {98, true, VK_DIVIDE, VK_DIVIDE, 0x35, true},
        {102, true, VK_HOME, VK_HOME, 0x47, true},
        {111, true, VK_DELETE, VK_DELETE, 0x53, true},
        {105, true, VK_LEFT, VK_LEFT, 0x4B, true},
        {71, true, 0x67, 0x67, 0x47, false},  // keypad 7 with Num Lock
        {71, false, VK_HOME, VK_HOME, 0x47, false},
        {83, false, VK_DELETE, VK_DELETE, 0x53, false},
        {59, true, VK_F1, VK_F1, 0x3B, false},
        {88, true, VK_F12, VK_F12, 0x58, false},
        {1, true, VK_ESCAPE, VK_ESCAPE, 0x01, false},
    };
    for (const KeyCase& c : cases) {
        ui::KeyInfo k;
        // Stops at the first code that is not found, since the checks below read what the call
        // fills in.
        ASSERT_TRUE(ui::EvdevToKey(c.evdev, c.numLock, &k)) << c.evdev;
        EXPECT_EQ(k.vk, c.vk) << c.evdev;
        EXPECT_EQ(k.sidedVk, c.sided) << c.evdev;
        EXPECT_EQ(k.scan, c.scan) << c.evdev;
        EXPECT_EQ(k.extended, c.ext) << c.evdev;
    }
    ui::KeyInfo k;
    // A code without a key is reported by the return value.
    EXPECT_FALSE(ui::EvdevToKey(0, true, &k));
    EXPECT_FALSE(ui::EvdevToKey(250, true, &k));
    // Reverse look-up picks the side a sided code names and the main block for generic codes.
    EXPECT_EQ(ui::VkToEvdev(VK_RCONTROL), 97);
    EXPECT_EQ(ui::VkToEvdev(VK_CONTROL), 29);
    EXPECT_EQ(ui::VkToEvdev(VK_RSHIFT), 54);
    // Two keys give VK_RETURN (28 and 96), so this pins the choice of the main one. VK_HOME
    // likewise gives 102 and not keypad 7.
    EXPECT_EQ(ui::VkToEvdev(VK_RETURN), 28);
    EXPECT_EQ(ui::VkToEvdev(VK_HOME), 102);
    EXPECT_EQ(ui::VkToEvdev(0x67), 71);
    // -1 means that no key has this virtual code; 0 is not used for that.
    EXPECT_EQ(ui::VkToEvdev(0xFF), -1);
}

// The flags after the key set, in order, bit 31 (released), bit 30 (was down before) and bit 29
// (Alt held). The repeat count sits in the low 16 bits, the scan code in bits 16 to 23 and the
// extended bit at 24.
TEST(KeyMap, LParamCarriesRepeatScanExtendedContextAndTransition) {
    ui::KeyInfo rctrl{VK_CONTROL, VK_RCONTROL, 0x1D, true};
    LPARAM down = ui::MakeKeyLParam(rctrl, false, false, false);
    // Repeat count 1, scan code 0x1D shifted to 0x001D0000, and the extended bit 0x01000000. The
    // release below adds 0xC0000000, bits 30 and 31.
    EXPECT_EQ((DWORD)down, 0x011D0001u);
    LPARAM up = ui::MakeKeyLParam(rctrl, true, true, false);
    EXPECT_EQ((DWORD)up, 0xC11D0001u);
    ui::KeyInfo rshift{VK_SHIFT, VK_RSHIFT, 0x36, false};
    // Bit 20 is bit 4 of the scan code, so no extra flag is needed: 0x36 has it set and the left
    // Shift's 0x2A does not.
    EXPECT_TRUE(((DWORD)ui::MakeKeyLParam(rshift, false, false, false) >> 20) & 1);  // the right Shift's bit 20
    ui::KeyInfo lshift{VK_SHIFT, VK_LSHIFT, 0x2A, false};
    EXPECT_FALSE(((DWORD)ui::MakeKeyLParam(lshift, false, false, false) >> 20) & 1);
    EXPECT_EQ((DWORD)ui::MakeKeyLParam(lshift, false, true, true) & 0x60000000u, 0x60000000u);
}

// Fractions of a notch are kept until they make a whole one of 120, and the rest is carried on,
// also across a change of direction. After 0.4 three times the sum is 1.2, which gives 120 and
// leaves 0.2. Later -0.5 makes -0.3, which rounds towards zero and gives nothing; -2.0 makes -2.3,
// so -240 with -0.3 left; and 3.0 makes 2.7, so 240 and not 360.
TEST(Wheel, SmoothScrollingAccumulatesIntoWholeNotches) {
    ui::WheelAccumulator acc;
    struct Step {
        double in;
        int out;
    } steps[] = {{0.4, 0},     {0.4, 0},   {0.4, 120}, {1.0, 120}, {-0.5, 0},
                 {-2.0, -240}, {3.0, 240}, {-0.25, 0}, {0.5, 0},   {0.1, 120}};
    for (auto& s : steps) EXPECT_EQ(acc.Add(s.in), s.out) << s.in;
}

class InputTest : public HeadlessTest {};

// Injected input arrives when Pump runs, so the whole sequence is queued first and the log is then
// checked as one ordered list. The count of seven also shows that none of these key presses adds a
// WM_CHAR of its own; the only one comes from InjectText.
TEST_F(InputTest, KeysGoToTheFocusWithSysKeysForAltAndStatesFollow) {
    LogWnd w;
    w.watch = {WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP, WM_CHAR};
    MakeTop(w, {0, 0, 100, 100});
    SetFocus(w.m_hWnd);
    ui::InjectKeyEvdev(97, true);  // right Ctrl
    ui::InjectKeyEvdev(97, false);
    ui::InjectKeyEvdev(56, true);  // left Alt, then F
    ui::InjectKeyEvdev(33, true);
    ui::InjectKeyEvdev(33, false);
    ui::InjectKeyEvdev(56, false);
    ui::InjectText("é");
    Pump();
    ASSERT_EQ(w.log.size(), 7u);
    EXPECT_EQ(w.log[0].message, WM_KEYDOWN);
    EXPECT_EQ(w.log[0].wParam, VK_CONTROL);
    // wParam holds the generic VK_CONTROL, so the extended bit is what tells the right Ctrl from
    // the left.
    EXPECT_TRUE(((DWORD)w.log[0].lParam >> 24) & 1);
    EXPECT_EQ(w.log[1].message, WM_KEYUP);
    EXPECT_EQ(w.log[2].message, WM_SYSKEYDOWN);
    EXPECT_EQ(w.log[2].wParam, VK_MENU);
    EXPECT_EQ(w.log[3].message, WM_SYSKEYDOWN);
    EXPECT_EQ(w.log[3].wParam, (WPARAM)'F');
    // Bit 29 says that Alt was down when F was pressed.
    EXPECT_TRUE(((DWORD)w.log[3].lParam >> 29) & 1);
    EXPECT_EQ(w.log[4].message, WM_SYSKEYUP);
    EXPECT_EQ(w.log[5].message, WM_SYSKEYUP);
    EXPECT_EQ(w.log[6].message, WM_CHAR);
    // The letter is two bytes in UTF-8 but arrives as one character message with its code point.
    EXPECT_EQ(w.log[6].wParam, 0xE9u);
    EXPECT_EQ(GetKeyState(VK_MENU) & 0x8000, 0);
    ui::InjectKeyEvdev(54, true);  // right Shift held
    Pump();
    // Holding one side sets the generic state and that side's state, and leaves the other side's
    // clear.
    EXPECT_NE(GetKeyState(VK_SHIFT) & 0x8000, 0);
    EXPECT_NE(GetKeyState(VK_RSHIFT) & 0x8000, 0);
    EXPECT_EQ(GetKeyState(VK_LSHIFT) & 0x8000, 0);
    // A second press with no release between them is what makes a repeat.
    ui::InjectKeyEvdev(54, true);  // auto-repeat: previous-state bit set
    Pump();
    EXPECT_TRUE(((DWORD)w.log.back().lParam >> 30) & 1);
}

// Injected positions are in the top window's client coordinates, while each mouse message carries
// those of the window that receives it. The child starts at (20, 30), so (25, 35) reaches it as
// (5, 5).
TEST_F(InputTest, MouseGoesToTheDeepestChildCaptureAndLeave) {
    LogWnd top, child;
    top.watch = child.watch = {WM_MOUSEMOVE,   WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MOUSELEAVE,
                               WM_RBUTTONDOWN, WM_XBUTTONDOWN, WM_MOUSEWHEEL};
    MakeTop(top, {100, 50, 300, 250});
    MakeChild(child, top.m_hWnd, {20, 30, 70, 60});
    ui::InjectMouseMove(top.m_hWnd, {25, 35});
    Pump();
    ASSERT_EQ(child.log.size(), 1u);
    EXPECT_EQ(GET_X_LPARAM(child.log[0].lParam), 5);
    EXPECT_EQ(GET_Y_LPARAM(child.log[0].lParam), 5);
    // The leave message has to be asked for, and the request must be in place before the mouse
    // moves off the child.
    TRACKMOUSEEVENT tme{TME_LEAVE, child.m_hWnd};
    TrackMouseEvent(&tme);
    ui::InjectMouseMove(top.m_hWnd, {5, 5});  // onto the parent: the child hears it left
    Pump();
    EXPECT_EQ(child.log.back().message, WM_MOUSELEAVE);
    EXPECT_EQ(top.log.back().message, WM_MOUSEMOVE);
    // Capture takes the mouse anywhere, in its own client coordinates.
    SetCapture(child.m_hWnd);
    ui::InjectMouseButton(top.m_hWnd, ui::MouseButton::Left, true, {0, 0});
    Pump();
    EXPECT_EQ(child.log.back().message, WM_LBUTTONDOWN);
    // The top window's corner lies left of and above the child, so the captured position is
    // negative and has to be read as signed.
    EXPECT_EQ(GET_X_LPARAM(child.log.back().lParam), -20);
    EXPECT_EQ(GET_Y_LPARAM(child.log.back().lParam), -30);
    EXPECT_EQ(child.log.back().wParam & MK_LBUTTON, MK_LBUTTON);
    // Capture must end before the release is injected, or the button-up would go to the child as
    // well.
    ReleaseCapture();
    ui::InjectMouseButton(top.m_hWnd, ui::MouseButton::Left, false, {0, 0});
    ui::InjectMouseButton(top.m_hWnd, ui::MouseButton::X2, true, {30, 40});
    ui::InjectWheel(top.m_hWnd, {30, 40}, -240);
    Pump();
    EXPECT_EQ(top.log[top.log.size() - 2].message, WM_LBUTTONUP);
    EXPECT_EQ(top.log.back().message, WM_MOUSEWHEEL);  // the child's default handling passes it up
    EXPECT_EQ(child.log[child.log.size() - 2].message, WM_XBUTTONDOWN);
    EXPECT_EQ(GET_XBUTTON_WPARAM(child.log[child.log.size() - 2].wParam), XBUTTON2);
    EXPECT_EQ(child.log.back().message, WM_MOUSEWHEEL);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(child.log.back().wParam), -240);
    // Wheel messages carry screen positions, unlike the other mouse messages: the top window's
    // origin (100, 50) plus (30, 40) gives (130, 90).
    EXPECT_EQ(GET_X_LPARAM(child.log.back().lParam), 130);  // screen coordinates
    EXPECT_EQ(GET_Y_LPARAM(child.log.back().lParam), 90);
}

// The virtual clock keeps the time between clicks in the test's hands, so a slow machine cannot
// turn a double click into two single ones.
TEST_F(InputTest, DoubleClicksNeedTheClassStyleAndTheDoubleClickTime) {
    base::ScopedVirtualClock vc;
    LogWnd plain, dbl;
    plain.watch = dbl.watch = {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK};
    MakeTop(plain, {0, 0, 50, 50});
    // Made by hand because the class style has to be passed at creation.
    dbl.CreateEx(0, "", WS_POPUP | WS_VISIBLE, {100, 0, 150, 50}, nullptr, 0, CS_DBLCLKS);
    auto click = [](HWND h) {
        ui::InjectMouseButton(h, ui::MouseButton::Left, true, {10, 10});
        ui::InjectMouseButton(h, ui::MouseButton::Left, false, {10, 10});
        Pump();
    };
    click(plain.m_hWnd);
    click(plain.m_hWnd);
    EXPECT_EQ(plain.Messages(), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONDOWN}));
    click(dbl.m_hWnd);
    click(dbl.m_hWnd);
    // One millisecond past the limit, the next press is a plain button-down again.
    vc->AdvanceMs(GetDoubleClickTime() + 1);
    click(dbl.m_hWnd);
    EXPECT_EQ(dbl.Messages(), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN}));
}

TEST_F(InputTest, ControlKeysGiveTheirCharactersUnlessTheKeyWasTaken) {
    LogWnd w;
    w.watch = {WM_KEYDOWN, WM_CHAR};
    MakeTop(w, {0, 0, 50, 50});
    SetFocus(w.m_hWnd);
    bool swallowEsc = true;
    // Returning true takes the message before it is translated or dispatched, so Escape leaves
    // neither a key-down nor a character in the log.
    w.pre = [&](MSG* m) { return swallowEsc && m->message == WM_KEYDOWN && m->wParam == VK_ESCAPE; };
    ui::InjectKeyVk(VK_BACK, true);
    ui::InjectKeyVk(VK_BACK, false);
    ui::InjectKeyVk(VK_ESCAPE, true);  // taken before translation: no character
    ui::InjectKeyVk(VK_ESCAPE, false);
    ui::InjectKeyVk(VK_CONTROL, true);
    ui::InjectKeyVk('C', true);
    ui::InjectKeyVk('C', false);
    ui::InjectKeyVk(VK_CONTROL, false);
    ui::InjectKeyVk('C', true);  // a plain letter's character comes from the input method
    Pump();
    std::vector<std::pair<UINT, WPARAM>> got;
    for (auto& m : w.log) got.push_back({m.message, m.wParam});
    // Each control character directly follows its key-down. Ctrl+C gives 3, as C is the third
    // letter, while the last C, pressed without Ctrl, gives no character.
    EXPECT_EQ(got, (std::vector<std::pair<UINT, WPARAM>>{{WM_KEYDOWN, VK_BACK},
                                                         {WM_CHAR, 8},
                                                         {WM_KEYDOWN, VK_CONTROL},
                                                         {WM_KEYDOWN, 'C'},
                                                         {WM_CHAR, 3},
                                                         {WM_KEYDOWN, 'C'}}));
}

// The window takes the focus first and is disabled afterwards, so having the focus is not enough
// to receive keys.
TEST_F(InputTest, ADisabledWindowGetsNoMouseOrKeys) {
    LogWnd w;
    w.watch = {WM_LBUTTONDOWN, WM_KEYDOWN};
    MakeTop(w, {0, 0, 50, 50});
    SetFocus(w.m_hWnd);
    EnableWindow(w.m_hWnd, FALSE);
    ui::InjectMouseButton(w.m_hWnd, ui::MouseButton::Left, true, {10, 10});
    ui::InjectKeyVk('A', true);
    Pump();
    EXPECT_TRUE(w.log.empty());
}

// What a focus observer was told, with whether the two windows had their own messages by then.
struct FocusChange {
    // Null on either side means that no window had, or has, the focus.
    HWND lost, gained;
    bool windowsToldFirst;
    bool operator==(const FocusChange&) const = default;
    // Lets a failed comparison print the changes in readable form.
    friend std::ostream& operator<<(std::ostream& o, const FocusChange& c) {
        return o << "(" << c.lost << " -> " << c.gained << (c.windowsToldFirst ? ")" : ", before the windows)");
    }
};

TEST_F(InputTest, FocusObserversAreToldEachChangeAfterTheWindowsAndMayAddOrRemoveObservers) {
    LogWnd top, a, b;
    MakeTop(top, {0, 0, 200, 100});
    a.watch = b.watch = {WM_SETFOCUS, WM_KILLFOCUS};
    MakeChild(a, top.m_hWnd, {0, 0, 50, 50}, 1);
    MakeChild(b, top.m_hWnd, {60, 0, 110, 50}, 2);
    // Clears the focus before any observer is added, so that the first change seen is from nothing
    // to the first child.
    SetFocus(nullptr);
    // Looks only at the newest logged message, whose wParam must name the window at the other end
    // of the change.
    auto last = [](const LogWnd& w, UINT msg, HWND other) {
        return !w.log.empty() && w.log.back().message == msg && (HWND)w.log.back().wParam == other;
    };
    // A null side has no window to check and counts as told.
    auto told = [&](HWND lost, HWND gained) {
        const LogWnd* l = lost == a.m_hWnd ? &a : lost == b.m_hWnd ? &b : nullptr;
        const LogWnd* g = gained == a.m_hWnd ? &a : gained == b.m_hWnd ? &b : nullptr;
        return (!l || last(*l, WM_KILLFOCUS, gained)) && (!g || last(*g, WM_SETFOCUS, lost));
    };
    std::vector<FocusChange> seen, once, added;
    const int watcher = ui::AddFocusObserver([&](HWND lost, HWND gained) {
        seen.push_back({lost, gained, told(lost, gained)});
    });
    // Told once, then removes itself and adds another, which hears only the changes after it.
    int self = 0, later = 0;
    // The callback reads self when it runs, which is after this assignment. It goes on using its
    // captures after removing itself, so the notice has to keep it alive until it returns.
    self = ui::AddFocusObserver([&](HWND lost, HWND gained) {
        once.push_back({lost, gained, told(lost, gained)});
        ui::RemoveFocusObserver(self);
        later = ui::AddFocusObserver([&](HWND l, HWND g) { added.push_back({l, g, told(l, g)}); });
    });
    const HWND A = a.m_hWnd, B = b.m_hWnd;
    SetFocus(A);
    SetFocus(A);  // no change: nobody is told
    SetFocus(B);
    SetFocus(nullptr);
    // Removed before the next change, so the last entry in added is the loss of focus by the
    // second child.
    ui::RemoveFocusObserver(later);
    SetFocus(A);
    // The observers refer to local variables of this test, so none may stay registered when it
    // ends.
    ui::RemoveFocusObserver(watcher);
    SetFocus(B);
    EXPECT_EQ(seen,
              (std::vector<FocusChange>{{nullptr, A, true}, {A, B, true}, {B, nullptr, true}, {nullptr, A, true}}));
    EXPECT_EQ(once, (std::vector<FocusChange>{{nullptr, A, true}}));
    EXPECT_EQ(added, (std::vector<FocusChange>{{A, B, true}, {B, nullptr, true}}));
    SetFocus(nullptr);
}

}  // namespace

namespace {

class CursorTest : public uitest::HeadlessTest {};

TEST_F(CursorTest, AParentMayChooseTheCursorOverItsChildElseTheArrow) {
    uitest::LogWnd top, child;
    bool hand = true;
    // Returning true ends the handling with *r as the answer; returning false leaves the message
    // to the default handling.
    top.hook = [&](UINT m, WPARAM, LPARAM, LRESULT* r) {
        if (m != WM_SETCURSOR || !hand) return false;
        SetCursor(LoadCursor(nullptr, IDC_HAND));
        *r = TRUE;
        return true;
    };
    uitest::MakeTop(top, {0, 0, 100, 100});
    uitest::MakeChild(child, top.m_hWnd, {10, 10, 50, 50});
    ui::InjectMouseMove(top.m_hWnd, {20, 20});
    uitest::Pump();
    // SetCursor returns the cursor it replaces, so setting the arrow also reads what the move had
    // chosen.
    EXPECT_EQ(SetCursor(LoadCursor(nullptr, IDC_ARROW)), IDC_HAND);  // the child asked its parent
    hand = false;
    // Puts up a cursor that neither outcome would give, so an arrow found afterwards must come
    // from the move.
    SetCursor(IDC_WAIT);
    ui::InjectMouseMove(top.m_hWnd, {21, 20});
    uitest::Pump();
    EXPECT_EQ(SetCursor(IDC_ARROW), IDC_ARROW);
    // An unknown cursor number gives 0 and not a default cursor.
    EXPECT_EQ(LoadCursor(nullptr, 12345), 0);
}

}  // namespace
