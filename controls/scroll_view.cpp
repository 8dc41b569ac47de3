// The skinned scroll bars and the scroll view (see scroll_view.h).
#include "controls/scroll_view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/message_ids.h"

// ---------------------------------------------------------------------------------------------
// CMyScrollBar

CMyScrollBar::~CMyScrollBar() {
    // The thumb and the two spare images belong to the bar, while m_pBkImage is borrowed and must
    // outlive it. Deleting a null pointer does nothing, so a bar without images needs no test.
    delete m_pThumbImg;
    delete m_pImg2;
    delete m_pImg3;
    // Done here because in the base destructor this class's WindowProc would no longer be the one
    // called.
    if (m_hWnd) DestroyWindow();
}

// Needs no window, only the numbers. With positions 0 to 999, a page of 200, position 300 and a
// track of 400, the thumb starts at 300 x 400 / 1000 = 120 and is 200 x 400 / 1000 = 80 long.
void CMyScrollBar::ThumbGeometry(const SCROLLINFO& si, int len, int* thumbPos, int* thumbLen) {
    // Both ends of the range count, hence the 1. The 64-bit arithmetic keeps large ranges and the
    // products below from overflowing.
    const int64_t range = (int64_t)si.nMax - si.nMin + 1;
    // Past this test the range is positive, so the divisions below cannot divide by zero.
    if (range <= 0 || (int64_t)si.nPage >= range) {
        *thumbPos = 0;
        *thumbLen = std::max(len, SCROLL_THUMB_MIN);
        return;
    }
    *thumbPos = (int)((int64_t)si.nPos * len / range);
    // len / (range / page) taken as a fraction and truncated once: a range of less than two
    // pages still leaves room to move the thumb. A page of 0 leaves the shortest thumb.
    const int length = (int)((int64_t)len * (int64_t)si.nPage / range);
    *thumbLen = std::max(length, SCROLL_THUMB_MIN);
}

// During a drag the mouse owns the thumb. The owner answers each track notice by setting its
// position, which comes back here; taking it would pull the thumb to the rounded position under
// the pointer.
void CMyScrollBar::SetInfo(const SCROLLINFO& si) {
    if (m_bDragging) return;
    ThumbGeometry(si, TrackLength(), &m_nThumbPos, &m_nThumbLen);
    if (m_hWnd) Invalidate(FALSE);
}

// The inverse of ThumbGeometry, on the range saved in m_si when the button went down, so the scale
// holds for the whole drag. On a track of 400 with a range of 1000, thumb start 120 gives position
// 300, and one pixel is worth 2.5 positions before truncation.
int CMyScrollBar::PosFromThumb(int thumbPos) const {
    const int64_t range = (int64_t)m_si.nMax - m_si.nMin + 1;
    const int len = TrackLength();
    if (len <= 0) return 0;
    return (int)((int64_t)thumbPos * range / len);
}

// The inner max covers a track shorter than the minimum thumb: std::clamp needs its upper bound
// not to be below the lower one.
int CMyScrollBar::HoldThumb(int t) const { return std::clamp(t, 0, std::max(0, TrackLength() - m_nThumbLen)); }

// Moves the thumb by the mouse's step since the last call, so it does not matter where on the bar
// the drag began. The owner is told by a posted message and scrolls later.
void CMyScrollBar::OnDragMove(int coord) {
    const int d = coord - m_nLastMouse;
    m_nLastMouse = coord;
    if (d != 0) {
        const int t = HoldThumb(m_nThumbPos + d);
        // A mouse pushing against either end of the track leaves the thumb where it is and posts
        // nothing.
        if (t != m_nThumbPos) {
            m_nThumbPos = t;
            const int pos = PosFromThumb(t);
            HWND owner = GetSafeHwnd(m_pOwner);
            // wParam has only 16 bits left for the position. The horizontal notice therefore
            // carries the upper half in lParam beside the mark, and OnHScroll joins them: 70000
            // travels as 4464 and 1.
            if (m_bVertical)
                ::PostMessage(owner, WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, pos & 0xFFFF), 0);
            else
                ::PostMessage(owner, WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, pos & 0xFFFF),
                              MAKELPARAM(SCROLL_HIGH_MARK, (pos >> 16) & 0xFFFF));
        }
    }
    Invalidate(FALSE);
    // Paints at once, since WM_PAINT otherwise waits until the queue holds no other messages and
    // the thumb would lag behind the mouse.
    UpdateWindow();
}

void CMyScrollBar::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    // An empty client area still gets a canvas of one pixel.
    ui::MemCanvas mem(std::max(1, (int)c.right), std::max(1, (int)c.bottom));
    if (m_pBkImage && !m_pBkImage->IsEmpty())
        mem.DrawBitmap(*m_pBkImage, 0, 0);
    else
        mem.FillSolidRect(c, m_clrBk);
    // The length is 0 until the first SetInfo, and until then only the background is drawn.
    if (m_nThumbLen > 0) {
        RECT t = m_bVertical ? RECT{0, m_nThumbPos, c.right, m_nThumbPos + m_nThumbLen}
                             : RECT{m_nThumbPos, 0, m_nThumbPos + m_nThumbLen, c.bottom};
        if (m_pThumbImg && !m_pThumbImg->IsEmpty()) {
            const ui::Bitmap& img = *m_pThumbImg;
            const int imgLen = m_bVertical ? img.Height() : img.Width();
            // Limits the caps so that a middle remains: an image 9 long allows caps of at most 4,
            // leaving 1. A middle of 0 would keep the tiling loop below from ever advancing.
            const int cap = std::clamp(m_nThumbCap, 0, std::max(0, (imgLen - 1) / 2));
            const int mid = imgLen - 2 * cap;  // at least one pixel
            const int across = m_bVertical ? img.Width() : img.Height();
            // Copies n pixels of the image, starting at from, to at along the bar, unstretched and
            // in the image's full thickness.
            auto part = [&](int at, int from, int n) {
                if (n <= 0) return;
                RECT dst =
                    m_bVertical ? RECT{t.left, at, t.left + across, at + n} : RECT{at, t.top, at + n, t.top + across};
                RECT src = m_bVertical ? RECT{0, from, across, from + n} : RECT{from, 0, from + n, across};
                mem.DrawBitmap(img, dst, src, ui::Interp::Nearest);
            };
            const int start = m_bVertical ? t.top : t.left;
            const int end = start + m_nThumbLen;
            part(start, 0, cap);
            // The middle is tiled and the last tile cut to fit. With an image of 20, caps of 5 and
            // a thumb of 45, tiles of 10 go at 5, 15 and 25 and one of 5 at 35, up to the end cap
            // at 40.
            for (int at = start + cap; at < end - cap; at += mid) part(at, cap, std::min(mid, end - cap - at));
            part(end - cap, imgLen - cap, cap);
        } else if (m_nCapsule) {
            RECT r = t;
            if (m_bVertical)
                r.bottom -= 1;
            else
                r.right -= 1;
            mem.FillCapsule(r, ui::ArgbFromColorref(m_clrThumb));
        } else {
            mem.FillSolidRect(t, m_clrThumb);
        }
    }
    dc->BitBlt(0, 0, mem.Width(), mem.Height(), mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

// A drag runs from button down to button up or loss of capture. A press anywhere on the bar starts
// one, as the thumb is not hit-tested.
LRESULT CMyScrollBar::WindowProc(UINT msg, WPARAM w, LPARAM l) {
    const int coord = m_bVertical ? GET_Y_LPARAM(l) : GET_X_LPARAM(l);
    switch (msg) {
        case WM_LBUTTONDOWN:
            if (!m_bDragging) {
                m_bDragging = 1;
                m_nLastMouse = coord;
                // The snapshot PosFromThumb works from; it stays zeroed when there is no owner.
                m_si = SCROLLINFO{};
                m_si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
                if (HWND owner = GetSafeHwnd(m_pOwner)) ::GetScrollInfo(owner, m_bVertical ? SB_VERT : SB_HORZ, &m_si);
                // No real position is -1, so the first step of a CListScrollBar drag always
                // reports.
                m_nLastPos = -1;
                SetCapture(m_hWnd);
            }
            return 0;
        case WM_MOUSEMOVE:
            if (m_bDragging) OnDragMove(coord);
            return 0;
        case WM_LBUTTONUP:
            if (m_bDragging) {
                m_bDragging = 0;  // first: the capture notice of this release is then ignored
                ReleaseCapture();
                ::PostMessage(GetSafeHwnd(m_pOwner), WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 0), 0);
            }
            return 0;
        case WM_CAPTURECHANGED:
            // The capture went elsewhere mid-drag (a box, another window): the drag ends as a
            // release ends it.
            if (m_bDragging) {
                m_bDragging = 0;
                ::PostMessage(GetSafeHwnd(m_pOwner), WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 0), 0);
            }
            return 0;
        case WM_PAINT:
            Paint();
            return 0;
        // Paint covers the whole client area from its canvas, so erasing first would only flicker.
        case WM_ERASEBKGND:
            return TRUE;
        default:
            return CWnd::WindowProc(msg, w, l);
    }
}

// ---------------------------------------------------------------------------------------------
// CListScrollBar

int CListScrollBar::ListPosFromThumb(int range, int len, int thumbLen, int t) {
    // The scale is the thumb's free travel, not the whole track, so its far end stands for the end
    // of the range. For a range of 99, a track of 200 and a thumb of 20, the travel is 180 and
    // start 90 gives floor(49.5) = 49.
    const int free = len - thumbLen;
    if (free <= 0) return 0;
    return (int)std::floor((float)((float)range / (float)free) * (float)t);
}

// Unlike the base step, this reads the owner's range afresh each time and sets the owner's
// position itself before posting, so the position is already in place when the notice arrives.
void CListScrollBar::OnDragMove(int coord) {
    HWND owner = GetSafeHwnd(m_pOwner);
    const int axis = m_bVertical ? SB_VERT : SB_HORZ;
    SCROLLINFO si;
    si.fMask = SIF_RANGE;
    ::GetScrollInfo(owner, axis, &si);
    const int d = coord - m_nLastMouse;
    m_nLastMouse = coord;
    m_nThumbPos = HoldThumb(m_nThumbPos + d);
    const int pos = ListPosFromThumb(si.nMax - si.nMin, TrackLength(), m_nThumbLen, m_nThumbPos);
    // Several thumb pixels can fall on one position; the owner hears only of changes.
    if (pos != m_nLastPos) {
        ::SetScrollPos(owner, axis, pos, TRUE);
        ::PostMessage(owner, m_bVertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, pos), 0);
        m_nLastPos = pos;
    }
    Invalidate(FALSE);
}

// ---------------------------------------------------------------------------------------------
// CScrollViewEx

CScrollViewEx::CScrollViewEx() { m_barH.m_bVertical = 0; }
CScrollViewEx::~CScrollViewEx() {
    // Child windows go with their parent, and here the two bar members still exist, since members
    // are destroyed after this body.
    if (m_hWnd) DestroyWindow();
}

// The window must exist and have its size, as the bars are measured from it. In a window of 300 x
// 200 with thickness 8, the vertical bar covers x 292 to 300 and the horizontal one y 192 to 200;
// both run the full length and share the corner.
void CScrollViewEx::CreateScrollBars(int thickness, COLORREF thumb, int capsule, COLORREF bk, UINT id) {
    RECT c;
    GetWindowRect(&c);
    const int W = c.right - c.left, H = c.bottom - c.top;
    // Set before the windows are created, because they are created visible and may paint straight
    // away.
    for (CMyScrollBar* b : {&m_barV, &m_barH}) {
        b->m_clrThumb = thumb;
        b->m_nCapsule = capsule;
        b->m_clrBk = bk;
        b->m_pOwner = this;
    }
    m_barV.m_bVertical = 1;
    m_barV.m_nTrackH = H;
    m_barV.m_nTrackW = thickness;
    m_barH.m_bVertical = 0;
    m_barH.m_nTrackW = W;
    m_barH.m_nTrackH = thickness;
    m_barV.CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{W - thickness, 0, W, H}, m_hWnd, id);
    m_barH.CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{0, H - thickness, W, H}, m_hWnd, id);
}

SCROLLINFO CScrollViewEx::Info(int axis) const {
    SCROLLINFO si;
    si.fMask = SIF_ALL;
    ::GetScrollInfo(m_hWnd, axis, &si);
    return si;
}

BOOL CScrollViewEx::SetScrollInfoEx(int axis, const SCROLLINFO& si) {
    if (!m_hWnd) return FALSE;
    ::SetScrollInfo(m_hWnd, axis, &si, TRUE);
    // Only a call that sets the position refreshes the cached position and the bar; SetScrollSizes
    // does this itself after a change of range alone.
    if (si.fMask & SIF_POS) {
        // The position as the range checks left it, so that nothing is drawn past the end.
        const SCROLLINFO now = Info(axis);
        (axis == SB_VERT ? m_nPosV : m_nPosH) = now.nPos;
        CMyScrollBar& bar = axis == SB_VERT ? m_barV : m_barH;
        if (bar.m_hWnd) bar.SetInfo(now);
    }
    return TRUE;
}

// Set m_nPageH and m_nPageW first, as they become the page sizes. A size of 0 or less leaves its
// axis alone. Content of 1000 gives the range 0 to 999, and with a page of 200 the last position
// is 800.
void CScrollViewEx::SetScrollSizes(int height, int width) {
    if (height > 0) {
        SCROLLINFO si;
        si.fMask = SIF_RANGE | SIF_PAGE;
        si.nMin = 0;
        si.nMax = height - 1;
        si.nPage = (UINT)std::max(0, m_nPageH);
        SetScrollInfoEx(SB_VERT, si);
        m_nContentH = height;
    }
    if (width > 0) {
        SCROLLINFO si;
        si.fMask = SIF_RANGE | SIF_PAGE;
        si.nMin = 0;
        si.nMax = width - 1;
        si.nPage = (UINT)std::max(0, m_nPageW);
        // On shrinking, a position past the new width is scaled, others are kept. From 2000 to
        // 1000 with a page of 300, position 1500 becomes 750, which the range checks cut to 700.
        // The old m_nContentW is needed here, so it is updated only afterwards.
        if (width < m_nContentW) {
            int pos = m_nPosH;
            if (width <= m_nPageW)
                pos = 0;
            else if (pos > width)
                pos = (int)((int64_t)pos * width / std::max(1, m_nContentW));
            si.fMask |= SIF_POS;
            si.nPos = pos;
        }
        SetScrollInfoEx(SB_HORZ, si);
        m_nContentW = width;
    }
    // The new range may have cut the positions; the bars show the new sizes at once.
    for (int axis : {SB_VERT, SB_HORZ}) {
        if ((axis == SB_VERT ? height : width) <= 0 || !m_hWnd) continue;
        const SCROLLINFO now = Info(axis);
        (axis == SB_VERT ? m_nPosV : m_nPosH) = now.nPos;
        CMyScrollBar& bar = axis == SB_VERT ? m_barV : m_barH;
        if (bar.m_hWnd) bar.SetInfo(now);
    }
    UpdateScrollBars();
}

// Scales the position with the content, so the same part stays at the window's edge: position 200
// of 1000 becomes 400 of 2000. Content that fits its page goes back to 0, and an unchanged size is
// skipped.
void CScrollViewEx::ResizeScrollSizes(int height, int width) {
    if (width > 0 && width != m_nContentW) {
        SCROLLINFO si;
        si.fMask = SIF_ALL & ~SIF_TRACKPOS;
        si.nMin = 0;
        si.nMax = width - 1;
        si.nPage = (UINT)std::max(0, m_nPageW);
        si.nPos = width > m_nPageW ? (int)((int64_t)m_nPosH * width / std::max(1, m_nContentW)) : 0;
        SetScrollInfoEx(SB_HORZ, si);
        m_nContentW = width;
    }
    if (height > 0 && height != m_nContentH) {
        // Scaled by the old content height, like the horizontal axis.
        SCROLLINFO si;
        si.fMask = SIF_ALL & ~SIF_TRACKPOS;
        si.nMin = 0;
        si.nMax = height - 1;
        si.nPage = (UINT)std::max(0, m_nPageH);
        si.nPos = height > m_nPageH ? (int)((int64_t)m_nPosV * height / std::max(1, m_nContentH)) : 0;
        SetScrollInfoEx(SB_VERT, si);
        m_nContentH = height;
    }
    UpdateScrollBars();
}

void CScrollViewEx::SetScrollPositions(int posH, int posV) {
    for (int axis : {SB_HORZ, SB_VERT}) {
        int pos = axis == SB_HORZ ? posH : posV;
        if (pos < 0) continue;
        const SCROLLINFO cur = Info(axis);
        // The last position that still fills the page: 999 - 200 - 0 + 1 = 800 for content of
        // 1000. The view itself is not invalidated here, so a caller that needs a repaint asks for
        // it.
        pos = std::min(pos, cur.nMax - (int)cur.nPage - cur.nMin + 1);
        SCROLLINFO si;
        si.fMask = SIF_POS;
        si.nPos = pos;
        SetScrollInfoEx(axis, si);
    }
}

// Brings content column x to the left edge when it lies outside the visible span, or as near as
// the range allows: with a page of 300 in 1000, x = 900 scrolls to 700. Such a jump also takes the
// vertical axis back to the top.
void CScrollViewEx::EnsureVisible(int x) {
    const SCROLLINFO h = Info(SB_HORZ);
    if (x < h.nPos || x > h.nPos + (int)h.nPage) {
        SCROLLINFO si;
        si.fMask = SIF_POS;
        si.nPos = std::min(x, h.nMax - h.nMin + 1 - (int)h.nPage);
        SetScrollInfoEx(SB_HORZ, si);
        const SCROLLINFO v = Info(SB_VERT);
        if (v.nPos != 0) {
            si.nPos = std::min(0, v.nMax - v.nMin + 1 - (int)v.nPage);
            SetScrollInfoEx(SB_VERT, si);
        }
    }
    Invalidate(FALSE);
}

void CScrollViewEx::UpdateScrollBars() {
    for (int axis : {SB_VERT, SB_HORZ}) {
        CMyScrollBar& bar = axis == SB_VERT ? m_barV : m_barH;
        if (!bar.m_hWnd) continue;
        const SCROLLINFO si = Info(axis);
        // A bar shows only while the content exceeds its page. SW_SHOWNA shows it without taking
        // the activation.
        const bool show = (int64_t)si.nPage < (int64_t)si.nMax - si.nMin + 1;
        bar.ShowWindow(show ? SW_SHOWNA : SW_HIDE);
    }
}

void CScrollViewEx::Scroll(int axis, UINT code, int pos) {
    const SCROLLINFO si = Info(axis);
    const int step = axis == SB_VERT ? m_nLineV : 50;
    int np = si.nPos;
    switch (code) {
        case SB_LINEUP:
            np = std::max(si.nPos - step, si.nMin);
            break;
        case SB_LINEDOWN:
            np = si.nPos + step;
            if ((UINT)np > (UINT)(si.nMax - (int)si.nPage)) np = si.nMax - (int)si.nPage;
            break;
        case SB_PAGEUP:
            if (si.nPos - (int)si.nPage >= si.nMin) np = si.nPos - (int)si.nPage;
            break;
        case SB_PAGEDOWN:
            if (si.nPos + (int)si.nPage <= si.nMax) np = si.nPos + (int)si.nPage;
            break;
        case SB_THUMBTRACK:
            np = pos;
            break;
        case SB_TOP:
            np = si.nMin;
            break;
        // nMax lies beyond the last full page; the range checks in SetScrollInfoEx bring it back.
        case SB_BOTTOM:
            np = si.nMax;
            break;
        // SB_THUMBPOSITION ends up here with the position unchanged. Storing it again still
        // matters: the drag is over, so SetInfo now accepts it and the thumb settles on the true
        // position.
        default:
            break;
    }
    const int old = axis == SB_VERT ? m_nPosV : m_nPosH;
    SCROLLINFO ns;
    ns.fMask = SIF_POS;
    ns.nPos = np;
    SetScrollInfoEx(axis, ns);
    // Compares what the range checks left, not what was asked for, so scrolling against an end
    // repaints nothing.
    if ((axis == SB_VERT ? m_nPosV : m_nPosH) != old) Invalidate(FALSE);
}

void CScrollViewEx::OnVScroll(UINT code, UINT pos, HWND) { Scroll(SB_VERT, code, (int)pos); }

void CScrollViewEx::OnHScroll(UINT code, UINT pos, HWND, LPARAM l) {
    int p = (int)pos;
    // Without the mark in its low word, lParam says nothing about the position and the 16 bits
    // from wParam stand alone.
    if (code == SB_THUMBTRACK && LOWORD((std::uintptr_t)l) == SCROLL_HIGH_MARK)
        p = (int)((DWORD)HIWORD((std::uintptr_t)l) << 16 | (pos & 0xFFFF));
    Scroll(SB_HORZ, code, p);
}

// Draws nothing by default; a derived view overrides it and applies the two scroll positions
// itself.
void CScrollViewEx::DrawContent(HDC, int, int) {}

LRESULT CScrollViewEx::WindowProc(UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(m_hWnd, &ps);
            if (dc) {
                RECT c;
                GetClientRect(&c);
                ui::MemCanvas mem(std::max(1, (int)c.right), std::max(1, (int)c.bottom));
                DrawContent(&mem, m_nPosH, m_nPosV);
                dc->BitBlt(0, 0, mem.Width(), mem.Height(), mem, 0, 0);
            }
            EndPaint(m_hWnd, &ps);
            return 0;
        }
        case WM_VSCROLL:
            OnVScroll(LOWORD(w), HIWORD(w), (HWND)l);
            return Default();
        case WM_HSCROLL:
            OnHScroll(LOWORD(w), HIWORD(w), nullptr, l);
            return Default();
        case WM_WINDOWPOSCHANGING: {
            // The standard bars are never shown: the skinned ones draw the scroll information,
            // which stays with the window, and the client area is the whole window.
            const LRESULT r = CWnd::WindowProc(msg, w, l);
            const DWORD style = GetWindowStyle(m_hWnd);
            // The SetWindowPos below sends this message again, but the style bits are cleared by
            // then, so it does not repeat. SWP_FRAMECHANGED makes the system work out the client
            // area anew without the bars.
            if (style & (WS_VSCROLL | WS_HSCROLL)) {
                SetWindowStyle(m_hWnd, style & ~(WS_VSCROLL | WS_HSCROLL));
                ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
            }
            return r;
        }
        case WM_MOUSEWHEEL: {
            const int delta = GET_WHEEL_DELTA_WPARAM(w);
            // Only a delta of exactly one notch scrolls, by one line step; other deltas are
            // dropped.
            if (delta == WHEEL_DELTA || delta == -WHEEL_DELTA) {
                OnVScroll(delta > 0 ? SB_LINEUP : SB_LINEDOWN, (UINT)m_nPosV, nullptr);
                // A zero lParam scrolls the view without telling the parent.
                if (m_bNotifyWheel && l != 0)
                    ::PostMessage(GetParent(), WM_SCROLLVIEW_WHEEL, (WPARAM)(INT_PTR)delta, (LPARAM)m_hWnd);
            }
            return 0;
        }
        default:
            return CWnd::WindowProc(msg, w, l);
    }
}
