// The music capture: the transform against a plain long-double DFT, the band levels of generated
// blocks, the sample conversion and gain, and whole capture runs on the scripted loopback service
// (formats, mute and holes, device changes, starts and stops).
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <thread>

#include "pages/music/audio_client.h"
#include "platform/audio/loopback_fake.h"
#include "tests/support/log_capture.h"

// Every allocation of this binary counted per thread, so a test can see what the capture thread
// allocates between two of its level callbacks.
namespace {
// Counts calls of operator new on the current thread and is never lowered by a delete. Because it
// is thread_local, a callback reads the count of the thread that runs it, so allocations the test
// thread makes while polling don't disturb it. Direct malloc calls are not counted.
thread_local long tAllocations = 0;
// Shared by the four forms of new below. A request for 0 bytes becomes 1, because malloc(0) may
// return null and the throwing forms would then report a failure for a valid request.
void* CountedAlloc(std::size_t n) noexcept {
    ++tAllocations;
    return std::malloc(n ? n : 1);
}
}  // namespace

// The standard requires the throwing form to return non-null or throw, so a null from malloc
// becomes bad_alloc here. The nothrow forms hand the null on.
void* operator new(std::size_t n) {
    if (void* p = CountedAlloc(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = CountedAlloc(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
// Since the replaced new takes its memory from malloc, each matching delete, sized and nothrow
// forms included, has to end in free. Leaving one to the library could pair it with a different
// allocator.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

constexpr double kPi = 3.14159265358979323846;

// Reference transform by the definition, n^2 steps in long double, so its own rounding stays far
// below the float error being measured. Only n twiddle factors are computed: the factor for k * t
// repeats with period n, hence the index (k * t) % n.
std::vector<std::complex<long double>> Dft(const std::vector<float>& x) {
    const size_t n = x.size();
    std::vector<std::complex<long double>> out(n), w(n);
    for (size_t m = 0; m < n; ++m) {
        const long double a = -2.0L * (long double)kPi * (long double)m / (long double)n;
        w[m] = std::complex<long double>(std::cos(a), std::sin(a));
    }
    for (size_t k = 0; k < n; ++k) {
        std::complex<long double> s = 0;
        for (size_t t = 0; t < n; ++t) s += (long double)x[t] * w[(k * t) % n];
        out[k] = s;
    }
    return out;
}

TEST(FftTransform, MatchesADirectTransformAtEverySize) {
    // The fixed seed gives the same samples on every run, so a failure can be repeated. The range
    // is that of 16-bit samples, not -1 to 1.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-32768.0f, 32767.0f);
    for (unsigned n = 2; n <= 4096; n *= 2) {
        std::vector<float> x(n), re(n), im(n);
        for (float& v : x) v = dist(rng);
        FFT::Transform(n, x.data(), re.data(), im.data());
        const auto ref = Dft(x);
        long double err = 0, norm = 0;
        for (unsigned k = 0; k < n; ++k) {
            // std::norm is the squared magnitude, so the root of err / norm below is the error
            // relative to the whole spectrum. A per-bin ratio would blow up on bins that happen to
            // be near zero.
            err += std::norm(ref[k] - std::complex<long double>(re[k], im[k]));
            norm += std::norm(ref[k]);
        }
        EXPECT_LT(std::sqrt(err / norm), 1e-5L) << n;
        // Parseval: sum |X|^2 = n sum x^2.
        long double energy = 0, spectrum = 0;
        for (unsigned i = 0; i < n; ++i) {
            energy += (long double)x[i] * x[i];
            spectrum += (long double)re[i] * re[i] + (long double)im[i] * im[i];
        }
        EXPECT_NEAR((double)(spectrum / (energy * n)), 1.0, 1e-4) << n;
    }
}

TEST(FftTransform, AnImpulseIsFlatAndBadArgumentsAreRefused) {
    std::vector<float> x(64, 0.0f), re(64), im(64);
    // With the only nonzero sample at index 0, each twiddle it meets is 1, so all 64 bins must be
    // exactly 3 + 0i.
    x[0] = 3.0f;
    FFT::Transform(64, x.data(), re.data(), im.data());
    for (int k = 0; k < 64; ++k) {
        EXPECT_FLOAT_EQ(re[k], 3.0f) << k;
        EXPECT_NEAR(im[k], 0.0f, 1e-6) << k;
    }
    // Returns the text of the exception, or "no error" when nothing is thrown, so a missing
    // refusal shows up as a failed string comparison. Another exception type would pass through
    // and fail the test.
    auto message = [&](unsigned n, const float* in) {
        try {
            FFT::Transform(n, in, re.data(), im.data());
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message(64, nullptr), "Invalid argument");
    EXPECT_EQ(message(0, x.data()), "Number of samples must be power of 2");
    // 48 is 32 + 16, so it is even but not a power of two. A check for evenness alone would let it
    // through.
    EXPECT_EQ(message(48, x.data()), "Number of samples must be power of 2");
}

// ---- levels of 16-bit blocks ----

struct Levels {
    // Guards calls, which the capture thread appends to while the test thread reads. ends is
    // atomic instead and needs no lock.
    std::mutex mu;
    std::vector<std::vector<int32_t>> calls;
    std::atomic<int> ends{0};  // the calls without levels that end a capture run
    // Has the plain function signature the client expects, with the Levels object passed through
    // user. Null levels with count 0 mark the end of a run; null levels with another count are
    // ignored. The levels are copied, so nothing here depends on the caller's buffer after the
    // return.
    static void Callback(const int32_t* levels, int count, void* user) {
        auto* me = static_cast<Levels*>(user);
        if (!levels) {
            if (count == 0) ++me->ends;
            return;
        }
        std::lock_guard<std::mutex> g(me->mu);
        me->calls.emplace_back(levels, levels + count);
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(mu);
        return calls.size();
    }
    // Returns a copy taken under the lock, so the caller can walk it while new blocks arrive.
    // Before the first block it is empty, so wait for levels before indexing it.
    std::vector<int32_t> Last() {
        std::lock_guard<std::mutex> g(mu);
        return calls.empty() ? std::vector<int32_t>() : calls.back();
    }
};

// Builds interleaved 16-bit frames with the signal in channel 0 and zeros in the others, so
// reading the wrong channel shows. Bytes past the last whole frame stay 0: 4096 bytes at 3
// channels hold 682 frames of 6 bytes, which leaves 4.
std::vector<BYTE> Block(UINT bytes, UINT channels, const std::function<int16_t(UINT frame)>& f) {
    std::vector<BYTE> b(bytes);
    const UINT frames = bytes / (2 * channels);
    for (UINT i = 0; i < frames; ++i)
        for (UINT c = 0; c < channels; ++c) {
            int16_t s = c == 0 ? f(i) : 0;
            std::memcpy(b.data() + (i * channels + c) * 2, &s, 2);
        }
    return b;
}

// The derived fields must agree with each other: 2 channels at 48000 give a block align of 4 bytes
// and 192000 bytes per second.
ST_WAVEFORMAT Pcm(UINT channels, DWORD rate) {
    ST_WAVEFORMAT f;
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = (WORD)channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = (WORD)(channels * 2);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    return f;
}

// Calls the computation directly on one block, with no capture run, and compares the levels it
// hands to the callback. 984.375 Hz is chosen because 1024 frames at 48000 Hz give bins 46.875 Hz
// apart, which puts the tone exactly on bin 21 with no leakage into its neighbours.
TEST(FftCompute, BandLevelsOfGeneratedBlocks) {
    auto tone = [](double hz, DWORD rate) {
        return [=](UINT i) { return (int16_t)std::lround(32767.0 * std::sin(2 * kPi * hz * i / rate)); };
    };
    struct Case {
        const char* what;
        UINT channels, bytes;
        DWORD rate;
        std::function<int16_t(UINT)> f;
        int band;
        // A full-scale sine has a bin magnitude of half the block length, so its level is 20
        // log10(512^2) = 108.4, truncated to 108. DC puts the full length into bin 0: 20
        // log10(1024^2) = 120.4, so 120.
        int32_t level;          // band's level (check with band >= 0)
        UINT frames;            // m_nNumSamples seen by the transform, 0: no call at all
        // A 0 here differs from the INT_MIN that silence gives: the bands listed are those at or
        // beyond half the sample rate, such as 16 kHz at a rate of 32000.
        std::vector<int> zero;  // bands that must be 0
    } cases[] = {
        {"984.375 Hz full scale", 2, 4096, 48000, tone(984.375, 48000), 12, 108, 1024, {}},
        {"DC", 2, 4096, 48000, [](UINT) { return (int16_t)32767; }, 0, 120, 1024, {}},
        {"zeros", 2, 4096, 48000, [](UINT) { return (int16_t)0; }, 5, INT_MIN, 1024, {}},
        {"22050 Hz", 2, 4096, 22050, tone(1000, 22050), -1, 0, 1024, {21, 22}},
        {"32 kHz: 16 kHz is half the rate", 2, 4096, 32000, tone(1000, 32000), -1, 0, 1024, {22}},
        {"6 channels", 6, 6144, 48000, tone(984.375, 48000), -1, 0, 512, {}},
        {"8 channels", 8, 4096, 48000, tone(984.375, 48000), -1, 0, 256, {}},
        {"3 channels", 3, 4096, 48000, tone(984.375, 48000), -1, 0, 0, {}},
        {"5 channels", 5, 4096, 48000, tone(984.375, 48000), -1, 0, 0, {}},
        {"7 channels", 7, 4096, 48000, tone(984.375, 48000), -1, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::LogCapture log;
        Levels got;
        CAudioClient client;
        client.m_pfnCallback = &Levels::Callback;
        client.m_pUser = &got;
        client.m_levels.assign(AUDIO_BANDS, 0);
        // The test sizes the work buffers itself, as it starts no run. 4096 entries exceed the
        // longest block in the table, which has 1024 frames.
        for (auto* v : {&client.m_ch0, &client.m_ch1, &client.m_re, &client.m_im, &client.m_power})
            v->assign(4096, 0.0f);
        const auto block = Block(c.bytes, c.channels, c.f);
        FFT::Compute(c.bytes, block.data(), &client, Pcm(c.channels, c.rate));
        // The sample count must be back at 0 after the call, for refused blocks as well as for
        // transformed ones.
        EXPECT_EQ(client.m_nNumSamples, 0u);
        if (c.frames == 0) {
            EXPECT_EQ(got.Count(), 0u);
            // The count in the line is whole frames: 4096 bytes at 3, 5 and 7 channels give 682,
            // 409 and 292, none a power of two, so the callback must stay silent.
            EXPECT_TRUE(log.HasPrefix("m_nNumSamples=" + std::to_string(c.bytes / (2 * c.channels)) + " is not 2^n"));
            continue;
        }
        ASSERT_EQ(got.Count(), 1u);
        const auto lv = got.Last();
        ASSERT_EQ(lv.size(), (size_t)AUDIO_BANDS);
        if (c.band >= 0) {
            EXPECT_EQ(lv[c.band], c.level);
            if (c.level == INT_MIN) {
                for (int32_t v : lv) EXPECT_EQ(v, INT_MIN);
            }
        }
        for (int b : c.zero) EXPECT_EQ(lv[b], 0) << b;
        if (c.channels >= 6) {
            // The tone lies in channel 0 of each frame: its bin at this block length peaks.
            const unsigned k = 1000u * c.frames / 48000u;
            EXPECT_GT(lv[12], lv[5]) << k;
        }
    }
}

// Values outside 16 bits wrap rather than saturate: 2.0 gives 65534, whose low 16 bits read as -2.
// Only products beyond 32 bits are held first, so 1e9 and infinity become INT32_MAX and come out
// as -1, while minus infinity becomes INT32_MIN and comes out as 0.
TEST(FloatToPcm16, KeepsTheLow16BitsOfTheTruncatedProduct) {
    struct Case {
        float in;
        int16_t out;
    } cases[] = {
        {0.0f, 0},
        {1.0f, 32767},
        {-1.0f, -32767},
        {0.5f, 16383},  // 16383.5 truncated
        {-0.5f, -16383},
        {2.0f, (int16_t)(uint16_t)(65534 & 0xFFFF)},  // wraps
        {NAN, 0},
        {INFINITY, (int16_t)(uint16_t)(INT32_MAX & 0xFFFF)},
        {-INFINITY, (int16_t)(uint16_t)((uint32_t)INT32_MIN & 0xFFFF)},
        {1e9f, (int16_t)(uint16_t)(INT32_MAX & 0xFFFF)},  // beyond 32 bits: held
    };
    for (const Case& c : cases) EXPECT_EQ(float_to_pcm16(c.in), c.out) << c.in;
}

TEST(AutoGain, ScalesToTheTargetAboveTheThresholdAndHoldsMinusOne) {
    std::vector<float> quiet(100, 0.005f);  // RMS exactly the threshold: unscaled
    apply_auto_gain(quiet.data(), quiet.size());
    EXPECT_FLOAT_EQ(quiet[0], 0.005f);
    // The RMS is 0.1 and the target 0.03, so the gain is 0.3 and both signs scale alike.
    std::vector<float> loud{0.1f, -0.1f, 0.1f, -0.1f};
    apply_auto_gain(loud.data(), loud.size());
    EXPECT_NEAR(loud[0], 0.03f, 1e-6);
    EXPECT_NEAR(loud[1], -0.03f, 1e-6);
    // One sample far below the rest: scaled below -1, held there; above +1 nothing holds.
    std::vector<float> peaks(10000, 0.0f);
    // Two samples of 0.5 among 10000 give an RMS of sqrt(0.5 / 10000) = 0.00707, just over the
    // threshold. The gain is then about 4.24 and takes them to -2.12 and 2.12, of which only the
    // negative one is held.
    peaks[0] = -0.5f;
    peaks[1] = 0.5f;
    apply_auto_gain(peaks.data(), peaks.size());
    EXPECT_FLOAT_EQ(peaks[0], -1.0f);
    EXPECT_GT(peaks[1], 1.0f);
}

// ---- capture runs on the scripted service ----

class CaptureTest : public ::testing::Test {
protected:
    // The fake service has to be in place before a test starts a capture, and each test starts
    // with its own fake, client and log.
    void SetUp() override {
        audio::SetLoopbackService(&fake_);
        client_.m_pfnCallback = &Levels::Callback;
        client_.m_pUser = &levels_;
        client_.m_levels.assign(AUDIO_BANDS, 0);
    }
    void TearDown() override {
        // Shutdown comes first because it joins the capture thread, which may still be using the
        // fake. Only then can the service pointer be taken away.
        client_.Shutdown();
        audio::SetLoopbackService(nullptr);
    }
    void Tone(float amplitude, uint32_t channels = 2, uint32_t rate = 48000) {
        fake_.SetDevice({"sink_a", "sink_a.monitor", rate, channels, false});
        fake_.SetGenerator([=](uint64_t f, uint32_t c) {
            (void)c;  // the same in every channel
            return amplitude * (float)std::sin(2 * kPi * 984.375 * (double)f / rate);
        });
    }
    // Waits (real time) until n more level calls came; false after 5 s.
    bool WaitLevels(size_t more) {
        // The target is fixed at the moment of the call, so blocks that arrived earlier don't
        // count towards it.
        const size_t want = levels_.Count() + more;
        for (int i = 0; i < 500; ++i) {
            if (levels_.Count() >= want) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool WaitFor(const std::function<bool()>& pred, int ms = 5000) {
        for (int i = 0; i < ms / 10; ++i) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // One last check after the final sleep, so a condition that came true during it still
        // counts.
        return pred();
    }
    testing_support::LogCapture log_;
    audio::FakeLoopback fake_;
    Levels levels_;
    CAudioClient client_;
};

TEST_F(CaptureTest, AutomaticGainGivesTheSameLevelAtAnyAmplitude) {
    client_.m_bAutoGain.store(1);
    for (float amp : {0.05f, 0.3f, 0.9f}) {
        SCOPED_TRACE(amp);
        Tone(amp);
        CAudioClient::StartCapture(&client_);
        ASSERT_TRUE(WaitLevels(3));
        // The gain brings the RMS to 0.03 whatever the input, which is a sine amplitude of 0.0424.
        // 20 log10((0.0424 x 512)^2) = 53.5, truncated to 53.
        EXPECT_EQ(levels_.Last()[12], 53);
        client_.Stop();
        ASSERT_TRUE(WaitFor([&] { return log_.Count("RecordAudioStream exit") > 0; }));
        // Clears the exit line just waited for, or the next amplitude's wait would be met at once
        // by the old run.
        log_.Clear();
        client_.Shutdown();  // joins the ended run
    }
}

TEST_F(CaptureTest, QuietFloatPassesUnscaledAndThe16BitPathGivesTheSameLevels) {
    client_.m_bAutoGain.store(1);
    const float amp = 0.005f;  // RMS about 0.0035: below the threshold
    Tone(amp);
    CAudioClient::StartCapture(&client_);
    ASSERT_TRUE(WaitLevels(3));
    const int32_t floatLevel = levels_.Last()[12];
    // Unscaled: 20 log10((0.005 x 32767 x 512)^2 / 32767^2) = 62.
    EXPECT_EQ(floatLevel, (int)std::trunc(20 * std::log10(std::pow(amp * 512.0, 2))));
    client_.Shutdown();
    EXPECT_TRUE(log_.Has("AD_FLOAT"));
    EXPECT_TRUE(log_.Has("Start capture, nDataType=1, nFFTSize=4096"));

    // Float refused: one 16-bit retry, which captures.
    log_.Clear();
    // Set between runs, after Shutdown has joined the first one, so the next start meets the
    // refusal when it opens its stream.
    fake_.refuseFloat.store(true);
    Tone(0.9f);
    client_.m_bAutoGain.store(0);
    CAudioClient::StartCapture(&client_);
    ASSERT_TRUE(WaitLevels(3));
    EXPECT_EQ(fake_.LastFormat(), audio::SampleFormat::Int16);
    // With the gain off, 0.9 x 512 = 460.8 and 20 log10(460.8^2) = 106.5, so 106: the same formula
    // as on the float path.
    EXPECT_EQ(levels_.Last()[12], (int)std::trunc(20 * std::log10(std::pow(0.9 * 512.0, 2))));
    client_.Shutdown();
    // Exactly one failed open is expected. A second line would mean that the float format was
    // tried again or that the 16-bit retry failed too.
    EXPECT_EQ(log_.Count("Initialize Err, hr=13"), 1);
    EXPECT_EQ(log_.Count("AUDCLNT_E_UNSUPPORTED_FORMAT"), 1);
    EXPECT_TRUE(log_.Has("Start capture, nDataType=0, nFFTSize=4096"));
}

TEST_F(CaptureTest, MuteAndHolesGiveSilentBlocks) {
    Tone(0.9f);
    // Muted before the start, so no block of the tone can come before the silent ones.
    fake_.SetMuted(true);
    CAudioClient::StartCapture(&client_);
    ASSERT_TRUE(WaitLevels(2));
    for (int32_t v : levels_.Last()) EXPECT_EQ(v, INT_MIN);
    fake_.SetMuted(false);
    client_.Shutdown();

    fake_.SetGenerator(nullptr);
    for (int i = 0; i < 8; ++i) fake_.QueueHole(1024);
    // Taken after Shutdown has joined the first run, so none of its blocks can count towards the
    // four awaited below.
    const size_t before = levels_.Count();
    CAudioClient::StartCapture(&client_);
    ASSERT_TRUE(WaitFor([&] { return levels_.Count() >= before + 4; }));
    for (int32_t v : levels_.Last()) EXPECT_EQ(v, INT_MIN);
}

// With the rhythm switch on, a float packet is scaled while it is converted: once the first
// packets' log lines are written, the capture thread allocates nothing from block to block.
TEST_F(CaptureTest, TheGainStepAllocatesNothingPerPacket) {
    struct Watch {
        std::atomic<int> calls{0};
        long at[200] = {};
        static void Callback(const int32_t* levels, int, void* user) {
            auto* me = static_cast<Watch*>(user);
            const int i = me->calls.load();
            // Calls past the 200th are dropped to stay inside the array, and the call without
            // levels at the end of the run is not a block.
            if (!levels || i >= 200) return;
            me->at[i] = tAllocations;  // this (the capture) thread's count
            // The counter is stored after the entry is written, so a test thread that reads 120
            // can rely on entries 0 to 119.
            me->calls.store(i + 1);
        }
    } watch;
    client_.m_pfnCallback = &Watch::Callback;
    client_.m_pUser = &watch;
    client_.m_bAutoGain.store(1);
    Tone(0.5f);  // RMS about 0.35: every packet is scaled
    CAudioClient::StartCapture(&client_);
    ASSERT_TRUE(WaitFor([&] { return watch.calls.load() >= 120; }, 20000));
    client_.Shutdown();
    // Starting at call 60 leaves out the allocations of the start-up and the first log lines. The
    // difference covers 59 blocks, so even one allocation in any of them fails the test.
    EXPECT_EQ(watch.at[119] - watch.at[60], 0);
}

// However a run ends (an error of the stream or a stop), it says so once with no levels.
TEST_F(CaptureTest, EveryEndedRunCallsTheCallbackWithoutLevels) {
    Tone(0.5f);
    // Lets some packets through before the error, so the run delivers blocks and then fails while
    // capturing, not on opening.
    fake_.getBufferErrorAfter.store(12);
    CAudioClient::StartCapture(&client_);
    ASSERT_TRUE(WaitFor([&] { return levels_.ends.load() == 1; }));
    EXPECT_TRUE(log_.Has("GetBuffer err, hr=0xb"));
    EXPECT_GT(levels_.Count(), 0u);  // blocks came first
    // A run ended by an error leaves the running flag set, so without this Stop the next start
    // would do nothing.
    client_.Stop();
    fake_.getBufferErrorAfter.store(-1);
    CAudioClient::StartCapture(&client_);
    ASSERT_TRUE(WaitLevels(2));
    // Still 1 while the second run delivers blocks: neither the Stop after the failed run nor the
    // new start may report another end.
    EXPECT_EQ(levels_.ends.load(), 1);
    client_.Stop();
    ASSERT_TRUE(WaitFor([&] { return levels_.ends.load() == 2; }));
}

// Injects one failure at a time at a later stage of the start: connecting, finding the device,
// opening the stream, and then reading packets from it.
TEST_F(CaptureTest, ServerAndDeviceErrorsEndTheRunWithTheirLines) {
    struct Case {
        std::atomic<int>* knob;
        int value;
        const char* line;
    } cases[] = {
        {&fake_.connectError, audio::kErrConnectionRefused, "CoCreateInstance Err, hr=6"},
        {&fake_.deviceError, audio::kErrNoEntity, "GetDefaultAudioEndpoint Err, hr=5, pDevice=0"},
        {&fake_.openError, audio::kErrConnectionRefused, "AUDCLNT_E_SERVICE_NOT_RUNNING"},
        {&fake_.getBufferErrorAfter, 2, "GetBuffer err, hr=0xb"},
    };
    Tone(0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        c.knob->store(c.value);
        CAudioClient::StartCapture(&client_);
        ASSERT_TRUE(WaitFor([&] { return log_.Has(c.line); }));
        // A failed connection is accepted by its own CoCreateInstance line; the other cases must
        // also log the exit of the run.
        ASSERT_TRUE(WaitFor([&] { return log_.Has("RecordAudioStream exit") || log_.Has("CoCreateInstance"); }));
        // The run ended by an error keeps the flag: a start does nothing until a stop.
        EXPECT_EQ(client_.m_bRunning.load(), 1);
        // Puts the knob back to its inactive value, which is -1 for the packet countdown and 0 for
        // the error codes. Otherwise the fault would carry over into the next case.
        c.knob->store(c.knob == &fake_.getBufferErrorAfter ? -1 : 0);
        client_.Stop();
        client_.Shutdown();
        log_.Clear();
    }
    // After all four failures nothing may be left behind: a stream or a subscription that an error
    // path forgot to release shows up here.
    EXPECT_EQ(fake_.OpenStreams(), 0);
    EXPECT_EQ(fake_.Subscribers(), 0);
}

TEST_F(CaptureTest, ADeviceChangeRestartsOnTheNewDeviceAndOtherNoticesChangeNothing) {
    Tone(0.5f);
    CAudioClient::StartCapture(&client_);
    ASSERT_TRUE(WaitLevels(2));
    const int opened = fake_.StreamsOpened();
    fake_.Notify(audio::DataFlow::Capture, "mic");
    fake_.Notify(audio::DataFlow::Render, "SINK_A");  // the same id in another case
    // Proving that nothing happens needs a fixed wait. A second gives a wrongly triggered restart
    // time to open its stream before the count is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(fake_.StreamsOpened(), opened);
    EXPECT_FALSE(log_.Has("Audio device changed, Re StartRec"));

    fake_.Notify(audio::DataFlow::Render, "sink_b");
    ASSERT_TRUE(WaitFor([&] { return fake_.StreamsOpened() == opened + 1; }, 2000));
    EXPECT_TRUE(log_.Has("Audio device changed, Re StartRec"));
    EXPECT_EQ(client_.DeviceId(), "sink_b");
    EXPECT_TRUE(WaitLevels(2));
    // The highest number open at once stays 1, so the old stream was closed before the one on the
    // new device was opened.
    EXPECT_EQ(fake_.MostOpenStreams(), 1);
}

TEST_F(CaptureTest, StartsAndStopsNeverLeaveTwoRuns) {
    Tone(0.5f);
    CAudioClient::StartCapture(&client_);
    CAudioClient::StartCapture(&client_);  // twice
    ASSERT_TRUE(WaitLevels(2));
    // The second start found the run already active and must not have opened another stream.
    EXPECT_EQ(fake_.StreamsOpened(), 1);
    // Off and on again before the old run's next wake: the old run is joined first.
    for (int i = 0; i < 5; ++i) {
        client_.Stop();
        CAudioClient::StartCapture(&client_);
    }
    ASSERT_TRUE(WaitLevels(2));
    // The peak shows that no two runs overlapped during the quick switching, and the current count
    // that the last start is really capturing.
    EXPECT_EQ(fake_.MostOpenStreams(), 1);
    EXPECT_EQ(fake_.OpenStreams(), 1);

    // A device change while music lighting is switched off: no restart.
    bool mayRestart = false;
    client_.m_pfnMayRestart = [&] { return mayRestart; };
    const int opened = fake_.StreamsOpened();
    fake_.Notify(audio::DataFlow::Render, "sink_c");
    // The line is logged even when the restart is refused, so it marks the point from which the
    // count of opened streams must not grow.
    ASSERT_TRUE(WaitFor([&] { return log_.Has("Audio device changed, Re StartRec"); }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(fake_.StreamsOpened(), opened);
    // Refusing the restart still ends the old run: its stream has to close, with none opened in
    // its place.
    EXPECT_TRUE(WaitFor([&] { return fake_.OpenStreams() == 0; }));
}

}  // namespace
