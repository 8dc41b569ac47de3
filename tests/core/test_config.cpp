/*
 * Checks how a Cfg.ini with an [OPT] section becomes the global gVar. The tests write such a file
 * into a temporary folder, load it, and then compare gVar, the recorded message boxes or the log
 * state with what those lines should give. Since gVar, szAppDir and the log settings are
 * process-wide, each load starts from a fresh gVar, and the log level is put back after each test.
 * Two tests leave the shared loader aside: one looks up the program folder from the environment,
 * the other needs gVar to hold old values beforehand.
 */
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/log.h"
#include "platform/base/ini.h"
#include "platform/base/msgbox.h"
#include "tests/support/test_support.h"

using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

class CfgTest : public ::testing::Test {
protected:
    // Loads gVar from a Cfg.ini holding the given [OPT] lines; the desktop is the temp folder.
    void Load(const std::string& optLines) {
        // The section header is added here, so callers pass bare key lines; an empty string gives
        // a section without keys.
        dir_.Write("app/Cfg.ini", "[OPT]\n" + optLines);
        szAppDir = dir_.File("app/");
        // One test may call this many times with the same path, so content remembered from the
        // previous write must be dropped before reading.
        base::IniFlushCache();
        // Without this reset a value set by the previous case could pass for a default in the next
        // one.
        gVar = ST_GVAR{};
        LoadCfgIni();
    }
    // Must stay declared before desk_, whose initializer takes its path from this folder; members
    // are built in declaration order.
    TempDir dir_;
    ScopedEnv desk_{"XDG_DESKTOP_DIR", dir_.path().c_str()};
    base::RecordingMessageSink boxes_;
    void TearDown() override {
        // The level goes back to 0 before init_log runs, so a test that turned logging on does not
        // leave it on for the next.
        nDebugLevel = 0;
        init_log();
    }
};

}  // namespace

TEST_F(CfgTest, EmptyFileGivesTheDefaults) {
    Load("");
    EXPECT_EQ(gVar.Title, "");
    EXPECT_EQ(gVar.ForceNoisy, 1);
    EXPECT_EQ(gVar.ItemH, 28);
    EXPECT_EQ(gVar.ShowDevNameInPage, 3);
    EXPECT_EQ(gVar.WaitTm, 30);
    EXPECT_EQ(gVar.TrayIcon, 2);
    EXPECT_EQ(gVar.ExitOnPlugOut, 1);
    EXPECT_EQ(gVar.bUpdateByLocal, 1);
    EXPECT_EQ(gVar.MacroInsertMask, 1);
    EXPECT_EQ(gVar.NaviW, 66);
    EXPECT_EQ(gVar.ProListW, 218);
    EXPECT_EQ(gVar.ProListTxtOffset, 13);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(gVar.rcKeyList, (RECT{400, 68, 880, 568}));
    EXPECT_EQ(gVar.ptNavi, (POINT{130, 12}));
    // Every colour key's default, in reading order (clrMenuTxtNr and clrMenuTxtOv follow
    // clrBtnTxtNr, clrListBoxTextDn clrTxtColor and clrEdit2 clrEdit).
    struct Color {
        const char* key;
        // A pointer to member lets one loop read a different gVar field for each row.
        COLORREF ST_GVAR::*field;
        COLORREF want;
    } colors[] = {
        {"clrTxtColor", &ST_GVAR::clrTxtColor, RGB(0, 0, 0)},
        {"clrBtnTxtNr", &ST_GVAR::clrBtnTxtNr, RGB(0, 0, 0)},
        {"clrBtnTxtOv", &ST_GVAR::clrBtnTxtOv, RGB(0, 0, 0)},
        {"clrBtnTxtDn", &ST_GVAR::clrBtnTxtDn, RGB(0, 0, 0)},
        {"clrMenuTxtNr", &ST_GVAR::clrMenuTxtNr, RGB(0, 0, 0)},
        {"clrMenuTxtOv", &ST_GVAR::clrMenuTxtOv, RGB(0, 0, 0)},
        {"clrMenuNr", &ST_GVAR::clrMenuNr, RGB(27, 27, 37)},
        {"clrMenuOv", &ST_GVAR::clrMenuOv, RGB(0, 93, 145)},
        {"clrMenuFrame", &ST_GVAR::clrMenuFrame, RGB(71, 71, 71)},
        {"clrListBoxBkg", &ST_GVAR::clrListBoxBkg, RGB(0, 0, 0)},
        {"clrListBoxBkgItem", &ST_GVAR::clrListBoxBkgItem, RGB(0, 0, 0)},
        {"clrListBoxTextDn", &ST_GVAR::clrListBoxTextDn, RGB(0, 0, 0)},
        {"clrBkg", &ST_GVAR::clrBkg, RGB(35, 35, 37)},
        {"clrMask", &ST_GVAR::clrMask, RGB(0, 0, 0)},
        {"clrMaskFill", &ST_GVAR::clrMaskFill, RGB(0, 0, 0)},
        {"clrEdit", &ST_GVAR::clrEdit, RGB(30, 30, 30)},
        {"clrEdit2", &ST_GVAR::clrEdit2, RGB(30, 30, 30)},
        {"clrThumb", &ST_GVAR::clrThumb, RGB(121, 126, 126)},
        {"clrLine", &ST_GVAR::clrLine, RGB(49, 49, 49)},
        {"clrBarNr", &ST_GVAR::clrBarNr, RGB(126, 126, 126)},
        {"clrBarOv", &ST_GVAR::clrBarOv, RGB(35, 123, 255)},
        {"clrTime", &ST_GVAR::clrTime, RGB(6, 109, 167)},
        {"clrFunTextCheck", &ST_GVAR::clrFunTextCheck, RGB(0, 0, 0)},
        {"clrActionViewItemNr", &ST_GVAR::clrActionViewItemNr, RGB(48, 48, 50)},
        {"clrActionViewItemDn", &ST_GVAR::clrActionViewItemDn, RGB(66, 66, 68)},
        {"clrActionViewTitle", &ST_GVAR::clrActionViewTitle, RGB(26, 26, 26)},
    };
    // Adding or dropping a row stops the build until this count is changed too, so a colour cannot
    // vanish from the table unnoticed.
    static_assert(sizeof colors / sizeof colors[0] == 26);
    for (const Color& c : colors) EXPECT_EQ(gVar.*c.field, c.want) << c.key;
    EXPECT_EQ(gVar.clrMasking, 0u);
    EXPECT_EQ(gVar.nMaskingAlpha, 0);
    EXPECT_EQ(gVar.Lang[0].code, "");
    // No appdir line was given, which raises this message and leaves the fallback name checked
    // next.
    EXPECT_TRUE(boxes_.Saw("APPDATA=NULL"));
    EXPECT_EQ(gVar.appdir, "Quill");  // never the bare data folder
}

TEST_F(CfgTest, KeysMapOntoGVar) {
    struct Case {
        const char* lines;
        std::function<void()> check;
    };
    // Some colours are tied: clrEdit overrides clrEdit2, whose own line counts only when clrEdit
    // is absent. The expected 2u for 2,0,0 is plain red 2, as a COLORREF keeps red in its low
    // byte.
    Case cases[] = {
        {"clrBtnTxtNr=10,20,30\n",
         [] {
             EXPECT_EQ(gVar.clrMenuTxtNr, RGB(10, 20, 30));
             EXPECT_EQ(gVar.clrMenuTxtOv, RGB(10, 20, 30));
         }},
        {"clrEdit=5,6,7\nclrEdit2=1,0,0\n", [] { EXPECT_EQ(gVar.clrEdit2, RGB(5, 6, 7)); }},
        {"clrEdit2=2,0,0\n", [] { EXPECT_EQ(gVar.clrEdit2, 2u); }},
        {"clrTxtColor=9,9,9\nclrListBoxTextDn=0,0,0\n", [] { EXPECT_EQ(gVar.clrListBoxTextDn, RGB(9, 9, 9)); }},
        {"clrMasking=128,255,0,0\n",
         [] {
             // With four numbers the first is the alpha and the other three are the colour, so
             // 128,255,0,0 gives alpha 128 over pure red.
             EXPECT_EQ(gVar.nMaskingAlpha, 128);
             EXPECT_EQ(gVar.clrMasking, RGB(255, 0, 0));
         }},
        {"clrBkg=255\n", [] { EXPECT_EQ(gVar.clrBkg, RGB(255, 0, 0)); }},
        {"clrBkg=1,x,3\n", [] { EXPECT_EQ(gVar.clrBkg, RGB(1, 0, 0)); }},  // keeps what came before the bad one
        {"clrBkg=x\n", [] { EXPECT_EQ(gVar.clrBkg, 0u); }},                // nothing parsable: black, not default
        {"clrBkg=\n", [] { EXPECT_EQ(gVar.clrBkg, RGB(35, 35, 37)); }},    // empty: default
        {"WaitTm=0x20\nItemH=0x1FF\n",
         [] {
             EXPECT_EQ(gVar.WaitTm, 32);
             EXPECT_EQ(gVar.ItemH, 0xFF);  // one-byte fields keep the low byte
         }},
        {"Title=A very long title that goes on and on past the forty-nine character limit\n",
         [] { EXPECT_EQ(gVar.Title.size(), 49u); }},
        {"FontSize=1,2,3\n",
         [] {
             // A short number list is accepted here: three values fill indexes 0 to 2 and index 3
             // stays 0.
             EXPECT_EQ(gVar.FontSize[2], 3);
             EXPECT_EQ(gVar.FontSize[3], 0);
         }},
        {"rcKeyList=1,2,3\n",
         [] {
             // Unlike a colour or FontSize, a rectangle with too few numbers is dropped whole and
             // the default remains.
             EXPECT_EQ(gVar.rcKeyList, (RECT{400, 68, 880, 568}));
         }},
        {"ptNavi=5\n",
         [] {
             EXPECT_EQ(gVar.ptNavi, (POINT{130, 12}));
         }},
        {"ptNavi=5,6\nrcHomePageBtn=1,2,3,4\n",
         [] {
             EXPECT_EQ(gVar.ptNavi, (POINT{5, 6}));
             EXPECT_EQ(gVar.rcHomePageBtn, (RECT{1, 2, 3, 4}));
         }},
        {"Lang1=English,en\nLang3=Deutsch,de\n",
         [] {
             // Key numbers start at 1 and array indexes at 0, so Lang1 lands in Lang[0].
             EXPECT_EQ(gVar.Lang[0].name, "English");
             EXPECT_EQ(gVar.Lang[0].code, "en");
             EXPECT_EQ(gVar.Lang[2].code, "");  // the list ended at the missing second key
         }},
        {"Lang1=English,en\nLang2=Deutsch\nLang3=X,x\n",
         [] {
             // Lang2 has a name but no code, which ends the list: Lang1 is kept, and the
             // well-formed Lang3 is not taken.
             EXPECT_EQ(gVar.Lang[0].code, "en");
             EXPECT_EQ(gVar.Lang[1].code, "");
             EXPECT_EQ(gVar.Lang[2].code, "");
         }},
        {"Lang1=,zz\n", [] { EXPECT_EQ(gVar.Lang[0].code, "zz"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // The appdir line comes first in every case so that the missing-folder message plays no
        // part.
        Load(std::string("appdir=Q\n") + c.lines);
        c.check();
    }
}

TEST_F(CfgTest, BadListsAndLanguagesShowTheirMessages) {
    // Three faults share one load, which shows that reporting one does not keep the later ones
    // from being reported.
    Load("appdir=Q\nrcKeyList=1,2,3\nptNavi=9\nLang1=English,en\nLang2=Deutsch\n");
    EXPECT_TRUE(boxes_.Saw("Wrong rect num"));
    EXPECT_TRUE(boxes_.Saw("Wrong POINT num"));
    EXPECT_TRUE(boxes_.Saw("Lang2 is invalidate"));
    EXPECT_FALSE(boxes_.Saw("APPDATA=NULL"));
    for (const auto& m : boxes_.Messages()) EXPECT_EQ(m.title, "Error");
}

TEST_F(CfgTest, DebugLevelSetsUpTheLogBeforeTheRestIsRead) {
    Load("Debug=-1\nappdir=Q\n");
    EXPECT_EQ(nDebugLevel, -1);
    EXPECT_EQ(pfnLog, &log_to_file);  // a negative level counts as 2 or more
    // The log lies in the temporary root, which desk_ names as the desktop, and not in app/ beside
    // Cfg.ini.
    EXPECT_EQ(log_file_path(), dir_.File("Log.txt"));
}

TEST_F(CfgTest, ProgramFolderComesFromTheEnvironment) {
    ScopedEnv env("QUILL_APPDIR", dir_.path().c_str());
    // The variable is set without a trailing slash, and the result must carry one.
    EXPECT_EQ(find_program_folder(), dir_.path() + "/");
}

TEST_F(CfgTest, LoadDeviceDefinitionsClearsGVarFirst) {
    dir_.Write("app/Cfg.ini", "[OPT]\nappdir=Q\n");
    szAppDir = dir_.File("app/");
    // These stale values are planted by hand because Load would reset gVar itself and hide whether
    // LoadDeviceDefinitions does so.
    gVar.nLangIndex = 7;
    gVar.Title = "stale";
    EXPECT_EQ(LoadDeviceDefinitions(), 1);
    EXPECT_EQ(gVar.nLangIndex, 0);
    EXPECT_EQ(gVar.Title, "");
}
