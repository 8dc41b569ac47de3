// The program's text field (see my_edit.h).
#include "controls/my_edit.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "controls/key_filter.h"
#include "controls/kit_font.h"
#include "core/keytable.h"
#include "platform/base/text.h"
#include "platform/sys/keyboard_layout.h"
#include "platform/ui/canvas.h"
#include "platform/ui/input.h"
#include "platform/ui/ui.h"

namespace {

constexpr int kNumberChars = 19;
constexpr int kFrenchLanguage = 0x0C;

// The characters a masked field takes: letters, digits, "!" to "-" and "<" to "@".
bool IsMaskedChar(unsigned c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c >= 0x21 && c <= 0x2D) ||
           (c >= 0x3C && c <= 0x40);
}

}  // namespace

CMyEdit::~CMyEdit() {
    if (m_hWnd) DestroyWindow();
}

BOOL CMyEdit::CreateEdit(CWnd* parent, const RECT& rect, COLORREF bk, COLORREF text) {
    if (!Create(MYEDIT_STYLE | ES_CENTER, rect, GetSafeHwnd(parent), MYEDIT_ID)) return FALSE;
    m_clrBk = bk;
    m_clrText = text;
    m_brBk.color = bk;
    m_pFont = kit_font2();
    SetFont(m_pFont, TRUE);
    CenterText();
    return TRUE;
}

void CMyEdit::CenterText() {
    if (!m_hWnd) return;
    ui::MemCanvas m(1, 1);
    m.SelectFont(GetFont() ? GetFont() : m_pFont);
    const TEXTMETRIC tm = m.GetTextMetrics();
    RECT c;
    GetClientRect(&c);
    const int d = (int)(c.bottom - c.top - tm.tmHeight - tm.tmExternalLeading) / 2;
    c.top += d;
    c.bottom -= d;
    SetRectNP(c);
    m_bCentred = true;
}

int CMyEdit::GetNumber(int* status) const {
    std::string t = m_hWnd ? ::GetWindowText(m_hWnd) : std::string();
    if (t.size() > (size_t)kNumberChars) t.resize(kNumberChars);
    auto answer = [&](int st, int v) {
        if (status) *status = st;
        return v;
    };
    if (t.empty()) return answer(-1, 0);
    size_t i = 0;
    const bool negative = t[0] == '-';
    if (negative) ++i;
    if (i >= t.size()) return answer(-2, 0);
    int64_t v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return answer(-2, 0);
        // Held at one past the int range, so the sign still picks the nearest end.
        if (v <= (int64_t)INT_MAX) v = v * 10 + (t[i] - '0');
    }
    if (negative) v = -v;
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    return answer(1, (int)v);
}

void CMyEdit::SetNumber(int value) {
    SetWindowText(std::to_string(value));
    SendMessage(EM_SETSEL, 0xFFFF, 0xFFFF);
    SendMessage(EM_SCROLLCARET);
}

int CMyEdit::CaptureVk(WPARAM wParam, LPARAM lParam) {
    const int vk = (int)wParam;
    const auto l = (uint32_t)lParam;
    if (vk == VK_CONTROL && (l & (1u << 24))) return VK_RCONTROL;
    if (vk == VK_MENU && (l & (1u << 24))) return VK_RMENU;
    if (vk == VK_SHIFT && (l & (1u << 20))) return VK_RSHIFT;
    return vk;
}

void CMyEdit::UpdateInputMethod() {
    // No input method where keys are taken or refused one by one (a character then belongs to a
    // key-down the field let through) or where a pre-edit would show hidden text.
    const bool off = m_bKeyCapture || m_bNumeric || m_bMasked;
    if (off == m_imeOff) return;
    m_imeOff = off;
    EnableInputMethod(!off);
}

BOOL CMyEdit::CaptureKey(MSG* msg) {
    const UINT m = msg->message;
    if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) return TRUE;
    if (m != WM_KEYUP && m != WM_SYSKEYUP) return FALSE;
    const int vk = CaptureVk(msg->wParam, msg->lParam);
    if (m_bNoModifiers && is_modifier_vk(vk)) return TRUE;
    m_nCapturedVk = vk;
    // The silent text change: the one notice of a capture is the posted one below.
    ::SetWindowText(m_hWnd, vk_to_key_name((unsigned)vk));
    SendMessage(EM_SETSEL, 0xFFFF, 0xFFFF);
    SendMessage(EM_SCROLLCARET);
    ::PostMessage(GetParent(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(m_hWnd), EN_CHANGE), (LPARAM)m_hWnd);
    return TRUE;
}

BOOL CMyEdit::NumericKey(MSG* msg) {
    const UINT m = msg->message;
    if (m != WM_KEYDOWN && m != WM_KEYUP) return FALSE;
    if ((GetKeyState(VK_SHIFT) & 0x8000) && (sys::CurrentKeyboardLayout()->LanguageId() & 0xFF) != kFrenchLanguage)
        return TRUE;
    const WPARAM vk = msg->wParam;
    const bool allowed = (vk >= '0' && vk <= '9') || vk == VK_BACK || (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) ||
                         (m_bAllowMinus && vk == VK_OEM_MINUS);
    if (!allowed) return TRUE;
    if (m == WM_KEYUP && (m_nMin != 0 || m_nMax != 0)) {
        int status = 0;
        const int v = GetNumber(&status);
        if (status == 1 && (v < m_nMin || v > m_nMax)) SetNumber(v < m_nMin ? m_nMin : m_nMax);
    }
    return FALSE;
}

BOOL CMyEdit::MaskedChar(MSG* msg) {
    // Delete is a key the control handles itself, not a character: the hidden text loses what the
    // shown one loses, or the two would drift apart.
    const bool del = msg->message == WM_KEYDOWN && msg->wParam == VK_DELETE;
    if (msg->message != WM_CHAR && !del) return FALSE;
    const unsigned c = (unsigned)msg->wParam;
    const int L = (int)std::strlen(m_szHidden);
    DWORD s32 = 0, e32 = 0;
    SendMessage(EM_GETSEL, (WPARAM)&s32, (LPARAM)&e32);
    const int s = std::min((int)s32, L), e = std::min((int)e32, L);
    std::string h(m_szHidden, (size_t)L);
    if (del) {
        // Ctrl+Delete takes a word, and the shown asterisks are one run to the end.
        const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
        if (s != e)
            h.erase((size_t)s, (size_t)(e - s));
        else if (s < L)
            h.erase((size_t)s, ctrl ? std::string::npos : 1);
    } else if (c == 0x01) {
        return FALSE;  // Ctrl+A selects all, the text stays
    } else if (IsMaskedChar(c)) {
        if ((int)h.size() - (e - s) + 1 > MYEDIT_HIDDEN_MAX) return TRUE;
        h.replace((size_t)s, (size_t)(e - s), 1, (char)c);
        msg->wParam = '*';
    } else if (c == VK_BACK && L > 0) {
        if (s != e)
            h.erase((size_t)s, (size_t)(e - s));
        else if (s > 0)
            h.erase((size_t)s - 1, 1);
    } else {
        return TRUE;
    }
    std::memset(m_szHidden, 0, sizeof m_szHidden);
    std::memcpy(m_szHidden, h.data(), h.size());
    return FALSE;
}

BOOL CMyEdit::PreTranslateMessage(MSG* msg) {
    if (!m_hWnd || msg->hwnd != m_hWnd) return FALSE;
    UpdateInputMethod();
    const UINT m = msg->message;
    if (m_bLocked)
        return m == WM_LBUTTONDOWN || m == WM_LBUTTONUP || m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDOWN ||
                       m == WM_RBUTTONUP || m == WM_MBUTTONDOWN || m == WM_MBUTTONUP || is_key_message(m)
                   ? TRUE
                   : FALSE;
    if (m_bKeyCapture) return CaptureKey(msg);
    if (m_bNumeric) return NumericKey(msg);
    if (m_bMasked) {
        // The keyboard's clipboard keys (Shift+Insert, Ctrl+Insert, Shift+Delete) would reach the
        // control's own clipboard handling past the character filter.
        if (m == WM_KEYDOWN && (msg->wParam == VK_INSERT || msg->wParam == VK_DELETE) &&
            (GetKeyState(VK_SHIFT) & 0x8000 || (msg->wParam == VK_INSERT && GetKeyState(VK_CONTROL) & 0x8000)))
            return TRUE;
        return MaskedChar(msg);
    }
    return CEdit::PreTranslateMessage(msg);
}

LRESULT CMyEdit::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_SIZE:
        case WM_SETFONT: {
            // A centred field that grows (a box laid out at its unscaled size, then scaled) or
            // takes another font centres its line again: the control keeps the rectangle it was
            // given, which would hold the text where the old size put it.
            const LRESULT r = CEdit::WindowProc(msg, wParam, lParam);
            if (m_bCentred) CenterText();
            return r;
        }
        case WM_ERASEBKGND: {
            RECT c;
            GetClientRect(&c);
            if (HDC dc = (HDC)wParam) dc->FillSolidRect(c, m_clrBk);
            return TRUE;
        }
        case OCM_CTLCOLOREDIT: {
            HDC dc = (HDC)wParam;
            dc->SetTextColor(m_clrText);
            dc->SetBkColor(m_clrBk);
            return (LRESULT)&m_brBk;
        }
        case OCM_CTLCOLORSTATIC:
            return 0;
        case WM_SETFOCUS:
            UpdateInputMethod();
            break;
        case WM_IME_CHAR:
            if (m_bLocked) return 0;
            break;
        case WM_CHAR:
            // Keys never reach a locked field, so a character that does is the input method's.
            if (m_bLocked) return 0;
            // One line: the multi-line style only centres it, so Enter adds no line end.
            if (wParam == '\r' || wParam == '\n') return 0;
            break;
        case WM_COPY:
        case WM_CUT:
        case WM_CONTEXTMENU:
            // The clipboard, the primary selection and the menu are for plain text only.
            if (m_bLocked || m_bMasked || m_bKeyCapture || m_bNumeric) return 0;
            break;
        case WM_PASTE: {
            if (m_bLocked || m_bMasked || m_bKeyCapture || m_bNumeric) return 0;
            // The clipboard's (or the primary selection's) first line only.
            std::string clip;
            ui::Presenter* p = ui::GetPresenter();
            const bool primary = wParam == EDIT_PRIMARY;
            if ((GetWindowStyle(m_hWnd) & ES_READONLY) || !p ||
                !(primary ? p->GetPrimaryText(&clip) : p->GetClipboardText(&clip)))
                return 0;
            clip.resize(std::min(clip.size(), clip.find_first_of("\r\n")));
            if (!clip.empty()) ReplaceSel(clip);
            return 0;
        }
        default:
            break;
    }
    return CEdit::WindowProc(msg, wParam, lParam);
}
