// The key-unit files of the lighting preview, their key names, the colour files and the built-in
// tables.
#include <gtest/gtest.h>

#include <set>

#include "core/helpers.h"
#include "pages/lighting/effect_preview.h"
#include "platform/base/msgbox.h"
#include "tests/pages/lighting/fake_picture.h"
#include "tests/support/test_support.h"

namespace {

// Lookup ignores case in both directions ("z" gives 'Z', "F9" gives 120), and the keypad's
// "numenter" has its own code, 253, apart from 13 for "enter". The table also pins how f-names
// past the known range resolve: f10 to f13 have codes of their own, while f14 and f19 give 112,
// the code of f1.
TEST(TextToVk, EveryNameOfTheFiles) {
    base::RecordingMessageSink boxes;
    struct Row {
        const char* name;
        DWORD vk;
    } rows[] = {
        {"A", 'A'},          {"z", 'Z'},       {"0", '0'},         {"9", '9'},        {"f1", 112},
        {"F9", 120},         {"f10", 121},     {"F11", 122},       {"f12", 123},      {"f13", 124},
        {"f14", 112},        {"f19", 112},     {"esc", 27},        {"TAB", 9},        {"caps", 20},
        {"back", 8},         {"enter", 13},    {"space", 32},      {"space2", 64},    {"[", 219},
        {"]", 221},          {"|", 220},       {"~", 192},         {"-", 189},        {"=", 187},
        {";", 186},          {"'", 222},       {"<", 188},         {">", 190},        {"?", 191},
        {"shift", 160},      {"ctrl", 162},    {"win", 91},        {"alt", 164},      {"rshift", 161},
        {"rctrl", 163},      {"rwin", 92},     {"ralt", 165},      {"left", 37},      {"right", 39},
        {"up", 38},          {"down", 40},     {"app", 93},        {"ins", 45},       {"del", 46},
        {"home", 36},        {"end", 35},      {"pgup", 33},       {"pgdn", 34},      {"print", 44},
        {"scroll", 145},     {"pause", 19},    {"numlock", 144},   {"numenter", 253}, {"num1", 97},
        {"num9", 105},       {"num0", 96},     {"num-", 109},      {"num+", 107},     {"num*", 106},
        {"num/", 111},       {"num.", 110},    {"k45", 226},       {"k56", 193},      {"fn", 250},
        {"fn2", 251},        {"player", 136},  {"playpause", 137}, {"stop", 138},     {"prev", 139},
        {"next", 140},       {"vol+", 141},    {"vol-", 142},      {"mute", 143},     {"cal", 153},
        {"mycomputer", 154}, {"screen+", 151}, {"screen-", 152},   {"www", 155},      {"sf1", 1},
        {"sf5", 5},          {"k107", 194},    {"k150", 197},      {"k151", 196},     {"NumEnter", 253},
    };
    // The first argument serves the warning text, so a name that resolves must leave the sink
    // empty.
    for (const Row& r : rows) EXPECT_EQ(text_to_vk("x.txt", r.name), r.vk) << r.name;
    EXPECT_TRUE(boxes.Messages().empty());
    // A name that cannot be resolved yields 0, which is therefore not usable as a key code. Near
    // misses count as unknown too: "num10" is not read as num1, nor "sf6" as a neighbour of sf5.
    for (const char* bad : {"fnx", "fx", "num10", "sf6", "", "Ä"}) EXPECT_EQ(text_to_vk("u.txt", bad), 0u) << bad;
    // Six names and six messages; index 1 below is the second name, "fx", and shows that the text
    // carries both the name and the file.
    ASSERT_EQ(boxes.Messages().size(), 6u);
    EXPECT_EQ(boxes.Messages()[1].title, "Warning");
    EXPECT_EQ(boxes.Messages()[1].text, "text_to_vk: wrong string=fx, file=u.txt");
}

// Shared setup for the tests that read unit files. Members are built in the order they are
// declared, so the message sink exists before the device record is loaded and is destroyed after
// it; keep it first.
class UnitFiles : public ::testing::Test {
protected:
    // The result borrows pVar from rec, so it must not outlive the fixture. Its folder is the
    // temporary one, which is why tests can pass bare file names.
    ST_UNIT_SOURCE Source() {
        ST_UNIT_SOURCE s;
        s.folder = dir.path();
        s.pVar = rec->pVar.get();
        return s;
    }
    // Rewrites the same u.txt on each call, so one read does not see the text of the previous one.
    // Returns the number of units.
    int Read(const std::string& text, ST_KEYUNIT* units, COLORREF* colors = nullptr, bool* has = nullptr) {
        return init_key_color_unit_by_txt(units, dir.Write("u.txt", text), colors, has);
    }
    // Colour arrays are indexed by a key's place in the first key table, not by its virtual key
    // code.
    int KeyIndex(BYTE vk) { return key_table_index(rec->pVar->stKeyInfo[0], vk); }

    base::RecordingMessageSink boxes;
    testing_support::TempDir dir;
    std::unique_ptr<ST_DEV> rec = LoadAlder104(testing_support::SourceDir());
};

// COLORREF keeps red in the low byte, so "255,0,0" is 0x0000FF. Components wrap to a byte and
// missing ones are 0: in "300,-1", 300 becomes 44, -1 becomes 255 and blue stays 0. Blank lines
// and lines starting with a semicolon make no unit and raise no message.
TEST_F(UnitFiles, LinesBecomeUnits) {
    struct Case {
        const char* text;
        int units;
        int keys0;        // key count of unit 0
        DWORD first0;     // its first key
        COLORREF color0;  // its colour
        int boxes;
    } cases[] = {
        {"q, w , e:255,0,0\n", 1, 3, 'Q', 0x0000FF, 0},
        {";q,w,e:255,0,0\n", 0, 0, 0, 0, 0},
        {"\n\nq\n", 1, 1, 'Q', 0, 0},
        {"bogus,nothing:0,255,0\nesc\n", 1, 1, 27, 0x00FF00, 2},  // the colour waits for the next unit
        {"a,s\r\nd:0,0,255\r\n", 2, 2, 'A', 0, 0},
        {"a:300,-1\n", 1, 1, 'A', RGB(300 % 256, 255, 0), 0},
        {"a", 1, 1, 'A', 0, 0},  // no line feed at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The sink lives as long as the fixture, so it is emptied to count the messages of one
        // case.
        boxes.Clear();
        // Zeroed because the semicolon case expects unit 0 to hold no keys after a read that
        // yields no units.
        ST_KEYUNIT units[KEYUNIT_READ_MAX] = {};
        COLORREF colors[KEYUNIT_READ_MAX] = {};
        EXPECT_EQ(Read(c.text, units, colors), c.units);
        EXPECT_EQ(units[0].nKeyNum, c.keys0);
        EXPECT_EQ(units[0].keys[0], c.first0);
        EXPECT_EQ(colors[0], c.color0);
        EXPECT_EQ((int)boxes.Messages().size(), c.boxes);
    }
    // CR LF: the CR goes with the line feed, so the last name is whole.
    ST_KEYUNIT units[KEYUNIT_READ_MAX] = {};
    Read("a,s\r\nd,enter\r\n", units);
    EXPECT_EQ(units[1].keys[1], 13u);
    // At most 30 keys a unit and 30 units a file.
    std::string many;
    // 36 names on one line: those past the thirtieth are dropped, and they do not spill into a
    // second unit.
    for (int i = 0; i < 35; ++i) many += "a,";
    many += "b\n";
    EXPECT_EQ(Read(many, units), 1);
    EXPECT_EQ(units[0].nKeyNum, 30);
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += "a\n";
    EXPECT_EQ(Read(lines, units), 30);
    // A missing file counts as zero units.
    EXPECT_EQ(init_key_color_unit_by_txt(units, dir.File("none.txt"), nullptr, nullptr), 0);
}

TEST_F(UnitFiles, TooManyUnitsFallBackToTheBuiltInTable) {
    std::string text;
    for (int i = 0; i < 26; ++i) text += "q\n";
    dir.Write("stream_unit.txt", text);
    ST_KEYUNIT units[MAX_KEY_UNIT] = {};
    // Going over the limit of 25 is reported, yet the count comes back as 26 and the units stay as
    // read. The switch to the built-in table happens later, in InitEffect_Stream, which judges by
    // the count it is given.
    EXPECT_EQ(Init_KeyUnit("stream_unit.txt", Source(), units), 26);
    EXPECT_TRUE(boxes.Saw("Init_KeyUnit Error"));
    EXPECT_EQ(units[24].keys[0], (DWORD)'Q');
    // The stream effect then runs its 20 built-in units.
    FakePicture pic(*rec->pVar);
    EffectBytes b = InitEffect_Stream(units, 26, false, 0x0000FF, 60);
    EXPECT_EQ(reinterpret_cast<const ST_EFFECT_UNITS*>(b.data())->up.nUnitNum, 20);
    // 25 are taken as they stand.
    EffectBytes own = InitEffect_Stream(units, 25, false, 0x0000FF, 60);
    EXPECT_EQ(reinterpret_cast<const ST_EFFECT_UNITS*>(own.data())->up.nUnitNum, 25);
}

TEST_F(UnitFiles, ColourFilesInterpolateAcrossColourlessUnits) {
    dir.Write("c.txt", "a:255,0,0\ns\nd\nf:0,0,255\n");
    COLORREF keys[KB_MAX_KEYS] = {};
    // A colour set beforehand on a key outside the file, to show that the call leaves it alone.
    keys[KeyIndex('G')] = 0x123456;
    Init_KeyUnit_Color(Source(), "c.txt", keys, true);
    EXPECT_EQ(keys[KeyIndex('A')], 0x0000FFu);
    // Two colourless units between red and blue make three steps. S is one step in: red falls to
    // 255 * 2 / 3 = 170 (0xAA) and blue rises to 255 / 3 = 85 (0x55), giving 0x5500AA.
    EXPECT_EQ(keys[KeyIndex('S')], blend_color(0x0000FF, 0xFF0000, 3, 1));
    EXPECT_EQ(keys[KeyIndex('D')], blend_color(0x0000FF, 0xFF0000, 3, 2));
    EXPECT_EQ(keys[KeyIndex('S')], 0x5500AAu) << "a third of the way";
    EXPECT_EQ(keys[KeyIndex('F')], 0xFF0000u);
    EXPECT_EQ(keys[KeyIndex('G')], 0x123456u) << "keys outside every unit keep their colour";
    EXPECT_TRUE(boxes.Messages().empty());

    // A colourless run at an end blends from 0, with the box; without interpolation it stays 0.
    dir.Write("e.txt", "a\ns:0,0,255\n");
    Init_KeyUnit_Color(Source(), "e.txt", keys, true);
    EXPECT_TRUE(boxes.Saw("Init_KeyUnit_Color: 第一个和最后一个单元的颜色不能为空"));
    // The colourless unit comes first, so the blend starts from 0 one step before it: A is step 1
    // of 2, halfway to blue.
    EXPECT_EQ(keys[KeyIndex('A')], blend_color(0, 0xFF0000, 2, 1));
    // The array still holds the blended A of the call before, so the 0 expected next shows that a
    // colourless unit is written and not skipped.
    Init_KeyUnit_Color(Source(), "e.txt", keys, false);
    EXPECT_EQ(keys[KeyIndex('A')], 0u);

    // Later units overwrite earlier ones; more than 26 units show the box and 26 take part.
    std::string text = "a:255,0,0\na:0,255,0\n";
    // With the two "a" lines and the "w" line this makes 28 units. The first 26 are both "a" units
    // and 24 of the "q" ones, so W, the last, must not turn white.
    for (int i = 0; i < 25; ++i) text += "q:0,0,255\n";
    text += "w:255,255,255\n";
    dir.Write("m.txt", text);
    Init_KeyUnit_Color(Source(), "m.txt", keys, true);
    EXPECT_EQ(keys[KeyIndex('A')], 0x00FF00u);
    EXPECT_TRUE(boxes.Saw("Init_KeyUnit_Color: 按键单元数量超过clrUnit[]数组长度"));
    EXPECT_NE(keys[KeyIndex('W')], 0xFFFFFFu);
}

TEST_F(UnitFiles, TheFolderOfTheDeviceOrOfTheProgram) {
    const std::string dev = dir.path() + "/dev";
    // Must run before the write below: the device folder has no Cartoon folder yet, so the
    // numbered one is returned. Once the device has its own, that wins and the number is not
    // appended.
    EXPECT_NE(unit_folder(dev, 3).find("Cartoon/3"), std::string::npos);
    dir.Write("dev/Cartoon/rain_unit.txt", "q\n");
    EXPECT_EQ(unit_folder(dev, 3), dev + "/Cartoon");
}

TEST_F(UnitFiles, TheSampleLayoutsFilesNameOnlyKeysOfThePicture) {
    const std::string folder = testing_support::SourceDir() + "/data/Cartoon/0";
    FakePicture pic(*rec->pVar);
    struct File {
        const char* name;
        int maxUnits;
    } files[] = {{"fixon_unit.txt", 26},   {"breath_unit.txt", 26},   {"paoma_unit.txt", 25}, {"stream_unit.txt", 25},
                 {"wheel_unit.txt", 25},   {"flower_unit.txt", 25},   {"rain_unit.txt", 25},  {"shadow_unit.txt", 26},
                 {"perfect_unit.txt", 22}, {"windmill_unit.txt", 25}, {"rotate_unit.txt", 25}};
    for (const File& f : files) {
        ST_KEYUNIT units[KEYUNIT_READ_MAX] = {};
        // Reads without Init_KeyUnit, into an array larger than the limits in the table, so a file
        // with too many units shows up in the count.
        const int n = init_key_color_unit_by_txt(units, folder + "/" + f.name, nullptr, nullptr);
        EXPECT_GE(n, 1) << f.name;
        EXPECT_LE(n, f.maxUnits) << f.name;
        for (int u = 0; u < n; ++u)
            for (int k = 0; k < units[u].nKeyNum; ++k)
                if (units[u].keys[k] != 253) {
                    // A negative index means the picture has no such key. Code 253, the keypad
                    // Enter, is exempt from this check.
                    EXPECT_GE(pic.FindKeyByCode(units[u].keys[k]), 0) << f.name;
                }
    }
    // The streamed part is evaluated on failure alone, so Messages()[0] is not touched while the
    // list is empty.
    EXPECT_TRUE(boxes.Messages().empty()) << boxes.Messages()[0].text;
}

TEST(BuiltinTables, UnitCountsAndKeyCounts) {
    struct Row {
        int id;
        int units;
        int keys0;
    } rows[] = {{7, 20, 8},  {8, 20, 8},  {13, 18, 4}, {14, 11, 1}, {15, 23, 6},
                {26, 22, 6}, {28, 13, 7}, {29, 22, 4}, {31, 37, 5}, {36, 31, 9}};
    // Collects codes across the tables, so the checks at the end ask whether a code occurs in at
    // least one of them.
    std::set<DWORD> named;
    for (const Row& r : rows) {
        int n = 0;
        const ST_KEYUNIT* t = builtin_units(r.id, &n);
        ASSERT_NE(t, nullptr) << r.id;
        EXPECT_EQ(n, r.units) << r.id;
        EXPECT_EQ(t[0].nKeyNum, r.keys0) << r.id;
        for (int u = 0; u < n; ++u) {
            // Counts keys up to the first 0. As text_to_vk gives 0 for an unknown name, such an
            // entry would stop the count short of nKeyNum.
            int k = 0;
            while (k < KEYUNIT_KEYS && t[u].keys[k]) named.insert(t[u].keys[k++]);
            EXPECT_EQ(k, t[u].nKeyNum) << r.id << " unit " << u << ": every name is known";
        }
    }
    // The special unit of effect 31 has the seven keys of its cursor.
    EXPECT_EQ(builtin_units(31, nullptr)[25].nKeyNum, 7);
    // An id without a table gives null, and the count pointer may be null as well.
    EXPECT_EQ(builtin_units(9, nullptr), nullptr);
    int spiral = 0;
    const BYTE* path = builtin_spiral(&spiral);
    EXPECT_EQ(spiral, 116);
    EXPECT_EQ(path[0], 19);
    EXPECT_EQ(path[115], 'I');
    EXPECT_TRUE(named.count(226) && named.count(193) && named.count(194)) << "OEM_102, ABNT_C1, ABNT_C2";
    EXPECT_TRUE(named.count(253) && named.count(250));
}

}  // namespace
