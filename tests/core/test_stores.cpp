#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/config.h"
#include "core/dev_helpers.h"
#include "core/devlist.h"
#include "core/helpers.h"
#include "core/log.h"
#include "core/macro.h"
#include "core/profile.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "tests/support/macro_store_fill.h"
#include "tests/support/test_support.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/user_namespace.h"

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

// Every store is the user's alone: a new one is made 0600 whatever the umask allows, and one that
// replaces a file of wider bits (planted 0666 by someone else) is narrowed to 0600.
TEST_F(StoresTest, EveryStoreIsPrivateToTheUser) {
    default_gsetting(&gSetting);
    strcpy(gRegister.szUser, "alice");
    const std::string profiles = dir_.File("Test KB/profile.dct");
    CProList list;
    ST_PROFILE p{};
    p.dwID = 0x1234;
    add_profile(&p, &list);
    const struct {
        const char* name;
        std::string path;
        std::function<int()> save;
    } stores[] = {
        {"gSetting.dct", dir_.File("gSetting.dct"), [] { return (int)save_gsetting(); }},
        {"Register.dct", dir_.File("Register.dct"), [] { return (int)save_register(); }},
        {"mac.dct", dir_.File("mac.dct"),
         [] {
             create_macro_root();
             const int saved = save_macro_to_file();
             free_macro_tree();
             return saved;
         }},
        {"profile.dct", profiles, [&] { return (int)save_profiles(profiles, &list); }},
        {"lang.ini", dir_.File("lang.ini"), [&] { return (int)write_lang_index(dir_.File("lang.ini"), 1); }},
    };
    for (const auto& store : stores) {
        SCOPED_TRACE(store.name);
        const mode_t saved = umask(0);
        const int written = store.save();
        umask(saved);
        ASSERT_EQ(written, 1);
        struct stat st {};
        ASSERT_EQ(stat(store.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(chmod(store.path.c_str(), 0666), 0);
        ASSERT_EQ(store.save(), 1);
        ASSERT_EQ(stat(store.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    while (ST_PROFILE* q = first_profile(&list)) remove_profile(q, &list);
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

namespace {

// What stands at a path, as lstat and readlink see it: the same thing is there when these match.
struct Standing {
    ino_t ino = 0;
    mode_t mode = 0;
    std::string target;
    bool operator==(const Standing&) const = default;
};
Standing StandingAt(const std::string& path) {
    Standing s;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return s;
    s.ino = st.st_ino;
    s.mode = st.st_mode;
    char buf[256] = {};
    if (S_ISLNK(st.st_mode) && readlink(path.c_str(), buf, sizeof buf - 1) > 0) s.target = buf;
    return s;
}

}  // namespace

namespace {

// The log's lines (debug level 1, the debugger's sink) for as long as it lives: the sink is taken
// off however the test ends, so that no later line reaches a test that has gone.
struct LogLines {
    std::vector<std::string> lines;
    LogLines() {
        nDebugLevel = 1;
        set_debugger_output_for_test([this](const std::string& l) { lines.push_back(l); });
    }
    ~LogLines() {
        set_debugger_output_for_test(nullptr);
        nDebugLevel = 0;
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
};

}  // namespace

// Each store with a FIFO or a link to an endless device in its place: the load is refused at once
// and the program goes on as without the store, the save that the exit makes writes nothing over
// it and says so, and the same thing stands there afterwards.
TEST_F(StoresTest, AStoreThatIsNotARegularFileIsRefusedAndKeptAsItIs) {
    LogLines logLines;
    std::vector<std::string>& log = logLines.lines;
    auto dev = std::make_unique<ST_DEV>();
    dev->nDevType = DEV_TYPE_KEYBOARD;
    dev->szName = "Test KB";
    dev->pVar = new_dev_var();
    CProList profiles;
    struct Store {
        const char* name;
        std::function<int()> load;  // the load's result
        std::function<bool()> asMissing;
        std::function<int()> save;
    };
    const std::string profilePath = dir_.File("profile.dct");
    const Store stores[] = {
        {"gSetting.dct", [] { return (int)load_gsetting(); },
         [] { return gSetting.bMusicOff == 1 && gSetting.nSensitivity == 5 && gSetting.nFrames == 4; },
         [] { return (int)save_gsetting(); }},
        {"Register.dct", [] { return (int)load_register(); }, [] { return gRegister.szUser[0] == 0; },
         [] { return (int)save_register(); }},
        {"mac.dct", [] { return (int)load_macro_file(); }, [] { return g_pMacroRoot == nullptr; },
         [] {
             create_macro_root();
             const int saved = save_macro_to_file();
             free_macro_tree();
             return saved;
         }},
        {"profile.dct", [&] { return load_profiles(&profiles, profilePath, dev.get()); },
         [&] { return profiles.list.count == 0; },
         [&] {
             ST_PROFILE p{};
             p.dwID = 0x1234;
             add_profile(&p, &profiles);
             return (int)save_profiles(profilePath, &profiles);
         }},
    };
    for (const Store& store : stores) {
        for (const char* kind : {"fifo", "zero"}) {
            SCOPED_TRACE(std::string(store.name) + " " + kind);
            const std::string path = dir_.File(store.name);
            std::remove(path.c_str());
            if (std::string(kind) == "fifo")
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            else
                ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
            const Standing before = StandingAt(path);
            memset(&gSetting, 0x7F, sizeof gSetting);
            memset(&gRegister, 0, sizeof gRegister);
            log.clear();
            EXPECT_EQ(store.load(), 0);
            EXPECT_TRUE(store.asMissing());
            EXPECT_EQ(store.save(), 0);
            EXPECT_EQ(StandingAt(path), before);
            auto logged = [&](const std::string& part) {
                for (const std::string& l : log)
                    if (l.find(part) != std::string::npos && l.find(store.name) != std::string::npos) return true;
                return false;
            };
            EXPECT_TRUE(logged("kept as it is")) << testing::PrintToString(log);
            EXPECT_TRUE(logged("not written over")) << testing::PrintToString(log);
            while (ST_PROFILE* p = first_profile(&profiles)) remove_profile(p, &profiles);
        }
    }
    // A store that is missing at the next load is written again.
    std::remove(dir_.File("gSetting.dct").c_str());
    EXPECT_EQ(load_gsetting(), 0);
    EXPECT_TRUE(save_gsetting());
    EXPECT_EQ(base::FileSize(dir_.File("gSetting.dct")), 92);
}

namespace {

// What a sparse file stands as, without reading it whole: its inode, length, change time and its
// first bytes.
std::string SparseStanding(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "nothing";
    base::FileReader f(path);
    char head[16] = {};
    const int64_t n = f.ReadUpTo(head, sizeof head);
    return std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec) + " " + std::string(head, n > 0 ? (size_t)n : 0);
}

}  // namespace

// Each store one byte over its bound, and far over it (100 GiB, sparse: the test costs nothing): the
// load refuses it from its length, before any read, and goes on as without it; the exit's save
// writes nothing over it. A store at its bound is read and written again.
TEST_F(StoresTest, AStoreOverItsBoundIsRefusedFromItsLengthAndKeptAsItIs) {
    LogLines logLines;
    std::vector<std::string>& log = logLines.lines;
    auto dev = std::make_unique<ST_DEV>();
    dev->nDevType = DEV_TYPE_KEYBOARD;
    dev->szName = "Test KB";
    dev->pVar = new_dev_var();
    CProList profiles;
    const std::string profilePath = dir_.File("profile.dct");
    struct Store {
        const char* name;
        uint64_t bound;
        std::function<int()> load;
        std::function<bool()> asMissing;
        std::function<int()> save;
    };
    const Store stores[] = {
        {"gSetting.dct", sizeof(ST_GSETTING), [] { return (int)load_gsetting(); },
         [] { return gSetting.bMusicOff == 1 && gSetting.nSensitivity == 5 && gSetting.nFrames == 4; },
         [] { return (int)save_gsetting(); }},
        {"Register.dct", sizeof(ST_REGISTER), [] { return (int)load_register(); },
         [] { return gRegister.szUser[0] == 0; }, [] { return (int)save_register(); }},
        {"mac.dct", MACRO_STORE_MAX_BYTES, [] { return (int)load_macro_file(); },
         [] { return g_pMacroRoot == nullptr; },
         [] {
             create_macro_root();
             const int saved = save_macro_to_file();
             free_macro_tree();
             return saved;
         }},
        {"profile.dct", PROFILE_STORE_MAX_BYTES, [&] { return load_profiles(&profiles, profilePath, dev.get()); },
         [&] { return profiles.list.count == 0; },
         [&] {
             ST_PROFILE p{};
             p.dwID = 0x1234;
             add_profile(&p, &profiles);
             return (int)save_profiles(profilePath, &profiles);
         }},
    };
    EXPECT_EQ(PROFILE_STORE_MAX_BYTES, 4u + 256u * 13308u);
    EXPECT_EQ(MACRO_STORE_MAX_BYTES, 64u << 20);
    for (const Store& store : stores) {
        for (uint64_t length : {store.bound + 1, (uint64_t)100 << 30, store.bound}) {
            const bool over = length > store.bound;
            SCOPED_TRACE(std::string(store.name) + " of " + std::to_string(length) + " bytes");
            const std::string path = dir_.File(store.name);
            std::remove(path.c_str());
            // The store's own first record (when there is one) before the zeros.
            ST_PROFILE first{};
            first.dwID = 0x77;
            dir_.Write(store.name, std::string(reinterpret_cast<const char*>(&first), 16));
            ASSERT_EQ(truncate(path.c_str(), (off_t)length), 0);
            const std::string before = SparseStanding(path);
            memset(&gSetting, 0x7F, sizeof gSetting);
            memset(&gRegister, 0, sizeof gRegister);
            log.clear();
            const int loaded = store.load();
            auto logged = [&](const std::string& part) {
                for (const std::string& l : log)
                    if (l.find(part) != std::string::npos && l.find(store.name) != std::string::npos) return true;
                return false;
            };
            if (over) {
                EXPECT_EQ(loaded, 0);
                EXPECT_TRUE(store.asMissing());
                EXPECT_TRUE(logged("Store not read, err=27, kept as it is")) << testing::PrintToString(log);
                EXPECT_EQ(store.save(), 0);
                EXPECT_EQ(SparseStanding(path), before);
            } else {
                EXPECT_FALSE(logged("kept as it is")) << testing::PrintToString(log);
                EXPECT_EQ(store.save(), 1);
                EXPECT_NE(SparseStanding(path), before);
            }
            free_macro_tree();
            while (ST_PROFILE* p = first_profile(&profiles)) remove_profile(p, &profiles);
        }
        std::remove(dir_.File(store.name).c_str());
    }
}

// The largest store each writer may write is the largest its reader takes: written, it is read back
// whole; one record more is not written (the file read before stays, byte for byte), and the store
// is noted as not kept. The pages ask the same bounds before they add anything.
TEST_F(StoresTest, TheLargestStoresWrittenAreReadBackWholeAndOneRecordMoreIsNotWritten) {
    LogLines logLines;
    std::vector<std::string>& log = logLines.lines;
    auto dev = std::make_unique<ST_DEV>();
    dev->nDevType = DEV_TYPE_KEYBOARD;
    dev->szName = "Test KB";
    dev->pVar = new_dev_var();
    auto logged = [&](const std::string& part) {
        for (const std::string& l : log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    };
    take_stores_not_kept();

    // Profiles: a profile of id 0 is never stored, so it does not count.
    const std::string profilePath = dir_.File("profile.dct");
    CProList profiles;
    ST_PROFILE p{};
    ASSERT_NE(add_profile(&p, &profiles), nullptr);
    for (DWORD id = 1; id < PROFILE_STORE_MAX_PROFILES; ++id) {
        p.dwID = id;
        ASSERT_NE(add_profile(&p, &profiles), nullptr);
    }
    EXPECT_EQ(stored_profile_count(&profiles), PROFILE_STORE_MAX_PROFILES - 1);
    EXPECT_FALSE(profile_store_full(&profiles));
    p.dwID = PROFILE_STORE_MAX_PROFILES;
    ASSERT_NE(add_profile(&p, &profiles), nullptr);
    EXPECT_TRUE(profile_store_full(&profiles));
    ASSERT_TRUE(save_profiles(profilePath, &profiles));
    const std::vector<uint8_t> fullProfiles = base::ReadFileBytes(profilePath, PROFILE_STORE_MAX_BYTES).value();
    EXPECT_EQ(fullProfiles.size(), PROFILE_STORE_MAX_BYTES);
    CProList read;
    EXPECT_EQ(load_profiles(&read, profilePath, dev.get()), (int)PROFILE_STORE_MAX_PROFILES);
    EXPECT_TRUE(take_stores_not_kept().empty());
    p.dwID = PROFILE_STORE_MAX_PROFILES + 1;
    ASSERT_NE(add_profile(&p, &profiles), nullptr);
    EXPECT_FALSE(save_profiles(profilePath, &profiles));
    EXPECT_EQ(base::ReadFileBytes(profilePath, PROFILE_STORE_MAX_BYTES), fullProfiles);
    EXPECT_EQ(take_stores_not_kept(), std::vector<std::string>{profilePath});
    EXPECT_TRUE(logged("Save pro: 257 profiles, more than a start reads")) << testing::PrintToString(log);

    // Macros: the bound to the byte.
    const std::string macroPath = dir_.File("mac.dct");
    ASSERT_TRUE(create_macro_root());
    ASSERT_TRUE(testing_support::FillMacroStoreTo(MACRO_STORE_MAX_BYTES - sizeof(ST_MACRO_NODE)));
    EXPECT_TRUE(macro_store_has_room(sizeof(ST_MACRO_NODE)));
    EXPECT_FALSE(macro_store_has_room(sizeof(ST_MACRO_NODE) + 1));
    ASSERT_NE(add_macro_folder(MACRO_ROOT_ID, "last"), nullptr);
    EXPECT_EQ(macro_store_size(), MACRO_STORE_MAX_BYTES);
    EXPECT_TRUE(macro_store_has_room(0));
    EXPECT_FALSE(macro_store_has_room(1));
    ASSERT_TRUE(save_macro_to_file(macroPath));
    const std::vector<uint8_t> fullMacros = base::ReadFileBytes(macroPath, MACRO_STORE_MAX_BYTES).value();
    EXPECT_EQ(fullMacros.size(), MACRO_STORE_MAX_BYTES);
    ASSERT_TRUE(load_macro_file(macroPath));
    EXPECT_TRUE(macro_store_bytes() == fullMacros) << "read back whole";
    EXPECT_TRUE(take_stores_not_kept().empty());
    ASSERT_NE(add_macro_folder(MACRO_ROOT_ID, "one more"), nullptr);
    EXPECT_FALSE(save_macro_to_file(macroPath));
    EXPECT_TRUE(base::ReadFileBytes(macroPath, MACRO_STORE_MAX_BYTES) == fullMacros);
    EXPECT_EQ(take_stores_not_kept(), std::vector<std::string>{macroPath});
    EXPECT_TRUE(logged("save_macro_to_file: 67108952 bytes, more than a start reads")) << testing::PrintToString(log);
    free_macro_tree();
}

// A store refused at one load and read at the next (the FIFO gone, the file back) is written again
// by the save: each successful read lifts the refusal.
TEST_F(StoresTest, AStoreReadAfterARefusalIsWrittenAgain) {
    auto dev = std::make_unique<ST_DEV>();
    dev->nDevType = DEV_TYPE_KEYBOARD;
    dev->szName = "Test KB";
    dev->pVar = new_dev_var();
    CProList profiles;
    const std::string profilePath = dir_.File("profile.dct");
    struct Store {
        const char* name;
        std::function<int()> load;
        std::function<int()> save;
    };
    const Store stores[] = {
        {"gSetting.dct", [] { return (int)load_gsetting(); }, [] { return (int)save_gsetting(); }},
        {"Register.dct", [] { return (int)load_register(); }, [] { return (int)save_register(); }},
        {"mac.dct", [] { return (int)load_macro_file(); },
         [] {
             if (!g_pMacroRoot) create_macro_root();
             return (int)save_macro_to_file();
         }},
        {"profile.dct",
         [&] {
             while (ST_PROFILE* p = first_profile(&profiles)) remove_profile(p, &profiles);
             return load_profiles(&profiles, profilePath, dev.get());
         },
         [&] {
             if (!first_profile(&profiles)) {
                 ST_PROFILE p{};
                 p.dwID = 0x1234;
                 add_profile(&p, &profiles);
             }
             return (int)save_profiles(profilePath, &profiles);
         }},
    };
    for (const Store& store : stores) {
        SCOPED_TRACE(store.name);
        const std::string path = dir_.File(store.name);
        ASSERT_NE(store.save(), 0);
        const std::optional<std::vector<uint8_t>> saved = base::ReadFileBytes(path);
        ASSERT_TRUE(saved);
        ASSERT_EQ(std::remove(path.c_str()), 0);
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        EXPECT_EQ(store.load(), 0);
        ASSERT_EQ(std::remove(path.c_str()), 0);
        ASSERT_TRUE(base::AtomicWriteFile(path, saved->data(), saved->size()));
        EXPECT_NE(store.load(), 0);
        EXPECT_NE(store.save(), 0);
    }
    free_macro_tree();
    while (ST_PROFILE* p = first_profile(&profiles)) remove_profile(p, &profiles);
}

// A data folder of another user is not used (the start clears it): every path a store is kept
// under is then empty, and no save lands anywhere in its stead, neither in the working folder
// nor in the refused folder.
TEST_F(StoresTest, WithoutADataFolderNoStoreHasAPathAndNoSaveLandsInTheWorkingFolder) {
    if (testing_support::RanInOwnUserNamespace()) return;
    gVar.appdir = "Quill";
    testing_support::ScopedEnv data("XDG_DATA_HOME", dir_.File("share").c_str());
    ASSERT_TRUE(base::MakeDirs(dir_.File("share/Quill"), 0700));
    ASSERT_EQ(::chown(dir_.File("share/Quill").c_str(), 12345, 12345), 0);
    {
        base::RecordingMessageSink boxes;
        make_data_dir();
        ASSERT_EQ(boxes.Messages().size(), 1u);
    }
    ASSERT_EQ(szDataDir, "");
    auto dev = std::make_unique<ST_DEV>();
    dev->nDevType = DEV_TYPE_KEYBOARD;
    dev->szName = "Test KB";
    dev->pVar = new_dev_var();
    for (const std::string& path :
         {data_file_path("gSetting.dct"), macro_store_path(), lang_ini_path(), get_dev_data_dir(dev.get()),
          profile_store_path(dev.get()), get_screen_image_path(0, dev.get())})
        EXPECT_EQ(path, "");

    TempDir work;
    testing_support::ScopedWorkingDir cwd(work.path());
    ASSERT_TRUE(cwd.Changed());
    const auto before = testing_support::SnapshotTree(dir_.path());
    default_gsetting(&gSetting);
    strcpy(gRegister.szUser, "alice");
    create_macro_root();
    ST_MACRO macro{};
    ASSERT_TRUE(new_macro_data("kept", &macro));
    ASSERT_NE(add_macro_data(MACRO_ROOT_ID, &macro), nullptr);
    CProList list;
    ST_PROFILE p{};
    p.dwID = 0x1234;
    add_profile(&p, &list);
    const struct {
        const char* name;
        std::function<int()> save;
    } saves[] = {
        {"gSetting.dct", [] { return (int)save_gsetting(); }},
        {"Register.dct", [] { return (int)save_register(); }},
        {"mac.dct", [] { return (int)save_macro_to_file(); }},
        {"profile.dct", [&] { return (int)save_profiles(profile_store_path(dev.get()), &list); }},
        {"lang.ini", [] { return (int)write_lang_index(lang_ini_path(), 1); }},
    };
    for (const auto& s : saves) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.save(), 0);
        EXPECT_TRUE(base::ListDir(work.path()).empty());
        EXPECT_EQ(testing_support::SnapshotTree(dir_.path()), before);
    }
    free_macro_tree();
    while (ST_PROFILE* q = first_profile(&list)) remove_profile(q, &list);
}

// A refused store is named once in what the user is told, however often it is refused again (a
// device that arrives again reads its store again); a new window's start forgets what was told.
TEST_F(StoresTest, ARefusedStoreIsToldOncePerStart) {
    forget_store_notes();
    const std::string a = dir_.File("A/profile.dct"), b = dir_.File("B/profile.dct");
    note_store_read(a, EACCES);
    note_store_read(a, EACCES);
    EXPECT_EQ(take_refused_stores(), std::vector<std::string>{a});
    note_store_read(a, EINVAL);
    note_store_read(b, EACCES);
    EXPECT_EQ(take_refused_stores(), std::vector<std::string>{b});
    EXPECT_TRUE(take_refused_stores().empty());
    forget_store_notes();
    note_store_read(a, EACCES);
    EXPECT_EQ(take_refused_stores(), std::vector<std::string>{a});
    for (const std::string& path : {a, b}) note_store_read(path, 0);
    forget_store_notes();
}

namespace {

std::vector<uint8_t> Bytes(const std::string& path) {
    return base::ReadFileBytes(path, base::kNoSizeBound).value_or(std::vector<uint8_t>{});
}

}  // namespace

// Each store read only in part (a damaged record, a record cut short, a record too short): what
// was read is used; before any save can write over it, the file as it was is kept whole beside it
// and named in what the user is told, once. The save then writes what was read; the copy stays. A
// whole store is neither copied nor told of.
TEST_F(StoresTest, AStoreReadOnlyInPartIsKeptWholeUnderANameTheUserIsToldBeforeItIsWrittenOver) {
    forget_store_notes();
    auto dev = std::make_unique<ST_DEV>();
    dev->nDevType = DEV_TYPE_KEYBOARD;
    dev->szName = "Test KB";
    dev->pVar = new_dev_var();
    CProList profiles;
    const std::string profilePath = dir_.File("profile.dct");
    const std::vector<uint8_t> library = testing_support::LibraryOfMacros({"one", "two", "three"});
    ASSERT_EQ(library.size(), 3 * (sizeof(ST_MACRO_NODE) + 104));
    std::vector<uint8_t> secondBad = library;
    secondBad[192] ^= 0x01;  // the second node's magic
    // Two profiles and a third cut short.
    std::vector<uint8_t> threeProfiles(4 + 3 * sizeof(ST_PROFILE), 0);
    for (int i = 0; i < 3; ++i) {
        ST_PROFILE p{};
        p.dwID = 0x100 + i;
        std::memcpy(threeProfiles.data() + 4 + i * sizeof p, &p, sizeof p);
    }
    const std::vector<uint8_t> profilesCut(threeProfiles.begin(), threeProfiles.end() - 100);
    const std::vector<uint8_t> record50(50, 0x21);
    struct Store {
        const char* name;
        std::vector<uint8_t> whole, damaged;
        std::function<void()> load;
        std::function<int()> save;
        size_t savedSize;  // what the save writes from what was read
    } stores[] = {
        {"mac.dct", library, secondBad, [] { load_macro_file(); }, [] { return (int)save_macro_to_file(); }, 192},
        {"profile.dct", threeProfiles, profilesCut,
         [&] {
             while (ST_PROFILE* p = first_profile(&profiles)) remove_profile(p, &profiles);
             load_profiles(&profiles, profilePath, dev.get());
         },
         [&] { return (int)save_profiles(profilePath, &profiles); }, 4 + 2 * sizeof(ST_PROFILE)},
        // Its current id cut short: no profile read, and an empty list writes nothing over it.
        {"profile.dct", threeProfiles, std::vector<uint8_t>{1, 2},
         [&] {
             while (ST_PROFILE* p = first_profile(&profiles)) remove_profile(p, &profiles);
             load_profiles(&profiles, profilePath, dev.get());
         },
         [&] { return (int)save_profiles(profilePath, &profiles); }, 2},
        {"gSetting.dct", std::vector<uint8_t>(sizeof(ST_GSETTING), 0), record50, [] { load_gsetting(); },
         [] { return (int)save_gsetting(); }, sizeof(ST_GSETTING)},
        {"Register.dct", std::vector<uint8_t>(sizeof(ST_REGISTER), 0), record50, [] { load_register(); },
         [] { return (int)save_register(); }, sizeof(ST_REGISTER)},
    };
    for (const Store& s : stores) {
        SCOPED_TRACE(testing::Message() << s.name << ", " << s.damaged.size() << " bytes");
        const std::string path = dir_.File(s.name), copy = path + ".damaged";
        std::filesystem::remove(copy);
        forget_store_notes();
        dir_.Write(s.name, std::string(s.whole.begin(), s.whole.end()));
        s.load();
        EXPECT_TRUE(take_stores_read_in_part().empty()) << "read whole";
        EXPECT_FALSE(base::FileExists(copy));

        dir_.Write(s.name, std::string(s.damaged.begin(), s.damaged.end()));
        s.load();
        EXPECT_EQ(take_stores_read_in_part(), (std::vector<StoreCopy>{{path, copy}}));
        EXPECT_EQ(Bytes(copy), s.damaged);
        EXPECT_TRUE(take_refused_stores().empty());
        // Read again (a device that comes again): the copy holds the same bytes and is not told again.
        s.load();
        EXPECT_TRUE(take_stores_read_in_part().empty());
        EXPECT_FALSE(base::FileExists(copy + "-2"));

        ASSERT_EQ(s.save(), 1);
        const std::vector<uint8_t> saved = Bytes(path);
        EXPECT_EQ(saved.size(), s.savedSize);
        if (std::string(s.name) == "mac.dct") {
            EXPECT_EQ(saved, std::vector<uint8_t>(library.begin(), library.begin() + 192));
        }
        EXPECT_EQ(Bytes(copy), s.damaged);
    }
    free_macro_tree();
    while (ST_PROFILE* p = first_profile(&profiles)) remove_profile(p, &profiles);
    forget_store_notes();
}

// Where the copy goes: the first of "<store>.damaged", "<store>.damaged-2"... that is free or
// already holds the same bytes; what stands under a name is never written over. No copy that can be
// kept makes the store refused: no save writes it.
TEST_F(StoresTest, TheCopyOfAStoreReadInPartNeverTakesTheNameOfOtherBytes) {
    const std::string path = dir_.File("mac.dct"), first = path + ".damaged", second = path + ".damaged-2";
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::string copy;  // empty: none, the store refused
    } cases[] = {
        {"nothing there", [] {}, first},
        {"the same bytes there", [&] { dir_.Write("mac.dct.damaged", "\x01\x02\x03\x04\x05"); }, first},
        {"other bytes there", [&] { dir_.Write("mac.dct.damaged", "\x01\x02\x03\x04"); }, second},
        {"a folder there", [&] { ASSERT_TRUE(base::MakeDirs(first, 0700)); }, second},
        {"a link there", [&] { ASSERT_EQ(symlink("/dev/null", first.c_str()), 0); }, second},
        {"a dangling link there", [&] { ASSERT_EQ(symlink("gone", first.c_str()), 0); }, second},
        {"no copy written", [] { base::SetAtomicWriteFailAfterForTest(0); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        forget_store_notes();
        std::filesystem::remove_all(first);
        std::filesystem::remove_all(second);
        ASSERT_NO_FATAL_FAILURE(c.plant());
        // Everything that stood stays as it was; only a new copy is added.
        auto standing = [&] {
            return testing_support::SnapshotTree(dir_.path(), [&](const std::string& rel) {
                return rel == "mac.dct.damaged-2" ||
                       (c.copy == first && std::string(c.what) == "nothing there" && rel == "mac.dct.damaged");
            });
        };
        const auto before = standing();
        note_store_read_in_part(path, bytes.data(), bytes.size());
        base::SetAtomicWriteFailAfterForTest(-1);
        EXPECT_EQ(standing(), before);
        if (c.copy.empty()) {
            EXPECT_TRUE(take_stores_read_in_part().empty());
            EXPECT_EQ(take_refused_stores(), std::vector<std::string>{path});
            EXPECT_TRUE(keep_refused_store(path));
            note_store_read(path, 0);
        } else {
            EXPECT_EQ(take_stores_read_in_part(), (std::vector<StoreCopy>{{path, c.copy}}));
            EXPECT_EQ(Bytes(c.copy), bytes);
            EXPECT_FALSE(keep_refused_store(path));
        }
    }
    forget_store_notes();
    take_stores_not_kept();
}

// The start removes the temporaries a killed save left of the files the program saves: the copies
// of stores read in part and the change kept for a device's return are among them; names only
// like them are not.
TEST(DataFileNames, TheCopiesOfStoresReadInPartAndTheKeptChangeAreTheProgramsOwn) {
    const struct {
        const char* name;
        bool own;
    } cases[] = {
        {"kept.dct", true},
        {"mac.dct.damaged", true},
        {"profile.dct.damaged-2", true},
        {"gSetting.dct.damaged-99", true},
        {"Register.dct.damaged-10", true},
        {"mac.dct.damaged-1", false},
        {"mac.dct.damaged-02", false},
        {"mac.dct.damaged-100", false},
        {"mac.dct.damaged-", false},
        {"mac.dct.damagedx", false},
        {"mac.dct.damaged-2x", false},
        {"lang.ini.damaged", false},
        {"kept.dct.damaged", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_data_file_name(c.name), c.own) << c.name;
}
