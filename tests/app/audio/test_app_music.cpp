// Music lighting end to end: the real program with a simulated Alder 104 and Elm 104R against a
// 48-kHz float null sink of a PulseAudio server of the test's own. The switch on the music page goes
// on by automation; while a tone plays the keyboards take a real-time frame every cycle and the
// page's picture lights; silence (the sink muted) thins the frames out; a change of the default
// output is followed; the switch off gives the current keyboard its own lighting back.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include "../quill_process.h"
#include "platform/ui/automation.h"
#include "platform/ui/bitmap.h"
#include "tests/support/pulse_server.h"

namespace {

using testing_support::RunTool;
using testing_support::SpawnTool;

// The counts of a `sim stats` answer by command code (a combo's first part only).
std::map<int, int> Counts(const std::string& answer) {
    std::map<int, int> out;
    std::istringstream in(answer);
    std::string word;
    while (in >> word) {
        unsigned code = 0;
        int n = 0;
        if (std::sscanf(word.c_str(), "0x%x=%d", &code, &n) == 2) out[(int)code] = n;
    }
    return out;
}

// A `settings` answer's value of key (" key=x,y"), or false.
bool PointOf(const std::string& settings, const std::string& key, int* x, int* y, bool* star = nullptr) {
    const size_t at = settings.find(" " + key);
    if (at == std::string::npos) return false;
    const char* p = settings.c_str() + at + 1 + key.size();
    int used = 0;
    if (std::sscanf(p, "%d,%d%n", x, y, &used) != 2) return false;
    if (star) *star = p[used] == '*';
    return true;
}

// Pixels of strong colour inside the rectangle (lit keys; the key faces are grey).
int ColouredPixels(const ui::Bitmap& b, int l, int t, int r, int bottom) {
    int n = 0;
    for (int y = t; y < std::min(bottom, b.Height()); y += 2)
        for (int x = l; x < std::min(r, b.Width()); x += 2) {
            const ui::ARGB p = b.GetPixel(x, y);
            const int cr = (p >> 16) & 255, cg = (p >> 8) & 255, cb = p & 255;
            if (std::max({cr, cg, cb}) - std::min({cr, cg, cb}) > 80) ++n;
        }
    return n;
}

class MusicE2E : public testing_support::PulseServerTest {
protected:
    void SetUp() override {
        PulseServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!testing_support::OnPath("pacat")) GTEST_SKIP() << "pacat is not installed";
        for (const char* name : {"quill_a", "quill_b"})
            ASSERT_EQ(RunTool({"pactl", "load-module", "module-null-sink", std::string("sink_name=") + name,
                               "rate=48000", "format=float32le", "channels=2"}),
                      0);
        ASSERT_EQ(RunTool({"pactl", "set-default-sink", "quill_a"}), 0);
        // Two minutes of a 984.375 Hz tone, stereo float.
        tone_ = root_ + "/tone.raw";
        FILE* f = std::fopen(tone_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 48000 * 120; ++i) {
            const float v = 0.8f * (float)std::sin(2 * 3.14159265358979 * 984.375 * i / 48000.0);
            const float frame[2] = {v, v};
            std::fwrite(frame, sizeof frame, 1, f);
        }
        std::fclose(f);
    }
    void TearDown() override {
        for (pid_t p : players_) {
            kill(p, SIGTERM);
            int st = 0;
            waitpid(p, &st, 0);
        }
        PulseServerTest::TearDown();
    }
    void Play(const std::string& sink) {
        players_.push_back(SpawnTool(
            {"pacat", "--raw", "--format=float32le", "--rate=48000", "--channels=2", "--device=" + sink, tone_}));
    }
    // The real-time frames a keyboard took: Alder 104's command 0x08, Elm 104R's 0x88 stream.
    int Frames(ui::AutomationClient& c, const std::string& name) {
        const std::map<int, int> n = Counts(c.Command("sim stats " + name));
        int sum = 0;
        for (int code : {0x08, 0x88})
            if (auto it = n.find(code); it != n.end()) sum += it->second;
        return sum;
    }
    // Frames taken over the next ms milliseconds.
    int FramesOver(ui::AutomationClient& c, const std::string& name, int ms) {
        const int before = Frames(c, name);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return Frames(c, name) - before;
    }

    std::string tone_;
    std::vector<pid_t> players_;
};

TEST_F(MusicE2E, FramesFollowWhatPlaysSilenceThinsThemAndOffGivesTheKeyboardItsLightingBack) {
    Play("quill_a");
    e2e::QuillSandbox box;
    const std::string scenario = box.Dir("music.ini");
    e2e::QuillSandbox::Run(
        "printf '[Alder 104]\\nFamily=tarn_kb\\nVID=0x1209\\nPID=0x0001\\n\\n"
        "[Elm 104R]\\nFamily=moss\\nVID=0x1209\\nPID=0x0006\\nVersion=0x0100\\n"
        "Code=0x45,0x4C,0x4D,0x00,0x00,0x01\\nPower=90,0x00\\nLightBarMusicCmd=1\\n' > '" +
        scenario + "'");
    box.Start("", "QUILL_UI=headless QUILL_HID=sim QUILL_SIM='" + scenario + "' PULSE_SERVER='unix:" + socket_ + "'");
    ui::AutomationClient c;
    ASSERT_TRUE(c.Connect(box.Socket(0), 20000)) << box.Output(0);
    ASSERT_EQ(c.Command("wait Quill E2E 10000"), "ok");
    // The receiver's keyboard comes last and becomes current; then Alder 104 is chosen.
    for (int waited = 0; waited < 20000 && box.Log().find("OnCurDevChanged: Elm 104R") == std::string::npos;
         waited += 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(box.Log().find("OnCurDevChanged: Elm 104R"), std::string::npos) << box.Log();
    ASSERT_EQ(c.Command("device Alder 104"), "ok Alder 104");
    // The keyboard takes its profile first, so that it holds a lighting block of its own.
    ASSERT_EQ(c.Command("apply 0xFF"), "ok done") << box.Log();
    std::string settings = c.Command("settings");
    int x = 0, y = 0;
    ASSERT_TRUE(PointOf(settings, "5@", &x, &y)) << settings;  // the music page's navigation button
    ASSERT_EQ(c.Command("click Quill E2E " + std::to_string(x) + " " + std::to_string(y)), "ok");
    settings = c.Command("settings");
    ASSERT_NE(settings.find("shown=music"), std::string::npos) << settings;
    bool on = true;
    ASSERT_TRUE(PointOf(settings, "music=", &x, &y, &on)) << settings;
    EXPECT_FALSE(on);
    EXPECT_EQ(FramesOver(c, "Alder 104", 600), 0) << "no frames while music lighting is off";

    // On: after the thread's start every 20-ms cycle sends a frame to both keyboards.
    ASSERT_EQ(c.Command("click Quill E2E " + std::to_string(x) + " " + std::to_string(y)), "ok");
    ASSERT_TRUE(PointOf(c.Command("settings"), "music=", &x, &y, &on));
    EXPECT_TRUE(on);
    int alder = 0;
    for (int waited = 0; waited < 15000 && alder == 0; waited += 250) alder = FramesOver(c, "Alder 104", 250);
    ASSERT_GT(alder, 0) << box.Log();
    // A wired frame takes the keyboard a few paced reports, so a cycle lasts longer than 20 ms.
    const int loudAlder = FramesOver(c, "Alder 104", 3000), loudElm = FramesOver(c, "Elm 104R", 3000);
    EXPECT_GT(loudAlder, 8) << "a frame in every cycle";
    EXPECT_GT(loudElm, 8);
    EXPECT_NE(box.Log().find("szDevID= quill_a"), std::string::npos) << box.Log();
    // The page's picture shows the music's colours.
    const std::string shot = box.Dir("music.png");
    int lit = 0;
    for (int waited = 0; waited < 10000 && lit <= 500; waited += 250) {
        ASSERT_EQ(c.Command("snapshot Quill E2E " + shot), "ok 1190x720");
        lit = ColouredPixels(ui::LoadBitmapFile(shot), 66 + 200, 70 + 30, 1180, 70 + 440);
        if (lit <= 500) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_GT(lit, 500);

    // Silence: after 100 silent cycles only one cycle in 31 sends (its dark frame).
    ASSERT_EQ(RunTool({"pactl", "set-sink-mute", "quill_a", "1"}), 0);
    int window = loudAlder;
    for (int waited = 0; waited < 30000 && window > loudAlder / 6; waited += 1000)
        window = FramesOver(c, "Alder 104", 1000) * 3;
    const int quiet = FramesOver(c, "Alder 104", 3000);
    EXPECT_LT(quiet, loudAlder / 4) << "silent " << quiet << " against " << loudAlder;
    ASSERT_EQ(RunTool({"pactl", "set-sink-mute", "quill_a", "0"}), 0);

    // Another default output: the capture follows it and the frames follow what plays there.
    ASSERT_EQ(RunTool({"pactl", "set-default-sink", "quill_b"}), 0);
    Play("quill_b");
    bool followed = false;
    for (int waited = 0; waited < 10000 && !followed; waited += 100) {
        followed = box.Log().find("szDevID= quill_b") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(followed) << box.Log();
    EXPECT_NE(box.Log().find("Audio device changed, Re StartRec"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_GT(FramesOver(c, "Alder 104", 3000), 8) << box.Log();

    // Off: the frames stop and the current keyboard's lighting block is written back.
    const int ledBefore = Counts(c.Command("sim stats Alder 104"))[0x04];
    ASSERT_EQ(c.Command("click Quill E2E " + std::to_string(x) + " " + std::to_string(y)), "ok");
    ASSERT_TRUE(PointOf(c.Command("settings"), "music=", &x, &y, &on));
    EXPECT_FALSE(on);
    int led = ledBefore;
    for (int waited = 0; waited < 5000 && led == ledBefore; waited += 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        led = Counts(c.Command("sim stats Alder 104"))[0x04];
    }
    EXPECT_EQ(led, ledBefore + 1) << c.Command("sim stats Alder 104") << "\n" << box.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(FramesOver(c, "Alder 104", 1000), 0);

    EXPECT_EQ(c.Command("quit"), "ok");
    EXPECT_EQ(box.WaitExit(0, 20000), 0) << box.Output(0);
    EXPECT_NE(box.Log().find("Music_Theard Exit"), std::string::npos) << box.Log();
}

}  // namespace
