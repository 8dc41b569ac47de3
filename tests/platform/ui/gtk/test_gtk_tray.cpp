// The tray of the GTK presenter against a real session bus: the suite starts a private
// dbus-daemon beside its Xvfb, and each test runs a small StatusNotifierWatcher of its own on it.
// The icon must register with the watcher, its menu must be readable over com.canonical.dbusmenu
// with the texts given, and a menu click and a middle click on the icon must reach the owner as
// commands. Without a watcher (and with no XEmbed tray on the bare X server) there is no host.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/files.h"
#include "platform/ui/tray.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/gtk/xvfb_fixture.h"

namespace {

// One string serves twice: as the bus name the watcher owns and as the interface of the signal
// OnCall emits, so it has to match the interface name inside kWatcherXml.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// GIO checks incoming calls against this description, so OnCall sees just the two methods and
// OnGet just the three properties declared here. A member added here needs a branch in the
// matching callback.
constexpr const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

// One item as the watcher got it: the caller's unique name and the argument it gave (an object
// path or a bus name).
struct Registration {
    std::string sender;
    std::string service;
};

// A StatusNotifierWatcher on its own connection and its own thread (the tray asks it with blocking
// calls from the UI thread, so it must not need the UI thread's main loop).
class Watcher {
public:
    // The context and the loop exist before the thread does, because Run uses both at once. The
    // thread starts in the body, not in the initializer list, since mu_, cv_ and state_ are
    // declared after thread_ and must be built first. A wait that runs out leaves the state at
    // Starting, so callers have to check Up().
    Watcher(const std::string& address, bool hostRegistered) : host_(hostRegistered) {
        ctx_ = g_main_context_new();
        loop_ = g_main_loop_new(ctx_, FALSE);
        thread_ = std::thread([this, address] { Run(address); });
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait_for(lk, std::chrono::seconds(10), [this] { return state_ != State::Starting; });
    }
    // Quitting the loop lets Run leave g_main_loop_run and take its bus objects down. The join
    // comes before the unrefs because Run still iterates the context during that cleanup.
    ~Watcher() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(ctx_);
    }
    // True only while the name is held: a failed connection or a lost name both end in Failed.
    bool Up() {
        std::lock_guard<std::mutex> g(mu_);
        return state_ == State::Owner;
    }
    // Returns a copy made under the lock, so a test can look through it while the watcher thread
    // appends.
    std::vector<Registration> Items() {
        std::lock_guard<std::mutex> g(mu_);
        return items_;
    }

private:
    enum class State { Starting, Owner, Failed };

    void Run(const std::string& address) {
        // Must come before the object is registered and the name is requested: GIO delivers their
        // callbacks to the context that is the thread's default at that moment. Without it they
        // would go to the global default context, which the UI thread serves.
        g_main_context_push_thread_default(ctx_);
        GError* err = nullptr;
        // Opens a connection of its own instead of the process-wide shared session connection, so
        // the watcher has a unique name different from the tray's and looks like another program
        // on the bus.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            (GDBusConnectionFlags)(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        guint object = 0, owner = 0;
        if (bus) {
            static const GDBusInterfaceVTable vtable = {&Watcher::OnCall, &Watcher::OnGet, nullptr, {}};
            // The object is put on the bus before the name is requested, so a client that sees the
            // name appear finds the object behind it.
            object = g_dbus_connection_register_object(bus, kWatcherPath, node->interfaces[0], &vtable, this, nullptr,
                                                       nullptr);
            // The answer arrives through OnAcquired or OnLost, and those run only once the loop
            // below does. The constructor is therefore still waiting when g_main_loop_run is
            // entered.
            owner = g_bus_own_name_on_connection(bus, kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE, &Watcher::OnAcquired,
                                                 &Watcher::OnLost, this, nullptr);
            g_main_loop_run(loop_);
            // Taken down in the reverse order of the setup: first the name, so clients stop
            // finding the watcher, then the object, then the connection.
            g_bus_unown_name(owner);
            g_dbus_connection_unregister_object(bus, object);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        } else {
            g_clear_error(&err);
            // Wakes the constructor at once instead of letting it sit out its 10 seconds.
            SetState(State::Failed);
        }
        g_dbus_node_info_unref(node);
        // Callbacks still queued on this context go with it.
        while (g_main_context_iteration(ctx_, FALSE)) {
        }
        g_main_context_pop_thread_default(ctx_);
    }
    // The state changes under the lock that the constructor's predicate is checked under, so the
    // wake-up cannot fall between its check and its sleep.
    void SetState(State s) {
        {
            std::lock_guard<std::mutex> g(mu_);
            state_ = s;
        }
        cv_.notify_all();
    }
    static void OnAcquired(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<Watcher*>(self)->SetState(State::Owner);
    }
    // GIO also calls this when the name could not be had in the first place, so a name already
    // taken shows up as Failed too.
    static void OnLost(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<Watcher*>(self)->SetState(State::Failed);
    }
    // Runs on the watcher thread. An item registration is recorded before the signal and the reply
    // go out, so a caller that has its answer is already in Items(). A host registration is merely
    // answered: whether a host exists is fixed by host_.
    static void OnCall(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* call, gpointer data) {
        auto* self = static_cast<Watcher*>(data);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            // The & makes service a pointer into params, with nothing to free; the Registration
            // keeps its own copy.
            g_variant_get(params, "(&s)", &service);
            {
                std::lock_guard<std::mutex> g(self->mu_);
                self->items_.push_back({sender ? sender : "", service ? service : ""});
            }
            g_dbus_connection_emit_signal(bus, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered",
                                          g_variant_new("(s)", service ? service : ""), nullptr);
        }
        // Reached for both methods, as each call needs exactly one reply; null stands for an empty
        // one.
        g_dbus_method_invocation_return_value(call, nullptr);
    }
    static GVariant* OnGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                           gpointer data) {
        auto* self = static_cast<Watcher*>(data);
        if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(self->host_);
        if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        // Only RegisteredStatusNotifierItems is left here. Each entry is the sender joined to its
        // argument: ":1.5" and "/item" give ":1.5/item".
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        std::lock_guard<std::mutex> g(self->mu_);
        for (const Registration& r : self->items_) g_variant_builder_add(&b, "s", (r.sender + r.service).c_str());
        return g_variant_builder_end(&b);
    }

    // Set before the thread starts and constant from then on, so OnGet reads it without the lock.
    const bool host_;
    GMainContext* ctx_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    // Guards state_ and items_, which the watcher thread writes and the test's thread reads.
    std::mutex mu_;
    std::condition_variable cv_;
    State state_ = State::Starting;
    // Grows only: an item whose icon goes away stays listed, so the size counts all registrations
    // since the watcher started.
    std::vector<Registration> items_;
};

// Notes the whole wParam of each WM_COMMAND in order of arrival, then passes the message on, so a
// test can compare the list with the menu ids it put into the spec.
class Owner : public CWnd {
public:
    std::vector<WPARAM> commands;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_COMMAND) commands.push_back(w);
        return CWnd::WindowProc(msg, w, l);
    }
};

// One entry of a dbusmenu layout.
struct MenuEntry {
    // The id the menu's server gave the entry. A click names its entry by this value, which need
    // not equal the command id in the spec.
    int id = 0;
    std::string type;  // "separator", or empty for a plain item
    std::string label;
};

class GtkTrayTest : public XvfbGtkTest {
protected:
    static void SetUpTestSuite() {
        XvfbGtkTest::SetUpTestSuite();
        noAccessibility_ = new testing_support::ScopedEnv("NO_AT_BRIDGE", "1");  // no a11y bus asked for
        bus_ = new testing_support::TempDir();
        const std::string d = bus_->path();
        busDaemon_ = new testing_support::ChildProcess();
        // The daemon writes its address to descriptor 3, which is redirected into a file. With
        // --nofork it stays in the started process, so busDaemon_ refers to the daemon itself.
        busDaemon_->Start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"},
                          {{3, d + "/address"}, {2, "/dev/null"}});
        // Waits up to about 5 seconds (500 rounds of 10 ms). The closing newline shows that the
        // address was written in full; a file without it is read again. On a timeout address_
        // stays empty and SetUp fails each test.
        for (int i = 0; i < 500 && address_.empty(); ++i) {
            auto t = base::ReadFileText(d + "/address");
            if (t && !t->empty() && t->back() == '\n')
                address_ = t->substr(0, t->size() - 1);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // GIO looks up the session bus through this variable, so it is set before any test creates
        // a tray; otherwise the icon would go to the desktop's own bus.
        busAddress_ = new testing_support::ScopedEnv("DBUS_SESSION_BUS_ADDRESS", address_.c_str());
    }
    static void TearDownTestSuite() {
        delete busDaemon_;
        busDaemon_ = nullptr;
        delete busAddress_;
        delete noAccessibility_;
        delete bus_;
        busAddress_ = noAccessibility_ = nullptr;
        bus_ = nullptr;
        // The wait loop in SetUpTestSuite runs only while this is empty, so a repeated run of the
        // suite would otherwise take the address of the daemon just ended.
        address_.clear();
        XvfbGtkTest::TearDownTestSuite();
    }
    void SetUp() override {
        ASSERT_FALSE(address_.empty()) << "dbus-daemon did not start";
        XvfbGtkTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // asked for here before the presenter is used.
        if (HasFatalFailure()) return;
        ASSERT_STREQ(ui::GetPresenter()->Name(), "gtk");
    }

    // Runs the GTK main loop and the message queue until done() holds or 5 s passed.
    static bool PumpUntil(const std::function<bool()>& done) {
        // Bounded by the clock and not by rounds, because done() may itself take long: Layout and
        // StringProperty make bus calls that pump in a nested PumpUntil. The time is checked
        // between rounds only, so a slow done() can stretch the wait past 5 seconds.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            ui::GetPresenter()->Pump();
            MSG m;
            while (PeekMessage(&m, PM_REMOVE)) DispatchMessage(&m);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // A blocking call on the test's own connection, made from another thread while this one keeps
    // the UI's main loop (where the icon's objects answer) running. Null on an error.
    static GVariant* Call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                          GVariant* params, const char* replyType) {
        GError* err = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            (GDBusConnectionFlags)(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        if (!bus) {
            ADD_FAILURE() << err->message;
            g_clear_error(&err);
            // params may still be floating, and the call that would have consumed it is not made;
            // sinking and releasing it frees it.
            g_variant_unref(g_variant_ref_sink(params));
            return nullptr;
        }
        // Called on this thread, the blocking call would keep the main loop from answering it and
        // would run into its 3 second timeout. The lambda takes everything by reference, so this
        // function must not return before the reply is in.
        auto reply = std::async(std::launch::async, [&] {
            GError* e = nullptr;
            GVariant* r = g_dbus_connection_call_sync(bus, dest.c_str(), path.c_str(), iface, method, params,
                                                      replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &e);
            g_clear_error(&e);
            return r;
        });
        // The result can be ignored: get() below waits for the call in any case. The pumping is
        // what lets the icon answer.
        PumpUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        GVariant* r = reply.get();
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        return r;
    }
    static std::string StringProperty(const Registration& item, const std::string& path, const char* name) {
        GVariant* r = Call(item.sender, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
        // Also the sign that the object is gone: the removal check at the end of the menu test
        // polls for this very text.
        if (!r) return "<none>";
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        // Object paths are taken as well as strings, since the Menu property may be sent as a
        // path. Other types give a marker text, so the comparison fails with something readable.
        std::string s =
            g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                ? g_variant_get_string(v, nullptr)
                : "<not a string>";
        g_variant_unref(v);
        g_variant_unref(r);
        return s;
    }
    // The top level of the menu at path, read with GetLayout.
    static std::vector<MenuEntry> Layout(const std::string& bus, const std::string& path) {
        std::vector<MenuEntry> out;
        // Parent 0 is the root, depth -1 asks for the whole tree, and the empty name list asks for
        // all properties.
        GVariant* r = Call(bus, path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
        if (!r) return out;
        // The reply holds a revision number and then the root node; a node is its id, its
        // properties and its children, so child 2 of the root is the list wanted.
        GVariant* root = g_variant_get_child_value(r, 1);
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            MenuEntry e;
            GVariant* props = nullptr;
            // The null skips the entry's own children. props comes back as a new reference and is
            // released below, after type and label have been copied out of it.
            g_variant_get(child, "(i@a{sv}av)", &e.id, &props, nullptr);
            const gchar* s = nullptr;
            if (g_variant_lookup(props, "type", "&s", &s)) e.type = s;
            if (g_variant_lookup(props, "label", "&s", &s)) e.label = s;
            // An absent property leaves the variable as it is, so an entry counts as visible
            // unless it says otherwise.
            gboolean visible = TRUE;
            g_variant_lookup(props, "visible", "b", &visible);
            if (visible) out.push_back(e);
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(r);
        return out;
    }

    static ui::TrayIconSpec Spec(HWND owner) {
        ui::TrayIconSpec s;
        s.owner = owner;
        s.callbackMsg = WM_USER + 108;
        s.tip = "Quill";
        // The entry with id 0 and no text is the one expected back as the separator. The first
        // item's id is also secondaryId, so a middle click must give the same command as a click
        // on that item.
        s.menu = {{0x6000, "Einstellungen \u00f6ffnen"}, {0, ""}, {0x6001, "Beenden"}};
        s.secondaryId = 0x6000;
        return s;
    }

    static inline testing_support::TempDir* bus_ = nullptr;
    static inline testing_support::ChildProcess* busDaemon_ = nullptr;
    static inline testing_support::ScopedEnv *busAddress_ = nullptr, *noAccessibility_ = nullptr;
    static inline std::string address_;
};

TEST_F(GtkTrayTest, HostIsFoundOnlyWhenAWatcherWithAHostOwnsItsName) {
    const struct {
        const char* what;
        bool watcher, hostRegistered;
        ui::TrayHost host;
    } cases[] = {
        {"no watcher", false, false, ui::TrayHost::Absent},
        {"a watcher without a host", true, false, ui::TrayHost::Absent},
        {"a watcher with a host", true, true, ui::TrayHost::StatusNotifier},
    };
    // Watcher and tray live for one round. The tray is declared later and so goes first, and the
    // name is free again before the next case starts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Watcher> w;
        if (c.watcher) {
            w = std::make_unique<Watcher>(address_, c.hostRegistered);
            ASSERT_TRUE(w->Up());
        }
        auto tray = ui::CreateTray();
        EXPECT_EQ(tray->DetectHost(), c.host);
        if (c.host == ui::TrayHost::Absent) {
            // No window is needed as owner, because without a host nothing may be shown.
            EXPECT_FALSE(tray->Add(Spec(nullptr)));
            EXPECT_FALSE(tray->IsShown());
        }
    }
}

TEST_F(GtkTrayTest, IconRegistersAndItsMenuAndMiddleClickDeliverCommands) {
    Watcher watcher(address_, true);
    ASSERT_TRUE(watcher.Up());
    Owner owner;
    // Created without WS_VISIBLE: the window is there to receive messages only.
    ASSERT_TRUE(owner.CreateEx(0, "owner", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    auto tray = ui::CreateTray();
    ASSERT_EQ(tray->DetectHost(), ui::TrayHost::StatusNotifier);
    ASSERT_TRUE(tray->Add(Spec(owner.m_hWnd)));
    EXPECT_TRUE(tray->IsShown());

    ASSERT_TRUE(PumpUntil([&] { return !watcher.Items().empty(); })) << "no item registered with the watcher";
    ASSERT_EQ(watcher.Items().size(), 1u);
    Registration item = watcher.Items()[0];
    // The argument is the item's object path (its bus is the caller) or its bus name.
    std::string itemPath = "/StatusNotifierItem";
    // With "/item" as argument the path is replaced and the sender stays the destination; with
    // ":1.7" the name becomes the destination and the default path is kept.
    if (!item.service.empty() && item.service[0] == '/')
        itemPath = item.service;
    else
        item.sender = item.service;
    EXPECT_EQ(StringProperty(item, itemPath, "Title"), "Quill");
    EXPECT_EQ(StringProperty(item, itemPath, "Status"), "Active");
    const std::string menuPath = StringProperty(item, itemPath, "Menu");
    // Both marker texts of StringProperty begin with "<", so a failed read stops the test here and
    // not in the menu calls.
    ASSERT_EQ(menuPath.rfind('/', 0), 0u) << menuPath;

    // The menu: the two items with their texts, a separator between them.
    std::vector<MenuEntry> menu;
    // Asked again until three visible entries come, since the menu may be filled in after the item
    // has registered. A failed call gives an empty list and so just another try.
    ASSERT_TRUE(PumpUntil([&] {
        menu = Layout(item.sender, menuPath);
        return menu.size() == 3;
    })) << "menu entries: "
        << menu.size();
    EXPECT_EQ(menu[0].label, "Einstellungen \u00f6ffnen");
    EXPECT_EQ(menu[0].type, "");
    EXPECT_EQ(menu[1].type, "separator");
    EXPECT_EQ(menu[2].label, "Beenden");
    EXPECT_EQ(menu[2].type, "");

    // A click on each item, then a middle click on the icon: each a command to the owner.
    const struct {
        const char* what;
        // The closures hold references to item, itemPath, menuPath and menu, which outlive the
        // loop that runs them.
        std::function<GVariant*()> act;
        WPARAM command;
    } actions[] = {
        {"click on the first item",
         [&] {
             return Call(item.sender, menuPath, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", menu[0].id, "clicked", g_variant_new_int32(0), 0u), nullptr);
         },
         0x6000},
        {"click on the second item",
         [&] {
             return Call(item.sender, menuPath, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", menu[2].id, "clicked", g_variant_new_int32(0), 0u), nullptr);
         },
         0x6001},
        {"middle click on the icon",
         [&] {
             return Call(item.sender, itemPath, "org.kde.StatusNotifierItem", "SecondaryActivate",
                         g_variant_new("(ii)", 0, 0), nullptr);
         },
         0x6000},
    };
    for (const auto& a : actions) {
        SCOPED_TRACE(a.what);
        // Emptied before each action, so that a command left from the one before cannot pass for
        // this one's.
        owner.commands.clear();
        GVariant* r = a.act();
        ASSERT_NE(r, nullptr) << "the call failed";
        g_variant_unref(r);
        // The reply to the call does not show that the command has reached the window, so the
        // queue is served until it does. The comparison with a one-element list then also catches
        // a second command that has already arrived.
        EXPECT_TRUE(PumpUntil([&] { return !owner.commands.empty(); }));
        EXPECT_EQ(owner.commands, std::vector<WPARAM>{a.command});
    }

    // Taken away, the icon's objects leave the bus.
    tray->Remove();
    EXPECT_FALSE(tray->IsShown());
    EXPECT_TRUE(PumpUntil([&] { return StringProperty(item, itemPath, "Title") == "<none>"; }));
    owner.DestroyWindow();
}

// Shown, taken away and shown again by new trays, as a language change or a restart of the tray
// does: each icon registers, and GIO reports no fault on the way but the one the indicator library
// itself may run into on a busy machine (its watcher proxy asked for before it has the session
// connection), after which the tray makes the indicator again.
TEST_F(GtkTrayTest, EveryNewIconRegistersAfterTheLastWasTakenAway) {
    // Static because a GLib log handler is a plain function pointer and its lambda can capture
    // nothing; atomic because messages may be logged from other threads, the watcher's among them.
    // It is reset below for a repeated run.
    static std::atomic<int> faults{0};
    faults = 0;
    const GLogFunc before = g_log_set_default_handler(
        [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
            // Compared as a whole, so any other assertion or warning still counts as a fault.
            const bool libraryRace =
                g_strcmp0(message, "g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed") == 0;
            if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) && !libraryRace) {
                ++faults;
                ADD_FAILURE() << (domain ? domain : "") << ": " << message;
            }
        },
        nullptr);
    Watcher watcher(address_, true);
    ASSERT_TRUE(watcher.Up());
    Owner owner;
    ASSERT_TRUE(owner.CreateEx(0, "owner", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    constexpr size_t kRounds = 12;
    for (size_t round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto tray = ui::CreateTray();
        ASSERT_EQ(tray->DetectHost(), ui::TrayHost::StatusNotifier);
        ASSERT_TRUE(tray->Add(Spec(owner.m_hWnd)));
        // The watcher keeps earlier registrations, so in round 3 exactly three entries are
        // expected; a tray that registered twice would overshoot the count.
        ASSERT_TRUE(PumpUntil([&] { return watcher.Items().size() == round; }))
            << "the icon did not register: " << watcher.Items().size() << " items";
        tray->Remove();
    }
    // The old handler goes back in before the counter is read, so messages from the later teardown
    // are not counted.
    g_log_set_default_handler(before, nullptr);
    EXPECT_EQ(faults.load(), 0);
    owner.DestroyWindow();
}

}  // namespace
