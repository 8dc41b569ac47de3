// The input method's side of the window layer: the text being composed (pre-edit), which the
// presenter reports and the focused edit shows at its caret, and the switch through which a window
// turns composition off (masked and key-capture fields take plain characters only).
#pragma once

#include <string>

#include "platform/ui/ui_types.h"

// The composition changed (wParam 0, lParam 0): the focused window reads it with ui::GetPreedit.
constexpr UINT WM_IME_STARTCOMPOSITION = 0x010D;
constexpr UINT WM_IME_ENDCOMPOSITION = 0x010E;
constexpr UINT WM_IME_COMPOSITION = 0x010F;

namespace ui {

// The presenter's report of the text being composed (empty when none) with the cursor inside it
// (UTF-8 bytes); the focus window gets WM_IME_COMPOSITION. Committed text arrives separately, as
// InjectText. UI thread.
void InjectPreedit(const std::string& utf8, int cursorBytes);
// The current composition as last reported.
std::string GetPreedit(int* cursorBytes = nullptr);

// Composition on or off for hwnd while it has the focus, with the caret at caret (client
// coordinates of hwnd) for the candidate window. Off: no pre-edit, each key gives its own character.
// The edit control calls it on focus and caret moves.
void SetInputMethodState(HWND hwnd, bool on, const RECT& caret);

}  // namespace ui
