// The slider: a horizontal bar of at most 600 discrete steps, each with an integer value. While
// the user drags it reports the value of the step under the thumb (WM_SLIDER_LIVE, live) and on
// release the value of the new current step (WM_SLIDER_DONE), always with its own control id, so
// that one window can host several sliders. Its thumb, background image and colours are given by
// its owner, which keeps the images alive. UI thread only.
#pragma once

#include "platform/ui/bitmap.h"
#include "platform/ui/canvas.h"
#include "platform/ui/window.h"

constexpr int SLIDER_MAX_STEPS = 600;
// Every slider's window id; the control id travels in the notices instead.
constexpr UINT SLIDER_WINDOW_ID = 104;

// The thumb centres of n steps between a and b: 0 for n = 0, a alone for n = 1; none placed (0)
// when there are more steps than pixels (b - a + 1 < n) or than capacity; otherwise
// floor(a + i x (b - a) / (n - 1) + 0.5) for each step but the last, which is b exactly.
int ComputeSteps(int n, int a, int b, SHORT* positions, int capacity);

class CMSliderBar : public CWnd {
public:
    CMSliderBar() = default;
    ~CMSliderBar() override;

    // Sets m_nID and the thumb (m_nThumbW its width, 0 without one) and creates the window as a
    // visible child of parent at rect with window id 104.
    BOOL Create(CWnd* parent, const RECT& rect, int id, const ui::Bitmap* thumb);
    // The background is rect of bk (the slider's place in that image); the track a 3-pixel line
    // across the slider's middle in track colour, the part left of the thumb in fill (0: none),
    // square ends.
    BOOL SetTrack(const ui::Bitmap* bk, const RECT& rect, COLORREF track, COLORREF fill);
    // One step per value of minimum .. maximum (at most 600). A range with maximum below minimum
    // is refused and the slider keeps its steps.
    void SetRange(int minimum, int maximum);
    // The steps carry the count values given; no values or a count outside 0-600: nothing.
    void SetValueTable(const int* values, int count);
    // The first step carrying value becomes current and the thumb moves there; no such step:
    // nothing. Never notifies.
    void SetPosByValue(int value);
    // Once only: the window, the track and the thumb grow by the scale (see the .cpp).
    void Rescale(float factor);

    // The step whose thumb centre is nearest x (the first of equals), searched in the half of the
    // positions that holds x. Only while the slider has steps.
    int StepFromPixel(int x) const;
    int CurValue() const { return m_nSteps > 0 ? m_nStepValue[m_nCurStep] : 0; }

    // The mouse-move handler (WM_MOUSEMOVE).
    virtual void OnMouseMove(UINT flags, POINT pt);

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    int m_nID = 0;
    int m_nCurStep = 0;
    int m_bDragging = 0;
    int m_nDragOffset = 0;
    int m_bDisabled = 0;
    SHORT m_nStepPos[SLIDER_MAX_STEPS] = {};
    int m_nStepValue[SLIDER_MAX_STEPS] = {};
    int m_nSteps = 0;
    int m_bRescaled = 0;
    int m_nThumbW = 0;
    int m_nThumbX = 0;
    int m_nThumbY = 0;
    int m_nPressX = 0;
    COLORREF m_clrTrack = 0;
    COLORREF m_clrFill = 0;
    RECT m_rcTrack{};
    int m_nCapWidth = 12;
    const ui::Bitmap* m_pThumb = nullptr;    // not owned
    const ui::Bitmap* m_pBkImage = nullptr;  // not owned
    RECT m_rcBkSrc{};
    COLORREF m_clrBk = 0;
    int m_bDebugFrame = 0;
    int m_bForward1026 = 0;
    int m_bLiveNotify = 1;
    int m_nLiveStep = -1;
    int m_bLocked = 0;

private:
    // Places the steps of a new table of n values on the track; when they do not fit the slider
    // warns and keeps its table. true when the table was taken.
    bool TakeTable(const int* values, int n);
    int LeftBound() const { return m_nThumbW / 2; }
    int RightBound() const { return (m_rcTrack.right - m_rcTrack.left) - m_nThumbW / 2; }
    void OnLButtonDown(POINT pt);
    void OnLButtonUp(POINT pt);
    void Paint();
};
