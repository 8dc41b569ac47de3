// The key page's profile files: export of the selected profile, import as a new profile with its
// macros in a new folder of the macro store.
#include <cstring>

#include "controls/msg_dlg.h"
#include "core/config.h"
#include "core/keytable.h"
#include "core/log.h"
#include "pages/keys/key_dlg.h"
#include "pages/keys/profile_files.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "platform/ui/file_dialog.h"
#include "shell/quill_dlg.h"
#include "shell/setting_dlg.h"

// Follows the tree's highlighted row rather than the current profile. The row holds just the
// profile's id, which is looked up on each call, so a row whose profile is gone gives null instead
// of a stale pointer.
ST_PROFILE* CKeyDlg::GetSelectedProfile() const {
    CSettingDlg* host = Host();
    const HTREEITEM sel = m_treeProfile.m_hWnd ? m_treeProfile.GetSelectedItem() : nullptr;
    const ST_TREEITEM* r = sel ? m_treeProfile.FindRecord(sel) : nullptr;
    return host && r ? find_profile(&host->m_ProList, (DWORD)r->key) : nullptr;
}

void CKeyDlg::ExportProfile() {
    ST_PROFILE* p = GetSelectedProfile();
    if (!p) return;
    // A name that fills the whole field may have no terminating zero; the search then stops at the
    // field's end.
    std::u16string name(p->szName, std::find(p->szName, p->szName + PROFILE_NAME_UNITS, u'\0'));
    std::u16string suggested = name + u".kvx";
    if (suggested.size() > 19) suggested.resize(19);
    CFileDialog dlg(false, KVX_EXT, base::Utf16ToUtf8(suggested), OFN_OVERWRITEPROMPT, KVX_FILTER, m_hWnd,
                    "profile export");
    if (dlg.DoModal() != IDOK) return;
    const std::vector<uint8_t> bytes = profile_file_bytes(*p);
    pfnLog("Start export: %s, size=%d", base::Utf16ToUtf8(name).c_str(), (int)sizeof(ST_PROFILE));
    if (!base::WriteExportFile(dlg.GetPathName(), bytes.data(), bytes.size())) {
        show_msg_fmt(m_hWnd, "%s", "Create profile failed.");
        return;
    }
}

bool CKeyDlg::ImportProfile() {
    CSettingDlg* host = Host();
    if (!host) return false;
    CFileDialog dlg(true, KVX_EXT, "", 0, KVX_FILTER, m_hWnd, "profile import");
    if (dlg.DoModal() != IDOK) return false;
    const std::string path = dlg.GetPathName();
    ST_KVX_FILE file;
    if (!read_profile_file_or_say(m_hWnd, path, Device(), &file)) return false;
    ST_PROFILE* added = nullptr;
    // PROFILE_IMPORT_NO_FOLDER also returns true, but skips the new row and the refresh of the
    // macro trees.
    switch (add_imported_profile(m_hWnd, &host->m_ProList, &file, dlg.GetFileTitle(), &added)) {
        case PROFILE_IMPORT_REFUSED:
            return false;
        case PROFILE_IMPORT_NO_FOLDER:
            return true;
        case PROFILE_IMPORT_ADDED:
            break;
    }
    // The row's key is the profile's id, by which GetSelectedProfile finds it again. The new row
    // is not selected, so the current profile stays current.
    if (added && m_treeProfile.m_hWnd)
        m_treeProfile.InsertItemEx(TVI_ROOT, FALSE, m_pFileIcon.get(), FALSE, base::Utf16ToUtf8(added->szName),
                                   (int32_t)added->dwID, 0, 0);
    // The macros are shown in two places, the library page and this page's macro tab, so both
    // trees are refilled. Without imported macros neither has changed.
    if (!file.macros.empty() && gVar.ShowMacro) {
        if (g_pMainDlg && g_pMainDlg->m_pMacroDlg) g_pMainDlg->m_pMacroDlg->RefreshLibraryTree();
        FillMacroTree();
    }
    return true;
}
