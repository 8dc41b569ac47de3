// The waiting window of an apply (CRotatingDlg): a veil over the whole main window with the
// animation wait.gif, a caption and a percentage. The veil is the owner's own backing surface (what
// the owner last painted) darkened, so it never depends on reading the screen. Like the progress
// window it takes the text "MyProgressDlg..", follows APPLY_PROGRESS_MSG and lets the user cancel
// through the device's Abort; with a wait event instead of a device it closes itself when the event
// is signalled; what the user types and clicks for the page meanwhile reaches it once the veil is
// gone (CDialog::m_bHoldInput). An animation thread repaints it once per frame interval; the window's teardown
// stops that thread and joins it. UI thread only, except the animation thread's invalidation and post.
#pragma once

#include <atomic>
#include <string>

#include "core/hid_dev.h"
#include "platform/base/sync.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/dialog.h"

// The veil's colour over the owner's surface.
constexpr ui::ARGB WAIT_VEIL_COLOR = 0xB4232323;
// The frame interval of a one-frame animation, and of an animation whose first delay is 0.
constexpr int WAIT_FRAME_MS = 50;
constexpr int WAIT_ZERO_DELAY_FRAME_MS = 100;

class CRotatingDlg : public CDialog {
public:
    explicit CRotatingDlg(HWND owner);
    ~CRotatingDlg() override;

    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL DestroyWindow() override;

    // The frame interval for an animation (frame count and first delay in hundredths).
    static int FrameIntervalFor(const ui::Image& gif);
    // The text drawn under the animation (empty without a caption).
    std::string CaptionText() const;
    // true while the animation thread runs.
    bool AnimationRunning() const { return m_thread.Joinable(); }

    RECT m_rcClose{1153, 15, 1171, 33};  // main-window coordinates, scaled
    ui::Bitmap* m_pCloseImg = nullptr;   // exit_nr.png from the skin cache; only without a wait event
    int32_t m_nFrameInterval = WAIT_FRAME_MS;
    int32_t m_bCancelling = 0;
    CHidDev* m_pTask = nullptr;
    ui::Image m_gif;
    int32_t m_nFrameCount = 0;
    int32_t m_nCurFrame = 0;
    std::atomic<int32_t> m_bStop{0};
    HWND m_hOwner = nullptr;
    std::string m_strCaption;
    int32_t m_nPercent = 0;
    ui::Bitmap m_snapshot;  // the owner's surface at the first paint
    base::Event* m_hWaitEvent = nullptr;

private:
    void Paint();
    void AnimationThread();
    base::Event m_stopEvent{true, false};
    base::Thread m_thread;
};

// Runs a waiting window modally over the main window for a device job (task) or until the event is
// signalled (event), with the caption when given; the result of the modal run.
INT_PTR run_rotating_dlg(const char* caption, CHidDev* task, base::Event* event);
