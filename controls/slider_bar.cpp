// The slider (see slider_bar.h).
#include "controls/slider_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/message_ids.h"
#include "platform/base/msgbox.h"

namespace {
// Turns a table of integer values into pixel positions along a track, lets the mouse drag a thumb
// between them and posts the chosen value to the parent window. New tables pass through TakeTable,
// which has ComputeSteps place them before anything is stored. Press, move and release then work
// on m_nThumbX, and StepFromPixel turns that pixel back into a step. The track and the thumb width
// have to be set before a table, because the two bounds are computed from them and neither Create
// nor SetTrack places existing steps again.
constexpr COLORREF kDebugRed = 0x0000FF;
}

int ComputeSteps(int n, int a, int b, SHORT* positions, int capacity) {
    if (n <= 0) return 0;
    if (n == 1) {
        if (capacity < 1) return 0;
        positions[0] = (SHORT)a;
        return 1;
    }
    // Bounds in the wrong order give a count below 1 and are refused here too. With a = 5 and b =
    // 14 there are 10 pixels, so 10 steps fit and 11 do not.
    if ((int64_t)b - a + 1 < n || capacity < n) return 0;
    const double step = (double)(b - a) / (n - 1);
    // Adding 0.5 before floor rounds to the nearest pixel. For a = 5, b = 14 and n = 3 the step is
    // 4.5, so the centres are 5, 10 (from 9.5) and 14; the last is stored directly, so rounding
    // cannot move it off b.
    for (int i = 0; i < n - 1; ++i) positions[i] = (SHORT)std::floor(a + i * step + 0.5);
    positions[n - 1] = (SHORT)b;
    return n;
}

CMSliderBar::~CMSliderBar() {
    if (m_hWnd) DestroyWindow();
}

BOOL CMSliderBar::Create(CWnd* parent, const RECT& rect, int id, const ui::Bitmap* thumb) {
    m_nID = id;
    m_pThumb = thumb;
    m_nThumbW = thumb ? thumb->Width() : 0;
    return CreateEx(0, "", WS_CHILD | WS_VISIBLE, rect, GetSafeHwnd(parent), SLIDER_WINDOW_ID);
}

BOOL CMSliderBar::SetTrack(const ui::Bitmap* bk, const RECT& rect, COLORREF track, COLORREF fill) {
    m_pBkImage = bk;
    m_rcBkSrc = rect;
    // The rectangle is a place in the background image, while the track is in client coordinates
    // and so starts at 0. A height of 25 gives y = 11 and a track from 11 to 14.
    const int y = (RectHeight(rect) - 3) / 2;
    m_rcTrack = RECT{0, y, RectWidth(rect), y + 3};
    m_clrTrack = track;
    m_clrFill = fill;
    // A cap width of 0 makes Paint fill plain rectangles instead of capsules.
    m_nCapWidth = 0;
    return TRUE;
}

bool CMSliderBar::TakeTable(const int* values, int n) {
    // The positions go to a local array first, so a refused table leaves the old values and
    // positions untouched. An empty table is accepted, since ComputeSteps answers 0 for n = 0.
    SHORT pos[SLIDER_MAX_STEPS];
    if (ComputeSteps(n, LeftBound(), RightBound(), pos, SLIDER_MAX_STEPS) != n) {
        base::ShowMessage("Scale num too much", "Warning", MB_OK);
        return false;
    }
    // values may be this slider's own table (a rescale places the same steps anew).
    if (values != m_nStepValue) std::copy(values, values + n, m_nStepValue);
    std::copy(pos, pos + n, m_nStepPos);
    m_nSteps = n;
    // The current step is kept by index and pulled back into a shorter table: step 7 becomes step
    // 3 when only 4 steps remain. The inner max keeps the upper limit at 0 for an empty table.
    m_nCurStep = std::clamp(m_nCurStep, 0, std::max(0, n - 1));
    // During a drag the thumb stays with the mouse; OnLButtonUp settles it on the new positions.
    if (n > 0 && !m_bDragging) m_nThumbX = m_nStepPos[m_nCurStep];
    return true;
}

void CMSliderBar::SetRange(int minimum, int maximum) {
    if (maximum < minimum) return;
    // The count is taken in 64 bits because maximum - minimum can exceed an int. A range of 0 to
    // 999 is cut to its first 600 values, 0 to 599.
    const int n = (int)std::min<int64_t>((int64_t)maximum - minimum + 1, SLIDER_MAX_STEPS);
    int values[SLIDER_MAX_STEPS];
    for (int i = 0; i < n; ++i) values[i] = minimum + i;
    TakeTable(values, n);
}

void CMSliderBar::SetValueTable(const int* values, int count) {
    if (!values || count < 0 || count > SLIDER_MAX_STEPS) return;
    TakeTable(values, count);
}

void CMSliderBar::SetPosByValue(int value) {
    for (int i = 0; i < m_nSteps; ++i) {
        if (m_nStepValue[i] != value) continue;
        m_nCurStep = i;
        m_nThumbX = m_nStepPos[i];
        if (m_hWnd) Invalidate(FALSE);
        return;
    }
}

void CMSliderBar::Rescale(float factor) {
    if (m_bRescaled) return;
    const int value = CurValue();
    if (m_hWnd) {
        RECT r = get_rect_in_parent(m_hWnd, nullptr, GetParent());
        // Each edge is truncated separately, so the width can differ from the scaled width: edges
        // 10 and 21 at 1.5 become 15 and 31.
        r = RECT{(LONG)(r.left * factor), (LONG)(r.top * factor), (LONG)(r.right * factor), (LONG)(r.bottom * factor)};
        MoveWindow(r, TRUE);
    }
    m_rcTrack = RECT{(LONG)(m_rcTrack.left * factor), (LONG)(m_rcTrack.top * factor), (LONG)(m_rcTrack.right * factor),
                     (LONG)(m_rcTrack.bottom * factor)};
    // The thumb follows the display's own scale, whatever factor the window took.
    m_nThumbW = (int)(m_nThumbW * gScaleFactor);
    // The new track and thumb width move the bounds, so the same values are placed again and the
    // thumb is put back on the value read at the start.
    if (TakeTable(m_nStepValue, m_nSteps)) SetPosByValue(value);
    // Besides barring a second scaling, the flag makes Paint draw the thumb bitmap at
    // gScaleFactor, in step with the width scaled above.
    m_bRescaled = 1;
}

int CMSliderBar::StepFromPixel(int x) const {
    const int n = m_nSteps;
    if (n <= 0) return 0;
    const int m = n / 2;
    // Both halves include the middle step, so a point just left of it can still choose it. With
    // centres 5, 8, 11 and 14 and x = 10, steps 0 to 2 are compared and step 2 wins at distance 1.
    const int from = x < m_nStepPos[m] ? 0 : m, to = x < m_nStepPos[m] ? m : n - 1;
    int best = from;
    for (int i = from + 1; i <= to; ++i)
        if (std::abs(x - m_nStepPos[i]) < std::abs(x - m_nStepPos[best])) best = i;
    return std::clamp(best, 0, n - 1);
}

void CMSliderBar::OnLButtonDown(POINT pt) {
    if (m_nSteps <= 0) {
        base::ShowMessage("m_nItemNum<=0", gVar.Title, MB_OK);
        return;  // nothing to drag to: the press is not taken
    }
    if (m_bLocked || m_bDisabled) return;
    m_nPressX = m_nThumbX;
    m_bDragging = 1;
    // No step has index -1, so the first move of a drag always finds a changed step.
    m_nLiveStep = -1;
    // Keeps the distance between the press and the thumb centre, so the thumb does not jump to the
    // mouse. Centre 100 pressed at 104 gives -4, and a move to 120 puts the centre at 116.
    m_nDragOffset = m_nStepPos[m_nCurStep] - pt.x;
    SetCapture(m_hWnd);
}

void CMSliderBar::OnMouseMove(UINT, POINT pt) {
    if (!m_bDragging) return;
    const int lo = m_rcTrack.left + m_nThumbW / 2;
    // The lower bound is applied last and wins when the track is narrower than the thumb, a case
    // std::clamp does not allow.
    m_nThumbX = std::max(lo, std::min((int)pt.x + m_nDragOffset, RightBound()));
    Invalidate(FALSE);
    UpdateWindow();
    if (m_bLiveNotify && m_nSteps > 0) {
        const int s = StepFromPixel(m_nThumbX);
        if (s != m_nLiveStep) {
            m_nLiveStep = s;
            ::PostMessage(GetParent(), WM_SLIDER_LIVE, (WPARAM)(INT_PTR)m_nStepValue[s], (LPARAM)m_nID);
        }
    }
}

void CMSliderBar::OnLButtonUp(POINT pt) {
    if (!m_bDragging || m_bLocked || m_bDisabled) return;
    ReleaseCapture();
    m_bDragging = 0;
    // A table emptied during the drag leaves no step to settle on and no value to report.
    if (m_nSteps <= 0) return;
    // A plain click jumps to the step nearest the click; a drag settles where the thumb is.
    const int s = StepFromPixel(m_nThumbX == m_nPressX ? (int)pt.x : m_nThumbX);
    m_nThumbX = m_nStepPos[s];
    if (s != m_nCurStep) {
        m_nCurStep = s;
        ::PostMessage(GetParent(), WM_SLIDER_DONE, (WPARAM)(INT_PTR)m_nStepValue[s], (LPARAM)m_nID);
    }
    Invalidate(FALSE);
}

void CMSliderBar::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    ui::MemCanvas mem(std::max(1, (int)c.right), std::max(1, (int)c.bottom));
    if (m_pBkImage && !m_pBkImage->IsEmpty())
        mem.DrawBitmap(*m_pBkImage, c, m_rcBkSrc);
    else
        mem.FillSolidRect(c, m_clrBk);
    // Draws the track and the filled part alike, as a rectangle or as a capsule depending on
    // m_nCapWidth.
    auto bar = [&](const RECT& r, COLORREF colour) {
        if (m_nCapWidth == 0) {
            mem.FillSolidRect(r, colour);
            return;
        }
        ui::Path path;
        add_capsule_path(path, r.left, r.top, RectWidth(r), RectHeight(r), m_nCapWidth, true);
        mem.FillPath(path, ui::ArgbFromColorref(colour));
    };
    bar(m_rcTrack, m_clrTrack);
    if (!m_bDisabled) {
        // Colour 0 stands for no fill, so black cannot be used as a fill colour.
        if (m_clrFill != 0)
            bar(RECT{m_rcTrack.left, m_rcTrack.top, m_rcTrack.left + m_nThumbX, m_rcTrack.bottom}, m_clrFill);
        if (m_pThumb && !m_pThumb->IsEmpty()) {
            const float f = m_bRescaled ? gScaleFactor : 1.0f;
            const int w = (int)(m_pThumb->Width() * f), h = (int)(m_pThumb->Height() * f);
            const int x = m_nThumbX - m_nThumbW / 2;
            mem.DrawBitmap(*m_pThumb, RECT{x, m_nThumbY, x + w, m_nThumbY + h},
                           RECT{0, 0, m_pThumb->Width(), m_pThumb->Height()});
        }
    }
    if (m_bDebugFrame) {
        mem.FrameRect(c, kDebugRed);
        for (int i = 0; i < m_nSteps; ++i)
            mem.FrameRect(RECT{m_nStepPos[i], 0, m_nStepPos[i] + 1, c.bottom}, kDebugRed);
    }
    dc->BitBlt(0, 0, mem.Width(), mem.Height(), mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CMSliderBar::WindowProc(UINT msg, WPARAM w, LPARAM l) {
    const POINT pt{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
    switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
            // Paint covers the whole client area in one blit, so erasing first would only add
            // flicker.
            return TRUE;
        case WM_LBUTTONDOWN:
            OnLButtonDown(pt);
            return 0;
        case WM_MOUSEMOVE:
            OnMouseMove((UINT)w, pt);
            return 0;
        case WM_LBUTTONUP:
            OnLButtonUp(pt);
            return 0;
        // A notice that reaches this window is passed up with its value kept and this slider's id
        // in place of the sender's.
        case WM_SLIDER_DONE:
        case WM_SLIDER_LIVE:
            ::PostMessage(GetParent(), msg, w, (LPARAM)m_nID);
            return 0;
        case WM_SLIDER_QUERY:
            // The query is sent rather than posted because the parent's answer is returned;
            // without forwarding the answer is 1.
            return m_bForward1026 ? ::SendMessage(GetParent(), msg, w, (LPARAM)m_nID) : 1;
        default:
            return CWnd::WindowProc(msg, w, l);
    }
}
