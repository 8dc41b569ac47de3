/*
 * Creates a sub-page window, paints its background and gives the derived pages their shared
 * lookups. CreateSubPage stores the host, device and background first and then triggers
 * OnInitDialog, where a page builds its controls from them. Painting goes through one off-screen
 * canvas, on which PaintOver lets the derived page add its captions.
 */
#include "pages/mouse/mouse_sub_page.h"

#include "controls/key_filter.h"
#include "controls/menu_dlg.h"
#include "controls/skin_list.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/dev_helpers.h"
#include "shell/fonts.h"
#include "shell/setting_dlg.h"

// The members are filled before the window exists, because OnInitDialog of the derived page reads
// the device, host and background.
bool CMouseSubPage::CreateSubPage(CWnd* parent, CSettingDlg* host, ST_DEV* dev, const ui::Bitmap* bkg, const RECT& rc) {
    if (!parent || !parent->m_hWnd) return false;
    m_pHost = host;
    m_pDev = dev;
    m_rcSub = rc;
    m_pBkg = bkg && !bkg->IsEmpty() ? std::make_unique<ui::Bitmap>(*bkg) : nullptr;
    m_hParent = parent->m_hWnd;
    if (!CreateEx(0, "", WS_CHILD, rc, parent->m_hWnd, 0)) return false;
    // CreateEx makes a plain window and not one from a dialog template, so WM_INITDIALOG is sent
    // by hand.
    SendMessage(WM_INITDIALOG, 0, 0);
    return true;
}

ST_PROFILE* CMouseSubPage::CurProfile() const { return m_pHost ? m_pHost->GetCurProfile() : nullptr; }

const ST_SENSORCFG* CMouseSubPage::Sensor() const { return m_pDev && m_pDev->pVar ? get_sensor_cfg(m_pDev) : nullptr; }

RECT CMouseSubPage::Scaled(const RECT& r) {
    if (!gVar.nScaleLevel) return r;
    const float f = gScaleFactor;
    return RECT{scaled_by(r.left, f), scaled_by(r.top, f), scaled_by(r.right, f), scaled_by(r.bottom, f)};
}

std::unique_ptr<ui::Bitmap> CMouseSubPage::LoadThumb() {
    const ui::Bitmap* thumb = find_skin_image("slider.png", false);
    if (!thumb || thumb->Width() == 0) return nullptr;
    return std::make_unique<ui::Bitmap>(*thumb);
}

BOOL CMouseSubPage::PreTranslateMessage(MSG* msg) { return dialog_page_key_filter(this, msg); }

void CMouseSubPage::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    // A canvas of at least 1 x 1 keeps an empty client area from asking for an empty bitmap.
    ui::MemCanvas mem(std::max<LONG>(c.right, 1), std::max<LONG>(c.bottom, 1));
    mem.FillSolidRect(c, gVar.clrBkg);
    // The whole picture is stretched to the client area, so it still fits after the window has
    // been scaled.
    if (m_pBkg) mem.DrawBitmap(*m_pBkg, c, RECT{0, 0, m_pBkg->Width(), m_pBkg->Height()});
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrTxtColor);
    // The captions take the shared font of the scale level their value labels have.
    if (gFont3) mem.SelectFont(gFont3);
    PaintOver(mem);
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CMouseSubPage::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_ERASEBKGND:
            // Reports the background as erased; Paint covers the whole client area, and a separate
            // erase would flicker.
            return 1;
        case WM_PAINT:
            Paint();
            return 0;
        case WM_LBUTTONDOWN:
            close_popup_menu();
            break;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}
