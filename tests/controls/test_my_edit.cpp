// The program's text field: creation (style, font, centring, colours), centring again when it grows
// or its font changes, and each mode as a table:
// key capture (the key -> the code kept and the name shown, right and left modifiers), numeric
// (keys let through, the range held), masked (the hidden text, refused characters, clipboard
// refused, no input method), locked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "controls/kit_font.h"
#include "controls/my_edit.h"
#include "core/keytable.h"
#include "platform/sys/keyboard_layout.h"
#include "platform/ui/ime.h"
#include "tests/controls/kit_test_util.h"

namespace {

using kittest::Pump;

class MyEditTest : public kittest::HeadlessKitTest {
protected:
    void SetUp() override {
        HeadlessKitTest::SetUp();
        font_ = std::make_unique<ui::Font>(16, 400, "Sans");
        f2_ = font_.get();
        gpKitFont2 = &f2_;
        top.CreateEx(0, "t", WS_POPUP | WS_VISIBLE, RECT{0, 0, 300, 100}, nullptr, 0);
        ASSERT_TRUE(edit.CreateEdit(&top, RECT{10, 10, 210, 40}, RGB(30, 30, 30), RGB(225, 227, 232)));
        ::SetFocus(edit.m_hWnd);
        Pump();
        top.log.clear();
    }
    void TearDown() override {
        edit.DestroyWindow();
        top.DestroyWindow();
        gpKitFont2 = nullptr;
        HeadlessKitTest::TearDown();
    }
    static void Press(BYTE vk) {
        ui::InjectKeyVk(vk, true);
        ui::InjectKeyVk(vk, false);
        Pump();
    }
    // A key with the character the input method gives for it.
    static void Type(BYTE vk, const char* ch) {
        ui::InjectKeyVk(vk, true);
        ui::InjectText(ch);
        ui::InjectKeyVk(vk, false);
        Pump();
    }
    int Changes() const {
        int n = 0;
        for (const MSG& m : top.Of(WM_COMMAND))
            if (HIWORD(m.wParam) == EN_CHANGE && (HWND)m.lParam == edit.m_hWnd) ++n;
        return n;
    }
    std::string Text() const { return GetWindowText(edit.m_hWnd); }
    std::unique_ptr<ui::Font> font_;
    HFONT f2_ = nullptr;
    kittest::LogWnd top;
    CMyEdit edit;
};

TEST_F(MyEditTest, CreatedCentredInItsColours) {
    EXPECT_EQ(GetWindowStyle(edit.m_hWnd), MYEDIT_STYLE | ES_CENTER);
    EXPECT_EQ(GetDlgCtrlID(edit.m_hWnd), (int)MYEDIT_ID);
    EXPECT_EQ(edit.GetFont(), f2_);
    ui::MemCanvas m(1, 1);
    m.SelectFont(f2_);
    const TEXTMETRIC tm = m.GetTextMetrics();
    RECT c, f;
    GetClientRect(edit.m_hWnd, &c);
    edit.GetRect(&f);
    const int d = (int)(c.bottom - tm.tmHeight - tm.tmExternalLeading) / 2;
    EXPECT_GT(d, 0);
    EXPECT_EQ(f.top, d);
    EXPECT_EQ(f.bottom, c.bottom - d);
    edit.SetWindowText("42");
    UpdateWindow(edit.m_hWnd);
    ui::Bitmap px = ui::ReadWindowPixels(top.m_hWnd);
    EXPECT_EQ(px.GetPixel(14, 13) & 0xFFFFFF, 0x1E1E1Eu);  // the field's own background
}

// The box of the text's ink in the field's window rectangle (left, top, right, bottom relative to
// its top-left corner), as painted without the caret; all -1 without ink.
RECT InkInField(HWND top, HWND field) {
    ::SetFocus(top);
    InvalidateRect(field, nullptr, TRUE);
    UpdateWindow(field);
    RECT r;
    GetWindowRect(field, &r);
    const ui::Bitmap px = ui::ReadWindowPixels(top);
    RECT ink{-1, -1, -1, -1};
    for (int y = r.top + 1; y < r.bottom - 1; ++y)
        for (int x = r.left + 1; x < r.right - 1; ++x) {
            if (ui::ArgbG(px.GetPixel(x, y)) < 128) continue;
            if (ink.left < 0 || x - r.left < ink.left) ink.left = x - r.left;
            if (ink.top < 0 || y - r.top < ink.top) ink.top = y - r.top;
            ink.right = std::max<LONG>(ink.right, x - r.left + 1);
            ink.bottom = std::max<LONG>(ink.bottom, y - r.top + 1);
        }
    return ink;
}

std::string Str(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// A field made at one size and then grown (as a box laid out unscaled and then scaled), or given
// a larger font, draws its text where a field made so from the start draws it: in its middle.
TEST_F(MyEditTest, AGrownFieldOrOneGivenAnotherFontCentresItsTextAsOneMadeSo) {
    edit.ShowWindow(SW_HIDE);
    top.MoveWindow(0, 0, 600, 200, TRUE);
    const RECT grown{20, 20, 420, 80};
    ui::Font large(28, 600, "Sans");
    HFONT largeFont = &large;
    struct Case {
        const char* name;
        bool bigger;  // the font changes too
    } cases[] = {{"grown", false}, {"grown, then the larger font", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CMyEdit changed;
        ASSERT_TRUE(changed.CreateEdit(&top, RECT{20, 20, 240, 42}, RGB(30, 30, 30), RGB(225, 227, 232)));
        changed.SetWindowText("ann");
        changed.MoveWindow(grown.left, grown.top, grown.right - grown.left, grown.bottom - grown.top, TRUE);
        if (k.bigger) changed.SetFont(largeFont, TRUE);
        const RECT a = InkInField(top.m_hWnd, changed.m_hWnd);
        changed.DestroyWindow();
        // The field made at that size, in that font.
        if (k.bigger) gpKitFont2 = &largeFont;
        CMyEdit made;
        ASSERT_TRUE(made.CreateEdit(&top, grown, RGB(30, 30, 30), RGB(225, 227, 232)));
        gpKitFont2 = &f2_;
        made.SetWindowText("ann");
        const RECT b = InkInField(top.m_hWnd, made.m_hWnd);
        made.DestroyWindow();
        ASSERT_GE(b.left, 0);
        EXPECT_EQ(Str(a), Str(b));
        // And that is the middle of the field (a pixel or two of the glyphs' own placing aside).
        EXPECT_LE(std::abs((int)(b.left + b.right) - (grown.right - grown.left)), 3) << Str(b);
        EXPECT_LE(std::abs((int)(b.top + b.bottom) - (grown.bottom - grown.top)), 8) << Str(b);
    }
}

TEST(MyEditCapture, RightKeysByTheirBits) {
    struct Case {
        WPARAM vk;
        LPARAM l;
        int want;
    } cases[] = {
        {VK_CONTROL, 0x1D << 16, 0x11},
        {VK_CONTROL, (0x1D << 16) | (1 << 24), VK_RCONTROL},
        {VK_MENU, 0x38 << 16, 0x12},
        {VK_MENU, (0x38 << 16) | (1 << 24), VK_RMENU},
        {VK_SHIFT, 0x2A << 16, 0x10},
        {VK_SHIFT, 0x36 << 16, VK_RSHIFT},  // bit 20: the right Shift's scan code
        {VK_SHIFT, 1 << 24, 0x10},          // the extended bit does not make Shift right
        {VK_CONTROL, 1 << 20, 0x11},        // nor bit 20 Ctrl
        {'A', (0x1E << 16) | (1 << 24), 'A'},
    };
    for (const Case& c : cases) EXPECT_EQ(CMyEdit::CaptureVk(c.vk, c.l), c.want) << c.vk << " " << c.l;
}

TEST_F(MyEditTest, CaptureShowsTheKeyNameAndPostsOnceOnRelease) {
    edit.m_bKeyCapture = 1;
    struct Case {
        BYTE press;
        int want;
    } cases[] = {{'A', 'A'},
                 {VK_RCONTROL, VK_RCONTROL},
                 {VK_LCONTROL, VK_CONTROL},
                 {VK_RMENU, VK_RMENU},
                 {VK_LMENU, VK_MENU},
                 {VK_RSHIFT, VK_RSHIFT},
                 {VK_LSHIFT, VK_SHIFT},
                 {VK_F1, VK_F1},
                 {VK_ESCAPE, VK_ESCAPE}};
    for (const Case& c : cases) {
        top.log.clear();
        ui::InjectKeyVk(c.press, true);
        Pump();
        EXPECT_EQ(Changes(), 0) << (int)c.press;  // nothing on the press
        ui::InjectKeyVk(c.press, false);
        Pump();
        EXPECT_EQ(edit.m_nCapturedVk, c.want) << (int)c.press;
        EXPECT_EQ(Text(), vk_to_key_name((unsigned)c.want)) << (int)c.press;
        EXPECT_EQ(Changes(), 1) << (int)c.press;
    }
    // The input method is off: no pre-edit shows.
    ui::InjectPreedit("ka", 2);
    Pump();
    EXPECT_EQ(edit.PreeditShown(), "");
    ui::InjectPreedit("", 0);

    edit.m_bNoModifiers = 1;
    Press('B');
    for (BYTE vk : {VK_RCONTROL, VK_LCONTROL, VK_LSHIFT, VK_RSHIFT, VK_LMENU, VK_LWIN, VK_RWIN}) {
        top.log.clear();
        Press(vk);
        EXPECT_EQ(edit.m_nCapturedVk, 'B') << (int)vk;
        EXPECT_EQ(Text(), vk_to_key_name('B'));
        EXPECT_EQ(Changes(), 0);
    }
}

TEST_F(MyEditTest, NumberStatusTable) {
    struct Case {
        const char* text;
        int status, value;
    } cases[] = {
        {"", -1, 0},
        {"123", 1, 123},
        {"-45", 1, -45},
        {"12a", -2, 0},
        {"-", -2, 0},
        {"abc", -2, 0},
        {"4294967296", 1, 2147483647},  // beyond 32 bits: the nearest end
        {"-99999999999", 1, -2147483647 - 1},
        {"1234567890123456789x", 1, 2147483647},  // only 19 characters are read
    };
    for (const Case& c : cases) {
        ::SetWindowText(edit.m_hWnd, c.text);
        int st = 0;
        EXPECT_EQ(edit.GetNumber(&st), c.value) << c.text;
        EXPECT_EQ(st, c.status) << c.text;
    }
    edit.SetNumber(-17);
    EXPECT_EQ(Text(), "-17");
    EXPECT_EQ(edit.CaretPos(), 3);
}

TEST_F(MyEditTest, NumericKeysAndRange) {
    edit.m_bNumeric = 1;
    edit.m_nMin = 100;
    edit.m_nMax = 16000;
    Type('5', "5");
    EXPECT_EQ(Text(), "100");  // below the range on release
    edit.SetNumber(16000);
    Type('0', "0");
    EXPECT_EQ(Text(), "16000");  // 160000 is held at the top
    edit.SetNumber(150);
    Type(VK_NUMPAD0 + 2, "2");
    EXPECT_EQ(Text(), "1502");
    Press(VK_BACK);
    EXPECT_EQ(Text(), "150");
    edit.SetSel(1, 1);
    struct Refused {
        BYTE vk;
        const char* ch;
    } refused[] = {{'A', "a"}, {VK_DELETE, ""}, {VK_LEFT, ""}, {VK_TAB, ""}, {VK_OEM_MINUS, "-"}, {VK_SPACE, " "}};
    for (const Refused& r : refused) {
        Type(r.vk, r.ch);
        EXPECT_EQ(Text(), "150") << (int)r.vk;
        EXPECT_EQ(edit.CaretPos(), 1) << (int)r.vk;
    }
    // Which key messages get through, as the table of the mode says.
    struct Case {
        WPARAM vk;
        bool shift, allowMinus, french;
        BOOL swallowed;
    } cases[] = {
        {'7', false, false, false, FALSE},         {VK_NUMPAD0 + 9, false, false, false, FALSE},
        {VK_OEM_MINUS, false, false, false, TRUE}, {VK_OEM_MINUS, false, true, false, FALSE},
        {'7', true, false, false, TRUE},           {'7', true, false, true, FALSE},
        {VK_DELETE, false, false, false, TRUE},
    };
    edit.m_nMin = edit.m_nMax = 0;
    for (const Case& c : cases) {
        sys::ScopedKeyboardLayout layout(
            std::make_shared<sys::FixedKeyboardLayout>(c.french ? 0x040C : 0x0409, std::map<uint8_t, std::string>{}));
        edit.m_bAllowMinus = c.allowMinus;
        if (c.shift) ui::InjectKeyVk(VK_LSHIFT, true);
        Pump();
        MSG m{edit.m_hWnd, WM_KEYDOWN, c.vk, 0, 0, {}};
        EXPECT_EQ(edit.PreTranslateMessage(&m), c.swallowed) << c.vk << " shift " << c.shift << " fr " << c.french;
        if (c.shift) ui::InjectKeyVk(VK_LSHIFT, false);
        Pump();
    }
}

TEST_F(MyEditTest, MaskedKeepsTheHiddenText) {
    edit.m_bMasked = 1;
    ui::InjectText("ab");
    Pump();
    edit.SetSel(0, 0);
    ui::InjectText("c");
    Pump();
    EXPECT_STREQ(edit.m_szHidden, "cab");
    EXPECT_EQ(Text(), "***");
    edit.SetSel(1, 3);
    ui::InjectText("Z");
    Pump();
    EXPECT_STREQ(edit.m_szHidden, "cZ");
    EXPECT_EQ(Text(), "**");
    edit.SetSel(1, 1);
    Press(VK_BACK);
    EXPECT_STREQ(edit.m_szHidden, "Z");
    EXPECT_EQ(Text(), "*");
    edit.SetSel(0, -1);
    Press(VK_BACK);
    EXPECT_STREQ(edit.m_szHidden, "");
    EXPECT_EQ(Text(), "");
    // Delete takes the character after the caret, or the selection, from the hidden text too.
    ui::InjectText("wxyz");
    Pump();
    edit.SetSel(1, 1);
    Press(VK_DELETE);
    EXPECT_STREQ(edit.m_szHidden, "wyz");
    EXPECT_EQ(Text(), "***");
    edit.SetSel(0, 2);
    Press(VK_DELETE);
    EXPECT_STREQ(edit.m_szHidden, "z");
    EXPECT_EQ(Text(), "*");
    edit.SetSel(1, 1);
    Press(VK_DELETE);
    EXPECT_STREQ(edit.m_szHidden, "z") << "nothing after the caret";
    edit.SetSel(0, -1);
    Press(VK_BACK);
    // Refused: a space, a full stop, a slash, a character beyond the sixty-third.
    ui::InjectText(" ./");
    Pump();
    EXPECT_EQ(Text(), "");
    ui::InjectText("!-<@" + std::string(59, 'x'));
    Pump();
    EXPECT_EQ(std::string(edit.m_szHidden), "!-<@" + std::string(59, 'x'));
    ui::InjectText("y");
    Pump();
    EXPECT_EQ(std::strlen(edit.m_szHidden), 63u);
    EXPECT_EQ(Text(), std::string(63, '*'));
}

// The field keeps its multi-line style (for the centring) but holds one line: Enter and typed line
// ends add nothing, a paste stops at its first line end.
TEST_F(MyEditTest, OneLineWhateverIsTypedOrPasted) {
    edit.SetWindowText("ab");
    edit.SetSel(1, 1);
    Press(VK_RETURN);
    ui::InjectText("\n");
    Pump();
    SendMessage(edit.m_hWnd, WM_CHAR, '\r', 0);
    EXPECT_EQ(Text(), "ab");
    ui::Presenter* p = ui::GetPresenter();
    struct Case {
        const char* clip;
        const char* text;
    } cases[] = {{"xy\r\nz", "axyb"}, {"xy\nz", "axyb"}, {"xy\rz", "axyb"}, {"\r\nz", "ab"}, {"xyz", "axyzb"}};
    for (const Case& c : cases) {
        edit.SetWindowText("ab");
        edit.SetSel(1, 1);
        p->SetClipboardText(c.clip);
        SendMessage(edit.m_hWnd, WM_PASTE, 0, 0);
        EXPECT_EQ(Text(), c.text) << c.clip;
    }
    edit.SetWindowText("ab");
    edit.SetSel(0, -1);
    p->SetClipboardText("q\nr");
    ui::InjectKeyVk(VK_LSHIFT, true);
    Press(VK_INSERT);
    ui::InjectKeyVk(VK_LSHIFT, false);
    Pump();
    EXPECT_EQ(Text(), "q");
}

// The locked, masked, key-capture and numeric fields refuse the clipboard, the primary selection and
// the right-click menu; a plain field takes them.
TEST_F(MyEditTest, TheModesRefuseTheClipboardThePrimarySelectionAndTheMenu) {
    ui::Presenter* p = ui::GetPresenter();
    struct Case {
        const char* mode;
        int32_t CMyEdit::*flag;
        bool refused;
    } cases[] = {{"plain", nullptr, false},
                 {"locked", &CMyEdit::m_bLocked, true},
                 {"masked", &CMyEdit::m_bMasked, true},
                 {"key capture", &CMyEdit::m_bKeyCapture, true},
                 {"numeric", &CMyEdit::m_bNumeric, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        edit.SetWindowText("12");
        if (c.flag) edit.*c.flag = 1;
        p->SetClipboardText("clip");
        p->SetPrimaryText("prim");
        edit.SetSel(0, -1);
        SendMessage(edit.m_hWnd, WM_COPY, 0, 0);
        SendMessage(edit.m_hWnd, WM_COPY, EDIT_PRIMARY, 0);
        std::string clip, primary;
        p->GetClipboardText(&clip);
        p->GetPrimaryText(&primary);
        EXPECT_EQ(clip, c.refused ? "clip" : "12");
        EXPECT_EQ(primary, c.refused ? "prim" : "12");
        edit.SetSel(2, 2);
        SendMessage(edit.m_hWnd, WM_PASTE, EDIT_PRIMARY, 0);
        SendMessage(edit.m_hWnd, WM_PASTE, 0, 0);
        edit.SetSel(0, 1);
        SendMessage(edit.m_hWnd, WM_CUT, 0, 0);
        EXPECT_EQ(Text(), c.refused ? "12" : "21212");
        SendMessage(edit.m_hWnd, WM_CONTEXTMENU, (WPARAM)edit.m_hWnd, MAKELPARAM(50, 20));
        EXPECT_EQ(edit.ContextMenu() != nullptr, !c.refused);
        if (edit.ContextMenu()) Press(VK_ESCAPE);
        if (c.flag) edit.*c.flag = 0;
    }
}

// Every editing key changes the hidden and the shown text alike, so they keep one length.
TEST_F(MyEditTest, MaskedEditingKeysKeepTheHiddenAndShownTextAlike) {
    edit.m_bMasked = 1;
    struct Case {
        int from, to;  // the selection before the key
        bool ctrl;
        BYTE vk;  // 'A' with Ctrl: select all, then "q" typed
        const char* hidden;
    } cases[] = {
        {2, 2, false, VK_DELETE, "seret"}, {2, 2, true, VK_DELETE, "se"},     {1, 4, false, VK_DELETE, "set"},
        {1, 4, true, VK_DELETE, "set"},    {6, 6, true, VK_DELETE, "secret"}, {0, 0, true, VK_DELETE, ""},
        {2, 2, false, VK_BACK, "scret"},   {2, 2, true, VK_BACK, "scret"},    {1, 4, false, VK_BACK, "set"},
        {1, 4, true, VK_BACK, "set"},      {0, 0, false, VK_BACK, "secret"},  {3, 3, true, 'A', "q"},
    };
    for (const Case& c : cases) {
        std::memset(edit.m_szHidden, 0, sizeof edit.m_szHidden);
        edit.SetWindowText("");
        ui::InjectText("secret");
        Pump();
        edit.SetSel(c.from, c.to);
        if (c.ctrl) ui::InjectKeyVk(VK_LCONTROL, true);
        Press(c.vk);
        if (c.ctrl) ui::InjectKeyVk(VK_LCONTROL, false);
        if (c.vk == 'A') ui::InjectText("q");
        Pump();
        EXPECT_STREQ(edit.m_szHidden, c.hidden) << c.from << "-" << c.to << " ctrl " << c.ctrl << " vk " << (int)c.vk;
        EXPECT_EQ(Text(), std::string(std::strlen(edit.m_szHidden), '*')) << c.from << " vk " << (int)c.vk;
    }
}

TEST_F(MyEditTest, MaskedRefusesTheClipboardAndTheInputMethod) {
    edit.m_bMasked = 1;
    ui::InjectText("secret");
    Pump();
    ui::Presenter* p = ui::GetPresenter();
    p->SetClipboardText("before");
    edit.SetSel(0, -1);
    SendMessage(edit.m_hWnd, WM_COPY, 0, 0);
    SendMessage(edit.m_hWnd, WM_CUT, 0, 0);
    ui::InjectKeyVk(VK_LCONTROL, true);
    Press(VK_INSERT);  // Ctrl+Insert copies
    ui::InjectKeyVk(VK_LCONTROL, false);
    ui::InjectKeyVk(VK_LSHIFT, true);
    Press(VK_DELETE);  // Shift+Delete cuts
    ui::InjectKeyVk(VK_LSHIFT, false);
    Pump();
    std::string clip;
    ASSERT_TRUE(p->GetClipboardText(&clip));
    EXPECT_EQ(clip, "before");
    EXPECT_EQ(Text(), "******");
    edit.SetSel(6, 6);
    SendMessage(edit.m_hWnd, WM_PASTE, 0, 0);
    ui::InjectKeyVk(VK_LSHIFT, true);
    Press(VK_INSERT);  // Shift+Insert pastes
    ui::InjectKeyVk(VK_LSHIFT, false);
    ui::InjectText("\x16");  // Ctrl+V's character
    Pump();
    EXPECT_EQ(Text(), "******");
    EXPECT_STREQ(edit.m_szHidden, "secret");
    ui::InjectPreedit("pw", 2);
    Pump();
    EXPECT_EQ(edit.PreeditShown(), "");
    ui::InjectPreedit("", 0);
    // Text set by the program does not reach the hidden text.
    edit.SetWindowText("xyz");
    EXPECT_STREQ(edit.m_szHidden, "secret");
}

TEST_F(MyEditTest, LockedIgnoresClicksKeysAndTheInputMethod) {
    edit.SetWindowText("abc");
    edit.SetSel(1, 1);
    ::SetFocus(top.m_hWnd);
    Pump();
    edit.m_bLocked = 1;
    kittest::Click(top.m_hWnd, POINT{200, 25});
    EXPECT_NE(GetFocus(), edit.m_hWnd);
    ::SetFocus(edit.m_hWnd);
    Pump();
    Press('X');
    Press(VK_BACK);
    Press(VK_END);
    ui::InjectText("q");
    Pump();
    SendMessage(edit.m_hWnd, WM_IME_CHAR, 'w', 0);
    EXPECT_EQ(Text(), "abc");
    EXPECT_EQ(edit.CaretPos(), 1);
    edit.m_bLocked = 0;
    ui::InjectText("q");
    Pump();
    EXPECT_EQ(Text(), "aqbc");
}

}  // namespace
