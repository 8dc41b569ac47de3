// The music capture against a real sound server: two 48-kHz float null sinks, each playing its own
// tone with pacat, the first made the default; the mute switch and a change of the default sink,
// all with pactl. Which tone the levels follow tells which sink the capture records. (The server
// moves the streams of the old default sink to the new one, so there both tones play: each at half
// scale, their sum stays in range.)
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "pages/music/audio_client.h"
#include "platform/audio/loopback.h"
#include "tests/support/log_capture.h"
#include "tests/support/pulse_server.h"

namespace {

using testing_support::RunTool;
using testing_support::SpawnTool;

struct Levels {
    std::mutex mu;
    std::vector<int32_t> last;
    int calls = 0;
    static void Callback(const int32_t* levels, int count, void* user) {
        if (!levels) return;  // a run ended
        auto* me = static_cast<Levels*>(user);
        std::lock_guard<std::mutex> g(me->mu);
        me->last.assign(levels, levels + count);
        ++me->calls;
    }
};

class PulseCaptureTest : public testing_support::PulseServerTest {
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
        // A minute of each sink's tone, stereo float, each on an analysed bin of its band (a block is
        // 1024 samples at 48 kHz): 984.375 Hz, bin 21, the 1000-Hz band; 3984.375 Hz, bin 85, the
        // 4000-Hz band.
        WriteTone("/tone_a.raw", 21);
        WriteTone("/tone_b.raw", 85);
        if (HasFatalFailure()) return;
        service_ = audio::MakePulseLoopback();
        audio::SetLoopbackService(service_.get());
        client_.m_pfnCallback = &Levels::Callback;
        client_.m_pUser = &levels_;
        client_.m_levels.assign(AUDIO_BANDS, 0);
    }
    void TearDown() override {
        client_.Shutdown();
        audio::SetLoopbackService(nullptr);
        service_.reset();
        for (pid_t p : players_) {
            kill(p, SIGTERM);
            int st = 0;
            waitpid(p, &st, 0);
        }
        PulseServerTest::TearDown();
    }
    void WriteTone(const std::string& name, int bin) {
        FILE* f = std::fopen((root_ + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 48000 * 60; ++i) {
            const float v = 0.4f * (float)std::sin(2 * 3.14159265358979 * bin * i / 1024.0);
            const float frame[2] = {v, v};
            std::fwrite(frame, sizeof frame, 1, f);
        }
        std::fclose(f);
    }
    void Play(const std::string& sink, const std::string& tone) {
        players_.push_back(SpawnTool({"pacat", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
                                      "--device=" + sink, root_ + tone}));
    }
    // What a failure's message tells about the sound server: its streams and the players still running.
    std::string Server() {
        std::string out = "players running:";
        for (pid_t p : players_) out += waitpid(p, nullptr, WNOHANG) == 0 ? " yes" : " no";
        return out + "\n" + testing_support::ToolOutput({"pactl", "list", "short", "sink-inputs"}) +
               testing_support::ToolOutput({"pactl", "list", "short", "source-outputs"}) +
               testing_support::ToolOutput({"pactl", "list", "short", "sinks"});
    }
    // Waits until the last levels pass pred; false after 10 s.
    bool LevelsBecome(const std::function<bool(const std::vector<int32_t>&)>& pred) {
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard<std::mutex> g(levels_.mu);
                if (levels_.last.size() == AUDIO_BANDS && pred(levels_.last)) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::vector<int32_t> Last() {
        std::lock_guard<std::mutex> g(levels_.mu);
        return levels_.last;
    }
    // The capture's own log lines (not the per-block ones), for a failure's message.
    std::string Lines() {
        std::string out;
        for (const std::string& l : log_.Lines())
            if (l.find("nAudioSize") == std::string::npos && l.find("FFT::") == std::string::npos) out += l + "\n";
        return out;
    }
    // The levels of a block with the tone of Band: that band well above every other (but the band
    // of the other tone, when it may play there too).
    template <int Band, int Also = -1>
    static bool Peaks(const std::vector<int32_t>& v) {
        for (int b = 0; b < AUDIO_BANDS; ++b)
            if (b != Band && b != Also && v[b] >= v[Band]) return false;
        return v[Band] > 40;
    }
    static constexpr auto ToneA = &Peaks<12>;
    static constexpr auto ToneB = &Peaks<17, 12>;

    testing_support::LogCapture log_;
    std::unique_ptr<audio::LoopbackService> service_;
    std::vector<pid_t> players_;
    Levels levels_;
    CAudioClient client_;
};

TEST_F(PulseCaptureTest, FollowsWhatTheDefaultSinkPlaysItsMuteAndAChangeOfSink) {
    Play("quill_a", "/tone_a.raw");
    Play("quill_b", "/tone_b.raw");
    CAudioClient::StartCapture(&client_);
    EXPECT_TRUE(LevelsBecome(ToneA)) << Server();
    EXPECT_TRUE(log_.Has("szDevID= quill_a"));
    EXPECT_TRUE(log_.Has("Start capture, nDataType=1, nFFTSize=4096"));

    ASSERT_EQ(RunTool({"pactl", "set-sink-mute", "quill_a", "1"}), 0);
    EXPECT_TRUE(LevelsBecome([](const std::vector<int32_t>& v) {
        for (int32_t x : v)
            if (x != INT_MIN) return false;
        return true;
    }));
    ASSERT_EQ(RunTool({"pactl", "set-sink-mute", "quill_a", "0"}), 0);
    EXPECT_TRUE(LevelsBecome(ToneA));

    // Another default sink: the run ends and a new one records the new sink's tone (the levels of
    // the old run are forgotten once the new one began).
    ASSERT_EQ(RunTool({"pactl", "set-default-sink", "quill_b"}), 0);
    for (int i = 0; i < 300 && !log_.Has("szDevID= quill_b"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(log_.Has("Audio device changed, Re StartRec")) << Lines();
    EXPECT_EQ(client_.DeviceId(), "quill_b");
    {
        std::lock_guard<std::mutex> g(levels_.mu);
        levels_.last.clear();
    }
    EXPECT_TRUE(LevelsBecome(ToneB)) << Lines() << log_.CountPrefix("nAudioSize") << " packets, last "
                                     << ::testing::PrintToString(Last()) << "\n"
                                     << Server();
}

}  // namespace
