// The key, mouse and macro page windows with the operations the shell calls on them: the keyboard
// key page CKeyDlg, the mouse page CKeyMSDlg with its DPI, lighting and system sub-pages, and the
// macro library page CMacroDlg of the main window.
#pragma once

#include <memory>

#include "pages/keys/key_dlg.h"
#include "pages/keys/key_ms_dlg.h"
#include "pages/keys/macro_dlg.h"
#include "shell/hosted_page.h"

// The factories of gPageFactories: each page as a hidden child of host (null without a host).
std::unique_ptr<IKeyPage> make_key_page(CWnd* host, ST_DEV* record);
std::unique_ptr<IMouseKeyPage> make_mouse_key_page(CWnd* host, ST_DEV* record);
std::unique_ptr<IMacroPage> make_macro_page(CWnd* host, ST_DEV* record);
