/*
 * Builds the music lighting page and keeps its controls, the saved settings and the running
 * capture in step. CreateControls lays everything out unscaled, Rescale applies the scale factor
 * afterwards, and RestoreState loads gSetting into the controls and ends by starting or stopping
 * the music. From then on, notices reach WindowProc, and its handlers write gSetting, from which
 * the music thread takes its values. Colours come back the other way: a timer tick copies the
 * host's preview colours into the keyboard picture, while the band meter is connected to the main
 * dialog's levels. The page's own background can be dropped while out of view, and the next paint
 * rebuilds it.
 */
#include "pages/music/music_dlg.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "controls/color_panel.h"
#include "controls/key_functions.h"
#include "controls/kit_font.h"
#include "controls/skin_cache.h"
#include "controls/skin_list.h"
#include "controls/ui_helpers.h"
#include "core/devvar.h"
#include "core/log.h"
#include "core/message_ids.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "core/xml.h"
#include "pages/lighting/led_dlg.h"
#include "pages/music/music_frames.h"
#include "platform/base/clock.h"
#include "shell/fonts.h"
#include "shell/quill_dlg.h"
#include "shell/setting_dlg.h"
#include "shell/setting_kb_dlg.h"

namespace {

// The music thread reads these settings as they change (atomically, each field on its own): this
// page writes them the same way.
void store_setting(int32_t& field, int32_t value) { std::atomic_ref<int32_t>(field).store(value); }

// Left, top, right and bottom in unscaled page pixels. CreateControls copies these into members,
// because Rescale changes the copies and Paint measures from them.
constexpr RECT kBright{310, 490, 530, 502};
constexpr RECT kSwatch{310, 520, 334, 544};
constexpr RECT kRhythm{270, 562, 283, 575};
constexpr RECT kSens{310, 595, 530, 607};
constexpr RECT kFrames{310, 623, 530, 635};
// SetValueTable is told the number of entries separately, so a step added here needs the count
// changed there too.
constexpr int kFrameSteps[] = {4, 6, 8, 10, 12};
constexpr int kMeterW = 550;
constexpr COLORREF kTrack = 0x505050, kTrackFill = 0xC8C8C8;
constexpr int kSwitchW = 44, kSwitchH = 17;

// Both from and to count from r's right edge, while up and down widen the height. For the
// brightness slider {310, 490, 530, 502}, the label's values 10, 60, 1, 2 give {540, 489, 590,
// 504}.
RECT Right(const RECT& r, int from, int to, int up, int down) {
    return RECT{r.right + from, r.top - up, r.right + to, r.bottom + down};
}
// The unscaled height of the dividing line. OwnBackground darkens the bitmap from here whatever
// the scale, and Paint stretches that bitmap over the client area; the drawn line uses the scaled
// copy m_nMaskTop.
constexpr int kMaskTop = 457;
// The colourful check: 15 .. 28 px right of the swatch, 5 .. 18 px below its top.
RECT Colourful(const RECT& swatch) {
    // For the swatch {310, 520, 334, 544} this is {349, 525, 362, 538}, a box 13 px square.
    return RECT{swatch.right + 15, swatch.top + 5, swatch.right + 28, swatch.top + 18};
}
// Runs from the page's left edge to gap px before r, so a caption drawn with DT_RIGHT ends beside
// its control whatever its length. The 4 px above and below leave room for text taller than a
// slider.
RECT LeftOf(const RECT& r, int gap) { return RECT{0, r.top - 4, r.left - gap, r.bottom + 4}; }

// The label beside a slider: 10 .. 60 px right of it, 1 px above to 2 px below.
void MakeLabel(CPngBtn* b, CWnd* parent, const ui::Bitmap* bk, const RECT& slider) {
    // The background serves as all three button pictures, so the label looks like plain text on
    // the page in every state.
    create_png_button(b, parent, bk, bk, bk, FALSE, FALSE, "", Right(slider, 10, 60, 1, 2));
}

// The format must take exactly one double. Integers are converted by the parameter, which is why
// whole numbers are printed with %.0f; text beyond 31 characters is cut off.
std::string Fmt(const char* f, double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

}  // namespace

// The meter's window is destroyed here because this body runs before the members are released, so
// the window still has its object while it closes.
CMusicDlg::~CMusicDlg() {
    if (m_pMeter && m_pMeter->m_hWnd) m_pMeter->DestroyWindow();
}

// False when there is no device or no device settings, so the colour controls stay visible in that
// case.
bool CMusicDlg::NoRgb() const { return m_pDev && m_pDev->pVar && m_pDev->pVar->RGB == 0; }

// The order matters: the background comes before the controls that are given it, the panel's top
// fixes where the live view ends, and the view fixes where the switch goes.
void CMusicDlg::CreateControls() {
    m_pThumb = find_skin_image("slider.png", false);
    // The page area comes from the settings window, which places its pages after making them.
    if (auto* kb = dynamic_cast<CSettingKBDlg*>(m_pHost); kb && IsRectEmpty(m_rcPage)) m_rcPage = kb->m_rcPageArea;
    // The last resort, when neither the caller nor the settings window has set an area: right of
    // the navigation column, with the top moved to 0.
    if (IsRectEmpty(m_rcPage)) m_rcPage = RECT{gVar.NaviW, 0, gVar.rcPage.right, gVar.rcPage.bottom - gVar.rcPage.top};
    // Must be set before OwnBackground runs, which puts the masking colour over this picture when
    // the page has no image of its own.
    m_pHostBkg = m_pPageBkg;
    // m_pBkg stays null when there is nothing of the page's own to show; the code below then falls
    // back to m_pPageBkg.
    if (ui::Bitmap own = OwnBackground(); !own.IsEmpty()) m_pBkg = std::make_unique<ui::Bitmap>(std::move(own));
    m_rcBright = kBright;
    m_rcSwatch = kSwatch;
    m_rcRhythm = kRhythm;
    m_rcSens = kSens;
    m_rcFrames = kFrames;
    m_rcColourful = Colourful(kSwatch);
    m_nMaskTop = kMaskTop;
    ST_DEVVAR* v = m_pDev ? m_pDev->pVar.get() : nullptr;
    const int w = m_rcPage.right - m_rcPage.left, h = m_rcPage.bottom - m_rcPage.top;

    // The mode list over the page's own background, as the lighting page's effect list.
    const RECT rcList{0, 30, gVar.ProListW, h};
    // Kept unscaled, and Rescale leaves it out: RestoreBackground passes the same rectangle again
    // with the rebuilt bitmap.
    m_rcTree = rcList;
    m_tree.CreateEx(m_hWnd, IDC_MUSIC_TREE, m_pBkg ? m_pBkg.get() : m_pPageBkg, {}, {}, rcList, rcList);
    m_tree.m_nItemH = gVar.ItemH ? gVar.ItemH : 20;
    m_tree.SetItemHeight(m_tree.m_nItemH);
    m_tree.m_clrText = gVar.clrTxtColor;
    m_tree.m_clrTextSel = gVar.clrListBoxTextDn;
    m_tree.m_clrSel = ui::ArgbFromColorref(gVar.clrListBoxBkgItem);
    m_tree.SetRowFont(gFont2);
    m_tree.CreateScrollBars(gVar.clrThumb, gVar.clrBkg);
    // Hides mode index 3 (tc_music_mode4) on devices without RGB. It has to be set before
    // FillModeTree reads the mask, and it stays set in the device's settings.
    if (v && v->RGB == 0) v->MusicMask |= 1 << 3;
    LoadModeNames();
    FillModeTree(m_pDev, v);

    const ui::Bitmap* bk = m_pBkg ? m_pBkg.get() : m_pPageBkg;
    m_sliderBright.Create(this, kBright, IDC_MUSIC_BRIGHT, m_pThumb);
    m_sliderBright.SetTrack(m_pBkg ? m_pBkg.get() : m_pPageBkg, kBright, kTrack, kTrackFill);
    m_sliderBright.SetRange(1, 5);
    MakeLabel(&m_lblBright, this, bk, kBright);
    NewSmallPngButton3(&m_chkColorful, this, bk, "Check_nr.png", "Check_nr.png", "Check_dn.png", TRUE, nullptr,
                       m_rcColourful);
    NewSmallPngButton3(&m_chkRhythm, this, bk, "Check_nr.png", "Check_nr.png", "Check_dn.png", TRUE, nullptr, kRhythm);
    m_sliderSens.Create(this, kSens, IDC_MUSIC_SENS, m_pThumb);
    m_sliderSens.SetTrack(m_pBkg ? m_pBkg.get() : m_pPageBkg, kSens, kTrack, kTrackFill);
    m_sliderSens.SetRange(0, 15);
    MakeLabel(&m_lblSens, this, bk, kSens);
    m_sliderFrames.Create(this, kFrames, IDC_MUSIC_FRAMES, m_pThumb);
    m_sliderFrames.SetTrack(m_pBkg ? m_pBkg.get() : m_pPageBkg, kFrames, kTrack, kTrackFill);
    m_sliderFrames.SetValueTable(kFrameSteps, 5);
    MakeLabel(&m_lblFrames, this, bk, kFrames);
    m_lblFrames.SetText("5", 0, 0);

    m_pPanel = std::make_unique<CColorPanel>();
    // Tied to the right edge, 465 px wide with a 20 px margin: with w = 1000 it runs from 515 to
    // 980. Its top of 490 puts the bottom of the default view and of the band meter at 350.
    const RECT panel{w - 485, 490, w - 20, 620};
    m_rcPanel = panel;
    if (m_pPanel->CreateEx(0, "", WS_CHILD | WS_VISIBLE, panel, m_hWnd, ID_PEAK_METER)) {
        m_pPanel->SetBkBitmap(bk, panel);
        m_pPanel->CreateControls();
    }

    // The live view: the band meter for keyboards that ask for it (and all without RGB).
    if (v && v->RGB == 0) v->MusicUI = 1;
    RECT view{gVar.ProListW, 30, w, panel.top - 140};
    if (v && v->MusicUI) {
        m_pAudioBar = find_skin_image("audio_bar.png", false);
        // Without the image the meter keeps the generated image's height.
        const int mh = m_pAudioBar && !m_pAudioBar->IsEmpty() ? m_pAudioBar->Height() : 200;
        // Centres the meter in the space right of the mode list. With a list 200 px wide and w =
        // 1000, left is 200 + (1000 - 200 - 550) / 2 = 325 and the right edge is 875.
        const int left = gVar.ProListW + (w - gVar.ProListW - kMeterW) / 2;
        // The bottom is fixed and the height comes from the image, so a taller image grows
        // upwards: 200 px gives 150 to 350.
        view = RECT{left, panel.top - 140 - mh, left + kMeterW, panel.top - 140};
        CreatePeakMeter(view);
    } else if (auto* kb = dynamic_cast<CSettingKBDlg*>(m_pHost); kb && kb->KeyImage() && v) {
        // Otherwise the keyboard picture in lighting mode, fed with the music thread's colours.
        const ui::Bitmap& img = *kb->KeyImage();
        POINT at = v->ptKB;
        // A position of (0, 0) counts as not set; the picture is then centred right of the mode
        // list with its top at 60.
        if (at.x == 0 && at.y == 0) at = POINT{view.left + (view.right - view.left - img.Width()) / 2, 60};
        view = RECT{at.x, at.y, at.x + img.Width(), at.y + img.Height()};
        m_pKbPicture = create_kb_picture(kb, this, bk, &img, view.left, view.top, view.right, view.bottom);
        if (m_pKbPicture) {
            // A copy is changed here and takes effect when Setup hands it back below.
            ST_KBPICTURE_SETUP setup = m_pKbPicture->Settings();
            setup.nMode = KB_PICTURE_LIGHT;
            setup.bHoverNotify = 0;
            // Tests the device's own KbDrawType, not the one in setup, which is changed to 0
            // further down when ImgKey is on.
            for (int i = 0; i < setup.nKeyNum; ++i) setup.keys[i].nBright = v->KbDrawType == 1 ? 255 : 170;
            // This count later limits how many colours ShowMusicColours passes on; a device that
            // gives none keeps the picture's own count.
            if (v->MaxEftKeyIndex > 0) setup.nEftKeyNum = v->MaxEftKeyIndex;
            // With ImgKey the keys show their default function's icon over an undrawn picture.
            if (gVar.ImgKey) {
                setup.KbDrawType = 0;
                if (gVar.ImgKey == 1) build_function_icon_table();
            }
            m_pKbPicture->Setup(setup);
            m_pKbPicture->SetMode(KB_PICTURE_LIGHT);
            if (gVar.ImgKey)
                for (int i = 0; i < std::min(v->nKeyNum, KB_MAX_KEYS); ++i)
                    m_pKbPicture->SetKeyIcon(i, find_function_icon(v->stKeyInfo[0][i]));
        }
    }

    // The switch, centred under the view, 50 px below it but not lower than H - 210.
    const int sx = (view.left + view.right - kSwitchW) / 2;
    // With the view ending at 350 the switch wants 400. A page 640 px high allows 430, so it gets
    // 400; one 600 px high allows 390, so it moves up to that.
    const int sy = std::min<int>(view.bottom + 50, h - 210);
    m_rcSwitch = RECT{sx, sy, sx + kSwitchW, sy + kSwitchH};
    NewSmallPngButton3(&m_btnSwitch, this, bk, "sw_nr.png", "sw_nr.png", "sw_dn.png", TRUE, nullptr, m_rcSwitch);
    // The controls are created and then hidden, so code that sets the check or the colour needs no
    // special case. Paint leaves out their captions and the swatch by the same test.
    if (NoRgb()) {
        m_chkColorful.ShowWindow(SW_HIDE);
        m_pPanel->ShowWindow(SW_HIDE);
    }
}

// Returns an empty bitmap when there is neither a page image nor a masking colour over a host
// picture. RestoreBackground calls it again after a release, so it must not depend on m_pBkg.
ui::Bitmap CMusicDlg::OwnBackground() const {
    // music_nr.png cut at the page, right of the navigation column.
    ui::Bitmap own;
    if (const ui::Bitmap bk = load_skin_image("music_nr.png"); !bk.IsEmpty()) {
        const RECT& p = gVar.rcPage;
        if (auto cut = crop_bitmap(&bk, p.left + gVar.NaviW, p.top, p.right, p.bottom)) own = std::move(*cut);
    }
    // A masking colour with alpha darkens the part right of the mode list from the line down.
    if (ui::ArgbA(masking_color()) != 0) {
        // The host's picture is only read: the overlay comes back as a separate bitmap, which then
        // becomes the page's own.
        const ui::Bitmap* under = !own.IsEmpty() ? &own : m_pHostBkg;
        if (under && !under->IsEmpty())
            if (auto masked = overlay_bitmap_rect(under, masking_color(), gVar.ProListW, kMaskTop, under->Width(),
                                                  under->Height()))
                own = std::move(*masked);
    }
    return own;
}

void CMusicDlg::ReleasePictures() {
    // The picture lets go of the model's picture too (its window may free it while hidden).
    if (m_pKbPicture) m_pKbPicture->ReleaseBackground();
    // Leaves when the page never had its own background or has already dropped it, so repeated
    // calls do no harm. Below, the bitmap is emptied but the object is kept, so the address given
    // to the controls stays valid.
    if (!m_pBkg || m_pBkg->IsEmpty()) return;
    // Out of view the page keeps no background: the window-size picture it is cut from goes when
    // no other page uses it, and the next paint makes it again.
    *m_pBkg = ui::Bitmap();
    if (m_tree.m_hWnd) m_tree.SetBkImage(nullptr, RECT{});
    if (m_pPanel) m_pPanel->ReleaseBackground();
    // Tells the next RestoreBackground to rebuild. It is set only past the check above, so m_pBkg
    // is known to exist when the flag is seen.
    m_bBkgReleased = true;
    release_unused_skins();
}

// Paint calls this before it draws. The rebuild happens once after a release, but the keyboard
// picture is given its backgrounds again on each call, since ReleasePictures takes them away even
// from a page without its own bitmap.
void CMusicDlg::RestoreBackground() {
    if (m_bBkgReleased) {
        m_bBkgReleased = false;
        *m_pBkg = OwnBackground();
        if (m_tree.m_hWnd) m_tree.SetBkImage(m_pBkg.get(), m_rcTree);
        if (m_pPanel && m_pPanel->m_hWnd) m_pPanel->SetBkBitmap(m_pBkg.get(), m_rcPanel);
    }
    if (auto* kb = dynamic_cast<CSettingKBDlg*>(m_pHost); kb && m_pKbPicture)
        m_pKbPicture->RestoreBackground(m_pBkg ? m_pBkg.get() : m_pHostBkg, kb->KeyImage());
}

// The band meter at rc: 23 bands over the page's background (or its colour), uncovering the
// audio-bar image up to the main dialog's averaged levels.
void CMusicDlg::CreatePeakMeter(const RECT& rc) {
    m_pMeter = std::make_unique<CPeakMeterCtrl>();
    if (!m_pMeter->Create(m_hWnd, rc)) {
        // Dropping the object on failure lets the rest of the page take a non-null m_pMeter to
        // mean that the meter was created.
        m_pMeter.reset();
        return;
    }
    m_pMeter->MoveWindow(rc, FALSE);
    m_pMeter->m_nBands = PEAK_METER_BANDS;
    m_pMeter->ResetBands();
    m_pMeter->m_clrBack = gVar.clrBkg;
    m_pMeter->m_pBarImage = m_pAudioBar;
    const ui::Bitmap* bk = m_pBkg ? m_pBkg.get() : m_pPageBkg;
    // The piece of background directly behind the meter, so that the meter blends into the page.
    // It is cut separately, and ReleasePictures leaves it alone.
    m_pMeter->m_pBackImage = crop_bitmap(bk, rc.left, rc.top, rc.right, rc.bottom);
    // The levels are shared with the main dialog, so their lock is handed over with them. Without
    // a main dialog the meter is shown but not connected to any levels.
    if (g_pMainDlg) m_pMeter->SetLevels(g_pMainDlg->m_nLevels, &g_pMainDlg->m_lockLevels);
    m_pMeter->ShowWindow(SW_SHOW);
}

void CMusicDlg::Rescale() {
    // A factor already in m_fScale ends the call; otherwise everything would be scaled a second
    // time.
    if (gVar.nScaleLevel == 0 || m_fScale != 1.0f || !m_hWnd) return;
    const float f = gScaleFactor;
    m_fScale = f;
    RECT client;
    GetClientRect(&client);
    // The mode list: left, top and width scaled, down to the page's bottom.
    if (m_tree.m_hWnd) {
        const RECT r = get_rect_in_parent(m_tree.m_hWnd, nullptr, m_hWnd);
        const int left = scaled_by(r.left, f), top = scaled_by(r.top, f);
        // The bottom comes from the client area instead of being scaled, so rounding leaves no gap
        // under the list.
        m_tree.MoveWindow(RECT{left, top, left + scaled_by(r.right - r.left, f), client.bottom}, TRUE);
        m_tree.ScaleForDpi();
    }
    for (CMSliderBar* s : {&m_sliderBright, &m_sliderSens, &m_sliderFrames})
        if (s->m_hWnd) s->Rescale(f);
    for (CWnd* w : std::initializer_list<CWnd*>{&m_lblBright, &m_lblSens, &m_lblFrames, &m_chkColorful, &m_chkRhythm,
                                                &m_btnSwitch, m_pPanel.get(), m_pMeter.get()})
        if (w && w->m_hWnd) scale_child_rect(w->m_hWnd, m_hWnd);
    if (m_pPanel && m_pPanel->m_hWnd) m_pPanel->ScaleForDpi();
    if (m_pKbPicture) {
        scale_child_rect(m_pKbPicture->Wnd()->m_hWnd, m_hWnd);
        m_pKbPicture->ScaleLayout();
    }
    // These are the rectangles Paint works from. They must take the same factor as the child
    // windows moved above, or captions and controls drift apart. At 1.5 the brightness slider
    // {310, 490, 530, 502} becomes {465, 735, 795, 753}.
    for (RECT* r : {&m_rcBright, &m_rcSwatch, &m_rcRhythm, &m_rcSens, &m_rcFrames, &m_rcColourful, &m_rcSwitch})
        scale_rect(*r);
    m_nMaskTop = scaled_by(m_nMaskTop, f);
    Invalidate(FALSE);
}

// One source serves all the names: once the device's led.xml has been read and parsed, a name it
// lacks is not looked up in the program's own texts.
void CMusicDlg::LoadModeNames() {
    // An index outside the language table gives an empty code, which skips the device's file.
    const std::string code = gVar.nLangIndex >= 0 && gVar.nLangIndex < MAX_LANG ? gVar.Lang[gVar.nLangIndex].code : "";
    CXmlDoc doc;
    bool file = false;
    if (m_pDev && !code.empty()) {
        std::u16string text;
        if (CXmlDoc::ReadDocumentFile(m_pDev->szPath + "/Text/" + code + "/led.xml", text, nullptr, nullptr)) {
            doc.m_strText = text;
            file = doc.ParseDocument();
        }
    }
    for (int i = 0; i < MUSIC_MODE_COUNT; ++i) {
        const std::string key = "tc_music_mode" + std::to_string(i + 1);
        m_strModes[i] = file ? get_xml_text(doc, "config", key) : get_ui_text(key);
    }
}

// Each row's key is the mode's index, not its place in the list, so hidden modes do not shift the
// others. With mask 8, index 3 is left out and the next row still has key 4, the value saved in
// nMusicMode.
void CMusicDlg::FillModeTree(ST_DEV*, const ST_DEVVAR* params) {
    if (!m_tree.m_hWnd) return;
    m_tree.DeleteAllItems();
    const int mask = params ? params->MusicMask : 0;
    for (int i = 0; i < MUSIC_MODE_COUNT; ++i) {
        // An empty name ends the list, whereas a masked mode is merely skipped; names after a gap
        // are therefore not shown.
        if (m_strModes[i].empty()) break;
        if (mask & (1 << i)) continue;
        // The lighting page's effect list's indent.
        m_tree.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, m_strModes[i], i, i, gVar.ProListTxtOffset);
    }
    m_tree.Invalidate();
    m_tree.UpdateScrollBars();
}

// The manual gain controls are hidden while bRhythm is on, the same value that is passed to
// SetAutoGain. The repaint is needed because their captions are drawn by Paint and are not
// windows.
void CMusicDlg::ShowGainSliders() {
    const int show = gSetting.bRhythm ? SW_HIDE : SW_SHOW;
    for (CWnd* c : {(CWnd*)&m_sliderSens, (CWnd*)&m_sliderFrames, (CWnd*)&m_lblSens, (CWnd*)&m_lblFrames})
        if (c->m_hWnd) c->ShowWindow(show);
    Invalidate(FALSE);
}

void CMusicDlg::StartMusic(int on) {
    pfnLog("CMusicDlg::StartMusic bStart=%d", on);
    // Without a host window nothing happens at all: the saved setting, the capture and the switch
    // stay as they are.
    if (!m_pHost || !m_pHost->m_hWnd) return;
    CQuillDlg* main = g_pMainDlg;
    IMusicCapture* cap = main ? main->m_pAudioClient.get() : nullptr;
    if (on) {
        if (cap) cap->Start();
        if (main) main->m_nSilenceTick.store(0);
        // Must come before WakeMusic, so that the woken thread finds music on, and before
        // StartBarTimer, which refuses to start while bMusicOff is set.
        store_setting(gSetting.bMusicOff, 0);
        if (main) main->WakeMusic();
        if (m_pMeter) m_pMeter->m_bRunning = 1;
        if (m_pKbPicture) StartBarTimer();
    } else {
        // This clears the running flag and does not wait; the capture thread ends at its next
        // wake.
        if (cap) cap->Stop();
        store_setting(gSetting.bMusicOff, 1);
        if (m_pMeter) {
            m_pMeter->m_bRunning = 0;
            m_pMeter->Invalidate(FALSE);
        }
        if (m_pKbPicture) {
            // The timer goes first, so that no later tick puts colours back over the blackened
            // keys.
            StopBarTimer();
            const COLORREF dark[KB_MAX_KEYS] = {};
            m_pKbPicture->SetKeyColors(KB_MAX_KEYS, dark);
            m_pKbPicture->Wnd()->Invalidate(FALSE);
        }
    }
    m_btnSwitch.SetCheck(on ? TRUE : FALSE);
}

void CMusicDlg::StopForDevice() {
    // Cleared here as well, because StartMusic returns before its own SetCheck when there is no
    // host window.
    m_btnSwitch.SetCheck(FALSE);
    StartMusic(0);
    auto* host = dynamic_cast<CSettingDlg*>(m_pHost);
    if (host && host->GetCurProfile() && host->m_pDev && host->m_pDev->pHidDev) host->m_pDev->pHidDev->SetLedMode(-1);
}

void CMusicDlg::RestoreState() {
    if (NoRgb()) store_setting(gSetting.bRandomColor, 0);
    // A saved mode that is -1 or hidden on this device has no row, so the selection is cleared;
    // the saved value is left alone.
    if (!m_tree.SelectByKey(gSetting.nMusicMode)) m_tree.SelectItemEx(nullptr);
    m_btnSwitch.SetCheck(gSetting.bMusicOff == 0);
    m_chkColorful.SetCheck(gSetting.bRandomColor != 0);
    if (m_pPanel && m_pPanel->m_hWnd) m_pPanel->SetColor(gSetting.clrMusic, COLOR_MOVE_SLIDERS | COLOR_WRITE_EDITS);
    // The brightness slider's position is kept in nMusicSpeed; OnSlider writes it to the same
    // field.
    m_sliderBright.SetPosByValue(gSetting.nMusicSpeed);
    m_sliderSens.SetPosByValue(gSetting.nSensitivity);
    m_sliderFrames.SetPosByValue(gSetting.nFrames);
    m_lblBright.SetText(Fmt("%.0f", gSetting.nMusicSpeed), 0, 0);
    // Shows the gain that music_gain works out from the position, not the position itself.
    m_lblSens.SetText(Fmt("%2.1f", music_gain(gSetting.nSensitivity)), 0, 0);
    m_lblFrames.SetText(Fmt("%.0f", gSetting.nFrames), 0, 0);
    m_chkRhythm.SetCheck(gSetting.bRhythm != 0);
    ShowGainSliders();
    // The gain choice is passed on before the capture starts, so that a new run begins with it.
    if (g_pMainDlg && g_pMainDlg->m_pAudioClient) g_pMainDlg->m_pAudioClient->SetAutoGain(gSetting.bRhythm);
    StartMusic(gSetting.bMusicOff == 0);
}

void CMusicDlg::StartBarTimer() {
    const ST_DEVVAR* v = m_pDev ? m_pDev->pVar.get() : nullptr;
    // The timer is for the keyboard picture alone: bit 0 of ShowMusic must be set, the band meter
    // not in use and music on. A timer that is already running is kept.
    if (!m_pKbPicture || !v || !(v->ShowMusic & 1) || v->MusicUI != 0 || gSetting.bMusicOff || m_bBarTimer) return;
    // The flag is set only if the timer was really created, so a failed attempt can be repeated.
    if (SetTimer(MUSIC_BAR_TIMER, MUSIC_BAR_PERIOD_MS)) m_bBarTimer = true;
}

// Does nothing unless the timer runs, so stopping the music and destroying the window may both
// call it. The snapshot is withdrawn because no further tick will renew it.
void CMusicDlg::StopBarTimer() {
    if (!m_bBarTimer) return;
    KillTimer(MUSIC_BAR_TIMER);
    m_bBarTimer = false;
    withdraw_music_snapshot();
}

void CMusicDlg::ShowMusicColours() {
    auto* host = dynamic_cast<CSettingDlg*>(m_pHost);
    auto* state = host ? dynamic_cast<ST_KB_MUSIC_STATE*>(host->m_pMusicState.get()) : nullptr;
    if (!m_pKbPicture || !state) return;
    COLORREF colours[KB_MAX_KEYS];
    // Each colour is read atomically but the set as a whole is not, so one tick may mix two
    // frames; the next tick reads them all again.
    for (int i = 0; i < KB_MAX_KEYS; ++i) colours[i] = state->preview[i].load(std::memory_order_relaxed);
    // Keeps the count within the local array, whatever the picture's settings hold.
    const int count = std::clamp(m_pKbPicture->Settings().nEftKeyNum, 0, KB_MAX_KEYS);
    // Only the keys whose colour changed since the last tick are painted again.
    m_pKbPicture->ShowKeyColors(count, colours);
}

// While the slider is being dragged only the label follows; the setting is written once the move
// is done.
void CMusicDlg::OnSlider(UINT id, int value, bool done) {
    switch (id) {
        case IDC_MUSIC_SENS:
            m_lblSens.SetText(Fmt("%2.1f", music_gain(value)), 0, 0);
            if (done) gSetting.nSensitivity = value;
            break;
        case IDC_MUSIC_FRAMES:
            m_lblFrames.SetText(Fmt("%.0f", value), 0, 0);
            if (done) gSetting.nFrames = value;
            break;
        case IDC_MUSIC_BRIGHT:
            m_lblBright.SetText(Fmt("%.0f", value), 0, 0);
            if (done) store_setting(gSetting.nMusicSpeed, value);
            break;
    }
}

// Picking a colour ends the random colours, so the setting and the check box are cleared along
// with storing it. The swatch is repainted alone because nothing else on the page shows the colour
// itself.
void CMusicDlg::OnColor(COLORREF color) {
    store_setting(gSetting.bRandomColor, 0);
    // COLORREF is an unsigned 32-bit value, so the cast changes only the sign and the shared
    // atomic store can be used.
    store_setting(reinterpret_cast<int32_t&>(gSetting.clrMusic), (int32_t)color);
    m_chkColorful.SetCheck(FALSE);
    InvalidateRect(&m_rcSwatch, FALSE);
}

void CMusicDlg::OnButton(HWND from) {
    if (from == m_btnSwitch.m_hWnd) {
        // Read before StartMusic, which rewrites bMusicOff; afterwards the old state could no
        // longer be told.
        const bool wasOn = gSetting.bMusicOff == 0;
        StartMusic(wasOn ? 0 : 1);
        if (wasOn) {
            auto* host = dynamic_cast<CSettingDlg*>(m_pHost);
            if (host && host->GetCurProfile() && host->m_pDev && host->m_pDev->pHidDev)
                host->m_pDev->pHidDev->SetLedMode(-1);
        }
    } else if (from == m_chkColorful.m_hWnd) {
        store_setting(gSetting.bRandomColor, gSetting.bRandomColor ? 0 : 1);
        m_chkColorful.SetCheck(gSetting.bRandomColor);
    } else if (from == m_chkRhythm.m_hWnd) {
        gSetting.bRhythm = gSetting.bRhythm ? 0 : 1;
        m_chkRhythm.SetCheck(gSetting.bRhythm);
        if (g_pMainDlg && g_pMainDlg->m_pAudioClient) g_pMainDlg->m_pAudioClient->SetAutoGain(gSetting.bRhythm);
        ShowGainSliders();
    }
}

void CMusicDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    RestoreBackground();
    // Everything is drawn into memory and copied to the window in one step, which avoids flicker.
    ui::MemCanvas mem(c.right, c.bottom);
    mem.FillSolidRect(c, 0x141414);
    if (m_pBkg && !m_pBkg->IsEmpty())
        mem.DrawBitmap(*m_pBkg, c, RECT{0, 0, m_pBkg->Width(), m_pBkg->Height()});
    else if (m_pPageBkg && !m_pPageBkg->IsEmpty())
        mem.DrawBitmap(*m_pPageBkg, c, RECT{0, 0, m_pPageBkg->Width(), m_pPageBkg->Height()});
    if (gVar.DrawLine) {
        // Uses the list's actual right edge, so the line follows the list after Rescale.
        const int x = m_tree.m_hWnd ? get_rect_in_parent(m_tree.m_hWnd, nullptr, m_hWnd).right : gVar.ProListW;
        mem.Line(x, 0, x, c.bottom, gVar.clrLine);
        mem.Line(x, m_nMaskTop, c.right, m_nMaskTop, gVar.clrLine);
    }
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrTxtColor);
    if (HFONT f = kit_font2()) mem.SelectFont(f);
    const UINT one = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;
    auto text = [&](const char* key, const RECT& r, UINT flags) { mem.DrawText(get_ui_text(key), r, one | flags); };
    // The rectangle is already scaled, so the offsets must be scaled too. Unscaled, the caption
    // runs from 283 + 6 = 289 to 283 + 226 = 509.
    text("tc_music10", Right(m_rcRhythm, scaled_by(6, m_fScale), scaled_by(226, m_fScale), 0, 0), 0);
    // The same test as in ShowGainSliders, so the captions disappear together with their sliders.
    if (!gSetting.bRhythm) {
        text("tc_music2", LeftOf(m_rcSens, 8), DT_RIGHT);
        text("tc_music9", LeftOf(m_rcFrames, 8), DT_RIGHT);
    }
    text("tc_msg22", LeftOf(m_rcBright, 8), DT_RIGHT);
    if (!NoRgb()) {
        text("tc_msg24", LeftOf(m_rcSwatch, 8), DT_RIGHT);
        text("tc_music5", Right(m_rcColourful, scaled_by(6, m_fScale), scaled_by(156, m_fScale), 0, 0), 0);
        mem.FillSolidRect(m_rcSwatch, gSetting.clrMusic);
        mem.FrameRect(m_rcSwatch, 0x969696);
    }
    if (m_btnSwitch.m_hWnd) {
        const RECT sw = m_rcSwitch;
        // Its width grows with the page font.
        text("tc_music6", Right(sw, scaled_by(20, m_fScale), scaled_by(120, m_fScale), 0, 0), 0);
        text("tc_music7", RECT{0, sw.top, sw.left - 20, sw.bottom}, DT_RIGHT);
    }
    text("tc_music3", RECT{scaled_by(240, m_fScale), scaled_by(4, m_fScale), c.right, scaled_by(26, m_fScale)}, 0);
    if (auto* host = dynamic_cast<CSettingDlg*>(m_pHost)) draw_page_heading(mem, *host, get_ui_text("tc_music8"));
    if (gVar.UIDebug) mem.FrameRect(c, RGB(0, 255, 0));
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CMusicDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            if (!m_pHost) m_pHost = CWnd::FromHandle(GetParent());
            CreateControls();
            return 1;
        case WM_TREE_CLICK: {
            const int32_t key = m_tree.GetSelectedKey();
            // Any key outside the known modes, including no selection, is stored as -1.
            store_setting(gSetting.nMusicMode, key >= 0 && key < MUSIC_MODE_COUNT ? key : -1);
            return 0;
        }
        case WM_SLIDER_LIVE:
        case WM_SLIDER_DONE:
            // The slider notices carry the value in wParam and the control's id in lParam.
            OnSlider((UINT)lParam, (int)wParam, msg == WM_SLIDER_DONE);
            return 0;
        case WM_COLORPANEL_COLOR:
            OnColor((COLORREF)wParam);
            return 0;
        case WM_COMMAND:
            OnButton((HWND)lParam);
            return 0;
        case WM_TIMER:
            if (wParam != MUSIC_BAR_TIMER) break;
            // The music thread's next cycles read what they need from this tick.
            offer_music_snapshot(g_pMainDlg);
            ShowMusicColours();
            return 0;
        case WM_ERASEBKGND:
            // Reports the background as erased, since Paint covers the whole client area; erasing
            // first would flicker.
            return 1;
        case WM_PAINT:
            Paint();
            return 0;
        case WM_DESTROY:
            // Ends the timer and withdraws the snapshot while the window still exists, then lets
            // the base class handle the message as well.
            StopBarTimer();
            break;
    }
    return CHostedPage<IMusicPage>::WindowProc(msg, wParam, lParam);
}
