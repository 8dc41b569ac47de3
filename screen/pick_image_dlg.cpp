/*
 * Lets the user place an image behind a fixed selection the size of the device's screen and cuts
 * that area out as one bitmap or a row of frame files. CPreviewDlg holds the decoded picture and
 * the list of moves, zooms and turns; Paint and CutFrame both go through RenderOperations, so the
 * cut matches the view. For an animation a second thread asks for repaints and Paint steps the
 * frame. CPickImageDlg builds the preview, strip and buttons, scales them, and only then loads the
 * file. OK and Cancel first stop and join the thread.
 */
#include "screen/pick_image_dlg.h"

#include <algorithm>
#include <initializer_list>

#include "controls/key_filter.h"
#include "controls/kit_font.h"
#include "controls/msg_dlg.h"
#include "controls/png_btn.h"
#include "controls/skin_list.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/dev_helpers.h"
#include "core/log.h"
#include "core/ui_text.h"
#include "platform/base/msgbox.h"
#include "platform/ui/canvas.h"
#include "platform/ui/input.h"
#include "platform/ui/path.h"
#include "screen/frame_files.h"
#include "screen/image_tools.h"

namespace {

constexpr ui::ARGB kOutsideSelection = 0xC81E1E1E;
constexpr COLORREF kSelectionFrame = 0xC8C8C8;
constexpr COLORREF kDialogFrame = 0x969696;
constexpr UINT kPreviewId = 104;
constexpr int kIdleLookMs = 500;

// Covers the plain key messages only; the WM_SYSKEY forms, which come with Alt held, are tested
// for in CPickImageDlg::PreTranslateMessage.
bool swallowed_key(const MSG* msg) {
    if (msg->message != WM_KEYDOWN && msg->message != WM_KEYUP) return false;
    const WPARAM vk = msg->wParam;
    return vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_SPACE || vk == VK_F1;
}

void add_rect(ui::Path& p, double l, double t, double r, double b) {
    p.AddLine(l, t, r, t);
    p.AddLine(r, t, r, b);
    p.AddLine(r, b, l, b);
    p.AddLine(l, b, l, t);
    p.CloseFigure();
}

// The frame in list after the one equal to cur; the first entry at the end, past a -1 entry or
// when cur is not in the list.
int next_frame(const std::vector<uint32_t>& list, int cur) {
    if (list.empty()) return 0;
    for (size_t i = 0; i + 1 < list.size(); ++i) {
        // The mask drops the chosen mark, so an entry of 0x80000002 still matches frame 2. In the
        // list 0, 1, 2 frame 1 leads to 2; frame 2 has no follower, is not matched by this loop
        // and leads back to 0.
        if ((int)(list[i] & 0xFFFF) != cur) continue;
        if (list[i + 1] == 0xFFFFFFFFu) break;
        return (int)(list[i + 1] & 0xFFFF);
    }
    return (int)(list[0] & 0xFFFF);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Preview

CPreviewDlg::CPreviewDlg() = default;

CPreviewDlg::~CPreviewDlg() {
    // The thread runs on this object's members, so it has to end before the window and the members
    // go.
    StopPlaying();
    if (m_hWnd) DestroyWindow();
}

BOOL CPreviewDlg::Create(CWnd* parent, const RECT& rc, int w, int h, int minDelay) {
    if (!parent || !parent->m_hWnd) return FALSE;
    m_nSelW = w;
    m_nSelH = h;
    m_nMinDelay = minDelay;
    if (!CreateEx(0, "", WS_CHILD | WS_VISIBLE, rc, parent->m_hWnd, kPreviewId)) return FALSE;
    // Needs the window, because the place is worked out from the window's size.
    CenterSelection();
    return TRUE;
}

void CPreviewDlg::CenterSelection() {
    RECT wr{};
    if (m_hWnd) GetWindowRect(&wr);
    const int ww = wr.right - wr.left, wh = wr.bottom - wr.top;
    // A 320 wide selection in a 400 wide window starts at 40. One wider than the window gets a
    // negative start: 500 in 400 gives -50.
    m_rcSel[0] = (float)((ww - m_nSelW) / 2);
    m_rcSel[1] = (float)((wh - m_nSelH) / 2);
    m_rcSel[2] = (float)m_nSelW;
    m_rcSel[3] = (float)m_nSelH;
}

RECT CPreviewDlg::SelectionRect() const {
    return RECT{(int)m_rcSel[0], (int)m_rcSel[1], (int)(m_rcSel[0] + m_rcSel[2]), (int)(m_rcSel[1] + m_rcSel[3])};
}

void CPreviewDlg::StopPlaying() {
    // The flag is set before the event, so the thread finds it whichever of the two it looks at
    // next; the event cuts a running wait short and keeps Join from waiting out a frame delay.
    // This method runs more than once for a picker, from OnOK or OnCancel and again from the
    // destructors.
    m_bStop = 1;
    if (m_pStopEvent) m_pStopEvent->Set();
    m_thPlay.Join();
}

void CPreviewDlg::LoadImage(const std::string& path) {
    // The old picture and its moves go before the new file is tried. After a failed load there is
    // no picture, which OnOK treats as nothing to take.
    m_ops.Clear();
    m_picture.reset();
    std::optional<ui::Image> img = ui::LoadImageFile(path);
    if (!img || img->Width() == 0) {
        // The plain box in the language in use; texts without the key keep the original words.
        std::string text = get_ui_text("tc_screen_pic_failed");
        if (text.empty()) text = "打开图片失败";
        base::ShowMessage(text, "", MB_OK);
        if (m_hWnd) Invalidate(FALSE);
        return;
    }
    // The play thread's loop and the frame step in Paint both look at this flag, so playback holds
    // while the count, list and position are replaced.
    m_bLoading = 1;
    m_picture = std::move(img);
    m_nFrameCount = m_picture->FrameCount();
    const bool multi = m_nFrameCount > 1;
    // The file's delay is in hundredths of a second and m_nDelay in milliseconds: 5 becomes 50,
    // and a minimum of 100 raises that to 100. The first frame's delay serves for the whole
    // animation.
    if (multi) m_nDelay = std::max(10 * m_picture->frames[0].delayCs, m_nMinDelay);
    m_nCurFrame = 0;
    m_nStartFrame = 0;
    m_nSelected = 0;
    m_frames.clear();
    for (int i = 0; i < m_nFrameCount; ++i) m_frames.push_back((uint32_t)i);
    m_nLastEntry = m_nFrameCount - 1;
    const int pw = m_picture->Width(), ph = m_picture->Height();
    // A picture of exactly the selection's size is laid onto the selection. Another size is
    // centred in the client area if it fits, so 200 x 100 in 400 x 300 moves by (100, 100); a
    // larger one gets no move and starts at the top left corner.
    if ((int)m_rcSel[2] != pw || (int)m_rcSel[3] != ph) {
        RECT c{};
        if (m_hWnd) GetClientRect(&c);
        if (pw <= c.right && ph <= c.bottom) m_ops.AddTranslate((c.right - pw) / 2, (c.bottom - ph) / 2);
    } else {
        m_ops.AddTranslate((int32_t)m_rcSel[0], (int32_t)m_rcSel[1]);
    }
    m_bMulti = multi ? 1 : 0;
    // The thread is started once, for the first animation. With a later picture it goes on
    // running, and m_bMulti decides whether it plays or idles.
    if (multi && !m_pStopEvent) {
        m_pStopEvent = std::make_unique<base::Event>(false, false);
        // The thread is handed the handle and the event: the window's own handle is cleared on the UI
        // thread when the window goes, while the thread may still be starting.
        m_thPlay.Start([this, wnd = m_hWnd, stop = m_pStopEvent.get()] { PlayThread(wnd, stop); }, "PreviewPlayThread");
    }
    m_bLoading = 0;
    if (m_hWnd) Invalidate(FALSE);
}

ui::Bitmap CPreviewDlg::RenderOperations(const ui::Image& picture, int frame, int w, int h) const {
    // An unknown frame number falls back to frame 0, so the emptiness test that follows is what
    // guards the index.
    if (frame < 0 || frame >= picture.FrameCount()) frame = 0;
    if (picture.frames.empty()) return ui::Bitmap();
    return render_operations(m_ops, picture.frames[(size_t)frame].bitmap, w, h);
}

void CPreviewDlg::SetStartFrame(int limit, int frame) {
    if (!m_picture) return;
    if (frame + limit >= m_nFrameCount) limit = m_nFrameCount - frame;  // how many the strip can show
    (void)limit;
    // The position, the start and the frame on show move together. OnOK later looks for
    // m_nStartFrame in the frame list and takes the frames from there on.
    m_nCurFrame = frame;
    m_nStartFrame = frame;
    m_nSelected = frame;
    if (m_hWnd) Invalidate(FALSE);
}

void CPreviewDlg::Rotate(int degrees) {
    m_ops.AddRotate(degrees);
    if (m_hWnd) Invalidate(FALSE);
}

// Runs on the play thread and only asks for repaints; the picture and the frame list stay with the
// UI thread, where Paint does the stepping. What the two threads share is read here through
// load(), and a further shared member would need the same care.
void CPreviewDlg::PlayThread(HWND wnd, base::Event* stop) {
    while (m_bStop.load() == 0) {
        if (m_bMulti.load() == 0 || m_bLoading.load() != 0) {
            if (stop->Wait(kIdleLookMs)) return;
            continue;
        }
        if (!::IsWindow(wnd)) return;
        if (m_nCurFrame.load() < m_nLastEntry.load()) {
            // A wait that ends by the event means stop, one that times out means the frame's time
            // is over. The flag and the window are looked at again because either may have changed
            // during the wait.
            if (stop->Wait((DWORD)std::max(0, m_nDelay.load())) || m_bStop.load() != 0) return;
            if (!::IsWindow(wnd)) return;
            ::InvalidateRect(wnd, nullptr, FALSE);
        } else if (stop->Wait(kIdleLookMs)) {
            // Held on the last frame until a repaint moves on; the flag and the window are looked at
            // every half second.
            return;
        }
    }
}

void CPreviewDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c{};
    GetClientRect(&c);
    // The canvas is kept at least 1 x 1, even when the client area has shrunk to nothing.
    ui::MemCanvas mem(std::max(1, (int)c.right), std::max(1, (int)c.bottom));
    mem.FillSolidRect(c, 0);
    if (m_picture) {
        ui::Bitmap shown = RenderOperations(*m_picture, m_nSelected, c.right, c.bottom);
        if (!shown.IsEmpty()) mem.DrawBitmap(shown, 0, 0);
        // The step comes after the drawing and prepares the next paint: m_nSelected takes over
        // m_nCurFrame, which then moves on. A repaint for any reason steps the frame, except
        // during a drag, when the user moves a still picture, or during loading.
        if (m_bMulti.load() && !m_bDrag && !m_bLoading.load()) {
            m_nSelected = m_nCurFrame.load();
            m_nCurFrame = next_frame(m_frames, m_nCurFrame.load());
        }
    }
    // The client area and the selection go into one path as two closed figures. Both run in the
    // same direction, so leaving the selection clear depends on an even-odd fill.
    ui::Path outside;
    add_rect(outside, 0, 0, c.right, c.bottom);
    add_rect(outside, m_rcSel[0], m_rcSel[1], m_rcSel[0] + m_rcSel[2], m_rcSel[1] + m_rcSel[3]);
    mem.FillPath(outside, kOutsideSelection);
    mem.FrameRect(SelectionRect(), kSelectionFrame);
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

BOOL CPreviewDlg::PreTranslateMessage(MSG* msg) {
    if (swallowed_key(msg)) return TRUE;
    return CWnd::PreTranslateMessage(msg);
}

LRESULT CPreviewDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        // Paint covers the whole client area from a canvas, so erasing first would only add
        // flicker.
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            Paint();
            return 0;
        case WM_LBUTTONDOWN:
            // The capture taken below keeps the moves and the button release coming when the
            // pointer leaves the window.
            m_bDrag = 1;
            m_ptLast = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ::SetCapture(m_hWnd);
            return 0;
        case WM_MOUSEMOVE: {
            if (!m_bDrag) return 0;
            const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (pt.x != m_ptLast.x || pt.y != m_ptLast.y) {
                // Only the difference since the last point is recorded: from (50, 40) to (53, 38)
                // adds (3, -2). Consecutive differences merge into one entry of the list.
                m_ops.AddTranslate(pt.x - m_ptLast.x, pt.y - m_ptLast.y);
                m_ptLast = pt;
                Invalidate(FALSE);
            }
            return 0;
        }
        case WM_LBUTTONUP:
            if (m_bDrag) ::ReleaseCapture();
            m_bDrag = 0;
            // This repaint comes after the drag flag is cleared, so the frame stepping held during
            // the drag goes on. The focus set next matters for zooming, as Windows sends wheel
            // messages to the window with the focus.
            Invalidate(FALSE);
            ::SetFocus(m_hWnd);
            return 0;
        case WM_LBUTTONDBLCLK:
            return 0;
        case WM_MOUSEWHEEL: {
            const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
            // One wheel notch is 120. A notch up and one down do not cancel out: 1.1 times 0.9
            // leaves 0.99.
            if (delta == 120)
                m_ops.AddScale(1.1f);
            else if (delta == -120)
                m_ops.AddScale(0.9f);
            Invalidate(FALSE);
            return 0;
        }
        default:
            break;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// Picker

CPickImageDlg::CPickImageDlg(HWND parent) : CDialog(parent) { m_size = SIZE{600, 650}; }

// Covers the ways out that pass neither OnOK nor OnCancel; the thread must have ended before the
// preview is taken apart.
CPickImageDlg::~CPickImageDlg() { m_preview.StopPlaying(); }

HWND CPickImageDlg::OkButton() const { return CWnd::GetSafeHwnd(m_pBtnOk.get()); }
HWND CPickImageDlg::CancelButton() const { return CWnd::GetSafeHwnd(m_pBtnCancel.get()); }
HWND CPickImageDlg::RotateLeftButton() const { return CWnd::GetSafeHwnd(m_pBtnLeft.get()); }
HWND CPickImageDlg::RotateRightButton() const { return CWnd::GetSafeHwnd(m_pBtnRight.get()); }

namespace {

// One state of the window's text buttons as a whole-window image: the background with the skin's
// button image of that state stretched into each button's place (blended by its alpha). Without
// that skin image the places keep the background.
ui::Bitmap text_button_states(const ui::Bitmap& background, const char* skin, std::initializer_list<RECT> places) {
    ui::Bitmap out = background;
    const ui::Bitmap* face = find_skin_image(skin, false);
    if (!face || face->IsEmpty()) return out;
    ui::ARGB* px = out.MutablePixels();
    for (const RECT& r : places) {
        const int w = r.right - r.left, h = r.bottom - r.top;
        if (w <= 0 || h <= 0) continue;
        const ui::Bitmap scaled = ui::ScaleBitmap(*face, w, h, true);
        for (int y = 0; y < h; ++y) {
            const int oy = r.top + y;
            // Parts of a button place outside the background are skipped, as their index would
            // fall outside the pixels or into another row.
            if (oy < 0 || oy >= out.Height()) continue;
            for (int x = 0; x < w; ++x) {
                const int ox = r.left + x;
                if (ox < 0 || ox >= out.Width()) continue;
                const ui::ARGB s = scaled.Row(y)[x], d = px[(size_t)oy * out.Width() + ox];
                const unsigned a = ui::ArgbA(s);
                // Weighs the button colour by its alpha, with 127 added to round to the nearest
                // value. For 200 over 100 at alpha 128 this is (25600 + 12700 + 127) / 255 = 150;
                // alpha 0 gives the background exactly and 255 the button.
                auto mix = [a](unsigned sc, unsigned dc) { return (BYTE)((sc * a + dc * (255 - a) + 127) / 255); };
                px[(size_t)oy * out.Width() + ox] =
                    ui::MakeArgb(ui::ArgbA(d), mix(ui::ArgbR(s), ui::ArgbR(d)), mix(ui::ArgbG(s), ui::ArgbG(d)),
                                 mix(ui::ArgbB(s), ui::ArgbB(d)));
            }
        }
    }
    return out;
}

}  // namespace

// Builds the window in a fixed order: its own size and place, the children at their unscaled
// places, the scaling of those children, and last the picture, whose first position depends on the
// preview's final size.
BOOL CPickImageDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetWindowText(kMsgTopWindowTitle);
    const bool scaled = gVar.nScaleLevel != 0;
    int w = 600, h = 650;
    if (scaled) {
        w = (int)(w * gScaleFactor);
        h = (int)(h * gScaleFactor);
    }
    // The window is centred over its parent, or on the screen without one.
    RECT base{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (HWND parent = ::GetParent(m_hWnd)) ::GetWindowRect(parent, &base);
    MoveWindow(base.left + (base.right - base.left - w) / 2, base.top + (base.bottom - base.top - h) / 2, w, h);

    // The buttons sit on the window's own colour; the rotate buttons wear the skin's text button.
    m_bkImage = ui::Bitmap(600, 650, ui::ArgbFromColorref(gVar.clrBkg));
    m_pBtnClose = std::make_unique<CPngBtn>();
    m_pBtnOk = std::make_unique<CPngBtn>();
    m_pBtnCancel = std::make_unique<CPngBtn>();
    m_pBtnLeft = std::make_unique<CPngBtn>();
    m_pBtnRight = std::make_unique<CPngBtn>();
    NewSmallPngButton3(m_pBtnClose.get(), this, &m_bkImage, "exit_nr.png", "exit_ov.png", "exit_ov.png", FALSE, nullptr,
                       RECT{574, 10, 584, 26});
    NewSmallPngButton3(m_pBtnOk.get(), this, &m_bkImage, "button_nr.png", "button_ov.png", "button_dn.png", FALSE,
                       get_ui_text("tc_ok").c_str(), RECT{175, 614, 295, 640});
    NewSmallPngButton3(m_pBtnCancel.get(), this, &m_bkImage, "button_nr.png", "button_ov.png", "button_dn.png", FALSE,
                       get_ui_text("tc_cancel").c_str(), RECT{305, 614, 425, 640});

    // The selection takes the device's screen size in pixels; without a device it is 0 x 0.
    const int sw = m_pDev && m_pDev->pVar ? (int)m_pDev->pVar->siScreen.cx : 0;
    const int sh = m_pDev && m_pDev->pVar ? (int)m_pDev->pVar->siScreen.cy : 0;
    m_preview.Create(this, m_rcPreview, sw, sh, m_nMinDelay);
    const RECT rcStrip{m_rcPreview.left, m_rcPreview.bottom + 5, m_rcPreview.right, m_rcPreview.bottom + 65};
    // The strip has the same id as the preview, so an id cannot tell the two apart; OnCommand
    // compares window handles instead.
    m_strip.CreateEx(0, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, rcStrip, m_hWnd, kPreviewId);
    m_strip.CreateScrollBars(8, gVar.clrThumb, 0, gVar.clrBkg, 0);
    m_strip.m_nPageW = rcStrip.right - rcStrip.left;
    // The strip is 60 high, which leaves 45 for the thumbnails.
    m_strip.m_nThumbH = rcStrip.bottom - rcStrip.top - 15;
    m_strip.m_nFrameLimit = m_nFrameLimit;
    m_strip.m_bSingleSelect = 1;

    // The two turn buttons, 80 wide, stand apart and clear of the box's edge.
    const RECT rcRight{m_rcPreview.right - 90, m_rcPreview.top - 22, m_rcPreview.right - 10, m_rcPreview.top - 4};
    // With the preview's right edge at 580 the right button spans 490 to 570 and the left one 402
    // to 482, a gap of 8.
    const RECT rcLeft{rcRight.left - 88, rcRight.top, rcRight.left - 8, rcRight.bottom};
    m_btnNr = text_button_states(m_bkImage, "button_nr.png", {rcLeft, rcRight});
    m_btnOv = text_button_states(m_bkImage, "button_ov.png", {rcLeft, rcRight});
    m_btnDn = text_button_states(m_bkImage, "button_dn.png", {rcLeft, rcRight});
    create_png_button(m_pBtnRight.get(), this, &m_btnNr, &m_btnOv, &m_btnDn, FALSE, gVar.BtnTips,
                      get_ui_text("tc_screen21").c_str(), rcRight);
    create_png_button(m_pBtnLeft.get(), this, &m_btnNr, &m_btnOv, &m_btnDn, FALSE, gVar.BtnTips,
                      get_ui_text("tc_screen20").c_str(), rcLeft);
    if (scaled) {
        for (CWnd* child : std::initializer_list<CWnd*>{m_pBtnClose.get(), m_pBtnOk.get(), m_pBtnCancel.get(),
                                                        m_pBtnLeft.get(), m_pBtnRight.get(), &m_preview, &m_strip})
            if (child->m_hWnd) scale_child_rect(child->m_hWnd, m_hWnd);
        // The preview has a new size while the selection keeps the device's, so it must be centred
        // again. This has to come before LoadImage, which may place the picture by the selection's
        // corner.
        m_preview.CenterSelection();
        m_strip.ScaleLayout();
    }
    // The file is decoded once: the strip and OK use the preview's picture.
    m_preview.LoadImage(m_strPath);
    m_strip.ShowPicture(m_preview.m_picture, &m_preview.m_frames);
    // With the focus here the wheel zooms at once. Returning FALSE tells the dialog manager to
    // leave the focus where it was put.
    if (m_preview.m_hWnd) ::SetFocus(m_preview.m_hWnd);
    return FALSE;
}

std::unique_ptr<ui::Bitmap> CPickImageDlg::CutFrame(const ui::Image& picture, int frame) {
    RECT pr{};
    if (m_preview.m_hWnd) m_preview.GetClientRect(&pr);
    // Rendering at the preview's client size makes the selection's coordinates valid in the result
    // as they stand, so what lies inside the frame on screen is what is cut.
    ui::Bitmap rendered = m_preview.RenderOperations(picture, frame, pr.right, pr.bottom);
    if (rendered.IsEmpty()) return nullptr;
    const RECT s = m_preview.SelectionRect();
    std::unique_ptr<ui::Bitmap> cut = crop_bitmap(&rendered, s.left, s.top, s.right, s.bottom);
    if (!cut) return nullptr;
    // The conversion follows the cut, so the mean grey is that of the selected area alone and the
    // black around the picture counts only where it lies inside the selection.
    if (m_pDev && m_pDev->pVar && m_pDev->pVar->RGBScreen == 0) convert_to_mono(cut.get());
    return cut;
}

void CPickImageDlg::OnOK() {
    // The preview's thread is stopped and joined before the frames are rendered.
    m_preview.StopPlaying();
    // A single picture is handed back in m_pResult and touches no frame files. If nothing could be
    // cut, the result stays unset and the dialog ends as cancelled.
    if (m_bSinglePicture) {
        const std::optional<ui::Image>& picture = m_preview.m_picture;
        std::unique_ptr<ui::Bitmap> cut;
        if (picture && picture->Width() > 0) cut = CutFrame(*picture, 0);
        if (cut) {
            // An opaque copy of its own.
            auto result = std::make_unique<ui::Bitmap>(cut->Width(), cut->Height());
            ui::MemCanvas mc(cut->Width(), cut->Height());
            mc.DrawBitmap(*cut, 0, 0);
            *result = mc.ToBitmap();
            m_pResult = std::move(result);
        }
        EndDialog(m_pResult ? IDOK : IDCANCEL);
        return;
    }
    const int limit = std::max(0, m_nFrameLimit);
    if (!m_preview.m_picture) {
        // Nothing to take (the file did not open): the user's frames stay as they are.
        EndDialog(IDCANCEL);
        return;
    }
    // The new frames are made in memory and written before the old files go.
    const ui::Image& picture = *m_preview.m_picture;
    std::vector<std::unique_ptr<ui::Bitmap>> made;
    const std::vector<uint32_t>& list = m_preview.m_frames;
    // Skips to the chosen start frame, then takes frames until the limit or the end of the list,
    // without wrapping. With frames 0 to 9, start 4 and limit 3 these are 4, 5 and 6; from start 8
    // only 8 and 9.
    size_t at = 0;
    while (at < list.size() && (int)(list[at] & 0xFFFF) != m_preview.m_nStartFrame) ++at;
    for (; at < list.size() && (int)made.size() < limit; ++at) {
        auto cut = CutFrame(picture, (int)(list[at] & 0xFFFF));
        if (cut) made.push_back(std::move(cut));  // a failed one uses up no file number
    }
    // These pointers only borrow the bitmaps, so made has to outlive the call below.
    std::vector<const ui::Bitmap*> frames;
    for (const auto& b : made) frames.push_back(b.get());
    int removeErr = 0;
    switch (replace_frame_files(m_pDev, frames, limit, &removeErr)) {
        case FrameFilesResult::WriteFailed:
            pfnLog("CPickImageDlg: frames not written, the old frames stay");
            show_msg(get_ui_text("tc_screen_write_failed"), nullptr, m_hWnd);
            EndDialog(IDCANCEL);
            return;
        case FrameFilesResult::RemoveFailed:
            if (removeErr != 0) show_msg_fmt(m_hWnd, "Delete File Error=0x%x", removeErr);
            // The picker stays open after this failure, whereas a failed write ends it as
            // cancelled.
            return;
        case FrameFilesResult::Ok:
            break;
    }
    // The count is of the bitmaps really cut, which may be below the limit.
    m_nFramesWritten = (int)frames.size();
    // A still picture has no delay of its own: the page's minimum.
    m_nDelay = m_preview.m_bMulti.load() ? m_preview.m_nDelay.load() : m_nMinDelay;
    EndDialog(IDOK);
}

void CPickImageDlg::OnCancel() {
    m_preview.StopPlaying();
    EndDialog(IDCANCEL);
}

BOOL CPickImageDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const HWND from = (HWND)lParam;
    // A command without a sending window has a null handle, and so has a button not yet made;
    // testing from first keeps the two from matching.
    if (from && from == OkButton()) {
        OnOK();
        return TRUE;
    }
    if (from && (from == CancelButton() || from == CWnd::GetSafeHwnd(m_pBtnClose.get()))) {
        OnCancel();
        return TRUE;
    }
    if (from && from == RotateLeftButton()) {
        // Left is -90 and right is 90, so one press of each in a row merges to 0, which the replay
        // skips.
        m_preview.Rotate(-90);
        return TRUE;
    }
    if (from && from == RotateRightButton()) {
        m_preview.Rotate(90);
        return TRUE;
    }
    (void)wParam;
    return TRUE;  // Enter and Esc do not end the picker
}

BOOL CPickImageDlg::PreTranslateMessage(MSG* msg) {
    // Keys pressed with Alt arrive as WM_SYSKEY messages, which the filter call below is not left
    // to judge for these four keys.
    if (msg->message == WM_SYSKEYDOWN || msg->message == WM_SYSKEYUP) {
        const WPARAM vk = msg->wParam;
        if (vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_SPACE || vk == VK_F1) return TRUE;
    }
    return dialog_page_key_filter(this, msg);
}

void CPickImageDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c{};
    GetClientRect(&c);
    ui::MemCanvas mem(std::max(1, (int)c.right), std::max(1, (int)c.bottom));
    mem.FillSolidRect(c, gVar.clrBkg);
    mem.FrameRect(c, kDialogFrame);
    mem.SelectFont(kit_font2());
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrTxtColor);
    // One text line is 20 high, scaled with the window. At a factor of 1.5 it is 30, so the lines
    // span 10 to 40 and 40 to 70.
    const int h = gVar.nScaleLevel != 0 ? (int)(20 * gScaleFactor) : 20;
    mem.DrawText(get_ui_text("tc_screen1"), RECT{10, 10, c.right, 10 + h}, DT_SINGLELINE | DT_VCENTER);
    mem.DrawText(get_ui_text("tc_screen2"), RECT{10, 10 + h, c.right, 10 + 2 * h}, DT_SINGLELINE | DT_VCENTER);
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CPickImageDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
            return 1;
        // Reports the help request as handled, so it goes no further.
        case WM_HELP:
            return TRUE;
        case WM_LBUTTONDOWN:
            // Passing the press on as one on the caption lets Windows drag the window by its
            // client area.
            PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, lParam);
            return 0;
        case WM_FRAME_PICKED:
            // The click moves the preview and the strip to the same start frame; the strip keeps
            // its own copy, so both must be set.
            m_preview.SetStartFrame(m_nFrameLimit, (int)wParam);
            m_strip.m_nStartFrame = (int)wParam;
            return 0;
        case WM_CLOSE:
            // Closing takes the same way as Cancel, so the thread is joined before the dialog
            // ends.
            OnCancel();
            return 0;
        default:
            break;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}
