// Each sample keyboard's lighting page in the running program (headless, simulated keyboards, the
// automation channel): every listed effect previews on the picture with its block and at its
// interval, and the reactive ones answer a key press.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/devlist.h"
#include "core/kbdefs.h"
#include "lighting_session.h"

namespace {

using namespace lighte2e;

struct Sample {
    const char* device;   // the model's name
    const char* section;  // its section in all-samples.ini
    const char* folder;   // its folder under Dev/kb
    int fw;
};

const Sample kSamples[] = {
    {"Alder 104", "Alder 104", "Alder104", FW_TARN_KB},    {"Birch 104S", "Birch 104S", "Birch104S", FW_TARN_KB_SCREEN},
    {"Cedar 104F", "Cedar 104F", "Cedar104F", FW_FENN_KB}, {"Dune 104W", "Dune 104W", "Dune104W", FW_TARN_KB},
    {"Elm 104R", "Elm 104R", "Elm104R", FW_TARN_KB},       {"Fir 104C", "Fir 104C + Fir M2C", "Fir104C", FW_COMBO},
};

// Each effect id's step interval in ms.
const std::map<int, int> kInterval = {{1, 300},  {2, 70},  {3, 50},  {5, 10},  {7, 60},  {8, 20},  {12, 30},
                                      {13, 60},  {14, 60}, {15, 40}, {16, 80}, {17, 50}, {18, 50}, {19, 30},
                                      {20, 15},  {21, 20}, {22, 60}, {26, 30}, {27, 40}, {28, 60}, {29, 20},
                                      {30, 200}, {31, 20}, {32, 10}, {33, 10}, {35, 10}, {36, 30}};
const std::set<int> kReactive = {17, 18, 19, 20, 26};

// The effect id the definition gives effect index a (0: no descriptor, a dark preview).
int KindOf(const ST_DEVVAR& v, int a) {
    if (a < 0 || a >= 24 || !((uint32_t)v.ShowEffect >> a & 1)) return 0;
    return v.LedOpt[a].nKind;
}

class AppLightEffects : public ::testing::TestWithParam<Sample> {};

TEST_P(AppLightEffects, EveryListedEffectPreviewsAtItsIntervalAndReactiveOnesAnswerKeys) {
    const Sample& s = GetParam();
    ST_DEV rec;
    rec.nDevType = DEV_TYPE_KEYBOARD;
    rec.nFw = s.fw;
    rec.szPath = std::string(QUILL_PROGRAM_FOLDER) + "/Dev/kb/" + s.folder;
    ASSERT_TRUE(ReadKeyboardIni(kb_ini_path(&rec), &rec));
    const ST_DEVVAR& v = *rec.pVar;

    LightSession q(SampleSection(testing_support::SourceDir() + "/sim/scenarios/all-samples.ini", s.section), {});
    ASSERT_TRUE(q.connected) << q.box.Output(0);
    ASSERT_TRUE(q.Open(s.device, kLightingNavi)) << q.Cmd("settings");
    const Lighting start = q.Read();
    ASSERT_EQ(start.page, "lighting") << start.raw;
    ASSERT_FALSE(start.effects.empty()) << start.raw;
    for (int a : start.effects) EXPECT_FALSE((uint32_t)v.LedMask >> a & 1) << "masked effect listed: " << a;

    std::set<int> checked;
    auto check = [&](int a) {
        SCOPED_TRACE(std::string(s.device) + ", effect " + std::to_string(a));
        checked.insert(a);
        if (!v.RGB) {
            // No colour: no preview runs.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const Lighting l = q.Read();
            EXPECT_EQ(l.id, -1) << l.raw;
            EXPECT_FALSE(l.timer) << l.raw;
            return;
        }
        const int kind = a == v.DuduvavIndex ? 0 : KindOf(v, a);
        Lighting l;
        ASSERT_TRUE(WaitFor([&] { return (l = q.Read()).id == kind; }, 5000)) << l.raw;
        if (kind == 0) {
            // The per-key effect's empty block, or an effect without a descriptor: nothing runs.
            EXPECT_EQ(l.interval, 0) << l.raw;
            EXPECT_FALSE(l.timer) << l.raw;
            if (a != v.DuduvavIndex) {
                EXPECT_EQ(l.lit, 0) << l.raw;
            }
            return;
        }
        ASSERT_TRUE(kInterval.count(kind)) << "no interval known for effect id " << kind;
        const int interval = kInterval.at(kind);
        EXPECT_EQ(l.interval, interval) << l.raw;
        bool litSeen = l.lit > 0;
        ASSERT_TRUE(WaitFor(
            [&] {
                l = q.Read();
                litSeen = litSeen || l.lit > 0;
                return l.timer && l.fired >= 3;
            },
            10000))
            << l.raw;
        EXPECT_EQ(l.period, interval) << l.raw;
        // A timer gives one message per period at most: the steps keep the effect's pace.
        EXPECT_LE(l.fired * l.period, l.age) << l.raw;
        if (!kReactive.count(kind)) {
            EXPECT_TRUE(litSeen) << l.raw;
            return;
        }
        // At rest the keys keep their state; a press changes it.
        std::string rest;
        ASSERT_TRUE(WaitFor(
            [&] {
                const Lighting a1 = q.Read();
                const long long from = a1.fired;
                Lighting a2;
                WaitFor([&] { return (a2 = q.Read()).fired >= from + 2; }, 3000);
                rest = a2.keys;
                return a1.keys == a2.keys;
            },
            8000));
        ASSERT_EQ(q.Cmd("keydown 0x41"), "ok");
        EXPECT_TRUE(WaitFor([&] { return (l = q.Read()).keys != rest; }, 5000)) << "no answer to a press: " << l.raw;
        ASSERT_EQ(q.Cmd("keyup 0x41"), "ok");
    };
    auto choose = [&](int row, int a) {
        Lighting l;
        for (int attempt = 0; attempt < 2 && l.selected != a; ++attempt) {
            // Another device of the same receiver may have become current meanwhile.
            if (q.Read().page.empty()) {
                ASSERT_TRUE(q.Open(s.device, kLightingNavi)) << q.Cmd("settings");
            }
            q.ClickRow(row);
            WaitFor([&] { return (l = q.Read()).selected == a || l.page.empty(); }, 5000);
        }
        EXPECT_EQ(l.selected, a) << "row " << row << ": " << l.raw;
        if (l.selected == a) check(a);
    };

    // The rows in view from the top, then the list turned to its end for the rest.
    const int n = (int)start.effects.size();
    for (int row = 0; row < std::min(n, kListRows); ++row) choose(row, start.effects[(size_t)row]);
    if (n > kListRows) {
        ASSERT_EQ(q.Cmd("wheel Quill E2E 150 300 -10"), "ok");
        // The bottom row in view tells how far the list turned.
        q.ClickRow(kListRows - 1);
        Lighting l;
        WaitFor([&] { return (l = q.Read()).selected == start.effects.back(); }, 2000);
        const int pos =
            (int)(std::find(start.effects.begin(), start.effects.end(), l.selected) - start.effects.begin());
        ASSERT_LT(pos, n) << l.raw;
        const int top = pos - (kListRows - 1);
        for (int i = std::max(kListRows, top); i < n; ++i) choose(i - top, start.effects[(size_t)i]);
    }
    EXPECT_EQ(checked.size(), start.effects.size());
}

// With every sample connected, a lighting page nobody opened steps no preview: its timer starts
// when the page is first shown (before, it had been firing since the start).
TEST(AppLightIdle, PagesNeverShownRunNoPreviewTimer) {
    std::ifstream in(testing_support::SourceDir() + "/sim/scenarios/all-samples.ini");
    std::stringstream all;
    all << in.rdbuf();
    LightSession q(all.str(), {});
    ASSERT_TRUE(q.connected) << q.box.Output(0);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    for (const char* device : {"Cedar 104F", "Elm 104R"}) {
        SCOPED_TRACE(device);
        const auto before = std::chrono::steady_clock::now();
        ASSERT_TRUE(q.Open(device, kLightingNavi)) << q.Cmd("settings");
        Lighting l;
        ASSERT_TRUE(WaitFor([&] { return (l = q.Read()).timer; }, 5000)) << l.raw;
        const long long since =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
        EXPECT_LE(l.age, since) << l.raw;
        EXPECT_LE(l.fired * l.period, l.age) << l.raw;
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, AppLightEffects, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<Sample>& info) { return std::string(info.param.folder); });

}  // namespace
