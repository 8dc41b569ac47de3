// The update description as read from the server's file, the firmware entry that serves a device,
// the names a downloaded file may take, and the download bar's percent.
#include <gtest/gtest.h>

#include <string>

#include "core/config.h"
#include "online/update.h"
#include "shell/preferences_dlg.h"
#include "tests/support/test_support.h"

namespace {

// Runs the small steps of the update code on hand-written input and compares the exact results.
// The fixture's fixed folder name and server address go into every download URL, so the expected
// URLs depend on both. Tests that need a description pass XML through Read, which writes it to a
// temporary folder and parses that file; the others call the conversion, naming and progress
// functions directly. Several cases start from a non-default value, to tell an output that was
// cleared from one that was left alone.
class UpdateCfg : public ::testing::Test {
protected:
    void SetUp() override {
        gVar = ST_GVAR{};
        gVar.szUpdateDir = "quill";
        const std::string server = "10.1.2.3:8080";
        set_update_server_for_test(&server);
    }
    void TearDown() override { set_update_server_for_test(nullptr); }
    // A failed read is recorded but does not stop the test, because ASSERT cannot be used in a
    // function that returns a value. Each call overwrites the same file, so a second Read in one
    // test replaces the first description.
    ST_UPDCFG Read(const std::string& body) {
        ST_UPDCFG cfg;
        EXPECT_TRUE(read_update_cfg(dir_.Write("update_version.xml", body), cfg));
        return cfg;
    }
    testing_support::TempDir dir_;
};

// Digits are hexadecimal with or without the prefix, so "106" is 262. One stray character, a space
// included, makes the whole text 0, and so does a ninth digit. Eight digits fill all 32 bits of
// the signed result, which is why "ffffffff" comes out as -1.
TEST_F(UpdateCfg, VersionsAreWhollyHexadecimalOrZero) {
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"106", 0x106}, {"0x106", 0x106}, {"0X1aF", 0x1AF}, {"105", 0x105}, {"0x104", 0x104}, {"1.06", 0},      {"", 0},
        {"0x", 0},      {" 106", 0},      {"106 ", 0},      {"g1", 0},      {"123456789", 0}, {"ffffffff", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(update_version_value(c.text), c.value) << c.text;
}

TEST_F(UpdateCfg, TheDescriptionGivesTheDriverAndTwentyFirmwareEntries) {
    std::string devs;
    // One element more than the twenty in the test's name: the surplus must not make the reading
    // fail.
    for (int i = 0; i < 21; ++i)
        devs += "<dev uid=\"U" + std::to_string(i) + "\" version=\"" + std::to_string(i + 1) + "\" file=\"fw" +
                std::to_string(i) + ".bin\"/>";
    // Two drv elements: the first one counts, so the version is 0x106 and not 0x999.
    ST_UPDCFG cfg = Read("<?xml version=\"1.0\"?><update>" + devs +
                         "<drv version=\"0x106\" file=\"Quill Setup.bin\"/><drv version=\"999\" file=\"x\"/></update>");
    EXPECT_EQ(cfg.nDrvVer, 0x106);
    // The space stays as it is in the stored URL; it becomes %20 only in the request.
    EXPECT_EQ(cfg.szDrvUrl, "http://10.1.2.3:8080/update/quill/Quill Setup.bin");
    EXPECT_EQ(cfg.Dev[19].UID, "U19");
    // Entry 19 has the version text "20", which is read as 0x20, that is 32.
    EXPECT_EQ(cfg.Dev[19].nFwVer, 0x20);
    EXPECT_EQ(cfg.Dev[19].szUrl, "http://10.1.2.3:8080/update/quill/fw19.bin");
    EXPECT_EQ(cfg.bLoaded, 0);  // set by the loading check, not by the reading

    // No drv element: the driver is never newer. A document that is no XML fails.
    cfg = Read("<update><dev uid=\"A\" version=\"5\" file=\"a\"/></update>");
    EXPECT_EQ(cfg.nDrvVer, 0);
    EXPECT_EQ(cfg.Dev[0].nFwVer, 5);
    ST_UPDCFG bad;
    // A value left from before, so that the check below shows a failed read clearing it.
    bad.nDrvVer = 7;
    EXPECT_FALSE(read_update_cfg(dir_.Write("bad.xml", "<update><drv version=\"1\""), bad));
    EXPECT_EQ(bad.nDrvVer, 0);
    EXPECT_FALSE(read_update_cfg(dir_.File("missing.xml"), bad));
}

TEST_F(UpdateCfg, TheFirstNewerEntryContainingTheDeviceUidServesIt) {
    const std::string longUid = "MODEL-AB12-CD34-EF56-9";  // beyond 14 characters, kept whole
    ST_UPDCFG cfg = Read(
        "<update>"
        "<dev uid=\"AB12,CD34\" version=\"3\" file=\"a.bin\"/>"
        "<dev uid=\"AB12,CD34\" version=\"7\" file=\"b.bin\"/>"
        "<dev uid=\"AB12,CD34\" version=\"9\" file=\"c.bin\"/>"
        "<dev uid=\"" +
        longUid +
        "\" version=\"5\" file=\"l.bin\"/>"
        "<dev uid=\"\" version=\"99\" file=\"e.bin\"/>"
        "<dev uid=\"ZZ99\" version=\"99\" file=\"z.bin\"/>"
        "</update>");
    EXPECT_EQ(cfg.Dev[3].UID, longUid);
    // The device's uid is looked for inside the entry's UID, not the other way round. index is the
    // place in cfg.Dev, and -1 means that no entry serves the device.
    struct Case {
        const char* uid;
        int32_t ver;
        int index;
    } cases[] = {
        {"CD34", 2, 0},  {"cd3", 2, 0},  // substring, without regard to case
        {"CD34", 3, 1},                  // the first newer one, though the third is newer still
        {"ab12", 9, -1}, {"EF56-9", 4, 3}, {"MODEL-AB12-CD34-EF56-9", 4, 3},
        {"ZZ99", 0, -1},  // after the entry with an empty UID: the list has ended
        {"", 0, -1},      // an empty UID is served by no entry
        {"XX", 0, -1},
    };
    // The entry's version must be strictly higher: "ab12" at version 9 gets -1 because the highest
    // matching entry is also 9.
    for (const Case& c : cases) EXPECT_EQ(find_update_entry(cfg, c.uid, c.ver), c.index) << c.uid << " " << c.ver;
}

TEST_F(UpdateCfg, FileNamesComeAfterTheLastSlashAndAreReducedToPlainOnes) {
    // Longer than the 64 characters a plain name may have. With ".AppImage" the stem is cut to 55,
    // since 55 + 9 = 64, and the extension survives; an 81-character extension cannot be kept, so
    // that name is simply cut at 64.
    const std::string longStem(80, 'q');
    struct Case {
        std::string file;
        // name is the raw text after the last slash. In plain, a run of unsuitable bytes becomes
        // one underscore: "; " gives a single "_", and so do the four UTF-8 bytes in the
        // "Gr...e.exe" case. A result without a letter or digit is refused.
        std::string name, plain;  // plain empty: refused
    } cases[] = {
        {"setup.bin", "setup.bin", "setup.bin"},
        {"dir/quill-1.01_amd64.deb", "quill-1.01_amd64.deb", "quill-1.01_amd64.deb"},
        {"setup; touch x.bin", "setup; touch x.bin", "setup_touch_x.bin"},
        {"mac.journal", "mac.journal", "mac.journal"},
        {".hidden.bin", ".hidden.bin", "hidden.bin"},
        {"a\\b", "a\\b", "a_b"},
        {"a\x01\x7f"
         "b",
         "a\x01\x7f"
         "b",
         "a_b"},
        {"Gr\xc3\xbc\xc3\x9f"
         "e.exe",
         "Gr\xc3\xbc\xc3\x9f"
         "e.exe",
         "Gr_e.exe"},
        {longStem + ".AppImage", longStem + ".AppImage", longStem.substr(0, 55) + ".AppImage"},
        {longStem + "." + longStem, longStem + "." + longStem, (longStem + "." + longStem).substr(0, 64)},
        {"", "", ""},
        {".", ".", ""},
        {"..", "..", ""},
        {"dir/..", "..", ""},
        {"dir/", "", ""},
        {"._-", "._-", ""},
        {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac", ""},
        // The letters lie past the cut only: what is left names nothing.
        {std::string(70, '-') + "a", std::string(70, '-') + "a", ""},
        {"_" + std::string(80, '.') + "x" + std::string(20, '-'),
         "_" + std::string(80, '.') + "x" + std::string(20, '-'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string name = "unchanged";
        // update_url puts the server and folder in front, so even a bare "setup.bin" has a slash
        // before it. For "dir/" the output must become empty and not keep "unchanged".
        url_file_name(update_url(c.file), name);
        EXPECT_EQ(name, c.name);
        const std::string plain = plain_download_name(name);
        EXPECT_EQ(plain, c.plain);
        EXPECT_LE(plain.size(), UPDATE_NAME_MAX);
    }
    // Without a slash the output is left untouched, so a caller has to set it beforehand.
    std::string name = "unchanged";
    url_file_name("no-slash", name);
    EXPECT_EQ(name, "unchanged");

    // A backslash separates folders too. A file directly under the root gives an empty folder, not
    // "/", and a path without a separator leaves the output as it was.
    struct Folder {
        const char* path;
        const char* folder;
    } folders[] = {{"/a/b/c.bin", "/a/b"}, {"a\\b.bin", "a"}, {"/a\\b/c", "/a\\b"}, {"/c", ""}, {"c.bin", "unchanged"}};
    for (const Folder& f : folders) {
        std::string out = "unchanged";
        path_folder(f.path, out);
        EXPECT_EQ(out, f.folder) << f.path;
    }
}

TEST_F(UpdateCfg, TheQueryRunsTheTimeTogetherAndProgressIsWholePercent) {
    SYSTEMTIME t{};
    t.wYear = 2024;
    t.wMonth = 3;
    t.wDay = 5;
    t.wHour = 9;
    t.wMinute = 7;
    t.wSecond = 3;
    t.wMilliseconds = 45;
    // The fields are joined without leading zeros: 2024, 3, 5, 9, 7, 3, 45. Different times can
    // therefore give the same digits, and the query cannot be turned back into a time.
    EXPECT_EQ(cache_busting_url("http://h/f", t), "http://h/f?ram=20243597345");
    // The third field of SYSTEMTIME is the day of the week, here 0; it does not appear in the
    // query.
    t = SYSTEMTIME{2024, 12, 0, 31, 23, 59, 59, 999};
    EXPECT_EQ(cache_busting_url("u", t), "u?ram=20241231235959999");

    DownloadProgress p;
    p.Prepare(nullptr);
    // The steps share one object, so their order matters: with a total of 0 the percent stays at
    // the 66 of the step before. Fractions are dropped, so one byte short of 2^40 is still 99, and
    // the sizes need 64-bit arithmetic.
    struct Step {
        uint64_t got, total;
        int32_t percent;
    } steps[] = {{0, 0, 0},
                 {1, 3, 33},
                 {2, 3, 66},
                 {5, 0, 66},
                 {3, 3, 100},
                 {1, 1ull << 40, 0},
                 {(1ull << 40) - 1, 1ull << 40, 99}};
    for (const Step& s : steps) {
        EXPECT_EQ(p.OnProgress(s.got, s.total, 0, nullptr), S_OK);
        EXPECT_EQ(p.m_nLastPercent, s.percent) << s.got << "/" << s.total;
    }
    // A set flag makes the next progress call return E_ABORT. Prepare has to clear it, or a later
    // download with the same object would be stopped as well.
    p.m_bCancel = 1;
    EXPECT_EQ(p.OnProgress(1, 2, 0, nullptr), E_ABORT);
    p.Prepare(nullptr);
    EXPECT_EQ(p.m_bCancel, 0);
    EXPECT_EQ(p.m_nLastPercent, 0);
}

}  // namespace
