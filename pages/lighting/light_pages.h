// The lighting and music page windows with the operations the shell calls on them: the keyboard
// lighting page CLedDlg, the side-light page CLedKBSideDlg and the music page CMusicDlg.
#pragma once

#include <memory>

#include "pages/lighting/music_dlg.h"
#include "shell/hosted_page.h"

class CLedDlg : public CHostedPage<ILightPage> {
public:
    void LoadFromProfile(const ST_PROFILE*) override {}
    void SaveToProfile(ST_PROFILE*) override {}
    void OnKeyPress(UINT vk, UINT flag) override {
        if (m_pKbPicture) m_pKbPicture->OnKeyPress(vk, flag);
    }
    IKbPicture* KbPicture() override { return m_pKbPicture.get(); }

    std::unique_ptr<IKbPicture> m_pKbPicture;  // the page's keyboard picture, none until made
};

class CLedKBSideDlg : public CHostedPage<ISideLightPage> {
public:
    // host: the settings window, whose current profile the page shows.
    explicit CLedKBSideDlg(CWnd* host = nullptr) : m_pHost(host) {}

    void LoadFromProfile(const ST_PROFILE*) override {}
    void SaveToProfile(ST_PROFILE*) override {}
    void OnKeyPress(UINT vk, UINT flag) override {
        if (m_pKbPicture) m_pKbPicture->OnKeyPress(vk, flag);
    }
    IKbPicture* KbPicture() override { return m_pKbPicture.get(); }
    // The page has no effect tree of its own.
    CTreeCtrlEx* EffectTree() override { return nullptr; }
    void ShowSideEffect(int index) override;

    CWnd* m_pHost;
    std::unique_ptr<IKbPicture> m_pKbPicture;  // the page's keyboard picture, none until made
    int m_nShownEffect = -1;                   // the side-light effect shown, -1 before the first
};

// The factories of gPageFactories: each page as a hidden child of host (null without a host).
std::unique_ptr<ILightPage> make_light_page(CWnd* host, ST_DEV* record);
std::unique_ptr<ISideLightPage> make_side_light_page(CWnd* host, ST_DEV* record);
std::unique_ptr<IMusicPage> make_music_page(CWnd* host, ST_DEV* record);
