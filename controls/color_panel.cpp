// The colour panel (see color_panel.h).
#include "controls/color_panel.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "controls/kit_font.h"
#include "controls/skin_cache.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/message_ids.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/ui/canvas.h"
#include "platform/ui/input.h"

namespace {

// A COLORREF holds its bytes as 0x00BBGGRR, so 0x0000FF is pure red and 0xFF0000 pure blue.
constexpr COLORREF kSlider[3] = {0x0000FF, 0x00FF00, 0xFF0000};  // red, green, blue
constexpr COLORREF kSwatchFull[COLOR_SWATCHES] = {0x0000FF, 0x0080FF, 0x00FFFF, 0x00FF00,
                                                  0xFF0000, 0xFFFF00, 0xFF00FF, 0xFFFFFF};
constexpr COLORREF kSwatchCompact[COLOR_SWATCHES_COMPACT] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF,
                                                             0xFFFF00, 0xFF00FF, 0xFFFFFF};
constexpr COLORREF kDebugFrame = 0xFF000A;
constexpr UINT kLabelFormat = DT_END_ELLIPSIS | DT_NOCLIP | DT_SINGLELINE | DT_WORDBREAK | DT_VCENTER | DT_RIGHT;
constexpr UINT kHexFormat = DT_END_ELLIPSIS | DT_NOCLIP | DT_SINGLELINE | DT_WORDBREAK | DT_VCENTER | DT_LEFT;

// Each edge is scaled by itself and truncated towards zero: at 1.5 a left edge of 127 becomes 190.
RECT Scaled(const RECT& r, float f) {
    return RECT{(LONG)(r.left * f), (LONG)(r.top * f), (LONG)(r.right * f), (LONG)(r.bottom * f)};
}

// Every panel draws the same decoded copy.
std::shared_ptr<const ui::Bitmap> LoadSkinFile(const std::string& name) {
    return shared_skin_file(base::ResolveNoCase(szAppDir + "skins/" + name));
}

// A number field's value: its text (at most 19 characters) as a decimal number; 0 when it is
// empty or anything follows the digits. Large numbers stop growing once far above 255.
long ReadField(HWND edit) {
    // Zero-filled, so the buffer reads as an empty string if the control writes nothing.
    char buf[20] = {};
    SendMessage(edit, WM_GETTEXT, sizeof buf, (LPARAM)buf);
    long v = 0;
    const char* p = buf;
    if (!*p) return 0;
    // The cap keeps v from overflowing on long input while leaving it well above 255, so the
    // caller still sees it as too large.
    for (; *p >= '0' && *p <= '9'; ++p) v = std::min(v * 10 + (*p - '0'), 1000000L);
    return *p ? 0 : v;
}

bool IsKeyMessage(UINT msg) {
    return msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_CHAR || msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP ||
           msg == WM_SYSCHAR;
}

}  // namespace

// Builds the ellipse inscribed in r as one rectangle per pixel row. For a 4 x 4 rectangle, row 0
// has dy = -0.75 and half = 1.32, giving x 1 to 3; row 1 has half = 1.94 and gives the full 0 to
// 4.
ui::Region make_ellipse_region(const RECT& r) {
    std::vector<RECT> rows;
    const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
    const double a = (r.right - r.left) / 2.0, b = (r.bottom - r.top) / 2.0;
    // An empty or inverted rectangle gives an empty region, and the division by b below never
    // meets zero.
    if (a <= 0 || b <= 0) return ui::Region();
    for (int y = r.top; y < r.bottom; ++y) {
        const double dy = (y + 0.5 - cy) / b;
        if (dy * dy >= 1) continue;
        const double half = a * std::sqrt(1 - dy * dy);
        // Pixels x whose centre x + 0.5 lies within cx - half .. cx + half.
        const int x0 = (int)std::ceil(cx - half - 0.5), x1 = (int)std::floor(cx + half - 0.5) + 1;
        if (x1 > x0) rows.push_back(RECT{x0, y, x1, y + 1});
    }
    return ui::Region::FromRects(rows);
}

CColorPanel::CColorPanel() { m_brEdit.color = gVar.clrEdit; }

CColorPanel::~CColorPanel() {
    if (m_hWnd) DestroyWindow();
}

// Call this before CreateControls, which hands the address of m_pBkImage's bitmap to the sliders;
// a first call made later would not reach them. A null image leaves the present background as it
// is.
void CColorPanel::SetBkBitmap(const ui::Bitmap* image, const RECT& rect) {
    if (!image) return;
    std::unique_ptr<ui::Bitmap> view = view_bitmap(image, rect.left, rect.top, rect.right, rect.bottom);
    // Given again (the page's background made anew), the sliders keep drawing from the same object.
    if (!m_pBkImage)
        m_pBkImage = std::move(view);
    else
        *m_pBkImage = view ? std::move(*view) : ui::Bitmap();
}

// Only the pixels are dropped. The bitmap object stays because the sliders hold its address, and
// Paint falls back to m_clrBk when it is empty.
void CColorPanel::ReleaseBackground() {
    if (m_pBkImage) *m_pBkImage = ui::Bitmap();
}

// Needs the panel's own window, as the fields are created as children of m_hWnd. Positions here
// are unscaled; ScaleForDpi adjusts them afterwards.
void CColorPanel::CreateControls() {
    m_pThumb = LoadSkinFile("slider2.png");
    m_pWheel = LoadSkinFile("colorwheel.png");
    for (int i = 0; i < 3; ++i) {
        // The rows are 20 pixels apart: tops at 27, 47 and 67, bottoms at 39, 59 and 79.
        const RECT rc{142, 27 + 20 * i, 412, 39 + 20 * i};
        CMSliderBar& s = m_slider[i];
        s.m_nThumbY = 6;
        // The slider gets a plain pointer to the thumb image; m_pThumb keeps that image alive.
        s.Create(this, rc, COLOR_SLIDER_ID + i, m_pThumb.get());
        s.SetTrack(m_pBkImage.get(), rc, kSlider[i], kSlider[i]);
        s.SetRange(0, 255);
        m_pEdit[i] = std::make_unique<CEdit>();
        CEdit& e = *m_pEdit[i];
        e.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | ES_NUMBER,
                 RECT{rc.right + 8, rc.top - 3, rc.right + 38, rc.top + 14}, m_hWnd, COLOR_EDIT_ID + i);
        e.SetFont(kit_font3(), FALSE);
        SetWindowStyle(e.m_hWnd, GetWindowStyle(e.m_hWnd) | ES_CENTER);
    }
    const LONG L = 142, T = 27, B = 79;  // the red slider's left and top, the blue one's bottom
    m_rcPreview = RECT{L - 15, T - 30, L + 65, T - 10};
    for (int i = 0; i < COLOR_SWATCHES; ++i) {
        // Swatches are 20 pixels wide with gaps of 6: the first starts at x 127, the eighth at
        // 309.
        const LONG x = L - 15 + i * 26;
        m_rcSwatch[i] = RECT{x, B + 14, x + 20, B + 34};
    }
    // Red 4, green 199, blue 255. Without COLOR_NOTIFY the owner hears nothing of this starting
    // colour.
    SetColor(0xFFC704, COLOR_MOVE_SLIDERS | COLOR_WRITE_EDITS);
    // The compact panel still has its sliders and fields, merely hidden, so SetColor works the
    // same in both forms.
    if (!m_bFull) {
        for (int i = 0; i < 3; ++i) {
            m_slider[i].ShowWindow(SW_HIDE);
            m_pEdit[i]->ShowWindow(SW_HIDE);
        }
    }
}

// Scales the stored rectangles in place, so a second call would scale them twice. It belongs after
// CreateControls, which sets them unscaled.
void CColorPanel::ScaleForDpi() {
    for (int i = 0; i < 3; ++i) {
        m_slider[i].Rescale(gScaleFactor);
        if (m_pEdit[i]) scale_child_rect(m_pEdit[i]->m_hWnd, m_hWnd);
    }
    for (RECT& r : m_rcSwatch) r = Scaled(r, gScaleFactor);
    m_rcPreview = Scaled(m_rcPreview, gScaleFactor);
}

void CColorPanel::ShowNumber(int channel, int value) {
    if (!m_pEdit[channel]) return;
    // Setting the text can raise EN_CHANGE; the flag stops OnCommand from taking it for the user's
    // typing.
    m_bWriting = true;
    m_pEdit[channel]->SetWindowText(base::Format("%d", value));
    m_bWriting = false;
}

// Callers leave out the flag of the control the colour came from: typing does not rewrite the
// fields, and a slider release does not move the sliders again. The preview is invalidated in
// either case.
void CColorPanel::SetColor(COLORREF colour, int flags) {
    const int bytes[3] = {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
    if (flags & COLOR_MOVE_SLIDERS)
        for (int i = 0; i < 3; ++i) m_slider[i].SetPosByValue(bytes[i]);
    if (flags & COLOR_WRITE_EDITS)
        for (int i = 0; i < 3; ++i) ShowNumber(i, bytes[i]);
    m_clrCur = colour;
    if (m_hWnd) InvalidateRect(&m_rcPreview, FALSE);
    // Posted, so the owner reacts only after the panel has finished its own update.
    if (flags & COLOR_NOTIFY) ::PostMessage(GetParent(), WM_COLORPANEL_COLOR, (WPARAM)colour, 0);
}

// The wheel's region is made in Paint, so until the first full paint only the swatches respond.
bool CColorPanel::OnPicker(POINT pt) const {
    for (int i = 0; i < SwatchCount(); ++i)
        if (PtInRect(m_rcSwatch[i], pt)) return true;
    return m_rgnWheel && m_rgnWheel->Contains(pt.x, pt.y);
}

BOOL CColorPanel::OnCommand(WPARAM w, LPARAM l) {
    const int id = LOWORD(w);
    // Only a field that has the focus counts as edited by the user; changes made by the program
    // are ignored through m_bWriting or the focus test.
    if (HIWORD(w) == EN_CHANGE && !m_bWriting && id >= COLOR_EDIT_ID && id < COLOR_EDIT_ID + 3 &&
        m_pEdit[id - COLOR_EDIT_ID] && GetFocus() == m_pEdit[id - COLOR_EDIT_ID]->m_hWnd) {
        CEdit& e = *m_pEdit[id - COLOR_EDIT_ID];
        // Typing 300 turns the field into 255 at once, with the flag set so that the correction
        // does not come back as another edit.
        if (ReadField(e.m_hWnd) > 255) {
            m_bWriting = true;
            set_edit_number(e.m_hWnd, 255);
            m_bWriting = false;
        }
        long v[3];
        // All three fields are read again, an empty one counting as 0, so the colour always
        // matches what the fields show.
        for (int i = 0; i < 3; ++i) v[i] = ReadField(m_pEdit[i]->m_hWnd);
        if (v[0] <= 255 && v[1] <= 255 && v[2] <= 255) {
            m_clrCur = RGB((BYTE)v[0], (BYTE)v[1], (BYTE)v[2]);
            SetColor(m_clrCur, COLOR_MOVE_SLIDERS | COLOR_NOTIFY);
        }
    }
    return (BOOL)CWnd::WindowProc(WM_COMMAND, w, l);
}

bool CColorPanel::HasFieldFocus() const {
    const HWND focus = GetFocus();
    // The test for a null focus matters: a field without a window would otherwise match it.
    for (const auto& e : m_pEdit)
        if (focus && e && e->m_hWnd == focus) return true;
    return false;
}

BOOL CColorPanel::PreTranslateMessage(MSG* msg) {
    // Enter in a number field is reported to the owner with that field's control id, then
    // swallowed below like the other listed keys.
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN)
        for (int i = 0; i < 3; ++i)
            if (m_pEdit[i] && m_pEdit[i]->m_hWnd && msg->hwnd == m_pEdit[i]->m_hWnd)
                ::PostMessage(GetParent(), WM_COLORPANEL_ENTER, (WPARAM)(COLOR_EDIT_ID + i), 0);
    // Return, Escape and Space have the same code as a key and as a character, so one comparison
    // stops both forms.
    if (IsKeyMessage(msg->message) &&
        (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE || msg->wParam == VK_SPACE || msg->wParam == VK_F1))
        return TRUE;
    return CWnd::PreTranslateMessage(msg);
}

void CColorPanel::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    // A canvas of at least 1 x 1 keeps an empty client area from asking for a zero-sized bitmap.
    ui::MemCanvas mem(std::max(1, (int)c.right), std::max(1, (int)c.bottom));
    if (m_pBkImage && !m_pBkImage->IsEmpty()) {
        RECT dst = c;
        if (c.right > m_pBkImage->Width()) {
            dst.right += 1;
            dst.bottom += 1;
        }
        mem.DrawBitmap(*m_pBkImage, dst, RECT{0, 0, m_pBkImage->Width(), m_pBkImage->Height()});
    } else {
        mem.FillSolidRect(c, m_clrBk);
    }
    if (m_bFull) {
        if (m_pWheel && !m_pWheel->IsEmpty()) {
            const float f = gVar.nScaleLevel != 0 ? gScaleFactor : 1.0f;
            const RECT w{0, 0, (LONG)(m_pWheel->Width() * f), (LONG)(m_pWheel->Height() * f)};
            mem.DrawBitmap(*m_pWheel, w, RECT{0, 0, m_pWheel->Width(), m_pWheel->Height()});
            // Made from the rectangle just drawn and then kept, so clicks are tested against the
            // scaled wheel without rebuilding the rows on every paint.
            if (!m_rgnWheel) m_rgnWheel = make_ellipse_region(w);
        }
        for (int i = 0; i < COLOR_SWATCHES; ++i) mem.FillSolidRect(m_rcSwatch[i], kSwatchFull[i]);
    } else {
        for (int i = 0; i < COLOR_SWATCHES_COMPACT; ++i) {
            const LONG x = 73 + i * 33;
            // Storing the rectangle as it is drawn keeps OnPicker's hit areas in step with the
            // picture; these replace the positions from CreateControls.
            m_rcSwatch[i] = RECT{x, 31, x + 25, 56};
            mem.FillSolidRect(m_rcSwatch[i], kSwatchCompact[i]);
        }
    }
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrTxtColor);
    if (m_bFull) {
        mem.SelectFont(kit_font3());
        const char* labels[3] = {"R", "G", "B"};
        for (int i = 0; i < 3; ++i) {
            if (!m_slider[i].m_hWnd) continue;
            // Labels are placed from the slider's actual position, so they follow it after
            // scaling. A slider at x 142 has its label between 118 and 135.
            const RECT s = get_rect_in_parent(m_slider[i].m_hWnd, nullptr, m_hWnd);
            mem.DrawText(labels[i], RECT{s.left - 24, s.top - 3, s.left - 7, s.bottom + 3}, kLabelFormat);
        }
        if (gVar.ShowColorHEX) {
            mem.SelectFont(kit_font2());
            // Read as every "#" colour is: red, green, blue.
            mem.DrawText(base::Format("# %02X%02X%02X", GetRValue(m_clrCur), GetGValue(m_clrCur), GetBValue(m_clrCur)),
                         m_rcPreview, kHexFormat);
        }
    }
    if (gVar.UIDebug) mem.FrameRect(c, kDebugFrame);
    dc->BitBlt(0, 0, mem.Width(), mem.Height(), mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

// Fields report through WM_COMMAND and sliders through their two messages. Cases that end in break
// still go on to the base class.
LRESULT CColorPanel::WindowProc(UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
        case WM_HELP:
            return TRUE;
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC: {
            const int id = GetDlgCtrlID((HWND)l);
            if (id >= COLOR_EDIT_ID && id <= COLOR_EDIT_ID + 3) {
                HDC dc = (HDC)w;
                dc->SetTextColor(gVar.clrBtnTxtNr);
                dc->SetBkColor(gVar.clrEdit);
                // The caller uses the brush after this returns, so it has to be a member and not a
                // local.
                return (LRESULT)&m_brEdit;
            }
            break;
        }
        case WM_COMMAND:
            return OnCommand(w, l);
        case WM_LBUTTONDOWN: {
            ::SetFocus(m_hWnd);
            const POINT pt{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
            if (OnPicker(pt)) {
                // The colour as shown, blended edges included: read back from the drawn pixels.
                HDC dc = ::GetDC(m_hWnd);
                const COLORREF picked = dc ? dc->GetPixel(pt.x, pt.y) : CLR_INVALID;
                ::ReleaseDC(m_hWnd, dc);
                // A failed read leaves the colour unchanged and sends no notice.
                if (picked != CLR_INVALID) SetColor(picked, COLOR_MOVE_SLIDERS | COLOR_WRITE_EDITS | COLOR_NOTIFY);
            }
            break;
        }
        case WM_SLIDER_LIVE:
        case WM_SLIDER_DONE: {
            // For both slider messages l is the slider's control id and w its value; an id outside
            // the three channels is dropped.
            const int ch = (int)l - COLOR_SLIDER_ID;
            if (ch < 0 || ch > 2) return 0;
            ShowNumber(ch, (int)(INT_PTR)w);
            // While dragging, only the number follows. The current colour, the preview and the
            // owner's notice wait for the release, so the owner gets one colour per drag.
            if (msg == WM_SLIDER_DONE) {
                const COLORREF c =
                    RGB(m_slider[0].CurValue() & 0xFF, m_slider[1].CurValue() & 0xFF, m_slider[2].CurValue() & 0xFF);
                SetColor(c, COLOR_WRITE_EDITS | COLOR_NOTIFY);
            }
            return 0;
        }
        case WM_SETCURSOR: {
            POINT p;
            GetCursorPos(&p);
            ScreenToClient(&p);
            // The same test as for a click, so the hand appears exactly where a press would pick a
            // colour.
            if (OnPicker(p)) {
                SetCursor(LoadCursor(nullptr, IDC_HAND));
                return TRUE;
            }
            break;
        }
        default:
            break;
    }
    return CWnd::WindowProc(msg, w, l);
}
