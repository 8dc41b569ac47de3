// The keyboard layout service: the language of the active layout and the character a key gives.
// The window layer tells it the live layout (SelectXkbLayout); tests install a fixed layout.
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

// A layout built from xkbcommon's rules (layout and variant names such as "de", "fr", "us").
class XkbKeyboardLayout final : public KeyboardLayout {
public:
    // nullptr when xkbcommon cannot build the keymap.
    static std::unique_ptr<XkbKeyboardLayout> FromNames(const std::string& layout, const std::string& variant = "");
    ~XkbKeyboardLayout() override;
    uint16_t LanguageId() const override { return langId_; }
    std::string KeyText(uint8_t usVk) const override;

private:
    XkbKeyboardLayout() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    uint16_t langId_ = LANG_ID_ENGLISH_US;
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

// The layout in use. Until one is set, the layout named by $XKB_DEFAULT_LAYOUT (else "us") is
// built on first use; when xkbcommon cannot build it, a US layout without characters stands in.
std::shared_ptr<const KeyboardLayout> CurrentKeyboardLayout();
// Replaces the layout in use; nullptr returns to the default above.
void SetKeyboardLayout(std::shared_ptr<const KeyboardLayout> layout);
// Builds the XKB layout and makes it the one in use; false (nothing changes) when it cannot be built.
bool SelectXkbLayout(const std::string& layout, const std::string& variant = "");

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
