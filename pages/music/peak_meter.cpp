/*
 * Paints a level meter off screen and copies the finished picture to the window in one step.
 * WM_PAINT leads through OnPaint to DrawBars, which lays down the background and then the bars.
 * The levels belong to another writer, so each paint works from its own snapshot of them.
 */
#include "pages/music/peak_meter.h"

#include <algorithm>

#include "platform/base/clock.h"
#include "platform/ui/canvas.h"

CPeakMeterCtrl::CPeakMeterCtrl() { base::TimeBeginPeriod(); }

CPeakMeterCtrl::~CPeakMeterCtrl() {
    // Destroyed here because WindowProc no longer dispatches to this class once the base
    // destructor runs.
    if (m_hWnd) DestroyWindow();
    base::TimeEndPeriod();
}

BOOL CPeakMeterCtrl::Create(HWND parent, const RECT& rc) {
    m_hParent = parent;
    if (!CreateEx(0, "", WS_CHILD, rc, parent, ID_PEAK_METER)) return FALSE;
    ResetBands();
    return TRUE;
}

// A negative count must become 0 first, as the cast would turn it into a huge size.
void CPeakMeterCtrl::ResetBands() { m_bands.assign((size_t)std::max(0, m_nBands), ST_BAND{}); }

void CPeakMeterCtrl::DrawBars(ui::MemCanvas& mem, int w, int h) {
    if (m_pBackImage)
        mem.DrawBitmap(*m_pBackImage, RECT{0, 0, w, h}, RECT{0, 0, m_pBackImage->Width(), m_pBackImage->Height()},
                       ui::Interp::Smooth);
    else
        mem.FillSolidRect(RECT{0, 0, w, h}, m_clrBack);
    // 30 is the size of the local array the levels are copied into.
    const int n = std::clamp(m_nBands, 0, 30);
    if (n == 0) return;
    int32_t levels[30] = {};
    {
        // Without a lock set, lk stays empty; otherwise it covers just the copy, so the writer
        // never waits for drawing.
        std::unique_lock<std::mutex> lk;
        if (m_pLock) lk = std::unique_lock<std::mutex>(*m_pLock);
        std::copy(m_pLevels, m_pLevels + n, levels);
    }
    const int cw = w / n;
    for (int i = 0; i < n; ++i) {
        const int v = levels[i];
        const bool flat = !m_bRunning || v <= 0;
        // With h = 50, a level of 40 gives top = 30; a flat bar keeps one pixel row.
        const int top = flat ? h - 1 : h - h * v / 100;
        const RECT bar{i * cw + 1, top, (i + 1) * cw - 1, h};
        if (bar.right <= bar.left || bar.bottom <= bar.top) continue;
        if (!m_pBarImage || m_pBarImage->Height() == 0) {
            mem.FillSolidRect(bar, PEAK_METER_BAR);
        } else if (m_pBarImage->Height() == h) {
            // The image is a fixed gradient the level uncovers.
            mem.DrawBitmap(*m_pBarImage, bar, RECT{0, top, m_pBarImage->Width(), h}, ui::Interp::Smooth);
        } else {
            const int ih = m_pBarImage->Height();
            // With ih = 200, a level of 40 takes the bottom 80 rows, stretched to the bar.
            const int u = flat ? 1 : std::max(1, v * ih / 100);
            mem.DrawBitmap(*m_pBarImage, bar, RECT{0, ih - u, m_pBarImage->Width(), ih}, ui::Interp::Smooth);
        }
    }
}

void CPeakMeterCtrl::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    const int w = c.right > 0 ? c.right : 1, h = c.bottom > 0 ? c.bottom : 1;
    ui::MemCanvas mem(w, h);
    DrawBars(mem, w, h);
    dc->BitBlt(0, 0, w, h, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CPeakMeterCtrl::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            OnPaint();
            return 0;
        // DrawBars covers the whole client area, so erasing first would only add flicker.
        case WM_ERASEBKGND:
            return TRUE;
        case WM_DESTROY:
            m_bands.clear();
            break;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}
