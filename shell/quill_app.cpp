#include "shell/quill_app.h"

#include <cerrno>
#include <cstring>

#include "controls/msg_dlg.h"
#include "controls/plain_msg_dlg.h"
#include "core/config.h"
#include "core/dev_helpers.h"
#include "core/devlist.h"
#include "core/helpers.h"
#include "core/log.h"
#include "core/message_ids.h"
#include "core/ui_text.h"
#include "device/apply_worker.h"
#include "platform/base/autostart.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "platform/base/xdg.h"
#include "platform/net/download.h"
#include "platform/net/tcp.h"
#include "platform/ui/automation.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"
#include "shell/preferences_dlg.h"
#include "shell/quill_dlg.h"

CQuillApp::CQuillApp() = default;
CQuillApp::~CQuillApp() = default;

int CQuillApp::Run(int argc, char** argv) {
    m_args.clear();
    for (int i = 0; i < argc; ++i) m_args.emplace_back(argv[i] ? argv[i] : "");
    InitInstance();
    return ExitInstance();
}

int read_start_args(const std::vector<std::string>& args) {
    pfnLog("nArgs=%d", (int)args.size());
    int flag = 0;
    if (args.size() >= 2) {
        pfnLog("szArglist[1]=%s", args[1].c_str());
        // Compared without regard to case over at most 260 characters.
        std::string first = base::TruncateUtf16Units(args[1], MAX_PATH);
        if (!base::EqualsNoCase(first, "-admin")) flag = 1;
    }
    return flag;
}

BOOL enum_windows_show_other(HWND hwnd, CQuillApp*) {
    std::string text = base::TruncateUtf16Units(GetWindowText(hwnd), MAX_PATH - 1);
    if (text.empty()) return TRUE;
    if (base::EqualsNoCase(text, gVar.Title)) {
        PostMessage(hwnd, WM_SHOWDRV, 0, 0);
        pfnLog("Send WM_SHOWDRV to(%s), hWnd=0x%x", text.c_str(), (unsigned)(std::uintptr_t)hwnd);
    }
    return TRUE;
}

BOOL CQuillApp::InitInstance() {
    // The window layer stands in for the common controls and the drawing library: it starts
    // first, so that boxes shown while the configuration loads are real boxes.
    std::string err;
    if (!ui::Initialize(ui::PresenterKind::Auto, &err)) {
        fprintf(stderr, "quill: %s\n", err.c_str());
        return FALSE;
    }
    if (std::string(ui::GetPresenter()->Name()) == "headless" &&
        !base::EqualsNoCase(base::GetEnv("QUILL_UI"), "headless"))
        fprintf(stderr, "quill: no display could be opened (%s); running without windows on the screen\n", err.c_str());
    ui::InstallSessionEndHandler();
    // Boxes that code below the control kit asks for: the plain kind in the program's look, and the
    // skinned kind.
    register_plain_message_box();
    register_skinned_message_box();
    // The file questions ask in the language in use.
    ui::SetFileDialogTextSource([] {
        return ui::FileDialogTexts{
            get_ui_text("tc_file_open"),    get_ui_text("tc_file_save_as"),     get_ui_text("tc_file_replace_title"),
            get_ui_text("tc_file_replace"), get_ui_text("tc_file_open_button"), get_ui_text("tc_file_save_button"),
            get_ui_text("tc_cancel")};
    });
    std::string automation = base::GetEnv("QUILL_AUTOMATION");
    if (!automation.empty() && !ui::StartAutomation(automation, &err))
        fprintf(stderr, "quill: automation channel: %s\n", err.c_str());

    szAppDir = find_program_folder();
    LoadDeviceDefinitions();

    SYSTEMTIME t = base::GetLocalTime();
    pfnLog("--------------------------------------------------");
    pfnLog("Launch %04d-%d-%d %d:%d, ver=%x, AppTitle=%s", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
           (unsigned)gVar.Ver, gVar.Title.c_str());
    // A server address the exchanges cannot use is told once here rather than by each of them.
    std::string host;
    std::uint16_t port = 0;
    if (!gVar.szServerAddr.empty() && !net::SplitHostPort(gVar.szServerAddr, 80, host, port))
        pfnLog("ServerAddr %s is not usable (host[:port] expected): nothing is sent", gVar.szServerAddr.c_str());

    m_bStartedWithArg = read_start_args(m_args);
    if (m_bStartedWithArg) base::SleepMs(1500);

    make_data_dir();

    const base::SingleInstance::Result instance = m_hMutex.Acquire(
        gVar.Title, [this] { EnumWindows([this](HWND h) { return enum_windows_show_other(h, this); }); });
    switch (instance) {
        case base::SingleInstance::Result::Failed:
            pfnLog("CreateMutex m_hMutex=0, Err=%d", m_hMutex.Error());
            break;
        case base::SingleInstance::Result::Second:
            // The first instance shows itself; this one leaves without a window.
            if (m_hMutex.ShowSent()) return FALSE;
            break;
        case base::SingleInstance::Result::First:
            // The guard holds, but a second start cannot ask this one to show itself.
            if (m_hMutex.Error()) pfnLog("CreateMutex Err=%d", m_hMutex.Error());
            break;
    }
    // One program per data folder: its lock is held on the folder's own descriptor. Another
    // program of ours that holds it, or (when the folder has no lock) the title's guard, and that
    // this start could not reach: this one tells so and ends.
    bool dataLockOff = szDataDir.empty();
    bool another = instance == base::SingleInstance::Result::Second;
    bool refused = false;
    // For tests: the data folder as on a file system without locks.
    if (base::GetEnv("QUILL_NO_FOLDER_LOCKS") == "1") base::SetFolderLockFailureForTest(ENOLCK);
    if (!szDataDir.empty()) {
        switch (m_dataLock.Acquire(szDataDir)) {
            case base::FolderLock::Result::Held:
                if (m_dataLock.OnGuard())
                    pfnLog("The lock of the data folder %s is held by another user: its guard is held instead",
                           szDataDir.c_str());
                another = false;
                break;
            case base::FolderLock::Result::Taken:
                pfnLog("The data folder %s is in use by another program", szDataDir.c_str());
                another = true;
                break;
            case base::FolderLock::Result::Unavailable:
                pfnLog("No lock on the data folder %s, err=%d: going on without it", szDataDir.c_str(),
                       m_dataLock.Error());
                dataLockOff = true;
                break;
            case base::FolderLock::Result::Refused:
                // Locks exist here, but this start cannot take one: without it another program
                // could run over the folder beside this one.
                pfnLog("The data folder %s cannot be locked, err=%d", szDataDir.c_str(), m_dataLock.Error());
                refused = true;
                break;
        }
    }
    if (another || refused) {
        base::ShowMessage(another ? "Another " + gVar.Title + " program uses the data folder " + szDataDir +
                                        " and cannot be reached. This one ends."
                                  : "The data folder " + szDataDir + " cannot be locked (" +
                                        std::strerror(m_dataLock.Error()) + "), so another " + gVar.Title +
                                        " program could use it at the same time. This one ends.",
                          gVar.Title, MB_OK | MB_ICONWARNING);
        m_hMutex.Release();
        return FALSE;
    }
    // Only the instance that holds the lock writes the stores: a temporary file there of a
    // process that no longer runs is what a killed exit left, and so is a set of files (a
    // keyboard's screen frames) whose rewrite was cut off, which is finished or undone first.
    // Without a lock on the data folder the title's guard stands in.
    if ((m_dataLock.Held() || (dataLockOff && m_hMutex.Held())) && !szDataDir.empty()) {
        recover_data_file_sets(szDataDir);
        base::RemoveTemporariesOfOthers(szDataDir, 1, is_data_file_name);
        base::RemoveTemporariesOfEnded(base::XdgAutostartDir(), base::BaseName(base::AutostartEntryPath(gVar.Title)));
        std::string refused;
        const base::PrivateFolder downloads = open_download_folder(&refused);
        net::RemoveAbandonedParts(downloads);
    }

    {
        CQuillDlg dlg;
        ui::SetMainWindow(nullptr);
        dlg.DoModal();
    }
    // The device objects close their handles while the HID layer still exists; an apply worker
    // that the exit left inside its device may still use them (the program ends without it).
    if (!ApplyWorkerAbandoned()) destroy_device_registry();
    return FALSE;
}

int CQuillApp::ExitInstance() {
    m_hMutex.Release();
    m_dataLock.Release();
    unregister_skinned_message_box();
    unregister_plain_message_box();
    ui::SetFileDialogTextSource(nullptr);
    ui::Shutdown();
    pfnLog("Driver exit");
    return 0;
}
