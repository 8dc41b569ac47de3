// The preferences page on the right of the settings host: one tall page, scrolled vertically, with
// one section per entry of the host's section table. It shows what is known about the device and
// the program and edits the program preferences of gSetting (close button, automatic update check,
// start with the system, DPI notice), the language, and the device settings kept in the current
// profile (tap, sleep, debounce, automatic detection). UI thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "controls/combo_btn.h"
#include "controls/png_btn.h"
#include "controls/slider_bar.h"
#include "core/devlist.h"
#include "core/profile.h"
#include "platform/base/private_folder.h"
#include "platform/base/process.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/dialog.h"
#include "shell/adv_dlg.h"

class CPreferencesDlg;

// The services the page hands on: the main window's reset to defaults and the update thread of the
// online layer (kind 1 driver, 2 firmware). The reset is the main window's; the update slots are
// the online layer's, filled by the program before the main window opens. Empty ones do nothing.
// stopUpdate cancels a running check's network exchange and joins its thread (the exit, before
// the pages go).
struct ST_PREF_SERVICES {
    std::function<void()> resetToDefaults;
    std::function<bool()> updateBusy;
    std::function<void(CPreferencesDlg* page, ST_DEV* dev, int kind, int automatic)> startUpdate;
    std::function<void()> stopUpdate;
};
extern ST_PREF_SERVICES gPrefServices;

// The hidden-start argument the start-up entry gives the program.
constexpr const char* AUTOSTART_ARG = "-s";

// The sleep text of list entry v: a protocol-22 keyboard and every mouse show v minutes; other
// keyboards show v / 60 minutes when v is a whole number of minutes, else v seconds.
std::string sleep_text(const ST_DEV* dev, int v);
// The debounce range of a ShowDebounce value: its second-highest byte to its top byte when the top
// byte is above 0, else 0 to 4. false for a reversed pair (minimum above maximum).
bool debounce_range(int32_t showDebounce, int* minimum, int* maximum);
// The text after the URL's last '/' (at most 259 units); without '/' out is left as it was.
void url_file_name(const std::string& url, std::string& out);
// The folder of what an update downloads, of its own: "$XDG_CACHE_HOME/quill/downloads/"
// (~/.cache when unset), which no store and no start-up scan of the data folder reaches. Empty
// when no home is known.
std::string update_download_dir();
// That folder opened as a private folder of the user's ("quill/" and "downloads/" made 0700 when
// missing; found as a link, as a folder of another user or unusable, refused; narrowed to 0700
// when wider), through which every file of it is reached. Not open when it is refused: *refused
// names the folder and why.
base::PrivateFolder open_download_folder(std::string* refused);
// Test hook: when set, a downloaded update's result calls it with the path it hands to the opener
// after the file's checks and before the last look at it, so that a test can put another file in
// its place meanwhile. An empty function turns it off.
void set_before_hand_over_for_test(std::function<void(const std::string& path)> hook);
// The name a file the server names gets in that folder: each run of characters other than ASCII
// letters, digits, '.', '-' and '_' becomes one '_', leading dots go, and a name longer than
// UPDATE_NAME_MAX bytes is cut in its stem so that its extension (the last dot and what follows,
// up to 16 bytes), by which the desktop picks the file's handler, stays. Empty when no letter or
// digit is left.
constexpr size_t UPDATE_NAME_MAX = 64;
std::string plain_download_name(const std::string& name);
// The text before the path's last separator ('\\' or '/'), the folder that holds the file; without
// a separator out is left as it was.
void path_folder(const std::string& path, std::string& out);

// Makes the start-up entry agree with on (written when on and missing, removed when off); false,
// and a log line, when the entry could not be written or removed.
bool sync_autostart_entry(bool on);

// The progress of an update download, a member of the page: OnProgress runs on the download's
// thread and posts each new percent to the page (WM_UPDATE_PERCENT), whose handler moves the
// download bar. The cancel flag and the last percent are cleared before each download; nothing
// sets the cancel flag but a caller that wants the download to stop.
class DownloadProgress {
public:
    // Cancel flag 0, last percent 0, and the page whose bar follows (none: no bar).
    void Prepare(HWND page);
    // The percent progress * 100 / maximum (the fraction dropped) with a maximum above 0, posted
    // when it differs from the last one; E_ABORT when the cancel flag is set, else S_OK. status
    // and text are the transfer's state, unused.
    HRESULT OnProgress(uint64_t progress, uint64_t maximum, uint32_t status, const char* text);

    std::atomic<int32_t> m_bCancel{0};
    int32_t m_nLastPercent = 0;
    HWND m_hBarPage = nullptr;  // the page of the progress bar
};

class CPreferencesDlg : public CHostedDialog {
public:
    CPreferencesDlg();
    ~CPreferencesDlg() override;

    // Creates the page as a child of host at m_rcPage and initialises it.
    BOOL Create(CWnd* host);

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL DestroyWindow() override;

    void LoadSkins();
    // Shows a profile's settings and the program preferences; nothing without a profile.
    void LoadFromProfile(ST_PROFILE* profile);
    // Reads the device settings back (null: the settings window's current profile).
    void SaveToProfile(ST_PROFILE* profile = nullptr);
    void UpdateTexts();
    void ScaleForDpi();
    // Starts the animated scroll to the section of that index; above 14 nothing.
    void ScrollToSection(int index);
    // Shows or hides the download bar and repaints the page.
    void ShowProgress(int show);
    // WM_UPDATE_RESULT, the update thread's report (see core/message_ids.h): the boxes, the
    // settings window's badge, and the downloaded driver or firmware handed to the desktop's
    // opener, after which the program ends.
    void OnUpdateResult(WPARAM wParam, LPARAM lParam);

    // The section in view for a scroll position: the last whose top less 50 is not above it.
    int SectionAt(int pos) const;
    int ScrollPos() const { return m_nScrollPos; }
    // Whether the animated scroll to a section still has steps to go.
    bool Scrolling() const { return m_nScrollLeft > 0; }
    // Index of the section of that kind in the host's table, or -1.
    int SectionIndex(int32_t kind) const;

    std::unique_ptr<ui::Bitmap> m_pBkImage;  // none: controls have no background images
    std::unique_ptr<ui::Bitmap> m_pThumb;    // skins/slider.png
    int32_t m_nTop[ADV_MAX_SECTIONS] = {};
    CPngBtn m_btnMarker[ADV_MAX_SECTIONS];
    CComboBtn m_cmbLang;
    CPngBtn m_swAutoStart;
    CPngBtn m_rdClose[2];
    CPngBtn m_swTap;
    CMSliderBar m_sliderTap;
    CPngBtn m_lblTap;
    CPngBtn m_swAutoDetect;
    CPngBtn m_swDpiNotice;
    CPngBtn m_swSleep;
    CMSliderBar m_sliderSleep;
    CPngBtn m_lblSleep;
    CPngBtn m_btnReset;
    CPngBtn m_btnDriverUpdate;
    CPngBtn m_btnFwUpdate;
    CPngBtn m_swAutoUpdate;
    CMSliderBar m_sliderDebounce;
    CPngBtn m_lblDebounce;
    int32_t m_nScrollStep = 0;
    int32_t m_nScrollLeft = 0;
    COLORREF m_clrText = 0;
    COLORREF m_clrTextDim = 0;
    RECT m_rcPage{};
    COLORREF m_clrBkg = 0;
    COLORREF m_clrLine = 0;
    ST_DEV* m_pDev = nullptr;  // the settings window's record, not owned
    int32_t m_bMouse = 0;
    // The update download's progress, 1 to 100: hidden except while a download runs, and locked,
    // so that it is a display only and never reaches the device.
    CMSliderBar m_sliderDownload;
    std::string m_strDriverFile;
    std::string m_strFwFile;
    DownloadProgress m_DownloadProgress;
    CAdvDlg* m_pHost = nullptr;  // not owned
    // The opener of a downloaded file at work, and that file.
    base::DesktopOpen m_opener;
    std::string m_strOpening;

protected:
    const ST_ADVSECTION* Sections() const;
    ST_PROFILE* CurProfile() const;
    bool IsKeyboard() const { return m_pDev && m_pDev->nDevType == DEV_TYPE_KEYBOARD; }
    int SleepCount() const;
    int SleepEntry(int index) const;
    void ScrollContent(int dy);
    void OnWheel(int delta);
    void OnTimer(UINT_PTR id);
    void OnPaint();
    void OnFirmwareUpdate();
    // The downloaded file handed to the desktop's opener in its folder; its result comes on the
    // page's timer (OpenerDone), the window working meanwhile.
    // file is the regular file opened in the download folder under path's name: it loses its
    // execute rights through that descriptor, so no link is followed.
    void OpenDownloaded(const std::string& path, const base::FolderFile& file);
    // The opener's result: opened (it ended with 0, or still runs after its 5 s), the main window
    // hidden and its exit run; else a plain box names the file and the program stays.
    void OpenerDone();
    void FlipSwitch(CPngBtn& sw);
    // A switch's slider and label follow its state: the slider disabled and the label hidden when off.
    void ShowSwitchState(const CPngBtn& sw, CMSliderBar& slider, CPngBtn& label);
    // The created tap, sleep or debounce slider of that control id, or null (the download bar and
    // any other id give null: they never apply).
    CMSliderBar* ApplyingSlider(int id);
    // WM_SLIDER_LIVE and WM_SLIDER_DONE: the slider's label shows value; the final one stores the
    // applying sliders' values and asks the device for them.
    void OnSliderLive(int id, int value);
    void OnSliderDone(int id, int value);
    void RepaintBand(const CPngBtn& sw);

    int32_t m_nScrollPos = 0;
    int32_t m_nScrollMax = 2400;
    int32_t m_nScrollPage = 0;
};
