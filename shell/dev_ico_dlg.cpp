// The device strip (see dev_ico_dlg.h).
#include "shell/dev_ico_dlg.h"

#include <algorithm>

#include "controls/skin_cache.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/message_ids.h"
#include "platform/base/files.h"
#include "platform/ui/canvas.h"
#include "shell/fonts.h"
#include "shell/quill_dlg.h"
#include "shell/setting_dlg.h"

namespace {

// An image that did not load becomes a null pointer, which the painting code tests for and then
// leaves that image out.
std::unique_ptr<ui::Bitmap> LoadSkin(const std::string& folder, const char* name) {
    ui::Bitmap b = shared_skin_bitmap(base::ResolveNoCase(szAppDir + "skins/" + folder + "/" + name));
    if (b.IsEmpty()) return nullptr;
    return std::make_unique<ui::Bitmap>(std::move(b));
}

}  // namespace

bool has_live_setting_dlg(const ST_DEV* record) {
    return record && record->pSettingDlg && IsWindow(record->pSettingDlg->m_hWnd);
}

CDevIcoDlg::CDevIcoDlg() = default;

CDevIcoDlg::~CDevIcoDlg() {
    // Destroyed here, while the object is still a CDevIcoDlg, so messages sent during destruction
    // still reach this class's WindowProc.
    if (m_hWnd) DestroyWindow();
}

// The background is set before the window exists, so that a paint during creation already finds
// it. No cells are laid out here; they stay empty until Relayout runs.
BOOL CDevIcoDlg::Create(HWND parent, const RECT& rc, UINT id, const ui::Bitmap* background) {
    m_rcCreate = rc;
    m_pBkImage = background;
    if (!CreateEx(0, "", WS_CHILD | WS_VISIBLE, rc, parent, id)) return FALSE;
    m_pBracketLeft = LoadSkin("icon18x18", "bracket_left.png");
    m_pBracketRight = LoadSkin("icon18x18", "bracket_right.png");
    m_pKbNr = LoadSkin("other", "icon_kb_nr.png");
    m_pKbDn = LoadSkin("other", "icon_kb_dn.png");
    m_pMsNr = LoadSkin("other", "icon_ms_nr.png");
    m_pMsDn = LoadSkin("other", "icon_ms_dn.png");
    return TRUE;
}

ST_DEV* CDevIcoDlg::GetDevice(int index) const {
    MYLIST_NODE* n = m_list.GetAt(index);
    return n ? static_cast<ST_DEV*>(n->item) : nullptr;
}

bool CDevIcoDlg::AddDevice(ST_DEV* record) {
    if (!record || m_list.IndexOf(record) >= 0) return false;
    // A full strip still returns false, but the record is remembered, once only however often it
    // is offered.
    if (m_list.count >= DEVICO_MAX) {
        if (std::find(m_waiting.begin(), m_waiting.end(), record) == m_waiting.end()) m_waiting.push_back(record);
        return false;
    }
    if (!m_list.AddTail(record)) return false;
    // The record may have been waiting from an earlier try; left there, it would later be given a
    // second cell.
    std::erase(m_waiting, record);
    Relayout();
    return true;
}

bool CDevIcoDlg::HasCell(const ST_DEV* record) const { return record && m_list.IndexOf(record) >= 0; }

// Works out the strip's rectangle in the parent and the cells in the strip's own coordinates,
// which start after the left bracket. At level 0 with three devices and a bracket 10 wide, the
// strip is 3 * 90 + 2 * 10 = 290 wide and cell 1 spans 100 to 190.
void CDevIcoDlg::Relayout() {
    const int n = m_list.count;
    const int b = m_pBracketLeft ? m_pBracketLeft->Width() : 0;
    int x = gVar.ptNavi.x, y = gVar.ptNavi.y, cw = m_nCellW, h = DEVICO_HEIGHT;
    if (gVar.nScaleLevel) {
        x = scaled_by(x, gScaleFactor);
        y = scaled_by(y, gScaleFactor);
        cw = scaled_by(cw, gScaleFactor);
        h = scaled_by(h, gScaleFactor);
    }
    m_rcLayout = RECT{x, y, x + n * cw + 2 * b, y + h};
    if (m_hWnd) MoveWindow(m_rcLayout);
    // Cells are emptied first, so that a position no longer in use cannot be hit by a click.
    for (RECT& c : m_rcCells) c = RECT{};
    for (int i = 0; i < n && i < DEVICO_MAX; ++i) m_rcCells[i] = RECT{b + i * cw, 0, b + (i + 1) * cw, h};
    if (m_hWnd) Invalidate(FALSE);
}

void CDevIcoDlg::SelectDevice(ST_DEV* record, BOOL post) {
    if (!record) return;
    // Selecting the current record again must not post another change to the parent.
    if (m_nSel >= 0 && GetDevice(m_nSel) == record) return;
    const int pos = m_list.IndexOf(record);
    // A record that is unlisted or has no live settings window clears the selection instead of
    // keeping the old one.
    m_nSel = (pos >= 0 && has_live_setting_dlg(record)) ? pos : -1;
    // Posted, not sent: the parent handles the change after this call has returned.
    if (m_nSel >= 0 && post && m_hWnd) ::PostMessage(GetParent(), WM_CUR_DEV_CHANGED, (WPARAM)record, (LPARAM)m_nSel);
    if (m_hWnd) Invalidate(FALSE);
}

void CDevIcoDlg::RemoveDevice(ST_DEV* record) {
    if (!record) return;
    std::erase(m_waiting, record);
    if (m_list.IndexOf(record) < 0) return;
    if (has_live_setting_dlg(record)) record->pSettingDlg->ShowWindow(SW_HIDE);
    // The selection is an index, and removal shifts the indexes behind it, so the record itself is
    // noted first. With position 4 selected, removing position 2 leaves the selection at 3.
    ST_DEV* selected = m_nSel >= 0 ? GetDevice(m_nSel) : nullptr;
    m_list.Remove(record);
    // The selection stays with its record wherever the removal moved it.
    m_nSel = (selected && selected != record) ? m_list.IndexOf(selected) : -1;
    // The freed cell goes to the device that has waited longest; one that left meanwhile does not
    // wait any more.
    std::erase_if(m_waiting, [](const ST_DEV* d) { return !d->pHidDev; });
    // One removal frees one cell, so at most one waiting record moves up. It joins at the tail,
    // not in the gap, which leaves the selection index just computed valid.
    if (!m_waiting.empty()) {
        ST_DEV* next = m_waiting.front();
        m_waiting.erase(m_waiting.begin());
        m_list.AddTail(next);
        Relayout();
    }
    if (m_hWnd) Invalidate(FALSE);
}

// Composes background, brackets and devices in a memory canvas and copies it to the window in one
// step, so that no half-drawn state shows.
void CDevIcoDlg::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    // Keeps the canvas at least one pixel in each direction when the client area is empty.
    const int w = c.right > 0 ? c.right : 1, h = c.bottom > 0 ? c.bottom : 1;
    const float f = draw_factor();
    ui::MemCanvas mem(w, h);
    if (m_pBkImage) {
        // The part of the header picture the main window draws under the strip: the picture's
        // header rows stretched over the window's width and its header band at the level.
        RECT src = m_rcLayout;
        RECT parent{};
        if (HWND p = GetParent(); p) ::GetClientRect(p, &parent);
        // Maps the strip's place in the window back to picture pixels. With a picture 1000 wide in
        // a window 1500 wide, left 300 becomes 200. Vertically the scaled header band takes the
        // window's role. At level 0 picture and window coordinates agree, and the layout rectangle
        // is used as it is.
        if (gVar.nScaleLevel && parent.right > 0) {
            const int iw = m_pBkImage->Width(), ih = std::min(m_pBkImage->Height(), MAIN_HEADER_H);
            const int band = (int)(MAIN_HEADER_H * gScaleFactor);
            src = RECT{(LONG)((long long)m_rcLayout.left * iw / parent.right), (LONG)(m_rcLayout.top * ih / band),
                       (LONG)((long long)m_rcLayout.right * iw / parent.right), (LONG)(m_rcLayout.bottom * ih / band)};
        }
        mem.DrawBitmap(*m_pBkImage, RECT{0, 0, w, h}, src, ui::Interp::Smooth);
    } else {
        mem.FillSolidRect(RECT{0, 0, w, h}, gVar.clrBkg);
    }
    auto drawAt = [&](const ui::Bitmap& img, int x, int y) {
        const RECT src{0, 0, img.Width(), img.Height()};
        mem.DrawBitmap(img, RECT{x, y, x + scaled_by(img.Width(), f), y + scaled_by(img.Height(), f)}, src,
                       ui::Interp::Smooth);
    };
    // An empty strip shows only its background, without brackets.
    if (m_list.count > 0) {
        if (m_pBracketLeft) drawAt(*m_pBracketLeft, 0, (h - scaled_by(m_pBracketLeft->Height(), f)) / 2);
        if (m_pBracketRight)
            drawAt(*m_pBracketRight, w - scaled_by(m_pBracketRight->Width(), f),
                   (h - scaled_by(m_pBracketRight->Height(), f)) / 2);
    }
    mem.SetBkMode(TRANSPARENT);
    mem.SelectFont(gFont3);
    int i = 0;
    // The counter runs in step with the list, so it is both the cell's index and the position that
    // m_nSel refers to.
    for (ST_DEV* d : m_list.Items<ST_DEV>()) {
        if (i >= DEVICO_MAX) break;
        const RECT cell = m_rcCells[i];
        const bool sel = i == m_nSel;
        const bool kb = d->nDevType == DEV_TYPE_KEYBOARD;
        // Any type other than keyboard gets the mouse icon.
        const ui::Bitmap* icon = kb ? (sel ? m_pKbDn : m_pKbNr).get() : (sel ? m_pMsDn : m_pMsNr).get();
        if (icon) {
            const int iw = scaled_by(icon->Width(), f);
            // Half the spare width goes on the left: an icon 40 wide in a cell of 90 starts 25 in.
            drawAt(*icon, cell.left + (cell.right - cell.left - iw) / 2, cell.top + scaled_by(DEVICO_ICON_TOP, f));
        }
        mem.SetTextColor(sel ? gVar.clrBtnTxtDn : gVar.clrTxtColor);
        // DT_NOPREFIX makes an ampersand in a name appear as written, and a name too long for the
        // cell ends in an ellipsis.
        mem.DrawText(d->szShortName,
                     RECT{cell.left, cell.bottom - scaled_by(DEVICO_NAME_H, f), cell.right, cell.bottom},
                     DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
        ++i;
    }
    if (gVar.UIDebug) mem.FrameRect(RECT{0, 0, w, h}, RGB(255, 0, 0));
    dc->BitBlt(0, 0, w, h, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

void CDevIcoDlg::OnLButtonUp(POINT pt) {
    int hit = -1;
    // Unused cells are empty rectangles, which contain no point, so the loop can run over the
    // whole array.
    for (int i = 0; i < DEVICO_MAX; ++i)
        if (PtInRect(m_rcCells[i], pt)) {
            hit = i;
            break;
        }
    // A release on the selected device does nothing. For another one SelectDevice also copes with
    // a null record, and the 1 makes it tell the parent.
    if (hit != m_nSel && hit >= 0 && hit < DEVICO_MAX) SelectDevice(GetDevice(hit), 1);
}

LRESULT CDevIcoDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_ERASEBKGND:
            // Claims the background is erased, since OnPaint covers the whole client area; erasing
            // first would cause flicker.
            return TRUE;
        case WM_LBUTTONUP:
            OnLButtonUp(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            // Breaks instead of returning, so the base class also gets the release.
            break;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}
