#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "core/config.h"
#include "core/helpers.h"
#include "core/log.h"
#include "core/macro.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/private_folder.h"
#include "tests/support/planted.h"
#include "tests/support/test_support.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/user_namespace.h"

using testing_support::kEveryPlanted;
using testing_support::Plant;
using testing_support::Planted;
using testing_support::PlantedName;
using testing_support::ScopedEnv;
using testing_support::Standing;
using testing_support::TempDir;
using testing_support::WaitsOnFifo;

TEST(Helpers, Blends) {
    EXPECT_EQ(blend_color(0x000000, 0x0000FF, 2, 1), 0x00007Fu);
    EXPECT_EQ(blend_color(0x102030, 0xFFFFFF, 4, 0), 0x102030u);
    EXPECT_EQ(blend_color(0x102030, 0x405060, 4, 4), 0x405060u);
    EXPECT_EQ(blend_color(0x00FF00, 0x000000, 0, 3), 0x00FF00u);  // no steps: the start colour
    COLORREF rgb[3] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)};
    EXPECT_EQ(gradient_color(3, rgb, 100, 75), blend_color(rgb[1], rgb[2], 50, 25));
    EXPECT_EQ(gradient_color(1, rgb, 100, 75), rgb[0]);
    EXPECT_EQ(gradient_color(3, rgb, 1, 0), rgb[0]);                                   // segment truncates to 0
    EXPECT_EQ(gradient_color(3, rgb, 100, 100), blend_color(rgb[1], rgb[2], 50, 50));  // never past the last stop
}

TEST(Helpers, NumberLists) {
    struct Case {
        int base;
        const char* text;
        int capacity;
        std::vector<uint32_t> expected;
    } cases[] = {
        {10, "1,2,,3", 4, {1, 2, 3}},
        {10, "1,2, ,3", 4, {1, 2}},
        {10, "1 ,2,3", 4, {}},
        {10, "1, 2", 4, {1, 2}},  // leading white space is allowed
        {16, "0x10,ff", 4, {16, 255}},
        {10, "0x10", 4, {}},
        {10, "1,2,3,4,5", 3, {1, 2, 3}},
        {10, "-1", 4, {0xFFFFFFFFu}},
        {10, "4294967296", 4, {0xFFFFFFFFu}},  // overflow saturates like the platform's strtoul
        {10, "+7", 4, {7}},
        {10, "", 4, {}},
    };
    for (const Case& c : cases) {
        uint32_t out[8] = {};
        int n = parse_int_list(c.base, out, c.text, c.capacity);
        EXPECT_EQ(std::vector<uint32_t>(out, out + n), c.expected) << c.text;
    }
    EXPECT_EQ(parse_int_list(10, nullptr, "1,2,3,4,5", 2), 5);  // counting ignores the capacity
    EXPECT_EQ(parse_int_list(10, nullptr, nullptr, 2), 0);
    BYTE bytes[2];
    EXPECT_EQ(parse_byte_list(10, bytes, "257,3", 2), 2);
    EXPECT_EQ(bytes[0], 1);
}

TEST(Helpers, SwapAndDelay) {
    EXPECT_EQ(swap32(0x11223344u), 0x44332211u);
    base::ScopedVirtualClock vc;
    int64_t t0 = base::NowMs();
    DelayMs(20);
    EXPECT_EQ(base::NowMs() - t0, 20);
    DelayMs(0);
    DelayMs(-5);
    EXPECT_EQ(base::NowMs() - t0, 20);
}

TEST(Helpers, RealDelayWaitsAtLeastItsTime) {
    int64_t t0 = base::GetClock().NowUs();
    DelayMs(5);
    EXPECT_GE(base::GetClock().NowUs() - t0, 5000);
}

TEST(Helpers, DataFolderIsCreatedWithItsParents) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.File("fresh/share").c_str());
    gVar.appdir = "Quill";
    make_data_dir();
    EXPECT_EQ(szDataDir, dir.File("fresh/share/Quill/"));
    EXPECT_TRUE(base::DirExists(szDataDir));
}

// A data folder that cannot be made or written: one plain box at start says settings will not be
// kept; a writable one shows none.
TEST(Helpers, AnUnwritableDataFolderIsToldOnceInAPlainBox) {
    TempDir dir;
    dir.Write("file", "x");  // a folder cannot be made under a regular file
    gVar.appdir = "Quill";
    for (bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "writable" : "under a file");
        ScopedEnv data("XDG_DATA_HOME", dir.File(writable ? "share" : "file/share").c_str());
        base::RecordingMessageSink boxes;
        make_data_dir();
        auto shown = boxes.Messages();
        if (writable) {
            EXPECT_TRUE(shown.empty());
            EXPECT_EQ(base::ListDir(szDataDir).size(), 0u);  // the probe is gone
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_FALSE(shown[0].skinned);
        EXPECT_NE(shown[0].text.find("cannot be written"), std::string::npos) << shown[0].text;
        EXPECT_NE(shown[0].text.find(dir.File("file/share/Quill/")), std::string::npos) << shown[0].text;
    }
}

// The start's check that the data folder takes files, with something planted under the name
// ".write-test": the check never opens it (the library a hard link leads to keeps its bytes),
// never waits on a FIFO, shows no box, and leaves it standing.
TEST(Helpers, TheDataFolderCheckNeverOpensWhatStandsThere) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.path().c_str());
    gVar.appdir = "Quill";
    ASSERT_TRUE(base::MakeDirs(dir.File("Quill"), 0700));
    const std::string library = dir.Write("Quill/mac.dct", std::string(576, 'm'));
    ASSERT_EQ(chmod(library.c_str(), 0600), 0);
    const std::string probe = dir.File("Quill/.write-test");
    for (Planted p : kEveryPlanted) {
        SCOPED_TRACE(PlantedName(p));
        ASSERT_TRUE(Plant(p, probe, library));
        const std::string planted = Standing(probe), before = Standing(library);
        base::RecordingMessageSink boxes;
        EXPECT_FALSE(WaitsOnFifo([] { make_data_dir(); }, probe));
        EXPECT_TRUE(boxes.Messages().empty());
        EXPECT_EQ(Standing(library), before);
        EXPECT_EQ(Standing(probe), planted);
        std::remove(probe.c_str());
        rmdir(probe.c_str());
    }
}

// The data folder must be the user's own, and nobody else may change what its path leads to: one
// wider than 0700 is narrowed by taking the group's and others' bits off (no box); one the user
// made narrower stays so, and when it cannot be written the start says so in its box. Another
// user's, or one below a folder (the data top, or a parent of it not kept by its sticky bit) that
// is another user's or that others can write, is told with the start's box and not used at all: no
// store of it is read or written, and nothing lands anywhere in its stead.
// The cases whose arrangement hands a folder to another user, or the others.
static void TheDataFolderIsTheUsersOwnOrIsNotUsedWhere(bool otherUser) {
    TempDir dir;
    // A save that would land in the working folder lands in a folder of this test's own, where
    // no earlier run left anything.
    TempDir work;
    testing_support::ScopedWorkingDir inWork(work.path());
    ASSERT_TRUE(inWork.Changed());
    gVar.appdir = "Quill";
    const std::string top = dir.File("home/share");
    ScopedEnv data("XDG_DATA_HOME", top.c_str());
    const std::string folder = top + "/Quill/";
    const std::string entry = top + "/Quill";
    auto modeOf = [](const std::string& path, mode_t m) {
        return [path, m] { ASSERT_EQ(::chmod(path.c_str(), m), 0); };
    };
    auto mode = [&](mode_t m) { return modeOf(folder, m); };
    auto theirsAt = [](const std::string& path, mode_t m) {
        return [path, m] {
            ASSERT_EQ(::chown(path.c_str(), 12345, 12345), 0);
            ASSERT_EQ(::chmod(path.c_str(), m), 0);
        };
    };
    auto theirs = [&](mode_t m) { return theirsAt(folder, m); };
    // The data top moved to real/share, and a link to it put in its place.
    auto moveTopBehindLink = [&] {
        ASSERT_EQ(::mkdir(dir.File("real").c_str(), 0755), 0);
        ASSERT_EQ(::rename(top.c_str(), dir.File("real/share").c_str()), 0);
        ASSERT_EQ(::symlink(dir.File("real/share").c_str(), top.c_str()), 0);
    };
    enum Outcome {
        kUsed,        // no box, the folder used with the mode `kept`
        kUnwritable,  // the box; the user's folder, used as it stands (its mode untouched)
        kRefused,     // the box; nothing of it used (its mode untouched)
    };
    struct Case {
        const char* what;
        std::function<void()> arrange;
        Outcome outcome;
        mode_t kept = 0700;
        // Done just after the start has looked for the folder, before the folder's own check.
        std::function<void()> swap = nullptr;
        bool theirs = false;  // it hands a folder to another user
    } cases[] = {
        {"0777", mode(0777), kUsed},
        {"0750", mode(0750), kUsed},
        // The user's own, entered and written but not listed: its own bits stay as set.
        {"0733", mode(0733), kUsed, 0700},
        {"0300", mode(0300), kUsed, 0300},
        {"0377", mode(0377), kUsed, 0300},
        // Made read-only by the user: never made writable behind the user's back.
        {"0500", mode(0500), kUnwritable, 0500},
        {"0000", mode(0000), kUnwritable, 0000},
        {"0577", mode(0577), kUnwritable, 0500},
        {"another user's, 0777", theirs(0777), kRefused, 0700, nullptr, true},
        {"another user's, 0700", theirs(0700), kRefused, 0700, nullptr, true},
        // Another user's that this one may enter and write but not list.
        {"another user's, 0733", theirs(0733), kRefused, 0700, nullptr, true},
        {"another user's, 0703", theirs(0703), kRefused, 0700, nullptr, true},
        {"another user's, 0300", theirs(0300), kRefused, 0700, nullptr, true},
        // The folders above: another user could rename the user's folder away and put one of
        // their own in its place.
        {"the data top writable by others", modeOf(top, 0777), kRefused},
        {"the data top writable by its group", modeOf(top, 0775), kRefused},
        {"the data top writable by others, sticky", modeOf(top, 01777), kRefused},
        {"the data top another user's", theirsAt(top, 0755), kRefused, 0700, nullptr, true},
        {"a parent of the data top writable by others", modeOf(dir.File("home"), 0777), kRefused},
        {"a parent of the data top another user's", theirsAt(dir.File("home"), 0755), kRefused, 0700, nullptr, true},
        // A sticky folder keeps others from renaming what is the user's (as /tmp does).
        {"a parent of the data top writable by others, sticky", modeOf(dir.File("home"), 01777), kUsed},
        // A data top that is a link: the folder it leads to, and the folder that holds the link.
        {"the data top a link, held in a folder writable by others",
         [&] {
             moveTopBehindLink();
             ASSERT_EQ(::chmod(dir.File("home").c_str(), 0777), 0);
         },
         kRefused},
        {"the data top a link to a folder writable by others",
         [&] {
             moveTopBehindLink();
             ASSERT_EQ(::chmod(dir.File("real/share").c_str(), 0777), 0);
         },
         kRefused},
        {"the data top a link into a folder writable by others",
         [&] {
             moveTopBehindLink();
             ASSERT_EQ(::chmod(dir.File("real").c_str(), 0777), 0);
         },
         kRefused},
        {"the data top a link, both ends kept", [&] { moveTopBehindLink(); }, kUsed},
        // A check that fails other than by its owner leaves no folder to use either.
        {"swapped for a file after its look", [] {}, kRefused, 0700,
         [&] {
             std::filesystem::remove_all(entry);
             dir.Write("home/share/Quill", "a file");
         }},
    };
    for (const Case& c : cases) {
        if (c.theirs != otherUser) continue;
        SCOPED_TRACE(c.what);
        ::chmod(entry.c_str(), 0700);  // a row's folder the user may not list, which its maker removes
        std::filesystem::remove_all(dir.File("home"));
        std::filesystem::remove_all(dir.File("real"));
        ASSERT_TRUE(base::MakeDirs(folder, 0700));
        ASSERT_EQ(::chmod(dir.File("home").c_str(), 0755), 0);
        ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
        const std::string planted(600, 'p');
        for (const char* name : {"mac.dct", "gSetting.dct", "lang.ini"})
            dir.Write(std::string("home/share/Quill/") + name, planted);
        c.arrange();
        if (::testing::Test::HasFatalFailure()) return;
        struct stat before {};
        testing_support::TreeSnapshot tree;
        auto look = [&] {
            ASSERT_EQ(::lstat(entry.c_str(), &before), 0);
            tree = testing_support::SnapshotTree(dir.path());
        };
        look();
        if (c.swap) {
            base::SetFolderAfterLookForTest([&](const std::string& path, base::FolderStep) {
                if (path != folder) return;
                c.swap();
                look();
            });
        }
        base::RecordingMessageSink boxes;
        {
            // As an ordinary user: root's overrides would read a folder the user cannot.
            testing_support::ScopedNoRootOverrides asUser;
            ASSERT_TRUE(asUser.Dropped());
            make_data_dir();
        }
        base::SetFolderAfterLookForTest(nullptr);
        struct stat after {};
        ASSERT_EQ(::lstat(entry.c_str(), &after), 0);
        if (c.outcome == kUsed) {
            EXPECT_TRUE(boxes.Messages().empty());
            EXPECT_EQ(szDataDir, folder);
            EXPECT_EQ(after.st_mode & 07777, c.kept);
            continue;
        }
        ASSERT_EQ(boxes.Messages().size(), 1u);
        EXPECT_FALSE(boxes.Messages()[0].skinned);
        EXPECT_NE(boxes.Messages()[0].text.find("cannot be written"), std::string::npos);
        EXPECT_NE(boxes.Messages()[0].text.find(folder), std::string::npos);
        if (c.outcome == kUnwritable) {
            EXPECT_EQ(after.st_mode & 07777, c.kept);
            EXPECT_EQ(szDataDir, folder);
            continue;
        }
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(szDataDir, "");
        // Nothing of it is read, and the saves write nothing, there or anywhere else.
        EXPECT_EQ(macro_store_path(), "");
        EXPECT_EQ(lang_ini_path(), "");
        EXPECT_EQ(load_gsetting(), 0);
        EXPECT_EQ(load_macro_file(), 0);
        EXPECT_EQ(save_gsetting(), 0);
        EXPECT_EQ(save_macro_to_file(), 0);
        EXPECT_EQ(testing_support::SnapshotTree(dir.path()), tree);
        for (const char* name : {"mac.dct", "gSetting.dct"}) EXPECT_FALSE(base::FileExists(name)) << name;
    }
}

TEST(Helpers, TheDataFolderIsTheUsersOwnOrIsNotUsed) { TheDataFolderIsTheUsersOwnOrIsNotUsedWhere(false); }

TEST(Helpers, TheDataFolderOrAFolderAboveItOfAnotherUserIsNotUsed) {
    if (testing_support::RanInOwnUserNamespace()) return;
    TheDataFolderIsTheUsersOwnOrIsNotUsedWhere(true);
}

// The data folder bound read-only onto itself for its lifetime.
class ScopedReadOnlyMount {
public:
    explicit ScopedReadOnlyMount(const std::string& folder) : folder_(folder) {
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
        mounted_ = true;
        ok_ = ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    ~ScopedReadOnlyMount() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool Ok() const { return ok_; }

private:
    std::string folder_;
    bool mounted_ = false, ok_ = false;
};

// A folder that is the user's and there but cannot be written (on a read-only file system): the
// start's plain box, whether the folder needs no narrowing (the check that it takes new files
// tells) or its narrowing fails (not taken as done: the folder is not used). Its mode stays.
TEST(Helpers, AUsersDataFolderThatCannotBeWrittenIsToldInThePlainBox) {
    if (testing_support::RanInOwnUserNamespace()) return;
    TempDir dir;
    gVar.appdir = "Quill";
    ScopedEnv data("XDG_DATA_HOME", dir.File("share").c_str());
    const std::string folder = dir.File("share/Quill/");
    struct Case {
        mode_t mode;
        bool used;  // szDataDir kept: its stores are read, not written
    } cases[] = {{0700, true}, {0777, false}, {0750, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode 0" << std::oct << c.mode);
        std::filesystem::remove_all(dir.File("share"));
        ASSERT_TRUE(base::MakeDirs(folder, 0700));
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        dir.Write("share/Quill/mac.dct", "stored");
        const auto tree = testing_support::SnapshotTree(dir.path());
        ScopedReadOnlyMount readOnly(folder);
        if (!readOnly.Ok()) GTEST_SKIP() << "no read-only bind mount here: " << std::strerror(errno);
        base::RecordingMessageSink boxes;
        make_data_dir();
        ASSERT_EQ(boxes.Messages().size(), 1u);
        EXPECT_FALSE(boxes.Messages()[0].skinned);
        EXPECT_NE(boxes.Messages()[0].text.find("cannot be written"), std::string::npos) << boxes.Messages()[0].text;
        EXPECT_NE(boxes.Messages()[0].text.find(folder), std::string::npos);
        EXPECT_EQ(szDataDir, c.used ? folder : "");
        EXPECT_EQ(testing_support::SnapshotTree(dir.path()), tree);
    }
}

TEST(Helpers, SystemFacts) {
    EXPECT_GE(get_os_version(), 7);
    EXPECT_FALSE(run_as_admin("/bin/true"));
}

TEST(ScaleColor, EachByteTimesLevelOverTen) {
    EXPECT_EQ(scale_color(0x00FF80, 10), 0x00FF80u);
    EXPECT_EQ(scale_color(0x0A1428, 5), 0x050A14u);
    EXPECT_EQ(scale_color(0xFFFFFF, 3), 0x4C4C4Cu);
    EXPECT_EQ(scale_color(0x123456, 0), 0u);
}
