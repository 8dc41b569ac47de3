// The colour picker of the lighting and music pages: a colour wheel and eight preset swatches to
// click on, three sliders with number fields for red, green and blue (0-255) and an optional
// hexadecimal read-out; or, compact, a row of seven swatches alone. Every colour the user settles
// on goes to the parent as WM_COLORPANEL_COLOR; the panel does not paint the current colour
// itself. A click picks the colour as the panel shows it, read from its own drawn pixels. The page
// creates the window, then calls SetBkBitmap, CreateControls and, on a scaled display,
// ScaleForDpi. UI thread only.
#pragma once

#include <memory>
#include <optional>

#include "controls/slider_bar.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/brush.h"
#include "platform/ui/edit.h"
#include "platform/ui/region.h"
#include "platform/ui/window.h"

constexpr int COLOR_SLIDER_ID = 2167;  // red; green and blue follow
constexpr int COLOR_EDIT_ID = 4101;    // red; green and blue follow
constexpr int COLOR_SWATCHES = 8;
constexpr int COLOR_SWATCHES_COMPACT = 7;

// SetColor flags.
constexpr int COLOR_MOVE_SLIDERS = 1;
constexpr int COLOR_WRITE_EDITS = 2;
constexpr int COLOR_NOTIFY = 4;

class CColorPanel : public CWnd {
public:
    CColorPanel();
    ~CColorPanel() override;

    // The panel's background: rect of image, a view sharing its pixels (nothing without an image). Before
    // CreateControls, so that the sliders get it too.
    // Given again, it replaces the view in place (the sliders draw from the same object).
    void SetBkBitmap(const ui::Bitmap* image, const RECT& rect);
    // Lets go of the background's pixels (the panel out of view, its page about to free them) until
    // SetBkBitmap gives them again.
    void ReleaseBackground();
    void CreateControls();
    void ScaleForDpi();
    void SetColor(COLORREF colour, int flags);

    // The swatches the panel shows (eight in the full form, seven in the compact one).
    int SwatchCount() const { return m_bFull ? COLOR_SWATCHES : COLOR_SWATCHES_COMPACT; }

    // Whether one of the number fields has the keyboard focus (the user is typing a value).
    bool HasFieldFocus() const;

    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // Enter, Esc, Space and F1 keys are swallowed, so that they neither close nor help; Enter
    // pressed in a number field is told to the parent (WM_COLORPANEL_ENTER).
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    ui::Brush m_brEdit;
    COLORREF m_clrBk = 0x0F0F0F;
    std::shared_ptr<const ui::Bitmap> m_pThumb;
    std::unique_ptr<ui::Bitmap> m_pBkImage;
    std::unique_ptr<CEdit> m_pEdit[3];
    CMSliderBar m_slider[3];
    std::shared_ptr<const ui::Bitmap> m_pWheel;
    COLORREF m_clrCur = 0;
    std::optional<ui::Region> m_rgnWheel;
    RECT m_rcPreview{};
    RECT m_rcSwatch[COLOR_SWATCHES]{};
    int m_bFull = 1;

private:
    void Paint();
    bool OnPicker(POINT pt) const;
    void ShowNumber(int channel, int value);
    // true while the panel writes the edits itself: their change notices are not the user's.
    bool m_bWriting = false;
};

// The region of the ellipse inscribed in r: the pixels whose centres lie inside it.
ui::Region make_ellipse_region(const RECT& r);
