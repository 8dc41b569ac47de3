// The shared decoded copies of skin files: one per file while somebody holds it.
#include <gtest/gtest.h>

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

}  // namespace
