// The skinned popup menu (see menu_dlg.h).
#include "controls/menu_dlg.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "controls/kit_font.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/ui_text.h"
#include "platform/base/text.h"
#include "platform/ui/canvas.h"
#include "platform/ui/edit.h"
#include "platform/ui/focus_notice.h"
#include "platform/ui/input.h"

// Builds, draws and runs the popup menu, and gives the edits' right-click menu the same look
// through PaintRows. show_popup_menu makes the one CMenuDlg in g_pPopupMenu, fills in its rows,
// rectangles and colours, opens it and starts the focus watch; close_popup_menu undoes all of
// that. Mouse moves set the hovered row, which opens or closes the submenu, and releasing the
// button posts the hovered item's id to the owner. A submenu has its parent menu as owner, so its
// pick travels through the parent, which puts its own menu type on it. The two opening flags hold
// off closing code while a window is being made.
CMenuDlg* g_pPopupMenu = nullptr;
bool g_bMenuOpening = false;
bool g_bSubMenuOpening = false;

namespace {

// menu_nr, menu_ov, menusub_nr, menusub_ov.
constexpr const char* kSkinNames[4] = {"menu_nr.png", "menu_ov.png", "menusub_nr.png", "menusub_ov.png"};
// Owned here; menu_skin hands out borrowed pointers, which end with free_menu_skins or the next
// load.
std::unique_ptr<ui::Bitmap> gMenuSkins[4];

// The focus watcher of the open menu: the owner's top-level window lost the desktop focus.
int gFocusWatcher = 0;

void StopFocusWatch() {
    if (gFocusWatcher) ui::RemoveFocusLostWatcher(gFocusWatcher);
    gFocusWatcher = 0;
}

// The watch is dropped before a new one is added, so at most one is registered. The callback holds
// the owner's handle by value and checks it with IsWindow, as the owner may be gone by then;
// another window losing the focus leaves the menu open.
void StartFocusWatch(HWND owner) {
    StopFocusWatch();
    gFocusWatcher = ui::AddFocusLostWatcher([owner](HWND top) {
        if (IsWindow(owner) && GetAncestorRoot(owner) == top) close_popup_menu();
    });
}

// How the rows of a menu are drawn: the menu skin's row images (a row that opens a submenu its own,
// the hovered row the hover image), else the menu colours; the texts centred, or from indent; a
// frame around it all. A row that cannot act is never lit and has its text in textOff.
struct RowsLook {
    HFONT font = nullptr;
    COLORREF text = 0, textOv = 0, textOff = 0, bk = 0, bkOv = 0, frame = 0;
    int frameW = 1;
    int indent = 0;
};

// Shared by CMenuDlg::Paint and the edit menu: backgrounds first, then texts, then the frame, so
// that the frame lies over whatever the row images cover. The callbacks take the row index, and
// rows must hold count rectangles.
void PaintRows(ui::Canvas& mem, const RECT& client, const RECT* rows, int count, int hover, const RowsLook& look,
               const std::function<std::string(int)>& textOf, const std::function<bool(int)>& opensSub,
               const std::function<bool(int)>& off) {
    // Dropping the hover here takes both the lit background and the lit text from a row that
    // cannot act.
    if (hover >= 0 && hover < count && off(hover)) hover = -1;
    const ui::Bitmap* nr = menu_skin(0);
    const bool scaled = gVar.nScaleLevel != 0;
    if (nr) {
        for (int i = 0; i < count; ++i) {
            // The index follows the order of kSkinNames: a plain row gives 0, or 1 when hovered; a
            // row with a submenu gives 2, or 3 when hovered. A row whose image is absent gets no
            // background but still its text.
            const ui::Bitmap* img = menu_skin((opensSub(i) ? 2 : 0) + (i == hover ? 1 : 0));
            if (!img) continue;
            RECT dst = rows[i];
            // At a scale level each image reaches one pixel past its row; the next row's image, or
            // the frame after the last row, is drawn over that pixel.
            if (scaled) ++dst.right, ++dst.bottom;
            mem.DrawBitmap(*img, dst, RECT{0, 0, img->Width(), img->Height()});
        }
    } else {
        mem.FillSolidRect(client, look.bk);
        if (hover >= 0 && hover < count) mem.FillSolidRect(rows[hover], look.bkOv);
    }
    mem.SelectFont(look.font);
    mem.SetBkMode(TRANSPARENT);
    const UINT flags = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | (look.indent == 0 ? DT_CENTER : DT_LEFT);
    for (int i = 0; i < count; ++i) {
        RECT r = rows[i];
        if (look.indent != 0) r.left += look.indent;
        mem.SetTextColor(off(i) ? look.textOff : i == hover ? look.textOv : look.text);
        mem.DrawText(textOf(i), r, flags);
        // The submenu images are used as they are; only the plain coloured look gets the ">>"
        // mark, in a box 20 pixels wide that ends 5 pixels before the row's right edge.
        if (!nr && opensSub(i)) {
            mem.SetTextColor(look.text);
            mem.DrawText(">>", RECT{rows[i].right - 25, rows[i].top, rows[i].right - 5, rows[i].bottom}, flags);
        }
    }
    mem.FrameRect(client, look.frame, look.frameW);
}

// Half way between two colours.
COLORREF Between(COLORREF a, COLORREF b) {
    // Each channel is averaged by itself, rounding down: 200 and 101 give 150.
    return RGB((GetRValue(a) + GetRValue(b)) / 2, (GetGValue(a) + GetGValue(b)) / 2, (GetBValue(a) + GetBValue(b)) / 2);
}

// The width of the edits' right-click menu at level 0, room for the rows' words in each language
// (a longer word widens it), scaled with the level as the kit's other menus.
constexpr int kEditMenuWidth = 150;

// The edits' right-click menu in the kit's look: the menu skin and colours, the kit's font of the
// scale level, the fixed row height scaled with the level, its texts in the language in use.
ui::EditMenuLook KitEditMenuLook() {
    // Builds the look afresh from the current level, colours and language; load_menu_skins
    // registers this function, not a finished look, with the edits.
    ui::EditMenuLook look;
    const char* const keys[ui::kEditMenuRows] = {"tc_edit_cut", "tc_edit_copy", "tc_edit_paste", "tc_edit_select_all"};
    const float f = gVar.nScaleLevel != 0 ? gScaleFactor : 1.0f;
    RowsLook rows;
    rows.font = kit_font2();
    rows.text = gVar.clrMenuTxtNr;
    rows.textOv = gVar.clrMenuTxtOv;
    rows.textOff = Between(gVar.clrMenuTxtNr, gVar.clrMenuNr);
    rows.bk = gVar.clrMenuNr;
    rows.bkOv = gVar.clrMenuOv;
    rows.frame = gVar.clrMenuFrame;
    rows.indent = scaled_by(14, f);
    // A one-pixel canvas is enough, as it serves only to measure the texts in the menu's font.
    ui::MemCanvas m(1, 1);
    m.SelectFont(rows.font);
    int widest = 0;
    for (int i = 0; i < ui::kEditMenuRows; ++i) {
        look.texts[i] = get_ui_text(keys[i]);
        widest = std::max(widest, (int)m.GetTextExtent(look.texts[i]).cx);
    }
    look.rowH = scaled_by(MENU_ROW_H, f);
    // The indent is counted on both sides of the widest text. With an indent of 14, a text 130
    // wide gives 158, which wins over a minimum of 150; a text 100 wide gives 128 and the minimum
    // stands.
    look.width = std::max(scaled_by(kEditMenuWidth, f), widest + 2 * rows.indent);
    look.frame = rows.frameW;
    // rows is captured by value because the paint function is called after this function has
    // returned.
    look.paint = [rows](HDC dc, const RECT& client, const RECT* rowRects, const std::string* texts, int hover,
                        const bool* enabled) {
        ui::MemCanvas mem(std::max(1, (int)client.right), std::max(1, (int)client.bottom));
        PaintRows(
            mem, client, rowRects, ui::kEditMenuRows, hover, rows, [texts](int i) { return texts[i]; },
            [](int) { return false; }, [enabled](int i) { return !enabled[i]; });
        dc->BitBlt(0, 0, client.right, client.bottom, mem, 0, 0);
    };
    return look;
}

}  // namespace

const ui::Bitmap* menu_skin(int index) { return index >= 0 && index < 4 ? gMenuSkins[index].get() : nullptr; }

// The edit menu's look is set even when no image loads, since PaintRows falls back to the colours.
// The two submenu images do not count for the result.
bool load_menu_skins() {
    free_menu_skins();
    ui::SetEditMenuLook(&KitEditMenuLook);
    for (int i = 0; i < 4; ++i) {
        ui::Bitmap b = ui::LoadBitmapFile(szAppDir + "skins/" + kSkinNames[i]);
        if (b.Width() > 0) gMenuSkins[i] = std::make_unique<ui::Bitmap>(std::move(b));
    }
    return gMenuSkins[0] && gMenuSkins[1];
}

void free_menu_skins() {
    for (auto& s : gMenuSkins) s.reset();
}

// Does nothing without an array or with a negative index; index must otherwise lie inside the
// caller's array.
void set_menu_item(ST_MENUITEM* items, DWORD parent, int index, DWORD id, const std::string& text) {
    if (!items || index < 0) return;
    ST_MENUITEM& it = items[index];
    it.dwParent = parent;
    it.dwID = id;
    base::Utf8ToUtf16Field(text, it.text, MENU_TEXT_LEN);
}

// ---------------------------------------------------------------------------------------------

CMenuDlg::CMenuDlg() {
    m_clrFrame = gVar.clrMenuFrame;
    m_clrBk = gVar.clrMenuNr;
    m_clrBkOv = gVar.clrMenuOv;
}

CMenuDlg::~CMenuDlg() {
    // The qualified call names the version that runs in a destructor anyway. CloseSubMenu follows
    // because DestroyWindow skips the submenu while g_bSubMenuOpening is set, and is not called at
    // all without a window.
    if (m_hWnd) CMenuDlg::DestroyWindow();
    CloseSubMenu();
}

// The top-level items must come first in the array: a row index is used directly as an item index
// when drawing and picking, and the items of submenus are only counted out of m_nRows. A count
// outside 1 to MENU_MAX_ITEMS leaves the menu empty.
void CMenuDlg::SetItems(const ST_MENUITEM* items, int count) {
    m_nItemCount = 0;
    m_nRows = 0;
    if (!items || count <= 0 || count > MENU_MAX_ITEMS) return;
    std::copy(items, items + count, m_items);
    m_nItemCount = count;
    for (int i = 0; i < count; ++i)
        if (m_bSubMenu || m_items[i].dwParent == MENU_TOP_LEVEL) ++m_nRows;
}

// Needs m_nRows and m_nRowH set beforehand. Row rectangles are in client coordinates, inside the
// top frame: with 3 rows of 27 and a frame of 1 the window is 83 high and row 1 runs from 28 to
// 55.
void CMenuDlg::Layout(POINT p, int width) {
    m_rcWnd = RECT{p.x, p.y, p.x + width, p.y + m_nRows * m_nRowH + 2 * m_nFrameW};
    for (int i = 0; i < m_nRows; ++i)
        m_rcRows[i] = RECT{0, m_nFrameW + i * m_nRowH, width, m_nFrameW + (i + 1) * m_nRowH};
}

BOOL CMenuDlg::Open() {
    m_size = SIZE{RectWidth(m_rcWnd), RectHeight(m_rcWnd)};
    m_rcInit = m_rcWnd;
    // WS_EX_NOACTIVATE keeps clicks from activating the window and SW_SHOWNA keeps the first
    // showing from doing so; the owner needs both to keep the focus.
    if (!Create(nullptr, WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE)) return FALSE;
    ShowWindow(SW_SHOWNA);
    return TRUE;
}

BOOL CMenuDlg::OnInitDialog() {
    MoveWindow(m_rcWnd, FALSE);
    return TRUE;
}

BOOL CMenuDlg::DestroyWindow() {
    if (!g_bSubMenuOpening) CloseSubMenu();
    if (!m_hWnd) return FALSE;
    return CDialog::DestroyWindow();
}

void CMenuDlg::CloseSubMenu() {
    if (!m_pSubMenu) return;
    // The member is cleared before the delete, so code reached during the destruction finds no
    // submenu to close a second time.
    CMenuDlg* sub = m_pSubMenu;
    m_pSubMenu = nullptr;
    delete sub;
}

int CMenuDlg::RowFromPoint(POINT client) const {
    for (int i = 0; i < m_nRows; ++i)
        if (PtInRect(m_rcRows[i], client)) return i;
    return -1;
}

// A submenu answers false for each of its rows, which limits the nesting to one level.
// MENU_TOP_LEVEL can never match a row, as rows stay below MENU_MAX_ITEMS.
bool CMenuDlg::OwnsSubMenu(int row) const {
    if (m_bSubMenu || row < 0) return false;
    for (int i = 0; i < m_nItemCount; ++i)
        if (m_items[i].dwParent == (DWORD)row) return true;
    return false;
}

void CMenuDlg::OpenSubMenu(int row) {
    ST_MENUITEM sub[MENU_MAX_ITEMS];
    int n = 0;
    for (int i = 0; i < m_nItemCount && n < MENU_MAX_ITEMS; ++i)
        if (m_items[i].dwParent == (DWORD)row) sub[n++] = m_items[i];
    if (!n) return;
    // Until the end of this method OnMouseMove and DestroyWindow leave the submenu alone, so it
    // cannot be deleted while Open is still working on it.
    g_bSubMenuOpening = true;
    auto* m = new CMenuDlg;
    m->m_bSubMenu = TRUE;
    // Picks come to this menu's window first; WindowProc passes them on with this menu's type in
    // place of the row set below.
    m->m_hOwner = m_hWnd;
    m->m_nRowH = m_nRowH;
    m->m_nMenuType = row;
    m->m_clrText = m_clrText;
    m->m_clrTextOv = m_clrTextOv;
    m->m_nTextIndent = m_nTextIndent;
    m->m_pFont = m_pFont;
    m->SetItems(sub, n);
    // At the right edge of this menu, its last row at the height of the hovered row. On this
    // desktop nothing keeps a window on the screen: a submenu that would leave the screen on the
    // right opens on the left of this menu, and one that would leave it at the top or the bottom
    // moves inside.
    const int width = RectWidth(m_rcWnd);
    // With the window's top at 100, the hovered row's top at 55, three items and rows of 27, p.y
    // is 100 + 55 - 54 = 101.
    POINT p{m_rcWnd.right, m_rcWnd.top + m_rcRows[row].top - (n - 1) * m_nRowH};
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    const int height = n * m_nRowH + 2 * m_nFrameW;
    if (p.x + width > sw && m_rcWnd.left - width >= 0) p.x = m_rcWnd.left - width;
    if (p.y + height > sh) p.y = sh - height;
    // The top is checked last, so a submenu taller than the screen starts at its upper edge.
    if (p.y < 0) p.y = 0;
    m->Layout(p, width);
    // Stored before Open, so that CloseSubMenu can delete it when the window cannot be made.
    m_pSubMenu = m;
    if (!m->Open()) CloseSubMenu();
    g_bSubMenuOpening = false;
}

void CMenuDlg::OnMouseMove(POINT client) {
    // TME_LEAVE reports a single leave and then ends, so tracking is asked for again at the first
    // move after each WM_MOUSELEAVE.
    if (!m_bTracking) {
        TRACKMOUSEEVENT tme;
        tme.dwFlags = TME_LEAVE;
        tme.hwndTrack = m_hWnd;
        m_bTracking = TrackMouseEvent(&tme);
        Invalidate(FALSE);
    }
    const int row = RowFromPoint(client);
    // The frame around the rows and moves within the same row change nothing, so an open submenu
    // survives them.
    if (row < 0 || row == m_nHover) return;
    m_nHover = row;
    Invalidate(FALSE);
    if (!g_bSubMenuOpening) CloseSubMenu();
    if (OwnsSubMenu(row)) OpenSubMenu(row);
}

// Clears the hover but keeps the submenu open, since the pointer leaves this window on its way
// into it.
void CMenuDlg::OnMouseLeave() {
    m_bTracking = FALSE;
    m_nHover = -1;
    Invalidate(FALSE);
}

// Acts on the hovered row rather than on the click's position. A row that opens a submenu posts
// nothing. The menu does not close itself after a pick.
void CMenuDlg::OnLButtonUp() {
    if (m_nHover < 0 || m_nHover >= m_nRows) return;
    if (OwnsSubMenu(m_nHover)) return;
    // Row i of a top-level menu shows item i; a submenu's rows are its items.
    ::PostMessage(m_hOwner, WM_MENU_PICK, m_items[m_nHover].dwID, (LPARAM)m_nMenuType);
}

void CMenuDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    ui::MemCanvas mem(std::max(1, (int)c.right), std::max(1, (int)c.bottom));
    RowsLook look;
    look.font = m_pFont;
    look.text = m_clrText;
    look.textOv = m_clrTextOv;
    look.bk = m_clrBk;
    look.bkOv = m_clrBkOv;
    look.frame = m_clrFrame;
    look.frameW = m_nFrameW;
    look.indent = m_nTextIndent;
    PaintRows(
        mem, c, m_rcRows, m_nRows, m_nHover, look,
        [this](int i) { return base::Utf16FieldToUtf8(m_items[i].text, MENU_TEXT_LEN); },
        [this](int i) { return OwnsSubMenu(i); }, [](int) { return false; });
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

BOOL CMenuDlg::PreTranslateMessage(MSG* msg) {
    switch (msg->message) {
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            if (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE || msg->wParam == VK_F1) return TRUE;
            break;
        default:
            break;
    }
    return CDialog::PreTranslateMessage(msg);
}

LRESULT CMenuDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
        case WM_HELP:
            return TRUE;
        case WM_MOUSEMOVE:
            OnMouseMove(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        case WM_MOUSELEAVE:
            OnMouseLeave();
            return 0;
        case WM_LBUTTONUP:
            OnLButtonUp();
            return 0;
        case WM_MENU_PICK:
            // From the submenu: on to the owner with this menu's type.
            ::PostMessage(m_hOwner, WM_MENU_PICK, wParam, (LPARAM)m_nMenuType);
            return 0;
        default:
            return CDialog::WindowProc(msg, wParam, lParam);
    }
}

// ---------------------------------------------------------------------------------------------

void show_popup_menu(HWND owner, BOOL fixedRowHeight, int width, const POINT* pt, COLORREF textColour,
                     COLORREF hoverTextColour, int32_t menuType, const ST_MENUITEM* items, int count, int textIndent,
                     HFONT font) {
    if (!owner || !pt || !items || count <= 0) return;
    // Must come before the flag is set, because close_popup_menu returns at once while
    // g_bMenuOpening is true.
    close_popup_menu();
    g_bMenuOpening = true;
    auto* m = new CMenuDlg;
    g_pPopupMenu = m;
    const ui::Bitmap* nr = menu_skin(0);
    int rowH = (fixedRowHeight || !nr) ? MENU_ROW_H : nr->Height();
    if (gVar.nScaleLevel != 0) rowH = scaled_by(rowH, gScaleFactor);
    // The row height and the items have to be in place before Layout, which computes the
    // rectangles from them.
    m->m_nRowH = rowH;
    m->SetItems(items, count);
    m->m_hOwner = owner;
    m->Layout(*pt, width);
    m->m_nMenuType = menuType;
    m->m_clrText = textColour;
    m->m_clrTextOv = hoverTextColour;
    m->m_nTextIndent = textIndent;
    m->m_pFont = font ? font : kit_font2();
    if (m->Open()) StartFocusWatch(owner);
    g_bMenuOpening = false;
}

void close_popup_menu() {
    if (g_bMenuOpening || !g_pPopupMenu) return;
    StopFocusWatch();
    CMenuDlg* m = g_pPopupMenu;
    // Cleared before the delete, so a nested call during the window's destruction returns at the
    // check above.
    g_pPopupMenu = nullptr;
    delete m;
}
