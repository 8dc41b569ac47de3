// The skinned push and check button: drawn from up to four state images (normal, over, pressed,
// disabled) cut out of whole-window skin images at the button's own rectangle, an optional icon,
// background image or colour, and a caption in three text colours. Every paint goes through one
// memory bitmap; the erase-background message is answered TRUE without erasing. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/bitmap.h"
#include "platform/ui/button.h"
#include "platform/ui/font.h"
#include "platform/ui/region.h"

// What a button hands its tip to: the tip text (SetTooltip) and every message the button
// pre-translates. Made on the button's first pre-translated message or first SetTooltip, whichever
// comes first, inactive until a text is set; it lives with the button.
class IBtnTip {
public:
    virtual ~IBtnTip() = default;
    // Sets the text of the tip over the whole button and activates it.
    virtual void SetText(const std::string& text) = 0;
    // Every message the button pre-translates, before its own processing.
    virtual void Relay(const MSG& msg) = 0;
};

// Makes the tip of a button (the button's window exists). The default hands the button to the window
// layer's tooltip control (tool id 1 covering the client rectangle): one control serves every button
// of a top-level window and is made when the pointer first comes over a button with a text.
using BtnTipFactory = std::function<std::unique_ptr<IBtnTip>(HWND button)>;
// Installs the factory every button uses from now on; an empty one restores the default.
void SetBtnTipFactory(BtnTipFactory factory);

class CPngBtn : public CButton {
public:
    CPngBtn();
    ~CPngBtn() override;

    // Replaces the state images with copies of (left, top, width, height) cut out of the given
    // images (a missing image or a failed cut gives none); the disabled image becomes none. Removes
    // the border and tab-stop styles.
    void SetImages(const ui::Bitmap* normal, const ui::Bitmap* over, const ui::Bitmap* down, int left, int top,
                   int width, int height);
    // A copy of the whole image as the icon at x (and y unless it is -1). false without an image.
    // Does not repaint.
    bool SetIcon(const ui::Bitmap* image, int x, int y);
    // The caption, its left margin and a spare value; repaints. A tip that showed the caption
    // shows the new one.
    void SetText(const std::string& text, int margin, int spare);
    // Stores a changed check state and repaints.
    void SetCheck(BOOL checked);
    // The tip's text (nothing for an empty text).
    void SetTooltip(const std::string& text);

    void PreSubclassWindow() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    void DrawItem(DRAWITEMSTRUCT* dis) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    std::unique_ptr<ui::Bitmap> m_pImgNormal;
    std::unique_ptr<ui::Bitmap> m_pImgOver;
    std::unique_ptr<ui::Bitmap> m_pImgDown;  // also the checked image
    std::unique_ptr<ui::Bitmap> m_pImgDisabled;
    std::unique_ptr<ui::Bitmap> m_pIcon;
    std::unique_ptr<ui::Bitmap> m_pImgNormal2;
    int32_t m_bUseNormal2 = 0;
    int32_t m_nIconX = -1;
    int32_t m_nIconY = -1;  // negative: centred vertically
    int32_t m_bTextRect = 0;
    RECT m_rcText{};
    std::string m_strText;
    std::string m_strTip;  // the tip's text last set, empty for none
    int32_t m_nValue = 0;
    int32_t m_nTextOffset = 0;  // 0 or less centres the caption
    int32_t m_nTextParam = 0;
    COLORREF m_clrTextOver = 0x646464;
    COLORREF m_clrTextNormal = 0xC8C8C8;  // normal and disabled
    COLORREF m_clrTextDown = 0x000000;    // pressed and checked
    int32_t m_bChecked = 0;
    int32_t m_bCheckMode = 0;
    int32_t m_bOver = 0;
    UINT m_nDrawFlags = 0;  // 0: the default caption format
    int32_t m_bToggleOnClick = 0;
    int32_t m_bPressShift = 0;
    int32_t m_bUseClipRgn = 0;
    ui::Region m_rgnClip;
    int32_t m_bInactive = 0;  // ignores clicks, caption in 0x5A5A5A
    std::unique_ptr<IBtnTip> m_tooltip;
    std::unique_ptr<ui::Bitmap> m_pBkImage;
    std::unique_ptr<ui::Font> m_font;
    HFONT m_pFont = nullptr;  // not owned; drawn with instead of m_font when set
    int32_t m_bOverShift = 0;
    int32_t m_bDebugFrame = 0;
    COLORREF m_clrBk = 0;           // 0: no fill
    COLORREF m_clrCheckedFill = 0;  // 0: a checked button shows its pressed image
    int32_t m_bIconWhenChecked = 0;
    int32_t m_bShowIcon = 1;
    int32_t m_bNotifyDblClk = 0;
    int32_t m_bOpensMenu = 0;  // a click opens a popup menu (a drop-down of its page)

    // The caption format when m_nDrawFlags is 0 (DT_CENTER added for a centred caption).
    static constexpr UINT kDefaultTextFormat = 0x8134;
    static constexpr COLORREF kInactiveText = 0x5A5A5A;
    static constexpr COLORREF kDebugFrame = 0xFF000A;

private:
    void EnsureTip();
};
