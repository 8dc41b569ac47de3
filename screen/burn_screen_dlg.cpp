/*
 * Sends an animation to the device from a worker thread while a small modal window shows the
 * progress. SetFrames must run before the dialog opens, because OnInitDialog takes the device from
 * the record and starts the worker as its last step. The worker thins out frames that come faster
 * than the device's draw time, announces the rest, sends them one by one and posts WM_CLOSE, which
 * ends the dialog. The threads meet in atomic members: the UI thread sets m_bCancel, the worker
 * sets m_nFILen and m_nProgress.
 */
#include "screen/burn_screen_dlg.h"

#include <cmath>
#include <cstring>

#include "controls/key_filter.h"
#include "controls/kit_font.h"
#include "controls/msg_dlg.h"
#include "controls/png_btn.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/hid_dev.h"
#include "core/log.h"
#include "core/ui_text.h"
#include "platform/base/clock.h"
#include "platform/ui/canvas.h"
#include "platform/ui/messages.h"

std::atomic<CBurnScreenDlg*> gpBurnScreenDlg{nullptr};

namespace {

constexpr COLORREF kFrameColour = 0x505050;

}  // namespace

int pick_frames_evenly(int k, int last, int* indices) {
    if (k <= 0 || !indices) return 0;
    // Handled apart because k - 1 would be a zero divisor; last is not looked at.
    if (k == 1) {
        indices[0] = 0;
        return 1;
    }
    if (k > last + 1 || k > kMaxBurnFrames) return 0;
    const double step = (last - 0.0) / (k - 1);
    for (int i = 0; i < k - 1; ++i) indices[i] = (int)std::floor(i * step + 0.0 + 0.5);
    indices[k - 1] = last;
    return k;
}

// Keeps the top 5, 6 and 5 bits of red, green and blue and drops alpha. Red 255, green 128, blue 0
// becomes 0xF800 | 0x0400 = 0xFC00, stored as FC, then 00. Whenever null comes back, *pSize is 0.
std::unique_ptr<BYTE[]> bitmap_to_rgb565(const ui::Bitmap* bmp, int* pSize) {
    if (pSize) *pSize = 0;
    if (!bmp || bmp->Width() <= 0 || bmp->Height() <= 0) return nullptr;
    const int w = bmp->Width(), h = bmp->Height();
    const int size = w * h * 2;
    std::unique_ptr<BYTE[]> out(new (std::nothrow) BYTE[size]);
    if (!out) return nullptr;
    BYTE* p = out.get();
    for (int y = 0; y < h; ++y) {
        const ui::ARGB* row = bmp->Row(y);
        for (int x = 0; x < w; ++x) {
            const ui::ARGB c = row[x];
            const uint16_t v =
                (uint16_t)(((ui::ArgbR(c) >> 3) << 11) | ((ui::ArgbG(c) >> 2) << 5) | (ui::ArgbB(c) >> 3));
            *p++ = (BYTE)(v >> 8);
            *p++ = (BYTE)v;
        }
    }
    if (pSize) *pSize = size;
    return out;
}

CBurnScreenDlg::CBurnScreenDlg(HWND parent) : CDialog(parent) { m_size = SIZE{650, 170}; }

CBurnScreenDlg::~CBurnScreenDlg() {
    // The worker uses this object's members, so it must end before they are destroyed.
    m_thBurn.Join();
    CBurnScreenDlg* self = this;
    // Clears the global only while it still names this object, so another dialog's pointer stays.
    gpBurnScreenDlg.compare_exchange_strong(self, nullptr);
}

// Only the pointers are kept: the bitmaps must outlive the worker. Old entries are nulled first
// because the worker counts up to the first null; frames past kMaxBurnFrames are dropped.
void CBurnScreenDlg::SetFrames(ST_DEV* record, const std::vector<const ui::Bitmap*>& frames, int delay) {
    m_pDev = record;
    std::fill(std::begin(m_pFrames), std::end(m_pFrames), nullptr);
    const size_t n = std::min(frames.size(), (size_t)kMaxBurnFrames);
    for (size_t i = 0; i < n; ++i) m_pFrames[i] = frames[i];
    m_nFrameNum = (int32_t)n;
    m_nGIFDelay = delay;
}

HWND CBurnScreenDlg::CancelButton() const { return CWnd::GetSafeHwnd(m_pBtnCancel.get()); }
HWND CBurnScreenDlg::CloseButton() const { return CWnd::GetSafeHwnd(m_pBtnClose.get()); }

BOOL CBurnScreenDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetWindowText("QuillMsgTopWindow");
    int w = 650, h = 170;
    const bool scaled = gVar.nScaleLevel != 0;
    if (scaled) {
        w = (int)(w * gScaleFactor);
        h = (int)(h * gScaleFactor);
    }
    RECT base{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (HWND parent = ::GetParent(m_hWnd)) ::GetWindowRect(parent, &base);
    // Centred over the parent, or over the screen without one: a parent from 100 to 1100 and w =
    // 650 put the left edge at 100 + 350 / 2 = 275.
    MoveWindow(base.left + (base.right - base.left - w) / 2, base.top + (base.bottom - base.top - h) / 2, w, h);

    // The buttons sit on the window's own colour.
    m_bkImage = ui::Bitmap(650, 170, ui::ArgbFromColorref(gVar.clrBkg));
    m_pBtnClose = std::make_unique<CPngBtn>();
    m_pBtnCancel = std::make_unique<CPngBtn>();
    RECT rcClose{619, 15, 634, 31}, rcCancel{265, 129, 385, 155};
    NewSmallPngButton3(m_pBtnClose.get(), this, &m_bkImage, "exit_nr.png", "exit_ov.png", "exit_ov.png", FALSE, nullptr,
                       rcClose);
    NewSmallPngButton3(m_pBtnCancel.get(), this, &m_bkImage, "button_nr.png", "button_nr.png", "button_nr.png", FALSE,
                       get_ui_text("tc_cancel").c_str(), rcCancel);
    // The track and the buttons start in unscaled coordinates and are scaled here to fit the
    // window size computed above.
    if (scaled) {
        scale_rect(m_rcTrack);
        if (m_pBtnClose->m_hWnd) scale_child_rect(m_pBtnClose->m_hWnd, m_hWnd);
        if (m_pBtnCancel->m_hWnd) scale_child_rect(m_pBtnCancel->m_hWnd, m_hWnd);
    }
    m_pHid = m_pDev ? m_pDev->pHidDev : nullptr;
    // Must precede the worker's start and any click, so that it cannot undo a later Abort.
    if (m_pHid) m_pHid->ResetAbort();
    gpBurnScreenDlg = this;
    m_thBurn.Start([this] { BurnScreenThread(); }, "BurnScreenThread");
    return TRUE;
}

BOOL CBurnScreenDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const HWND from = (HWND)lParam;
    // The button handles are null until OnInitDialog has made them, so a null sender is ruled out
    // first.
    if (from && (from == CloseButton() || from == CancelButton())) {
        m_bCancel = 1;
        if (m_pHid) m_pHid->Abort();
        Invalidate(FALSE);
        return TRUE;  // the worker closes the window
    }
    (void)wParam;
    return TRUE;  // Enter and Esc never end the transfer window
}

BOOL CBurnScreenDlg::PreTranslateMessage(MSG* msg) { return dialog_page_key_filter(this, msg); }

// Each of the k frames owns an equal share of the track. With a 610 pixel track and k = 10 a share
// is 61 pixels, so frame 2 half sent gives 122 + 30.5, stored as 152. Until the worker has set
// m_nFILen, k is 0 and nothing moves.
int32_t CBurnScreenDlg::burn_progress(int32_t i, int32_t total, int32_t done) {
    const int k = m_nFILen.load();
    if (k <= 0 || total <= 0) return 1;
    const float x = (float)(m_rcTrack.right - m_rcTrack.left) / (float)k;
    m_nProgress = (int32_t)(x * i + x * ((float)done / (float)total));
    if (m_hWnd) ::InvalidateRect(m_hWnd, &m_rcTrack, FALSE);
    return 1;
}

void CBurnScreenDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    // Everything is drawn off screen and copied in one step; as WM_ERASEBKGND is answered with 1,
    // no half-drawn window shows.
    ui::MemCanvas mem(c.right, c.bottom);
    mem.FillSolidRect(c, gVar.clrBkg);
    mem.FrameRect(c, kFrameColour);
    mem.FillSolidRect(m_rcTrack, gVar.clrBarNr);
    const int fill = std::clamp((int)m_nProgress.load(), 0, (int)(m_rcTrack.right - m_rcTrack.left));
    mem.FillSolidRect(RECT{m_rcTrack.left, m_rcTrack.top, m_rcTrack.left + fill, m_rcTrack.bottom}, gVar.clrBarOv);
    const int g = gVar.nScaleLevel != 0 ? (int)(8 * gScaleFactor) : 8;
    mem.SelectFont(kit_font2());
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrTxtColor);
    const std::string text = get_ui_text(m_bCancel.load() ? "tc_msg57" : "tc_msg52");
    mem.DrawText(text, RECT{m_rcTrack.left, m_rcTrack.top - g - 24, m_rcTrack.right, m_rcTrack.top - g},
                 DT_SINGLELINE | DT_VCENTER);
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CBurnScreenDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_LBUTTONDOWN:
            // Passing the press on as a caption hit lets the user drag the window by its client
            // area.
            PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, lParam);
            return 0;
        case WM_CLOSE:
            EndDialog(IDOK);
            return 0;
        default:
            break;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}

void CBurnScreenDlg::BurnScreenThread() {
    const HWND wnd = m_hWnd;
    std::shared_ptr<CHidDev> dev = m_pHid;
    const bool goWithNoDev = gVar.GoWithNoDev != 0;
    const int drawTime = (m_pDev && m_pDev->pVar) ? m_pDev->pVar->DrawFrameTime : 0;
    // Each way out of the worker ends here, also through fail. Without the posted WM_CLOSE the
    // window would stay open, as the buttons only request a stop.
    auto finish = [&] {
        if (dev) dev->m_bApplying = 0;
        base::SleepMs(500);
        ::PostMessage(wnd, WM_CLOSE, 0, 0);
    };
    // GoWithNoDev allows a closed handle but not a missing device object, which the code below
    // dereferences.
    if (!dev || dev->GetHandle() == 0) {
        if (!goWithNoDev || !dev) return finish();
    }
    dev->m_bApplying = 1;
    base::SleepMs(50);

    int n = 0;
    while (n < kMaxBurnFrames && m_pFrames[n]) ++n;
    if (n == 0) return finish();
    int indices[kMaxBurnFrames];
    for (int i = 0; i < n; ++i) indices[i] = i;
    int k = n;
    const int delay = m_nGIFDelay;
    // Keeps as many frames as can be drawn in the animation's own length: 20 frames of 50 ms with
    // a draw time of 100 ms give 1000 / 100 = 10 picks from 0..19. When the whole length is below
    // one draw time the quotient would be 0, so all frames stay.
    if (n >= 7 && delay < drawTime) {
        if ((int64_t)n * delay < drawTime) {
            pfnLog("BurnScreen: not optimize!");
        } else {
            k = pick_frames_evenly((int)((int64_t)n * delay / drawTime), n - 1, indices);
            char line[LOG_BUFFER_CHARS];
            append_frame_indexes(line, (UINT)k, indices);
            pfnLog("%s", line);
        }
    }
    // Stored before the first frame goes out, since burn_progress divides the track by it.
    m_nFILen = k;
    pfnLog("BurnScreenThread: nFILen=%d, nFrameNum=%d, gVar.nDrawFrameTime=%d, m_nGIFDelay=%d", k, n, drawTime, delay);

    // A transfer that ends on a failure says so, as a failed frame does; a Cancel needs no box.
    auto fail = [&] {
        ui::RunOnUiThread([wnd] { return (LRESULT)show_msg_text(u"WriteBitmap Failed", wnd); });
        finish();
    };
    // What is left of the delay after drawing: 100 ms with a draw time of 60 gives 40, and a
    // slower draw gives 0.
    int d = delay - drawTime;
    if (d < 0) d = 0;
    int retries = 3;
    // 1 means accepted and 0 refused; other answers are retried 200 ms apart, so there are at most
    // four calls. Cancel is checked before the retry count, so it ends without a message box.
    for (;;) {
        const int r = dev->SetGIFParam(0, k, d, 1);
        if (r == 1) break;
        if (r == 0) {
            if (goWithNoDev) break;
            return fail();
        }
        if (dev->m_bOnline.load() == 0) {
            pfnLog("SetGIFParam: dev offline");
            return fail();
        }
        if (m_bCancel.load()) {
            pfnLog("SetGIFParam: cancel by user");
            return finish();
        }
        if (retries == 0 || dev->GetHandle() == 0) return fail();
        pfnLog("SetGIFParam: dev not ack, retry");
        base::SleepMs(200);
        --retries;
    }

    base::SleepMs(120);
    int failed = 0;
    for (int i = 0; i < k; ++i) {
        if (m_bCancel.load()) {
            pfnLog("BurnScreen, cancel by user");
            failed = 1;
            break;
        }
        const ui::Bitmap* frame = m_pFrames[indices[i]];
        if (!frame) break;
        int size = 0;
        std::unique_ptr<BYTE[]> data = bitmap_to_rgb565(frame, &size);
        if (!data) continue;
        pfnLog("BurnScreen: send frame %d -------------", indices[i]);
        // The device gets the position i, which runs without gaps, while indices[i] names the
        // source frame.
        const int r = dev->AccessData_Page(data.get(), size, i, [this](int32_t pos, int32_t total, int32_t sent) {
            return burn_progress(pos, total, sent);
        });
        data.reset();
        if (r == 0 && !goWithNoDev) {
            ui::RunOnUiThread([wnd] { return (LRESULT)show_msg_text(u"WriteBitmap Failed", wnd); });
            failed = 1;
            break;
        }
    }
    base::SleepMs(50);
    // Sent after a cancel or failed frame too, then with 2 instead of 0 as the last argument; the
    // opening call passed 1.
    const int closed = dev->SetGIFParam(0, k, delay, failed ? 2 : 0);
    // The closing parameters lost after every frame went: the keyboard does not show them.
    if (!failed && closed != 1 && !goWithNoDev) return fail();
    finish();
}
