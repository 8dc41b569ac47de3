// The GTK presenter on its own Xvfb: the main window appears on the X server and saves a picture.
#include "platform/ui/automation.h"
#include "platform/ui/bitmap.h"
#include "../quill_process.h"

namespace {

// An Xvfb of the test's own on a free display number, stopped with the test.
class Xvfb {
public:
    explicit Xvfb(const std::string& dir) : dir_(dir) {
        e2e::QuillSandbox::Run("(Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>'" + dir + "/display' "
                               ">'" + dir + "/xvfb.log' 2>&1 & echo $! >'" + dir + "/xvfb.pid') ");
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
    // Centred on the 1280-wide screen: (1280 - 1100) / 2.
    EXPECT_NE(windows.find("\"Quill E2E\" 90,"), std::string::npos) << windows;
    std::string shot = box.Dir("gui.png");
    EXPECT_EQ(c.Command("snapshot Quill E2E " + shot), "ok 1100x720");
    ui::Bitmap b = ui::LoadBitmapFile(shot);
    ASSERT_EQ(b.Width(), 1100);
    EXPECT_GT(base::FileSize(shot), 1000);
    // The header band is darker than the page.
    EXPECT_LT(ui::ArgbR(b.GetPixel(500, 30)), ui::ArgbR(b.GetPixel(500, 400)));
    EXPECT_EQ(c.Command("click Quill E2E 1062 24"), "ok");  // the exit mark
    EXPECT_EQ(box.WaitExit(0, 30000), 0) << box.Output(0);
    EXPECT_NE(box.Log().find("Driver exit"), std::string::npos);
}

}  // namespace
