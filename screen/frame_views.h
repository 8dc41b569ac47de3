// The two thumbnail strips of the screen editor: the page's filmstrip of the screen view's frames
// (CFrameEditView) and the image picker's strip of an opened animation's frames (CFrameView).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controls/scroll_view.h"
#include "platform/ui/bitmap.h"

class CScreenView;

// The picker hears of a click on its strip (wParam the frame), posted to the strip's parent.
constexpr UINT WM_FRAME_PICKED = WM_USER + 4;
// The top bit of a frame-list entry marks the chosen frame; the low 16 bits are its number.
constexpr uint32_t FRAME_CHOSEN = 0x80000000u;

// Where the first, partly scrolled-out thumbnail is cut, for scroll position x.
int first_thumb_cut(int x, int stride, int gap);

// What both strips share: Enter, Esc, Space and F1 are swallowed, a press goes to OnLButtonDown,
// and scaling scales the horizontal bar.
class CThumbStrip : public CScrollViewEx {
public:
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    int m_nGap = 15;
    int m_nThumbW = 0;
    int m_nThumbH = 0;
    int m_nBarH = 9;

protected:
    virtual void OnLButtonDown(POINT pt) = 0;
    // The bar's thickness, place and sizes times the display scale factor.
    void ScaleBar();
};

class CFrameEditView : public CThumbStrip {
public:
    void Layout();
    void ScaleLayout();
    void DrawContent(HDC dc, int posH, int posV) override;

    CScreenView* m_pView = nullptr;
    int m_nCurIndex = 0;

protected:
    void OnLButtonDown(POINT pt) override;
};

class CFrameView : public CThumbStrip {
public:
    // Opens the file and shows its frames; list is the picker preview's frame-index list.
    void LoadFile(const std::string& path, std::vector<uint32_t>* list);
    // Shows the frames of a picture decoded already (none leaves the strip empty).
    void ShowPicture(const std::optional<ui::Image>& picture, std::vector<uint32_t>* list);
    void ScaleLayout();
    void DrawContent(HDC dc, int posH, int posV) override;

    std::optional<ui::Image> m_picture;
    int m_nStartFrame = -1;
    int m_nFrameCount = 0;
    std::vector<uint32_t>* m_pFrameList = nullptr;
    int m_bSingleSelect = 1;
    int m_nFrameLimit = 0;

protected:
    void OnLButtonDown(POINT pt) override;
};
