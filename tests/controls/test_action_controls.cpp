// The macro editor's action list and action tree: the list's clicks, its end of scrolling and its
// rows' pixels; the tree's in-place edits with their limits (delay 1-65535, count 1-127, amount
// -127..127, keys below 240), where a double click opens which edit, an edit cancelled with its
// row, and the mouse it records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <tuple>

#include "controls/list_box_ex.h"
#include "controls/tree_ctrl_ex_rk.h"
#include "controls/ui_helpers.h"
#include "core/keytable.h"
#include "core/macro.h"
#include "core/message_ids.h"
#include "core/ui_text.h"
#include "platform/base/clock.h"
#include "platform/base/sync.h"
#include "platform/base/text.h"
#include "platform/ui/automation.h"
#include "tests/controls/kit_test_util.h"
#include "tests/platform/ui/ui_test_util.h"

namespace {

using kittest::Pump;

class ActionKit : public kittest::HeadlessKitTest {
protected:
    void SetUp() override {
        HeadlessKitTest::SetUp();
        oldAppDir_ = szAppDir;
        szAppDir = std::string(QUILL_PROGRAM_FOLDER) + "/";
        top.CreateEx(0, "t", WS_POPUP | WS_VISIBLE, RECT{0, 0, 520, 320}, nullptr, 0);
    }
    void TearDown() override {
        top.DestroyWindow();
        szAppDir = oldAppDir_;
        HeadlessKitTest::TearDown();
    }
    std::vector<MSG> Posted(UINT m) {
        Pump();
        return top.Of(m);
    }
    std::string oldAppDir_;
    kittest::LogWnd top;
};

// ---------------------------------------------------------------------------------------------
// CTreeCtrlExRk

TEST(ActionTree, CommittedValuesAndTheirLimits) {
    struct Case {
        int kind;
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {RK_EDIT_DELAY, "70000", true, 65535}, {RK_EDIT_DELAY, "1", true, 1},
        {RK_EDIT_DELAY, "0", false, 0},        {RK_EDIT_DELAY, "abc", false, 0},
        {RK_EDIT_DELAY, "", false, 0},         {RK_EDIT_DELAY, "12a", false, 0},
        {RK_EDIT_COUNT, "200", true, 127},     {RK_EDIT_COUNT, "3", true, 3},
        {RK_EDIT_AMOUNT, "-300", true, -127},  {RK_EDIT_AMOUNT, "300", true, 127},
        {RK_EDIT_AMOUNT, "-5", true, -5},      {RK_EDIT_AMOUNT, "-0", false, 0},
        {RK_EDIT_AMOUNT, "-", false, 0},       {RK_EDIT_DELAY, "99999999999999999999", true, 65535},
    };
    for (const Case& c : cases) {
        int v = 0;
        EXPECT_EQ(CTreeCtrlExRk::EditValue(c.kind, c.text, &v), c.ok) << c.kind << " " << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.kind << " " << c.text;
        }
    }
    EXPECT_EQ(rk_delay(rk_data2(65535, -127)), 65535);
    EXPECT_EQ(rk_value(rk_data2(65535, -127)), -127);
}

class ActionTreeKit : public ActionKit {
protected:
    // The double clicks below are two presses in a row: on the real clock a loaded machine can put
    // more than the double-click time between them.
    base::ScopedVirtualClock clock_;
    void SetUp() override {
        ActionKit::SetUp();
        ASSERT_TRUE(tree.CreateCtrl(WS_CHILD | WS_VISIBLE, RECT{10, 10, 510, 210}, top.m_hWnd, 88));
        tree.m_nItemH = 40;
        tree.SetItemHeight(40);
        tree.m_clrFrame = 0;
        tree.m_clrSel = 0xFF3080C0;
        tree.m_clrText = RGB(200, 200, 200);
        first = tree.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, "", 'A', rk_data2(50, 1), 0);
        wheel = tree.InsertItemAfter(first, MACRO_CODE_WHEEL_UP, rk_data2(20, 3));
        move = tree.InsertItemAfter(wheel, MACRO_CODE_MOVE_X, rk_data2(10, -4));
    }
    // Double click at x of the row (client coordinates of the tree).
    void DblClick(HTREEITEM item, int x) {
        RECT r;
        tree.GetItemRect(item, &r, FALSE);
        const POINT p{10 + x, 10 + (r.top + r.bottom) / 2};
        for (int i = 0; i < 2; ++i) {
            ui::InjectMouseButton(top.m_hWnd, ui::MouseButton::Left, true, p);
            ui::InjectMouseButton(top.m_hWnd, ui::MouseButton::Left, false, p);
        }
        Pump();
    }
    void Enter() {
        ui::InjectKeyVk(VK_RETURN, true);
        ui::InjectKeyVk(VK_RETURN, false);
        Pump();
    }
    void Typed(const char* text) {
        ui::InjectText(text);
        Pump();
    }
    ST_TREEITEM* Rec(HTREEITEM h) { return tree.FindRecord(h); }
    int BoxMidX() const { return 500 - 90 - 30; }  // the delay box's middle
    CTreeCtrlExRk tree;
    HTREEITEM first = nullptr, wheel = nullptr, move = nullptr;
};

TEST_F(ActionTreeKit, DelayCountAndAmountEditsCommitOrRefuse) {
    struct Case {
        HTREEITEM* item;
        bool onBox;
        int kind;
        const char* text;
        int wantDelay, wantValue;
        bool notice;
    } cases[] = {
        {&first, true, RK_EDIT_DELAY, "70000", 65535, 1, true}, {&first, true, RK_EDIT_DELAY, "0", 65535, 1, false},
        {&first, true, RK_EDIT_DELAY, "12", 12, 1, true},       {&wheel, false, RK_EDIT_COUNT, "200", 20, 127, true},
        {&wheel, false, RK_EDIT_COUNT, "0", 20, 127, false},    {&move, false, RK_EDIT_AMOUNT, "-300", 10, -127, true},
        {&move, false, RK_EDIT_AMOUNT, "300", 10, 127, true},
    };
    for (const Case& c : cases) {
        top.log.clear();
        DblClick(*c.item, c.onBox ? BoxMidX() : 160);
        ASSERT_TRUE(tree.m_pEdit) << c.text;
        EXPECT_EQ(tree.m_nEditKind, c.kind);
        // The edit starts with the current value, all of it selected.
        SendMessage(tree.m_pEdit->m_hWnd, EM_REPLACESEL, 0, (LPARAM)c.text);
        Enter();
        EXPECT_FALSE(tree.m_pEdit) << c.text;  // Enter closes it either way
        EXPECT_EQ(rk_delay(Rec(*c.item)->data2), c.wantDelay) << c.text;
        EXPECT_EQ(rk_value(Rec(*c.item)->data2), c.wantValue) << c.text;
        auto n = Posted(WM_TREE_ITEM_EDITED);
        ASSERT_EQ(n.size(), c.notice ? 1u : 0u) << c.text;
        if (c.notice) {
            EXPECT_EQ((ST_TREEITEM*)n[0].wParam, Rec(*c.item));
            EXPECT_EQ(n[0].lParam, c.kind);
        }
    }
    // Right of the delay box: no edit.
    DblClick(first, 500 - 40);
    EXPECT_FALSE(tree.m_pEdit);
}

// A delay above 65535 ms kept beside a row is what the row shows and what its edit starts with;
// Enter on it unchanged keeps it whole, a new value replaces it.
TEST_F(ActionTreeKit, AKeptLongDelayIsShownAndEditedWhole) {
    Rec(first)->data2 = rk_data2(70000 & 0xFFFF, 1);
    Rec(first)->data3 = 70000;
    Rec(wheel)->data2 = rk_data2(2000000 & 0xFFFF, 3);
    Rec(wheel)->data3 = 2000000;
    tree.Invalidate(FALSE);
    Pump();
    const ui::Bitmap s = kittest::Screen(RECT{0, 0, 520, 320}, RGB(0, 0, 0), "kept_delay");
    // Whether the inside of the row's delay box holds the text, drawn alone on the box's ground.
    auto shows = [&](HTREEITEM row, const std::string& text) {
        RECT r;
        tree.GetItemRect(row, &r, TRUE);
        const int midY = (r.top + r.bottom) / 2;
        const RECT box{500 - 90 - 60, midY - 12, 500 - 90, midY + 13};
        ui::MemCanvas c(500, 200);
        c.FillSolidRect(RECT{0, 0, 500, 200}, s.GetPixel(10 + box.left + 3, 10 + box.top + 3) & 0xFFFFFF);
        c.SetBkMode(TRANSPARENT);
        c.SelectFont(tree.m_hItemFont);
        c.SetTextColor(tree.m_clrText);
        c.DrawText(text, box, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
        const ui::Bitmap b = c.ToBitmap();
        for (int y = box.top + 3; y < box.bottom - 3; ++y)
            for (int x = box.left + 3; x < box.right - 3; ++x)
                if ((s.GetPixel(10 + x, 10 + y) & 0xFFFFFF) != (b.GetPixel(x, y) & 0xFFFFFF)) return false;
        return true;
    };
    EXPECT_TRUE(shows(first, "70000"));
    EXPECT_FALSE(shows(first, "4464"));
    EXPECT_TRUE(shows(wheel, "2000000"));
    EXPECT_FALSE(shows(wheel, "33920"));
    EXPECT_TRUE(shows(move, "10"));

    top.log.clear();
    DblClick(first, BoxMidX());
    ASSERT_TRUE(tree.m_pEdit);
    EXPECT_EQ(GetWindowText(tree.m_pEdit->m_hWnd), "70000");
    Enter();
    EXPECT_EQ(rk_row_delay(*Rec(first)), 70000u);
    EXPECT_TRUE(Posted(WM_TREE_ITEM_EDITED).empty());
    DblClick(first, BoxMidX());
    ASSERT_TRUE(tree.m_pEdit);
    SendMessage(tree.m_pEdit->m_hWnd, EM_REPLACESEL, 0, (LPARAM) "12");
    Enter();
    EXPECT_EQ(rk_row_delay(*Rec(first)), 12u);
    EXPECT_EQ(Posted(WM_TREE_ITEM_EDITED).size(), 1u);
}

TEST_F(ActionTreeKit, KeyEditTakesEachPressBelow240) {
    DblClick(first, 160);
    ASSERT_TRUE(tree.m_pEdit);
    EXPECT_EQ(tree.m_nEditKind, RK_EDIT_KEY);
    EXPECT_EQ(GetWindowText(tree.m_pEdit->m_hWnd), vk_to_key_name('A'));
    top.log.clear();
    for (BYTE vk : {(BYTE)'A', (BYTE)'B'}) {
        ui::InjectKeyVk(vk, true);
        ui::InjectText(std::string(1, (char)(vk | 0x20)));  // its character never reaches the edit
        ui::InjectKeyVk(vk, false);
        Pump();
    }
    EXPECT_EQ(Rec(first)->key, 'B');
    EXPECT_EQ(GetWindowText(tree.m_pEdit->m_hWnd), vk_to_key_name('B'));
    EXPECT_EQ(Posted(WM_TREE_ITEM_EDITED).size(), 2u);
    // Esc is a key like any other.
    ui::InjectKeyVk(VK_ESCAPE, true);
    ui::InjectKeyVk(VK_ESCAPE, false);
    Pump();
    EXPECT_EQ(Rec(first)->key, VK_ESCAPE);
    // Codes from 240 up are mouse events: refused.
    top.log.clear();
    for (WPARAM vk : {(WPARAM)0xF0, (WPARAM)0xF6, (WPARAM)0xFE}) {
        MSG m{tree.m_pEdit->m_hWnd, WM_KEYDOWN, vk, 0, 0, {}};
        EXPECT_TRUE(tree.PreTranslateMessage(&m));
        EXPECT_EQ(Rec(first)->key, VK_ESCAPE) << vk;
    }
    MSG last{tree.m_pEdit->m_hWnd, WM_KEYDOWN, 0xEF, 0, 0, {}};
    EXPECT_TRUE(tree.PreTranslateMessage(&last));
    EXPECT_EQ(Rec(first)->key, 0xEF);
    EXPECT_EQ(Posted(WM_TREE_ITEM_EDITED).size(), 1u);
    top.log.clear();
    Enter();
    EXPECT_FALSE(tree.m_pEdit);
    EXPECT_EQ(Posted(WM_TREE_ITEM_EDITED).size(), 0u);
}

TEST_F(ActionTreeKit, AnOpenEditGoesWithItsRowAndANoticeOfAGoneRowNamesNoRecord) {
    // The macro pages refill the tree while an edit may be open: the edit is cancelled with its
    // row, and the next key or Enter writes nothing.
    struct Case {
        const char* what;
        HTREEITEM* row;
        bool onBox, all;
    } cases[] = {
        {"delay edit, its row deleted", &wheel, true, false},  {"count edit, every row deleted", &wheel, false, true},
        {"amount edit, its row deleted", &move, false, false}, {"key edit, its row deleted", &first, false, false},
        {"key edit, every row deleted", &first, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.DeleteAllItems();
        first = tree.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, "", 'A', rk_data2(50, 1), 0);
        wheel = tree.InsertItemAfter(first, MACRO_CODE_WHEEL_UP, rk_data2(20, 3));
        move = tree.InsertItemAfter(wheel, MACRO_CODE_MOVE_X, rk_data2(10, -4));
        DblClick(*c.row, c.onBox ? BoxMidX() : 160);
        ASSERT_TRUE(tree.m_pEdit);
        if (tree.m_nEditKind != RK_EDIT_KEY) SendMessage(tree.m_pEdit->m_hWnd, EM_REPLACESEL, 0, (LPARAM) "9");
        const HWND edit = tree.m_pEdit->m_hWnd;
        ST_TREEITEM* gone = Rec(*c.row);
        if (c.all)
            tree.DeleteAllItems();
        else
            tree.DeleteItemEx(*c.row);
        EXPECT_FALSE(tree.m_pEdit);
        EXPECT_EQ(tree.m_pEditItem, nullptr);
        EXPECT_FALSE(IsWindow(edit));
        EXPECT_EQ(tree.LiveRecord(gone), nullptr);
        top.log.clear();
        ui::InjectKeyVk('B', true);
        ui::InjectKeyVk('B', false);
        Enter();
        EXPECT_TRUE(Posted(WM_TREE_ITEM_EDITED).empty());
        // The rows that stay keep their values.
        if (!c.all) {
            for (HTREEITEM h : {first, wheel, move}) {
                if (h == *c.row) continue;
                ASSERT_NE(Rec(h), nullptr);
                EXPECT_EQ(Rec(h)->key, h == first ? 'A' : h == wheel ? MACRO_CODE_WHEEL_UP : MACRO_CODE_MOVE_X);
            }
        }
    }

    // Another row's deletion leaves the edit open, and it commits to its own row.
    tree.DeleteAllItems();
    first = tree.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, "", 'A', rk_data2(50, 1), 0);
    wheel = tree.InsertItemAfter(first, MACRO_CODE_WHEEL_UP, rk_data2(20, 3));
    DblClick(first, BoxMidX());
    ASSERT_TRUE(tree.m_pEdit);
    tree.DeleteItemEx(wheel);
    ASSERT_TRUE(tree.m_pEdit);
    SendMessage(tree.m_pEdit->m_hWnd, EM_REPLACESEL, 0, (LPARAM) "12");
    top.log.clear();
    Enter();
    EXPECT_EQ(rk_delay(Rec(first)->data2), 12);
    // The notice names its record while the row lives, and no record once the row went.
    auto n = Posted(WM_TREE_ITEM_EDITED);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(tree.LiveRecord((const void*)n[0].wParam), Rec(first));
    tree.DeleteItemEx(first);
    EXPECT_EQ(tree.LiveRecord((const void*)n[0].wParam), nullptr);
    EXPECT_EQ(tree.LiveRecord(nullptr), nullptr);
}

TEST_F(ActionTreeKit, RecordingForwardsTheButtons) {
    const POINT p{200, 150};
    tree.m_bRecording = 1;
    struct Case {
        ui::MouseButton b;
        UINT down, up;
        LPARAM codeDown, codeUp;
    } cases[] = {
        {ui::MouseButton::Right, WM_RBUTTONDOWN, WM_RBUTTONUP, 0, 0x80},
        {ui::MouseButton::Middle, WM_MBUTTONDOWN, WM_MBUTTONUP, 0, 0x80},
        {ui::MouseButton::X2, WM_XBUTTONDOWN, WM_XBUTTONUP, 2, 0x82},
    };
    for (const Case& c : cases) {
        top.log.clear();
        ui::InjectMouseButton(top.m_hWnd, c.b, true, p);
        ui::InjectMouseButton(top.m_hWnd, c.b, false, p);
        auto n = Posted(WM_TREE_RECORD_MOUSE);
        ASSERT_EQ(n.size(), 2u);
        EXPECT_EQ(n[0].wParam, c.down);
        EXPECT_EQ(n[0].lParam, c.codeDown);
        EXPECT_EQ(n[1].wParam, c.up);
        EXPECT_EQ(n[1].lParam, c.codeUp);
    }
    // A double click forwards its two presses' first half only; not recording, nothing.
    top.log.clear();
    kittest::Click(top.m_hWnd, p);
    kittest::Click(top.m_hWnd, p);
    EXPECT_EQ(Posted(WM_TREE_RECORD_MOUSE).size(), 3u);  // down, up, (double click), up
    tree.m_bRecording = 0;
    top.log.clear();
    kittest::Click(top.m_hWnd, p);
    EXPECT_EQ(Posted(WM_TREE_RECORD_MOUSE).size(), 0u);
}

TEST_F(ActionTreeKit, RowPixels) {
    tree.SelectItemEx(first);
    Pump();
    ui::Bitmap s = kittest::Screen(RECT{0, 0, 520, 320}, RGB(0, 0, 0), "action_tree");
    EXPECT_EQ(s.GetPixel(10 + 5, 10 + 10) & 0xFFFFFF, 0x3080C0u);    // the selection band
    EXPECT_EQ(s.GetPixel(10 + 250, 10 + 38) & 0xFFFFFF, 0x000000u);  // ends 2 pixels above the bottom
    EXPECT_EQ(s.GetPixel(10 + 250, 10 + 39) & 0xFFFFFF, 0x323232u);  // the row's line
    EXPECT_EQ(s.GetPixel(10 + 10, 10 + 39) & 0xFFFFFF, 0x000000u);   // which starts at x 15
    // Row 1's delay box: its anti-aliased frame in the line colour, nothing inside beside the text.
    const int boxLeft = 10 + 500 - 90 - 60, boxTop = 10 + 60 - 12;
    EXPECT_GT(ui::ArgbG(s.GetPixel(boxLeft + 30, boxTop)), 0x10);
    EXPECT_LE(ui::ArgbG(s.GetPixel(boxLeft + 30, boxTop)), 0x32);
    EXPECT_EQ(s.GetPixel(boxLeft + 4, 10 + 60) & 0xFFFFFF, 0x000000u);
    // The keyboard icon of row 0 and the mouse icon of row 1 differ; both are drawn.
    auto lit = [&](int y0) {
        int n = 0;
        for (int y = y0; y < y0 + 40; ++y)
            for (int x = 10 + 15; x < 10 + 45; ++x)
                if ((s.GetPixel(x, y) & 0xFFFFFF) != 0 && (s.GetPixel(x, y) & 0xFFFFFF) != 0x3080C0u) ++n;
        return n;
    };
    EXPECT_GT(lit(10), 10);
    EXPECT_GT(lit(50), 10);
}

// On the selected row the keyboard icon and the press mark are drawn in the selected text's
// colour, as its text is (the mark's own blue, and the icon's grey, all but vanish on the band);
// the other rows keep their own colours.
TEST_F(ActionTreeKit, TheSelectedRowsIconsTakeItsTextColour) {
    tree.m_clrTextSel = RGB(255, 255, 255);
    const HTREEITEM second = tree.InsertItemAfter(move, 'B', rk_data2(30, 1));
    tree.SelectItemEx(first);
    Pump();
    ui::Bitmap s = kittest::Screen(RECT{0, 0, 520, 320}, RGB(0, 0, 0), "action_tree_band");
    RECT r0{}, r3{};
    tree.GetItemRect(first, &r0, TRUE);
    tree.GetItemRect(second, &r3, TRUE);
    // Of the pixels of x0..x1 of a row that are not its ground: how many are white or a blend of
    // white over the ground (an anti-aliased edge) at half or more, how many are neither, and how
    // many are blue.
    struct Seen {
        int white = 0, other = 0, blue = 0;
    };
    auto count = [&](const RECT& row, int x0, int x1, unsigned ground) {
        Seen n;
        const int g[3] = {(int)(ground >> 16 & 0xFF), (int)(ground >> 8 & 0xFF), (int)(ground & 0xFF)};
        for (int y = 10 + row.top; y < 10 + row.bottom - 2; ++y)
            for (int x = 10 + row.left + x0; x < 10 + row.left + x1; ++x) {
                const unsigned p = s.GetPixel(x, y) & 0xFFFFFF;
                if (p == ground) continue;
                const int c[3] = {(int)(p >> 16 & 0xFF), (int)(p >> 8 & 0xFF), (int)(p & 0xFF)};
                const double a = (double)(c[0] - g[0]) / (255 - g[0]);
                bool blend = a >= 0;
                for (int k = 0; k < 3; ++k) blend = blend && std::abs(c[k] - (g[k] + a * (255 - g[k]))) <= 10;
                if (blend && a >= 0.5) ++n.white;
                if (!blend) ++n.other;
                if (c[2] > c[0] + 40) ++n.blue;
            }
        return n;
    };
    for (const auto& [x0, x1, what] : {std::tuple{5, 29, "the keyboard icon"}, std::tuple{75, 87, "the press mark"}}) {
        const Seen sel = count(r0, x0, x1, 0x3080C0), other = count(r3, x0, x1, 0x000000);
        EXPECT_GT(sel.white, 8) << what << " on the band";
        EXPECT_EQ(sel.other, 0) << what << " on the band: white, its edge a blend of white and the band";
        EXPECT_GT(other.white + other.other, 8) << what << " off the band";
        if (x0 == 75) {
            EXPECT_GT(other.blue, 8) << what << " off the band keeps its blue";
        }
    }
}

TEST_F(ActionTreeKit, OpenEditIsADarkFieldWithItsTextInTheMiddle) {
    gVar.clrEdit = RGB(30, 30, 30);
    tree.SelectItemEx(first);
    DblClick(first, BoxMidX());
    ASSERT_TRUE(tree.m_pEdit);
    ::SetWindowText(tree.m_pEdit->m_hWnd, "88");
    tree.m_pEdit->SetSel(0, 0);
    Pump();
    ui::Bitmap s = kittest::Screen(RECT{0, 0, 520, 320}, RGB(0, 0, 0), "action_tree_edit");
    // The field inside the delay box of row 0 (y 9..31 of the tree, x 352..408).
    RECT f;
    GetWindowRect(tree.m_pEdit->m_hWnd, &f);
    ASSERT_GT(f.bottom - f.top, 16);
    EXPECT_EQ(s.GetPixel(f.right - 4, f.bottom - 3) & 0xFFFFFF, 0x1E1E1Eu);  // not the white default
    // The digits in gVar's text colour, their ink centred in the field's height.
    int top = INT32_MAX, bottom = -1, bright = 0;
    for (int y = f.top + 1; y < f.bottom - 1; ++y)
        for (int x = f.left + 1; x < f.right - 1; ++x)
            if (ui::ArgbG(s.GetPixel(x, y)) > 0x90) {
                ++bright;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GT(bright, 10);
    EXPECT_LE(std::abs((top + bottom) - (f.top + f.bottom - 1)), 4) << top << ".." << bottom;
}

// ---------------------------------------------------------------------------------------------
// CMyListBoxEx

class ListKit : public ActionKit {
protected:
    void SetUp() override {
        ActionKit::SetUp();
        for (int i = 0; i < 20; ++i) {
            actions.push_back(
                ST_ACTION{i == 3 ? MACRO_CODE_WHEEL_UP : 'A' + i, (uint32_t)(i * 100), (uint32_t)(i * 100 + 50), 0, 7});
        }
        for (ST_ACTION& a : actions) list.AddTail(&a);
        unchecked = ui::Bitmap(11, 11, 0xFF808080);
        checked = ui::Bitmap(11, 11, 0xFFFFFFFF);
        box.m_pActions = &list;
        box.m_pImgUnchecked = &unchecked;
        box.m_pImgChecked = &checked;
        box.m_clrBk = RGB(48, 48, 50);
        box.m_clrSelected = RGB(66, 66, 68);
        box.m_clrHeader = RGB(26, 26, 26);
        box.m_clrLine = 0x201E1E;
        // Header 40, five rows of 45 and the 8 pixels under them.
        box.CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 320, 273}, top.m_hWnd, 104);
        box.CreateScrollBars(6, RGB(121, 126, 126), 3, RGB(40, 40, 40), 105);
        box.m_nPageH = 273 - 40 - 8;
        box.m_nPageW = 320;
        box.SetScrollSizes(20 * 45, 320);
        UpdateWindow(box.m_hWnd);
        Pump();
    }
    std::vector<int> Selected() const {
        std::vector<int> v;
        for (size_t i = 0; i < actions.size(); ++i)
            if (actions[i].bSelected) v.push_back((int)i);
        return v;
    }
    void ClickAt(int x, int y) { kittest::Click(top.m_hWnd, POINT{x, y}); }
    std::vector<ST_ACTION> actions;
    CMyList list;
    ui::Bitmap unchecked, checked;
    CMyListBoxEx box;
};

TEST_F(ListKit, ClicksSelectRowsAndTheHeaderBoxSelectsAll) {
    EXPECT_EQ(box.m_rcAllCheck.left, 25);
    EXPECT_EQ(box.m_rcAllCheck.top, (40 - 11) / 2);
    EXPECT_EQ(box.m_nCheckTop, (45 - 11) / 2);
    const int boxY = 17 + 5;  // inside a row's check box
    struct Step {
        int x, y;
        std::vector<int> selected;
        int posted;
    } steps[] = {
        {150, 40 + 45 + 20, {1}, 1},   // a row: only it
        {28, 40 + boxY, {0, 1}, 0},    // row 0's box: toggled, the others kept
        {28, 40 + 45 + boxY, {0}, 1},  // row 1's box again
        {28, 40 + 45 + 3, {1}, 1},     // above the box in its row: a plain row click
        {28, 15, {}, -1},              // the header box: all ...
        {28, 15, {}, -1},              // ... and none again
    };
    for (size_t k = 0; k < std::size(steps); ++k) {
        top.log.clear();
        ClickAt(steps[k].x, steps[k].y);
        if (k == 4) {
            EXPECT_EQ(box.m_bAllChecked, 1);
            EXPECT_EQ(Selected().size(), 20u);
        } else {
            EXPECT_EQ(Selected(), steps[k].selected) << k;
        }
        auto n = Posted(WM_LISTBOX_CLICK);
        ASSERT_EQ(n.size(), 1u) << k;
        EXPECT_EQ((int)(INT_PTR)n[0].wParam, steps[k].posted) << k;
        EXPECT_EQ((HWND)n[0].lParam, box.m_hWnd);
    }
    // Select all, then a row click clears the header box.
    ClickAt(28, 15);
    ClickAt(150, 40 + 2 * 45 + 20);
    EXPECT_EQ(box.m_bAllChecked, 0);
    EXPECT_EQ(Selected(), std::vector<int>{2});
    // Below the last action, after scrolling to the end: its row number, nothing selected.
    list.RemoveAll();
    for (int i = 0; i < 3; ++i) list.AddTail(&actions[i]);
    top.log.clear();
    ClickAt(150, 40 + 4 * 45 + 20);
    EXPECT_TRUE(Selected().empty());
    auto n = Posted(WM_LISTBOX_CLICK);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ((int)(INT_PTR)n[0].wParam, 4);
}

TEST_F(ListKit, ScrollsToItsEndWithoutDrawingPastIt) {
    SendMessage(box.m_hWnd, WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_EQ(box.m_nPosV, 900 - 225);  // 15 whole rows above
    actions[19].bSelected = 1;
    UpdateWindow(box.m_hWnd);
    ui::Bitmap s = kittest::Screen(RECT{0, 0, 520, 320}, RGB(0, 0, 0), "list_box_end");
    // The last action is the last row: its band ends at its separator, the 8 pixels below are the
    // list's background.
    EXPECT_EQ(s.GetPixel(200, 40 + 4 * 45 + 5) & 0xFFFFFF, 0x424244u);
    EXPECT_EQ(s.GetPixel(200, 40 + 5 * 45 - 1) & 0xFFFFFF, 0x1E1E20u);
    EXPECT_EQ(s.GetPixel(200, 40 + 5 * 45 + 3) & 0xFFFFFF, 0x303032u);
    // Row texts: the key name and the times, or the amount for a wheel row.
    SendMessage(box.m_hWnd, WM_VSCROLL, SB_TOP, 0);
    UpdateWindow(box.m_hWnd);
    s = kittest::Screen(RECT{0, 0, 520, 320}, RGB(0, 0, 0), "list_box_top");
    auto textIn = [&](RECT r) {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                if (ui::ArgbR(s.GetPixel(x, y)) > 0x90) ++n;
        return n;
    };
    EXPECT_GT(textIn(RECT{75, 40 + 10, 131, 40 + 36}), 5);   // "A"
    EXPECT_GT(textIn(RECT{245, 40 + 10, 301, 40 + 36}), 5);  // "50"
    EXPECT_EQ(textIn(RECT{0, 40 + 4, 20, 40 + 40}), 0);      // nothing left of the check boxes
}

// At a level the header's line, its titles and its select-all box, and each row's cells and
// pictures stand at their level-0 places times the factor (the header 72 high, the rows 81).
TEST_F(ListKit, AtALevelTheHeaderAndTheCellsStandAtTheirGrownPlaces) {
    const int oldLevel = gVar.nScaleLevel;
    const float oldFactor = gScaleFactor;
    gVar.nScaleLevel = 3;
    gScaleFactor = 1.8f;
    auto S = [](int v) { return (int)(v * 1.8f); };
    // Three column pictures told apart by their sizes.
    const ui::Bitmap col1(10, 10, 0xFFFF0000), col2(12, 12, 0xFF00FF00), col3(14, 14, 0xFF0000FF);
    box.m_pImgCol1 = &col1;
    box.m_pImgCol2 = &col2;
    box.m_pImgCol3 = &col3;
    ASSERT_TRUE(
        ui_text_document().SetDoc("<r><config><tc_macro_msg7>Key</tc_macro_msg7><tc_macro_msg10>Delay"
                                  "</tc_macro_msg10><tc_macro_msg12>Position</tc_macro_msg12></config></r>"));
    load_ui_texts();
    box.MoveWindow(0, 0, S(320), S(273), FALSE);
    box.Layout();
    ui::MemCanvas mem(S(320), S(273));
    ui::StartDrawRecording();
    box.DrawContent(&mem, 0, 0);
    const std::vector<ui::Drawn> drawn = ui::StopDrawRecording();
    gVar.nScaleLevel = oldLevel;
    gScaleFactor = oldFactor;
    ui_text_document().SetDoc("<r><config/></r>");
    load_ui_texts();
    ASSERT_EQ(box.m_nHeaderH, 72);
    ASSERT_EQ(box.m_nRowH, 81);

    // The line between the titles: S(23) long, in the middle of the header.
    const int lx = S(214), ly = (72 - S(23)) / 2;
    EXPECT_EQ(mem.GetPixel(lx, ly + 1), 0xB4B4B4u);
    EXPECT_EQ(mem.GetPixel(lx, ly + S(23) - 2), 0xB4B4B4u);
    EXPECT_NE(mem.GetPixel(lx, ly - 2), 0xB4B4B4u);
    EXPECT_NE(mem.GetPixel(lx, ly + S(23) + 2), 0xB4B4B4u);
    // The header's three titles, then each row's key and its two times.
    std::vector<const ui::Drawn*> texts;
    for (const ui::Drawn& d : drawn)
        if (d.text) texts.push_back(&d);
    ASSERT_GE(texts.size(), 6u);
    auto same = [](const RECT& a, const RECT& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    auto str = [](const RECT& r) {
        return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
               std::to_string(r.bottom);
    };
    const RECT titles[] = {{lx - S(110), S(12), lx - S(10), S(28)}, {lx + S(10), S(12), lx + S(100), S(28)}};
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(same(texts[1 + i]->dst, titles[i])) << texts[1 + i]->str << " at " << str(texts[1 + i]->dst);
    const int cy = 72 + (81 - S(26)) / 2;
    const RECT cells[] = {{S(75), cy, S(131), cy + S(26)}, {S(163), cy, S(219), cy + S(26)}};
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(same(texts[3 + i]->dst, cells[i])) << texts[3 + i]->str << " at " << str(texts[3 + i]->dst);
    // The select-all box and row 0's pictures: its check box under it, and each column's picture
    // its grown margin left of its cell's end.
    EXPECT_EQ(box.m_rcAllCheck.left, S(25));
    struct Picture {
        int srcW, left;
    } pictures[] = {
        {11, S(25)}, {10, S(131) - S(10) - S(11)}, {12, S(219) - S(12) - S(12)}, {14, S(301) - S(14) - S(6)}};
    for (const Picture& p : pictures) {
        const auto at = std::find_if(drawn.begin(), drawn.end(), [&](const ui::Drawn& d) {
            return !d.text && d.src.cx == p.srcW && d.dst.top >= 72;
        });
        ASSERT_NE(at, drawn.end()) << "no picture " << p.srcW << " wide in row 0";
        EXPECT_EQ(at->dst.left, p.left) << "the picture " << p.srcW << " wide";
    }
}

TEST_F(ListKit, FollowsItsPartnersVerticalState) {
    CScrollViewEx partner;
    partner.CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{330, 0, 500, 273}, top.m_hWnd, 106);
    partner.m_nPageH = 225;
    partner.SetScrollSizes(20 * 45, 0);
    partner.SetScrollPositions(-1, 450);
    box.m_pPartner = &partner;
    box.UpdateScrollBar();
    EXPECT_EQ(box.m_nPosV, 450);
    EXPECT_EQ(GetScrollPos(box.m_hWnd, SB_VERT), 450);
    // A list made as the macro editor makes it (no sizes of its own): the vertical bar while the
    // partner's rows do not fit, never the horizontal one.
    CMyListBoxEx rows;
    rows.CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 320, 273}, top.m_hWnd, 107);
    rows.CreateScrollBars(6, RGB(121, 126, 126), 3, RGB(40, 40, 40), 108);
    rows.m_pPartner = &partner;
    rows.UpdateScrollBar();
    EXPECT_TRUE(IsWindowVisible(rows.m_barV.m_hWnd));
    EXPECT_FALSE(IsWindowVisible(rows.m_barH.m_hWnd)) << "the rows never scroll sideways";
    partner.SetScrollSizes(225, 0);  // all its rows fit
    rows.UpdateScrollBar();
    EXPECT_EQ(rows.m_nPosV, 0);
    EXPECT_FALSE(IsWindowVisible(rows.m_barV.m_hWnd));
    EXPECT_FALSE(IsWindowVisible(rows.m_barH.m_hWnd));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The three driven through the automation channel, as a user would: the tree expands, selects
// and scrolls by wheel and by its bar; the list box scrolls to its end; the action tree's edits
// commit and refuse.

namespace {

// Runs the command lines on a client thread while this (the UI) thread dispatches; the answers.
const auto Drive = &uitest::RunAutomationLines;

}  // namespace

TEST_F(ActionKit, DrivenTreeListAndActionTree) {
    kittest::LogWnd panel;
    panel.CreateEx(0, "Action Panel", WS_POPUP | WS_VISIBLE, RECT{0, 0, 560, 440}, nullptr, 0);
    ui::Bitmap bk(300, 200, 0xFF202428);
    CTreeCtrlEx tree;
    tree.CreateEx(panel.m_hWnd, 77, &bk, szAppDir + "skins/other/tree_expanded.png",
                  szAppDir + "skins/other/tree_collapsed.png", RECT{10, 10, 210, 110}, RECT{0, 0, 200, 100});
    tree.CreateScrollBars(0xC0C0C0, 0x303030);
    HTREEITEM folder = tree.InsertFolder(TVI_ROOT, "Folder", 1, 0);
    for (int i = 0; i < 20; ++i)
        tree.InsertItemEx(folder, FALSE, nullptr, FALSE, "m" + std::to_string(i), 10 + i, 0, 0);

    std::vector<ST_ACTION> actions;
    for (int i = 0; i < 20; ++i) actions.push_back(ST_ACTION{'A' + i, 0, 0, i == 19, 0});
    CMyList list;
    for (ST_ACTION& a : actions) list.AddTail(&a);
    CMyListBoxEx box;
    box.m_pActions = &list;
    box.m_clrBk = RGB(48, 48, 50);
    box.m_clrSelected = RGB(66, 66, 68);
    box.CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{220, 10, 540, 283}, panel.m_hWnd, 104);
    box.CreateScrollBars(6, RGB(121, 126, 126), 3, RGB(40, 40, 40), 105);
    box.m_nPageH = 225;
    box.m_nPageW = 320;
    box.SetScrollSizes(20 * 45, 320);

    CTreeCtrlExRk rk;
    rk.CreateCtrl(WS_CHILD | WS_VISIBLE, RECT{10, 300, 510, 420}, panel.m_hWnd, 88);
    rk.m_nItemH = 40;
    rk.SetItemHeight(40);
    HTREEITEM key = rk.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, "", 'A', rk_data2(50, 1), 0);
    HTREEITEM count = rk.InsertItemAfter(key, MACRO_CODE_WHEEL_DOWN, rk_data2(30, 2));
    UpdateWindow(panel.m_hWnd);
    Pump();

    // The tree: a double click opens the folder and selects it, a notch scrolls three rows, the
    // bar's thumb dragged to the end shows the last rows.
    auto a = Drive({"dblclick Action Panel 60 20", "wheel Action Panel 60 60 -1"});
    EXPECT_EQ(a, (std::vector<std::string>{"ok", "ok"}));
    EXPECT_EQ(tree.GetSelectedItem(), folder);
    EXPECT_EQ(tree.FindRecord(folder)->expanded, 1);
    EXPECT_EQ(tree.GetItemText(tree.GetFirstVisibleItem()), "m2");
    RECT bar;
    GetWindowRect(tree.m_barV.m_hWnd, &bar);
    const int thumbY = bar.top + tree.m_barV.m_nThumbPos + 2;
    a = Drive({base::Format("drag Action Panel %d %d %d %d", bar.left + 3, thumbY, bar.left + 3, thumbY + 150)});
    EXPECT_EQ(a[0], "ok");
    EXPECT_EQ(tree.GetItemText(tree.GetFirstVisibleItem()), "m15");  // 21 rows, 5 shown
    HTREEITEM last = tree.GetFirstVisibleItem();
    for (int i = 0; i < 4; ++i) last = tree.GetNextVisibleItem(last);
    EXPECT_EQ(tree.GetItemText(last), "m19");  // the last row is the bottom one, nothing past it
    EXPECT_EQ(tree.GetNextVisibleItem(last), nullptr);

    // The list box: a notch scrolls one line step; its bar dragged to the end stops at the last
    // whole page, which ends with the last action.
    a = Drive({"wheel Action Panel 300 100 -1"});
    EXPECT_EQ(box.m_nPosV, 50);
    RECT lb;
    GetWindowRect(box.m_barV.m_hWnd, &lb);
    const int lthumb = lb.top + box.m_barV.m_nThumbPos + 2;
    a = Drive({base::Format("drag Action Panel %d %d %d %d", lb.left + 2, lthumb, lb.left + 2, lthumb + 400)});
    EXPECT_EQ(a[0], "ok");
    EXPECT_EQ(box.m_nPosV, 900 - 225);
    UpdateWindow(box.m_hWnd);
    ui::Bitmap px = ui::ReadWindowPixels(panel.m_hWnd);
    EXPECT_EQ(px.GetPixel(220 + 200, 10 + 40 + 4 * 45 + 5) & 0xFFFFFF, 0x424244u);  // the last action, selected
    EXPECT_EQ(px.GetPixel(220 + 200, 10 + 40 + 5 * 45 + 3) & 0xFFFFFF, 0x303032u);  // nothing past it

    // The action tree: the delay edit commits 70000 as 65535, the count edit refuses 0, the key
    // edit takes the key pressed and Enter closes it.
    panel.log.clear();
    a = Drive({"dblclick Action Panel 390 320", "text 70000", "key 13", "dblclick Action Panel 150 360", "text 0",
               "key 13", "dblclick Action Panel 150 320", "key 66", "key 13"});
    EXPECT_EQ(a, std::vector<std::string>(9, "ok"));
    EXPECT_EQ(rk_delay(rk.FindRecord(key)->data2), 65535);
    EXPECT_EQ(rk_value(rk.FindRecord(count)->data2), 2);
    EXPECT_EQ(rk.FindRecord(key)->key, 'B');
    EXPECT_FALSE(rk.m_pEdit);
    auto n = panel.Of(WM_TREE_ITEM_EDITED);
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].lParam, RK_EDIT_DELAY);
    EXPECT_EQ(n[1].lParam, RK_EDIT_KEY);
    rk.DestroyWindow();
    box.DestroyWindow();
    tree.DestroyWindow();
    panel.DestroyWindow();
}
