// The progress window of an apply (CProgressDlg): a skinned modal window with a title, a bar filled
// from a skin image and a status line. It takes the window text "MyProgressDlg.." by which the apply
// worker finds it; the devices post it the progress (APPLY_PROGRESS_MSG, percent), the reply tick
// (APPLY_REPLY_MSG) and the Tarn keyboard's stop on cancel (TARN_APPLY_CANCELLED_MSG); the worker
// ends it with WM_CLOSE. Its close button asks the device to abort and leaves the window open until
// the worker closes it. The keys and clicks that come for the page meanwhile reach it, in their
// order, once the window has closed (CDialog::m_bHoldInput). UI thread only.
#pragma once

#include <memory>
#include <string>

#include "core/hid_dev.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/dialog.h"

class CPngBtn;

// The window text the apply worker looks for.
constexpr const char* PROGRESS_DLG_TITLE = "MyProgressDlg..";

class CProgressDlg : public CDialog {
public:
    CProgressDlg();
    ~CProgressDlg() override;

    // The title and where it is drawn.
    void SetTitle(const std::string& title, const RECT& rc);
    // The device being written (may be none) and the paths of the background and bar images.
    void SetTask(CHidDev* task, const std::string& skin1, const std::string& skin2);

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL DestroyWindow() override;

    // The right end of the fill in image pixels for the current position.
    int FillEnd() const;
    // The status line as it is drawn now (empty when none).
    std::string StatusText() const;
    HWND CloseButton() const;

    ui::Bitmap m_bkImage;   // background; its size is the window's
    ui::Bitmap m_barImage;  // drawn over the background up to the filled width
    std::string m_strSkin1;
    std::string m_strSkin2;
    std::unique_ptr<CPngBtn> m_pCloseBtn;
    int32_t m_nMin = 0;
    int32_t m_nMax = 10;
    int32_t m_nPos = 0;
    std::string m_strTitle;
    RECT m_rcTitle{};
    RECT m_rcBar{};  // only left and right are used
    int32_t m_nReplyTick = 0;
    RECT m_rcStatus{42, 95, 472, 140};
    int32_t m_nImgW = 0;
    int32_t m_nImgH = 0;
    CHidDev* m_pTask = nullptr;

private:
    void Paint();
};

// The display scale factor (gScaleFactor) at a scale level above 0, 1 at level 0.
float kit_scale_factor();
// r with every coordinate multiplied by the scale factor (unchanged at level 0).
RECT kit_scale_rect(const RECT& r);
