// The lighting page windows with the operations the shell calls on them: the keyboard lighting page
// CLedDlg and the side-light page CLedKBSideDlg.
#pragma once

#include <memory>

#include "pages/lighting/led_dlg.h"
#include "pages/lighting/led_side_dlg.h"
#include "shell/hosted_page.h"

// The factories of gPageFactories: each page as a hidden child of host (null without a host).
std::unique_ptr<ILightPage> make_light_page(CWnd* host, ST_DEV* record);
std::unique_ptr<ISideLightPage> make_side_light_page(CWnd* host, ST_DEV* record);
