#include "shell/setting_dlg.h"

#include <cstring>

#include "controls/menu_dlg.h"
#include "controls/msg_dlg.h"
#include "controls/progress_dlg.h"
#include "controls/skin_cache.h"
#include "controls/wait_dlg.h"
#include "core/config.h"
#include "core/dev_helpers.h"
#include "core/keyinfo.h"
#include "core/keytable.h"
#include "core/log.h"
#include "core/macro.h"
#include "core/ui_text.h"
#include "device/apply_worker.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/process.h"
#include "platform/base/text.h"
#include "platform/ui/canvas.h"
#include "shell/quill_dlg.h"

namespace {

// Paths and names are kept in buffers of 260 characters.
std::string Cut259(const std::string& s) { return base::TruncateUtf16Units(s, 259); }

// The caption of the progress window and the rectangles it is drawn in.
constexpr RECT kProgressTitleRect{15, 12, 455, 32};
constexpr RECT kProgressBarRect{40, 75, 474, 86};

}  // namespace

CSettingDlg::CSettingDlg(HWND parent) : CDialog(parent) {
    ui::Bitmap icon = shared_skin_bitmap(szAppDir + "skins/icon18x18/ico1.png");
    if (!icon.IsEmpty()) {
        m_rcIcon[2] = (float)icon.Width();
        m_rcIcon[3] = (float)icon.Height();
        m_pIcon = std::make_unique<ui::Bitmap>(std::move(icon));
    }
}

CSettingDlg::~CSettingDlg() = default;

// The kinds of settings window give these their meaning; the base has no pages.
void CSettingDlg::ShowSubPage(int32_t) {}
void CSettingDlg::UpdateTexts() {}
void CSettingDlg::ScaleForDpi() {}
void CSettingDlg::MarkUpdate(int32_t) {}
void CSettingDlg::LoadProfileToPages(ST_PROFILE*) {}
void CSettingDlg::SaveProfileFromPages(ST_PROFILE*) {}
ST_PROFILE* CSettingDlg::GetCurProfile() { return m_ProList.pCurPro; }

// ---------------------------------------------------------------------------------------------
// The profile list

std::string CSettingDlg::ProfileStorePath() const {
    const std::string folder = m_pDev ? get_dev_data_dir(m_pDev) : std::string();
    // No data folder is used: no store anywhere in its stead.
    return folder.empty() ? std::string() : Cut259(folder + "profile.dct");
}

void CSettingDlg::LoadProfileList() {
    if (load_profiles(&m_ProList, ProfileStorePath(), m_pDev) > 0) return;
    // No stored profile: the one default profile, which reaches the disk at exit.
    std::string name = Cut259(base::Format("%s1", get_ui_text("tc_msg27").c_str()));
    auto profile = std::make_unique<ST_PROFILE>();
    make_profile(profile.get(), name.c_str(), m_pDev);
    m_ProList.pCurPro = add_profile(profile.get(), &m_ProList);
}

void CSettingDlg::SaveProfiles() {
    if (!m_pDev) return;
    save_profiles(ProfileStorePath(), &m_ProList);
}

// ---------------------------------------------------------------------------------------------
// The firmware updater

std::string CSettingDlg::UpdaterPath() const { return get_update_exe_path(m_pDev); }

void CSettingDlg::CheckFirmwareUpdate() {
    if (!gVar.bUpdateByLocal || !m_pDev || m_pDev->nFwVerNeedToUpdate == 0) return;
    std::string path = UpdaterPath();
    if (!base::FileExists(path)) {
        info_box_fmt(m_hWnd, "File is not exist: %s", path.c_str());
        return;
    }
    std::shared_ptr<CHidDev> dev = m_pDev->pHidDev;
    if (!dev) return;
    int bWired = dev->IsWireless() == 0 ? 1 : 0;
    const char* kind = m_pDev->nDevType == DEV_TYPE_MOUSE ? "CSettingMSDlg" : "CSettingKBDlg";
    pfnLog("%s: pHidDev->m_nVer=%x, pDev->nFwVerNeedToUpdate=%x, bWired=%d", kind, (unsigned)dev->m_nVer,
           (unsigned)m_pDev->nFwVerNeedToUpdate, bWired);
    bool due = dev->m_nVer != 0 && (int32_t)dev->m_nVer <= m_pDev->nFwVerNeedToUpdate && bWired == 1;
    if (!due) return;
    const std::string text = get_ui_text("tc_update1");
    if (m_pDev->bForceUpdate) {
        base::ShowSkinnedMessage(text, m_hWnd, MB_OK);
    } else if (base::ShowSkinnedMessage(text, m_hWnd, MB_OKCANCEL) != IDOK) {
        return;
    }
    SetTimer(TIMER_FW_UPDATE, 1000);
}

bool CSettingDlg::StartFirmwareUpdater() {
    std::string path = UpdaterPath();
    if (!base::FileExists(path)) {
        info_box_fmt(m_hWnd, "File is not exist: %s", path.c_str());
        return false;
    }
    if (!base::IsNativeExecutable(path)) {
        // The models' updaters may be built for another system only.
        info_box_fmt(m_hWnd, "No firmware updater for this system exists: %s is not a program of this system.",
                     path.c_str());
        return false;
    }
    int err = 0;
    if (!base::SpawnDetached(path, {base::BaseName(path)}, m_pDev ? m_pDev->szPath : std::string(), &err)) {
        pfnLog("StartFirmwareUpdater: %s, err=%d", path.c_str(), err);
        info_box_fmt(m_hWnd, "The firmware updater could not be started: %s (%s)", path.c_str(), std::strerror(err));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Messages

void CSettingDlg::OnTimer(UINT_PTR id) {
    if (id != TIMER_FW_UPDATE) return;
    KillTimer(TIMER_FW_UPDATE);
    // The window closes once the updater runs; without it, the window stays.
    if (StartFirmwareUpdater()) PostMessage(WM_CLOSE);
}

void CSettingDlg::OnLButtonDown(LPARAM pos) {
    close_popup_menu();
    // Dragging any empty part of the settings window moves the main window.
    if (HWND parent = GetParent()) ::PostMessage(parent, WM_NCLBUTTONDOWN, HTCAPTION, pos);
}

void CSettingDlg::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    ui::MemCanvas mem(c.right, c.bottom);
    if (m_bFillMask && gVar.clrMask != 0) mem.FillSolidRect(c, gVar.clrMaskFill);
    if (m_pBkgImage && !m_pBkgImage->IsEmpty()) {
        RECT dst = c;
        // Stretched wider than the picture, the target grows by one pixel so no seam shows.
        if (c.right - c.left > m_pBkgImage->Width()) {
            dst.right += 1;
            dst.bottom += 1;
        }
        mem.DrawBitmap(*m_pBkgImage, dst, RECT{0, 0, m_pBkgImage->Width(), m_pBkgImage->Height()});
    }
    if (gVar.UIDebug) mem.FrameRect(c, RGB(255, 0, 0));
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CSettingDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_LBUTTONDOWN:
            OnLButtonDown(lParam);
            return 0;
        case WM_TIMER:
            OnTimer((UINT_PTR)wParam);
            break;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// The apply entry

void start_apply(DWORD nFlag) {
    CSettingDlg* dlg = g_pMainDlg ? g_pMainDlg->m_pSettingDlg : nullptr;
    if (!dlg || !dlg->m_pDev) return;
    // Held while a progress window runs: the device may leave meanwhile.
    std::shared_ptr<CHidDev> dev = dlg->m_pDev->pHidDev;
    if (!dev || !gVar.ApplyNow) return;
    bool wireless = dev->IsWireless() != 0;
    if ((wireless && (gVar.ForceNoisy & 1)) || (!wireless && (gVar.ForceNoisy & 2)))
        start_apply_with_progress(dev.get(), nFlag);
    else
        RequestApplySilent(nFlag);
}

bool macro_not_saved(DWORD macroId, HWND owner) {
    IMacroPage* page = g_pMainDlg ? g_pMainDlg->m_pMacroDlg.get() : nullptr;
    return page && macroId != MACRO_ROOT_ID && page->AskToSaveFirst(macroId, owner);
}

bool profile_macro_not_saved(const ST_PROFILE* profile, HWND owner) {
    if (!profile) return false;
    for (const auto& layer : profile->key)
        for (const ST_KEYINFO& k : layer)
            if (keyinfo_class(k) == FUN_CLASS_MACRO && macro_not_saved(k.dwMacroID, owner)) return true;
    return false;
}

void start_apply_with_progress(CHidDev* dev, DWORD nFlag, bool progressBar) {
    const DWORD code = nFlag | APPLY_WITH_PROGRESS;
    const std::string caption = get_ui_text("tc_msg52");
    if (gVar.Rotating && !progressBar) {
        // The request is waiting before the window exists.
        RequestApply(code);
        run_rotating_dlg(caption.c_str(), dev, nullptr);
        return;
    }
    CProgressDlg dlg;
    dlg.SetTask(dev, Cut259(base::Format("%sskins/%s", szAppDir.c_str(), "progress_nr.png")),
                Cut259(base::Format("%sskins/%s", szAppDir.c_str(), "progress_ov.png")));
    dlg.SetTitle(caption, kProgressTitleRect);
    dlg.m_rcBar = kProgressBarRect;
    dlg.m_nMin = 0;
    dlg.m_nMax = 100;
    dlg.m_nPos = 0;
    // Fully prepared, the window is what the worker waits for once the request is in.
    RequestApply(code);
    dlg.DoModal();
}
