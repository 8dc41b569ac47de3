/*
 * Builds the system sub-page's controls from the device definition and sensor table, and moves
 * values between them and a profile. A control that the device does not call for has no window,
 * and the other methods test m_hWnd before they use such an optional control. ProfileToUI fills
 * the controls. A user's change comes in through WindowProc or OnCommand, is written to the
 * current profile by UIToProfile and is then requested with start_apply. Debounce and lift-off are
 * kept as table indexes and turned into text just for display.
 */
#include "pages/mouse/sys_dlg.h"

#include <algorithm>
#include <iterator>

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

// The sliders work in these values and not in positions: the sixth stop of the speed slider reads
// and writes 10.
constexpr int kSpeeds[] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20};
constexpr int kWheelLines[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
// 900 - 70 k ms, slow to fast.
constexpr int kDblClick[] = {900, 830, 760, 690, 620, 550, 480, 410, 340, 270, 200};

RECT RectOf(HWND child, HWND parent) { return get_rect_in_parent(child, nullptr, parent); }

}  // namespace

BOOL CSysDlg::OnInitDialog() {
    LoadSkins();
    return TRUE;
}

// The thumb is handed over as a raw pointer into m_pThumb, so m_pThumb must be loaded before the
// first slider is made and must not be replaced while the sliders live.
bool CSysDlg::MakeSlider(CMSliderBar& s, const RECT& rc, int id, const int* values, int count) {
    if (!s.Create(this, rc, id, m_pThumb.get())) return false;
    s.SetTrack(m_pBkg.get(), rc, gVar.clrBarNr, gVar.clrBarOv);
    s.m_clrBk = gVar.clrBkg;
    s.SetValueTable(values, count);
    return true;
}

void CSysDlg::MakeLabel(CPngBtn& b, const RECT& rc) {
    b.Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, rc, m_hWnd, 0);
    b.m_clrTextNormal = b.m_clrTextOver = b.m_clrTextDown = gVar.clrTxtColor;
    // The label gets the piece of the page picture that lies under it, so its text seems to stand
    // on the page; without a picture it falls back to the flat background colour.
    b.m_pBkImage = crop_bitmap(m_pBkg.get(), rc.left, rc.top, rc.right, rc.bottom);
    if (!b.m_pBkImage) b.m_clrBk = gVar.clrBkg;
    if (gFont3) b.m_pFont = gFont3;
}

// Some labels are never created, such as the lift-off label of a three-step slider, so callers may
// pass one without a window.
void CSysDlg::SetLabel(CPngBtn& b, const std::string& text) {
    if (b.m_hWnd) b.SetText(text, 0, 0);
}

// Turns the index kept in the profile into the number shown for it. An index outside the table,
// which a profile may hold, gives an empty text.
std::string CSysDlg::DebounceText(int i) const {
    const ST_DEVVAR* v = Var();
    if (!v || i < 0 || i >= PROFILE_DEBOUNCE_ENTRIES) return {};
    return base::Format("%d", v->DebounceUI[i]);
}

// Like DebounceText, but from the sensor table: an entry of 2 reads "2 mm". Without a sensor table
// the text is empty.
std::string CSysDlg::LodText(int i) const {
    const ST_SENSORCFG* s = Sensor();
    if (!s || i < 0 || i >= PROFILE_LOD_ENTRIES) return {};
    return base::Format("%d mm", s->LodUI[i]);
}

void CSysDlg::LoadSkins() {
    const ST_SENSORCFG* sensor = Sensor();
    // A missing sensor table is reported but does not stop the page: the remaining controls are
    // still built, without any for lift-off.
    if (!sensor) base::ShowMessage(kNoSensorTableText, gVar.Title, MB_OK);
    m_pThumb = LoadThumb();
    const ST_DEVVAR* v = Var();

    // Puts a 13 x 13 box 10 below the slider's left end: for the speed slider at 150, 40 to 370,
    // 52 that is 150, 62 to 163, 75.
    auto check = [&](CPngBtn& b, const RECT& slider) {
        NewSmallPngButton3(&b, this, m_pBkg.get(), "Check_nr.png", "Check_nr.png", "Check_dn.png", TRUE, nullptr,
                           RECT{slider.left, slider.bottom + 10, slider.left + 13, slider.bottom + 23});
    };
    // The value label starts 5 right of the slider and stands out 4 above and below it. With to =
    // 23 the speed label covers 375, 36 to 393, 56.
    auto labelRight = [&](CPngBtn& b, const RECT& slider, int to) {
        MakeLabel(b, RECT{slider.right + 5, slider.top - 4, slider.right + to, slider.bottom + 4});
    };

    const RECT rcSpeed{150, 40, 370, 52};
    MakeSlider(m_sldSpeed, rcSpeed, SYS_SPEED_SLIDER_ID, kSpeeds, (int)std::size(kSpeeds));
    check(m_chkPrecision, rcSpeed);
    labelRight(m_lblSpeed, rcSpeed, 23);

    const RECT rcWheel{150, 105, 370, 117};
    MakeSlider(m_sldWheel, rcWheel, SYS_WHEEL_SLIDER_ID, kWheelLines, (int)std::size(kWheelLines));
    check(m_chkOnePage, rcWheel);
    labelRight(m_lblWheel, rcWheel, 23);

    if (NewSmallPngButton3(&m_cmbRate, this, m_pBkg.get(), "combo3_nr.png", "combo3_nr.png", "combo3_nr.png", FALSE,
                           nullptr, RECT{550, 37, 680, 58})) {
        m_cmbRate.m_clrBk = gVar.clrBkg;
        // Zero entries are unused places and are skipped. The text prints the hexadecimal digits
        // of the value, so a rate stored as 0x1000 is listed as "1000 Hz", while the item's value
        // stays 0x1000 for the profile.
        for (int i = 0; v && i < 4; ++i)
            if (v->RATE[i]) m_cmbRate.AddItem(0, v->RATE[i], base::Format("%x Hz", v->RATE[i]).c_str());
    }

    MakeSlider(m_sldDblClick, RECT{550, 105, 770, 117}, SYS_DBLCLICK_SLIDER_ID, kDblClick, (int)std::size(kDblClick));

    // These controls are hidden and not left out, so their windows exist and UIToProfile goes on
    // reading them. PaintOver has to test ShowSys as well, since a test for a window would still
    // draw their captions.
    if (v && !v->ShowSys)
        for (CWnd* w : std::initializer_list<CWnd*>{&m_sldSpeed, &m_sldWheel, &m_chkPrecision, &m_chkOnePage,
                                                    &m_lblSpeed, &m_lblWheel, &m_sldDblClick})
            if (w->m_hWnd) w->ShowWindow(SW_HIDE);

    // The top place of the right column: the debounce slider takes it when there is one and moves
    // the lift-off slider down to 105.
    int row = 40;
    if (v && v->Debounce != 0) {
        // The low byte holds the number of steps; the limit keeps the loop inside values and later
        // indexes inside DebounceUI.
        m_nDebounceSteps = std::min(v->Debounce & 0xFF, PROFILE_DEBOUNCE_ENTRIES);
        int values[PROFILE_DEBOUNCE_ENTRIES];
        // Each stop's value is its own index, so CurValue can go straight into nDebounceIndex and
        // DebounceText finds the text.
        for (int i = 0; i < m_nDebounceSteps; ++i) values[i] = i;
        const RECT rc{870, 40, 1090, 52};
        if (MakeSlider(m_sldDebounce, rc, SYS_DEBOUNCE_SLIDER_ID, values, m_nDebounceSteps))
            labelRight(m_lblDebounce, rc, 33);
        row = 105;
    }

    m_nLodSteps = sensor ? std::min(sensor->ShowLOD & 0xFF, PROFILE_LOD_ENTRIES) : 0;
    // Three or more steps get a slider, one or two a chooser, none no control. At most one of
    // HasLodSlider and HasLodChooser is therefore true.
    if (m_nLodSteps >= 3) {
        int values[PROFILE_LOD_ENTRIES];
        for (int i = 0; i < m_nLodSteps; ++i) values[i] = i;
        const RECT rc{870, row, 1090, row + 12};
        const int id = HasDebounceSlider() ? SYS_LOD_SLIDER_ID : SYS_DEBOUNCE_SLIDER_ID;
        // More than three steps show the current value in a label at the right. With exactly
        // three, PaintOver writes all three texts under the slider, so no label is made.
        if (MakeSlider(m_sldLod, rc, id, values, m_nLodSteps) && m_nLodSteps > 3) labelRight(m_lblLod, rc, 33);
    } else if (m_nLodSteps > 0) {
        if (NewSmallPngButton3(&m_cmbLod, this, m_pBkg.get(), "combo4_nr.png", "combo4_nr.png", "combo4_nr.png", FALSE,
                               nullptr, RECT{870, 102, 940, 123})) {
            m_cmbLod.m_clrBk = gVar.clrBkg;
            m_cmbLod.AddItem(0, 0, LodText(0).c_str());
            m_cmbLod.AddItem(0, 1, LodText(1).c_str());
        }
    }
}

// Not a pure display step: for the settings marked in SyncMask the device's current value replaces
// the one in the profile, so p may be changed.
void CSysDlg::ProfileToUI(ST_PROFILE* p) {
    if (!p || !m_hWnd) return;
    const ST_DEVVAR* v = Var();
    // Bit 0x1 stands for the polling rate, 0x2 for lift-off and 0x4 for debounce. A mask of 0x5
    // takes rate and debounce from the device and leaves lift-off as the profile has it. Without a
    // definition nothing is taken over.
    const int sync = v ? v->SyncMask : 0;
    if (m_chkPrecision.m_hWnd) m_chkPrecision.SetCheck(p->ms.bEnhancePrecision != 0);
    // A line count of -1 means a page at a time and is shown by the box.
    if (m_chkOnePage.m_hWnd) m_chkOnePage.SetCheck(p->ms.nWheelLines == -1);
    m_sldSpeed.SetPosByValue(p->ms.nMouseSpeed);
    m_sldWheel.SetPosByValue(p->ms.nWheelLines);
    m_sldDblClick.SetPosByValue(p->ms.nDblClickTime);
    SetLabel(m_lblSpeed, base::Format("%d", p->ms.nMouseSpeed));
    SetLabel(m_lblWheel, base::Format("%d", p->ms.nWheelLines));

    if ((sync & 0x1) && m_pDev) p->ms.nPollingRate = m_pDev->nCurHZ;
    if (m_cmbRate.m_hWnd) m_cmbRate.SelectValue(p->ms.nPollingRate);

    if (HasDebounceSlider()) {
        if ((sync & 0x4) && m_pDev) p->ms.nDebounceIndex = m_pDev->nCurDebounce;
        m_sldDebounce.SetPosByValue(p->ms.nDebounceIndex);
        SetLabel(m_lblDebounce, DebounceText(p->ms.nDebounceIndex));
    }

    // Unlike debounce, this is taken over even when the page has no lift-off control.
    if ((sync & 0x2) && m_pDev) p->ms.nLiftOffIndex = m_pDev->nCurLOD;
    if (HasLodSlider()) {
        m_sldLod.SetPosByValue(p->ms.nLiftOffIndex);
        SetLabel(m_lblLod, LodText(p->ms.nLiftOffIndex));
    } else if (HasLodChooser()) {
        m_cmbLod.SelectValue(p->ms.nLiftOffIndex);
    }
    Invalidate(FALSE);
}

// A control without a window or a chooser without a selection leaves its profile field as it was,
// so settings the device lacks keep their stored values.
void CSysDlg::UIToProfile(ST_PROFILE* p) const {
    if (!p) p = CurProfile();
    if (!p) return;
    if (m_cmbRate.m_nCurSel >= 0) p->ms.nPollingRate = m_cmbRate.m_nValue;
    if (m_sldSpeed.m_hWnd) p->ms.nMouseSpeed = m_sldSpeed.CurValue();
    if (m_sldDblClick.m_hWnd) p->ms.nDblClickTime = m_sldDblClick.CurValue();
    if (m_chkPrecision.m_hWnd) p->ms.bEnhancePrecision = m_chkPrecision.m_bChecked ? 1 : 0;
    // The checked box wins over the wheel slider. Once it is cleared, the slider's line count is
    // stored again.
    if (m_chkOnePage.m_hWnd && m_chkOnePage.m_bChecked)
        p->ms.nWheelLines = -1;
    else if (m_sldWheel.m_hWnd)
        p->ms.nWheelLines = m_sldWheel.CurValue();
    if (HasDebounceSlider()) p->ms.nDebounceIndex = m_sldDebounce.CurValue();
    if (HasLodSlider())
        p->ms.nLiftOffIndex = m_sldLod.CurValue();
    else if (HasLodChooser() && m_cmbLod.m_nCurSel >= 0)
        p->ms.nLiftOffIndex = m_cmbLod.m_nValue;
}

void CSysDlg::OnSlider(int id, int value, bool released) {
    // The slider is compared by the id it was given, since the lift-off slider carries
    // SYS_DEBOUNCE_SLIDER_ID on a page without a debounce slider. Testing for the constant alone
    // would confuse the two.
    const bool lod = HasLodSlider() && id == m_sldLod.m_nID;
    const bool debounce = !lod && HasDebounceSlider() && id == SYS_DEBOUNCE_SLIDER_ID;
    if (id == SYS_SPEED_SLIDER_ID)
        SetLabel(m_lblSpeed, base::Format("%d", value));
    else if (id == SYS_WHEEL_SLIDER_ID)
        SetLabel(m_lblWheel, base::Format("%d", value));
    else if (debounce)
        SetLabel(m_lblDebounce, DebounceText(value));
    else if (lod)
        SetLabel(m_lblLod, LodText(value));
    else if (id != SYS_DBLCLICK_SLIDER_ID)
        return;
    // While the thumb is being dragged just the label follows; the profile is written and the
    // change requested on release, so a drag causes one request and not one per step.
    if (!released) return;
    UIToProfile(nullptr);
    // Debounce and lift-off are settings of the mouse (2); speed, wheel and double-click belong to
    // the desktop pointer (8).
    start_apply(lod || debounce ? 2 : 8);
}

BOOL CSysDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const HWND from = (HWND)lParam;
    // Without a control handle the message goes to the base. The test also keeps the comparisons
    // below honest, because a control that was never made has a null m_hWnd.
    if (from) {
        DWORD code = 0;
        if (from == m_cmbRate.m_hWnd || from == m_cmbLod.m_hWnd) {
            code = 2;
        } else if (from == m_chkPrecision.m_hWnd || from == m_chkOnePage.m_hWnd) {
            CPngBtn& b = from == m_chkPrecision.m_hWnd ? m_chkPrecision : m_chkOnePage;
            // The box is toggled here and must be toggled before UIToProfile, which reads
            // m_bChecked.
            b.SetCheck(!b.m_bChecked);
            code = 8;
        }
        if (code) {
            close_popup_menu();
            UIToProfile(nullptr);
            start_apply(code);
            return TRUE;
        }
    }
    return CMouseSubPage::OnCommand(wParam, lParam);
}

// Captions are placed from the controls' present rectangles, so they follow the controls after
// ScaleLayout; just the gaps and text widths need the factor.
void CSysDlg::PaintOver(ui::MemCanvas& mem) {
    const ST_DEVVAR* v = Var();
    const float f = draw_factor();
    const int gap = scaled_by(10, f), width = scaled_by(130, f);
    // Right-aligned text ending gap before the control. At a factor of 1 the speed slider at 150,
    // 40 to 370, 52 gets its caption in 10, 32 to 140, 60.
    auto captionLeftOf = [&](const CWnd& w, const std::string& text) {
        if (!w.m_hWnd) return;
        const RECT r = RectOf(w.m_hWnd, m_hWnd);
        mem.DrawText(text, RECT{r.left - gap - width, r.top - 8, r.left - gap, r.bottom + 8},
                     DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    };
    auto captionRightOf = [&](const CWnd& w, const std::string& text) {
        if (!w.m_hWnd) return;
        const RECT r = RectOf(w.m_hWnd, m_hWnd);
        mem.DrawText(text, RECT{r.right + gap, r.top - 4, r.right + gap + scaled_by(200, f), r.bottom + 4},
                     DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    };
    if (!v || v->ShowSys) {
        captionLeftOf(m_sldSpeed, get_ui_text("tc_ms18"));
        captionLeftOf(m_sldWheel, get_ui_text("tc_ms20"));
        captionLeftOf(m_sldDblClick, get_ui_text("tc_ms22"));
        captionRightOf(m_chkPrecision, get_ui_text("tc_ms19"));
        captionRightOf(m_chkOnePage, get_ui_text("tc_ms21"));
    }
    captionLeftOf(m_cmbRate, get_ui_text("tc_ms13"));
    if (HasDebounceSlider()) captionLeftOf(m_sldDebounce, get_ui_text("tc_msg54"));
    if (HasLodChooser())
        captionLeftOf(m_cmbLod, "LOD");
    else if (HasLodSlider())
        captionLeftOf(m_sldLod, "LOD");
    // The three texts share the slider's width: from 870 to 1090 a third is 220 / 3 = 73, giving
    // 870 to 943, 943 to 1016 and 1016 to 1089. Left, centre and right alignment put them under
    // the first, middle and last stop.
    if (HasLodSlider() && m_nLodSteps == 3) {
        const RECT s = RectOf(m_sldLod.m_hWnd, m_hWnd);
        const int third = (s.right - s.left) / 3;
        HFONT old = gFont3 ? mem.SelectFont(gFont3) : nullptr;
        const UINT align[3] = {DT_LEFT, DT_CENTER, DT_RIGHT};
        for (int i = 0; i < 3; ++i)
            mem.DrawText(LodText(i),
                         RECT{s.left + third * i, s.bottom + scaled_by(6, f), s.left + third * (i + 1),
                              s.bottom + scaled_by(22, f)},
                         align[i] | DT_VCENTER | DT_SINGLELINE);
        if (gFont3) mem.SelectFont(old);
    }
}

// At scale level 0 the layout is already right. Sliders rescale themselves with the factor, while
// the other controls just have their window rectangle scaled.
void CSysDlg::ScaleLayout() {
    if (!gVar.nScaleLevel) return;
    for (CMSliderBar* s : {&m_sldSpeed, &m_sldWheel, &m_sldDblClick, &m_sldDebounce, &m_sldLod})
        if (s->m_hWnd) s->Rescale(gScaleFactor);
    for (CWnd* w : std::initializer_list<CWnd*>{&m_cmbRate, &m_cmbLod, &m_chkPrecision, &m_chkOnePage, &m_lblSpeed,
                                                &m_lblWheel, &m_lblDebounce, &m_lblLod})
        if (w->m_hWnd) scale_child_rect(w->m_hWnd, m_hWnd);
    Invalidate(FALSE);
}

LRESULT CSysDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    // Both slider messages carry the value in wParam and the slider's id in lParam; WM_SLIDER_DONE
    // marks the release.
    if (msg == WM_SLIDER_LIVE || msg == WM_SLIDER_DONE) {
        OnSlider((int)lParam, (int)wParam, msg == WM_SLIDER_DONE);
        return 0;
    }
    return CMouseSubPage::WindowProc(msg, wParam, lParam);
}
