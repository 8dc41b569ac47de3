/*
 * Builds the section table for a device, turns it into a column of tab buttons beside a
 * preferences page, and keeps the tab mark and the page's scroll position in step. One index ties
 * it together: entry i of m_Sections, button i of m_btnTab and the section number exchanged with
 * the page all mean the same section. Creation leads through WM_INITDIALOG to LoadSkins, which
 * needs the settings window as parent to find the device. Clicks then travel from tab to page, and
 * section reports travel back from page to tab.
 */
#include "shell/adv_dlg.h"

#include "controls/key_filter.h"
#include "controls/menu_dlg.h"
#include "controls/skin_list.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/message_ids.h"
#include "core/ui_text.h"
#include "platform/ui/canvas.h"
#include "platform/ui/input.h"
#include "shell/fonts.h"
#include "shell/preferences_dlg.h"
#include "shell/setting_dlg.h"

namespace {

// A section's title stands this far in from its row's left edge, grown with the level.
int TabTextMargin() { return scaled_by(15, draw_factor()); }

}  // namespace

// Entries are appended in display order, so the order of the add calls is the order of the tabs.
// At most ten are added for a keyboard and eight for a mouse, which leaves a cleared entry of kind
// 0 behind the last one; loops over the table stop there.
int build_adv_sections(const ST_DEV* dev, ST_ADVSECTION table[ADV_MAX_SECTIONS]) {
    for (int i = 0; i < ADV_MAX_SECTIONS; ++i) table[i] = ST_ADVSECTION{};
    int n = 0;
    auto add = [&](int32_t kind, const char* title, int32_t height) {
        if (n < ADV_MAX_SECTIONS) table[n++] = ST_ADVSECTION{kind, height, title};
    };
    // Without a device or its pVar block, the flags below are read from this empty block instead
    // of through a null pointer.
    static const ST_DEVVAR kNoBlock{};
    const ST_DEVVAR& v = dev && dev->pVar ? *dev->pVar : kNoBlock;
    add(ADV_SEC_DEVICE, "tc_msg45", 250);
    if (!gVar.Lang[0].name.empty()) add(ADV_SEC_LANGUAGE, "tc_msg46", 180);
    add(ADV_SEC_AUTOSTART, "tc_msg47", 160);
    add(ADV_SEC_CLOSE, "tc_msg48", 220);
    if (dev && dev->nDevType == DEV_TYPE_KEYBOARD) {
        // Bit 3 of LayerMask hides the section: a mask of 7 gives 7 & 8 = 0 and shows it, a mask
        // of 15 gives 8 and leaves it out.
        if (!(v.LayerMask & 8)) add(ADV_SEC_TAP, "tc_kb8", 220);
        bool wireless = dev->VID_Wireless != 0 && dev->PID_Wireless != 0;
        if ((dev->nFw == FW_FENN_KB || wireless) && v.ShowSleep) add(ADV_SEC_SLEEP, "tc_msg49", 220);
        if (v.ShowDebounce) add(ADV_SEC_DEBOUNCE, "tc_msg54", 180);
        if (v.ShowAutoDetect) add(ADV_SEC_AUTODETECT, "tc_kb14", 160);
    } else if (dev && dev->nDevType == DEV_TYPE_MOUSE) {
        add(ADV_SEC_DPI_NOTICE, "tc_ms23", 160);
        if (v.ShowSleep) add(ADV_SEC_SLEEP, "tc_msg49", 220);
    }
    add(ADV_SEC_RESET, "tc_msg50", 180);
    if (!gVar.szUpdateDir.empty() || gVar.bUpdateByLocal) add(ADV_SEC_UPDATE, "tc_msg51", 180);
    return n;
}

CAdvDlg::CAdvDlg(HWND parent) : CHostedDialog(parent) {}

// By the time the base destructors run, the tabs and the page are gone, so the teardown has to
// happen here.
CAdvDlg::~CAdvDlg() { DestroyWindow(); }

BOOL CAdvDlg::Create(HWND parent, DWORD style) {
    m_hParent = parent;
    // WS_POPUP is removed because a window cannot be both popup and child. m_rcPage must be set by
    // now, as it gives the position.
    if (!CreateEx(0, "", (style & ~WS_POPUP) | WS_CHILD | WS_VISIBLE, m_rcPage, parent, 0)) return FALSE;
    // Sent rather than posted, so the initialisation has run before Create returns.
    SendMessage(WM_INITDIALOG, 0, 0);
    return IsWindow(m_hWnd);
}

// The page holds a plain pointer to this host, so it is destroyed while the host still exists.
// Children are released even when the host has no window, in which case the result is FALSE.
BOOL CAdvDlg::DestroyWindow() {
    m_pBkImage.reset();
    if (m_pPreferences) {
        m_pPreferences->DestroyWindow();
        m_pPreferences.reset();
    }
    for (CPngBtn& b : m_btnTab)
        if (b.m_hWnd) b.DestroyWindow();
    m_pUpdateTab = nullptr;
    if (!m_hWnd) return FALSE;
    return CDialog::DestroyWindow();
}

// Before creation the stored parent is used, afterwards the window's real one. A parent of another
// class gives null through the dynamic_cast.
CSettingDlg* CAdvDlg::SettingWnd() const {
    HWND p = m_hWnd ? ::GetParent(m_hWnd) : m_hParent;
    return dynamic_cast<CSettingDlg*>(CWnd::FromHandle(p));
}

BOOL CAdvDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    LoadSkins();
    return TRUE;
}

void CAdvDlg::LoadSkins() {
    const ui::Bitmap* badge = find_skin_image("btn_tip.png", false);
    CSettingDlg* setting = SettingWnd();
    ST_DEV* dev = setting ? setting->m_pDev : nullptr;
    build_adv_sections(dev, m_Sections);

    const int itemH = gVar.ItemH;
    int top = 40;
    for (int i = 0; i < ADV_MAX_SECTIONS && m_Sections[i].nKind; ++i) {
        CPngBtn& tab = m_btnTab[i];
        tab.Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, RECT{0, top, 220, top + itemH}, m_hWnd, 0);
        tab.SetImages(m_pBkImage.get(), m_pBkImage.get(), m_pBkImage.get(), 0, top, 220, itemH);
        tab.m_clrTextNormal = gVar.clrBtnTxtNr;
        tab.m_clrTextOver = gVar.clrBtnTxtNr;
        tab.m_clrTextDown = gVar.clrListBoxTextDn;
        tab.m_bCheckMode = 1;
        tab.m_clrBk = gVar.clrBkg;
        tab.m_clrCheckedFill = gVar.clrListBoxBkgItem;
        if (gFont2) tab.m_pFont = gFont2;
        tab.m_bDebugFrame = gVar.UIDebug;
        tab.SetText(get_ui_text(m_Sections[i].szTitle), TabTextMargin(), 0);
        if (m_Sections[i].nKind == ADV_SEC_UPDATE) {
            if (badge) tab.SetIcon(badge, 0, -1);
            // The badge starts hidden; m_pUpdateTab keeps the button reachable without searching
            // the table by kind.
            tab.m_bShowIcon = 0;
            m_pUpdateTab = &tab;
        }
        // One pixel stays free between tabs: with an ItemH of 40 the tops are 40, 81, 122.
        top += itemH + 1;
    }
    for (CPngBtn& b : m_btnTab)
        if (b.m_hWnd && b.m_bChecked) b.SetCheck(FALSE);
    if (m_btnTab[0].m_hWnd) m_btnTab[0].SetCheck(TRUE);
    m_clrLine = gVar.clrLine;

    RECT client;
    GetClientRect(&client);
    m_pPreferences = std::make_unique<CPreferencesDlg>();
    CPreferencesDlg& page = *m_pPreferences;
    // The tabs are 220 wide, so the page starts two pixels to their right and takes the rest of
    // the client area.
    page.m_rcPage = RECT{222, 0, client.right, client.bottom};
    page.m_pDev = dev;
    page.m_clrBkg = gVar.clrBkg;
    page.m_clrLine = m_clrLine;
    page.m_pHost = this;
    if (page.Create(this)) {
        page.MoveWindow(page.m_rcPage, TRUE);
        page.ShowWindow(SW_SHOW);
    }
}

// The table stores text keys, not texts, so looking them up again is enough after a language
// change. The repaint is for the heading, which the host draws itself.
void CAdvDlg::UpdateTexts() {
    for (int i = 0; i < ADV_MAX_SECTIONS && m_Sections[i].nKind; ++i)
        if (m_btnTab[i].m_hWnd) m_btnTab[i].SetText(get_ui_text(m_Sections[i].szTitle), TabTextMargin(), 0);
    if (m_pPreferences && m_pPreferences->m_hWnd) m_pPreferences->UpdateTexts();
    Invalidate(FALSE);
}

void CAdvDlg::ScaleForDpi() {
    if (!gVar.nScaleLevel) return;
    for (CPngBtn& b : m_btnTab)
        if (b.m_hWnd) scale_child_rect(b.m_hWnd, m_hWnd);
    if (m_pPreferences && m_pPreferences->m_hWnd) {
        // The page's window is resized first, then the page scales its own contents.
        scale_child_rect(m_pPreferences->m_hWnd, m_hWnd);
        m_pPreferences->ScaleForDpi();
    }
    Invalidate(FALSE);
}

// Clearing all marks first keeps at most one tab checked. An index in range but without a created
// tab leaves none checked, and CheckedTab then returns -1.
void CAdvDlg::SelectTab(int index) {
    if (index < 0 || index >= ADV_MAX_SECTIONS) return;
    for (CPngBtn& b : m_btnTab)
        if (b.m_hWnd && b.m_bChecked) b.SetCheck(FALSE);
    if (m_btnTab[index].m_hWnd) m_btnTab[index].SetCheck(TRUE);
}

int CAdvDlg::CheckedTab() const {
    for (int i = 0; i < ADV_MAX_SECTIONS; ++i)
        if (m_btnTab[i].m_hWnd && m_btnTab[i].m_bChecked) return i;
    return -1;
}

BOOL CAdvDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    close_popup_menu();
    HWND from = (HWND)lParam;
    // lParam is the sending control's window; it is null for menu and accelerator commands, which
    // skip the loop.
    for (int i = 0; from && i < ADV_MAX_SECTIONS; ++i) {
        if (m_btnTab[i].m_hWnd != from) continue;
        if (m_pPreferences && m_pPreferences->m_hWnd) {
            // Scrolling comes before SelectTab, so the clicked tab ends up marked even if the page
            // reports another section while it scrolls.
            m_pPreferences->ScrollToSection(i);
            ::SetFocus(m_pPreferences->m_hWnd);
        }
        SelectTab(i);
        break;
    }
    return CDialog::OnCommand(wParam, lParam);
}

BOOL CAdvDlg::PreTranslateMessage(MSG* msg) { return dialog_page_key_filter(this, msg); }

LRESULT CAdvDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_ERASEBKGND:
            return TRUE;
        case WM_ADV_SECTION_IN_VIEW: {
            int checked = CheckedTab();
            int inView = (int)(INT_PTR)wParam;
            // A report moves an existing mark but never sets a first one; negative indexes and the
            // tab already checked change nothing.
            if (checked >= 0 && inView != checked && inView >= 0) SelectTab(inView);
            return 0;
        }
        case WM_LBUTTONDOWN: {
            close_popup_menu();
            HWND setting = ::GetParent(m_hWnd);
            HWND mainWnd = setting ? ::GetParent(setting) : nullptr;
            // A press on the host's bare area is passed to the main window, two levels up, as a
            // press on its caption, so the user can drag the window from here. Caption messages
            // carry screen coordinates, hence the conversion.
            if (mainWnd) {
                POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                ClientToScreen(&pt);
                ::PostMessage(mainWnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(pt.x, pt.y));
            }
            return 0;
        }
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}

void CAdvDlg::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    RECT client;
    GetClientRect(&client);
    // Everything is drawn into memory and copied once, which together with the ignored
    // WM_ERASEBKGND avoids flicker.
    ui::MemCanvas mem(client.right, client.bottom);
    if (m_pBkImage)
        mem.DrawBitmap(*m_pBkImage, 0, 0);
    else
        mem.FillSolidRect(client, gVar.clrBkg);
    const float f = draw_factor();
    // The fraction is cut off: at a factor of 1.5 the line lies at 46.
    const int lineY = (int)(31 * f);
    // The line ends at the page's left edge, or spans the full width while there is no page.
    int pageLeft = client.right;
    if (m_pPreferences && m_pPreferences->m_hWnd)
        pageLeft = get_rect_in_parent(m_pPreferences->m_hWnd, nullptr, m_hWnd).left;
    mem.Line(0, lineY, pageLeft, lineY, m_clrLine);
    CSettingDlg* setting = SettingWnd();
    if (setting) {
        HFONT old = mem.SelectFont(gFont1);
        mem.SetBkMode(TRANSPARENT);
        mem.SetTextColor(gVar.clrTxtColor);
        RECT heading = setting->m_rcHeading;
        mem.DrawText(get_ui_text("tc_msg1"), &heading, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
        mem.SelectFont(old);
        if (setting->m_pIcon) {
            const float* ic = setting->m_rcIcon;
            const ui::Bitmap& icon = *setting->m_pIcon;
            // A width or height of 0 or less in m_rcIcon means the picture's own size.
            int w = ic[2] > 0 ? (int)ic[2] : icon.Width(), h = ic[3] > 0 ? (int)ic[3] : icon.Height();
            mem.DrawBitmap(icon, RECT{(int)ic[0], (int)ic[1], (int)ic[0] + w, (int)ic[1] + h},
                           RECT{0, 0, icon.Width(), icon.Height()});
        }
    }
    if (gVar.UIDebug) mem.FrameRect(client, RGB(255, 255, 0));
    if (dc) dc->BitBlt(0, 0, client.right, client.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}
