// The keyboard layout service: the language of the active layout and the character a key gives.
// The window layer tells it the live layout of the session (SelectXkbLayout, at start and whenever
// the X server's layout or group changes); tests install a fixed layout.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace sys {

// Windows-style language identifiers: the primary language sits in the low bits (0x07 German,
// 0x0A Spanish, 0x0C French, 0x1F Turkish, 0x09 English), the sub-language above it.
constexpr uint16_t LANG_ID_ENGLISH_US = 0x0409;

class KeyboardLayout {
public:
    virtual ~KeyboardLayout() = default;
    // The layout's language identifier.
    virtual uint16_t LanguageId() const = 0;
    // The character (UTF-8) that the key found at the position of the US virtual key usVk gives
    // without modifiers; a dead key gives its spacing mark; empty when the key gives no character.
    virtual std::string KeyText(uint8_t usVk) const = 0;
};

// The XKB rule names a keymap is built from. layout and variant may be comma-separated lists, one
// entry per group ("us,de" and ",nodeadkeys"), as the X server keeps them.
struct XkbRuleNames {
    std::string rules = "evdev";
    std::string model = "pc105";
    std::string layout;
    std::string variant;
    std::string options;
};

// The X server's _XKB_RULES_NAMES root property: rules, model, layout, variant and options as five
// NUL-separated strings (missing trailing ones are empty). false when the bytes are not such a
// property (no layout).
bool ParseXkbRulesNamesProperty(const std::string& bytes, XkbRuleNames* out);
// Entry group of a comma-separated list ("us,de", 1 -> "de"); the first entry when the list is
// shorter, as the server repeats the first group; blanks around an entry are removed.
std::string XkbGroupEntry(const std::string& list, int group);

// A layout built from xkbcommon's rules (layout and variant names such as "de", "fr", "us").
class XkbKeyboardLayout final : public KeyboardLayout {
public:
    // nullptr when xkbcommon cannot build the keymap. group is the active group: the key texts
    // are its characters and the language is that of its layout name.
    static std::unique_ptr<XkbKeyboardLayout> FromNames(const std::string& layout, const std::string& variant = "",
                                                        int group = 0);
    static std::unique_ptr<XkbKeyboardLayout> FromRules(const XkbRuleNames& names, int group);
    ~XkbKeyboardLayout() override;
    uint16_t LanguageId() const override { return langId_; }
    std::string KeyText(uint8_t usVk) const override;
    int Group() const { return group_; }

private:
    XkbKeyboardLayout() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    uint16_t langId_ = LANG_ID_ENGLISH_US;
    int group_ = 0;  // below the keymap's group count
};

// A layout given by a table: for tests and for the program's fixed fallback.
class FixedKeyboardLayout final : public KeyboardLayout {
public:
    FixedKeyboardLayout(uint16_t langId, std::map<uint8_t, std::string> texts)
        : langId_(langId), texts_(std::move(texts)) {}
    uint16_t LanguageId() const override { return langId_; }
    std::string KeyText(uint8_t usVk) const override;

private:
    uint16_t langId_;
    std::map<uint8_t, std::string> texts_;
};

// The language identifier of an XKB layout name ("de" -> 0x0407); English (US) for names it does
// not know.
uint16_t LanguageIdOfXkbLayout(const std::string& layout);

// The Linux input (evdev) key code of the key at the position of a US virtual key; 0 for none.
uint16_t UsVkToEvdevKeycode(uint8_t usVk);

// The virtual key that the key at the position of the US virtual key usVk gives under a layout of
// the language langId. German, Spanish, French and Turkish layouts move letter and punctuation
// keys the way the platform's layouts of those languages do; every other layout keeps the US
// position's key (as the platform keeps positional letter keys for Cyrillic or Greek layouts).
uint8_t LayoutVkOfUsVk(uint16_t langId, uint8_t usVk);
// The inverse: the US-position virtual key of the key that gives vk; vk when no key of the layout
// is moved to give it, 0 when the layout moved the key that gave vk on a US keyboard elsewhere and
// no key gives vk any more.
uint8_t UsVkOfLayoutVk(uint16_t langId, uint8_t vk);

// The layout in use. Until one is set, the layout named by $XKB_DEFAULT_LAYOUT (else "us") is
// built on first use; when xkbcommon cannot build it, a US layout without characters stands in.
std::shared_ptr<const KeyboardLayout> CurrentKeyboardLayout();
// Replaces the layout in use; nullptr returns to the default above.
void SetKeyboardLayout(std::shared_ptr<const KeyboardLayout> layout);
// Builds the XKB layout and makes it the one in use; false (nothing changes) when it cannot be built.
bool SelectXkbLayout(const std::string& layout, const std::string& variant = "", int group = 0);
bool SelectXkbLayout(const XkbRuleNames& names, int group);

// Installs a layout for the lifetime of a test scope and restores the previous one.
class ScopedKeyboardLayout {
public:
    explicit ScopedKeyboardLayout(std::shared_ptr<const KeyboardLayout> layout);
    ~ScopedKeyboardLayout();
    ScopedKeyboardLayout(const ScopedKeyboardLayout&) = delete;
    ScopedKeyboardLayout& operator=(const ScopedKeyboardLayout&) = delete;

private:
    std::shared_ptr<const KeyboardLayout> previous_;  // the layout set before (nullptr: the default)
};

}  // namespace sys
