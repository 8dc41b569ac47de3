// The program's text field: an edit control with its own background and text colours, the second
// shared font, one line of text centred vertically, and four modes that pages switch on by their
// flags, checked in the order locked, key capture, numeric, masked (only the first that is set
// acts):
// - locked: mouse clicks, keys and input-method characters are ignored;
// - key capture: the field shows the name of the last key released and keeps its virtual key in
//   m_nCapturedVk (right Ctrl, Alt and Shift get their own codes); the parent gets a posted
//   WM_COMMAND (id, EN_CHANGE) per captured key; the input method is off;
// - numeric: only digits, Backspace (and with m_bAllowMinus the minus key) get through, and with a
//   range a released key brings the value back into m_nMin .. m_nMax; the input method is off, so
//   the character of a refused key never arrives;
// - masked: the control shows "*" for each character and the real text lives in m_szHidden (at
//   most 63 characters); the input method is off, copy, cut and paste are refused, and the hidden
//   text is never written anywhere else.
// In each of the four modes the clipboard, the primary selection and the right-click menu are
// refused (WM_CUT, WM_COPY, WM_PASTE and WM_CONTEXTMENU do nothing). The field holds one line:
// typed CR and LF are dropped and a paste stops at its first line end.
// UI thread only.
#pragma once

#include "platform/ui/brush.h"
#include "platform/ui/edit.h"

constexpr UINT MYEDIT_ID = 513;
constexpr DWORD MYEDIT_STYLE = 0x50811084;  // child, visible, border, tab stop, multi-line, want-return, auto scroll
constexpr int MYEDIT_HIDDEN_MAX = 63;

class CMyEdit : public CEdit {
public:
    CMyEdit() = default;
    ~CMyEdit() override;

    // Creates the field (MYEDIT_STYLE | ES_CENTER, id MYEDIT_ID) with the two colours and the
    // second shared font, then centres the text.
    BOOL CreateEdit(CWnd* parent, const RECT& rect, COLORREF bk, COLORREF text);
    // Makes the formatting rectangle the client area shrunk at top and bottom by
    // (client height - text height - external leading) / 2, so one line sits in the middle. A
    // field centred once centres again whenever its size or its font changes.
    void CenterText();
    // The text (at most 19 characters of it) as a decimal number; status 1 when the whole text is
    // one, -1 (value 0) when the text is empty, -2 (value 0) when anything else is in it. Values
    // beyond 32 bits are held at the nearest end of the int range.
    int GetNumber(int* status = nullptr) const;
    // Writes the value in decimal and moves the caret to the end.
    void SetNumber(int value);

    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // The virtual key a key-up message of a capture field stands for: wParam, except Ctrl and Alt
    // with the extended bit (bit 24 of lParam) and Shift with bit 20 of lParam (the right Shift's
    // scan code), which become VK_RCONTROL, VK_RMENU and VK_RSHIFT.
    static int CaptureVk(WPARAM wParam, LPARAM lParam);

    int32_t m_bLocked = 0;
    int32_t m_bKeyCapture = 0;
    int32_t m_bNoModifiers = 0;
    int32_t m_nCapturedVk = 0;
    int32_t m_bMasked = 0;
    char m_szHidden[MYEDIT_HIDDEN_MAX + 1] = {};
    COLORREF m_clrBk = 0;
    COLORREF m_clrText = 0;
    ui::Brush m_brBk;
    HFONT m_pFont = nullptr;  // not owned
    int32_t m_nMin = 0;
    int32_t m_nMax = 0;
    int32_t m_bNumeric = 0;
    int32_t m_bAllowMinus = 0;

private:
    BOOL CaptureKey(MSG* msg);
    BOOL NumericKey(MSG* msg);
    BOOL MaskedChar(MSG* msg);
    void UpdateInputMethod();
    bool m_imeOff = false;
    bool m_bCentred = false;
};
