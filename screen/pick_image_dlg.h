// The image picker: a modal window in which the user places a picture or an animation under a
// selection of the screen's size (drag, wheel zoom, quarter turns) and, for an animation, picks the
// first frame in a strip. On OK it renders the frames once from the file's own pixels: one bitmap
// for the page's add command, or frame files for its import.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/devlist.h"
#include "platform/base/sync.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/dialog.h"
#include "screen/frame_views.h"
#include "screen/pick_image.h"

class CPngBtn;

// The preview: the picture as the recorded operations place it, dimmed outside the selection, an
// animation played with its own delay.
class CPreviewDlg : public CWnd {
public:
    CPreviewDlg();
    ~CPreviewDlg() override;

    // Made as a child of parent at rc (id 104) for a screen of w x h.
    BOOL Create(CWnd* parent, const RECT& rc, int w, int h, int minDelay);
    void LoadImage(const std::string& path);
    // A new bitmap of w x h with the operations replayed and the selected frame of picture drawn.
    ui::Bitmap RenderOperations(const ui::Image& picture, int frame, int w, int h) const;
    void CenterSelection();
    void SetStartFrame(int limit, int frame);
    void Rotate(int degrees);
    // Raises the stop flag and the stop event and joins the play thread.
    void StopPlaying();
    // The selection as integer edges (left, top, right, bottom), each truncated.
    RECT SelectionRect() const;

    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    int m_bDrag = 0;
    POINT m_ptLast{};
    std::unique_ptr<base::Event> m_pStopEvent;
    COperList m_ops;
    std::vector<uint32_t> m_frames;  // the frame-index list, shared with the strip
    int m_nSelW = 0, m_nSelH = 0;
    std::optional<ui::Image> m_picture;
    float m_rcSel[4] = {};  // x, y, width, height
    std::atomic<int> m_bMulti{0};
    int m_nFrameCount = 0;
    std::atomic<int> m_nCurFrame{0};
    int m_nStartFrame = 0;
    std::atomic<int> m_bLoading{0};
    std::atomic<int> m_bStop{0};
    std::atomic<int> m_nDelay{0};  // 0 for a still picture
    int m_nMinDelay = 0;
    int m_nSelected = 0;  // the frame drawn

private:
    void Paint();
    void PlayThread(HWND wnd, base::Event* stop);
    std::atomic<int> m_nLastEntry{0};  // the frame of the list's last entry, as the thread reads it
    base::Thread m_thPlay;
};

class CPickImageDlg : public CDialog {
public:
    explicit CPickImageDlg(HWND parent = nullptr);
    ~CPickImageDlg() override;

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    HWND OkButton() const;
    HWND CancelButton() const;
    HWND RotateLeftButton() const;
    HWND RotateRightButton() const;

    std::unique_ptr<CPngBtn> m_pBtnClose, m_pBtnOk, m_pBtnCancel, m_pBtnLeft, m_pBtnRight;
    RECT m_rcPreview{1, 60, 599, 530};
    CPreviewDlg m_preview;
    CFrameView m_strip;
    // Inputs.
    ST_DEV* m_pDev = nullptr;
    std::string m_strPath;
    int m_nFrameLimit = 1;
    int m_bSinglePicture = 1;
    int m_nMinDelay = 0;
    // Outputs.
    std::unique_ptr<ui::Bitmap> m_pResult;
    int m_nFramesWritten = 0;
    int m_nDelay = 0;

private:
    void Paint();
    void OnOK() override;
    void OnCancel() override;
    // Frame of the picture rendered at the preview's size, cut at the selection, black and white for
    // a monochrome screen; none when the render or the cut fails.
    std::unique_ptr<ui::Bitmap> CutFrame(const ui::Image& picture, int frame);
    ui::Bitmap m_bkImage;                  // the window's colour, under the small buttons
    ui::Bitmap m_btnNr, m_btnOv, m_btnDn;  // the text buttons' states in the whole window
};
