#include "shell/setting_dlg.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>
#include <vector>

#include "controls/menu_dlg.h"
#include "controls/msg_dlg.h"
#include "controls/my_edit.h"
#include "controls/progress_dlg.h"
#include "controls/skin_cache.h"
#include "controls/wait_dlg.h"
#include "core/config.h"
#include "core/dev_helpers.h"
#include "core/keyinfo.h"
#include "core/keytable.h"
#include "core/log.h"
#include "core/macro.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "device/apply_worker.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/process.h"
#include "platform/base/text.h"
#include "platform/ui/canvas.h"
#include "platform/ui/edit.h"
#include "platform/ui/window.h"
#include "shell/quill_dlg.h"

namespace {

// Paths and names are kept in buffers of 260 characters.
std::string Cut259(const std::string& s) { return base::TruncateUtf16Units(s, 259); }

// The caption of the progress window and the rectangles it is drawn in.
constexpr RECT kProgressTitleRect{15, 12, 455, 32};
constexpr RECT kProgressBarRect{40, 75, 474, 86};

// The apply entry's window that is up (progress or waiting window), or none. A request made while
// it runs (from inside its modal loop) is one more that it waits for, not a window over it.
HWND g_hEntryWindow = nullptr;

// The entry's window: it ends when the last request it waits for has been served, whichever pass
// served it; one whose requests are all served by the time it exists closes at once.
template <class Base>
class CApplyWaitDlg : public Base {
public:
    using Base::Base;
    uint64_t m_nTicket = 0;

    BOOL OnInitDialog() override {
        BOOL r = Base::OnInitDialog();
        if (!g_hEntryWindow) g_hEntryWindow = this->m_hWnd;
        WaitInProgressWindow(this->m_hWnd, m_nTicket);
        return r;
    }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        if constexpr (std::is_base_of_v<CProgressDlg, Base>) {
            if (lParam && (HWND)lParam == this->CloseButton()) {
                // The cancel goes to the device as always; a window that no queued or running
                // apply will end does not stay for it.
                Base::OnCommand(wParam, lParam);
                if (!ProgressWindowAwaited(this->m_hWnd)) this->PostMessage(WM_CLOSE);
                return TRUE;
            }
        }
        return Base::OnCommand(wParam, lParam);
    }
    BOOL DestroyWindow() override {
        ForgetProgressWindow(this->m_hWnd);
        if (g_hEntryWindow == this->m_hWnd) g_hEntryWindow = nullptr;
        return Base::DestroyWindow();
    }
};

// Changes made while the user types a number into a field: applied together once the typing
// has paused or the field has lost the focus.
struct TypedApply {
    HWND hSettings = nullptr;  // the settings window the changes were made in
    HWND hField = nullptr;     // the field typed into
    DWORD nFlag = 0;           // their codes; 0: nothing waits
    int nObserver = 0;         // the focus observer, once made
};
TypedApply g_typed;

// Typed changes whose typing has ended but that could not be sent yet, by settings window: their
// device had left (or their window was not the current one). Each goes as soon as its window is
// current with its device there.
struct KeptTyped {
    HWND hSettings = nullptr;
    DWORD nFlag = 0;
};
std::vector<KeptTyped> g_kept;

// The number field of the settings window that has the focus, or none.
HWND typed_number_field(const CSettingDlg* dlg) {
    HWND f = GetFocus();
    if (!f || !dlg->m_hWnd || !IsChild(dlg->m_hWnd, f)) return nullptr;
    if (GetWindowStyle(f) & ES_NUMBER) return f;
    auto* edit = dynamic_cast<CMyEdit*>(CWnd::FromHandle(f));
    return edit && edit->m_bNumeric ? f : nullptr;
}

// What waits, taken (the timer stopped).
DWORD take_typed() {
    const DWORD code = g_typed.nFlag;
    if (code && IsWindow(g_typed.hSettings)) ::KillTimer(g_typed.hSettings, TIMER_TYPED_APPLY);
    g_typed.nFlag = 0;
    g_typed.hField = nullptr;
    return code;
}

void keep_typed(HWND hSettings, DWORD code) {
    for (KeptTyped& k : g_kept)
        if (k.hSettings == hSettings) {
            k.nFlag |= code;
            return;
        }
    g_kept.push_back(KeptTyped{hSettings, code});
}

// The codes of what waits for a window's device: kept, or typed and not yet applied.
DWORD waiting_typed(HWND hSettings) {
    DWORD code = g_typed.hSettings == hSettings ? g_typed.nFlag : 0;
    for (const KeptTyped& k : g_kept)
        if (k.hSettings == hSettings) code |= k.nFlag;
    return code;
}

// The parts of a profile a typed change applies (never a reset, never a window's flags).
constexpr DWORD kKeptCodes = (APPLY_WHOLE_PROFILE | APPLY_KB_CONFIG) & ~APPLY_RESET;

void apply_now(CSettingDlg* dlg, DWORD nFlag) {
    // Held while a progress window runs: the device may leave meanwhile.
    std::shared_ptr<CHidDev> dev = dlg->m_pDev ? dlg->m_pDev->pHidDev : nullptr;
    if (!dev || !gVar.ApplyNow) return;
    bool wireless = dev->IsWireless() != 0;
    if ((wireless && (gVar.ForceNoisy & 1)) || (!wireless && (gVar.ForceNoisy & 2)))
        start_apply_with_progress(dev.get(), nFlag);
    else
        RequestApplySilent(nFlag);
}

CSettingDlg* current_settings() { return g_pMainDlg ? g_pMainDlg->m_pSettingDlg : nullptr; }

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
    // A change the last run kept for the device's return goes to it when it is here.
    LoadKeptChange();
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
    SaveKeptChange();
}

std::string CSettingDlg::KeptChangePath() const {
    const std::string profiles = ProfileStorePath();
    return profiles.empty() ? profiles : base::DirName(profiles) + "/kept.dct";
}

void CSettingDlg::LoadKeptChange() {
    const std::string path = KeptChangePath();
    if (path.empty() || !m_hWnd) return;
    const auto bytes = base::ReadFileBytes(path, base::kMaxProgramFileBytes);
    note_store_read(path, bytes ? 0 : errno);
    DWORD code = 0;
    if (!bytes || bytes->size() != sizeof code) return;
    std::memcpy(&code, bytes->data(), sizeof code);
    code &= kKeptCodes;
    if (!code) return;
    keep_typed(m_hWnd, code);
    pfnLog("Typed change 0x%x of %s kept from the last run for its return", (unsigned)code,
           m_pDev ? m_pDev->szName.c_str() : "");
}

void CSettingDlg::SaveKeptChange() {
    const std::string path = KeptChangePath();
    if (path.empty()) return;
    const DWORD code = waiting_typed(m_hWnd) & kKeptCodes;
    // Nothing waits and nothing waited: no file.
    if (!code && !base::EntryExists(path)) return;
    if (keep_refused_store(path)) return;
    if (base::AtomicWriteFile(path, &code, sizeof code, 0600)) return;
    pfnLog("Save kept change: not written, errno=%d", errno);
    note_store_not_kept(path);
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
    if (id == TIMER_TYPED_APPLY) {
        ::KillTimer(m_hWnd, TIMER_TYPED_APPLY);
        if (g_typed.hSettings == m_hWnd) flush_typed_apply();
        return;
    }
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
    CSettingDlg* dlg = current_settings();
    if (!dlg || !dlg->m_pDev || !dlg->m_pDev->pHidDev || !gVar.ApplyNow) return;
    if (HWND field = typed_number_field(dlg)) {
        // A digit of a number being typed: the device gets the whole number once the typing has
        // paused, and a progress window cannot take the next digit's key.
        g_typed.hSettings = dlg->m_hWnd;
        g_typed.hField = field;
        g_typed.nFlag |= nFlag;
        ::SetTimer(dlg->m_hWnd, TIMER_TYPED_APPLY, TYPED_APPLY_PAUSE_MS);
        if (!g_typed.nObserver)
            g_typed.nObserver = ui::AddFocusObserver([](HWND lost, HWND) {
                // Applied from the loop, not inside the focus change.
                if (g_typed.nFlag && lost && lost == g_typed.hField && IsWindow(g_typed.hSettings))
                    ::PostMessage(g_typed.hSettings, WM_TIMER, TIMER_TYPED_APPLY, 0);
            });
        return;
    }
    apply_now(dlg, nFlag);
}

void flush_typed_apply() {
    const HWND from = g_typed.hSettings;
    CSettingDlg* dlg = current_settings();
    if (const DWORD code = take_typed()) {
        keep_typed(from, code);
        if (dlg && dlg->m_hWnd == from && dlg->m_pDev && !dlg->m_pDev->pHidDev)
            pfnLog("Typed change 0x%x of %s kept for its return", (unsigned)code, dlg->m_pDev->szName.c_str());
    }
    std::erase_if(g_kept, [](const KeptTyped& k) { return !IsWindow(k.hSettings); });
    // Only into the window the changes were made in, once it is current with its device there (a
    // device switch applies them first; a device that left gets them when it is back). Silent
    // whatever ForceNoisy says: the user may still be at work on the page (the next field, a box
    // the page opened), whose keys and clicks a progress window would take. The saves keep theirs.
    if (!dlg || !dlg->m_hWnd || !dlg->m_pDev || !dlg->m_pDev->pHidDev || !gVar.ApplyNow) return;
    auto it =
        std::find_if(g_kept.begin(), g_kept.end(), [&](const KeptTyped& k) { return k.hSettings == dlg->m_hWnd; });
    if (it == g_kept.end()) return;
    const DWORD code = it->nFlag;
    g_kept.erase(it);
    RequestApplySilent(code);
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
    if (g_hEntryWindow && IsWindow(g_hEntryWindow) && ::IsWindowVisible(g_hEntryWindow)) {
        WaitInProgressWindow(g_hEntryWindow, RequestApply(code));
        return;
    }
    const std::string caption = get_ui_text("tc_msg52");
    if (gVar.Rotating && !progressBar) {
        // The request is waiting before the window exists.
        CApplyWaitDlg<CRotatingDlg> dlg(ui::GetMainWindow());
        dlg.m_nTicket = RequestApply(code);
        dlg.m_pTask = dev;
        dlg.m_strCaption = caption;
        dlg.DoModal();
        return;
    }
    CApplyWaitDlg<CProgressDlg> dlg;
    dlg.SetTask(dev, Cut259(base::Format("%sskins/%s", szAppDir.c_str(), "progress_nr.png")),
                Cut259(base::Format("%sskins/%s", szAppDir.c_str(), "progress_ov.png")));
    dlg.SetTitle(caption, kProgressTitleRect);
    dlg.m_rcBar = kProgressBarRect;
    dlg.m_nMin = 0;
    dlg.m_nMax = 100;
    dlg.m_nPos = 0;
    // Fully prepared, the window is what the worker waits for once the request is in.
    dlg.m_nTicket = RequestApply(code);
    dlg.DoModal();
}
