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

TEST(KeyboardLayout, TheActiveGroupGivesTheTextsAndTheLanguage) {
    struct Case {
        const char* layouts;
        const char* variants;
        int group;
        uint16_t lang;
        uint8_t usVk;
        const char* text;
    } cases[] = {
        {"us,de", "", 0, 0x0409, 0x59, "y"},
        {"us,de", "", 1, 0x0407, 0x59, "z"},
        {"us,de", "", 1, 0x0407, 0xBA, "ö"},
        {"de,fr", "", 1, 0x040C, 0x51, "a"},
        {"us,fr,de", "", 2, 0x0407, 0x5A, "y"},
        {"us,de", "", 3, 0x0407, 0x59, "z"},  // past the last group: wraps round
        {"us, de", ",nodeadkeys", 1, 0x0407, 0xC0, "^"},
    };
    for (const Case& c : cases) {
        auto l = XkbKeyboardLayout::FromNames(c.layouts, c.variants, c.group);
        ASSERT_TRUE(l) << c.layouts;
        EXPECT_EQ(l->LanguageId(), c.lang) << c.layouts << " group " << c.group;
        EXPECT_EQ(l->KeyText(c.usVk), c.text) << c.layouts << " group " << c.group;
    }
}

TEST(KeyboardLayout, RulesNamesPropertyAndGroupEntries) {
    XkbRuleNames n;
    ASSERT_TRUE(
        ParseXkbRulesNamesProperty(std::string("evdev\0pc105\0us,de\0,nodeadkeys\0grp:alt_shift_toggle\0", 50), &n));
    EXPECT_EQ(n.rules, "evdev");
    EXPECT_EQ(n.model, "pc105");
    EXPECT_EQ(n.layout, "us,de");
    EXPECT_EQ(n.variant, ",nodeadkeys");
    EXPECT_EQ(n.options, "grp:alt_shift_toggle");
    // Trailing strings may be missing.
    ASSERT_TRUE(ParseXkbRulesNamesProperty(std::string("evdev\0pc104\0fr", 14), &n));
    EXPECT_EQ(n.layout, "fr");
    EXPECT_EQ(n.variant, "");
    EXPECT_FALSE(ParseXkbRulesNamesProperty("", &n));
    EXPECT_FALSE(ParseXkbRulesNamesProperty(std::string("evdev\0pc105\0\0", 13), &n));

    EXPECT_EQ(XkbGroupEntry("us,de", 1), "de");
    EXPECT_EQ(XkbGroupEntry("us, de ,fr", 1), "de");
    EXPECT_EQ(XkbGroupEntry("us,de", 2), "us");  // the server repeats the first group
    EXPECT_EQ(XkbGroupEntry(",nodeadkeys", 0), "");
    EXPECT_EQ(XkbGroupEntry("fr", 0), "fr");

    auto l = XkbKeyboardLayout::FromRules(n, 0);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->LanguageId(), 0x040C);
}

TEST(KeyboardLayout, LayoutVirtualKeysAndTheirUsPositions) {
    struct Case {
        uint16_t lang;
        uint8_t usVk, layoutVk;
    } cases[] = {
        {0x0407, 'Y', 'Z'},   {0x0407, 'Z', 'Y'}, {0x0407, 0xBA, 0xC0}, {0x0807, 'Y', 'Z'},    // German, Swiss
        {0x0C0A, 0xBA, 0xC0}, {0x0C0A, 'Y', 'Y'}, {0x040C, 'A', 'Q'},   {0x040C, 0xBF, 0xDF},  // Spanish, French
        {0x041F, 0xBB, 0xBD}, {0x0409, 'Y', 'Y'}, {0x0419, 0xBA, 0xBA}, {0x0410, 'Z', 'Z'},    // Turkish, US, ru, it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LayoutVkOfUsVk(c.lang, c.usVk), c.layoutVk) << std::hex << c.lang << " " << (int)c.usVk;
        EXPECT_EQ(UsVkOfLayoutVk(c.lang, c.layoutVk), c.usVk) << std::hex << c.lang << " " << (int)c.layoutVk;
    }
    // Every layout's moves are a one-to-one map of the keys of a US keyboard, and the inverse
    // finds each key again; a key moved away with no other key taking its code has no position.
    for (uint16_t lang : {0x0407, 0x0C0A, 0x040C, 0x041F}) {
        std::set<uint8_t> given;
        for (int vk = 1; vk < 256; ++vk) {
            if (!UsVkToEvdevKeycode((uint8_t)vk)) continue;
            uint8_t layoutVk = LayoutVkOfUsVk(lang, (uint8_t)vk);
            EXPECT_TRUE(given.insert(layoutVk).second) << std::hex << lang << " " << vk;
            EXPECT_EQ(UsVkOfLayoutVk(lang, layoutVk), vk) << std::hex << lang << " " << vk;
        }
    }
    EXPECT_EQ(UsVkOfLayoutVk(0x040C, 0xBD), 0);
    EXPECT_EQ(UsVkOfLayoutVk(0x041F, 0xBB), 0);
    EXPECT_EQ(UsVkOfLayoutVk(0x0407, 0xBD), 0xBF);
}
