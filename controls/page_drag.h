// The background click of the pages that live inside a settings window or the macro page: it
// drags the main window. UI thread only.
#pragma once

#include "platform/ui/window.h"

// The left-button handler of a page's background: closes an open popup menu and posts
// WM_NCLBUTTONDOWN with HTCAPTION and the click point (screen coordinates, x in the low word) to
// the parent of the page's parent (the main window for a page of a settings window); a page
// without a window two levels up only closes the menu.
void drag_main_window(CWnd* page, LPARAM pos);
