// The master volume through libpulse: the conversion of Pulse's raw volumes, and readings against a
// private PulseAudio server (a null sink, the native protocol on a socket in a private runtime
// folder) that the test starts, set with pactl as a user would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/endpoint_volume.h"

extern char** environ;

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

pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The tools' reports stay out of the test's output; their errors are kept.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

int RunTool(const std::vector<std::string>& args) {
    pid_t pid = Spawn(args);
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A PulseAudio server of our own: HOME (its cookie) and the runtime folder are private, and
// PULSE_SERVER names its socket for libpulse and pactl alike.
class PulseServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quill-pulse-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        const std::string home = root_ + "/home", run = root_ + "/run";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(run);
        chmod(run.c_str(), 0700);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        setenv("PULSE_RUNTIME_PATH", run.c_str(), 1);
        socket_ = run + "/native";
        setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
        StartServer();
    }
    void TearDown() override {
        StopServer();
        unsetenv("PULSE_SERVER");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    void StartServer() {
        // -n: no default script, only the modules named here; no exit on idle.
        server_ = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                         "--log-target=stderr", "--log-level=error", "-L", "module-null-sink sink_name=quill_null",
                         "-L", "module-native-protocol-unix auth-anonymous=1"});
        ASSERT_GT(server_, 0) << "pulseaudio could not be started";
        for (int i = 0; i < 500; ++i) {
            if (RunTool({"pactl", "info"}) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << "the PulseAudio server did not come up";
    }
    void StopServer() {
        if (server_ <= 0) return;
        kill(server_, SIGTERM);
        int status = 0;
        waitpid(server_, &status, 0);
        server_ = -1;
    }
    void SetVolume(const std::vector<std::string>& levels) {
        std::vector<std::string> args{"pactl", "set-sink-volume", "@DEFAULT_SINK@"};
        args.insert(args.end(), levels.begin(), levels.end());
        ASSERT_EQ(RunTool(args), 0);
    }
    // Reads until the reading is `want` (the change notice arrives on the client's own thread).
    static bool ReadsAs(audio::EndpointVolume& v, int want, int* last) {
        for (int i = 0; i < 250; ++i) {
            int p = -1;
            if (v.GetMasterVolume(&p) == audio::VolumeStatus::Ok && p == want) return true;
            *last = p;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string root_, socket_;
    pid_t server_ = -1;
};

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
