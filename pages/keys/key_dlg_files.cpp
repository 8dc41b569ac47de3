// The key page's profile files: export of the selected profile, import as a new profile with its
// macros in a new folder of the macro store.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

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

namespace {

// A wide name cut to n - 1 units, the rest of the field zero.
void SetName(char16_t* field, size_t n, const std::string& utf8) {
    std::u16string w = base::Utf8ToUtf16(utf8);
    if (w.size() > n - 1) w.resize(n - 1);
    std::memset(field, 0, n * sizeof(char16_t));
    std::copy(w.begin(), w.end(), field);
}

}  // namespace

ST_PROFILE* CKeyDlg::GetSelectedProfile() const {
    CSettingDlg* host = Host();
    const HTREEITEM sel = m_treeProfile.m_hWnd ? m_treeProfile.GetSelectedItem() : nullptr;
    const ST_TREEITEM* r = sel ? m_treeProfile.FindRecord(sel) : nullptr;
    return host && r ? find_profile(&host->m_ProList, (DWORD)r->key) : nullptr;
}

void CKeyDlg::ExportProfile() {
    ST_PROFILE* p = GetSelectedProfile();
    if (!p) return;
    std::u16string name(p->szName, std::find(p->szName, p->szName + PROFILE_NAME_UNITS, u'\0'));
    std::u16string suggested = name + u".kvx";
    if (suggested.size() > 19) suggested.resize(19);
    CFileDialog dlg(false, KVX_EXT, base::Utf16ToUtf8(suggested), OFN_OVERWRITEPROMPT, KVX_FILTER, m_hWnd);
    if (dlg.DoModal() != IDOK) return;
    const std::vector<uint8_t> bytes = profile_file_bytes(*p);
    pfnLog("Start export: %s, size=%d", base::Utf16ToUtf8(name).c_str(), (int)sizeof(ST_PROFILE));
    if (!base::AtomicWriteFile(dlg.GetPathName(), bytes.data(), bytes.size())) {
        show_msg_fmt(m_hWnd, "%s", "Create profile failed.");
        return;
    }
}

bool CKeyDlg::ImportProfile() {
    CSettingDlg* host = Host();
    if (!host) return false;
    CFileDialog dlg(true, KVX_EXT, "", 0, KVX_FILTER, m_hWnd);
    if (dlg.DoModal() != IDOK) return false;
    const std::string path = dlg.GetPathName();
    errno = 0;
    std::optional<std::vector<uint8_t>> bytes = base::ReadFileBytes(path);
    if (!bytes) {
        show_msg_fmt(m_hWnd, "Open profile file failed. error=0x%x", (unsigned)errno);
        return false;
    }
    ST_KVX_FILE file;
    if (!parse_profile_file(bytes->data(), bytes->size(), Device(), &file)) {
        show_msg_fmt(m_hWnd, "Read profile file failed. error=0x%x", (unsigned)errno);
        return false;
    }
    ST_PROFILE& p = file.profile;
    const std::string storedName = base::Utf16ToUtf8(p.szName);
    pfnLog("Start import: %s, size=%d", storedName.c_str(), (int)sizeof(ST_PROFILE));
    CMacroNode* folder = add_macro_folder(MACRO_ROOT_ID, storedName.c_str());
    if (!folder) return true;
    // Every key's macro id as read: a fresh id given to one macro never moves another's keys.
    ST_PROFILE read = p;
    bool renumbered[PROFILE_LAYERS][PROFILE_KEYS] = {};
    for (ST_MACRO* m : file.macros) {
        const DWORD oldId = m->dwID;
        const DWORD newId = make_time_id();
        for (int l = 0; l < PROFILE_LAYERS; ++l)
            for (int k = 0; k < PROFILE_KEYS; ++k) {
                const ST_KEYINFO& was = read.key[l][k];
                if (renumbered[l][k] || keyinfo_class(was) != FUN_CLASS_MACRO || was.dwMacroID != oldId) continue;
                p.key[l][k].dwMacroID = newId;
                renumbered[l][k] = true;
            }
        m->dwID = newId;
        m->dwMark = 0;
        add_macro_data(folder->dwID, m);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    p.dwID = make_time_id();
    SetName(p.szName, PROFILE_NAME_UNITS, dlg.GetFileTitle());
    ST_PROFILE* added = add_profile(&p, &host->m_ProList);
    if (added && m_treeProfile.m_hWnd)
        m_treeProfile.InsertItemEx(TVI_ROOT, FALSE, m_pFileIcon.get(), FALSE, base::Utf16ToUtf8(added->szName),
                                   (int32_t)added->dwID, 0, 0);
    if (!file.macros.empty() && gVar.ShowMacro) {
        if (g_pMainDlg && g_pMainDlg->m_pMacroDlg) g_pMainDlg->m_pMacroDlg->RefreshLibraryTree();
        FillMacroTree();
    }
    return true;
}
