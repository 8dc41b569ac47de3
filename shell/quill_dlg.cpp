#include "shell/quill_dlg.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "controls/kit_font.h"
#include "controls/menu_dlg.h"
#include "controls/msg_dlg.h"
#include "controls/plain_msg_dlg.h"
#include "controls/skin_cache.h"
#include "controls/skin_list.h"
#include "controls/tips_dlg.h"
#include "controls/ui_helpers.h"
#include "controls/wait_dlg.h"
#include "core/config.h"
#include "core/log.h"
#include "core/macro.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "device/apply_worker.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/process.h"
#include "platform/base/text.h"
#include "platform/base/xdg.h"
#include "platform/net/tcp.h"
#include "platform/ui/automation.h"
#include "platform/ui/canvas.h"
#include "platform/ui/icon.h"
#include "platform/ui/input.h"
#include "platform/ui/tooltip.h"
#include "platform/ui/ui.h"
#include "shell/automation_devices.h"
#include "shell/automation_layout.h"
#include "shell/automation_lighting.h"
#include "shell/dev_ico_dlg.h"
#include "shell/exit_record.h"
#include "shell/fonts.h"
#include "shell/power_dlg.h"
#include "shell/preferences_dlg.h"
#include "shell/quill_app.h"
#include "shell/setting_dlg.h"
#include "shell/setting_kb_dlg.h"
#include "shell/setting_ms_dlg.h"
#include "shell/welcom_dlg.h"

CQuillDlg* g_pMainDlg = nullptr;

int scale_level_for_screen(int cx, int cy) {
    if (cx >= 3500) return cy >= 1200 ? 3 : 1;
    if (cx >= 2800) return 2;
    if (cx >= 2500) return 1;
    return 0;
}

float scale_factor_for_level(int level) {
    switch (level) {
        case 2:
            return 1.6f;
        case 3:
            return 1.8f;
        default:
            return 1.4f;
    }
}

namespace {

unsigned Hex(const void* p) { return (unsigned)(std::uintptr_t)p; }

// How long the exit lets the apply worker end the requests still waiting (a receiver's whole
// apply takes seconds), the stores written before; a device that does not answer holds the exit
// no longer than this.
constexpr DWORD kExitApplyWaitMs = 8000;
// How long the exit then waits for a device it told to stop to end its apply.
constexpr DWORD kExitAbortWaitMs = 1000;

// Centred in the full-screen client area; a coordinate at 0 or less or beyond the screen becomes 10.
POINT CentreOnScreen(int w, int h) {
    int cx = GetSystemMetrics(SM_CXFULLSCREEN), cy = GetSystemMetrics(SM_CYFULLSCREEN);
    int x = (cx - w) / 2, y = (cy - h) / 2;
    if (x <= 0 || x > cx) x = 10;
    if (y <= 0 || y > cy) y = 10;
    return POINT{x, y};
}

// The home page's link: opened by the desktop's opener when it is an http or https address.
void OpenWebLink(const std::string& url) {
    std::string lower = url;
    for (char& c : lower) c = (char)std::tolower((unsigned char)c);
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) {
        pfnLog("OnLButtonDown: not a web address: %s", url.c_str());
        return;
    }
    // Shown by a browser that may run on for long: its start is enough here.
    if (base::OpenWithDesktop(url, "").Poll() != base::DesktopOpen::Result::Failed) return;
    pfnLog("OnLButtonDown: no program opens %s", url.c_str());
}

}  // namespace

CQuillDlg::CQuillDlg() : CDialog(nullptr) {
    m_hIcon = LoadIcon(128);
    m_bCanShow = theApp.m_bStartedWithArg ? 0 : 1;
    m_size = SIZE{1190, 720};
    build_gain_table();
}

void CQuillDlg::SpectrumCallback(const int32_t* levels, int count, void* user) {
    if (!user) return;
    auto* dlg = static_cast<CQuillDlg*>(user);
    if (!levels && count == 0) {
        // The capture run ended: silence until the next one delivers.
        std::lock_guard<std::mutex> lk(dlg->m_lockLevels);
        std::fill(std::begin(dlg->m_nLevels), std::end(dlg->m_nLevels), 0);
        for (auto& row : dlg->m_levelHistory) std::fill(std::begin(row), std::end(row), 0);
        dlg->m_nHistoryIndex = 0;
    } else {
        if (!levels || count > MUSIC_LEVELS_MAX) return;
        dlg->OnSpectrum(levels, count);
    }
    if (HWND view = dlg->m_hMusicView.load()) ::InvalidateRect(view, nullptr, FALSE);
}

void CQuillDlg::OnSpectrum(const int32_t* levels, int count) {
    ST_MUSICLEVELS state{&m_lockLevels, m_nLevels, m_levelHistory, &m_nHistoryIndex};
    smooth_music_levels(levels, count, gSetting, state);
}

CQuillDlg::~CQuillDlg() {
    if (m_pPageBkgImg) set_lasting_background(nullptr);
    // Without the exit sequence (a test's window): the music thread and the capture end here; a
    // cycle waiting for this thread is released first.
    if (m_musicThread.Joinable() || m_pAudioClient) {
        m_bMusicExit.store(1);
        m_hMusicExit.Set();
        const bool refused = ui::CrossThreadCallsRefused();
        if (!refused) ui::RefuseCrossThreadCalls(true);
        if (m_musicThread.Joinable()) m_musicThread.Join();
        if (!refused) ui::RefuseCrossThreadCalls(false);
        if (m_pAudioClient) m_pAudioClient->Shutdown();
        m_pAudioClient.reset();
    }
    if (g_pMainDlg == this) g_pMainDlg = nullptr;
    if (m_hIcon) DestroyIcon(m_hIcon);
}

void CQuillDlg::AddExitStep(ExitStep step, std::function<void()> fn) { exitSteps_.emplace_back(step, std::move(fn)); }

BOOL CQuillDlg::OnInitDialog() {
    DWORD err = 0;
    HICON icon = LoadImage(szAppDir + "appico.ico", IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE, &err);
    if (icon) {
        if (m_hIcon) DestroyIcon(m_hIcon);
        m_hIcon = icon;
    } else {
        pfnLog("Load Icon err=%x", (unsigned)err);
    }
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    load_menu_skins();
    m_hApplyDone = std::make_unique<base::Event>(false, false);
    g_pMainDlg = this;
    ui::SetMainWindow(m_hWnd);
    ui::SetAutomationQuitHandler([h = m_hWnd] { ::PostMessage(h, WM_COMMAND, ID_TRAY_EXIT, 0); });
    if (gVar.Rotating && !base::FileExists(szAppDir + "skins/wait.gif"))
        base::ShowMessage("wait.gif not found", "", MB_OK);
    int cx = GetSystemMetrics(SM_CXFULLSCREEN), cy = GetSystemMetrics(SM_CYFULLSCREEN);
    SetWindowText(gVar.Title);
    pfnLog("xScreen=%d, yScreen=%d, hWnd=0x%x", cx, cy, Hex(m_hWnd));
    if (!gVar.FontName.empty()) {
        const BYTE* f = gVar.FontSize;
        pfnLog("Use font: %s, fontSize=%d,%d,%d,%d - %d,%d,%d,%d", gVar.FontName.c_str(), f[0], f[1], f[2], f[3], f[4],
               f[5], f[6], f[7]);
    }
    // The scale level of the screen the window opens on (the full-screen client area it is
    // centred in).
    gVar.nScaleLevel = scale_level_for_screen(cx, cy);
    gScaleFactor = scale_factor_for_level(gVar.nScaleLevel);
    create_shared_fonts(gVar.nScaleLevel);
    gpKitFont2 = &gFont2;
    gpKitFont3 = &gFont3;
    // What the message box shown says, skinned or plain (the last one opened when several are),
    // and the layout of a window: from here on, so that a box of the start (the language's texts
    // cannot be read) can be read and answered.
    ui::AddAutomationCommand("box", [](const std::string&) {
        std::string answer = "error: no box";
        ui::RunOnUiThread([&]() -> LRESULT {
            for (HWND h : GetTopLevelWindows()) {
                if (!::IsWindowVisible(h)) continue;
                CWnd* w = CWnd::FromHandle(h);
                std::string text;
                if (auto* box = dynamic_cast<CMsgDlg*>(w))
                    answer = "ok " + box->m_strText;
                else if (auto* plain = dynamic_cast<CPlainMsgDlg*>(w))
                    answer = "ok " + plain->m_strText;
                else if (ui::PlainMessageBoxText(h, &text))
                    answer = "ok " + text;
            }
            return 0;
        });
        // One line: line ends as \n and \r.
        std::string line;
        for (char ch : answer)
            line += ch == '\n' ? std::string("\\n") : ch == '\r' ? std::string("\\r") : std::string(1, ch);
        return line;
    });
    AddLayoutAutomationCommands();
    // The stores the exit writes back, then the texts in the chosen language. What the user is
    // told of them is what this window's start and exit find.
    forget_store_notes();
    lastExit_ = take_exit_record();
    load_gsetting();
    load_register();
    start_language();
    // Every later change of language re-texts the pages and the settings windows.
    set_ui_text_refresh([this] { UpdateTexts(); });
    InitDevices();
    // The macro library; the exit writes it back.
    load_macro_file();
    if (!g_pMacroRoot) create_macro_root();
    AddExitStep(ExitStep::SaveStores, [] { save_macro_to_file(); });
    // Their profiles were saved before the exit waited on the devices.
    AddExitStep(ExitStep::DestroySettingsWindows, [this] { DestroySettingDlgs(false); });
    ui::AddAutomationCommandLater("apply", &CQuillDlg::RunAutomationApply);
    ui::AddAutomationCommand("settings", &CQuillDlg::RunAutomationSettings);
    ui::AddAutomationCommand("applies", [](const std::string&) {
        const ApplyWorkerLoad load = GetApplyWorkerLoad();
        return base::Format("ok queued=%zu running=%d requested=%llu", load.queued, load.running ? 1 : 0,
                            (unsigned long long)load.requested);
    });
    // The preferences page's services: the reset is this window's; the update slots are the
    // online layer's (empty without it: the page's update buttons then start nothing). A running
    // check ends, its network cancelled, before the pages go.
    gPrefServices.resetToDefaults = [this] { ResetToDefaults(); };
    AddExitStep(ExitStep::JoinThreads, [] {
        if (gPrefServices.stopUpdate) gPrefServices.stopUpdate();
    });
    AddDeviceAutomationCommands();
    AddLightingAutomationCommands();
    // The settings windows of the devices found at the start share every picture they take: each
    // is decoded once for all of them, also for the members a receiver announces a little later
    // (else their window, made while the window already shows, decodes everything again).
    startHold_ = std::make_unique<CSkinHold>();
    if (!LoadSkins()) {
        startHold_.reset();
        return TRUE;
    }
    StartDevices();
    SetTimer(TIMER_START_HOLD, kStartHoldMs);
    AddTrayIcon();
    if (gVar.EnableYun && gRegister.bAutoLogon) {
        logOnThread_.Start([this] { LogOnThread(this); });
        AddExitStep(ExitStep::JoinThreads, [this] { logOnThread_.Join(); });
    }
    AddExitStep(ExitStep::JoinThreads, [this] { homeListThread_.Join(); });
    // The stores refused while the window and its settings windows were made, once it is up.
    PostMessage(WM_QUILL_STORES_TOLD, 0, 0);
    return TRUE;
}

bool CQuillDlg::LoadSkins() {
    // The window's picture is decoded for the start alone: the controls cut their parts of it, the
    // window keeps its header rows, and the page background is cut again when a settings window
    // first needs it (PageBackground).
    const ui::Bitmap main = load_skin_image("main_nr.png");
    if (main.Width() == 0) {
        m_pMainImg.reset();
        base::ShowMessage("Load skins failed.", "Error", MB_OK);
        PostMessage(WM_CLOSE, 0, 0);
        return false;
    }
    const int w = main.Width(), h = main.Height();
    m_szMainImg = SIZE{w, h};
    m_pMainImg = std::make_unique<ui::Bitmap>(HeaderRows(main));
    {
        ui::Bitmap user = ui::LoadBitmapFile(szAppDir + "skins/user.png");
        if (!user.IsEmpty()) m_pUserImg = std::make_unique<ui::Bitmap>(std::move(user));
    }
    if (gVar.clrMask) {
        // The key colour is cut away; the picture lies on an opaque ground of that colour, so its
        // transparent pixels are cut too.
        std::unique_ptr<ui::Bitmap> scaled;
        const ui::Bitmap* src = &main;
        if (gVar.nScaleLevel != 0) {
            scaled = scale_bitmap(&main, gScaleFactor);
            if (scaled) src = scaled.get();
        }
        ui::MemCanvas ground(src->Width(), src->Height());
        ground.FillSolidRect(RECT{0, 0, src->Width(), src->Height()}, gVar.clrMask);
        ground.DrawBitmap(*src, 0, 0);
        ui::Bitmap flat = ground.ToBitmap();
        const COLORREF k = gVar.clrMask;
        DWORD key = (DWORD)GetRValue(k) << 16 | (DWORD)GetGValue(k) << 8 | GetBValue(k);
        if (auto rgn = make_region_from_bitmap(&flat, key, 0x0A0A0A)) ::SetWindowRgn(m_hWnd, &*rgn, TRUE);
    }
    POINT at = CentreOnScreen(w, h);
    MoveWindow(at.x, at.y, w, h);
    NewSmallPngButton3(&m_btnMin, this, &main, "min_nr.png", "min_ov.png", "min_dn.png", FALSE, nullptr, MAIN_MIN_BTN);
    NewSmallPngButton3(&m_btnExit, this, &main, "exit_nr.png", "exit_ov.png", "exit_dn.png", FALSE, nullptr,
                       MAIN_EXIT_BTN);
    if (gVar.EnableYun) {
        // The button cuts its states from the two pictures of the window's size; neither is kept.
        const ui::Bitmap ov = load_skin_image("main_ov.png"), dn = load_skin_image("main_dn.png");
        create_png_button(&m_btnUser, this, &main, ov.IsEmpty() ? nullptr : &ov, dn.IsEmpty() ? nullptr : &dn, FALSE,
                          FALSE, get_ui_text("tc_yun12").c_str(), MAIN_USER_BTN);
        m_btnUser.m_nDrawFlags = DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX;
        m_bHasUserBtn = true;
        // A user the saved record keeps logged on is named from the start, as after a log-on.
        SetUserCaption();
    }
    m_pDevIcoDlg = std::make_unique<CDevIcoDlg>();
    if (m_pDevIcoDlg->Create(m_hWnd, MAIN_STRIP, ID_DEV_STRIP, m_pMainImg.get())) {
        if (!gVar.ShowDevList) m_pDevIcoDlg->ShowWindow(SW_HIDE);
    } else {
        m_pDevIcoDlg.reset();
    }
    gVar.rcPage = RECT{0, MAIN_HEADER_H, w, h};
    m_pWelcomDlg = std::make_unique<CWelcomDlg>();
    if (!m_pWelcomDlg->Create(m_hWnd, RECT{0, 0, w, h})) m_pWelcomDlg.reset();
    // The pages right of the navigation column, hidden until their page number is shown.
    const RECT pageRect{gVar.NaviW, MAIN_HEADER_H, w, h};
    auto place = [&](IHostedPage* page) {
        if (!page || !page->Wnd() || !page->Wnd()->m_hWnd) return;
        page->Wnd()->ShowWindow(SW_HIDE);
        page->Wnd()->MoveWindow(pageRect);
    };
    if (gVar.ShowMacro && gPageFactories.MacroPage) {
        m_pMacroDlg = gPageFactories.MacroPage(this, nullptr);
        place(m_pMacroDlg.get());
    }
    if (gVar.EnableYun) {
        if (gPageFactories.SharePage) m_pShareDlg = gPageFactories.SharePage(this, nullptr);
        if (gPageFactories.HomePage) m_pHomeDlg = gPageFactories.HomePage(this, nullptr);
        place(m_pShareDlg.get());
        place(m_pHomeDlg.get());
    }
    if (base::FileExists(base::ResolveNoCase(szAppDir + "skins/BatteryEmpty.png"))) {
        m_pPowerDlg = std::make_unique<CPowerDlg>();
        if (m_pPowerDlg->Create(m_hWnd, MAIN_BATTERY)) {
            m_pPowerDlg->SetBackground(&main, MAIN_BATTERY);
            m_pPowerDlg->ShowWindow(SW_HIDE);
        } else {
            m_pPowerDlg.reset();
        }
        m_rcPowerText = MAIN_BATTERY_TEXT;
        // The user button stands over the text's place: the text goes left of the battery.
        if (m_bHasUserBtn)
            m_rcPowerText = RECT{MAIN_BATTERY.left - 50, MAIN_BATTERY.top, MAIN_BATTERY.left - 4, MAIN_BATTERY.bottom};
    }
    // The music levels start from silence; the exit flag is clear until the exit.
    {
        std::lock_guard<std::mutex> lk(m_lockLevels);
        std::fill(std::begin(m_nLevels), std::end(m_nLevels), 0);
    }
    m_bExiting = 0;
    StartMusic();
    ScaleForDpi();
    return true;
}

// The header rows of the window's picture: as many as the header takes at the window's scale
// (the device strip lies in it).
ui::Bitmap CQuillDlg::HeaderRows(const ui::Bitmap& main) const {
    const float scale = gVar.nScaleLevel ? std::max(1.0f, gScaleFactor) : 1.0f;
    const RECT rows{0, 0, main.Width(), std::min(main.Height(), (int)std::ceil(MAIN_HEADER_H * scale))};
    return m_pPageBkgImg && m_pPageBkgImg->SharesPixelsWith(main) ? main.View(rows) : main.Cut(rows);
}

void CQuillDlg::HoldHeader(bool hold) {
    if (hold && !m_pMainImg && m_szMainImg.cx > 0) {
        const ui::Bitmap main = load_skin_image("main_nr.png");
        if (main.Width() == m_szMainImg.cx && main.Height() == m_szMainImg.cy)
            m_pMainImg = std::make_unique<ui::Bitmap>(HeaderRows(main));
    } else if (!hold) {
        m_pMainImg.reset();
    }
    if (m_pDevIcoDlg) m_pDevIcoDlg->m_pBkImage = m_pMainImg.get();
}

ui::Bitmap* CQuillDlg::PageBackground() {
    if (!m_pPageBkgImg && m_szMainImg.cx > 0) {
        const ui::Bitmap main = load_skin_image("main_nr.png");
        if (main.Width() == m_szMainImg.cx && main.Height() == m_szMainImg.cy)
            m_pPageBkgImg = crop_bitmap(&main, 0, MAIN_HEADER_H, m_szMainImg.cx, m_szMainImg.cy);
        // The settings windows and their pages come and go over it: their controls' pieces of it
        // are views.
        set_lasting_background(m_pPageBkgImg.get());
        // The header's rows come from the same pixels.
        if (m_pMainImg && m_pPageBkgImg && m_pPageBkgImg->SharesPixelsWith(main)) *m_pMainImg = HeaderRows(main);
    }
    return m_pPageBkgImg.get();
}

void CQuillDlg::StartMusic() {
    if (m_pAudioClient || !gPageFactories.MusicCapture) return;
    m_pAudioClient = gPageFactories.MusicCapture(&CQuillDlg::SpectrumCallback, this);
    if (!m_pAudioClient) return;
    m_bMusicExit.store(0);
    m_hMusicExit.Reset();
    if (gPageFactories.MusicThread) {
        auto body = gPageFactories.MusicThread;
        m_musicThread.Start([this, body] { body(this); }, "music");
    }
    // The music thread and the capture end first; then the capture object goes.
    AddExitStep(ExitStep::JoinThreads, [this] {
        m_bMusicExit.store(1);
        m_hMusicExit.Set();
        if (m_pAudioClient) m_pAudioClient->Stop();
        if (m_musicThread.Joinable()) m_musicThread.Join();
        m_hMusicView.store(nullptr);
        if (m_pAudioClient) m_pAudioClient->Shutdown();
        m_pAudioClient.reset();
    });
    // The current device's own lighting comes back when music lighting was on.
    AddExitStep(ExitStep::RestoreLighting, [this] {
        if (gSetting.bMusicOff) return;
        CSettingDlg* w = m_pSettingDlg;
        if (w && w->GetCurProfile() && w->m_pDev && w->m_pDev->pHidDev) w->m_pDev->pHidDev->SetLedMode(-1);
    });
}

LRESULT CQuillDlg::OnMusicIdle() {
    // The music thread posts again each cycle until it sees music lighting off; a repeat that
    // comes after the first switched it off gives no device its lighting a second time.
    if (gSetting.bMusicOff) return 1;
    for (MYLIST_NODE* n = gDevList.list.GetAt(0); n; n = n->next) {
        auto* rec = static_cast<ST_DEV*>(n->item);
        auto* kb = rec ? dynamic_cast<CSettingKBDlg*>(rec->pSettingDlg) : nullptr;
        if (kb && kb->m_pMusicDlg) kb->m_pMusicDlg->StopForDevice();
    }
    return 1;
}

void CQuillDlg::ScaleForDpi() {
    if (gVar.nScaleLevel == 0) return;
    RECT r;
    GetWindowRect(&r);
    int w = (int)((r.right - r.left) * gScaleFactor), h = (int)((r.bottom - r.top) * gScaleFactor);
    POINT at = CentreOnScreen(w, h);
    MoveWindow(at.x, at.y, w, h);
    scale_rect(gVar.rcHomePageBtn);
    scale_rect(m_rcPowerText);
    // The user button moves with the header, so the wider device strip never covers it.
    for (CWnd* child : std::initializer_list<CWnd*>{&m_btnMin, &m_btnExit, &m_btnUser, m_pDevIcoDlg.get()})
        if (child && child->m_hWnd) scale_child_rect(child->m_hWnd, m_hWnd);
    if (m_pWelcomDlg && m_pWelcomDlg->m_hWnd) {
        scale_child_rect(m_pWelcomDlg->m_hWnd, m_hWnd);
        scale_rect(m_pWelcomDlg->m_rcText);
        for (CWnd* b : std::initializer_list<CWnd*>{&m_pWelcomDlg->m_btnMin, &m_pWelcomDlg->m_btnExit})
            if (b->m_hWnd) scale_child_rect(b->m_hWnd, m_pWelcomDlg->m_hWnd);
    }
    for (IHostedPage* page : {static_cast<IHostedPage*>(m_pShareDlg.get()), static_cast<IHostedPage*>(m_pHomeDlg.get()),
                              static_cast<IHostedPage*>(m_pMacroDlg.get())}) {
        if (!page || !page->Wnd() || !page->Wnd()->m_hWnd) continue;
        scale_child_rect(page->Wnd()->m_hWnd, m_hWnd);
        page->ScaleLayout();
    }
    if (m_pPowerDlg && m_pPowerDlg->m_hWnd) scale_child_rect(m_pPowerDlg->m_hWnd, m_hWnd);
}

bool CQuillDlg::AddTrayIcon() {
    m_pTray = ui::CreateTray();
    ui::TrayIconSpec icon;
    icon.owner = m_hWnd;
    icon.callbackMsg = WM_TRAY_NOTIFY;
    icon.id = 0;
    icon.tip = gVar.Title;
    icon.iconPath = szAppDir + "appico.ico";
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

void CQuillDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    // The window keeps its own picture: the paint draws into it directly (clipped to what needs
    // painting), from transparent black as a memory bitmap of the window's size would start.
    ui::Canvas& mem = *dc;
    mem.Clear(c, 0);
    if (gVar.clrMask) mem.FillSolidRect(c, gVar.clrMaskFill);
    if (m_pMainImg) {
        const int iw = m_pMainImg->Width(), ih = m_pMainImg->Height();
        // The header band: the image's top rows over the window's width (the pages cover the rest).
        const int band = gVar.nScaleLevel ? (int)(MAIN_HEADER_H * gScaleFactor) : MAIN_HEADER_H;
        mem.DrawBitmap(*m_pMainImg, RECT{0, 0, c.right, band}, RECT{0, 0, iw, std::min(ih, MAIN_HEADER_H)});
        if (gVar.DrawLine) mem.Line(0, band - 1, c.right, band - 1, gVar.clrLine);
    }
    if (m_bHasUserBtn && m_btnUser.m_hWnd && m_pUserImg) {
        // The person icon 10 pixels right of the button, level with its top; at a scale level the
        // icon and the gap grow with the button.
        RECT b = get_rect_in_parent(m_btnUser.m_hWnd, nullptr, m_hWnd);
        if (gVar.nScaleLevel == 0) {
            mem.DrawBitmap(*m_pUserImg, b.right + 10, b.top);
        } else {
            const float f = draw_factor();
            const int x = b.right + scaled_by(10, f);
            mem.DrawBitmap(
                *m_pUserImg,
                RECT{x, b.top, x + scaled_by(m_pUserImg->Width(), f), b.top + scaled_by(m_pUserImg->Height(), f)},
                RECT{0, 0, m_pUserImg->Width(), m_pUserImg->Height()});
        }
    }
    if (BatteryShown() && m_pSettingDlg) {
        const ST_DEV* d = gDevList.pCurDev;
        if (d && d->pVar && d->pVar->ShowPowerText) {
            mem.SelectFont(gFont3);
            mem.SetBkMode(TRANSPARENT);
            mem.SetTextColor(gVar.clrTxtColor);
            mem.DrawText(base::Format("%d %%", d->nPower), m_rcPowerText,
                         DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
        }
    }
    EndPaint(m_hWnd, &ps);
}

void CQuillDlg::OnShowDrv() {
    pfnLog("OnShowDrv: hWnd=%x", (unsigned)(std::uintptr_t)m_hWnd);
    m_bCanShow = 1;
    ShowWindow(SW_SHOWNORMAL);
    SetForegroundWindow(m_hWnd);
}

void CQuillDlg::CloseAsExitButton() {
    close_popup_menu();
    // Closing to the tray hides the window; without a tray host it is minimised instead, so that
    // it can always be reached again.
    if (gSetting.bCloseToTray && !HasTray()) {
        ShowWindow(SW_MINIMIZE);
        return;
    }
    ShowWindow(SW_HIDE);
    if (!gSetting.bCloseToTray) OnExit();
}

LRESULT CQuillDlg::OnQueryEndSession() {
    // The end of the session while the user's exit runs (its box open): the box is closed, and
    // what it would have told is told at the next start.
    if (m_bExiting) {
        sessionEnding_ = true;
        if (ui::InModalLoop(m_hWnd) && ui::InnermostModalWindow() != m_hWnd) ui::EndModalLoopsAbove(m_hWnd, IDCANCEL);
        return TRUE;
    }
    if (CWnd::WindowProc(WM_QUERYENDSESSION, 0, 0)) {
        sessionEnding_ = true;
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
    HWND from = (HWND)lParam;
    if (from && from == m_btnExit.m_hWnd) {
        CloseAsExitButton();
        return TRUE;
    }
    if (from && from == m_btnMin.m_hWnd) {
        close_popup_menu();
        ShowWindow(SW_MINIMIZE);
        return TRUE;
    }
    if (from && m_bHasUserBtn && from == m_btnUser.m_hWnd) {
        if (WelcomeShown()) return TRUE;
        if (gRegister.bLogon)
            ShowPage(PAGE_HOME);
        else if (gPageFactories.run_logon_dialog && gPageFactories.run_logon_dialog(this) == IDOK)
            OnLogOnResult(1);
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CQuillDlg::OnLButtonDown(POINT p) {
    close_popup_menu();
    if (PtInRect(gVar.rcHomePageBtn, p)) {
        OpenWebLink(get_ui_text("tc_web"));
        return;
    }
    PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
}

BOOL CQuillDlg::OnSetCursor(UINT hitTest) {
    POINT p;
    if (hitTest == HTCLIENT && GetCursorPos(&p)) {
        ScreenToClient(&p);
        if (PtInRect(gVar.rcHomePageBtn, p)) {
            ::SetCursor(LoadCursor(nullptr, IDC_HAND));
            return TRUE;
        }
    }
    return (BOOL)Default();
}

void LogOnThread(CQuillDlg* dlg) {
    const std::string user(gRegister.szUser, strnlen(gRegister.szUser, sizeof gRegister.szUser));
    const std::string digest(gRegister.szPsd, strnlen(gRegister.szPsd, sizeof gRegister.szPsd));
    if (user.empty() || digest.empty()) {
        pfnLog("LogOnThread: logon info is null");
        return;
    }
    if (gPageFactories.user_logon && gPageFactories.user_logon(user, digest) == 0 && dlg)
        ::PostMessage(dlg->m_hWnd, WM_LOGON_RESULT, 1, 0);
}

void CQuillDlg::OnLogOnResult(WPARAM logged) {
    gRegister.bLogon = (int32_t)logged;
    SetUserCaption();
}

void CQuillDlg::SetUserCaption() {
    if (!m_bHasUserBtn || !m_btnUser.m_hWnd) return;
    if (gRegister.bLogon) {
        std::string name(gRegister.szUser, strnlen(gRegister.szUser, sizeof gRegister.szUser));
        m_btnUser.SetText(base::TruncateUtf16Units(name, 20), 0, 0);
    } else {
        m_btnUser.SetText(get_ui_text("tc_yun12"), 0, 0);
    }
}

void CQuillDlg::OnApplyEnded(DWORD nFlag, ApplyOutcome outcome) {
    // Only the request of a running `apply` is reported (it asks for the done event).
    if ((nFlag & APPLY_SET_DONE) && m_nAutomationApply == 1) m_nAutomationOutcome = (int)outcome;
}

ui::AutomationAnswer CQuillDlg::RunAutomationApply(const std::string& args) {
    std::string a = args;
    while (!a.empty() && a.front() == ' ') a.erase(a.begin());
    while (!a.empty() && a.back() == ' ') a.pop_back();
    const bool hex = a.size() > 2 && a[0] == '0' && (a[1] == 'x' || a[1] == 'X');
    const std::string digits = hex ? a.substr(2) : a;
    if (digits.empty() || digits.size() > 8 ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return {"error: apply <code>: a change code in hex (0x...) or decimal", {}};
    const DWORD code = (DWORD)std::stoul(digits, nullptr, hex ? 16 : 10);
    // Checked and posted on the UI thread; the apply itself runs in the main window's loop, and
    // the channel looks for its end now and then.
    // Only the window's handle is kept here: the dialog may be gone by the time the apply ends.
    HWND main = nullptr;
    const LRESULT ready = ui::RunOnUiThread(
        [&]() -> LRESULT {
            CQuillDlg* dlg = g_pMainDlg;
            if (!dlg || dlg->m_bExiting) return 1;
            ST_DEV* d = dlg->GetCurSettingDev();
            if (!d || !d->pHidDev) return 2;
            if (m_nAutomationApply == 1) return 3;
            m_nAutomationOutcome = -1;
            m_nAutomationApply = 1;
            dlg->m_hApplyDone->Reset();
            main = dlg->m_hWnd;
            ::PostMessage(main, WM_AUTOMATION_APPLY, code, 0);
            return 4;
        },
        1);
    if (ready == 1) return {"error: no main window", {}};
    if (ready == 2) return {"error: no current device", {}};
    if (ready == 3) return {"error: an apply runs", {}};
    const int64_t end = base::RealClock().NowUs() + 120000 * 1000LL;
    return {"", [main, end]() -> std::optional<std::string> {
                if (!IsWindow(main)) return "error: the program ended";
                // The worker's failure box comes before its done event and keeps the progress window:
                // its result is the answer.
                if (m_nAutomationOutcome == (int)ApplyOutcome::Failed) return "error: apply failed";
                if (m_nAutomationApply == 2) {
                    m_nAutomationApply = 0;
                    return m_nAutomationOutcome == (int)ApplyOutcome::NoDevice ? "error: no current device" : "ok done";
                }
                if (base::RealClock().NowUs() >= end) return "error: the apply did not end";
                return std::nullopt;
            }};
}

std::string CQuillDlg::RunAutomationSettings(const std::string&) {
    std::string answer = "error: no main window";
    ui::RunOnUiThread(
        [&]() -> LRESULT {
            CQuillDlg* dlg = g_pMainDlg;
            if (!dlg) return 0;
            CSettingDlg* w = dlg->m_pSettingDlg;
            if (!w || !w->m_pDev || !IsWindow(w->m_hWnd)) {
                answer = base::Format("error: no settings window (page=%d)", dlg->m_nCurPage);
                return 0;
            }
            answer = base::Format("ok %s page=%d", w->m_pDev->szName.c_str(), dlg->m_nCurPage);
            auto visible = [](CWnd* wnd) { return wnd && wnd->m_hWnd && ::IsWindowVisible(wnd->m_hWnd); };
            std::string shown, navi, badges;
            auto page = [&](const char* name, CWnd* wnd) {
                if (visible(wnd)) shown += (shown.empty() ? "" : ",") + std::string(name);
            };
            auto hosted = [](IHostedPage* p) { return p ? p->Wnd() : nullptr; };
            if (auto* kb = dynamic_cast<CSettingKBDlg*>(w)) {
                page("keys", hosted(kb->m_pKeyDlg.get()));
                page("settings", kb->m_pAdvDlg.get());
                page("lighting", hosted(kb->m_pLedDlg.get()));
                page("music", hosted(kb->m_pMusicDlg.get()));
                page("screen", hosted(kb->m_pScreenDlg.get()));
                page("side-light", hosted(kb->m_pSideDlg.get()));
                for (int n = 0; n < KB_NAVI_COUNT; ++n) {
                    CPngBtn& b = kb->m_btnNavi[n];
                    if (!b.m_hWnd || !::IsWindowVisible(b.m_hWnd)) continue;
                    RECT r = get_rect_in_parent(b.m_hWnd, nullptr, dlg->m_hWnd);
                    navi += base::Format(" %d@%d,%d%s", CSettingKBDlg::PageTypeOf((KbNavi)n), (r.left + r.right) / 2,
                                         (r.top + r.bottom) / 2, b.m_bChecked ? "*" : "");
                    if (b.m_pIcon && b.m_bShowIcon) badges += base::Format(",%d", CSettingKBDlg::PageTypeOf((KbNavi)n));
                }
            }
            if (auto* ms = dynamic_cast<CSettingMSDlg*>(w)) {
                page("settings", ms->m_pAdvDlg.get());
                if (IMouseKeyPage* mp = ms->m_pKeyMSDlg.get(); mp && visible(mp->Wnd())) {
                    page("mouse/dpi", mp->DpiPage());
                    page("mouse/lighting", mp->LedPage());
                    page("mouse/system", mp->SysPage());
                }
                for (int n = 0; n < 9; ++n) {
                    CPngBtn& b = ms->m_btnNavi[n];
                    if (!b.m_hWnd || !::IsWindowVisible(b.m_hWnd)) continue;
                    RECT r = get_rect_in_parent(b.m_hWnd, nullptr, dlg->m_hWnd);
                    navi += base::Format(" %d@%d,%d%s", CSettingMSDlg::NaviPageType(n), (r.left + r.right) / 2,
                                         (r.top + r.bottom) / 2, b.m_bChecked ? "*" : "");
                    if (b.m_pIcon && b.m_bShowIcon) badges += base::Format(",%d", CSettingMSDlg::NaviPageType(n));
                }
            }
            page("macro", hosted(dlg->m_pMacroDlg.get()));
            page("share", hosted(dlg->m_pShareDlg.get()));
            page("home", hosted(dlg->m_pHomeDlg.get()));
            answer += " shown=" + shown + " navi=" + navi.substr(navi.empty() ? 0 : 1);
            // The navigation buttons that carry the update badge, by page type.
            if (!badges.empty()) answer += " badge=" + badges.substr(1);
            // The preferences page's scroll position while it is shown ("*" while it scrolls to a
            // section), and its second close choice (to the tray), while it is in view.
            if (CPreferencesDlg* prefs = w->Preferences()) {
                if (prefs->m_hWnd && ::IsWindowVisible(prefs->m_hWnd))
                    answer += base::Format(" prefs=%d%s", prefs->ScrollPos(), prefs->Scrolling() ? "*" : "");
                CPngBtn& tray = prefs->m_rdClose[1];
                RECT client;
                dlg->GetClientRect(&client);
                if (tray.m_hWnd && ::IsWindowVisible(tray.m_hWnd)) {
                    RECT r = get_rect_in_parent(tray.m_hWnd, nullptr, dlg->m_hWnd);
                    POINT c{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
                    if (PtInRect(client, c))
                        answer += base::Format(" close=%d,%d%s", c.x, c.y, tray.m_bChecked ? "*" : "");
                }
            }
            // The music page's on/off switch, while in view ("*" when on).
            if (auto* kb = dynamic_cast<CSettingKBDlg*>(w); kb && kb->m_pMusicDlg)
                if (CPngBtn* sw = kb->m_pMusicDlg->MusicSwitch(); sw && sw->m_hWnd && ::IsWindowVisible(sw->m_hWnd)) {
                    RECT r = get_rect_in_parent(sw->m_hWnd, nullptr, dlg->m_hWnd);
                    answer += base::Format(" music=%d,%d%s", (r.left + r.right) / 2, (r.top + r.bottom) / 2,
                                           sw->m_bChecked ? "*" : "");
                }
            // The battery view: its level while shown ("*" when charging).
            if (CPowerDlg* power = dlg->m_pPowerDlg.get(); power && power->m_hWnd) {
                if (dlg->BatteryShown())
                    answer += base::Format(" battery=%d%s", power->m_nLevel,
                                           power->m_nState == POWER_STATE_CHARGING ? "*" : "");
                else
                    answer += " battery=hidden";
            }
            // The text of the tooltip shown now, if any.
            for (HWND top : GetTopLevelWindows())
                if (auto* tip = dynamic_cast<CToolTipCtrl*>(CWnd::FromHandle(top)); tip && tip->IsShown())
                    answer += " tip=" + tip->ShownText();
            if (CDevIcoDlg* strip = dlg->m_pDevIcoDlg.get()) {
                std::string cells;
                for (int i = 0; i < strip->GetCount() && i < DEVICO_MAX; ++i) {
                    const ST_DEV* d = strip->GetDevice(i);
                    const RECT& c = strip->m_rcCells[i];
                    if (!d) continue;
                    cells +=
                        base::Format("%s%s@%d,%d%s", cells.empty() ? "" : ";", d->szName.c_str(),
                                     strip->m_rcLayout.left + (c.left + c.right) / 2,
                                     strip->m_rcLayout.top + (c.top + c.bottom) / 2, i == strip->m_nSel ? "*" : "");
                }
                answer += " strip=" + cells;
            }
            return 0;
        },
        0);
    return answer;
}

void CQuillDlg::ShowPage(int n) {
    close_popup_menu();
    // A number typed into the page that goes is applied first (and one kept for a device that
    // has just come back goes to it now that its window is current).
    flush_typed_apply();
    // The welcome page covers the whole window: the header's rows are decoded again when it goes.
    HoldHeader(n != PAGE_WELCOME || !m_pWelcomDlg);
    if (g_pTipsDlg && g_pTipsDlg->m_hWnd) {
        g_pTipsDlg->ShowWindow(SW_HIDE);
        g_pTipsDlg->m_pKeyInfo1 = g_pTipsDlg->m_pKeyInfo2 = nullptr;
    }
    const int show = n != PAGE_WELCOME ? SW_SHOW : SW_HIDE;
    for (CWnd* w : std::initializer_list<CWnd*>{&m_btnMin, &m_btnExit})
        if (w && w->m_hWnd) w->ShowWindow(show);
    // The battery view only for a current device whose definition shows its battery and whose
    // level is known: a page switch would otherwise bring back an empty gauge.
    const ST_DEV* cur = gDevList.pCurDev;
    const bool battery = cur && cur->pVar && cur->pVar->ShowPower && cur->bPowerKnown;
    if (m_pPowerDlg && m_pPowerDlg->m_hWnd) m_pPowerDlg->ShowWindow(battery ? show : SW_HIDE);
    if (m_pWelcomDlg && m_pWelcomDlg->m_hWnd) {
        m_pWelcomDlg->ShowWindow(n == PAGE_WELCOME ? SW_SHOW : SW_HIDE);
        m_pWelcomDlg->EnableDots(n == PAGE_WELCOME);
    }
    auto showPage = [](IHostedPage* page, bool on) {
        if (page && page->Wnd() && page->Wnd()->m_hWnd) page->Wnd()->ShowWindow(on ? SW_SHOW : SW_HIDE);
    };
    showPage(m_pShareDlg.get(), n == PAGE_SHARE);
    showPage(m_pHomeDlg.get(), n == PAGE_HOME);
    if (m_pDevIcoDlg && m_pDevIcoDlg->m_hWnd)
        m_pDevIcoDlg->ShowWindow(n != PAGE_WELCOME && m_pDevIcoDlg->GetCount() > 0 && gVar.ShowDevList ? SW_SHOW
                                                                                                       : SW_HIDE);
    if (m_pSettingDlg && m_pSettingDlg->m_hWnd) {
        if (n == PAGE_WELCOME) {
            m_pSettingDlg->ShowWindow(SW_HIDE);
        } else {
            m_pSettingDlg->ShowWindow(SW_SHOW);
            m_pSettingDlg->ShowSubPage(n);
        }
    }
    if (m_pMacroDlg) {
        m_pMacroDlg->CloseEditor();
        m_pMacroDlg->RepaintTimeLine();
    }
    showPage(m_pMacroDlg.get(), n == PAGE_MACRO);
    if (n == PAGE_HOME && m_pHomeDlg && !m_pHomeDlg->ProfilesLoaded()) StartHomeListQuery();
    m_nCurPage = n;
}

void CQuillDlg::StartHomeListQuery() {
    if (!m_pHomeDlg || !gRegister.bLogon || *homeListRunning_) return;
    // The list is queried on a thread of its own; a query still running is not started again.
    m_pHomeDlg->ClearProfileList();
    if (homeListThread_.Joinable()) homeListThread_.Join();
    *homeListRunning_ = true;
    // The rows reach the page through the UI thread's queue: the query counts as running until
    // they are there, so that the page shown meanwhile (not loaded yet) does not ask again and
    // its second answer cannot clear a row the user has checked since.
    homeListThread_.Start(
        [page = m_pHomeDlg.get(), running = homeListRunning_, main = m_hWnd] {
            page->QueryProfiles();
            if (!main || !::PostMessage(main, WM_HOME_LIST_DONE, 0, 0)) *running = false;
        },
        "home-list");
}

void CQuillDlg::UpdateTexts() {
    if (!m_pWelcomDlg) return;
    if (m_pMacroDlg) m_pMacroDlg->SetUIText();
    // The user button reads as the last log-on result left it, in the new language.
    SetUserCaption();
    // A child is not repainted by its parent's invalidation.
    if (m_pWelcomDlg->m_hWnd) m_pWelcomDlg->Invalidate(FALSE);
    if (m_pShareDlg) m_pShareDlg->ResetRowCaptions();
    if (m_pHomeDlg) m_pHomeDlg->RefreshTexts();
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->pSettingDlg && IsWindow(d->pSettingDlg->m_hWnd)) d->pSettingDlg->UpdateTexts();
    Invalidate(FALSE);
}

void CQuillDlg::ResetToDefaults() {
    ST_DEV* d = GetCurSettingDev();
    ST_PROFILE* pro = GetCurProfile();
    if (!d || !d->pVar || !pro) return;
    // Both boxes go through the message service (the program's skinned box).
    if (base::ShowSkinnedMessage(get_ui_text("tc_msg17"), m_hWnd, MB_OKCANCEL) != IDOK) return;
    pfnLog("pVar->nDefLedIndex=%d", (int)d->pVar->nDefLedIndex);
    dev_cfg_to_profile(d, pro);
    default_gsetting(&gSetting);
    m_pSettingDlg->LoadProfileToPages(nullptr);
    if (d->nDevType == DEV_TYPE_KEYBOARD)
        if (auto* kb = dynamic_cast<CSettingKBDlg*>(m_pSettingDlg); kb && kb->ScreenPage())
            kb->ScreenPage()->LoadDefaultGif();
    if (gVar.Rotating) {
        // Held for the wait: an unplug meanwhile drops the record's reference, not the object.
        std::shared_ptr<CHidDev> dev = d->pHidDev;
        RequestApply(0x100FF);
        run_rotating_dlg(get_ui_text("tc_msg52").c_str(), dev.get(), m_hApplyDone.get());
    } else {
        RequestApplySilent(0x100FF);
        base::ShowSkinnedMessage(get_ui_text("tc_msg52"), m_hWnd, MB_OK, m_hApplyDone.get());
    }
}

void CQuillDlg::ApplyWholeProfile() {
    ST_PROFILE* pro = GetCurProfile();
    ST_DEV* d = GetCurSettingDev();
    if (!m_pSettingDlg || !pro || !d) return;
    // A keyboard writes the layers and colour sets marked as changed. A mouse's whole apply
    // writes its one key layer and its lighting unmarked, and its profile keeps mouse lighting
    // where a keyboard's marks are.
    if (d->nDevType == DEV_TYPE_KEYBOARD) {
        pro->dwChangedLayers = 15;
        pro->kb.dwColorSetMask = 255;
    }
    start_apply(0xFF);
}

void CQuillDlg::RefreshDevicePages() {
    // The key pages redraw their macro marks from their window's current profile; the other pages
    // and their unsaved edits stay as they are.
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>()) {
        CSettingDlg* w = d->pSettingDlg;
        if (!w || !IsWindow(w->m_hWnd)) continue;
        if (auto* kb = dynamic_cast<CSettingKBDlg*>(w); kb && kb->m_pKeyDlg)
            kb->m_pKeyDlg->RefreshKeyMarks(kb->GetCurProfile());
        else if (auto* ms = dynamic_cast<CSettingMSDlg*>(w); ms && ms->m_pKeyMSDlg)
            ms->m_pKeyMSDlg->RefreshFromProfile(ms->GetCurProfile());
    }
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
            // The window manager's close ends the program as the exit button does, stores saved.
            if ((wParam & 0xFFF0) == SC_CLOSE) {
                if (!m_bExiting) CloseAsExitButton();
                return 0;
            }
            break;
        case WM_SHOWWINDOW:
            // Hidden (to the tray, or on the way out), the window takes no keys: a recording on
            // the macro page ends as its Stop ends it.
            if (!wParam && m_pMacroDlg) m_pMacroDlg->StopRecording();
            // A number typed just before is the device's before the window goes.
            if (!wParam && !m_bExiting) flush_typed_apply();
            break;
        case WM_QUERYDRAGICON:
            return (LRESULT)m_hIcon;
        case WM_LBUTTONDOWN:
            OnLButtonDown(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        case WM_SETCURSOR:
            return OnSetCursor(LOWORD(lParam));
        case WM_SHOWDRV:
            OnShowDrv();
            return 0;
        case WM_MUSIC_IDLE:
            return OnMusicIdle();
        case WM_TRAY_NOTIFY:
            OnTrayNotify(lParam);
            return 0;
        case WM_LOGON_RESULT:
            OnLogOnResult(wParam);
            return 0;
        case WM_HOME_LIST_DONE:
            *homeListRunning_ = false;
            return 0;
        case WM_DEVICECHANGE:
            return OnDeviceChange(wParam, lParam);
        case WM_TIMER:
            OnTimer((UINT_PTR)wParam);
            return 0;
        case WM_QUERYENDSESSION:
            return OnQueryEndSession();
        case WM_QUILL_STORES_TOLD: {
            // One box for the stores refused or read in part since the last one (at the start, or
            // as a device arrived), in the language in use, then what the last exit could not keep,
            // once. A store noted while a box shows waits for its answer and comes in the next
            // box: never a box over the other.
            if (storesBoxOpen_) return 0;
            storesBoxOpen_ = true;
            while (!m_bExiting) {
                std::string text = start_stores_box_text(take_refused_stores(), take_stores_read_in_part());
                if (text.empty()) {
                    const ST_EXITRECORD last = std::exchange(lastExit_, {});
                    if (last.Empty()) break;
                    text = exit_record_box_text(last);
                }
                if (m_bExiting) break;
                show_msg(text, nullptr, m_hWnd);
            }
            storesBoxOpen_ = false;
            return 0;
        }
        case WM_QUILL_EXIT_DEFERRED:
            // Posted by a nested exit or by a page whose command started it; an exit that ran
            // meanwhile is not run twice.
            exitPending_ = false;
            if (!m_bExiting) OnExit();
            return 0;
        case WM_AUTOMATION_APPLY: {
            ST_DEV* d = GetCurSettingDev();
            std::shared_ptr<CHidDev> dev = d ? d->pHidDev : nullptr;
            if (dev && !m_bExiting)
                start_apply_with_progress(dev.get(), (DWORD)wParam | APPLY_SET_DONE);
            else
                m_nAutomationOutcome = (int)ApplyOutcome::NoDevice;  // it left before the apply began
            m_nAutomationApply = 2;
            return 0;
        }
        // The device layer's messages; none is taken once the exit began.
        case WM_NEW_WIRELESS:
            return m_bExiting ? 0 : OnNewWirelessIN((ST_DEV*)wParam);
        case WM_COMBO_MEMBER:
            return m_bExiting ? 0 : OnNewCombo(this, (ST_COMBO*)wParam, (int32_t)(lParam & 0xFF));
        case WM_COMBO_PLUGOUT:
            if (m_bExiting) return 0;
            OnComboPlugOut(this, (ST_COMBO*)wParam);
            FollowDeviceChange();
            return 1;
        case WM_CUR_DEV_CHANGED:
            return m_bExiting ? 0 : OnCurDevChanged((ST_DEV*)wParam);
        case WM_DEVICE_BEHAVIOR:
            return m_bExiting ? 0 : OnDeviceBehavior((DWORD)wParam, (ST_DEV*)lParam);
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
    // Every end of the session from here on (a second signal, the display's loss) ends the waits
    // below at once; so does the first one when the exit was the user's.
    const unsigned ends = ui::SessionEndsSeen();
    auto hurried = [ends] { return ui::SessionEndsSeen() != ends; };
    // From here on a device's failure asks nobody: it is told at the next start.
    ApplyWorkerExitBegins();
    // A number typed and not yet applied becomes the device's request.
    flush_typed_apply();
    auto run = [&](ExitStep s) {
        for (auto& [step, fn] : exitSteps_)
            if (step == s && fn) fn();
    };
    // The user's work is kept before anything waits on a device, a box or a server.
    take_stores_not_kept();  // what is told is what this exit does not keep
    SaveStores();
    pfnLog("Exit: the stores are written");
    const uint64_t writtenBack = GetApplyWorkerLoad().writtenBack;
    // Every request still waiting is served, each pass needing this thread, which serves it
    // meanwhile; a device that does not answer holds the exit no longer than the wait.
    if (!ui::ServeCrossThreadCallsUntil(
            [&] {
                const ApplyWorkerLoad l = GetApplyWorkerLoad();
                return (l.queued == 0 && !l.running) || hurried();
            },
            kExitApplyWaitMs))
        pfnLog("OnExit: the apply worker did not end its requests in time");
    // No worker can be left waiting on the UI thread, or on a server, while it is stopped.
    ui::RefuseCrossThreadCalls(true);
    net::CancelAll();
    run(ExitStep::StopWorkers);
    // What the device has not done yet is abandoned; a worker still inside it is left behind.
    const bool workerEnded = StopApplyThreadWithin(hurried() ? 0 : kExitAbortWaitMs, hurried);
    run(ExitStep::JoinThreads);
    // What the device's part wrote into the profiles (the layers it wrote) is kept too.
    if (GetApplyWorkerLoad().writtenBack != writtenBack) SaveProfilesOfSettingDlgs();
    if (HWND pop = FindWindow(nullptr, "QuillMsgTopWindow")) ::SendMessage(pop, WM_CLOSE, 0, 0);
    // A device the worker is still inside is not sent anything more.
    if (workerEnded) run(ExitStep::RestoreLighting);
    run(ExitStep::StopDeviceThreads);
    StopDevices();
    run(ExitStep::DestroySettingsWindows);
    ST_EXITRECORD notKept;
    notKept.stores = take_stores_not_kept();
    notKept.devices = TakeNotAppliedAtExit();
    // The settings windows are gone: the window would stand behind the box as an empty frame.
    // It goes first, and the box stands where it stood.
    ShowWindow(SW_HIDE);
    if (!notKept.stores.empty()) {
        pfnLog("Not kept at exit: %zu store(s)", notKept.stores.size());
        // The user who asked for the exit is told now, and the end waits for the answer (the
        // session's end, also one that comes meanwhile, closes the box: the next start tells it).
        if (!sessionEnding_) {
            // Every worker has ended or been left: the box may be answered from outside (the
            // automation channel) as any other.
            ui::RefuseCrossThreadCalls(false);
            show_msg(store_box_text("tc_store_not_kept", notKept.stores), nullptr, m_hWnd);
            ui::RefuseCrossThreadCalls(true);
            if (!sessionEnding_ && !hurried()) notKept.stores.clear();
        }
    }
    if (!notKept.devices.empty()) pfnLog("Not applied at exit: %zu device(s)", notKept.devices.size());
    write_exit_record(notKept);
    ShowWindow(SW_HIDE);
    PostMessage(WM_CLOSE, 0, 0);
}

void CQuillDlg::SaveStores() {
    for (auto& [step, fn] : exitSteps_)
        if (step == ExitStep::SaveStores && fn) fn();
    save_gsetting();
    if (gVar.EnableYun) {
        gRegister.bLogon = 0;
        save_register();
    }
    SaveProfilesOfSettingDlgs();
}

void CQuillDlg::SaveProfilesOfSettingDlgs() {
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (CSettingDlg* w = d->pSettingDlg; w && IsWindow(w->m_hWnd)) w->SaveProfiles();
}

// ---------------------------------------------------------------------------------------------
// The device strip, the welcome page and the battery view

void CQuillDlg::AddDeviceToStrip(ST_DEV* record) {
    if (m_pDevIcoDlg && m_pDevIcoDlg->AddDevice(record)) m_pDevIcoDlg->Relayout();
}

void CQuillDlg::RemoveDeviceFromStrip(ST_DEV* record) {
    if (m_pDevIcoDlg) m_pDevIcoDlg->RemoveDevice(record);
}

void CQuillDlg::SelectInStrip(ST_DEV* record) {
    if (m_pDevIcoDlg) m_pDevIcoDlg->SelectDevice(record, FALSE);
}

void CQuillDlg::RelayoutStrip() {
    if (m_pDevIcoDlg) m_pDevIcoDlg->Relayout();
}

void CQuillDlg::ShowWelcome(bool show) {
    if (m_pWelcomDlg && m_pWelcomDlg->m_hWnd) m_pWelcomDlg->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

void CQuillDlg::ShowPower(int level, int charging) {
    if (!m_pPowerDlg || !m_pPowerDlg->m_hWnd) return;
    if (!m_pPowerDlg->IsWindowVisible()) m_pPowerDlg->ShowWindow(SW_SHOW);
    m_pPowerDlg->SetState(charging ? POWER_STATE_CHARGING : POWER_STATE_IDLE, level);
    InvalidateRect(&m_rcPowerText, FALSE);
}

void CQuillDlg::HideBattery() {
    if (m_pPowerDlg && m_pPowerDlg->m_hWnd) m_pPowerDlg->ShowWindow(SW_HIDE);
    InvalidateRect(&m_rcPowerText, FALSE);
}

bool CQuillDlg::BatteryShown() const {
    return m_pPowerDlg && m_pPowerDlg->m_hWnd && ::IsWindowVisible(m_pPowerDlg->m_hWnd);
}

bool CQuillDlg::WelcomeShown() const {
    return m_pWelcomDlg && m_pWelcomDlg->m_hWnd && ::IsWindowVisible(m_pWelcomDlg->m_hWnd);
}

void CQuillDlg::DestroyPages() {
    for (CWnd* w : std::initializer_list<CWnd*>{m_pWelcomDlg.get(), m_pPowerDlg.get()})
        if (w && w->m_hWnd) w->DestroyWindow();
    m_pWelcomDlg.reset();
    m_pPowerDlg.reset();
    if (m_pDevIcoDlg && m_pDevIcoDlg->m_hWnd) m_pDevIcoDlg->DestroyWindow();
    m_pDevIcoDlg.reset();
    for (IHostedPage* page :
         {static_cast<IHostedPage*>(m_pMacroDlg.get()), static_cast<IHostedPage*>(m_pShareDlg.get()),
          static_cast<IHostedPage*>(m_pHomeDlg.get())})
        if (page && page->Wnd() && page->Wnd()->m_hWnd) page->Wnd()->DestroyWindow();
    m_pMacroDlg.reset();
    m_pShareDlg.reset();
    m_pHomeDlg.reset();
    if (m_pNotifyDlg && m_pNotifyDlg->m_hWnd) m_pNotifyDlg->DestroyWindow();
    m_pNotifyDlg.reset();
}

BOOL CQuillDlg::DestroyWindow() {
    pfnLog("DestroyWindow");
    // Closed without the exit sequence (the system menu's close): the device threads end here, and
    // none of them may wait for this thread meanwhile.
    ui::RefuseCrossThreadCalls(true);
    net::CancelAll();
    StopApplyThread();
    StopDevices();
    logOnThread_.Join();
    homeListThread_.Join();                                    // before the home page goes
    if (gPrefServices.stopUpdate) gPrefServices.stopUpdate();  // before the preferences pages go
    // The settings windows of a close that did not pass through the exit: destroyed unsaved.
    DestroySettingDlgs(false);
    gSkinList.m_list.RemoveAll();
    HoldHeader(false);
    close_popup_menu();
    free_menu_skins();
    free_macro_tree();
    if (m_pTray) m_pTray->Remove();
    m_pTray.reset();
    m_pUserImg.reset();
    set_lasting_background(nullptr);
    m_pPageBkgImg.reset();
    DestroyPages();
    KillTimer(TIMER_START_HOLD);
    startHold_.reset();
    release_unused_skins();
    m_hApplyDone.reset();
    delete_shared_fonts();
    if (g_pMainDlg == this) g_pMainDlg = nullptr;
    set_ui_text_refresh(nullptr);
    gPrefServices = ST_PREF_SERVICES{};
    ui::SetAutomationQuitHandler(nullptr);
    return CDialog::DestroyWindow();
}
