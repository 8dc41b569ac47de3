// The lighting sub-page of the mouse page: the mouse's lighting mode, its brightness, speed and
// direction, and up to seven colours (swatches) whose count the mode may let the user change.
// Every change is written into the current profile's row of the mode at once and requested with
// change code 2. There is no preview.
#pragma once

#include <memory>

#include "controls/color_btn.h"
#include "controls/color_panel.h"
#include "controls/combo_btn.h"
#include "controls/png_btn.h"
#include "controls/slider_bar.h"
#include "pages/mouse/mouse_sub_page.h"

constexpr int LEDMS_LIGHT_SLIDER_ID = 0x801;
constexpr int LEDMS_SPEED_SLIDER_ID = 0x802;
constexpr int LEDMS_SWATCHES = 8;
// Modes the chooser lists at most (the tc_ms_led1..10 texts).
constexpr int LEDMS_MAX_MODES = 10;
// The "up" and "down" direction values of a row.
constexpr BYTE LEDMS_DIR_UP = 3;
constexpr BYTE LEDMS_DIR_DOWN = 4;

class CLedMSDlg : public CMouseSubPage {
public:
    BOOL OnInitDialog() override;

    // The chooser's mode names again from the UI texts (after a language change).
    void FillModeList();
    void Rescale();
    // Shows the controls of mode a with the current profile's row. Nothing without a current
    // profile or for a of 26 or more; a mode without a descriptor (24, 25) shows no control.
    void ShowMode(int a);
    // Nothing without a profile or window, or for a mode above 25.
    void LoadFromProfile(const ST_PROFILE* profile);
    // The chooser's mode and that mode's row (brightness, speed, direction, seven colours) into the
    // profile (none: the current one; nothing without one). The colour count is not written here.
    void SaveToProfile(ST_PROFILE* profile = nullptr) const;
    // The first selected swatch, -1 for none.
    int SelectedSwatch() const;
    // The mode the chooser shows, -1 without a selection.
    int CurMode() const { return m_cmbMode.m_nCurSel >= 0 ? m_cmbMode.m_nValue : -1; }

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    CColorPanel m_panel;
    CMSliderBar m_sldLight, m_sldSpeed;
    CPngBtn m_lblLight, m_lblSpeed;
    CComboBtn m_cmbMode;
    CColorBtnDlg m_swatch[LEDMS_SWATCHES];
    CPngBtn m_btnAdd, m_btnSub;
    CPngBtn m_btnUp, m_btnDown;
    std::unique_ptr<ui::Bitmap> m_pThumb;

protected:
    void PaintOver(ui::MemCanvas& mem) override;

private:
    void LoadSkins();
    // The listed modes in order (descriptor defined, named by a UI text), LedMask's ones left out.
    int ListedModes(int* modes) const;
    // Swatch i shows when i is below count (never the eighth: a row holds seven colours); the
    // selection stays on a visible swatch or moves to swatch 0.
    void ShowSwatches(int count);
    void SetDirection(bool up);
    void ChangeColourCount(int delta);
    void OnSwatchClick(int index, bool wasNotSelected);
    void OnColor(COLORREF colour);
    void OnSlider(int id, int value, bool released);
    void Commit();
};
