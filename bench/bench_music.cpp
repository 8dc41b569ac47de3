// Music lighting's two steps that run on a clock: the analysis of one 4096-byte stereo block of
// 16-bit samples (about 21 ms of sound at 48 kHz; goal: at most 200 us, 1 % of it), and one cycle of
// each keyboard music mode on the 104 keys of Alder 104, frame built and handed to a device object
// that drops it (goal: at most 0.5 ms of the 20-ms cycle).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "pages/music/audio_client.h"
#include "pages/music/music_frames.h"
#include "platform/base/msgbox.h"
#include "tests/pages/lighting/fake_picture.h"

namespace {

void NoLevels(const int32_t*, int, void*) {}

void BM_FftCompute(benchmark::State& state) {
    constexpr DWORD rate = 48000;
    std::vector<BYTE> block(AUDIO_BLOCK_BYTES);
    for (UINT i = 0; i < AUDIO_BLOCK_BYTES / 4; ++i) {
        // A chord over the bands, left and right apart.
        const double t = (double)i / rate;
        const int16_t l =
            (int16_t)std::lround(12000 * std::sin(2 * M_PI * 984.375 * t) + 6000 * std::sin(2 * M_PI * 60 * t));
        const int16_t r = (int16_t)std::lround(9000 * std::sin(2 * M_PI * 5000 * t));
        std::memcpy(&block[i * 4], &l, 2);
        std::memcpy(&block[i * 4 + 2], &r, 2);
    }
    ST_WAVEFORMAT f;
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = 4 * rate;
    CAudioClient client;
    client.m_pfnCallback = &NoLevels;
    client.m_levels.assign(AUDIO_BANDS, 0);
    for (auto* v : {&client.m_ch0, &client.m_ch1, &client.m_re, &client.m_im, &client.m_power})
        v->assign(AUDIO_BLOCK_BYTES, 0.0f);
    for (auto _ : state) {
        FFT::Compute(AUDIO_BLOCK_BYTES, block.data(), &client, f);
        benchmark::DoNotOptimize(client.m_levels.data());
    }
}
BENCHMARK(BM_FftCompute)->Unit(benchmark::kMicrosecond);

// A device on a wired link that takes every frame and keeps none.
class DropDev : public CHidDev {
public:
    intptr_t GetHandle() override { return 1; }
    int32_t SetRealData(const BYTE* d, int32_t n, int32_t) override {
        benchmark::DoNotOptimize(d[n - 1]);
        return 1;
    }
    int32_t SetRealData2(const BYTE* d, int32_t n, int32_t) override {
        benchmark::DoNotOptimize(d[n - 1]);
        return 1;
    }
};

// The Alder 104 picture with its keys in the picture's settings.
class AlderPicture : public FakePicture {
public:
    explicit AlderPicture(const ST_DEVVAR& v) : FakePicture(v) {
        setup.nEftKeyNum = eftKeys;
        for (int i = 0; i < KB_MAX_KEYS; ++i) {
            setup.keys[i].rc = keys[(size_t)i].rc;
            setup.keys[i].nCode = keys[(size_t)i].code;
        }
    }
    int GetUnitKeyHeight() const override { return keys[0].rc.bottom - keys[0].rc.top; }
};

void BM_MusicCycle(benchmark::State& state) {
    static std::unique_ptr<ST_DEV> rec = LoadAlder104(QUILL_SOURCE_DIR);
    base::RecordingMessageSink boxes;
    auto var = std::make_shared<ST_DEVVAR>(*rec->pVar);
    AlderPicture pic(*var);
    auto geo = std::make_shared<ST_MUSIC_GEOMETRY>();
    geo->Take(pic, *var);
    auto dev = std::make_shared<DropDev>();
    dev->m_bWireless = LINK_WIRED;
    ST_MUSIC_TARGET t;
    t.state = std::make_shared<ST_KB_MUSIC_STATE>();
    t.dev = dev;
    t.var = var;
    t.devFolder = rec->szPath;
    t.bHandle = true;
    t.geo = geo;
    ST_MUSIC_CYCLE c;
    c.appDir = std::string(QUILL_SOURCE_DIR) + "/data/";
    c.set.bOff = 0;
    c.set.nMode = (int32_t)state.range(0);
    c.set.bColorful = (int32_t)state.range(1);
    int32_t levels[MUSIC_LEVEL_COUNT];
    c.levels = levels;
    c.changed = true;
    size_t n = 0;
    for (auto _ : state) {
        // Levels that rise and fall like music, each band on its own phase.
        for (int b = 0; b < MUSIC_LEVEL_COUNT; ++b) levels[b] = (int32_t)((n * 7 + (size_t)b * 13) % 101);
        build_kb_music_frame(t, c);
        c.changed = false;
        ++n;
    }
    if (!boxes.Messages().empty()) state.SkipWithError("an effect file is missing");
}
BENCHMARK(BM_MusicCycle)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 9, 1), {0, 1}})
    ->ArgNames({"mode", "colourful"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
