// The shared decoded copies of skin files: one per file while somebody holds it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "controls/skin_cache.h"
#include "platform/ui/bitmap.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::TempDir;

constexpr ui::ARGB kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

TEST(SkinCache, HoldersShareOneDecodedCopyUntilTheLastLetsGo) {
    TempDir dir;
    const std::string a = dir.File("a.png"), b = dir.File("b.png");
    ASSERT_TRUE(ui::SavePng(ui::Bitmap(4, 3, kRed), a));
    ASSERT_TRUE(ui::SavePng(ui::Bitmap(5, 2, kBlue), b));

    std::shared_ptr<const ui::Bitmap> first = shared_skin_file(a), second = shared_skin_file(a);
    std::shared_ptr<const ui::Bitmap> other = shared_skin_file(b);
    ASSERT_TRUE(first && other);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other);
    EXPECT_EQ(first->GetPixel(1, 1), kRed);
    EXPECT_EQ(other->Width(), 5);
    EXPECT_EQ(shared_skin_file(dir.File("missing.png")), nullptr);

    // Still held by one: a changed file is not read again.
    ASSERT_TRUE(ui::SavePng(ui::Bitmap(4, 3, kBlue), a));
    second.reset();
    EXPECT_EQ(shared_skin_file(a), first);
    // Nobody holds it: the next request decodes the file as it is now.
    first.reset();
    std::shared_ptr<const ui::Bitmap> again = shared_skin_file(a);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetPixel(1, 1), kBlue);
}

// A skin file with a FIFO, a link to an endless device or a folder in its place is missing: no
// wait, no endless read.
TEST(SkinCache, ASkinThatIsNotARegularFileIsMissing) {
    TempDir dir;
    const std::string fifo = dir.File("fifo.png"), zero = dir.File("zero.png"), folder = dir.File("folder.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const std::string& path : {fifo, zero, folder}) {
        EXPECT_EQ(shared_skin_file(path), nullptr) << path;
        EXPECT_TRUE(shared_skin_bitmap(path).IsEmpty()) << path;
    }
}

TEST(SkinCache, FilesOfTheSameBytesShareOneDecodeAndGoTogether) {
    TempDir dir;
    const std::string a = dir.File("a.png"), b = dir.File("b.png"), c = dir.File("c.png");
    ASSERT_TRUE(ui::SavePng(ui::Bitmap(6, 4, kRed), a));
    ASSERT_TRUE(ui::SavePng(ui::Bitmap(6, 4, kRed), b));
    ASSERT_TRUE(ui::SavePng(ui::Bitmap(6, 4, kBlue), c));
    release_unused_skins();
    const int before = shared_skin_count();
    {
        const ui::Bitmap pa = shared_skin_bitmap(a), pb = shared_skin_bitmap(b), pc = shared_skin_bitmap(c);
        EXPECT_TRUE(pa.SharesPixelsWith(pb));
        EXPECT_FALSE(pa.SharesPixelsWith(pc));
        EXPECT_EQ(pb.GetPixel(5, 3), kRed);
        EXPECT_EQ(shared_skin_count(), before + 3);
    }
    // The two names of one decode do not keep each other.
    release_unused_skins();
    EXPECT_EQ(shared_skin_count(), before);
    EXPECT_TRUE(shared_skin_bitmap(dir.File("missing.png")).IsEmpty());
}

TEST(SkinCache, ADecodeLastsWhileAnyCutOrViewOfItIsUsed) {
    TempDir dir;
    const std::string a = dir.File("a.png");
    ASSERT_TRUE(ui::SavePng(ui::Bitmap(8, 8, kRed), a));
    release_unused_skins();
    ui::Bitmap picture = shared_skin_bitmap(a);
    const ui::Bitmap view = picture.View(RECT{2, 2, 6, 6});
    std::shared_ptr<const ui::Bitmap> held = shared_skin_file(a);
    picture = ui::Bitmap();
    held.reset();
    release_unused_skins();
    // The view alone keeps it: the next request hands out the same pixels without reading the file.
    ASSERT_TRUE(ui::SavePng(ui::Bitmap(8, 8, kBlue), a));
    EXPECT_TRUE(shared_skin_bitmap(a).SharesPixelsWith(view));
    // A user that changes its copy takes its own pixels first.
    ui::Bitmap changed = shared_skin_bitmap(a);
    changed.SetPixel(0, 0, kBlue);
    EXPECT_EQ(shared_skin_bitmap(a).GetPixel(0, 0), kRed);
}

TEST(SkinCache, AHoldKeepsWhatIsDecodedDuringItUntilItsEnd) {
    TempDir dir;
    const std::string a = dir.File("a.png");
    ASSERT_TRUE(ui::SavePng(ui::Bitmap(3, 3, kRed), a));
    release_unused_skins();
    const int before = shared_skin_count();
    {
        CSkinHold hold;
        {
            CSkinHold inner;  // an inner hold's end lets nothing go
            shared_skin_bitmap(a);
        }
        release_unused_skins();
        EXPECT_EQ(shared_skin_count(), before + 1);
        // Nobody uses it, yet the next request gets the same decode, not the changed file.
        ASSERT_TRUE(ui::SavePng(ui::Bitmap(3, 3, kBlue), a));
        EXPECT_EQ(shared_skin_bitmap(a).GetPixel(1, 1), kRed);
    }
    EXPECT_EQ(shared_skin_count(), before);
    EXPECT_EQ(shared_skin_bitmap(a).GetPixel(1, 1), kBlue);
    // A decode nobody used any more before a hold began is not handed out in it.
    ASSERT_TRUE(ui::SavePng(ui::Bitmap(3, 3, kRed), a));
    CSkinHold later;
    EXPECT_EQ(shared_skin_bitmap(a).GetPixel(1, 1), kRed);
}

}  // namespace
