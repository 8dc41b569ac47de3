/*
 * Turns mouse, keyboard and button messages into a pressed look and a BN_CLICKED command to the
 * parent. WindowProc takes the messages and Press changes pushed_ and invalidates; a later
 * WM_PAINT has Paint collect the state for DrawItem. Mouse and Space presses have their own flags,
 * tracking_ and spaceDown_, so that ending one by lost capture or lost focus clears the look
 * without a click.
 */
#include "platform/ui/button.h"

#include "platform/ui/canvas.h"
#include "platform/ui/input.h"

BOOL CButton::Create(const std::string& caption, DWORD style, const RECT& rect, HWND parent, UINT id) {
    if (!CreateEx(0, caption, style, rect, parent, id, CS_DBLCLKS)) return FALSE;
    PreSubclassWindow();
    return TRUE;
}

UINT CButton::GetState() const {
    UINT s = pushed_ ? BST_PUSHED : 0;
    if (m_hWnd && ::GetFocus() == m_hWnd) s |= BST_FOCUS;
    return s;
}

void CButton::SetState(BOOL pushed) { Press(pushed != FALSE); }

void CButton::Press(bool down) {
    // Each mouse move during a press calls this, so an unchanged state must return here or the
    // button would repaint on every move.
    if (pushed_ == down) return;
    pushed_ = down;
    Invalidate(FALSE);
}

void CButton::DrawItem(DRAWITEMSTRUCT* dis) {
    if ((GetWindowStyle(m_hWnd) & BS_TYPEMASK) == BS_OWNERDRAW) {
        HWND parent = GetParent();
        if (parent) ::SendMessage(parent, WM_DRAWITEM, (WPARAM)dis->CtlID, (LPARAM)dis);
        return;
    }
    // A plain face: a darker fill while pressed, a frame and the caption centred.
    HDC dc = dis->hDC;
    const RECT& r = dis->rcItem;
    dc->FillSolidRect(r, (dis->itemState & ODS_SELECTED) ? RGB(40, 40, 44) : RGB(60, 60, 64));
    dc->FrameRect(r, RGB(90, 90, 96));
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor((dis->itemState & ODS_DISABLED) ? RGB(120, 120, 120) : RGB(225, 227, 232));
    dc->DrawText(GetWindowText(), r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
}

void CButton::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    DRAWITEMSTRUCT dis;
    dis.CtlID = (UINT)GetDlgCtrlID(m_hWnd);
    dis.hwndItem = m_hWnd;
    dis.hDC = dc;
    GetClientRect(&dis.rcItem);
    if (pushed_) dis.itemState |= ODS_SELECTED;
    if (!IsWindowEnabled(m_hWnd)) dis.itemState |= ODS_DISABLED;
    if (::GetFocus() == m_hWnd) dis.itemState |= ODS_FOCUS;
    DrawItem(&dis);
    EndPaint(m_hWnd, &ps);
}

LRESULT CButton::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            tracking_ = true;
            SetCapture(m_hWnd);
            if (::GetFocus() != m_hWnd) ::SetFocus(m_hWnd);
            Press(true);
            return 0;
        case WM_MOUSEMOVE:
            if (tracking_) {
                RECT c;
                GetClientRect(&c);
                Press(PtInRect(c, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}));
            }
            break;
        case WM_LBUTTONUP: {
            if (!tracking_) return 0;
            tracking_ = false;
            // Read before Press(false) clears it: pushed_ is still true only if the pointer was
            // last seen inside. tracking_ is already false, so a WM_CAPTURECHANGED caused by
            // ReleaseCapture finds nothing to cancel.
            const bool click = pushed_;
            Press(false);
            if (GetCapture() == m_hWnd) ReleaseCapture();
            // The parent may destroy the button while it handles the command, so no member is
            // touched after the send.
            if (click && IsWindow(m_hWnd)) {
                HWND parent = GetParent();
                if (parent)
                    ::SendMessage(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(m_hWnd), BN_CLICKED), (LPARAM)m_hWnd);
            }
            return 0;
        }
        case WM_CAPTURECHANGED:
            if (tracking_ && (HWND)lParam != m_hWnd) {
                tracking_ = false;
                Press(false);
            }
            break;
        case WM_KEYDOWN:
            // Space is ignored while the mouse holds the button, so one press cannot end as two
            // clicks. Key repeat only sets the same state again.
            if (wParam == VK_SPACE && !tracking_) {
                spaceDown_ = true;
                Press(true);
                return 0;
            }
            break;
        case WM_KEYUP:
            if (wParam == VK_SPACE && spaceDown_) {
                spaceDown_ = false;
                Press(false);
                HWND parent = GetParent();
                if (parent)
                    ::SendMessage(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(m_hWnd), BN_CLICKED), (LPARAM)m_hWnd);
                return 0;
            }
            break;
        case WM_KILLFOCUS:
            // The key release would go to another window, so the press ends here without a
            // command.
            if (spaceDown_) {
                spaceDown_ = false;
                Press(false);
            }
            Invalidate(FALSE);
            break;
        case WM_SETFOCUS:
        case WM_ENABLE:
        case WM_SETTEXT: {
            // The base class handles the change first, so the repaint is requested after it.
            LRESULT r = CWnd::WindowProc(msg, wParam, lParam);
            Invalidate(FALSE);
            return r;
        }
        case BM_GETSTATE:
            return GetState();
        case BM_SETSTATE:
            Press(wParam != 0);
            return 0;
        case BM_CLICK: {
            HWND parent = GetParent();
            // A click by message never shows the pressed look, and a disabled button ignores it.
            if (parent && IsWindowEnabled(m_hWnd))
                ::SendMessage(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(m_hWnd), BN_CLICKED), (LPARAM)m_hWnd);
            return 0;
        }
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}
