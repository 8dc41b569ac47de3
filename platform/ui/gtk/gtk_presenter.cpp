// The GTK 3 presenter: one undecorated GTK window per top-level window, painted from the window's
// backing surface, on GDK's X11 backend (so windows can be placed at screen coordinates, shaped and
// made translucent). Input goes back into the layer through input.h.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <cairo-xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "platform/sys/keyboard_layout.h"
#include "platform/ui/focus_notice.h"
#include "platform/ui/icon.h"
#include "platform/ui/ime.h"
#include "platform/ui/input.h"
#include "platform/ui/internal.h"
#include "platform/ui/presenter.h"
#include "platform/ui/window.h"

namespace ui {

namespace {

// Set once the X server went away (OnDisplayIoError): from then on nothing goes to GTK or Xlib,
// the windows live on in memory only, and the program ends as at the session's end.
bool gDisplayLost = false;
bool gLossTold = false;  // the window layer knows (told from the loop, outside Xlib and any lock)

}  // namespace

static int OnDisplayIoError(Display* dpy);
static bool ConnectionClosed();

namespace {

void TellLoss() {
    if (!gDisplayLost || gLossTold) return;
    gLossTold = true;
    detail::DisplayLost();
}

// A pixbuf (straight alpha, as the bitmap) holding a copy of b's pixels.
GdkPixbuf* PixbufOf(const Bitmap& b) {
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, b.Width(), b.Height());
    guchar* px = gdk_pixbuf_get_pixels(pb);
    int stride = gdk_pixbuf_get_rowstride(pb);
    for (int y = 0; y < b.Height(); ++y) {
        guchar* row = px + (size_t)y * stride;
        const ARGB* src = b.Pixels() + (size_t)y * b.Width();
        for (int x = 0; x < b.Width(); ++x) {
            row[x * 4 + 0] = ArgbR(src[x]);
            row[x * 4 + 1] = ArgbG(src[x]);
            row[x * 4 + 2] = ArgbB(src[x]);
            row[x * 4 + 3] = ArgbA(src[x]);
        }
    }
    return pb;
}

struct Top {
    GtkWidget* win = nullptr;
    cairo_surface_t* surface = nullptr;  // borrowed from the window layer
    HWND hwnd = nullptr;
    HWND owner = nullptr;
    bool toolWindow = false;
    bool iconic = false;  // as the desktop reports it
    int placing = 0;      // shown at the program's position and not dragged since: moves back left
    GtkIMContext* im = nullptr;
    RECT rect{};
    // The latest press the desktop delivered: its time, root position and button.
    guint32 pressTime = 0;
    double pressRootX = 0, pressRootY = 0;
    int pressButton = 1;
    int cursorId = IDC_ARROW;
    bool imOff = false;  // plain characters, no composition
    // While a window is being mapped: its first frame as the X window's background, so the
    // server fills the window with it before the toolkit's first draw arrives.
    cairo_surface_t* firstFrame = nullptr;
    // The graphics context of its puts (made at the first, for drawables of the window's depth).
    Display* gcDisplay = nullptr;
    GC gc = nullptr;
};

// Hands the window's first frame to the X server as its background (see Top::firstFrame).
void SetFirstFrameBackground(Top* t) {
    GdkWindow* g = gtk_widget_get_window(t->win);
    // A scaled desktop would tile the frame at its device size: left to the first draw there.
    if (!g || !t->surface || t->firstFrame || gdk_window_get_scale_factor(g) != 1) return;
    int w = cairo_image_surface_get_width(t->surface), h = cairo_image_surface_get_height(t->surface);
    if (w <= 0 || h <= 0) return;
    cairo_surface_t* frame = gdk_window_create_similar_surface(g, CAIRO_CONTENT_COLOR_ALPHA, w, h);
    cairo_t* cr = cairo_create(frame);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, t->surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(frame);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(frame);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_pattern(g, pattern);
    G_GNUC_END_IGNORE_DEPRECATIONS
    cairo_pattern_destroy(pattern);
    t->firstFrame = frame;
}

// Once the server has mapped the window (and filled it), it needs no background of its own.
void DropFirstFrameBackground(Top* t) {
    if (!t->firstFrame) return;
    if (GdkWindow* g = gtk_widget_get_window(t->win)) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_set_background_pattern(g, nullptr);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    cairo_surface_destroy(t->firstFrame);
    t->firstFrame = nullptr;
}

// The session's live keyboard layout: the X server's rule names (_XKB_RULES_NAMES on the root
// window: short layout names by group, such as "us,de") and its current group, reported to the
// layout service at start and whenever either changes (a new keymap, the property rewritten, a
// group switch), so key names, the layout language and the virtual keys follow the user's layout.
class LiveLayout {
public:
    static void Start(GdkDisplay* display) {
        if (!GDK_IS_X11_DISPLAY(display)) return;
        static bool hooked = false;
        Display* dpy = GDK_DISPLAY_XDISPLAY(display);
        if (!hooked) {
            hooked = true;
            int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
            if (XkbQueryExtension(dpy, &opcode, &xkbEvent_, &error, &major, &minor)) {
                // Changes of the effective group, whichever way it is switched.
                XkbSelectEventDetails(dpy, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
                XkbSelectEvents(dpy, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                                XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
            } else {
                xkbEvent_ = -1;
            }
            rulesAtom_ = XInternAtom(dpy, "_XKB_RULES_NAMES", False);
            // The layout tools rewrite the property after the new keymap: watch it too.
            GdkWindow* root = gdk_get_default_root_window();
            gdk_window_set_events(root, (GdkEventMask)(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
            gdk_window_add_filter(nullptr, Filter, nullptr);
            g_signal_connect(gdk_keymap_get_for_display(display), "keys-changed", G_CALLBACK(OnKeysChanged), nullptr);
        }
        lastRules_.clear();
        lastGroup_ = -1;
        Report(dpy, -1);
    }

private:
    static std::string RulesNames(Display* dpy) {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), rulesAtom_, 0, 1024, False, XA_STRING, &type, &format, &n,
                               &after, &data) == Success &&
            data) {
            if (type == XA_STRING && format == 8) out.assign((const char*)data, n);
            XFree(data);
        }
        return out;
    }

    // group -1: ask the server.
    static void Report(Display* dpy, int group) {
        if (group < 0) {
            XkbStateRec st{};
            group = XkbGetState(dpy, XkbUseCoreKbd, &st) == Success ? st.group : 0;
        }
        std::string rules = RulesNames(dpy);
        if (rules == lastRules_ && group == lastGroup_) return;
        sys::XkbRuleNames names;
        // Without the property (or with one xkbcommon cannot build) the layout service keeps what
        // it has.
        if (!sys::ParseXkbRulesNamesProperty(rules, &names) || !sys::SelectXkbLayout(names, group)) return;
        lastRules_ = rules;
        lastGroup_ = group;
    }

    static GdkFilterReturn Filter(GdkXEvent* xev, GdkEvent*, gpointer) {
        XEvent* e = (XEvent*)xev;
        Display* dpy = e->xany.display;
        if (xkbEvent_ >= 0 && e->type == xkbEvent_) {
            XkbEvent* k = (XkbEvent*)e;
            if (k->any.xkb_type == XkbStateNotify && (k->state.changed & XkbGroupStateMask))
                Report(dpy, k->state.group);
            else if (k->any.xkb_type == XkbNewKeyboardNotify || k->any.xkb_type == XkbMapNotify)
                Report(dpy, -1);
        } else if (e->type == PropertyNotify && e->xproperty.atom == rulesAtom_ &&
                   e->xproperty.window == DefaultRootWindow(dpy)) {
            Report(dpy, -1);
        }
        return GDK_FILTER_CONTINUE;
    }

    static void OnKeysChanged(GdkKeymap*, gpointer) {
        if (GdkDisplay* d = gdk_display_get_default()) Report(GDK_DISPLAY_XDISPLAY(d), -1);
    }

    static inline int xkbEvent_ = -1;
    static inline Atom rulesAtom_ = None;
    static inline std::string lastRules_;
    static inline int lastGroup_ = -1;
};

class GtkPresenter final : public Presenter {
public:
    const char* Name() const override { return "gtk"; }

    void CreateTop(HWND h, const TopWindowInfo& info) override {
        bool popup = (info.exStyle & (WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE)) != 0;
        auto t = std::make_unique<Top>();
        t->hwnd = h;
        t->rect = info.rect;
        GtkWidget* w = gtk_window_new(popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
        t->win = w;
        gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
        gtk_widget_set_app_paintable(w, TRUE);
        gtk_window_set_title(GTK_WINDOW(w), info.title.c_str());
        GdkScreen* screen = gtk_widget_get_screen(w);
        if (GdkVisual* v = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w, v);
        gtk_window_set_gravity(GTK_WINDOW(w), GDK_GRAVITY_STATIC);
        gtk_window_set_resizable(GTK_WINDOW(w), FALSE);
        if (info.exStyle & WS_EX_TOPMOST) gtk_window_set_keep_above(GTK_WINDOW(w), TRUE);
        t->toolWindow = (info.exStyle & WS_EX_TOOLWINDOW) != 0;
        if (t->toolWindow) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w), TRUE);
        t->owner = info.owner;
        int width = std::max(1, (int)(info.rect.right - info.rect.left));
        int height = std::max(1, (int)(info.rect.bottom - info.rect.top));
        gtk_widget_set_size_request(w, width, height);
        gtk_window_resize(GTK_WINDOW(w), width, height);
        gtk_window_move(GTK_WINDOW(w), info.rect.left, info.rect.top);
        gtk_widget_add_events(w, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                     GDK_KEY_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_ENTER_NOTIFY_MASK |
                                     GDK_STRUCTURE_MASK | GDK_FOCUS_CHANGE_MASK);
        Top* tp = t.get();
        g_signal_connect(w, "draw", G_CALLBACK(OnDraw), tp);
        g_signal_connect(w, "map-event", G_CALLBACK(OnMapped), tp);
        g_signal_connect(w, "motion-notify-event", G_CALLBACK(OnMotion), tp);
        g_signal_connect(w, "button-press-event", G_CALLBACK(OnButton), tp);
        g_signal_connect(w, "button-release-event", G_CALLBACK(OnButton), tp);
        g_signal_connect(w, "scroll-event", G_CALLBACK(OnScroll), tp);
        g_signal_connect(w, "key-press-event", G_CALLBACK(OnKey), tp);
        g_signal_connect(w, "key-release-event", G_CALLBACK(OnKey), tp);
        g_signal_connect(w, "leave-notify-event", G_CALLBACK(OnLeave), tp);
        g_signal_connect(w, "delete-event", G_CALLBACK(OnDelete), tp);
        g_signal_connect(w, "configure-event", G_CALLBACK(OnConfigure), tp);
        g_signal_connect(w, "focus-in-event", G_CALLBACK(OnFocusIn), tp);
        g_signal_connect(w, "focus-out-event", G_CALLBACK(OnFocusOut), tp);
        g_signal_connect(w, "window-state-event", G_CALLBACK(OnWindowState), this);
        t->im = gtk_im_multicontext_new();
        gtk_im_context_set_client_window(t->im, nullptr);
        g_signal_connect(t->im, "commit", G_CALLBACK(OnCommit), tp);
        g_signal_connect(t->im, "preedit-changed", G_CALLBACK(OnPreedit), tp);
        gtk_widget_realize(w);
        // Frames are drawn when the program paints, not paced by a compositor: without frame sync
        // GDK neither waits for a compositor's notice after each frame (a wake-up per frame) nor,
        // where no window manager runs, asks the server at every frame whether one supports it (a
        // round trip per frame). The window's update counter still marks each whole frame.
        if (GDK_IS_X11_WINDOW(gtk_widget_get_window(w)))
            gdk_x11_window_set_frame_sync_enabled(gtk_widget_get_window(w), FALSE);
        gtk_im_context_set_client_window(t->im, gtk_widget_get_window(w));
        tops_[h] = std::move(t);
        OwnerHints(tp);
    }

    // Once the display is gone as well: the toolkit's objects are freed, and Xlib drops the
    // requests that would go with them.
    void DestroyTop(HWND h) override {
        auto it = tops_.find(h);
        if (it == tops_.end()) return;
        Top* t = it->second.get();
        gtk_im_context_set_client_window(t->im, nullptr);
        g_object_unref(t->im);
        DropFirstFrameBackground(t);
        if (t->gc) XFreeGC(t->gcDisplay, t->gc);
        gtk_widget_destroy(t->win);
        tops_.erase(it);
        OwnerChanged(h);
    }

    void ShowTop(HWND h, bool show, bool activate) override {
        Top* t = Get(h);
        if (!t) return;
        if (show) {
            gtk_window_set_accept_focus(GTK_WINDOW(t->win), activate);
            OwnerHints(t);
            PlacementHints(t);
            gtk_window_move(GTK_WINDOW(t->win), t->rect.left, t->rect.top);
            if (GdkWindow* g = gtk_widget_get_window(t->win)) gdk_window_move(g, t->rect.left, t->rect.top);
            t->placing = 3;
            SetFirstFrameBackground(t);
            gtk_widget_show(t->win);
            if (activate) gtk_window_present(GTK_WINDOW(t->win));
        } else {
            gtk_widget_hide(t->win);
            DropFirstFrameBackground(t);
        }
        OwnerChanged(h);
    }

    void MoveTop(HWND h, const RECT& r) override {
        Top* t = Get(h);
        if (!t) return;
        t->rect = r;
        int w = std::max(1, (int)(r.right - r.left)), hh = std::max(1, (int)(r.bottom - r.top));
        gtk_widget_set_size_request(t->win, w, hh);
        gtk_window_resize(GTK_WINDOW(t->win), w, hh);
        PlacementHints(t);
        gtk_window_move(GTK_WINDOW(t->win), r.left, r.top);
    }

    void SetTitle(HWND h, const std::string& title) override {
        if (Top* t = Get(h)) gtk_window_set_title(GTK_WINDOW(t->win), title.c_str());
    }

    void SetShape(HWND h, const Region* r) override {
        Top* t = Get(h);
        if (!t) return;
        gtk_widget_shape_combine_region(t->win, r ? r->raw() : nullptr);
        gtk_widget_input_shape_combine_region(t->win, r ? r->raw() : nullptr);
    }

    void SetOpacity(HWND h, BYTE a) override {
        if (Top* t = Get(h)) gtk_widget_set_opacity(t->win, a / 255.0);
    }

    void SetIconic(HWND h, bool iconic) override {
        Top* t = Get(h);
        if (!t) return;
        t->iconic = iconic;
        if (iconic)
            gtk_window_iconify(GTK_WINDOW(t->win));
        else {
            gtk_window_deiconify(GTK_WINDOW(t->win));
            gtk_window_present(GTK_WINDOW(t->win));
        }
        OwnerChanged(h);
    }

    // Every image of both icons, one per size (the big icon's first), for the desktop to choose.
    void SetIcon(HWND h, const Icon* big, const Icon* small) override {
        Top* t = Get(h);
        if (!t) return;
        GList* list = nullptr;
        std::vector<std::pair<int, int>> sizes;
        for (const Icon* icon : {big, small}) {
            if (!icon) continue;
            for (const Bitmap& b : icon->Images()) {
                std::pair<int, int> size{b.Width(), b.Height()};
                if (b.IsEmpty() || std::find(sizes.begin(), sizes.end(), size) != sizes.end()) continue;
                sizes.push_back(size);
                list = g_list_append(list, PixbufOf(b));
            }
        }
        gtk_window_set_icon_list(GTK_WINDOW(t->win), list);
        g_list_free_full(list, g_object_unref);
    }

    void Raise(HWND h) override {
        if (Top* t = Get(h))
            if (gtk_widget_get_visible(t->win)) gtk_window_present(GTK_WINDOW(t->win));
    }

    void Present(HWND h, cairo_surface_t* s, const RECT& d) override {
        Top* t = Get(h);
        if (!t) return;
        t->surface = s;
        if (PutNow(t, {d})) return;
        gtk_widget_queue_draw_area(t->win, d.left, d.top, d.right - d.left, d.bottom - d.top);
    }
    // Only the parts go to the server: a few keys scattered over a picture then fit in the
    // request itself (PutRects) where their box would not.
    void PresentParts(HWND h, cairo_surface_t* s, const Region& parts) override {
        Top* t = Get(h);
        if (!t) return;
        t->surface = s;
        if (PutNow(t, parts.Rects())) return;
        gtk_widget_queue_draw_region(t->win, parts.raw());
    }

    // The display's own kind of image (in memory shared with the X server where it offers that):
    // the window's pixels then reach the server without a second copy of the window's size.
    cairo_surface_t* NewBacking(int w, int h) override {
        if (gDisplayLost) return nullptr;
        GdkWindow* root = gdk_get_default_root_window();
        if (!root) return nullptr;
        cairo_surface_t* s = gdk_window_create_similar_image_surface(root, CAIRO_FORMAT_ARGB32, w, h, 1);
        if (!s) return nullptr;
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS || cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE ||
            cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32 || cairo_image_surface_get_width(s) != w ||
            cairo_image_surface_get_height(s) != h) {
            cairo_surface_destroy(s);
            return nullptr;
        }
        cairo_t* cr = cairo_create(s);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_destroy(cr);
        return s;
    }

    // Whether the X server holds the button of the window's last press down now (a round trip).
    static bool ButtonHeldAtServer(Top* t) {
        GdkWindow* gw = gtk_widget_get_window(t->win);
        if (!gw || t->pressButton < 1 || t->pressButton > 5) return false;
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gw));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return false;
        GdkModifierType mask = (GdkModifierType)0;
        gdk_window_get_device_position(gw, pointer, nullptr, nullptr, &mask);
        return (mask & (GDK_BUTTON1_MASK << (t->pressButton - 1))) != 0;
    }

    // The drag starts at the press's own point. A press the desktop did not deliver (automation
    // input) holds no real button: no drag is asked of the window manager for it.
    void BeginMoveDrag(HWND h, POINT press) override {
        Top* t = Get(h);
        if (!t || !t->pressTime) return;
        if (std::abs(t->pressRootX - press.x) > 2 || std::abs(t->pressRootY - press.y) > 2) return;
        // The release may already be read from the X server and still wait in the layer's queue
        // behind the drag request (the layer's own state still holds the button): the manager,
        // asked for a move then, would follow the pointer with no button down until the next
        // click. The server is asked whether the button is still down.
        if (!ButtonHeldAtServer(t)) return;
        t->placing = 0;
        gtk_window_begin_move_drag(GTK_WINDOW(t->win), t->pressButton, press.x, press.y, t->pressTime);
    }

    void SetCursor(HWND h, int id) override {
        Top* t = Get(h);
        if (!t || !gtk_widget_get_window(t->win)) return;
        const char* name = "default";
        switch (id) {
            case IDC_HAND:
                name = "pointer";
                break;
            case IDC_IBEAM:
                name = "text";
                break;
            case IDC_WAIT:
                name = "wait";
                break;
            case IDC_SIZEALL:
                name = "move";
                break;
        }
        if (t->cursorId == id) return;
        t->cursorId = id;
        GdkCursor* c = gdk_cursor_new_from_name(gdk_display_get_default(), name);
        gdk_window_set_cursor(gtk_widget_get_window(t->win), c);
        if (c) g_object_unref(c);
    }

    // The monitors and the settings are GDK's copies in memory: they answer without a round trip,
    // and once the display is gone with what the server last told.
    SIZE ScreenSize() override {
        GdkDisplay* d = gdk_display_get_default();
        GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
        if (!m && d) m = gdk_display_get_monitor(d, 0);
        if (!m) return SIZE{1920, 1080};
        GdkRectangle g;
        gdk_monitor_get_geometry(m, &g);
        return SIZE{g.width, g.height};
    }

    UINT DoubleClickTime() override {
        gint ms = 400;
        g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &ms, nullptr);
        return (UINT)ms;
    }

    void Wait(std::unique_lock<std::mutex>& lk, std::condition_variable_any& cv, DWORD timeoutMs,
              const std::function<bool()>& ready) override {
        if (ready()) return;
        if (gDisplayLost) {
            WaitWithoutDisplay(lk, cv, timeoutMs, ready);
            return;
        }
        lk.unlock();
        guint src = 0;
        if (timeoutMs != 0xFFFFFFFFu)
            src = g_timeout_add(
                timeoutMs, [](gpointer) -> gboolean { return FALSE; }, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        if (src) {
            GSource* s = g_main_context_find_source_by_id(nullptr, src);
            if (s) g_source_destroy(s);
        }
        lk.lock();
    }

    void Wake() override { g_main_context_wakeup(nullptr); }

    void Pump() override {
        // A server that went away while the loop did not run (the exit waited on a device): its
        // timers (a tooltip's) would ask it first.
        if (!gDisplayLost && ConnectionClosed()) OnDisplayIoError(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()));
        if (gDisplayLost) return TellLoss();
        for (int i = 0; i < 50 && !gDisplayLost && g_main_context_iteration(nullptr, FALSE); ++i) {
        }
    }

    void SetClipboardText(const std::string& utf8) override {
        if (gDisplayLost) return Presenter::SetClipboardText(utf8);
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), utf8.c_str(), (gint)utf8.size());
    }
    bool GetClipboardText(std::string* utf8) override {
        if (gDisplayLost) return Presenter::GetClipboardText(utf8);
        gchar* s = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        if (!s) return false;
        *utf8 = s;
        g_free(s);
        return true;
    }
    void SetPrimaryText(const std::string& utf8) override {
        if (gDisplayLost) return Presenter::SetPrimaryText(utf8);
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), utf8.c_str(), (gint)utf8.size());
    }
    bool GetPrimaryText(std::string* utf8) override {
        if (gDisplayLost) return Presenter::GetPrimaryText(utf8);
        gchar* s = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY));
        if (!s) return false;
        *utf8 = s;
        g_free(s);
        return true;
    }
    void SetInputMethod(HWND h, bool on, const RECT& caret) override {
        Top* t = Get(h);
        if (!t) return;
        if (t->imOff != !on) {
            t->imOff = !on;
            gtk_im_context_reset(t->im);
            if (t->imOff) InjectPreedit("", 0);
        }
        GdkRectangle r{(int)caret.left, (int)caret.top, (int)(caret.right - caret.left),
                       (int)(caret.bottom - caret.top)};
        gtk_im_context_set_cursor_location(t->im, &r);
    }

    bool StartFileChooser(const FileChooserRequest& r, std::function<void(std::optional<std::string>)> done) override {
        if (chooser_ || gDisplayLost) return false;
        Top* o = r.owner ? Get(r.owner) : nullptr;
        // The buttons' texts as mnemonic labels: their first letter underlined, an underscore of
        // the text itself doubled.
        auto mnemonic = [](const std::string& text) {
            std::string label = "_";
            for (char c : text) label += c == '_' ? std::string("__") : std::string(1, c);
            return label;
        };
        const std::string cancel = mnemonic(r.cancelButton), accept = mnemonic(r.acceptButton);
        GtkWidget* d = gtk_file_chooser_dialog_new(r.title.c_str(), o ? GTK_WINDOW(o->win) : nullptr,
                                                   r.open ? GTK_FILE_CHOOSER_ACTION_OPEN : GTK_FILE_CHOOSER_ACTION_SAVE,
                                                   cancel.c_str(), GTK_RESPONSE_CANCEL, accept.c_str(),
                                                   GTK_RESPONSE_ACCEPT, nullptr);
        GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
        gtk_window_set_modal(GTK_WINDOW(d), TRUE);
        gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
        gtk_file_chooser_set_local_only(fc, TRUE);
        // The caller asks before replacing, once its default extension is added.
        gtk_file_chooser_set_do_overwrite_confirmation(fc, FALSE);
        for (const auto& [name, patterns] : r.filters) {
            GtkFileFilter* f = gtk_file_filter_new();
            gtk_file_filter_set_name(f, name.c_str());
            size_t at = 0;
            while (at <= patterns.size()) {
                size_t semi = patterns.find(';', at);
                if (semi == std::string::npos) semi = patterns.size();
                if (semi > at) gtk_file_filter_add_pattern(f, patterns.substr(at, semi - at).c_str());
                at = semi + 1;
            }
            gtk_file_chooser_add_filter(fc, f);  // takes the filter
        }
        if (!r.currentFolder.empty()) gtk_file_chooser_set_current_folder(fc, r.currentFolder.c_str());
        if (!r.open && !r.currentName.empty()) gtk_file_chooser_set_current_name(fc, r.currentName.c_str());
        g_signal_connect(d, "response", G_CALLBACK(OnChooserResponse), this);
        chooser_ = d;
        chooserDone_ = std::move(done);
        gtk_window_present(GTK_WINDOW(d));
        return true;
    }

    void CancelFileChooser() override {
        chooserDone_ = nullptr;
        CloseChooser();
    }

private:
    static void OnChooserResponse(GtkDialog* d, gint response, gpointer self) {
        auto* p = static_cast<GtkPresenter*>(self);
        std::optional<std::string> path;
        if (response == GTK_RESPONSE_ACCEPT)
            if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                path = f;
                g_free(f);
            }
        auto done = std::move(p->chooserDone_);
        p->chooserDone_ = nullptr;
        p->CloseChooser();
        if (done) done(std::move(path));
    }
    void CloseChooser() {
        if (!chooser_) return;
        GtkWidget* d = chooser_;
        chooser_ = nullptr;
        gtk_widget_destroy(d);
    }

    // The loop's wait once the display is gone: on the queue's own signal, as the headless
    // presenter waits (real time). A chooser that was open is answered as cancelled.
    void WaitWithoutDisplay(std::unique_lock<std::mutex>& lk, std::condition_variable_any& cv, DWORD timeoutMs,
                            const std::function<bool()>& ready) {
        if (!gLossTold || chooser_) {
            lk.unlock();
            TellLoss();
            auto done = std::move(chooserDone_);
            chooserDone_ = nullptr;
            CloseChooser();
            if (done) done(std::nullopt);
            lk.lock();
            return;
        }
        if (timeoutMs == 0xFFFFFFFFu)
            cv.wait(lk, ready);
        else
            cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), ready);
    }

    // Every call about a window goes through here: none once the display is gone.
    Top* Get(HWND h) {
        if (gDisplayLost) return nullptr;
        auto it = tops_.find(h);
        return it == tops_.end() ? nullptr : it->second.get();
    }

    // An owned window stands with its owner: transient for it and out of the task bar and the
    // window switcher. While the owner is hidden or iconic (closed to the tray) the owned window
    // is the program's only way back, so it is listed on its own then.
    void OwnerHints(Top* t) {
        if (!t->owner) return;
        Top* o = Get(t->owner);
        bool away = !o || !gtk_widget_get_visible(o->win) || o->iconic;
        GtkWindow* w = GTK_WINDOW(t->win);
        GtkWindow* want = away ? nullptr : GTK_WINDOW(o->win);
        if (gtk_window_get_transient_for(w) != want) gtk_window_set_transient_for(w, want);
        gtk_window_set_skip_taskbar_hint(w, t->toolWindow || !away);
        gtk_window_set_skip_pager_hint(w, !away);
    }
    void OwnerChanged(HWND owner) {
        for (auto& [h, t] : tops_)
            if (t->owner == owner) OwnerHints(t.get());
    }
    // A fixed size and the position the program asked for (the window manager is told that the
    // user chose it), the frame's origin at that point.
    static void PlacementHints(Top* t) {
        GdkGeometry g{};
        g.min_width = g.max_width = std::max(1, (int)(t->rect.right - t->rect.left));
        g.min_height = g.max_height = std::max(1, (int)(t->rect.bottom - t->rect.top));
        g.win_gravity = GDK_GRAVITY_STATIC;
        gtk_window_set_geometry_hints(
            GTK_WINDOW(t->win), nullptr, &g,
            (GdkWindowHints)(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE | GDK_HINT_WIN_GRAVITY | GDK_HINT_USER_POS));
    }
    static gboolean OnWindowState(GtkWidget* w, GdkEventWindowState* e, gpointer p) {
        auto* self = (GtkPresenter*)p;
        if (!(e->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
        for (auto& [h, t] : self->tops_)
            if (t->win == w) {
                t->iconic = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                self->OwnerChanged(h);
                break;
            }
        return FALSE;
    }

    // A small part of a backing in memory shared with the server goes to the frame inside the
    // request, straight from the backing's pixels. Were the server to read the shared memory
    // itself, the program would have to wait for the server to finish before drawing into the
    // backing again: a round trip at the next paint, which for a page's timer or a caret means
    // two wake-ups where one does. False when the part is large or the frame is not a plain X
    // drawable of the backing's kind (the caller then copies through cairo).
    static bool PutSmallPart(Top* t, cairo_t* cr) {
        cairo_surface_t* target = cairo_get_target(cr);
        if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_XLIB || cairo_xlib_surface_get_depth(target) != 32)
            return false;
        double sx = 0, sy = 0;
        cairo_surface_get_device_scale(target, &sx, &sy);
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        if (sx != 1 || sy != 1 || m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0 || m.x0 != std::floor(m.x0) ||
            m.y0 != std::floor(m.y0))
            return false;
        cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr);
        bool ok = list->status == CAIRO_STATUS_SUCCESS;
        std::vector<RECT> parts;
        for (int i = 0; ok && i < list->num_rectangles; ++i) {
            const cairo_rectangle_t& r = list->rectangles[i];
            ok = r.x == std::floor(r.x) && r.y == std::floor(r.y) && r.width == std::floor(r.width) &&
                 r.height == std::floor(r.height);
            // The part in the backing (window coordinates).
            const LONG x = (LONG)(r.x + m.x0), y = (LONG)(r.y + m.y0);
            parts.push_back(RECT{x, y, x + (LONG)r.width, y + (LONG)r.height});
        }
        cairo_rectangle_list_destroy(list);
        if (!ok || !SmallParts(t->surface, parts)) return false;
        double ox = 0, oy = 0;
        cairo_surface_get_device_offset(target, &ox, &oy);
        cairo_surface_flush(target);
        PutRects(t, cairo_xlib_surface_get_display(target), cairo_xlib_surface_get_drawable(target), parts, (int)ox,
                 (int)oy);
        for (const RECT& r : parts)
            cairo_surface_mark_dirty_rectangle(target, (int)(r.left + ox), (int)(r.top + oy), (int)(r.right - r.left),
                                               (int)(r.bottom - r.top));
        return true;
    }

    // The parts of a window in view go to its X window at once, from the paint that made them,
    // instead of waiting for the toolkit's next frame: that would wake the UI thread a second
    // time for every paint of a page's timer. Nothing of the toolkit draws in these windows but
    // this presenter, from the same backing, so a frame drawn later shows the same pixels.
    static bool PutNow(Top* t, const std::vector<RECT>& parts) {
        GdkWindow* g = gtk_widget_get_window(t->win);
        if (!g || !GDK_IS_X11_WINDOW(g) || !gtk_widget_get_mapped(t->win) || t->firstFrame ||
            gdk_window_get_scale_factor(g) != 1 || gdk_visual_get_depth(gdk_window_get_visual(g)) != 32 ||
            !SmallParts(t->surface, parts))
            return false;
        PutRects(t, GDK_WINDOW_XDISPLAY(g), GDK_WINDOW_XID(g), parts, 0, 0);
        return true;
    }

    // A backing of the display's own image kind, and parts of at most kMostBytes together.
    static bool SmallParts(cairo_surface_t* s, const std::vector<RECT>& parts) {
        constexpr double kMostBytes = 256 * 1024;
        if (!s || cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE || !cairo_surface_get_device(s) ||
            cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32)
            return false;
        double bytes = 0;
        for (const RECT& r : parts) bytes += (double)(r.right - r.left) * (r.bottom - r.top) * 4;
        return bytes <= kMostBytes;
    }

    // Puts the parts of the window's backing (window coordinates, cut to the backing) into the
    // drawable d (of the window's depth) at (ox, oy) from the window's origin, each in its own
    // request.
    static void PutRects(Top* t, Display* dpy, Drawable d, const std::vector<RECT>& parts, int ox, int oy) {
        cairo_surface_t* s = t->surface;
        cairo_surface_flush(s);
        const int bw = cairo_image_surface_get_width(s), bh = cairo_image_surface_get_height(s);
        XImage image{};
        image.width = bw;
        image.height = bh;
        image.format = ZPixmap;
        image.data = (char*)cairo_image_surface_get_data(s);
        image.byte_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;
        image.bitmap_unit = 32;
        image.bitmap_bit_order = image.byte_order;
        image.bitmap_pad = 32;
        image.depth = 32;
        image.bytes_per_line = cairo_image_surface_get_stride(s);
        image.bits_per_pixel = 32;
        image.red_mask = 0xFF0000;
        image.green_mask = 0xFF00;
        image.blue_mask = 0xFF;
        XInitImage(&image);
        if (!t->gc) {
            t->gc = XCreateGC(dpy, d, 0, nullptr);
            t->gcDisplay = dpy;
        }
        for (const RECT& r : parts) {
            const int x0 = std::max<int>(0, r.left), y0 = std::max<int>(0, r.top);
            const int w = std::min<int>(bw, r.right) - x0, h = std::min<int>(bh, r.bottom) - y0;
            if (w <= 0 || h <= 0) continue;
            XPutImage(dpy, d, t->gc, &image, x0, y0, x0 + ox, y0 + oy, (unsigned)w, (unsigned)h);
        }
    }

    static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer p) {
        Top* t = (Top*)p;
        if (t->surface && PutSmallPart(t, cr)) return TRUE;
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        if (t->surface) {
            cairo_set_source_surface(cr, t->surface, 0, 0);
        } else {
            cairo_set_source_rgba(cr, 0, 0, 0, 0);
        }
        cairo_paint(cr);
        return TRUE;
    }
    static gboolean OnMapped(GtkWidget*, GdkEvent*, gpointer p) {
        DropFirstFrameBackground((Top*)p);
        return FALSE;
    }
    static POINT Pt(double x, double y) { return POINT{(LONG)x, (LONG)y}; }
    static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer p) {
        Top* t = (Top*)p;
        InjectMouseMove(t->hwnd, Pt(e->x, e->y));
        return TRUE;
    }
    static gboolean OnButton(GtkWidget*, GdkEventButton* e, gpointer p) {
        Top* t = (Top*)p;
        if (e->type == GDK_2BUTTON_PRESS || e->type == GDK_3BUTTON_PRESS) return TRUE;  // ours are counted by the layer
        if (e->type == GDK_BUTTON_PRESS) {
            t->pressTime = e->time;
            t->pressRootX = e->x_root;
            t->pressRootY = e->y_root;
            t->pressButton = (int)e->button;
        }
        MouseButton b;
        switch (e->button) {
            case 1:
                b = MouseButton::Left;
                break;
            case 2:
                b = MouseButton::Middle;
                break;
            case 3:
                b = MouseButton::Right;
                break;
            case 8:
                b = MouseButton::X1;
                break;
            case 9:
                b = MouseButton::X2;
                break;
            default:
                return TRUE;
        }
        InjectMouseButton(t->hwnd, b, e->type == GDK_BUTTON_PRESS, Pt(e->x, e->y));
        return TRUE;
    }
    static gboolean OnScroll(GtkWidget*, GdkEventScroll* e, gpointer p) {
        Top* t = (Top*)p;
        static WheelAccumulator acc;
        int delta = 0;
        switch (e->direction) {
            case GDK_SCROLL_UP:
                delta = acc.Add(1);
                break;
            case GDK_SCROLL_DOWN:
                delta = acc.Add(-1);
                break;
            case GDK_SCROLL_SMOOTH:
                delta = acc.Add(-e->delta_y);
                break;
            default:
                break;
        }
        if (delta) InjectWheel(t->hwnd, Pt(e->x, e->y), delta);
        return TRUE;
    }
    static gboolean OnKey(GtkWidget*, GdkEventKey* e, gpointer p) {
        Top* t = (Top*)p;
        bool down = e->type == GDK_KEY_PRESS;
        GdkKeymap* km = gdk_keymap_get_for_display(gdk_display_get_default());
        SetNumLock(gdk_keymap_get_num_lock_state(km));
        InjectKeyEvdev((int)e->hardware_keycode - 8, down);
        // Characters come from the input method (a dead key or a compose sequence gives one later).
        bool ctrlOrAlt = (e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0;
        if (ctrlOrAlt) return TRUE;
        if (!t->imOff) {
            gtk_im_context_filter_keypress(t->im, e);
        } else if (down) {
            gunichar c = gdk_keyval_to_unicode(e->keyval);
            char buf[8] = {};
            if (c >= 0x20 && c != 0x7F) {
                buf[g_unichar_to_utf8(c, buf)] = 0;
                InjectText(buf);
            }
        }
        return TRUE;
    }
    static void OnCommit(GtkIMContext*, gchar* text, gpointer) { InjectText(text ? text : ""); }
    static void OnPreedit(GtkIMContext* im, gpointer) {
        gchar* s = nullptr;
        gint cursor = 0;
        gtk_im_context_get_preedit_string(im, &s, nullptr, &cursor);
        std::string text = s ? s : "";
        g_free(s);
        const char* end = g_utf8_offset_to_pointer(text.c_str(), cursor);
        InjectPreedit(text, (int)(end - text.c_str()));
    }
    static gboolean OnLeave(GtkWidget*, GdkEventCrossing* e, gpointer p) {
        if (e->mode == GDK_CROSSING_NORMAL) InjectMouseLeave(((Top*)p)->hwnd);
        return TRUE;
    }
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer p) {
        ::PostMessage(((Top*)p)->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return TRUE;
    }
    static gboolean OnConfigure(GtkWidget* w, GdkEventConfigure*, gpointer p) {
        Top* t = (Top*)p;
        // A drag by the user moves the real window: follow it.
        gint x, y;
        gtk_window_get_position(GTK_WINDOW(w), &x, &y);
        if (t->placing > 0 && gtk_widget_get_visible(w) && (x != t->rect.left || y != t->rect.top)) {
            // A window manager that placed a window it was shown elsewhere: the program's
            // position holds (the window is centred every start), until the user drags it; a
            // manager that insists has its way after a few tries.
            --t->placing;
            gtk_window_move(GTK_WINDOW(w), t->rect.left, t->rect.top);
            return FALSE;
        }
        if (gtk_widget_get_visible(w) && (x != t->rect.left || y != t->rect.top)) {
            int ww = t->rect.right - t->rect.left, hh = t->rect.bottom - t->rect.top;
            t->rect = RECT{x, y, x + ww, y + hh};
            HWND h = t->hwnd;
            ::SetWindowPos(h, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return FALSE;
    }
    // GTK's own handling of a focus-in is not run: it asks the server for the keyboard's state
    // (to underline mnemonics while Alt is held; our windows have none), and the focus-in that a
    // server's teardown sends comes just before the connection closes, so that the answer never
    // comes and GDK fails on what it did not get.
    static gboolean OnFocusIn(GtkWidget*, GdkEvent*, gpointer p) {
        gtk_im_context_focus_in(((Top*)p)->im);
        return TRUE;
    }
    static gboolean OnFocusOut(GtkWidget*, GdkEvent*, gpointer p) {
        gtk_im_context_focus_out(((Top*)p)->im);
        ui::NotifyFocusLost(((Top*)p)->hwnd);
        return FALSE;
    }

    std::map<HWND, std::unique_ptr<Top>> tops_;
    GtkWidget* chooser_ = nullptr;  // the open file chooser
    std::function<void(std::optional<std::string>)> chooserDone_;
};

}  // namespace

// Painted parts go to the server inside the requests (PutRects). A local socket counts as full
// once about a quarter of its send buffer waits for the server, and with the default buffer a
// paint of a few keys was enough: the UI thread then waited for the server to read before the
// rest of the paint could go. A larger buffer (the system caps what it grants) lets a paint's
// requests go at once. (Asking for 256 KiB gives a buffer of twice that where the system allows
// it; more made no difference to a paint, but more of the drawing library's shared image pool
// then stayed resident.)
// The connection to the X server broke (the server ended: a desktop session that stops it before
// its programs, a crash). Xlib calls the handler, then the exit handler, which would end the
// process; ours returns, and Xlib then fails every later call on the connection without a word.
// From here the presenter leaves GTK alone, and its loop tells the window layer, which runs the
// session's end.
//
// Drawing into a window's backing (memory shared with the server) first waits until the server is
// known to have read the last picture put from it, and with the connection gone Xlib learns of no
// request any more: every request, those made so far and the many that a program ending still
// makes, counts as read.
static int OnDisplayIoError(Display* dpy) {
    gDisplayLost = true;
    if (dpy) {
        auto* d = reinterpret_cast<_XPrivDisplay>(dpy);
        d->last_request_read = d->request + (1UL << 24);
    }
    return 0;
}
static void OnDisplayIoErrorExit(Display*, void*) {}

// The server closed the connection, also while what it sent last is still unread.
static bool ConnectionClosed() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return false;
    pollfd p{ConnectionNumber(GDK_DISPLAY_XDISPLAY(d)), POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// A server that ends sends its last events (the focus leaving, windows going) and closes the
// connection. GTK's handling of such an event asks the server again (the pointer's state), and
// GDK fails on an answer that never came: the events GDK still holds once the connection is
// closed are not handled, and the display counts as lost from then.
static void OnGdkEvent(GdkEvent* e, gpointer) {
    if (!gDisplayLost) {
        char c;
        GdkDisplay* d = gdk_display_get_default();
        if (d && recv(ConnectionNumber(GDK_DISPLAY_XDISPLAY(d)), &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
            OnDisplayIoError(GDK_DISPLAY_XDISPLAY(d));
    }
    if (!gDisplayLost) gtk_main_do_event(e);
}

static void WidenSendBuffer(Display* dpy) {
    if (!dpy) return;
    int size = 256 * 1024;
    setsockopt(ConnectionNumber(dpy), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

Presenter* CreateGtkPresenter(std::string* error) {
    static bool inited = false;
    static bool ok = false;
    if (!inited) {
        inited = true;
        gdk_set_allowed_backends("x11");
        // Everything is drawn with Cairo into image surfaces: without GL, GDK neither probes the
        // server's GL visuals nor loads a GL driver.
        setenv("GDK_GL", "disable", 1);
        ok = gtk_init_check(nullptr, nullptr);
    }
    if (!ok) {
        if (error) *error = "cannot open an X11 display";
        return nullptr;
    }
    LiveLayout::Start(gdk_display_get_default());
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    WidenSendBuffer(dpy);
    // In place of GDK's handler, which ends the process at once with nothing kept.
    XSetIOErrorHandler(OnDisplayIoError);
    XSetIOErrorExitHandler(dpy, OnDisplayIoErrorExit, nullptr);
    gdk_event_handler_set(OnGdkEvent, nullptr, nullptr);
    return new GtkPresenter();
}

}  // namespace ui
