// The program's own skinned popup menu: a borderless top-level window of rows drawn from the menu
// skin images (or in the menu colours of gVar without them), with at most one level of submenus.
// There is only ever one open menu. It tells its owner the item the user clicked by posting
// WM_MENU_PICK (wParam the item's id, lParam the menu type); whoever takes the pick, changes page or
// handles a click elsewhere closes it with close_popup_menu. UI thread only.
//
// The menu never takes the keyboard focus from its owner (its windows are never activated). A click
// into another application would leave it open on this desktop, so the menu watches the desktop
// focus: when the top-level window of its owner loses the focus, the menu is closed.
#pragma once

#include <string>

#include "core/message_ids.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/dialog.h"
#include "platform/ui/font.h"

constexpr int MENU_MAX_ITEMS = 50;
constexpr int MENU_TEXT_LEN = 40;  // with the terminating zero
constexpr DWORD MENU_TOP_LEVEL = 255;
constexpr int MENU_ROW_H = 27;  // the fixed row height, and the height without skin images

struct ST_MENUITEM {
    DWORD dwParent;                // MENU_TOP_LEVEL, or the row (from 0) of the top-level item that owns it
    DWORD dwID;                    // reported when the item is chosen
    char16_t text[MENU_TEXT_LEN];  // zero-terminated
};

class CMenuDlg : public CDialog {
public:
    CMenuDlg();
    ~CMenuDlg() override;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // Destroys the open submenu first (unless one is being opened).
    BOOL DestroyWindow() override;

    // The row under a client point, -1 for none.
    int RowFromPoint(POINT client) const;

    HWND m_hOwner = nullptr;
    int m_nItemCount = 0;
    ST_MENUITEM m_items[MENU_MAX_ITEMS] = {};
    int m_nRows = 0;
    RECT m_rcRows[MENU_MAX_ITEMS] = {};
    RECT m_rcWnd{};  // screen
    int m_nRowH = MENU_ROW_H;
    int32_t m_nMenuType = 0;
    COLORREF m_clrText = 0;
    COLORREF m_clrTextOv = 0;
    int m_nTextIndent = 0;  // 0 centres the texts
    COLORREF m_clrFrame = 0;
    int m_nFrameW = 1;
    COLORREF m_clrBk = 0;
    COLORREF m_clrBkOv = 0;
    HFONT m_pFont = nullptr;
    int m_nHover = -1;
    BOOL m_bTracking = FALSE;
    CMenuDlg* m_pSubMenu = nullptr;
    BOOL m_bSubMenu = FALSE;

private:
    friend void show_popup_menu(HWND, BOOL, int, const POINT*, COLORREF, COLORREF, int32_t, const ST_MENUITEM*, int,
                                int, HFONT);
    // Copies the items (none when count is above MENU_MAX_ITEMS) and counts the rows.
    void SetItems(const ST_MENUITEM* items, int count);
    // Window and row rectangles for a top-left corner and width.
    void Layout(POINT topLeft, int width);
    // Creates the window (no parent), moves it to m_rcWnd and shows it without activating it.
    BOOL Open();
    bool OwnsSubMenu(int row) const;
    void OpenSubMenu(int row);
    void CloseSubMenu();
    void Paint();
    void OnMouseMove(POINT client);
    void OnMouseLeave();
    void OnLButtonUp();
};

// The open menu (none when closed), and the flags that keep the closing code from destroying a
// window while it is being made.
extern CMenuDlg* g_pPopupMenu;
extern bool g_bMenuOpening;
extern bool g_bSubMenuOpening;

// Fills items[index]; the text is cut to 39 characters.
void set_menu_item(ST_MENUITEM* items, DWORD parent, int index, DWORD id, const std::string& text);
// Opens the menu (closing any open one) at the screen point pt (top-left corner) with the given
// width. Row height: MENU_ROW_H with fixedRowHeight or without menu_nr.png, else the image's
// height; scaled at a display scale level other than 0. font: none takes the kit's font. Nothing
// happens without owner, point or items, or with a count of 0.
void show_popup_menu(HWND owner, BOOL fixedRowHeight, int width, const POINT* pt, COLORREF textColour,
                     COLORREF hoverTextColour, int32_t menuType, const ST_MENUITEM* items, int count, int textIndent,
                     HFONT font);
// Destroys the open menu (and its submenu) unless one is being opened.
void close_popup_menu();

// The four menu images from skins/ of the program folder (not through the skin cache). true when
// menu_nr.png and menu_ov.png are both present. The main window loads them in its initialisation
// and frees them in its destroy. From the first load on, the right-click menu of every edit is
// drawn as these menus are (the skin, else the menu colours; the kit's font and the row height of
// the scale level) with its texts in the language in use (tc_edit_cut, tc_edit_copy,
// tc_edit_paste, tc_edit_select_all).
bool load_menu_skins();
void free_menu_skins();
// The loaded images (none when absent).
const ui::Bitmap* menu_skin(int index);  // 0 menu_nr, 1 menu_ov, 2 menusub_nr, 3 menusub_ov
