// The lighting preview engine on the Alder 104 picture: every effect id's block, what its steps
// light, the reactive presses, and the start and stop rules of the lighting page and the picture.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/helpers.h"
#include "pages/lighting/effect_preview.h"
#include "pages/lighting/effect_rand.h"
#include "platform/base/clock.h"
#include "platform/base/msgbox.h"
#include "tests/pages/lighting/fake_picture.h"
#include "tests/support/test_support.h"

namespace {

class Preview : public ::testing::Test {
public:
    void SetUp() override {
        rec = LoadAlder104(testing_support::SourceDir());
        ASSERT_TRUE(rec->pVar);
        var = *rec->pVar;
        var.RGB = 1;
        var.ShowEffect = 0xFFFFFF;
        pic = std::make_unique<FakePicture>(var);
        builtin.folder = empty.path();  // no unit files: the built-in tables
        builtin.pVar = &var;
        gVar.ReactionEffect = 1;
    }
    void TearDown() override { gVar.ReactionEffect = 0; }

    // The block of kind id on row 0 (colour C, option O) through the lighting page's build.
    EffectBytes Build(int kind, COLORREF c = 0x0000FF, bool o = false, const ST_UNIT_SOURCE* src = nullptr) {
        var.LedOpt[0].nKind = (BYTE)kind;
        ST_LEDPARAM row{};
        row.clr[0] = c;
        row.bOption = o;
        EffectBytes b;
        EXPECT_EQ(build_led_preview(var, src ? *src : builtin, 0, row, *pic, &b), PreviewStart::Block) << kind;
        return b;
    }
    // Starts the block on the picture and steps it until `steps` steps have run (the start's
    // own step counted).
    void Run(const EffectBytes& b, int steps) {
        ASSERT_GE(engine.Start(*pic, reinterpret_cast<const ST_EFFECT*>(b.data())), 0);
        for (int i = 1; i < steps; ++i) engine.Step(*pic);
    }
    void Steps(int n) {
        for (int i = 0; i < n; ++i) engine.Step(*pic);
    }
    template <class Block>
    const Block& Running() {
        return *reinterpret_cast<const Block*>(engine.Block());
    }
    // The keys of the picture that are lit.
    int Lit() const { return pic->Lit(); }

    base::ScopedVirtualClock clock;
    base::RecordingMessageSink boxes;
    testing_support::TempDir empty;
    std::unique_ptr<ST_DEV> rec;
    ST_DEVVAR var{};
    std::unique_ptr<FakePicture> pic;
    ST_UNIT_SOURCE builtin;
    CEffectPreview engine;
};

constexpr DWORD RED = 0x0000FF, GREEN = 0x00FF00;

TEST_F(Preview, EveryKindBuildsItsBlockWithItsInterval) {
    struct Row {
        int kind;
        DWORD interval;
    } rows[] = {{1, 300}, {2, 70},  {3, 50},  {5, 10},   {7, 60},  {8, 20},  {12, 30}, {13, 60}, {14, 60},
                {15, 40}, {16, 80}, {17, 50}, {18, 50},  {19, 30}, {20, 15}, {21, 20}, {22, 60}, {26, 30},
                {27, 40}, {28, 60}, {29, 20}, {30, 200}, {31, 20}, {32, 10}, {33, 10}, {35, 10}, {36, 30}};
    for (const Row& r : rows) {
        for (bool o : {false, true}) {
            EffectBytes b = Build(r.kind, RED, o);
            const auto* h = reinterpret_cast<const ST_EFFECT*>(b.data());
            EXPECT_EQ(h->id, (DWORD)r.kind);
            EXPECT_EQ(h->interval, r.interval) << r.kind;
            EXPECT_EQ(h->size, b.size());
            EXPECT_EQ(h->size, effect_block_size(h->id)) << r.kind;
            // The picture copies size bytes: the engine steps its own copy.
            CEffectPreview e;
            ASSERT_EQ(e.Start(*pic, h), (int)r.interval);
            for (int i = 0; i < 300; ++i) e.Step(*pic);
        }
    }
}

// What each effect lights after some steps, with C red and no option, on the built-in tables.
TEST_F(Preview, EachEffectLightsTheKeysItsStepsName) {
    struct Case {
        int kind;
        int steps;
        std::function<void(Preview&)> check;
    } cases[] = {
        {1, 1,
         [](Preview& t) {
             EXPECT_EQ(t.pic->CountDefinedKeys(), 104);
             for (int i = 0; i < 104; ++i) EXPECT_EQ(t.pic->keys[(size_t)i].clr, RED);
         }},
        // One unit on 'A', reverse: the first colour; green once 21 steps of 70 ms have passed.
        {2, 1,
         [](Preview& t) {
             for (int i = 0; i < 104; ++i) EXPECT_EQ(t.pic->keys[(size_t)i].clr, RED);
             EXPECT_EQ(t.pic->keys[0].bright, 180);
             t.Steps(21);
             EXPECT_EQ(t.pic->keys[50].clr, GREEN);
         }},
        // Without the option every key breathes in C from the top (180) down by 6 a step.
        {3, 5,
         [](Preview& t) {
             EXPECT_EQ(t.pic->keys[0].clr, RED);
             EXPECT_EQ(t.pic->keys[103].bright, 180 - 5 * 6);
         }},
        // The running light: one key a step, the first row left to right from Esc, then the number
        // row right to left; a trail fading by 8.
        {5, 1,
         [](Preview& t) {
             EXPECT_TRUE(t.pic->IsLit(27));
             EXPECT_EQ(t.Lit(), 1);
             BYTE row0[40];
             const int n0 = t.pic->GetKeyOnSameLine(27, row0);
             t.Steps(n0);
             EXPECT_TRUE(t.pic->IsLit(0x6D)) << "Num-, the number row's last key";
             EXPECT_EQ(t.Lit(), n0 + 1);
         }},
        // Stream over the built-in table lights every key, the keypad Enter (253) too.
        {7, 1,
         [](Preview& t) {
             EXPECT_EQ(t.Lit(), 104);
             EXPECT_EQ(t.pic->keys[(size_t)t.pic->FindKeyByCode('A')].bright, 160);
         }},
        // Offsets from the total 362 down by 14: units 1-3 start in their off time, unit 0 flashes
        // and units 4 on are fading.
        {8, 1,
         [](Preview& t) {
             EXPECT_TRUE(t.pic->IsLit(27));
             EXPECT_EQ(t.pic->ByCode(27).bright, 200);
             for (DWORD dark : {(DWORD)'Q', (DWORD)'W', (DWORD)'E'}) EXPECT_FALSE(t.pic->IsLit(dark));
             EXPECT_EQ(t.pic->ByCode('R').bright, 230 - 200 / 15);
         }},
        {12, 1,
         [](Preview& t) {
             EXPECT_GT(t.Lit(), 10);
             for (int i = 0; i < 104; ++i) {
                 if (t.pic->keys[(size_t)i].clr) {
                     EXPECT_EQ(t.pic->keys[(size_t)i].clr, RED);
                 }
             }
             EXPECT_EQ(t.Running<ST_EFFECT_SINE>().nSweep, 450) << "more than 90 keys";
         }},
        {13, 1, [](Preview& t) { EXPECT_EQ(t.Lit(), 104); }},
        {14, 1, [](Preview& t) { EXPECT_EQ(t.Lit(), 104); }},
        // Rain starts dark and lets at most (idle columns - 2) drops start a step.
        {15, 1,
         [](Preview& t) {
             EXPECT_EQ(t.Lit(), 0);
             t.Steps(1);
             EXPECT_GE(t.Lit(), 1);
             EXPECT_LE(t.Lit(), 23 - 2);
         }},
        {16, 1,
         [](Preview& t) {
             EXPECT_GE(t.Lit(), 1);
             EXPECT_LE(t.Lit(), 7);
         }},
        {17, 3, [](Preview& t) { EXPECT_EQ(t.Lit(), 0) << "nothing until a key is pressed"; }},
        {18, 1,
         [](Preview& t) {
             EXPECT_EQ(t.Lit(), 144);
             EXPECT_EQ(t.pic->keys[7].bright, 180);
         }},
        {19, 3, [](Preview& t) { EXPECT_EQ(t.Lit(), 0); }},
        {20, 3, [](Preview& t) { EXPECT_EQ(t.Lit(), 0); }},
        {21, 1, [](Preview& t) { EXPECT_EQ(t.Lit(), 1); }},
        {22, 1,
         [](Preview& t) {
             EXPECT_EQ(t.Lit(), 144);
             EXPECT_EQ(t.pic->keys[3].bright, 200);
         }},
        {26, 3, [](Preview& t) { EXPECT_EQ(t.Lit(), 0); }},
        // Two bars of a fifth of the keys' width at both ends.
        {27, 1,
         [](Preview& t) {
             EXPECT_TRUE(t.pic->IsLit(27));
             EXPECT_TRUE(t.pic->IsLit(0x6D));
             EXPECT_FALSE(t.pic->IsLit('H'));
         }},
        {28, 1, [](Preview& t) { EXPECT_EQ(t.Lit(), 104); }},
        // Alder's KeyLineStart rows: every key of the six rows.
        {30, 1, [](Preview& t) { EXPECT_GE(t.Lit(), 100); }},
        {31, 1,
         [](Preview& t) {
             EXPECT_EQ(t.Lit(), 5);
             for (DWORD k : {27u, 192u, 9u, (DWORD)'Q', (DWORD)'1'}) EXPECT_TRUE(t.pic->IsLit(k));
         }},
        {32, 1,
         [](Preview& t) {
             EXPECT_EQ(t.Lit(), 1);
             EXPECT_TRUE(t.pic->IsLit(19)) << "the spiral starts at Pause";
         }},
        // Rows of F1, 1, Tab, Caps, LShift, LCtrl; directions 0, 1, 0 ...: the slots of
        // direction 0 light their first key, those of direction 1 their 24th (none).
        {33, 1,
         [](Preview& t) {
             EXPECT_EQ(t.Lit(), 3);
             for (DWORD k : {27u, 9u, 160u}) EXPECT_TRUE(t.pic->IsLit(k));
         }},
        // The triangle from the top left corner reaches Esc's top left corner (20, 20) after 3 steps.
        {35, 2, [](Preview& t) { EXPECT_EQ(t.Lit(), 0); }},
        {35, 3,
         [](Preview& t) {
             EXPECT_TRUE(t.pic->IsLit(27));
             EXPECT_FALSE(t.pic->IsLit(19));
         }},
        {36, 1,
         [](Preview& t) {
             for (DWORD k : {27u, 192u, 9u, (DWORD)'Q', (DWORD)'1', 0x66u, 0x63u, 0x6Eu}) EXPECT_TRUE(t.pic->IsLit(k));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind);
        pic = std::make_unique<FakePicture>(var);
        EffectBytes b = Build(c.kind);
        Run(b, c.steps);
        c.check(*this);
    }
}

TEST_F(Preview, WindmillHoldsFramesTenAndElevenThenPauses) {
    Run(Build(29), 10);
    EXPECT_EQ(Running<ST_EFFECT_WINDMILL>().nCur, 10);
    Steps(4);
    EXPECT_EQ(Running<ST_EFFECT_WINDMILL>().nCur, 10) << "four extra steps";
    Steps(1);
    EXPECT_EQ(Running<ST_EFFECT_WINDMILL>().nCur, 11);
    Steps(8);
    EXPECT_EQ(Running<ST_EFFECT_WINDMILL>().nCur, 11) << "eight extra steps";
    Steps(11);
    EXPECT_EQ(Running<ST_EFFECT_WINDMILL>().nCur, 0) << "after frame 21";
    EXPECT_EQ(Running<ST_EFFECT_WINDMILL>().nPause, 500);
    Steps(25);
    EXPECT_EQ(Running<ST_EFFECT_WINDMILL>().nPause, 0);
    EXPECT_EQ(Lit(), 0) << "the pause lets every key fade";
}

TEST_F(Preview, RunningLightPathGoesDownTheRowsAndBack) {
    EffectBytes b = Build(5);
    const auto& blk = *reinterpret_cast<const ST_EFFECT_PAOMA*>(b.data());
    int counts[6], total = 0;
    for (int i = 0; i < 6; ++i) {
        BYTE row[40];
        counts[i] = pic->GetKeyOnSameLine(var.KeyLineStart[i], row);
        total += counts[i] + (i >= 1 && i <= 4 ? counts[i] : 0);
    }
    EXPECT_EQ(blk.nLen, std::min(total, PAOMA_PATH));
    // Row 1 runs right to left, so the path's last key is row 1's last (the path then closes).
    BYTE row1[40];
    pic->GetKeyOnSameLine(var.KeyLineStart[1], row1);
    EXPECT_EQ(blk.path[counts[0]], row1[counts[1] - 1]);
    EXPECT_EQ(blk.path[counts[0] + counts[1] - 1], row1[0]);
}

TEST_F(Preview, ReactiveEffectsAnswerPressesOnce) {
    // Key glow: the pressed key at the press level less one fade.
    Run(Build(17), 1);
    EXPECT_TRUE(engine.OnKeyPress(*pic, 'A', 0));
    Steps(1);
    EXPECT_EQ(pic->ByCode('A').clr, RED);
    EXPECT_EQ(pic->ByCode('A').bright, 220 - 40);
    EXPECT_EQ(Lit(), 1);
    // The generic Ctrl lights the left one; a release does nothing.
    EXPECT_TRUE(engine.OnKeyPress(*pic, 17, 0));
    EXPECT_FALSE(engine.OnKeyPress(*pic, 'B', KB_KEY_RELEASE));
    Steps(1);
    EXPECT_TRUE(pic->IsLit(162));
    EXPECT_FALSE(pic->IsLit('B'));

    // Shadow: the key drops to -50 and recovers by 20 a step up to the top.
    pic = std::make_unique<FakePicture>(var);
    Run(Build(18), 1);
    engine.OnKeyPress(*pic, 'G', 0);
    Steps(1);
    EXPECT_EQ(pic->ByCode('G').bright, 0);
    Steps(10);
    EXPECT_EQ(pic->ByCode('G').bright, -50 + 11 * 20);
    Steps(1);
    EXPECT_EQ(pic->ByCode('G').bright, 180) << "not above the top";

    // Line ripple: the key, then its neighbours left and right.
    pic = std::make_unique<FakePicture>(var);
    Run(Build(19), 1);
    engine.OnKeyPress(*pic, 'G', 0);
    Steps(1);
    EXPECT_EQ(pic->ByCode('G').bright, 220 - 45);
    Steps(1);
    EXPECT_TRUE(pic->IsLit('F'));
    EXPECT_TRUE(pic->IsLit('H'));
    EXPECT_FALSE(pic->IsLit('T')) << "19 has no columns";

    // 26 runs up and down its column too (F4 5 T G B Space).
    pic = std::make_unique<FakePicture>(var);
    Run(Build(26), 1);
    engine.OnKeyPress(*pic, 'G', 0);
    Steps(2);
    EXPECT_TRUE(pic->IsLit('T'));
    EXPECT_TRUE(pic->IsLit('B'));
}

TEST_F(Preview, DiamondGrowsFromThePressedKeyAndEndsDark) {
    Run(Build(20), 1);
    EXPECT_FALSE(engine.Step(*pic)) << "no repaint before a press";
    engine.OnKeyPress(*pic, 'G', 0);
    EXPECT_EQ(pic->ByCode('G').clr, RED);
    EXPECT_TRUE(engine.Step(*pic));
    EXPECT_TRUE(pic->IsLit('G')) << "the pressed key gets C once";
    Steps(2);
    EXPECT_TRUE(pic->IsLit('T') || pic->IsLit('H'));
    EXPECT_FALSE(pic->IsLit(27));
    // A second press restarts it from the new key.
    engine.OnKeyPress(*pic, 'P', 0);
    Steps(2);
    EXPECT_FALSE(pic->IsLit('Z'));
    Steps(200);
    EXPECT_EQ(Lit(), 0);
    EXPECT_FALSE(engine.Step(*pic)) << "inactive once it covered the picture";
}

TEST_F(Preview, KeyPressesAreIgnoredWhenTheyMustBe) {
    Run(Build(17), 1);
    gVar.ReactionEffect = 0;
    EXPECT_FALSE(engine.OnKeyPress(*pic, 'A', 0));
    gVar.ReactionEffect = 1;
    EXPECT_FALSE(engine.OnKeyPress(*pic, 0xE8, 0)) << "a key not on the picture";
    Steps(1);
    EXPECT_EQ(Lit(), 0);
    // A non-reactive effect takes no key.
    Run(Build(1), 1);
    FakePicture before = *pic;
    EXPECT_FALSE(engine.OnKeyPress(*pic, 'A', 0));
    EXPECT_EQ(pic->ByCode('A').clr, before.ByCode('A').clr);
    // No block at all.
    CEffectPreview idle;
    EXPECT_FALSE(idle.OnKeyPress(*pic, 'A', 0));
    EXPECT_FALSE(idle.Step(*pic));
}

TEST_F(Preview, TwinkleWithOneEffectKeyEnds) {
    pic->eftKeys = 1;
    Run(Build(16), 3);
    EXPECT_TRUE(pic->IsLit(27));
    EXPECT_EQ(Lit(), 1);
}

TEST_F(Preview, RowCycleWithoutRowsSpacesAndLightsNothing) {
    FakePicture bare;  // no key on the picture: none of the six start keys has a row
    bare.client = RECT{0, 0, 100, 100};
    pic = std::make_unique<FakePicture>(bare);
    EffectBytes b = Build(30);
    EXPECT_EQ(reinterpret_cast<const ST_EFFECT_UNITS*>(b.data())->up.nUnitNum, 0);
    Run(b, 5);
    EXPECT_EQ(Lit(), 0);
}

TEST_F(Preview, StartRulesOfThePageAndThePicture) {
    // RGB off: nothing at all, the picture keeps its colours and its preview.
    pic->keys[5].clr = GREEN;
    var.RGB = 0;
    ST_LEDPARAM row{};
    led_start_preview(*pic, var, builtin, 0, row);
    EXPECT_EQ(pic->keys[5].clr, GREEN);
    EXPECT_EQ(pic->started, 0xFFFFFFFFu);
    var.RGB = 1;

    // A clear ShowEffect bit and the indexes without a descriptor give the dark block.
    var.LedOpt[2].nKind = EFFECT_FIXON;
    var.ShowEffect = ~(1 << 2);
    EXPECT_EQ(preview_kind(var, 2), 0);
    var.ShowEffect = 0xFFFFFF;
    EXPECT_EQ(preview_kind(var, 2), (int)EFFECT_FIXON);
    EXPECT_EQ(preview_kind(var, 24), 0);
    EXPECT_EQ(preview_kind(var, 25), 0);
    EXPECT_EQ(preview_kind(var, -1), 0);
    led_start_preview(*pic, var, builtin, 25, row);
    EXPECT_EQ(pic->started, 0u);
    EXPECT_EQ(pic->keys[5].clr, 0u);

    // A kind without a builder: colours cleared, no block, the running preview goes on.
    pic->started = 77;
    pic->keys[5].clr = GREEN;
    var.LedOpt[0].nKind = 4;
    led_start_preview(*pic, var, builtin, 0, row);
    EXPECT_EQ(pic->keys[5].clr, 0u);
    EXPECT_EQ(pic->started, 77u);

    // The picture's start: nothing for no block or too many effect keys; the header-only block
    // starts no timer and leaves the keys dark.
    EXPECT_EQ(engine.Start(*pic, nullptr), -1);
    pic->eftKeys = 145;
    ST_EFFECT dark;
    EXPECT_EQ(engine.Start(*pic, &dark), -1);
    pic->eftKeys = 144;
    pic->keys[9].clr = GREEN;
    EXPECT_EQ(engine.Start(*pic, &dark), 0);
    EXPECT_EQ(Lit(), 0);
    EXPECT_FALSE(engine.Step(*pic)) << "id 0 is unknown: no repaint";

    // Breathing starts every key at its top brightness, the others at 200 (255 with draw type 1).
    EffectBytes breath = Build(3);
    engine.Start(*pic, reinterpret_cast<const ST_EFFECT*>(breath.data()));
    EXPECT_EQ(pic->keys[140].bright, 180 - 6) << "from the top, less the start's own step";
    pic->setup.KbDrawType = 1;
    EffectBytes fixon = Build(1);
    engine.Start(*pic, reinterpret_cast<const ST_EFFECT*>(fixon.data()));
    EXPECT_EQ(pic->keys[140].bright, 255);

    // A block shorter than its id needs is never stepped.
    ST_EFFECT shortBlock{sizeof(ST_EFFECT), EFFECT_GRADIENT, 60};
    EXPECT_EQ(engine.Start(*pic, &shortBlock), 60);
    EXPECT_FALSE(engine.Step(*pic));
}

TEST_F(Preview, PageValuesReplaceTheBuilders) {
    var.KbDrawType = 1;
    auto bright = [&](int kind) {
        EffectBytes b = Build(kind);
        return reinterpret_cast<const ST_EFFECT_UNITS*>(b.data())->nBright;
    };
    EXPECT_EQ(bright(13), 255);
    EffectBytes shadow = Build(18);
    EXPECT_EQ(reinterpret_cast<const ST_EFFECT_SHADOW*>(shadow.data())->nLevel[143], 255);
    var.KbDrawType = 0;
    EXPECT_EQ(bright(13), 170);
    EXPECT_EQ(bright(7), 160);
    var.RespireType = 1;
    EffectBytes breath = Build(3);
    EXPECT_EQ(reinterpret_cast<const ST_EFFECT_BREATH*>(breath.data())->nMode, 1);
    // Effect 8 gets 0 (five colours) with the option, else five times C.
    EffectBytes plain = Build(8, GREEN, false);
    EXPECT_EQ(reinterpret_cast<const ST_EFFECT_STREAMWAVE*>(plain.data())->clr[2], GREEN);
    EffectBytes five = Build(8, GREEN, true);
    EXPECT_EQ(reinterpret_cast<const ST_EFFECT_STREAMWAVE*>(five.data())->clr[2], 0xFF0000u);
}

TEST_F(Preview, UnitPhasesSpaceTheUnitsOverTheCycle) {
    ST_UNITPHASE t{};
    t.nUnitNum = 4;
    const COLORREF c[2] = {RED, GREEN};
    init_unit_phases(t, 2, c, 60, 240, 60, 2.0, true);
    EXPECT_EQ(t.nPeriod, 600);
    // Spacing 300 * 2 / 4 = 150; forward from 0.
    EXPECT_EQ(t.units[0].nPhase, 0);
    EXPECT_EQ(t.units[3].nPhase, 450);
    init_unit_phases(t, 2, c, 60, 240, 60, 2.0, false);
    EXPECT_EQ(t.units[3].nPhase, 0);
    EXPECT_EQ(t.units[0].nPhase, 450);
    // Hold and blend must be multiples of the divisor.
    ST_UNITPHASE u{};
    u.nUnitNum = 1;
    init_unit_phases(u, 2, c, 50, 240, 60, 1.0, true);
    EXPECT_EQ(u.nPeriod, 0);
    // Stepping: held, then blended halfway, then the next colour.
    step_unit_phases(t, 150);  // unit 3 at phase 0: held red
    EXPECT_EQ(t.units[3].clr, RED);
    EXPECT_EQ(t.units[1].clr, blend_color(RED, GREEN, 240, 300 - 60)) << "phase 300: the second colour";
    // Blended halfway: phase 180 of red's 60 + 240.
    ST_UNITPHASE h{};
    h.nUnitNum = 1;
    init_unit_phases(h, 2, c, 60, 240, 60, 1.0, true);
    h.units[0].nPhase = 180;
    step_unit_phases(h, 0);
    EXPECT_EQ(h.units[0].clr, blend_color(RED, GREEN, 240, 120));
}

TEST(EffectRand, TheCLibraryRangeAndSequence) {
    effect_srand(1);
    // The C library's linear congruence: the first values after srand(1).
    EXPECT_EQ(effect_rand(), 41);
    EXPECT_EQ(effect_rand(), 18467);
    EXPECT_EQ(effect_rand(), 6334);
    for (int i = 0; i < 1000; ++i) {
        const int v = effect_rand();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, EFFECT_RAND_MAX);
    }
}

TEST(EffectRand, EachThreadHasItsOwnSequence) {
    effect_srand(1);
    EXPECT_EQ(effect_rand(), 41);
    // Another thread starts at seed 1 too, and its seeds and draws leave this thread's sequence alone.
    std::vector<int> other;
    std::thread t([&] {
        other.push_back(effect_rand());
        effect_srand(7);
        for (int i = 0; i < 100; ++i) effect_rand();
        effect_srand(1);
        other.push_back(effect_rand());
    });
    t.join();
    EXPECT_EQ(other, (std::vector<int>{41, 41}));
    EXPECT_EQ(effect_rand(), 18467);
    EXPECT_EQ(effect_rand(), 6334);
}

}  // namespace
