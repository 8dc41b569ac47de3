// The welcome page (main page 6): covers the whole main window while no device is current, with
// welcome.png, a text and a row of dots that grows by one every half second while the page is
// shown, and its own minimise and exit buttons. A left-button press elsewhere drags the main
// window. UI thread only.
#pragma once

#include <functional>
#include <memory>

#include "controls/png_btn.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/canvas.h"
#include "platform/ui/dialog.h"

constexpr int WELCOME_DOTS_MAX = 10;
constexpr UINT kWelcomeDotsPeriodMs = 500;
constexpr RECT kWelcomeMinRect{1115, 15, 1133, 33};
constexpr RECT kWelcomeExitRect{1153, 15, 1171, 33};

class CWelcomDlg : public CDialog {
public:
    CWelcomDlg();
    ~CWelcomDlg() override;

    // Creates the page as a hidden child of parent at rc (the whole window) and initialises it.
    BOOL Create(HWND parent, const RECT& rc);
    // on starts the dots timer unless it runs; off stops it when it runs.
    void EnableDots(BOOL on);

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    CPngBtn m_btnMin;
    CPngBtn m_btnExit;
    RECT m_rcText{};            // (0, 130, page width, 154); the dots go in the 20 rows below it
    int m_nDots = 1;            // 1 to 10
    UINT_PTR m_nDotsTimer = 0;  // 0 when stopped
    int m_nDotsWidth = 0;       // the longest row of dots, measured once
    // The picture under the dots' part as painted (the dots' timer repaints from it), and where.
    std::unique_ptr<ui::Bitmap> m_pDotsGround;
    RECT m_rcDotsGround{};
    // The dots' part with 1 .. 10 dots over that ground, each drawn at its first tick and kept
    // with the ground: a tick then only copies one to the window.
    std::unique_ptr<ui::MemCanvas> m_dotsFrames[WELCOME_DOTS_MAX];
    RECT m_rcPage{};
    // welcome.png while a paint needs it (decoded for every paint but the dots' own), null when
    // missing.
    std::unique_ptr<ui::Bitmap> m_pImage;

    // What the buttons do; by default the main window's exit sequence and its minimising.
    std::function<void()> m_onExit;
    std::function<void()> m_onMinimise;

private:
    bool m_bImageLoaded = false;  // m_pImage is welcome.png as read (or null: the file is missing)
    void LoadImage();
    void ReleaseImage();
    void DropDotsFrames();
    void OnPaint();
    RECT DotsRect();
    void OnTimer(UINT_PTR id);
};
