// The account and sharing page windows of the main window with the operations the shell calls on
// them: the account page CHomeDlg and the shared-macro page CShareDlg.
#pragma once

#include <array>
#include <memory>

#include "shell/hosted_page.h"

class CHomeDlg : public CHostedPage<IHomePage> {
public:
    // The page's profile list is not loaded until the page has queried it.
    bool ProfilesLoaded() const override { return false; }
    void RefreshTexts() override {}
    void ClearProfileList() override { m_szProfileList.fill(0); }
    // The page queries no account service, so its list stays empty and not loaded.
    void QueryProfiles() override {}

    std::array<char, HOME_PROFILE_LIST_SIZE> m_szProfileList{};
};

// The page has no row buttons to caption.
class CShareDlg : public CHostedPage<ISharePage> {
public:
    bool ProfilesLoaded() const override { return false; }
    void ResetRowCaptions() override {}
};

// The factories of gPageFactories: each page as a hidden child of host (null without a host).
std::unique_ptr<IHomePage> make_home_page(CWnd* host, ST_DEV* record);
std::unique_ptr<ISharePage> make_share_page(CWnd* host, ST_DEV* record);
