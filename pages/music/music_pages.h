// The music page CMusicDlg with the operations the shell calls on it.
#pragma once

#include <memory>

#include "pages/music/music_dlg.h"
#include "shell/hosted_page.h"

// The factory of gPageFactories: the page as a hidden child of host (null without a host).
std::unique_ptr<IMusicPage> make_music_page(CWnd* host, ST_DEV* record);
