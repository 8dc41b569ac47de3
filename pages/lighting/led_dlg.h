// The keyboard lighting page CLedDlg of a keyboard's settings window: the effect list, the keyboard
// picture that previews the chosen effect, the brightness and speed sliders, the option check, the
// colour panel with ten swatches, and for the per-key effect the colour-set chooser and the keys
// painted on the picture. Edits go into the settings window's current profile (at once with
// ApplyNow, else into a pending row the save button writes) and raise apply requests with their
// change codes. UI thread only.
#pragma once

#include <memory>
#include <string>

#include "controls/color_btn.h"
#include "controls/color_panel.h"
#include "controls/combo_btn.h"
#include "controls/png_btn.h"
#include "controls/slider_bar.h"
#include "controls/tree_ctrl_ex.h"
#include "core/profile.h"
#include "shell/hosted_page.h"

class CSettingDlg;
class CSettingKBDlg;
namespace ui {
class MemCanvas;
}

// Control ids of the effect list and the two sliders.
constexpr UINT IDC_LED_EFFECT_TREE = 2441;
constexpr int IDC_LED_LIGHT_SLIDER = 0x801;
constexpr int IDC_LED_SPEED_SLIDER = 0x802;
// Effect names a page reads (at creation and after a language change).
constexpr int LED_EFFECT_NAMES = 23;
constexpr int LED_SWATCHES = 10;

// Change codes of the lighting pages.
constexpr DWORD LED_CODE_ROW = 0x02;        // lighting block
constexpr DWORD LED_CODE_KEYS = 0x10;       // per-key colours
constexpr DWORD LED_CODE_SET = 0x12;        // lighting block and per-key colours
constexpr DWORD LED_CODE_COLOR = 0x42;      // lighting block and colour
constexpr DWORD LED_CODE_SAVE_KEYS = 0x52;  // the save of the per-key effect

class CLedDlg : public CHostedPage<ILightPage> {
public:
    // host: the keyboard settings window whose current profile the page edits.
    explicit CLedDlg(CWnd* host = nullptr);
    ~CLedDlg() override;

    // ---- what the settings window calls ----
    void SetPageArea(const RECT& area, const ui::Bitmap* background) override;
    void SetUIText() override;
    void ScaleLayout() override;
    // Also lets go of the page's background (made again at the next paint).
    void ReleasePictures() override;
    // The colour swatches while they are shown.
    void HitRects(std::vector<RECT>& out) const override;
    // Nothing for no profile; else the swatches take the custom colours, the list selects the
    // profile's effect, the effect is shown and the pending row becomes its row.
    void LoadFromProfile(const ST_PROFILE* profile) override;
    // The controls into the row of the current profile's effect (the argument is not used).
    void SaveToProfile(ST_PROFILE* profile) override;
    void OnKeyPress(UINT vk, UINT flag) override;
    IKbPicture* KbPicture() override { return m_pKbPicture.get(); }
    CTreeCtrlEx* EffectTree() override { return m_tree.m_hWnd ? &m_tree : nullptr; }

    // ---- the page's operations ----
    // Effect names 1-23 from the device folder's led.xml of the current language, else the UI
    // texts (at creation and after a language change).
    void LoadEffectNames();
    // Shows effect a: its controls, its row's values and its preview (or the per-key colours).
    void ShowEffect(int a);
    // The preview of effect a from the page's brightness, colour and option.
    void StartPreview(int a);
    // The list's chosen item (null: nothing changes).
    void OnEffectSelected(HTREEITEM item);
    void OnSliderMoving(int id, int value);
    void OnSliderReleased(int id, int value);
    void OnColorPicked(COLORREF color);
    void OnSwatchClicked(int index);
    void OnStoreColor();
    void OnOptionClicked();
    void OnColorSetChosen(int set);
    void OnSave();
    void OnKeyClicked(int key);
    void OnKeysSelected();
    // ApplyNow on: SaveToProfile; off: the controls into the pending row.
    void SaveRow();
    void ApplyAndPreview(DWORD code);

    // The effect selected in the list, -1 none.
    int SelectedEffect() const;
    bool IsPerKeyEffect(int a) const;
    // The swatch under the point, -1 none.
    int SwatchAt(POINT pt) const;
    // The effect names read at creation.
    const std::string& EffectName(int n) const { return m_names[n]; }

    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    CSettingKBDlg* Host() const;
    ST_PROFILE* CurProfile() const;
    const ST_DEVVAR* Definition() const;

    // ---- controls and state ----
    CTreeCtrlEx m_tree;
    std::unique_ptr<IKbPicture> m_pKbPicture;
    CMSliderBar m_sliderLight, m_sliderSpeed;
    CPngBtn m_lblLight, m_lblSpeed;
    CPngBtn m_chkOption;
    CColorPanel m_panel;
    CColorBtnDlg m_btnColor;
    CPngBtn m_btnStore;
    CComboBtn m_cmbSet;
    CPngBtn m_btnSave;
    COLORREF m_clrCur = 0xFFFFFF;
    COLORREF m_clrSwatch[LED_SWATCHES];
    RECT m_rcSwatch[LED_SWATCHES] = {};
    int m_nSwatch = -1;
    ST_LEDPARAM m_pending{};
    RECT m_rcTitle{270, 4, 550, 26};
    RECT m_rcKbArea{};
    int m_nCaptionX = 0;  // left edge of the picture's keys, where the per-key caption starts

private:
    void InitControls();
    // The list from the names, less the masked effects; the definition's count of listed effects.
    void FillList();
    void ShowLabel(CPngBtn& label, const BYTE* table, int count, int index);
    void Paint();
    // The page's own background: led_nr.png's page, else the host's background, masked where asked.
    ui::Bitmap OwnBackground() const;
    // After ReleasePictures: the background again, for the page and the controls drawing from it.
    void RestoreBackground();

    CWnd* m_pHost;
    bool m_bControls = false;
    std::string m_names[LED_EFFECT_NAMES];
    std::unique_ptr<ui::Bitmap> m_pThumb;
    std::unique_ptr<ui::Bitmap> m_pOwnBkg;   // led_nr.png's page, masked where asked
    const ui::Bitmap* m_pHostBkg = nullptr;  // the host's background the page was given
    RECT m_rcPanel{};                        // the colour panel's part of the background
    RECT m_rcTree{};                         // the effect list's part of it
    bool m_bBkgReleased = false;             // the background is let go until the next paint
};

// The keyboard picture of a lighting page: the settings window's lighting image (its key image
// when it has none) at the definition's ptKB, in lighting mode, every key at level 255 with
// KbDrawType 1 (else 170), and with ImgKey each key's layer-0 function icon over an undrawn
// picture. area gets its rectangle in the page and captionX the left edge of its keys. None
// without a definition, an image or a picture.
std::unique_ptr<IKbPicture> create_light_picture(CSettingKBDlg* host, CWnd* page, const ui::Bitmap* bkg, RECT* area,
                                                 int* captionX);
// The part of a lighting page's picture both effect pages share: the background (the page image
// stretched over colour clrBkg), with DrawLine the line right of the effect list at lineX and the
// one over the masked part, and the captions of the brightness and speed sliders and the option
// check, where they show. Leaves the canvas with transparent text in clrTxtColor.
void paint_effect_page_base(ui::MemCanvas& mem, HWND page, const ui::Bitmap* bkg, int lineX, const CWnd& light,
                            const CWnd& speed, const CWnd& option);
// The settings window's page title and page icon, in its heading area, drawn by a page.
void draw_page_heading(ui::MemCanvas& mem, const CSettingDlg& host, const std::string& title);
