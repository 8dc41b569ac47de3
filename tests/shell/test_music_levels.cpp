// Music level smoothing: the sensitivity's gain, the clipping rules, a run of frames through the history,
// a frame count that changes while running, and raw levels at the ends of the 32-bit range.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "shell/music_levels.h"

namespace {

ST_GSETTING Settings(int sensitivity, int frames, int rhythm) {
    ST_GSETTING s{};
    s.nSensitivity = sensitivity;
    s.nFrames = frames;
    s.bRhythm = rhythm;
    return s;
}

struct Smoother {
    std::mutex lock;
    int32_t levels[MUSIC_LEVELS_MAX] = {};
    int32_t history[MUSIC_HISTORY_ROWS][MUSIC_LEVELS_MAX] = {};
    int32_t index = 0;
    ST_MUSICLEVELS state{&lock, levels, history, &index};
    void Frame(std::vector<int32_t> v, const ST_GSETTING& s) { smooth_music_levels(v.data(), (int)v.size(), s, state); }
};

std::vector<int32_t> Flat(int32_t v, int n = MUSIC_BANDS) { return std::vector<int32_t>(n, v); }

TEST(MusicLevels, TheSensitivityScalesFromHalfToDoubleAndFiveKeepsTheLevel) {
    build_gain_table();
    for (int level : {0, 1, 7, 20, 37, 50}) {
        SCOPED_TRACE(level);
        int32_t previous = -1;
        for (int sensitivity = 0; sensitivity < MUSIC_GAIN_COUNT; ++sensitivity) {
            int32_t out[MUSIC_BANDS];
            clip_music_levels(Flat(level).data(), MUSIC_BANDS, Settings(sensitivity, 4, 0), out);
            // Each step raises the level or keeps it, between half of it and twice it.
            EXPECT_GE(out[0], previous) << sensitivity;
            EXPECT_GE(out[0], level / 2) << sensitivity;
            EXPECT_LE(out[0], level * 2) << sensitivity;
            const int exact = sensitivity == 0 ? level / 2 : sensitivity == 5 ? level : level * 2;
            if (sensitivity == 0 || sensitivity == 5 || sensitivity == MUSIC_GAIN_COUNT - 1) {
                EXPECT_EQ(out[0], exact) << sensitivity;
            }
            previous = out[0];
        }
    }
}

TEST(MusicLevels, ClippingTable) {
    build_gain_table();
    struct Case {
        int sensitivity, rhythm;
        std::vector<int32_t> in;
        int band;
        int32_t want;
    } cases[] = {
        {15, 0, Flat(60), 0, 100},                                     // 120 clipped
        {5, 0, Flat(37), 7, 37},                                       // gain 1.0
        {0, 0, Flat(37), 7, 18},                                       // 18.5 truncated
        {5, 0, {-5, 40}, 0, 0},                                        // negative is 0
        {5, 0, {40}, 22, 0},                                           // fewer than 23 values: zero-filled
        {5, 1, Flat(50), 3, 25},                                       // rhythm, all equal: halved
        {5, 1, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 50}, 10, 90},  // above the average: x1.8
        {5, 1, {10, 10, 10, 10, 10, 10, 10, 10, 10, 100}, 9, 100},     // 180 clipped
        {99, 0, Flat(60), 0, 100},                                     // sensitivity held at 15
        {-3, 0, Flat(60), 0, 30},                                      // held at 0
        {5, 0, Flat(INT_MAX), 0, 100},                                 // no overflow in the product
    };
    for (const Case& c : cases) {
        int32_t out[MUSIC_BANDS];
        clip_music_levels(c.in.data(), (int)c.in.size(), Settings(c.sensitivity, 4, c.rhythm), out);
        EXPECT_EQ(out[c.band], c.want) << "sens " << c.sensitivity << " rhythm " << c.rhythm << " band " << c.band;
    }
}

TEST(MusicLevels, AverageOfTenWrapsAtThirtyTwoBits) {
    // Ten INT_MIN values sum to 0 modulo 2^32, so the average is 0 and any level above 0 is
    // stretched; a signed sum would overflow.
    std::vector<int32_t> in(MUSIC_BANDS, INT_MIN);
    in[15] = 20;
    int32_t out[MUSIC_BANDS];
    clip_music_levels(in.data(), (int)in.size(), Settings(5, 4, 1), out);
    EXPECT_EQ(out[15], 36);
    EXPECT_EQ(out[0], 0);
    // Nine INT_MIN and one 0: the wrapped sum is INT_MIN (as an int), the average -214748364, so a
    // level of 0 is above it but stays 0, and 10 becomes 18.
    std::vector<int32_t> in2(MUSIC_BANDS, 0);
    for (int i = 0; i < 9; ++i) in2[i] = INT_MIN;
    in2[12] = 10;
    clip_music_levels(in2.data(), (int)in2.size(), Settings(5, 4, 1), out);
    EXPECT_EQ(out[12], 18);
    EXPECT_EQ(out[9], 0);
}

TEST(MusicLevels, FramesRiseOverTheHistoryThenFollow) {
    build_gain_table();
    Smoother m;
    ST_GSETTING s = Settings(5, 4, 0);
    const int32_t inputs[] = {80, 80, 80, 80, 0, 40};
    const int32_t want[] = {20, 40, 60, 80, 60, 50};  // means over 4 rows, the first ones still 0
    for (int i = 0; i < 6; ++i) {
        m.Frame(Flat(inputs[i]), s);
        EXPECT_EQ(m.levels[0], want[i]) << "frame " << i;
        EXPECT_EQ(m.levels[MUSIC_BANDS - 1], want[i]) << "frame " << i;
        EXPECT_EQ(m.levels[MUSIC_BANDS], 0);  // bands past 23 untouched
    }
    EXPECT_EQ(m.index, 2);
}

TEST(MusicLevels, FrameCountOneFollowsTheLastFrame) {
    build_gain_table();
    Smoother m;
    for (int32_t v : {10, 70, 30}) {
        m.Frame(Flat(v), Settings(5, 1, 0));
        EXPECT_EQ(m.levels[4], v);
        EXPECT_EQ(m.index, 0);
    }
}

TEST(MusicLevels, FrameCountShrinkingMidRunWrapsTheIndex) {
    build_gain_table();
    Smoother m;
    for (int i = 0; i < 10; ++i) m.Frame(Flat(50), Settings(5, 12, 0));
    ASSERT_EQ(m.index, 10);
    // Rhythm on: three frames. The index 10 is beyond them, so the frame goes to row 0.
    m.Frame(Flat(50), Settings(5, 12, 1));  // all equal: 25
    EXPECT_EQ(m.history[0][0], 25);
    EXPECT_EQ(m.index, 1);
    EXPECT_EQ(m.levels[0], (25 + 50 + 50) / 3);
    // A stored frame count beyond the history is held at 15 rows.
    Smoother n;
    for (int i = 0; i < 40; ++i) n.Frame(Flat(30), Settings(5, 1000, 0));
    EXPECT_GE(n.index, 0);
    EXPECT_LT(n.index, MUSIC_HISTORY_ROWS);
    EXPECT_EQ(n.levels[0], 30);
}

TEST(MusicLevels, TooManyValuesOrNoneAreIgnored) {
    build_gain_table();
    Smoother m;
    m.Frame(Flat(90, MUSIC_LEVELS_MAX + 1), Settings(5, 1, 0));
    EXPECT_EQ(m.levels[0], 0);
    EXPECT_EQ(m.index, 0);
    smooth_music_levels(nullptr, 23, Settings(5, 1, 0), m.state);
    EXPECT_EQ(m.levels[0], 0);
    m.Frame(Flat(90, MUSIC_LEVELS_MAX), Settings(5, 1, 0));
    EXPECT_EQ(m.levels[0], 90);
}

}  // namespace
