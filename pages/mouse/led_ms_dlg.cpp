/*
 * Lets the user pick a mouse lighting mode and edit that mode's row in the current profile:
 * brightness, speed, direction and colours. LoadSkins builds the controls; LoadFromProfile and
 * ShowMode carry a row into them, and the mode's MsLedOpt descriptor decides which are shown.
 * Changed values come in through OnCommand or WindowProc, and SaveToProfile copies the controls
 * back into the row before start_apply runs. The selected swatch links the colour panel to the
 * row: the panel recolours that swatch, and the swatches are what is saved. The colour count
 * bypasses this path, as ChangeColourCount writes it into the row itself.
 */
#include "pages/mouse/led_ms_dlg.h"

#include <algorithm>

#include "controls/menu_dlg.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/message_ids.h"
#include "core/ui_text.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "shell/fonts.h"
#include "shell/setting_dlg.h"

namespace {

// Swatch i starts at x = 50 + 26 * i, so 23-pixel swatches stand 3 pixels apart.
constexpr int kSwatchX = 50, kSwatchY = 86, kSwatchSize = 23, kSwatchStep = 26, kDirectionRowGap = 34,
              kDirectionIndent = 30;

// Does nothing for a control that was never created, so callers need not test each window first.
void Show(CWnd& w, bool on) {
    if (w.m_hWnd) w.ShowWindow(on ? SW_SHOW : SW_HIDE);
}

// Shown by the page (the page itself may be hidden).
bool Visible(const CWnd& w) { return w.m_hWnd && (GetWindowStyle(w.m_hWnd) & WS_VISIBLE); }

}  // namespace

BOOL CLedMSDlg::OnInitDialog() {
    LoadSkins();
    return TRUE;
}

// Fills modes with the zero-based modes on offer and returns their number. The caller's array must
// hold LEDMS_MAX_MODES entries.
int CLedMSDlg::ListedModes(int* modes) const {
    const ST_DEVVAR* v = Var();
    if (!v) return 0;
    int n = 0;
    for (int i = 0; i < LEDMS_MAX_MODES && i < MS_EFFECT_ROWS; ++i) {
        // The first invalid or textless mode ends the list, even if valid ones follow.
        if (!v->MsLedOpt[i].bValid || get_ui_text(base::Format("tc_ms_led%d", i + 1)).empty()) break;
        // A set mask bit skips just its own mode: with four valid modes and LedMask 0x2 the result
        // is 0, 2, 3 and the count 3. List position and mode number can therefore differ.
        if (!(v->LedMask & (1 << i))) modes[n++] = i;
    }
    return n;
}

void CLedMSDlg::LoadSkins() {
    if (!Sensor()) base::ShowMessage(kNoSensorTableText, gVar.Title, MB_OK);
    // Loaded before the sliders are made, because each is handed this picture.
    m_pThumb = LoadThumb();
    const int W = PageWidth();

    const RECT rcPanel{W - 475, 21, W - 10, 151};
    if (m_panel.CreateEx(0, "", WS_CHILD | WS_VISIBLE, rcPanel, m_hWnd, 0)) {
        m_panel.SetBkBitmap(m_pBkg.get(), rcPanel);
        m_panel.CreateControls();
    }

    if (NewSmallPngButton3(&m_cmbMode, this, m_pBkg.get(), "combo2_nr.png", "combo2_nr.png", "combo2_nr.png", FALSE,
                           nullptr, RECT{50, 35, 246, 56})) {
        m_cmbMode.m_clrBk = gVar.clrBkg;
        m_cmbMode.m_nTextMargin = scaled_by(8, draw_factor());
    }
    int modes[LEDMS_MAX_MODES];
    const int n = ListedModes(modes);
    // Each item carries its mode number as value, not its position, so the combo's value can index
    // the profile's rows directly even when masked modes are left out.
    for (int k = 0; k < n; ++k)
        m_cmbMode.AddItem(0, modes[k], get_ui_text(base::Format("tc_ms_led%d", modes[k] + 1)).c_str());
    if (m_pDev && m_pDev->pVar) m_pDev->pVar->EffectNum = n;

    for (int i = 0; i < LEDMS_SWATCHES; ++i) {
        const int x = kSwatchX + kSwatchStep * i;
        CColorBtnDlg& s = m_swatch[i];
        s.m_nIndex = i;
        // One swatch starts selected, so the colour panel has a target from the beginning.
        s.m_bSelected = i == 0;
        s.m_clrBk = gVar.clrBkg;
        s.Create(m_hWnd, RECT{x, kSwatchY, x + kSwatchSize, kSwatchY + kSwatchSize});
    }
    // + and - stand where the swatch row ends, one row lower: on the swatch row they would lie
    // under the speed slider's start and its caption.
    int x = kSwatchX + kSwatchStep * LEDMS_SWATCHES, y = kSwatchY + kDirectionRowGap;
    auto button = [&](CPngBtn& b, const char* nr, const char* ov, BOOL check) {
        if (NewSmallPngButton3(&b, this, m_pBkg.get(), nr, ov, ov, check, nullptr, RECT{x, y, x, y}))
            b.m_clrBk = gVar.clrBkg;
        // x is captured by reference: each call moves the next button one swatch step to the
        // right.
        x += kSwatchStep;
    };
    button(m_btnAdd, "add_nr.png", "add_ov.png", FALSE);
    button(m_btnSub, "sub_nr.png", "sub_ov.png", FALSE);
    // Beside + and - they would lie under the speed slider: they take the row below the swatches,
    // moved in far enough for their caption to stand left of them inside the page.
    x = kSwatchX + kDirectionIndent;
    // These land at x = 80 and x = 106, y = 120 (86 + 34).
    button(m_btnUp, "lightup_nr.png", "lightup_dn.png", TRUE);
    button(m_btnDown, "lightdown_nr.png", "lightdown_dn.png", TRUE);

    auto slider = [&](CMSliderBar& s, CPngBtn& label, const RECT& rc, int id, int maximum) {
        if (!s.Create(this, rc, id, m_pThumb.get())) return;
        s.SetTrack(m_pBkg.get(), rc, gVar.clrBarNr, gVar.clrBarOv);
        s.m_clrBk = gVar.clrBkg;
        s.SetRange(1, maximum);
        // The number stands right of its slider: for the slider at 300..500 by 40..52 the label
        // covers 505..533 by 36..56.
        const RECT lr{rc.right + 5, rc.top - 4, rc.right + 33, rc.bottom + 4};
        label.Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, lr, m_hWnd, 0);
        label.m_clrTextNormal = label.m_clrTextOver = label.m_clrTextDown = gVar.clrTxtColor;
        label.m_pBkImage = crop_bitmap(m_pBkg.get(), lr.left, lr.top, lr.right, lr.bottom);
        if (!label.m_pBkImage) label.m_clrBk = gVar.clrBkg;
        if (gFont3) label.m_pFont = gFont3;
    };
    slider(m_sldLight, m_lblLight, RECT{300, 40, 500, 52}, LEDMS_LIGHT_SLIDER_ID, 4);
    slider(m_sldSpeed, m_lblSpeed, RECT{300, 80, 500, 92}, LEDMS_SPEED_SLIDER_ID, 3);
}

// Renews the item texts in place in the current language. ListedModes gives the same order as when
// the items were added, so position k still means the same mode.
void CLedMSDlg::FillModeList() {
    int modes[LEDMS_MAX_MODES];
    const int n = ListedModes(modes);
    for (int k = 0; k < n && k < m_cmbMode.ItemCount(0); ++k)
        m_cmbMode.SetItemText(k, get_ui_text(base::Format("tc_ms_led%d", modes[k] + 1)).c_str());
    m_cmbMode.SelectIndex(m_cmbMode.m_nCurSel);
    Invalidate(FALSE);
}

int CLedMSDlg::SelectedSwatch() const {
    for (int i = 0; i < LEDMS_SWATCHES; ++i)
        if (m_swatch[i].m_bSelected) return i;
    return -1;
}

// Shows the first count swatches and keeps the selection on a shown one. With swatch 5 selected
// and a count of 3, the selection falls back to swatch 0; with a count of 0 swatch 0 is selected
// but hidden, and OnColor then ignores the panel.
void CLedMSDlg::ShowSwatches(int count) {
    bool selectedShown = false;
    for (int i = 0; i < LEDMS_SWATCHES; ++i) {
        const bool on = i < count && i < LEDPARAM_COLORS;
        Show(m_swatch[i], on);
        if (on && m_swatch[i].m_bSelected) selectedShown = true;
    }
    if (!selectedShown)
        for (int i = 0; i < LEDMS_SWATCHES; ++i) m_swatch[i].m_bSelected = i == 0;
    for (CColorBtnDlg& s : m_swatch)
        if (s.m_hWnd) s.Invalidate(FALSE);
}

// Shows row a of the current profile without storing anything. The direction buttons are shown or
// hidden here, but their check state is left to SetDirection.
void CLedMSDlg::ShowMode(int a) {
    const ST_PROFILE* p = CurProfile();
    if (!p || a < 0 || a >= PROFILE_LED_ROWS) return;
    const ST_DEVVAR* v = Var();
    if (!v || a >= MS_EFFECT_ROWS) {
        // No descriptor: nothing of a mode to show.
        for (CWnd* w : std::initializer_list<CWnd*>{&m_sldLight, &m_lblLight, &m_sldSpeed, &m_lblSpeed, &m_btnUp,
                                                    &m_btnDown, &m_panel, &m_btnAdd, &m_btnSub})
            Show(*w, false);
        for (CColorBtnDlg& s : m_swatch) Show(s, false);
        Invalidate(FALSE);
        return;
    }
    const ST_LEDOPT& d = v->MsLedOpt[a];
    const ST_LEDPARAM& row = p->ms.led[a];
    Show(m_sldLight, d.bShowLight);
    Show(m_lblLight, d.bShowLight);
    Show(m_sldSpeed, d.bShowSpeed);
    Show(m_lblSpeed, d.bShowSpeed);
    Show(m_btnUp, d.bShowDirection);
    Show(m_btnDown, d.bShowDirection);
    Show(m_panel, d.nColor != 0);
    // + and - need both a mode with more than one colour and a device that allows changing the
    // count.
    const bool addDec = d.nColor > 1 && v->ShowColorAddDec;
    Show(m_btnAdd, addDec);
    Show(m_btnSub, addDec);
    // Comes before the panel is set below, since it may move the selection to another swatch.
    ShowSwatches(row.nClrNum);
    m_sldSpeed.SetPosByValue(row.nSpeed);
    m_sldLight.SetPosByValue(row.nLight);
    for (int i = 0; i < LEDPARAM_COLORS; ++i) m_swatch[i].m_clrColor = row.clr[i];
    if (const int sel = SelectedSwatch(); sel >= 0 && m_panel.m_hWnd)
        m_panel.SetColor(m_swatch[sel].m_clrColor, COLOR_MOVE_SLIDERS | COLOR_WRITE_EDITS);
    if (m_lblLight.m_hWnd) m_lblLight.SetText(base::Format("%d", row.nLight), 0, 0);
    if (m_lblSpeed.m_hWnd) m_lblSpeed.SetText(base::Format("%d", row.nSpeed), 0, 0);
    Invalidate(FALSE);
}

// Sets both buttons on each call, so exactly one is checked, even after a click on the one already
// checked.
void CLedMSDlg::SetDirection(bool up) {
    if (m_btnUp.m_hWnd) m_btnUp.SetCheck(up);
    if (m_btnDown.m_hWnd) m_btnDown.SetCheck(!up);
}

void CLedMSDlg::LoadFromProfile(const ST_PROFILE* p) {
    if (!p || !m_hWnd || p->ms.nLedIndex >= (DWORD)PROFILE_LED_ROWS) return;
    const int a = (int)p->ms.nLedIndex;
    // ShowMode reads the current profile, not p; the sliders, direction and swatches are therefore
    // set again from p's row below.
    ShowMode(a);
    m_cmbMode.SelectValue(a);
    const ST_LEDPARAM& row = p->ms.led[a];
    m_sldSpeed.SetPosByValue(row.nSpeed);
    m_sldLight.SetPosByValue(row.nLight);
    SetDirection(row.nDirection == LEDMS_DIR_UP);
    for (int i = 0; i < LEDPARAM_COLORS; ++i) {
        m_swatch[i].m_clrColor = row.clr[i];
        if (m_swatch[i].m_hWnd) m_swatch[i].Invalidate(FALSE);
    }
}

// A null p means the current profile. The colour count is not copied, as no control holds it.
void CLedMSDlg::SaveToProfile(ST_PROFILE* p) const {
    if (!p) p = CurProfile();
    if (!p) return;
    // The mode is stored first because it selects the row written below. Without a mode in the
    // combo the stored index stays.
    if (CurMode() >= 0) p->ms.nLedIndex = (DWORD)CurMode();
    if (p->ms.nLedIndex >= (DWORD)PROFILE_LED_ROWS) return;
    ST_LEDPARAM& row = p->ms.led[p->ms.nLedIndex];
    row.nLight = (BYTE)m_sldLight.CurValue();
    row.nSpeed = (BYTE)m_sldSpeed.CurValue();
    row.nDirection = m_btnUp.m_bChecked ? LEDMS_DIR_UP : LEDMS_DIR_DOWN;
    for (int i = 0; i < LEDPARAM_COLORS; ++i) row.clr[i] = m_swatch[i].m_clrColor;
}

// Saves before start_apply, so the profile already holds the change when the apply is started.
void CLedMSDlg::Commit() {
    close_popup_menu();
    SaveToProfile(nullptr);
    start_apply(2);
}

// Moves the count by delta within 1 to the smaller of nColor and seven: with nColor 3, a count of
// 2 goes to 3 and a further + does nothing. A refused step neither saves nor applies.
void CLedMSDlg::ChangeColourCount(int delta) {
    const ST_DEVVAR* v = Var();
    ST_PROFILE* p = CurProfile();
    const int mode = CurMode() >= 0 ? CurMode() : (p ? (int)p->ms.nLedIndex : -1);
    if (!v || !p || mode < 0 || mode >= MS_EFFECT_ROWS) return;
    const int nColor = v->MsLedOpt[mode].nColor;
    if (nColor <= 1) return;
    ST_LEDPARAM& row = p->ms.led[mode];
    // A row holds seven colours: a mode offering eight stops at seven.
    const int most = std::min(nColor, LEDPARAM_COLORS);
    if (delta > 0 && row.nClrNum >= most) return;
    if (delta < 0 && row.nClrNum <= 1) return;
    row.nClrNum = (BYTE)(row.nClrNum + delta);
    ShowSwatches(row.nClrNum);
    Commit();
}

// Changes which swatch the panel edits. No colour changes, so nothing is saved or applied.
void CLedMSDlg::OnSwatchClick(int index, bool wasNotSelected) {
    if (!wasNotSelected || index < 0 || index >= LEDMS_SWATCHES) return;
    for (int i = 0; i < LEDMS_SWATCHES; ++i) {
        m_swatch[i].m_bSelected = i == index;
        if (m_swatch[i].m_hWnd) m_swatch[i].Invalidate(FALSE);
    }
    if (m_panel.m_hWnd) m_panel.SetColor(m_swatch[index].m_clrColor, COLOR_MOVE_SLIDERS | COLOR_WRITE_EDITS);
}

void CLedMSDlg::OnColor(COLORREF colour) {
    const int sel = SelectedSwatch();
    // A hidden swatch lies beyond the mode's colour count, so a panel colour must not reach it.
    if (sel < 0 || !Visible(m_swatch[sel])) return;
    m_swatch[sel].m_clrColor = colour;
    m_swatch[sel].Invalidate(FALSE);
    if (CurProfile()) SaveToProfile(nullptr);
    start_apply(2);
}

void CLedMSDlg::OnSlider(int id, int value, bool released) {
    CPngBtn* label = id == LEDMS_LIGHT_SLIDER_ID ? &m_lblLight : id == LEDMS_SPEED_SLIDER_ID ? &m_lblSpeed : nullptr;
    if (!label) return;
    if (label->m_hWnd) label->SetText(base::Format("%d", value), 0, 0);
    // While the thumb is dragged just the number follows; the profile is written and applied once,
    // on release.
    if (!released) return;
    SaveToProfile(nullptr);
    start_apply(2);
}

BOOL CLedMSDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const HWND from = (HWND)lParam;
    // Menu and accelerator commands have a zero lParam. Without this test they would match a
    // control whose window was never created.
    if (from) {
        if (from == m_cmbMode.m_hWnd) {
            // Must come before Commit: the combo already names the new mode, so saving first would
            // write the old mode's brightness, speed and colours into the new mode's row.
            ShowMode(m_cmbMode.m_nValue);
            Commit();
            return TRUE;
        }
        if (from == m_btnUp.m_hWnd || from == m_btnDown.m_hWnd) {
            SetDirection(from == m_btnUp.m_hWnd);
            Commit();
            return TRUE;
        }
        if (from == m_btnAdd.m_hWnd || from == m_btnSub.m_hWnd) {
            ChangeColourCount(from == m_btnAdd.m_hWnd ? 1 : -1);
            return TRUE;
        }
    }
    return CMouseSubPage::OnCommand(wParam, lParam);
}

void CLedMSDlg::PaintOver(ui::MemCanvas& mem) {
    const float f = draw_factor();
    // Draws text right-aligned in a box ending gap left of the control: at factor 1 the brightness
    // slider at x = 300 gets its caption in 97..297. A hidden control loses its caption too,
    // unless always is set, as for the mode combo.
    auto captionLeftOf = [&](const CWnd& w, const std::string& text, int gap, bool always) {
        if (!w.m_hWnd || (!always && !Visible(w))) return;
        const RECT r = get_rect_in_parent(w.m_hWnd, nullptr, m_hWnd);
        const int right = r.left - scaled_by(gap, f);
        mem.DrawText(text, RECT{right - scaled_by(200, f), r.top - 6, right, r.bottom + 6},
                     DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    };
    captionLeftOf(m_sldLight, get_ui_text("tc_msg22"), 3, false);
    captionLeftOf(m_sldSpeed, get_ui_text("tc_msg23"), 3, false);
    captionLeftOf(m_btnUp, get_ui_text("tc_ms17"), 3, false);
    captionLeftOf(m_swatch[0], get_ui_text("tc_msg24"), 3, false);
    captionLeftOf(m_cmbMode, get_ui_text("tc_ms16"), 4, true);
}

void CLedMSDlg::Rescale() {
    if (!gVar.nScaleLevel) return;
    // Sliders scale themselves; the other controls have their rectangles scaled from here, and the
    // panel also scales its own contents.
    for (CMSliderBar* s : {&m_sldLight, &m_sldSpeed})
        if (s->m_hWnd) s->Rescale(gScaleFactor);
    if (m_panel.m_hWnd) {
        scale_child_rect(m_panel.m_hWnd, m_hWnd);
        m_panel.ScaleForDpi();
    }
    for (CColorBtnDlg& s : m_swatch)
        if (s.m_hWnd) scale_child_rect(s.m_hWnd, m_hWnd);
    for (CWnd* w :
         std::initializer_list<CWnd*>{&m_btnAdd, &m_btnSub, &m_btnUp, &m_btnDown, &m_cmbMode, &m_lblLight, &m_lblSpeed})
        if (w->m_hWnd) scale_child_rect(w->m_hWnd, m_hWnd);
    Invalidate(FALSE);
}

LRESULT CLedMSDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_COLORBTN_CLICK:
            // lParam is the swatch's index; wParam is nonzero when it was not selected before the
            // click.
            OnSwatchClick((int)lParam, wParam != 0);
            return 0;
        case WM_COLORPANEL_COLOR:
            OnColor((COLORREF)wParam);
            return 0;
        case WM_COLORPANEL_ENTER:
            // Enter ends the typing of the number: it is applied, and the keys stay in the field.
            flush_typed_apply();
            return 0;
        case WM_SLIDER_LIVE:
        case WM_SLIDER_DONE:
            // Both slider messages carry the slider id in lParam and the value in wParam; the
            // message itself tells dragging from release.
            OnSlider((int)lParam, (int)wParam, msg == WM_SLIDER_DONE);
            return 0;
    }
    return CMouseSubPage::WindowProc(msg, wParam, lParam);
}
