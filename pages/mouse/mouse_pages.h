// The mouse page CKeyMSDlg with its DPI, lighting and system sub-pages, and the operations the shell
// calls on it.
#pragma once

#include <memory>

#include "pages/mouse/key_ms_dlg.h"
#include "shell/hosted_page.h"

// The factory of gPageFactories: the page as a hidden child of host (null without a host).
std::unique_ptr<IMouseKeyPage> make_mouse_key_page(CWnd* host, ST_DEV* record);
