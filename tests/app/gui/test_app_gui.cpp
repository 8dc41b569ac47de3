// The GTK presenter on its own Xvfb: the main window appears on the X server and saves a picture;
// under a window manager with an XEmbed tray the windows carry the hints a desktop lists them by,
// the tray icon is as high as the tray, and GTK and GDK complain of nothing.
#include <cstdio>
#include <future>
#include <sstream>
#include <vector>

#include "../quill_process.h"
#include "platform/ui/automation.h"
#include "platform/ui/bitmap.h"
#include "tests/support/child_process.h"
#include "x_view.h"
#include "xvfb.h"

namespace {

// What GTK and GDK said on a run's standard error that a run must not show: every CRITICAL, and
// each Gtk or Gdk warning but the few that name the test machine rather than the program.
std::string GtkComplaints(const std::string& output) {
    static const char* const kAllowed[] = {
        // No accessibility bus on a test machine's session.
        "Couldn't connect to accessibility bus",
    };
    std::istringstream in(output);
    std::string line, out;
    while (std::getline(in, line)) {
        bool critical = line.find("-CRITICAL **") != std::string::npos;
        bool warning =
            line.find("Gtk-WARNING **") != std::string::npos || line.find("Gdk-WARNING **") != std::string::npos;
        if (!critical && !warning) continue;
        bool allowed = false;
        for (const char* a : kAllowed) allowed = allowed || (!critical && line.find(a) != std::string::npos);
        if (!allowed) out += line + "\n";
    }
    return out;
}

// The X server's own picture of the screen (xwd's dump of the root window): pixel colours as RGB.
struct ScreenDump {
    int w = 0, h = 0, bpp = 0, bpl = 0;
    std::string data;
    size_t off = 0;
    bool Load(const std::string& path) {
        auto d = base::ReadFileText(path);
        if (!d || d->size() < 100) return false;
        data = *d;
        auto be = [&](size_t i) {
            const unsigned char* p = (const unsigned char*)data.data() + i * 4;
            return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
        };
        w = (int)be(4), h = (int)be(5), bpp = (int)be(11), bpl = (int)be(12);
        off = be(0) + (size_t)be(19) * 12;
        return bpp >= 24 && off + (size_t)bpl * h <= data.size();
    }
    COLORREF At(int x, int y) const {
        const unsigned char* p = (const unsigned char*)data.data() + off + (size_t)y * bpl + (size_t)x * (bpp / 8);
        return RGB(p[2], p[1], p[0]);
    }
};

TEST(AppGui, TheMainWindowAppearsUnderXAndSavesAPicture) {
    e2e::QuillSandbox box;
    Xvfb x(box.Dir("run"));
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    box.Start("", "QUILL_UI=gtk DISPLAY=" + x.Display());
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 30000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 15000"), "ok");
    std::string windows = c.Command("windows");
    // Centred on the 1280-wide screen: (1280 - 1190) / 2.
    EXPECT_NE(windows.find("\"Quill E2E\" 45,"), std::string::npos) << windows;
    std::string shot = box.Dir("gui.png");
    EXPECT_EQ(c.Command("snapshot Quill E2E " + shot), "ok 1190x720");
    ui::Bitmap b = ui::LoadBitmapFile(shot);
    ASSERT_EQ(b.Width(), 1190);
    EXPECT_GT(base::FileSize(shot), 1000);
    // The header band is darker than the page.
    EXPECT_LT(ui::ArgbR(b.GetPixel(500, 30)), ui::ArgbR(b.GetPixel(500, 400)));
    // What the X server shows at the window's place is what the window painted.
    int left = 0, top = 0;
    ASSERT_EQ(std::sscanf(windows.c_str() + windows.find("\"Quill E2E\" ") + 12, "%d,%d", &left, &top), 2) << windows;
    std::string dump = box.Dir("screen.xwd");
    ScreenDump screen;
    // The X server maps and draws a moment after the program showed the window.
    ui::ARGB mid = b.GetPixel(500, 400);
    for (int i = 0; i < 100; ++i) {
        e2e::QuillSandbox::Run("DISPLAY=" + x.Display() + " xwd -root -silent >'" + dump + "'");
        ASSERT_TRUE(screen.Load(dump));
        if (screen.At(left + 500, top + 400) == RGB(ui::ArgbR(mid), ui::ArgbG(mid), ui::ArgbB(mid))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (POINT p : {POINT{500, 30}, POINT{500, 400}, POINT{5, 700}}) {
        ui::ARGB want = b.GetPixel(p.x, p.y);
        EXPECT_EQ(screen.At(left + p.x, top + p.y), RGB(ui::ArgbR(want), ui::ArgbG(want), ui::ArgbB(want)))
            << p.x << "," << p.y;
    }
    EXPECT_EQ(screen.At(left - 5, top + 100), RGB(0, 0, 0));  // outside: the bare root window
    EXPECT_EQ(c.Command("click Quill E2E 1162 24"), "ok");    // the exit mark
    EXPECT_EQ(box.WaitExit(0, 30000), 0) << box.Output(0);
    EXPECT_NE(box.Log().find("Driver exit"), std::string::npos);
    EXPECT_EQ(GtkComplaints(box.Output(0)), "");
}

// A program started in the background on a display, stopped with the test.
class Helper {
public:
    Helper(const std::string& dir, const std::string& name, const std::string& display, const std::string& cmd) {
        const std::string log = dir + "/" + name + ".log";
        child_.StartShell("env DISPLAY=" + display + " " + cmd, {{1, log}, {2, log}});
    }

private:
    testing_support::ChildProcess child_;
};

// Waits (real time) until the program's log holds text.
void WaitLogged(e2e::QuillSandbox& box, const std::string& text) {
    for (int waited = 0; waited <= 20000 && box.Log().find(text) == std::string::npos; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool Has(const std::vector<std::string>& v, const char* s) { return std::find(v.begin(), v.end(), s) != v.end(); }
using XWindow = XView::Window;

// Under a window manager with an XEmbed tray at the top of the screen: the main window at the
// centre every start; the tray icon square and as high as the tray; the progress window of an
// apply stands with the main window (transient for it, in neither the task bar nor the switcher)
// and shows its painted background from its first frame, its close mark on that background; GTK
// and GDK complain of nothing.
TEST(AppGui, UnderAWindowManagerWindowsTrayAndProgressWindowCarryTheirHints) {
    e2e::QuillSandbox box;
    Xvfb x(box.Dir("run"));
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    Helper wm(box.Dir("run"), "openbox", x.Display(), "openbox --sm-disable");
    Helper tray(box.Dir("run"), "trayer", x.Display(),
                "trayer --edge top --align right --widthtype request --height 32 --SetDockType true");
    XView view(x.Display());
    ASSERT_TRUE(view.Ok());
    // The tray has taken the screen's tray selection.
    for (int i = 0; i < 500 && !view.SelectionOwned("_NET_SYSTEM_TRAY_S0"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(view.SelectionOwned("_NET_SYSTEM_TRAY_S0")) << "no XEmbed tray";

    const std::string scenario = box.Dir("alder.ini");
    e2e::QuillSandbox::Run("printf '[Alder 104]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0001\\n' > '" + scenario + "'");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("start " + std::to_string(run + 1));
        box.Start("", "QUILL_UI=gtk QUILL_HID=sim QUILL_SIM='" + scenario + "' DISPLAY=" + x.Display(), run);
        ui::AutomationClient c;
        ASSERT_TRUE(c.Connect(box.Socket(run), 30000)) << box.Output(run);
        ASSERT_EQ(c.Command("wait Quill E2E 15000"), "ok");
        // Centred on the 1280 x 1024 screen, as the program asked, whatever the manager prefers.
        // The main window (the tray icon bears the program's title too).
        std::vector<XWindow> mains;
        for (int i = 0; i < 250; ++i) {
            mains.clear();
            for (XWindow w : view.Named("Quill E2E"))
                if (view.Size(w).cx == 1190) mains.push_back(w);
            if (mains.size() == 1 && view.Viewable(mains[0])) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(mains.size(), 1u);
        // At the program's position: the window manager's placement does not win.
        std::string windows = c.Command("windows");
        int left = 0, top = 0;
        ASSERT_EQ(std::sscanf(windows.c_str() + windows.find("\"Quill E2E\" ") + 12, "%d,%d", &left, &top), 2)
            << windows;
        EXPECT_EQ(left, (1280 - 1190) / 2);
        POINT at{-1, -1};
        for (int i = 0; i < 100 && (at.x != left || at.y != top); ++i) {
            at = view.RootPosition(mains[0]);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(at.x, left);
        EXPECT_EQ(at.y, top);
        EXPECT_EQ(view.TransientFor(mains[0]), 0u);  // the main window is listed
        EXPECT_FALSE(Has(view.NetState(mains[0]), "_NET_WM_STATE_SKIP_TASKBAR"));

        if (run == 0) {
            // The tray icon: the window the tray embedded, square and as high as the tray.
            SIZE icon{0, 0};
            for (int i = 0; i < 250 && (icon.cx < 16 || icon.cx != icon.cy); ++i) {
                for (XWindow w : view.Named("Quill E2E"))
                    if (w != mains[0]) icon = view.Size(w);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_GE(icon.cy, 24) << icon.cx << "x" << icon.cy;
            EXPECT_EQ(icon.cx, icon.cy);

            // An apply with its progress window, answered on another connection.
            WaitLogged(box, "OnCurDevChanged: Alder 104, mode=USB");
            // The channel answers when the apply is over: the window is watched meanwhile.
            auto apply = std::async(std::launch::async, [&] { return c.Command("apply 0xFF"); });
            XWindow progress = 0;
            for (int i = 0; i < 2000 && !progress; ++i) {
                for (XWindow w : view.Named("MyProgressDlg.."))
                    if (view.Viewable(w)) progress = w;
                if (!progress) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (!progress) {
                ADD_FAILURE() << "no progress window seen";
                apply.wait();
                break;
            }
            // Its first frame: the background where no black square of the close mark is.
            const SIZE size = view.Size(progress);
            const COLORREF ground = view.Pixel(progress, 3 * size.cx / 4, 10);
            const COLORREF markCorner = view.Pixel(progress, size.cx - 36, 10);
            EXPECT_EQ(view.TransientFor(progress), mains[0]);
            std::vector<std::string> state = view.NetState(progress);
            EXPECT_TRUE(Has(state, "_NET_WM_STATE_SKIP_TASKBAR"));
            EXPECT_TRUE(Has(state, "_NET_WM_STATE_SKIP_PAGER"));
            EXPECT_NE(ground, RGB(0, 0, 0));
            EXPECT_EQ(markCorner, ground);
            EXPECT_EQ(apply.get(), "ok done");
        }
        EXPECT_EQ(c.Command("quit"), "ok");
        ASSERT_EQ(box.WaitExit(run, 30000), 0) << box.Output(run);
        EXPECT_EQ(GtkComplaints(box.Output(run)), "") << "start " << run + 1;
    }
}

// Under a window manager, a box (an apply's failure, the plain "Error" box) stands with the main
// window: transient for it and in neither the task bar nor the switcher, while the main window is
// listed; from its first frame on, neither its corners nor its inside show black.
TEST(AppGui, ABoxStandsWithTheMainWindowAndShowsNoBlack) {
    e2e::QuillSandbox box;
    Xvfb x(box.Dir("run"));
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    Helper wm(box.Dir("run"), "openbox", x.Display(), "openbox --sm-disable");
    XView view(x.Display());
    ASSERT_TRUE(view.Ok());
    // Alder 104 leaves the bus in the middle of the whole-profile apply: the failure box comes up.
    const std::string scenario = box.Dir("two.ini");
    e2e::QuillSandbox::Run(
        "printf '[Birch 104S]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0002\\nProtocol=26\\nScreen=1\\n"
        "[Alder 104]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0001\\nUnplugAtPacket=3\\n' > '" +
        scenario + "'");
    box.Start("", "QUILL_UI=gtk QUILL_HID=sim QUILL_SIM='" + scenario + "' DISPLAY=" + x.Display());
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 30000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 15000"), "ok");
    WaitLogged(box, "OnInitDialog: nDevNum=2");
    ASSERT_EQ(c.Command("device Alder 104"), "ok Alder 104") << box.Log();
    // The main window's own picture before the box covers part of it.
    const std::string shot = box.Dir("main.png");
    ASSERT_EQ(c.Command("snapshot Quill E2E " + shot), "ok 1190x720");
    EXPECT_EQ(c.Command("apply 0xFF"), "error: apply failed") << box.Log();

    XWindow main = 0, msg = 0;
    for (int i = 0; i < 250 && !(main && msg && view.Viewable(msg)); ++i) {
        for (XWindow w : view.Named("Quill E2E"))
            if (view.Size(w).cx == 1190) main = w;
        for (XWindow w : view.Named("Error"))
            if (view.Viewable(w)) msg = w;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(main && msg) << c.Command("windows");
    EXPECT_EQ(view.TransientFor(msg), main);
    std::vector<std::string> state;
    for (int i = 0; i < 100 && !Has(state, "_NET_WM_STATE_SKIP_PAGER"); ++i) {
        state = view.NetState(msg);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(Has(state, "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(Has(state, "_NET_WM_STATE_SKIP_PAGER"));
    EXPECT_FALSE(Has(view.NetState(main), "_NET_WM_STATE_SKIP_TASKBAR"));

    // The corners as the server shows them.
    const ui::Bitmap under = ui::LoadBitmapFile(shot);
    ASSERT_EQ(under.Width(), 1190);
    const POINT m = view.RootPosition(main), b = view.RootPosition(msg);
    const SIZE bs = view.Size(msg);
    ASSERT_GT(bs.cx, 40);
    auto below = [&](int x, int y) {
        ui::ARGB p = under.GetPixel(x - m.x, y - m.y);
        return RGB(ui::ArgbR(p), ui::ArgbG(p), ui::ArgbB(p));
    };
    // The server draws the box a moment after it was mapped.
    const POINT inside{b.x + bs.cx / 2, b.y + 40};
    for (int i = 0; i < 100 && view.RootPixel(inside.x, inside.y) == below(inside.x, inside.y); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (POINT p : {POINT{b.x, b.y}, POINT{b.x + bs.cx - 1, b.y}, POINT{b.x, b.y + bs.cy - 1},
                    POINT{b.x + bs.cx - 1, b.y + bs.cy - 1}})
        EXPECT_NE(view.RootPixel(p.x, p.y), RGB(0, 0, 0)) << p.x - b.x << "," << p.y - b.y;
    EXPECT_NE(view.RootPixel(inside.x, inside.y), RGB(0, 0, 0));
    EXPECT_NE(view.RootPixel(inside.x, inside.y), below(inside.x, inside.y));  // the box's own picture

    EXPECT_EQ(c.Command("key 13"), "ok");
    EXPECT_EQ(c.Command("quit"), "ok");
    ASSERT_EQ(box.WaitExit(0, 30000), 0) << box.Output(0);
    EXPECT_EQ(GtkComplaints(box.Output(0)), "");
}

// The key page's export asks through the desktop's file chooser (GTK's, owner-modal): the
// program goes on serving its channel meanwhile and refuses a device switch while the question is
// up; the name typed gets the default extension and the profile is written. An import's chooser
// left open at the exit is closed as a cancel and the program ends normally.
TEST(AppGui, TheProfileFilesAskThroughTheDesktopsFileChooser) {
    e2e::QuillSandbox box;
    Xvfb x(box.Dir("run"));
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    const std::string scenario = box.Dir("alder.ini");
    e2e::QuillSandbox::Run("printf '[Alder 104]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0001\\n' > '" + scenario + "'");
    box.Start(
        "", "QUILL_UI=gtk QUILL_HID=sim GSETTINGS_BACKEND=memory QUILL_SIM='" + scenario + "' DISPLAY=" + x.Display());
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 30000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 15000"), "ok");
    WaitLogged(box, "OnCurDevChanged: Alder 104, mode=USB");
    const std::string xdo = "DISPLAY=" + x.Display() + " timeout 20 xdotool ";
    // The profile buttons stand in a row above the profile list (218 px wide, its top at 125 of
    // the page, the page at 66, 70 of the main window), 26 px apart from the right: export is the
    // fifth, import the fourth; each 18 px square.
    constexpr int kExportX = 66 + 218 - 8 - 18 - 4 * 26 + 9, kImportX = kExportX + 26, kRowY = 70 + 125 - 26 + 9;
    ASSERT_EQ(c.Command("click Quill E2E " + std::to_string(kExportX) + " " + std::to_string(kRowY)), "ok");
    const std::string chooser = box.Dir("chooser");
    e2e::QuillSandbox::Run(xdo + "search --sync --name '^Save As$' | head -1 >'" + chooser + "'");
    const std::string id = base::ReadFileText(chooser).value_or("");
    ASSERT_FALSE(id.empty()) << "no file chooser";
    EXPECT_NE(c.Command("windows").find("ok "), std::string::npos);
    EXPECT_EQ(c.Command("device Alder 104"), "error: a modal box is open");
    const std::string out = box.Dir("mine");
    e2e::QuillSandbox::Run(xdo + "windowfocus --sync " + id.substr(0, id.size() - 1) + " key ctrl+a type '" + out +
                           "'");
    e2e::QuillSandbox::Run(xdo + "key Return");
    for (int i = 0; i < 500 && base::FileSize(out + ".kvx") != 13308; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(base::FileSize(out + ".kvx"), 13308);
    EXPECT_EQ(c.Command("device Alder 104"), "ok Alder 104");

    ASSERT_EQ(c.Command("click Quill E2E " + std::to_string(kImportX) + " " + std::to_string(kRowY)), "ok");
    e2e::QuillSandbox::Run(xdo + "search --sync --name '^Open$' >/dev/null");
    EXPECT_EQ(c.Command("quit"), "ok");
    ASSERT_EQ(box.WaitExit(0, 30000), 0) << box.Output(0);
    EXPECT_NE(box.Log().find("Driver exit"), std::string::npos);
    EXPECT_EQ(GtkComplaints(box.Output(0)), "");
}

}  // namespace
