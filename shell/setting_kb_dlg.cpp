#include "shell/setting_kb_dlg.h"

#include <algorithm>
#include <cstring>

#include "controls/key_filter.h"
#include "controls/menu_dlg.h"
#include "controls/skin_cache.h"
#include "controls/tips_dlg.h"
#include "controls/tree_ctrl_ex.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/keytable.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "platform/ui/input.h"
#include "shell/fonts.h"
#include "shell/preferences_dlg.h"
#include "shell/quill_dlg.h"

namespace {

// Skin number (navi<n>_nr.png / navi<n>_dn.png) and page type of each button, in KbNavi order.
struct NaviEntry {
    int skin;
    int32_t page;
};
constexpr NaviEntry kNavi[KB_NAVI_COUNT] = {
    {1, KB_PAGE_SETTINGS}, {2, KB_PAGE_KEYS},   {3, KB_PAGE_LIGHTING}, {6, KB_PAGE_SIDE_LIGHT}, {5, KB_PAGE_MUSIC},
    {4, KB_PAGE_MACRO},    {7, KB_PAGE_SCREEN}, {9, KB_PAGE_SHARE},    {8, KB_PAGE_ACCOUNT},
};
// The buttons that get tips: tc_navi_tip<n> for the nth of them in KbNavi order.
constexpr int kTipButtons = NAVI7 + 1;

// The pages the window hides and shows besides the settings host (CSettingKBDlg::Page).
constexpr int kPageCount = 5;

// Where the badge stands on navi1.
constexpr int kBadgeX = 1;
constexpr int kBadgeY = 5;

std::unique_ptr<ui::Bitmap> LoadPicture(const std::string& path) {
    ui::Bitmap b = shared_skin_bitmap(path);
    if (b.Width() == 0) return nullptr;
    return std::make_unique<ui::Bitmap>(std::move(b));
}

// The model pictures the settings windows hold: models often ship the same picture, and the
// windows made at the start take them while the main window holds what is decoded.
std::shared_ptr<const ui::Bitmap> LoadModelPicture(const std::string& path) { return shared_skin_file(path); }

}  // namespace

CSettingKBDlg::CSettingKBDlg(HWND parent) : CSettingDlg(parent) {
    if (gFont2) {
        m_pFont = gFont2;
    } else {
        make_ui_font(m_ownFont);
        m_pFont = m_ownFont.get();
    }
}

CSettingKBDlg::~CSettingKBDlg() {
    StopSysParamThread();
    // The pages before the window they live in.
    m_pKeyDlg.reset();
    m_pAdvDlg.reset();
    m_pLedDlg.reset();
    m_pMusicDlg.reset();
    m_pScreenDlg.reset();
    m_pSideDlg.reset();
    for (CPngBtn& b : m_btnNavi)
        if (b.m_hWnd) b.DestroyWindow();
}

BOOL CSettingKBDlg::Create(HWND parent, DWORD style) {
    if (!(style & WS_CHILD)) return CDialog::Create(parent, style);
    m_hParent = parent;
    if (!CreateEx(0, m_strTitle, (style & ~WS_VISIBLE) | WS_CHILD, m_rcPage, parent, 0)) return FALSE;
    HWND h = m_hWnd;
    ::SendMessage(h, WM_INITDIALOG, 0, 0);
    if ((style & WS_VISIBLE) && IsWindow(h)) ShowWindow(SW_SHOW);
    return IsWindow(h);
}

int32_t CSettingKBDlg::PageTypeOf(KbNavi navi) { return kNavi[navi].page; }

IHostedPage* CSettingKBDlg::Page(int i) const {
    switch (i) {
        case 0:
            return m_pKeyDlg.get();
        case 1:
            return m_pLedDlg.get();
        case 2:
            return m_pMusicDlg.get();
        case 3:
            return m_pScreenDlg.get();
        case 4:
            return m_pSideDlg.get();
        default:
            return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Start

BOOL CSettingKBDlg::OnInitDialog() {
    CSettingDlg::OnInitDialog();
    LoadProfileList();
    LoadSkins();
    LoadProfileToPages(nullptr);
    CheckFirmwareUpdate();
    StartSysParamThread();
    SetWindowStyle(m_hWnd, GetWindowStyle(m_hWnd) | WS_CLIPSIBLINGS);
    // Made hidden, the window holds the model's pictures only once it shows.
    if (!(GetWindowStyle(m_hWnd) & WS_VISIBLE)) HoldModelPictures(false);
    return TRUE;
}

void CSettingKBDlg::HoldModelPictures(bool hold) {
    if (!m_pDev) return;
    if (!hold) {
        // The pages' pictures have let go of them (ReleasePictures).
        m_pKeyImg.reset();
        m_pLedImg.reset();
        m_bKeyImgTried = m_bLedImgTried = false;
        m_bModelPicturesOut = true;
        release_unused_skins();
        return;
    }
    // Decoded again as the pages paint (KeyImage, LedImage).
    m_bModelPicturesOut = false;
}

const ui::Bitmap* CSettingKBDlg::ModelPicture(std::shared_ptr<const ui::Bitmap>& held, bool& tried, const char* file) {
    if (m_pDev && !m_bModelPicturesOut && !tried) {
        tried = true;
        held = LoadModelPicture(m_pDev->szPath + "/" + file);
    }
    return held.get();
}

const ui::Bitmap* CSettingKBDlg::KeyImage() { return ModelPicture(m_pKeyImg, m_bKeyImgTried, "keyimg.png"); }

const ui::Bitmap* CSettingKBDlg::LedImage() {
    const ui::Bitmap* led = ModelPicture(m_pLedImg, m_bLedImgTried, "ledimg.png");
    return led ? led : KeyImage();
}

void CSettingKBDlg::LoadSkins() {
    m_rcPageArea = gVar.rcPage;
    if (m_pDev) {
        if (!KeyImage()) base::ShowMessage("load keyimg.png failed", gVar.Title, MB_OK);
    }
    m_pKbIcon = LoadPicture(szAppDir + "skins/other/kbico.png");
    m_pIcon = LoadPicture(szAppDir + "skins/icon18x18/ico1.png");
    std::unique_ptr<ui::Bitmap> badge = LoadPicture(szAppDir + "skins/btn_tip.png");

    CreateNaviButtons();
    SetNaviTips();
    m_btnNavi[NAVI2].m_bChecked = 1;
    if (m_btnNavi[NAVI1].m_hWnd && badge) {
        m_btnNavi[NAVI1].SetIcon(badge.get(), kBadgeX, kBadgeY);
        m_btnNavi[NAVI1].m_bShowIcon = 0;  // shown by MarkUpdate
    }
    badge.reset();

    m_rcHeading = RECT{3, 5, 203, 25};
    m_rcIcon[0] = 195.0f;
    m_rcIcon[1] = 6.0f;
    m_rcIcon[2] = m_pIcon ? (float)m_pIcon->Width() : 0.0f;
    m_rcIcon[3] = m_pIcon ? (float)m_pIcon->Height() : 0.0f;

    const RECT& rp = gVar.rcPage;
    m_rcPageArea = RECT{gVar.NaviW, 0, rp.right, rp.bottom - rp.top};
    if (m_pBkgImage)
        m_pPageBkgImage =
            crop_bitmap(m_pBkgImage, m_rcPageArea.left, m_rcPageArea.top, m_rcPageArea.right, m_rcPageArea.bottom);
    CreatePages();
}

void CSettingKBDlg::CreateNaviButtons() {
    const ST_DEVVAR* v = m_pDev ? m_pDev->pVar.get() : nullptr;
    bool wanted[KB_NAVI_COUNT] = {};
    wanted[NAVI1] = wanted[NAVI2] = true;
    wanted[NAVI3] = v && v->ShowLED != 0;
    wanted[NAVI6] = v && v->ShowSideLED != 0;
    wanted[NAVI5] = v && v->ShowMusic != 0;
    wanted[NAVI4] = gVar.ShowMacro != 0;
    wanted[NAVI7] = m_pDev && m_pDev->bShowScreen != 0;
    wanted[NAVI9] = wanted[NAVI8] = gVar.EnableYun != 0;

    // Without a definition the buttons stand in creation order.
    BYTE inx[8];
    for (int i = 0; i < 8; ++i) inx[i] = v ? v->NaviInx[i] : (BYTE)i;
    int k = 0;
    for (int n = 0; n < KB_NAVI_COUNT; ++n) {
        if (!wanted[n]) continue;
        int y = n == NAVI8 ? KB_NAVI_ACCOUNT_Y : KB_NAVI_Y + KB_NAVI_STEP * inx[std::min(k, 7)];
        const std::string nr = base::Format("navi%d_nr.png", kNavi[n].skin);
        const std::string dn = base::Format("navi%d_dn.png", kNavi[n].skin);
        if (!NewSmallPngButton3(&m_btnNavi[n], this, m_pBkgImage, nr, nr, dn, TRUE, nullptr, RECT{KB_NAVI_X, y, 0, 0}))
            continue;
        // navi9 takes the next slot without taking it; navi8 stands apart.
        if (n != NAVI9 && n != NAVI8) ++k;
    }
}

void CSettingKBDlg::SetNaviTips() {
    // The share and account buttons name their pages too.
    for (auto [n, key] : {std::pair{NAVI9, "tc_navi_tip_share"}, std::pair{NAVI8, "tc_navi_tip_account"}})
        if (m_btnNavi[n].m_hWnd) m_btnNavi[n].SetTooltip(get_ui_text(key));
    if (get_ui_text("tc_navi_tip1").empty()) return;
    // Each tip belongs to its button's place in the creation list, so a model without an optional
    // button does not pass that button's tip to the next one.
    for (int n = 0; n < kTipButtons; ++n)
        if (m_btnNavi[n].m_hWnd) m_btnNavi[n].SetTooltip(get_ui_text(base::Format("tc_navi_tip%d", n + 1)));
}

void CSettingKBDlg::CreatePages() {
    const ST_DEVVAR* v = m_pDev ? m_pDev->pVar.get() : nullptr;
    auto place = [this](auto page) {
        if (!page) return page;
        page->SetPageArea(m_rcPageArea, m_pPageBkgImage.get());
        page->Wnd()->MoveWindow(m_rcPageArea, FALSE);
        page->Wnd()->ShowWindow(SW_HIDE);
        // Made hidden, a page holds what it paints from only once it is shown.
        page->ReleasePictures();
        return page;
    };
    const ST_PAGE_FACTORIES& f = gPageFactories;
    if (f.KeyPage) m_pKeyDlg = place(f.KeyPage(this, m_pDev));
    if (v && v->ShowMusic && f.MusicPage) m_pMusicDlg = place(f.MusicPage(this, m_pDev));
    if (f.LightPage) m_pLedDlg = place(f.LightPage(this, m_pDev));
    if (v && v->ShowSideLED && f.SideLightPage) m_pSideDlg = place(f.SideLightPage(this, m_pDev));
    if (m_pDev && m_pDev->bShowScreen && f.ScreenPage) m_pScreenDlg = place(f.ScreenPage(this, m_pDev));
    CreateSettingsHost();
}

void CSettingKBDlg::CreateSettingsHost() {
    // The page area less PageDeflate on the right and at the bottom; the host is painted with
    // colours, so it takes no page background.
    m_pAdvDlg = std::make_unique<CAdvDlg>(m_hWnd);
    m_pAdvDlg->m_rcPage = RECT{m_rcPageArea.left, m_rcPageArea.top, m_rcPageArea.right - gVar.PageDeflate,
                               m_rcPageArea.bottom - gVar.PageDeflate};
    if (!m_pAdvDlg->Create(m_hWnd, WS_CHILD)) m_pAdvDlg.reset();
}

CPreferencesDlg* CSettingKBDlg::Preferences() const {
    if (!m_pAdvDlg || !m_pAdvDlg->m_pPreferences || !m_pAdvDlg->m_pPreferences->m_hWnd) return nullptr;
    return m_pAdvDlg->m_pPreferences.get();
}

// ---------------------------------------------------------------------------------------------
// The system-values sender

void CSettingKBDlg::StartSysParamThread() {
    std::shared_ptr<CHidDev> dev = m_pDev ? m_pDev->pHidDev : nullptr;
    if (m_SysParam.Running() && m_SysParam.Device() == dev.get()) return;
    m_SysParam.Stop();
    if (dev) m_SysParam.Start(m_pDev, dev);
}

void CSettingKBDlg::StopSysParamThread() { m_SysParam.Stop(); }

// ---------------------------------------------------------------------------------------------
// The operations of a settings window

void CSettingKBDlg::ShowSubPage(int32_t type) {
    close_popup_menu();
    if (g_pTipsDlg) {
        g_pTipsDlg->ShowWindow(SW_HIDE);
        g_pTipsDlg->m_pKeyInfo1 = nullptr;
        g_pTipsDlg->m_pKeyInfo2 = nullptr;
    }
    for (int n = 0; n < KB_NAVI_COUNT; ++n) {
        CPngBtn& b = m_btnNavi[n];
        if (!b.m_hWnd) continue;
        const int32_t checked = kNavi[n].page == type ? 1 : 0;
        if (b.m_bChecked == checked) continue;
        b.m_bChecked = checked;
        b.Invalidate(FALSE);
    }
    // A page out of view keeps no composed pictures (its next paint makes them again).
    const int32_t kPageTypes[kPageCount] = {KB_PAGE_KEYS, KB_PAGE_LIGHTING, KB_PAGE_MUSIC, KB_PAGE_SCREEN,
                                            KB_PAGE_SIDE_LIGHT};
    for (int i = 0; i < kPageCount; ++i)
        if (IHostedPage* p = Page(i)) {
            p->Wnd()->ShowWindow(SW_HIDE);
            if (kPageTypes[i] != type) p->ReleasePictures();
        }
    if (m_pAdvDlg) m_pAdvDlg->ShowWindow(SW_HIDE);
    // The music page's bars stop while another page shows.
    if (type != KB_PAGE_MUSIC && m_pMusicDlg && m_pMusicDlg->BarTimerRunning()) m_pMusicDlg->StopBarTimer();

    switch (type) {
        case KB_PAGE_KEYS:
            if (m_pKeyDlg) {
                m_pKeyDlg->Wnd()->ShowWindow(SW_SHOW);
                // Macros made on the macro page appear in the macro tab.
                if (m_pKeyDlg->SelectedTab() == 3) m_pKeyDlg->FillMacroTree();
            }
            break;
        case KB_PAGE_SETTINGS:
            if (m_pAdvDlg) {
                m_pAdvDlg->ShowWindow(SW_SHOW);
                // The wheel reaches the preferences page.
                if (CPreferencesDlg* prefs = Preferences()) ::SetFocus(prefs->m_hWnd);
            }
            break;
        case KB_PAGE_LIGHTING:
            if (m_pLedDlg) m_pLedDlg->Wnd()->ShowWindow(SW_SHOW);
            break;
        case KB_PAGE_MUSIC:
            if (m_pMusicDlg) {
                m_pMusicDlg->Wnd()->ShowWindow(SW_SHOW);
                m_pMusicDlg->StartBarTimer();
                m_pMusicDlg->RestoreState();
            }
            break;
        case KB_PAGE_SCREEN:
            if (m_pScreenDlg) m_pScreenDlg->Wnd()->ShowWindow(SW_SHOW);
            break;
        case KB_PAGE_SIDE_LIGHT:
            if (m_pSideDlg) m_pSideDlg->Wnd()->ShowWindow(SW_SHOW);
            break;
        default:
            // The macro, share and account pages are the main window's.
            break;
    }
}

void CSettingKBDlg::UpdateTexts() {
    SetNaviTips();
    if (m_pKeyDlg) m_pKeyDlg->SetUIText();
    if (m_pAdvDlg && m_pAdvDlg->m_hWnd) m_pAdvDlg->UpdateTexts();
    if (m_pLedDlg) m_pLedDlg->SetUIText();
    if (m_pMusicDlg) {
        m_pMusicDlg->LoadModeNames();
        m_pMusicDlg->FillModeTree(m_pDev, m_pDev ? m_pDev->pVar.get() : nullptr);
        m_pMusicDlg->Wnd()->Invalidate(FALSE);
    }
    if (m_pSideDlg) m_pSideDlg->SetUIText();
    if (m_pScreenDlg) m_pScreenDlg->UpdateTexts();
    Invalidate(FALSE);
}

void CSettingKBDlg::ScaleForDpi() {
    if (gVar.nScaleLevel == 0) return;
    scale_rectf(m_rcIcon[0], m_rcIcon[1], m_rcIcon[2], m_rcIcon[3]);
    scale_rect(m_rcHeading);
    for (CPngBtn& b : m_btnNavi)
        if (b.m_hWnd) scale_child_rect(b.m_hWnd, m_hWnd);
    RECT client;
    GetClientRect(&client);
    // Key, lighting, music, screen and side-light pages: the corner scaled, to the client's end.
    for (int i = 0; i < kPageCount; ++i) {
        IHostedPage* p = Page(i);
        if (!p) continue;
        scale_page_rect(p->Wnd()->m_hWnd, m_hWnd);
        // The music page's rescale has its own name.
        if (p == m_pMusicDlg.get())
            m_pMusicDlg->Rescale();
        else
            p->ScaleLayout();
    }
    // The settings host: every edge scaled, kept inside the client area.
    if (m_pAdvDlg && m_pAdvDlg->m_hWnd) {
        RECT r = get_rect_in_parent(m_pAdvDlg->m_hWnd, nullptr, m_hWnd);
        scale_rect(r);
        r.right = std::min(r.right, client.right);
        r.bottom = std::min(r.bottom, client.bottom);
        m_pAdvDlg->MoveWindow(r, TRUE);
        m_pAdvDlg->ScaleForDpi();
    }
}

void CSettingKBDlg::MarkUpdate(int32_t kind) {
    auto mark = [](CPngBtn* b) {
        if (!b) return;
        b->m_bShowIcon = 1;
        if (b->m_hWnd) b->Invalidate(FALSE);
    };
    mark(&m_btnNavi[NAVI1]);
    if (m_pAdvDlg) mark(m_pAdvDlg->m_pUpdateTab);
    CPreferencesDlg* prefs = Preferences();
    if (!prefs) return;
    if (kind == UPDATE_KIND_FIRMWARE)
        mark(&prefs->m_btnFwUpdate);
    else if (kind == UPDATE_KIND_DRIVER)
        mark(&prefs->m_btnDriverUpdate);
}

void CSettingKBDlg::LoadProfileToPages(ST_PROFILE* profile) {
    if (!profile) profile = GetCurProfile();
    if (!profile) return;
    if (m_pKeyDlg) m_pKeyDlg->OnProfileLoaded(profile);
    if (CPreferencesDlg* prefs = Preferences()) prefs->LoadFromProfile(profile);
    if (m_pLedDlg) m_pLedDlg->LoadFromProfile(profile);
    if (m_pMusicDlg) m_pMusicDlg->RestoreState();
    if (m_pSideDlg) {
        const int effect = (int)profile->kb.nSideLedIndex;
        if (CTreeCtrlEx* tree = m_pSideDlg->EffectTree()) tree->SelectByKey(effect);
        m_pSideDlg->ShowSideEffect(effect);
    }
}

void CSettingKBDlg::SaveProfileFromPages(ST_PROFILE* profile) {
    if (!profile) profile = GetCurProfile();
    if (!profile) return;
    if (CPreferencesDlg* prefs = Preferences()) prefs->SaveToProfile(profile);
    if (m_pLedDlg) m_pLedDlg->SaveToProfile(profile);
    if (m_pSideDlg) m_pSideDlg->SaveToProfile(profile);
}

// ---------------------------------------------------------------------------------------------
// Messages

BOOL CSettingKBDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    close_popup_menu();
    const HWND from = (HWND)lParam;
    for (int n = 0; from && n < KB_NAVI_COUNT; ++n) {
        if (m_btnNavi[n].m_hWnd != from) continue;
        if (!g_pMainDlg) break;
        // The account page for a user who is logged on; otherwise the log-on dialog first, and
        // after OK the log-on result as the log-on thread would report it.
        if (n == NAVI8 && !gRegister.bLogon) {
            if (!gPageFactories.run_logon_dialog || gPageFactories.run_logon_dialog(this) != IDOK) break;
            g_pMainDlg->SendMessage(WM_LOGON_RESULT, 1, 0);
        }
        g_pMainDlg->ShowPage(kNavi[n].page);
        break;
    }
    return CSettingDlg::OnCommand(wParam, lParam);
}

BOOL CSettingKBDlg::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) {
        // A key aimed inside the lighting page reached the preview through the page's own filter
        // (or its picture's) already: each key message reaches the preview once.
        const HWND page = m_pLedDlg ? m_pLedDlg->Wnd()->m_hWnd : nullptr;
        const bool inPage = page && (msg->hwnd == page || ::IsChild(page, msg->hwnd));
        if (m_pLedDlg && !inPage && m_pLedDlg->Wnd()->IsWindowVisible()) {
            IKbPicture* picture = m_pLedDlg->KbPicture();
            if (picture && IsWindow(CWnd::GetSafeHwnd(picture->Wnd())))
                picture->OnKeyPress((UINT)msg->wParam, msg->message == WM_KEYDOWN ? 0 : KB_KEY_RELEASE);
        }
    }
    // Enter, Esc, Space and F1 never reach the pages.
    return dialog_page_key_filter(this, msg);
}

LRESULT CSettingKBDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_DESTROY) StopSysParamThread();
    // Hidden (another device's window shows), the pages keep no composed pictures, and the window
    // not the model's pictures they are made from; shown, it takes them again before the pages
    // paint.
    if (msg == WM_SHOWWINDOW && !wParam) {
        for (int i = 0; i < kPageCount; ++i)
            if (IHostedPage* p = Page(i)) p->ReleasePictures();
        HoldModelPictures(false);
    } else if (msg == WM_SHOWWINDOW) {
        HoldModelPictures(true);
    }
    return CSettingDlg::WindowProc(msg, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// The keyboard picture of a page

std::unique_ptr<IKbPicture> create_kb_picture(CSettingKBDlg* dlg, CWnd* page, const ui::Bitmap* pageBkg,
                                              const ui::Bitmap* keyImg, int left, int top, int right, int bottom) {
    if (!dlg || !dlg->m_pDev || !dlg->m_pDev->pVar) return nullptr;
    if (!gPageFactories.KbPicture) return nullptr;
    const ST_DEVVAR& v = *dlg->m_pDev->pVar;
    std::unique_ptr<IKbPicture> picture = gPageFactories.KbPicture(page, dlg->m_pDev);
    if (!picture) return nullptr;

    auto setup = std::make_unique<ST_KBPICTURE_SETUP>();
    setup->nMode = KB_PICTURE_PICK;
    setup->bHoverNotify = 1;
    setup->ImgKey = gVar.ImgKey;
    setup->clrOver = v.clrKeyOv;
    setup->clrSel = v.clrKeyOv;
    setup->nEftKeyNum = v.MaxEftKeyIndex != 0 ? v.MaxEftKeyIndex : KB_MAX_KEYS;
    setup->KbDrawType = v.KbDrawType;
    setup->FnNotToSet = v.FnNotToSet;
    // All 0xFF in the first four: the picture keeps its own list.
    static const BYTE kNone[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    if (std::memcmp(v.KeyNotToSet, kNone, sizeof(kNone)) != 0) {
        setup->bKeyNotToSet = true;
        std::memcpy(setup->KeyNotToSet, v.KeyNotToSet, sizeof(setup->KeyNotToSet));
    }
    const int keys = std::clamp(v.nKeyNum, 0, KB_MAX_KEYS);
    for (int i = 0; i < keys; ++i) {
        ST_KBCOLOR_KEY& k = setup->keys[i];
        k.nBright = 200;
        k.nCode = keyinfo_to_vk(v.stKeyInfo[0][i]);
        k.rc = v.rcKey[i];
    }
    setup->nKeyNum = keys;
    picture->Setup(*setup);

    if (v.UnRectKey != 0) {
        int count = 0;
        while (count < 8 && v.ptUnRect[count].x != 0) ++count;
        for (int i = 0; i < keys; ++i)
            if (v.stKeyInfo[0][i].nMatrix == v.UnRectKey) picture->SetKeyPolygon(i, v.ptUnRect, count);
    }

    const RECT rc{left, top, right, bottom};
    if (v.KbDrawType == 1) {
        picture->SetBackground(pageBkg, rc);
        picture->SetImage(keyImg);
        picture->Wnd()->Invalidate(FALSE);
    } else {
        picture->CropImage(keyImg, pageBkg, rc);
    }
    picture->Wnd()->MoveWindow(left, top, right - left, bottom - top, TRUE);
    picture->Wnd()->Invalidate(FALSE);
    picture->Wnd()->ShowWindow(SW_SHOW);
    return picture;
}
