// The battery view of the header band: a small gauge of the current device's level, or of its
// charging (a steady full gauge with the charging image while the level is known, an animated one
// while it reads 0). UI thread only.
#pragma once

#include <memory>

#include "platform/ui/bitmap.h"
#include "platform/ui/dialog.h"

constexpr UINT kPowerAnimPeriodMs = 1400;
constexpr int POWER_STATE_IDLE = 0;      // not charging: the level is shown
constexpr int POWER_STATE_CHARGING = 1;  // charging

class CPowerDlg : public CDialog {
public:
    CPowerDlg();
    ~CPowerDlg() override;

    // Creates the view as a hidden child of parent at rc and initialises it.
    BOOL Create(HWND parent, const RECT& rc);
    // The background: the header image's part at rc (opaque); the previous one is freed.
    void SetBackground(const ui::Bitmap* header, const RECT& rc);
    // state 0: shows the level; state 1: charging (a steady full gauge with a non-zero level, the
    // animation with level 0). Repaints.
    void SetState(int32_t state, int32_t level);
    // Columns of BatteryFull.png the gauge shows now (before scaling).
    int FillWidth() const;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    const ui::Bitmap* m_pEmpty = nullptr;     // skin cache, not owned
    const ui::Bitmap* m_pFull = nullptr;      // skin cache, not owned
    const ui::Bitmap* m_pCharging = nullptr;  // skin cache, not owned
    std::unique_ptr<ui::Bitmap> m_pBkImage;
    int32_t m_nLevel = 10;     // percent
    int32_t m_nAnimLevel = 0;  // 0 to 100
    int32_t m_nState = POWER_STATE_IDLE;
    UINT_PTR m_nAnimTimer = 0;  // 0 when stopped

private:
    void OnPaint();
    void OnTimer(UINT_PTR id);
    void StopAnimation();
};
