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
    return dlg ? dlg->CDialog::PreTranslateMessage(msg) : FALSE;
}
