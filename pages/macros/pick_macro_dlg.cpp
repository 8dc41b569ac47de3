// The macro picker and the rapid-fire key dialog (see pick_macro_dlg.h).
#include "pages/macros/pick_macro_dlg.h"

#include <algorithm>

#include "controls/key_functions.h"
#include "controls/kit_font.h"
#include "controls/menu_dlg.h"
#include "controls/msg_dlg.h"
#include "controls/skin_cache.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/keytable.h"
#include "core/macro.h"
#include "core/message_ids.h"
#include "core/ui_text.h"
#include "shell/quill_dlg.h"

namespace {

// Builds, paints and runs two modal boxes that share a picture, a surface drag and a centring
// helper. Each box lays its controls out in picture pixels during OnInitDialog, enlarges them with
// scale_children and only then keeps the scaled picture for Paint. Button notifications arrive in
// OnCommand and are told apart by window handle. OnOK moves the choices into plain members before
// EndDialog(IDOK), so the caller can read them once the modal loop is over. In the picker, the
// checked radio button links the tree, the repeat count and the result.
constexpr const char* kBackground = "skins/other/pickfundlg.png";

// The box's picture at its own size (the controls are laid out over it), none when it cannot be
// read.
std::unique_ptr<ui::Bitmap> LoadBackground() {
    ui::Bitmap b = ui::LoadBitmapFile(szAppDir + kBackground);
    // A width of 0 is taken as a failed load. Null lets callers test the pointer alone.
    if (b.Width() == 0) return nullptr;
    return std::make_unique<ui::Bitmap>(std::move(b));
}

// The picture the box paints: at a scale level its copy times the factor.
std::unique_ptr<ui::Bitmap> ScaledBackground(std::unique_ptr<ui::Bitmap> b) {
    // The source picture is freed when this returns, because b owns it. At level 0 the same object
    // passes through, and a null picture stays null.
    if (b && gVar.nScaleLevel) return scale_bitmap(b.get(), gScaleFactor);
    return b;
}

// A left press on the dialog's own surface becomes a caption drag.
bool DragFromSurface(CWnd* dlg, UINT msg, LPARAM lParam) {
    // Presses on child controls go to those windows, so this sees just the bare surface. The
    // result tells WindowProc whether the message is used up.
    if (msg != WM_LBUTTONDOWN) return false;
    close_popup_menu();
    // The coordinates are read as signed values and turned into screen coordinates, which
    // WM_NCLBUTTONDOWN expects. HTCAPTION makes the press count as one on a title bar, which these
    // boxes do not have.
    POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    dlg->ClientToScreen(&p);
    dlg->PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
    return true;
}

// Sizes the box to w by h and centres it on the owner, or on the screen when there is no live
// owner window. With an owner from x = 100 to 900 and w = 400, x is 100 + (800 - 400) / 2 = 300.
// An owner smaller than the box gives a negative offset, so the box overhangs it on both sides.
void CenterOver(CWnd* dlg, HWND owner, int w, int h) {
    RECT o{0, 0, w, h};
    if (owner && IsWindow(owner)) {
        ::GetWindowRect(owner, &o);
    } else {
        o = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    const int x = o.left + (o.right - o.left - w) / 2, y = o.top + (o.bottom - o.top - h) / 2;
    dlg->MoveWindow(x, y, w, h, FALSE);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CPickMacroDlg

CPickMacroDlg::CPickMacroDlg(HWND parent) : CDialog(parent) {}
CPickMacroDlg::~CPickMacroDlg() = default;

BOOL CPickMacroDlg::OnInitDialog() {
    // The controls are laid out over the picture at its own size, then grow with the level.
    std::unique_ptr<ui::Bitmap> picture = LoadBackground();
    // Without the picture there is no size to lay out against, so no control is created. The
    // posted WM_CLOSE reaches WindowProc after this returns and ends the box as cancelled.
    if (!picture) {
        PostMessage(WM_CLOSE);
        return TRUE;
    }
    const int W = picture->Width(), H = picture->Height();
    const float f = draw_factor();
    // The window takes its final, scaled size here, while the controls below still use unscaled
    // picture coordinates until scale_children runs.
    CenterOver(this, m_hParent ? m_hParent : ui::GetMainWindow(), scaled_by(W, f), scaled_by(H, f));
    const ui::Bitmap* bk = picture.get();
    NewSmallPngButton3(&m_btnExit, this, bk, "exit_nr.png", "exit_ov.png", "exit_ov.png", FALSE, nullptr,
                       RECT{W - 38, 10, 0, 0});
    NewSmallPngButton3(&m_btnOK, this, bk, "button_nr.png", "button_ov.png", "button_dn.png", FALSE,
                       get_ui_text("tc_ok").c_str(), RECT{(W - 120) / 2, H - 38, 0, 0});
    // A missing root, a missing child list and a count of 0 all mean an empty library. The tree
    // then reaches down to 240 instead of 210, since the options below it are hidden.
    m_bEmptyLibrary = !g_pMacroRoot || !g_pMacroRoot->pChildren || g_pMacroRoot->pChildren->count == 0;
    m_nTreeBottom = m_bEmptyLibrary ? 240 : 210;
    const RECT rcTree{10, 38, W - 10, m_nTreeBottom};
    m_tree.CreateEx(m_hWnd, PICK_TREE_ID, bk, szAppDir + "skins/icon18x18/dir_open.png",
                    szAppDir + "skins/icon18x18/dir_close.png", rcTree, rcTree);
    // The row height is set already scaled, unlike the rectangles around it, which are still in
    // picture pixels.
    m_tree.m_nItemH = scaled_by(24, f);
    m_tree.SetItemHeight(m_tree.m_nItemH);
    if (kit_font2()) m_tree.SetRowFont(kit_font2());
    m_tree.m_clrText = gVar.clrTxtColor;
    m_tree.m_clrTextSel = gVar.clrListBoxTextDn;
    m_tree.m_clrSel = ui::ArgbFromColorref(gVar.clrListBoxBkgItem);
    int y = m_nTreeBottom + 10;
    // The options stand 23 pixels apart: with the tree ending at 210 their tops are 220, 243 and
    // 266.
    for (int i = 0; i < 3; ++i) {
        NewSmallPngButton3(&m_radio[i], this, bk, "radio_nr.png", "radio_nr.png", "radio_dn.png", TRUE, nullptr,
                           RECT{10, y, 0, 0});
        y += 15 + 8;
    }
    // The repeat-count option is the default until a click on a macro row brings up that macro's
    // stored mode.
    CheckOption(2);
    // Fallback position of the third option, used when its button could not be created: with the
    // tree ending at 210 it spans 266 to 281. The count field hangs below this rectangle, so it
    // gets a place either way.
    RECT r3{10, m_nTreeBottom + 10 + 2 * 23, 40, m_nTreeBottom + 10 + 2 * 23 + 15};
    if (m_radio[2].m_hWnd) r3 = get_rect_in_parent(m_radio[2].m_hWnd, nullptr, m_hWnd);
    m_editCount.m_bNumeric = 1;
    m_editCount.m_nMin = 1;
    m_editCount.m_nMax = 255;
    m_editCount.CreateEdit(this, RECT{r3.left + 22, r3.bottom + 8, r3.left + 82, r3.bottom + 26}, gVar.clrEdit,
                           gVar.clrTxtColor);
    if (m_editCount.m_hWnd) m_editCount.SetWindowText("1");
    if (m_bEmptyLibrary) {
        // Alone under the tree, the caption stands across the box's middle.
        const RECT rc{20, m_nTreeBottom + 15, W - 20, m_nTreeBottom + 35};
        // This caption is also a button: OnCommand answers it by closing the box and opening the
        // macro page.
        create_png_button(&m_btnEmpty, this, bk, bk, bk, FALSE, FALSE, get_ui_text("tc_macro_msg15").c_str(), rc);
        for (CPngBtn& r : m_radio)
            if (r.m_hWnd) r.ShowWindow(SW_HIDE);
        if (m_editCount.m_hWnd) m_editCount.ShowWindow(SW_HIDE);
    }
    // The tree holds the library only where the main window has its macro page.
    if (gVar.ShowMacro && g_pMacroRoot) {
        // The rows carry the library page's macro icon.
        if (!m_pMacroIcon)
            if (auto icon = shared_skin_file(szAppDir + "skins/icon18x18/macico.png"))
                m_pMacroIcon = std::make_unique<ui::Bitmap>(*icon);
        fill_macro_tree(TVI_ROOT, g_pMacroRoot->pChildren, &m_tree, m_pMacroIcon.get());
    }
    // Must follow the creation of all controls, since it enlarges the children that exist at this
    // moment.
    scale_children(m_hWnd);
    // bk points into picture, and ScaledBackground frees that object when it makes a scaled copy.
    // Nothing below this line may use bk.
    m_pBkImage = ScaledBackground(std::move(picture));
    return TRUE;
}

// Keeps the three options exclusive by setting each one on every call. A button without a window
// gets its flag written directly, so CheckedOption still finds the choice.
void CPickMacroDlg::CheckOption(int index) {
    for (int i = 0; i < 3; ++i)
        if (m_radio[i].m_hWnd)
            m_radio[i].SetCheck(i == index ? TRUE : FALSE);
        else
            m_radio[i].m_bChecked = i == index;
}

int CPickMacroDlg::CheckedOption() const {
    for (int i = 0; i < 3; ++i)
        if (m_radio[i].m_bChecked) return i;
    // With nothing checked the result is the repeat-count option, the same default OnInitDialog
    // sets.
    return 2;
}

void CPickMacroDlg::OnTreeRowClicked(HTREEITEM item) {
    const ST_TREEITEM* rec = item ? m_tree.FindRecord(item) : nullptr;
    if (!rec) return;
    // The low 24 bits of the row's key are the macro id: key 0x05000012 looks up id 0x12. OnOK
    // uses the same mask, so both find the same record.
    const ST_MACRO* m = get_macro_data((DWORD)rec->key & 0xFFFFFF);
    if (!m) return;
    // Mode 2 checks option 0 and mode 1 checks option 1. Any other stored value falls to option 2,
    // so an unknown mode still leaves one option checked.
    CheckOption(m->dwRunMode == PICK_MODE_FIRST ? 0 : m->dwRunMode == PICK_MODE_SECOND ? 1 : 2);
}

void CPickMacroDlg::OnOK() {
    HTREEITEM item = m_tree.m_hWnd ? m_tree.GetSelectedItem() : nullptr;
    const ST_TREEITEM* rec = item ? m_tree.FindRecord(item) : nullptr;
    // Only an item row whose id has a record counts. With no selection, or with a row of another
    // type selected, OK ends the box like a cancel and the result members stay untouched.
    ST_MACRO* m = rec && rec->type == TREE_TYPE_ITEM ? get_macro_data((DWORD)rec->key & 0xFFFFFF) : nullptr;
    if (!m) {
        EndDialog(IDCANCEL);
        return;
    }
    // rec cannot be null here, because m was found through it.
    m_dwMacroID = (DWORD)rec->key & 0xFFFFFF;
    const int option = CheckedOption();
    DWORD mode = option == 0 ? PICK_MODE_FIRST : option == 1 ? PICK_MODE_SECOND : PICK_MODE_COUNT;
    DWORD count = 0;
    if (mode == PICK_MODE_COUNT) {
        const int n = m_editCount.m_hWnd ? m_editCount.GetNumber() : 1;
        // The clamp keeps the count within one byte and at least 1, whatever the field holds.
        count = (DWORD)std::clamp(n, 1, 255);
    }
    // Option 2 with a count of 5 gives 0x00050000. Option 0 gives 0x00000002, as its count stays
    // 0.
    m_dwRunWord = count << 16 | mode;
    // This changes the library record itself, so the next click on this macro's row preselects the
    // mode chosen now.
    m->dwRunMode = mode;
    EndDialog(IDOK);
}

BOOL CPickMacroDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const HWND from = (HWND)lParam;
    // The null test matters: menu and accelerator commands carry no window handle, and a button
    // that was never created has a null one too, so the two would otherwise compare equal.
    if (from && from == m_btnExit.m_hWnd) {
        EndDialog(IDCANCEL);
        return TRUE;
    }
    if (from && from == m_btnOK.m_hWnd) {
        OnOK();
        return TRUE;
    }
    if (from && from == m_btnEmpty.m_hWnd) {
        // The modal box is ended before the main window switches pages.
        EndDialog(IDCANCEL);
        if (g_pMainDlg) g_pMainDlg->ShowPage(PAGE_MACRO);
        return TRUE;
    }
    for (int i = 0; i < 3; ++i)
        if (from && from == m_radio[i].m_hWnd) {
            CheckOption(i);
            return TRUE;
        }
    return CDialog::OnCommand(wParam, lParam);
}

BOOL CPickMacroDlg::PreTranslateMessage(MSG* msg) { return CDialog::PreTranslateMessage(msg); }

void CPickMacroDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    // The whole box is composed off screen and copied in one step, which avoids flicker. The size
    // is at least 1 by 1, so an empty client area still gives a valid canvas.
    ui::MemCanvas mem(std::max<int>(c.right, 1), std::max<int>(c.bottom, 1));
    mem.FillSolidRect(c, gVar.clrBkg);
    if (m_pBkImage) mem.DrawBitmap(*m_pBkImage, c, RECT{0, 0, m_pBkImage->Width(), m_pBkImage->Height()});
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrTxtColor);
    mem.SelectFont(kit_font2());
    const float f = draw_factor();
    mem.DrawText(get_ui_text("tc_mac_def"), scaled_rect(RECT{10, 5, 120, 30}), DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    // The radio buttons have no captions of their own, so their labels are painted here. The
    // visibility test drops the labels when an empty library hides the buttons.
    if (m_radio[0].m_hWnd && ::IsWindowVisible(m_radio[0].m_hWnd)) {
        // The order follows the option index, not the numbers in the text keys.
        const char* texts[3] = {"tc_macro_msg18", "tc_macro_msg19", "tc_macro_msg17"};
        for (int i = 0; i < 3; ++i) {
            // The position is read from the live, already scaled button, so only the gaps around
            // it are multiplied by the factor.
            const RECT b = get_rect_in_parent(m_radio[i].m_hWnd, nullptr, m_hWnd);
            mem.DrawText(get_ui_text(texts[i]),
                         RECT{b.right + scaled_by(5, f), b.top - scaled_by(3, f), c.right, b.bottom + scaled_by(3, f)},
                         DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        }
    }
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CPickMacroDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_ERASEBKGND:
            // Reports the background as erased, because Paint covers the full client area.
            return 1;
        case WM_PAINT:
            Paint();
            return 0;
        case WM_CLOSE:
            EndDialog(IDCANCEL);
            return 0;
        case WM_TREE_CLICK:
            OnTreeRowClicked((HTREEITEM)lParam);
            return 0;
        default:
            if (DragFromSurface(this, msg, lParam)) return 0;
            break;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// CFirekeyDlg

CFirekeyDlg::CFirekeyDlg(CWnd* owner) : CDialog(owner ? owner->m_hWnd : nullptr) {}
CFirekeyDlg::~CFirekeyDlg() = default;

// Unpacks the word that ParamWord builds: 0x00F1320A gives first 10, second 50 and key 241. Any
// other function starts from 240, 0 and 50. OnInitDialog fills the controls from these members, so
// a later call would not show.
void CFirekeyDlg::SetKey(const ST_KEYINFO& key) {
    if (key.dwFunID == FIREKEY_FUNCTION) {
        m_nFirst = (BYTE)(key.dwParam & 0xFF);
        m_nSecond = (BYTE)(key.dwParam >> 8 & 0xFF);
        m_nKey = (BYTE)(key.dwParam >> 16 & 0xFF);
    } else {
        m_nKey = 240;
        m_nFirst = 0;
        m_nSecond = 50;
    }
}

BOOL CFirekeyDlg::OnInitDialog() {
    // The controls are laid out over the picture at its own size, then grow with the level.
    std::unique_ptr<ui::Bitmap> picture = LoadBackground();
    // Unlike the picker, this box carries on after the message: it falls back to 420 by 300, and
    // bk and m_pBkImage are null.
    if (!picture) show_msg_fmt(m_hWnd, "%s", "pickfundlg.png missed");
    // Titled after the box, so that a search for open pop-ups finds the box first while it is up.
    SetWindowText(kMsgTopWindowTitle);
    const int W = picture ? picture->Width() : 420, H = picture ? picture->Height() : 300;
    const float f = draw_factor();
    CenterOver(this, m_hParent ? m_hParent : ui::GetMainWindow(), scaled_by(W, f), scaled_by(H, f));
    const ui::Bitmap* bk = picture.get();
    NewSmallPngButton3(&m_btnExit, this, bk, "exit_nr.png", "exit_ov.png", "exit_ov.png", FALSE, nullptr,
                       RECT{W - 36, 10, 0, 0});
    NewSmallPngButton3(&m_btnOK, this, bk, "button_nr.png", "button_ov.png", "button_dn.png", FALSE,
                       get_ui_text("tc_ok").c_str(), RECT{273, H - 46, 0, 0});
    if (NewSmallPngButton3(&m_comboKey, this, bk, "combo2_nr.png", "combo2_nr.png", "combo2_nr.png", FALSE, nullptr,
                           RECT{50, 142, 0, 0})) {
        const char* texts[5] = {"tc_click", "tc_menu", "tc_middle", "tc_forward", "tc_back"};
        // List values 1 to 5 stand for key codes 240 to 244, an offset of 239 that OnCommand
        // reverses. Code 242 selects value 3, the "tc_middle" entry.
        for (int v = 1; v <= 5; ++v) m_comboKey.AddItem(0, v, get_ui_text(texts[v - 1]).c_str());
        m_comboKey.m_nTextMargin = scaled_by(8, f);
        const bool known = m_nKey >= 240 && m_nKey <= 244;
        if (known) m_comboKey.SelectValue(m_nKey - 239);
        m_comboKey.SetText(known ? vk_to_key_name(m_nKey) : get_ui_text("tc_click"), scaled_by(8, f), 0);
    }
    m_editFirst.m_bNumeric = 1;
    m_editFirst.m_nMin = 0;
    m_editFirst.m_nMax = 254;
    m_editFirst.CreateEdit(this, RECT{272, 107, 342, 129}, gVar.clrBkg, gVar.clrTxtColor);
    if (m_editFirst.m_hWnd) m_editFirst.SetNumber(m_nFirst);
    m_editSecond.m_bNumeric = 1;
    m_editSecond.m_nMin = 5;
    m_editSecond.m_nMax = 255;
    m_editSecond.CreateEdit(this, RECT{272, 195, 342, 217}, gVar.clrBkg, gVar.clrTxtColor);
    if (m_editSecond.m_hWnd) m_editSecond.SetNumber(m_nSecond);
    scale_children(m_hWnd);
    m_pBkImage = ScaledBackground(std::move(picture));
    return TRUE;
}

void CFirekeyDlg::OnOK() {
    // Clamping before the cast stops a large number from wrapping: 300 becomes 255, not 44. If a
    // field has no window, the value from SetKey stays.
    if (m_editSecond.m_hWnd) m_nSecond = (BYTE)std::clamp(m_editSecond.GetNumber(), 0, 255);
    if (m_editFirst.m_hWnd) m_nFirst = (BYTE)std::clamp(m_editFirst.GetNumber(), 0, 255);
    // A key of 0 can only come from the word given to SetKey, as the list yields 240 to 244. The
    // box stays open so that the user can choose one.
    if (m_nKey == 0) {
        show_msg_fmt(m_hWnd, "%s", "The value of key is invalid");
        return;
    }
    EndDialog(IDOK);
}

BOOL CFirekeyDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const HWND from = (HWND)lParam;
    if (from && from == m_btnExit.m_hWnd) {
        EndDialog(IDCANCEL);
        return TRUE;
    }
    if (from && from == m_btnOK.m_hWnd) {
        OnOK();
        return TRUE;
    }
    if (from && from == m_comboKey.m_hWnd) {
        const int v = m_comboKey.m_nValue;
        // A value outside the list leaves the current key as it was.
        if (v >= 1 && v <= 5) m_nKey = (BYTE)(239 + v);
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

BOOL CFirekeyDlg::PreTranslateMessage(MSG* msg) { return CDialog::PreTranslateMessage(msg); }

void CFirekeyDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    ui::MemCanvas mem(std::max<int>(c.right, 1), std::max<int>(c.bottom, 1));
    mem.FillSolidRect(c, gVar.clrBkg);
    // Drawn at its own size without stretching, which works because OnInitDialog stored the
    // picture already scaled.
    if (m_pBkImage) mem.DrawBitmap(*m_pBkImage, 0, 0);
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrTxtColor);
    mem.SelectFont(kit_font2());
    const float f = draw_factor();
    mem.DrawText(get_ui_text("tc_ms9"), scaled_rect(RECT{12, 9, 112, 29}), DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    // Draws a caption in the band from 30 to 4 pixels above a control, scaled, and skips a control
    // that was not created. At factor 1 a field with its top at 107 gets its caption between 77
    // and 103. The extra width lets a text run past the right edge of a narrow number field.
    auto above = [&](HWND w, const char* key, int extra) {
        if (!w) return;
        const RECT b = get_rect_in_parent(w, nullptr, m_hWnd);
        mem.DrawText(get_ui_text(key),
                     RECT{b.left + 1, b.top - scaled_by(30, f), b.right + scaled_by(extra, f), b.top - scaled_by(4, f)},
                     DT_LEFT | DT_BOTTOM | DT_SINGLELINE);
    };
    above(m_comboKey.m_hWnd, "tc_ms9", 0);
    if (m_comboKey.m_hWnd) {
        const RECT b = get_rect_in_parent(m_comboKey.m_hWnd, nullptr, m_hWnd);
        // The note wraps in the chooser's column, clear of the numbers' labels right of it.
        LONG right = c.right - scaled_by(10, f);
        // With a client width of 420, factor 1 and the field's left edge at 272, the limit drops
        // from 410 to 262.
        if (m_editSecond.m_hWnd)
            right = std::min(right, get_rect_in_parent(m_editSecond.m_hWnd, nullptr, m_hWnd).left - scaled_by(10, f));
        mem.DrawText(get_ui_text("tc_ms12"),
                     RECT{b.left, b.bottom + scaled_by(10, f), right, b.bottom + scaled_by(50, f)},
                     DT_LEFT | DT_WORDBREAK);
    }
    above(m_editFirst.m_hWnd, "tc_ms10", 60);
    above(m_editSecond.m_hWnd, "tc_ms11", 60);
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CFirekeyDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            Paint();
            return 0;
        // Gives the number fields the skin's colours. The message then goes on to the base class,
        // whose return value is the answer to it.
        case WM_CTLCOLOREDIT: {
            HDC dc = (HDC)wParam;
            dc->SetTextColor(gVar.clrTxtColor);
            dc->SetBkColor(gVar.clrBkg);
            break;
        }
        default:
            if (DragFromSurface(this, msg, lParam)) return 0;
            break;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}
