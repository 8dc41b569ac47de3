// The tips window (see tips_dlg.h).
#include "controls/tips_dlg.h"

#include <algorithm>

#include "controls/kit_font.h"
#include "core/config.h"
#include "core/keytable.h"
#include "core/ui_text.h"
#include "platform/base/text.h"
#include "platform/ui/canvas.h"

// Keeps one hidden pop-up window ready and shows it with the texts of up to two key records.
// create_tips_dlg must have succeeded before show_tips_dlg has any effect; g_pTipsDlg is the link
// between them and is null while there is no window. The window stores pointers to the records and
// builds the texts anew at each paint, so a changed record shows at the next repaint. Keyboard
// messages are swallowed, and a mouse move over the window hides it.
CTipsDlg* g_pTipsDlg = nullptr;

namespace {

// The key-function text of a record; a key combination names its first key as the current
// keyboard layout places it.
std::string KeyText(const ST_KEYINFO& k) {
    // The layout change below is made on a copy, so the caller's record keeps its own key.
    ST_KEYINFO copy = k;
    if (keyinfo_class(copy) == 2) {
        const BYTE vk1 = vk_us_to_layout(keyinfo_key(copy));
        // Replaces only bits 8 to 15: 0x00041E02 with a vk1 of 0x41 becomes 0x00044102.
        copy.dwMacroID = (copy.dwMacroID & ~0xFF00u) | (DWORD)vk1 << 8;
    }
    return fun_to_text(copy);
}

// The limit covers the label, the colon, the two spaces and the text together, so a long label
// leaves less room for the text.
std::string Line(const std::string& label, const std::string& text) {
    // The label and the text go in as arguments: neither is ever a format.
    return base::TruncateUtf16Units(base::Format("%s:  %s", label.c_str(), text.c_str()), TIPS_LINE_MAX);
}

}  // namespace

std::string CTipsDlg::LineText(int line) const {
    if (!m_pKeyInfo1) return {};
    // The upper line belongs to the second record, which may be missing; the "tc_key_off" text
    // then takes its place.
    if (line == 1) return Line(get_ui_text("tc_kb9"), m_pKeyInfo2 ? KeyText(*m_pKeyInfo2) : get_ui_text("tc_key_off"));
    if (line == 2) return Line(get_ui_text("tc_kb10"), KeyText(*m_pKeyInfo1));
    return {};
}

void CTipsDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    const int cw = c.right;
    ui::MemCanvas mem(std::max(1, cw), std::max(1, (int)c.bottom));
    mem.FillSolidRect(c, gVar.clrMenuNr);
    mem.FrameRect(c, TIPS_FRAME, 1);
    mem.SelectFont(kit_font2());
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrTxtColor);
    if (m_pKeyInfo1) {
        const UINT flags = DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;
        mem.DrawText(LineText(1), RECT{0, 10, cw, 30}, flags);
        mem.DrawText(LineText(2), RECT{0, 40, cw, 60}, flags);
    }
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

BOOL CTipsDlg::PreTranslateMessage(MSG* msg) {
    switch (msg->message) {
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_CHAR:
        case WM_SYSCHAR:
        case WM_IME_CHAR:
            // TRUE ends the message before it is dispatched. WindowProc drops the same messages
            // again for those sent straight to the window, which do not pass through here.
            return TRUE;
        default:
            return CDialog::PreTranslateMessage(msg);
    }
}

LRESULT CTipsDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        case WM_MOUSEMOVE:
            ShowWindow(SW_HIDE);
            return 0;
        case WM_ERASEBKGND:
        case WM_HELP:
            return TRUE;
        case WM_IME_CHAR:
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_CHAR:
        case WM_SYSCHAR:
            return 0;
        default:
            return CDialog::WindowProc(msg, wParam, lParam);
    }
}

void destroy_tips_dlg() {
    CTipsDlg* t = g_pTipsDlg;
    // The global is cleared before the window goes, so code that runs during the destruction finds
    // no tips window instead of a dying one.
    g_pTipsDlg = nullptr;
    if (!t) return;
    t->DestroyWindow();
    delete t;
}

void create_tips_dlg() {
    destroy_tips_dlg();
    auto* t = new CTipsDlg;
    t->m_rcInit = RECT{0, 0, 100, 150};
    t->m_size = SIZE{100, 150};
    if (!t->Create(nullptr, WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE)) {
        delete t;
        return;
    }
    t->ShowWindow(SW_HIDE);
    t->MoveWindow(0, 0, 100, 150, FALSE);
    // Published only after creation succeeded; a failed create leaves the pointer null and
    // show_tips_dlg does nothing.
    g_pTipsDlg = t;
}

void show_tips_dlg(const ST_KEYINFO* first, const ST_KEYINFO* second, int left, int top, int right, int bottom) {
    CTipsDlg* t = g_pTipsDlg;
    if (!t || !t->m_hWnd) return;
    t->m_pKeyInfo1 = first;
    t->m_pKeyInfo2 = second;
    t->MoveWindow(left, top, right - left, bottom - top, FALSE);
    // SW_SHOWNA shows the window without activating it, so the focus stays where it was.
    t->ShowWindow(SW_SHOWNA);
    // A window already visible at the same place would otherwise keep the previous texts.
    t->Invalidate(FALSE);
}
