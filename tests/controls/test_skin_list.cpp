// The skin image cache over a small skins/ tree of generated images.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "controls/skin_list.h"
#include "core/config.h"
#include "platform/base/files.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::TempDir;

class SkinListTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldAppDir_ = szAppDir;
        szAppDir = dir_.path() + "/";
        gSkinList.m_list.RemoveAll();
    }
    void TearDown() override {
        gSkinList.m_list.RemoveAll();
        szAppDir = oldAppDir_;
    }
    // A w x h PNG filled with one colour at skins/<rel>.
    void Png(const std::string& rel, ui::ARGB colour, int w = 4, int h = 3) {
        const std::string path = dir_.File("skins/" + rel);
        ASSERT_TRUE(base::MakeDirs(base::DirName(path)));
        ASSERT_TRUE(ui::SavePng(ui::Bitmap(w, h, colour), path));
    }
    int Count() const { return gSkinList.m_list.count; }

    TempDir dir_;
    std::string oldAppDir_;
};

constexpr ui::ARGB kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

TEST_F(SkinListTest, NamesCompareWithoutCaseAndShareOneImage) {
    Png("other/Btn_nr.png", kRed);
    ui::Bitmap* a = find_skin_image("btn_nr.png", false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetPixel(0, 0), kRed);
    EXPECT_EQ(find_skin_image("BTN_NR.PNG", false), a);
    EXPECT_EQ(find_skin_image("Btn_nr.png", true), a);  // the first request decided: no copy
    EXPECT_EQ(a->Width(), 4);
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(find_skin_image("", false), nullptr);
}

TEST_F(SkinListTest, DepthFirstWalkInSortedOrderDecidesWhichFileWins) {
    // Sorted without case: "Aaa" < "x.png" < "zz"; the sub-folder met first is searched at once.
    Png("Aaa/deep/x.png", kRed);
    Png("x.png", kGreen);
    Png("zz/x.png", kBlue);
    Png("y.png", kGreen);
    Png("zz/y.png", kBlue);
    ui::Bitmap* x = find_skin_image("x.png", false);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->GetPixel(0, 0), kRed);
    EXPECT_EQ(Count(), 3);  // the whole tree was walked: every x.png is cached, the first one wins
    EXPECT_EQ(find_skin_image("x.png", false), x);
    ui::Bitmap* y = find_skin_image("Y.png", false);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->GetPixel(0, 0), kGreen);
}

// The uncached load finds the file the cache would (depth first, an undecodable one passed over,
// hidden folders and long names refused) and leaves the cache as it was.
TEST_F(SkinListTest, AnUncachedLoadFindsTheSameFileAndCachesNothing) {
    Png("Aaa/deep/x.png", kRed);
    Png("x.png", kGreen);
    dir_.Write("skins/a/bad.png", "not an image");
    Png("b/bad.png", kBlue);
    Png(".hidden/h.png", kRed);
    Png("abcdefghijklmnopqrstuvwxyz.png", kRed);
    struct Case {
        const char* name;
        ui::ARGB colour;  // 0: none found
    } cases[] = {{"X.PNG", kRed}, {"bad.png", kBlue}, {"h.png", 0}, {"abcdefghijklmnopqrstuvwxyz.png", 0}, {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ui::Bitmap b = load_skin_image(c.name);
        EXPECT_EQ(b.IsEmpty(), c.colour == 0);
        EXPECT_EQ(Count(), 0);
        if (c.colour) {
            EXPECT_EQ(b.GetPixel(0, 0), c.colour);
            EXPECT_EQ(find_skin_image(c.name, false)->GetPixel(0, 0), c.colour);
        }
        gSkinList.m_list.RemoveAll();
    }
}

TEST_F(SkinListTest, FirstRequestWithCopyKeepsAPrivateCopyOnePixelLarger) {
    Png("c.png", kBlue, 5, 2);
    ui::Bitmap* c = find_skin_image("c.png", true);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Width(), 6);
    EXPECT_EQ(c->Height(), 3);
    EXPECT_EQ(c->GetPixel(4, 1), kBlue);
    EXPECT_EQ(ui::ArgbA(c->GetPixel(5, 0)), 0);  // the extra column and row stay transparent
    EXPECT_EQ(ui::ArgbA(c->GetPixel(0, 2)), 0);
    EXPECT_EQ(find_skin_image("c.png", false), c);
}

TEST_F(SkinListTest, AMissIsNotRememberedAndHiddenFoldersAreNotSearched) {
    Png(".hidden/h.png", kRed);
    Png("$sys/d.png", kRed);
    Png("ok/.more/deep.png", kRed);
    for (const char* name : {"h.png", "d.png", "deep.png", "late.png"})
        EXPECT_EQ(find_skin_image(name, false), nullptr) << name;
    EXPECT_EQ(Count(), 0);
    Png("sub/late.png", kGreen);  // appears after the miss: the next request searches again
    ASSERT_NE(find_skin_image("late.png", false), nullptr);
    EXPECT_EQ(Count(), 1);
}

// Sets a folder's modification time to a fixed moment long past, plus seconds.
void SetFolderTime(const std::string& path, int seconds) {
    struct timespec times[2];
    times[0].tv_sec = 1'600'000'000 + seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST_F(SkinListTest, TheFolderIsReadOnceAndAMissReadsItAgainOnlyWhenItChanged) {
    Png("sub/a.png", kRed);
    // Folder times well in the past, as an installed program folder's are.
    SetFolderTime(dir_.File("skins"), 0);
    SetFolderTime(dir_.File("skins/sub"), 0);
    ASSERT_NE(find_skin_image("a.png", false), nullptr);
    // A file slipped in without the folder's time changing stays unseen: lookups do not walk the tree.
    Png("sub/b.png", kGreen);
    SetFolderTime(dir_.File("skins/sub"), 0);
    EXPECT_EQ(find_skin_image("b.png", false), nullptr);
    EXPECT_TRUE(load_skin_image("b.png").Width() == 0);
    // Once the folder's time tells of the change, the miss finds it.
    SetFolderTime(dir_.File("skins/sub"), 1);
    ui::Bitmap* b = find_skin_image("B.PNG", false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetPixel(0, 0), kGreen);
}

TEST_F(SkinListTest, UndecodableFileIsPassedOverForTheNextOfThatName) {
    dir_.Write("skins/a/bad.png", "not an image");
    Png("b/bad.png", kGreen);
    ui::Bitmap* b = find_skin_image("bad.png", false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetPixel(0, 0), kGreen);
    EXPECT_EQ(Count(), 1);
}

TEST_F(SkinListTest, NamesUpTo24CharactersAreCachedLongerOnesAreRefused) {
    const std::string name24 = "abcdefghijklmnopqrst.png";        // 24 characters
    const std::string name30 = "abcdefghijklmnopqrstuvwxyz.png";  // 30: would be stored cut
    ASSERT_EQ(name24.size(), 24u);
    Png(name24, kRed);
    Png(name30, kBlue);
    ui::Bitmap* a = find_skin_image(name24, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(find_skin_image(name24, false), a);
    EXPECT_EQ(Count(), 1);
    // A longer name never matches a stored (cut) name, so each request would decode another copy.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(find_skin_image(name30, false), nullptr);
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(find_skin_image(name24, false), a);  // and it is not confused with the 24-character one
}

TEST_F(SkinListTest, FolderPathsOf257CharactersOrMoreAreNotSearched) {
    // skins/ + d1/ + d2/ makes a folder path of exactly 257 characters below the program folder.
    const std::string base = dir_.path() + "/skins/";
    const size_t rest = 257 - base.size() - 2;  // two slashes follow the two folder names
    const std::string d1(rest / 2, 'a'), d2(rest - rest / 2, 'b');
    Png(d1 + "/" + d2 + "/far.png", kRed);
    Png(d1 + "/" + d2.substr(1) + "/near.png", kGreen);  // 256 characters: searched
    EXPECT_EQ(find_skin_image("far.png", false), nullptr);
    EXPECT_NE(find_skin_image("near.png", false), nullptr);
}

TEST_F(SkinListTest, EmptyingReleasesEveryImageAndTheNextRequestLoadsAfresh) {
    Png("e.png", kRed);
    ASSERT_NE(find_skin_image("e.png", false), nullptr);
    gSkinList.m_list.RemoveAll();
    EXPECT_EQ(Count(), 0);
    Png("e.png", kGreen);
    ui::Bitmap* e = find_skin_image("e.png", false);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetPixel(0, 0), kGreen);
}

TEST(SkinListObject, DestructorReleasesEntriesAndTheirImages) {
    int released = 0;
    {
        CSkinList list;
        for (int i = 0; i < 3; ++i) {
            auto* e = new ST_SKINENTRY{};
            e->image = new ui::Bitmap(2, 2, kRed);
            ASSERT_TRUE(list.m_list.AddTail(e));
        }
        ASSERT_NE(list.m_list.pfnCallback, nullptr);
        // The callback clears each image; the leak checker sees the rest.
        ST_SKINENTRY probe{};
        probe.image = new ui::Bitmap(1, 1);
        CSkinList::release_skin_entry(&probe);
        released += probe.image == nullptr;
    }
    EXPECT_EQ(released, 1);
}

}  // namespace
