/*
 * Tests the reading of keyboard definition files: a test writes an INI body to a temporary folder,
 * has ReadKeyboardIni fill an ST_DEV and the block behind its pVar, then checks the values and the
 * reported messages. The fixture's Read does the first two steps and returns a reference into the
 * shared rec, so the values of one Read must be checked before the next call replaces the record.
 * A RecordingMessageSink has to exist before the read whose messages it should catch. Faulty input
 * is clamped, dropped or reported, and the read still returns 1.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/devdefs.h"
#include "core/kbdefs.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "tests/support/test_support.h"

using testing_support::TempDir;

namespace {

// Looks at one raw byte of a key record. For class 2 keys, byte 4 holds the modifier bits, byte 5
// the key code and byte 7 the virtual key of a pure modifier.
BYTE Byte(const ST_KEYINFO& k, int i) { return reinterpret_cast<const BYTE*>(&k)[i]; }

// Counts only messages titled "Warning", so a report with the title "Info" is left out. rfind with
// position 0 can match only at the start of the text, which makes it a prefix test.
int CountPrefix(const base::RecordingMessageSink& sink, const std::string& prefix) {
    int n = 0;
    for (const auto& m : sink.Messages())
        if (m.text.rfind(prefix, 0) == 0 && m.title == "Warning") ++n;
    return n;
}

// Keys "K1".."Kn" of a simple row: key i at x = 10 i, virtual key 0x41 + i, matrix and LED i.
std::string Keys(int n) {
    // Keys(2) gives "K1=0,0,8,8,2,41,0,0,0" and "K2=10,0,18,8,2,42,0,1,1". The numbers are the
    // rectangle, the class, the hexadecimal key code, the modifiers, the matrix index and the LED
    // index.
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "K" + std::to_string(i + 1) + "=" + std::to_string(10 * i) + ",0," + std::to_string(10 * i + 8) + ",8,2," +
             base::Format("%X", 0x41 + i) + ",0," + std::to_string(i) + "," + std::to_string(i) + "\n";
    return s;
}

class Kb : public ::testing::Test {
protected:
    // A keyboard whose folder holds the given KB.ini, read into rec.
    ST_DEVVAR& Read(const std::string& body, int fw = FW_TARN_KB, int screen = 0, const char* fileName = "KB.ini") {
        // Each call takes a new folder number, so a file written by an earlier Read cannot be
        // found by a later one. Tests that write other.txt rely on this to have a folder without a
        // KB.ini.
        std::string folder = "kb" + std::to_string(++models);
        dir.Write(folder + "/" + fileName, body);
        // Starting from an empty record keeps values of the previous Read out of this one. The
        // fields below must be set before the reading, since the firmware kind and the screen flag
        // decide which defaults apply and which settings are read.
        rec = ST_DEV{};
        rec.nDevType = DEV_TYPE_KEYBOARD;
        rec.nFw = fw;
        rec.bShowScreen = screen;
        rec.szPath = dir.path() + "/" + folder;
        EXPECT_EQ(ReadKeyboardIni(kb_ini_path(&rec), &rec), 1);
        return *rec.pVar;
    }

    TempDir dir;
    int models = 0;
    ST_DEV rec;
};

TEST_F(Kb, AbsentFileGivesEveryDefault) {
    base::RecordingMessageSink sink;
    ST_DEVVAR& v = Read("", FW_TARN_KB, 0, "other.txt");
    EXPECT_EQ(v.nKeyNum, 0);
    EXPECT_EQ(v.nMacroBufferSize, 4096);
    EXPECT_EQ(v.nSpeedNum, 4);
    EXPECT_EQ(v.SpeedHW[3], 4);
    EXPECT_EQ(v.nLightNum, 20);
    EXPECT_EQ(v.LightHW[19], 20);
    // The defaults are 24 pairs of brightness and speed, each set to the highest step: 20
    // brightness steps give index 19, and 4 speed steps give 4 x 16 - 9 = 55 = 0x37.
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(v.LedParam[2 * i], 19);
        EXPECT_EQ(v.LedParam[2 * i + 1], 0x37);
    }
    EXPECT_EQ(v.nSleepNum, 10);
    EXPECT_EQ(v.SleepUI[9], 1200);
    EXPECT_EQ(v.SleepHW[4], 6);
    EXPECT_EQ(v.SleepHW[9], 40);
    EXPECT_EQ(v.clrKeyHasFunc, RGB(232, 69, 29));
    EXPECT_EQ(v.ShowEffect, 16777215);
    EXPECT_EQ(v.MatrixLen, 128);
    EXPECT_EQ(v.CRC, 1);
    EXPECT_EQ(v.MaxFnNum, 48);
    EXPECT_EQ(v.RGBIndex[0], 2);
    EXPECT_EQ(v.MusicRGBIndex[0], 2);
    EXPECT_EQ(v.DuduvavIndex, 255);
    EXPECT_EQ(v.DuduvavGroupNum, 5);
    EXPECT_EQ(v.StartGp, 32);
    EXPECT_EQ(v.nSyncMask, 7);
    EXPECT_EQ(v.nLightBarLedNum, 10);
    EXPECT_EQ(v.LightBarLedPos[9], 10);
    EXPECT_EQ(v.NaviInx[7], 7);
    EXPECT_EQ(v.KeyNotToSet[19], 0xFF);
    EXPECT_EQ(v.KeyNotToSetColor[0], 0xFF);
    EXPECT_EQ(v.SideLightNum, 5);
    EXPECT_EQ(v.FnAlign, 1);
    EXPECT_EQ(v.XYDirect, 1);
    EXPECT_EQ(v.LedOpt[12].nKind, 18);
    EXPECT_EQ(v.LedOpt[2].nKind, 17);
    EXPECT_EQ(v.LedOpt[11].bShowOption, 0);
    EXPECT_EQ(v.LedOpt[0].clrPreset[3], RGB(255, 255, 0)) << "colour list B";
    EXPECT_EQ(v.LedOpt[13].bValid, 0);
    // An absent file is no fault: the read succeeds with the defaults and reports nothing.
    EXPECT_TRUE(sink.Messages().empty());

    ST_DEVVAR& f = Read("", FW_FENN_KB, 0, "other.txt");
    EXPECT_EQ(f.SleepUI[9], 10) << "a Fenn keyboard sleeps in steps 1 to 10";
    EXPECT_EQ(f.SleepHW[0], 1);
}

TEST_F(Kb, KbIniIsFoundWithoutRegardToCase) {
    ST_DEVVAR& v = Read("[OPT]\nUID=LOWER\n[KEY]\n" + Keys(3) + "[FN1]\nK2=0x3,0x21,0x0\n", FW_TARN_KB, 0, "kb.INI");
    EXPECT_EQ(rec.szUID, "LOWER");
    EXPECT_EQ(v.nKeyNum, 3);
    // The first number of a layer entry is the class, kept in the top byte of dwFunID, and the
    // second is the code below it: 0x3,0x21 becomes 0x03000021. The first subscript is the layer,
    // the second the key's slot.
    EXPECT_EQ(v.stKeyInfo[1][1].dwFunID, (3u << 24) | 0x21) << "ReadLayer finds the file too";
}

TEST_F(Kb, SpeedAndBrightnessSteps) {
    base::RecordingMessageSink sink;
    // Light has three steps but LightHW only two, which is reported. SpeedHW is not given at all,
    // so it is filled from Speed and there is nothing to report.
    ST_DEVVAR& a = Read("[OPT]\nSpeed=2,4,6\nLight=1,2,3\nLightHW=0,1\n");
    EXPECT_EQ(a.nSpeedNum, 3);
    EXPECT_EQ(std::vector<BYTE>(a.SpeedHW, a.SpeedHW + 4), (std::vector<BYTE>{2, 4, 6, 0})) << "a copy of Speed";
    EXPECT_TRUE(sink.Saw("LightUI!=LightHW"));
    EXPECT_EQ(a.LedParam[0], 2) << "nLightNum - 1";
    // Three steps give 3 x 16 - 9 = 39 = 0x27: the high four bits hold the last speed index, 2,
    // and the low four bits hold 7.
    EXPECT_EQ(a.LedParam[1], 0x27) << "nSpeedNum x 16 - 9";

    sink.Clear();
    Read("[OPT]\nSpeed=1,2\nSpeedHW=1\n");
    EXPECT_TRUE(sink.Saw("SpeedUI!=SpeedHW"));
}

TEST_F(Kb, LedParamStepsOutsideTheTablesAreReportedAndClamped) {
    base::RecordingMessageSink sink;
    // 24 good pairs but the last, whose speed step 5 is past the four speed steps.
    std::string lp;
    // The numbers are hexadecimal: 13 is brightness index 19, the last of the 20 default steps,
    // and 37 is speed index 3 with low bits 7. The final pair lands in LedParam[46] and [47],
    // where 0x57 has to come back as 0x37.
    for (int i = 0; i < 23; ++i) lp += "13,37,";
    lp += "13,57";
    ST_DEVVAR& v = Read("[OPT]\nLedParam=" + lp + "\n");
    EXPECT_TRUE(sink.Saw("LedParam: wrong speed >= pVar->nSpeedNum"));
    EXPECT_EQ(v.LedParam[46], 0x13);
    EXPECT_EQ(v.LedParam[47], 0x37) << "the speed step is clamped, the low bits kept";

    sink.Clear();
    // Both pairs have a fault here. With three brightness steps the 5 becomes 2, and with four
    // default speed steps 0xFF becomes 0x3F, its low four bits kept. The brightness fault comes
    // first, so the speed fault is corrected without a message of its own.
    ST_DEVVAR& w = Read("[OPT]\nLight=1,2,3\nLedParam=5,10,2,FF\n");
    EXPECT_TRUE(sink.Saw("LedParam: wrong light >= pVar->nLightNum"));
    EXPECT_FALSE(sink.Saw("LedParam: wrong speed >= pVar->nSpeedNum")) << "only the first fault is shown";
    EXPECT_EQ(w.LedParam[0], 2);
    EXPECT_EQ(w.LedParam[1], 0x10);
    EXPECT_EQ(w.LedParam[3], 0x3F);
    EXPECT_EQ(w.LedParam[4], 0) << "pairs not given are 0";
}

TEST_F(Kb, KeyTableEntries) {
    base::RecordingMessageSink sink;
    ST_DEVVAR& v = Read(
        "[KEY]\n"
        "K1=1,2,3,4,2,41,3,0,1\n"       // A with modifier bits 3
        "K2=5,6,7,8,2,A1,7,2,3\n"       // right Shift: a pure modifier
        "K3=9,9,9,9,2,2,123,4\n"        // right mouse button: parameter kept; 8 numbers: LED = matrix
        "K4=1,1,1,1,5,1234567,9,5,6\n"  // a macro class with a long code
        "K5=1,1,1,1,9,7,DEADBEEF,6,7\n"
        "K6=2,2,2,2\n"               // numbers not given keep the previous key's values
        "K7=3,3,3,3,2,5B,0,1x,9\n"   // a parse error: the numbers before it are used
        "K9=1,1,1,1,2,41,0,9,9\n");  // not read: K8 is absent
    EXPECT_EQ(v.nKeyNum, 7);
    const ST_KEYINFO* k = v.stKeyInfo[0];
    EXPECT_EQ(v.rcKey[0], (RECT{1, 2, 3, 4}));
    // A class 2 key leaves the code part of dwFunID at 0; its key code is found in byte 5 instead.
    EXPECT_EQ(k[0].dwFunID, 2u << 24);
    EXPECT_EQ(Byte(k[0], 5), 0x41);
    EXPECT_EQ(Byte(k[0], 4), 3);
    EXPECT_EQ(k[0].nMatrix, 0);
    EXPECT_EQ(k[0].nLed, 1);
    // A pure modifier has no key code: 0xA1 turns into modifier bit 0x20, which replaces the 7
    // given in the line, and the virtual key itself is kept in byte 7.
    EXPECT_EQ(Byte(k[1], 5), 0);
    EXPECT_EQ(Byte(k[1], 4), 0x20);
    EXPECT_EQ(Byte(k[1], 7), 0xA1);
    EXPECT_EQ(Byte(k[2], 5), 2);
    EXPECT_EQ(Byte(k[2], 4), 0);
    EXPECT_EQ(k[2].dwParam, 0x123u);
    EXPECT_EQ(k[2].nLed, 4);
    // The code is read as hexadecimal 0x1234567 and cut to its low 24 bits, 0x234567. Without the
    // cut the leading 1 would run into the class byte.
    EXPECT_EQ(k[3].dwFunID, (5u << 24) | 0x234567);
    EXPECT_EQ(k[4].dwFunID, (9u << 24) | 7);
    EXPECT_EQ(k[4].dwParam, 0xDEADBEEFu);
    EXPECT_EQ(v.rcKey[5], (RECT{2, 2, 2, 2}));
    EXPECT_EQ(k[5].dwFunID, (9u << 24) | 7);
    EXPECT_EQ(k[5].nMatrix, 6);
    EXPECT_TRUE(sink.Saw("ReadKeyboardKeys: Data parse error for K7"));
    EXPECT_EQ(Byte(k[6], 7), 0x5B) << "left Windows as a modifier";
    EXPECT_EQ(Byte(k[6], 4), 8);
    EXPECT_EQ(k[6].nMatrix, 6) << "the unparsed matrix index keeps the previous key's";
}

TEST_F(Kb, LayoutFilesWithoutIndexes) {
    // A layout file (the virtual keyboard's) is read without matrix and LED indexes.
    base::RecordingMessageSink sink;
    std::string path = dir.Write("vkb.ini", "[KEY]\nK1=1,2,3,4,2,41\nK2=5,6,7,8,2,42,0,150,150\nK3=9,9,9,9,2,41\n");
    RECT rects[KB_MAX_KEYS] = {};
    ST_KEYINFO keys[KB_MAX_KEYS] = {};
    // The last argument, 0, turns the index handling off. Otherwise K2 with index 150 would be
    // rejected, and K1 and K3, which both end up with index 0, would count as duplicates.
    EXPECT_EQ(ReadKeyboardKeys(rects, keys, path, 0), 3);
    EXPECT_EQ(keys[1].nMatrix, 0);
    EXPECT_EQ(keys[1].nLed, 0);
    EXPECT_EQ(rects[2], (RECT{9, 9, 9, 9}));
    EXPECT_TRUE(sink.Messages().empty()) << "no index checks, no duplicate checks";
}

TEST_F(Kb, RejectedKeysCloseUpEveryLayerAlike) {
    base::RecordingMessageSink sink;
    std::string keys = Keys(6);
    // Key 5 has matrix index 150.
    keys.replace(keys.find("K5="), keys.find("K6=") - keys.find("K5="), "K5=40,0,48,8,2,45,0,150,4\n");
    ST_DEVVAR& v = Read("[KEY]\n" + keys + "[FN1]\nK4=0x3,0x24,0x0\nK5=0x3,0x25,0x0\nK6=0x3,0x26,0x0\n" +
                        "[TAP]\nK6=0x2,0xD,0x0\n");
    EXPECT_TRUE(sink.Saw("Wrong matrix index value!"));
    EXPECT_EQ(v.nKeyNum, 5);
    EXPECT_EQ(Byte(v.stKeyInfo[0][4], 5), 0x46) << "the sixth key takes the fifth slot";
    EXPECT_EQ(v.rcKey[4].left, 50);
    // Slot 4 is key 6 in every layer; key 5's own Fn entry has no slot.
    EXPECT_EQ(v.stKeyInfo[1][3].dwFunID, (3u << 24) | 0x24);
    EXPECT_EQ(v.stKeyInfo[1][4].dwFunID, (3u << 24) | 0x26);
    // If the Fn layer kept its own numbering, the function of K6 would stand here, one slot past
    // the last of the five keys, and would belong to no key.
    EXPECT_EQ(v.stKeyInfo[1][5].dwFunID, 0u);
    EXPECT_EQ(Byte(v.stKeyInfo[3][4], 5), 0x0D);
}

TEST_F(Kb, DuplicateIndexesAreReportedByKeyNumber) {
    {
        base::RecordingMessageSink sink;
        // K1 and K3 share matrix index 3, and K2 and K3 share LED 4. The first message expected
        // below says that the key positions of Key1 and Key3 are repeated, the second says the
        // same of the LED positions of Key2 and Key3.
        Read("[KEY]\nK1=0,0,1,1,2,41,0,3,3\nK2=0,0,1,1,2,42,0,4,4\nK3=0,0,1,1,2,43,0,3,4\n");
        EXPECT_TRUE(sink.Saw("错误：Key1 和 Key3 的按键位置重复了"));
        EXPECT_FALSE(sink.Saw("错误：Key2 和 Key3 的灯光位置重复了")) << "the LED check is skipped";
    }
    {
        base::RecordingMessageSink sink;
        // K1 has class 0 and shares matrix index 3 with K3. As such a key is left out of the
        // comparison, no matrix duplicate is found, and the reading goes on to the LED check,
        // where K2 and K3 share LED 5.
        Read("[KEY]\nK1=0,0,1,1,0,0,0,3,3\nK2=0,0,1,1,2,42,0,4,5\nK3=0,0,1,1,2,43,0,3,5\n");
        EXPECT_TRUE(sink.Saw("错误：Key2 和 Key3 的灯光位置重复了")) << "keys without a function are not compared";
    }
}

TEST_F(Kb, LayerNumbersMustBeHexadecimal) {
    base::RecordingMessageSink sink;
    // In FN1 the class of K2 lacks its 0x, which ends that layer but not the reading: FN2 is still
    // read. There K4 breaks off at 0x1z, and the class and key before it are used.
    ST_DEVVAR& v = Read("[KEY]\n" + Keys(4) + "[FN1]\nK1=0x3,0x21\nK2=2,0x41\nK3=0x3,0x23,0x0\n" +
                        "[FN2]\nK1=0x2,0xA4,0x0\nK2=0x9,0x0,0x1234\nK3=0x9\nK4=0x2,0x41,0x1z\n");
    bool info = false;
    // The text says that the format is illegal and that values in section FN1 must begin with 0x.
    // The title is compared as well, because this report is an "Info" and not a "Warning".
    for (const auto& m : sink.Messages())
        if (m.text == "非法格式，FN1节的数值必须以0x开头: 2,0x41" && m.title == "Info") info = true;
    EXPECT_TRUE(info);
    EXPECT_EQ(v.stKeyInfo[1][0].dwFunID, (3u << 24) | 0x21);
    EXPECT_EQ(v.stKeyInfo[1][2].dwFunID, 0u) << "the layer reading ended at K2";
    EXPECT_EQ(Byte(v.stKeyInfo[2][0], 4), 4) << "left Alt as a pure modifier";
    EXPECT_EQ(Byte(v.stKeyInfo[2][0], 7), 0xA4);
    EXPECT_EQ(v.stKeyInfo[2][1].dwParam, 0x1234u);
    EXPECT_EQ(v.stKeyInfo[2][2].dwParam, 0x1234u) << "numbers not given keep the previous key's";
    EXPECT_TRUE(sink.Saw("ReadLayer: Data parse error for K4"));
    EXPECT_EQ(Byte(v.stKeyInfo[2][3], 5), 0x41);
    EXPECT_EQ(v.stKeyInfo[2][0].nMatrix, 0) << "indexes of the other layers stay 0";
}

TEST_F(Kb, EffectRows) {
    base::RecordingMessageSink sink;
    // A row holds seven numbers, the first two being mode and kind, and then colours in threes.
    // LedOpt3 gives 1,2,3 and 4,5,6, then black, so its 7,8,9 is not used. Modes 30, 40 and 50
    // pass without a message in these rows, while row 14 is bounded to 20 in
    // KeyboardBlockValuesAreBounded.
    ST_DEVVAR& v = Read(
        "[OPT]\nLedOpt2=30,31,0,0,1,0,128,0,0,0\nLedOpt3=40,41,1,1,0,1,1,1,2,3,4,5,6,0,0,0,7,8,9\n"
        "LedOpt20=50,51,1,1,0,0,1\nShowSideLED=1\nSideLedOpt1=1,2,3,4,5,6,7,10,20,30\nSideLedOpt2=9,8\n");
    EXPECT_EQ(v.LedOpt[1].nMode, 30);
    EXPECT_EQ(v.LedOpt[1].nKind, 31);
    EXPECT_EQ(v.LedOpt[1].bShowDirection, 1);
    EXPECT_EQ(v.LedOpt[1].nColor, 0);
    EXPECT_EQ(v.LedOpt[1].clrPreset[0], RGB(255, 0, 0)) << "a black first colour keeps list B";
    EXPECT_EQ(v.LedOpt[2].clrPreset[0], RGB(1, 2, 3));
    EXPECT_EQ(v.LedOpt[2].clrPreset[1], RGB(4, 5, 6));
    EXPECT_EQ(v.LedOpt[2].clrPreset[2], RGB(0, 0, 255)) << "the black colour stops the list";
    EXPECT_EQ(v.LedOpt[19].bValid, 1);
    EXPECT_EQ(v.LedOpt[19].clrPreset[7], RGB(0, 0, 0));
    EXPECT_EQ(v.SideLedOpt[0].nMode, 1);
    EXPECT_EQ(v.SideLedOpt[0].clrPreset[0], RGB(10, 20, 30));
    EXPECT_EQ(v.SideLedOpt[0].clrPreset[1], 0u) << "side colours are taken as given";
    EXPECT_EQ(v.SideLedOpt[1].nKind, 8);
    EXPECT_EQ(v.SideLedOpt[1].clrPreset[0], 0u);
    EXPECT_TRUE(sink.Messages().empty());

    ST_DEVVAR& w = Read("[OPT]\nSideLedOpt1=1,2,3,4,5,6,7\n");
    EXPECT_EQ(w.SideLedOpt[0].bValid, 0) << "side rows are read only with ShowSideLED";
}

TEST_F(Kb, ScreenKeysOnlyForAKeyboardWithAScreen) {
    const std::string body = "[OPT]\nsiScreen=160,80\nMaxScreenFrame=32\nLatticeW=3\nFrameViewPos=20,430,860\n";
    // The same body is read twice, so the screen settings differ only through the firmware kind
    // and the screen flag. Without a screen they stay 0 although the file gives them.
    ST_DEVVAR& a = Read(body, FW_TARN_KB, 0);
    EXPECT_EQ(a.siScreen.cx, 0);
    EXPECT_EQ(a.MaxScreenFrame, 0);
    EXPECT_EQ(a.RGBScreen, 0);
    EXPECT_EQ(a.FrameViewPos[2], 0);
    ST_DEVVAR& b = Read(body, FW_TARN_KB_SCREEN, 1);
    EXPECT_EQ(b.siScreen.cx, 160);
    EXPECT_EQ(b.siScreen.cy, 80);
    EXPECT_EQ(b.MaxScreenFrame, 32);
    EXPECT_EQ(b.RGBScreen, 1);
    EXPECT_EQ(b.DrawLatticeLine, 1);
    EXPECT_EQ(b.FrameViewPos[0], 20);
    EXPECT_EQ(b.FrameViewPos[1], 430);
    // The third number is not stored as written: 860 becomes 880, which is 860 plus the first
    // number, 20.
    EXPECT_EQ(b.FrameViewPos[2], 880);

    base::RecordingMessageSink sink;
    ST_DEVVAR& c = Read("[OPT]\nFrameViewPos=5,6\nsiScreen=100\n", FW_TARN_KB_SCREEN, 1);
    // The message says that FrameViewPos can only have 3 values. The two that were given are
    // stored all the same.
    EXPECT_TRUE(sink.Saw("FrameViewPos只能有3个值"));
    EXPECT_EQ(c.FrameViewPos[0], 5);
    EXPECT_EQ(c.FrameViewPos[1], 6);
    EXPECT_EQ(c.siScreen.cx, 100);
    EXPECT_EQ(c.siScreen.cy, 0);
}

TEST_F(Kb, ListsAndIndexChecks) {
    base::RecordingMessageSink sink;
    ST_DEVVAR& v = Read(
        "[OPT]\nRGBIndex=0,1,1\nGameRGBIndex=1,2\nUnRectKey=52,10,10,40,10,40,40,10,40,10,11\nKeyNotToSet=3,"
        "4\n"
        "KeyLineStart=1B,c0\nDuduvavGroupNum=2\nDuduvavKey1=57,41\nDuduvavKey2=1B\nDuduvavKey3=20\n"
        "clrDuduvav=1,2,3\nSleepUI=10,20\nSleepHW=1\nShowSideKeySw=1\n");
    // The check adds the three channel numbers and expects 0 + 1 + 2 = 3. The list 0,1,1 adds up
    // to 2 and is reported.
    EXPECT_TRUE(sink.Saw("R G B Index Error"));
    EXPECT_FALSE(sink.Saw("clrGmKey RGB Index Error")) << "1 + 2 sums to 3";
    EXPECT_EQ(v.MusicRGBIndex[2], 1) << "a copy of RGBIndex";
    EXPECT_EQ(v.UnRectKey, 52);
    // After the key code 52 come five points: (10,10), (40,10), (40,40), (10,40) and (10,11). The
    // outline should close on its first point, but the last one is off by one in y, which causes
    // the report below.
    EXPECT_EQ(v.ptUnRect[3], (POINT{10, 40}));
    EXPECT_EQ(v.ptUnRect[4], (POINT{10, 11}));
    EXPECT_TRUE(sink.Saw("EnterPt[0]!=EnterPt[Last] "));
    EXPECT_EQ(v.KeyNotToSet[1], 4);
    EXPECT_EQ(v.KeyNotToSet[2], 0xFF);
    EXPECT_EQ(v.KeyLineStart[1], 0xC0);
    EXPECT_EQ(v.DuduvavKey[1][0], 0x1B);
    EXPECT_EQ(v.DuduvavKey[2][0], 0) << "only DuduvavGroupNum groups are read";
    EXPECT_EQ(v.clrDuduvav, RGB(1, 2, 3));
    EXPECT_TRUE(sink.Saw("SleepUI!=SleepHW"));
    // The number of steps follows SleepUI, which has two entries, and not the shorter SleepHW.
    EXPECT_EQ(v.nSleepNum, 2);
}

TEST_F(Kb, KeyboardBlockValuesAreBounded) {
    base::RecordingMessageSink sink;
    ST_DEVVAR& v = Read(
        "[OPT]\nMacroBufferSize=-5\nMatrixLen=200\nMaxFnNum=100\nRGBIndex=3,0,0\nGameRGBIndex=0,9,0\n"
        "MusicRGBIndex=1,1,4\nResetItem=200,1,20,5\nCfgVal=0x01C8\nDuduvavGroupNum=9\nDefLedIndex=30\n"
        "DefSideLedIndex=7\nSideLightNum=12\nMaxEftKeyIndex=300\nKeyNotToSet=5,200\nKnobIndex=150\n"
        "LightBarLedPos=1,130\nSubFw=1\nLedOpt14=25,1,1,1,0,0,0\n"
        "[KEY]\nK1=0,0,1,1,2,41,0,142,125\nK2=0,0,1,1,2,42,0,143,1\n");
    // Each row names a setting, the value stored and the value expected. Some settings move to the
    // nearest limit, such as MatrixLen from 200 to 144, while others fall back to a neutral value:
    // CfgVal to 0, the bad KeyNotToSet entry to its unused mark 0xFF. The ResetItem row adds both
    // numbers of the bad pair, as the whole pair is cleared.
    struct Case {
        const char* what;
        int got, want;
    } cases[] = {
        {"MacroBufferSize", v.nMacroBufferSize, 0},
        {"MatrixLen", v.MatrixLen, 144},
        {"MaxFnNum", v.MaxFnNum, 62},
        {"RGBIndex", v.RGBIndex[0], 2},
        {"GameRGBIndex", v.GameRGBIndex[1], 2},
        {"MusicRGBIndex", v.MusicRGBIndex[2], 2},
        {"ResetItem", v.ResetItem[0] + v.ResetItem[1], 0},
        {"CfgVal", v.CfgVal, 0},
        {"DuduvavGroupNum", v.DuduvavGroupNum, 5},
        {"DefLedIndex", v.nDefLedIndex, 23},
        {"DefSideLedIndex", v.DefSideLedIndex, 4},
        {"SideLightNum", v.SideLightNum, 5},
        {"MaxEftKeyIndex", v.MaxEftKeyIndex, 144},
        {"KeyNotToSet", v.KeyNotToSet[1], 0xFF},
        {"KnobIndex", v.KnobIndex[0], 143},
        {"LightBarLedPos", v.LightBarLedPos[1], 125},
        {"LedOpt mode", v.LedOpt[13].nMode, 20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
        // Each bad setting must be reported exactly once. The closing "=" keeps a longer name that
        // begins alike from being counted.
        EXPECT_EQ(CountPrefix(sink, std::string("Definition value out of range: ") + c.what + "="), 1) << c.what;
    }
    EXPECT_EQ(v.ResetItem[2], 20) << "the good pair stays";
    EXPECT_EQ(v.ResetItem[3], 5);
    EXPECT_EQ(v.KeyNotToSet[0], 5);
    // The bounded MatrixLen (144, the last entry the check word) decides which keys fit.
    EXPECT_EQ(v.nKeyNum, 1);
    EXPECT_EQ(v.stKeyInfo[0][0].nMatrix, 142);
    EXPECT_EQ(v.stKeyInfo[0][0].nLed, 125);
    EXPECT_EQ(CountPrefix(sink, "Wrong matrix index value!"), 1) << "matrix index 143 is the check word's";
}

TEST_F(Kb, KeyIndexesOutsideTheMatrixOrTheLedPlaneTakeNoOtherKeysPlace) {
    // With the default length and the check word the last usable matrix index is 126; an LED
    // plane holds 126 LEDs.
    base::RecordingMessageSink sink;
    ST_DEVVAR& v = Read(
        "[KEY]\n"
        "K1=0,0,1,1,2,41,0,126,1\n"
        "K2=0,0,1,1,2,42,0,127,2\n"  // past the matrix: rejected
        "K3=0,0,1,1,2,43,0,140,3\n"  // rejected
        "K4=0,0,1,1,2,44,0,5,125\n"
        "K5=0,0,1,1,2,45,0,6,126\n"  // past the LED plane: no LED
        "K6=0,0,1,1,2,46,0,7,130\n"
        "K7=0,0,1,1,2,47,0,8,130\n"  // no LED either: not a shared LED
        "K8=0,0,1,1,2,48,0,9,125\n"  // shares K4's LED: reported after the bounding
        "[FN1]\nK4=0x3,0x24,0x0\n");
    EXPECT_EQ(CountPrefix(sink, "Wrong matrix index value!"), 2);
    // Eight keys less the rejected K2 and K3 leave six. Slots 0 to 5 therefore hold K1, K4, K5,
    // K6, K7 and K8, in that order.
    EXPECT_EQ(v.nKeyNum, 6);
    struct Slot {
        BYTE vk, matrix, led;
    } want[] = {{0x41, 126, 1},       {0x44, 5, 125},       {0x45, 6, KB_NO_LED},
                {0x46, 7, KB_NO_LED}, {0x47, 8, KB_NO_LED}, {0x48, 9, 125}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Byte(v.stKeyInfo[0][i], 5), want[i].vk) << "slot " << i;
        EXPECT_EQ(v.stKeyInfo[0][i].nMatrix, want[i].matrix) << "slot " << i;
        EXPECT_EQ(v.stKeyInfo[0][i].nLed, want[i].led) << "slot " << i;
    }
    EXPECT_EQ(v.stKeyInfo[1][1].dwFunID, (3u << 24) | 0x24) << "the layers close up alike";
    // K5, K6 and K7 all have an LED index past 125. One message names the first by its number in
    // the file, Key5, and counts the other two.
    EXPECT_EQ(CountPrefix(sink, "Definition value out of range: Key5 LED index=126 in "), 1) << "one box for all";
    bool more = false;
    for (const auto& m : sink.Messages()) more |= m.text.find(", no LED (and 2 more keys)") != std::string::npos;
    EXPECT_TRUE(more);
    // Unlike the LED index message, this one counts keys after the closing up: Key2 is K4 and Key6
    // is K8, which both use LED 125.
    EXPECT_TRUE(sink.Saw("错误：Key2 和 Key6 的灯光位置重复了"));
    // K6 and K7 both gave LED 130, but they were set to KB_NO_LED before the comparison, so they
    // add no second duplicate message.
    EXPECT_EQ(CountPrefix(sink, "错误："), 1);

    // A Fenn keyboard's matrix holds 132 keys whatever MatrixLen says.
    sink.Clear();
    // With 132 keys the last matrix index is 131, so K1 just fits and K2 with 132 is rejected.
    ST_DEVVAR& f = Read("[KEY]\nK1=0,0,1,1,2,41,0,131,1\nK2=0,0,1,1,2,42,0,132,2\n", FW_FENN_KB);
    EXPECT_EQ(f.nKeyNum, 1);
    EXPECT_EQ(f.stKeyInfo[0][0].nMatrix, 131);
    EXPECT_EQ(CountPrefix(sink, "Wrong matrix index value!"), 1);
}

}  // namespace

// The firmware-update keys the settings window's start-up check reads, for both kinds of definition
// (the shipped samples offer no update, so only a definition of the test's own shows them read).
TEST_F(Kb, FirmwareUpdateKeysAreReadForKeyboardsAndMice) {
    // The version may be written in hexadecimal or decimal: 0x105 and 261 are the same number. An
    // absent setting reads as 0.
    struct Case {
        const char* body;
        int32_t version;
        int32_t force;
    } cases[] = {
        {"[OPT]\n", 0, 0},
        {"[OPT]\nFwVerNeedToUpdate=0x105\n", 0x105, 0},
        {"[OPT]\nFwVerNeedToUpdate=261\nForceUpdate=1\n", 261, 1},
    };
    for (const Case& c : cases) {
        Read(c.body);
        EXPECT_EQ(rec.nFwVerNeedToUpdate, c.version) << c.body;
        EXPECT_EQ(rec.bForceUpdate, c.force) << c.body;

        ST_DEV mouse;
        mouse.nDevType = DEV_TYPE_MOUSE;
        mouse.nFw = FW_TARN_MS;
        ASSERT_EQ(ReadMouseIni(dir.Write("ms" + std::to_string(++models) + ".ini", c.body), &mouse), 1);
        EXPECT_EQ(mouse.nFwVerNeedToUpdate, c.version) << c.body;
        EXPECT_EQ(mouse.bForceUpdate, c.force) << c.body;
    }
}
