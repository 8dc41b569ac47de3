/*
 * Builds and runs the page where a lighting effect is chosen and tuned beside a keyboard picture
 * that previews it. SetPageArea creates the controls once the window exists, and LoadFromProfile
 * then selects the stored effect. Control notices enter through WindowProc and OnCommand; for an
 * ordinary effect the handlers put the control values into the profile's row, or into m_pending
 * while gVar.ApplyNow is off, before they start the apply and the preview. A pending row reaches
 * the profile in OnSave. m_clrCur is the one current colour behind button, panel, swatches and key
 * painting. The device's per-key effect goes its own way, with sets of key colours instead of a
 * row.
 */
#include "pages/lighting/led_dlg.h"

#include <algorithm>
#include <cstring>

#include "controls/key_functions.h"
#include "controls/menu_dlg.h"
#include "controls/page_drag.h"
#include "controls/skin_cache.h"
#include "controls/skin_list.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/message_ids.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "core/xml.h"
#include "pages/lighting/effect_preview.h"
#include "pages/lighting/effect_units.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/ui/input.h"
#include "shell/fonts.h"
#include "shell/setting_kb_dlg.h"

namespace {

constexpr int kMaskTop = 457;  // the masked and lined part of the page starts here
const RECT kLightSlider{250, 510, 450, 522};
const RECT kSpeedSlider{250, 562, 450, 574};
const RECT kColorBtn{295, 599, 319, 623};
constexpr POINT kOptionAt{334, 604};
constexpr POINT kSetAt{250, 545};
constexpr POINT kSaveAt{1060, 431};
constexpr COLORREF kColorFrame = 0x969696;
constexpr COLORREF kStoreFill = 0x3C3A37;

// The label of a slider: right of it, 10 pixels away, 50 wide.
RECT LabelRect(const RECT& slider) {
    // It is also two pixels taller at the top and bottom: the light slider {250, 510, 450, 522}
    // gives the label {460, 508, 510, 524}.
    return RECT{slider.right + 10, slider.top - 2, slider.right + 60, slider.bottom + 2};
}

// A control that was not created is passed over, so ShowEffect can switch its controls without
// testing them one by one.
void Show(CWnd& w, bool on) {
    if (w.m_hWnd) w.ShowWindow(on ? SW_SHOW : SW_HIDE);
}
// Reads the control's own style bit. Unlike IsWindowVisible it stays true while the page itself is
// hidden, so it tells which controls the current effect uses.
bool Visible(const CWnd& w) { return w.m_hWnd && (GetWindowStyle(w.m_hWnd) & WS_VISIBLE); }

// The header-only block: no effect, no timer.
const ST_EFFECT kNoEffect{};

}  // namespace

// Gives null when the device has no definition, the LED image is missing or the picture cannot be
// created. area and captionX are written on success alone, so the caller must give them a starting
// value.
std::unique_ptr<IKbPicture> create_light_picture(CSettingKBDlg* host, CWnd* page, const ui::Bitmap* bkg, RECT* area,
                                                 int* captionX) {
    const ST_DEVVAR* v = host && host->m_pDev ? host->m_pDev->pVar.get() : nullptr;
    if (!v) return nullptr;
    const ui::Bitmap* img = host->LedImage();
    if (!img) return nullptr;
    const POINT at = v->ptKB;
    const RECT rc{at.x, at.y, at.x + img->Width(), at.y + img->Height()};
    std::unique_ptr<IKbPicture> picture = create_kb_picture(host, page, bkg, img, rc.left, rc.top, rc.right, rc.bottom);
    if (!picture) return nullptr;
    if (area) *area = rc;
    // The picture's settings are changed in a copy, which takes effect when Setup hands it back
    // below.
    auto setup = std::make_unique<ST_KBPICTURE_SETUP>(picture->Settings());
    setup->nMode = KB_PICTURE_LIGHT;
    const DWORD level = v->KbDrawType == 1 ? 255 : 170;
    // Searches for the left edge of the leftmost key that has a width. 65536 lies beyond any real
    // edge; if it is still there afterwards no key has a width, and the caption starts at the
    // picture's own left edge. With the picture at 300 and its leftmost key at 12, captionX
    // becomes 312.
    LONG left = 65536;
    for (int i = 0; i < KB_MAX_KEYS; ++i) {
        setup->keys[i].nBright = level;
        const RECT& r = setup->keys[i].rc;
        if (r.right - r.left > 0) left = std::min(left, r.left);
    }
    if (captionX) *captionX = rc.left + (left == 65536 ? 0 : left);
    // The draw type is forced to 0 here, but the brightness above was already chosen from the
    // definition's own type and stays as it is.
    if (gVar.ImgKey) {
        setup->KbDrawType = 0;
        // Has to run before the find_function_icon lookups at the end. Other non-zero ImgKey
        // values look icons up without building the table here.
        if (gVar.ImgKey == 1) build_function_icon_table();
    }
    picture->Setup(*setup);
    picture->SetMode(KB_PICTURE_LIGHT);
    if (gVar.ImgKey)
        for (int i = 0; i < std::min(v->nKeyNum, KB_MAX_KEYS); ++i)
            picture->SetKeyIcon(i, find_function_icon(v->stKeyInfo[0][i]));
    return picture;
}

// Positions come from the live control windows, so the captions follow the controls after scaling,
// and a hidden control gets no caption. On return mem still has the page font, the text colour and
// the transparent mode selected; Paint draws its own texts with them.
void paint_effect_page_base(ui::MemCanvas& mem, HWND page, const ui::Bitmap* bkg, int lineX, const CWnd& light,
                            const CWnd& speed, const CWnd& option) {
    RECT c;
    ::GetClientRect(page, &c);
    // The plain colour is laid down first, because the background bitmap may be null or empty and
    // would then leave the canvas unpainted.
    mem.FillSolidRect(c, gVar.clrBkg);
    if (bkg && !bkg->IsEmpty()) mem.DrawBitmap(*bkg, c, RECT{0, 0, bkg->Width(), bkg->Height()});
    const float f = draw_factor();
    if (gVar.DrawLine) {
        // lineX and kMaskTop are unscaled page coordinates, unlike the window rectangles read
        // below, so they are scaled here.
        const int x = scaled_by(lineX, f), y = scaled_by(kMaskTop, f);
        mem.Line(x, 0, x, c.bottom, gVar.clrLine, 1);
        mem.Line(x, y, c.right, y, gVar.clrLine, 1);
    }
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrTxtColor);
    // The page font, which grows with the scale level (the page's own texts follow in it too).
    if (gFont2) mem.SelectFont(gFont2);
    const UINT left = DT_LEFT | DT_VCENTER | DT_SINGLELINE;
    auto rectOf = [page](const CWnd& w) { return get_rect_in_parent(w.m_hWnd, nullptr, page); };
    // The captions' distances grow with the level, as their font does.
    const auto s = [f](int v) { return scaled_by(v, f); };
    if (Visible(light)) {
        const RECT r = rectOf(light);
        mem.DrawText(get_ui_text("tc_msg22"), RECT{r.left, r.top - s(22), r.right + s(100), r.top - s(4)}, left);
    }
    if (Visible(speed)) {
        const RECT r = rectOf(speed);
        mem.DrawText(get_ui_text("tc_msg23"), RECT{r.left, r.top - s(22), r.right + s(100), r.top - s(4)}, left);
    }
    if (Visible(option)) {
        const RECT r = rectOf(option);
        mem.DrawText(get_ui_text("tc_msg25"), RECT{r.right + s(6), r.top - s(4), r.right + s(156), r.bottom + s(4)},
                     left);
    }
}

// Draws in the host's heading and icon rectangles, so the caller's canvas must share their
// coordinates.
void draw_page_heading(ui::MemCanvas& mem, const CSettingDlg& host, const std::string& title) {
    HFONT old = mem.SelectFont(gFont1);
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrTxtColor);
    RECT heading = host.m_rcHeading;
    mem.DrawText(title, &heading, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
    // The former font goes back in, so that texts drawn after the heading keep the page font.
    mem.SelectFont(old);
    if (host.m_pIcon) {
        const float* ic = host.m_rcIcon;
        const ui::Bitmap& icon = *host.m_pIcon;
        // m_rcIcon holds x, y, width and height. A width or height that is not above 0 is replaced
        // by the bitmap's own, each independently of the other.
        const int w = ic[2] > 0 ? (int)ic[2] : icon.Width(), h = ic[3] > 0 ? (int)ic[3] : icon.Height();
        mem.DrawBitmap(icon, RECT{(int)ic[0], (int)ic[1], (int)ic[0] + w, (int)ic[1] + h},
                       RECT{0, 0, icon.Width(), icon.Height()});
    }
}

// The swatches are white until LoadFromProfile copies the custom colours of gSetting into them.
CLedDlg::CLedDlg(CWnd* host) : m_pHost(host) { std::fill(std::begin(m_clrSwatch), std::end(m_clrSwatch), 0xFFFFFF); }

CLedDlg::~CLedDlg() {
    // The picture is a child window of the page: it goes first.
    m_pKbPicture.reset();
}

// Null when the page was given no host or one of another dialog class, so callers have to test the
// result.
CSettingKBDlg* CLedDlg::Host() const { return dynamic_cast<CSettingKBDlg*>(m_pHost); }

// Asked of the host at each use instead of being kept, so a handler writes to the profile that is
// current at that moment.
ST_PROFILE* CLedDlg::CurProfile() const {
    CSettingKBDlg* h = Host();
    return h ? h->GetCurProfile() : nullptr;
}

const ST_DEVVAR* CLedDlg::Definition() const {
    CSettingKBDlg* h = Host();
    return h && h->m_pDev ? h->m_pDev->pVar.get() : nullptr;
}

// A DuduvavIndex of 0xFF means that the device has no such effect. A negative index, as
// SelectedEffect gives without a selection, is answered with false.
bool CLedDlg::IsPerKeyEffect(int a) const {
    const ST_DEVVAR* v = Definition();
    return v && a >= 0 && v->DuduvavIndex != 0xFF && a == v->DuduvavIndex;
}

// The result is the effect index stored as the row's key, not the row's position; the two differ
// once LedMask hides an effect. Without a list or a selection it is -1.
int CLedDlg::SelectedEffect() const {
    if (!m_tree.m_hWnd || !m_tree.GetSelectedItem()) return -1;
    return m_tree.GetSelectedKey();
}

// ---------------------------------------------------------------------------------------------
// Creation

void CLedDlg::SetPageArea(const RECT& area, const ui::Bitmap* background) {
    CHostedPage<ILightPage>::SetPageArea(area, background);
    // Creation happens once, at the first call that finds a window. Later calls pass the area to
    // the base class and leave the existing controls where they are.
    if (m_bControls || !m_hWnd) return;
    m_bControls = true;
    InitControls();
}

// Places the controls at unscaled coordinates, which ScaleLayout adjusts afterwards. The
// background has to be settled first, because the list, labels, sliders and panel are all given it
// or a piece of it.
void CLedDlg::InitControls() {
    CSettingKBDlg* host = Host();
    const ST_DEVVAR* v = Definition();
    const int pageW = m_rcPage.right - m_rcPage.left, pageH = m_rcPage.bottom - m_rcPage.top;

    // The sliders receive a bare pointer to the thumb, so a member owns the bitmap. If the image
    // cannot be loaded, m_pThumb stays null.
    ui::Bitmap thumb = shared_skin_bitmap(szAppDir + "skins/slider.png");
    if (thumb.Width() > 0) m_pThumb = std::make_unique<ui::Bitmap>(std::move(thumb));
    // The host's bitmap must be remembered before OwnBackground runs, which falls back to it, and
    // before m_pPageBkg is pointed at the page's own copy.
    m_pHostBkg = m_pPageBkg;
    if (ui::Bitmap own = OwnBackground(); !own.IsEmpty()) m_pOwnBkg = std::make_unique<ui::Bitmap>(std::move(own));
    if (m_pOwnBkg) m_pPageBkg = m_pOwnBkg.get();
    const ui::Bitmap* bkg = m_pPageBkg;

    // The effect list; empty clicks never reach the page.
    const RECT rcList{0, 30, gVar.ProListW, pageH};
    // Kept because RestoreBackground needs the same rectangle to hand the list its background
    // again; m_rcPanel serves the colour panel in the same way.
    m_rcTree = rcList;
    m_tree.CreateEx(m_hWnd, IDC_LED_EFFECT_TREE, bkg, {}, {}, rcList, rcList);
    m_tree.m_bEmptyClick = 0;
    m_tree.m_bReserveIcon = 0;
    m_tree.m_nItemH = gVar.ItemH ? gVar.ItemH : 20;
    m_tree.SetItemHeight(m_tree.m_nItemH);
    m_tree.m_clrText = gVar.clrTxtColor;
    m_tree.m_clrTextSel = gVar.clrListBoxTextDn;
    m_tree.m_clrSel = ui::ArgbFromColorref(gVar.clrListBoxBkgItem);
    m_tree.SetRowFont(gFont2);
    m_tree.CreateScrollBars(gVar.clrThumb, gVar.clrBkg);
    LoadEffectNames();
    FillList();

    if (NewSmallPngButton3(&m_btnSave, this, bkg, "save_nr.png", "save_ov.png", "save_ov.png", FALSE, nullptr,
                           RECT{kSaveAt.x, kSaveAt.y, 0, 0}))
        m_btnSave.SetTooltip(get_ui_text("tc_apply"));

    // The keyboard picture in lighting mode.
    if (!m_pKbPicture) m_pKbPicture = create_light_picture(host, this, bkg, &m_rcKbArea, &m_nCaptionX);

    // Sliders with their labels.
    auto label = [&](CPngBtn& b, const RECT& slider, const char* text) {
        b.Create(text, WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, LabelRect(slider), m_hWnd, 0);
        b.m_clrTextNormal = gVar.clrBtnTxtNr;
        b.m_clrTextOver = gVar.clrBtnTxtOv;
        b.m_clrTextDown = gVar.clrBtnTxtDn;
        const RECT r = LabelRect(slider);
        // The label gets the piece of the page background that lies under it, so it blends in with
        // its surroundings.
        if (bkg) b.m_pBkImage = crop_bitmap(bkg, r.left, r.top, r.right, r.bottom);
        // The page font, which grows with the level (the button's own font keeps one size above 0).
        if (gFont2) b.m_pFont = gFont2;
        b.SetText(text, 0, 0);
    };
    auto slider = [&](CMSliderBar& s, const RECT& rc, int id, int steps) {
        if (!s.Create(this, rc, id, m_pThumb.get())) return;
        s.SetTrack(bkg, rc, gVar.clrBarNr, gVar.clrBarOv);
        s.m_clrBk = gVar.clrBkg;
        // Slider values are step indexes into the definition's Light and Speed tables, not the
        // numbers shown. Five steps give the range 0 to 4; a count of 0 or less is raised to 1 and
        // gives 0 to 0.
        s.SetRange(0, std::max(steps, 1) - 1);
    };
    slider(m_sliderLight, kLightSlider, IDC_LED_LIGHT_SLIDER, v ? v->nLightNum : 1);
    // Both label texts are placeholders until ShowLabel writes the table value of the effect's
    // step.
    label(m_lblLight, kLightSlider, "50%");
    slider(m_sliderSpeed, kSpeedSlider, IDC_LED_SPEED_SLIDER, v ? v->nSpeedNum : 1);
    label(m_lblSpeed, kSpeedSlider, "5");

    m_btnColor.Create(m_hWnd, kColorBtn);
    m_btnColor.m_clrFrame = kColorFrame;
    m_btnColor.m_clrColor = m_clrCur;
    NewSmallPngButton3(&m_chkOption, this, bkg, "Check_nr.png", "Check_nr.png", "Check_dn.png", TRUE, nullptr,
                       RECT{kOptionAt.x, kOptionAt.y, 0, 0});

    // The colour panel and the swatches.
    const RECT rcPanel{pageW - 605, 490, pageW - 140, 620};
    m_rcPanel = rcPanel;
    if (m_panel.CreateEx(0, "", WS_CHILD | WS_VISIBLE, rcPanel, m_hWnd, 0)) {
        m_panel.SetBkBitmap(bkg, rcPanel);
        m_panel.CreateControls();
    }
    for (int i = 0; i < LED_SWATCHES; ++i) {
        // Five swatches to a row, 23 pixels apart, with rows 29 apart. Swatch 7 is column 2 of row
        // 1, so x is pageW - 130 + 46 = pageW - 84 and y is 518 + 29 = 547.
        const int x = pageW - 130 + (i % 5) * 23, y = 518 + (i / 5) * 29;
        m_rcSwatch[i] = RECT{x, y, x + 20, y + 20};
    }
    // The store button spans the swatch rows, so that its text fits at every scale level.
    const RECT rcStore{pageW - 130, 577, m_rcSwatch[4].right, 597};
    m_btnStore.Create(get_ui_text("tc_msg15").c_str(), WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, rcStore, m_hWnd, 0);
    m_btnStore.m_clrBk = kStoreFill;
    if (gFont2) m_btnStore.m_pFont = gFont2;
    m_btnStore.m_clrTextNormal = gVar.clrBtnTxtNr;
    m_btnStore.m_clrTextOver = gVar.clrBtnTxtOv;
    m_btnStore.m_clrTextDown = gVar.clrBtnTxtDn;
    m_btnStore.SetText(get_ui_text("tc_msg15"), 0, 0);

    // The colour-set chooser, in the speed slider's place.
    if (NewSmallPngButton3(&m_cmbSet, this, bkg, "combo2_nr.png", "combo2_nr.png", "combo2_nr.png", FALSE, nullptr,
                           RECT{kSetAt.x, kSetAt.y, 0, 0})) {
        // The caption and the menu's rows stand in by a margin that grows with the level.
        m_cmbSet.m_nTextMargin = scaled_by(8, draw_factor());
        // The item values count from 0 and serve directly as set indexes, while the text names
        // count from 1: set 0 shows tc_game1. The number of items is capped at the sets a profile
        // can hold.
        for (int n = 0; v && n < std::min<int>(v->DuduvavGroupNum, PROFILE_COLOR_SETS); ++n)
            m_cmbSet.AddItem(0, n, get_ui_text(base::Format("tc_game%d", n + 1)).c_str());
        // Stays hidden until ShowEffect meets the per-key effect on a device with more than one
        // set.
        m_cmbSet.ShowWindow(SW_HIDE);
    }
}

// Builds a new bitmap and changes no member, so InitControls and RestoreBackground can both call
// it. The result is empty when there is neither a skin image nor a host background.
ui::Bitmap CLedDlg::OwnBackground() const {
    // led_nr.png at the page rectangle, right of the navigation column (else the host's background),
    // masked where asked.
    ui::Bitmap own;
    if (const ui::Bitmap led = load_skin_image("led_nr.png"); !led.IsEmpty()) {
        const RECT& rp = gVar.rcPage;
        if (auto cut = crop_bitmap(&led, rp.left + gVar.NaviW, rp.top, rp.right, rp.bottom)) own = std::move(*cut);
    }
    if (own.IsEmpty() && m_pHostBkg) own = *m_pHostBkg;
    // A mask colour with alpha 0 means no mask. Otherwise the mask covers the area right of the
    // list column and below kMaskTop; if the overlay fails, the unmasked picture is returned.
    if (!own.IsEmpty() && ui::ArgbA(masking_color()) != 0)
        if (auto masked =
                overlay_bitmap_rect(&own, masking_color(), gVar.ProListW, kMaskTop, own.Width(), own.Height()))
            own = std::move(*masked);
    return own;
}

// RestoreBackground is the counterpart, called at the start of Paint. A second release finds the
// page's bitmap empty and stops after the keyboard picture.
void CLedDlg::ReleasePictures() {
    // The picture lets go of the model's picture too (its window may free it while hidden).
    if (m_pKbPicture) m_pKbPicture->ReleaseBackground();
    if (!m_pOwnBkg || m_pOwnBkg->IsEmpty()) return;
    // Out of view the page keeps no background: the window-size picture it is cut from goes when
    // no other page uses it, and the next paint makes it again.
    *m_pOwnBkg = ui::Bitmap();
    // The list and the panel were handed this same bitmap object, so they are detached from it.
    // m_pPageBkg still points to the object, which is now empty and is refilled in place later, so
    // that pointer stays valid.
    if (m_tree.m_hWnd) m_tree.SetBkImage(nullptr, RECT{});
    m_panel.ReleaseBackground();
    m_bBkgReleased = true;
    // Comes last, after the page and its controls have given up their pictures.
    release_unused_skins();
}

void CLedDlg::RestoreBackground() {
    // Paint calls this each time; the flag keeps the costly rebuild to the first paint after a
    // release.
    if (m_bBkgReleased) {
        m_bBkgReleased = false;
        *m_pOwnBkg = OwnBackground();
        if (m_tree.m_hWnd) m_tree.SetBkImage(m_pOwnBkg.get(), m_rcTree);
        if (m_panel.m_hWnd) m_panel.SetBkBitmap(m_pOwnBkg.get(), m_rcPanel);
    }
    // Stands outside the flag test, because ReleasePictures drops the keyboard picture's
    // background even when the page has no bitmap of its own and never sets the flag.
    if (CSettingKBDlg* host = Host(); host && m_pKbPicture)
        m_pKbPicture->RestoreBackground(m_pPageBkg, host->LedImage());
}

// A led.xml in the device's text folder replaces the general texts as a whole: a name it lacks
// stays as that file gives it and is not filled in from get_ui_text.
void CLedDlg::LoadEffectNames() {
    // Cleared up front, so that a led.xml that fails to parse leaves the names empty and FillList
    // lists nothing.
    for (std::string& n : m_names) n.clear();
    CSettingKBDlg* host = Host();
    const std::string code =
        gVar.nLangIndex >= 0 && gVar.nLangIndex < MAX_LANG ? gVar.Lang[gVar.nLangIndex].code : std::string();
    const std::string path =
        host && host->m_pDev ? base::Format("%s/Text/%s/led.xml", host->m_pDev->szPath.c_str(), code.c_str()) : "";
    if (!path.empty() && base::FileExists(path)) {
        CXmlDoc doc;
        // A file that cannot be parsed names nothing.
        if (!doc.LoadFile(path)) return;
        // The text names count from 1 and the effects from 0: effect 0 is tc_kb_led1.
        for (int n = 0; n < LED_EFFECT_NAMES; ++n)
            m_names[n] = get_xml_text(doc, "config", base::Format("tc_kb_led%d", n + 1));
        return;
    }
    for (int n = 0; n < LED_EFFECT_NAMES; ++n) m_names[n] = get_ui_text(base::Format("tc_kb_led%d", n + 1));
}

// Needs the names from LoadEffectNames and rebuilds the list from nothing, which loses the
// selection; SetUIText therefore notes it before the call.
void CLedDlg::FillList() {
    if (!m_tree.m_hWnd) return;
    const ST_DEVVAR* v = Definition();
    m_tree.DeleteAllItems();
    int listed = 0;
    for (int i = 0; i < LED_EFFECT_NAMES; ++i) {
        // The first empty name ends the list, so a gap hides the effects after it as well.
        if (m_names[i].empty()) break;
        // Bit i of LedMask hides effect i. With a mask of 4, effect 2 is left out and effect 3
        // becomes the third row but keeps the key 3.
        if (v && (v->LedMask & (1 << i))) continue;
        m_tree.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, m_names[i], i, 0, gVar.ProListTxtOffset);
        ++listed;
    }
    // The count is written into the device definition itself, so other users of that definition
    // see it too.
    if (Host() && Host()->m_pDev && Host()->m_pDev->pVar) Host()->m_pDev->pVar->nListEffectNum = (BYTE)listed;
}

void CLedDlg::SetUIText() {
    if (m_btnStore.m_hWnd) m_btnStore.SetText(get_ui_text("tc_msg15"), 0, 0);
    if (m_btnSave.m_hWnd) m_btnSave.SetTooltip(get_ui_text("tc_apply"));
    // The list as a fresh start in the new language lists it: the model's names of that language.
    const int selected = SelectedEffect();
    LoadEffectNames();
    FillList();
    // Selected by effect key, because the new list may hold the same effect in another position.
    // If the new names no longer include it, no row is found.
    if (selected >= 0) m_tree.SelectByKey(selected);
    for (int n = 0; n < m_cmbSet.ItemCount(0); ++n)
        m_cmbSet.SetItemText(n, get_ui_text(base::Format("tc_game%d", n + 1)).c_str());
    if (m_cmbSet.m_hWnd && m_cmbSet.m_nCurSel >= 0) m_cmbSet.SelectIndex(m_cmbSet.m_nCurSel);
    if (m_hWnd) Invalidate(FALSE);
}

// Scales the present positions in place, so it has to run once for a set of freshly created
// controls; a second call would scale them again. Level 0 keeps the creation layout.
void CLedDlg::ScaleLayout() {
    if (gVar.nScaleLevel == 0) return;
    for (CWnd* w : std::initializer_list<CWnd*>{&m_tree, &m_lblLight, &m_lblSpeed, &m_chkOption, &m_btnColor,
                                                &m_btnStore, &m_cmbSet, &m_btnSave, &m_panel})
        if (w->m_hWnd) scale_child_rect(w->m_hWnd, m_hWnd);
    // These rectangles belong to things the page paints or hit-tests itself, so scaling the child
    // windows does not cover them.
    for (RECT& r : m_rcSwatch) scale_rect(r);
    scale_rect(m_rcTitle);
    scale_rect(m_rcKbArea);
    m_nCaptionX = scaled_by(m_nCaptionX, gScaleFactor);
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

// ---------------------------------------------------------------------------------------------
// Showing and choosing effects

void CLedDlg::LoadFromProfile(const ST_PROFILE* profile) {
    // ShowEffect reads the host's current profile and not this argument, so the caller must pass
    // the profile that is current.
    if (!profile) return;
    std::copy(std::begin(gSetting.clrCustom), std::end(gSetting.clrCustom), m_clrSwatch);
    const int a = (int)profile->kb.nLedIndex;
    // A stored effect that is missing from the list clears the selection; its settings are still
    // shown by ShowEffect.
    if (m_tree.m_hWnd && !m_tree.SelectByKey(a)) m_tree.SelectItem(nullptr);
    ShowEffect(a);
    // Starts the pending row from the stored one, so that saving without a change writes the same
    // values back.
    if (a >= 0 && a < PROFILE_LED_ROWS) m_pending = profile->kb.led[a];
    if (m_hWnd) Invalidate(FALSE);
}

void CLedDlg::ShowLabel(CPngBtn& label, const BYTE* table, int count, int index) {
    // A step outside the list keeps the label as it is (the slider stays put too).
    if (!label.m_hWnd || index < 0 || index >= count) return;
    // The step is translated through the table: with values 10, 20, 30, step 1 shows "20".
    label.SetText(base::Format("%d", table[index]), 0, 0);
}

// Brings the controls, current colour and picture into line with effect a without writing to the
// profile. First the descriptor decides which controls show, then the stored row fills them, and
// last the picture gets key colours or an animation. That order matters, because StartPreview
// reads its values back from the controls.
void CLedDlg::ShowEffect(int a) {
    ST_PROFILE* p = CurProfile();
    const ST_DEVVAR* v = Definition();
    if (!p || !v || a < 0 || a >= PROFILE_LED_ROWS) return;
    // Rows 24 and 25 have no descriptor: nothing of them is shown.
    static const ST_LEDOPT kNone{};
    const ST_LEDOPT& d = a < KB_EFFECT_ROWS ? v->LedOpt[a] : kNone;
    const bool perKey = IsPerKeyEffect(a);
    bool speed = d.bShowSpeed != 0, light = d.bShowLight != 0, option = d.bShowOption != 0, color = d.nColor != 0;
    // The per-key effect has no use for its descriptor: it always wants the colour tools and none
    // of the row controls.
    if (perKey) {
        speed = light = option = false;
        color = true;
    }
    // Placed after the per-key case so that it wins: with RGB at 0 the colour tools stay hidden
    // for that effect too.
    if (v->RGB == 0) option = color = false;
    Show(m_sliderSpeed, speed);
    Show(m_lblSpeed, speed);
    Show(m_sliderLight, light);
    Show(m_lblLight, light);
    Show(m_chkOption, option);
    Show(m_btnColor, color);
    Show(m_panel, color);
    Show(m_btnStore, color);
    // The speed slider has just been hidden for this effect, which frees its place for the
    // chooser. With a single group there is nothing to choose.
    Show(m_cmbSet, perKey && v->DuduvavGroupNum > 1);

    const ST_LEDPARAM& row = p->kb.led[a];
    if (m_sliderSpeed.m_hWnd) m_sliderSpeed.SetPosByValue(row.nSpeed);
    if (m_sliderLight.m_hWnd) m_sliderLight.SetPosByValue(row.nLight);
    if (m_chkOption.m_hWnd) m_chkOption.SetCheck(row.bOption != 0);
    m_clrCur = row.clr[0];
    m_btnColor.m_clrColor = m_clrCur;
    if (m_btnColor.m_hWnd) m_btnColor.Invalidate(FALSE);
    if (m_panel.m_hWnd) m_panel.SetColor(m_clrCur, COLOR_MOVE_SLIDERS | COLOR_WRITE_EDITS);
    // The counts are capped at 20 and 8, so a larger number in the definition cannot make
    // ShowLabel read past those entries.
    ShowLabel(m_lblLight, v->Light, std::min(v->nLightNum, 20), row.nLight);
    ShowLabel(m_lblSpeed, v->Speed, std::min(v->nSpeedNum, 8), row.nSpeed);

    if (perKey) {
        // Painting keys starts with the definition's colour, which replaces the row colour taken
        // over above.
        m_clrCur = v->clrDuduvav;
        m_btnColor.m_clrColor = m_clrCur;
        // The empty effect takes the place of a running animation before the stored key colours
        // are laid on.
        if (m_pKbPicture) m_pKbPicture->StartPreview(&kNoEffect);
        // A stored set number that is too high shows the last set instead of reading beyond the
        // array.
        const int set = (int)std::min<DWORD>(p->kb.nColorSet, PROFILE_COLOR_SETS - 1);
        if (m_cmbSet.m_hWnd) m_cmbSet.SelectValue(set);
        if (m_pKbPicture) {
            m_pKbPicture->SetKeyColors(KB_MAX_KEYS, p->kb.clrKey[set]);
            m_pKbPicture->SetBandSelect(true);
        }
    } else {
        if (m_pKbPicture) {
            // Blackens the keys first, so that colours left from a key set or an earlier effect do
            // not show through the new one.
            static const COLORREF kDark[KB_MAX_KEYS] = {};
            m_pKbPicture->SetKeyColors(KB_MAX_KEYS, kDark);
            m_pKbPicture->SetBandSelect(false);
        }
        StartPreview(a);
    }
    if (m_hWnd) Invalidate(FALSE);
}

// Takes light, colour and option from the controls and not from the profile, so the preview also
// shows values that are still pending.
void CLedDlg::StartPreview(int a) {
    CSettingKBDlg* host = Host();
    const ST_DEVVAR* v = Definition();
    // A definition comes from the host alone, so once v is set, host cannot be null here.
    if (!m_pKbPicture || !v || !host->m_pDev) return;
    ST_LEDPARAM row{};
    row.nLight = (BYTE)(m_sliderLight.m_hWnd ? m_sliderLight.CurValue() : 0);
    row.clr[0] = m_clrCur;
    row.bOption = m_chkOption.m_bChecked ? 1 : 0;
    led_start_preview(*m_pKbPicture, *v, ST_UNIT_SOURCE{unit_folder(host->m_pDev->szPath, v->KbLayout), v}, a, row);
}

// With ApplyNow the choice goes into the profile and to the device at once. Without it the profile
// keeps its old effect until OnSave.
void CLedDlg::OnEffectSelected(HTREEITEM item) {
    close_popup_menu();
    // A notice without an item (no selection) changes nothing.
    const ST_TREEITEM* r = item ? m_tree.FindRecord(item) : nullptr;
    ST_PROFILE* p = CurProfile();
    if (!r || !p) return;
    const int a = r->key;
    if (a < 0 || a >= PROFILE_LED_ROWS) return;
    ShowEffect(a);
    if (gVar.ApplyNow) {
        p->kb.nLedIndex = (DWORD)a;
        DWORD code = LED_CODE_ROW;
        if (IsPerKeyEffect(a)) {
            // One bit for each set, marking what is to be sent: set 2 gives 1 << 2 = 4.
            p->kb.dwColorSetMask = 1u << std::min<DWORD>(p->kb.nColorSet, PROFILE_COLOR_SETS - 1);
            code = LED_CODE_SET;
        }
        start_apply(code);
    } else {
        // The pending row starts again from the stored values of the new effect, so unsaved
        // changes to the previous one are dropped.
        m_pending = p->kb.led[a];
    }
    // Gives the keyboard back to the host window, since the click left the focus on the list.
    if (gVar.ReactionEffect && m_pHost) ::SetFocus(m_pHost->m_hWnd);
}

// ---------------------------------------------------------------------------------------------
// Rows, sliders, colours

void CLedDlg::SaveToProfile(ST_PROFILE*) {
    ST_PROFILE* p = CurProfile();
    if (!p || p->kb.nLedIndex >= (DWORD)PROFILE_LED_ROWS) return;
    ST_LEDPARAM& row = p->kb.led[p->kb.nLedIndex];
    if (m_sliderLight.m_hWnd) row.nLight = (BYTE)m_sliderLight.CurValue();
    if (m_sliderSpeed.m_hWnd) row.nSpeed = (BYTE)m_sliderSpeed.CurValue();
    row.clr[0] = m_clrCur;
    row.bOption = m_chkOption.m_bChecked ? 1 : 0;
}

// The one place that decides where edited values go. Handlers call it before ApplyAndPreview, so
// that the new values are in place when the apply starts.
void CLedDlg::SaveRow() {
    if (gVar.ApplyNow) {
        SaveToProfile(nullptr);
        return;
    }
    if (m_sliderLight.m_hWnd) m_pending.nLight = (BYTE)m_sliderLight.CurValue();
    if (m_sliderSpeed.m_hWnd) m_pending.nSpeed = (BYTE)m_sliderSpeed.CurValue();
    m_pending.clr[0] = m_clrCur;
    m_pending.bOption = m_chkOption.m_bChecked ? 1 : 0;
}

void CLedDlg::ApplyAndPreview(DWORD code) {
    start_apply(code);
    const int a = SelectedEffect();
    // The per-key effect gets no animation, which would replace the key colours the user is
    // painting.
    if (!IsPerKeyEffect(a)) StartPreview(a);
    // While a number is typed into the colour panel its field keeps the focus (Enter there too).
    if (m_pHost && !m_panel.HasFieldFocus()) ::SetFocus(m_pHost->m_hWnd);
}

// Runs while the slider is being dragged, so it changes the label alone; saving and applying wait
// for OnSliderReleased.
void CLedDlg::OnSliderMoving(int id, int value) {
    const ST_DEVVAR* v = Definition();
    if (!v) return;
    if (id == IDC_LED_LIGHT_SLIDER) ShowLabel(m_lblLight, v->Light, std::min(v->nLightNum, 20), value);
    if (id == IDC_LED_SPEED_SLIDER) ShowLabel(m_lblSpeed, v->Speed, std::min(v->nSpeedNum, 8), value);
}

void CLedDlg::OnSliderReleased(int id, int value) {
    OnSliderMoving(id, value);
    if (id != IDC_LED_LIGHT_SLIDER && id != IDC_LED_SPEED_SLIDER) return;
    SaveRow();
    ApplyAndPreview(LED_CODE_ROW);
}

// Reached from the panel and, through OnSwatchClicked, from the swatches. m_clrCur must be set
// first, because SaveRow and StartPreview read it.
void CLedDlg::OnColorPicked(COLORREF color) {
    m_clrCur = color;
    m_btnColor.m_clrColor = color;
    if (m_btnColor.m_hWnd) m_btnColor.Invalidate(FALSE);
    // The per-key effect paints keys with it; nothing else changes.
    if (IsPerKeyEffect(SelectedEffect())) return;
    // A picked colour and the option exclude each other. The check goes before SaveRow, so the row
    // is stored with bOption 0.
    if (m_chkOption.m_bChecked) m_chkOption.SetCheck(FALSE);
    SaveRow();
    ApplyAndPreview(LED_CODE_COLOR);
}

void CLedDlg::OnSwatchClicked(int index) {
    if (index < 0 || index >= LED_SWATCHES) return;
    close_popup_menu();
    // Remembered as the target for OnStoreColor, which does nothing until a swatch has been
    // clicked.
    m_nSwatch = index;
    m_clrCur = m_clrSwatch[index];
    if (m_panel.m_hWnd) m_panel.SetColor(m_clrCur, COLOR_MOVE_SLIDERS | COLOR_WRITE_EDITS);
    // This also covers the per-key effect, for which OnColorPicked returns before it reaches its
    // own uncheck.
    if (m_chkOption.m_bChecked) m_chkOption.SetCheck(FALSE);
    Invalidate(FALSE);
    OnColorPicked(m_clrCur);
}

void CLedDlg::OnStoreColor() {
    if (m_nSwatch < 0 || m_nSwatch >= LED_SWATCHES) return;
    m_clrSwatch[m_nSwatch] = m_clrCur;
    // The page's copy and the settings must change together, because LoadFromProfile overwrites
    // the swatches from gSetting.
    gSetting.clrCustom[m_nSwatch] = m_clrCur;
    Invalidate(FALSE);
}

void CLedDlg::OnOptionClicked() {
    if (!m_chkOption.m_hWnd) return;
    m_chkOption.SetCheck(!m_chkOption.m_bChecked);
    close_popup_menu();
    SaveRow();
    // Turning the option off makes the row's own colour count again, so it is sent with the same
    // code as a picked colour.
    ApplyAndPreview(m_chkOption.m_bChecked ? LED_CODE_ROW : LED_CODE_COLOR);
}

// Writes the set straight into the profile and applies it, whether or not ApplyNow is on;
// m_pending holds no set number.
void CLedDlg::OnColorSetChosen(int set) {
    ST_PROFILE* p = CurProfile();
    if (!p || set < 0 || set >= PROFILE_COLOR_SETS) return;
    p->kb.nColorSet = (DWORD)set;
    p->kb.dwColorSetMask = 1u << set;
    if (m_pKbPicture) m_pKbPicture->SetKeyColors(KB_MAX_KEYS, p->kb.clrKey[set]);
    start_apply(LED_CODE_SET);
}

void CLedDlg::OnSave() {
    CSettingKBDlg* host = Host();
    if (host && host->m_pMusicDlg) {
        host->m_pMusicDlg->StartMusic(0);
        // Blocks the calling thread for 100,000 microseconds, a tenth of a second, between
        // StartMusic(0) and the sending of the settings.
        base::GetClock().SleepUs(100000);
    }
    ST_PROFILE* p = CurProfile();
    if (!p || !host || !host->m_pDev) return;
    const int sel = SelectedEffect();
    // Without ApplyNow this is where the pending row and the selected effect enter the profile.
    // With no selection, sel is -1 and the stored effect is sent unchanged.
    if (!gVar.ApplyNow && sel >= 0 && sel < PROFILE_LED_ROWS) {
        p->kb.nLedIndex = (DWORD)sel;
        p->kb.led[sel] = m_pending;
        if (IsPerKeyEffect(sel)) p->kb.dwColorSetMask = 1u << std::min<DWORD>(p->kb.nColorSet, PROFILE_COLOR_SETS - 1);
    }
    // Looks at the profile's effect index, so it must follow the block above, which may just have
    // changed it.
    const DWORD code = IsPerKeyEffect((int)p->kb.nLedIndex) ? LED_CODE_SAVE_KEYS : LED_CODE_COLOR;
    // The local shared pointer keeps the device object alive until the call returns, even if the
    // host drops its own reference meanwhile.
    std::shared_ptr<CHidDev> dev = host->m_pDev->pHidDev;
    if (dev) start_apply_with_progress(dev.get(), code);
}

// ---------------------------------------------------------------------------------------------
// Per-key colours

namespace {
// Entries of 0xFF are unused slots of the list and exclude no key.
bool NotToSetColor(const ST_DEVVAR& v, int key) {
    for (BYTE k : v.KeyNotToSetColor)
        if (k != 0xFF && k == key) return true;
    return false;
}
}  // namespace

// Edits the picture, the profile's set and the mask together, so that all three agree before the
// apply. It does so whatever ApplyNow says.
void CLedDlg::OnKeyClicked(int key) {
    ST_PROFILE* p = CurProfile();
    const ST_DEVVAR* v = Definition();
    if (!p || !v || !m_pKbPicture || !IsPerKeyEffect(SelectedEffect())) return;
    // A set number out of range refuses the edit here, whereas ShowEffect shows the last set for
    // it.
    if (key < 0 || key >= KB_MAX_KEYS || NotToSetColor(*v, key) || p->kb.nColorSet >= (DWORD)PROFILE_COLOR_SETS) return;
    // A click toggles: a key with any colour goes to 0, and a dark one takes the current colour.
    // Two clicks on a dark key therefore leave it dark.
    const COLORREF c = m_pKbPicture->KeyColor(key) != 0 ? 0 : m_clrCur;
    m_pKbPicture->SetKeyColor(key, c);
    m_pKbPicture->Wnd()->Invalidate(FALSE);
    p->kb.clrKey[p->kb.nColorSet][key] = c;
    p->kb.dwColorSetMask = 1u << p->kb.nColorSet;
    start_apply(LED_CODE_KEYS);
}

// Unlike a single click this does not toggle; the keys of the band all take the current colour,
// apart from those that may not be coloured.
void CLedDlg::OnKeysSelected() {
    ST_PROFILE* p = CurProfile();
    const ST_DEVVAR* v = Definition();
    if (!p || !v || !m_pKbPicture || !IsPerKeyEffect(SelectedEffect())) return;
    const int16_t* band = m_pKbPicture->BandResult();
    int painted = 0;
    // The result is a list of key indexes ended by a negative entry: 3, 4, -1 means keys 3 and 4.
    // The bound leaves room for KB_MAX_KEYS keys and the end mark.
    for (int i = 0; band && i <= KB_MAX_KEYS && band[i] >= 0; ++i) {
        const int key = band[i];
        if (NotToSetColor(*v, key) || p->kb.nColorSet >= (DWORD)PROFILE_COLOR_SETS || key >= PROFILE_KEYS) continue;
        m_pKbPicture->SetKeyColor(key, m_clrCur);
        p->kb.clrKey[p->kb.nColorSet][key] = m_clrCur;
        p->kb.dwColorSetMask = 1u << p->kb.nColorSet;
        ++painted;
    }
    // A band without a paintable key sends nothing; otherwise one apply after the loop covers all
    // its keys.
    if (!painted) return;
    m_pKbPicture->Wnd()->Invalidate(FALSE);
    start_apply(LED_CODE_KEYS);
}

// ---------------------------------------------------------------------------------------------
// Messages

void CLedDlg::OnKeyPress(UINT vk, UINT flag) {
    if (m_pKbPicture) m_pKbPicture->OnKeyPress(vk, flag);
}

BOOL CLedDlg::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) {
        // A key aimed at the picture reached the preview through the picture's own filter.
        const HWND pic = m_pKbPicture ? m_pKbPicture->Wnd()->m_hWnd : nullptr;
        const bool atPicture = pic && (msg->hwnd == pic || ::IsChild(pic, msg->hwnd));
        // Forwards the keys that the picture did not see itself; without this test a key aimed at
        // the picture would reach the preview twice.
        if (m_pKbPicture && !atPicture) {
            UINT vk = (UINT)msg->wParam;
            const bool extended = (msg->lParam >> 24) & 1;
            // Windows reports both Ctrl keys, and both Alt keys, under one code in wParam; the
            // extended-key bit 24 of lParam marks the right-hand one.
            if (vk == VK_CONTROL && extended) vk = VK_RCONTROL;
            if (vk == VK_MENU && extended) vk = VK_RMENU;
            // Shift carries no extended bit, so its scan code in bits 16 to 23 decides. Bit 20 is
            // set for the right key (scan code 0x36) and clear for the left (0x2A).
            if (vk == VK_SHIFT && ((msg->lParam >> 20) & 1)) vk = VK_RSHIFT;
            // An extended Enter is the one on the number pad, which gets the code 0xFD here to
            // tell it from the main Enter.
            if (vk == VK_RETURN && extended) vk = 0xFD;
            m_pKbPicture->OnKeyPress(vk, msg->message == WM_KEYUP ? KB_KEY_RELEASE : 0);
        }
        // These keys end here, after the preview has seen them; otherwise the dialog would act on
        // them, for instance closing on Escape or pressing a focused button on Space.
        switch (msg->wParam) {
            case VK_RETURN:
            case VK_ESCAPE:
            case VK_SPACE:
            case VK_F1:
                return TRUE;
            default:
                break;
        }
    }
    return CDialog::PreTranslateMessage(msg);
}

// The swatches are painted and have no windows, so their rectangles are reported here. The visible
// colour button stands for the whole group, since Paint draws the swatches under the same
// condition.
void CLedDlg::HitRects(std::vector<RECT>& out) const {
    if (Visible(m_btnColor)) out.insert(out.end(), m_rcSwatch, m_rcSwatch + LED_SWATCHES);
}

// Gives -1 for a point outside the swatches and also while they are hidden, so an unseen swatch
// cannot be clicked.
int CLedDlg::SwatchAt(POINT pt) const {
    if (!Visible(m_btnColor)) return -1;
    for (int i = 0; i < LED_SWATCHES; ++i)
        if (PtInRect(m_rcSwatch[i], pt)) return i;
    return -1;
}

// Tells the controls apart by window handle and not by id. Messages without a handle, such as menu
// commands, go to the base class; as from is not null past that test, a control that was never
// created cannot match.
BOOL CLedDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const HWND from = (HWND)lParam;
    if (!from) return CDialog::OnCommand(wParam, lParam);
    if (from == m_btnSave.m_hWnd) {
        OnSave();
    } else if (from == m_chkOption.m_hWnd) {
        OnOptionClicked();
    } else if (from == m_btnStore.m_hWnd) {
        OnStoreColor();
    } else if (from == m_cmbSet.m_hWnd) {
        OnColorSetChosen(m_cmbSet.m_nValue);
    }
    return TRUE;
}

// Composes the whole page on an off-screen canvas and copies it to the window in one step, which
// avoids flicker.
void CLedDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    // Must precede the drawing: after ReleasePictures, m_pPageBkg points to an empty bitmap until
    // this refills it.
    RestoreBackground();
    // A client area without width or height still gets a canvas of at least one pixel.
    ui::MemCanvas mem(std::max<LONG>(c.right, 1), std::max<LONG>(c.bottom, 1));
    const float f = draw_factor();
    paint_effect_page_base(mem, m_hWnd, m_pPageBkg, gVar.ProListW, m_sliderLight, m_sliderSpeed, m_chkOption);
    const UINT left = DT_LEFT | DT_VCENTER | DT_SINGLELINE;
    auto rectOf = [this](const CWnd& w) { return get_rect_in_parent(w.m_hWnd, nullptr, m_hWnd); };
    const auto s = [f](int v) { return scaled_by(v, f); };
    if (Visible(m_cmbSet)) {
        const RECT r = rectOf(m_cmbSet);
        mem.DrawText(get_ui_text("tc_kb3"), RECT{r.left, r.top - s(24), r.right + s(100), r.top - s(8)}, left);
        if (m_pKbPicture) {
            const RECT pr = rectOf(*m_pKbPicture->Wnd());
            mem.DrawText(get_ui_text("tc_kb4"), RECT{m_nCaptionX, pr.bottom + 8, m_nCaptionX + 700, pr.bottom + 30},
                         left);
        }
    }
    if (Visible(m_btnColor)) {
        const RECT r = rectOf(m_btnColor);
        mem.DrawText(get_ui_text("tc_msg24"), RECT{r.left - s(80), r.top, r.left - s(8), r.bottom},
                     DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
        mem.DrawText(
            get_ui_text("tc_msg14"),
            RECT{m_rcSwatch[0].left, m_rcSwatch[0].top - s(29), m_rcSwatch[4].right + s(60), m_rcSwatch[0].top - s(9)},
            left);
        for (int i = 0; i < LED_SWATCHES; ++i) {
            mem.FillSolidRect(m_rcSwatch[i], m_clrSwatch[i]);
            // A white bar two pixels high marks the chosen swatch, two pixels below it: a swatch
            // ending at 538 has its bar from 540 to 542.
            if (i == m_nSwatch) {
                const RECT& s = m_rcSwatch[i];
                mem.FillSolidRect(RECT{s.left, s.bottom + 2, s.right, s.bottom + 4}, 0xFFFFFF);
            }
        }
    }
    CSettingKBDlg* host = Host();
    if ((gVar.ShowDevNameInPage & 1) && host && host->m_pDev) {
        mem.DrawText(host->m_pDev->szName, m_rcTitle, left);
        if (host->m_pKbIcon && !host->m_pKbIcon->IsEmpty()) {
            // The icon grows with the level, as the distances do.
            const ui::Bitmap& ico = *host->m_pKbIcon;
            const int w = scaled_by(ico.Width(), f), h = scaled_by(ico.Height(), f);
            // The icon stands left of the device name, with its right edge a scaled 6 pixels
            // before the title rectangle.
            const int x = m_rcTitle.left - scaled_by(6, f) - w, y = m_rcTitle.top + scaled_by(6, f);
            mem.DrawBitmap(ico, RECT{x, y, x + w, y + h}, RECT{0, 0, ico.Width(), ico.Height()});
        }
    }
    if (host) draw_page_heading(mem, *host, get_ui_text("tc_kb1"));
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

// Slider notices carry the step in wParam and the control id in the low word of lParam. Child
// controls that report through WM_COMMAND are handled in OnCommand instead.
LRESULT CLedDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
            // Claims the background as erased, because Paint covers the whole client area; erasing
            // it first would flicker.
            return 1;
        case WM_TREE_CLICK:
            if (wParam == IDC_LED_EFFECT_TREE) OnEffectSelected((HTREEITEM)lParam);
            return 0;
        case WM_SLIDER_LIVE:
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
        case WM_KB_KEY_CLICK:
            OnKeyClicked((int)wParam);
            return 0;
        case WM_KB_BAND_DONE:
            OnKeysSelected();
            return 0;
        case WM_LBUTTONDOWN: {
            const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            const int swatch = SwatchAt(pt);
            // A swatch takes the click before the page does; a press anywhere else on the page
            // begins dragging the main window.
            if (swatch >= 0) {
                OnSwatchClicked(swatch);
                return 0;
            }
            drag_main_window(this, lParam);
            if (gVar.ReactionEffect && m_pHost) ::SetFocus(m_pHost->m_hWnd);
            return 0;
        }
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}
