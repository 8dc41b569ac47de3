#include "shell/quill_dlg.h"

#include "controls/kit_font.h"
#include "controls/menu_dlg.h"
#include "core/config.h"
#include "core/log.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "device/apply_worker.h"
#include "platform/base/text.h"
#include "platform/ui/automation.h"
#include "platform/ui/canvas.h"
#include "platform/ui/input.h"
#include "shell/fonts.h"
#include "shell/quill_app.h"

CQuillDlg* g_pMainDlg = nullptr;

namespace {
constexpr int kWidth = 1100;
constexpr int kHeight = 720;
constexpr int kHeader = 70;
}  // namespace

CQuillDlg::CQuillDlg() : CDialog(nullptr) {
    m_bCanShow = theApp.m_bStartedWithArg ? 0 : 1;
    m_size = SIZE{kWidth, kHeight};
    build_gain_table();
}

void CQuillDlg::SpectrumCallback(const int32_t* levels, int count, void* user) {
    if (!levels || count > MUSIC_LEVELS_MAX || !user) return;
    static_cast<CQuillDlg*>(user)->OnSpectrum(levels, count);
}

void CQuillDlg::OnSpectrum(const int32_t* levels, int count) {
    ST_MUSICLEVELS state{&m_lockLevels, m_nLevels, m_levelHistory, &m_nHistoryIndex};
    smooth_music_levels(levels, count, gSetting, state);
}

CQuillDlg::~CQuillDlg() {
    if (g_pMainDlg == this) g_pMainDlg = nullptr;
}

void CQuillDlg::AddExitStep(ExitStep step, std::function<void()> fn) { exitSteps_.emplace_back(step, std::move(fn)); }

BOOL CQuillDlg::OnInitDialog() {
    m_hApplyDone = std::make_unique<base::Event>(false, false);
    g_pMainDlg = this;
    ui::SetMainWindow(m_hWnd);
    ui::SetAutomationQuitHandler([h = m_hWnd] { ::PostMessage(h, WM_COMMAND, ID_TRAY_EXIT, 0); });
    int cx = GetSystemMetrics(SM_CXFULLSCREEN), cy = GetSystemMetrics(SM_CYFULLSCREEN);
    SetWindowText(gVar.Title);
    pfnLog("xScreen=%d, yScreen=%d, hWnd=0x%x", cx, cy, (unsigned)(std::uintptr_t)m_hWnd);
    create_shared_fonts(0);
    gpKitFont2 = &gFont2;
    gpKitFont3 = &gFont3;
    load_menu_skins();
    // The stores the exit writes back, then the texts in the chosen language.
    load_gsetting();
    load_register();
    start_language();
    InitDevices();
    // Centred on the screen; a coordinate at 0 or less or beyond the screen becomes 10.
    int x = (cx - kWidth) / 2, y = (cy - kHeight) / 2;
    if (x <= 0 || x > cx) x = 10;
    if (y <= 0 || y > cy) y = 10;
    MoveWindow(x, y, kWidth, kHeight);
    AddTrayIcon();
    return TRUE;
}

bool CQuillDlg::AddTrayIcon() {
    m_pTray = ui::CreateTray();
    ui::TrayIconSpec icon;
    icon.owner = m_hWnd;
    icon.callbackMsg = WM_TRAY_NOTIFY;
    icon.id = 0;
    icon.tip = gVar.Title;
    icon.menu = {{ID_TRAY_SHOW, get_ui_text("tc_config")}, {0, ""}, {ID_TRAY_EXIT, get_ui_text("tc_exit")}};
    // The hosts give no click of their own: the first item, and a middle click, show the window.
    icon.secondaryId = ID_TRAY_SHOW;
    ui::TrayHost host = m_pTray->DetectHost();
    if (host == ui::TrayHost::Absent || !m_pTray->Add(icon)) {
        pfnLog("Tray icon: no tray host, close to tray minimises the window");
        m_pTray.reset();
        return false;
    }
    pfnLog("Tray icon: %s", ui::TrayHostName(host));
    return true;
}

void CQuillDlg::OnTrayNotify(LPARAM mouseMsg) {
    if (mouseMsg == WM_LBUTTONUP) {
        m_bCanShow = 1;
        ShowWindow(SW_SHOWNORMAL);
        SetForegroundWindow(m_hWnd);
    }
}

RECT CQuillDlg::ExitMarkRect() const { return RECT{kWidth - 47, 15, kWidth - 29, 33}; }

void CQuillDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    ui::MemCanvas mem(c.right, c.bottom);
    mem.FillSolidRect(c, gVar.clrBkg);
    COLORREF band = RGB(GetRValue(gVar.clrBkg) / 2, GetGValue(gVar.clrBkg) / 2, GetBValue(gVar.clrBkg) / 2);
    mem.FillSolidRect(RECT{0, 0, c.right, kHeader}, band);
    mem.Line(0, kHeader - 1, c.right, kHeader - 1, gVar.clrLine);
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrTxtColor);
    mem.SelectFont(gFont1);
    mem.DrawText(gVar.Title, RECT{20, 0, c.right - 80, kHeader},
                 DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    RECT x = ExitMarkRect();
    mem.DrawLineAA(x.left, x.top, x.right, x.bottom, ui::ArgbFromColorref(gVar.clrTxtColor), 2);
    mem.DrawLineAA(x.left, x.bottom, x.right, x.top, ui::ArgbFromColorref(gVar.clrTxtColor), 2);
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

void CQuillDlg::OnShowDrv() {
    pfnLog("OnShowDrv: hWnd=%x", (unsigned)(std::uintptr_t)m_hWnd);
    m_bCanShow = 1;
    ShowWindow(SW_SHOWNORMAL);
    SetForegroundWindow(m_hWnd);
}

LRESULT CQuillDlg::OnQueryEndSession() {
    if (CWnd::WindowProc(WM_QUERYENDSESSION, 0, 0)) {
        OnExit();
        return TRUE;
    }
    return FALSE;
}

BOOL CQuillDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
        case ID_TRAY_SHOW:
            m_bCanShow = 1;
            ShowWindow(SW_SHOWNORMAL);
            SetForegroundWindow(m_hWnd);
            return TRUE;
        case ID_TRAY_EXIT:
            OnExit();
            return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

LRESULT CQuillDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
        case WM_HELP:
            return 1;
        case WM_WINDOWPOSCHANGING:
            // Hidden start: every attempt to show stays hidden until the window may show.
            if (!m_bCanShow && lParam) ((WINDOWPOS*)lParam)->flags &= ~SWP_SHOWWINDOW;
            return 0;
        case WM_SYSCOMMAND:
            if (wParam >= 0x10 && wParam <= 0x1F) return 0;  // the "About" item
            break;
        case WM_LBUTTONDOWN: {
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (!PtInRect(ExitMarkRect(), p)) PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, lParam);
            return 0;
        }
        case WM_LBUTTONUP: {
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (PtInRect(ExitMarkRect(), p)) {
                // The exit button: hides, and exits unless closing to the tray is chosen; without
                // a tray the window is minimised instead, so it can always be reached.
                if (gSetting.bCloseToTray && !HasTray()) {
                    ShowWindow(SW_MINIMIZE);
                    return 0;
                }
                ShowWindow(SW_HIDE);
                if (!gSetting.bCloseToTray) OnExit();
            }
            return 0;
        }
        case WM_SHOWDRV:
            OnShowDrv();
            return 0;
        case WM_TRAY_NOTIFY:
            OnTrayNotify(lParam);
            return 0;
        case WM_DEVICECHANGE:
            return OnDeviceChange(wParam, lParam);
        case WM_TIMER:
            OnTimer((UINT_PTR)wParam);
            return 0;
        case WM_NEW_WIRELESS:
            return OnNewWirelessIN((ST_DEV*)wParam);
        case WM_COMBO_MEMBER:
            return OnNewCombo(this, (ST_COMBO*)wParam, (int32_t)(lParam & 0xFF));
        case WM_COMBO_PLUGOUT:
            return OnComboPlugOut(this, (ST_COMBO*)wParam);
        case WM_CUR_DEV_CHANGED:
            return OnCurDevChanged((ST_DEV*)wParam);
        case WM_QUERYENDSESSION:
            return OnQueryEndSession();
        case WM_QUILL_EXIT_DEFERRED:
            exitPending_ = false;
            OnExit();
            return 0;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}

BOOL CQuillDlg::PreTranslateMessage(MSG* msg) {
    if (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP || msg->message == WM_SYSKEYDOWN ||
        msg->message == WM_SYSKEYUP) {
        WPARAM k = msg->wParam;
        if (k == VK_RETURN || k == VK_ESCAPE || k == VK_SPACE || k == VK_F1) return TRUE;
    }
    return CDialog::PreTranslateMessage(msg);
}

void CQuillDlg::OnExit() {
    // Begun inside a nested modal loop (a box open, the tray menu's exit): end every loop above the
    // main dialog's and run the sequence once control is back at the top level.
    if (ui::InModalLoop(m_hWnd) && ui::InnermostModalWindow() != m_hWnd) {
        if (!exitPending_) {
            exitPending_ = true;
            ui::RefuseCrossThreadCalls(true);  // a worker waiting for a box gets its answer now
            // The pop-up is told to close as the sequence would tell it; loops still running
            // above the main dialog's then end as cancelled.
            if (HWND pop = FindWindow(nullptr, "QuillMsgTopWindow")) ::SendMessage(pop, WM_CLOSE, 0, 0);
            ui::EndModalLoopsAbove(m_hWnd, IDCANCEL);
            PostMessage(WM_QUILL_EXIT_DEFERRED, 0, 0);
        }
        return;
    }
    pfnLog("OnExit");
    m_bExiting = 1;
    auto run = [&](ExitStep s) {
        for (auto& [step, fn] : exitSteps_)
            if (step == s && fn) fn();
    };
    // No worker can be left waiting on the UI thread while it is joined.
    ui::RefuseCrossThreadCalls(true);
    run(ExitStep::StopWorkers);
    StopApplyThread();
    run(ExitStep::JoinThreads);
    run(ExitStep::SaveStores);
    save_gsetting();
    if (gVar.EnableYun) {
        gRegister.bLogon = 0;
        save_register();
    }
    if (HWND pop = FindWindow(nullptr, "QuillMsgTopWindow")) ::SendMessage(pop, WM_CLOSE, 0, 0);
    run(ExitStep::RestoreLighting);
    run(ExitStep::StopDeviceThreads);
    StopDevices();
    run(ExitStep::DestroySettingsWindows);
    ShowWindow(SW_HIDE);
    PostMessage(WM_CLOSE, 0, 0);
}

BOOL CQuillDlg::DestroyWindow() {
    pfnLog("DestroyWindow");
    // Closed without the exit sequence (the system menu's close): the device threads end here, and
    // none of them may wait for this thread meanwhile.
    ui::RefuseCrossThreadCalls(true);
    StopApplyThread();
    StopDevices();
    m_hApplyDone.reset();
    if (m_pTray) m_pTray->Remove();
    m_pTray.reset();
    close_popup_menu();
    free_menu_skins();
    delete_shared_fonts();
    if (g_pMainDlg == this) g_pMainDlg = nullptr;
    ui::SetAutomationQuitHandler(nullptr);
    return CDialog::DestroyWindow();
}
