// The screen page's large preview: the frame list of a keyboard's screen, the current frame shown
// magnified as one square per screen pixel, playback with the page's delay, an overlay picture that
// moves by whole squares and scales with the wheel, painted into one or all frames, and the export
// of the frames as one PNG or an animated GIF.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/dev_helpers.h"
#include "core/devlist.h"
#include "platform/base/sync.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/window.h"

namespace ui {
class Canvas;
}

// The frame list: bitmaps in display order, each deleted when its node goes.
class CIMGList {
public:
    CIMGList();
    virtual ~CIMGList();
    CMyList m_list;
};

// The bitmap of the list's entry i, or none.
ui::Bitmap* find_frame(CIMGList* list, int i);

// The frame delay in ms from the device's "gif_delay.gcc" (90..65535; 0 when the file is missing or
// unreadable), and the write of a delay inside 90..65535 (others leave the file as it is).
int read_gif_delay(const ST_DEV* record);
bool write_gif_delay(const ST_DEV* record, int delay);

class CScreenView : public CWnd {
public:
    CScreenView();
    ~CScreenView() override;

    // Makes the view as a child of parent at m_rcWindow, loads the frames and the delay and starts the
    // play thread.
    BOOL Create(CWnd* parent, ST_DEV* record);

    void ReloadFrames();
    // An empty path (or a picture that does not load) removes the overlay.
    void OpenPicture(const std::string& path);
    void ResetCaption();
    // A painting that cannot be saved shows tc_screen_write_failed: the files and the list stay as
    // they were, and so does the overlay.
    void ApplyPicture(BOOL allFrames);
    // The frames to one PNG (one frame) or an animated GIF (more) at path; nothing without frames.
    // A file that cannot be written is not left half written (an old one there stays as it was):
    // the box tc_screen_export_failed says so, and the result is false.
    bool ExportTo(const std::string& path);
    void Export();

    // Squares of LatticeW for each of bmp's pixels from (sx, sy), pitch p, clipped to rc, over black.
    void DrawLattice(ui::Canvas& dc, const ui::Bitmap& bmp, int sx, int sy, const RECT& rc) const;
    int Pitch() const { return m_nLatticeW + (m_bDrawLatticeLine ? 1 : 0); }
    int FrameCount() const { return m_nFrameCount.load(); }

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    RECT m_rcWindow{};
    int m_nDragMode = 0;
    CIMGList m_listImg;
    POINT m_ptAnchor{};
    ST_DEV* m_pDev = nullptr;
    int m_nScreenW = 0, m_nScreenH = 0;
    int m_bDrawLatticeLine = 1;
    int m_nLatticeW = 1;
    std::unique_ptr<base::Event> m_pStopEvent;
    std::atomic<int> m_bPlay{0};
    std::atomic<int> m_nCurIndex{0};
    std::atomic<int> m_nDelay{0};
    RECT m_rcOverlay{};
    std::unique_ptr<ui::Bitmap> m_pOverlay;
    float m_fOverlayScale = 1.0f;
    RECT m_rcCaption{10, 10, 10, 10};
    std::string m_strCaption;

private:
    void Draw(ui::Canvas& dc);
    void DrawScaledLattice(ui::Canvas& dc);
    void OnLButtonDown(POINT pt);
    void OnMouseMove(POINT pt);
    void OnLButtonUp();
    void OnMouseWheel(int delta);
    BOOL OnSetCursor();
    void ClearFrames();
    void PlayThread(HWND wnd, base::Event* stop);

    std::atomic<int> m_nFrameCount{0};  // the list's count as the play thread reads it
    // The file each loaded frame came from: a skipped file leaves list and file numbers apart.
    std::unordered_map<const ui::Bitmap*, int> m_mapFileIndex;
    base::Thread m_thPlay;
    std::atomic<bool> m_bStopping{false};
    mutable ui::Bitmap m_bmpLattice;  // DrawLattice's squares, reused while the size stays
};
