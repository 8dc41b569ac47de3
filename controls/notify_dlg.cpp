// The notice window (see notify_dlg.h).
#include "controls/notify_dlg.h"

#include <algorithm>

#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/message_ids.h"
#include "platform/base/text.h"
#include "platform/ui/canvas.h"

namespace {

// The limit counts UTF-16 units although the string is UTF-8, so a character outside the basic
// plane uses up two of them.
std::string Cut(const std::string& s) { return base::TruncateUtf16Units(s, NOTIFY_TEXT_MAX); }

}  // namespace

CNotifyDlg::CNotifyDlg() = default;

// The window goes while the members and this class's WindowProc still exist, since messages sent
// during destruction can still arrive here.
CNotifyDlg::~CNotifyDlg() {
    if (m_hWnd) DestroyWindow();
}

BOOL CNotifyDlg::Create(HWND parent) { return CDialog::Create(parent, WS_POPUP, WS_EX_TOPMOST | WS_EX_LAYERED); }

BOOL CNotifyDlg::OnInitDialog() {
    ui::Bitmap img = ui::LoadBitmapFile(szAppDir + "skins/notify.png");
    if (img.Width() > 0) m_pImage = std::make_unique<ui::Bitmap>(std::move(img));
    const int w = m_pImage ? m_pImage->Width() : 180, h = m_pImage ? m_pImage->Height() : 180;
    int x = m_nX, y = m_nY;
    // A zero in either coordinate means no position was given, and both are then replaced by
    // centring on the parent, or on the screen without a live parent. With a parent from 100 to
    // 900 and a width of 180, x is 100 + (800 - 180) / 2 = 410.
    if (x == 0 || y == 0) {
        RECT base{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (m_hParent && IsWindow(m_hParent)) ::GetWindowRect(m_hParent, &base);
        x = base.left + ((base.right - base.left) - w) / 2;
        y = base.top + ((base.bottom - base.top) - h) / 2;
    }
    SetWindowPos(m_hWnd, HWND_TOPMOST, x, y, w, h, SWP_NOACTIVATE);
    SetWindowExStyle(m_hWnd, GetWindowExStyle(m_hWnd) | WS_EX_LAYERED);
    if (m_pImage) {
        // The image over the opaque key colour, so that its transparent pixels are cut away too.
        ui::MemCanvas on(w, h);
        on.FillSolidRect(RECT{0, 0, w, h}, RGB(0x22, 0x20, 0x20));
        on.DrawBitmap(*m_pImage, 0, 0);
        ui::Bitmap flat = on.ToBitmap();
        if (auto rgn = make_region_from_bitmap(&flat, NOTIFY_KEY_COLOUR, 0)) SetWindowRgn(m_hWnd, &*rgn, FALSE);
    }
    m_fontSmall = std::make_unique<ui::Font>(30, 800, "MS Shell Dlg");
    m_fontLarge = std::make_unique<ui::Font>(48, 800, "MS Shell Dlg");
    ShowWindow(SW_HIDE);
    return TRUE;
}

// The texts are stored even before the window exists, but nothing is shown then. A call during an
// earlier notice replaces its texts and starts again at full hold time.
void CNotifyDlg::show_notice(const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
    const std::string* in[4] = {&a, &b, &c, &d};
    for (int i = 0; i < 4; ++i) m_strText[i] = Cut(*in[i]);
    if (!m_hWnd) return;
    // A fade still running from the previous notice would go on dimming the new one and hide it
    // early.
    KillTimer(TIMER_NOTIFY_FADE);
    m_nAlpha = m_nStartAlpha;
    ShowWindow(SW_SHOWNOACTIVATE);
    Invalidate(FALSE);
    UpdateWindow();
    // An earlier fade may have left the window nearly transparent, so the new text is painted
    // before the opacity comes back.
    SetLayeredWindowAttributes(m_hWnd, 0, m_nAlpha, LWA_ALPHA);
    // A negative hold time becomes 0, as the cast to unsigned would turn it into a very long one.
    SetTimer(TIMER_NOTIFY_HOLD, (UINT)std::max(0, (int)m_nHoldMs));
}

void CNotifyDlg::show_notice(const char16_t* a, const char16_t* b, const char16_t* c, const char16_t* d) {
    auto s = [](const char16_t* t) { return t ? base::Utf16ToUtf8(t) : std::string(); };
    show_notice(s(a), s(b), s(c), s(d));
}

// The hold timer fires once and hands over to the fade timer, which lowers the opacity by 10 every
// 20 ms. From a start of 200 the ticks apply 200, 190 and so on down to 20; that last one leaves
// 10, which hides the window and ends the fade.
void CNotifyDlg::OnTimer(UINT_PTR id) {
    if (id == TIMER_NOTIFY_HOLD) {
        KillTimer(TIMER_NOTIFY_HOLD);
        SetTimer(TIMER_NOTIFY_FADE, 20);
    } else if (id == TIMER_NOTIFY_FADE) {
        SetLayeredWindowAttributes(m_hWnd, 0, m_nAlpha, LWA_ALPHA);
        m_nAlpha = (BYTE)(m_nAlpha - 10);
        if (m_nAlpha <= 10) {
            ShowWindow(SW_HIDE);
            KillTimer(TIMER_NOTIFY_FADE);
        }
    }
}

void CNotifyDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    const int w = std::max(1, (int)c.right), h = std::max(1, (int)c.bottom);
    ui::MemCanvas mem(w, h);
    if (m_pImage) mem.DrawBitmap(*m_pImage, c, RECT{0, 0, m_pImage->Width(), m_pImage->Height()}, ui::Interp::Smooth);
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(m_clrText);
    const UINT flags = DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;
    // An empty third text gives three rows instead of four: at a height of 180, rows of 60 rather
    // than 45.
    const int r = m_strText[2].empty() ? h / 3 : h / 4;
    int row = 0;
    // Each call takes the next row down, so the order of the calls is the layout and a skipped
    // text leaves no gap.
    auto line = [&](const std::string& text, ui::Font* font) {
        mem.SelectFont(font);
        mem.DrawText(text, RECT{0, row * r, w, (row + 1) * r}, flags);
        ++row;
    };
    line(m_strText[0], m_fontSmall.get());
    line(m_strText[1], m_fontLarge.get());
    if (!m_strText[2].empty()) line(m_strText[2], m_fontLarge.get());
    line(m_strText[3], m_fontSmall.get());
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

// Keys are swallowed here, so Enter or Escape cannot close the notice through the dialog's own key
// handling.
BOOL CNotifyDlg::PreTranslateMessage(MSG* msg) {
    switch (msg->message) {
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_CHAR:
        case WM_SYSCHAR:
            return TRUE;
    }
    return FALSE;
}

LRESULT CNotifyDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
            return TRUE;
        case WM_TIMER:
            OnTimer((UINT_PTR)wParam);
            return 0;
        case WM_LBUTTONUP:
            OnOK();
            return 0;
        case WM_NOTIFY_IGNORED:
            return 0;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}
