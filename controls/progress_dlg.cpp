/*
 * Shows how far an apply has got by revealing a bar image over a background image, with a title
 * and a status line. The title, task and image paths have to be set before the window is created,
 * because OnInitDialog loads the images, sizes the window from them and scales the text
 * rectangles. From then on window messages change the position and reply fields, and Paint draws
 * from those. The close mark asks the task to abort but leaves the window open until the cancelled
 * message arrives.
 */
#include "controls/progress_dlg.h"

#include "controls/kit_font.h"
#include "controls/png_btn.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/log.h"
#include "core/message_ids.h"
#include "core/ui_text.h"
#include "platform/ui/canvas.h"
#include "platform/ui/input.h"
#include "platform/ui/ui.h"

float kit_scale_factor() { return draw_factor(); }

RECT kit_scale_rect(const RECT& r) {
    if (gVar.nScaleLevel == 0) return r;
    const float f = kit_scale_factor();
    // Scaling edges instead of width and height keeps rectangles that share an edge touching.
    return RECT{scaled_by(r.left, f), scaled_by(r.top, f), scaled_by(r.right, f), scaled_by(r.bottom, f)};
}

CProgressDlg::CProgressDlg() : CDialog(nullptr) {
    m_size = SIZE{514, 150};
    // The keys and clicks meant for the page wait until the apply is over.
    m_bHoldInput = true;
}

CProgressDlg::~CProgressDlg() = default;

void CProgressDlg::SetTitle(const std::string& title, const RECT& rc) {
    m_strTitle = title;
    m_rcTitle = rc;
}

// The task is used by the close mark and by each status paint, so it must stay valid while the
// window is up.
void CProgressDlg::SetTask(CHidDev* task, const std::string& skin1, const std::string& skin2) {
    m_pTask = task;
    m_strSkin1 = skin1;
    m_strSkin2 = skin2;
}

HWND CProgressDlg::CloseButton() const { return CWnd::GetSafeHwnd(m_pCloseBtn.get()); }

BOOL CProgressDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_bkImage = ui::LoadBitmapFile(m_strSkin1);
    m_barImage = ui::LoadBitmapFile(m_strSkin2);
    if (m_bkImage.Width() == 0 || m_barImage.Width() == 0) {
        base::ShowMessage("ProgressDlg skin loss", "", MB_OK);
        // Posted, so the close is handled after initialisation has returned; no close button
        // exists on this path.
        PostMessage(WM_CLOSE);
        return TRUE;
    }
    m_nImgW = m_bkImage.Width();
    m_nImgH = m_bkImage.Height();
    int w = m_nImgW, h = m_nImgH;
    if (gVar.nScaleLevel != 0) {
        w = scaled_by(w, kit_scale_factor());
        h = scaled_by(h, kit_scale_factor());
    }
    // Centred on the parent's window rectangle (the screen without a parent).
    RECT base{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (HWND parent = ::GetParent(m_hWnd)) ::GetWindowRect(parent, &base);
    int x = base.left + (base.right - base.left - w) / 2, y = base.top + (base.bottom - base.top - h) / 2;
    MoveWindow(x, y, w, h);
    if (gVar.nScaleLevel != 0) {
        // Scaled in place and once only: a title rectangle set after this point would be drawn
        // unscaled.
        m_rcTitle = kit_scale_rect(m_rcTitle);
        m_rcStatus = kit_scale_rect(m_rcStatus);
    }
    // The close mark: exit_nr.png in every state over the background it covers; at a scale level it
    // grows with the window as every box's does.
    m_pCloseBtn = std::make_unique<CPngBtn>();
    if (NewSmallPngButton3(m_pCloseBtn.get(), this, &m_bkImage, "exit_nr.png", "exit_nr.png", "exit_nr.png", FALSE,
                           nullptr, RECT{m_nImgW - 36, 10, 0, 0}) &&
        gVar.nScaleLevel != 0)
        scale_child_rect(m_pCloseBtn->m_hWnd, m_hWnd);
    SetWindowText(PROGRESS_DLG_TITLE);
    return TRUE;
}

BOOL CProgressDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    // The lParam test keeps a command without a control from matching a close button that was
    // never made.
    if (lParam && (HWND)lParam == CloseButton()) {
        pfnLog("CProgressDlg: cancel by user");
        if (m_pTask) m_pTask->Abort();
        InvalidateRect(&m_rcStatus);
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

int CProgressDlg::FillEnd() const {
    if (m_nMax <= m_nMin) return m_rcBar.left;
    // A bar from 20 to 420 with range 0 to 100 and position 25 ends at 20 + 400 * 25 / 100 = 120.
    // The product is 64-bit so that a wide range cannot overflow it.
    return m_rcBar.left + (int)((int64_t)(m_rcBar.right - m_rcBar.left) * (m_nPos - m_nMin) / (m_nMax - m_nMin));
}

std::string CProgressDlg::StatusText() const {
    // An abort outranks a pending reply; a reply tick of zero clears the line.
    if (m_pTask && m_pTask->IsAborted()) return get_ui_text("tc_msg57");
    if (m_nReplyTick) return get_ui_text("tc_msg58");
    return std::string();
}

void CProgressDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    ui::MemCanvas mem(c.right, c.bottom);
    if (!m_bkImage.IsEmpty()) mem.DrawBitmap(m_bkImage, c, RECT{0, 0, m_bkImage.Width(), m_bkImage.Height()});
    int fill = FillEnd();
    if (fill > 0 && !m_barImage.IsEmpty()) {
        // The fill is in unscaled image pixels, so only the target is scaled: at factor 1.5,
        // source columns 0 to 120 cover 0 to 180.
        int dst = gVar.nScaleLevel != 0 ? scaled_by(fill, kit_scale_factor()) : fill;
        mem.DrawBitmap(m_barImage, RECT{0, 0, dst, c.bottom}, RECT{0, 0, fill, m_barImage.Height()});
    }
    mem.SelectFont(kit_font3());
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrTxtColor);
    if (!m_strTitle.empty())
        mem.DrawText(m_strTitle, m_rcTitle, DT_VCENTER | DT_WORDBREAK | DT_SINGLELINE | DT_NOCLIP | DT_END_ELLIPSIS);
    std::string status = StatusText();
    if (!status.empty()) mem.DrawText(status, m_rcStatus, DT_VCENTER | DT_WORDBREAK | DT_NOCLIP | DT_END_ELLIPSIS);
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CProgressDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case APPLY_PROGRESS_MSG: {
            int32_t v = (int32_t)wParam;
            // A value outside the range falls back to the minimum, not the nearest end: 101 in 0
            // to 100 empties the bar.
            m_nPos = (v < m_nMin || v > m_nMax) ? m_nMin : v;
            Invalidate();
            UpdateWindow();
            return 0;
        }
        case APPLY_REPLY_MSG:
            m_nReplyTick = (int32_t)wParam;
            InvalidateRect(&m_rcStatus);
            return 0;
        case TARN_APPLY_CANCELLED_MSG:
            pfnLog("CProgressDlg::OnCancelOK");
            PostMessage(WM_CLOSE);
            return 0;
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_LBUTTONDOWN:
            PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, lParam);
            return 0;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}

BOOL CProgressDlg::PreTranslateMessage(MSG* msg) {
    // Swallowed here, these keys can neither close the dialog nor press the close mark and abort
    // the apply.
    if (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) {
        WPARAM k = msg->wParam;
        if (k == VK_RETURN || k == VK_ESCAPE || k == VK_SPACE) return TRUE;
    }
    return CDialog::PreTranslateMessage(msg);
}

BOOL CProgressDlg::DestroyWindow() {
    // The window goes first and takes its child windows along, so the button object is still there
    // for its window's last messages.
    BOOL r = CDialog::DestroyWindow();
    m_pCloseBtn.reset();
    return r;
}
