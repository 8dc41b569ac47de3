// The master volume through libpulse: the conversion of Pulse's raw volumes, and readings against a
// private PulseAudio server (a null sink, the native protocol on a socket in a private runtime
// folder) that the test starts, set with pactl as a user would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/audio/endpoint_volume.h"
#include "tests/support/pulse_server.h"

namespace {

TEST(VolumePercent, RoundsTheLoudestChannelAndClampsAmplification) {
    const uint32_t norm = 0x10000;
    struct Case {
        uint32_t raw;
        int percent;
    } cases[] = {
        {0, 0},
        {norm, 100},
        {norm / 2, 50},
        {(uint32_t)(0.996 * norm), 100},  // 99.6 rounds up
        {(uint32_t)(0.004 * norm), 0},    // 0.4 rounds down
        {(uint32_t)(0.005 * norm) + 1, 1},
        {(uint32_t)(0.374 * norm), 37},
        {norm + norm / 2, 100},  // 150 %: amplified
        {0xFFFFFFFFu, 100},
    };
    for (const Case& c : cases) EXPECT_EQ(audio::VolumePercent(c.raw), c.percent) << c.raw;
}

using testing_support::PulseServerTest;

// Reads until the reading is `want` (the change notice arrives on the client's own thread).
bool ReadsAs(audio::EndpointVolume& v, int want, int* last) {
    for (int i = 0; i < 250; ++i) {
        int p = -1;
        if (v.GetMasterVolume(&p) == audio::VolumeStatus::Ok && p == want) return true;
        *last = p;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(PulseServerTest, ReadsTheDefaultSinkAndFollowsItsChanges) {
    SetVolume({"37%"});
    auto v = audio::MakePulseEndpointVolume();
    int last = -1;
    EXPECT_TRUE(ReadsAs(*v, 37, &last)) << last;
    // Changes made while the client runs reach its cached value.
    SetVolume({"20%", "60%"});  // the loudest channel counts
    EXPECT_TRUE(ReadsAs(*v, 60, &last)) << last;
    SetVolume({"150%"});  // amplified
    EXPECT_TRUE(ReadsAs(*v, 100, &last)) << last;
    SetVolume({"0%"});
    EXPECT_TRUE(ReadsAs(*v, 0, &last)) << last;
}

TEST_F(PulseServerTest, AServerThatGoesAwayGivesNoReadingAndIsFoundAgain) {
    SetVolume({"45%"});
    auto v = audio::MakePulseEndpointVolume();
    int last = -1;
    ASSERT_TRUE(ReadsAs(*v, 45, &last)) << last;
    StopServer();
    int p = 77;
    audio::VolumeStatus s = audio::VolumeStatus::Ok;
    for (int i = 0; i < 250 && s == audio::VolumeStatus::Ok; ++i) {
        s = v->GetMasterVolume(&p);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(s, audio::VolumeStatus::NoServer);
    StartServer();
    SetVolume({"12%"});
    EXPECT_TRUE(ReadsAs(*v, 12, &last)) << last;  // reconnected on a later reading
}

TEST(PulseNoServer, ANamedServerThatIsNotThereGivesNoReading) {
    setenv("PULSE_SERVER", "unix:/nonexistent/quill/native", 1);
    auto v = audio::MakePulseEndpointVolume();
    int p = 77;
    EXPECT_EQ(v->GetMasterVolume(&p), audio::VolumeStatus::NoServer);
    EXPECT_EQ(p, 77);
    unsetenv("PULSE_SERVER");
}

}  // namespace
