// The lighting and music page windows with the operations the shell calls on them: the keyboard
// lighting page CLedDlg, the side-light page CLedKBSideDlg and the music page CMusicDlg.
#pragma once

#include <memory>

#include "pages/lighting/led_dlg.h"
#include "pages/lighting/led_side_dlg.h"
#include "shell/hosted_page.h"

// The music page. Its bar timer runs on the page's own window.
class CMusicDlg : public CHostedPage<IMusicPage> {
public:
    // record: the keyboard's device record (its parameter block decides the bar timer).
    explicit CMusicDlg(ST_DEV* record = nullptr) : m_pDev(record) {}

    void StartMusic(int) override {}
    void StopForDevice() override {}
    void RestoreState() override {}
    void LoadModeNames() override {}
    void FillModeTree(ST_DEV*, const ST_DEVVAR*) override {}
    void Rescale() override {}
    void StartBarTimer() override;
    bool BarTimerRunning() const override { return m_bBarTimer; }
    void StopBarTimer() override;
    CWnd* KeyboardView() override { return nullptr; }

    ST_DEV* m_pDev;
    bool m_bBarTimer = false;
};

// The factories of gPageFactories: each page as a hidden child of host (null without a host).
std::unique_ptr<ILightPage> make_light_page(CWnd* host, ST_DEV* record);
std::unique_ptr<ISideLightPage> make_side_light_page(CWnd* host, ST_DEV* record);
std::unique_ptr<IMusicPage> make_music_page(CWnd* host, ST_DEV* record);
