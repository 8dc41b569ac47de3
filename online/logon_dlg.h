// The log-on dialog and the registration dialog it opens: modal pop-ups titled
// "QuillMsgTopWindow", centred over their owner's top-level window (the log-on dialog over the
// main window, whichever of its windows opened it), with masked password fields.
#pragma once

#include <memory>

#include "controls/my_edit.h"
#include "controls/png_btn.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/dialog.h"

class CLogOnDlg : public CDialog {
public:
    explicit CLogOnDlg(HWND owner = nullptr);
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // The log-on button's work: IDOK ends the dialog on success, else the code's message shows.
    void LogOn();

    CPngBtn m_btnClose, m_btnLogOn, m_btnAuto, m_btnRegister;
    CMyEdit m_editUser, m_editPsd;
    int32_t m_nCode = 0;       // the last log-on code (0: nothing to show)
    int32_t m_bAutoLogon = 0;  // the check box, cleared at every opening

private:
    void Paint();
    ui::Bitmap m_bkImage;
};

class CRegisterDlg : public CDialog {
public:
    explicit CRegisterDlg(HWND owner = nullptr);
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // The register button's work.
    void Register();

    CPngBtn m_btnClose, m_btnRegister, m_btnMan, m_btnWoman;
    CMyEdit m_editUser, m_editPsd, m_editConfirm, m_editEmail;
    int32_t m_nState = 0;  // the registration state (0: nothing to show before a request)
    bool m_bMan = true;

private:
    void Paint();
    void Choose(bool man);
    ui::Bitmap m_bkImage;
};

// Runs the log-on dialog over owner; IDOK after a successful log-on.
int run_logon_dialog(CWnd* owner);
