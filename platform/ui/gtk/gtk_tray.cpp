// The tray on the desktop, after finding that some host exists: a StatusNotifierItem through
// libayatana-appindicator3 where a StatusNotifierWatcher is, else an XEmbed tray icon of our own
// (GTK's status icon) showing the icon file's image at the tray's size: the indicator's own
// fallback looks the file up as a theme icon name, finds none and shows a one-pixel-wide icon.
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/files.h"
#include "platform/ui/icon.h"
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

// The session bus, one reference to it kept for the life of the process (UI thread only). GLib
// keeps its session connection as a weak singleton: when our last reference went right after a
// blocking call, GDBus's worker thread could still hold one for the reply it had just delivered
// and finalize the connection there, while the indicator's g_bus_get on this thread took the
// dying singleton up again; the indicator then worked on a freed connection
// ("g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed") and no item
// registered. Held here, the connection outlives every host check and every indicator. The tray
// is optional, so a bus that goes away does not end the program (exit-on-close off); a closed
// connection is let go and the next question gets a new one.
GDBusConnection* SessionBus() {
    static GDBusConnection* bus = nullptr;
    if (bus && g_dbus_connection_is_closed(bus)) {
        g_object_unref(bus);
        bus = nullptr;
    }
    if (!bus) {
        GError* err = nullptr;
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        g_clear_error(&err);
        if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
    }
    return bus;
}

// A watcher owns its name and, when it says so, has a host that shows the items.
bool StatusNotifierWatcherPresent() {
    if (!SessionBusConfigured()) return false;
    GError* err = nullptr;
    GDBusConnection* bus = SessionBus();
    if (!bus) return false;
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

// The largest image of an icon file as a pixbuf (straight alpha); null when the file gives none.
GdkPixbuf* LargestImageOf(const std::string& path) {
    HICON icon = path.empty() ? nullptr : ::LoadImage(path, IMAGE_ICON, 0, 0, LR_LOADFROMFILE);
    if (!icon) return nullptr;
    const Bitmap* best = nullptr;
    for (const Bitmap& b : icon->Images())
        if (!b.IsEmpty() && (!best || b.Width() * b.Height() > best->Width() * best->Height())) best = &b;
    GdkPixbuf* pb = nullptr;
    if (best) {
        pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, best->Width(), best->Height());
        guchar* px = gdk_pixbuf_get_pixels(pb);
        const int stride = gdk_pixbuf_get_rowstride(pb);
        for (int y = 0; y < best->Height(); ++y) {
            const ARGB* src = best->Pixels() + (size_t)y * best->Width();
            guchar* row = px + (size_t)y * stride;
            for (int x = 0; x < best->Width(); ++x) {
                row[x * 4 + 0] = ArgbR(src[x]);
                row[x * 4 + 1] = ArgbG(src[x]);
                row[x * 4 + 2] = ArgbB(src[x]);
                row[x * 4 + 3] = ArgbA(src[x]);
            }
        }
    }
    DestroyIcon(icon);
    return pb;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// An icon in an XEmbed tray: square, as high as the tray, the image scaled to that size; a left
// click posts the callback message, a right click opens the menu, a middle click activates the
// secondary item as on the other host.
class XEmbedIcon {
public:
    XEmbedIcon(const TrayIconSpec& spec, GtkWidget* menu, GtkWidget* secondary)
        : owner_(spec.owner), callbackMsg_(spec.callbackMsg), id_(spec.id), menu_(menu), secondary_(secondary) {
        image_ = LargestImageOf(spec.iconPath);
        // Made shown, and not named (its window's class is the program's own): naming a made
        // icon, or showing one made hidden, unrealizes or realizes its window again while the tray
        // embeds it, which leaves GDK's update freeze count below zero (a Gdk-CRITICAL from
        // gdk_window_thaw_toplevel_updates when the tray maps the icon).
        icon_ = image_ ? gtk_status_icon_new_from_pixbuf(image_) : gtk_status_icon_new_from_icon_name("input-keyboard");
        gtk_status_icon_set_title(icon_, spec.tip.c_str());
        gtk_status_icon_set_tooltip_text(icon_, spec.tip.c_str());
        g_signal_connect(icon_, "size-changed", G_CALLBACK(OnSize), this);
        g_signal_connect(icon_, "activate", G_CALLBACK(OnActivate), this);
        g_signal_connect(icon_, "popup-menu", G_CALLBACK(OnPopup), this);
        g_signal_connect(icon_, "button-release-event", G_CALLBACK(OnRelease), this);
    }
    ~XEmbedIcon() {
        gtk_status_icon_set_visible(icon_, FALSE);
        g_signal_handlers_disconnect_by_data(icon_, this);
        g_object_unref(icon_);
        if (image_) g_object_unref(image_);
    }

private:
    static gboolean OnSize(GtkStatusIcon* icon, gint size, gpointer p) {
        auto* me = static_cast<XEmbedIcon*>(p);
        if (!me->image_ || size <= 0) return FALSE;
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(me->image_, size, size, GDK_INTERP_BILINEAR);
        gtk_status_icon_set_from_pixbuf(icon, scaled);
        g_object_unref(scaled);
        return TRUE;
    }
    static void OnActivate(GtkStatusIcon*, gpointer p) {
        auto* me = static_cast<XEmbedIcon*>(p);
        ::PostMessage(me->owner_, me->callbackMsg_, me->id_, WM_LBUTTONUP);
    }
    static void OnPopup(GtkStatusIcon*, guint, guint, gpointer p) {
        auto* me = static_cast<XEmbedIcon*>(p);
        gtk_menu_popup_at_pointer(GTK_MENU(me->menu_), gtk_get_current_event());
    }
    static gboolean OnRelease(GtkStatusIcon*, GdkEventButton* e, gpointer p) {
        auto* me = static_cast<XEmbedIcon*>(p);
        if (e->button != 2 || !me->secondary_) return FALSE;
        gtk_menu_item_activate(GTK_MENU_ITEM(me->secondary_));
        return TRUE;
    }

    HWND owner_;
    UINT callbackMsg_, id_;
    GtkWidget* menu_;
    GtkWidget* secondary_;
    GtkStatusIcon* icon_ = nullptr;
    GdkPixbuf* image_ = nullptr;
};
G_GNUC_END_IGNORE_DEPRECATIONS

class GtkTray final : public Tray {
public:
    ~GtkTray() override { Remove(); }

    TrayHost DetectHost() override {
        if (StatusNotifierWatcherPresent()) return TrayHost::StatusNotifier;
        if (XEmbedTrayPresent()) return TrayHost::XEmbed;
        return TrayHost::Absent;
    }

    bool Add(const TrayIconSpec& icon) override {
        remakes_ = 0;
        return Make(icon);
    }

    void Remove() override {
        if (watchdog_) g_source_remove(watchdog_);
        watchdog_ = 0;
        xembed_.reset();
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

    bool IsShown() const override { return indicator_ != nullptr || xembed_ != nullptr; }

private:
    // libayatana-appindicator starts watching the watcher's name before it asks for the session bus,
    // and its name-appeared handler makes the watcher's proxy on the connection it has by then. When
    // the name's answer comes first (a busy machine), the proxy is asked for without a connection
    // (GIO's critical "g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed") and
    // the icon never registers. An indicator is connected once its proxy has the watcher: one still
    // not connected this long after it was made, while a watcher with a host is there, is made again.
    static constexpr gint64 kIndicatorPatienceUs = 1'500'000;
    static constexpr guint kWatchdogMs = 250;
    static constexpr int kMaxRemakes = 3;

    bool Make(const TrayIconSpec& icon) {
        Remove();
        const TrayHost host = DetectHost();
        if (host == TrayHost::Absent) return false;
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
        if (host == TrayHost::XEmbed) {
            xembed_ = std::make_unique<XEmbedIcon>(icon, menu_, secondary_);
            return true;
        }
        std::string iconName = icon.iconPath.empty() ? "input-keyboard" : icon.iconPath;
        indicator_ = app_indicator_new("quill", iconName.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        app_indicator_set_title(indicator_, icon.tip.c_str());
        app_indicator_set_menu(indicator_, GTK_MENU(menu_));
        if (secondary_) app_indicator_set_secondary_activate_target(indicator_, secondary_);
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        spec_ = icon;
        made_ = g_get_monotonic_time();
        watchdog_ = g_timeout_add(kWatchdogMs, &GtkTray::OnWatchdog, this);
        return true;
    }

    static gboolean OnWatchdog(gpointer p) {
        auto* me = static_cast<GtkTray*>(p);
        gboolean connected = FALSE;
        if (me->indicator_) g_object_get(me->indicator_, "connected", &connected, nullptr);
        if (!me->indicator_ || connected) {
            me->watchdog_ = 0;
            return G_SOURCE_REMOVE;
        }
        if (g_get_monotonic_time() - me->made_ < kIndicatorPatienceUs) return G_SOURCE_CONTINUE;
        me->watchdog_ = 0;
        if (me->remakes_ >= kMaxRemakes || !StatusNotifierWatcherPresent()) return G_SOURCE_REMOVE;
        ++me->remakes_;
        // The stuck indicator is never finalized (the library took a reference for the proxy's answer,
        // which never comes): its objects leave the bus now, so that the new one can take their paths.
        g_object_run_dispose(G_OBJECT(me->indicator_));
        const TrayIconSpec spec = me->spec_;
        me->Make(spec);
        return G_SOURCE_REMOVE;
    }

    AppIndicator* indicator_ = nullptr;
    TrayIconSpec spec_;
    gint64 made_ = 0;
    guint watchdog_ = 0;
    int remakes_ = 0;
    std::unique_ptr<XEmbedIcon> xembed_;
    GtkWidget* menu_ = nullptr;
    GtkWidget* secondary_ = nullptr;
    std::vector<std::unique_ptr<ItemTarget>> targets_;
};

}  // namespace

namespace detail {
std::unique_ptr<Tray> CreateGtkTray() { return std::make_unique<GtkTray>(); }
}  // namespace detail

}  // namespace ui
