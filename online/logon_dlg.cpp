/*
 * Asks for a user name and password, or for the data of a new account, and hands them to the
 * account functions. Both dialogs follow one path: OnInitDialog creates the controls in unscaled
 * layout units and then scales them, OnCommand turns a click into LogOn or Register, and the
 * result code is kept in a member that the next Paint turns into a red line of text. The layout
 * rectangles are shared by creating and painting, so labels and messages move with their controls.
 * A refusal leaves the dialog open for another try.
 */
#include "online/logon_dlg.h"

#include <cstring>
#include <string>

#include "controls/key_filter.h"
#include "controls/kit_font.h"
#include "controls/msg_dlg.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "online/account.h"
#include "platform/base/text.h"
#include "platform/ui/canvas.h"
#include "platform/ui/messages.h"

namespace {

constexpr COLORREF kRed = RGB(255, 0, 0);
// The three colour parts are equal, so the byte order of a COLORREF (0x00BBGGRR) makes no
// difference here.
constexpr COLORREF kFrame = 0x505050;
// The title of the window itself, for both dialogs; the heading the user sees is painted
// separately by paint_dialog.
constexpr const char* kTopTitle = "QuillMsgTopWindow";

// A caption-only button: its three images are the dialog's background.
void text_button(CPngBtn* btn, CWnd* parent, const ui::Bitmap* bk, const std::string& text, RECT rc) {
    create_png_button(btn, parent, bk, bk, bk, FALSE, FALSE, text.c_str(), rc);
}

// width is the unscaled dialog width: 450 puts the button at x 417 to 435, 18 by 18 and 15 short
// of the right edge.
void close_button(CPngBtn* btn, CWnd* parent, const ui::Bitmap* bk, int width) {
    NewSmallPngButton3(btn, parent, bk, "exit_nr.png", "exit_ov.png", "exit_ov.png", FALSE, nullptr,
                       RECT{width - 33, 10, width - 15, 28});
}

// A limit of 0 skips LimitText, as the e-mail field does. The mask flag is set before CreateEdit
// so that it is in place when the window is made.
void create_edit(CMyEdit& edit, CWnd* parent, RECT rc, int limit, bool masked) {
    edit.m_bMasked = masked ? 1 : 0;
    edit.CreateEdit(parent, rc, gVar.clrEdit, gVar.clrTxtColor);
    if (limit > 0) edit.LimitText(limit);
}

// Passwords are read from m_szHidden, while the plain fields are read with GetWindowText. strnlen
// stops at the end of the array, so a buffer filled without a terminating zero is still read
// within its bounds.
std::string hidden_text(const CMyEdit& edit) {
    return std::string(edit.m_szHidden, strnlen(edit.m_szHidden, sizeof edit.m_szHidden));
}

// The dialog's paint: background, frame and title, then what draw adds.
template <class Draw>
void paint_dialog(CDialog* dlg, const std::string& title, Draw draw) {
    // Everything is drawn into a memory canvas and copied with one BitBlt, so no half-drawn state
    // shows. draw gets the canvas with font, transparent mode and text colour already set.
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(dlg->m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    // The client rectangle is in real pixels and is used as it is; layout constants have to go
    // through scaled_rect first.
    dlg->GetClientRect(&c);
    ui::MemCanvas mem(c.right, c.bottom);
    mem.FillSolidRect(c, gVar.clrBkg);
    mem.FrameRect(c, kFrame);
    mem.SelectFont(kit_font2());
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrTxtColor);
    mem.DrawText(title, scaled_rect(RECT{10, 10, 160, 32}), DT_SINGLELINE | DT_VCENTER);
    draw(mem);
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    // Pairs with BeginPaint; without it the window's painting would not be finished properly.
    EndPaint(dlg->m_hWnd, &ps);
}

// A label right-aligned to the left of the edit at rc.
void label_left_of(ui::Canvas& mem, const std::string& text, const RECT& rc) {
    // The colour is set on each call because red_below leaves the canvas on red. For kRegUser,
    // whose left is 160, the label box runs from x 10 to 150 and so ends 10 before the edit.
    mem.SetTextColor(gVar.clrTxtColor);
    mem.DrawText(text, scaled_rect(RECT{rc.left - 150, rc.top, rc.left - 10, rc.bottom}),
                 DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
}

// The line starts 2 below rc and is 18 high: under kLogOnPsd (bottom 124) it fills y 126 to 144.
// The canvas stays red afterwards, so ordinary text drawn later must set its colour first.
void red_below(ui::Canvas& mem, const std::string& text, const RECT& rc) {
    mem.SetTextColor(kRed);
    mem.DrawText(text, scaled_rect(RECT{rc.left, rc.bottom + 2, rc.left + 300, rc.bottom + 20}),
                 DT_SINGLELINE | DT_VCENTER);
}

BOOL swallow_keys(CDialog* dlg, MSG* msg) { return dialog_page_key_filter(dlg, msg); }

// Log-on layout.
constexpr int kLogOnW = 450, kLogOnH = 230;
constexpr RECT kLogOnUser{130, 60, 350, 82};
constexpr RECT kLogOnPsd{130, 102, 350, 124};
constexpr RECT kLogOnButton{130, kLogOnH - 76, 250, kLogOnH - 50};
// With a height of 230 the button spans y 154 to 180 and this box y 161 to 174, so its 13 units
// sit in the middle of the button's 26.
constexpr RECT kLogOnCheck{262, kLogOnH - 69, 275, kLogOnH - 56};
constexpr RECT kLogOnRegister{130, kLogOnH - 35, 330, kLogOnH - 15};

// Registration layout: each edit 22 high, 25 below the one before.
constexpr int kRegW = 550, kRegH = 370;
constexpr RECT kRegUser{160, 60, 410, 82};
constexpr RECT kRegPsd{160, 107, 410, 129};
constexpr RECT kRegConfirm{160, 154, 410, 176};
constexpr RECT kRegEmail{160, 201, 410, 223};
// The two choice buttons are 15 high instead of 22. Paint extends their label boxes by 4 above and
// below, to y 249 to 272, which keeps the text centred on them.
constexpr RECT kRegMan{160, 253, 175, 268};
constexpr RECT kRegWoman{230, 253, 245, 268};
// Spans y 309 to 335; the failure text that red_below puts under it ends at y 355, still inside
// the height of 370.
constexpr RECT kRegButton{160, kRegH - 61, 280, kRegH - 35};

}  // namespace

// ---- log-on ----

CLogOnDlg::CLogOnDlg(HWND owner) : CDialog(owner) { m_size = SIZE{kLogOnW, kLogOnH}; }

BOOL CLogOnDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetWindowText(kTopTitle);
    // Over the main window, whichever of its pages or settings windows asked for it.
    centre_scaled_box(m_hWnd, m_hParent ? GetAncestorRoot(m_hParent) : nullptr, kLogOnW, kLogOnH);
    // Made before the buttons, since each of them is given the address of this bitmap.
    m_bkImage = ui::Bitmap(kLogOnW, kLogOnH, ui::ArgbFromColorref(gVar.clrBkg));
    m_bAutoLogon = 0;
    // Cleared here as well as in the class, so the same object opened again does not paint the
    // message of its last run.
    m_nCode = 0;
    close_button(&m_btnClose, this, &m_bkImage, kLogOnW);
    create_edit(m_editUser, this, kLogOnUser, 15, false);
    create_edit(m_editPsd, this, kLogOnPsd, 20, true);
    NewSmallPngButton3(&m_btnLogOn, this, &m_bkImage, "button_nr.png", "button_nr.png", "button_nr.png", FALSE,
                       get_ui_text("tc_yun13").c_str(), kLogOnButton);
    NewSmallPngButton3(&m_btnAuto, this, &m_bkImage, "Check_nr.png", "Check_nr.png", "Check_dn.png", TRUE, nullptr,
                       kLogOnCheck);
    text_button(&m_btnRegister, this, &m_bkImage, get_ui_text("tc_yun31"), kLogOnRegister);
    // Comes after the last control, because it works on the children the window has by then.
    scale_children(m_hWnd);
    return TRUE;
}

// Passes user_logon the digest of the password, not the password itself. On failure the code is
// stored and a repaint asked for, and Paint picks the message; on success the dialog ends with
// IDOK.
void CLogOnDlg::LogOn() {
    const std::string user = base::TruncateBytes(m_editUser.GetWindowText(), 127);
    const std::string password = base::TruncateBytes(hidden_text(m_editPsd), 63);
    const std::string digest = password_digest(password);
    const int32_t code = user_logon(user.c_str(), digest.c_str());
    if (code != LOGON_OK) {
        m_nCode = code;
        Invalidate(FALSE);
        return;
    }
    // Written only after a successful log-on, so a refused or cancelled attempt leaves the stored
    // choice as it was.
    gRegister.bAutoLogon = m_bAutoLogon ? 1 : 0;
    EndDialog(IDOK);
}

// lParam holds the handle of the control that sent the notification. Without one the command did
// not come from a control and goes to the base class; notifications from the edits match no branch
// and are simply consumed.
BOOL CLogOnDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const HWND from = (HWND)lParam;
    if (!from) return CDialog::OnCommand(wParam, lParam);
    if (from == m_btnClose.m_hWnd) {
        EndDialog(IDCANCEL);
    } else if (from == m_btnLogOn.m_hWnd) {
        LogOn();
    } else if (from == m_btnAuto.m_hWnd) {
        m_bAutoLogon = m_bAutoLogon ? 0 : 1;
        m_btnAuto.SetCheck(m_bAutoLogon);
    } else if (from == m_btnRegister.m_hWnd) {
        // Runs modally on top of this dialog. Its result is not used: a new account does not log
        // the user on, who still has to enter the name and password here.
        CRegisterDlg reg(m_hWnd);
        reg.DoModal();
    }
    return TRUE;
}

BOOL CLogOnDlg::PreTranslateMessage(MSG* msg) { return swallow_keys(this, msg); }

// The message depends on m_nCode alone: a refusal has its own text, both missing-reply codes share
// one, and any other code shows nothing. All of them appear under the password field.
void CLogOnDlg::Paint() {
    paint_dialog(this, get_ui_text("tc_yun13"), [&](ui::Canvas& mem) {
        label_left_of(mem, get_ui_text("tc_yun16"), kLogOnUser);
        label_left_of(mem, get_ui_text("tc_yun17"), kLogOnPsd);
        mem.SetTextColor(gVar.clrTxtColor);
        // The label may run to the window's edge.
        mem.DrawText(get_ui_text("tc_yun32"),
                     scaled_rect(RECT{kLogOnCheck.right + 6, kLogOnButton.top, kLogOnW - 10, kLogOnButton.bottom}),
                     DT_SINGLELINE | DT_VCENTER);
        if (m_nCode == LOGON_REFUSED) red_below(mem, get_ui_text("tc_yun29"), kLogOnPsd);
        if (m_nCode == LOGON_NO_REPLY || m_nCode == LOGON_NULL_REPLY)
            red_below(mem, get_ui_text("tc_yun28"), kLogOnPsd);
    });
}

LRESULT CLogOnDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
            // Reports the background as erased, since Paint fills the whole client area itself;
            // erasing first would only cause flicker.
            return 1;
        case WM_HELP:
            // Ends the help request here, so it does not reach the base class.
            return TRUE;
        case WM_CLOSE:
            // Closing the window counts as a cancel, with the same result as the close button.
            EndDialog(IDCANCEL);
            return 0;
        default:
            break;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}

// ---- registration ----

CRegisterDlg::CRegisterDlg(HWND owner) : CDialog(owner) { m_size = SIZE{kRegW, kRegH}; }

// m_nState is not reset here; CLogOnDlg::OnCommand builds a new object for each opening, so the
// state starts from its initial value of 0.
BOOL CRegisterDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetWindowText(kTopTitle);
    centre_scaled_box(m_hWnd, m_hParent, kRegW, kRegH);
    m_bkImage = ui::Bitmap(kRegW, kRegH, ui::ArgbFromColorref(gVar.clrBkg));
    close_button(&m_btnClose, this, &m_bkImage, kRegW);
    create_edit(m_editUser, this, kRegUser, 15, false);
    create_edit(m_editPsd, this, kRegPsd, 13, true);
    create_edit(m_editConfirm, this, kRegConfirm, 13, true);
    create_edit(m_editEmail, this, kRegEmail, 0, false);
    NewSmallPngButton3(&m_btnMan, this, &m_bkImage, "radio_nr.png", "radio_nr.png", "radio_dn.png", TRUE, nullptr,
                       kRegMan);
    NewSmallPngButton3(&m_btnWoman, this, &m_bkImage, "radio_nr.png", "radio_nr.png", "radio_dn.png", TRUE, nullptr,
                       kRegWoman);
    NewSmallPngButton3(&m_btnRegister, this, &m_bkImage, "button_nr.png", "button_nr.png", "button_nr.png", FALSE,
                       get_ui_text("tc_yun15").c_str(), kRegButton);
    scale_children(m_hWnd);
    // Needs both choice buttons to exist, because it sets their checks.
    Choose(true);
    return TRUE;
}

// Sets both buttons on every click, so exactly one stays checked even when the chosen one is
// clicked again.
void CRegisterDlg::Choose(bool man) {
    m_bMan = man;
    m_btnMan.SetCheck(man ? 1 : 0);
    m_btnWoman.SetCheck(man ? 0 : 1);
}

// Collects the fields for register_user, which returns the state that Paint later turns into a
// message. REG_UNKNOWN only stands while the call runs; both paths after it overwrite the state.
void CRegisterDlg::Register() {
    m_nState = REG_UNKNOWN;
    const int32_t state = register_user(m_editUser.GetWindowText(), hidden_text(m_editPsd), hidden_text(m_editConfirm),
                                        m_editEmail.GetWindowText(), m_bMan);
    if (state < 0) {  // no user name: nothing sent, nothing shown
        m_nState = 0;
        return;
    }
    m_nState = state;
    if (state == REG_DONE) {
        // Shown while this dialog still exists, as its window is the owner of the message; only
        // then does the dialog end.
        show_msg(get_ui_text("tc_yun30"), nullptr, m_hWnd);
        EndDialog(IDOK);
        return;
    }
    Invalidate(FALSE);
}

// Works like the log-on dialog's handler: commands without a control handle go to the base class,
// and edit notifications are consumed.
BOOL CRegisterDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const HWND from = (HWND)lParam;
    if (!from) return CDialog::OnCommand(wParam, lParam);
    if (from == m_btnClose.m_hWnd)
        EndDialog(IDCANCEL);
    else if (from == m_btnRegister.m_hWnd)
        Register();
    else if (from == m_btnMan.m_hWnd)
        Choose(true);
    else if (from == m_btnWoman.m_hWnd)
        Choose(false);
    return TRUE;
}

BOOL CRegisterDlg::PreTranslateMessage(MSG* msg) { return swallow_keys(this, msg); }

void CRegisterDlg::Paint() {
    paint_dialog(this, get_ui_text("tc_yun15"), [&](ui::Canvas& mem) {
        label_left_of(mem, get_ui_text("tc_yun16"), kRegUser);
        label_left_of(mem, get_ui_text("tc_yun17"), kRegPsd);
        label_left_of(mem, get_ui_text("tc_yun18"), kRegConfirm);
        label_left_of(mem, get_ui_text("tc_yun19"), kRegEmail);
        label_left_of(mem, get_ui_text("tc_yun20"),
                      RECT{kRegMan.left, kRegMan.top - 4, kRegMan.right, kRegMan.bottom + 4});
        mem.SetTextColor(gVar.clrTxtColor);
        mem.DrawText(get_ui_text("tc_yun21"),
                     scaled_rect(RECT{kRegMan.right + 5, kRegMan.top - 4, kRegWoman.left, kRegMan.bottom + 4}),
                     DT_SINGLELINE | DT_VCENTER);
        mem.DrawText(
            get_ui_text("tc_yun22"),
            scaled_rect(RECT{kRegWoman.right + 5, kRegWoman.top - 4, kRegWoman.right + 120, kRegWoman.bottom + 4}),
            DT_SINGLELINE | DT_VCENTER);
        // Each message stands under the field it concerns: a taken name under the user name,
        // e-mail trouble under the e-mail, and a mismatch or a short password under the
        // confirmation. State 0 falls to the default and shows nothing.
        switch (m_nState) {
            case REG_NAME_TAKEN:
                red_below(mem, get_ui_text("tc_yun23"), kRegUser);
                break;
            case REG_EMAIL_TAKEN:
                red_below(mem, get_ui_text("tc_yun24"), kRegEmail);
                break;
            case REG_EMAIL_BAD:
                red_below(mem, get_ui_text("tc_yun25"), kRegEmail);
                break;
            case REG_MISMATCH:
                red_below(mem, get_ui_text("tc_yun26"), kRegConfirm);
                break;
            case REG_TOO_SHORT:
                red_below(mem, get_ui_text("tc_yun27"), kRegConfirm);
                break;
            // No single field is to blame in these two cases, so the general text goes below the
            // button.
            case REG_FAILED:
            case REG_UNKNOWN:
                red_below(mem, get_ui_text("tc_yun28"), kRegButton);
                break;
            default:
                break;
        }
    });
}

LRESULT CRegisterDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        // Paint covers the whole client area here too, so nothing needs erasing.
        case WM_ERASEBKGND:
            return 1;
        case WM_HELP:
            return TRUE;
        case WM_CLOSE:
            EndDialog(IDCANCEL);
            return 0;
        default:
            break;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}

// The dialog object lives only for this call. The caller learns the outcome from the returned
// code, and the automatic log-on choice from gRegister.
int run_logon_dialog(CWnd* owner) {
    CLogOnDlg dlg(CWnd::GetSafeHwnd(owner));
    return (int)dlg.DoModal();
}
