#include "controls/key_filter.h"

#include "platform/ui/input.h"

bool is_filtered_dialog_key(const MSG* msg) {
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_KEYUP)) return false;
    switch (msg->wParam) {
        case VK_RETURN:
        case VK_ESCAPE:
        case VK_SPACE:
        case VK_F1:
            return true;
    }
    return false;
}
