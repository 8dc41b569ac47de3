/*
 * Handles the page as a chain of messages: a cell click, a slider move or a chosen colour arrives
 * in the page's WindowProc, which hands it to one handler. The handlers update the cells, the
 * profile or the device record before they call start_apply. The checked flag of the cells is the
 * record of the selected level, and CheckDPI brings the slider and the colour panel to it.
 * LoadSkins creates the controls at unscaled coordinates, SetUI fills them from a profile and
 * ScaleLayout moves them to the current scale.
 */
#include "pages/mouse/dpi_dlg.h"

#include <algorithm>

#include "controls/skin_cache.h"
#include "controls/skin_list.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/log.h"
#include "core/message_ids.h"
#include "core/ui_text.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "shell/setting_dlg.h"

namespace {

// A picture of the skins' mouse folder composed over the cell's background crop (the picture
// alone without a crop), none when the picture is missing.
std::unique_ptr<ui::Bitmap> ComposeCell(const ui::Bitmap* crop, const std::string& name) {
    ui::Bitmap img = shared_skin_bitmap(base::ResolveNoCase(szAppDir + "skins/mouse/" + name));
    if (img.IsEmpty() || img.Width() == 0) return nullptr;
    if (crop) {
        // The larger size is taken for each axis, so neither picture is cut: a 57x23 crop under a
        // 50x25 picture gives a 57x25 canvas.
        const int w = std::max(crop->Width(), img.Width()), h = std::max(crop->Height(), img.Height());
        ui::MemCanvas c(w, h);
        c.DrawBitmap(*crop, 0, 0);
        c.DrawBitmap(img, 0, 0);
        return std::make_unique<ui::Bitmap>(c.ToBitmap());
    }
    return std::make_unique<ui::Bitmap>(std::move(img));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// A cell

bool CDpiGridDlg::CreateCell(CWnd* page, const ui::Bitmap* bkg, const RECT& rc, int index) {
    if (!page || !page->m_hWnd) return false;
    m_nIndex = index;
    // The crop comes first, because the four pictures below are composed over it.
    m_pBkg = crop_bitmap(bkg, rc.left, rc.top, rc.right, rc.bottom);
    m_pImgNr = ComposeCell(m_pBkg.get(), "dpigrid_nr.png");
    m_pImgDn = ComposeCell(m_pBkg.get(), "dpigrid_dn.png");
    m_pImgXYNr = ComposeCell(m_pBkg.get(), "DpiGridXY_nr.png");
    m_pImgXYDn = ComposeCell(m_pBkg.get(), "DpiGridXY_dn.png");
    // The font is chosen once, by the scale level at creation; ScaleLayout later scales only the
    // cell and its text rectangle.
    if (gVar.nScaleLevel)
        m_font = std::make_unique<ui::Font>(20, 500, "MS Shell Dlg");
    else
        m_font = std::make_unique<ui::Font>(12, 300, "MS Shell Dlg");
    m_hParent = page->m_hWnd;
    if (!CreateEx(0, "", WS_CHILD, rc, page->m_hWnd, 0)) return false;
    // Windows sends WM_INITDIALOG only to dialogs made from a template, so it is sent by hand
    // here.
    SendMessage(WM_INITDIALOG, 0, 0);
    return true;
}

// Only the bottom edge moves; the width stays that of the creation rectangle. Without a window or
// a normal picture the cell keeps its size.
void CDpiGridDlg::Layout() {
    if (!m_hWnd || !m_pImgNr) return;
    RECT r = get_rect_in_parent(m_hWnd, nullptr, GetParent());
    r.bottom = r.top + m_pImgNr->Height();
    MoveWindow(r, FALSE);
}

// A cell can be marked and checked at once, as after SetUI; the mark is tested first, so red wins.
COLORREF CDpiGridDlg::TextColor() const {
    if (m_bMarked) return RGB(255, 0, 0);
    return m_bChecked ? gVar.clrBtnTxtDn : gVar.clrTxtColor;
}

void CDpiGridDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    // The canvas is at least 1x1, so an empty client area still gives a valid one.
    ui::MemCanvas mem(std::max<LONG>(c.right, 1), std::max<LONG>(c.bottom, 1));
    // Background and picture are both stretched to the client area, so a cell enlarged by
    // ScaleLayout still shows them whole.
    if (m_pBkg) mem.DrawBitmap(*m_pBkg, c, RECT{0, 0, m_pBkg->Width(), m_pBkg->Height()});
    const ui::Bitmap* img =
        m_bXY ? (m_bChecked ? m_pImgXYDn.get() : m_pImgXYNr.get()) : (m_bChecked ? m_pImgDn.get() : m_pImgNr.get());
    if (img) mem.DrawBitmap(*img, c, RECT{0, 0, img->Width(), img->Height()});
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(TextColor());
    HFONT old = mem.SelectFont(m_font.get());
    mem.DrawText(base::Format("%u", m_nX), m_rcX, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    mem.SelectFont(old);
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CDpiGridDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        // Paint covers the whole client area from the canvas, so erasing before it would only
        // flicker.
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            Paint();
            return 0;
        // The click is posted, so this message ends before the page reacts. wParam carries the
        // wanted state and lParam the index; the page's handler uses only the index.
        case WM_LBUTTONDOWN:
            ::PostMessage(GetParent(), WM_DPIGRID_CLICK, m_bChecked ? 0 : 1, m_nIndex);
            return 0;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// The page

BOOL CDpiDlg::OnInitDialog() {
    LoadSkins();
    return TRUE;
}

// Without a sensor record the user is told and the page is still built: the level list stays
// empty, the cells stand without a gap and the slider gets no value table.
void CDpiDlg::LoadSkins() {
    const ST_SENSORCFG* sensor = Sensor();
    if (!sensor) base::ShowMessage(kNoSensorTableText, gVar.Title, MB_OK);
    m_pThumb = LoadThumb();
    const ST_DEVVAR* v = Var();
    const int W = PageWidth();

    // The panel hangs on the right edge: a page 800 wide puts it at 325 to 790.
    const RECT rcPanel{W - 475, 21, W - 10, 151};
    if (m_panel.CreateEx(0, "", WS_CHILD, rcPanel, m_hWnd, 0)) {
        m_panel.SetBkBitmap(m_pBkg.get(), rcPanel);
        m_panel.CreateControls();
        if (v && v->ShowDpiColor && v->ChangeDpiColor) m_panel.ShowWindow(SW_SHOW);
    }

    if (NewSmallPngButton3(&m_cmbLevels, this, m_pBkg.get(), "combo4_nr.png", "combo4_nr.png", "combo4_nr.png", FALSE,
                           nullptr, RECT{120, 19, 190, 40})) {
        m_cmbLevels.m_clrBk = gVar.clrBkg;
        // The number is both the entry's text and its value, so OnLevelCount can read m_nValue as
        // the count.
        for (int i = 1; sensor && i <= sensor->DM; ++i) m_cmbLevels.AddItem(0, i, base::Format("%d", i).c_str());
    }

    RECT cell = kDpiFirstCell;
    const int gap = sensor ? sensor->DPIH : 0;
    for (int i = 0; i < DPI_CELLS; ++i) {
        if (m_grid[i].CreateCell(this, m_pBkg.get(), cell, i)) m_grid[i].Layout();
        // With a gap of 3 the cells start at 80, 140, 200 and so on. The last pass leaves cell
        // alone, so its right edge (557 in this example) still bounds the strips below.
        if (i + 1 < DPI_CELLS) cell = RECT{cell.right + gap, cell.top, cell.right + gap + kDpiCellW, cell.bottom};
    }
    m_rcStrips = RECT{kDpiFirstCell.left, 93, cell.right, 97};

    // The count is clamped to the size of the values array filled below.
    const int steps = sensor ? std::clamp(sensor->nStepNum, 0, SENSOR_MAX_STEPS) : 0;
    // Below 420 steps the slider is 420 wide; from there on it is 30 wider than its step count, so
    // 500 steps give 80 to 610.
    const RECT rcSlider{80, 116, steps < 420 ? 500 : steps + 110, 128};
    if (m_slider.Create(this, rcSlider, DPI_SLIDER_ID, m_pThumb.get())) {
        m_slider.SetTrack(m_pBkg.get(), rcSlider, gVar.clrBarNr, gVar.clrBarOv);
        m_slider.m_clrBk = gVar.clrBkg;
        if (steps > 0) {
            int values[SENSOR_MAX_STEPS];
            for (int i = 0; i < steps; ++i) values[i] = sensor->wDpi[i];
            m_slider.SetValueTable(values, steps);
        }
    }
}

int CDpiDlg::SelectedLevel() const {
    for (int i = 0; i < DPI_CELLS; ++i)
        if (m_grid[i].m_bChecked) return i;
    return -1;
}

// Selects one level for editing; an index out of range keeps the old selection. Nothing is saved
// or applied here, that is left to the caller.
void CDpiDlg::CheckDPI(int a) {
    if (a < 0 || a >= DPI_CELLS) return;
    for (CDpiGridDlg& g : m_grid) g.m_bChecked = 0;
    pfnLog("CheckDPI %d", a);
    m_grid[a].m_bChecked = 1;
    // The slider moves only when the cell's value is one of its steps; otherwise the thumb stays
    // and the cell keeps its number.
    for (int i = 0; i < m_slider.m_nSteps; ++i)
        if ((DWORD)m_slider.m_nStepValue[i] == m_grid[a].m_nX) {
            m_slider.SetPosByValue((int)m_grid[a].m_nX);
            break;
        }
    if (const ST_PROFILE* p = CurProfile(); p && m_panel.m_hWnd)
        m_panel.SetColor(p->ms.dpiLevel[a].clrDpi, COLOR_MOVE_SLIDERS | COLOR_WRITE_EDITS);
    for (CDpiGridDlg& g : m_grid)
        if (g.m_hWnd) g.Invalidate(FALSE);
}

// When clicks apply the level, the selected cell is the device's level, so the call becomes
// CheckDPI. Otherwise the mark moves alone: level 2 can be marked while level 4 is being edited.
void CDpiDlg::MarkDPI(int a) {
    if (ApplyForClick()) {
        if (a >= 0) CheckDPI(a);
        return;
    }
    if (a < 0 || a >= DPI_CELLS) return;
    for (CDpiGridDlg& g : m_grid) g.m_bMarked = 0;
    m_grid[a].m_bMarked = 1;
    pfnLog("MarkDPI %d", a);
    for (CDpiGridDlg& g : m_grid)
        if (g.m_hWnd) g.Invalidate(FALSE);
}

void CDpiDlg::ShowCells(int count) {
    for (int i = 0; i < DPI_CELLS; ++i)
        if (m_grid[i].m_hWnd) m_grid[i].ShowWindow(i < count ? SW_SHOW : SW_HIDE);
}

void CDpiDlg::SetUI(const ST_PROFILE* p) {
    if (!p || !m_hWnd) return;
    m_cmbLevels.SelectValue((int)p->ms.nDpiLevels);
    // The values go in before CheckDPI, which reads m_nX to place the slider.
    for (int i = 0; i < DPI_CELLS; ++i) {
        m_grid[i].m_nX = p->ms.dpiLevel[i].nDpiX;
        m_grid[i].m_nY = p->ms.dpiLevel[i].nDpiY;
    }
    ShowCells((int)p->ms.nDpiLevels);
    const int a = m_pDev ? m_pDev->nCurDpiLevel : -1;
    pfnLog("CDpiDlg::SetUI nLevel=%d", a);
    // A device level outside the profile's count, or no device, selects the first cell instead.
    if (a >= 0 && a < (int)p->ms.nDpiLevels) {
        MarkDPI(a);
        CheckDPI(a);
    } else {
        CheckDPI(0);
    }
    InvalidateStrips();
}

void CDpiDlg::SaveLevels(ST_PROFILE* p) const {
    if (!p) p = CurProfile();
    if (!p) return;
    // Hidden cells are written too, so lowering the level count does not lose their values.
    for (int i = 0; i < DPI_CELLS; ++i) {
        p->ms.dpiLevel[i].nDpiX = m_grid[i].m_nX;
        p->ms.dpiLevel[i].nDpiY = m_grid[i].m_nY;
    }
    if (m_cmbLevels.m_nCurSel >= 0) p->ms.nDpiLevels = (DWORD)m_cmbLevels.m_nValue;
}

void CDpiDlg::InvalidateStrips() {
    if (!m_hWnd) return;
    // The area reaches 4 above and 16 below m_rcStrips (89 to 113 unscaled), because PaintOver
    // places the strips by the real bottom of the cells, which Layout takes from the picture.
    RECT r = Scaled(RECT{m_rcStrips.left, m_rcStrips.top - 4, m_rcStrips.right, m_rcStrips.bottom + 16});
    ::InvalidateRect(m_hWnd, &r, FALSE);
}

void CDpiDlg::OnCellClick(int index) {
    if (index < 0 || index >= DPI_CELLS) return;
    // No selection counts as cell 0, so a click on that cell then does nothing.
    const int sel = std::max(SelectedLevel(), 0);
    if (index == sel) return;
    CheckDPI(index);
    // Only in this mode does a click change the device's level; otherwise it just picks the cell
    // to edit.
    if (ApplyForClick()) {
        if (m_pDev) m_pDev->nCurDpiLevel = index;
        start_apply(2);
    }
}

void CDpiDlg::OnLevelCount() {
    const int count = m_cmbLevels.m_nValue;
    ShowCells(count);
    InvalidateStrips();
    // With cell 5 selected and the count lowered to 3 the selection would be on a hidden cell, so
    // it returns to the first.
    if (ApplyForClick() && SelectedLevel() >= count) CheckDPI(0);
    SaveLevels(nullptr);
    start_apply(2);
}

void CDpiDlg::OnSlider(int value, bool released) {
    const int sel = SelectedLevel();
    if (sel >= 0) {
        m_grid[sel].m_nX = (DWORD)value;
        if (m_grid[sel].m_hWnd) m_grid[sel].Invalidate(FALSE);
    }
    // During a drag only the cell's number follows; the profile is written and applied once, on
    // release.
    if (!released) return;
    SaveLevels(nullptr);
    start_apply(4);
}

void CDpiDlg::OnColor(COLORREF colour) {
    const int sel = SelectedLevel();
    ST_PROFILE* p = CurProfile();
    if (sel < 0 || !p) return;
    p->ms.dpiLevel[sel].clrDpi = colour;
    InvalidateStrips();
    start_apply(4);
}

BOOL CDpiDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (lParam && (HWND)lParam == m_cmbLevels.m_hWnd) {
        OnLevelCount();
        return TRUE;
    }
    return CMouseSubPage::OnCommand(wParam, lParam);
}

void CDpiDlg::PaintOver(ui::MemCanvas& mem) {
    const ST_DEVVAR* v = Var();
    const float f = draw_factor();
    if (v && v->ShowDpiColor)
        if (const ST_PROFILE* p = CurProfile())
            for (int i = 0; i < DPI_CELLS; ++i) {
                const CDpiGridDlg& g = m_grid[i];
                // The visible cells are a run from the first, so the first hidden one ends the
                // loop. The style bit is read because IsWindowVisible would also depend on the
                // parents.
                if (!g.m_hWnd || !(GetWindowStyle(g.m_hWnd) & WS_VISIBLE)) break;
                const RECT r = get_rect_in_parent(g.m_hWnd, nullptr, m_hWnd);
                const int top = r.bottom + scaled_by(9, f);
                mem.FillSolidRect(RECT{r.left, top, r.right, top + scaled_by(3, f)}, p->ms.dpiLevel[i].clrDpi);
            }
    mem.SetTextColor(gVar.clrTxtColor);
    // The first and last steps of the table label the two ends of the slider.
    if (m_slider.m_hWnd && m_slider.m_nSteps > 0) {
        const RECT s = get_rect_in_parent(m_slider.m_hWnd, nullptr, m_hWnd);
        mem.DrawText(base::Format("%d", m_slider.m_nStepValue[0]),
                     RECT{s.left, s.bottom + 2, s.left + 100, s.bottom + 18}, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        mem.DrawText(base::Format("%d", m_slider.m_nStepValue[m_slider.m_nSteps - 1]),
                     RECT{s.right - 100, s.bottom + 2, s.right, s.bottom + 18}, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    }
    mem.DrawText("DPI", Scaled(RECT{40, 65, 90, 85}), DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    mem.DrawText(get_ui_text("tc_ms1"), Scaled(RECT{40, 21, 140, 41}), DT_LEFT | DT_VCENTER | DT_SINGLELINE);
}

void CDpiDlg::ScaleLayout() {
    if (!gVar.nScaleLevel) return;
    const float f = gScaleFactor;
    if (m_slider.m_hWnd) m_slider.Rescale(f);
    if (m_panel.m_hWnd) {
        scale_child_rect(m_panel.m_hWnd, m_hWnd);
        m_panel.ScaleForDpi();
    }
    for (CDpiGridDlg& g : m_grid) {
        if (!g.m_hWnd) continue;
        scale_child_rect(g.m_hWnd, m_hWnd);
        scale_rect(g.m_rcX);
    }
    if (m_cmbLevels.m_hWnd) scale_child_rect(m_cmbLevels.m_hWnd, m_hWnd);
    Invalidate(FALSE);
}

LRESULT CDpiDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_DPIGRID_CLICK:
            OnCellClick((int)lParam);
            return 0;
        case WM_SLIDER_LIVE:
        case WM_SLIDER_DONE:
            // The id in lParam tells the sliders apart; a message with another id is swallowed.
            if ((int)lParam == DPI_SLIDER_ID) OnSlider((int)wParam, msg == WM_SLIDER_DONE);
            return 0;
        case WM_COLORPANEL_COLOR:
            OnColor((COLORREF)wParam);
            return 0;
        case WM_COLORPANEL_ENTER:
            // Enter ends the typing of the number: it is applied, and the keys stay in the field.
            flush_typed_apply();
            return 0;
    }
    return CMouseSubPage::WindowProc(msg, wParam, lParam);
}
