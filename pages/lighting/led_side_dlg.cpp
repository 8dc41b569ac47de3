/*
 * Runs the keyboard's side-light page, whose edits go straight into the current profile with no
 * pending row. The first SetPageArea call that finds a window builds the controls. Choosing a list
 * item stores its index in the profile, and ShowSideEffect then copies that row of sideLed into
 * the controls. Slider releases, colour picks and option clicks go the other way: SaveToProfile
 * copies the controls into the row at the stored index, then start_apply is called with
 * LED_CODE_ROW. The stored index therefore has to match the row on show before a control is saved.
 */
#include "pages/lighting/led_side_dlg.h"

#include <algorithm>

#include "controls/key_filter.h"
#include "controls/key_functions.h"
#include "controls/menu_dlg.h"
#include "controls/page_drag.h"
#include "controls/skin_cache.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/message_ids.h"
#include "core/ui_text.h"
#include "pages/lighting/led_dlg.h"
#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "shell/fonts.h"
#include "shell/setting_kb_dlg.h"

namespace {

// Left and top of the background part that takes the masking colour; it runs from here to the
// right and bottom edges, just clear of the list, which ends at 218.
constexpr int kMaskLeft = 219, kMaskTop = 457;
const RECT kList{0, 30, 218, 630};
const RECT kLightSlider{250, 510, 450, 522};
const RECT kSpeedSlider{250, 562, 450, 574};
const RECT kColorBtn{295, 599, 319, 623};
constexpr POINT kOptionAt{334, 604};
constexpr POINT kSaveAt{1060, 431};
constexpr COLORREF kColorFrame = 0x969696;
constexpr int kItemH = 26;
constexpr int kTextIndent = 15;

// The value label sits 10 pixels right of its slider, 50 wide and 2 taller at both top and bottom:
// the brightness slider {250, 510, 450, 522} gives {460, 508, 510, 524}.
RECT LabelRect(const RECT& slider) {
    return RECT{slider.right + 10, slider.top - 2, slider.right + 60, slider.bottom + 2};
}

void Show(CWnd& w, bool on) {
    if (w.m_hWnd) w.ShowWindow(on ? SW_SHOW : SW_HIDE);
}
// Tests the control's own style bit, so the answer does not depend on whether the page around it
// is shown, as IsWindowVisible's would.
bool Visible(const CWnd& w) { return w.m_hWnd && (GetWindowStyle(w.m_hWnd) & WS_VISIBLE); }

}  // namespace

// Reset in the body, the picture goes while the page and the background it was created with still
// exist.
CLedKBSideDlg::~CLedKBSideDlg() { m_pKbPicture.reset(); }

// Null when there is no host or it is another kind of window; callers have to check.
CSettingKBDlg* CLedKBSideDlg::Host() const { return dynamic_cast<CSettingKBDlg*>(m_pHost); }

ST_PROFILE* CLedKBSideDlg::CurProfile() const {
    CSettingKBDlg* h = Host();
    return h ? h->GetCurProfile() : nullptr;
}

void CLedKBSideDlg::SetPageArea(const RECT& area, const ui::Bitmap* background) {
    CHostedPage<ISideLightPage>::SetPageArea(area, background);
    if (m_bControls || !m_hWnd) return;
    // Set before the build, so later calls only pass the new area and background to the base
    // class.
    m_bControls = true;
    InitControls();
}

void CLedKBSideDlg::InitControls() {
    CSettingKBDlg* host = Host();
    const ST_DEVVAR* v = host && host->m_pDev ? host->m_pDev->pVar.get() : nullptr;
    const int pageW = m_rcPage.right - m_rcPage.left;
    ui::Bitmap thumb = shared_skin_bitmap(szAppDir + "skins/slider.png");
    if (thumb.Width() > 0) m_pThumb = std::make_unique<ui::Bitmap>(std::move(thumb));
    // A masking colour with alpha 0 means no mask. Otherwise m_pOwnBkg owns the masked copy and
    // m_pPageBkg only points to it, so the copy has to live as long as the page draws. This comes
    // before the controls are made, as they take their background from the same pointer.
    if (m_pPageBkg && ui::ArgbA(masking_color()) != 0) {
        m_pOwnBkg = overlay_bitmap_rect(m_pPageBkg, masking_color(), kMaskLeft, kMaskTop, m_pPageBkg->Width(),
                                        m_pPageBkg->Height());
        if (m_pOwnBkg) m_pPageBkg = m_pOwnBkg.get();
    }
    const ui::Bitmap* bkg = m_pPageBkg;

    m_tree.CreateEx(m_hWnd, IDC_SIDE_EFFECT_TREE, bkg, {}, {}, kList, kList);
    m_tree.m_bEmptyClick = 0;
    m_tree.m_bReserveIcon = 0;
    m_tree.m_nItemH = kItemH;
    m_tree.SetItemHeight(kItemH);
    m_tree.m_clrText = gVar.clrTxtColor;
    m_tree.m_clrTextSel = gVar.clrListBoxTextDn;
    m_tree.m_clrSel = ui::ArgbFromColorref(gVar.clrListBoxBkgItem);
    m_tree.SetRowFont(gFont2);
    m_tree.CreateScrollBars(gVar.clrThumb, gVar.clrBkg);
    FillList();

    if (NewSmallPngButton3(&m_btnSave, this, bkg, "save_nr.png", "save_ov.png", "save_ov.png", FALSE, nullptr,
                           RECT{kSaveAt.x, kSaveAt.y, 0, 0}))
        m_btnSave.SetTooltip(get_ui_text("tc_apply"));
    m_pKbPicture = create_light_picture(host, this, bkg, nullptr, nullptr);

    // The texts passed in are only starting values; ShowSideEffect replaces them with the row's
    // numbers.
    auto label = [&](CPngBtn& b, const RECT& slider, const char* text) {
        const RECT r = LabelRect(slider);
        b.Create(text, WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, r, m_hWnd, 0);
        b.m_clrTextNormal = gVar.clrBtnTxtNr;
        b.m_clrTextOver = gVar.clrBtnTxtOv;
        b.m_clrTextDown = gVar.clrBtnTxtDn;
        if (bkg) b.m_pBkImage = crop_bitmap(bkg, r.left, r.top, r.right, r.bottom);
        // The page font, which grows with the level (the button's own font keeps one size above 0).
        if (gFont2) b.m_pFont = gFont2;
        b.SetText(text, 0, 0);
    };
    auto slider = [&](CMSliderBar& s, const RECT& rc, int id, int steps) {
        if (!s.Create(this, rc, id, m_pThumb.get())) return;
        s.SetTrack(bkg, rc, gVar.clrBarNr, gVar.clrBarOv);
        s.m_clrBk = gVar.clrBkg;
        // Positions count from 0, so 5 steps give the range 0 to 4; a count of 0 or less is taken
        // as 1 and gives 0 to 0.
        s.SetRange(0, std::max(steps, 1) - 1);
    };
    slider(m_sliderLight, kLightSlider, IDC_LED_LIGHT_SLIDER, v ? v->SideLightNum : 5);
    label(m_lblLight, kLightSlider, "50%");
    slider(m_sliderSpeed, kSpeedSlider, IDC_LED_SPEED_SLIDER, SIDE_SPEED_STEPS);
    label(m_lblSpeed, kSpeedSlider, "5");

    m_btnColor.Create(m_hWnd, kColorBtn);
    m_btnColor.m_clrFrame = kColorFrame;
    NewSmallPngButton3(&m_chkOption, this, bkg, "Check_nr.png", "Check_nr.png", "Check_dn.png", TRUE, nullptr,
                       RECT{kOptionAt.x, kOptionAt.y, 0, 0});
    // Placed from the page's right edge, 465 wide with a margin of 20: a page 1100 wide puts it
    // from 615 to 1080.
    const RECT rcPanel{pageW - 485, 490, pageW - 20, 620};
    if (m_panel.CreateEx(0, "", WS_CHILD | WS_VISIBLE, rcPanel, m_hWnd, 0)) {
        m_panel.SetBkBitmap(bkg, rcPanel);
        m_panel.CreateControls();
    }
}

void CLedKBSideDlg::FillList() {
    if (!m_tree.m_hWnd) return;
    m_tree.DeleteAllItems();
    for (int i = 0; i < KB_SIDE_ROWS; ++i) {
        // Text names count from 1 and row keys from 0, so tc_kb_side_led1 becomes key 0, the index
        // into sideLed and SideLedOpt. The first empty text ends the list, which keeps the keys
        // without gaps.
        const std::string name = get_ui_text(base::Format("tc_kb_side_led%d", i + 1));
        if (name.empty()) break;
        m_tree.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, name, i, 0, kTextIndent);
    }
}

void CLedKBSideDlg::SetUIText() {
    if (m_btnSave.m_hWnd) m_btnSave.SetTooltip(get_ui_text("tc_apply"));
    FillList();
    // Refilling deleted the old items, so the profile's effect is selected again by its key.
    if (ST_PROFILE* p = CurProfile()) m_tree.SelectByKey((int32_t)p->kb.nSideLedIndex);
    if (m_hWnd) Invalidate(FALSE);
}

void CLedKBSideDlg::ScaleLayout() {
    if (gVar.nScaleLevel == 0) return;
    for (CWnd* w : std::initializer_list<CWnd*>{&m_tree, &m_lblLight, &m_lblSpeed, &m_chkOption, &m_btnColor,
                                                &m_btnSave, &m_panel})
        if (w->m_hWnd) scale_child_rect(w->m_hWnd, m_hWnd);
    // Scaled in place, so a second call would scale the title area again.
    scale_rect(m_rcTitle);
    m_tree.ScaleForDpi();
    for (CMSliderBar* s : {&m_sliderLight, &m_sliderSpeed})
        if (s->m_hWnd) s->Rescale(gScaleFactor);
    if (m_panel.m_hWnd) m_panel.ScaleForDpi();
    if (m_pKbPicture) {
        scale_child_rect(m_pKbPicture->Wnd()->m_hWnd, m_hWnd);
        m_pKbPicture->ScaleLayout();
    }
    Invalidate(FALSE);
}

void CLedKBSideDlg::ShowSideEffect(int index) {
    CSettingKBDlg* host = Host();
    ST_PROFILE* p = CurProfile();
    // A profile can only come from a host, so host needs no check of its own once p is set.
    if (!p || !host->m_pDev || !host->m_pDev->pVar) return;
    if (index < 0 || index >= KB_SIDE_ROWS) return;
    m_nShownEffect = index;
    // The device definition decides which controls this effect shows; the profile row supplies
    // their values.
    const ST_LEDOPT& d = host->m_pDev->pVar->SideLedOpt[index];
    Show(m_sliderLight, d.bShowLight != 0);
    Show(m_lblLight, d.bShowLight != 0);
    Show(m_sliderSpeed, d.bShowSpeed != 0);
    Show(m_lblSpeed, d.bShowSpeed != 0);
    Show(m_chkOption, d.bShowOption != 0);
    Show(m_btnColor, d.nColor != 0);
    Show(m_panel, d.nColor != 0);
    // Hidden controls are loaded too. SaveToProfile reads them all without asking what is visible,
    // so a value left from the previous effect would otherwise be written into this row.
    const ST_LEDPARAM& row = p->kb.sideLed[index];
    if (m_sliderSpeed.m_hWnd) m_sliderSpeed.SetPosByValue(row.nSpeed);
    if (m_sliderLight.m_hWnd) m_sliderLight.SetPosByValue(row.nLight);
    if (m_chkOption.m_hWnd) m_chkOption.SetCheck(row.bOption != 0);
    m_btnColor.m_clrColor = row.clr[0];
    if (m_btnColor.m_hWnd) m_btnColor.Invalidate(FALSE);
    if (m_panel.m_hWnd) m_panel.SetColor(row.clr[0], COLOR_MOVE_SLIDERS | COLOR_WRITE_EDITS);
    if (m_lblLight.m_hWnd) m_lblLight.SetText(base::Format("%d", row.nLight), 0, 0);
    if (m_lblSpeed.m_hWnd) m_lblSpeed.SetText(base::Format("%d", row.nSpeed), 0, 0);
    if (m_hWnd) Invalidate(FALSE);
}

// The target row comes from the profile's index and the argument is unused. An index outside the
// table writes nothing, and of the row's colours only the first is changed.
void CLedKBSideDlg::SaveToProfile(ST_PROFILE*) {
    ST_PROFILE* p = CurProfile();
    if (!p || p->kb.nSideLedIndex >= (DWORD)KB_SIDE_ROWS) return;
    ST_LEDPARAM& row = p->kb.sideLed[p->kb.nSideLedIndex];
    if (m_sliderLight.m_hWnd) row.nLight = (BYTE)m_sliderLight.CurValue();
    if (m_sliderSpeed.m_hWnd) row.nSpeed = (BYTE)m_sliderSpeed.CurValue();
    row.clr[0] = m_btnColor.m_clrColor;
    row.bOption = m_chkOption.m_bChecked ? 1 : 0;
}

void CLedKBSideDlg::OnEffectSelected(HTREEITEM item) {
    close_popup_menu();
    // A notice without an item (no selection) changes nothing.
    const ST_TREEITEM* r = item ? m_tree.FindRecord(item) : nullptr;
    ST_PROFILE* p = CurProfile();
    if (!r || !p || r->key < 0 || r->key >= KB_SIDE_ROWS) return;
    // The index is stored before the row is shown, so later edits land in the new row. Nothing is
    // saved here, because the row already holds its own values.
    p->kb.nSideLedIndex = (DWORD)r->key;
    ShowSideEffect(r->key);
    start_apply(LED_CODE_ROW);
}

// While the thumb moves only the label follows; the profile and the device wait for the release.
void CLedKBSideDlg::OnSliderMoving(int id, int value) {
    if (id == IDC_LED_LIGHT_SLIDER && m_lblLight.m_hWnd) m_lblLight.SetText(base::Format("%d", value), 0, 0);
    if (id == IDC_LED_SPEED_SLIDER && m_lblSpeed.m_hWnd) m_lblSpeed.SetText(base::Format("%d", value), 0, 0);
}

void CLedKBSideDlg::OnSliderReleased(int id, int value) {
    OnSliderMoving(id, value);
    if (id != IDC_LED_LIGHT_SLIDER && id != IDC_LED_SPEED_SLIDER) return;
    SaveToProfile(nullptr);
    start_apply(LED_CODE_ROW);
}

void CLedKBSideDlg::OnColorPicked(COLORREF color) {
    m_btnColor.m_clrColor = color;
    if (m_btnColor.m_hWnd) m_btnColor.Invalidate(FALSE);
    // A picked colour switches the option off, and this has to precede the save so that the row
    // gets bOption 0 along with the colour.
    if (m_chkOption.m_bChecked) m_chkOption.SetCheck(FALSE);
    SaveToProfile(nullptr);
    start_apply(LED_CODE_ROW);
}

void CLedKBSideDlg::OnOptionClicked() {
    if (!m_chkOption.m_hWnd) return;
    // The page flips the check itself, before SaveToProfile reads it.
    m_chkOption.SetCheck(!m_chkOption.m_bChecked);
    close_popup_menu();
    SaveToProfile(nullptr);
    start_apply(LED_CODE_ROW);
}

void CLedKBSideDlg::OnSave() {
    CSettingKBDlg* host = Host();
    if (!host || !host->m_pDev) return;
    if (host->m_pMusicDlg) {
        host->m_pMusicDlg->StartMusic(0);
        // Holds the calling thread for 100 ms between the StartMusic(0) call and the apply.
        base::GetClock().SleepUs(100000);
    }
    // Always the progress bar, never the rotating wait window.
    std::shared_ptr<CHidDev> dev = host->m_pDev->pHidDev;
    // The local shared_ptr keeps the device object alive for the length of this call.
    if (dev) start_apply_with_progress(dev.get(), LED_CODE_ROW, true);
}

BOOL CLedKBSideDlg::PreTranslateMessage(MSG* msg) { return dialog_page_key_filter(this, msg); }

BOOL CLedKBSideDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const HWND from = (HWND)lParam;
    // Without a control handle the command comes from a menu or an accelerator and goes to the
    // base class; notices from other controls end here.
    if (!from) return CDialog::OnCommand(wParam, lParam);
    if (from == m_btnSave.m_hWnd)
        OnSave();
    else if (from == m_chkOption.m_hWnd)
        OnOptionClicked();
    return TRUE;
}

void CLedKBSideDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    // Gives the picture its background and lighting image again before the page is drawn.
    if (CSettingKBDlg* host = Host(); host && m_pKbPicture)
        m_pKbPicture->RestoreBackground(m_pPageBkg, host->LedImage());
    ui::MemCanvas mem(std::max<LONG>(c.right, 1), std::max<LONG>(c.bottom, 1));
    const float f = draw_factor();
    // Has to come before the texts below, since it leaves the canvas with the text colour and
    // transparent mode they use.
    paint_effect_page_base(mem, m_hWnd, m_pPageBkg, kList.right, m_sliderLight, m_sliderSpeed, m_chkOption);
    const UINT left = DT_LEFT | DT_VCENTER | DT_SINGLELINE;
    // Positions are read from the live windows, so captions follow the controls after ScaleLayout
    // has moved them.
    auto rectOf = [this](const CWnd& w) { return get_rect_in_parent(w.m_hWnd, nullptr, m_hWnd); };
    if (Visible(m_btnColor)) {
        const RECT r = rectOf(m_btnColor);
        // The caption ends 8 pixels left of the colour button: with the button at its unscaled 295
        // it spans 215 to 287, aligned right.
        mem.DrawText(get_ui_text("tc_msg24"), RECT{r.left - 80, r.top, r.left - 8, r.bottom},
                     DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    }
    CSettingKBDlg* host = Host();
    if ((gVar.ShowDevNameInPage & 1) && host && host->m_pDev) {
        mem.DrawText(host->m_pDev->szName, m_rcTitle, left);
        if (host->m_pKbIcon && !host->m_pKbIcon->IsEmpty()) {
            // The icon grows with the level, as the distances do.
            const ui::Bitmap& ico = *host->m_pKbIcon;
            const int w = scaled_by(ico.Width(), f), h = scaled_by(ico.Height(), f);
            // The icon's right edge lies 6 scaled pixels left of the title: at factor 1, a 20 wide
            // icon starts 26 pixels before it.
            const int x = m_rcTitle.left - scaled_by(6, f) - w, y = m_rcTitle.top + scaled_by(6, f);
            mem.DrawBitmap(ico, RECT{x, y, x + w, y + h}, RECT{0, 0, ico.Width(), ico.Height()});
        }
    }
    if (host) draw_page_heading(mem, *host, get_ui_text("tc_kb_side1"));
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CLedKBSideDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
            // Reports the background as erased, because Paint covers the whole client area from
            // its memory canvas; erasing first would flicker.
            return 1;
        case WM_TREE_CLICK:
            if (wParam == IDC_SIDE_EFFECT_TREE) OnEffectSelected((HTREEITEM)lParam);
            return 0;
        case WM_SLIDER_LIVE:
            // Slider messages carry the value in wParam and the control id in the low word of
            // lParam.
            OnSliderMoving(LOWORD(lParam), (int)wParam);
            return 0;
        case WM_SLIDER_DONE:
            OnSliderReleased(LOWORD(lParam), (int)wParam);
            return 0;
        case WM_COLORPANEL_COLOR:
            OnColorPicked((COLORREF)wParam);
            return 0;
        case WM_COLORPANEL_ENTER:
            // Enter ends the typing of the number: it is applied, and the keys stay in the field.
            flush_typed_apply();
            return 0;
        case WM_LBUTTONDOWN:
            drag_main_window(this, lParam);
            return 0;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}
