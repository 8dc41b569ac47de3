// The key page's upload button: the selected profile goes to the account server.
#include "core/stores.h"
#include "pages/keys/key_dlg.h"
#include "shell/quill_dlg.h"

void CKeyDlg::SubmitProfile() {
    if (!gRegister.bLogon) {
        if (!gPageFactories.run_logon_dialog || gPageFactories.run_logon_dialog(this) != IDOK) return;
        if (g_pMainDlg) g_pMainDlg->OnLogOnResult(1);
    }
    ST_PROFILE* profile = GetSelectedProfile();
    if (!profile || !gPageFactories.upload_profile) return;
    gPageFactories.upload_profile(this, profile, Device());
}
