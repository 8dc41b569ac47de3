// The tray icon: an icon with a tip and a menu on the desktop's tray. A pick of a menu item posts
// WM_COMMAND (the item's id, lParam 0) to the owner; a click on the icon, where the host reports
// one, posts the callback message (wParam the icon's id, lParam WM_LBUTTONUP). On the GTK presenter
// the icon is a StatusNotifierItem (libayatana-appindicator3) where a watcher is, else an XEmbed
// tray icon as high as the tray; a StatusNotifier host opens the menu on a left click and gives no
// click of its own, so a middle click (secondary activation) activates the item named secondaryId
// (in an XEmbed tray too, where a left click is the icon's click and a right click opens the
// menu). On the headless
// presenter the tray is recorded: tests read what was shown and play the user's picks and clicks.
// A tray exists only when a host does: a StatusNotifierWatcher on the session bus, or an XEmbed
// tray manager on the screen; Add answers false without one. UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ui_types.h"

namespace ui {

enum class TrayHost {
    Absent,          // no tray at all
    StatusNotifier,  // a StatusNotifierWatcher owns its name on the session bus
    XEmbed,          // an XEmbed tray manager holds the screen's tray selection
    Recorded,        // the headless presenter's recorded tray
};
const char* TrayHostName(TrayHost host);

struct TrayMenuItem {
    UINT id = 0;  // 0: a separator
    std::string text;
};

struct TrayIconSpec {
    HWND owner = nullptr;
    UINT callbackMsg = 0;
    UINT id = 0;
    std::string tip;
    std::string iconPath;  // an image file; empty: the desktop's generic input-device icon
    std::vector<TrayMenuItem> menu;
    UINT secondaryId = 0;  // the item a middle click activates (0: none)
};

class Tray {
public:
    virtual ~Tray() = default;
    // The host the icon goes to, found when asked (Absent: no tray at all).
    virtual TrayHost DetectHost() = 0;
    // Shows the icon; false (nothing shown) when no host exists.
    virtual bool Add(const TrayIconSpec& icon) = 0;
    // Takes the icon away (nothing when none is shown).
    virtual void Remove() = 0;
    virtual bool IsShown() const = 0;
};

// The tray of the presenter in use (recorded on the headless presenter).
std::unique_ptr<Tray> CreateTray();

// The recorded tray. Its host is Recorded unless SetRecordedTrayHost says otherwise, or
// QUILL_TRAY_HOST=none is set when the tray is made.
class RecordedTray final : public Tray {
public:
    RecordedTray();
    ~RecordedTray() override;
    TrayHost DetectHost() override { return host_; }
    bool Add(const TrayIconSpec& icon) override;
    void Remove() override;
    bool IsShown() const override { return shown_; }

    void SetHost(TrayHost host) { host_ = host; }
    const TrayIconSpec& Icon() const { return icon_; }
    // The user's actions: false when no icon is shown (or no such item).
    bool PickItem(UINT id);
    bool Click();              // a click with a click of its own (XEmbed-style)
    bool SecondaryActivate();  // a middle click

private:
    TrayHost host_ = TrayHost::Recorded;
    TrayIconSpec icon_;
    bool shown_ = false;
};

// The live recorded tray last made (null when none lives).
RecordedTray* GetRecordedTray();
// The host every recorded tray made from now on reports (tests).
void SetRecordedTrayHost(TrayHost host);

namespace detail {
std::unique_ptr<Tray> CreateGtkTray();  // gtk/gtk_tray.cpp
}

}  // namespace ui
