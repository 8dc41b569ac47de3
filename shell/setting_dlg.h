// The settings window of one device: a child of the main window over its page area that holds the
// device's profile list and hosts the pages editing it. CSettingDlg is what the keyboard and the
// mouse windows share: the profile list load and save, the firmware check at start, the background
// painting and dragging; start_apply / start_apply_with_progress are the apply entry every page
// calls after a change.
#pragma once

#include <memory>
#include <string>

#include "core/devlist.h"
#include "core/profile.h"
#include "platform/base/types.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/dialog.h"
#include "shell/page_services.h"

// The one-shot timer that starts the model's firmware updater after the user agreed.
constexpr UINT TIMER_FW_UPDATE = 34819;
// The pause after which a number typed into a field that applies on each change is applied.
constexpr UINT TIMER_TYPED_APPLY = 34820;
constexpr UINT TYPED_APPLY_PAUSE_MS = 500;

class CPreferencesDlg;

// MarkUpdate kinds.
constexpr int UPDATE_KIND_DRIVER = 1;
constexpr int UPDATE_KIND_FIRMWARE = 2;

class CSettingDlg : public CDialog {
public:
    // parent: the main window (the settings window is its child).
    explicit CSettingDlg(HWND parent = nullptr);
    ~CSettingDlg() override;

    // Shows the page of that type and marks its navigation button; -1 shows no page.
    virtual void ShowSubPage(int32_t type);
    // Sets the language texts of the window and of every page again.
    virtual void UpdateTexts();
    // Scales the window's rectangles, navigation buttons and pages once by the display factor.
    virtual void ScaleForDpi();
    // The update badge (UPDATE_KIND_DRIVER or UPDATE_KIND_FIRMWARE).
    virtual void MarkUpdate(int32_t kind);
    // Shows a profile in every page (null: the current profile; nothing when that is null too).
    virtual void LoadProfileToPages(ST_PROFILE* profile);
    // Reads the pages that keep their own copy back into a profile (null: the current one).
    virtual void SaveProfileFromPages(ST_PROFILE* profile);
    // The profile list's current profile, or null. Also called on the apply worker's thread.
    virtual ST_PROFILE* GetCurProfile();
    // The preferences page of the window's settings host, or null while it has no window.
    virtual CPreferencesDlg* Preferences() const { return nullptr; }

    // The device's profiles from profile.dct, or the one default profile when the store has none.
    void LoadProfileList();
    // Writes the profile list to profile.dct; nothing without a device record. A typed change
    // kept for the device's return goes with it to "kept.dct" beside it (its apply codes, 0 once
    // nothing waits), which the next run's window reads back and sends when the device is there.
    void SaveProfiles();
    void LoadKeptChange();
    void SaveKeptChange();
    std::string KeptChangePath() const;
    // The model's firmware updater offered at start (local updates on, the device wired and its
    // version at or below the definition's).
    void CheckFirmwareUpdate();
    // "<data folder><model name>/profile.dct" (empty folder part without a record).
    std::string ProfileStorePath() const;
    // "<model folder>/Update.exe", found without regard to case when the exact name is missing.
    std::string UpdaterPath() const;
    // Starts the model's firmware updater in the model folder when it is a program of this
    // system: true once it started; a box says why when it is missing, made for another system or
    // could not be started.
    bool StartFirmwareUpdater();

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    ui::Bitmap* m_pBkgImage = nullptr;               // the main window's background, not owned
    std::unique_ptr<ui::Bitmap> m_pPageBkgImage;     // the part under the page area, handed to the pages
    RECT m_rcHeading{3, 5, 203, 25};                 // where the heading text is drawn
    float m_rcIcon[4] = {195.0f, 6.0f, 0.0f, 0.0f};  // x, y, width, height of the heading icon
    std::unique_ptr<ui::Bitmap> m_pIcon;             // skins/icon18x18/ico1.png, null when missing
    CProList m_ProList;                              // the device's profiles, owning
    ST_DEV* m_pDev = nullptr;                        // the device record, not owned
    RECT m_rcPage{};                                 // where the main window places the window
    // The device's music frame state, made by the music thread's first cycle (UI thread) and
    // written by that thread alone.
    std::shared_ptr<IMusicState> m_pMusicState;

protected:
    void OnTimer(UINT_PTR id);
    void OnLButtonDown(LPARAM pos);
    void OnPaint();
    // The mouse window fills the client area with clrMaskFill first when clrMask is set.
    bool m_bFillMask = false;
};

// The apply entry of every page (UI thread): nFlag is the apply worker's change code. Nothing
// without a current settings window, its device object or ApplyNow; with a progress window when
// ForceNoisy asks for it for this kind of link, else silent. A change made while a number field of
// the window has the focus (the user types a number) is applied once the typing has paused
// (TYPED_APPLY_PAUSE_MS) or the field has lost the focus, all its changes in one silent request:
// no progress window takes the keys or clicks of a user still at work on the page.
void start_apply(DWORD nFlag);
// Ends the typing of a number and applies what it left waiting, silently, when its window is the
// current one and its device is there; otherwise the change waits for that (a device that left
// gets it on its return). Nothing when nothing waits. The ways out of the page call it: the exit,
// the hide to the tray, a page or device switch, Enter in a field.
void flush_typed_apply();
// Writes with the progress window (or the rotating waiting window with Rotating on, unless
// progressBar forces the bar) and returns when it has closed.
void start_apply_with_progress(CHidDev* dev, DWORD nFlag, bool progressBar = false);

// A key page's use of a macro (giving it to a key, saving keys that play it): true, after the
// macro page told the user over owner to save first, when that page holds rows of the macro that
// are not saved yet; the use then does not go on, so that it never sends the stored macro in
// their place. false without such rows (a macro saved with no events is used as any other).
bool macro_not_saved(DWORD macroId, HWND owner);
// The same for the macros that the profile's keys of every layer play: true after one box.
bool profile_macro_not_saved(const ST_PROFILE* profile, HWND owner);
