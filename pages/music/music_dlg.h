// The music page CMusicDlg of a keyboard's settings window: switches music lighting on and off
// for every device, picks the music mode and sets brightness, sensitivity, smoothing, rhythm,
// colourful and the fixed colour, all straight into gSetting, which the music thread reads each
// cycle. Keyboards that ask for it (and those without RGB lighting) show the band meter.
#pragma once

#include <memory>
#include <string>

#include "controls/color_panel.h"
#include "controls/png_btn.h"
#include "controls/slider_bar.h"
#include "controls/tree_ctrl_ex.h"
#include "pages/music/peak_meter.h"
#include "shell/hosted_page.h"

constexpr UINT IDC_MUSIC_TREE = 2433;
constexpr UINT IDC_MUSIC_BRIGHT = 2049;
constexpr UINT IDC_MUSIC_SENS = 2050;
constexpr UINT IDC_MUSIC_FRAMES = 2051;
constexpr int MUSIC_MODE_COUNT = 10;

// The gain of a sensitivity index: 0.5 + 0.1 x index.
inline double music_gain(int index) { return 0.5 + 0.1 * index; }

class CMusicDlg : public CHostedPage<IMusicPage> {
public:
    // record: the keyboard's device record; host: the settings window (without one, the window
    // the page is made in).
    explicit CMusicDlg(ST_DEV* record = nullptr, CWnd* host = nullptr) : m_pHost(host), m_pDev(record) {}
    ~CMusicDlg() override;

    void StartMusic(int on) override;
    void StopForDevice() override;
    void RestoreState() override;
    void LoadModeNames() override;
    void FillModeTree(ST_DEV* record, const ST_DEVVAR* params) override;
    void Rescale() override;
    // Also lets go of the page's background (made again at the next paint).
    void ReleasePictures() override;
    void StartBarTimer() override;
    bool BarTimerRunning() const override { return m_bBarTimer; }
    void StopBarTimer() override;
    CWnd* KeyboardView() override { return m_pMeter.get(); }
    CPngBtn* MusicSwitch() override { return &m_btnSwitch; }

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    void CreateControls();
    void CreatePeakMeter(const RECT& rc);
    void ShowGainSliders();
    // Timer 1511: the keyboard picture shows the colours the music thread made for this keyboard.
    void ShowMusicColours();
    bool NoRgb() const;

    CWnd* m_pHost;
    ST_DEV* m_pDev;
    CTreeCtrlEx m_tree;
    CPngBtn m_chkRhythm;
    CMSliderBar m_sliderSens, m_sliderFrames, m_sliderBright;
    CPngBtn m_lblSens, m_lblFrames, m_lblBright;
    CPngBtn m_btnSwitch;
    CPngBtn m_chkColorful;
    const ui::Bitmap* m_pThumb = nullptr;     // slider.png, the skin list's
    const ui::Bitmap* m_pAudioBar = nullptr;  // audio_bar.png, the skin list's
    std::unique_ptr<CColorPanel> m_pPanel;
    std::unique_ptr<CPeakMeterCtrl> m_pMeter;
    std::unique_ptr<IKbPicture> m_pKbPicture;  // the live view of keyboards without the meter
    std::string m_strModes[MUSIC_MODE_COUNT];
    bool m_bBarTimer = false;
    std::unique_ptr<ui::Bitmap> m_pBkg;      // music_nr.png cut at the page
    const ui::Bitmap* m_pHostBkg = nullptr;  // the host's background when the controls were made
    RECT m_rcPanel{};                        // the colour panel's part of the background
    RECT m_rcTree{};                         // the mode list's part of it
    bool m_bBkgReleased = false;             // the background is let go until the next paint
    RECT m_rcSwitch{};
    // The painted parts' places (design pixels until Rescale scales them): the sliders', the
    // swatch's and the checks' rectangles the labels are placed by, and the masking line's y.
    RECT m_rcBright{}, m_rcSwatch{}, m_rcRhythm{}, m_rcSens{}, m_rcFrames{}, m_rcColourful{};
    int m_nMaskTop = 0;
    float m_fScale = 1.0f;  // the factor Rescale applied

private:
    void Paint();
    // The page's own background: music_nr.png's page, masked where asked (over the host's
    // background without the picture).
    ui::Bitmap OwnBackground() const;
    // After ReleasePictures: the background again, for the page and the controls drawing from it.
    void RestoreBackground();
    void OnSlider(UINT id, int value, bool done);
    void OnColor(COLORREF color);
    void OnButton(HWND from);
};
