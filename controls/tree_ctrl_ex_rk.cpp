// The macro editor's list of recorded actions (see tree_ctrl_ex_rk.h).
#include "controls/tree_ctrl_ex_rk.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

#include "controls/key_filter.h"
#include "controls/skin_cache.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/keytable.h"
#include "core/macro.h"
#include "core/message_ids.h"
#include "core/ui_text.h"
#include "platform/base/text.h"
#include "platform/ui/canvas.h"
#include "platform/ui/input.h"

namespace {

constexpr COLORREF kLine = RGB(0x32, 0x32, 0x32);
// Pixel sizes at normal scale. kBoxRight is the distance from the row's right edge to the delay
// box's right edge. The box takes clicks over kHitBoxH, a little less than the kBoxH it is drawn
// with; both are centred on the row.
constexpr int kBoxW = 60, kBoxH = 25, kHitBoxH = 22, kBoxRight = 90;
constexpr int kEditLeft = 125, kEditRight = 205, kEditH = 22;
constexpr int kMarkX = 70, kNameGap = 25;
constexpr size_t kCommitChars = 100;

// Scales a length only when a scale level is set, and cuts the fraction: at a factor of 1.25, 25
// becomes 31.
int S(int v) { return gVar.nScaleLevel ? (int)(v * gScaleFactor) : v; }

std::unique_ptr<ui::Bitmap> LoadOther(const char* name) {
    ui::Bitmap b = shared_skin_bitmap(szAppDir + "skins/other/" + name);
    // An image that did not load has zero width and becomes null, which drawing accepts as nothing
    // to draw.
    return b.Width() > 0 ? std::make_unique<ui::Bitmap>(std::move(b)) : nullptr;
}

// The forwarded button messages and their lParam code (0 press, 0x80 release).
bool RecordedButton(const MSG& m, LPARAM* code) {
    // A side button adds its number from the high word of wParam, so the first one gives 1 on
    // press and 0x81 on release. For other messages the code is left untouched.
    switch (m.message) {
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            *code = 0;
            return true;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
            *code = 0x80;
            return true;
        case WM_XBUTTONDOWN:
            *code = HIWORD(m.wParam);
            return true;
        case WM_XBUTTONUP:
            *code = HIWORD(m.wParam) + 0x80;
            return true;
        default:
            return false;
    }
}

std::string RowName(const ST_TREEITEM& r) {
    std::string name = vk_to_key_name((unsigned)r.key);
    // Codes from the wheel-up code on carry an amount in data2, which follows the name; lower
    // codes use that value only as the press or release state.
    if (r.key >= MACRO_CODE_WHEEL_UP) return name + "   " + std::to_string(rk_value(r.data2));
    return name;
}

}  // namespace

// The edit is a child window of this tree, so it goes first, while the tree's other members are
// still there for messages sent during its destruction.
CTreeCtrlExRk::~CTreeCtrlExRk() { m_pEdit.reset(); }

BOOL CTreeCtrlExRk::CreateCtrl(DWORD style, const RECT& rect, HWND parent, UINT id) {
    m_pKeyUp = LoadOther("mac_keyup.png");
    m_pKeyDn = LoadOther("mac_keydn.png");
    m_pKbIcon = LoadOther("kbico.png");
    m_pMsIcon = LoadOther("msico.png");
    m_nDefaultX = 10;
    m_nShiftX = 5;
    // The font comes after this call because SetFont needs an existing window. The base class owns
    // the font, and OpenEdit hands the same one to the edit.
    if (!CTreeCtrlEx::CreateCtrl(style, rect, parent, id)) return FALSE;
    m_ownFont = std::make_unique<ui::Font>(14, 500, "MS Shell Dlg");
    m_hFolderFont = m_hItemFont = m_ownFont.get();
    SetFont(m_hItemFont, FALSE);
    return TRUE;
}

void CTreeCtrlExRk::DrawItems(HDC dc, const RECT& client) {
    const int cw = client.right;
    const HTREEITEM sel = GetSelectedItem();
    dc->SetBkMode(TRANSPARENT);
    dc->SelectFont(m_hItemFont);
    const std::string delayLabel = get_ui_text("tc_macro_msg22"), msLabel = get_ui_text("tc_msg38");
    for (HTREEITEM h = GetFirstVisibleItem(); h; h = GetNextVisibleItem(h)) {
        // The text rectangle is used for its indented left edge; bands, line and delay box are
        // placed from the client width instead.
        RECT r;
        if (!GetItemRect(h, &r, TRUE)) continue;
        // The next visible item may lie below the window, so the walk ends at the first row that
        // starts past the client area.
        if (r.top >= client.bottom) break;
        const ST_TREEITEM* rec = FindRecord(h);
        if (!rec) continue;
        const int midY = (r.top + r.bottom) / 2;
        dc->Line(15, r.bottom - 1, cw - 15, r.bottom - 1, kLine);
        if (h == sel) {
            // A selection colour whose RGB part is zero means no band, whatever its alpha. The
            // band stops at bottom - 2, so it does not cover the separator drawn at bottom - 1.
            if (m_clrSel & 0x00FFFFFF) dc->FillRectArgb(RECT{0, r.top, cw, r.bottom - 2}, m_clrSel);
        } else if (h == m_hHover && m_bHoverHighlight) {
            dc->FillRectArgb(RECT{0, r.top, cw, r.bottom - 2}, m_clrHover);
        }
        // On the band the icons take the selected text's colour, as the text does.
        auto drawCentred = [&](const ui::Bitmap* b, int x) {
            if (!b) return 0;
            const int w = S(b->Width()), hh = S(b->Height());
            // Declared outside the condition because b may point into it until DrawBitmap is done.
            // If tinting yields nothing, the plain image is drawn.
            std::unique_ptr<ui::Bitmap> onBand;
            if (h == sel &&
                (onBand = tinted_bitmap(
                     b, m_clrTextSel, RGB(ui::ArgbR(m_clrSel), ui::ArgbG(m_clrSel), ui::ArgbB(m_clrSel)), SIZE{w, hh})))
                b = onBand.get();
            // Adding the full height to the computed top keeps odd sizes exact: with midY 50 and
            // height 25 the image runs from 38 to 63.
            dc->DrawBitmap(*b, RECT{x, midY - hh / 2, x + w, midY - hh / 2 + hh}, RECT{0, 0, b->Width(), b->Height()});
            return w;
        };
        const int left = r.left + m_nShiftX;
        drawCentred(rec->key < RK_FIRST_MOUSE_CODE ? m_pKbIcon.get() : m_pMsIcon.get(), left);
        const int markX = left + S(kMarkX);
        // Any nonzero value picks the down mark, so a wheel or move row with an amount shows it
        // too. The returned width places the name; a missing mark gives 0 and the name moves left.
        const int markW = drawCentred(rk_value(rec->data2) ? m_pKeyDn.get() : m_pKeyUp.get(), markX);

        dc->SetTextColor(h == sel ? m_clrTextSel : m_clrText);
        dc->DrawText(RowName(*rec), RECT{markX + markW + S(kNameGap), r.top, cw, r.bottom},
                     DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        const int bw = S(kBoxW), bh = S(kBoxH);
        // Unscaled, with a client width of 400, the box runs from 250 to 310. OnItemDblClk repeats
        // this horizontal calculation, so change both together.
        const RECT box{cw - S(kBoxRight) - bw, midY - bh / 2, cw - S(kBoxRight), midY - bh / 2 + bh};
        dc->DrawText(std::to_string(rk_row_delay(*rec)), box, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
        dc->DrawRoundRect(box, 5, ui::ArgbFromColorref(kLine), 1);
        dc->DrawText(delayLabel, RECT{box.left - 150, r.top, box.left - 15, r.bottom},
                     DT_RIGHT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        dc->DrawText(msLabel, RECT{box.right + 15, r.top, cw, r.bottom},
                     DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
}

int CTreeCtrlExRk::OnItemDblClk(HTREEITEM item) {
    if (!item) return 1;
    // An edit still open is cancelled, not committed: typed text that was not confirmed with
    // Return is lost.
    CloseEdit();
    ST_TREEITEM* rec = FindRecord(item);
    RECT row;
    if (!rec || !GetItemRect(item, &row, FALSE)) return 1;
    POINT pt;
    ::GetCursorPos(&pt);
    ScreenToClient(&pt);
    if (pt.x < row.left || pt.x >= row.right || pt.y < row.top || pt.y >= row.bottom) return 1;
    const int midY = (row.top + row.bottom) / 2;
    const int bw = S(kBoxW), bh = S(kHitBoxH);
    const RECT box{row.right - S(kBoxRight) - bw, midY - bh / 2, row.right - S(kBoxRight), midY - bh / 2 + bh};
    // The edit is inset by two pixels on each side to leave the drawn frame visible. Right of the
    // box, or just above or below it, a double click opens nothing.
    if (pt.x >= box.left && pt.x < box.right && pt.y >= box.top && pt.y < box.bottom) {
        OpenEdit(rec, RK_EDIT_DELAY, RECT{box.left + 2, box.top, box.right - 2, box.bottom});
    } else if (pt.x < box.left) {
        int kind = RK_EDIT_KEY;
        if (rec->key == MACRO_CODE_WHEEL_UP || rec->key == MACRO_CODE_WHEEL_DOWN) kind = RK_EDIT_COUNT;
        if (rec->key == MACRO_CODE_MOVE_X || rec->key == MACRO_CODE_MOVE_Y) kind = RK_EDIT_AMOUNT;
        OpenEdit(rec, kind,
                 RECT{row.left + kEditLeft, midY - kEditH / 2, row.left + kEditRight, midY - kEditH / 2 + kEditH});
    }
    return 1;
}

void CTreeCtrlExRk::OpenEdit(ST_TREEITEM* rec, int kind, const RECT& rc) {
    // The edit must be multiline, since only such edits honour the formatting rectangle set below.
    DWORD style = WS_CHILD | WS_VISIBLE | WS_BORDER | ES_MULTILINE | ES_WANTRETURN | ES_AUTOHSCROLL;
    // A movement amount may be negative, so it does not get ES_NUMBER, which would refuse the
    // minus sign.
    if (kind == RK_EDIT_DELAY || kind == RK_EDIT_COUNT) style |= ES_NUMBER;
    auto edit = std::make_unique<CEdit>();
    // The members are set only at the end, so a failed creation leaves no half-open edit behind.
    if (!edit->Create(style, rc, m_hWnd, 0)) return;
    edit->LimitText(RK_EDIT_CHARS);
    edit->SetFont(m_hItemFont, FALSE);
    // A key edit takes each key's own virtual key: no input method in between.
    if (kind == RK_EDIT_KEY) edit->EnableInputMethod(false);
    std::string text;
    switch (kind) {
        case RK_EDIT_KEY:
            text = vk_to_key_name((unsigned)rec->key);
            break;
        case RK_EDIT_DELAY:
            text = std::to_string(rk_row_delay(*rec));
            break;
        case RK_EDIT_COUNT:
            text = std::to_string((unsigned)(uint16_t)rk_value(rec->data2));
            break;
        default:
            text = std::to_string(rk_value(rec->data2));
            break;
    }
    // One line of text in the vertical middle of the field.
    RECT fmt;
    edit->GetClientRect(&fmt);
    ui::MemCanvas m(1, 1);
    m.SelectFont(m_hItemFont);
    const TEXTMETRIC tm = m.GetTextMetrics();
    // Half the spare height goes above and below: a 20-pixel field with a 14-pixel font gives 3. A
    // font taller than the field gives 0, never an inverted rectangle.
    const int d = std::max(0, (int)(fmt.bottom - fmt.top - tm.tmHeight - tm.tmExternalLeading) / 2);
    fmt.top += d;
    fmt.bottom -= d;
    edit->SetRectNP(fmt);
    ::SetWindowText(edit->m_hWnd, text);
    edit->SetSel(0, -1);
    m_pEdit = std::move(edit);
    m_nEditKind = kind;
    m_pEditItem = rec;
    ::SetFocus(m_pEdit->m_hWnd);
}

void CTreeCtrlExRk::CloseEdit() {
    if (!m_pEdit) return;
    // The pointer is moved out before the window is destroyed, so messages arriving during
    // destruction, such as a focus change, find no open edit and cannot close it twice.
    std::unique_ptr<CEdit> e = std::move(m_pEdit);
    m_pEditItem = nullptr;
    e.reset();
    Invalidate(FALSE);
}

void CTreeCtrlExRk::OnRecordRemoving(ST_TREEITEM* record) {
    // The edit writes through its record: it goes with its row, cancelled.
    if (m_pEdit && m_pEditItem == record) CloseEdit();
}

// Turns typed digits into a value within the kind's range. Empty text, a lone minus, any other
// character or zero returns false and leaves *value unset, so the row keeps what it had.
bool CTreeCtrlExRk::EditValue(int kind, const std::string& text, int* value) {
    std::string t = text.substr(0, std::min(text.size(), kCommitChars));
    size_t i = 0;
    const bool negative = !t.empty() && t[0] == '-';
    if (negative) ++i;
    if (i >= t.size()) return false;
    int64_t n = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        // Adding stops once the number passes INT_MAX, which keeps it far inside 64 bits, while
        // later characters are still checked.
        if (n <= (int64_t)INT_MAX) n = n * 10 + (t[i] - '0');
    }
    if (negative) n = -n;
    if (n == 0) return false;
    // Out-of-range input is clamped, not refused: a delay of 99999 becomes 65535, and an amount of
    // -200 becomes -127.
    int lo = -127, hi = 127;
    if (kind == RK_EDIT_DELAY) lo = 1, hi = 65535;
    if (kind == RK_EDIT_COUNT) lo = 1, hi = 127;
    *value = (int)std::clamp<int64_t>(n, lo, hi);
    return true;
}

// Needs an open edit. The edit closes whether or not the text was accepted. The notice is posted
// and carries the record's address, so the row may be gone when it arrives; LiveRecord can check
// that.
void CTreeCtrlExRk::Commit() {
    ST_TREEITEM* rec = m_pEditItem;
    const int kind = m_nEditKind;
    int v = 0;
    const std::string typed = ::GetWindowText(m_pEdit->m_hWnd);
    // A kept delay above the edit's limit left as it was shown stays whole.
    const bool keptDelay = rec && kind == RK_EDIT_DELAY && rec->data3 > 0xFFFF && typed == std::to_string(rec->data3);
    // Without the keptDelay test, pressing Return on an untouched 70000 would clamp it to 65535
    // and clear data3.
    if (rec && !keptDelay && EditValue(kind, typed, &v)) {
        if (kind == RK_EDIT_DELAY) {
            // data2 packs delay and value together, so each branch passes the half that was not
            // edited back in unchanged.
            rec->data2 = rk_data2(v, rk_value(rec->data2));
            rec->data3 = 0;  // the edited delay is the row's own
        } else {
            rec->data2 = rk_data2(rk_delay(rec->data2), v);
        }
        ::PostMessage(GetParent(), WM_TREE_ITEM_EDITED, (WPARAM)rec, (LPARAM)kind);
    }
    CloseEdit();
}

// TRUE consumes the message. A key edit consumes every key message, so no character is typed into
// it; the other kinds consume only the Return press, which would otherwise insert a line break.
BOOL CTreeCtrlExRk::EditKey(MSG* msg) {
    const UINT m = msg->message;
    const bool press = m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
    if (m_nEditKind != RK_EDIT_KEY) {
        if (press && msg->wParam == VK_RETURN) {
            Commit();
            return TRUE;
        }
        return FALSE;  // the edit's own typing
    }
    if (!press) return TRUE;
    const WPARAM vk = msg->wParam;
    // Return ends a key edit, so it cannot itself be chosen as the key. Nothing needs saving here,
    // as each earlier press was already stored.
    if (vk == VK_RETURN) {
        CloseEdit();
        return TRUE;
    }
    // Codes from 240 up are the mouse events of a macro, never keys; with the input method off no
    // key arrives as VK_PROCESSKEY, and one that did names no key.
    if (vk >= (WPARAM)RK_FIRST_MOUSE_CODE || vk == VK_PROCESSKEY || !m_pEditItem) return TRUE;
    // Only the key changes; delay and press state in data2 stay. A mouse button row given a key is
    // drawn with the keyboard icon from then on.
    m_pEditItem->key = (int32_t)vk;
    ::SetWindowText(m_pEdit->m_hWnd, vk_to_key_name((unsigned)vk));
    m_pEdit->SetSel(0xFFFF, 0xFFFF);
    ::PostMessage(GetParent(), WM_TREE_ITEM_EDITED, (WPARAM)m_pEditItem, (LPARAM)RK_EDIT_KEY);
    Invalidate(FALSE);
    return TRUE;
}

LRESULT CTreeCtrlExRk::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CTLCOLOREDIT && m_pEdit && (HWND)lParam == m_pEdit->m_hWnd) {
        HDC dc = (HDC)wParam;
        dc->SetTextColor(gVar.clrTxtColor);
        dc->SetBkColor(gVar.clrEdit);
        m_brEdit.color = gVar.clrEdit;
        // The brush is a member because the edit uses it after this call has returned.
        return (LRESULT)&m_brEdit;
    }
    return CTreeCtrlEx::WindowProc(msg, wParam, lParam);
}

BOOL CTreeCtrlExRk::PreTranslateMessage(MSG* msg) {
    // The result is returned directly, because the base class would swallow the key messages and
    // the edit would receive no typing.
    if (m_pEdit && msg->hwnd == m_pEdit->m_hWnd && is_key_message(msg->message)) return EditKey(msg);
    LPARAM code = 0;
    // While recording, a button message is both posted to the parent and passed on, so the click
    // still has its normal effect. A right release, for example, posts WM_RBUTTONUP with 0x80.
    if (m_bRecording && RecordedButton(*msg, &code))
        ::PostMessage(GetParent(), WM_TREE_RECORD_MOUSE, (WPARAM)msg->message, code);
    return CTreeCtrlEx::PreTranslateMessage(msg);
}
