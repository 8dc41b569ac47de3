/*
 * Picks the tray for the presenter in use and implements the recorded one, which keeps an icon's
 * details in memory and turns simulated picks and clicks into messages posted to the icon's owner.
 * Add stores what PickItem and Click read, so both answer false until it succeeds and again after
 * Remove. Two globals link the code: the recorded tray last made, and the host that later ones
 * start with.
 */
#include "platform/ui/tray.h"

#include <cstdlib>
#include <cstring>

#include "platform/ui/messages.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"

namespace ui {

namespace {
RecordedTray* gRecorded = nullptr;
TrayHost gRecordedHost = TrayHost::Recorded;
}  // namespace

const char* TrayHostName(TrayHost host) {
    switch (host) {
        case TrayHost::Absent:
            return "none";
        case TrayHost::StatusNotifier:
            return "StatusNotifierWatcher";
        case TrayHost::XEmbed:
            return "XEmbed";
        case TrayHost::Recorded:
            return "recorded";
    }
    return "?";
}

std::unique_ptr<Tray> CreateTray() {
    Presenter* p = GetPresenter();
    if (p && std::strcmp(p->Name(), "gtk") == 0) return detail::CreateGtkTray();
    return std::make_unique<RecordedTray>();
}

RecordedTray::RecordedTray() : host_(gRecordedHost) {
    const char* env = std::getenv("QUILL_TRAY_HOST");
    if (env && std::strcmp(env, "none") == 0) host_ = TrayHost::Absent;
    gRecorded = this;
}

RecordedTray::~RecordedTray() {
    // Destroying an older tray must not clear the pointer to a newer one.
    if (gRecorded == this) gRecorded = nullptr;
}

bool RecordedTray::Add(const TrayIconSpec& icon) {
    if (host_ == TrayHost::Absent) return false;
    icon_ = icon;
    shown_ = true;
    return true;
}

void RecordedTray::Remove() { shown_ = false; }

bool RecordedTray::PickItem(UINT id) {
    if (!shown_ || id == 0) return false;
    for (const TrayMenuItem& m : icon_.menu)
        if (m.id == id) return ::PostMessage(icon_.owner, WM_COMMAND, id, 0);
    return false;
}

bool RecordedTray::Click() {
    if (!shown_) return false;
    return ::PostMessage(icon_.owner, icon_.callbackMsg, icon_.id, WM_LBUTTONUP);
}

// With secondaryId 0 this answers false, since PickItem refuses id 0.
bool RecordedTray::SecondaryActivate() { return PickItem(icon_.secondaryId); }

RecordedTray* GetRecordedTray() { return gRecorded; }
void SetRecordedTrayHost(TrayHost host) { gRecordedHost = host; }

}  // namespace ui
