// The side-light page CLedKBSideDlg of a keyboard's settings window: the list of the side light's
// effects, its brightness and speed sliders, the option check and the colour panel, with the
// keyboard picture as decoration (no preview runs here). Every change goes into the side-light
// rows of the settings window's current profile at once and is sent with ApplyNow; the save button
// always writes with the progress bar. UI thread only.
#pragma once

#include <memory>

#include "controls/color_btn.h"
#include "controls/color_panel.h"
#include "controls/png_btn.h"
#include "controls/slider_bar.h"
#include "controls/tree_ctrl_ex.h"
#include "shell/hosted_page.h"

class CSettingKBDlg;

constexpr UINT IDC_SIDE_EFFECT_TREE = 2442;
constexpr int SIDE_SPEED_STEPS = 5;  // the side light's speed steps, whatever the keyboard's list says

class CLedKBSideDlg : public CHostedPage<ISideLightPage> {
public:
    // host: the settings window, whose current profile the page shows.
    explicit CLedKBSideDlg(CWnd* host = nullptr) : m_pHost(host) {}
    ~CLedKBSideDlg() override;

    void SetPageArea(const RECT& area, const ui::Bitmap* background) override;
    void SetUIText() override;
    void ScaleLayout() override;
    // Out of view the keyboard picture keeps neither its composed images nor the pictures it is
    // made from (taken again at the next paint).
    void ReleasePictures() override {
        if (m_pKbPicture) m_pKbPicture->ReleaseBackground();
    }
    // The settings window shows the profile's side effect through ShowSideEffect.
    void LoadFromProfile(const ST_PROFILE*) override {}
    // The controls into sideLed[nSideLedIndex] of the current profile (the argument is not used).
    void SaveToProfile(ST_PROFILE* profile) override;
    // No preview runs on this page.
    void OnKeyPress(UINT, UINT) override {}
    IKbPicture* KbPicture() override { return m_pKbPicture.get(); }
    CTreeCtrlEx* EffectTree() override { return m_tree.m_hWnd ? &m_tree : nullptr; }
    void ShowSideEffect(int index) override;

    // ---- the page's operations ----
    void OnEffectSelected(HTREEITEM item);
    void OnSliderMoving(int id, int value);
    void OnSliderReleased(int id, int value);
    void OnColorPicked(COLORREF color);
    void OnOptionClicked();
    void OnSave();

    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    CSettingKBDlg* Host() const;
    ST_PROFILE* CurProfile() const;

    CWnd* m_pHost;
    int m_nShownEffect = -1;  // the side-light effect shown, -1 before the first
    CTreeCtrlEx m_tree;
    std::unique_ptr<IKbPicture> m_pKbPicture;
    CMSliderBar m_sliderLight, m_sliderSpeed;
    CPngBtn m_lblLight, m_lblSpeed;
    CPngBtn m_chkOption;
    CColorPanel m_panel;
    CColorBtnDlg m_btnColor;
    CPngBtn m_btnSave;
    RECT m_rcTitle{270, 4, 550, 26};

private:
    void InitControls();
    void FillList();
    void Paint();

    bool m_bControls = false;
    std::unique_ptr<ui::Bitmap> m_pThumb;
    std::unique_ptr<ui::Bitmap> m_pOwnBkg;  // the handed background, masked where asked
};
