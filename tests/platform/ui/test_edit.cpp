// The edit control: key sequences against text, caret and selection; the styles and messages;
// notices to the parent; pre-translation of its characters; the clipboard of the headless
// presenter; input-method text and pre-edit (through the automation `text` command too).
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/sync.h"
#include "platform/base/text.h"
#include "platform/ui/automation.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/canvas.h"
#include "platform/ui/dialog.h"
#include "platform/ui/edit.h"
#include "platform/ui/ime.h"
#include "platform/ui/input.h"
#include "platform/ui/ui.h"
#include "ui_test_util.h"

using namespace uitest;

namespace {

class EditTest : public HeadlessTest {
protected:
    void SetUp() override {
        clock_ = std::make_unique<base::ScopedVirtualClock>();
        (*clock_)->SetGraceMs(1);
        HeadlessTest::SetUp();
        MakeTop(top, {100, 100, 500, 300});
        top.watch = {WM_COMMAND};
        top.hook = [this](UINT m, WPARAM w, LPARAM, LRESULT* r) {
            if (m == WM_COMMAND) ++notices[HIWORD(w)];
            if (m == WM_CTLCOLOREDIT && brush) {
                ((HDC)w)->SetTextColor(RGB(225, 227, 232));
                *r = (LRESULT)brush;
                return true;
            }
            return false;
        };
    }
    void TearDown() override {
        HeadlessTest::TearDown();
        clock_.reset();
    }
    void Make(CEdit& e, DWORD style = 0, RECT r = {10, 10, 210, 34}) {
        ASSERT_TRUE(e.Create(WS_CHILD | WS_VISIBLE | style, r, top.m_hWnd, 513));
        SetFocus(e.m_hWnd);
        Pump();
        notices.clear();
    }
    static void Key(BYTE vk, bool down) { ui::InjectKeyVk(vk, down); }
    static void Press(BYTE vk) {
        Key(vk, true);
        Key(vk, false);
        Pump();
    }
    static void Type(const std::string& s) {
        ui::InjectText(s);
        Pump();
    }
    // Runs a sequence: "t:text" types, "k:NAME" presses, "+k:NAME" with Shift, "^k:NAME" with Ctrl,
    // "^+k:NAME" with both.
    static void Run(const std::string& steps) {
        static const std::map<std::string, BYTE> kKeys = {
            {"LEFT", VK_LEFT}, {"RIGHT", VK_RIGHT}, {"HOME", VK_HOME}, {"END", VK_END},      {"UP", VK_UP},
            {"DOWN", VK_DOWN}, {"DEL", VK_DELETE},  {"BACK", VK_BACK}, {"ENTER", VK_RETURN}, {"A", 'A'},
            {"C", 'C'},        {"V", 'V'},          {"X", 'X'},        {"INS", VK_INSERT}};
        std::istringstream in(steps);
        std::string step;
        while (std::getline(in, step, '|')) {
            if (step.rfind("t:", 0) == 0) {
                Type(step.substr(2));
                continue;
            }
            size_t colon = step.find(':');
            std::string mods = step.substr(0, colon - 1);
            BYTE vk = kKeys.at(step.substr(colon + 1));
            bool ctrl = mods.find('^') != std::string::npos, shift = mods.find('+') != std::string::npos;
            if (ctrl) Key(VK_CONTROL, true);
            if (shift) Key(VK_SHIFT, true);
            Press(vk);
            if (shift) Key(VK_SHIFT, false);
            if (ctrl) Key(VK_CONTROL, false);
            Pump();
        }
    }
    std::pair<int, int> Sel(CEdit& e) {
        DWORD s = 0, x = 0;
        e.SendMessage(EM_GETSEL, (WPARAM)&s, (LPARAM)&x);
        return {(int)s, (int)x};
    }

    std::unique_ptr<base::ScopedVirtualClock> clock_;
    LogWnd top;
    std::map<WORD, int> notices;
    HBRUSH brush = nullptr;
};

struct SeqCase {
    const char* start;
    const char* steps;
    const char* text;
    int selStart, selEnd;
};

TEST_F(EditTest, KeySequencesGiveTextCaretAndSelection) {
    const SeqCase cases[] = {
        {"", "t:hello", "hello", 5, 5},
        {"hello", "k:HOME|t:X", "Xhello", 1, 1},
        {"hello world", "k:END|^k:LEFT", "hello world", 6, 6},
        {"hello world", "k:END|^k:LEFT|^k:LEFT|^k:RIGHT", "hello world", 6, 6},
        {"hello, world", "k:HOME|^k:RIGHT|^k:RIGHT", "hello, world", 12, 12},
        {"hello world", "k:HOME|+k:END|t:z", "z", 1, 1},
        {"hello world", "k:END|^+k:LEFT", "hello world", 6, 11},
        {"hello", "k:END|+k:LEFT|+k:LEFT|k:BACK", "hel", 3, 3},
        {"hello", "k:HOME|k:DEL", "ello", 0, 0},
        {"hello", "k:HOME|k:BACK", "hello", 0, 0},
        {"hello", "k:END|k:DEL", "hello", 5, 5},
        {"hello", "k:HOME|+k:RIGHT|+k:RIGHT|k:RIGHT", "hello", 2, 2},
        {"hello", "k:END|+k:LEFT|+k:LEFT|k:LEFT", "hello", 3, 3},
        {"hello", "k:HOME|+k:RIGHT|+k:RIGHT|+k:RIGHT|+k:LEFT", "hello", 0, 2},
        {"abc", "^k:A", "abc", 0, 3},
        {"abc", "^k:A|t:x", "x", 1, 1},
        {"hello world", "k:END|^k:DEL|k:HOME|^k:DEL", "world", 0, 0},
        // A character outside the basic plane is two units and moves as one.
        {"a\xF0\x9F\x98\x80"
         "b",
         "k:END|k:LEFT",
         "a\xF0\x9F\x98\x80"
         "b",
         3, 3},
        {"a\xF0\x9F\x98\x80"
         "b",
         "k:END|k:LEFT|k:LEFT",
         "a\xF0\x9F\x98\x80"
         "b",
         1, 1},
        {"a\xF0\x9F\x98\x80", "k:END|k:BACK", "a", 1, 1},
        {"", "t:\xF0\x9F\x98\x80|t:x", "\xF0\x9F\x98\x80x", 3, 3},
        // Up and Down move like Left and Right in one line.
        {"abc", "k:END|k:UP|k:UP", "abc", 1, 1},
        // Enter gives nothing in one line.
        {"abc", "k:ENTER", "abc", 0, 0},
        // Cut and paste through the clipboard.
        {"hello world", "k:HOME|+k:END|^k:X|t:<|^k:V|^k:V", "<hello worldhello world", 23, 23},
        {"hello", "k:HOME|+k:RIGHT|^k:C|k:END|^k:V", "helloh", 6, 6},
        {"hello", "k:HOME|+k:RIGHT|^k:INS|k:END|+k:INS", "helloh", 6, 6},
        {"hello", "k:HOME|+k:RIGHT|+k:DEL|k:END|^k:V", "elloh", 5, 5},
    };
    for (const SeqCase& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " / " + c.steps);
        CEdit e;
        Make(e);
        e.SetWindowText(c.start);
        Run(c.steps);
        EXPECT_EQ(e.GetWindowText(), c.text);
        EXPECT_EQ(Sel(e), std::make_pair(c.selStart, c.selEnd));
    }
}

TEST_F(EditTest, MultiLineWithWantReturnTakesEnterAndMovesByLines) {
    CEdit e;
    Make(e, ES_MULTILINE | ES_WANTRETURN, {10, 10, 210, 110});
    Run("t:ab|k:ENTER|t:cd|k:UP");
    EXPECT_EQ(e.GetWindowText(), "ab\r\ncd");
    EXPECT_EQ(Sel(e), std::make_pair(2, 2));
    Run("k:DOWN|k:HOME|k:LEFT");  // the line end is one step
    EXPECT_EQ(Sel(e), std::make_pair(2, 2));
    Run("^k:END");
    EXPECT_EQ(Sel(e), std::make_pair(6, 6));
    EXPECT_TRUE(e.SendMessage(WM_GETDLGCODE) & DLGC_WANTALLKEYS);
}

TEST_F(EditTest, NumberModeRefusesLettersAndTheLimitCutsInsertions) {
    CEdit n;
    Make(n, ES_NUMBER);
    Type("12ab3-");
    EXPECT_EQ(n.GetWindowText(), "123");
    ui::GetPresenter()->SetClipboardText("4x");
    Run("^k:V");
    EXPECT_EQ(n.GetWindowText(), "123");
    ui::GetPresenter()->SetClipboardText("45");
    Run("^k:V");
    EXPECT_EQ(n.GetWindowText(), "12345");

    CEdit l;
    Make(l);
    l.LimitText(5);
    EXPECT_EQ(l.SendMessage(EM_GETLIMITTEXT), 5);
    Type("abcdefg");
    EXPECT_EQ(l.GetWindowText(), "abcde");
    EXPECT_EQ(notices[EN_MAXTEXT], 2);  // "f" and "g"
    l.SetSel(1, 3);
    Type("XYZ");  // room for two
    EXPECT_EQ(l.GetWindowText(), "aXYde");
    // The limit counts UTF-16 units: a pair does not split.
    l.SetSel(0, 5);
    Type("abcd\xF0\x9F\x98\x80");
    EXPECT_EQ(l.GetWindowText(), "abcd");
    l.LimitText(0);
    EXPECT_EQ(l.SendMessage(EM_GETLIMITTEXT), 0x7FFFFFFE);
}

TEST_F(EditTest, ChangeNoticesCountEveryChangeAndOnlyChanges) {
    CEdit e;
    Make(e);
    Type("ab");                          // 2
    Run("k:BACK|k:LEFT|k:HOME|k:BACK");  // 1: the second Backspace has nothing before it
    e.SetWindowText("xyz");              // 1
    ::SetWindowText(e.m_hWnd, "q");      // silent, but the control takes the new text
    EXPECT_EQ(notices[EN_CHANGE], 4);
    EXPECT_EQ(e.Text16(), u"q");
    EXPECT_EQ(Sel(e), std::make_pair(0, 0));
    e.SetReadOnly(TRUE);
    Run("t:zz|k:DEL|^k:X");
    EXPECT_EQ(e.GetWindowText(), "q");
    EXPECT_EQ(notices[EN_CHANGE], 4);

    // Focus notices.
    CEdit other;
    ASSERT_TRUE(other.Create(WS_CHILD | WS_VISIBLE, {10, 40, 210, 64}, top.m_hWnd, 514));
    notices.clear();
    SetFocus(other.m_hWnd);
    SetFocus(e.m_hWnd);
    EXPECT_EQ(notices[EN_KILLFOCUS], 2);
    EXPECT_EQ(notices[EN_SETFOCUS], 2);
}

TEST_F(EditTest, SelectionAndTextMessages) {
    CEdit e;
    Make(e);
    e.SetWindowText("hello");
    e.SendMessage(EM_SETSEL, 0xFFFF, 0xFFFF);  // the end, as the caret-to-end idiom sends it
    EXPECT_EQ(Sel(e), std::make_pair(5, 5));
    EXPECT_EQ(e.SendMessage(EM_GETSEL), MAKELPARAM(5, 5));
    e.SendMessage(EM_SETSEL, 0, (LPARAM)-1);
    EXPECT_EQ(Sel(e), std::make_pair(0, 5));
    e.SendMessage(EM_SETSEL, (WPARAM)-1, 0);
    EXPECT_EQ(Sel(e), std::make_pair(5, 5));
    e.SetSel(4, 1);
    EXPECT_EQ(Sel(e), std::make_pair(1, 4));
    EXPECT_EQ(e.CaretPos(), 1);
    e.ReplaceSel("\xC3\xA9");
    EXPECT_EQ(e.GetWindowText(), "h\xC3\xA9o");
    char buf[4] = {};
    // Cut at a whole character: "h" + the two bytes of e-acute fit in three bytes plus the zero.
    EXPECT_EQ(e.SendMessage(WM_GETTEXT, sizeof buf, (LPARAM)buf), 3);
    EXPECT_STREQ(buf, "h\xC3\xA9");
    EXPECT_EQ(e.SendMessage(WM_GETTEXT, 3, (LPARAM)buf), 1);
    EXPECT_EQ(e.SendMessage(WM_GETTEXTLENGTH), 4);
    HFONT f = CreateFont(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans");
    e.SetFont(f);
    EXPECT_EQ((HFONT)e.SendMessage(WM_GETFONT), f);
    RECT fr{2, 4, 150, 20};
    e.SetRectNP(fr);
    RECT got{};
    e.SendMessage(EM_GETRECT, 0, (LPARAM)&got);
    EXPECT_EQ(got.left, 2);
    EXPECT_EQ(got.top, 4);
    e.DestroyWindow();
    DeleteFont(f);
}

TEST_F(EditTest, PreTranslateMessageRewritesAndSwallowsCharacters) {
    CEdit e;
    Make(e);
    top.pre = [](MSG* m) {
        if (m->message != WM_CHAR) return FALSE;
        if (m->wParam == 'a') m->wParam = '*';
        return m->wParam == 'q' ? TRUE : FALSE;
    };
    Type("aqba");
    EXPECT_EQ(e.GetWindowText(), "*b*");
}

TEST_F(EditTest, CaretBlinksOnTheLayerTimerWhileFocused) {
    CEdit e;
    Make(e);
    EXPECT_TRUE(e.CaretShown());
    (*clock_)->AdvanceMs(GetCaretBlinkTime());
    Pump();
    EXPECT_FALSE(e.CaretShown());
    (*clock_)->AdvanceMs(GetCaretBlinkTime());
    Pump();
    EXPECT_TRUE(e.CaretShown());
    (*clock_)->AdvanceMs(GetCaretBlinkTime() - 10);
    Type("x");  // typing shows the caret and starts the phase again
    (*clock_)->AdvanceMs(20);
    Pump();
    EXPECT_TRUE(e.CaretShown());
    SetFocus(top.m_hWnd);
    EXPECT_FALSE(e.CaretShown());
}

TEST_F(EditTest, MouseSetsTheCaretAndDragsAndDoubleClicksSelect) {
    CEdit e;
    Make(e);
    e.SetWindowText("alpha beta");
    SetFocus(top.m_hWnd);
    HWND t = top.m_hWnd;
    auto click = [&](int x, bool down) {
        ui::InjectMouseButton(t, ui::MouseButton::Left, down, POINT{10 + x, 20});
        Pump();
    };
    click(1, true);
    click(1, false);
    EXPECT_EQ(GetFocus(), e.m_hWnd);
    EXPECT_EQ(Sel(e), std::make_pair(0, 0));
    (*clock_)->AdvanceMs(1000);  // not a double click
    click(1, true);
    ui::InjectMouseMove(t, POINT{10 + 199, 20});
    Pump();
    click(199, false);
    EXPECT_EQ(Sel(e), std::make_pair(0, 10));
    (*clock_)->AdvanceMs(1000);
    // A double click selects the word under the pointer (the first word ends well before x 30).
    click(3, true);
    click(3, false);
    click(3, true);
    click(3, false);
    EXPECT_EQ(Sel(e), std::make_pair(0, 5));
    // Shift+click extends from the anchor.
    (*clock_)->AdvanceMs(1000);
    Key(VK_SHIFT, true);
    click(199, true);
    click(199, false);
    Key(VK_SHIFT, false);
    Pump();
    EXPECT_EQ(Sel(e), std::make_pair(0, 10));
}

// The menu takes its look when it opens (the rows' texts, an empty one in English, its width and
// row height, and its painting, told the rows, the row under the pointer and the rows that can
// act), and its keys before a window above the edit that swallows Esc, Enter and the arrows.
TEST_F(EditTest, TheMenuTakesItsLookAndItsKeysBeforeTheWindowsAboveIt) {
    class Filter : public CWnd {
    public:
        BOOL PreTranslateMessage(MSG* msg) override {
            if (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP)
                for (WPARAM vk : {VK_ESCAPE, VK_RETURN, VK_UP, VK_DOWN})
                    if (msg->wParam == vk) return TRUE;
            return FALSE;
        }
    } filter;
    ASSERT_TRUE(filter.CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 300, 150}, top.m_hWnd, 0));
    CEdit e;
    ASSERT_TRUE(e.Create(WS_CHILD | WS_VISIBLE, RECT{10, 10, 210, 34}, filter.m_hWnd, 513));
    SetFocus(e.m_hWnd);
    int painted = 0, hovered = -2;
    std::vector<std::string> texts;
    bool enabled[ui::kEditMenuRows] = {};
    ui::SetEditMenuLook([&] {
        ui::EditMenuLook look;
        look.texts[ui::kEditMenuCut] = "Ausschneiden";
        look.texts[ui::kEditMenuCopy] = "Kopieren";
        look.texts[ui::kEditMenuSelectAll] = "Alles";
        look.width = 170;
        look.rowH = 31;
        look.frame = 2;
        look.paint = [&](HDC dc, const RECT& client, const RECT* rows, const std::string* t, int hover,
                         const bool* on) {
            ++painted;
            hovered = hover;
            texts.assign(t, t + ui::kEditMenuRows);
            std::copy(on, on + ui::kEditMenuRows, enabled);
            EXPECT_EQ(rows[1].top, 2 + 31);
            EXPECT_EQ(rows[3].bottom, 2 + 4 * 31);
            dc->FillSolidRect(client, RGB(20, 20, 30));
        };
        return look;
    });
    e.SetWindowText("hello");
    e.SetSel(0, 2);
    SendMessage(e.m_hWnd, WM_CONTEXTMENU, (WPARAM)e.m_hWnd, MAKELPARAM(150, 140));
    const HWND menu = e.ContextMenu();
    ASSERT_NE(menu, nullptr);
    RECT r;
    GetWindowRect(menu, &r);
    EXPECT_EQ(r.right - r.left, 170);
    EXPECT_EQ(r.bottom - r.top, 4 * 31 + 4);
    UpdateWindow(menu);
    EXPECT_GT(painted, 0);
    EXPECT_EQ(texts, (std::vector<std::string>{"Ausschneiden", "Kopieren", "Paste", "Alles"}));
    EXPECT_TRUE(enabled[ui::kEditMenuCut] && enabled[ui::kEditMenuCopy] && enabled[ui::kEditMenuPaste]);
    // The rows start below the frame: the second row's last line, then the third row's first.
    for (const auto& [y, row] : {std::pair{2 + 2 * 31 - 1, 1}, std::pair{2 + 2 * 31, 2}}) {
        ui::InjectMouseMove(menu, POINT{20, y});
        Pump();
        UpdateWindow(menu);
        EXPECT_EQ(hovered, row) << y;
    }
    Press(VK_ESCAPE);
    EXPECT_EQ(e.ContextMenu(), nullptr);
    // Down lights the first row (cut), Enter takes it.
    SendMessage(e.m_hWnd, WM_CONTEXTMENU, (WPARAM)e.m_hWnd, MAKELPARAM(150, 140));
    ASSERT_NE(e.ContextMenu(), nullptr);
    Press(VK_DOWN);
    Press(VK_RETURN);
    EXPECT_EQ(e.ContextMenu(), nullptr);
    EXPECT_EQ(e.GetWindowText(), "llo");
    // A look that gives only words: the plain menu shows them.
    ui::SetEditMenuLook([] {
        ui::EditMenuLook look;
        look.texts[ui::kEditMenuPaste] = "Einfügen";
        return look;
    });
    SendMessage(e.m_hWnd, WM_CONTEXTMENU, (WPARAM)e.m_hWnd, MAKELPARAM(150, 140));
    ASSERT_NE(e.ContextMenu(), nullptr);
    ui::StartDrawRecording();
    InvalidateRect(e.ContextMenu(), nullptr, FALSE);
    UpdateWindow(e.ContextMenu());
    std::vector<std::string> plain;
    for (const ui::Drawn& d : ui::StopDrawRecording())
        if (d.text) plain.push_back(d.str);
    EXPECT_EQ(plain, (std::vector<std::string>{"Cut", "Copy", "Einfügen", "Select All"}));
    Press(VK_ESCAPE);
    ui::SetEditMenuLook(nullptr);
    e.DestroyWindow();
    filter.DestroyWindow();
}

// The right-click menu acts through the clipboard messages; a row that cannot act stays greyed and
// does nothing; a press outside or Esc closes the menu.
TEST_F(EditTest, TheRightClickMenuCutsCopiesPastesAndSelectsAll) {
    CEdit e;
    Make(e);
    ui::Presenter* p = ui::GetPresenter();
    p->SetClipboardText("clip");
    HWND t = top.m_hWnd;
    auto openMenu = [&]() -> HWND {
        ui::InjectMouseButton(t, ui::MouseButton::Right, true, POINT{10 + 50, 20});
        ui::InjectMouseButton(t, ui::MouseButton::Right, false, POINT{10 + 50, 20});
        Pump();
        return e.ContextMenu();
    };
    // Row i of the open menu, clicked (the menu holds the capture: the point is the menu's own).
    auto pick = [&](HWND menu, int row) {
        RECT r;
        GetWindowRect(menu, &r);
        const int rowH = (r.bottom - r.top - 2) / 4;
        const POINT at{20, 1 + row * rowH + rowH / 2};
        ui::InjectMouseButton(menu, ui::MouseButton::Left, true, at);
        ui::InjectMouseButton(menu, ui::MouseButton::Left, false, at);
        Pump();
    };
    struct Step {
        const char* text;  // before
        int from, to;      // the selection before
        int row;           // 0 cut, 1 copy, 2 paste, 3 select all
        const char* after;
        const char* clip;
        bool closes;
    } steps[] = {
        {"hello", 1, 3, 0, "hlo", "el", true},
        {"hello", 0, 4, 1, "hello", "hell", true},
        {"hello", 5, 5, 2, "hellohell", "hell", true},
        {"hello", 2, 2, 0, "hello", "hell", false},  // nothing selected: greyed, the menu stays
        {"hello", 2, 2, 3, "hello", "hell", true},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.row);
        e.SetWindowText(st.text);
        e.SetSel(st.from, st.to);
        HWND menu = openMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(IsWindowVisible(menu));
        EXPECT_EQ(GetFocus(), e.m_hWnd);  // the menu takes no focus
        pick(menu, st.row);
        EXPECT_EQ(e.GetWindowText(), st.after);
        std::string clip;
        ASSERT_TRUE(p->GetClipboardText(&clip));
        EXPECT_EQ(clip, st.clip);
        EXPECT_EQ(e.ContextMenu() == nullptr, st.closes);
        if (e.ContextMenu()) Press(VK_ESCAPE);
        EXPECT_EQ(e.ContextMenu(), nullptr);
    }
    EXPECT_EQ(Sel(e), std::make_pair(0, 5));  // select all
    // A press outside the menu closes it and does nothing else.
    ASSERT_NE(openMenu(), nullptr);
    ui::InjectMouseButton(e.ContextMenu(), ui::MouseButton::Left, true, POINT{-50, -50});
    Pump();
    EXPECT_EQ(e.ContextMenu(), nullptr);
    EXPECT_EQ(e.GetWindowText(), "hello");
    // A read-only edit copies but neither cuts nor pastes.
    e.SetReadOnly(TRUE);
    e.SetSel(0, 2);
    pick(openMenu(), 0);
    pick(e.ContextMenu(), 2);
    EXPECT_EQ(e.GetWindowText(), "hello");
    pick(e.ContextMenu(), 1);
    std::string clip;
    p->GetClipboardText(&clip);
    EXPECT_EQ(clip, "he");
}

// A selection made by the user is the primary selection; the middle button pastes it where it
// points. A password edit gives nothing.
TEST_F(EditTest, TheMiddleButtonPastesThePrimarySelection) {
    CEdit a, b, pw;
    Make(a);
    Make(b, 0, {10, 40, 210, 64});
    Make(pw, ES_PASSWORD, {10, 70, 210, 94});
    ui::Presenter* p = ui::GetPresenter();
    a.SetWindowText("alpha beta");
    b.SetWindowText("xy");
    SetFocus(a.m_hWnd);
    Pump();
    Run("k:HOME|+k:RIGHT|+k:RIGHT");  // "al"
    std::string primary;
    ASSERT_TRUE(p->GetPrimaryText(&primary));
    EXPECT_EQ(primary, "al");
    p->SetClipboardText("clip");
    // The middle button at the start of the second field: the text goes in there, the clipboard stays.
    ui::InjectMouseButton(top.m_hWnd, ui::MouseButton::Middle, true, POINT{11, 52});
    ui::InjectMouseButton(top.m_hWnd, ui::MouseButton::Middle, false, POINT{11, 52});
    Pump();
    EXPECT_EQ(b.GetWindowText(), "alxy");
    EXPECT_EQ(GetFocus(), b.m_hWnd);
    std::string clip;
    p->GetClipboardText(&clip);
    EXPECT_EQ(clip, "clip");
    // Select all in a password field leaves the primary selection as it was.
    pw.SetWindowText("secret");
    SetFocus(pw.m_hWnd);
    Pump();
    Run("^k:A");
    p->GetPrimaryText(&primary);
    EXPECT_EQ(primary, "al");
}

TEST_F(EditTest, ColoursComeFromTheReflectedMessageFirstThenTheParent) {
    brush = CreateSolidBrush(RGB(30, 30, 30));
    CEdit e;
    Make(e, ES_CENTER);
    e.SetWindowText("mmmm");
    UpdateWindow(e.m_hWnd);
    ui::Bitmap px = ui::ReadWindowPixels(top.m_hWnd);
    EXPECT_EQ(px.GetPixel(12, 12), ui::MakeArgb(255, 30, 30, 30));
    // The text is centred: its ink lies around the middle of the field.
    int minX = 1000, maxX = -1;
    for (int y = 10; y < 34; ++y)
        for (int x = 10; x < 210; ++x)
            if (px.GetPixel(x, y) != ui::MakeArgb(255, 30, 30, 30)) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
    ASSERT_GE(maxX, minX);
    EXPECT_NEAR((minX + maxX) / 2.0, 110, 3);

    struct Own : CEdit {
        HBRUSH own = CreateSolidBrush(RGB(0, 0, 200));
        ~Own() override { DeleteObject(own); }
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m == OCM_CTLCOLOREDIT) return (LRESULT)own;
            return CEdit::WindowProc(m, w, l);
        }
    } own;
    Make(own, 0, {10, 40, 210, 64});
    UpdateWindow(own.m_hWnd);
    EXPECT_EQ(ui::ReadWindowPixels(top.m_hWnd).GetPixel(12, 42), ui::MakeArgb(255, 0, 0, 200));
    e.DestroyWindow();
    own.DestroyWindow();
    DeleteObject(brush);
    brush = nullptr;
}

TEST_F(EditTest, PreeditIsShownAndCommittedTextInserted) {
    CEdit e;
    Make(e);
    Type("x");
    ui::InjectPreedit("ka", 2);
    Pump();
    EXPECT_EQ(e.PreeditShown(), "ka");
    EXPECT_EQ(e.GetWindowText(), "x");
    ui::InjectText("\xE3\x81\x8B");
    ui::InjectPreedit("", 0);
    Pump();
    EXPECT_EQ(e.PreeditShown(), "");
    EXPECT_EQ(e.GetWindowText(), "x\xE3\x81\x8B");

    // A masked field takes no composition.
    CEdit p;
    Make(p, ES_PASSWORD);
    ui::InjectPreedit("ka", 2);
    Pump();
    EXPECT_EQ(p.PreeditShown(), "");
    Type("pw");
    EXPECT_EQ(p.GetWindowText(), "pw");
    p.SetSel(0, -1);
    Run("^k:C");
    std::string clip;
    ui::GetPresenter()->GetClipboardText(&clip);
    EXPECT_NE(clip, "pw");  // a masked field never gives its text away
}

TEST_F(EditTest, WithoutTheInputMethodACharacterNeedsItsKeyDown) {
    CEdit e;
    Make(e);
    e.EnableInputMethod(false);
    bool swallow = true;
    top.pre = [&](MSG* m) { return swallow && (m->message == WM_KEYDOWN || m->message == WM_KEYUP) ? TRUE : FALSE; };
    // A key-capture field swallows the key: the input method's character of that key is dropped.
    Key('A', true);
    ui::InjectText("a");
    Key('A', false);
    Pump();
    EXPECT_EQ(e.GetWindowText(), "");
    swallow = false;
    Key('A', true);
    ui::InjectText("a");
    Key('A', false);
    Pump();
    EXPECT_EQ(e.GetWindowText(), "a");
    // Text with no key held (the automation channel's) still arrives.
    Type("bc");
    EXPECT_EQ(e.GetWindowText(), "abc");
}

TEST_F(EditTest, AutomationTextCommandCommitsIntoTheFocusedEdit) {
    CEdit e;
    Make(e);
    std::atomic<bool> done{false};
    std::string answer;
    base::Thread worker;
    worker.Start([&] {
        answer = ui::RunAutomationCommand(
            "text gr\xC3\xBC\xC3\x9F"
            "e \xF0\x9F\x98\x80");
        done = true;
    });
    for (int i = 0; i < 5000 && !done; ++i) {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.Join();
    Pump();
    EXPECT_EQ(answer, "ok");
    EXPECT_EQ(e.GetWindowText(),
              "gr\xC3\xBC\xC3\x9F"
              "e \xF0\x9F\x98\x80");
    EXPECT_EQ(Sel(e), std::make_pair(8, 8));
}

// Tab and Shift+Tab go round the fields of a window in the order they were made, past read-only,
// disabled, hidden and non-tab-stop edits and into a child window's fields; a field that shows one
// line (a single-line edit, or a multi-line one one line tall) never holds a tab, however it comes.
// A multi-line edit that shows several lines keeps its tab.
TEST_F(EditTest, TabGoesRoundTheFieldsAndAFieldOfOneLineNeverHoldsATab) {
    const DWORD stop = WS_TABSTOP;
    CEdit e1, e2, readOnly, off, noStop, hidden, e3, e4, tall;
    Make(e1, stop, {10, 10, 110, 34});
    Make(e2, stop | ES_MULTILINE | ES_WANTRETURN, {120, 10, 220, 34});
    Make(readOnly, stop | ES_READONLY, {230, 10, 330, 34});
    Make(off, stop, {10, 40, 110, 64});
    off.EnableWindow(FALSE);
    Make(noStop, 0, {120, 40, 220, 64});
    Make(hidden, stop, {230, 40, 330, 64});
    hidden.ShowWindow(SW_HIDE);
    Make(e3, stop, {10, 70, 110, 94});
    LogWnd panel;
    MakeChild(panel, top.m_hWnd, {120, 70, 390, 190}, 7);
    ASSERT_TRUE(e4.Create(WS_CHILD | WS_VISIBLE | stop, RECT{0, 0, 100, 24}, panel.m_hWnd, 514));
    SetFocus(e1.m_hWnd);
    Pump();
    auto tab = [](bool back) {
        if (back) Key(VK_SHIFT, true);
        Press(VK_TAB);
        if (back) Key(VK_SHIFT, false);
        Pump();
    };
    Type("a");
    tab(false);
    EXPECT_EQ(GetFocus(), e2.m_hWnd);
    Type("b");
    tab(false);
    EXPECT_EQ(GetFocus(), e3.m_hWnd) << "read-only, disabled, hidden and non-tab-stop edits are passed";
    Type("c");
    tab(false);
    EXPECT_EQ(GetFocus(), e4.m_hWnd);
    Type("d");
    tab(false);
    EXPECT_EQ(GetFocus(), e1.m_hWnd) << "from the last field round to the first";
    EXPECT_TRUE(e1.CaretShown());
    Type("e");
    tab(true);
    EXPECT_EQ(GetFocus(), e4.m_hWnd) << "Shift+Tab goes back";
    Type("f");
    tab(true);
    EXPECT_EQ(GetFocus(), e3.m_hWnd);
    // A tab an input method commits, or one sent as a character, adds nothing to a field of one line.
    for (CEdit* e : {&e1, &e2}) {
        SetFocus(e->m_hWnd);
        Type("\t");
        e->SendMessage(WM_CHAR, '\t', 0);
    }
    EXPECT_EQ(e1.GetWindowText(), "ae");
    EXPECT_EQ(e2.GetWindowText(), "b");
    EXPECT_EQ(e3.GetWindowText(), "c");
    EXPECT_EQ(e4.GetWindowText(), "df");
    for (CEdit* e : {&readOnly, &off, &noStop, &hidden}) EXPECT_EQ(e->GetWindowText(), "");

    Make(tall, stop | ES_MULTILINE | ES_WANTRETURN, {10, 200, 390, 290});
    Type("g");
    tab(false);
    EXPECT_EQ(GetFocus(), tall.m_hWnd) << "a text of several lines keeps its Tab";
    EXPECT_EQ(tall.GetWindowText(), "g\t");
}

// Any box opened over a control gives the keys back to that control when it closes: a box with
// fields takes what is typed at once into its first field, a box without fields takes the keys
// itself, a box over a box gives them back to the outer box's field, a message box does the same.
// A control hidden or disabled meanwhile cannot have them (its window does), and a box that put the keys
// elsewhere itself leaves them there.
TEST_F(EditTest, EveryBoxGivesTheKeysBackToTheControlThatHadThemWhenItCloses) {
    struct Box : CDialog {
        int fields = 0;
        std::function<void(Box&)> inside;  // runs in the box, after what was typed at its opening
        CEdit f[2];
        HWND focusSeen = nullptr;
        bool caretSeen = false;
        std::string firstText;
        BOOL OnInitDialog() override {
            for (int i = 0; i < fields; ++i)
                f[i].Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP, RECT{10, 10 + 30 * i, 150, 34 + 30 * i}, m_hWnd,
                            100 + i);
            ui::InjectText("x");  // typed as the box opens
            PostMessage(WM_USER + 5);
            return TRUE;
        }
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m != WM_USER + 5) return CDialog::WindowProc(m, w, l);
            focusSeen = GetFocus();
            caretSeen = fields && f[0].CaretShown();
            firstText = fields ? f[0].GetWindowText() : "";
            if (inside) inside(*this);
            EndDialog(IDOK);
            return 0;
        }
    };
    CEdit e, other;
    Make(other, WS_TABSTOP, {10, 50, 210, 74});
    Make(e, WS_TABSTOP);
    LogWnd closer;
    MakeTop(closer, {0, 0, 10, 10}, WS_POPUP);
    HWND boxSeen = nullptr, focusInMessageBox = nullptr;
    closer.hook = [&](UINT m, WPARAM, LPARAM, LRESULT*) {
        if (m != WM_USER + 1) return false;
        boxSeen = ui::InnermostModalWindow();
        focusInMessageBox = GetFocus();
        PostMessage(boxSeen, WM_CLOSE, 0, 0);
        return true;
    };
    struct Case {
        const char* what;
        int fields;
        std::function<void(Box&)> inside;
        bool messageBox;
        HWND* focusAfter;
    };
    HWND eH = e.m_hWnd, topH = top.m_hWnd, otherH = other.m_hWnd;
    HWND innerGaveBack = nullptr;
    Case cases[] = {
        {"a box without fields", 0, nullptr, false, &eH},
        {"a box with two fields", 2, nullptr, false, &eH},
        {"a box over a box", 1,
         [&](Box& outer) {
             Box inner;
             inner.m_hParent = outer.m_hWnd;
             inner.fields = 1;
             inner.DoModal();
             innerGaveBack = GetFocus() == outer.f[0].m_hWnd ? outer.f[0].m_hWnd : GetFocus();
             EXPECT_EQ(innerGaveBack, outer.f[0].m_hWnd) << "the inner box gives the outer box's field its keys";
         },
         false, &eH},
        {"a message box", 0, nullptr, true, &eH},
        {"the control hidden meanwhile", 0, [&](Box&) { e.ShowWindow(SW_HIDE); }, false, &topH},
        {"the control disabled meanwhile", 0, [&](Box&) { e.EnableWindow(FALSE); }, false, &topH},
        {"the box put the keys elsewhere", 0, [&](Box&) { SetFocus(other.m_hWnd); }, false, &otherH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e.ShowWindow(SW_SHOW);
        e.EnableWindow(TRUE);
        e.SetWindowText("");
        SetFocus(e.m_hWnd);
        Pump();
        if (c.messageBox) {
            closer.PostMessage(WM_USER + 1);
            MessageBox(top.m_hWnd, "text", "caption", 0);
            EXPECT_NE(boxSeen, nullptr);
            EXPECT_EQ(focusInMessageBox, boxSeen);
        } else {
            Box box;
            box.m_hParent = top.m_hWnd;
            box.fields = c.fields;
            box.inside = c.inside;
            box.DoModal();
            if (c.fields) {
                EXPECT_EQ(box.firstText, "x") << "what is typed as the box opens goes into its first field";
                EXPECT_TRUE(box.caretSeen);
            } else {
                EXPECT_NE(box.focusSeen, e.m_hWnd);
            }
        }
        EXPECT_EQ(e.GetWindowText(), "") << "nothing typed in the box reached the control under it";
        EXPECT_EQ(GetFocus(), *c.focusAfter);
        if (*c.focusAfter != eH) continue;
        EXPECT_TRUE(e.CaretShown());
        Type("y");
        EXPECT_EQ(e.GetWindowText(), "y");
    }
}

}  // namespace
