// The edit control: a text field with caret and blink, selection by mouse and Shift+keys, word
// moves, clipboard, input-method text with its pre-edit shown, a length limit and the platform's
// edit messages, styles and notices. Text is UTF-8 in the program (WM_SETTEXT, WM_GETTEXT, the
// window text); positions in messages (EM_SETSEL, EM_GETSEL, the limit) are UTF-16 units.
//
// Characters arrive as WM_CHAR through the message queue (so a PreTranslateMessage can rewrite or
// swallow them); navigation and Delete come as WM_KEYDOWN. The control asks for its colours when
// it paints: first itself (OCM_CTLCOLOREDIT, the reflected message a derived class answers), then
// its parent (WM_CTLCOLOREDIT; WM_CTLCOLORSTATIC / OCM_CTLCOLORSTATIC for a read-only or disabled
// edit), with wParam the canvas (set its text and background colours) and lParam the edit; the
// answer is the brush the background is filled with (0: the default colours).
// The parent gets WM_COMMAND (MAKEWPARAM(id, EN_...), the edit's handle) for EN_SETFOCUS,
// EN_KILLFOCUS, EN_CHANGE (after every change of the text, by the user or by WM_SETTEXT) and
// EN_MAXTEXT (an insertion cut by the limit).
//
// The clipboard: Ctrl+X/C/V, Shift+Delete, Ctrl+Insert, Shift+Insert and the right-click menu (cut,
// copy, paste, select all: WM_CONTEXTMENU, sent by the right button's release) all go through
// WM_CUT, WM_COPY and WM_PASTE. A selection made with the mouse, Shift and a key or select all
// becomes the desktop's primary selection (WM_COPY with wParam EDIT_PRIMARY), and the middle button
// pastes it at the pointer (WM_PASTE with EDIT_PRIMARY). So a derived field that refuses those
// messages refuses every way. A password edit copies nothing. The default limit is 32,767 units.
// While the right-click menu is open, the keys are the menu's before any window's
// PreTranslateMessage above the edit sees them (a derived edit's own PreTranslateMessage passes
// them on to CEdit's): Esc closes it, the arrows move in it, Enter takes the row; any other key
// closes it and goes on. A press outside it, the focus leaving the edit or
// the desktop focus leaving the program close it too.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/brush.h"
#include "platform/ui/window.h"

// Edit styles.
constexpr DWORD ES_LEFT = 0x0000;
constexpr DWORD ES_CENTER = 0x0001;
constexpr DWORD ES_RIGHT = 0x0002;
constexpr DWORD ES_MULTILINE = 0x0004;
constexpr DWORD ES_PASSWORD = 0x0020;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_READONLY = 0x0800;
constexpr DWORD ES_WANTRETURN = 0x1000;
constexpr DWORD ES_NUMBER = 0x2000;

// Edit messages.
constexpr UINT EM_GETSEL = 0x00B0;       // wParam, lParam: DWORD* start and end or null; -> MAKELONG
constexpr UINT EM_SETSEL = 0x00B1;       // start, end (start -1: no selection; end -1: the end)
constexpr UINT EM_GETRECT = 0x00B2;      // lParam RECT*: the formatting rectangle
constexpr UINT EM_SETRECTNP = 0x00B4;    // lParam RECT*: the formatting rectangle, no repaint
constexpr UINT EM_SCROLLCARET = 0x00B7;  // scrolls the caret into view
constexpr UINT EM_REPLACESEL = 0x00C2;   // lParam const char*: replaces the selection (limit applies)
constexpr UINT EM_LIMITTEXT = 0x00C5;    // wParam the limit in UTF-16 units (0: the largest)
constexpr UINT EM_SETREADONLY = 0x00CF;  // wParam TRUE/FALSE
constexpr UINT EM_GETLIMITTEXT = 0x00D5;

// Notification codes (EN_CHANGE is in messages.h).
constexpr WORD EN_SETFOCUS = 0x0100;
constexpr WORD EN_KILLFOCUS = 0x0200;
constexpr WORD EN_MAXTEXT = 0x0501;

// The reflected control-colour messages a control sends itself before asking its parent.
constexpr UINT OCM_CTLCOLOREDIT = 0x2000 + WM_CTLCOLOREDIT;
constexpr UINT OCM_CTLCOLORSTATIC = 0x2000 + WM_CTLCOLORSTATIC;
constexpr UINT CTLCOLOR_EDIT = 1;
constexpr UINT CTLCOLOR_STATIC = 6;

// WM_GETDLGCODE answers.
constexpr LRESULT DLGC_WANTARROWS = 0x0001;
constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
constexpr LRESULT DLGC_HASSETSEL = 0x0008;
constexpr LRESULT DLGC_WANTCHARS = 0x0080;

// wParam of WM_COPY and WM_PASTE: the primary selection in place of the clipboard.
constexpr WPARAM EDIT_PRIMARY = 0x5052;

// The caret's blink half-period.
UINT GetCaretBlinkTime();

class CEdit : public CWnd {
public:
    CEdit();
    ~CEdit() override;

    // Creates the control as a child (style with WS_CHILD) of parent at rect.
    BOOL Create(DWORD style, const RECT& rect, HWND parent, UINT id);

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // The keys of an open right-click menu (see above).
    BOOL PreTranslateMessage(MSG* msg) override;

    // Thin members over the messages.
    void SetSel(int start, int end, BOOL noScroll = FALSE);
    void GetSel(int& start, int& end) const;
    void ReplaceSel(const std::string& text);
    void LimitText(int max);
    BOOL SetReadOnly(BOOL readOnly = TRUE);
    void SetRectNP(const RECT& r);
    void GetRect(RECT* r) const;
    void Cut();
    void Copy();
    void Paste();
    void Clear();
    // Sends WM_SETTEXT (EN_CHANGE follows); the free SetWindowText changes the text silently.
    void SetWindowText(const std::string& text);
    void SetFont(HFONT font, BOOL redraw = TRUE);
    HFONT GetFont() const;
    // Composition off keeps the input method out of this field (plain characters, no pre-edit); a
    // character typed while a key is down whose key-down never reached the field is then dropped
    // too, so a field that swallows key-downs (key capture) gets no characters. On by default, off
    // with ES_PASSWORD.
    void EnableInputMethod(bool on);

    // The text in UTF-16 units, as positions count it.
    const std::u16string& Text16() const;
    int CaretPos() const;     // the moving end of the selection
    bool CaretShown() const;  // the blink phase (true while focused and in the visible half)
    std::string PreeditShown() const;
    // The right-click menu while it is open (null otherwise).
    HWND ContextMenu() const;

private:
    struct Impl;
    Impl* d_;
};

namespace ui {

// The rows of the edits' right-click menu, in order.
enum EditMenuRow { kEditMenuCut, kEditMenuCopy, kEditMenuPaste, kEditMenuSelectAll, kEditMenuRows };

// How the edits' right-click menu looks, asked for each time one opens: its rows' texts (an empty
// one: the English word), its width and row height (0: measured in the GUI font), the width of its
// frame, and the painting of the whole menu (none: black on white in the GUI font, the rows that
// cannot act grey). paint gets the menu's client rectangle, the rows' rectangles and texts, the
// row under the pointer (-1 for none) and which rows can act.
struct EditMenuLook {
    std::string texts[kEditMenuRows];
    int width = 0;
    int rowH = 0;
    int frame = 1;
    std::function<void(HDC dc, const RECT& client, const RECT* rows, const std::string* texts, int hover,
                       const bool* enabled)>
        paint;
};
// Set by the control kit so that the edits' menu is drawn as its menus are; none: the plain menu.
void SetEditMenuLook(std::function<EditMenuLook()> look);

// The fields of a box or page: the edit controls inside scope that are shown, enabled, tab stops
// and not read-only, in the order of the window tree (the order they were made).
std::vector<HWND> FieldsOf(HWND scope);
// The box or page a field belongs to: its nearest dialog, else its top-level window.
HWND FieldScope(HWND field);
// Gives the keyboard focus (and so the caret) to the first field of scope; false when it has none.
bool FocusFirstField(HWND scope);
// Tab and Shift+Tab: the focus goes from field to the next (back: the previous) field of its box
// or page, round from the last to the first. false when there is no other field.
bool FocusNextField(HWND field, bool back);

}  // namespace ui
