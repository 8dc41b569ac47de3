// The music capture against a real sound server: a 48-kHz float null sink made the default, a tone
// played into it with pacat, the mute switch and a change of the default sink, all with pactl.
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
        // A minute of a full-scale 984.375 Hz tone, stereo float.
        tone_ = root_ + "/tone.raw";
        FILE* f = std::fopen(tone_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 48000 * 60; ++i) {
            const float v = 0.8f * (float)std::sin(2 * 3.14159265358979 * 984.375 * i / 48000.0);
            const float frame[2] = {v, v};
            std::fwrite(frame, sizeof frame, 1, f);
        }
        std::fclose(f);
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
    void Play(const std::string& sink) {
        players_.push_back(SpawnTool(
            {"pacat", "--raw", "--format=float32le", "--rate=48000", "--channels=2", "--device=" + sink, tone_}));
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
    // The capture's own log lines (not the per-block ones), for a failure's message.
    std::string Lines() {
        std::string out;
        for (const std::string& l : log_.Lines())
            if (l.find("nAudioSize") == std::string::npos && l.find("FFT::") == std::string::npos) out += l + "\n";
        return out;
    }
    static bool Band12Peaks(const std::vector<int32_t>& v) {
        for (int b = 0; b < AUDIO_BANDS; ++b)
            if (b != 12 && v[b] >= v[12]) return false;
        return v[12] > 40;
    }

    testing_support::LogCapture log_;
    std::unique_ptr<audio::LoopbackService> service_;
    std::string tone_;
    std::vector<pid_t> players_;
    Levels levels_;
    CAudioClient client_;
};

TEST_F(PulseCaptureTest, FollowsWhatTheDefaultSinkPlaysItsMuteAndAChangeOfSink) {
    Play("quill_a");
    CAudioClient::StartCapture(&client_);
    EXPECT_TRUE(LevelsBecome(&Band12Peaks));
    EXPECT_TRUE(log_.Has("szDevID= quill_a"));
    EXPECT_TRUE(log_.Has("Start capture, nDataType=1, nFFTSize=4096"));

    ASSERT_EQ(RunTool({"pactl", "set-sink-mute", "quill_a", "1"}), 0);
    EXPECT_TRUE(LevelsBecome([](const std::vector<int32_t>& v) {
        for (int32_t x : v)
            if (x != INT_MIN) return false;
        return true;
    }));
    ASSERT_EQ(RunTool({"pactl", "set-sink-mute", "quill_a", "0"}), 0);
    EXPECT_TRUE(LevelsBecome(&Band12Peaks));

    // Another default sink: the run ends and a new one records the new sink (an idle null sink
    // delivers nothing, so new levels come only once something plays there).
    ASSERT_EQ(RunTool({"pactl", "set-default-sink", "quill_b"}), 0);
    for (int i = 0; i < 300 && !log_.Has("szDevID= quill_b"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(log_.Has("Audio device changed, Re StartRec")) << Lines();
    EXPECT_EQ(client_.DeviceId(), "quill_b");
    int before = 0;
    {
        std::lock_guard<std::mutex> g(levels_.mu);
        before = levels_.calls;
        levels_.last.clear();
    }
    Play("quill_b");
    EXPECT_TRUE(LevelsBecome(&Band12Peaks))
        << Lines() << log_.CountPrefix("nAudioSize") << " packets, last " << ::testing::PrintToString(levels_.last);
    std::lock_guard<std::mutex> g(levels_.mu);
    EXPECT_GT(levels_.calls, before);
}

}  // namespace
