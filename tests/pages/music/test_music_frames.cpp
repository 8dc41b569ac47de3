// The music frames, built by direct calls on the Alder 104 definition and picture with a device
// object that records what it is sent: every mode on a wired and a receiver link, the frame
// types and limits, the brightness and level rules, the reconnect grace on the virtual clock, the
// light bar and the mouse, the effect files and the mended faults of modes 5 and 8.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "pages/music/music_frames.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "tests/pages/lighting/fake_picture.h"

namespace {

std::string SourceDir() {
    const char* s = std::getenv("QUILL_SOURCE_DIR");
    return s ? s : ".";
}

struct Sent {
    std::vector<BYTE> data;
    int type = -1;
    int slot = 0;  // 16 SetRealData, 17 SetRealData2
};

class RecordingDev : public CHidDev {
public:
    intptr_t GetHandle() override { return 1; }
    int32_t SetRealData(const BYTE* d, int32_t n, int32_t type) override {
        sent.push_back({std::vector<BYTE>(d, d + n), type, 16});
        return 1;
    }
    int32_t SetRealData2(const BYTE* d, int32_t n, int32_t type) override {
        sent.push_back({std::vector<BYTE>(d, d + n), type, 17});
        return 1;
    }
    std::vector<Sent> sent;
};

// The Alder 104 picture with its keys in the picture's settings and a unit key height.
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

class MusicFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        rec_ = LoadAlder104(SourceDir());
        ASSERT_TRUE(rec_->pVar);
        var_ = std::make_shared<ST_DEVVAR>(*rec_->pVar);
        AlderPicture pic(*var_);
        auto geo = std::make_shared<ST_MUSIC_GEOMETRY>();
        geo->Take(pic, *var_);
        geo_ = geo;
        dev_ = std::make_shared<RecordingDev>();
        dev_->m_bWireless = LINK_WIRED;
        state_ = std::make_shared<ST_KB_MUSIC_STATE>();
        c_.appDir = SourceDir() + "/data/";
        c_.set.bOff = 0;
        for (int& l : levels_) l = 60;
        c_.levels = levels_;
    }
    ST_MUSIC_TARGET Target() {
        ST_MUSIC_TARGET t;
        t.state = state_;
        t.dev = dev_;
        t.var = var_;
        t.devFolder = rec_->szPath;
        t.bHandle = true;
        t.geo = geo_;
        return t;
    }
    ST_KB_MUSIC_STATE& S() { return *state_; }
    int PreviewLit() {
        int n = 0;
        for (auto& p : S().preview) n += p.load() != 0;
        return n;
    }
    // Cycles until a frame went out (at most 6); the first cycle counts as a mode change.
    bool Cycle(int most = 6) {
        const size_t before = dev_->sent.size();
        for (int i = 0; i < most && dev_->sent.size() == before; ++i) {
            build_kb_music_frame(Target(), c_);
            c_.changed = false;
        }
        return dev_->sent.size() > before;
    }

    base::ScopedVirtualClock clock_;
    base::RecordingMessageSink boxes_;
    std::unique_ptr<ST_DEV> rec_;
    std::shared_ptr<ST_DEVVAR> var_;
    std::shared_ptr<const ST_MUSIC_GEOMETRY> geo_;
    std::shared_ptr<RecordingDev> dev_;
    std::shared_ptr<ST_KB_MUSIC_STATE> state_;
    ST_MUSIC_CYCLE c_;
    int32_t levels_[MUSIC_LEVEL_COUNT];
};

// The key geometry taken again keeps the rows of before while the keys and start keys stay, and
// finds them again when a key moves to another row or the definition names other start keys.
TEST_F(MusicFrameTest, TheKeyRowsAreFoundAgainOnlyWhenTheKeysOrStartKeysChange) {
    AlderPicture pic(*var_);
    ST_MUSIC_GEOMETRY again;
    again.Take(pic, *var_, geo_.get());
    EXPECT_TRUE(again == *geo_);
    // The Esc key moves from the F1 key's row down into the digits' row.
    int esc = -1;
    for (int i = 0; i < KB_MAX_KEYS && esc < 0; ++i)
        if (pic.setup.keys[i].nCode == 27) esc = i;
    ASSERT_GE(esc, 0);
    int digit = -1;
    for (int i = 0; i < KB_MAX_KEYS && digit < 0; ++i)
        if (pic.setup.keys[i].nCode == '1') digit = i;
    ASSERT_GE(digit, 0);
    RECT moved = pic.setup.keys[digit].rc;
    const LONG w = moved.right - moved.left;
    moved.left -= 3 * w;
    moved.right -= 3 * w;
    pic.setup.keys[esc].rc = pic.keys[(size_t)esc].rc = moved;
    ST_MUSIC_GEOMETRY fresh, kept;
    fresh.Take(pic, *var_);
    kept.Take(pic, *var_, geo_.get());
    EXPECT_TRUE(kept == fresh);
    EXPECT_FALSE(kept == *geo_);
    EXPECT_NE(std::vector<int>(kept.rowLen, kept.rowLen + MUSIC_ROWS),
              std::vector<int>(geo_->rowLen, geo_->rowLen + MUSIC_ROWS));
    // Other start keys, the same picture.
    AlderPicture same(*var_);
    ST_DEVVAR other = *var_;
    const BYTE starts[6] = {49, 81, 65, 90, 32, 112};
    std::copy(std::begin(starts), std::end(starts), other.KeyLineStart);
    ST_MUSIC_GEOMETRY ownFresh, ownKept;
    ownFresh.Take(same, other);
    ownKept.Take(same, other, geo_.get());
    EXPECT_TRUE(ownKept == ownFresh);
    EXPECT_EQ(ownKept.rowLen[0], geo_->rowLen[1]);  // the digits' row now comes first
}

TEST_F(MusicFrameTest, EveryModeOnBothLinksSendsItsFrameType) {
    for (int link : {LINK_WIRED, LINK_RECEIVER})
        for (int colourful : {0, 1})
            for (int mode = 0; mode <= 9; ++mode) {
                SCOPED_TRACE(testing::Message() << "link " << link << " colourful " << colourful << " mode " << mode);
                state_ = std::make_shared<ST_KB_MUSIC_STATE>();
                dev_->sent.clear();
                dev_->m_bWireless = link;
                c_.set.nMode = mode;
                c_.set.bColorful = colourful;
                c_.set.clr = 0x00FF00;
                c_.changed = true;
                // Modes 5, 7 and 8 need a peak: a rise, then a fall.
                for (int& l : levels_) l = 90;
                build_kb_music_frame(Target(), c_);
                c_.changed = false;
                for (int& l : levels_) l = 60;
                ASSERT_TRUE(Cycle());
                int lit = PreviewLit();
                // Mode 8 flashes dark first; every mode lights keys within a few cycles.
                for (int i = 0; i < 4; ++i) {
                    build_kb_music_frame(Target(), c_);
                    lit = std::max(lit, PreviewLit());
                }
                const Sent& f = dev_->sent.back();
                EXPECT_EQ(f.slot, 16);
                if (link == LINK_WIRED) {
                    EXPECT_EQ(f.type, 0);
                    EXPECT_EQ(f.data.size(), 378u);
                } else if (mode == 3) {
                    EXPECT_EQ(f.type, 2);
                    EXPECT_EQ(f.data.size(), 3u);
                } else if (colourful && PreviewLit() == 0) {
                    EXPECT_EQ(f.type, 2);
                    EXPECT_EQ(f.data, std::vector<BYTE>(3, 0));
                } else {
                    EXPECT_EQ(f.type, 1);
                    EXPECT_LE(f.data.size(), 200u);
                }
                // Every mode lights keys at these levels (the colourful palette needs its
                // stepping first: the single colour shows it).
                if (!colourful) {
                    EXPECT_GT(lit, 0);
                }
            }
    EXPECT_TRUE(boxes_.Messages().empty());
}

TEST_F(MusicFrameTest, EachColourGroupOfAReceiverFrameHasItsColourCountAndKeys) {
    // The frame rebuilt from the keys' colours as the receiver reads it: per group the colour in
    // the definition's byte order, the count, then the LED index of every key of that colour in
    // key order; groups in the order of their first key, none past 200 bytes.
    dev_->m_bWireless = LINK_RECEIVER;
    var_->MusicRGBIndex[0] = 1;  // red, green and blue in bytes 1, 2 and 0
    var_->MusicRGBIndex[1] = 2;
    var_->MusicRGBIndex[2] = 0;
    const int keys = std::min(var_->nKeyNum, MUSIC_LED_SLOTS);
    for (int colours : {3, KB_MAX_KEYS}) {
        SCOPED_TRACE(colours);
        state_ = std::make_shared<ST_KB_MUSIC_STATE>();
        c_.set.nMode = 2;
        c_.set.bColorful = 1;
        c_.set.nBright = 5;
        c_.changed = true;
        for (int& l : levels_) l = 100;
        build_kb_music_frame(Target(), c_);
        c_.changed = false;
        for (int i = 0; i < KB_MAX_KEYS; ++i) S().palette[i] = 0x102030u + 0x010101u * (DWORD)(i % colours);
        build_kb_music_frame(Target(), c_);
        const Sent& f = dev_->sent.back();
        ASSERT_EQ(f.type, 1);

        std::vector<BYTE> want;
        std::vector<bool> grouped((size_t)keys, false);
        int groups = 0, widest = 0;
        for (int i = 0; i < keys && groups < 64; ++i) {
            const DWORD colour = S().preview[i].load();
            if (!colour || grouped[(size_t)i]) continue;
            std::vector<BYTE> g(4);
            g[1] = (BYTE)(colour & 0xFF);
            g[2] = (BYTE)(colour >> 8 & 0xFF);
            g[0] = (BYTE)(colour >> 16 & 0xFF);
            for (int j = i; j < keys; ++j)
                if (!grouped[(size_t)j] && S().preview[j].load() == colour) {
                    grouped[(size_t)j] = true;
                    g.push_back(var_->stKeyInfo[0][j].nMatrix);
                }
            g[3] = (BYTE)(g.size() - 4);
            if (want.size() + g.size() > 200) break;
            want.insert(want.end(), g.begin(), g.end());
            widest = std::max(widest, (int)g[3]);
            ++groups;
        }
        EXPECT_GE(groups, 3);
        if (colours == 3) {
            EXPECT_GT(widest, 1);  // groups of many keys
        }
        EXPECT_EQ(f.data, want);
    }
}

TEST_F(MusicFrameTest, ReceiverFramesGroupColoursWithinTheirLimits) {
    dev_->m_bWireless = LINK_RECEIVER;
    c_.set.nMode = 2;  // row meters
    // Single colour: one group of the fixed colour at full strength, whatever the brightness.
    c_.set.bColorful = 0;
    c_.set.clr = 0xFFFFFF;
    c_.set.nBright = 1;
    c_.changed = true;
    ASSERT_TRUE(Cycle());
    const Sent& one = dev_->sent.back();
    ASSERT_GE(one.data.size(), 4u);
    EXPECT_EQ(std::vector<BYTE>(one.data.begin(), one.data.begin() + 3), std::vector<BYTE>(3, 0xFF));
    EXPECT_EQ(one.data[3], one.data.size() - 4);
    EXPECT_EQ((int)one.data[3], PreviewLit());
    EXPECT_EQ(S().preview[S().rowKeys[0] > 0 ? 0 : 1].load() & 0xFF, 0x0Fu);  // brightness 1: 255 x 15 / 255
    // Nothing lit: the fixed colour with a count of 0.
    for (int& l : levels_) l = 0;
    levels_[3] = 1;  // not silent, but every row below one key
    for (int r = 0; r < MUSIC_LEVEL_COUNT; ++r) levels_[r] = 0;
    build_kb_music_frame(Target(), c_);
    EXPECT_EQ(dev_->sent.back().data.size(), 4u);
    EXPECT_EQ(dev_->sent.back().data[3], 0);

    // Colourful with many colours: groups stop before the one that would pass 200 bytes.
    c_.set.bColorful = 1;
    c_.set.nBright = 5;
    for (int& l : levels_) l = 100;
    build_kb_music_frame(Target(), c_);
    for (int i = 0; i < KB_MAX_KEYS; ++i) S().palette[i] = 0x010000u * (DWORD)(i + 1) | 0x10;
    build_kb_music_frame(Target(), c_);
    const Sent& many = dev_->sent.back();
    EXPECT_EQ(many.type, 1);
    EXPECT_LE(many.data.size(), 200u);
    EXPECT_GT(many.data.size(), 150u);  // each group has 5 bytes here
    // Colourful with every key dark: the three zero bytes of type 2.
    std::fill(std::begin(S().palette), std::end(S().palette), 0);
    c_.set.nMode = 4;  // bars: the palette only steps every second cycle
    c_.changed = false;
    S().pBlock.reset();  // no stepping
    build_kb_music_frame(Target(), c_);
    EXPECT_EQ(dev_->sent.back().type, 2);
    EXPECT_EQ(dev_->sent.back().data, std::vector<BYTE>(3, 0));
}

TEST(MusicRules, BrightnessLitAndScale) {
    EXPECT_EQ(music_bright(0xFFFFFF, 1), 0x0F0F0Fu);
    EXPECT_EQ(music_bright(0xFFFFFF, 0), 0x0F0F0Fu);  // below 1 counts as 1
    EXPECT_EQ(music_bright(0x123456, 5), 0x123456u);
    EXPECT_EQ(music_bright(0xFF0000, 4), 0x550000u);  // 255 x 85 / 255
    EXPECT_EQ(music_scale(0x6464C8, 50, 100), 0x323264u);
    struct Case {
        int level, n, k, rem;
    } cases[] = {
        {0, 5, 0, 0}, {100, 5, 5, 0}, {50, 4, 2, 0}, {60, 7, 5, 2}, {1, 30, 1, 1}, {99, 1, 1, 99}, {30, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int k = -1, rem = -1;
        music_lit(c.level, c.n, &k, &rem);
        EXPECT_EQ(k, c.k) << c.level << "/" << c.n;
        EXPECT_EQ(rem, c.rem) << c.level << "/" << c.n;
    }
}

TEST_F(MusicFrameTest, ReconnectGraceAndSuwnd) {
    c_.set.nMode = 3;
    c_.changed = true;
    ST_MUSIC_TARGET away = Target();
    away.bHandle = false;
    build_kb_music_frame(away, c_);  // not available: the tick is set, nothing built
    EXPECT_TRUE(dev_->sent.empty());
    EXPECT_EQ(PreviewLit(), 0);
    clock_->AdvanceMs(3999);
    build_kb_music_frame(Target(), c_);
    EXPECT_TRUE(dev_->sent.empty());
    clock_->AdvanceMs(1);
    build_kb_music_frame(Target(), c_);
    EXPECT_EQ(dev_->sent.size(), 1u);
    // With Suwnd the preview is built for an absent keyboard, and nothing is sent.
    c_.Suwnd = 1;
    S().preview[0].store(0);
    build_kb_music_frame(away, c_);
    EXPECT_EQ(dev_->sent.size(), 1u);
    EXPECT_NE(S().preview[0].load(), 0u);

    // The mouse: 3000 ms.
    auto ms = std::make_shared<ST_MS_MUSIC_STATE>();
    ST_MUSIC_TARGET mouse = Target();
    mouse.state = ms;
    mouse.bKeyboard = false;
    var_->LightBarNum = 2;
    var_->LightBarLedNum[0] = 2;
    var_->MsLightBarLedPos[0][0] = 0;
    var_->MsLightBarLedPos[0][1] = 1;
    var_->LightBarLedNum[1] = 1;
    var_->MsLightBarLedPos[1][0] = 3;
    mouse.bHandle = false;
    build_mouse_music_frame(mouse, c_);
    mouse.bHandle = true;
    clock_->AdvanceMs(2999);
    build_mouse_music_frame(mouse, c_);
    EXPECT_EQ(dev_->sent.size(), 1u);
    clock_->AdvanceMs(1);
    c_.set.bColorful = 0;
    c_.set.clr = 0x0000FF;  // red
    build_mouse_music_frame(mouse, c_);
    ASSERT_EQ(dev_->sent.size(), 2u);
    const Sent& f = dev_->sent.back();
    EXPECT_EQ(f.type, 0);
    ASSERT_EQ(f.data.size(), 120u);
    // Red at g = 60: 255 x 60 / 100 = 153, at slots 0, 1 and 23.
    for (int slot : {0, 1, 23}) EXPECT_EQ(f.data[slot * 3], 153) << slot;
    EXPECT_EQ(f.data[2 * 3], 0);
}

TEST_F(MusicFrameTest, LightBarFollowsTheLevelOnBothLinks) {
    c_.set.bColorful = 0;
    c_.set.clr = 0x0000FF;
    var_->nLightBarLedNum = 4;
    const BYTE pos[4] = {1, 2, 3, 127};
    std::memcpy(var_->LightBarLedPos, pos, 4);
    g_lightBarReconnectTick.store(0);
    levels_[2] = 50;  // 2 of 4 lit
    build_lightbar_music_frame(Target(), c_);
    ASSERT_EQ(dev_->sent.size(), 1u);
    const Sent& w = dev_->sent.back();
    EXPECT_EQ(w.slot, 17);
    EXPECT_EQ(w.type, 0);
    EXPECT_EQ(w.data.size(), 9u);  // position 127 is skipped (offset 378)
    dev_->m_bWireless = LINK_RECEIVER;
    levels_[2] = 0;
    levels_[12] = 0;
    build_lightbar_music_frame(Target(), c_);
    const Sent& r = dev_->sent.back();
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(r.data, (std::vector<BYTE>{0, 0, 0, 4, 1, 2, 3, 127}));
}

TEST_F(MusicFrameTest, EffectFilesAndTheirFailures) {
    const std::string dir = testing::TempDir() + "/quill-et";
    base::MakeDirs(dir);
    {
        std::ofstream f(dir + "/stream_h.txt");
        for (int i = 0; i < 30; ++i) f << "a,s,d\n";
        std::ofstream g(dir + "/flower.txt");
        g << "; nothing usable\n\nnotakey\n";
        std::ofstream h(dir + "/audiobar.txt");
        h << "a,s:d:f\nq\n\n;x\n";
    }
    ST_MUSIC_COLORLINES b;
    EXPECT_EQ(init_stream(&b, dir + "/stream_h.txt"), 1);
    EXPECT_EQ(b.hdr.size, 3684u);
    EXPECT_NE(b.lines[23].keys[0], 0u);
    // Handed out from the last line backwards, 120 more each, 0 where it reaches 1710.
    EXPECT_EQ(b.lines[23].nPhase, 120);
    EXPECT_EQ(b.lines[10].nPhase, 1680);
    EXPECT_EQ(b.lines[9].nPhase, 0);
    EXPECT_EQ(b.lines[0].nPhase, 1080);
    EXPECT_EQ(init_flower(&b, dir + "/flower.txt"), 0);
    EXPECT_EQ(boxes_.Messages().size(), 1u);  // the unknown key name
    ST_MUSIC_BAR bars[MUSIC_BARS];
    EXPECT_EQ(init_audiobar(dir + "/audiobar.txt", bars), 2);
    EXPECT_EQ(bars[0].nSegments, 3);
    EXPECT_EQ(bars[0].keys[0][1], 'S');
    EXPECT_EQ(bars[1].nSegments, 1);

    // A device folder with this ET: mode 1 without flower lines sends nothing at all, and says so.
    rec_->szPath = testing::TempDir() + "/quill-dev";
    base::MakeDirs(rec_->szPath);
    std::error_code ec;
    std::filesystem::remove_all(rec_->szPath + "/ET", ec);
    std::filesystem::copy(dir, rec_->szPath + "/ET", ec);
    boxes_.Clear();
    c_.set.nMode = 1;
    c_.changed = true;
    EXPECT_FALSE(Cycle(3));
    ASSERT_FALSE(boxes_.Messages().empty());
    EXPECT_EQ(boxes_.Messages().back().text, "init_flower failed");
    // Without any files: "init_stream failed".
    boxes_.Clear();
    std::filesystem::remove(rec_->szPath + "/ET/stream_h.txt", ec);
    c_.set.nMode = 2;
    c_.changed = true;
    build_kb_music_frame(Target(), c_);
    ASSERT_FALSE(boxes_.Messages().empty());
    EXPECT_EQ(boxes_.Messages().back().text, "init_stream failed");
}

TEST_F(MusicFrameTest, NarrowKeysAndOneKeyRowsDrawNothingWhereTheirModulusIsZero) {
    // Keys 55 px wide and 25 px high: trunc(w / 10 - 1) - 4 = 0 and ny = 0.
    auto geo = std::make_shared<ST_MUSIC_GEOMETRY>(*geo_);
    geo->bounds = KB_RECTF{0, 0, 55, 25};
    geo->rowLen[0] = 1;
    for (int r = 1; r < MUSIC_ROWS; ++r) geo->rowLen[r] = 0;
    geo_ = geo;
    for (int mode : {5, 8}) {
        SCOPED_TRACE(mode);
        state_ = std::make_shared<ST_KB_MUSIC_STATE>();
        c_.set.nMode = mode;
        c_.changed = true;
        for (int& l : levels_) l = 90;
        build_kb_music_frame(Target(), c_);
        c_.changed = false;
        // Mode 8 below 50: no spark, and lit(v, 0) of the one-key row lights nothing.
        const int high = mode == 5 ? 90 : 45, low = mode == 5 ? 55 : 30;
        for (int i = 0; i < 6; ++i) {
            for (int& l : levels_) l = (i % 2) ? high : low;
            build_kb_music_frame(Target(), c_);
        }
        EXPECT_EQ(S().nRows, 1);
        EXPECT_EQ(PreviewLit(), 0);
    }
}

}  // namespace
