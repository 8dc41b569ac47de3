// The main dialog: the skinned window with its header band, buttons and pages (the welcome page,
// one settings window per device, the macro, share and home pages), the device strip and the
// battery view; the paths that end it (the exit sequence, the session's end, a second instance's
// show request) and its teardown; and the owner of the device layer: discovery at start, hot-plug
// notices, the find-device and sync timers, the receivers' arrivals, the device events and the
// current device (device_events.cpp). Threads and windows that must end with the program join the
// exit through AddExitStep.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "controls/notify_dlg.h"
#include "controls/png_btn.h"
#include "controls/skin_cache.h"
#include "core/message_ids.h"
#include "device/discovery.h"
#include "device/owner.h"
#include "platform/base/sync.h"
#include "platform/ui/automation.h"
#include "platform/ui/dialog.h"
#include "platform/ui/tray.h"
#include "shell/exit_record.h"
#include "shell/music_levels.h"
#include "shell/page_services.h"

class CSettingDlg;
class CSettingKBDlg;
class CDevIcoDlg;
class CWelcomDlg;
class CPowerDlg;

// The main window's messages (WM_SHOWDRV, WM_CUR_DEV_CHANGED, WM_QUILL_EXIT_DEFERRED and the device
// layer's) and its timers (FindDevTimer, TIMER_SYNC) are in core/message_ids.h.

// The tray menu's items.
constexpr UINT ID_TRAY_SHOW = 0x6000;
constexpr UINT ID_TRAY_EXIT = 0x6001;

// The periods of the main window's timers.
constexpr UINT kFindDevPeriodMs = 1500;
constexpr UINT kSyncPeriodMs = 1000;
// How long the start keeps every skin it decoded: the members behind a combo receiver get their
// windows only after the receiver's watcher and the first sync tick have read them.
constexpr UINT kStartHoldMs = 5000;

// The main pages (ShowPage): 1 the current settings window's first sub-page, 2 the macro page,
// 6 the welcome page, 8 the share page, 9 the home page; any other number is a sub-page of the
// current settings window.
constexpr int PAGE_SETTINGS = 1;
constexpr int PAGE_MACRO = 2;
constexpr int PAGE_WELCOME = 6;
constexpr int PAGE_SHARE = 8;
constexpr int PAGE_HOME = 9;

// The automation channel's `apply` (wParam: the change code): the current device's apply entry.
constexpr UINT WM_AUTOMATION_APPLY = WM_APP + 258;

// The update kind of the automatic check when a keyboard becomes current (drivers and firmware).
constexpr int UPDATE_KIND_CHECK = 3;

// The log-on thread's answer (wParam 1: logged on).
constexpr UINT WM_LOGON_RESULT = WM_USER + 370;

// The main window's layout at scale level 0, over the 1190 x 720 header image.
constexpr int MAIN_HEADER_H = 70;
constexpr RECT MAIN_MIN_BTN{1115, 15, 1133, 33};
constexpr RECT MAIN_EXIT_BTN{1153, 15, 1171, 33};
constexpr RECT MAIN_USER_BTN{1020, 44, 1140, 64};
constexpr RECT MAIN_STRIP{10, 10, 218, 60};
constexpr RECT MAIN_BATTERY{1040, 12, 1079, 36};
constexpr RECT MAIN_BATTERY_TEXT{1040, 38, 1084, 56};
constexpr int ID_DEV_STRIP = 104;

// The scale level of a screen of that size: 3500 x 1200 or more 3; 3500 wide and lower 1; 2800
// wide 2; 2500 wide 1; else 0.
int scale_level_for_screen(int cx, int cy);
// The factor of a level (1.4, 1.6, 1.8; level 0 keeps 1.4, which no one uses at that level).
float scale_factor_for_level(int level);

// The steps of the exit sequence that other parts fill, in the order they run: the stores are
// written first, before anything waits on a device, a box or a server.
enum class ExitStep {
    SaveStores,              // stores other than the preferences, the account and the profiles (mac.dct)
    StopWorkers,             // end a box the apply worker waits on (done here), signal the worker's exit
    JoinThreads,             // the apply worker stopped (done here), join the music and capture threads
    RestoreLighting,         // normal lighting of the current device when music lighting was on
    StopDeviceThreads,       // stop and join every device's reader threads
    DestroySettingsWindows,  // destroy each device's settings window (its profiles saved before)
};

class CQuillDlg : public CDialog, public CDeviceOwner {
public:
    CQuillDlg();
    ~CQuillDlg() override;

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL DestroyWindow() override;

    // The exit sequence (tray exit, exit button, session end, update hand-over, automation quit).
    // Started inside a nested modal loop, it ends every loop above the main dialog's first and runs
    // at the top level.
    void OnExit();
    // WM_QUERYENDSESSION: the default answer, and when it is TRUE the exit sequence.
    LRESULT OnQueryEndSession();
    void OnShowDrv();
    // The exit button, and the window manager's close (Alt+F4, the title bar's close): the exit
    // sequence, or with the close-to-tray preference the window hides (minimises without a tray
    // host).
    void CloseAsExitButton();
    BOOL OnSetCursor(UINT hitTest);
    void OnLButtonDown(POINT p);
    // WM_TRAY_NOTIFY (lParam: the mouse message): a click on the tray icon shows the window.
    void OnTrayNotify(LPARAM mouseMsg);
    // Puts the icon on the tray (tip: the title; menu: tc_config, tc_exit). false, logged, when the
    // desktop has no tray: closing to the tray then minimises instead of hiding.
    bool AddTrayIcon();
    bool HasTray() const { return m_pTray && m_pTray->IsShown(); }

    void AddExitStep(ExitStep step, std::function<void()> fn);

    // The device layer's owner.
    HWND GetOwnerWindow() override { return m_hWnd; }
    ST_DEV* GetCurSettingDev() override;
    ST_PROFILE* GetCurProfile() override;
    ST_PROFILE* GetDevProfile(ST_DEV* dev, DWORD id) override;
    base::Event* GetApplyDoneEvent() override { return m_hApplyDone.get(); }
    void OnApplyEnded(DWORD nFlag, ApplyOutcome outcome) override;
    void RunOnUiThread(const std::function<void()>& fn) override;
    void RemoveDeviceFromStrip(ST_DEV* dev) override;
    void StartSyncTimer() override;

    // Discovery with this window as the owner: the last record found connected, or null.
    virtual ST_DEV* FindOurDevice(int32_t* nDevNum, int32_t bPrintTable);
    // WM_DEVICECHANGE (lParam: the key of the waiting hot-plug notice). Always 0.
    LRESULT OnDeviceChange(WPARAM nEvent, LPARAM key);
    void OnTimer(UINT_PTR id);
    LRESULT OnNewWirelessIN(ST_DEV* record);
    LRESULT OnCurDevChanged(ST_DEV* record);
    // WM_DEVICE_BEHAVIOR: the reader threads' event word (type, value, extra byte) for a record.
    LRESULT OnDeviceBehavior(DWORD word, ST_DEV* record);
    void ShowPower(int level, int charging);
    void HideBattery();
    // The device strip: appended once (at most 7), selected without a message, laid out again.
    void AddDeviceToStrip(ST_DEV* record);
    // The record that becomes current when wanted is offered by discovery: wanted when it is
    // connected (has a device object that is not offline), has a cell in the strip and a settings
    // window; else the current device while it is so; else the first such device in strip order.
    // `leaving` is never chosen. Null when there is none.
    ST_DEV* CurrentCandidate(ST_DEV* wanted, const ST_DEV* leaving = nullptr);
    // After a device arrived or left: the current device stays when it is still connected, else another
    // connected device becomes current at once; the welcome page only when none is left.
    void FollowDeviceChange();
    void SelectInStrip(ST_DEV* record);
    void RelayoutStrip();
    void ShowWelcome(bool show);
    void ShowDpiNotice(int dpi);
    void ShowPage(int n);
    // Clears the account page's rows and starts its list thread, while somebody is logged on and
    // no list query runs (the profile upload refreshes the list this way).
    void StartHomeListQuery();

    // The skins and the pages; false (after the box and a posted close) without main_nr.png.
    bool LoadSkins();
    // The settings windows' background (m_pPageBkgImg), cut from the window's picture on first use.
    ui::Bitmap* PageBackground();
    // Keeps the header's rows of the window's picture (m_pMainImg, decoded again when needed) or
    // drops them; the device strip draws from them.
    void HoldHeader(bool hold);
    // The header's rows of main: a view of its pixels while the page background (cut from the same
    // decode) keeps them anyway, else a copy of the rows alone.
    ui::Bitmap HeaderRows(const ui::Bitmap& main) const;
    // At a scale level other than 0: the window, its rectangles and its children times the factor.
    void ScaleForDpi();
    void UpdateTexts();
    void ResetToDefaults();
    void ApplyWholeProfile();
    void RefreshDevicePages();
    // WM_USER+370: the logged-on flag, and the user button's caption.
    void OnLogOnResult(WPARAM logged);
    // The user button's caption as the logged-on flag says: the user name, else tc_yun12.
    void SetUserCaption();
    // The automation channel's `apply <code>` (hex with 0x, else decimal), on the channel's
    // thread: "ok done" once the current device's apply ended, "error: apply failed" as soon as
    // the worker found the device's apply failed (its box stays for the user), "error: no current
    // device" when the device left before anything was applied, else an error naming why nothing
    // ran.
    static ui::AutomationAnswer RunAutomationApply(const std::string& args);
    // 1 while an `apply` runs, 2 once it ended. Kept outside the dialog object: the channel's
    // thread watches it while the program may be ending.
    static inline std::atomic<int> m_nAutomationApply{0};
    // How the worker ended the `apply` request (an ApplyOutcome), -1 until it did.
    static inline std::atomic<int> m_nAutomationOutcome{-1};
    // The automation channel's `settings`: the current settings window's device, the main page,
    // the pages shown and the visible navigation buttons as "<page type>@<x>,<y>" (centres in the
    // main window's client area, "*" when checked), the preferences page's close-to-tray choice
    // while in view ("close=<x>,<y>", "*" when chosen), the battery view ("battery=<level>", "*"
    // when charging, or "battery=hidden"), the tooltip shown ("tip=<text>") and the strip's cells
    // ("strip=<name>@<x>,<y>" joined by ";", "*" on the selected one).
    static std::string RunAutomationSettings(const std::string& args);
    // The settings window object of a record's kind, not created yet (null for a kind without one).
    virtual CSettingDlg* NewSettingDlg(ST_DEV* record);
    // Makes the record's settings window (OnNewDevice); null for a kind without one.
    CSettingDlg* CreateSettingDlg(ST_DEV* record);
    // Saves every live settings window's profiles and destroys it (save false: destroys only).
    void DestroySettingDlgs(bool save);
    // The automatic update check of a keyboard window becoming current: asked once per window
    // and run (with the preference on), through the preferences page's update service.
    void StartAutoUpdateCheck(CSettingKBDlg* w);

    CSettingDlg* m_pSettingDlg = nullptr;  // the current device's settings window
    CPngBtn m_btnMin, m_btnExit, m_btnUser;
    bool m_bHasUserBtn = false;
    RECT m_rcPowerText{};     // where the battery percentage is written
    HICON m_hIcon = nullptr;  // the window icon (appico.ico; null: the desktop's default)
    int m_nCurPage = 0;
    int32_t m_nRetryFind = 0;   // FindDevTimer's tries left
    UINT_PTR m_nFindTimer = 0;  // the running FindDevTimer's id, 0 when stopped
    int m_bCanShow = 1;
    int m_bExiting = 0;
    std::unique_ptr<base::Event> m_hApplyDone;
    std::unique_ptr<ui::Tray> m_pTray;
    // main_nr.png's header rows, which the window and the device strip paint from (the pages
    // cover the rest); the whole picture is not kept, and the rows not while the welcome page
    // covers the window.
    std::unique_ptr<ui::Bitmap> m_pMainImg;
    SIZE m_szMainImg{};  // the whole picture's size
    std::unique_ptr<ui::Bitmap> m_pUserImg;
    // The picture under the page rectangle, the settings windows' background: cut when the first
    // one is made (none while no device was seen).
    std::unique_ptr<ui::Bitmap> m_pPageBkgImg;
    std::unique_ptr<IMacroPage> m_pMacroDlg;
    std::unique_ptr<ISharePage> m_pShareDlg;
    std::unique_ptr<IHomePage> m_pHomeDlg;
    std::unique_ptr<CNotifyDlg> m_pNotifyDlg;  // the DPI notice, made on first use
    std::unique_ptr<CWelcomDlg> m_pWelcomDlg;
    std::unique_ptr<CDevIcoDlg> m_pDevIcoDlg;
    std::unique_ptr<CPowerDlg> m_pPowerDlg;  // null without BatteryEmpty.png

    // The audio client's band levels (capture thread): no levels with a count of 0 (a capture run
    // ended) put every level and the smoothing history back to silence; other calls without levels
    // or with more than MUSIC_LEVELS_MAX values are ignored, the rest smoothed by OnSpectrum. user is
    // the main dialog.
    static void SpectrumCallback(const int32_t* levels, int count, void* user);
    void OnSpectrum(const int32_t* levels, int count);

    // The music levels: m_nLevels (the first MUSIC_BANDS used, 0..100) under m_lockLevels for every
    // reader; the history rows and their index belong to OnSpectrum.
    // WM_USER+1203: every keyboard's music page switches music lighting off. Always 1.
    LRESULT OnMusicIdle();
    // The music capture and thread (from gPageFactories), their exit flag and event, the silence
    // tick the music thread keeps, and the live view the level callback repaints (the current
    // keyboard's band meter, kept up to date by the music thread's cycle on the UI thread).
    std::unique_ptr<IMusicCapture> m_pAudioClient;
    // The music thread, at the start of each cycle that lights (music lighting on), before it
    // reads the UI thread's part (offered ahead by the music page, else asked of the UI thread).
    virtual void OnMusicCycle() {}
    base::Thread m_musicThread;
    std::atomic<int32_t> m_bMusicExit{0};
    base::Event m_hMusicExit{true, false};
    // A music thread with nothing to light (music lighting off, or no settings window current)
    // waits for this: set whenever either may have changed.
    base::Event m_hMusicWake{false, false};
    // Also tells the music thread that what it reads on the UI thread changed: an offered part
    // from before the wake is not taken.
    void WakeMusic() {
        ++m_nMusicWakes;
        m_hMusicWake.Set();
    }
    std::atomic<unsigned> m_nMusicWakes{0};
    std::atomic<DWORD> m_nSilenceTick{0};
    std::atomic<HWND> m_hMusicView{nullptr};

    std::mutex m_lockLevels;
    int32_t m_nLevels[MUSIC_LEVELS_MAX] = {};
    int32_t m_nHistoryIndex = 0;
    int32_t m_levelHistory[MUSIC_HISTORY_ROWS][MUSIC_LEVELS_MAX] = {};

private:
    void InitDevices();
    void StopDevices();
    void Paint();
    void StartDevices();
    // The capture object and the music thread, once; their exit steps.
    void StartMusic();
    void DestroyPages();
    bool BatteryShown() const;
    bool WelcomeShown() const;
    bool inFindTick_ = false;
    std::set<CSettingDlg*> m_updateAsked;  // the windows whose automatic update check was asked
    base::Thread logOnThread_;
    base::Thread homeListThread_;           // the home page's profile list query
    base::Thread syncThread_;               // TIMER_SYNC's reads of the members behind a combo receiver
    std::vector<ST_DEV*> syncing_;          // the members whose records it writes, until announced
    std::unique_ptr<CSkinHold> startHold_;  // the start's decodes, until TIMER_START_HOLD
    std::shared_ptr<std::atomic<bool>> homeListRunning_ = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::pair<ExitStep, std::function<void()>>> exitSteps_;
    bool exitPending_ = false;
    // The exit's saves: the stores, the preferences, the account and every settings window's
    // profiles; and the profiles alone.
    void SaveStores();
    void SaveProfilesOfSettingDlgs();
    bool storesBoxOpen_ = false;  // the stores' box shows: what is noted meanwhile waits for it
    // The exit runs for the session's end (a log-out or SIGTERM): nobody is asked anything then.
    bool sessionEnding_ = false;
    // What the last run's exit could not keep, told once the window is up.
    ST_EXITRECORD lastExit_;
    CHidNotices notices_;
};

// The vendor and product ids of an interface name ("...VID_1209&PID_0001..."): each of "VID_" and
// "PID_" (any case) must be followed by four hexadecimal digits. 1 when both were read.
int parse_vid_pid(const std::string& name, WORD* vid, WORD* pid);
// 1 when a device record has that pair as its wired pair or as its receiver's pair.
int is_known_vid_pid(WORD vid, WORD pid);
// Makes the record known to the main window (origin: "OnInitDialog", "OnNewWirelessIN",
// "OnTimer"). 1, or 0 without a record.
int OnNewDevice(CQuillDlg* dlg, ST_DEV* record, const char* from);

// The log-on of the saved account (a thread's body): posts WM_USER+370 with 1 to the dialog when
// the account code answers 0.
void LogOnThread(CQuillDlg* dlg);
// "USB" on the cable, "BT" over Bluetooth, else "24G".
const char* dev_mode_text(const ST_DEV* record);

extern CQuillDlg* g_pMainDlg;
