// The keyboard key page CKeyDlg with the operations the shell calls on it.
#pragma once

#include <memory>

#include "pages/keys/key_dlg.h"
#include "shell/hosted_page.h"

// The factory of gPageFactories: the page as a hidden child of host (null without a host).
std::unique_ptr<IKeyPage> make_key_page(CWnd* host, ST_DEV* record);
