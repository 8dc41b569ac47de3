// The pages the shell hosts, as the shell sees them: the operations the main window and the
// settings windows call on the key, macro and mouse pages, the lighting and music pages, the
// account, share and update code and the screen editor. The pages live in the layers above the
// shell (pages/, online/, screen/) and implement these classes; the shell reaches them only
// through the factory slots below, which the program's main fills with the pages it links. A null
// slot leaves that page out of the windows that would host it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/devlist.h"
#include "core/profile.h"
#include "platform/base/types.h"

class CWnd;
namespace ui {
class Bitmap;
}

// Every hosted page: a child dialog of its host window.
class IHostedPage {
public:
    virtual ~IHostedPage() = default;
    // The page's window object (a dialog made from its template as a child of the host).
    virtual CWnd* Wnd() = 0;
    // Sets the language texts from the current UI texts and repaints.
    virtual void SetUIText() = 0;
    // With UI scaling on, rescales the page's controls by the global scale factor.
    virtual void ScaleLayout() = 0;
};

// The keyboard key page.
class IKeyPage : public IHostedPage {
public:
    // The selected function tab (3: the macro tab).
    virtual int SelectedTab() const = 0;
    // Redraws the key picture's marks of the current layer from the profile.
    virtual void RefreshKeyMarks(const ST_PROFILE* profile) = 0;
    // Nothing for no profile; else selects it in the profile tree and shows layer 0.
    virtual void OnProfileLoaded(const ST_PROFILE* profile) = 0;
    // Refills the macro tree from the macro library (the empty-library hint when it is empty).
    virtual void FillMacroTree() = 0;
};

// The mouse page with its DPI, lighting and system sub-pages.
class IMouseKeyPage : public IHostedPage {
public:
    // The page's area in its host and the piece of the host's background under it (the host's,
    // not owned by the page).
    virtual void SetPageArea(const RECT& rc, const ui::Bitmap* background) = 0;
    // Nothing for no profile; else fills the button marks and the three sub-pages from the host's
    // current profile.
    virtual void LoadFromProfile(const ST_PROFILE* profile) = 0;
    // Writes the three sub-pages (and the side-key byte when the page has its switch) into profile.
    virtual void SaveToProfile(ST_PROFILE* profile) = 0;
    virtual void RefreshFromProfile(const ST_PROFILE* profile) = 0;
    // Marks the 0-based DPI level the mouse reports.
    virtual void MarkDPI(int level) = 0;
    // The windows of the DPI, lighting and system sub-pages; null for one the page does not have.
    virtual CWnd* DpiPage() = 0;
    virtual CWnd* LedPage() = 0;
    virtual CWnd* SysPage() = 0;
};

// The macro library page of the main window.
class IMacroPage : public IHostedPage {};

// The keyboard lighting and side-light pages.
class ILightPage : public IHostedPage {
public:
    virtual void LoadFromProfile(const ST_PROFILE* profile) = 0;
    virtual void SaveToProfile(ST_PROFILE* profile) = 0;
    // The reactive preview: a virtual-key code and 0 (press) or 0x80 (release).
    virtual void OnKeyPress(UINT vk, UINT flag) = 0;
};

// The music page.
class IMusicPage : public IHostedPage {
public:
    virtual void StartMusic(int on) = 0;
    virtual void StopForDevice() = 0;
    virtual void RestoreState() = 0;
};

// The account and share pages of the main window.
class IAccountPage : public IHostedPage {
public:
    virtual bool ProfilesLoaded() const = 0;
};

// The screen page of a keyboard with a screen.
class IScreenPage : public IHostedPage {
public:
    virtual void LoadDefaultGif() = 0;
};

// How the shell makes the pages: each slot takes the host window and the device record (null for
// the main window's own pages) and returns the page, or null when it cannot be made.
template <class Page>
using PageFactory = std::function<std::unique_ptr<Page>(CWnd* host, ST_DEV* record)>;

struct ST_PAGE_FACTORIES {
    PageFactory<IKeyPage> KeyPage;
    PageFactory<IMouseKeyPage> MouseKeyPage;
    PageFactory<IMacroPage> MacroPage;
    PageFactory<ILightPage> LightPage;
    PageFactory<ILightPage> SideLightPage;
    PageFactory<IMusicPage> MusicPage;
    PageFactory<IAccountPage> HomePage;
    PageFactory<IAccountPage> SharePage;
    PageFactory<IScreenPage> ScreenPage;
    // The account code: log-on with the saved user and digest, 0 on success.
    std::function<int(const std::string& user, const std::string& digest)> user_logon;
    // The modal log-on dialog over owner: IDOK when the user logged on.
    std::function<int(CWnd* owner)> run_logon_dialog;
};

// Filled by the program's main before the application runs; read on the UI thread.
extern ST_PAGE_FACTORIES gPageFactories;
