// The band meter CPeakMeterCtrl: the music band levels as vertical bars, drawn over a background
// image or colour, uncovering the audio-bar image, or in plain yellow without one. It has no timer:
// the main dialog's level callback invalidates it after each analysed block.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/ui/bitmap.h"
#include "platform/ui/dialog.h"

namespace ui {
class MemCanvas;
}

constexpr UINT ID_PEAK_METER = 104;
constexpr int PEAK_METER_BANDS = 23;
constexpr COLORREF PEAK_METER_BAR = 0x00FFFF;  // yellow

class CPeakMeterCtrl : public CDialog {
public:
    struct ST_BAND {
        int32_t value = 100, peak = 100, hold = 10;
    };
    // Holds the finest timer resolution for its life.
    CPeakMeterCtrl();
    ~CPeakMeterCtrl() override;

    // Creates the meter as a child (id 104) of parent at rc.
    BOOL Create(HWND parent, const RECT& rc);
    void ResetBands();
    // The levels the meter draws (0..100 each, at least band count of them) and the lock their
    // writer holds (none: read as they are); not owned.
    void SetLevels(const int32_t* levels, std::mutex* lock) {
        m_pLevels = levels;
        m_pLock = lock;
    }
    // Draws the bars into canvas-sized pixels of a client of w x h (the paint, testable).
    void DrawBars(ui::MemCanvas& mem, int w, int h);

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    COLORREF m_clrBack = RGB(240, 240, 240);
    const ui::Bitmap* m_pBarImage = nullptr;   // audio_bar.png, not owned
    std::unique_ptr<ui::Bitmap> m_pBackImage;  // the page background under the meter
    int32_t m_bRunning = 0;
    int32_t m_nBands = 8;
    std::vector<ST_BAND> m_bands;

private:
    void OnPaint();
    int32_t m_own[30] = {};
    const int32_t* m_pLevels = m_own;
    std::mutex* m_pLock = nullptr;
};
