// A colour swatch: a small child dialog that draws one colour (inset on a background, framed when
// selected, or a red diagonal for "no colour") and posts WM_COLORBTN_CLICK to its owner on every
// left-button release inside it. The owner sets the fields and repaints; the swatch never changes
// them itself. UI thread only.
#pragma once

#include "platform/ui/dialog.h"

class CColorBtnDlg : public CDialog {
public:
    CColorBtnDlg() = default;
    ~CColorBtnDlg() override;

    // Creates the swatch as a visible child of parent at rect (parent's client coordinates).
    BOOL Create(HWND parent, const RECT& rect, UINT id = 0);

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // Keys go on to the owner's dialog: a swatch has no keyboard handling of its own.
    BOOL PreTranslateMessage(MSG*) override { return FALSE; }

    COLORREF m_clrColor = 0x00FF00;
    COLORREF m_clrBk = 0x121212;
    int32_t m_bSelected = 1;
    int32_t m_bInset = 1;
    COLORREF m_clrFrame = 0x969696;
    int32_t m_nIndex = 0;
    int32_t m_bNone = 0;

    static constexpr COLORREF kNoneLine = 0x0000FF;

private:
    void Paint();
};
