// The lighting pages' edits in the running program reach the simulated keyboard as the blocks of
// their change codes: on an Alder 104 every edit at once with ApplyNow on, nothing before the save
// with it off; the Birch 104S side-light page stores its effect, sends nothing, and its save shows
// the progress bar (not the rotating window) and sends the lighting block.
#include <set>

#include "core/devlist.h"
#include "core/kbdefs.h"
#include "core/keytable.h"
#include "lighting_session.h"

namespace {

using namespace lighte2e;

// Tarn blocks (command codes): key layer, lighting and configuration block, per-key colour group,
// colour table.
constexpr int kLed = 0x04, kGroup = 0x06, kTable = 0x0A;

const char kAlder[] = "[Alder 104]\nFamily=tarn_kb\nVID=0x1209\nPID=0x0001\nVersion=0x0103\nProtocol=24\n";
const char kBirch[] = "[Birch 104S]\nFamily=tarn_kb\nVID=0x1209\nPID=0x0002\nProtocol=26\nScreen=1\n";

// Main window points of the lighting page's controls (the page's own rectangles moved by the
// page's origin; W, the page width, is 1124).
constexpr int kLightSliderY = kPageY + 516, kSliderLeft = kPageX + 252, kSliderRight = kPageX + 448;
constexpr int kOptionX = kPageX + 340, kOptionY = kPageY + 610;
// The colour panel (from (W - 605, 490)) and the third of its own swatches (from (127, 93), 26 apart).
constexpr int kPanelX = kPageX + 1124 - 605 + 127 + 2 * 26 + 10, kPanelY = kPageY + 490 + 103;
constexpr int kSwatchX = kPageX + 1124 - 130 + 10, kSwatchY = kPageY + 518 + 10;
constexpr int kChooserX = kPageX + 348, kChooserY = kPageY + 555;
constexpr int kSaveX = kPageX + 1069, kSaveY = kPageY + 440;

std::unique_ptr<ST_DEV> ReadModel(const char* folder, int fw) {
    auto rec = std::make_unique<ST_DEV>();
    rec->nDevType = DEV_TYPE_KEYBOARD;
    rec->nFw = fw;
    rec->szPath = std::string(QUILL_PROGRAM_FOLDER) + "/Dev/kb/" + folder;
    ReadKeyboardIni(kb_ini_path(rec.get()), rec.get());
    return rec;
}

// The blocks each code's apply sends to a Tarn keyboard, and a device whose counts are checked.
class Codes {
public:
    Codes(LightSession& q, std::string device) : q_(q), device_(std::move(device)) { last_ = q_.StatsOf(device_); }
    // Waits until the device took exactly the blocks expected (code -> more blocks) since the last
    // check, and that nothing more comes; the answer for the trace.
    void Expect(const std::map<int, int>& more, const std::string& what) {
        SCOPED_TRACE(what);
        Stats now;
        auto reached = [&] {
            now = q_.StatsOf(device_);
            for (const auto& [code, n] : more)
                if (now.Count(code) < last_.Count(code) + n) return false;
            return true;
        };
        EXPECT_TRUE(WaitFor(reached, 15000)) << "before: " << last_.raw << "\nnow: " << now.raw;
        // An apply's last block comes before its end, and an edit's request may wait behind
        // another: let every apply end and look again.
        EXPECT_TRUE(q_.AppliesDone());
        now = q_.StatsOf(device_);
        std::set<int> codes;
        for (const auto& [code, n] : now.blocks) codes.insert(code);
        for (const auto& [code, n] : last_.blocks) codes.insert(code);
        for (int code : codes) {
            if (ignore.count(code)) continue;
            const int want = last_.Count(code) + (more.count(code) ? more.at(code) : 0);
            EXPECT_EQ(now.Count(code), want)
                << "code 0x" << std::hex << code << "\nbefore: " << last_.raw << "\nnow: " << now.raw;
        }
        last_ = now;
    }
    // Expects one of two block sets (the first checked in full); true for the first.
    bool Took(const std::map<int, int>& first, const std::map<int, int>& second, const std::string& what) {
        Stats now;
        WaitFor([&] { return (now = q_.StatsOf(device_)).Count(kLed) > last_.Count(kLed); }, 15000);
        const bool isFirst = now.Count(kTable) > last_.Count(kTable);
        Expect(isFirst ? first : second, what);
        return isFirst;
    }
    // Nothing reaches the device: no apply was requested, or those requested sent nothing.
    void ExpectNothing(const std::string& what) { Expect({}, what); }
    const Stats& Last() const { return last_; }
    std::set<int> ignore;  // codes of blocks that other parts of the program send

private:
    LightSession& q_;
    std::string device_;
    Stats last_;
};

// The progress window while it is up: its rectangle, or none within the time.
bool ProgressShown(LightSession& q, std::string* rect) {
    return WaitFor(
        [&] {
            const std::string w = q.Cmd("windows");
            const size_t at = w.find("\"MyProgressDlg..\"");
            if (at == std::string::npos) return false;
            *rect = w.substr(at, w.find(';', at) - at);
            return true;
        },
        10000);
}

// The width of a `windows` entry's rectangle ("title" l,t,r,b state).
int WidthOf(const std::string& entry) {
    int l = 0, t = 0, r = 0, b = 0;
    const size_t q = entry.rfind('"');
    std::sscanf(entry.c_str() + q + 1, " %d,%d,%d,%d", &l, &t, &r, &b);
    return r - l;
}

TEST(AppLightCodes, WithApplyNowEveryEditReachesTheKeyboardWithItsCode) {
    auto rec = ReadModel("Alder104", FW_TARN_KB);
    const ST_DEVVAR& v = *rec->pVar;
    ASSERT_EQ(v.DuduvavIndex, 12);
    LightSession q(kAlder, {"ApplyNow=1"});
    ASSERT_TRUE(q.connected) << q.box.Output(0);
    ASSERT_TRUE(q.Open("Alder 104", kLightingNavi));
    Codes codes(q, "Alder 104");

    // Effect 0 (every control shown): chosen (2), brightness slider released (2), option on (2)
    // and off (66), a colour of the panel (66), a swatch (66).
    q.ClickRow(0);
    codes.Expect({{kLed, 1}}, "effect chosen");
    ASSERT_EQ(q.Cmd("drag Quill E2E " + std::to_string(kSliderRight) + " " + std::to_string(kLightSliderY) + " " +
                    std::to_string(kSliderLeft) + " " + std::to_string(kLightSliderY)),
              "ok");
    codes.Expect({{kLed, 1}}, "brightness slider released");
    // The row's option may start either way: one click switches it off (66), the other on (2).
    q.Click(kOptionX, kOptionY);
    const bool wasOn = codes.Took({{kTable, 1}, {kLed, 1}}, {{kLed, 1}}, "option switched");
    q.Click(kOptionX, kOptionY);
    if (wasOn)
        codes.Expect({{kLed, 1}}, "option on");
    else
        codes.Expect({{kTable, 1}, {kLed, 1}}, "option off");
    q.Click(kPanelX, kPanelY);
    codes.Expect({{kTable, 1}, {kLed, 1}}, "colour picked");
    q.Click(kSwatchX, kSwatchY);
    codes.Expect({{kTable, 1}, {kLed, 1}}, "swatch clicked");

    // The per-key effect (18: its colour set's group and the lighting block), a key clicked and a
    // band drawn over keys (16: the group), another colour set (18).
    q.ClickRow(v.DuduvavIndex);
    codes.Expect({{kGroup, 1}, {kLed, 1}}, "per-key effect chosen");
    const Lighting l = q.Read();
    int a = -1;
    for (int i = 0; i < v.nKeyNum; ++i)
        if (keyinfo_to_vk(v.stKeyInfo[0][i]) == 'A') a = i;
    ASSERT_GE(a, 0);
    const RECT& ka = v.rcKey[a];
    const int ax = l.picX + (ka.left + ka.right) / 2, ay = l.picY + (ka.top + ka.bottom) / 2;
    q.Click(ax, ay);
    codes.Expect({{kGroup, 1}}, "key clicked");
    ASSERT_EQ(q.Cmd("drag Quill E2E " + std::to_string(l.picX + 2) + " " + std::to_string(l.picY + 2) + " " +
                    std::to_string(ax) + " " + std::to_string(ay)),
              "ok");
    codes.Expect({{kGroup, 1}}, "band drawn");
    q.Click(kChooserX, kChooserY);
    std::string menu;
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string w = q.Cmd("windows");
            // The popup: a visible window without a title other than the main window.
            for (size_t at = w.find('#'); at != std::string::npos; at = w.find('#', at + 1)) {
                const std::string entry = w.substr(at, w.find(';', at) - at);
                if (entry.find("\"\"") != std::string::npos && entry.find(" visible") != std::string::npos) {
                    menu = entry;
                    return true;
                }
            }
            return false;
        },
        5000));
    {
        int id = 0, left = 0, top = 0, right = 0, bottom = 0;
        ASSERT_EQ(std::sscanf(menu.c_str(), "#%d \"\" %d,%d,%d,%d", &id, &left, &top, &right, &bottom), 5) << menu;
        const int rows = std::min<int>(v.DuduvavGroupNum, 5);
        // The second colour set.
        ASSERT_EQ(q.Cmd("click #" + std::to_string(id) + " " + std::to_string((right - left) / 2) + " " +
                        std::to_string((bottom - top) * 3 / (2 * rows))),
                  "ok");
    }
    codes.Expect({{kGroup, 1}, {kLed, 1}}, "colour set chosen");

    // The save button: 82 with the progress window. With ApplyNow on the colour sets went out
    // with their edits (no mask bit left), so only the lighting block follows.
    q.Click(kSaveX, kSaveY);
    std::string progress;
    EXPECT_TRUE(ProgressShown(q, &progress));
    codes.Expect({{kLed, 1}}, "saved");
}

TEST(AppLightCodes, WithoutApplyNowNothingGoesOutUntilTheSave) {
    LightSession q(kAlder, {"ApplyNow=0"});
    ASSERT_TRUE(q.connected) << q.box.Output(0);
    ASSERT_TRUE(q.Open("Alder 104", kLightingNavi));
    Codes codes(q, "Alder 104");
    const std::string mem = codes.Last().mem;
    q.ClickRow(0);
    ASSERT_EQ(q.Cmd("drag Quill E2E " + std::to_string(kSliderRight) + " " + std::to_string(kLightSliderY) + " " +
                    std::to_string(kSliderLeft) + " " + std::to_string(kLightSliderY)),
              "ok");
    q.Click(kOptionX, kOptionY);
    q.Click(kPanelX, kPanelY);
    codes.ExpectNothing("edits without ApplyNow");
    EXPECT_EQ(codes.Last().mem, mem);
    // The save: 66 with the progress window, and the keyboard's lighting changes.
    q.Click(kSaveX, kSaveY);
    std::string progress;
    EXPECT_TRUE(ProgressShown(q, &progress));
    codes.Expect({{kTable, 1}, {kLed, 1}}, "saved");
    EXPECT_NE(codes.Last().mem, mem);

    // The per-key effect chosen and a key painted: nothing goes out; the save sends 82, the
    // colour set's group and the lighting block.
    auto rec = ReadModel("Alder104", FW_TARN_KB);
    const ST_DEVVAR& v = *rec->pVar;
    q.ClickRow(v.DuduvavIndex);
    Lighting l;
    ASSERT_TRUE(WaitFor([&] { return (l = q.Read()).selected == v.DuduvavIndex; }, 5000)) << l.raw;
    int a = -1;
    for (int i = 0; i < v.nKeyNum; ++i)
        if (keyinfo_to_vk(v.stKeyInfo[0][i]) == 'A') a = i;
    ASSERT_GE(a, 0);
    const RECT& ka = v.rcKey[a];
    q.Click(l.picX + (ka.left + ka.right) / 2, l.picY + (ka.top + ka.bottom) / 2);
    codes.ExpectNothing("per-key effect chosen and a key painted without ApplyNow");
    q.Click(kSaveX, kSaveY);
    EXPECT_TRUE(ProgressShown(q, &progress));
    codes.Expect({{kGroup, 1}, {kLed, 1}}, "per-key effect saved");
}

TEST(AppLightCodes, TheSideLightPageStoresItsEffectAndSavesWithTheProgressBar) {
    for (const char* rotating : {"Rotating=0", "Rotating=1"}) {
        SCOPED_TRACE(rotating);
        LightSession q(kBirch, {"ApplyNow=0", rotating});
        ASSERT_TRUE(q.connected) << q.box.Output(0);
        ASSERT_TRUE(q.Open("Birch 104S", kSideLightNavi)) << q.Cmd("settings");
        Lighting l = q.Read();
        ASSERT_EQ(l.page, "side-light") << l.raw;
        ASSERT_EQ(l.effects, (std::vector<int>{0, 1, 2, 3, 4})) << l.raw;
        Codes codes(q, "Birch 104S");
        codes.ignore = {0x0B};  // the system values it asks for (time and volume)
        const std::string mem = codes.Last().mem;
        // The side list's rows are 26 high.
        q.Click(150, kPageY + kListTop + 2 * 26 + 13);
        EXPECT_TRUE(WaitFor([&] { return (l = q.Read()).selected == 2; }, 5000)) << l.raw;
        codes.ExpectNothing("side effect chosen without ApplyNow");
        q.Click(kSaveX, kSaveY);
        std::string progress;
        ASSERT_TRUE(ProgressShown(q, &progress));
        // The progress bar window, not the rotating veil over the whole main window.
        EXPECT_LT(WidthOf(progress), 1190) << progress;
        codes.Expect({{kLed, 1}}, "saved");
        EXPECT_NE(codes.Last().mem, mem);
    }
}

}  // namespace

// Every other sample keyboard, whatever its family, takes a chosen effect at once with ApplyNow:
// the blocks of code 2 reach it.
TEST(AppLightCodes, EverySampleKeyboardTakesAChosenEffectAtOnceWithApplyNow) {
    const struct {
        const char* device;
        const char* section;
    } samples[] = {{"Fir 104C", "Fir 104C + Fir M2C"},
                   {"Birch 104S", "Birch 104S"},
                   {"Cedar 104F", "Cedar 104F"},
                   {"Dune 104W", "Dune 104W"},
                   {"Elm 104R", "Elm 104R"}};
    for (const auto& s : samples) {
        SCOPED_TRACE(s.device);
        LightSession q(SampleSection(testing_support::SourceDir() + "/sim/scenarios/all-samples.ini", s.section),
                       {"ApplyNow=1"});
        ASSERT_TRUE(q.connected) << q.box.Output(0);
        ASSERT_TRUE(q.Open(s.device, kLightingNavi)) << q.Cmd("settings");
        // Let the device's start-up exchanges end first.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        // A receiver's other device may have become current meanwhile.
        if (q.Read().page.empty()) {
            ASSERT_TRUE(q.Open(s.device, kLightingNavi)) << q.Cmd("settings");
        }
        const Stats before = q.StatsOf(s.section);
        // The second row (the first may be the effect shown already, which a click does not renew).
        q.ClickRow(1);
        auto total = [](const Stats& st) {
            int n = 0;
            for (const auto& [code, count] : st.blocks) n += count;
            return n;
        };
        Stats now;
        EXPECT_TRUE(WaitFor([&] { return total(now = q.StatsOf(s.section)) > total(before); }, 15000))
            << before.raw << "\n"
            << now.raw;
    }
}

namespace {

// An edit made just before a switch to another keyboard reaches the keyboard it was made on: two
// effects chosen on the Alder 104 and at once the Birch 104S made current. The Birch 104S takes no
// lighting block; the Alder 104 takes the edits and holds what its page shows (the same page written
// again changes nothing of its memory).
TEST(AppLightCodes, AnEditFollowedAtOnceByADeviceSwitchReachesOnlyTheKeyboardItWasMadeOn) {
    LightSession q(std::string(kAlder) + kBirch, {"ApplyNow=1"});
    ASSERT_TRUE(q.connected) << q.box.Output(0);
    ASSERT_TRUE(q.Open("Alder 104", kLightingNavi));
    Codes alder(q, "Alder 104");
    q.ClickRow(0);
    alder.Expect({{kLed, 1}}, "first effect");
    const int birchBlocks = q.StatsOf("Birch 104S").Count(kLed);

    const long long requested = q.Requested();
    q.ClickRow(3);
    q.ClickRow(8);
    ASSERT_EQ(q.Cmd("device Birch 104S"), "ok Birch 104S");
    // Both edits' requests made; the worker may still hold either, one of them waiting.
    ASSERT_TRUE(q.AppliesDone(requested + 1)) << q.Cmd("applies") << "\n" << q.box.Log();
    EXPECT_EQ(q.StatsOf("Birch 104S").Count(kLed), birchBlocks) << q.box.Log();

    // Two requests of one keyboard combine when the worker has not taken the first yet: one or two
    // blocks, the last one writing what the page shows.
    const Stats held = q.StatsOf("Alder 104");
    EXPECT_GE(held.Count(kLed), alder.Last().Count(kLed) + 1) << held.raw;
    EXPECT_LE(held.Count(kLed), alder.Last().Count(kLed) + 2) << held.raw;
    ASSERT_TRUE(q.Open("Alder 104", kLightingNavi));
    ASSERT_EQ(q.Cmd("apply 0x102"), "ok done");
    const Stats again = q.StatsOf("Alder 104");
    EXPECT_EQ(again.Count(kLed), held.Count(kLed) + 1);
    EXPECT_EQ(again.mem, held.mem) << "the keyboard did not hold what its page shows";
}

}  // namespace
