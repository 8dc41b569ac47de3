// The key filter the dialog pages share in their PreTranslateMessage: a key-down or key-up of
// Enter, Esc, Space or F1 is swallowed, so none of them closes, presses or asks for help in a page;
// every other message, the system-key messages included, goes to the dialog's default translation.
#pragma once

#include "platform/ui/dialog.h"

// TRUE (taken) for the four keys; otherwise what the dialog's default translation answers.
BOOL dialog_page_key_filter(CDialog* dlg, MSG* msg);

// A key-down or key-up message, plain or system (characters are not).
bool is_key_message(UINT msg);
// Shift, Ctrl, Alt or Win, either side or neither.
bool is_modifier_vk(int vk);
