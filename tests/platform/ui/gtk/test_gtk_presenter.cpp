// The GTK presenter on its own Xvfb: windows of every kind come and go, a worker's send and the
// timers wake the GTK main loop, and painting reaches the backing surface.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/base/files.h"
#include "platform/base/sync.h"
#include "platform/sys/keyboard_layout.h"
#include "platform/ui/canvas.h"
#include "platform/ui/dialog.h"
#include "platform/ui/focus_notice.h"
#include "platform/ui/icon.h"
#include "platform/ui/presenter.h"
#include "platform/ui/ui.h"
#include "tests/app/gui/x_view.h"
#include "tests/platform/ui/gtk/xvfb_fixture.h"
#include "tests/platform/ui/ui_test_util.h"

void LockXkbGroup(int group);  // xkb_group.cpp
struct XIconImage {
    int width = 0, height = 0;
    uint32_t centre = 0;
};
std::vector<XIconImage> ReadNetWmIcon(const std::string& title);  // x_icon.cpp

namespace {

class GtkTest : public XvfbGtkTest {
protected:
    void SetUp() override {
        XvfbGtkTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_STREQ(ui::GetPresenter()->Name(), "gtk");
    }
};

class Painted : public CDialog {
public:
    int ticks = 0;
    std::atomic<LRESULT> sendResult{0};
    base::Thread worker;
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        switch (m) {
            case WM_INITDIALOG:
                SetTimer(1, 30);
                worker.Start([this] { sendResult = ::SendMessage(m_hWnd, WM_USER + 5, 20, 0); });
                return TRUE;
            case WM_USER + 5:
                return (LRESULT)w + 1;
            case WM_TIMER:
                if (++ticks == 3) EndDialog(IDOK);
                return 0;
            case WM_PAINT: {
                PAINTSTRUCT ps;
                HDC dc = BeginPaint(m_hWnd, &ps);
                dc->FillSolidRect({0, 0, 200, 100}, RGB(10, 200, 30));
                dc->FillCapsule({20, 20, 180, 60}, ui::MakeArgb(200, 250, 250, 250));
                EndPaint(m_hWnd, &ps);
                return 0;
            }
        }
        return CDialog::WindowProc(m, w, l);
    }
};

TEST_F(GtkTest, AModalDialogRunsItsTimersAndTakesAWorkersSend) {
    Painted d;
    d.m_rcInit = {100, 100, 300, 200};
    d.m_strTitle = "gtk dialog";
    EXPECT_EQ(d.DoModal(), IDOK);
    d.worker.Join();
    EXPECT_EQ(d.sendResult, 21);
    EXPECT_EQ(d.ticks, 3);
}

TEST_F(GtkTest, ShapedTranslucentPopupAndChildWindows) {
    SIZE s = ui::GetPresenter()->ScreenSize();
    EXPECT_EQ(s.cx, 1920);
    EXPECT_EQ(s.cy, 1440);
    HWND top = CreateWindowEx(WS_EX_LAYERED, "top", WS_POPUP | WS_VISIBLE, 50, 60, 300, 200, nullptr, 0);
    HWND child = CreateWindowEx(0, "", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, top, 1);
    HWND popup = CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "QuillMsgTopWindow", WS_POPUP | WS_VISIBLE, 700, 500,
                                120, 80, top, 0);
    ASSERT_TRUE(top && child && popup);
    ui::Region shape(RECT{0, 0, 150, 200});
    EXPECT_EQ(SetWindowRgn(top, &shape, TRUE), 1);
    EXPECT_TRUE(SetLayeredWindowAttributes(top, 0, 180, LWA_ALPHA));
    MoveWindow(popup, 710, 520, 140, 90, TRUE);
    ShowWindow(top, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(top));
    ShowWindow(top, SW_RESTORE);
    EXPECT_FALSE(IsIconic(top));
    MSG m;
    for (int i = 0; i < 50; ++i) {
        while (PeekMessage(&m, PM_REMOVE)) DispatchMessage(&m);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    RECT r;
    GetWindowRect(popup, &r);
    EXPECT_EQ(r, (RECT{710, 520, 850, 610}));
    EXPECT_EQ(WindowFromPoint({700, 600}), nullptr);
    EXPECT_EQ(WindowFromPoint({65, 75}), child);
    EXPECT_EQ(WindowFromPoint({250, 100}), nullptr);  // outside the shape
    DestroyWindow(top);                               // the owned pop-up goes with it
    EXPECT_FALSE(IsWindow(popup));
    EXPECT_FALSE(IsWindow(child));
}

// A window painted from a picture that changes with each generation.
class Generations : public CWnd {
public:
    int gen = 0;
    static COLORREF At(int gen, int x, int y) {
        return RGB((x * 3 + gen * 50) & 0xFF, (y * 5 + gen * 20) & 0xFF, (gen * 40 + x + y) & 0xFF);
    }
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        if (m != WM_PAINT) return CWnd::WindowProc(m, w, l);
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(m_hWnd, &ps);
        ui::Bitmap b(400, 300);
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x) b.SetPixel(x, y, ui::ArgbFromColorref(At(gen, x, y)));
        dc->DrawBitmap(b, 0, 0);
        EndPaint(m_hWnd, &ps);
        return 0;
    }
};

// A part repainted alone reaches the server with the window's own pixels, in its place, and
// nothing around it changes: a small part (put into the window from the paint), a large one
// (drawn in the toolkit's next frame, the server reading the shared backing), a small one again
// after it, and two small parts of one region apart (each put alone, nothing between them).
TEST_F(GtkTest, APartRepaintedAloneReachesTheServerInPlace) {
    Generations g;
    ASSERT_TRUE(g.CreateEx(0, "generations", WS_POPUP | WS_VISIBLE, RECT{100, 100, 500, 400}, nullptr, 0));
    XView view(display_);
    ASSERT_TRUE(view.Ok());
    auto pump = [] {
        MSG m;
        while (PeekMessage(&m, PM_REMOVE)) DispatchMessage(&m);
    };
    // The server's pixel at (x, y) of the window once it shows generation gen there (5 s at most).
    XView::Window xw = 0;
    auto shows = [&](int gen, int x, int y) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            pump();
            if (!xw) {
                auto named = view.Named("generations");
                if (!named.empty()) xw = named.front();
            }
            if (xw && view.Viewable(xw) && view.Pixel(xw, x, y) == Generations::At(gen, x, y)) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    ASSERT_TRUE(shows(0, 150, 100));
    const RECT parts[] = {{40, 30, 70, 50}, {10, 10, 390, 290}, {200, 150, 240, 170}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const RECT r = parts[i];
        g.gen = i + 1;
        g.InvalidateRect(&r, FALSE);
        ASSERT_TRUE(shows(g.gen, (r.left + r.right) / 2, (r.top + r.bottom) / 2));
        for (POINT p : {POINT{r.left, r.top}, POINT{r.right - 1, r.top}, POINT{r.left, r.bottom - 1},
                        POINT{r.right - 1, r.bottom - 1}})
            EXPECT_EQ(view.Pixel(xw, p.x, p.y), Generations::At(g.gen, p.x, p.y)) << p.x << "," << p.y;
        // Just outside: what was painted there last (the first picture, or the large part's).
        const int before = i == 2 ? 2 : 0;
        for (POINT p : {POINT{r.left - 1, r.top}, POINT{r.right, r.bottom - 1}, POINT{r.left, r.top - 1},
                        POINT{r.right - 1, r.bottom}})
            EXPECT_EQ(view.Pixel(xw, p.x, p.y), Generations::At(before, p.x, p.y)) << p.x << "," << p.y;
    }
    g.gen = 4;
    const ui::Region two = ui::Region::FromRects({RECT{20, 20, 40, 40}, RECT{300, 240, 330, 260}});
    ::InvalidateRgn(g.m_hWnd, &two, FALSE);
    ASSERT_TRUE(shows(4, 30, 30));
    ASSERT_TRUE(shows(4, 315, 250));
    for (POINT p : {POINT{20, 20}, POINT{39, 39}, POINT{300, 240}, POINT{329, 259}})
        EXPECT_EQ(view.Pixel(xw, p.x, p.y), Generations::At(4, p.x, p.y)) << p.x << "," << p.y;
    // Between and beside them the large part's pixels stay.
    for (POINT p : {POINT{40, 40}, POINT{150, 150}, POINT{299, 240}, POINT{330, 260}})
        EXPECT_EQ(view.Pixel(xw, p.x, p.y), Generations::At(2, p.x, p.y)) << p.x << "," << p.y;
    g.DestroyWindow();
}

// A window that loses the desktop focus to another one is reported to the focus watchers; a
// never-activated pop-up takes no focus, so nothing is reported when one shows.
TEST_F(GtkTest, FocusLeavingATopLevelWindowIsReported) {
    std::vector<HWND> lost;
    const int watcher = ui::AddFocusLostWatcher([&](HWND top) { lost.push_back(top); });
    auto pumpUntil = [](const std::function<bool()>& done, int rounds = 400) {
        MSG m;
        for (int i = 0; i < rounds && !done(); ++i) {
            while (PeekMessage(&m, PM_REMOVE)) DispatchMessage(&m);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    HWND a = CreateWindowEx(0, "a", WS_POPUP | WS_VISIBLE, 10, 10, 200, 100, nullptr, 0);
    pumpUntil([] { return false; }, 60);  // settle: a has the focus
    HWND tip =
        CreateWindowEx(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, "", WS_POPUP | WS_VISIBLE, 50, 50, 60, 30, nullptr, 0);
    pumpUntil([] { return false; }, 60);
    EXPECT_TRUE(lost.empty());
    HWND b = CreateWindowEx(0, "b", WS_POPUP | WS_VISIBLE, 300, 10, 200, 100, nullptr, 0);
    pumpUntil([&] { return !lost.empty(); });
    ASSERT_FALSE(lost.empty());
    EXPECT_EQ(lost[0], a);
    ui::RemoveFocusLostWatcher(watcher);
    DestroyWindow(tip);
    DestroyWindow(b);
    DestroyWindow(a);
}

// The desktop's chooser shows the question's title and the texts of its two buttons, each with its
// first letter as the mnemonic and an underscore of the text shown as it is.
TEST_F(GtkTest, TheFileChooserSaysTheQuestionsWords) {
    struct Case {
        bool open;
        const char *accept, *cancel;
    } cases[] = {{true, "Öffnen", "Abbrechen"}, {false, "Spei_chern", "Ab_brechen"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accept);
        ui::FileChooserRequest r;
        r.open = c.open;
        r.title = c.open ? "Öffnen" : "Speichern unter";
        r.acceptButton = c.accept;
        r.cancelButton = c.cancel;
        r.filters = {{"Bilddateien", "*.png"}};
        ASSERT_TRUE(ui::GetPresenter()->StartFileChooser(r, [](std::optional<std::string>) {}));
        GtkWidget* chooser = nullptr;
        for (int i = 0; i < 200 && !chooser; ++i) {
            ui::GetPresenter()->Pump();
            GList* tops = gtk_window_list_toplevels();
            for (GList* t = tops; t; t = t->next)
                if (GTK_IS_FILE_CHOOSER_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data)))
                    chooser = GTK_WIDGET(t->data);
            g_list_free(tops);
        }
        ASSERT_NE(chooser, nullptr);
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), r.title.c_str());
        for (const auto& [response, text] :
             {std::pair{GTK_RESPONSE_ACCEPT, c.accept}, {GTK_RESPONSE_CANCEL, c.cancel}}) {
            GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), response);
            ASSERT_TRUE(button && GTK_IS_BUTTON(button)) << text;
            EXPECT_TRUE(gtk_button_get_use_underline(GTK_BUTTON(button))) << text;
            GtkWidget* label = gtk_bin_get_child(GTK_BIN(button));
            ASSERT_TRUE(label && GTK_IS_LABEL(label)) << text;
            EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), text);
        }
        GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
        ASSERT_NE(filter, nullptr);
        EXPECT_STREQ(gtk_file_filter_get_name(filter), "Bilddateien");
        ui::GetPresenter()->CancelFileChooser();
        ui::GetPresenter()->Pump();
    }
}

TEST_F(GtkTest, NoGlDriverIsLoaded) {
    // Drawing is Cairo on image surfaces: GDK's GL support is off, so neither the server's GL
    // visuals are probed nor a GL driver mapped, even on a server without a cached visual list.
    HWND top = CreateWindowEx(WS_EX_LAYERED, "gl", WS_POPUP | WS_VISIBLE, 10, 10, 100, 100, nullptr, 0);
    ASSERT_TRUE(top);
    MSG m;
    for (int i = 0; i < 20; ++i) {
        while (PeekMessage(&m, PM_REMOVE)) DispatchMessage(&m);
        ui::GetPresenter()->Pump();
    }
    auto maps = base::ReadFileText("/proc/self/maps");
    ASSERT_TRUE(maps);
    for (const char* lib : {"libGLX", "libGL.so", "libEGL", "_dri.so"})
        EXPECT_EQ(maps->find(lib), std::string::npos) << lib;
    DestroyWindow(top);
}

// Serves the layer until done() holds or 5 s pass.
bool PumpUntil(const std::function<bool()>& done) {
    MSG m;
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        while (PeekMessage(&m, PM_REMOVE)) DispatchMessage(&m);
        ui::GetPresenter()->Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

TEST_F(GtkTest, TheWindowsIconsReachTheXServerAsNetWmIcon) {
    // Big and small icons from one file: the window offers each size once; no icon clears it.
    const ui::ARGB red = ui::MakeArgb(255, 200, 0, 0), green = ui::MakeArgb(255, 0, 180, 0);
    auto bytes = uitest::MakeIconFile({{16, red}, {48, green}});
    testing_support::TempDir dir;
    const std::string path = dir.Write("app.ico", std::string(bytes.begin(), bytes.end()));
    HICON big = LoadImage(path, IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE);
    HICON small = LoadImage(path, IMAGE_ICON, 16, 16, LR_LOADFROMFILE);
    ASSERT_TRUE(big && small);
    CWnd top;
    ASSERT_TRUE(top.CreateEx(0, "quill icon window", WS_POPUP | WS_VISIBLE, {40, 40, 240, 140}, nullptr, 0));
    top.SetIcon(big, TRUE);
    top.SetIcon(small, FALSE);
    DestroyIcon(small);
    std::vector<XIconImage> icons;
    ASSERT_TRUE(PumpUntil([&] { return (icons = ReadNetWmIcon("quill icon window")).size() == 2; }));
    EXPECT_EQ(icons[0].width, 16);
    EXPECT_EQ(icons[0].height, 16);
    EXPECT_EQ(icons[0].centre, red);
    EXPECT_EQ(icons[1].width, 48);
    EXPECT_EQ(icons[1].centre, green);
    top.SetIcon(nullptr, FALSE);
    top.SetIcon(nullptr, TRUE);
    DestroyIcon(big);
    EXPECT_TRUE(PumpUntil([&] { return ReadNetWmIcon("quill icon window").empty(); }));
}

uint16_t Lang() { return sys::CurrentKeyboardLayout()->LanguageId(); }

TEST_F(GtkTest, TheSessionsLayoutAndGroupAreFollowedLive) {
    // The layer reports the server's layout at start...
    ASSERT_EQ(std::system(("setxkbmap -display " + display_ + " -layout us").c_str()), 0);
    ui::Shutdown();
    std::string err;
    ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Gtk, &err)) << err;
    EXPECT_TRUE(PumpUntil([] { return Lang() == 0x0409; }));
    EXPECT_EQ(sys::CurrentKeyboardLayout()->KeyText(0x59), "y");
    // ...and each change of it while it runs.
    ASSERT_EQ(std::system(("setxkbmap -display " + display_ + " -layout de").c_str()), 0);
    EXPECT_TRUE(PumpUntil([] { return Lang() == 0x0407; })) << std::hex << Lang();
    EXPECT_EQ(sys::CurrentKeyboardLayout()->KeyText(0x59), "z");
    // Two groups: the first is active until the group is switched.
    ASSERT_EQ(std::system(("setxkbmap -display " + display_ + " -layout us,fr").c_str()), 0);
    EXPECT_TRUE(PumpUntil([] { return Lang() == 0x0409; })) << std::hex << Lang();
    LockXkbGroup(1);
    EXPECT_TRUE(PumpUntil([] { return Lang() == 0x040C; })) << std::hex << Lang();
    EXPECT_EQ(sys::CurrentKeyboardLayout()->KeyText(0x51), "a");
    LockXkbGroup(0);
    EXPECT_TRUE(PumpUntil([] { return Lang() == 0x0409; })) << std::hex << Lang();
    std::system(("setxkbmap -display " + display_ + " -layout us").c_str());
}

}  // namespace
