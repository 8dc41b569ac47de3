// The sample models of data/Dev load without a single warning and give the records the device
// layer expects of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/dev_helpers.h"
#include "core/devdefs.h"
#include "core/kbdefs.h"
#include "core/ui_text.h"
#include "core/xml.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "tests/support/test_support.h"

namespace {

// Loads the shipped sample definitions anew for each test, mice first and then keyboards, and
// keeps the records in the order of the registry. Mice arrive with their settings block, but a
// keyboard has none until a test calls ReadKeyboardIni, so pVar must not be used on a keyboard
// before that.
class Samples : public ::testing::Test {
protected:
    void SetUp() override {
        destroy_device_registry();
        gVar.szOnlyShow.clear();
        const std::string dev = testing_support::SourceDir() + "/data/Dev/";
        scan_definition_folder(dev + "ms/", DEV_TYPE_MOUSE);
        scan_definition_folder(dev + "kb/", DEV_TYPE_KEYBOARD);
        for (ST_DEV* d : gDevList.list.Items<ST_DEV>()) records.push_back(d);
    }
    void TearDown() override { destroy_device_registry(); }

    // Gives null for an unknown name, so a caller that follows the pointer relies on the model
    // being registered.
    ST_DEV* Find(const std::string& name) {
        for (ST_DEV* d : records)
            if (d->szName == name) return d;
        return nullptr;
    }

    base::RecordingMessageSink sink;  // made before the scan: every box is recorded
    // Borrowed pointers: the registry owns the records, and they are gone once TearDown has
    // destroyed it.
    std::vector<ST_DEV*> records;
};

// The rows stand in scan order, the mice before the keyboards, and are compared by position. A new
// sample model needs a row at the place where the scan meets it.
TEST_F(Samples, EveryModelIsInTheRegistry) {
    struct Model {
        const char* name;
        const char* folder;  // below data/Dev
        int kind, fw;
        // The wired pair comes first, then the wireless one; 0 stands for an id the definition
        // does not give.
        WORD vid, pid, vidW, pidW;
        BYTE psd0;
        int screen;
    } models[] = {
        {"Fir M2C", "ms/combo", DEV_TYPE_MOUSE, FW_COMBO, 0, 0, 0x1209, 0x0007, 0x46, 0},
        {"Gale M25", "ms", DEV_TYPE_MOUSE, FW_TARN_MS, 0x1209, 0x0008, 0x1209, 0x0009, 0x47, 0},
        {"Alder 104", "kb/Alder104", DEV_TYPE_KEYBOARD, FW_TARN_KB, 0x1209, 0x0001, 0, 0, 0, 0},
        {"Birch 104S", "kb/Birch104S", DEV_TYPE_KEYBOARD, FW_TARN_KB_SCREEN, 0x1209, 0x0002, 0, 0, 0, 1},
        {"Cedar 104F", "kb/Cedar104F", DEV_TYPE_KEYBOARD, FW_FENN_KB, 0x1209, 0x0003, 0, 0, 0, 0},
        {"Dune 104W", "kb/Dune104W", DEV_TYPE_KEYBOARD, FW_TARN_KB, 0x1209, 0x0004, 0x1209, 0x0005, 0x44, 0},
        {"Elm 104R", "kb/Elm104R", DEV_TYPE_KEYBOARD, FW_TARN_KB, 0, 0, 0x1209, 0x0006, 0x45, 0},
        {"Fir 104C", "kb/Fir104C", DEV_TYPE_KEYBOARD, FW_COMBO, 0, 0, 0x1209, 0x0007, 0x46, 0},
    };
    // Fatal, because the loop indexes both lists with the same number and a shorter table would be
    // read past its end.
    ASSERT_EQ(records.size(), std::size(models)) << "in the order of the scan";
    for (size_t i = 0; i < records.size(); ++i) {
        const Model& m = models[i];
        const ST_DEV* d = records[i];
        EXPECT_EQ(d->szName, m.name);
        EXPECT_EQ(d->szPath, testing_support::SourceDir() + "/data/Dev/" + m.folder) << m.name;
        EXPECT_EQ(d->nDevType, m.kind) << m.name;
        EXPECT_EQ(d->nFw, m.fw) << m.name;
        EXPECT_EQ(d->VID, m.vid) << m.name;
        EXPECT_EQ(d->PID, m.pid) << m.name;
        EXPECT_EQ(d->VID_Wireless, m.vidW) << m.name;
        EXPECT_EQ(d->PID_Wireless, m.pidW) << m.name;
        EXPECT_EQ(d->nPsd[0], m.psd0) << m.name;
        EXPECT_EQ(d->bShowScreen, m.screen) << m.name;
        EXPECT_FALSE(d->szShortName.empty()) << m.name;
        // Only a mouse gets its block during the scan.
        EXPECT_EQ(d->pVar != nullptr, m.kind == DEV_TYPE_MOUSE) << m.name;
    }
    // The streamed text is evaluated only when the check fails, and then the list has a first
    // element; on an empty list front() would be undefined.
    EXPECT_TRUE(sink.Messages().empty()) << sink.Messages().front().text;

    // The receiver look-ups tell the models apart.
    const BYTE firKb[6] = {0x46, 0x49, 0x52, 0, 0, 1}, firMs[6] = {0x46, 0x49, 0x52, 0, 0, 2};
    // The Fir keyboard and the Fir mouse share the wireless pair 0x1209/0x0007, and these two ids
    // agree in their first five bytes. With 0 passed for VID and PID, the last byte, 1 or 2, has
    // to tell them apart.
    EXPECT_EQ(find_dev_by_id(firKb, 0, 0), Find("Fir 104C"));
    EXPECT_EQ(find_dev_by_id(firMs, 0, 0), Find("Fir M2C"));
    const BYTE elm[6] = {0x45, 0x4C, 0x4D, 0, 0, 1};
    EXPECT_EQ(find_dev_by_id(elm, 0x1209, 0x0006), Find("Elm 104R"));
    // Without identity bytes the pair decides, and 0x0009 is Gale M25's wireless PID, so wireless
    // ids are searched too.
    EXPECT_EQ(find_dev_by_id(nullptr, 0x1209, 0x0009), Find("Gale M25"));
}

// What each effect kind previews, in English and German: the names the effect lists may give it.
struct KindName {
    const char* en;
    const char* de;
};
// The key is the nKind of a lighting row. A kind missing here makes the name check fail, so a new
// effect kind needs its names in both languages.
const std::map<int, KindName> kKindNames = {
    {1, {"Static", "Statisch"}},       {2, {"Colour cycle", "Farbwechsel"}},
    {3, {"Breathing", "Atmen"}},       {5, {"Running light", "Lauflicht"}},
    {7, {"Stream", "Strom"}},          {8, {"Stream wave", "Stromwelle"}},
    {12, {"Sine wave", "Sinuswelle"}}, {13, {"Colour wheel", "Farbrad"}},
    {14, {"Flower", "Blüte"}},         {15, {"Rain", "Regen"}},
    {16, {"Twinkle", "Funkeln"}},      {17, {"Key glow", "Tastenglühen"}},
    {18, {"Shadow", "Schatten"}},      {19, {"Line ripple", "Linienwelle"}},
    {20, {"Diamond", "Raute"}},        {21, {"Starlight", "Sternenlicht"}},
    {22, {"Gradient", "Farbverlauf"}}, {26, {"Ripple", "Kräuseln"}},
    {27, {"Bars", "Balken"}},          {28, {"Rotation", "Drehung"}},
    {29, {"Windmill", "Windrad"}},
};
const KindName kPerKey = {"Per-key colours", "Farbe je Taste"};

// The name a list in lang gives row a of the definition: its kind's, or the per-key effect's.
std::string ExpectedName(const ST_DEVVAR& v, int a, const std::string& lang) {
    // The per-key row is recognised by its index before the kind is looked at; otherwise it would
    // be expected to carry the name of its kind.
    const KindName* n = nullptr;
    if (a == v.DuduvavIndex) {
        n = &kPerKey;
    } else if (auto it = kKindNames.find(v.LedOpt[a].nKind); it != kKindNames.end()) {
        n = &it->second;
    }
    // No list uses such a text, so the comparison fails and its output shows the kind that lacks
    // an entry.
    if (!n) return "(no name for kind " + std::to_string(v.LedOpt[a].nKind) + ")";
    return lang == "en" ? n->en : n->de;
}

// Every effect a sample keyboard lists, in every language, is named for what its row previews, and
// the row is there; the program's own texts name the built-in rows the same way.
TEST_F(Samples, EveryListedEffectIsNamedForWhatItPreviews) {
    const std::string data = testing_support::SourceDir() + "/data/";
    int keyboards = 0;
    for (ST_DEV* d : records) {
        if (d->nDevType != DEV_TYPE_KEYBOARD) continue;
        // Creates the block that the next line dereferences, hence the fatal check.
        ASSERT_EQ(ReadKeyboardIni(kb_ini_path(d), d), 1) << d->szName;
        const ST_DEVVAR& v = *d->pVar;
        ++keyboards;
        for (const std::string lang : {"en", "de"}) {
            SCOPED_TRACE(d->szName + " " + lang);
            CXmlDoc doc;
            ASSERT_TRUE(doc.LoadFile(d->szPath + "/Text/" + lang + "/led.xml")) << doc.m_strReport;
            int listed = 0;
            for (int a = 0; a < KB_EFFECT_ROWS; ++a) {
                // Text keys count from 1 and rows from 0: tc_kb_led1 names row 0.
                const std::string name = get_xml_text(doc, "config", base::Format("tc_kb_led%d", a + 1));
                if (name.empty()) break;  // the list ends at the first missing name
                ++listed;
                EXPECT_EQ(v.LedOpt[a].bValid, 1) << name << " (row " << a << ") has no row";
                EXPECT_EQ(name, ExpectedName(v, a, lang)) << "row " << a << ", kind " << (int)v.LedOpt[a].nKind;
            }
            // The loop stops quietly at a missing name, so a list that is empty or cut short would
            // pass without this lower limit.
            EXPECT_GE(listed, 13);
        }
    }
    // Shows that the loop did not skip the keyboards, in which case nothing above would have been
    // checked.
    EXPECT_EQ(keyboards, 6);
    // The texts a language change lists: the built-in rows of any keyboard (those of Fir 104C).
    const ST_DEVVAR& plain = *Find("Fir 104C")->pVar;
    for (const std::string lang : {"en", "de"}) {
        CXmlDoc doc;
        ASSERT_TRUE(doc.LoadFile(data + "text/" + lang + "/text.xml")) << doc.m_strReport;
        // No early end here: each of the 13 built-in rows has to be named, and a missing text
        // compares as empty and fails.
        for (int a = 0; a < 13; ++a)
            EXPECT_EQ(get_xml_text(doc, "config", base::Format("tc_kb_led%d", a + 1)), ExpectedName(plain, a, lang))
                << lang << " row " << a;
    }
}

TEST_F(Samples, MiceCarryTheirSensorTables) {
    ST_DEV* gale = Find("Gale M25");
    ASSERT_NE(gale, nullptr);
    const ST_DEVVAR& v = *gale->pVar;
    EXPECT_EQ(gale->nSensorId, 0x3389);
    EXPECT_EQ(gale->szUID, "GALEM25");
    EXPECT_EQ(gale->nFwVerNeedToUpdate, 0);  // no updater ships with it: none offered
    const ST_SENSORCFG* t = get_sensor_cfg(gale);
    // 0x3389 is the mouse's current sensor and stands in the first section; the second table, for
    // 0x3335, is loaded but not chosen.
    ASSERT_EQ(t, &v.stSensor[0]);
    EXPECT_EQ(t->nStepNum, 170);
    EXPECT_EQ(std::vector<int>(t->DPI, t->DPI + 6), (std::vector<int>{400, 800, 1600, 3200, 6400, 12000}));
    // Counted from 0, so the default level is the second one, 800.
    EXPECT_EQ(t->DEFLEVEL, 1);
    EXPECT_EQ(t->ShowLOD, 2);
    EXPECT_EQ(t->LodHW[1], 2);
    // This sensor's steps are 100 apart and its codes start at 1: 12000 / 100 = 120.
    EXPECT_EQ(sensor_dpi_to_hw(gale, 12000), 120);
    EXPECT_EQ(v.stSensor[1].Sensor, 0x3335);
    EXPECT_EQ(v.stSensor[1].DPI[5], 16000);
    // Two steps with default index 1 in the high byte; the 2 of the first sensor has the same
    // number of steps and default index 0.
    EXPECT_EQ(v.stSensor[1].ShowLOD, 0x0102);
    // Rates keep their decimal digits as hexadecimal ones, so this is the entry written as 1000.
    EXPECT_EQ(v.RATE[3], 0x1000);
    EXPECT_EQ(v.DR, 0x1000);
    // Five steps in the low byte, default index 1 in the high byte; the hardware value of the
    // fifth step is checked next.
    EXPECT_EQ(v.Debounce, 0x0105);
    EXPECT_EQ(v.DebounceHW[4], 6);
    EXPECT_EQ(v.nSleepNum, 5);
    EXPECT_EQ(v.ShowSleep, 1);
    EXPECT_EQ(v.SyncMask, 7);
    EXPECT_EQ(v.EffectNum, 8);
    EXPECT_EQ(v.MsLedOpt[2].nColor, 7);
    EXPECT_EQ(v.MsLedOpt[2].clrPreset[5], RGB(250, 0, 250));
    EXPECT_EQ(v.MsLedOpt[6].clrPreset[1], RGB(255, 0, 255));
    EXPECT_EQ(v.KM, 8);
    EXPECT_EQ(v.Mark[7], (RECT{150, 110, 170, 150}));
    EXPECT_EQ(v.stMsKey[0][0].dwFunID, (1u << 24) | 0x11);
    EXPECT_EQ(v.stMsKey[0][7].dwFunID, (8u << 24) | 0xA6);
    EXPECT_EQ(v.stMsKey[0][7].dwParam, 3u);
    // The low byte holds the modifiers, with bit 0 for Ctrl, and the byte above it the key, 0x43
    // for C.
    EXPECT_EQ(v.stMsKey[1][3].dwMacroID, 0x4301u) << "Ctrl+C";
    EXPECT_EQ(v.LightBarLedNum[0], 4);
    EXPECT_EQ(v.MsLightBarLedPos[0][3], 3);

    ST_DEV* fir = Find("Fir M2C");
    ASSERT_NE(fir, nullptr);
    const ST_SENSORCFG* ft = get_sensor_cfg(fir);
    // Fatal, because a null table would be dereferenced on the next line.
    ASSERT_NE(ft, nullptr);
    EXPECT_EQ(ft->nStepNum, 8);
    EXPECT_EQ(ft->DpiUILevels, 4);
    EXPECT_EQ(ft->DPI[3], 3200);
    EXPECT_EQ(sensor_dpi_to_hw(fir, 2400), 7);
    EXPECT_EQ(fir->pVar->KM, 5);
    EXPECT_EQ(fir->pVar->ShowLED, 0);
}

// Reads each sample keyboard in full and checks what holds for all of them, then picks out values
// particular to single models. The second part uses the blocks that the loop created.
TEST_F(Samples, KeyboardsReadTheirFullKeyTables) {
    for (ST_DEV* d : records) {
        if (d->nDevType != DEV_TYPE_KEYBOARD) continue;
        ASSERT_EQ(ReadKeyboardIni(kb_ini_path(d), d), 1) << d->szName;
        const ST_DEVVAR& v = *d->pVar;
        EXPECT_EQ(v.nKeyNum, 104) << d->szName;
        for (int i = 0; i < v.nKeyNum; ++i) {
            const RECT& r = v.rcKey[i];
            // An empty or inverted rectangle would leave the key without an area, so both sides
            // have to be strictly ordered.
            EXPECT_LT(r.left, r.right) << d->szName << " key " << i + 1;
            EXPECT_LT(r.top, r.bottom) << d->szName << " key " << i + 1;
            // The top byte is the function type: in the base layer each of the 104 keys has type
            // 2.
            EXPECT_EQ(v.stKeyInfo[0][i].dwFunID >> 24, 2u);
        }
        // The first index is the layer, the second the key counted from 0, so [1][1] is F1 in the
        // first Fn layer.
        EXPECT_NE(v.stKeyInfo[1][1].dwFunID, 0u) << d->szName << ": Fn + F1";
    }
    // The fixture's sink has been recording since before the scan, so this covers the scan as well
    // as the reads above.
    EXPECT_TRUE(sink.Messages().empty()) << sink.Messages().front().text;

    const ST_DEVVAR& alder = *Find("Alder 104")->pVar;
    EXPECT_EQ(alder.nSpeedNum, 4);
    EXPECT_EQ(alder.nLightNum, 5);
    EXPECT_EQ(alder.LedParam[1], 0x27);
    EXPECT_EQ(alder.DuduvavGroupNum, 3);
    EXPECT_EQ(alder.DuduvavKey[0][1], 0x41);
    // The same index as the Fn key checked on the next line: the key that may not be reassigned is
    // Fn itself.
    EXPECT_EQ(alder.KeyNotToSet[0], 96);
    EXPECT_EQ(alder.stKeyInfo[0][96].dwMacroID, 0xFA00u) << "the Fn key";
    EXPECT_EQ(alder.LedOpt[15].clrPreset[0], RGB(255, 255, 255));
    EXPECT_EQ(alder.LedOpt[15].clrPreset[1], RGB(0, 255, 0)) << "presets stop at the black one";
    // 0xA2 in the top byte is the Windows virtual-key code of left Ctrl, and bit 0 is the Ctrl
    // modifier.
    EXPECT_EQ(alder.stKeyInfo[2][58].dwMacroID, 0xA2000001u) << "Caps is left Ctrl in the second Fn layer";
    // Layer 3 holds the tap assignments. 0x0D is the virtual-key code of Enter and sits in the key
    // byte, with no modifiers below it.
    EXPECT_EQ(alder.stKeyInfo[3][94].dwMacroID, 0x0D00u) << "a tap on Space is Enter";

    const ST_DEVVAR& birch = *Find("Birch 104S")->pVar;
    EXPECT_EQ(birch.siScreen.cx, 160);
    EXPECT_EQ(birch.nSendSysParam, 1000);
    EXPECT_EQ(birch.SideLedOpt[0].clrPreset[6], RGB(255, 255, 255));
    EXPECT_EQ(birch.KnobIndex[0], 36) << "Num-";

    const ST_DEVVAR& cedar = *Find("Cedar 104F")->pVar;
    EXPECT_EQ(cedar.SleepUI[9], 10);
    EXPECT_EQ(cedar.LedMask, 0x800);

    const ST_DEVVAR& elm = *Find("Elm 104R")->pVar;
    EXPECT_EQ(elm.nLightBarLedNum, 8);
    EXPECT_EQ(elm.ShowMusic, 3);

    const ST_DEVVAR& firKb = *Find("Fir 104C")->pVar;
    EXPECT_EQ(firKb.RGB, 0);
    EXPECT_EQ(firKb.LedParam[0], 2);
}

}  // namespace

namespace {

// Goes through the loading function itself instead of scanning the two folders by hand, and so
// also checks that it finds them from the program's folder alone.
TEST(SamplesAtStart, LoadDeviceDefinitionsRegistersEveryModel) {
    destroy_device_registry();
    base::RecordingMessageSink sink;
    const std::string savedAppDir = szAppDir;
    // LoadDeviceDefinitions takes its folders from this global, so it has to be set before the
    // call; it is put back below.
    szAppDir = testing_support::SourceDir() + "/data/";
    LoadDeviceDefinitions();
    // Two mice and six keyboards, the same eight models as in the registry test above.
    EXPECT_EQ(gDevList.list.count, 8);
    int mice = 0;
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->nDevType == DEV_TYPE_MOUSE && d->pVar) ++mice;
    EXPECT_EQ(mice, 2);
    EXPECT_TRUE(sink.Messages().empty());
    // There is no fixture to clean up here. The checks above are all non-fatal, so these lines are
    // reached even after a failure and later tests start from default globals and an empty
    // registry.
    szAppDir = savedAppDir;
    gVar = ST_GVAR{};
    destroy_device_registry();
}

}  // namespace

namespace {

TEST(SamplesAtStart, KeyboardFilesMatchTheirGenerator) {
    // The shell's "command -v" exits with 0 only if it finds the program, so a machine without
    // python3 skips the test instead of failing it.
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not installed";
    // The quotes keep a source path with spaces together as one argument.
    const std::string cmd = "python3 '" + testing_support::SourceDir() + "/tools/devgen/gen_kb.py' --check";
    // Exit status 0 is the pass; any other status of the generator's check fails the test.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "a KB.ini was edited by hand: change tools/devgen/gen_kb.py instead";
}

}  // namespace
