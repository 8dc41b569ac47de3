// The account and sharing page windows of the main window with the operations the shell calls on
// them: the account page CHomeDlg and the shared-macro page CShareDlg.
#pragma once

#include <memory>

#include "shell/hosted_page.h"

class CHomeDlg : public CHostedPage<IAccountPage> {
public:
    // The page's profile list is not loaded until the page has queried it.
    bool ProfilesLoaded() const override { return false; }
};

class CShareDlg : public CHostedPage<IAccountPage> {
public:
    bool ProfilesLoaded() const override { return false; }
};

// The factories of gPageFactories: each page as a hidden child of host (null without a host).
std::unique_ptr<IAccountPage> make_home_page(CWnd* host, ST_DEV* record);
std::unique_ptr<IAccountPage> make_share_page(CWnd* host, ST_DEV* record);
