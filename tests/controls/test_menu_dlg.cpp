// The skinned popup menu on the headless presenter: geometry (rows, skin and fixed row heights,
// the scale level, the submenu's place and the screen's edges), mouse and keyboard handling, the
// pick posted to the owner, one menu at a time, and the close when the owner loses the focus.
#include <string>

#include "controls/kit_font.h"
#include "controls/menu_dlg.h"
#include "controls/my_edit.h"
#include "controls/ui_helpers.h"
#include "core/ui_text.h"
#include "kit_test_util.h"
#include "platform/base/files.h"
#include "platform/ui/canvas.h"
#include "platform/ui/focus_notice.h"
#include "platform/ui/font.h"
#include "tests/support/test_support.h"

using namespace kittest;

namespace {

class MenuTest : public HeadlessKitTest {
protected:
    void SetUp() override {
        HeadlessKitTest::SetUp();
        oldAppDir_ = szAppDir;
        szAppDir = dir_.path() + "/";
        free_menu_skins();
        owner_.CreateEx(0, "owner", WS_POPUP | WS_VISIBLE, RECT{100, 100, 700, 500}, nullptr, 0);
        Pump();
    }
    void TearDown() override {
        close_popup_menu();
        free_menu_skins();
        owner_.DestroyWindow();
        szAppDir = oldAppDir_;
        HeadlessKitTest::TearDown();
    }
    // Top-level rows "Item 0".. and, on row subRow, a submenu of subCount items (ids 100 + i).
    void Items(int rows, int subRow = -1, int subCount = 0) {
        n_ = 0;
        for (int i = 0; i < rows; ++i) set_menu_item(items_, MENU_TOP_LEVEL, n_++, 10 + i, "Item " + std::to_string(i));
        for (int i = 0; i < subCount; ++i) set_menu_item(items_, subRow, n_++, 100 + i, "Sub " + std::to_string(i));
    }
    void Open(POINT at, int width = 120, int type = 7, BOOL fixed = FALSE, int indent = 0) {
        show_popup_menu(owner_.m_hWnd, fixed, width, &at, gVar.clrMenuTxtNr, gVar.clrMenuTxtOv, type, items_, n_,
                        indent, nullptr);
        Pump();
    }
    static RECT Rect(const CMenuDlg* m) {
        RECT r{};
        GetWindowRect(m->m_hWnd, &r);
        return r;
    }
    // The screen point in the middle of row i of a menu.
    static POINT RowPoint(const CMenuDlg* m, int i) {
        RECT r = Rect(m);
        return POINT{r.left + RectWidth(m->m_rcRows[i]) / 2, r.top + (m->m_rcRows[i].top + m->m_rcRows[i].bottom) / 2};
    }
    void Skin(const std::string& name, int w, int h, ui::ARGB c) {
        ASSERT_TRUE(base::MakeDirs(dir_.File("skins")));
        ASSERT_TRUE(ui::SavePng(ui::Bitmap(w, h, c), dir_.File("skins/" + name)));
    }
    std::vector<MSG> Picks() const { return owner_.Of(WM_MENU_PICK); }
    // The edit's right-click menu opened over "hello" with the selection from..to; null when none.
    static HWND OpenEditMenu(CMyEdit& edit, int from, int to) {
        edit.SetWindowText("hello");
        ::SetFocus(edit.m_hWnd);
        edit.SetSel(from, to);
        Pump();
        SendMessage(edit.m_hWnd, WM_CONTEXTMENU, (WPARAM)edit.m_hWnd, MAKELPARAM(150, 140));
        return edit.ContextMenu();
    }

    testing_support::TempDir dir_;
    std::string oldAppDir_;
    LogWnd owner_;
    ST_MENUITEM items_[MENU_MAX_ITEMS + 5] = {};
    int n_ = 0;
};

TEST_F(MenuTest, RowsAndWindowFollowTheRowHeight) {
    Items(3, 1, 2);
    Open(POINT{200, 150}, 140);
    ASSERT_NE(g_pPopupMenu, nullptr);
    CMenuDlg* m = g_pPopupMenu;
    EXPECT_EQ(m->m_nRows, 3);  // submenu items are no rows of the top-level menu
    RECT r = Rect(m);
    EXPECT_EQ(r.left, 200);
    EXPECT_EQ(r.top, 150);
    EXPECT_EQ(r.right, 340);
    EXPECT_EQ(r.bottom, 150 + 3 * MENU_ROW_H + 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m->m_rcRows[i].top, 1 + i * MENU_ROW_H) << i;
        EXPECT_EQ(m->m_rcRows[i].bottom, 1 + (i + 1) * MENU_ROW_H) << i;
        EXPECT_EQ(m->m_rcRows[i].right, 140) << i;
    }
    EXPECT_FALSE(GetWindowExStyle(m->m_hWnd) & WS_EX_APPWINDOW);
    EXPECT_TRUE(GetWindowExStyle(m->m_hWnd) & WS_EX_NOACTIVATE);

    // The skin's height, unless the caller fixes it; at a scale level the display scale factor
    // multiplies (in float, truncated, as every other scaled size: 45 x 1.4 is 63).
    struct Case {
        int skinH;
        BOOL fixed;
        int level;
        float factor;
        int rowH;
    } cases[] = {{31, FALSE, 0, 1.4f, 31}, {31, TRUE, 0, 1.4f, 27},  {31, FALSE, 1, 1.4f, 43},
                 {31, TRUE, 3, 1.8f, 48},  {45, FALSE, 1, 1.4f, 63}, {31, FALSE, 1, 1.5f, 46}};
    const float oldFactor = gScaleFactor;
    for (const Case& c : cases) {
        Skin("menu_nr.png", 50, c.skinH, 0xFF202030);
        Skin("menu_ov.png", 50, c.skinH, 0xFF005D91);
        ASSERT_TRUE(load_menu_skins());
        gScaleFactor = c.factor;
        gVar.nScaleLevel = c.level;
        Open(POINT{200, 150}, 140, 7, c.fixed);
        ASSERT_NE(g_pPopupMenu, nullptr);
        EXPECT_EQ(g_pPopupMenu->m_nRowH, c.rowH) << c.fixed << " " << c.level;
        EXPECT_EQ(RectHeight(Rect(g_pPopupMenu)), 3 * c.rowH + 2) << c.fixed << " " << c.level;
    }
    gScaleFactor = oldFactor;
}

TEST_F(MenuTest, TooManyItemsGiveAnEmptyMenuAndTextsAreCut) {
    for (int i = 0; i <= MENU_MAX_ITEMS; ++i) set_menu_item(items_, MENU_TOP_LEVEL, i, i, "x");
    n_ = MENU_MAX_ITEMS + 1;
    Open(POINT{200, 150});
    ASSERT_NE(g_pPopupMenu, nullptr);
    EXPECT_EQ(g_pPopupMenu->m_nRows, 0);
    EXPECT_EQ(RectHeight(Rect(g_pPopupMenu)), 2);

    ST_MENUITEM it{};
    set_menu_item(&it, MENU_TOP_LEVEL, 0, 1, std::string(45, 'a'));
    EXPECT_EQ(std::u16string(it.text), std::u16string(39, u'a'));
    set_menu_item(&it, MENU_TOP_LEVEL, 0, 1, "short");
    EXPECT_EQ(std::u16string(it.text), u"short");

    // Nothing opens without owner, point or items.
    close_popup_menu();
    POINT p{1, 1};
    show_popup_menu(nullptr, FALSE, 100, &p, 0, 0, 0, items_, 1, 0, nullptr);
    show_popup_menu(owner_.m_hWnd, FALSE, 100, nullptr, 0, 0, 0, items_, 1, 0, nullptr);
    show_popup_menu(owner_.m_hWnd, FALSE, 100, &p, 0, 0, 0, items_, 0, 0, nullptr);
    EXPECT_EQ(g_pPopupMenu, nullptr);
}

TEST_F(MenuTest, SubmenuEndsAtTheHoveredRowAndStaysOnTheScreen) {
    // Four items on row 2: the last submenu row at the height of row 2 (one pixel lower, the
    // submenu's frame), the first three rows higher, at the menu's right edge.
    Items(4, 2, 4);
    Open(POINT{300, 400}, 120);
    CMenuDlg* m = g_pPopupMenu;
    MoveTo(m->m_hWnd, RowPoint(m, 2));
    ASSERT_NE(m->m_pSubMenu, nullptr);
    CMenuDlg* s = m->m_pSubMenu;
    EXPECT_EQ(s->m_nRows, 4);
    EXPECT_EQ(s->m_nMenuType, 2);
    RECT sr = Rect(s), mr = Rect(m);
    EXPECT_EQ(sr.left, mr.right);
    EXPECT_EQ(RectWidth(sr), 120);
    EXPECT_EQ(sr.top + s->m_rcRows[3].top, mr.top + m->m_rcRows[2].top + 1);
    EXPECT_EQ(sr.top + s->m_rcRows[0].top, mr.top + m->m_rcRows[2].top + 1 - 3 * MENU_ROW_H);

    // Near the right edge it opens on the left; near the top it starts at the screen's top; near
    // the bottom it ends at the screen's bottom.
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    struct Case {
        POINT at;
        int subRow, subCount;
        bool left;
        int top;  // expected top, -1: as the rule above
    } cases[] = {
        {{sw - 150, 400}, 2, 4, true, -1},
        {{300, 10}, 1, 6, false, 0},
        {{300, sh - 4 * MENU_ROW_H - 2}, 2, 1, false, -1},
    };
    for (const Case& c : cases) {
        Items(4, c.subRow, c.subCount);
        Open(c.at, 120);
        m = g_pPopupMenu;
        MoveTo(m->m_hWnd, RowPoint(m, c.subRow));
        ASSERT_NE(m->m_pSubMenu, nullptr);
        sr = Rect(m->m_pSubMenu);
        mr = Rect(m);
        EXPECT_EQ(sr.left, c.left ? mr.left - 120 : mr.right) << c.at.x;
        if (c.top >= 0) {
            EXPECT_EQ(sr.top, c.top);
        } else {
            EXPECT_EQ(sr.top + m->m_pSubMenu->m_rcRows[c.subCount - 1].top, mr.top + m->m_rcRows[c.subRow].top + 1);
        }
        EXPECT_GE(sr.top, 0);
        EXPECT_LE(sr.bottom, sh);
        EXPECT_LE(sr.right, sw);
    }
    // A submenu that cannot end at its row because the screen ends: moved up inside.
    Items(2, 1, 3);
    Open(POINT{300, sh - 40}, 120);
    m = g_pPopupMenu;
    MoveTo(m->m_hWnd, RowPoint(m, 1));
    ASSERT_NE(m->m_pSubMenu, nullptr);
    EXPECT_LE(Rect(m->m_pSubMenu).bottom, sh);
}

TEST_F(MenuTest, MouseHoversOpensSubmenusAndPostsPicks) {
    Items(3, 1, 2);
    Open(POINT{200, 150}, 120, 7);
    CMenuDlg* m = g_pPopupMenu;
    HWND top = m->m_hWnd;
    // A plain row: hover, click, the pick (id, the menu type) goes to the owner; the menu stays.
    MoveTo(top, RowPoint(m, 0));
    EXPECT_EQ(m->m_nHover, 0);
    EXPECT_EQ(m->m_pSubMenu, nullptr);
    Click(top, RowPoint(m, 0));
    ASSERT_EQ(Picks().size(), 1u);
    EXPECT_EQ(Picks()[0].wParam, 10u);
    EXPECT_EQ(Picks()[0].lParam, 7);
    EXPECT_EQ(g_pPopupMenu, m);

    // The row that owns a submenu opens it and posts nothing when clicked.
    MoveTo(top, RowPoint(m, 1));
    ASSERT_NE(m->m_pSubMenu, nullptr);
    Click(top, RowPoint(m, 1));
    EXPECT_EQ(Picks().size(), 1u);

    // Onto the submenu: the top-level menu loses its hover row, the submenu stays; its item posts
    // (the item's id, the top-level menu's type), passed on by the top-level menu.
    CMenuDlg* s = m->m_pSubMenu;
    MoveTo(s->m_hWnd, RowPoint(s, 1));
    EXPECT_EQ(m->m_nHover, -1);
    EXPECT_EQ(m->m_pSubMenu, s);
    EXPECT_EQ(s->m_nHover, 1);
    Click(s->m_hWnd, RowPoint(s, 1));
    ASSERT_EQ(Picks().size(), 2u);
    EXPECT_EQ(Picks()[1].wParam, 101u);
    EXPECT_EQ(Picks()[1].lParam, 7);

    // Back onto another row of the top-level menu: the submenu closes.
    HWND subWnd = s->m_hWnd;
    MoveTo(top, RowPoint(m, 2));
    EXPECT_EQ(m->m_nHover, 2);
    EXPECT_EQ(m->m_pSubMenu, nullptr);
    EXPECT_FALSE(IsWindow(subWnd));
    // Leaving clears the hover row.
    ui::InjectMouseLeave(top);
    Pump();
    EXPECT_EQ(m->m_nHover, -1);
}

TEST_F(MenuTest, KeysStayWithTheOwnerAndTheMenuSwallowsItsOwn) {
    Items(2);
    SetFocus(owner_.m_hWnd);
    Open(POINT{200, 150});
    CMenuDlg* m = g_pPopupMenu;
    // The menu never takes the focus: typed keys reach the owner.
    EXPECT_EQ(GetFocus(), owner_.m_hWnd);
    EXPECT_NE(GetActiveWindow(), m->m_hWnd);
    ui::InjectKeyVk(VK_DOWN, true);
    ui::InjectKeyVk(VK_DOWN, false);
    Pump();
    EXPECT_EQ(owner_.Of(WM_KEYDOWN).size(), 1u);
    // Enter, Esc and F1 that reach the menu are swallowed: the menu neither ends nor hides.
    for (WPARAM vk : {VK_RETURN, VK_ESCAPE, VK_F1}) {
        for (UINT msg : {WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP}) {
            MSG k{m->m_hWnd, msg, vk, 0, 0, {}};
            EXPECT_TRUE(WalkPreTranslateTree(&k)) << vk << " " << msg;
        }
    }
    Pump();
    EXPECT_TRUE(IsWindowVisible(m->m_hWnd));
    EXPECT_EQ(g_pPopupMenu, m);
    EXPECT_EQ(SendMessage(m->m_hWnd, WM_HELP, 0, 0), TRUE);
}

TEST_F(MenuTest, OneMenuAtATimeAndCloseDestroysBoth) {
    Items(3, 0, 2);
    Open(POINT{200, 150});
    HWND first = g_pPopupMenu->m_hWnd;
    MoveTo(first, RowPoint(g_pPopupMenu, 0));
    ASSERT_NE(g_pPopupMenu->m_pSubMenu, nullptr);
    HWND firstSub = g_pPopupMenu->m_pSubMenu->m_hWnd;
    Open(POINT{400, 150});
    EXPECT_FALSE(IsWindow(first));
    EXPECT_FALSE(IsWindow(firstSub));
    ASSERT_NE(g_pPopupMenu, nullptr);
    HWND second = g_pPopupMenu->m_hWnd;
    EXPECT_TRUE(IsWindowVisible(second));
    close_popup_menu();
    EXPECT_EQ(g_pPopupMenu, nullptr);
    EXPECT_FALSE(IsWindow(second));
    close_popup_menu();  // nothing open: nothing happens
    // While a menu is being opened nothing is closed.
    Open(POINT{200, 150});
    g_bMenuOpening = true;
    close_popup_menu();
    g_bMenuOpening = false;
    EXPECT_NE(g_pPopupMenu, nullptr);
}

TEST_F(MenuTest, OwnerLosingTheFocusClosesTheMenu) {
    Items(2);
    LogWnd other;
    other.CreateEx(0, "other", WS_POPUP | WS_VISIBLE, RECT{800, 100, 900, 200}, nullptr, 0);
    LogWnd child;
    child.CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{10, 10, 50, 50}, owner_.m_hWnd, 1);
    const POINT at{200, 150};
    show_popup_menu(child.m_hWnd, FALSE, 100, &at, 0, 0, 0, items_, n_, 0, nullptr);
    ASSERT_NE(g_pPopupMenu, nullptr);
    HWND menu = g_pPopupMenu->m_hWnd;
    // Another top-level window losing the focus leaves the menu open.
    ui::NotifyFocusLost(other.m_hWnd);
    EXPECT_NE(g_pPopupMenu, nullptr);
    // The top-level window of the owner losing it (a click into another application) closes it.
    ui::NotifyFocusLost(owner_.m_hWnd);
    EXPECT_EQ(g_pPopupMenu, nullptr);
    EXPECT_FALSE(IsWindow(menu));
    // The watch ends with the menu: a later notice with a new menu of another owner does nothing.
    show_popup_menu(other.m_hWnd, FALSE, 100, &at, 0, 0, 0, items_, n_, 0, nullptr);
    ui::NotifyFocusLost(owner_.m_hWnd);
    EXPECT_NE(g_pPopupMenu, nullptr);
    close_popup_menu();
    child.DestroyWindow();
    other.DestroyWindow();
}

TEST_F(MenuTest, PaintsRowsFrameAndHoverInTheMenuColours) {
    // Without skins: the menu colours, the hovered row in the accent, the frame around.
    Items(3, 1, 2);
    Open(POINT{200, 150}, 160, 7, FALSE, 12);
    CMenuDlg* m = g_pPopupMenu;
    MoveTo(m->m_hWnd, RowPoint(m, 2));
    UpdateWindow(m->m_hWnd);
    ui::Bitmap px = ui::ReadWindowPixels(m->m_hWnd);
    auto at = [&](int x, int y) { return px.GetPixel(x, y) & 0xFFFFFF; };
    EXPECT_EQ(at(0, 0), 0x474747u);                     // frame 71,71,71 (ARGB)
    EXPECT_EQ(at(159, 40), 0x474747u);                  // right edge
    EXPECT_EQ(at(150, 5), 0x1B1B25u);                   // row 0 background 27,27,37
    EXPECT_EQ(at(150, 2 * MENU_ROW_H + 5), 0x005D91u);  // hovered row 2: the accent
    // Row 1 owns a submenu: ">>" drawn right in the text colour (some light pixel there).
    bool light = false;
    for (int x = 160 - 25; x < 160 - 5; ++x)
        for (int y = MENU_ROW_H + 1; y < 2 * MENU_ROW_H + 1; ++y) light |= (at(x, y) & 0xFF) > 0x80;
    EXPECT_TRUE(light);
    // Indent 12: row 0's text starts right of the indent, nothing in the first 12 pixels.
    bool before = false, after = false;
    for (int y = 2; y < MENU_ROW_H; ++y) {
        for (int x = 1; x < 12; ++x) before |= (at(x, y) & 0xFF) > 0x80;
        for (int x = 12; x < 40; ++x) after |= (at(x, y) & 0xFF) > 0x80;
    }
    EXPECT_FALSE(before);
    EXPECT_TRUE(after);
}

TEST_F(MenuTest, SnapshotOfAMenuWithSubmenuInTheShippedSkins) {
    // The generated skin set of the build tree.
    szAppDir = std::string(QUILL_PROGRAM_FOLDER) + "/";
    ASSERT_TRUE(load_menu_skins());
    ASSERT_NE(menu_skin(2), nullptr);
    Items(4, 1, 3);
    Open(POINT{120, 120}, 150, 0, FALSE, 14);
    CMenuDlg* m = g_pPopupMenu;
    MoveTo(m->m_hWnd, RowPoint(m, 1));
    ASSERT_NE(m->m_pSubMenu, nullptr);
    MoveTo(m->m_pSubMenu->m_hWnd, RowPoint(m->m_pSubMenu, 2));
    UpdateWindow(m->m_hWnd);
    UpdateWindow(m->m_pSubMenu->m_hWnd);
    ShowWindow(owner_.m_hWnd, SW_HIDE);
    ui::Bitmap shot = Screen(RECT{100, 20, 440, 260}, RGB(35, 35, 37), "menu");
    // The submenu's hovered row shows the accent of menu_ov.png; the menu's rows the menu colour.
    RECT sr;
    GetWindowRect(m->m_pSubMenu->m_hWnd, &sr);
    POINT hp = RowPoint(m->m_pSubMenu, 2);
    EXPECT_EQ(shot.GetPixel(sr.right - 100 - 4, hp.y - 20) & 0xFFFFFF, 0x005D91u);
    RECT mr;
    GetWindowRect(m->m_hWnd, &mr);
    EXPECT_EQ(shot.GetPixel(mr.right - 100 - 20, RowPoint(m, 3).y - 20 - 8) & 0xFFFFFF, 0x1B1B25u);
}

// An edit's menu in the kit's look (here its colours: no menu skin there): a row that cannot act
// (cut and copy without a selection) is never lit under the pointer and has its text in the
// colour between the text's and the ground's, no pixel of it in the text colour of a row that
// can act; a row that can act is lit under the pointer.
TEST_F(MenuTest, AnEditMenuRowThatCannotActIsNeverLitAndLooksOff) {
    ASSERT_TRUE(
        ui_text_document().SetDoc("<r><config><tc_edit_cut>Cut</tc_edit_cut><tc_edit_copy>Copy</tc_edit_copy>"
                                  "<tc_edit_paste>Paste</tc_edit_paste><tc_edit_select_all>All</tc_edit_select_all>"
                                  "</config></r>"));
    load_ui_texts();
    EXPECT_FALSE(load_menu_skins());  // the kit's look, in the menu colours
    const COLORREF oldColours[] = {gVar.clrMenuNr, gVar.clrMenuOv, gVar.clrMenuTxtNr, gVar.clrMenuTxtOv};
    gVar.clrMenuNr = RGB(0, 0, 200);
    gVar.clrMenuOv = RGB(0, 200, 0);
    gVar.clrMenuTxtNr = RGB(250, 250, 0);
    gVar.clrMenuTxtOv = RGB(250, 250, 250);
    const ui::ARGB off = 0x7D7D64;  // half way between the text's 250,250,0 and the ground's 0,0,200
    HFONT* const oldFont = gpKitFont2;
    ui::Font font(22, 700, "Sans");
    HFONT f = &font;
    gpKitFont2 = &f;
    CMyEdit edit;
    ASSERT_TRUE(edit.CreateEdit(&owner_, RECT{10, 10, 210, 40}, RGB(30, 30, 30), RGB(225, 227, 232)));
    const HWND menu = OpenEditMenu(edit, 5, 5);
    ASSERT_NE(menu, nullptr);
    RECT r;
    GetWindowRect(menu, &r);
    const int rowH = MENU_ROW_H;
    // The menu with the pointer over row `over`; a row's ground at its right end, and how many of
    // its pixels have the colour c.
    auto look = [&](int over) {
        MoveTo(menu, POINT{r.left + RectWidth(r) / 2, r.top + 1 + over * rowH + rowH / 2});
        UpdateWindow(menu);
        return ui::ReadWindowPixels(menu);
    };
    auto ground = [&](const ui::Bitmap& px, int row) {
        return px.GetPixel(RectWidth(r) - 4, 1 + row * rowH + 2) & 0xFFFFFF;
    };
    auto count = [&](const ui::Bitmap& px, int row, ui::ARGB c) {
        int n = 0;
        for (int y = 1 + row * rowH; y < 1 + (row + 1) * rowH; ++y)
            for (int x = 1; x < RectWidth(r) - 1; ++x) n += (px.GetPixel(x, y) & 0xFFFFFF) == c;
        return n;
    };
    for (int row : {0, 1}) {
        SCOPED_TRACE(row == 0 ? "cut" : "copy");
        const ui::Bitmap px = look(row);
        EXPECT_EQ(ground(px, row), 0x0000C8u) << "not lit";
        EXPECT_GT(count(px, row, off), 0) << "its text in the colour of a row that cannot act";
        EXPECT_EQ(count(px, row, 0xFAFA00), 0);
        EXPECT_EQ(count(px, row, 0xFAFAFA), 0);
    }
    const ui::Bitmap px = look(2);
    EXPECT_EQ(ground(px, 2), 0x00C800u) << "paste can act: lit";
    EXPECT_GT(count(px, 2, 0xFAFAFA), 0);
    EXPECT_GT(count(px, 3, 0xFAFA00), 0) << "select all can act";
    edit.DestroyWindow();
    gpKitFont2 = oldFont;
    ui_text_document().SetDoc("<r><config/></r>");
    load_ui_texts();
    gVar.clrMenuNr = oldColours[0];
    gVar.clrMenuOv = oldColours[1];
    gVar.clrMenuTxtNr = oldColours[2];
    gVar.clrMenuTxtOv = oldColours[3];
}

// An edit's right-click menu, once the menu skins are loaded, is drawn as these menus are: the
// fixed row height of the scale level, the kit's font of the level, the texts of the language in
// use. It closes on Esc and the arrows move in it although the page above the edit swallows those
// keys (as the dialog pages' key filters do); Enter takes the row.
TEST_F(MenuTest, AnEditsMenuIsTheKitsInTheLanguageAndTakesItsKeysFirst) {
    szAppDir = std::string(QUILL_PROGRAM_FOLDER) + "/";
    ASSERT_TRUE(ui_text_document().SetDoc(
        "<r><config><tc_edit_cut>Ausschneiden</tc_edit_cut><tc_edit_copy>Kopieren</tc_edit_copy>"
        "<tc_edit_paste>Einfügen</tc_edit_paste><tc_edit_select_all>Alles auswählen</tc_edit_select_all>"
        "</config></r>"));
    load_ui_texts();
    ASSERT_TRUE(load_menu_skins());
    auto Press = [](BYTE vk) {
        ui::InjectKeyVk(vk, true);
        ui::InjectKeyVk(vk, false);
        Pump();
    };
    // A page that keeps Esc, Enter and the arrows from everything below it.
    class Page : public CDialog {
    public:
        BOOL PreTranslateMessage(MSG* msg) override {
            if (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) switch (msg->wParam) {
                    case VK_ESCAPE:
                    case VK_RETURN:
                    case VK_UP:
                    case VK_DOWN:
                        return TRUE;
                }
            return CDialog::PreTranslateMessage(msg);
        }
    } page;
    page.m_rcInit = RECT{0, 0, 400, 200};
    ASSERT_TRUE(page.Create(owner_.m_hWnd, WS_CHILD | WS_VISIBLE));
    CMyEdit edit;
    ASSERT_TRUE(edit.CreateEdit(&page, RECT{10, 10, 210, 40}, RGB(30, 30, 30), RGB(225, 227, 232)));
    const float oldFactor = gScaleFactor;
    HFONT* const oldFont = gpKitFont2;
    struct Level {
        int level;
        float factor;
        int fontH;
    } levels[] = {{0, 1.0f, 14}, {2, 1.6f, 22}};
    for (const Level& lv : levels) {
        SCOPED_TRACE(lv.level);
        gVar.nScaleLevel = lv.level;
        gScaleFactor = lv.factor;
        ui::Font font(lv.fontH, 400, "Sans");
        HFONT f = &font;
        gpKitFont2 = &f;
        const HWND menu = OpenEditMenu(edit, 0, 2);
        ASSERT_NE(menu, nullptr);
        RECT r;
        GetWindowRect(menu, &r);
        const int rowH = scaled_by(MENU_ROW_H, lv.level ? lv.factor : 1.0f);
        EXPECT_EQ(RectHeight(r), 4 * rowH + 2);
        ui::StartDrawRecording();
        InvalidateRect(menu, nullptr, FALSE);
        UpdateWindow(menu);
        std::vector<std::string> texts;
        for (const ui::Drawn& d : ui::StopDrawRecording())
            if (d.text) {
                texts.push_back(d.str);
                EXPECT_EQ(d.fontHeight, lv.fontH) << d.str;
                EXPECT_LE(d.dst.right, RectWidth(r)) << d.str;
            }
        EXPECT_EQ(texts, (std::vector<std::string>{"Ausschneiden", "Kopieren", "Einfügen", "Alles auswählen"}));
        // The menu's rows are the skin's (the row image fills each row).
        ui::Bitmap shot = Screen(r, RGB(255, 0, 255), "edit menu");
        EXPECT_NE(shot.GetPixel(RectWidth(r) - 3, rowH / 2) & 0xFFFFFF, 0xFFFFFFu);
        Press(VK_ESCAPE);
        EXPECT_EQ(edit.ContextMenu(), nullptr);
        EXPECT_EQ(edit.GetWindowText(), "hello");
        // Down lights the first row that can act (cut), Enter cuts.
        SendMessage(edit.m_hWnd, WM_CONTEXTMENU, (WPARAM)edit.m_hWnd, MAKELPARAM(150, 140));
        ASSERT_NE(edit.ContextMenu(), nullptr);
        Press(VK_DOWN);
        Press(VK_RETURN);
        EXPECT_EQ(edit.ContextMenu(), nullptr);
        EXPECT_EQ(edit.GetWindowText(), "llo");
    }
    gpKitFont2 = oldFont;
    gScaleFactor = oldFactor;
    gVar.nScaleLevel = 0;
    edit.DestroyWindow();
    page.DestroyWindow();
    ui_text_document().SetDoc("<r><config/></r>");
    load_ui_texts();
}

}  // namespace
