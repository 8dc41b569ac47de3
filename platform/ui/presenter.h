// The presenter shows the top-level windows of the layer somewhere: `gtk` on the desktop, `headless`
// in memory. The window layer calls it on the UI thread; it feeds input back through input.h.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/bitmap.h"
#include "platform/ui/region.h"
#include "platform/ui/ui_types.h"

typedef struct _cairo_surface cairo_surface_t;

namespace ui {

struct TopWindowInfo {
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND owner = nullptr;
    RECT rect{};  // screen
    std::string title;
};

// A question for a file, asked through the desktop's own chooser (CFileDialog).
struct FileChooserRequest {
    bool open = true;  // else a save
    std::string title;
    std::string currentName;    // a save's suggested name (may be empty)
    std::string currentFolder;  // empty: the chooser's own choice
    // Name and patterns (separated by ';') of each file type offered, the first one chosen.
    std::vector<std::pair<std::string, std::string>> filters;
    HWND owner = nullptr;                                        // the top-level window the chooser stands for
    std::string acceptButton = "Open", cancelButton = "Cancel";  // the texts of its two buttons
};

class Presenter {
public:
    virtual ~Presenter() = default;
    virtual const char* Name() const = 0;

    virtual void CreateTop(HWND, const TopWindowInfo&) {}
    virtual void DestroyTop(HWND) {}
    virtual void ShowTop(HWND, bool show, bool activate) { (void)show, (void)activate; }
    virtual void MoveTop(HWND, const RECT& screen) { (void)screen; }
    virtual void SetTitle(HWND, const std::string&) {}
    virtual void SetShape(HWND, const Region*) {}
    virtual void SetOpacity(HWND, BYTE) {}
    virtual void SetIconic(HWND, bool) {}
    // The window's icons for the desktop (either may be null; both null: the desktop's default).
    // The presenter copies what it needs: the icons may be destroyed after the call.
    virtual void SetIcon(HWND, const Icon* big, const Icon* small) { (void)big, (void)small; }
    virtual void Raise(HWND) {}
    // The window's backing surface changed in dirty (window coordinates); surface is the new one
    // after a resize.
    virtual void Present(HWND, cairo_surface_t* surface, const RECT& dirty) { (void)surface, (void)dirty; }
    // The same for a change that lies in the parts (window coordinates) alone, which may be far
    // smaller than their box.
    virtual void PresentParts(HWND h, cairo_surface_t* surface, const Region& parts) {
        Present(h, surface, parts.Box());
    }
    // A w x h ARGB32 image surface, cleared, to be a top-level window's backing, or null for the
    // layer's own in-process one. A presenter gives one its display can show without a copy.
    virtual cairo_surface_t* NewBacking(int w, int h) {
        (void)w, (void)h;
        return nullptr;
    }
    // A caption press at screen point press: the user drags the window with the mouse from there.
    virtual void BeginMoveDrag(HWND, POINT press) { (void)press; }
    // The pointer's shape over a top-level window (IDC_ARROW, IDC_HAND...).
    virtual void SetCursor(HWND, int) {}

    virtual SIZE ScreenSize() = 0;
    virtual UINT DoubleClickTime() { return 500; }

    // Waits until ready() holds, Wake() is called or timeoutMs passed (INFINITE: no time-out).
    // Called with lk (the queue lock) held; cv is notified whenever work arrives.
    virtual void Wait(std::unique_lock<std::mutex>& lk, std::condition_variable_any& cv, DWORD timeoutMs,
                      const std::function<bool()>& ready) = 0;
    // Any thread: work has arrived.
    virtual void Wake() {}
    // Handles pending events of the desktop without waiting (called before each message is taken).
    virtual void Pump() {}

    // The desktop clipboard's text (UTF-8). The default is a clipboard of this process alone.
    virtual void SetClipboardText(const std::string& utf8) {
        clipboard_ = utf8;
        hasClipboard_ = true;
    }
    virtual bool GetClipboardText(std::string* utf8) {
        *utf8 = clipboard_;
        return hasClipboard_;
    }
    // The desktop's primary selection (the text last selected, pasted with the middle button). The
    // default is a selection of this process alone.
    virtual void SetPrimaryText(const std::string& utf8) {
        primary_ = utf8;
        hasPrimary_ = true;
    }
    virtual bool GetPrimaryText(std::string* utf8) {
        *utf8 = primary_;
        return hasPrimary_;
    }
    // The input method of top: composition on or off (off: each key gives its own character), the
    // caret at caret (window coordinates of top) for the candidate window.
    virtual void SetInputMethod(HWND top, bool on, const RECT& caret) { (void)top, (void)on, (void)caret; }

    // Shows the desktop's file chooser for the request, modal for its owner, and returns at once:
    // done is called once on the UI thread, from the presenter's event handling inside Wait, with
    // the chosen path or none (cancelled, closed). False when the presenter has no chooser or one
    // is already open. CancelFileChooser closes an open chooser without calling its done.
    virtual bool StartFileChooser(const FileChooserRequest& request,
                                  std::function<void(std::optional<std::string>)> done) {
        (void)request, (void)done;
        return false;
    }
    virtual void CancelFileChooser() {}

private:
    std::string clipboard_, primary_;
    bool hasClipboard_ = false, hasPrimary_ = false;
};

// The in-memory presenter: windows live only as backing surfaces, the screen has a settable size
// (QUILL_SCREEN=<w>x<h>, default 1920x1080), waits go through the process clock (so timers run on
// a virtual clock in tests).
class HeadlessPresenter final : public Presenter {
public:
    HeadlessPresenter();
    const char* Name() const override { return "headless"; }
    SIZE ScreenSize() override { return screen_; }
    void SetScreenSize(int w, int h) { screen_ = {w, h}; }
    void Wait(std::unique_lock<std::mutex>& lk, std::condition_variable_any& cv, DWORD timeoutMs,
              const std::function<bool()>& ready) override;
    void SetIcon(HWND h, const Icon* big, const Icon* small) override;
    void DestroyTop(HWND h) override { icons_.erase(h); }

    // The icons a top-level window was last given: each icon's images (empty for none).
    struct WindowIcons {
        std::vector<Bitmap> big, small;
    };
    // Null when the window was never given one.
    const WindowIcons* IconsOf(HWND h) const;

    // While recording, every hand-over is kept: the top-level window and the part that changed.
    void Present(HWND h, cairo_surface_t*, const RECT& dirty) override {
        if (recordPresents_) presents_.emplace_back(h, dirty);
    }
    void RecordPresents(bool on) {
        recordPresents_ = on;
        presents_.clear();
    }
    // The hand-overs since recording started or since the last call.
    std::vector<std::pair<HWND, RECT>> TakePresents() { return std::exchange(presents_, {}); }

    // No file chooser: the question is cancelled. The last one asked is kept for tests.
    bool StartFileChooser(const FileChooserRequest& request, std::function<void(std::optional<std::string>)>) override {
        lastChooser_ = request;
        ++choosers_;
        return false;
    }
    const FileChooserRequest& LastFileChooser() const { return lastChooser_; }
    int FileChoosers() const { return choosers_; }

private:
    SIZE screen_{1920, 1080};
    std::map<HWND, WindowIcons> icons_;
    bool recordPresents_ = false;
    std::vector<std::pair<HWND, RECT>> presents_;
    FileChooserRequest lastChooser_;
    int choosers_ = 0;
};

// The GTK 3 presenter (X11 backend). Null when no display can be opened.
Presenter* CreateGtkPresenter(std::string* error);

}  // namespace ui
