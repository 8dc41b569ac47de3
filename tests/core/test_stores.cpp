#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "core/config.h"
#include "core/stores.h"
#include "platform/base/files.h"
#include "tests/support/test_support.h"

using testing_support::TempDir;

namespace {

class StoresTest : public ::testing::Test {
protected:
    void SetUp() override {
        szDataDir = dir_.path() + "/";
        memset(&gSetting, 0, sizeof gSetting);
        memset(&gRegister, 0, sizeof gRegister);
        gVar.EnableYun = 1;
    }
    void TearDown() override { gVar.EnableYun = 0; }
    TempDir dir_;
};

}  // namespace

TEST_F(StoresTest, MissingSettingsGiveTheDefaults) {
    EXPECT_FALSE(load_gsetting());
    EXPECT_EQ(gSetting.bMusicOff, 1);
    EXPECT_EQ(gSetting.nMusicMode, 0);
    EXPECT_EQ(gSetting.bRandomColor, 1);
    EXPECT_EQ(gSetting.nSensitivity, 5);
    EXPECT_EQ(gSetting.nFrames, 4);
    EXPECT_EQ(gSetting.bRhythm, 1);
    EXPECT_EQ(gSetting.nMusicSpeed, 5);
    EXPECT_EQ(gSetting.clrMusic, RGB(0, 255, 0));
    EXPECT_EQ(gSetting.bCloseToTray, 0);
    EXPECT_EQ(gSetting.bAutoUpdate, 0);
    EXPECT_EQ(gSetting.bDpiNotice, 1);
    for (COLORREF c : gSetting.clrCustom) EXPECT_EQ(c, RGB(255, 255, 255));
    EXPECT_EQ(gSetting.nReserved, 0);
    EXPECT_EQ(gSetting.bAutoStart, 0);
}

TEST_F(StoresTest, ShortSettingsFileKeepsWhatWasReadOutsideTheDefaults) {
    ST_GSETTING s{};
    s.nReserved = 0x55;
    s.bAutoStart = 1;  // offset 44: inside the 50 bytes read, and without a default
    s.nMusicMode = 3;
    std::string bytes((const char*)&s, 50);
    dir_.Write("gSetting.dct", bytes);
    EXPECT_FALSE(load_gsetting());
    EXPECT_EQ(gSetting.nReserved, 0x55);
    EXPECT_EQ(gSetting.bAutoStart, 1);
    EXPECT_EQ(gSetting.nMusicMode, 0);  // defaults set over what was read
}

TEST_F(StoresTest, SettingsRoundTripAndClamp) {
    default_gsetting(&gSetting);
    gSetting.bCloseToTray = 1;
    gSetting.clrCustom[9] = RGB(1, 2, 3);
    ASSERT_TRUE(save_gsetting());
    EXPECT_EQ(base::FileSize(dir_.File("gSetting.dct")), 92);
    ST_GSETTING saved = gSetting;
    memset(&gSetting, 0, sizeof gSetting);
    EXPECT_TRUE(load_gsetting());
    EXPECT_EQ(memcmp(&gSetting, &saved, sizeof saved), 0);

    gSetting.nSensitivity = 99;
    gSetting.nFrames = -3;
    ASSERT_TRUE(save_gsetting());
    EXPECT_TRUE(load_gsetting());
    EXPECT_EQ(gSetting.nSensitivity, GSETTING_SENSITIVITY_MAX);
    EXPECT_EQ(gSetting.nFrames, GSETTING_FRAMES_MIN);
}

TEST_F(StoresTest, SettingsFileFollowsTheUmask) {
    default_gsetting(&gSetting);
    mode_t saved = umask(027);
    bool ok = save_gsetting();
    umask(saved);
    ASSERT_TRUE(ok);
    struct stat st;
    ASSERT_EQ(stat(dir_.File("gSetting.dct").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(StoresTest, FailedSaveKeepsTheOldStore) {
    default_gsetting(&gSetting);
    ASSERT_TRUE(save_gsetting());
    auto before = base::ReadFileBytes(dir_.File("gSetting.dct"));
    gSetting.nMusicMode = 7;
    base::SetAtomicWriteFailAfterForTest(10);
    EXPECT_FALSE(save_gsetting());
    base::SetAtomicWriteFailAfterForTest(-1);
    EXPECT_EQ(base::ReadFileBytes(dir_.File("gSetting.dct")), before);
}

TEST_F(StoresTest, AccountRecord) {
    gRegister.bLogon = 1;
    strcpy(gRegister.szUser, "alice");
    strcpy(gRegister.szPsd, "0123456789abcdef0123456789abcdef");
    gRegister.bAutoLogon = 1;
    ASSERT_TRUE(save_register());
    struct stat st;
    ASSERT_EQ(stat(dir_.File("Register.dct").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 88);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An account file that others could read is made private again when it is saved.
    ASSERT_EQ(chmod(dir_.File("Register.dct").c_str(), 0644), 0);
    ASSERT_TRUE(save_register());
    ASSERT_EQ(stat(dir_.File("Register.dct").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    memset(&gRegister, 0, sizeof gRegister);
    EXPECT_TRUE(load_register());
    EXPECT_STREQ(gRegister.szUser, "alice");
    EXPECT_EQ(gRegister.bAutoLogon, 1);
    EXPECT_EQ(gRegister.bLogon, 1);  // as saved: only a log-off or a normal exit clears it

    ST_REGISTER bad;
    memset(&bad, 'A', sizeof bad);
    dir_.Write("Register.dct", std::string((const char*)&bad, sizeof bad));
    EXPECT_TRUE(load_register());
    EXPECT_EQ(strlen(gRegister.szUser), 14u);
    EXPECT_EQ(strlen(gRegister.szPsd), 63u);

    memset(&gRegister, 0, sizeof gRegister);
    dir_.Write("Register.dct", std::string("\x01\x00\x00\x00"
                                           "bob",
                                           7));
    EXPECT_FALSE(load_register());  // short: what was read stays
    EXPECT_STREQ(gRegister.szUser, "bob");
}

TEST_F(StoresTest, AccountStoreIsOffWithoutTheAccountFeature) {
    gVar.EnableYun = 0;
    dir_.Write("Register.dct", std::string(88, 'x'));
    EXPECT_TRUE(load_register());
    EXPECT_EQ(gRegister.szUser[0], 0);
    EXPECT_TRUE(save_register());
    EXPECT_EQ(*base::ReadFileText(dir_.File("Register.dct")), std::string(88, 'x'));
    gVar.EnableYun = 1;
    std::remove(dir_.File("Register.dct").c_str());
    EXPECT_FALSE(load_register());
}
