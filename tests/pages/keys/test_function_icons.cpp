// The key-function icon table: its rows, the icon names, the lookup of a record's icon and the
// loading from skins/funico of a program folder of the test's own.
#include <gtest/gtest.h>

#include "controls/key_functions.h"
#include "core/config.h"
#include "core/keytable.h"
#include "platform/base/files.h"
#include "tests/controls/kit_test_util.h"
#include "tests/support/test_support.h"

namespace {

// Checks the icon table in gVar.stFunIcon against pictures the tests write themselves. SetUp
// points szAppDir at a temporary folder, empties the rows and has the table built. Icon then saves
// a one-colour PNG under the name a lookup should ask for, and the red value of the bitmap that
// find_function_icon returns tells which file was read. The table and szAppDir are global, so
// TearDown clears the one and restores the other.
class FunctionIconTest : public kittest::HeadlessKitTest {
protected:
    void SetUp() override {
        HeadlessKitTest::SetUp();
        savedDir_ = szAppDir;
        // Paths are made by plain appending, so the folder needs its closing slash.
        szAppDir = dir_.path() + "/";
        // Building the table keeps icons that are already loaded, so without this a bitmap from an
        // earlier test could answer a lookup here.
        for (ST_FUNICON& r : gVar.stFunIcon) r = ST_FUNICON{};
        build_function_icon_table();
    }
    void TearDown() override {
        for (ST_FUNICON& r : gVar.stFunIcon) r = ST_FUNICON{};
        szAppDir = savedDir_;
        HeadlessKitTest::TearDown();
    }
    // A funico picture whose first pixel tells which one it is.
    void Icon(const std::string& name, BYTE tag) {
        base::MakeDirs(szAppDir + "skins/funico");
        ASSERT_TRUE(
            ui::SavePng(ui::Bitmap(16, 16, ui::MakeArgb(255, tag, 0, 0)), szAppDir + "skins/funico/" + name + ".png"));
    }
    static ST_KEYINFO Rec(DWORD fun, DWORD macroId = 0) {
        ST_KEYINFO k{};
        k.dwFunID = fun;
        k.dwMacroID = macroId;
        return k;
    }
    testing_support::TempDir dir_;
    std::string savedDir_;
};

TEST_F(FunctionIconTest, RowsNamesAndLookup) {
    const ST_FUNICON* t = gVar.stFunIcon;
    // The checks name rows by position, so a row inserted in the middle shifts the later ones and
    // these indices must move with it. Row 152 has a zero dwFunID.
    EXPECT_EQ(t[0].dwFunID, 0x02000000u);
    EXPECT_EQ(t[0].dwVK, g_HidVkTable[0].vk);
    EXPECT_EQ(t[115].dwVK, (DWORD)VK_FN);
    EXPECT_EQ(t[116].dwVK, (DWORD)VK_FN2);
    EXPECT_EQ(t[117].dwFunID, 0x04000021u);
    EXPECT_EQ(t[129].dwFunID, 0x01000011u);
    EXPECT_EQ(t[136].dwFunID, 0x06000051u);
    EXPECT_EQ(t[149].dwFunID, 0x05000000u);
    EXPECT_EQ(t[150].dwFunID, 0x080000A2u);
    EXPECT_EQ(t[151].dwFunID, 0x02000001u);
    EXPECT_EQ(t[152].dwFunID, 0u);

    // For 0x02000000 the low byte of dwMacroID holds modifier bits and the next byte the virtual
    // key: 0x01 | 'C' << 8 is 0x4301. With 0x05 two modifier bits are set and the icon of the
    // higher one is expected.
    struct Case {
        const char* name;
        ST_KEYINFO rec;
        const char* icon;  // none: no row matches
    } cases[] = {
        {"left Ctrl and left Alt: the highest modifier", Rec(0x02000000, 0x05), "key_alt"},
        {"right Win alone", Rec(0x02000000, 0x80), "key_win"},
        {"a combination", Rec(0x02000000, 0x01 | 'C' << 8), "combo"},
        {"F13", Rec(0x02000000, 124 << 8), "key_f13"},
        {"a letter by its key name", Rec(0x02000000, 'A' << 8), "key_A"},
        {"the Fn key", Rec(0x02000000, VK_FN << 8), "key_fn"},
        {"the second Fn key", Rec(0x02000000, VK_FN2 << 8), "key_fn2"},
        {"right Shift", Rec(0x02000000, 161 << 8), "key_shift_r"},
        {"key off", Rec(0x080000A2), "disable"},
        {"a macro", Rec(0x05000000, 0x1234), "macro"},
        {"media play", Rec(0x04000022), "media_pause"},
        {"double click", Rec(0x01000016), "ms_dbclick"},
        {"task view", Rec(0x0600005A), "adv_task"},
        {"brightness up has no row", Rec(0x04000029), nullptr},
        {"media as class 3 has no row", Rec(0x03000022), nullptr},
        {"no function", Rec(0), nullptr},
    };
    // Each case that has an icon gets its own red value, 1 to 13, so a lookup that loads another
    // case's picture shows up in the pixel check.
    BYTE tag = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.icon) Icon(c.icon, tag);
        const ui::Bitmap* got = find_function_icon(c.rec);
        if (!c.icon) {
            EXPECT_EQ(got, nullptr);
            continue;
        }
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(ui::ArgbR(got->GetPixel(0, 0)), tag);
        // Loaded once: the same bitmap next time.
        EXPECT_EQ(find_function_icon(c.rec), got);
        ++tag;
    }
}

TEST_F(FunctionIconTest, AMissingPictureIsLookedForAgain) {
    const ST_KEYINFO rec{0x06000052, 0, 0, 0, 0, 0, 0};
    // This lookup runs before the file exists. The one after Icon must succeed, so a miss may not
    // be remembered in the row.
    EXPECT_EQ(find_function_icon(rec), nullptr);
    Icon("adv_lock", 9);
    const ui::Bitmap* got = find_function_icon(rec);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(ui::ArgbR(got->GetPixel(0, 0)), 9);
    // Refilling the table keeps the icon loaded.
    build_function_icon_table();
    // This compares pointers, so a reload with the same pixels would fail too.
    EXPECT_EQ(find_function_icon(rec), got);
    EXPECT_EQ(function_icon_name(-1), "");
    EXPECT_EQ(function_icon_name(155), "");
}

TEST_F(FunctionIconTest, TheOverlayFillsTheRectangleOfACopy) {
    ui::Bitmap src(10, 10, ui::MakeArgb(255, 0, 0, 0));
    // The last two numbers are the right and bottom edges, both exclusive. Pixels 2 to 4 are
    // filled and (5, 5) keeps its black; as a width and height they would have covered it.
    auto out = overlay_bitmap_rect(&src, ui::MakeArgb(255, 0, 200, 0), 2, 2, 5, 5);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetPixel(3, 3), ui::MakeArgb(255, 0, 200, 0));
    EXPECT_EQ(out->GetPixel(5, 5), ui::MakeArgb(255, 0, 0, 0));
    EXPECT_EQ(src.GetPixel(3, 3), ui::MakeArgb(255, 0, 0, 0));
    EXPECT_EQ(overlay_bitmap_rect(nullptr, 0, 0, 0, 1, 1), nullptr);
}

}  // namespace
