// The system sub-page of the mouse page: the device settings the mouse keeps (report rate,
// lift-off distance, debounce time; change code 2) and the desktop pointer settings the profile
// carries (pointer speed, enhanced precision, wheel lines or a page at a time, double-click time;
// change code 8). Which controls exist follows the definition and the sensor table.
#pragma once

#include <memory>

#include "controls/combo_btn.h"
#include "controls/png_btn.h"
#include "controls/slider_bar.h"
#include "pages/mouse/mouse_sub_page.h"

constexpr int SYS_SPEED_SLIDER_ID = 2049;
constexpr int SYS_WHEEL_SLIDER_ID = 2050;
constexpr int SYS_DBLCLICK_SLIDER_ID = 2051;
constexpr int SYS_DEBOUNCE_SLIDER_ID = 2052;
// The lift-off slider's id; 2052 when the page has no debounce slider.
constexpr int SYS_LOD_SLIDER_ID = 2053;

class CSysDlg : public CMouseSubPage {
public:
    BOOL OnInitDialog() override;

    // Shows a profile; values the device reports (SyncMask) are written into it first. Nothing
    // without a profile or a window.
    void ProfileToUI(ST_PROFILE* profile);
    // The controls into the profile (none: the current one; nothing without one). The pointer
    // trails are never written.
    void UIToProfile(ST_PROFILE* profile = nullptr) const;
    void ScaleLayout();

    bool HasDebounceSlider() const { return m_sldDebounce.m_hWnd != nullptr; }
    bool HasLodSlider() const { return m_sldLod.m_hWnd != nullptr; }
    bool HasLodChooser() const { return m_cmbLod.m_hWnd != nullptr; }

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    CComboBtn m_cmbRate;
    CComboBtn m_cmbLod;
    CMSliderBar m_sldSpeed, m_sldWheel, m_sldDblClick, m_sldDebounce, m_sldLod;
    CPngBtn m_chkPrecision, m_chkOnePage;
    CPngBtn m_lblSpeed, m_lblWheel, m_lblDebounce, m_lblLod;
    std::unique_ptr<ui::Bitmap> m_pThumb;
    int m_nLodSteps = 0;       // the sensor's lift-off steps (ShowLOD's low byte)
    int m_nDebounceSteps = 0;  // the definition's debounce steps

protected:
    void PaintOver(ui::MemCanvas& mem) override;

private:
    void LoadSkins();
    bool MakeSlider(CMSliderBar& s, const RECT& rc, int id, const int* values, int count);
    void MakeLabel(CPngBtn& label, const RECT& rc);
    void SetLabel(CPngBtn& label, const std::string& text);
    std::string DebounceText(int index) const;
    std::string LodText(int index) const;
    void OnSlider(int id, int value, bool released);
};
