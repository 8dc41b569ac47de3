// The GTK presenter under a window manager: an owned window stands with its owner (transient for
// it, in neither the task bar nor the switcher) and is listed on its own while the owner is hidden
// or iconic; a caption press drags the window from the press's own point, a press the desktop
// did not deliver drags nothing, and a quick click whose release is read before its drag request
// is handled asks the manager for no move.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/input.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"
#include "tests/app/gui/x_view.h"
#include "tests/platform/ui/gtk/xvfb_fixture.h"

void SyncWithXServer();  // gdk_sync.cpp

namespace {

class GtkWmTest : public XvfbGtkTest {
protected:
    static void SetUpTestSuite() {
        XvfbGtkTest::SetUpTestSuite();
        if (display_.empty()) return;
        const std::string d = dir_->path();
        openbox_ = new testing_support::ChildProcess();
        openbox_->Start({"openbox", "--sm-disable"}, {{1, d + "/openbox.log"}, {2, d + "/openbox.log"}});
        // The manager is up once it has taken the screen's manager selection.
        XView view(display_);
        for (int i = 0; i < 500 && view.Ok() && !view.SelectionOwned("WM_S0"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    static void TearDownTestSuite() {
        delete openbox_;
        openbox_ = nullptr;
        XvfbGtkTest::TearDownTestSuite();
    }
    void SetUp() override {
        XvfbGtkTest::SetUp();
        if (HasFatalFailure()) return;
        view_ = std::make_unique<XView>(display_);
        ASSERT_TRUE(view_->Ok());
        ASSERT_TRUE(view_->SelectionOwned("WM_S0")) << "no window manager";
    }
    void TearDown() override {
        view_.reset();
        XvfbGtkTest::TearDown();
    }
    static inline testing_support::ChildProcess* openbox_ = nullptr;

    // Serves the layer until done() holds or 5 s pass.
    static bool PumpUntil(const std::function<bool()>& done) {
        MSG m;
        for (int i = 0; i < 1000; ++i) {
            if (done()) return true;
            while (PeekMessage(&m, PM_REMOVE)) DispatchMessage(&m);
            ui::GetPresenter()->Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    // The mapped client window named name.
    XView::Window Client(const std::string& name) {
        XView::Window found = 0;
        PumpUntil([&] {
            for (XView::Window w : view_->Named(name))
                if (view_->Viewable(w)) found = w;
            return found != 0;
        });
        return found;
    }
    bool Listed(XView::Window w) {
        std::vector<std::string> s = view_->NetState(w);
        auto has = [&](const char* a) { return std::find(s.begin(), s.end(), a) != s.end(); };
        return !has("_NET_WM_STATE_SKIP_TASKBAR") && !has("_NET_WM_STATE_SKIP_PAGER");
    }
    bool StandsWith(XView::Window w, XView::Window owner) {
        std::vector<std::string> s = view_->NetState(w);
        auto has = [&](const char* a) { return std::find(s.begin(), s.end(), a) != s.end(); };
        return view_->TransientFor(w) == owner && has("_NET_WM_STATE_SKIP_TASKBAR") && has("_NET_WM_STATE_SKIP_PAGER");
    }
    // Serves the layer for ms (real time: the server and the manager answer meanwhile).
    static void Settle(int ms) {
        MSG m;
        for (int i = 0; i < ms / 5; ++i) {
            while (PeekMessage(&m, PM_REMOVE)) DispatchMessage(&m);
            ui::GetPresenter()->Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    static void Xdotool(const std::string& args) {
        ASSERT_EQ(std::system(("timeout 20 xdotool " + args).c_str()), 0) << args;
    }

    std::unique_ptr<XView> view_;
};

TEST_F(GtkWmTest, AnOwnedWindowIsListedOnItsOwnOnlyWhileItsOwnerIsAway) {
    HWND owner = CreateWindowEx(0, "owner window", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, 0);
    HWND owned = CreateWindowEx(0, "QuillMsgTopWindow", WS_POPUP | WS_VISIBLE, 150, 150, 200, 100, owner, 0);
    HWND lone = CreateWindowEx(0, "lone box", WS_POPUP | WS_VISIBLE, 700, 150, 200, 100, nullptr, 0);
    ASSERT_TRUE(owner && owned && lone);
    const XView::Window xo = Client("owner window"), xb = Client("QuillMsgTopWindow"), xl = Client("lone box");
    ASSERT_TRUE(xo && xb && xl);
    EXPECT_TRUE(PumpUntil([&] { return StandsWith(xb, xo); }));
    EXPECT_TRUE(Listed(xo));
    EXPECT_TRUE(Listed(xl));  // an unowned box
    EXPECT_EQ(view_->TransientFor(xl), 0u);

    // Hidden (closed to the tray), then iconic: the owned window is the way back, so it is listed.
    ShowWindow(owner, SW_HIDE);
    EXPECT_TRUE(PumpUntil([&] { return Listed(xb) && view_->TransientFor(xb) == 0; })) << "owner hidden";
    ShowWindow(owner, SW_SHOW);
    EXPECT_TRUE(PumpUntil([&] { return StandsWith(xb, xo); })) << "owner shown again";
    ShowWindow(owner, SW_MINIMIZE);
    EXPECT_TRUE(PumpUntil([&] { return Listed(xb) && view_->TransientFor(xb) == 0; })) << "owner iconic";
    ShowWindow(owner, SW_RESTORE);
    EXPECT_TRUE(PumpUntil([&] { return StandsWith(xb, xo); })) << "owner restored";
    EXPECT_TRUE(Listed(xl));
    DestroyWindow(lone);
    DestroyWindow(owner);
}

// A window whose press anywhere drags it, as the main window's pages do.
class DragMe : public CWnd {
public:
    int presses = 0;
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        if (m == WM_LBUTTONDOWN) {
            ++presses;
            ::PostMessage(m_hWnd, WM_NCLBUTTONDOWN, HTCAPTION, l);
            return 0;
        }
        return CWnd::WindowProc(m, w, l);
    }
};

TEST_F(GtkWmTest, ADragFollowsThePointerFromThePressOfItsOwnEvent) {
    DragMe win;
    ASSERT_TRUE(win.CreateEx(0, "drag me", WS_POPUP | WS_VISIBLE, {300, 200, 700, 500}, nullptr, 0));
    const XView::Window xw = Client("drag me");
    ASSERT_TRUE(xw);
    ASSERT_TRUE(PumpUntil([&] {
        POINT p = view_->RootPosition(xw);
        return p.x == 300 && p.y == 200;
    }));
    // The real pointer rests far away first: a drag that took a stale position would jump by it.
    Xdotool("mousemove 1500 1200");
    Settle(200);
    Xdotool("mousemove 400 300 mousedown 1");
    ASSERT_TRUE(PumpUntil([&] { return win.presses == 1; }));
    Settle(300);  // the drag request reaches the manager
    Xdotool("mousemove 430 320");
    Xdotool("mousemove 460 340");
    Xdotool("mouseup 1");
    EXPECT_TRUE(PumpUntil([&] {
        POINT p = view_->RootPosition(xw);
        return p.x == 360 && p.y == 240;
    })) << view_->RootPosition(xw).x
        << "," << view_->RootPosition(xw).y;

    // A press the desktop did not deliver (automation input) holds no button of the desktop's:
    // the window stays where it is when the real pointer moves on.
    ui::InjectMouseButton(win.m_hWnd, ui::MouseButton::Left, true, POINT{150, 150});
    ASSERT_TRUE(PumpUntil([&] { return win.presses == 2; }));
    Settle(200);
    Xdotool("mousemove 900 900");
    Settle(200);
    ui::InjectMouseButton(win.m_hWnd, ui::MouseButton::Left, false, POINT{150, 150});
    Settle(200);
    POINT p = view_->RootPosition(xw);
    EXPECT_EQ(p.x, 360);
    EXPECT_EQ(p.y, 240);
}

// A window whose press closes a pop-up (another top-level window) and posts the drag request
// of its header, as the main window's press does; it notes the layer's button state when the
// request is handled and counts the releases.
class DragLater : public CWnd {
public:
    int presses = 0, releases = 0;
    bool heldAtRequest = false;
    HWND popup = nullptr;
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        switch (m) {
            case WM_LBUTTONDOWN:
                ++presses;
                if (popup) ::DestroyWindow(popup);
                popup = nullptr;
                ::PostMessage(m_hWnd, WM_NCLBUTTONDOWN, HTCAPTION, l);
                return 0;
            case WM_LBUTTONUP:
                ++releases;
                return 0;
            case WM_NCLBUTTONDOWN:
                heldAtRequest = (GetKeyState(VK_LBUTTON) & 0x8000) != 0;
                break;
        }
        return CWnd::WindowProc(m, w, l);
    }
};

// A quick click that closes a pop-up: the release is read from the X server after the press posted
// its drag request and waits in the layer's queue behind it, so the layer's own state still holds
// the button down when the request is handled. The window manager is asked for no move, and the
// window does not follow the pointer afterwards.
TEST_F(GtkWmTest, AClickReleasedBeforeItsDragRequestIsHandledMovesNothing) {
    DragLater win;
    ASSERT_TRUE(win.CreateEx(0, "drag later", WS_POPUP | WS_VISIBLE, {300, 200, 700, 500}, nullptr, 0));
    win.popup = CreateWindowEx(0, "pop-up", WS_POPUP | WS_VISIBLE, 720, 200, 160, 100, nullptr, 0);
    HWND marker = CreateWindowEx(0, "marker", WS_POPUP | WS_VISIBLE, 900, 700, 50, 50, nullptr, 0);
    const XView::Window xw = Client("drag later"), xm = Client("marker");
    ASSERT_TRUE(xw && xm && Client("pop-up"));
    ASSERT_TRUE(PumpUntil([&] {
        POINT p = view_->RootPosition(xw), q = view_->RootPosition(xm);
        return p.x == 300 && p.y == 200 && q.x == 900 && q.y == 700;
    }));
    view_->Watch(xw);
    view_->Events();
    Xdotool("mousemove --sync 400 300 mousedown 1");
    // One message at a time up to the press: its drag request stays in the queue.
    MSG m;
    for (int i = 0; i < 1000 && win.presses == 0; ++i) {
        if (PeekMessage(&m, PM_REMOVE)) {
            DispatchMessage(&m);
            continue;
        }
        ui::GetPresenter()->Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(win.presses, 1);
    EXPECT_FALSE(IsWindow(win.popup));
    // The drag request waits in the queue; the release comes and the toolkit reads it.
    Xdotool("mouseup 1");
    SyncWithXServer();
    ui::GetPresenter()->Pump();
    ASSERT_TRUE(PumpUntil([&] { return win.releases == 1; }));
    EXPECT_TRUE(win.heldAtRequest) << "the release was handled before the drag request";
    // The requests the manager got, up to the title the window takes now (the program's requests
    // reach the server in order).
    SetWindowText(win.m_hWnd, "drag later, titled");
    std::vector<std::string> requests;
    EXPECT_TRUE(PumpUntil([&] {
        for (const std::string& e : view_->Events()) {
            if (e == "property _NET_WM_NAME") return true;
            if (e.rfind("moveresize ", 0) == 0) requests.push_back(e);
        }
        return false;
    }));
    EXPECT_EQ(requests, std::vector<std::string>{});
    // The pointer moves on; the manager handles its requests in order: once it has placed the
    // marker it has seen the motion too.
    Xdotool("mousemove --sync 700 600");
    MoveWindow(marker, 950, 750, 50, 50, TRUE);
    EXPECT_TRUE(PumpUntil([&] {
        POINT q = view_->RootPosition(xm);
        return q.x == 950 && q.y == 750;
    }));
    const POINT p = view_->RootPosition(xw);
    EXPECT_EQ(p.x, 300);
    EXPECT_EQ(p.y, 200);
    Xdotool("click 1");  // ends a move the manager may run, for the tests after this one
    DestroyWindow(marker);
}

}  // namespace
