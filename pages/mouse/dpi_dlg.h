// The DPI sub-page of the mouse page: how many DPI levels the current profile uses, each level's
// X value (a step of the sensor's DPI list) and colour, and which level the mouse is on. Its eight
// level cells are CDpiGridDlg windows; the slider edits the selected cell's X value, the colour
// panel its colour. Changes go to the current profile and the device through start_apply: code 2
// for the level count and the current level, code 4 for values and colours.
#pragma once

#include <memory>

#include "controls/color_panel.h"
#include "controls/combo_btn.h"
#include "controls/slider_bar.h"
#include "pages/mouse/mouse_sub_page.h"
#include "platform/ui/font.h"

constexpr int DPI_CELLS = 8;
constexpr int DPI_SLIDER_ID = 2049;
// The first cell and the size of every cell before scaling; each next one starts DPIH further right.
constexpr RECT kDpiFirstCell{80, 61, 137, 84};
constexpr int kDpiCellW = 57;

// One level cell: its picture (checked or normal) over the page background and its X value.
class CDpiGridDlg : public CDialog {
public:
    // Creates the cell hidden as a child of page at rc, with its crop of bkg (the page's
    // background) at rc and the two pictures composed over it.
    bool CreateCell(CWnd* page, const ui::Bitmap* bkg, const RECT& rc, int index);
    // The cell's height becomes its picture's.
    void Layout();
    // The colour the X value is drawn in: red when marked, clrBtnTxtDn when checked, else
    // clrTxtColor.
    COLORREF TextColor() const;

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    int m_nIndex = 0;
    int32_t m_bChecked = 0;  // the level being edited
    int32_t m_bMarked = 0;   // the device's current level, when clicks do not apply it
    DWORD m_nX = 0;
    DWORD m_nY = 0;
    int32_t m_bXY = 0;  // separate X and Y: prepared, never switched on
    RECT m_rcX{1, 4, 37, 20};
    std::unique_ptr<ui::Font> m_font;
    std::unique_ptr<ui::Bitmap> m_pBkg;
    std::unique_ptr<ui::Bitmap> m_pImgNr, m_pImgDn, m_pImgXYNr, m_pImgXYDn;

private:
    void Paint();
};

class CDpiDlg : public CMouseSubPage {
public:
    BOOL OnInitDialog() override;

    // Shows a profile: the level count, each cell's values, the device's level marked and checked.
    // Nothing without a profile or a window.
    void SetUI(const ST_PROFILE* profile);
    // X and Y of every cell and the level count into the profile (none: the current one).
    void SaveLevels(ST_PROFILE* profile = nullptr) const;
    void CheckDPI(int level);
    void MarkDPI(int level);
    // The first checked cell, -1 for none.
    int SelectedLevel() const;
    void ScaleLayout();

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    CColorPanel m_panel;
    CComboBtn m_cmbLevels;
    CDpiGridDlg m_grid[DPI_CELLS];
    CMSliderBar m_slider;
    std::unique_ptr<ui::Bitmap> m_pThumb;
    RECT m_rcStrips{};

protected:
    void PaintOver(ui::MemCanvas& mem) override;

private:
    void LoadSkins();
    bool ApplyForClick() const { return Var() && Var()->ApplyDpiForClick; }
    void ShowCells(int count);
    void OnCellClick(int index);
    void OnLevelCount();
    void OnSlider(int value, bool released);
    void OnColor(COLORREF colour);
    void InvalidateStrips();
};
