// The tips window: the small pop-up the keyboard key page shows next to the key under the mouse,
// two centred lines, each a label and the text of one key assignment. There is one for the whole
// program (g_pTipsDlg): the key page creates it when it opens and destroys it when it closes; the
// pages show it on hover and hide it (ShowWindow(SW_HIDE)) when the mouse leaves a key or the view
// changes. Moving the mouse onto it hides it too. It never takes the keyboard focus. UI thread only.
#pragma once

#include <string>

#include "core/keyinfo.h"
#include "platform/ui/dialog.h"

constexpr int TIPS_LINE_MAX = 49;  // characters of one line
constexpr COLORREF TIPS_FRAME = 0x575757;

class CTipsDlg : public CDialog {
public:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;

    // The text of line 1 (the second record: "tc_kb9:  text") or line 2 (the first record:
    // "tc_kb10:  text"), at most TIPS_LINE_MAX characters; empty without a first record.
    std::string LineText(int line) const;

    const ST_KEYINFO* m_pKeyInfo1 = nullptr;  // the first key record shown, not owned
    const ST_KEYINFO* m_pKeyInfo2 = nullptr;  // the second key record shown, not owned

private:
    void Paint();
};

// The program-wide tips window, or none.
extern CTipsDlg* g_pTipsDlg;

// Destroys and deletes any tips window and creates a new one: hidden, at (0, 0), 100 x 150.
void create_tips_dlg();
// When a tips window exists: stores both records (not copied: they must live while it shows them),
// moves the window to the rectangle (screen), shows it and repaints it.
void show_tips_dlg(const ST_KEYINFO* first, const ST_KEYINFO* second, int left, int top, int right, int bottom);
// Destroys and deletes the tips window and clears g_pTipsDlg (what the key page does when it closes).
void destroy_tips_dlg();
