// The kit gallery on the GTK presenter and its own Xvfb: what the X server shows is the picture the
// gallery composes of itself (--snapshot). Every top-level window is read back by its id (the
// pop-ups have a 32-bit visual, which a dump of the root window shows empty without a compositor;
// x_screen.cpp).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/files.h"
#include "platform/ui/bitmap.h"
#include "tests/platform/ui/gtk/xvfb_fixture.h"
#include "tests/support/child_process.h"
#include "tests/tools/gallery/x_screen.h"

namespace {

// The gallery window's place (tools/gallery) on the 1920 x 1440 screen.
constexpr int kLeft = 10, kTop = 10;

int Distance(ui::ARGB a, ui::ARGB b) {
    return std::max({std::abs(ui::ArgbR(a) - ui::ArgbR(b)), std::abs(ui::ArgbG(a) - ui::ArgbG(b)),
                     std::abs(ui::ArgbB(a) - ui::ArgbB(b))});
}

class GalleryGui : public XvfbGtkTest {
protected:
    // The gallery runs as its own process: this test needs no window layer of its own.
    void SetUp() override { ASSERT_FALSE(display_.empty()) << "Xvfb did not start"; }
    // The gallery ends as a session's end asks it, and well: a sanitizer's report fails the test.
    void TearDown() override {
        if (!gallery_.Started()) return;
        gallery_.Signal(SIGTERM);
        EXPECT_EQ(gallery_.Wait(30000), 0) << base::ReadFileText(dir_.path() + "/err").value_or("");
    }
    testing_support::TempDir dir_;
    testing_support::ChildProcess gallery_;
};

TEST_F(GalleryGui, TheScreenShowsTheGallerysOwnPicture) {
    const std::string d = dir_.path(), shot = d + "/gallery.png";
    ASSERT_TRUE(gallery_.StartShell("env QUILL_UI=gtk '" QUILL_GALLERY_EXE "' --snapshot '" + shot + "'",
                                    {{1, d + "/out"}, {2, d + "/err"}}));
    // The path is printed once the picture is written.
    for (int i = 0; i < 1500; ++i) {
        auto out = base::ReadFileText(d + "/out");
        if (out && out->find(shot) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const ui::Bitmap want = ui::LoadBitmapFile(shot);
    ASSERT_EQ(want.Width(), 1240) << base::ReadFileText(d + "/err").value_or("");
    ASSERT_EQ(want.Height(), 1180);

    // The server maps and draws a moment after the gallery painted: read until the two agree.
    XScreen screen;
    int off = 0, worst = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        ASSERT_TRUE(screen.Read(display_));
        off = worst = 0;
        for (int y = 0; y < want.Height(); ++y)
            for (int x = 0; x < want.Width(); ++x) {
                const int dist = Distance(screen.At(kLeft + x, kTop + y), want.GetPixel(x, y));
                worst = std::max(worst, dist);
                if (dist > 3) ++off;  // beyond the rounding of alpha and anti-aliasing
            }
        if (off <= 60) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (const char* keep = std::getenv("QUILL_GALLERY_SCREEN")) {
        ui::Bitmap b(screen.w, screen.h);
        for (int y = 0; y < screen.h; ++y)
            for (int x = 0; x < screen.w; ++x) b.SetPixel(x, y, screen.px[(size_t)y * screen.w + x]);
        ui::SavePng(b, keep);
    }
    RecordProperty("pixels_off", off);
    // The gallery, its menu and submenu, the tips window, the notice and four message boxes.
    EXPECT_GE(screen.windows, 9);
    // Only the edits' blinking carets may differ.
    EXPECT_LE(off, 60) << "worst channel difference " << worst;
    // Outside the gallery the bare screen.
    EXPECT_EQ(screen.At(5, 5), ui::MakeArgb(255, 0, 0, 0));
}

}  // namespace
