// The notice window: a small top-most layered window that shows up to four lines for a moment and
// fades out (the main window's DPI notice). Made once, kept hidden between notices; every
// show_notice starts the hold-and-fade cycle again at full start opacity. UI thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/bitmap.h"
#include "platform/ui/dialog.h"
#include "platform/ui/font.h"

constexpr int NOTIFY_TEXT_MAX = 259;
constexpr COLORREF NOTIFY_KEY_COLOUR = 0x222020;  // the image's pixels of this colour are cut away

class CNotifyDlg : public CDialog {
public:
    CNotifyDlg();
    ~CNotifyDlg() override;

    // Creates the window (modeless, top-most, hidden); parent may be none.
    BOOL Create(HWND parent);
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // Shows the texts (each may be none or empty; at most 259 characters kept) and starts the hold
    // time; the fade follows.
    void show_notice(const char16_t* a, const char16_t* b, const char16_t* c, const char16_t* d);
    void show_notice(const std::string& a, const std::string& b, const std::string& c, const std::string& d);

    std::unique_ptr<ui::Bitmap> m_pImage;
    std::string m_strText[4];
    int m_nX = 0, m_nY = 0;
    BYTE m_nStartAlpha = 200;
    BYTE m_nAlpha = 0;
    COLORREF m_clrText = 0xC09D00;
    int32_t m_nHoldMs = 400;

private:
    void Paint();
    void OnTimer(UINT_PTR id);
    std::unique_ptr<ui::Font> m_fontSmall, m_fontLarge;
};
