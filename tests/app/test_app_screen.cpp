// The screen page as a user meets it, headless, with the simulated Birch 104S: an animation
// imported through the picker, sent to the keyboard, exported as a GIF that another tool reads,
// and still there after a restart. And every export the keyboard's pages offer (the screen's GIF
// and PNG, the key page's profile, the macro page's macro) into a place that cannot take it.
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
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

// Every file of the folder and below, by path, with its bytes.
std::map<std::string, std::string> Files(const std::string& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file()) out[e.path().string()] = base::ReadFileText(e.path().string()).value_or("?");
    return out;
}

// Clicks the navigation button of that page type (1 keys, 2 macros, 12 screen) and waits for the
// page.
void Navigate(ui::AutomationClient& c, int type, const std::string& shown) {
    const std::string settings = c.Command("settings");
    const size_t at = settings.find(" " + std::to_string(type) + "@");
    ASSERT_NE(at, std::string::npos) << settings;
    const size_t from = at + std::to_string(type).size() + 2;
    std::string xy = settings.substr(from, settings.find(' ', from) - from);
    if (!xy.empty() && xy.back() == '*') xy.pop_back();
    ASSERT_EQ(c.Command("click Quill E2E " + xy.substr(0, xy.find(',')) + " " + xy.substr(xy.find(',') + 1)), "ok");
    EXPECT_NE(Until(c, "settings", "shown=" + shown).find("shown=" + shown), std::string::npos);
}

// The key page's profile buttons (export fourth from the right), the macro library's buttons (new
// first, export last) and its first row.
std::string At(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }
const std::string kProfileExport = At(66 + 218 - 8 - 18 - 4 * 26 + 9, 70 + 99 + 9);
const std::string kMacroNew = At(66 + 192 + 9, 70 + 46 + 9), kMacroExport = At(66 + 192 - 5 * 26 + 9, 70 + 46 + 9);
const std::string kMacroRow0 = At(120, 70 + 70 + 14);

// Each export into a system folder no one may write in (/sys, also closed to root), a folder that
// is missing and a path through a regular file: the failure box each time (the screen's in the
// user's language, German here), no file anywhere, and the program's stores and frames as they
// were.
TEST(AppE2E, EveryExportThatCannotBeWrittenSaysSoAndLeavesNothing) {
    e2e::QuillSandbox box;
    const std::string scenario = box.Dir("birch.ini");
    e2e::QuillSandbox::Run(
        "printf '[Birch 104S]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0002\\nProtocol=26\\nScreen=1\\n' > '" + scenario +
        "' && mkdir -p '" + box.Dir("data/Quill") + "' && printf '[OPT]\\nLangIndex=1\\n' > '" +
        box.Dir("data/Quill/lang.ini") + "' && printf x > '" + box.Dir("plain") + "'");
    const std::string still = box.Dir("still.png");
    ASSERT_TRUE(ui::SavePng(ui::Bitmap(160, 80, 0xFF40A0FF), still));
    const std::string screenFailed =
        "Die Datei konnte nicht geschrieben werden: es wurde nichts exportiert.";  // de: tc_screen_export_failed
    box.Start("", "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "'");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    ASSERT_NE(Until(c, "settings", "shown=keys").find("shown=keys"), std::string::npos);
    OpenScreenPage(c);
    if (HasFatalFailure()) return;
    // The page's frames: an animation, then a still picture, each through the picker.
    const std::string data = box.Dir("data"), frames = data + "/Quill/Birch 104S/";
    auto import = [&](const std::string& picture, bool second) {
        ASSERT_EQ(c.Command("filedialog " + picture), "ok");
        ASSERT_EQ(c.Command("click Quill E2E " + std::to_string(kImportX) + " " + std::to_string(kImportY)), "ok");
        ASSERT_EQ(c.Command("wait QuillMsgTopWindow 5000"), "ok");
        ASSERT_EQ(c.Command("click QuillMsgTopWindow 235 627"), "ok");
        for (int waited = 0; waited < 5000 && base::FileExists(frames + "screen_img1.png") != second; waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(base::FileExists(frames + "screen_img1.png"), second);
    };
    const std::string anim = box.Dir("anim.gif");
    ASSERT_TRUE(ui::SaveGif({ui::Bitmap(160, 80, 0xFF2040FF), ui::Bitmap(160, 80, 0xFFFF4020)}, 0, {12}, anim));
    import(anim, true);
    if (HasFatalFailure()) return;
    std::map<std::string, std::string> stores = Files(data);
    ASSERT_FALSE(stores.empty());

    // Runs the export with each bad place as the answer to its file question.
    auto each = [&](const std::string& what, const std::string& button, const std::string& ext,
                    const std::string& want) {
        struct Place {
            const char* why;
            std::string path;
        } places[] = {{"an unwritable folder", "/sys/quill-export" + ext},
                      {"a missing folder", box.Dir("missing/out" + ext)},
                      {"a path through a file", box.Dir("plain/out" + ext)}};
        for (const Place& p : places) {
            SCOPED_TRACE(what + " into " + p.why);
            ASSERT_EQ(c.Command("filedialog " + p.path), "ok");
            ASSERT_EQ(c.Command("click Quill E2E " + button), "ok");
            const std::string said = Until(c, "box", "ok ");
            EXPECT_EQ(said.substr(0, 3 + want.size()), "ok " + want) << box.Log();
            ASSERT_EQ(c.Command("key 13"), "ok");
            EXPECT_EQ(Until(c, "box", "error"), "error: no box");
            EXPECT_FALSE(base::FileExists(p.path));
        }
    };

    each("the screen's animation", At(kExportX, kExportY), ".gif", screenFailed);
    Navigate(c, 1, "keys");
    if (HasFatalFailure()) return;
    each("the key page's profile", kProfileExport, ".kvx", "Create profile failed.");
    Navigate(c, 2, "macro");
    if (HasFatalFailure()) return;
    ASSERT_EQ(c.Command("click Quill E2E " + kMacroNew), "ok");
    std::string menu;  // the new button's menu: the visible window without a title
    for (int waited = 0; waited < 5000 && menu.empty(); waited += 50) {
        std::istringstream items(c.Command("windows").substr(3));
        for (std::string w; std::getline(items, w, ';');)
            if (w.find(" \"\" ") != std::string::npos && w.find(" visible") != std::string::npos)
                menu = w.substr(w.find('#'), w.find(' ', w.find('#')) - w.find('#'));
        if (menu.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(menu.empty()) << c.Command("windows");
    ASSERT_EQ(c.Command("click " + menu + " 80 13"), "ok");
    ASSERT_EQ(c.Command("wait QuillMsgTopWindow 5000"), "ok") << menu << " in " << c.Command("windows");
    ASSERT_EQ(c.Command("text kept"), "ok");
    ASSERT_EQ(c.Command("key 13"), "ok");
    ASSERT_EQ(Until(c, "box", "error"), "error: no box");
    ASSERT_EQ(c.Command("click Quill E2E " + kMacroRow0), "ok");
    each("the macro", kMacroExport, ".mcr", "Export failed, error=");
    EXPECT_EQ(Files(data), stores) << "the stores and frames are as they were";

    // One frame makes the export a PNG.
    Navigate(c, 12, "screen");
    if (HasFatalFailure()) return;
    import(still, false);
    if (HasFatalFailure()) return;
    stores = Files(data);
    each("the screen's picture", At(kExportX, kExportY), ".png", screenFailed);
    EXPECT_EQ(Files(data), stores) << "the stores and frames are as they were";
    for (const auto& e : std::filesystem::directory_iterator(box.Dir("")))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path() << " left behind";
    EXPECT_EQ(c.Command("quit"), "ok");
    ASSERT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
}

}  // namespace
