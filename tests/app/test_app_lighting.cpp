// The keyboard lighting page as a user meets it, headless, on a simulated Alder 104: an effect
// chosen in the list previews on the picture and, with ApplyNow on, reaches the keyboard at once;
// with ApplyNow off nothing goes out until the save button.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "platform/ui/automation.h"
#include "platform/ui/bitmap.h"
#include "quill_process.h"

namespace {

// The page's origin in the main window (NaviW, the page rectangle's top) and its list's rows.
constexpr int kPageX = 66, kPageY = 70, kListTop = 30, kItemH = 28;

std::string Stats(ui::AutomationClient& c) { return c.Command("sim stats Alder 104"); }

// Waits until the keyboard's answer differs from before (the apply worker writes in the background).
std::string ChangedStats(ui::AutomationClient& c, const std::string& before, int timeoutMs = 10000) {
    std::string now = Stats(c);
    for (int waited = 0; now == before && waited < timeoutMs; waited += 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        now = Stats(c);
    }
    return now;
}

// The centre of the navigation button of a page type in a `settings` answer, or none.
bool NaviAt(const std::string& settings, int type, int* x, int* y) {
    const std::string key = " " + std::to_string(type) + "@";
    const size_t at = settings.find(key);
    if (at == std::string::npos) return false;
    return std::sscanf(settings.c_str() + at + key.size(), "%d,%d", x, y) == 2;
}

// Pixels of strong colour inside the rectangle (lit keys; the key faces are grey).
int ColouredPixels(const ui::Bitmap& b, int l, int t, int r, int bottom) {
    int n = 0;
    for (int y = t; y < bottom; y += 2)
        for (int x = l; x < r; x += 2) {
            const ui::ARGB p = b.GetPixel(x, y);
            const int cr = (p >> 16) & 255, cg = (p >> 8) & 255, cb = p & 255;
            if (std::max({cr, cg, cb}) - std::min({cr, cg, cb}) > 80) ++n;
        }
    return n;
}

void ChooseAnEffect(bool applyNow) {
    e2e::QuillSandbox box;
    e2e::QuillSandbox::Run("sed -i 's/^ApplyNow=.*/ApplyNow=" + std::string(applyNow ? "1" : "0") + "/' '" +
                           box.Dir("app") + "/Cfg.ini'");
    const std::string scenario = box.Dir("alder.ini");
    e2e::QuillSandbox::Run("printf '[Alder 104]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0001\\n' > '" + scenario + "'");
    box.Start("", "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "'");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    ASSERT_EQ(c.Command("device Alder 104"), "ok Alder 104");
    int x = 0, y = 0;
    const std::string settings = c.Command("settings");
    ASSERT_TRUE(NaviAt(settings, 4, &x, &y)) << settings;
    ASSERT_EQ(c.Command("click Quill E2E " + std::to_string(x) + " " + std::to_string(y)), "ok");
    ASSERT_NE(c.Command("settings").find("shown=lighting"), std::string::npos);

    // Effect 6 of the list, the colour cycle, lights every key of the picture.
    const std::string before = Stats(c);
    const int row = kPageY + kListTop + 6 * kItemH + kItemH / 2;
    ASSERT_EQ(c.Command("click Quill E2E 150 " + std::to_string(row)), "ok");
    // The picture repaints with its first step; under load the paint may come a little later.
    const std::string shot = box.Dir("lit.png");
    int lit = 0;
    for (int waited = 0; waited < 15000 && lit <= 2000; waited += 200) {
        ASSERT_EQ(c.Command("snapshot Quill E2E " + shot), "ok 1190x720");
        lit = ColouredPixels(ui::LoadBitmapFile(shot), kPageX + 230, kPageY + 80, 1180, kPageY + 360);
        if (lit <= 2000) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_GT(lit, 2000);

    if (applyNow) {
        const std::string after = ChangedStats(c, before);
        EXPECT_NE(after, before) << "the effect reaches the keyboard at once";
    } else {
        // A request the click made would be queued by now.
        ASSERT_TRUE(e2e::WaitAppliesDone(c));
        EXPECT_EQ(Stats(c), before) << "nothing goes out before the save";
        // The save button, with its progress window.
        const int sx = kPageX + 1060 + 9, sy = kPageY + 431 + 9;
        ASSERT_EQ(c.Command("click Quill E2E " + std::to_string(sx) + " " + std::to_string(sy)), "ok");
        EXPECT_NE(ChangedStats(c, before), before) << box.Log();
    }
    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
}

TEST(AppLighting, AnEffectReachesTheKeyboardAtOnceWithApplyNow) { ChooseAnEffect(true); }

TEST(AppLighting, WithoutApplyNowTheSaveButtonSendsTheEffect) { ChooseAnEffect(false); }

}  // namespace
