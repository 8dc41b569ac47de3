// The keyboard picture CKBColorDlg: a child window of a key, lighting, side-light or music page
// that shows the model's key picture over the page's background and keeps the keys the page
// works with (their rectangles, codes, colours, outlines) and the keys held down for the reactive
// lighting preview. UI thread only.
#pragma once

#include <bitset>
#include <memory>

#include "platform/ui/bitmap.h"
#include "platform/ui/dialog.h"
#include "shell/page_services.h"

class CKBColorDlg : public CDialog, public IKbPicture {
public:
    CKBColorDlg();

    // Creates the picture's window, hidden, as a child of the page. false without a page window.
    bool CreatePicture(CWnd* page);

    CWnd* Wnd() override { return this; }
    void Setup(const ST_KBPICTURE_SETUP& setup) override;
    const ST_KBPICTURE_SETUP& Settings() const override { return m_setup; }
    const BYTE* KeysNotToSet() const override { return m_KeyNotToSet; }
    void SetKeyPolygon(int index, const POINT* points, int count) override;
    int KeyPolygonCount(int index) const override;
    int SetBackground(const ui::Bitmap* pageBkg, const RECT& rc) override;
    void SetImage(const ui::Bitmap* keyImg) override;
    int CropImage(const ui::Bitmap* keyImg, const ui::Bitmap* pageBkg, const RECT& rc) override;
    void OnKeyPress(UINT vk, UINT flag) override;

    // Whether the key of that index is held down (as the preview last heard).
    bool IsKeyDown(int index) const { return index >= 0 && index < KB_MAX_KEYS && m_down[(size_t)index]; }
    // What the window shows, at the window's size (transparent where nothing is drawn).
    ui::Bitmap Render() const;

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    struct Outline {
        POINT pts[8] = {};
        int count = 0;
    };
    void Paint();

    ST_KBPICTURE_SETUP m_setup;
    BYTE m_KeyNotToSet[20];
    Outline m_outline[KB_MAX_KEYS];
    std::unique_ptr<ui::Bitmap> m_pBkg;     // the background layer
    const ui::Bitmap* m_pKeyImg = nullptr;  // drawn over the background layer, not owned
    std::unique_ptr<ui::Bitmap> m_pOwnImg;  // the composed image of CropImage
    std::bitset<KB_MAX_KEYS> m_down;
};

// The factory of gPageFactories: a picture as a hidden child of the page (null without a page).
std::unique_ptr<IKbPicture> make_kb_picture(CWnd* page, ST_DEV* record);
