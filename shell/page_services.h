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
#include <vector>

#include "core/devlist.h"
#include "core/devvar.h"
#include "core/profile.h"
#include "platform/base/types.h"
#include "platform/ui/ui_types.h"

class CWnd;
class CTreeCtrlEx;
class CPngBtn;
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
    // The host's page area (host coordinates) and the piece of the host's background under it
    // (not owned; none without one).
    virtual void SetPageArea(const RECT& area, const ui::Bitmap* background) = 0;
    // Drops the pictures the page composes for its view (made again when it is next painted); the
    // page is out of view: hidden itself or its host window hidden.
    virtual void ReleasePictures() {}
    // The rectangles (page client coordinates) the page itself answers clicks in and draws into
    // as it is shown now (function cells, swatches...), beside its child windows; none by default.
    virtual void HitRects(std::vector<RECT>& out) const { (void)out; }
};

class IKbPicture;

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
    // The page's keyboard picture (the music frames' geometry), none while it has none.
    virtual IKbPicture* KbPicture() const { return nullptr; }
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
class IMacroPage : public IHostedPage {
public:
    // Destroys the page's floating macro editor when it is open.
    virtual void CloseEditor() = 0;
    // Repaints the page's time line view.
    virtual void RepaintTimeLine() = 0;
    // Refills the library tree from the macro store (after macros were added elsewhere).
    virtual void RefreshLibraryTree() = 0;
    // Empties the library tree (its rows and their records) until the next refill.
    virtual void ClearLibraryTree() = 0;
    // Ends a live recording as its Stop button does, the recorded rows kept in the list (nothing
    // when none runs): the page is out of view, hidden itself or its window hidden.
    virtual void StopRecording() {}
    // When the page holds rows of that macro (by id) that are not saved yet (recorded or edited,
    // the macro marked changed), tells the user over owner to save them first and answers true:
    // the store's macro is not what the user sees. Else false, nothing shown.
    virtual bool AskToSaveFirst(DWORD macroId, HWND owner) {
        (void)macroId;
        (void)owner;
        return false;
    }
};

// One key of the keyboard picture: colour, brightness, mark, key code, a reserved word, the key's
// rectangle on the picture and its function icon (none until drawn, not owned).
struct ST_KBCOLOR_KEY {
    DWORD clr = 0;
    DWORD nBright = 0;
    DWORD nMark = 0;
    DWORD nCode = 0;
    DWORD nReserved = 0;
    RECT rc{};
    const ui::Bitmap* pIcon = nullptr;
};

// Flag of IKbPicture::OnKeyPress for a release (0 is a press).
constexpr UINT KB_KEY_RELEASE = 0x80;
// Mode of a picture whose keys are picked with the mouse.
constexpr int32_t KB_PICTURE_PICK = 1;
// Mode of a picture that shows the keys' light (lighting and music pages).
constexpr int32_t KB_PICTURE_LIGHT = 2;
// Keys a row of the picture holds at most (IKbPicture::GetKeyOnSameLine).
constexpr int KB_ROW_KEYS = 40;
// A rectangle in picture coordinates with fractional edges.
struct KB_RECTF {
    float X = 0, Y = 0, Width = 0, Height = 0;
};

// The header of a lighting preview block: the number of bytes of the whole block (header
// included), the effect id (0: no effect) and the step period in ms (0: no timer). The effect's
// own data follows; only the preview engine knows its layout, and a block is trivially copyable,
// so a picture copies exactly size bytes.
struct ST_EFFECT {
    DWORD size = sizeof(ST_EFFECT);
    DWORD id = 0;
    DWORD interval = 0;
};
static_assert(sizeof(ST_EFFECT) == 12);

class IKbPicture;

// The lighting preview engine (pages/lighting), one per picture: it owns the copy of the running
// block, which holds the effect's whole state, and draws each step into the picture's key colours
// and brightnesses. The picture drives it from its StartPreview, its timer and its key presses.
class IEffectPreview {
public:
    virtual ~IEffectPreview() = default;
    // Starts a copy of block on the picture: nothing (-1) for no block or when the picture's effect
    // key count is above 144; else every key's start brightness, all colours 0 and one step at
    // once, then the period for the picture's timer (0: no timer). The caller stops its timer and
    // repaints after a start.
    virtual int Start(IKbPicture& picture, const ST_EFFECT* block) = 0;
    // One step of the running block: false (no repaint) without a block, for an id the engine does
    // not know and for the steps that draw nothing.
    virtual bool Step(IKbPicture& picture) = 0;
    // A key message of the reactive effects (flag 0 a press, KB_KEY_RELEASE a release): nothing
    // with Cfg.ini's ReactionEffect off, for a release or without a block. true when the running
    // block took the key.
    virtual bool OnKeyPress(IKbPicture& picture, UINT vk, UINT flag) = 0;
    // The running block's header (none before the first start).
    virtual const ST_EFFECT* Block() const = 0;
};

// What a keyboard picture is given when it is made (create_kb_picture).
struct ST_KBPICTURE_SETUP {
    int32_t nMode = 0;
    int32_t bHoverNotify = 0;          // hover notices to the parent page
    int32_t ImgKey = 0;                // the key-function icon set
    COLORREF clrOver = 0;              // outline of the hovered key
    COLORREF clrSel = 0;               // outline of the selected key
    int32_t nEftKeyNum = KB_MAX_KEYS;  // keys the lighting preview animates
    int32_t KbDrawType = 0;
    BYTE FnNotToSet = 0;
    // Whether KeyNotToSet replaces the picture's own list of keys that cannot be reassigned.
    bool bKeyNotToSet = false;
    BYTE KeyNotToSet[20] = {};
    int32_t nKeyNum = 0;
    ST_KBCOLOR_KEY keys[KB_MAX_KEYS];
};

// The keyboard picture CKBColorDlg the key, lighting, side-light and music pages show inside
// themselves: the key picture over a piece of the page background, with the keys' colours,
// marks and outlines. The page that asked for it owns it.
class IKbPicture {
public:
    virtual ~IKbPicture() = default;
    virtual CWnd* Wnd() = 0;
    virtual void Setup(const ST_KBPICTURE_SETUP& setup) = 0;
    virtual const ST_KBPICTURE_SETUP& Settings() const = 0;
    // The keys that cannot be reassigned (its own list unless Setup gave KeyNotToSet).
    virtual const BYTE* KeysNotToSet() const = 0;
    // Ignored for an index of 144 or more or fewer than 3 points; else the key's outline (its hit
    // test) goes through the points, of which the first 8 and the count are kept.
    virtual void SetKeyPolygon(int index, const POINT* points, int count) = 0;
    // The kept outline points of a key (0 without an outline).
    virtual int KeyPolygonCount(int index) const = 0;
    // Cuts the page background at rc (page coordinates) into the picture's background layer: 1, or
    // 0 with no background kept.
    virtual int SetBackground(const ui::Bitmap* pageBkg, const RECT& rc) = 0;
    // The key picture drawn over the background layer, not owned.
    virtual void SetImage(const ui::Bitmap* keyImg) = 0;
    // One image of rc's size: the page background's piece under rc with the key picture drawn over
    // it (composed when first painted); drops the background layer. 0 (nothing changed) when an
    // image is missing or the key picture is larger than rc.
    virtual int CropImage(const ui::Bitmap* keyImg, const ui::Bitmap* pageBkg, const RECT& rc) = 0;
    // The reactive lighting preview: a virtual-key code and 0 (press) or KB_KEY_RELEASE.
    virtual void OnKeyPress(UINT vk, UINT flag) = 0;

    // ---- drawing state the pages set ----
    // KB_PICTURE_PICK (keys picked and marked) or KB_PICTURE_LIGHT (per-key colours, preview).
    virtual void SetMode(int32_t mode) = 0;
    // The colour of marked keys and whether they are filled (non-zero) or outlined.
    virtual void SetMarkStyle(COLORREF color, DWORD fill) = 0;
    // Rubber-band selection with the mouse in KB_PICTURE_LIGHT mode.
    virtual void SetBandSelect(bool on) = 0;
    // Index above 143: nothing; below 0: the selected key (nothing without one). Repaints.
    virtual void SetKeyMark(int index, DWORD mark) = 0;
    // The icon drawn on the key in icon mode (not owned; none clears it). Repaints.
    virtual void SetKeyIcon(int index, const ui::Bitmap* icon) = 0;
    // The first min(count, 144) keys' colours, in index order. Repaints.
    virtual void SetKeyColors(int count, const COLORREF* colors) = 0;
    // As SetKeyColors, but repaints only where a key's colour changed (nothing when none did):
    // for a picture that takes a new set of colours many times a second.
    virtual void ShowKeyColors(int count, const COLORREF* colors) { SetKeyColors(count, colors); }
    // The selected key (-1 none); SelectKey(-1) clears it.
    virtual int SelectedKey() const = 0;
    virtual void SelectKey(int index) = 0;
    virtual int HoveredKey() const = 0;
    // Forgets the hovered key and repaints.
    virtual void ClearHover() = 0;
    // The keys the last rubber band took, in index order, -1 after the last.
    virtual const int16_t* BandResult() const = 0;
    // With UI scaling on: key rectangles and the outline times the scale factor.
    virtual void ScaleLayout() = 0;
    // Drops the images composed for painting (the next paint makes them again): for a picture out
    // of view.
    virtual void ReleasePicture() {}
    // Out of view: also lets go of the page background and the key picture it was given
    // (SetBackground and SetImage, or CropImage), so that the page and its window can free them;
    // RestoreBackground(pageBkg, keyImg) takes them again (made again, the same pixels: the same
    // part of pageBkg) before the picture is next painted. Nothing when it let go of nothing.
    virtual void ReleaseBackground() {}
    virtual void RestoreBackground(const ui::Bitmap* /*pageBkg*/, const ui::Bitmap* /*keyImg*/) {}

    // ---- geometry queries (the lighting preview and the music frames) ----
    // The first of the 144 keys with the code, -1 none.
    virtual int FindKeyByCode(DWORD code) const = 0;
    // The first key (below the number of keys) containing the point, -1 none.
    virtual int KeyFromPoint(int x, int y) const = 0;
    // The same over the effect key count, the space key only in a middle strip of key 0's width.
    virtual int KeyFromPointForEffect(int x, int y) const = 0;
    // Height of key 0 when it is Esc, else of the first 'Q' key, else 0.
    virtual int GetUnitKeyHeight() const = 0;
    // The bounds of the keys below the effect key count that have a width.
    virtual KB_RECTF GetKeysBounds() const = 0;
    // The low bytes of the codes of the keys on the row of the key with the code, left to right,
    // into out (at most KB_ROW_KEYS); their number, 0 when the key is missing or has no width.
    virtual int GetKeyOnSameLine(DWORD code, BYTE* out) const = 0;
    // Keys whose code is not 0.
    virtual int CountDefinedKeys() const = 0;

    // ---- The lighting preview (the engine of gPageFactories.EffectPreview works through these).
    // A picture that has not yet its preview keeps these defaults: no keys, nothing drawn.
    // Starts a copy of block (nothing for none); the picture's timer TIMER_EFFECT_PREVIEW steps it
    // while the picture is in mode 2 (lighting).
    virtual void StartPreview(const ST_EFFECT* /*block*/) {}
    // A key's light colour, brightness (the alpha of its fill; steps may drive it below 0) and
    // virtual-key code (0: no key), for indexes 0-143; the setters ignore other indexes.
    virtual COLORREF KeyColor(int /*index*/) const { return 0; }
    virtual void SetKeyColor(int /*index*/, COLORREF /*color*/) {}
    virtual int KeyBright(int /*index*/) const { return 0; }
    virtual void SetKeyBright(int /*index*/, int /*level*/) {}
    virtual DWORD KeyCode(int /*index*/) const { return 0; }
    // A key's rectangle in client coordinates.
    virtual RECT KeyRect(int /*index*/) const { return RECT{}; }
    // The number of leading keys that effects touch (at most 144).
    virtual int EffectKeyCount() const { return 0; }
    // The picture's client rectangle.
    virtual RECT PreviewClientRect() const { return RECT{}; }
    // The running block's header, none before the first start.
    virtual const ST_EFFECT* PreviewBlock() const { return nullptr; }
};

// The keyboard lighting and side-light pages.
class ILightPage : public IHostedPage {
public:
    virtual void LoadFromProfile(const ST_PROFILE* profile) = 0;
    virtual void SaveToProfile(ST_PROFILE* profile) = 0;
    // The reactive preview: a virtual-key code and 0 (press) or 0x80 (release).
    virtual void OnKeyPress(UINT vk, UINT flag) = 0;
    // The page's keyboard picture, or none while it has none.
    virtual IKbPicture* KbPicture() = 0;
    // The page's effect list (item keys are effect indexes), or none while it has none.
    virtual CTreeCtrlEx* EffectTree() { return nullptr; }
};

// The side-light page.
class ISideLightPage : public ILightPage {
public:
    // The page's effect tree (the window selects the profile's side-light effect in it), or none
    // while the page has none.
    CTreeCtrlEx* EffectTree() override = 0;
    // Nothing without a current profile of the host or for an index of SIDE_EFFECT_COUNT or more;
    // else shows the controls and values of that side-light effect.
    virtual void ShowSideEffect(int index) = 0;
};

// The number of side-light effects a side-light page can show.
constexpr int SIDE_EFFECT_COUNT = 26;

// The music page's bar timer and its period.
constexpr UINT_PTR MUSIC_BAR_TIMER = 1511;
constexpr UINT MUSIC_BAR_PERIOD_MS = 35;

// The music page.
class IMusicPage : public IHostedPage {
public:
    virtual void StartMusic(int on) = 0;
    virtual void StopForDevice() = 0;
    virtual void RestoreState() = 0;
    // Reloads the music mode names from the UI texts.
    virtual void LoadModeNames() = 0;
    // Refills the mode tree with the modes whose bit in the keyboard's MusicMask is clear.
    virtual void FillModeTree(ST_DEV* record, const ST_DEVVAR* params) = 0;
    // With UI scaling on, rescales the page's controls.
    virtual void Rescale() = 0;
    // Sets MUSIC_BAR_TIMER on the page (every MUSIC_BAR_PERIOD_MS) when the keyboard's ShowMusic
    // has bit 0, its MusicUI is 0, music lighting is not switched off and the timer is not yet set.
    virtual void StartBarTimer() = 0;
    virtual bool BarTimerRunning() const = 0;
    // Kills a running bar timer on the page and marks it stopped.
    virtual void StopBarTimer() = 0;
    // The keyboard view the main window repaints after each level callback, or none.
    virtual CWnd* KeyboardView() = 0;
    // The on/off switch (the automation channel reports where it is), or none.
    virtual CPngBtn* MusicSwitch() { return nullptr; }
};

// The level callback of the music capture: the 23 band levels of one block, their count and the
// user value (the main dialog); called on the capture thread. At the end of each capture run it is
// called once more with no levels and a count of 0: the sound stopped.
using MusicLevelCallback = void (*)(const int32_t* levels, int count, void* user);

// The music capture (pages/music's CAudioClient), one for the main dialog's life.
class IMusicCapture {
public:
    virtual ~IMusicCapture() = default;
    // Starts a capture run unless one runs.
    virtual void Start() = 0;
    // Clears the running flag: the run ends at its next wake.
    virtual void Stop() = 0;
    // The automatic gain of float input (the rhythm switch).
    virtual void SetAutoGain(int on) = 0;
    // The running flag.
    virtual bool Running() const = 0;
    // Stops and joins the capture thread and a pending restart (the exit).
    virtual void Shutdown() = 0;
};

class CQuillDlg;

// The music frames' state of one device between cycles (pages/music's), which its settings
// window keeps; the music thread alone writes it.
class IMusicState {
public:
    virtual ~IMusicState() = default;
};

// The account and share pages of the main window.
class IAccountPage : public IHostedPage {
public:
    virtual bool ProfilesLoaded() const = 0;
};

// The size of the account page's profile list buffer, which its list thread fills.
constexpr size_t HOME_PROFILE_LIST_SIZE = 3000;

// The account page.
class IHomePage : public IAccountPage {
public:
    // Re-sets the page's captions from the UI texts and repaints.
    virtual void RefreshTexts() = 0;
    // Clears the profile list buffer (HOME_PROFILE_LIST_SIZE bytes).
    virtual void ClearProfileList() = 0;
    // The list thread's work: queries the user's profiles into the list buffer.
    virtual void QueryProfiles() = 0;
};

// The shared-macro page.
class ISharePage : public IAccountPage {
public:
    // Re-sets the captions of the page's row buttons and the tips of its page arrows, and repaints.
    virtual void ResetRowCaptions() = 0;
};

// The screen page of a keyboard with a screen.
class IScreenPage : public IHostedPage {
public:
    // Sets the captions of the page's buttons and labels from the UI texts and repaints.
    virtual void UpdateTexts() = 0;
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
    PageFactory<ISideLightPage> SideLightPage;
    PageFactory<IMusicPage> MusicPage;
    PageFactory<IHomePage> HomePage;
    PageFactory<ISharePage> SharePage;
    PageFactory<IScreenPage> ScreenPage;
    // The keyboard picture, as a hidden child of the page given as host.
    PageFactory<IKbPicture> KbPicture;
    // The lighting preview engine a keyboard picture runs its effect blocks with.
    std::function<std::unique_ptr<IEffectPreview>()> EffectPreview;
    // The music capture, with the level callback and its user value.
    std::function<std::unique_ptr<IMusicCapture>(MusicLevelCallback fn, void* user)> MusicCapture;
    // The music thread's body; it returns once the main dialog's music exit flag is set.
    std::function<void(CQuillDlg* dlg)> MusicThread;
    // The account code: log-on with the saved user and digest, 0 on success.
    std::function<int(const std::string& user, const std::string& digest)> user_logon;
    // The modal log-on dialog over owner: IDOK when the user logged on.
    std::function<int(CWnd* owner)> run_logon_dialog;
    // The macro page's path function: makes every missing level of the folder of path (the part
    // after the last '/' is a file name); 1 when the folder exists afterwards.
    std::function<int(const std::string& path)> MakeSureFolderExist;
    // The upload of a profile of the device to the account server, with its questions and boxes
    // over owner (the user is logged on already).
    std::function<void(CWnd* owner, const ST_PROFILE* profile, const ST_DEV* record)> upload_profile;
    // The macro page's share: the modal share dialog over owner for a macro of the store (the user
    // is logged on already).
    std::function<void(CWnd* owner, const ST_MACRO* macro)> ShareMacro;
};

// Filled by the program's main before the application runs; read on the UI thread.
extern ST_PAGE_FACTORIES gPageFactories;
