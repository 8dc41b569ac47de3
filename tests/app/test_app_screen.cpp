// The screen page as a user meets it, headless, with the simulated Birch 104S: an animation
// imported through the picker, sent to the keyboard, exported as a GIF that another tool reads,
// and still there after a restart.
#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/ui/automation.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/image_encode.h"
#include "quill_process.h"

namespace {

// A tool's standard output.
std::string Output(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::array<char, 256> buf{};
    while (fgets(buf.data(), (int)buf.size(), p)) out += buf.data();
    pclose(p);
    return out;
}

// Polls the command until its answer holds want (or 10 s passed); the last answer.
std::string Until(ui::AutomationClient& c, const std::string& cmd, const std::string& want) {
    std::string a = c.Command(cmd);
    for (int waited = 0; waited < 10000 && a.find(want) == std::string::npos; waited += 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        a = c.Command(cmd);
    }
    return a;
}

// Where the page's controls are in the main window: the page stands at (66, 70).
constexpr int kImportX = 66 + 818 + 60, kImportY = 70 + 80 + 13;
constexpr int kSendX = 66 + 20 + 60, kSendY = 70 + 580 + 13;
constexpr int kExportX = 66 + 773 + 9, kExportY = 70 + 402 + 9;

// From the main window's device strip to the keyboard's screen page.
void OpenScreenPage(ui::AutomationClient& c) {
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    std::string settings = Until(c, "settings", " 12@");
    const size_t at = settings.find(" 12@");
    ASSERT_NE(at, std::string::npos) << settings;
    const std::string xy = settings.substr(at + 4, settings.find(' ', at + 4) - at - 4);
    ASSERT_EQ(c.Command("click Quill E2E " + xy.substr(0, xy.find(',')) + " " + xy.substr(xy.find(',') + 1)), "ok");
    EXPECT_NE(Until(c, "settings", "shown=screen").find("shown=screen"), std::string::npos);
}

// The page's frames exported to path, as identify reads them (one line per frame).
std::string ExportedFrames(ui::AutomationClient& c, const std::string& path) {
    EXPECT_EQ(c.Command("filedialog " + path), "ok");
    EXPECT_EQ(c.Command("click Quill E2E " + std::to_string(kExportX) + " " + std::to_string(kExportY)), "ok");
    for (int waited = 0; waited < 5000 && !base::FileExists(path); waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Output("identify -format '%T %w %h\\n' '" + path + "'");
}

TEST(AppE2E, TheScreenPageImportsSendsAndExportsAnAnimation) {
    e2e::QuillSandbox box;
    const std::string scenario = box.Dir("birch.ini");
    e2e::QuillSandbox::Run(
        "printf '[Birch 104S]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0002\\nProtocol=26\\nScreen=1\\n' > '" + scenario +
        "'");
    std::vector<ui::Bitmap> frames;
    for (int i = 0; i < 6; ++i) frames.emplace_back(300, 200, ui::MakeArgb(255, (BYTE)(i * 40), 80, 200));
    const std::string gif = box.Dir("anim.gif"), out = box.Dir("out.gif");
    ASSERT_TRUE(ui::SaveGif(frames, 0, {12}, gif));

    box.Start("", "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "'");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    OpenScreenPage(c);
    if (HasFatalFailure()) return;

    // Import: the file question answered, the picker's OK taken as it stands.
    ASSERT_EQ(c.Command("filedialog " + gif), "ok");
    ASSERT_EQ(c.Command("click Quill E2E " + std::to_string(kImportX) + " " + std::to_string(kImportY)), "ok");
    ASSERT_EQ(c.Command("wait QuillMsgTopWindow 5000"), "ok");
    ASSERT_EQ(c.Command("click QuillMsgTopWindow 235 627"), "ok");
    const std::string folder = box.Dir("data") + "/Quill/Birch 104S/";
    for (int waited = 0; waited < 5000 && !base::FileExists(folder + "screen_img5.png"); waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(base::FileExists(folder + "screen_img5.png"));
    EXPECT_FALSE(base::FileExists(folder + "screen_img6.png"));

    // Send: the pages reach the keyboard's screen memory.
    const std::string before = c.Command("sim stats Birch 104S");
    ASSERT_EQ(c.Command("click Quill E2E " + std::to_string(kSendX) + " " + std::to_string(kSendY)), "ok");
    const std::string after = Until(c, "sim stats Birch 104S", "0x0D=2");
    EXPECT_NE(after.find("0x0C="), std::string::npos) << after;
    EXPECT_NE(after.substr(after.find("mem=")), before.substr(before.find("mem="))) << after;
    for (int waited = 0; waited < 5000 && c.Command("wait QuillMsgTopWindow 1").rfind("ok", 0) == 0; waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // Export: six frames of the screen's size at the import's delay (120 ms: 12 hundredths).
    const std::string six = "12 160 80\n12 160 80\n12 160 80\n12 160 80\n12 160 80\n12 160 80\n";
    EXPECT_EQ(ExportedFrames(c, out), six);
    EXPECT_EQ(c.Command("quit"), "ok");
    ASSERT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);

    // The next start shows the same six frames at their delay, not the default animation (eight
    // frames at 10 hundredths).
    box.Start("", "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "'", 1);
    ui::AutomationClient again;
    ASSERT_TRUE(again.Connect(box.Socket(1), 20000)) << box.Output(1);
    OpenScreenPage(again);
    if (HasFatalFailure()) return;
    EXPECT_EQ(ExportedFrames(again, box.Dir("again.gif")), six);
    EXPECT_EQ(again.Command("quit"), "ok");
    ASSERT_EQ(box.WaitExit(1, 20000), 0) << box.Output(1);
}

}  // namespace
