// The dialog pages' key filter (see key_filter.h).
#include "controls/key_filter.h"

#include "platform/ui/input.h"

BOOL dialog_page_key_filter(CDialog* dlg, MSG* msg) {
    if (!msg) return FALSE;
    if (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) {
        switch (msg->wParam) {
            case VK_RETURN:
            case VK_ESCAPE:
            case VK_SPACE:
            case VK_F1:
                return TRUE;
        }
    }
    // The qualified call bypasses virtual dispatch. A page calls this filter from its own
    // PreTranslateMessage, so a virtual call would come back here without end.
    return dlg ? dlg->CDialog::PreTranslateMessage(msg) : FALSE;
}

bool is_key_message(UINT msg) {
    return msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP;
}

bool is_modifier_vk(int vk) {
    // Windows has neutral codes for Shift, Ctrl and Alt beside the left and right ones, but only
    // sided codes for Win.
    switch (vk) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_LSHIFT:
        case VK_RSHIFT:
        case VK_LCONTROL:
        case VK_RCONTROL:
        case VK_LMENU:
        case VK_RMENU:
        case VK_LWIN:
        case VK_RWIN:
            return true;
        default:
            return false;
    }
}
