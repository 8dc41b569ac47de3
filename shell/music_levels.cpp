// The main window's music level smoothing (see music_levels.h).
#include "shell/music_levels.h"

#include <algorithm>

float g_gainTable[MUSIC_GAIN_COUNT];

void build_gain_table() {
    for (int i = 0; i < MUSIC_GAIN_COUNT; ++i) g_gainTable[i] = 0.5f + 0.1f * (float)i;
}

float music_gain(const ST_GSETTING& s) {
    return g_gainTable[std::clamp<int32_t>(s.nSensitivity, 0, MUSIC_GAIN_COUNT - 1)];
}

int music_frame_count(const ST_GSETTING& s) {
    if (s.bRhythm) return MUSIC_RHYTHM_FRAMES;
    return std::clamp<int32_t>(s.nFrames, 1, MUSIC_HISTORY_ROWS);
}

namespace {
int32_t clip_level(double product) {
    if (!(product > 0.0)) return 0;  // negative levels were made 0; NaN cannot occur
    if (product >= 100.0) return 100;
    return (int32_t)product;  // truncated toward zero
}
}  // namespace

void clip_music_levels(const int32_t* levels, int count, const ST_GSETTING& s, int32_t out[MUSIC_BANDS]) {
    int32_t local[MUSIC_LEVELS_MAX] = {};
    count = std::clamp(count, 0, MUSIC_LEVELS_MAX);
    if (levels) std::copy(levels, levels + count, local);
    // The sum of the first ten raw values wraps at 32 bits (a level may be INT_MIN, the log of 0).
    uint32_t sum = 0;
    for (int i = 0; i < 10; ++i) sum += (uint32_t)local[i];
    const int32_t average = (int32_t)sum / 10;
    const float gain = music_gain(s);
    for (int i = 0; i < MUSIC_BANDS; ++i) {
        int32_t level = local[i] < 0 ? 0 : local[i];
        double factor = s.bRhythm ? (level > average ? 1.8 : 0.5) : (double)gain;
        out[i] = clip_level((double)level * factor);
    }
}

void smooth_music_levels(const int32_t* levels, int count, const ST_GSETTING& s, ST_MUSICLEVELS& st) {
    if (!levels || count > MUSIC_LEVELS_MAX) return;
    const int frames = music_frame_count(s);
    int32_t clipped[MUSIC_BANDS];
    clip_music_levels(levels, count, s, clipped);
    std::lock_guard lk(*st.lock);
    int32_t& index = *st.historyIndex;
    if (index < 0 || index >= frames) index = 0;
    std::copy(clipped, clipped + MUSIC_BANDS, st.history[index]);
    if (++index >= frames) index = 0;
    for (int b = 0; b < MUSIC_BANDS; ++b) {
        int32_t sum = 0;  // at most 15 rows of 100
        for (int r = 0; r < frames; ++r) sum += st.history[r][b];
        st.levels[b] = sum / frames;
    }
}
