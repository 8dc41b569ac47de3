// The base of every dialog inside the settings window (its pages, the settings host and the
// preferences page): the host alone shows and hides it, so a command to end it (Enter, Esc or a
// close that reaches it) leaves it shown.
#pragma once

#include "platform/ui/dialog.h"

class CHostedDialog : public CDialog {
public:
    using CDialog::CDialog;
    void OnOK() override {}
    void OnCancel() override {}
};
