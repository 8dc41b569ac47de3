// The macro editor's action list (see list_box_ex.h).
#include "controls/list_box_ex.h"

#include <algorithm>
#include <string>

#include "controls/kit_font.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/keytable.h"
#include "core/message_ids.h"
#include "core/ui_text.h"
#include "platform/ui/canvas.h"

namespace {

constexpr UINT kLeftText = 0x8134;   // end ellipsis, no clip, single line, centred vertically
constexpr UINT kRightText = 0x8136;  // the same, right-aligned
constexpr COLORREF kTitleLine = 0xB4B4B4;
constexpr int kCheckLeft = 25;
constexpr int kCellH = 26;
constexpr int kCells[3][2] = {{75, 131}, {163, 219}, {245, 301}};

bool Scaling() { return gVar.nScaleLevel != 0; }
// Scaled values are cut, not rounded: at a factor of 1.5, 131 becomes 196. Without a scale level
// the value passes unchanged.
int S(int v) { return Scaling() ? (int)(v * gScaleFactor) : v; }
// A missing or empty picture counts as 0 x 0, which Draw skips and the position sums in
// DrawContent can use as it is.
SIZE SizeOf(const ui::Bitmap* b) {
    if (!b || b->IsEmpty()) return SIZE{0, 0};
    return SIZE{S(b->Width()), S(b->Height())};
}
void Draw(HDC dc, const ui::Bitmap* b, int x, int y) {
    const SIZE s = SizeOf(b);
    if (s.cx <= 0 || s.cy <= 0) return;
    dc->DrawBitmap(*b, RECT{x, y, x + s.cx, y + s.cy}, RECT{0, 0, b->Width(), b->Height()});
}

}  // namespace

ST_ACTION* CMyListBoxEx::ActionAt(int index) const {
    if (!m_pActions || index < 0) return nullptr;
    MYLIST_NODE* n = m_pActions->GetAt(index);
    return n ? static_cast<ST_ACTION*>(n->item) : nullptr;
}

// Row height, header height and bar tracks are scaled in place, so this may run only once per
// window: at 1.5 a row of 40 becomes 60, and a second call would make it 90.
void CMyListBoxEx::Layout() {
    if (!Scaling()) return;
    RECT c;
    GetClientRect(&c);
    m_nPageH = c.bottom - m_nHeaderH - 8;
    m_nPageW = c.right - 8;
    m_nRowH = S(m_nRowH);
    m_nHeaderH = S(m_nHeaderH);
    for (CMyScrollBar* b : {&m_barV, &m_barH}) {
        // A bar whose window has not been created has nothing to scale.
        if (!b->m_hWnd) continue;
        scale_child_rect(b->m_hWnd, m_hWnd);
        b->m_nTrackW = S(b->m_nTrackW);
        b->m_nTrackH = S(b->m_nTrackH);
    }
}

void CMyListBoxEx::UpdateScrollBar() {
    if (!m_pPartner || !m_pPartner->m_hWnd) return;
    SCROLLINFO si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    ::GetScrollInfo(m_pPartner->m_hWnd, SB_VERT, &si);
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    // The position comes from the partner's own m_nPosV and replaces the one its scroll bar
    // reported, so both lists stand at the same place.
    si.nPos = m_pPartner->m_nPosV;
    SetScrollInfoEx(SB_VERT, si);
    // Its bar shows while the rows do not fit; the rows never scroll sideways.
    UpdateScrollBars();
    // Has to follow UpdateScrollBars, which could otherwise show the bar again.
    if (m_barH.m_hWnd) m_barH.ShowWindow(SW_HIDE);
    Invalidate(FALSE);
}

// Besides painting, this records where the check boxes are (m_rcAllCheck and m_nCheckTop). OnClick
// tests against these values, so its hit areas are those of the last paint.
void CMyListBoxEx::DrawContent(HDC dc, int, int posV) {
    RECT c;
    GetClientRect(&c);
    const int cw = c.right, ch = c.bottom;
    dc->FillSolidRect(c, m_clrBk);
    dc->FillSolidRect(RECT{0, 0, cw, m_nHeaderH}, m_clrHeader);

    // Header: the titles either side of a short line, and the select-all box.
    const int lx = S(214);
    const int ly = (m_nHeaderH - S(23)) / 2;
    dc->Line(lx, ly, lx, ly + S(23), kTitleLine);
    dc->SelectFont(kit_font2());
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(gVar.clrTxtColor);
    const RECT t1{S(50), S(12), S(120), S(28)};
    dc->DrawText(get_ui_text("tc_macro_msg7"), t1, kLeftText);
    dc->DrawText(get_ui_text("tc_macro_msg10"), RECT{lx - S(110), t1.top, lx - S(10), t1.bottom}, kRightText);
    dc->DrawText(get_ui_text("tc_macro_msg12"), RECT{lx + S(10), t1.top, lx + S(100), t1.bottom}, kLeftText);

    const SIZE box = SizeOf(m_pImgUnchecked ? m_pImgUnchecked : m_pImgChecked);
    const int by = (m_nHeaderH - box.cy) / 2;
    Draw(dc, m_bAllChecked ? m_pImgChecked : m_pImgUnchecked, S(kCheckLeft), by);
    m_rcAllCheck = RECT{S(kCheckLeft), by, S(kCheckLeft) + box.cx, by + box.cy};
    m_nCheckTop = (m_nRowH - box.cy) / 2;
    // The header is complete by now; a row height of 0 would make the divisions below fail.
    if (m_nRowH <= 0) return;

    // Rows, from the first visible one, while actions remain.
    const int first = posV / m_nRowH;
    const int avail = ch - m_nHeaderH - 8;
    // Rounded up so that a partly visible last row is painted too: 252 pixels with rows of 30 give
    // (252 + 29) / 30 = 9 rows, the ninth showing 12 pixels.
    const int rows = avail > 0 ? (avail + m_nRowH - 1) / m_nRowH : 0;
    const SIZE i1 = SizeOf(m_pImgCol1), i2 = SizeOf(m_pImgCol2), i3 = SizeOf(m_pImgCol3);
    // Only the first row is looked up by index; the others follow the next links, which spares a
    // lookup per row.
    MYLIST_NODE* n = m_pActions ? m_pActions->GetAt(first) : nullptr;
    for (int i = 0; i < rows && n && n->item; ++i, n = n->next) {
        const ST_ACTION* a = static_cast<const ST_ACTION*>(n->item);
        const int y = m_nHeaderH + i * m_nRowH;
        if (a->bSelected) dc->FillSolidRect(RECT{0, y, cw, y + m_nRowH}, m_clrSelected);
        dc->Line(0, y + m_nRowH - 1, cw, y + m_nRowH - 1, m_clrLine);
        const int cy = y + (m_nRowH - S(kCellH)) / 2;
        RECT cell[3];
        for (int k = 0; k < 3; ++k) cell[k] = RECT{S(kCells[k][0]), cy, S(kCells[k][1]), cy + S(kCellH)};
        Draw(dc, a->bSelected ? m_pImgChecked : m_pImgUnchecked, m_rcAllCheck.left, y + m_nCheckTop);
        Draw(dc, m_pImgCol1, cell[0].right - i1.cx - S(11), y + (m_nRowH - i1.cy) / 2);
        Draw(dc, m_pImgCol2, cell[1].right - i2.cx - S(12), y + (m_nRowH - i2.cy) / 2);
        dc->DrawText(vk_to_key_name((unsigned)a->nCode), cell[0], kLeftText);
        dc->DrawText(std::to_string(a->dwPress), cell[1], kLeftText);
        // Codes from this limit on carry an amount, so the third column shows nParam without an
        // icon instead of dwRelease.
        if (a->nCode >= LISTBOX_FIRST_AMOUNT_CODE) {
            dc->DrawText(std::to_string(a->nParam), cell[2], kLeftText);
        } else {
            Draw(dc, m_pImgCol3, cell[2].right - i3.cx - S(6), y + (m_nRowH - i3.cy) / 2);
            dc->DrawText(std::to_string(a->dwRelease), cell[2], kLeftText);
        }
    }
}

void CMyListBoxEx::RepaintWithPartner() {
    Invalidate(FALSE);
    if (m_pPartner && m_pPartner->m_hWnd) m_pPartner->Invalidate(FALSE);
}

void CMyListBoxEx::OnClick(int x, int y) {
    HWND parent = GetParent();
    if (y > m_nHeaderH) {
        if (m_nRowH <= 0) return;
        // The two divisions are kept apart because painting starts with a whole row under the
        // header. With position 65, rows of 30 and a click 85 pixels below the header, the row is
        // 2 + 2 = 4; dividing the sum of 150 would give 5, the row below the one clicked.
        const int row = m_nPosV / m_nRowH + (y - m_nHeaderH) / m_nRowH;
        const int inRow = (y - m_nHeaderH) % m_nRowH;
        const int boxH = m_rcAllCheck.bottom - m_rcAllCheck.top;
        const bool onBox =
            x >= m_rcAllCheck.left && x <= m_rcAllCheck.right && inRow >= m_nCheckTop && inRow <= m_nCheckTop + boxH;
        if (onBox) {
            // A click on the box toggles this action alone and leaves the others selected.
            if (ST_ACTION* a = ActionAt(row)) a->bSelected = !a->bSelected;
        } else if (m_pActions) {
            int i = 0;
            // A click beside the box selects this row only. Below the last action no index
            // matches, so the whole selection is cleared, and the parent still gets that row
            // number and must check it.
            for (ST_ACTION* a : m_pActions->Items<ST_ACTION>()) a->bSelected = i++ == row ? 1 : 0;
        }
        RepaintWithPartner();
        ::PostMessage(parent, WM_LISTBOX_CLICK, (WPARAM)(INT_PTR)row, (LPARAM)m_hWnd);
        // After a click on a row the header box can no longer stand for "all", so its mark goes
        // while the actions keep their state.
        if (m_bAllChecked) {
            m_bAllChecked = 0;
            ::InvalidateRect(m_hWnd, &m_rcAllCheck, FALSE);
        }
        return;
    }
    const RECT& b = m_rcAllCheck;
    if (x >= b.left && x < b.right && y >= b.top && y < b.bottom) {
        m_bAllChecked = !m_bAllChecked;
        ::InvalidateRect(m_hWnd, &m_rcAllCheck, FALSE);
        // Each action takes the new state of the header box. The parent is then sent row -1,
        // meaning no single row.
        if (m_pActions)
            for (ST_ACTION* a : m_pActions->Items<ST_ACTION>()) a->bSelected = m_bAllChecked;
        RepaintWithPartner();
        ::PostMessage(parent, WM_LISTBOX_CLICK, (WPARAM)(INT_PTR)-1, (LPARAM)m_hWnd);
    }
}

LRESULT CMyListBoxEx::WindowProc(UINT msg, WPARAM w, LPARAM l) {
    // The click is handled first and then still passed on, so that the scroll view gets it as
    // well.
    if (msg == WM_LBUTTONDOWN) OnClick(GET_X_LPARAM(l), GET_Y_LPARAM(l));
    return CScrollViewEx::WindowProc(msg, w, l);
}
