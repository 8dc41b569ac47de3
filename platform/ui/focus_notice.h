// Notices of the desktop focus: the presenter reports when a top-level window of the program loses
// the keyboard focus to another window (a click into another application, or into another window of
// the program). Windows that must react to it although they are not that window (a pop-up menu of
// its owner) watch for it. UI thread only.
#pragma once

#include <functional>

#include "platform/ui/ui_types.h"

namespace ui {

// fn runs for every later notice, with the top-level window that lost the focus. Returns an id for
// RemoveFocusLostWatcher (never 0). Watchers run in the order they were added; one may remove
// itself or others while it runs.
int AddFocusLostWatcher(std::function<void(HWND top)> fn);
void RemoveFocusLostWatcher(int id);
// The desktop took the keyboard focus from top. Called by the presenters (and tests).
void NotifyFocusLost(HWND top);

}  // namespace ui
