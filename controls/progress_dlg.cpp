#include "controls/progress_dlg.h"

#include "controls/kit_font.h"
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
    return RECT{scaled_by(r.left, f), scaled_by(r.top, f), scaled_by(r.right, f), scaled_by(r.bottom, f)};
}

// The window's close button: one image (exit_nr.png) in every state, drawn over the part of the
// window's background it covers (the window's own painting leaves its children out); a click
// (press and release inside) gives the parent WM_COMMAND with BN_CLICKED, the button's id (0) and
// its own handle. Kept apart from the window so that a skinned button of the kit can take its
// place unchanged.
class CProgressCloseBtn : public CWnd {
public:
    CProgressCloseBtn(ui::Bitmap image, const ui::Bitmap* ground) : image_(std::move(image)), ground_(ground) {}
    bool Create(HWND parent, int x, int y) {
        int w = image_.IsEmpty() ? 18 : image_.Width(), h = image_.IsEmpty() ? 18 : image_.Height();
        return CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{x, y, x + w, y + h}, parent, 0);
    }
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        switch (msg) {
            case WM_PAINT: {
                PAINTSTRUCT ps;
                if (HDC dc = BeginPaint(m_hWnd, &ps)) {
                    RECT c;
                    GetClientRect(&c);
                    HWND parent = ::GetParent(m_hWnd);
                    if (ground_ && !ground_->IsEmpty() && parent) {
                        // The background as the window stretches it over its client area.
                        RECT pc, me;
                        ::GetClientRect(parent, &pc);
                        ::GetWindowRect(m_hWnd, &me);
                        POINT at{me.left, me.top};
                        ::ScreenToClient(parent, &at);
                        dc->DrawBitmap(*ground_, RECT{-at.x, -at.y, pc.right - at.x, pc.bottom - at.y},
                                       RECT{0, 0, ground_->Width(), ground_->Height()});
                    }
                    if (!image_.IsEmpty()) dc->DrawBitmap(image_, c, RECT{0, 0, image_.Width(), image_.Height()});
                    EndPaint(m_hWnd, &ps);
                }
                return 0;
            }
            case WM_ERASEBKGND:
                return 1;
            case WM_LBUTTONDOWN:
                SetCapture(m_hWnd);
                pressed_ = true;
                return 0;
            case WM_LBUTTONUP: {
                bool was = pressed_;
                pressed_ = false;
                if (GetCapture() == m_hWnd) ReleaseCapture();
                RECT c;
                GetClientRect(&c);
                POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                if (was && PtInRect(c, p))
                    ::SendMessage(::GetParent(m_hWnd), WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), (LPARAM)m_hWnd);
                return 0;
            }
        }
        return CWnd::WindowProc(msg, wParam, lParam);
    }

private:
    ui::Bitmap image_;
    const ui::Bitmap* ground_;  // the window's background image, owned by the window
    bool pressed_ = false;
};

CProgressDlg::CProgressDlg() : CDialog(nullptr) { m_size = SIZE{514, 150}; }

CProgressDlg::~CProgressDlg() = default;

void CProgressDlg::SetTitle(const std::string& title, const RECT& rc) {
    m_strTitle = title;
    m_rcTitle = rc;
}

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
    std::string exitPath = szAppDir + "skins/icon18x18/exit_nr.png";
    m_pCloseBtn = std::make_unique<CProgressCloseBtn>(ui::LoadBitmapFile(exitPath), &m_bkImage);
    POINT bp{m_nImgW - 36, 10};
    if (gVar.nScaleLevel != 0) {
        m_rcTitle = kit_scale_rect(m_rcTitle);
        m_rcStatus = kit_scale_rect(m_rcStatus);
        bp = POINT{scaled_by(bp.x, kit_scale_factor()), scaled_by(bp.y, kit_scale_factor())};
    }
    m_pCloseBtn->Create(m_hWnd, bp.x, bp.y);
    SetWindowText(PROGRESS_DLG_TITLE);
    return TRUE;
}

BOOL CProgressDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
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
    return m_rcBar.left + (int)((int64_t)(m_rcBar.right - m_rcBar.left) * (m_nPos - m_nMin) / (m_nMax - m_nMin));
}

std::string CProgressDlg::StatusText() const {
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
    if (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) {
        WPARAM k = msg->wParam;
        if (k == VK_RETURN || k == VK_ESCAPE || k == VK_SPACE) return TRUE;
    }
    return CDialog::PreTranslateMessage(msg);
}

BOOL CProgressDlg::DestroyWindow() {
    BOOL r = CDialog::DestroyWindow();
    m_pCloseBtn.reset();
    return r;
}
