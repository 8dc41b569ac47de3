// The tray on the desktop: a StatusNotifierItem through libayatana-appindicator3 (which shows an
// XEmbed tray icon itself when no StatusNotifierWatcher is there), after finding that some host
// exists.
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/files.h"
#include "platform/ui/messages.h"
#include "platform/ui/tray.h"
#include "platform/ui/window.h"

namespace ui {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// A session bus is there to ask (never started on demand for this question).
bool SessionBusConfigured() {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    return run && *run && base::FileExists(std::string(run) + "/bus");
}

// A watcher owns its name and, when it says so, has a host that shows the items.
bool StatusNotifierWatcherPresent() {
    if (!SessionBusConfigured()) return false;
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        g_clear_error(&err);
        return false;
    }
    bool present = false;
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &err);
    if (r) {
        gboolean owned = FALSE;
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
        present = owned;
    }
    g_clear_error(&err);
    if (present) {
        GVariant* p =
            g_dbus_connection_call_sync(bus, kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                                        "Get", g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                                        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &err);
        if (p) {
            GVariant* v = nullptr;
            g_variant_get(p, "(v)", &v);
            if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) present = g_variant_get_boolean(v);
            if (v) g_variant_unref(v);
            g_variant_unref(p);
        }
        g_clear_error(&err);
    }
    g_object_unref(bus);
    return present;
}

bool XEmbedTrayPresent() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d || !GDK_IS_X11_DISPLAY(d)) return false;
    Display* x = gdk_x11_display_get_xdisplay(d);
    int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(d));
    std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    Atom sel = XInternAtom(x, name.c_str(), False);
    return XGetSelectionOwner(x, sel) != None;
}

struct ItemTarget {
    HWND owner;
    UINT id;
};

void OnItemActivate(GtkMenuItem*, gpointer data) {
    auto* t = static_cast<ItemTarget*>(data);
    ::PostMessage(t->owner, WM_COMMAND, t->id, 0);
}

class GtkTray final : public Tray {
public:
    ~GtkTray() override { Remove(); }

    TrayHost DetectHost() override {
        if (StatusNotifierWatcherPresent()) return TrayHost::StatusNotifier;
        if (XEmbedTrayPresent()) return TrayHost::XEmbed;
        return TrayHost::Absent;
    }

    bool Add(const TrayIconSpec& icon) override {
        Remove();
        if (DetectHost() == TrayHost::Absent) return false;
        std::string iconName = icon.iconPath.empty() ? "input-keyboard" : icon.iconPath;
        indicator_ = app_indicator_new("quill", iconName.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        app_indicator_set_title(indicator_, icon.tip.c_str());
        menu_ = gtk_menu_new();
        g_object_ref_sink(menu_);
        for (const TrayMenuItem& m : icon.menu) {
            GtkWidget* item = m.id ? gtk_menu_item_new_with_label(m.text.c_str()) : gtk_separator_menu_item_new();
            if (m.id) {
                targets_.push_back(std::make_unique<ItemTarget>(ItemTarget{icon.owner, m.id}));
                g_signal_connect(item, "activate", G_CALLBACK(OnItemActivate), targets_.back().get());
                if (m.id == icon.secondaryId) secondary_ = item;
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
        }
        gtk_widget_show_all(menu_);
        app_indicator_set_menu(indicator_, GTK_MENU(menu_));
        if (secondary_) app_indicator_set_secondary_activate_target(indicator_, secondary_);
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        return true;
    }

    void Remove() override {
        if (indicator_) {
            app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(indicator_);
            indicator_ = nullptr;
        }
        if (menu_) {
            gtk_widget_destroy(menu_);
            g_object_unref(menu_);
            menu_ = nullptr;
        }
        secondary_ = nullptr;
        targets_.clear();
    }

    bool IsShown() const override { return indicator_ != nullptr; }

private:
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    GtkWidget* secondary_ = nullptr;
    std::vector<std::unique_ptr<ItemTarget>> targets_;
};

}  // namespace

namespace detail {
std::unique_ptr<Tray> CreateGtkTray() { return std::make_unique<GtkTray>(); }
}  // namespace detail

}  // namespace ui
