// The plain message box of the program (the platform's message service's plain kind: what
// base::ShowMessage shows once the control kit has registered it): a caption, a text that may run
// over several lines, and the buttons of its type (OK; OK and Cancel; Yes and No). It is drawn in
// the program's colours, fonts and button skin, and sized to its text at the scale level like the
// other boxes: every measure of the level-0 box times the display scale factor, the text in the
// level's font. Enter answers the first button; Esc and the close mark the last. Centred over the
// main window (the screen before there is one). UI thread only.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controls/png_btn.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/dialog.h"

class CPlainMsgDlg : public CDialog {
public:
    // type: MB_OK, MB_OKCANCEL or MB_YESNO (with icon bits, which are not drawn). An empty caption
    // gives the program's title.
    CPlainMsgDlg(HWND owner, const std::string& text, const std::string& caption, UINT type);
    ~CPlainMsgDlg() override;

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    std::string m_strText;
    std::string m_strCaption;
    // Caption and answer of each button, left to right.
    std::vector<std::pair<std::string, int>> m_buttons;
    CPngBtn m_btnClose;
    std::vector<std::unique_ptr<CPngBtn>> m_btns;
    RECT m_rcText{};     // the text, in the box's pixels
    RECT m_rcCaption{};  // the caption row's text
    int m_nLineY = 0;    // the line under the caption row

private:
    void Paint();
    std::unique_ptr<ui::Bitmap> m_pGround;  // the buttons' background
};

// Makes CPlainMsgDlg the plain kind of the platform's message service (base::ShowMessage); requests
// from other threads run on the UI thread while the caller waits. unregister puts the window
// layer's own box back.
void register_plain_message_box();
void unregister_plain_message_box();
