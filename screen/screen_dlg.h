// The screen page window of a keyboard with a screen, CScreenDlg, with the operations the shell
// calls on it.
#pragma once

#include <memory>

#include "shell/hosted_page.h"

class CScreenDlg : public CHostedPage<IScreenPage> {
public:
    // The page has no buttons or labels of its own to caption.
    void UpdateTexts() override {}
    void LoadDefaultGif() override {}
};

// The factory of gPageFactories: the page as a hidden child of host (null without a host).
std::unique_ptr<IScreenPage> make_screen_page(CWnd* host, ST_DEV* record);
