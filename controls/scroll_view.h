// The skinned scroll bars and the scroll view. CMyScrollBar shows its owner's scroll information
// as a thumb (flat, capsule or three-part image) over a colour or image and turns drags into
// SB_THUMBTRACK notices; CListScrollBar is the same bar with the trees' drag rule. CScrollViewEx is
// the base of every scrolling content window: its standard scroll information is the master copy,
// mirrored into two skinned bars, and it paints through one memory bitmap. UI thread only.
#pragma once

#include "platform/ui/bitmap.h"
#include "platform/ui/canvas.h"
#include "platform/ui/window.h"

// Marks the low word of a horizontal bar's SB_THUMBTRACK lParam: its high word then carries the
// position's high 16 bits.
constexpr WORD SCROLL_HIGH_MARK = 0x6A6A;
constexpr int SCROLL_THUMB_MIN = 15;

class CMyScrollBar : public CWnd {
public:
    CMyScrollBar() = default;
    ~CMyScrollBar() override;

    // Thumb start and length along a track of len pixels for scroll information si: start
    // trunc(pos x len / range), length trunc(len / (range / page)) and at least SCROLL_THUMB_MIN,
    // with range = max - min + 1. A page of 0 gives the shortest thumb, a page of the whole range or
    // more (or an empty range) a thumb that fills the track.
    static void ThumbGeometry(const SCROLLINFO& si, int len, int* thumbPos, int* thumbLen);

    void SetInfo(const SCROLLINFO& si);
    int PosFromThumb(int thumbPos) const;
    int TrackLength() const { return m_bVertical ? m_nTrackH : m_nTrackW; }
    // The drag step (WM_MOUSEMOVE while dragging) at the coordinate along the bar.
    virtual void OnDragMove(int coord);

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    COLORREF m_clrBk = 0x71433C;
    const ui::Bitmap* m_pBkImage = nullptr;  // not owned
    ui::Bitmap* m_pThumbImg = nullptr;       // owned
    int m_nThumbCap = 0;
    ui::Bitmap* m_pImg2 = nullptr;  // owned, not drawn
    ui::Bitmap* m_pImg3 = nullptr;  // owned, not drawn
    COLORREF m_clrThumb = 0xFFFF00;
    int m_nCapsule = 0;
    int m_nTrackW = 0;
    int m_nTrackH = 0;
    CWnd* m_pOwner = nullptr;
    int m_bDragging = 0;
    int m_bVertical = 1;
    SCROLLINFO m_si{};
    int m_nThumbPos = 0;
    int m_nThumbLen = 0;
    int m_nLastMouse = 0;
    int m_nLastPos = -1;

protected:
    void Paint();
    int HoldThumb(int t) const;
};

class CListScrollBar : public CMyScrollBar {
public:
    // The position of thumb start t on a track of len pixels with a thumb of thumbLen for an owner
    // range of range: floor((float)(range / (len - thumbLen)) x t); 0 when the thumb fills the track.
    static int ListPosFromThumb(int range, int len, int thumbLen, int t);
    void OnDragMove(int coord) override;
};

class CScrollViewEx : public CWnd {
public:
    CScrollViewEx();
    ~CScrollViewEx() override;

    virtual void CreateScrollBars(int thickness, COLORREF thumb, int capsule, COLORREF bk, UINT id);
    virtual void OnVScroll(UINT code, UINT pos, HWND bar);
    virtual void OnHScroll(UINT code, UINT pos, HWND bar, LPARAM l = 0);
    virtual void DrawContent(HDC dc, int posH, int posV);

    // The window's scroll information: TRUE while the window exists.
    BOOL SetScrollInfoEx(int axis, const SCROLLINFO& si);
    void SetScrollSizes(int height, int width);
    void ResizeScrollSizes(int height, int width);
    void SetScrollPositions(int posH, int posV);  // -1: that axis unchanged
    void EnsureVisible(int x);
    void UpdateScrollBars();

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    int m_nContentW = 10;
    int m_nContentH = 10;
    int m_nPageW = 0;
    int m_nPageH = 0;
    int m_nPosH = 0;
    int m_nPosV = 0;
    int m_bNotifyWheel = 1;
    int m_nLineV = 50;
    CMyScrollBar m_barV;
    CMyScrollBar m_barH;

protected:
    SCROLLINFO Info(int axis) const;
    void Scroll(int axis, UINT code, int pos);
};
