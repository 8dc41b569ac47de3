// The key filter several windows share in their pre-translation: Enter, Esc, Space and F1 never
// reach the pages and controls of those windows, so no dialog key ends or clicks anything by
// accident. Only key messages are looked at: a notice whose wParam happens to hold one of those
// numbers passes.
#pragma once

#include "platform/ui/messages.h"

// True for a WM_KEYDOWN or WM_KEYUP of Enter (13), Esc (27), Space (32) or F1 (112).
bool is_filtered_dialog_key(const MSG* msg);
