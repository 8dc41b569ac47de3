// The GTK presenter on its own Xvfb: the main window appears on the X server and saves a picture.
#include <cstdio>

#include "../quill_process.h"
#include "platform/ui/automation.h"
#include "platform/ui/bitmap.h"

namespace {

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

// An Xvfb of the test's own on a free display number, stopped with the test.
class Xvfb {
public:
    explicit Xvfb(const std::string& dir) : dir_(dir) {
        e2e::QuillSandbox::Run("(Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>'" + dir +
                               "/display' "
                               ">'" +
                               dir + "/xvfb.log' 2>&1 & echo $! >'" + dir + "/xvfb.pid') ");
        for (int i = 0; i < 500 && display_.empty(); ++i) {
            auto t = base::ReadFileText(dir + "/display");
            if (t && !t->empty() && t->back() == '\n') display_ = ":" + t->substr(0, t->size() - 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Xvfb() {
        if (auto pid = base::ReadFileText(dir_ + "/xvfb.pid")) std::system(("kill " + *pid).c_str());
    }
    const std::string& Display() const { return display_; }

private:
    std::string dir_;
    std::string display_;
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
}

}  // namespace
