/*
 * Draws two horizontal strips of frame thumbnails and handles clicks on them. Layout and
 * ShowPicture derive the thumbnail size and scroll width; drawing and clicks then divide positions
 * by the same stride, thumbnail width plus gap. CFrameEditView takes its frames from m_pView and
 * writes the picked index back there. CFrameView draws its picture through a caller's list, whose
 * entries hold a frame number in the low 16 bits and the FRAME_CHOSEN mark.
 */
#include "screen/frame_views.h"

#include "controls/key_filter.h"
#include "controls/kit_font.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "platform/ui/input.h"
#include "screen/screen_view.h"

namespace {

constexpr COLORREF kCurrentFrame = 0xFFFF00;  // cyan, as COLORREF
constexpr ui::ARGB kDimmed = 0xC81E1E1E;

// Takes both the press and the release, so neither half of such a key goes on to the strip's
// normal handling.
bool swallowed_key(MSG* msg) {
    const UINT m = msg->message;
    if (m != WM_KEYDOWN && m != WM_KEYUP) return false;
    const WPARAM vk = msg->wParam;
    return vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_SPACE || vk == VK_F1;
}

int scaled_int(int v) { return gVar.nScaleLevel != 0 ? (int)(v * gScaleFactor) : v; }

// One thumbnail of src: the part from source column c x w / tw on, into (x, top, tw - c, th).
void draw_thumb(ui::Canvas& dc, const ui::Bitmap& src, int x, int top, int tw, int th, int c) {
    if (tw - c <= 0 || th <= 0 || src.IsEmpty()) return;
    // Converts the cut from thumbnail to source pixels: c = 25 of tw = 100 on a 200 pixel wide
    // source starts at column 50. The 64-bit product keeps large images from overflowing.
    const int sx = (int)((int64_t)c * src.Width() / tw);
    dc.DrawBitmap(src, RECT{x, top, x + tw - c, top + th}, RECT{sx, 0, src.Width(), src.Height()});
}

}  // namespace

// The number of pixels scrolled off the first visible thumbnail. The gap counts as the start of
// each stride, so scrolling through it cuts nothing: with stride 110 and gap 10, x = 225 gives 0
// and x = 235 gives 5. The result stays below stride - gap, so at least one column is left to
// draw.
int first_thumb_cut(int x, int stride, int gap) {
    if (stride <= 0) return 0;
    // From one whole stride on the position within the stride decides.
    if (x >= stride) {
        const int m = x % stride;
        return m < gap ? 0 : m - gap;
    }
    return x > gap ? x - gap : 0;
}

// The first frame's proportions set the width for the whole strip: 320 x 240 at a height of 120
// gives 160. The scroll width depends on the frame count, so run this again when frames are added
// or removed. Without a first frame the old sizes stand.
void CFrameEditView::Layout() {
    if (!m_pView) return;
    ui::Bitmap* first = find_frame(&m_pView->m_listImg, 0);
    if (!first || first->Height() <= 0) return;
    RECT c{};
    GetClientRect(&c);
    m_nThumbH = c.bottom - m_nBarH - scaled_int(38);
    m_nThumbW = first->Width() * m_nThumbH / first->Height();
    m_nPageW = c.right;
    m_nPageH = c.bottom;
    SetScrollSizes(0, (m_nThumbW + m_nGap) * m_pView->m_listImg.m_list.count + 40);
    EnsureVisible(0);
    Invalidate(FALSE);
}

BOOL CThumbStrip::PreTranslateMessage(MSG* msg) {
    if (swallowed_key(msg)) return TRUE;
    return CScrollViewEx::PreTranslateMessage(msg);
}

LRESULT CThumbStrip::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_LBUTTONDOWN) {
        OnLButtonDown(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        return 0;
    }
    return CScrollViewEx::WindowProc(msg, wParam, lParam);
}

// Multiplies the current sizes in place, so a second call would scale them twice.
void CThumbStrip::ScaleBar() {
    m_nBarH = (int)(m_nBarH * gScaleFactor);
    if (m_barH.m_hWnd) {
        scale_child_rect(m_barH.m_hWnd, m_hWnd);
        m_barH.m_nTrackW = (int)(m_barH.m_nTrackW * gScaleFactor);
        m_barH.m_nTrackH = (int)(m_barH.m_nTrackH * gScaleFactor);
    }
}

void CFrameEditView::ScaleLayout() {
    if (gVar.nScaleLevel == 0) return;
    ScaleBar();
    Layout();
}

void CFrameEditView::DrawContent(HDC dc, int posH, int) {
    RECT c{};
    GetClientRect(&c);
    dc->FillSolidRect(c, gVar.clrBkg);
    if (!m_pView) return;
    CMyList& list = m_pView->m_listImg.m_list;
    const int n = list.count;
    const int stride = m_nThumbW + m_nGap;
    if (n <= 0 || stride <= 0 || m_nThumbH <= 0) return;
    int index = posH / stride;
    if (index >= n) return;
    const int cut = first_thumb_cut(posH, stride, m_nGap);
    const bool barShown = m_barH.m_hWnd && m_barH.IsWindowVisible();
    // The thumbnails are centred in the height left above the scroll bar, which counts only while
    // it is shown.
    const int top = (c.bottom - (barShown ? m_nBarH : 0) - m_nThumbH) / 2 + 4;
    dc->SelectFont(kit_font2());
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(gVar.clrTxtColor);
    int x = m_nGap;
    for (bool first = true; index < n && x < c.right; ++index, first = false) {
        const int c0 = first ? cut : 0;
        ui::Bitmap* frame = find_frame(&m_pView->m_listImg, index);
        if (frame) draw_thumb(*dc, *frame, x, top, m_nThumbW, m_nThumbH, c0);
        const int w = m_nThumbW - c0;
        // The label box is 40 pixels wide. A 100 pixel thumbnail cut by more than 30 loses its
        // number, which would no longer sit near the middle of the frame.
        if (!(first && (m_nThumbW - 40) / 2 < c0)) {
            const int centre = x + w / 2;
            dc->DrawText(std::to_string(index + 1), RECT{centre - 20, top - 18, centre + 20, top - 2},
                         DT_CENTER | DT_SINGLELINE | DT_VCENTER);
        }
        if (index == m_nCurIndex) dc->FrameRect(RECT{x - 1, top - 1, x + w + 1, top + m_nThumbH + 2}, kCurrentFrame);
        x += w + m_nGap;
    }
}

void CFrameEditView::OnLButtonDown(POINT pt) {
    const int stride = m_nThumbW + m_nGap;
    if (stride <= 0) return;
    const int index = (pt.x + m_nPosH) / stride;
    m_nCurIndex = index;
    if (m_pView) {
        m_pView->m_nCurIndex = index;
        m_pView->Invalidate(FALSE);
    }
    Invalidate(FALSE);
}

void CFrameView::LoadFile(const std::string& path, std::vector<uint32_t>* list) {
    // Drops this view's hold on the old picture before the new one is loaded.
    m_picture.reset();
    ShowPicture(ui::LoadImageFile(path), list);
}

// The list stays the caller's and is kept by pointer: it must live as long as the view uses it,
// and clicks change its marks.
void CFrameView::ShowPicture(const std::optional<ui::Image>& picture, std::vector<uint32_t>* list) {
    m_picture = picture;  // the frames' pixels are shared, not copied
    RECT c{};
    GetClientRect(&c);
    // The height is set once and kept for later pictures; only the width follows each picture's
    // proportions.
    if (m_nThumbH <= 0) m_nThumbH = c.bottom - m_nBarH - 8;
    // A picture that did not load leaves the strip empty.
    if (!m_picture || m_picture->Height() <= 0) {
        m_picture.reset();
        m_nThumbW = 0;
        m_nFrameCount = 0;
    } else {
        m_nThumbW = m_picture->Width() * m_nThumbH / m_picture->Height();
        m_nFrameCount = m_picture->FrameCount();
    }
    m_pFrameList = list;
    m_nPageW = c.right - 8;
    m_nPageH = c.bottom;
    SetScrollSizes(0, (m_nGap + m_nThumbW) * m_nFrameCount + 30);
    EnsureVisible(0);
    UpdateScrollBars();
    m_nStartFrame = 0;
    Invalidate(FALSE);
}

// Scales in place like ScaleBar, so it may run only once per scale change.
void CFrameView::ScaleLayout() {
    if (gVar.nScaleLevel == 0) return;
    ScaleBar();
    m_nThumbW = (int)(m_nThumbW * gScaleFactor);
    m_nThumbH = (int)(m_nThumbH * gScaleFactor);
}

void CFrameView::DrawContent(HDC dc, int posH, int) {
    RECT c{};
    GetClientRect(&c);
    dc->FillSolidRect(c, gVar.clrBkg);
    if (!m_picture || !m_pFrameList) return;
    const int stride = m_nThumbW + m_nGap;
    if (stride <= 0 || m_nThumbW <= 0) return;
    const std::vector<uint32_t>& list = *m_pFrameList;
    size_t index = (size_t)(posH / stride);
    const int cut = first_thumb_cut(posH, stride, m_nGap);
    const int top = (c.bottom - m_nThumbH - 8) / 2;
    int x = m_nGap;
    for (bool first = true; index < list.size() && x < c.right; ++index, first = false) {
        const int c0 = first ? cut : 0;
        const int frame = (int)(list[index] & 0xFFFF);
        const int w = m_nThumbW - c0;
        // An entry whose frame the picture lacks draws no image but still takes up its place in
        // the strip.
        if (frame < m_picture->FrameCount()) {
            draw_thumb(*dc, m_picture->frames[frame].bitmap, x, top, m_nThumbW, m_nThumbH, c0);
            // Dims frames outside the range that starts at m_nStartFrame: start 3 with limit 5
            // leaves 3 to 7 bright. A limit of 0 dims nothing.
            if (m_nFrameLimit > 0 && (frame < m_nStartFrame || frame >= m_nStartFrame + m_nFrameLimit))
                dc->FillRectArgb(RECT{x, top, x + w, top + m_nThumbH}, kDimmed);
        }
        if (list[index] & FRAME_CHOSEN)
            dc->FrameRect(RECT{x - 1, top - 1, x + w + 1, top + m_nThumbH + 2}, kCurrentFrame);
        x += w + m_nGap;
    }
}

void CFrameView::OnLButtonDown(POINT pt) {
    if (!m_pFrameList) return;
    const int stride = m_nThumbW + m_nGap;
    if (stride <= 0) return;
    const int index = (pt.x + m_nPosH) / stride;
    std::vector<uint32_t>& list = *m_pFrameList;
    // A click past the last thumbnail names no frame.
    if (index < 0 || (size_t)index >= list.size()) return;
    // Moves the start of the undimmed range in both selection modes.
    m_nStartFrame = index;
    // Single selection marks the clicked entry, clears the others and tells the parent by a posted
    // message. Otherwise the click only toggles its own entry and the parent is not told.
    if (m_bSingleSelect) {
        for (size_t i = 0; i < list.size(); ++i) {
            if ((int)i == index)
                list[i] |= FRAME_CHOSEN;
            else
                list[i] &= ~FRAME_CHOSEN;
        }
        ::PostMessage(::GetParent(m_hWnd), WM_FRAME_PICKED, (WPARAM)index, 0);
    } else {
        list[index] ^= FRAME_CHOSEN;
    }
    Invalidate(FALSE);
}
