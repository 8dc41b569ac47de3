// The transfer of the screen page's animation into the keyboard: a small modal progress window
// (CBurnScreenDlg) and its worker, which picks the frames the keyboard can draw in time, announces
// the animation, sends each frame as RGB565 pages, follows Cancel and closes the window at the end.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/devlist.h"
#include "platform/base/sync.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/dialog.h"

class CPngBtn;

constexpr int kMaxBurnFrames = 512;

// k indices spread evenly over 0..last (the first 0, the last `last`); their number, or 0.
int pick_frames_evenly(int k, int last, int* indices);
// The bitmap's pixels as big-endian RGB565, rows from the top; none for an empty bitmap.
std::unique_ptr<BYTE[]> bitmap_to_rgb565(const ui::Bitmap* bmp, int* pSize);

class CBurnScreenDlg : public CDialog {
public:
    explicit CBurnScreenDlg(HWND parent = nullptr);
    ~CBurnScreenDlg() override;

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // The page's frames in order (not owned), their count and the delay in ms.
    void SetFrames(ST_DEV* record, const std::vector<const ui::Bitmap*>& frames, int delay);
    HWND CancelButton() const;
    HWND CloseButton() const;

    ui::Bitmap m_bkImage;
    std::unique_ptr<CPngBtn> m_pBtnClose;
    std::unique_ptr<CPngBtn> m_pBtnCancel;
    RECT m_rcTrack{20, 80, 630, 90};
    ST_DEV* m_pDev = nullptr;
    std::atomic<int32_t> m_bCancel{0};
    std::atomic<int32_t> m_nProgress{0};
    std::atomic<int32_t> m_nFILen{0};  // frames to send, set by the worker
    int32_t m_nFrameNum = 0;
    const ui::Bitmap* m_pFrames[kMaxBurnFrames] = {};
    int32_t m_nGIFDelay = 0;

    // Called after each page of frame position i: the track fills in proportion.
    int32_t burn_progress(int32_t i, int32_t total, int32_t done);

private:
    void Paint();
    void BurnScreenThread();
    std::shared_ptr<CHidDev> m_pHid;  // the worker's own reference
    base::Thread m_thBurn;
};

// The transfer window that is running (one at a time), or none.
extern std::atomic<CBurnScreenDlg*> gpBurnScreenDlg;
