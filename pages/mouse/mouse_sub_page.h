// The base of the mouse page's three sub-pages (DPI, lighting, system): a hidden child window of
// the mouse page over its lower area, with its own copy of the page background under that area,
// the settings window whose current profile it edits and the device record whose definition and
// sensor table shape it. A press on a sub-page closes an open popup menu; Enter, Esc, Space and F1
// are swallowed.
#pragma once

#include <memory>

#include "core/devvar.h"
#include "core/profile.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/canvas.h"
#include "platform/ui/dialog.h"

class CSettingDlg;

// The plain box a sub-page shows when the device's sensor id matches none of its tables.
constexpr const char* kNoSensorTableText = "CKeyMSDlg::LoadSkins pSensorCfg=0";

class CMouseSubPage : public CDialog {
public:
    // Creates the page hidden as a child of parent at rc (parent coordinates) over a copy of bkg,
    // then initialises it (OnInitDialog builds the controls). host gives the current profile, dev
    // the definition. false without a parent window or when the window cannot be made.
    bool CreateSubPage(CWnd* parent, CSettingDlg* host, ST_DEV* dev, const ui::Bitmap* bkg, const RECT& rc);

    // The settings window's current profile, or none.
    ST_PROFILE* CurProfile() const;
    const ST_DEVVAR* Var() const { return m_pDev ? m_pDev->pVar.get() : nullptr; }
    // The table of the device's sensor, or none.
    const ST_SENSORCFG* Sensor() const;
    // The page width the layout is written against (the page's width before any scaling).
    int PageWidth() const { return m_rcSub.right - m_rcSub.left; }

    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    CSettingDlg* m_pHost = nullptr;
    ST_DEV* m_pDev = nullptr;
    std::unique_ptr<ui::Bitmap> m_pBkg;  // the page background under the sub-page area
    RECT m_rcSub{};                      // the sub-page area in the mouse page

protected:
    // Draws the page's own texts and marks over the background (already drawn) before the copy.
    virtual void PaintOver(ui::MemCanvas& /*mem*/) {}
    // The rectangle times the display factor when the scale level is not 0.
    static RECT Scaled(const RECT& r);
    // The thumb all sliders of a sub-page share (slider.png), none when it is missing.
    static std::unique_ptr<ui::Bitmap> LoadThumb();

private:
    void Paint();
};
