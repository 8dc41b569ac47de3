// The welcome page (see welcom_dlg.h).
#include "shell/welcom_dlg.h"

#include <algorithm>

#include "controls/key_filter.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/message_ids.h"
#include "core/ui_text.h"
#include "platform/base/files.h"
#include "platform/ui/canvas.h"
#include "shell/fonts.h"
#include "shell/quill_dlg.h"

CWelcomDlg::CWelcomDlg() {
    m_onExit = [] {
        if (g_pMainDlg) g_pMainDlg->OnExit();
    };
    m_onMinimise = [] {
        if (g_pMainDlg) g_pMainDlg->ShowWindow(SW_MINIMIZE);
    };
}

CWelcomDlg::~CWelcomDlg() {
    if (m_hWnd) DestroyWindow();
}

BOOL CWelcomDlg::Create(HWND parent, const RECT& rc) {
    m_hParent = parent;
    m_rcPage = rc;
    if (!CreateEx(0, "", WS_CHILD, rc, parent, 0)) return FALSE;
    HWND h = m_hWnd;
    ::SendMessage(h, WM_INITDIALOG, 0, 0);
    return IsWindow(h);
}

void CWelcomDlg::LoadImage() {
    ui::Bitmap img = ui::LoadBitmapFile(base::ResolveNoCase(szAppDir + "skins/welcome.png"));
    m_pImage = img.IsEmpty() ? nullptr : std::make_unique<ui::Bitmap>(std::move(img));
    m_bImageLoaded = true;
}

void CWelcomDlg::ReleaseImage() {
    m_pImage.reset();
    m_bImageLoaded = false;
}

BOOL CWelcomDlg::OnInitDialog() {
    LoadImage();
    RECT c;
    GetClientRect(&c);
    m_rcText = RECT{0, 130, c.right, 154};
    NewSmallPngButton3(&m_btnMin, this, m_pImage.get(), "min_nr.png", "min_ov.png", "min_dn.png", FALSE, nullptr,
                       kWelcomeMinRect);
    NewSmallPngButton3(&m_btnExit, this, m_pImage.get(), "exit_nr.png", "exit_ov.png", "exit_dn.png", FALSE, nullptr,
                       kWelcomeExitRect);
    // The buttons have cut their parts; the picture is decoded again when the page is painted.
    if (!::IsWindowVisible(m_hWnd)) ReleaseImage();
    return TRUE;
}

void CWelcomDlg::EnableDots(BOOL on) {
    if (on) {
        if (!m_nDotsTimer && m_hWnd) m_nDotsTimer = SetTimer(WELCOME_DOTS_TIMER, kWelcomeDotsPeriodMs);
    } else if (m_nDotsTimer) {
        KillTimer(m_nDotsTimer);
        m_nDotsTimer = 0;
    }
}

void CWelcomDlg::OnTimer(UINT_PTR id) {
    if (id != WELCOME_DOTS_TIMER) return;
    m_nDots = m_nDots >= WELCOME_DOTS_MAX ? 1 : m_nDots + 1;
    RECT r = DotsRect();
    InvalidateRect(&r, FALSE);
}

// The part of the page the dots' timer repaints: the row of dots at its longest, centred in the
// 20 rows under the text, with a few pixels to spare for the font's overhang.
RECT CWelcomDlg::DotsRect() {
    if (m_nDotsWidth <= 0) {
        ui::MemCanvas probe(1, 1);
        probe.SelectFont(gFont1);
        m_nDotsWidth = (int)probe.GetTextExtent(std::string((size_t)WELCOME_DOTS_MAX, '.')).cx + 8;
    }
    const int mid = (m_rcText.left + m_rcText.right) / 2;
    return RECT{std::max<LONG>(m_rcText.left, mid - m_nDotsWidth / 2 - 1), m_rcText.bottom,
                std::min<LONG>(m_rcText.right, mid + m_nDotsWidth / 2 + 1), m_rcText.bottom + 20};
}

void CWelcomDlg::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    const int w = c.right > 0 ? c.right : 1, h = c.bottom > 0 ? c.bottom : 1;
    // Only the part being repainted is drawn, into a canvas of its size (the dots' timer repaints
    // a strip of the page twice a second); the page is laid out in client coordinates, moved by
    // the part's top-left corner.
    const RECT u{std::max<LONG>(0, ps.rcPaint.left), std::max<LONG>(0, ps.rcPaint.top),
                 std::min<LONG>(w, ps.rcPaint.right), std::min<LONG>(h, ps.rcPaint.bottom)};
    if (u.right <= u.left || u.bottom <= u.top) {
        EndPaint(m_hWnd, &ps);
        return;
    }
    const int dx = -u.left, dy = -u.top;
    auto at = [dx, dy](RECT r) {
        OffsetRect(&r, dx, dy);
        return r;
    };
    // The dots' timer repaints its strip from the ground kept at the last paint; any other part
    // is drawn from the picture, decoded for it and dropped after it (the page holds no picture
    // of the window's size while it sits waiting for a device).
    const RECT strip = DotsRect();
    const bool dotsOnly = m_pDotsGround && u == strip && m_rcDotsGround == strip;
    if (!dotsOnly && !m_bImageLoaded) LoadImage();
    const int dots = m_nDots < 1 ? 1 : (m_nDots > WELCOME_DOTS_MAX ? WELCOME_DOTS_MAX : m_nDots);
    const UINT flags = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX;
    const RECT dotsRow{m_rcText.left, m_rcText.bottom, m_rcText.right, m_rcText.bottom + 20};
    // The texts of the page over its ground; a text outside the part is not laid out.
    auto texts = [&](ui::MemCanvas& into) {
        into.SetBkMode(TRANSPARENT);
        into.SelectFont(gFont1);
        into.SetTextColor(gVar.clrTxtColor);
        RECT hit;
        if (IntersectRect(&hit, m_rcText, u)) into.DrawText(get_ui_text("tc_msg35"), at(m_rcText), flags);
        if (IntersectRect(&hit, dotsRow, u)) into.DrawText(std::string((size_t)dots, '.'), at(dotsRow), flags);
        if (gVar.UIDebug) into.FrameRect(at(RECT{0, 0, w, h}), RGB(255, 0, 0));
    };
    if (dotsOnly) {
        std::unique_ptr<ui::MemCanvas>& frame = m_dotsFrames[dots - 1];
        if (!frame) {
            frame = std::make_unique<ui::MemCanvas>(u.right - u.left, u.bottom - u.top);
            frame->DrawBitmap(*m_pDotsGround, 0, 0);
            texts(*frame);
        }
        dc->BitBlt(u.left, u.top, u.right - u.left, u.bottom - u.top, *frame, 0, 0);
        EndPaint(m_hWnd, &ps);
        return;
    }
    ui::MemCanvas mem(u.right - u.left, u.bottom - u.top);
    auto ground = [&](ui::MemCanvas& into, auto place) {
        if (m_pImage)
            into.DrawBitmap(*m_pImage, place(RECT{0, 0, w, h}), RECT{0, 0, m_pImage->Width(), m_pImage->Height()},
                            ui::Interp::Smooth);
        else
            into.FillSolidRect(place(RECT{0, 0, w, h}), gVar.clrBkg);
    };
    ground(mem, at);
    texts(mem);
    dc->BitBlt(u.left, u.top, u.right - u.left, u.bottom - u.top, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
    if (strip.right > strip.left && strip.bottom > strip.top) {
        ui::MemCanvas under(strip.right - strip.left, strip.bottom - strip.top);
        ground(under, [&strip](RECT r) {
            OffsetRect(&r, -strip.left, -strip.top);
            return r;
        });
        m_pDotsGround = std::make_unique<ui::Bitmap>(under.ToBitmap());
        m_rcDotsGround = strip;
        DropDotsFrames();
        if (m_pImage) ReleaseImage();
    }
}

void CWelcomDlg::DropDotsFrames() {
    for (auto& f : m_dotsFrames) f.reset();
}

BOOL CWelcomDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    HWND from = (HWND)lParam;
    if (from && from == m_btnExit.m_hWnd) {
        if (m_onExit) m_onExit();
        return TRUE;
    }
    if (from && from == m_btnMin.m_hWnd) {
        if (m_onMinimise) m_onMinimise();
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

BOOL CWelcomDlg::PreTranslateMessage(MSG* msg) { return dialog_page_key_filter(this, msg); }

LRESULT CWelcomDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_ERASEBKGND:
            return TRUE;
        case WM_SHOWWINDOW:
            // A hidden page keeps no picture (it is decoded again when next painted).
            if (!wParam) {
                ReleaseImage();
                m_pDotsGround.reset();
                DropDotsFrames();
            }
            break;
        case WM_TIMER:
            OnTimer((UINT_PTR)wParam);
            return 0;
        case WM_LBUTTONDOWN:
            // Anywhere but the buttons: the main window follows the pointer.
            if (HWND top = GetAncestorRoot(m_hWnd)) ::PostMessage(top, WM_NCLBUTTONDOWN, HTCAPTION, lParam);
            return 0;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}
