/*
 * Covers the owner window with a darkened picture of itself and plays an animation over it until a
 * job ends or the user cancels. A worker thread acts as the frame clock: it invalidates the window
 * or posts a message, while drawing, frame stepping and closing stay on the UI thread. Task, event
 * and caption have to be set before DoModal, because OnInitDialog and the thread choose their
 * behaviour from them.
 */
#include "controls/wait_dlg.h"

#include <memory>

#include "controls/progress_dlg.h"
#include "controls/skin_list.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/message_ids.h"
#include "core/ui_text.h"
#include "platform/base/text.h"
#include "platform/ui/canvas.h"
#include "platform/ui/input.h"
#include "platform/ui/ui.h"

CRotatingDlg::CRotatingDlg(HWND owner) : CDialog(owner), m_hOwner(owner) {
    // The keys and clicks meant for the page wait until the job is over.
    m_bHoldInput = true;
}

// Repeats the stop for a dialog that never went through DestroyWindow; after an earlier join
// Joinable is false. The thread's lambda holds this, so it must not outlive the object.
CRotatingDlg::~CRotatingDlg() {
    m_bStop = 1;
    m_stopEvent.Set();
    if (m_thread.Joinable()) m_thread.Join();
}

// The first frame's delay paces the whole animation: 7 hundredths give 70 ms, whatever the later
// frames ask for.
int CRotatingDlg::FrameIntervalFor(const ui::Image& gif) {
    if (gif.FrameCount() <= 1) return WAIT_FRAME_MS;
    int ms = gif.frames[0].delayCs * 10;
    // A delay of 0 would make the thread repaint without pause.
    return ms > 0 ? ms : WAIT_ZERO_DELAY_FRAME_MS;
}

BOOL CRotatingDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    auto gif = ui::LoadImageFile(szAppDir + "skins/wait.gif");
    bool loaded = gif && gif->Width() > 0;
    if (!loaded) {
        base::ShowMessage("CRotatingDlg: load gif failed", "", MB_OK);
        // Posted, so the close is handled by the message loop after this method is done.
        // m_nFrameCount stays 0, which keeps Paint away from the empty frame list.
        PostMessage(WM_CLOSE);
    } else {
        m_gif = std::move(*gif);
        m_nFrameCount = m_gif.FrameCount();
        m_nFrameInterval = FrameIntervalFor(m_gif);
        m_nCurFrame = 0;
    }
    // Without the image, as in a wait on an event, WindowProc ignores clicks on the close area.
    if (!m_hWaitEvent) {
        m_pCloseImg = find_skin_image("exit_nr.png", false);
        m_rcClose = kit_scale_rect(RECT{1153, 15, 1171, 33});
    }
    SetWindowText(PROGRESS_DLG_TITLE);
    RECT r{};
    if (m_hOwner && ::GetWindowRect(m_hOwner, &r)) MoveWindow(r);
    // Started last, since the thread reads m_hWnd, m_nFrameInterval and m_hWaitEvent without a
    // lock.
    if (loaded) m_thread.Start([this] { AnimationThread(); }, "RotatingDlg");
    return TRUE;
}

void CRotatingDlg::AnimationThread() {
    HWND h = m_hWnd;
    for (;;) {
        DWORD interval = (DWORD)m_nFrameInterval;
        if (m_hWaitEvent) {
            // One wait is both frame timer and end signal: a timeout falls through to the repaint,
            // the first event posts the close, and the stop event leads to the m_bStop test, so
            // the flag must be set before that event.
            DWORD w = base::WaitForAny({m_hWaitEvent, &m_stopEvent}, interval);
            if (w == base::WAIT_OBJECT_0) {
                ::PostMessage(h, WAIT_DLG_CLOSE_MSG, 0, 0);
                return;
            }
        } else {
            m_stopEvent.Wait(interval);
        }
        if (m_bStop) return;
        ::InvalidateRect(h, nullptr, FALSE);
    }
}

// An empty caption stays empty even while cancelling, and Paint then leaves out the percentage
// too.
std::string CRotatingDlg::CaptionText() const {
    if (m_strCaption.empty()) return std::string();
    return m_bCancelling ? get_ui_text("tc_msg57") : m_strCaption;
}

void CRotatingDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    ui::MemCanvas mem(c.right, c.bottom);
    // The owner's own surface under the veil, taken once.
    if (m_snapshot.IsEmpty() && m_hOwner) m_snapshot = ui::ReadWindowPixels(m_hOwner);
    // Gives the translucent veil an opaque ground when there is no snapshot.
    mem.Clear(c, ui::MakeArgb(255, 0, 0, 0));
    if (!m_snapshot.IsEmpty()) mem.DrawBitmap(m_snapshot, 0, 0);
    mem.FillRectArgb(c, WAIT_VEIL_COLOR);
    if (m_pCloseImg) mem.DrawBitmap(*m_pCloseImg, m_rcClose, RECT{0, 0, m_pCloseImg->Width(), m_pCloseImg->Height()});
    if (m_nFrameCount > 0) {
        const ui::Bitmap& f = m_gif.frames[(size_t)m_nCurFrame].bitmap;
        int w = f.Width(), h = f.Height();
        if (gVar.nScaleLevel != 0) {
            w = scaled_by(w, kit_scale_factor());
            h = scaled_by(h, kit_scale_factor());
        }
        int x = (c.right - w) / 2, y = (c.bottom - h) / 2;
        mem.DrawBitmap(f, RECT{x, y, x + w, y + h}, RECT{0, 0, f.Width(), f.Height()});
        // Any paint steps the animation, so a percentage update moves it on as well.
        m_nCurFrame = (m_nCurFrame + 1) % m_nFrameCount;
        std::string text = CaptionText();
        if (!text.empty()) {
            static const int kPx[] = {12, 18, 20, 24};
            int level = gVar.nScaleLevel >= 0 && gVar.nScaleLevel <= 3 ? gVar.nScaleLevel : 0;
            std::unique_ptr<ui::Font> font(
                CreateFont(-kPx[level], 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, gVar.FontName.c_str()));
            int th = gVar.nScaleLevel != 0 ? scaled_by(22, kit_scale_factor()) : 22;
            // With the frame's bottom at 400 and th at 22, the caption spans 430 to 452 and the
            // percentage 454 to 476.
            RECT box{x - 100, y + h + 30, x + w + 100, y + h + 30 + th};
            mem.SelectFont(font.get());
            mem.SetBkMode(TRANSPARENT);
            mem.SetTextColor(gVar.clrTxtColor);
            const UINT flags = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
            mem.DrawText(text, box, flags);
            OffsetRect(&box, 0, th + 2);
            mem.DrawText(base::Format("%d %%", m_nPercent), box, flags);
            // Deselected first, because font is destroyed at the end of this block and mem lives
            // on.
            mem.SelectFont(nullptr);
        }
    }
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CRotatingDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case APPLY_PROGRESS_MSG:
            m_nPercent = (int32_t)wParam;
            Invalidate(FALSE);
            return 0;
        case APPLY_REPLY_MSG:
            return 0;
        case TARN_APPLY_CANCELLED_MSG:
            if (m_hWaitEvent)
                m_hWaitEvent->Set();
            else
                PostMessage(WM_CLOSE);
            return 0;
        case WAIT_DLG_CLOSE_MSG:
            OnCancel();
            return 0;
        case WM_LBUTTONDOWN: {
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (m_pCloseImg && PtInRect(m_rcClose, p)) {
                // Abort leaves the window open with the cancelling text until a closing message
                // arrives; without a task the click closes it directly.
                if (m_pTask) {
                    m_pTask->Abort();
                    m_bCancelling = 1;
                    Invalidate(FALSE);
                } else {
                    OnCancel();
                }
            }
            return 0;
        }
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
        case WM_HELP:
            return 1;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}

// Swallows press and release alike, so Escape or Return cannot end the dialog through default key
// handling.
BOOL CRotatingDlg::PreTranslateMessage(MSG* msg) {
    UINT m = msg->message;
    if (m == WM_KEYDOWN || m == WM_KEYUP || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP) {
        WPARAM k = msg->wParam;
        if (k == VK_ESCAPE || k == VK_SPACE || k == VK_F1 || k == VK_RETURN) return TRUE;
    }
    return CDialog::PreTranslateMessage(msg);
}

BOOL CRotatingDlg::DestroyWindow() {
    // The thread sees the stop at once and is joined before the window goes.
    m_bStop = 1;
    m_stopEvent.Set();
    if (m_thread.Joinable()) m_thread.Join();
    return CDialog::DestroyWindow();
}

// The dialog borrows task and event, so both must outlast the modal run.
INT_PTR run_rotating_dlg(const char* caption, CHidDev* task, base::Event* event) {
    HWND main = ui::GetMainWindow();
    CRotatingDlg dlg(main);
    dlg.m_pTask = task;
    dlg.m_hWaitEvent = event;
    if (caption) dlg.m_strCaption = caption;
    return dlg.DoModal();
}
