// The skinned message box, its one-call functions and the skinned kind of the message service (see
// msg_dlg.h).
#include "controls/msg_dlg.h"

#include <algorithm>
#include <cstdarg>

#include "controls/key_filter.h"
#include "controls/kit_font.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/keytable.h"
#include "core/message_ids.h"
#include "core/ui_text.h"
#include "platform/base/clock.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "platform/ui/canvas.h"
#include "platform/ui/input.h"
#include "platform/ui/messages.h"

namespace {

// The previous key event of the capture step and the time of the previous press: program-wide, on
// the UI thread only, kept from box to box.
struct PrevKey {
    // A virtual key is a byte, so -1 matches none and the first event is never taken for a repeat.
    int vk = -1;
    int up = -1;
};
PrevKey gPrevKey;
DWORD gPrevPressTick = 0;

// The wrapped text's place at level 0: below the line under the close mark (row 36), clear of the
// box's sides.
constexpr int kWrapSide = 20;
constexpr int kWrapTop = 44;

// The box's picture taller by grow pixels: the rows above top and from bottom on as they are, the
// rows between stretched over the added height (the picture's plain middle).
std::unique_ptr<ui::Bitmap> grown_background(const ui::Bitmap& bk, int top, int bottom, int grow) {
    // Returns null when the band from top to bottom is empty or lies outside the picture; grow
    // must not be negative.
    const int w = bk.Width(), h = bk.Height();
    if (w <= 0 || top < 0 || bottom <= top || bottom > h) return nullptr;
    auto out = std::make_unique<ui::Bitmap>(w, h + grow);
    ui::ARGB* px = out->MutablePixels();
    const int mid = bottom - top;
    for (int y = 0; y < h + grow; ++y) {
        // For a band from 44 to 150 grown by 50, row 43 copies row 43, row 100 copies 44 + 56 *
        // 106 / 156 = 82, and row 200 copies row 150. The 64-bit product keeps the multiplication
        // from overflowing.
        const int sy = y < top              ? y
                       : y >= bottom + grow ? y - grow
                                            : top + (int)((int64_t)(y - top) * mid / (mid + grow));
        std::copy(bk.Row(sy), bk.Row(sy) + w, px + (size_t)y * w);
    }
    return out;
}

// Left edges counted from the left side of the edit. These offsets, the labels below and the box
// arrays in OnInitDialog and Paint share one order: Shift, Ctrl, Alt, Win.
constexpr int kCheckX[4] = {2, 83, 164, 245};
const char* const kCheckLabel[4] = {"Shift", "Ctrl", "Alt", "Win"};

// The modifier bit a key sets, 0 for another key.
BYTE ModifierBit(BYTE vk) {
    // The left keys use the low four bits and the right keys the same bits shifted up by four:
    // left Ctrl 0x01, right Ctrl 0x10. A code without a side counts as the left key.
    switch (vk) {
        case VK_SHIFT:
        case VK_LSHIFT:
            return 0x02;
        case VK_CONTROL:
        case VK_LCONTROL:
            return 0x01;
        case VK_MENU:
        case VK_LMENU:
            return 0x04;
        case VK_LWIN:
            return 0x08;
        case VK_RWIN:
            return 0x80;
        case VK_RSHIFT:
            return 0x20;
        case VK_RCONTROL:
            return 0x10;
        case VK_RMENU:
            return 0x40;
        default:
            return 0;
    }
}

// Only reads ap; the caller pairs va_start and va_end around the call.
std::string FormatCut(const char* format, va_list ap) {
    return base::TruncateUtf16Units(base::FormatV(format, ap), MSG_FMT_MAX);
}

}  // namespace

// Each group holds the left and right bit of one modifier, so both sides together count once:
// modify 0x11 with one key makes 2 parts, while 0x03 with two keys makes 4.
int key_combo_parts(DWORD combo) {
    const BYTE m = combo_modify(combo);
    int n = (combo_vk1(combo) ? 1 : 0) + (combo_vk2(combo) ? 1 : 0);
    for (BYTE group : {0x11, 0x22, 0x44, 0x88})
        if (m & group) ++n;
    return n;
}

// The names follow the order of the table, not of the bits: 0x21 gives "L-Ctrl + R-Shift",
// followed by the keys. An empty combination gives an empty string.
std::string key_combo_to_text_lr(BYTE modify, BYTE vk1, BYTE vk2) {
    static const struct {
        BYTE bit;
        const char* name;
    } kSided[] = {{0x01, "L-Ctrl"}, {0x04, "L-Alt"}, {0x02, "L-Shift"}, {0x08, "L-Win"},
                  {0x10, "R-Ctrl"}, {0x40, "R-Alt"}, {0x20, "R-Shift"}, {0x80, "R-Win"}};
    std::string out;
    auto add = [&out](const std::string& part) {
        if (!out.empty()) out += " + ";
        out += part;
    };
    for (const auto& s : kSided)
        if (modify & s.bit) add(s.name);
    if (vk1) add(vk_to_key_name(vk1));
    if (vk2) add(vk_to_key_name(vk2));
    return out;
}

// ---------------------------------------------------------------------------------------------

CMsgDlg::CMsgDlg(HWND parent) : CDialog(parent) {}

CMsgDlg::~CMsgDlg() {
    // The thread waits on m_boxEnded, a member of this object, so it has to be joined before the
    // members go.
    StopWaitThread();
    if (m_hWnd) DestroyWindow();
    if (m_hEditBrush) DeleteObject(m_hEditBrush);
}

// Signals first and joins second; the other way round the join would wait for the caller's event.
// It runs from both WM_DESTROY and the destructor, and the Joinable check makes the second run
// harmless.
void CMsgDlg::StopWaitThread() {
    m_boxEnded.Set();
    if (m_waitThread.Joinable()) m_waitThread.Join();
}

CPngBtn* CMsgDlg::CheckBoxOf(HWND h) {
    // The boxes exist only in the key mode. The test of h keeps a null handle from matching a box
    // that was never created.
    for (CPngBtn* b : {&m_chkShift, &m_chkCtrl, &m_chkAlt, &m_chkWin})
        if (h && b->m_hWnd == h) return b;
    return nullptr;
}

BOOL CMsgDlg::OnInitDialog() {
    ui::Bitmap bk = ui::LoadBitmapFile(szAppDir + "skins/msg_nr.png");
    if (bk.Width() <= 0) {
        // Without its picture the box has no size to lay itself out by, so it makes no controls
        // and closes through a posted message.
        PostMessage(WM_CLOSE, 0, 0);
        return TRUE;
    }
    m_pBkImage = std::make_unique<ui::Bitmap>(std::move(bk));
    SetWindowText(kMsgTopWindowTitle);

    const int w = m_pBkImage->Width(), h = m_pBkImage->Height();
    // cw and ch are the window's size at the scale level; w and h stay at level 0, because the
    // controls below are placed in the picture's own pixels and scaled afterwards.
    int cw = w, ch = h;
    if (gVar.nScaleLevel != 0) {
        cw = (int)(w * gScaleFactor);
        ch = (int)(h * gScaleFactor);
    }
    MoveWindow(0, 0, cw, ch, FALSE);

    const ui::Bitmap* img = m_pBkImage.get();
    NewSmallPngButton3(&m_btnClose, this, img, "exit_nr.png", "exit_ov.png", "exit_nr.png", FALSE, nullptr,
                       RECT{500, 10, 516, 26});
    const std::string ok = get_ui_text("tc_ok"), cancel = get_ui_text("tc_cancel");
    // The plain message has one centred button 120 wide. The other modes have two with a gap of
    // 10, together 250: for a picture 526 wide, OK runs from 138 to 258 and Cancel from 268 to
    // 388.
    if (m_nMode == MSG_MODE_MESSAGE) {
        NewSmallPngButton3(&m_btnOK, this, img, "button_nr.png", "button_nr.png", "button_nr.png", FALSE, ok.c_str(),
                           RECT{(w - 120) / 2, 156, (w - 120) / 2 + 120, 182});
    } else {
        const int left = (w - 250) / 2;
        NewSmallPngButton3(&m_btnOK, this, img, "button_nr.png", "button_nr.png", "button_nr.png", FALSE, ok.c_str(),
                           RECT{left, 156, left + 120, 182});
        NewSmallPngButton3(&m_btnCancel, this, img, "button_nr.png", "button_nr.png", "button_nr.png", FALSE,
                           cancel.c_str(), RECT{left + 130, 156, left + 250, 182});
    }
    m_rcText = RECT{0, 80, w, 105};
    m_rcWrap = RECT{kWrapSide, kWrapTop, w - kWrapSide, 150};
    // In these modes the prompt's row moves up and lines up with the edit, which takes the place
    // below it.
    if (m_nMode == MSG_MODE_INPUT || m_nMode == MSG_MODE_KEYS) {
        const int x = (w - 400) / 2;
        m_rcText = RECT{x, 53, x + 400, 77};
        m_edit.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_CENTER, RECT{x, 85, x + 400, 107}, m_hWnd,
                      MSG_EDIT_ID);
        if (HFONT f = kit_font2()) m_edit.SetFont(f, FALSE);
        if (m_nMaxLen > 0) m_edit.LimitText(m_nMaxLen);
        // In the key mode the text is written only by ShowCombo and OnCommand, never typed.
        if (m_nMode == MSG_MODE_KEYS) m_edit.SetReadOnly(TRUE);
        // Returned to the edit in WindowProc for its background, so it has to live until the
        // destructor deletes it.
        m_hEditBrush = CreateSolidBrush(gVar.clrEdit);
    }
    if (m_nMode == MSG_MODE_KEYS) {
        const int x = (w - 400) / 2;
        CPngBtn* boxes[4] = {&m_chkShift, &m_chkCtrl, &m_chkAlt, &m_chkWin};
        for (int i = 0; i < 4; ++i)
            NewSmallPngButton3(boxes[i], this, img, "Check_nr.png", "Check_nr.png", "Check_dn.png", TRUE, nullptr,
                               RECT{x + kCheckX[i], 117, x + kCheckX[i] + 11, 128});
    }
    // Runs once the controls exist; those the mode did not create have no handle and are passed
    // over. The text rectangles must be scaled here too, as the growth below is measured against
    // them.
    if (gVar.nScaleLevel != 0) {
        scale_rect(m_rcText);
        scale_rect(m_rcWrap);
        for (CWnd* c : std::initializer_list<CWnd*>{&m_btnClose, &m_btnOK, &m_btnCancel, &m_edit, &m_chkShift,
                                                    &m_chkCtrl, &m_chkAlt, &m_chkWin})
            if (c->m_hWnd) scale_child_rect(c->m_hWnd, m_hWnd);
        if (m_edit.m_hWnd) {
            make_ui_font(m_scaledFont);
            m_edit.SetFont(m_scaledFont.get(), FALSE);
        }
    }
    // A text longer than the rows between the line and the buttons grows the box down to it (the
    // buttons with the box's bottom), at most to the screen's height.
    const int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
    // Only what exceeds the wrap rectangle is added: at level 0 it is 106 high, so a text of 180
    // grows the box by 74 and one of 90 by nothing. The inner max keeps the upper limit from going
    // below 0 when the box is already higher than the screen.
    const int grow =
        std::clamp(WrappedTextHeight() - (int)(m_rcWrap.bottom - m_rcWrap.top), 0, std::max(0, screenH - ch));
    std::unique_ptr<ui::Bitmap> scaled;
    const ui::Bitmap* shown = m_pBkImage.get();
    // The picture is scaled before it is grown, so that its rows agree with the scaled m_rcWrap.
    // If scaling gives nothing, the unscaled picture stays in use.
    if (gVar.nScaleLevel != 0 && (scaled = scale_bitmap(shown, gScaleFactor))) shown = scaled.get();
    if (grow > 0) {
        m_pGrownBk = grown_background(*shown, (int)m_rcWrap.top, (int)m_rcWrap.bottom, grow);
        // When no grown picture can be made, the size, the wrap rectangle and the buttons stay as
        // they were, and Paint cuts the text to the room there is.
        if (m_pGrownBk) {
            shown = m_pGrownBk.get();
            ch += grow;
            m_rcWrap.bottom += grow;
            // The close button stays with the top edge; only the buttons below the text follow the
            // bottom.
            for (CPngBtn* b : {&m_btnOK, &m_btnCancel}) {
                if (!b->m_hWnd) continue;
                const RECT r = get_rect_in_parent(b->m_hWnd, nullptr, m_hWnd);
                ::MoveWindow(b->m_hWnd, r.left, r.top + grow, r.right - r.left, r.bottom - r.top, FALSE);
            }
        }
    }
    // Centred over the parent, on the screen.
    RECT base{0, 0, screenW, screenH};
    // Without an own parent the main window is used, and without that the whole screen. Only the
    // vertical position is held inside the screen.
    HWND parent = m_hParent ? m_hParent : ui::GetMainWindow();
    if (parent && IsWindow(parent)) ::GetWindowRect(parent, &base);
    const int x0 = base.left + ((base.right - base.left) - cw) / 2;
    const int y0 = std::clamp<int>(base.top + ((base.bottom - base.top) - ch) / 2, 0, std::max(0, screenH - ch));
    MoveWindow(x0, y0, cw, ch, FALSE);
    // The image's transparent corners are cut from the window: without a compositing desktop they
    // would show black.
    if (auto rgn = make_region_from_alpha(shown, 128)) ::SetWindowRgn(m_hWnd, &*rgn, FALSE);

    if (m_nMode == MSG_MODE_INPUT) ::SetFocus(m_edit.m_hWnd);
    // With a wait event the user gets no buttons: the box is ended by the event, through
    // WM_MSG_WAIT_DONE.
    if (m_hWaitEvent) {
        for (CPngBtn* b : {&m_btnOK, &m_btnCancel, &m_btnClose})
            if (b->m_hWnd) b->ShowWindow(SW_HIDE);
        // The thread gets plain copies of the pointers and the handle and does not touch the
        // dialog itself; it only posts, and EndDialog is called on the UI thread.
        base::Event* ended = &m_boxEnded;
        base::Event* wait = m_hWaitEvent;
        HWND self = m_hWnd;
        // The box's end comes first: once the box has ended, the event's next signal is left to
        // its other waiters.
        m_waitThread.Start(
            [ended, wait, self] {
                // The result's offset is the position in the list: 0 means the box ended and
                // nothing is posted, 1 means the caller's event fired.
                if (base::WaitForAny({ended, wait}, base::INFINITE) == base::WAIT_OBJECT_0 + 1)
                    ::PostMessage(self, WM_MSG_WAIT_DONE, 0, 0);
            },
            "msg_wait_thread");
    }
    return TRUE;
}

// Reached from the OK button, from IDOK and from the Enter key outside the key mode.
void CMsgDlg::OnOkPressed() {
    switch (m_nMode) {
        case MSG_MODE_INPUT:
            m_strResult = m_edit.m_hWnd ? m_edit.GetWindowText() : std::string();
            // An empty input ends the box as a cancel would, so callers never see IDOK with an
            // empty text.
            EndDialog(m_strResult.empty() ? IDCANCEL : IDOK);
            return;
        case MSG_MODE_KEYS: {
            // The check boxes alone decide the modifiers of the result, as the left-hand bits:
            // Ctrl and Shift ticked give 0x03.
            const BYTE modify = (m_chkCtrl.m_bChecked ? 0x01 : 0) | (m_chkShift.m_bChecked ? 0x02 : 0) |
                                (m_chkAlt.m_bChecked ? 0x04 : 0) | (m_chkWin.m_bChecked ? 0x08 : 0);
            m_dwKeyCombo = make_key_combo(modify, combo_vk1(m_dwKeyCombo), combo_vk2(m_dwKeyCombo));
            // More than three parts are refused and the box stays open; two modifiers with two
            // keys make 4.
            if (key_combo_parts(m_dwKeyCombo) > 3) return;
            EndDialog(IDOK);
            return;
        }
        default:
            EndDialog(IDOK);
    }
}

// Writes the combination into the edit and puts the caret behind it. The end is counted in UTF-16
// units, as the edit does, not in the bytes of the UTF-8 string.
void CMsgDlg::ShowCombo() {
    if (!m_edit.m_hWnd) return;
    m_edit.SetWindowText(
        key_combo_to_text_lr(combo_modify(m_dwKeyCombo), combo_vk1(m_dwKeyCombo), combo_vk2(m_dwKeyCombo)));
    m_edit.SetSel(-1, -1);
    const int end = (int)base::Utf16Length(m_edit.GetWindowText());
    m_edit.SetSel(end, end);
}

BOOL CMsgDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const HWND from = (HWND)lParam;
    // A non-zero lParam is the control that sent the command; without one, wParam carries a plain
    // command id, handled below.
    if (from) {
        if (from == m_btnClose.m_hWnd || from == m_btnCancel.m_hWnd) {
            EndDialog(IDCANCEL);
            return TRUE;
        }
        if (from == m_btnOK.m_hWnd) {
            OnOkPressed();
            return TRUE;
        }
        if (CPngBtn* box = CheckBoxOf(from)) {
            // The box is toggled here by hand. In the single-key mode, ticking a modifier drops
            // the captured keys and empties the edit; CaptureKey does the reverse and unticks the
            // boxes. Unticking leaves the keys alone.
            box->SetCheck(!box->m_bChecked);
            if (m_bSingleKey && box->m_bChecked) {
                m_dwKeyCombo = make_key_combo(combo_modify(m_dwKeyCombo), 0, 0);
                if (m_edit.m_hWnd) m_edit.SetWindowText("");
            }
            return TRUE;
        }
        return FALSE;
    }
    switch (LOWORD(wParam)) {
        case IDOK:
            OnOkPressed();
            return TRUE;
        case IDCANCEL:
            EndDialog(IDCANCEL);
            return TRUE;
    }
    return FALSE;
}

// Takes one key event, with upFlag 0 for a press, and returns 1 unless it repeats the previous
// event. Only presses change the combination; releases are just remembered.
LRESULT CMsgDlg::CaptureKey(BYTE vk, int upFlag) {
    // Auto-repeat sends the same press again and again, and this drops it. Pressing a key twice
    // still counts twice, because the release in between is stored in gPrevKey.
    if (gPrevKey.vk == vk && gPrevKey.up == upFlag) return 0;
    if (upFlag == 0) {
        // A combination that already has three parts is full, so the next press starts over from
        // empty.
        if (key_combo_parts(m_dwKeyCombo) >= 3)
            m_dwKeyCombo = 0;
        else if (is_modifier_vk(vk))
            return 1;  // modifiers come from the check boxes
        const DWORD now = base::GetTickCount();
        // A pause of a full second starts a new combination: 990 ms divides to 0 and adds to the
        // current one, 1000 ms gives 1 and clears it. The unsigned difference stays right when the
        // tick count wraps: from 0xFFFFFFF0 to 5 is 21 ms.
        if ((DWORD)(now - gPrevPressTick) / 1000 >= 1) m_dwKeyCombo = 0;
        gPrevPressTick = now;
        if (m_bSingleKey) m_dwKeyCombo = 0;
        BYTE modify = combo_modify(m_dwKeyCombo), vk1 = combo_vk1(m_dwKeyCombo), vk2 = combo_vk2(m_dwKeyCombo);
        if (BYTE bit = ModifierBit(vk)) {
            modify |= bit;
        } else if (vk != vk1 && vk != vk2) {
            if (!vk1)
                vk1 = vk;
            else if (!vk2)
                vk2 = vk;
        }
        m_dwKeyCombo = make_key_combo(modify, vk1, vk2);
        ShowCombo();
        if (m_bSingleKey)
            for (CPngBtn* b : {&m_chkShift, &m_chkCtrl, &m_chkAlt, &m_chkWin})
                if (b->m_hWnd) b->SetCheck(FALSE);
    }
    gPrevKey = PrevKey{vk, upFlag};
    return 1;
}

BOOL CMsgDlg::PreTranslateMessage(MSG* msg) {
    const UINT m = msg->message;
    if (m != WM_KEYDOWN && m != WM_KEYUP && m != WM_SYSKEYDOWN && m != WM_SYSKEYUP) return FALSE;
    // The key mode consumes each key message, so Enter and Escape are captured like other keys
    // instead of acting on the box.
    if (m_nMode == MSG_MODE_KEYS) {
        BYTE vk = (BYTE)msg->wParam;
        const bool extended = msg->lParam & (1 << 24);
        // Windows reports both Ctrl keys, and both Alt keys, under one code; the extended-key bit
        // marks the right one.
        if (vk == VK_CONTROL && extended) vk = VK_RCONTROL;
        if (vk == VK_MENU && extended) vk = VK_RMENU;
        // Shift has no extended bit, so the scan code in bits 16 to 23 decides. Bit 20 is its
        // 0x10: the right key's 0x36 has it, the left key's 0x2A does not.
        if (vk == VK_SHIFT && (msg->lParam & (1 << 20))) vk = VK_RSHIFT;
        const int up = (m == WM_KEYUP || m == WM_SYSKEYUP) ? 0x80 : 0;
        ::SendMessage(m_hWnd, WM_MSG_CAPTURE_KEY, vk, up);
        return TRUE;
    }
    if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) {
        switch (msg->wParam) {
            case VK_RETURN:
                OnOkPressed();
                return TRUE;
            case VK_ESCAPE:
            case VK_SPACE:
            case VK_F1:
                return TRUE;
        }
    }
    return FALSE;
}

// Returns 0 when no wrapping is needed: for an empty text, in the modes with an edit, or when the
// text fits on one line. The width test and the wrap flags have to agree with those in Paint, or
// the box would grow for a text that is then drawn differently.
int CMsgDlg::WrappedTextHeight() const {
    if (m_strText.empty() || m_nMode == MSG_MODE_INPUT || m_nMode == MSG_MODE_KEYS) return 0;
    ui::MemCanvas m(1, 1);
    m.SelectFont(kit_font2());
    RECT one = m_rcText;
    m.DrawText(m_strText, &one, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    if (one.right - one.left <= m_rcWrap.right - m_rcWrap.left) return 0;
    RECT need = m_rcWrap;
    m.DrawText(m_strText, &need, DT_WORDBREAK | DT_CENTER | DT_NOPREFIX | DT_CALCRECT);
    return (int)(need.bottom - need.top);
}

void CMsgDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    ui::MemCanvas mem(std::max(1, (int)c.right), std::max(1, (int)c.bottom));
    // The grown picture already has the window's size and is copied as it is; the original is
    // stretched to the client area.
    if (m_pGrownBk)
        mem.DrawBitmap(*m_pGrownBk, 0, 0);
    else if (m_pBkImage)
        mem.DrawBitmap(*m_pBkImage, c, RECT{0, 0, m_pBkImage->Width(), m_pBkImage->Height()}, ui::Interp::Smooth);
    mem.SelectFont(kit_font2());
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrTxtColor);
    const UINT line = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;
    if (!m_strText.empty()) {
        // One line in its row when it fits clear of the sides; a longer text (a list of files, a
        // long sentence in another language) wraps over the rows below the line, centred there.
        RECT one = m_rcText;
        mem.DrawText(m_strText, &one, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
        // A box with an edit keeps its prompt on one line, cut with an ellipsis if need be, as the
        // rows below are taken.
        if (m_edit.m_hWnd || one.right - one.left <= m_rcWrap.right - m_rcWrap.left) {
            mem.DrawText(m_strText, m_rcText, line | (m_edit.m_hWnd ? DT_LEFT : DT_CENTER));
        } else {
            const UINT wrap = DT_WORDBREAK | DT_CENTER | DT_NOPREFIX;
            RECT need = m_rcWrap;
            mem.DrawText(m_strText, &need, wrap | DT_CALCRECT);
            const LONG room = m_rcWrap.bottom - m_rcWrap.top;
            // The height is limited to the room, then centred in it: a text of 40 in a room of 106
            // starting at 44 begins at 77. A text that is still too tall fills the room and ends
            // in an ellipsis.
            const LONG h = std::min<LONG>(need.bottom - need.top, room);
            const LONG top = m_rcWrap.top + (room - h) / 2;
            mem.DrawText(m_strText, RECT{m_rcWrap.left, top, m_rcWrap.right, top + h}, wrap | DT_END_ELLIPSIS);
        }
    }
    if (m_nMode == MSG_MODE_KEYS) {
        CPngBtn* boxes[4] = {&m_chkShift, &m_chkCtrl, &m_chkAlt, &m_chkWin};
        for (int i = 0; i < 4; ++i) {
            if (!boxes[i]->m_hWnd) continue;
            // The labels are placed from the boxes' real positions, so they follow the scaling
            // done in OnInitDialog.
            RECT r = get_rect_in_parent(boxes[i]->m_hWnd, nullptr, m_hWnd);
            mem.DrawText(kCheckLabel[i], RECT{r.right + 5, r.top - 3, r.right + 80, r.bottom + 3}, line | DT_LEFT);
        }
    }
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CMsgDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
        case WM_HELP:
            return TRUE;
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC:
            // A read-only edit (mode 4) asks with the static message.
            if ((HWND)lParam == m_edit.m_hWnd && m_hEditBrush) {
                HDC dc = (HDC)wParam;
                dc->SetTextColor(gVar.clrTxtColor);
                dc->SetBkColor(gVar.clrEdit);
                return (LRESULT)m_hEditBrush;
            }
            break;
        case WM_LBUTTONDOWN:
            // Makes the system treat a press on the box's background as one on a title bar, so the
            // box can be dragged.
            PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, lParam);
            return 0;
        case WM_MSG_CAPTURE_KEY:
            return CaptureKey((BYTE)wParam, (int)lParam);
        case WM_MSG_WAIT_DONE:
            EndDialog(IDCANCEL);
            return 0;
        case WM_DESTROY:
            // Stops the thread while the window is going, so that it does not post to a handle
            // that no longer exists; the base class then handles the message as usual.
            StopWaitThread();
            break;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------

INT_PTR show_msg(const std::string& text, base::Event* waitEvent, HWND parent) {
    // The box lives on the stack and DoModal blocks until it ends, so waitEvent has to stay valid
    // for the length of this call.
    CMsgDlg dlg(parent);
    dlg.m_nMode = MSG_MODE_MESSAGE;
    dlg.m_strText = text;
    dlg.m_hWaitEvent = waitEvent;
    return dlg.DoModal();
}

INT_PTR show_msg_text(const char16_t* text, HWND parent) {
    // A null text shows an empty box.
    return show_msg(text ? base::Utf16ToUtf8(text) : std::string(), nullptr, parent);
}

INT_PTR show_msg_fmt(HWND parent, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = FormatCut(format, ap);
    va_end(ap);
    return show_msg(text, nullptr, parent);
}

int input_text(HWND parent, const std::string& prompt, int maxLen, std::string& out) {
    CMsgDlg dlg(parent);
    dlg.m_nMode = MSG_MODE_INPUT;
    dlg.m_strText = prompt;
    dlg.m_nMaxLen = maxLen;
    // out is written only on success; after a cancel it keeps its old content.
    if (dlg.DoModal() != IDOK || dlg.m_strResult.empty()) return 0;
    out = dlg.m_strResult;
    return 1;
}

int input_text_buf(HWND parent, const std::string& prompt, int bufLen, char16_t* out) {
    // bufLen counts char16_t units, not bytes, and serves both as the edit's limit and as the size
    // of the field written.
    if (!out || bufLen <= 0) return 0;
    std::string text;
    if (!input_text(parent, prompt, bufLen, text)) return 0;
    base::Utf8ToUtf16Field(text, out, (size_t)bufLen);
    return 1;
}

bool confirm_msg(HWND parent, const std::string& text) {
    CMsgDlg dlg(parent);
    dlg.m_nMode = MSG_MODE_CONFIRM;
    dlg.m_strText = text;
    return dlg.DoModal() == IDOK;
}

int info_box_fmt(HWND, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = FormatCut(format, ap);
    va_end(ap);
    // Goes through the message service instead of opening a CMsgDlg itself, so the registered sink
    // has its say in how it is shown.
    return base::ShowMessage(text, "Info", MB_OK | MB_ICONINFORMATION);
}

void register_skinned_message_box() {
    base::SetSkinnedMessageSink([](const base::MessageRequest& r) -> int {
        auto show = [&r]() -> LRESULT {
            // The low four bits of the type hold the button set: MB_OKCANCEL with the information
            // icon is 0x41, which leaves 1. Each other set gets the box with the single OK button.
            if ((r.type & 0xF) == MB_OKCANCEL) return confirm_msg(r.owner, r.text) ? IDOK : IDCANCEL;
            return show_msg(r.text, r.waitEvent, r.owner) == IDOK ? IDOK : IDCANCEL;
        };
        // The service may be called from another thread, while the box needs the UI thread.
        // IDCANCEL is the fallback result handed to RunOnUiThread.
        return (int)ui::RunOnUiThread(show, IDCANCEL);
    });
}

void unregister_skinned_message_box() { base::SetSkinnedMessageSink(nullptr); }
