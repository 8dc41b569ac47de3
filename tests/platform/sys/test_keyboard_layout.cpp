#include <gtest/gtest.h>

#include <set>

#include "platform/sys/keyboard_layout.h"

using namespace sys;

namespace {

// The keymaps come from the installed xkeyboard-config data.
std::unique_ptr<XkbKeyboardLayout> Xkb(const char* layout) {
    auto l = XkbKeyboardLayout::FromNames(layout);
    if (!l) ADD_FAILURE() << "xkbcommon could not build layout " << layout;
    return l;
}

}  // namespace

TEST(KeyboardLayout, XkbCharactersFollowTheLayoutAtUsPositions) {
    struct Case {
        const char* layout;
        uint8_t usVk;
        const char* text;
    } cases[] = {
        {"us", 0xBA, ";"},
        {"us", 0xC0, "`"},
        {"us", 0x41, "a"},
        {"us", 0x31, "1"},
        {"us", 0xBF, "/"},
        {"de", 0xBA, "ö"},
        {"de", 0x59, "z"},
        {"de", 0x5A, "y"},
        {"de", 0xDB, "ü"},
        {"de", 0xBD, "ß"},
        {"fr", 0x51, "a"},
        {"fr", 0x41, "q"},
        {"fr", 0xBA, "m"},
        {"fr", 0x31, "&"},
        {"es", 0xBA, "ñ"},
        {"tr", 0xBA, "ş"},
        {"us", 0x0D, ""},
        {"us", 0x70, ""},
        {"us", 0x07, ""},
        // Dead keys give their spacing mark: the German key left of 1 and the one left of Backspace.
        {"de", 0xC0, "^"},
        {"de", 0xBB, "´"},
    };
    for (const Case& c : cases) {
        auto l = Xkb(c.layout);
        if (!l) continue;
        EXPECT_EQ(l->KeyText(c.usVk), c.text) << c.layout << " vk=" << (int)c.usVk;
    }
}

TEST(KeyboardLayout, LanguageOfLayoutNames) {
    EXPECT_EQ(LanguageIdOfXkbLayout("de") & 0x3FF, 0x07);
    EXPECT_EQ(LanguageIdOfXkbLayout("ch") & 0x3FF, 0x07);
    EXPECT_EQ(LanguageIdOfXkbLayout("es") & 0x3FF, 0x0A);
    EXPECT_EQ(LanguageIdOfXkbLayout("fr") & 0x3FF, 0x0C);
    EXPECT_EQ(LanguageIdOfXkbLayout("tr") & 0x3FF, 0x1F);
    EXPECT_EQ(LanguageIdOfXkbLayout("us"), LANG_ID_ENGLISH_US);
    EXPECT_EQ(LanguageIdOfXkbLayout("nonsense"), LANG_ID_ENGLISH_US);
    auto de = Xkb("de");
    if (de) {
        EXPECT_EQ(de->LanguageId(), 0x0407);
    }
}

TEST(KeyboardLayout, UnknownLayoutIsRefusedAndNothingChanges) {
    EXPECT_EQ(XkbKeyboardLayout::FromNames("no-such-layout"), nullptr);
    auto fixed = std::make_shared<FixedKeyboardLayout>(0x040C, std::map<uint8_t, std::string>{{0xBA, "m"}});
    ScopedKeyboardLayout scope(fixed);
    EXPECT_FALSE(SelectXkbLayout("no-such-layout"));
    EXPECT_EQ(CurrentKeyboardLayout().get(), fixed.get());
}

TEST(KeyboardLayout, SelectAndScopedReplacementRestore) {
    auto fixed = std::make_shared<FixedKeyboardLayout>(0x041F, std::map<uint8_t, std::string>{{0xBA, "ş"}});
    {
        ScopedKeyboardLayout outer(fixed);
        EXPECT_EQ(CurrentKeyboardLayout()->LanguageId(), 0x041F);
        EXPECT_EQ(CurrentKeyboardLayout()->KeyText(0xBA), "ş");
        EXPECT_EQ(CurrentKeyboardLayout()->KeyText(0xBB), "");
        {
            ScopedKeyboardLayout inner(nullptr);
            ASSERT_TRUE(SelectXkbLayout("de"));
            EXPECT_EQ(CurrentKeyboardLayout()->LanguageId(), 0x0407);
        }
        // The inner scope restores the layout that was set before it.
        EXPECT_EQ(CurrentKeyboardLayout().get(), fixed.get());
    }
    // With nothing set the default layout serves.
    ASSERT_NE(CurrentKeyboardLayout(), nullptr);
}

TEST(KeyboardLayout, EvdevTableHasNoDuplicatePositionsButTheIsoKey) {
    // Every key of the US table has a distinct evdev code, except the one ISO key that shares the
    // backslash position (HID usage 0x32 and 0x31 reach the same Linux key).
    std::set<uint16_t> seen;
    int shared = 0, mapped = 0;
    for (int vk = 1; vk < 256; ++vk) {
        uint16_t code = UsVkToEvdevKeycode((uint8_t)vk);
        if (!code) continue;
        ++mapped;
        if (!seen.insert(code).second) ++shared;
    }
    EXPECT_EQ(shared, 1);
    EXPECT_EQ(mapped, 115);
    EXPECT_EQ(UsVkToEvdevKeycode(0xFD), 96);  // keypad Enter, not the main Enter
    EXPECT_EQ(UsVkToEvdevKeycode(0x0D), 28);
    EXPECT_EQ(UsVkToEvdevKeycode(0), 0);
}
