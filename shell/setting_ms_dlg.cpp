/*
 * Builds and runs a mouse's settings window: a column of navigation buttons on the left, and on
 * the right a settings host and a mouse page that take turns in one page area. Create leads to
 * OnInitDialog, which loads the profile list, then the pictures, buttons and pages, and then fills
 * the pages from the current profile. A click does not switch pages here: OnCommand asks the main
 * window's ShowPage, while ShowSubPage sets the checked button and the visible page. NaviPageType
 * ties button indices to page types for the clicks, the checked state and the tips. Profiles move
 * between record and pages through LoadProfileToPages and SaveProfileFromPages.
 */
#include "shell/setting_ms_dlg.h"

#include "controls/key_filter.h"
#include "controls/menu_dlg.h"
#include "controls/skin_cache.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/devvar.h"
#include "core/message_ids.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "shell/fonts.h"
#include "shell/preferences_dlg.h"
#include "shell/quill_dlg.h"

namespace {

// The column: x 7, the first button's top 40, each next created one 58 pixels lower; the account
// button stands apart at the foot.
constexpr int kNaviX = 7;
constexpr int kNaviTop = 40;
constexpr int kNaviStep = 58;
constexpr int kAccountTop = 580;

// The path is resolved without regard to case first, so a file whose name differs only in case is
// still found. A picture that is empty or has no width gives null, so callers need to test only
// the pointer.
std::unique_ptr<ui::Bitmap> LoadPicture(const std::string& path) {
    ui::Bitmap bmp = shared_skin_bitmap(base::ResolveNoCase(path));
    if (bmp.IsEmpty() || bmp.Width() == 0) return nullptr;
    return std::make_unique<ui::Bitmap>(std::move(bmp));
}

// Accepts a null page and one whose window was not made, so ShowSubPage can hand over the
// sub-pages unchecked.
void ShowChild(CWnd* wnd, bool show) {
    if (wnd && wnd->m_hWnd) wnd->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

}  // namespace

// m_pFont only borrows its font, from gFont2 or from m_ownFont. In the second case m_ownFont must
// live as long as anything draws with m_pFont.
CSettingMSDlg::CSettingMSDlg(HWND parent) : CSettingDlg(parent) {
    m_bFillMask = true;
    if (gFont2) {
        m_pFont = gFont2;
    } else {
        make_ui_font(m_ownFont);
        m_pFont = m_ownFont.get();
    }
}

// The host and the mouse page go first, while this window's own members, such as the page
// background they were given, still exist.
CSettingMSDlg::~CSettingMSDlg() {
    if (m_pAdvDlg) {
        if (m_pAdvDlg->m_hWnd) m_pAdvDlg->DestroyWindow();
        m_pAdvDlg.reset();
    }
    m_pKeyMSDlg.reset();
    // The window owns its profiles: every record goes with the list.
    m_ProList.list.RemoveAll();
    // The current-profile pointer would otherwise refer to a record just removed from the list.
    m_ProList.pCurPro = nullptr;
}

// For a child, m_rcPage must be set beforehand, as it gives the place and size. The window is made
// without WS_VISIBLE and shown only after initialisation, so it never appears half built.
BOOL CSettingMSDlg::Create(HWND parent, DWORD style, DWORD exStyle) {
    if (!(style & WS_CHILD)) return CDialog::Create(parent, style, exStyle);
    m_hParent = parent;
    if (!CreateEx(exStyle, m_strTitle, style & ~WS_VISIBLE, m_rcPage, parent, 0)) return FALSE;
    // The handle is kept in a local because initialisation may destroy the window; both the show
    // and the result are then decided by whether this handle is still a window.
    HWND h = m_hWnd;
    ::SendMessage(h, WM_INITDIALOG, 0, 0);
    if ((style & WS_VISIBLE) && IsWindow(h)) ShowWindow(SW_SHOW);
    return IsWindow(h);
}

// An index without a page gives -1, which OnCommand rejects with its test for a value above 0 and
// which leaves the tip key null in SetNaviTips.
int CSettingMSDlg::NaviPageType(int navi) {
    switch (navi) {
        case MS_NAVI1:
            return MS_PAGE_SETTINGS;
        case MS_NAVI2:
            return MS_PAGE_DPI;
        case MS_NAVI3:
            return MS_PAGE_LIGHTING;
        case MS_NAVI4:
            return MS_PAGE_MACRO;
        case MS_NAVI_SYS:
            return MS_PAGE_SYSTEM;
        case MS_NAVI6:
            return MS_PAGE_ACCOUNT;
        case MS_NAVI7:
            return MS_PAGE_SHARE;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Start

BOOL CSettingMSDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    LoadProfileList();
    LoadSkins();
    // Must follow LoadSkins, which creates the pages being filled; null stands for the current
    // profile.
    LoadProfileToPages(nullptr);
    CheckFirmwareUpdate();
    SetWindowStyle(m_hWnd, GetWindowStyle(m_hWnd) | WS_CLIPSIBLINGS);
    return TRUE;
}

void CSettingMSDlg::CreateNaviButtons() {
    // The system button takes the navi9 pictures where the skin has them and the navi5 pictures
    // otherwise; only the nr file is looked for, and it decides both.
    const bool navi9 = base::FileExists(base::ResolveNoCase(szAppDir + "skins/navi50x50/navi9_nr.png"));
    struct Entry {
        int navi;
        bool wanted;
        const char* nr;
        const char* dn;
    } const entries[] = {
        {MS_NAVI1, true, "navi1_nr.png", "navi1_dn.png"},
        {MS_NAVI2, true, "navi2_nr.png", "navi2_dn.png"},
        {MS_NAVI3, m_pDev && m_pDev->pVar && m_pDev->pVar->ShowLED != 0, "navi3_nr.png", "navi3_dn.png"},
        {MS_NAVI_SYS, true, navi9 ? "navi9_nr.png" : "navi5_nr.png", navi9 ? "navi9_dn.png" : "navi5_dn.png"},
        {MS_NAVI4, gVar.ShowMacro != 0, "navi4_nr.png", "navi4_dn.png"},
        {MS_NAVI7, gVar.EnableYun != 0, "navi7_nr.png", "navi7_dn.png"},
    };
    int top = kNaviTop;
    // The table order is the order on screen, and only a button really made uses up a place, so
    // there are no gaps. With ShowLED 0, ShowMacro 1 and EnableYun 0, the tops are 40 for
    // MS_NAVI1, 98 for MS_NAVI2, 156 for MS_NAVI_SYS and 214 for MS_NAVI4.
    for (const Entry& e : entries) {
        if (!e.wanted) continue;
        if (NewSmallPngButton3(&m_btnNavi[e.navi], this, m_pBkgImage, e.nr, e.nr, e.dn, TRUE, nullptr,
                               RECT{kNaviX, top, kNaviX, top}))
            top += kNaviStep;
    }
}

void CSettingMSDlg::LoadSkins() {
    RECT rcPage = gVar.rcPage;
    if (m_pDev) {
        m_pMouseImg = LoadPicture(m_pDev->szPath + "/mouse_nr.png");
        // A missing mouse picture is reported but does not stop the start; m_pMouseImg stays null.
        if (!m_pMouseImg) base::ShowMessage("load mouse_nr.png failed", gVar.Title, MB_OK);
    }
    m_pMouseIcon = LoadPicture(szAppDir + "skins/other/msico.png");
    m_pIcon = LoadPicture(szAppDir + "skins/icon18x18/ico1.png");
    std::unique_ptr<ui::Bitmap> badge = LoadPicture(szAppDir + "skins/btn_tip.png");

    CreateNaviButtons();
    if (m_btnNavi[MS_NAVI2].m_hWnd) m_btnNavi[MS_NAVI2].m_bChecked = 1;
    if (m_btnNavi[MS_NAVI1].m_hWnd) {
        m_btnNavi[MS_NAVI1].SetIcon(badge.get(), 1, 5);
        // The badge stays hidden until MarkUpdate sets this flag.
        m_btnNavi[MS_NAVI1].m_bShowIcon = 0;
    }
    badge.reset();
    // The account button is made outside the column loop, so it takes no step there, but before
    // SetNaviTips, which skips buttons without a window.
    if (gVar.EnableYun)
        NewSmallPngButton3(&m_btnNavi[MS_NAVI6], this, m_pBkgImage, "navi6_nr.png", "navi6_nr.png", "navi6_dn.png",
                           TRUE, nullptr, RECT{kNaviX, kAccountTop, kNaviX, kAccountTop});
    SetNaviTips();

    // The top becomes 0 and the bottom becomes the height: an rcPage running from 50 to 700 gives
    // 0 to 650. The left edge leaves room for the button column.
    m_rcPageArea = RECT{gVar.NaviW, 0, rcPage.right, rcPage.bottom - rcPage.top};
    if (m_pBkgImage)
        m_pPageBkgImage =
            crop_bitmap(m_pBkgImage, m_rcPageArea.left, m_rcPageArea.top, m_rcPageArea.right, m_rcPageArea.bottom);

    m_rcHeading = RECT{3, 5, 203, 25};
    m_rcIcon[0] = 195.0f;
    m_rcIcon[1] = 6.0f;
    m_rcIcon[2] = m_pIcon ? (float)m_pIcon->Width() : 0.0f;
    m_rcIcon[3] = m_pIcon ? (float)m_pIcon->Height() : 0.0f;

    // The settings host fills the whole page area, without a page background.
    m_pAdvDlg = std::make_unique<CAdvDlg>(this);
    m_pAdvDlg->m_rcPage = m_rcPageArea;
    if (m_pAdvDlg->Create(m_hWnd, WS_CHILD)) {
        m_pAdvDlg->MoveWindow(m_rcPageArea, TRUE);
        m_pAdvDlg->ShowWindow(SW_SHOW);
    }

    if (gPageFactories.MouseKeyPage) m_pKeyMSDlg = gPageFactories.MouseKeyPage(this, m_pDev);
    if (m_pKeyMSDlg) {
        // The page receives a plain pointer to the cropped background, which this window owns; it
        // is null when there was no background to crop.
        m_pKeyMSDlg->SetPageArea(m_rcPageArea, m_pPageBkgImage.get());
        if (CWnd* w = m_pKeyMSDlg->Wnd(); w && w->m_hWnd) {
            w->MoveWindow(m_rcPageArea, TRUE);
            w->ShowWindow(SW_HIDE);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Navigation

BOOL CSettingMSDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    close_popup_menu();
    const HWND from = (HWND)lParam;
    int navi = -1;
    // A command without a control has a null handle, which would equal the m_hWnd of every button
    // not made; the test on from prevents that match.
    for (int i = 0; i < 9 && from; ++i)
        if (m_btnNavi[i].m_hWnd == from) navi = i;
    if (navi == MS_NAVI6) {
        if (gRegister.bLogon) {
            if (g_pMainDlg) g_pMainDlg->ShowPage(MS_PAGE_ACCOUNT);
        } else if (gPageFactories.run_logon_dialog && gPageFactories.run_logon_dialog(this) == IDOK) {
            if (g_pMainDlg) {
                // SendMessage returns only after the main window has handled the result, so the
                // log-on is known there before the account page is asked for.
                g_pMainDlg->SendMessage(WM_LOGON_RESULT, 1, 0);
                g_pMainDlg->ShowPage(MS_PAGE_ACCOUNT);
            }
        }
    } else if (navi >= 0 && NaviPageType(navi) > 0 && g_pMainDlg) {
        g_pMainDlg->ShowPage(NaviPageType(navi));
    }
    return CDialog::OnCommand(wParam, lParam);
}

// A type that belongs neither to the host nor to the mouse page, such as the macro page, hides
// both and leaves the area empty.
void CSettingMSDlg::ShowSubPage(int32_t type) {
    close_popup_menu();
    for (int i = 0; i < 9; ++i) {
        CPngBtn& b = m_btnNavi[i];
        if (!b.m_hWnd) continue;
        const int32_t checked = NaviPageType(i) == type ? 1 : 0;
        // Only buttons whose state changes are repainted.
        if (b.m_bChecked != checked) {
            b.m_bChecked = checked;
            b.Invalidate(FALSE);
        }
    }
    if (m_pAdvDlg && m_pAdvDlg->m_hWnd) {
        ShowChild(m_pAdvDlg.get(), type == MS_PAGE_SETTINGS);
        if (type == MS_PAGE_SETTINGS && m_pAdvDlg->m_pPreferences && m_pAdvDlg->m_pPreferences->m_hWnd)
            SetFocus(m_pAdvDlg->m_pPreferences->m_hWnd);
    }
    // These four types share one window and differ only in the sub-page shown inside it; both DPI
    // types show the same one.
    const bool mousePage =
        type == MS_PAGE_DPI || type == MS_PAGE_LIGHTING || type == MS_PAGE_DPI_TOO || type == MS_PAGE_SYSTEM;
    if (m_pKeyMSDlg) {
        ShowChild(m_pKeyMSDlg->Wnd(), mousePage);
        // When the whole mouse page is hidden its sub-pages keep their state, since the next mouse
        // type sets all three again.
        if (mousePage) {
            ShowChild(m_pKeyMSDlg->DpiPage(), type == MS_PAGE_DPI || type == MS_PAGE_DPI_TOO);
            ShowChild(m_pKeyMSDlg->LedPage(), type == MS_PAGE_LIGHTING);
            ShowChild(m_pKeyMSDlg->SysPage(), type == MS_PAGE_SYSTEM);
        }
    }
}

BOOL CSettingMSDlg::PreTranslateMessage(MSG* msg) { return dialog_page_key_filter(this, msg); }

// ---------------------------------------------------------------------------------------------
// Texts, scaling, marks, profiles

void CSettingMSDlg::SetNaviTips() {
    for (int i = 0; i < 9; ++i) {
        if (!m_btnNavi[i].m_hWnd) continue;
        const char* key = nullptr;
        switch (NaviPageType(i)) {
            case MS_PAGE_SETTINGS:
                key = "tc_navi_tip1";
                break;
            case MS_PAGE_DPI:
                key = "tc_navi_tip_mouse";
                break;
            case MS_PAGE_LIGHTING:
                key = "tc_navi_tip3";
                break;
            case MS_PAGE_SYSTEM:
                key = "tc_navi_tip_system";
                break;
            case MS_PAGE_MACRO:
                key = "tc_navi_tip6";
                break;
            case MS_PAGE_SHARE:
                key = "tc_navi_tip_share";
                break;
            case MS_PAGE_ACCOUNT:
                key = "tc_navi_tip_account";
                break;
        }
        if (key) m_btnNavi[i].SetTooltip(get_ui_text(key));
    }
}

void CSettingMSDlg::UpdateTexts() {
    SetNaviTips();
    if (m_pKeyMSDlg) m_pKeyMSDlg->SetUIText();
    if (m_pAdvDlg && m_pAdvDlg->m_hWnd) m_pAdvDlg->UpdateTexts();
    Invalidate(FALSE);
}

// The rectangles are scaled in place and no unscaled copy is kept, so a second call would start
// from values already scaled.
void CSettingMSDlg::ScaleForDpi() {
    if (gVar.nScaleLevel == 0) return;
    scale_rectf(m_rcIcon[0], m_rcIcon[1], m_rcIcon[2], m_rcIcon[3]);
    scale_rect(m_rcHeading);
    for (CPngBtn& b : m_btnNavi)
        if (b.m_hWnd) scale_child_rect(b.m_hWnd, m_hWnd);
    if (m_pKeyMSDlg) {
        if (CWnd* w = m_pKeyMSDlg->Wnd()) scale_page_rect(w->m_hWnd, m_hWnd);
        m_pKeyMSDlg->ScaleLayout();
    }
    if (m_pAdvDlg && m_pAdvDlg->m_hWnd) {
        scale_page_rect(m_pAdvDlg->m_hWnd, m_hWnd);
        m_pAdvDlg->ScaleForDpi();
    }
}

namespace {

void ShowBadge(CPngBtn* btn) {
    if (!btn || !btn->m_hWnd) return;
    btn->m_bShowIcon = 1;
    btn->Invalidate(FALSE);
}

}  // namespace

// The first button and the host's update tab are marked for every kind, leading the user to the
// preferences page, where the kind picks the button. Nothing here takes a badge off again.
void CSettingMSDlg::MarkUpdate(int32_t kind) {
    ShowBadge(&m_btnNavi[MS_NAVI1]);
    if (!m_pAdvDlg) return;
    ShowBadge(m_pAdvDlg->m_pUpdateTab);
    if (CPreferencesDlg* prefs = m_pAdvDlg->m_pPreferences.get()) {
        if (kind == UPDATE_KIND_FIRMWARE) ShowBadge(&prefs->m_btnFwUpdate);
        if (kind == UPDATE_KIND_DRIVER) ShowBadge(&prefs->m_btnDriverUpdate);
    }
}

// Gives the page only while its window exists, so a caller may use m_hWnd of a non-null result.
CPreferencesDlg* CSettingMSDlg::Preferences() const {
    if (!m_pAdvDlg || !m_pAdvDlg->m_pPreferences || !m_pAdvDlg->m_pPreferences->m_hWnd) return nullptr;
    return m_pAdvDlg->m_pPreferences.get();
}

void CSettingMSDlg::LoadProfileToPages(ST_PROFILE* profile) {
    if (!profile) profile = GetCurProfile();
    if (!profile) return;
    if (m_pKeyMSDlg) m_pKeyMSDlg->LoadFromProfile(profile);
    if (m_pAdvDlg && m_pAdvDlg->m_pPreferences) m_pAdvDlg->m_pPreferences->LoadFromProfile(profile);
}

// The counterpart of LoadProfileToPages, with the same fallback from null to the current profile;
// without either, nothing is saved.
void CSettingMSDlg::SaveProfileFromPages(ST_PROFILE* profile) {
    if (!profile) profile = GetCurProfile();
    if (!profile) return;
    if (m_pKeyMSDlg) m_pKeyMSDlg->SaveToProfile(profile);
    if (m_pAdvDlg && m_pAdvDlg->m_pPreferences) m_pAdvDlg->m_pPreferences->SaveToProfile(profile);
}
