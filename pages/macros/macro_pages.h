// The macro library page CMacroDlg of the main window with the operations the shell calls on it.
#pragma once

#include <memory>

#include "pages/macros/macro_dlg.h"
#include "shell/hosted_page.h"

// The factory of gPageFactories: the page as a hidden child of host (null without a host).
std::unique_ptr<IMacroPage> make_macro_page(CWnd* host, ST_DEV* record);
