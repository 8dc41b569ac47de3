// The main dialog: for now a plain window with the title and an exit mark, the paths that end it
// (the exit sequence, the session's end, a second instance's show request) and its teardown.
// Later parts plug their threads and windows into the exit through AddExitStep.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/base/sync.h"
#include "platform/ui/dialog.h"

// A second instance asks the first to show itself.
constexpr UINT WM_SHOWDRV = WM_USER + 312;
// The tray menu's items.
constexpr UINT ID_TRAY_SHOW = 0x6000;
constexpr UINT ID_TRAY_EXIT = 0x6001;
// Runs OnExit at the top level after the nested modal loops have ended.
constexpr UINT WM_QUILL_EXIT_DEFERRED = WM_APP + 0x101;

// The steps of the exit sequence that other parts fill, in the order they run.
enum class ExitStep {
    StopWorkers,             // end a box the apply worker waits on (done here), signal the worker's exit
    JoinThreads,             // join the apply worker, the music and the capture threads; delete the audio client
    SaveStores,              // stores other than the preferences and the account (mac.dct)
    RestoreLighting,         // normal lighting of the current device when music lighting was on
    StopDeviceThreads,       // stop and join every device's reader threads
    DestroySettingsWindows,  // save each device's profiles and destroy its settings window
};

class CQuillDlg : public CDialog {
public:
    CQuillDlg();
    ~CQuillDlg() override;

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL DestroyWindow() override;

    // The exit sequence (tray exit, exit button, session end, update hand-over, automation quit).
    // Started inside a nested modal loop, it ends every loop above the main dialog's first and runs
    // at the top level.
    void OnExit();
    // WM_QUERYENDSESSION: the default answer, and when it is TRUE the exit sequence.
    LRESULT OnQueryEndSession();
    void OnShowDrv();

    void AddExitStep(ExitStep step, std::function<void()> fn);

    int m_bCanShow = 1;
    int m_bExiting = 0;
    std::unique_ptr<base::Event> m_hApplyDone;

private:
    void Paint();
    RECT ExitMarkRect() const;
    std::vector<std::pair<ExitStep, std::function<void()>>> exitSteps_;
    bool exitPending_ = false;
};

extern CQuillDlg* g_pMainDlg;
