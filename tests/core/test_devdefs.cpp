/*
 * Checks how definition files become device records: the folder scan, the identity keys, the DPI
 * tables, the lighting rows and button assignments of a mouse, and the helpers that look things up
 * in a finished record. Many of the tests write a short ini text into a temporary folder, have it
 * read into the fixture's record and compare the fields with worked values. Warnings go to a
 * recording sink, which has to exist before the read that raises them. The registry and the model
 * filter are shared by the whole process, so the fixture clears them before and after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "core/dev_helpers.h"
#include "core/devdefs.h"
#include "platform/base/msgbox.h"
#include "tests/support/test_support.h"

using testing_support::TempDir;

namespace {

// Matches the whole text, not a part of it; with a null title a message under any title counts.
int CountSaw(const base::RecordingMessageSink& sink, const std::string& text, const char* title = nullptr) {
    int n = 0;
    for (const auto& m : sink.Messages())
        if (m.text == text && (!title || m.title == title)) ++n;
    return n;
}

// rfind with start position 0 can match only at the beginning of the text, so this is a "starts
// with" test. Messages under a title other than "Warning" are not counted.
int CountPrefix(const base::RecordingMessageSink& sink, const std::string& prefix) {
    int n = 0;
    for (const auto& m : sink.Messages())
        if (m.text.rfind(prefix, 0) == 0 && m.title == "Warning") ++n;
    return n;
}

// The scan takes a plain function, which can carry no state, so the visits land in this global. A
// test has to clear it before each scan it wants to judge.
std::vector<std::string> gVisited;
int Visit(const std::string& path, int kind) {
    gVisited.push_back(path + "#" + std::to_string(kind));
    return 1;
}

class Defs : public ::testing::Test {
protected:
    // A record or a name filter left by another test would change the counts here, so both are
    // reset before the test as well as after it.
    void SetUp() override {
        destroy_device_registry();
        gVar.szOnlyShow.clear();
    }
    void TearDown() override {
        destroy_device_registry();
        gVar.szOnlyShow.clear();
    }

    // A mouse definition with the given body read into rec.
    ST_DEV& Mouse(const std::string& body, int fw = FW_TARN_MS) {
        // The running number gives each definition its own file, m1.ini, m2.ini and so on, even
        // when one test reads several.
        std::string path = dir.Write("m" + std::to_string(++files) + ".ini", body);
        // Each call starts from a blank record, so no value of the previous definition shows
        // through. References taken from rec.pVar belong to the latest call only; take them anew
        // after each one.
        rec = ST_DEV{};
        // Set before the read because warnings name the device, as in "Unassigned 5050 value for
        // dev: Test Mouse".
        rec.szName = "Test Mouse";
        rec.nFw = fw;
        // EXPECT rather than ASSERT: the fatal form of the macro needs a function that returns
        // void.
        EXPECT_EQ(ReadMouseIni(path, &rec), 1);
        EXPECT_NE(rec.pVar, nullptr);
        return rec;
    }
    // A mouse with one sensor section (id 0x3389 unless the body names another).
    ST_SENSORCFG& Sensor(const std::string& sensorBody) {
        // The body is the tail of the [SENSOR_1] section, so its keys need no header. [OPT] keeps
        // 0x3389 even when the body names another sensor.
        Mouse("[OPT]\nSensor=0x3389\n[SENSOR_1]\n" + sensorBody);
        return rec.pVar->stSensor[0];
    }

    TempDir dir;
    // Also numbers the keyboard folders in the identity test.
    int files = 0;
    ST_DEV rec;
};

// The expected order is one sort without regard to case, in which folders take their place among
// the files: "Zeta" comes last although an upper-case Z sorts before lower-case letters in byte
// order, and sub/deeper is walked before sub/mid.ini. The name longer.inix is visited too, so the
// ending need not be exactly ".ini".
TEST_F(Defs, ScanVisitsDefinitionsInSortedOrderSkippingHiddenFolders) {
    gVisited.clear();
    const std::string root = testing_support::SourceDir() + "/tests/fixtures/dev/scan/ms";
    EXPECT_EQ(scan_ini_folder(root, &Visit, 0), 1);  // no closing '/': added
    const std::string r = root + "/";
    EXPECT_EQ(gVisited,
              (std::vector<std::string>{r + "A_model.ini#0", r + "b_model.ini#0", r + "longer.inix#0",
                                        r + "sub/deeper/deep.ini#0", r + "sub/mid.ini#0", r + "Zeta/z.ini#0"}));

    // Without this the paths of the first scan would still be there and the emptiness check below
    // would fail.
    gVisited.clear();
    EXPECT_EQ(scan_ini_folder(std::string(257, 'x'), &Visit, 1), 1) << "a path of 257 characters is skipped";
    EXPECT_TRUE(gVisited.empty());
}

// The counts fit one warning for each kind of id, vendor or product, that neither the wired nor
// the wireless keys supply: no ids give 2, VID alone gives 1, and a full wired pair with a lone
// VID_Wireless gives 0.
TEST_F(Defs, IdentityKeysAndUnassignedIdWarnings) {
    struct Case {
        const char* ids;
        int warnings;
    } cases[] = {
        {"VID_Wireless=0x1209\nPID_Wireless=5\n", 0},
        {"", 2},
        {"VID=0x1209\n", 1},
        {"VID=0x1209\nPID=0x0001\n", 0},
        {"VID=0x1209\nPID=0x0001\nVID_Wireless=0x1209\n", 0},
    };
    for (const Case& c : cases) {
        base::RecordingMessageSink sink;
        // A folder per case keeps the paths distinct although each file is called KB.ini, and the
        // path in the warning ties it to its case.
        std::string path = dir.Write("k" + std::to_string(++files) + "/KB.ini", std::string("[OPT]\nName=X\n") + c.ids);
        ReadDeviceIni(path, DEV_TYPE_KEYBOARD);
        EXPECT_EQ(CountSaw(sink, "Unassigned VID or PID for ini: " + path, "Warning"), c.warnings) << c.ids;
    }
    EXPECT_EQ(gDevList.list.count, 5) << "every definition is added, warned or not";

    // Drops the five records of the cases above, so that the head of the list is the record read
    // next.
    destroy_device_registry();
    std::string path =
        dir.Write("kb/Model/KB.ini",
                  "[OPT]\nName=A name far longer than twenty-nine characters\nShortName=Short name cut at 14\n"
                  "VID=0x1209\nPID=0x10001\nPID_Wireless=7\nFw=26\nPsd=44,55,4e,45,0,1,99\nPsd2=0x12\n"
                  "ShowScreen=1\n");
    ReadDeviceIni(path, DEV_TYPE_KEYBOARD);
    ASSERT_EQ(gDevList.list.count, 1);
    const ST_DEV* d = static_cast<ST_DEV*>(gDevList.list.head->item);
    EXPECT_EQ(d->szName, "A name far longer than twenty");
    EXPECT_EQ(d->szShortName, "Short name cut");
    EXPECT_EQ(d->VID, 0x1209);
    EXPECT_EQ(d->PID, 0x0001) << "ids are kept in 16 bits";
    EXPECT_EQ(d->PID_Wireless, 7);
    EXPECT_EQ(d->nFw, 26);
    EXPECT_EQ(d->nDevType, DEV_TYPE_KEYBOARD);
    EXPECT_EQ(d->szPath, dir.path() + "/kb/Model");
    EXPECT_EQ(d->bShowScreen, 1);
    // Psd numbers are hexadecimal without a prefix, so 44 is 0x44, while Fw=26 above is decimal.
    // The key lists seven numbers and the record's six bytes end before the 99.
    EXPECT_EQ(std::vector<BYTE>(d->nPsd, d->nPsd + 6), (std::vector<BYTE>{0x44, 0x55, 0x4E, 0x45, 0, 1}));
    EXPECT_EQ(d->nPsd2[0], 0x12);
    EXPECT_EQ(d->pVar, nullptr) << "a keyboard's block waits for its settings window";
}

// Both definitions carry a full pair of ids, so it is the name filter that keeps b.ini out. The
// filter is written in lower case and the record still gets the spelling of the file.
TEST_F(Defs, OnlyShowLoadsTheNamedModelWithoutRegardToCase) {
    base::RecordingMessageSink sink;
    dir.Write("ms/a.ini", "[OPT]\nName=Gale M25\nVID=1\nPID=1\n");
    dir.Write("ms/b.ini", "[OPT]\nName=Other\nVID=1\nPID=2\n");
    gVar.szOnlyShow = "gale m25";
    scan_definition_folder(dir.path() + "/ms/", DEV_TYPE_MOUSE);
    ASSERT_EQ(gDevList.list.count, 1);
    const ST_DEV* d = static_cast<ST_DEV*>(gDevList.list.head->item);
    EXPECT_EQ(d->szName, "Gale M25");
    EXPECT_NE(d->pVar, nullptr) << "a mouse gets its block at once";
}

// DPIRANGE is read in groups of five: first DPI, last DPI, DPI step, first code, code step.
// 100,1000,100,1,1 gives ten steps with codes 1 to 10. A first code of 0 goes on from the group
// before: after codes 1 to 5 the steps 1000, 2000 and 3000 get 6, 7 and 8. A code step of 0 counts
// by one, so a group starting at code 20 runs 20, 21, 22.
TEST_F(Defs, DpiRangeSteps) {
    struct Case {
        // DPIRANGEALIAS holds pairs of a step and the value that replaces it: 200,250 turns step
        // 200 into 250 and leaves its code 3 alone, and -1 leaves 300 as it is. The incomplete
        // group 100,200 has no step width, so it repeats 100 with code 0 for 520 steps and is
        // reported.
        const char* keys;
        int steps;
        std::vector<int> dpi;   // the first steps
        std::vector<int> code;  // their codes
        int lastDpi, lastCode;
        bool wrongRange;
    } cases[] = {
        {"DPIRANGE=100,1000,100,1,1\n", 10, {100, 200, 300}, {1, 2, 3}, 1000, 10, false},
        {"DPIRANGE=100,500,100,1,1,1000,3000,1000,0,0\n",
         8,
         {100, 200, 300, 400, 500, 1000, 2000},
         {1, 2, 3, 4, 5, 6, 7},
         3000,
         8,
         false},
        {"DPIRANGE=100,200\n", 520, {100, 100}, {0, 0}, 100, 0, true},
        {"DPIRANGE=100,300,100,1,2\nDPIRANGEALIAS=200,250,300,-1\n", 3, {100, 250, 300}, {1, 3, 5}, 300, 5, false},
        {"DPIRANGE=800,400,100,7,1\n", 1, {800}, {7}, 800, 7, false},  // the start is always taken
        {"DPIRANGE=100,300,100,1,1,1000,2000,500,20,0\n",
         6,
         {100, 200, 300, 1000, 1500},
         {1, 2, 3, 20, 21},
         2000,
         22,
         false},
    };
    for (const Case& c : cases) {
        base::RecordingMessageSink sink;
        ST_SENSORCFG& t = Sensor(std::string("Sensor=0x3389\nDM=1\nDPI=100\n") + c.keys);
        // Fatal, because the checks below index the last step with c.steps - 1 and would look at
        // the wrong entry after a wrong count.
        ASSERT_EQ(t.nStepNum, c.steps) << c.keys;
        for (size_t i = 0; i < c.dpi.size(); ++i) {
            EXPECT_EQ(t.wDpi[i], c.dpi[i]) << c.keys << " step " << i;
            EXPECT_EQ(t.wHw[i], c.code[i]) << c.keys << " step " << i;
        }
        EXPECT_EQ(t.wDpi[c.steps - 1], c.lastDpi) << c.keys;
        EXPECT_EQ(t.wHw[c.steps - 1], c.lastCode) << c.keys;
        // DPI=100 is not among the steps of the 800,400 case, so the check asks for this one text
        // instead of demanding an empty sink.
        EXPECT_EQ(sink.Saw("Wrong DPIRANGE"), c.wrongRange) << c.keys;
        EXPECT_EQ(t.nSensorId, 0x3389);
    }
}

// The number of steps follows DPISET, or the built-in table when DPISET is absent. A DPIHW list of
// another length is reported but still written to the codes.
TEST_F(Defs, DpiSetAndDpiHw) {
    {
        base::RecordingMessageSink sink;
        ST_SENSORCFG& t = Sensor("Sensor=0x3389\nDM=2\nDPISET=400,800\nDPIHW=257,2,3\nDPI=400,800\n");
        EXPECT_TRUE(sink.Saw("DPISET Num != DPIHW Num"));
        EXPECT_EQ(t.nStepNum, 2);
        EXPECT_EQ(t.wHw[0], 1) << "the low byte of 257";
        EXPECT_EQ(t.wHw[1], 2);
        EXPECT_EQ(t.wHw[2], 3) << "the code array takes every DPIHW number";
        EXPECT_EQ(t.DPI[0], 400);
        EXPECT_EQ(t.DPI[1], 800);
    }
    {
        base::RecordingMessageSink sink;
        ST_SENSORCFG& t = Sensor("Sensor=0x3389\nDM=1\nDPISET=400,800,1600\nDPI=800\n");
        EXPECT_EQ(t.nStepNum, 3);
        EXPECT_EQ(t.wHw[2], 3) << "DPISET without DPIHW numbers the codes 1, 2, 3";
        EXPECT_TRUE(sink.Messages().empty());
    }
    {
        base::RecordingMessageSink sink;
        ST_SENSORCFG& t = Sensor("Sensor=0x3389\nDM=1\nDPIHW=9,8,7\nDPI=100\n");
        EXPECT_EQ(t.nStepNum, 170) << "the built-in table";
        EXPECT_EQ(t.wHw[0], 9) << "DPIHW replaces the built-in codes";
        // The fourth code is 0: DPIHW replaces the whole code list, so no built-in code survives
        // behind the three given.
        EXPECT_EQ(t.wHw[3], 0);
        EXPECT_TRUE(sink.Saw("DPISET Num != DPIHW Num"));
    }
}

// A default level has to be one of the sensor's steps. 450 lies between the steps 400 and 500, so
// its level becomes 0, and 26000 keeps its place as the third level instead of moving up.
TEST_F(Defs, DefaultDpiLevelsAreCheckedAgainstTheSteps) {
    {
        base::RecordingMessageSink sink;
        ST_SENSORCFG& t = Sensor("Sensor=0x3389\nDM=3\nDPI=400,450,26000\n");
        EXPECT_EQ(t.DPI[0], 400);
        EXPECT_EQ(t.DPI[1], 0);
        EXPECT_EQ(t.DPI[2], 26000);
        EXPECT_TRUE(sink.Saw("Wrong default dpi value 450 for sensor 3389"));
    }
    {
        // A DPI list that does not match DM would leave every level at 0 without a word; a
        // section without DPI leaves them at 0 as the definition asks.
        struct Case {
            const char* dpi;
            int warnings;
        } cases[] = {{"DPI=400,800\n", 1}, {"DPI=\n", 0}, {"", 0}};
        for (const Case& c : cases) {
            base::RecordingMessageSink sink;
            ST_SENSORCFG& t = Sensor(std::string("Sensor=0x3389\nDM=6\n") + c.dpi);
            EXPECT_EQ(t.DPI[0], 0) << c.dpi;
            // The first count shows how many such warnings there are at all, the second that the
            // one raised names the right numbers and sensor.
            EXPECT_EQ(CountPrefix(sink, "DPI has "), c.warnings) << c.dpi;
            EXPECT_EQ(CountPrefix(sink, "DPI has 2 values but DM is 6 for sensor 3389"), c.warnings) << c.dpi;
        }
    }
    {
        base::RecordingMessageSink sink;
        // Five numbers make one colour, 1,2,3, and an incomplete rest, 4,5. One whole triple is
        // enough to switch the built-in colours off for the other levels.
        ST_SENSORCFG& t = Sensor("Sensor=0x3389\nDM=2\nDPI=400,800\nDC=1,2,3,4,5\n");
        EXPECT_EQ(t.DC[0], RGB(1, 2, 3));
        EXPECT_EQ(t.DC[1], RGB(0, 0, 0)) << "a partial triple sets nothing: the level stays black";
        EXPECT_EQ(t.DC[2], RGB(0, 0, 0)) << "levels past the triples stay black";
        EXPECT_EQ(t.DC[7], RGB(0, 0, 0));
        EXPECT_EQ(t.DpiUILevels, 2) << "DpiUILevels defaults to DM";
        EXPECT_EQ(t.DPIH, 16);
        EXPECT_TRUE(sink.Messages().empty());
    }
    {
        // No DC, or none parsable: the built-in colours.
        for (const char* dc : {"", "DC=x\n"}) {
            ST_SENSORCFG& t = Sensor(std::string("Sensor=0x3389\nDM=2\nDPI=400,800\n") + dc);
            const COLORREF want[8] = {RGB(255, 0, 0),   RGB(0, 255, 0),   RGB(0, 0, 255),     RGB(0, 255, 255),
                                      RGB(255, 255, 0), RGB(255, 0, 255), RGB(255, 255, 255), RGB(0, 0, 0)};
            for (int i = 0; i < 8; ++i) EXPECT_EQ(t.DC[i], want[i]) << dc << " level " << i;
        }
    }
}

TEST_F(Defs, BuiltInSensorTables) {
    struct Case {
        // Codes run without gaps, from 0 or from 1 depending on the sensor: 132 steps from code 0
        // end at 131, 170 steps from code 1 end at 170. Ids with 0 steps have no built-in table.
        int id, steps, firstDpi, firstCode, lastDpi, lastCode;
    } cases[] = {
        {0x3050, 11, 500, 1, 4000, 11},    {0x3310, 100, 50, 1, 5000, 100},   {0x3360, 21, 500, 1, 24000, 21},
        {0x3389, 170, 100, 1, 26000, 170}, {0x7350, 8, 600, 1, 3200, 8},      {0x3065, 8, 800, 1, 4800, 8},
        {0x3311, 132, 100, 0, 24000, 131}, {0x3333, 87, 200, 1, 16000, 87},   {0x3335, 160, 100, 0, 16000, 159},
        {0x3370, 190, 100, 0, 19000, 189}, {0x3395, 260, 100, 0, 26000, 259}, {0x6400, 134, 200, 1, 12400, 134},
        {0x8920, 100, 100, 1, 10000, 100}, {0x5050, 0, 0, 0, 0, 0},           {0x1234, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ST_SENSORCFG t{};
        BuildSensorDpiTable(c.id, &t);
        ASSERT_EQ(t.nStepNum, c.steps) << std::hex << c.id;
        // With no steps, c.steps - 1 would index before the arrays.
        if (!c.steps) continue;
        EXPECT_EQ(t.wDpi[0], c.firstDpi) << std::hex << c.id;
        EXPECT_EQ(t.wHw[0], c.firstCode) << std::hex << c.id;
        EXPECT_EQ(t.wDpi[c.steps - 1], c.lastDpi) << std::hex << c.id;
        EXPECT_EQ(t.wHw[c.steps - 1], c.lastCode) << std::hex << c.id;
    }
    ST_SENSORCFG t{};
    BuildSensorDpiTable(0x6400, &t);
    // The width of the steps changes within this table: 50 up to 6200 (200 + 120 * 50), then 500
    // from 6500 to 12000 (6500 + 11 * 500), and a last step at 12400.
    EXPECT_EQ(t.wDpi[120], 6200);
    EXPECT_EQ(t.wDpi[121], 6500);
    EXPECT_EQ(t.wDpi[132], 12000);
    BuildSensorDpiTable(0x3050, &t);
    // 134 steps of 0x6400 plus 11 of 0x3050. A caller that wants one table alone has to start with
    // a zeroed count.
    EXPECT_EQ(t.nStepNum, 145) << "appended after the current count";
    // Has to return without touching anything; getting to the next line is the check.
    BuildSensorDpiTable(0x3050, nullptr);
    ST_SENSORCFG none{};
    BuildSensorDpiTable(0, &none);
    EXPECT_EQ(none.nStepNum, 0);

    // A table-driven sensor without steps of its own is reported.
    base::RecordingMessageSink sink;
    Sensor("Sensor=0x5050\nDM=1\nDPI=100\n");
    EXPECT_TRUE(sink.Saw("Unassigned 5050 value for dev: Test Mouse"));
}

// The position in the list is the number a caller passes, so 15 gives 0x3389. Gaps in the
// numbering give 0, just as numbers outside 0 to 29 do.
TEST_F(Defs, SensorNumbers) {
    const int ids[30] = {0,      0x5050, 0x3050, 0x9800, 0x3320, 0x3330, 0x3360, 0x3610, 0x3212, 0x3310,
                         0,      0x3325, 0x7350, 0,      0x3327, 0x3389, 0x3606, 0x3335, 0,      0x3104,
                         0x3370, 0,      0,      0x3395, 0x3311, 0,      0,      0,      0x8920, 0x3065};
    for (int n = 0; n < 30; ++n) EXPECT_EQ(GetSenosr(n), ids[n]) << n;
    EXPECT_EQ(GetSenosr(30), 0);
    EXPECT_EQ(GetSenosr(-1), 0);
}

// [SENSOR_2] is absent, which ends the reading before [SENSOR_3]. The record's current sensor
// comes from [OPT], and as 0x3335 appears only in the unread section, the look-up finds no table
// for it.
TEST_F(Defs, SensorSectionsEndAtTheFirstWithoutAnId) {
    base::RecordingMessageSink sink;
    Mouse(
        "[OPT]\nSensor=0x3335\n[SENSOR_1]\nSensor=0x3389\nDM=1\nDPI=100\n"
        "[SENSOR_3]\nSensor=0x3335\nDM=1\nDPI=100\n");
    EXPECT_EQ(rec.pVar->stSensor[0].Sensor, 0x3389);
    EXPECT_EQ(rec.pVar->stSensor[1].Sensor, 0);
    EXPECT_EQ(rec.pVar->stSensor[2].Sensor, 0) << "the third section is not read";
    EXPECT_EQ(rec.pVar->stSensor[2].nStepNum, 0);
    EXPECT_EQ(rec.nSensorId, 0x3335);
    EXPECT_EQ(get_sensor_cfg(&rec), nullptr) << "no table of the current sensor";
}

// LedOptN fills row N - 1. Its numbers are mode, kind, the speed, light, direction and option
// switches, and the colour count, followed by colour triples. LedOpt11 has seven numbers after the
// count, which make two colours and a leftover 7.
TEST_F(Defs, MouseLightingRows) {
    base::RecordingMessageSink sink;
    Mouse("[OPT]\nLedOpt3=10,6,0,1,1,1,128\nLedOpt11=20,3,1,1,0,0,2,1,2,3,4,5,6,7\n");
    const ST_DEVVAR& v = *rec.pVar;
    const ST_LEDOPT& r2 = v.MsLedOpt[2];
    EXPECT_EQ(r2.bValid, 1);
    EXPECT_EQ(r2.nMode, 10);
    EXPECT_EQ(r2.nKind, 6);
    EXPECT_EQ(r2.bShowSpeed, 0);
    EXPECT_EQ(r2.bShowLight, 1);
    EXPECT_EQ(r2.bShowDirection, 1);
    EXPECT_EQ(r2.bShowOption, 1);
    EXPECT_EQ(r2.nColor, 0) << "0x80 reads as 0";
    EXPECT_EQ(r2.clrPreset[0], RGB(255, 0, 0)) << "seven numbers keep the built-in colours";
    EXPECT_EQ(r2.clrPreset[5], RGB(250, 0, 250));
    const ST_LEDOPT& r10 = v.MsLedOpt[10];
    EXPECT_EQ(r10.clrPreset[0], RGB(1, 2, 3));
    EXPECT_EQ(r10.clrPreset[1], RGB(4, 5, 6));
    EXPECT_EQ(r10.clrPreset[2], 0u) << "the partial triple is not a colour";
    // Built-in rows.
    EXPECT_EQ(v.MsLedOpt[0].nKind, 5);
    EXPECT_EQ(v.MsLedOpt[0].bShowDirection, 1);
    EXPECT_EQ(v.MsLedOpt[1].clrPreset[0], RGB(255, 0, 255));
    EXPECT_EQ(v.MsLedOpt[5].nColor, 8);
    EXPECT_EQ(v.MsLedOpt[5].clrPreset[6], RGB(250, 128, 0));
    EXPECT_EQ(v.MsLedOpt[6].clrPreset[1], RGB(255, 0, 255));
    EXPECT_EQ(v.MsLedOpt[8].nKind, 9);
    EXPECT_EQ(v.MsLedOpt[9].bValid, 1);
    // Mode 0 occurs in a valid row, so bValid and not the mode tells whether a row exists.
    EXPECT_EQ(v.MsLedOpt[9].nMode, 0);
    EXPECT_EQ(v.MsLedOpt[12].bValid, 0);
}

TEST_F(Defs, MouseButtonsAndDefaults) {
    base::RecordingMessageSink sink;
    // K<a>_<b> lands in stMsKey[b - 1][a - 1], so K1_2 is the first entry of the second row. Its
    // first number is the type, in hexadecimal (c is 12), and the type decides where the other
    // numbers go.
    Mouse(
        "[OPT]\nRATE=125,500\nSleepUI=1,2,3\nSleepHW=1,2\nShowSideKeySw=620,380\n"
        "[KEY]\nKM=16\nMDNUM=7\nMark1=10,20,30,40\nMark2=1,2,3,4\nMark4=9,9,9,9\n"
        "K1_1=2,0141,13,5\nK2_1=5,7,12345678\nK3_1=8,A6,2\nK4_1=8,A7,2\nK5_1=9,7,DEADBEEF\nK6_1=1,11\n"
        "K1_2=c,33,44\n");
    const ST_DEVVAR& v = *rec.pVar;
    // The digits are read as hexadecimal, so 125 in the file is 0x125 in the record, not 125.
    EXPECT_EQ(v.RATE[0], 0x125);
    EXPECT_EQ(v.RATE[1], 0x500);
    EXPECT_EQ(v.RATE[2], 0);
    // The count follows SleepUI, which has three values against two in SleepHW; the difference is
    // only reported.
    EXPECT_EQ(v.nSleepNum, 3);
    EXPECT_TRUE(sink.Saw("SleepUI!=SleepHW"));
    EXPECT_EQ(v.ShowSleep, 0) << "the second read of ShowSleep decides";
    // Packed as a point: x in the low 16 bits, y in the high 16.
    EXPECT_EQ(v.ShowSideKeySw, (380 << 16) | 620);
    EXPECT_EQ(v.KM, 8);
    EXPECT_EQ(v.MDNUM, 2);
    EXPECT_EQ(v.KEYH, 10);
    // The file gives left, top, width and height, the record holds edges: 10 + 30 = 40 and 20 + 40
    // = 60.
    EXPECT_EQ(v.Mark[0], (RECT{10, 20, 40, 60}));
    EXPECT_EQ(v.Mark[1], (RECT{1, 2, 4, 6}));
    EXPECT_EQ(v.Mark[3], (RECT{})) << "the list ends at the first absent key";
    // From here to the buffer size the keys are absent from the definition, so these are the
    // defaults.
    EXPECT_EQ(v.ptKey, (POINT{310, 80}));
    EXPECT_EQ(v.ptKeyMarkDlg, (POINT{680, 20}));
    EXPECT_EQ(v.DR, 1280);
    EXPECT_EQ(v.Enhance, -1);
    EXPECT_EQ(v.OnBoardNum, 1);
    EXPECT_EQ(v.nMacroBufferSize, 4096);

    const ST_KEYINFO& k1 = v.stMsKey[0][0];
    EXPECT_EQ(k1.dwFunID, 2u << 24);
    // 0141 holds the second key 01 above the key 41. Shifted up by 8 bits it makes room for the
    // modifiers, and 13 keeps only its low four bits, 3: (0x0141 << 8) | 0x03 = 0x014103.
    EXPECT_EQ(k1.dwMacroID, 0x00014103u) << "modifier bits 0-3, the key, the second key";
    EXPECT_EQ(k1.nMatrix, 5);
    EXPECT_EQ(v.stMsKey[0][1].dwFunID, 5u << 24);
    // Type 5 drops its second number and keeps the third as the macro id, whereas type 9 below
    // puts the second into dwFunID and the third into dwParam.
    EXPECT_EQ(v.stMsKey[0][1].dwMacroID, 0x12345678u);
    EXPECT_EQ(v.stMsKey[0][2].dwFunID, (8u << 24) | 0xA6);
    EXPECT_EQ(v.stMsKey[0][2].dwParam, 2u);
    EXPECT_EQ(v.stMsKey[0][3].dwParam, 0u) << "only the DPI and fire keys take a parameter";
    EXPECT_EQ(v.stMsKey[0][4].dwFunID, (9u << 24) | 7);
    EXPECT_EQ(v.stMsKey[0][4].dwParam, 0xDEADBEEFu);
    EXPECT_EQ(v.stMsKey[0][5].dwFunID, (1u << 24) | 0x11);
    EXPECT_EQ(v.stMsKey[1][0].dwFunID, 12u << 24);
    EXPECT_EQ(v.stMsKey[1][0].dwMacroID, 0x44u);
    EXPECT_EQ(v.stMsKey[1][1].dwFunID, 0u);
}

// A value out of range is cut to the nearest limit and reported once under its own name. Debounce
// and ShowLOD pack two values: in 0x1420 the low byte asks for 32 steps and becomes 12, and the
// high byte asks for default 20 and becomes 11, the last index of 12 steps.
TEST_F(Defs, MouseBlockValuesAreBounded) {
    base::RecordingMessageSink sink;
    Mouse(
        "[OPT]\nMacroBufferSize=20000\nRGBIndex=5,1,0\nDPIRGBIndex=0,1,3\nSteadyLEDPos=1,9,2\nDebounce="
        "0x1420\n"
        "LightBarNum=9\nLightBarLedNum=4,25\nLightBarLedPos1=0,1,2,20\nEffectNum=30\nLedOpt1=14,5,1,0,0,0,"
        "12\n"
        "[KEY]\nKM=60\n[SENSOR_1]\nSensor=0x3389\nDM=10\nDpiUILevels=9\nDEFLEVEL=8\nDPI=100,200,300,400,500,"
        "600,700,800\n"
        "ShowLOD=0x0A0C\n");
    const ST_DEVVAR& v = *rec.pVar;
    const ST_SENSORCFG& t = v.stSensor[0];
    struct Case {
        const char* what;
        int got, want;
    } cases[] = {
        {"MacroBufferSize", v.nMacroBufferSize, MAX_MACRO_BUFFER},
        {"RGBIndex", v.RGBIndex[0], 2},
        {"DPIRGBIndex", v.DPIRGBIndex[2], 2},
        {"SteadyLEDPos", v.SteadyLEDPos[1], 7},
        {"Debounce steps", v.Debounce & 0xFF, 12},
        {"Debounce default", (v.Debounce >> 8) & 0xFF, 11},
        {"LightBarNum", v.LightBarNum, 4},
        {"LightBarLedNum", v.LightBarLedNum[1], 20},
        {"LightBarLedPos", v.MsLightBarLedPos[0][3], 19},
        {"EffectNum", v.EffectNum, MS_EFFECT_ROWS},
        {"LedOpt colour count", v.MsLedOpt[0].nColor, 8},
        {"LedOpt mode", v.MsLedOpt[0].nMode, 11},
        {"KM", v.KM, MS_MAX_KEYS},
        {"DM", t.DM, 8},
        {"DpiUILevels", t.DpiUILevels, 8},
        {"DEFLEVEL", t.DEFLEVEL, 7},
        {"ShowLOD steps", t.ShowLOD & 0xFF, 8},
        {"ShowLOD default", (t.ShowLOD >> 8) & 0xFF, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
        // The "=" ends the name, so a longer name that starts the same way is not counted with it.
        EXPECT_EQ(CountPrefix(sink, std::string("Definition value out of range: ") + c.what + "="), 1) << c.what;
    }
    // The bound is applied before the lengths are compared; eight levels against a DM of 10 would
    // have left each level at 0.
    EXPECT_EQ(t.DPI[7], 800) << "with DM bounded to 8 the eight levels are taken";
    // Neighbours of a bounded entry keep their values.
    EXPECT_EQ(v.SteadyLEDPos[2], 2);
    EXPECT_EQ(v.RGBIndex[1], 1);

    // A mouse of another protocol keeps its effect numbers.
    base::RecordingMessageSink sink2;
    // Mode 14 is cut to 11 above under FW_TARN_MS; the same row read under FW_COMBO keeps 14 and
    // raises no message.
    Mouse("[OPT]\nLedOpt1=14,5,1,0,0,0,1\n", FW_COMBO);
    EXPECT_EQ(rec.pVar->MsLedOpt[0].nMode, 14);
    EXPECT_TRUE(sink2.Messages().empty());
}

TEST_F(Defs, DeviceRecordHelpers) {
    Mouse(
        "[OPT]\nSensor=0x3335\n[SENSOR_1]\nSensor=0x3389\nDM=1\nDPI=100\n"
        "[SENSOR_2]\nSensor=0x3335\nDM=1\nDPI=100\n");
    // The table is chosen by the record's current sensor id, not by position: 0x3335 sits in the
    // second section.
    EXPECT_EQ(get_sensor_cfg(&rec), &rec.pVar->stSensor[1]);
    EXPECT_EQ(sensor_dpi_to_hw(&rec, 1600), 15) << "0x3335 codes start at 0";
    // A DPI that is not a step gives 0. For this sensor 0 is also the code of the first step, so
    // the result alone does not show that a value was unknown.
    EXPECT_EQ(sensor_dpi_to_hw(&rec, 1650), 0);
    rec.nSensorId = 0x3389;
    EXPECT_EQ(sensor_dpi_to_hw(&rec, 1600), 16);
    EXPECT_EQ(get_sensor_cfg(nullptr), nullptr);
    EXPECT_EQ(sensor_dpi_to_hw(nullptr, 100), 0);
    rec.nSensorId = 0;
    // Unused entries have sensor id 0 and would match a current id of 0 if the look-up compared
    // ids alone.
    EXPECT_EQ(get_sensor_cfg(&rec), nullptr) << "an empty table is no table";

    // The data folder is a global of the program; it is put back below so that later tests do not
    // see this path. It ends in '/' because the device's folder name is appended directly.
    const std::string savedData = szDataDir;
    szDataDir = "/data/Quill/";
    rec.szName = "Gale M25";
    EXPECT_EQ(get_dev_data_dir(&rec), "/data/Quill/Gale M25/");
    EXPECT_EQ(get_screen_image_path(3, &rec), "/data/Quill/Gale M25/screen_img3.png");
    EXPECT_EQ(get_screen_image_path(3, nullptr), "screen_img3.png");
    EXPECT_EQ(get_dev_data_dir(nullptr), "");
    // A name from a definition file never leads outside the data folder.
    for (auto [name, dir] : {std::pair{"../../etc", "/data/Quill/.._.._etc/"}, std::pair{"..", "/data/Quill/_../"},
                             std::pair{"a\\b/c", "/data/Quill/a_b_c/"}}) {
        // Separators become '_', so the result stays one folder name: ".._.._etc" may keep its
        // dots, while ".." standing alone still means the parent and becomes "_".
        rec.szName = name;
        EXPECT_EQ(get_dev_data_dir(&rec), dir) << name;
    }
    szDataDir = savedData;

    rec.szPath = dir.path() + "/model";
    // With no such file in the folder the result is the default spelling; once a file exists, its
    // real spelling is returned, which matters on file systems that tell case apart.
    EXPECT_EQ(get_update_exe_path(&rec), dir.path() + "/model/Update.exe");
    dir.Write("model/update.EXE", "x");
    EXPECT_EQ(get_update_exe_path(&rec), dir.path() + "/model/update.EXE") << "found without regard to case";
}

}  // namespace
