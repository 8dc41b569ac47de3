// The main window's music level smoothing: the captured band levels are scaled by the gain table
// (or by the rhythm rule), clipped to 0..100 and averaged over the last frames. The main window
// keeps the history and the smoothed levels under its level lock; the capture thread writes them
// through smooth_music_levels, the music thread and the band meter read m_nLevels.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/stores.h"

constexpr int MUSIC_BANDS = 23;         // bands processed per frame
constexpr int MUSIC_LEVELS_MAX = 30;    // most values one callback may carry
constexpr int MUSIC_HISTORY_ROWS = 15;  // the ring of clipped frames
constexpr int MUSIC_GAIN_COUNT = 16;    // gains, indexed by the sensitivity
constexpr int MUSIC_RHYTHM_FRAMES = 3;  // frames averaged with the rhythm switch on

// Entry i is 0.5 + 0.1 i (0.5 .. 2.0); filled by build_gain_table (the main window's constructor).
extern float g_gainTable[MUSIC_GAIN_COUNT];
void build_gain_table();

// What the smoothing keeps between frames; all of it is touched only under lock.
struct ST_MUSICLEVELS {
    std::mutex* lock;
    int32_t* levels;                       // int[MUSIC_LEVELS_MAX], the smoothed levels
    int32_t (*history)[MUSIC_LEVELS_MAX];  // [MUSIC_HISTORY_ROWS][MUSIC_LEVELS_MAX]
    int32_t* historyIndex;
};

// The settings the smoothing reads, held within the gain table (sensitivity 0..15) and the
// history (frame count 1..15): the gain, and the number of frames averaged (3 with rhythm on).
float music_gain(const ST_GSETTING& s);
int music_frame_count(const ST_GSETTING& s);

// The clipped level of every band of one frame: a copy of count values (missing ones 0), each
// negative one 0, with rhythm on times 1.8 above the average of the first ten values and times 0.5
// otherwise, with rhythm off times the gain; truncated and held at 100 at most.
void clip_music_levels(const int32_t* levels, int count, const ST_GSETTING& s, int32_t out[MUSIC_BANDS]);

// One frame (count values, at most MUSIC_LEVELS_MAX): clips it, writes it into the history row at
// the history index, advances the index (back to 0 at the frame count; also when the frame count
// shrank below it), and sets every band's smoothed level to the mean of the first frame-count rows.
void smooth_music_levels(const int32_t* levels, int count, const ST_GSETTING& s, ST_MUSICLEVELS& state);
