// The battery view (see power_dlg.h).
#include "shell/power_dlg.h"

#include "controls/key_filter.h"
#include "controls/skin_list.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/log.h"
#include "core/message_ids.h"
#include "platform/ui/canvas.h"

CPowerDlg::CPowerDlg() = default;

CPowerDlg::~CPowerDlg() {
    if (m_hWnd) DestroyWindow();
}

BOOL CPowerDlg::Create(HWND parent, const RECT& rc) {
    m_hParent = parent;
    if (!CreateEx(0, "", WS_CHILD, rc, parent, 0)) return FALSE;
    // CreateEx makes a plain child window, which gets no WM_INITDIALOG by itself, so it is sent by
    // hand. The handle is copied first, so the final IsWindow test still asks about this window if
    // handling the message destroyed it.
    HWND h = m_hWnd;
    ::SendMessage(h, WM_INITDIALOG, 0, 0);
    return IsWindow(h);
}

BOOL CPowerDlg::OnInitDialog() {
    m_pEmpty = find_skin_image("BatteryEmpty.png", false);
    m_pFull = find_skin_image("BatteryFull.png", false);
    m_pCharging = find_skin_image("BatteryCharging.png", false);
    if (!m_pCharging) m_pCharging = find_skin_image("Charging.png", false);
    if (!m_pCharging) pfnLog("Can't find Charging.png!!!");
    return TRUE;
}

void CPowerDlg::SetBackground(const ui::Bitmap* header, const RECT& rc) {
    // The old piece goes first: with no header or an empty cut, OnPaint falls back to the solid
    // dark fill.
    m_pBkImage.reset();
    if (!header) return;
    ui::Bitmap part = header->Cut(rc);
    if (part.IsEmpty()) return;
    ui::ARGB* px = part.MutablePixels();
    // Sets the alpha byte of each pixel to 255, so the piece is drawn opaque.
    for (int i = 0, n = part.Width() * part.Height(); i < n; ++i) px[i] |= 0xFF000000u;
    m_pBkImage = std::make_unique<ui::Bitmap>(std::move(part));
}

void CPowerDlg::StopAnimation() {
    if (m_nAnimTimer) {
        KillTimer(m_nAnimTimer);
        m_nAnimTimer = 0;
    }
}

// While charging, a non-zero level shows a still, full bar and 0 runs the animation. A repeated
// charging report with 0 leaves a running timer alone, so the bar does not jump back to empty.
// m_nLevel changes only outside charging.
void CPowerDlg::SetState(int32_t state, int32_t level) {
    m_nState = state;
    if (state == POWER_STATE_CHARGING) {
        if (level != 0) {
            m_nAnimLevel = 100;
            StopAnimation();
        } else if (!m_nAnimTimer) {
            m_nAnimLevel = 0;
            if (m_hWnd) m_nAnimTimer = SetTimer(POWER_ANIM_TIMER, kPowerAnimPeriodMs);
        }
    } else {
        m_nLevel = level;
        StopAnimation();
    }
    if (m_hWnd) Invalidate(FALSE);
}

void CPowerDlg::OnTimer(UINT_PTR id) {
    if (id != POWER_ANIM_TIMER) return;
    // The bar steps through 0, 20, 40, 60, 80, 100 and then back to 0.
    m_nAnimLevel += 20;
    if (m_nAnimLevel > 100) m_nAnimLevel = 0;
    Invalidate(FALSE);
}

// Columns of the full picture to show, before scaling. With an empty picture 60 wide the span is
// 50, so level 50 gives 25 + 4 = 29 and level 100 gives 54. Level 0 still shows 4 columns, except
// in the charging animation, where it shows none.
int CPowerDlg::FillWidth() const {
    if (!m_pEmpty) return 0;
    const int span = m_pEmpty->Width() - 10;
    // Both terms are whole-number percentages of a whole span: the products truncate as the
    // fractions would.
    if (m_nState == POWER_STATE_CHARGING) return m_nAnimLevel == 0 ? 0 : m_nAnimLevel * span / 100 + 4;
    return m_nLevel * span / 100 + 4;
}

void CPowerDlg::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    // Keeps the canvas at least 1 by 1 when the client area is empty.
    const int w = c.right > 0 ? c.right : 1, h = c.bottom > 0 ? c.bottom : 1;
    const float f = draw_factor();
    ui::MemCanvas mem(w, h);
    if (m_pBkImage)
        mem.DrawBitmap(*m_pBkImage, RECT{0, 0, w, h}, RECT{0, 0, m_pBkImage->Width(), m_pBkImage->Height()},
                       ui::Interp::Smooth);
    else
        mem.FillSolidRect(RECT{0, 0, w, h}, RGB(15, 15, 15));
    // Draws the leftmost cols columns at full height, with source and target widths cut alike, so
    // a partial fill is cropped rather than squeezed.
    auto whole = [&](const ui::Bitmap& img, int cols) {
        const RECT src{0, 0, cols, img.Height()};
        mem.DrawBitmap(img, RECT{0, 0, scaled_by(cols, f), scaled_by(img.Height(), f)}, src, ui::Interp::Smooth);
    };
    if (m_pEmpty) {
        whole(*m_pEmpty, m_pEmpty->Width());
        int cols = FillWidth();
        // Held to the picture's own width, as FillWidth is measured on the empty picture.
        if (m_pFull && cols > 0) whole(*m_pFull, cols < m_pFull->Width() ? cols : m_pFull->Width());
    }
    if (m_nState == POWER_STATE_CHARGING && m_pCharging) whole(*m_pCharging, m_pCharging->Width());
    dc->BitBlt(0, 0, w, h, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

BOOL CPowerDlg::PreTranslateMessage(MSG* msg) { return dialog_page_key_filter(this, msg); }

LRESULT CPowerDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            OnPaint();
            return 0;
        // OnPaint covers the whole client area in one blit, so erasing first would only add
        // flicker.
        case WM_ERASEBKGND:
            return TRUE;
        case WM_TIMER:
            OnTimer((UINT_PTR)wParam);
            return 0;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}
