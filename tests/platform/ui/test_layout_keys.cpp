// The window layer's virtual keys under fixed keyboard layouts: a physical key gives the layout's
// virtual key, the key tables' remap takes it back to the US position, its name is what the layout
// prints on it, and a virtual key injected by code reaches the same physical key.
#include <gtest/gtest.h>

#include "core/keytable.h"
#include "platform/sys/keyboard_layout.h"
#include "platform/ui/automation.h"
#include "platform/ui/input.h"
#include "ui_test_util.h"

using namespace uitest;

namespace {

struct LayoutKeyCase {
    const char* layout;
    int evdev;  // the physical key (its position on a US keyboard)
    BYTE vk;    // the virtual key the window layer reports
    BYTE usVk;  // vk_layout_to_us of it: the key at that US position
    const char* name;
};

const LayoutKeyCase kLayoutKeys[] = {
    {"us", 21, 'Y', 'Y', "Y"},
    {"us", 44, 'Z', 'Z', "Z"},
    {"us", 39, VK_OEM_1, VK_OEM_1, ";"},
    {"us", 12, VK_OEM_MINUS, VK_OEM_MINUS, "-"},
    // QWERTZ: the key at the US Y position is Z, the one at the US Z position is Y.
    {"de", 21, 'Z', 'Y', "Z"},
    {"de", 44, 'Y', 'Z', "Y"},
    {"de", 39, VK_OEM_3, VK_OEM_1, "ö"},
    {"de", 26, VK_OEM_1, VK_OEM_4, "ü"},
    {"de", 12, VK_OEM_4, VK_OEM_MINUS, "ß"},
    {"de", 41, VK_OEM_5, VK_OEM_3, "^"},
    {"de", 30, 'A', 'A', "A"},
    // AZERTY: A and Q, W and Z swap; M sits right of L; the US M position gives the comma.
    {"fr", 16, 'A', 'Q', "A"},
    {"fr", 30, 'Q', 'A', "Q"},
    {"fr", 17, 'Z', 'W', "Z"},
    {"fr", 44, 'W', 'Z', "W"},
    {"fr", 39, 'M', VK_OEM_1, "M"},
    {"fr", 50, VK_OEM_COMMA, 'M', ","},
    {"fr", 53, 0xDF, VK_OEM_2, "!"},
    {"fr", 2, '1', '1', "1"},
    // A layout the remaps do not cover keeps the positional keys.
    {"ru", 21, 'Y', 'Y', "Y"},
    {"ru", 39, VK_OEM_1, VK_OEM_1, "ж"},
};

TEST(LayoutKeys, PhysicalKeyGivesTheLayoutsVirtualKeyAndTheRemapFindsItsUsPosition) {
    for (const LayoutKeyCase& c : kLayoutKeys) {
        std::shared_ptr<const sys::KeyboardLayout> l = sys::XkbKeyboardLayout::FromNames(c.layout);
        ASSERT_TRUE(l) << c.layout;
        sys::ScopedKeyboardLayout scope(l);
        SCOPED_TRACE(std::string(c.layout) + " evdev " + std::to_string(c.evdev));
        ui::KeyInfo k;
        ASSERT_TRUE(ui::EvdevToKey(c.evdev, true, &k));
        EXPECT_EQ(k.vk, c.vk);
        EXPECT_EQ(k.sidedVk, c.vk);
        EXPECT_EQ(k.scan, (BYTE)c.evdev);  // the scan code stays the key's position
        EXPECT_EQ(vk_layout_to_us(k.vk), c.usVk);
        EXPECT_EQ(vk_us_to_layout(c.usVk), c.vk);
        EXPECT_EQ(vk_to_key_name(k.vk), c.name);
        // Injection by virtual key (the automation channel's key command) finds the same key.
        EXPECT_EQ(ui::VkToEvdev(c.vk), c.evdev);
    }
}

TEST(LayoutKeys, EveryUsPositionRoundTripsAndMovedAwayKeysHaveNoKey) {
    std::shared_ptr<const sys::KeyboardLayout> usLayout = sys::XkbKeyboardLayout::FromNames("us");
    ASSERT_TRUE(usLayout);
    for (const char* name : {"us", "de", "es", "fr", "tr", "it"}) {
        std::shared_ptr<const sys::KeyboardLayout> l = sys::XkbKeyboardLayout::FromNames(name);
        ASSERT_TRUE(l) << name;
        sys::ScopedKeyboardLayout scope(l);
        for (int code = 1; code < 256; ++code) {
            ui::KeyInfo k;
            if (!ui::EvdevToKey(code, true, &k) || k.vk != k.sidedVk) continue;
            ui::KeyInfo us;
            {
                sys::ScopedKeyboardLayout usScope(usLayout);
                ASSERT_TRUE(ui::EvdevToKey(code, true, &us));
            }
            // The key tables' remap and the window layer agree on every key.
            EXPECT_EQ(vk_layout_to_us(k.vk), us.vk) << name << " evdev " << code;
            // The keypad's keys and keypad Enter share their virtual keys with the main block.
            bool keypad = code == 96 || (code >= 71 && code <= 83);
            if (!keypad) {
                EXPECT_EQ(ui::VkToEvdev(k.vk), code) << name << " evdev " << code;
            }
        }
    }
    // The French and Turkish layouts give no key VK_OEM_MINUS or VK_OEM_PLUS.
    sys::ScopedKeyboardLayout fr(sys::XkbKeyboardLayout::FromNames("fr"));
    EXPECT_EQ(ui::VkToEvdev(VK_OEM_MINUS), -1);
    sys::ScopedKeyboardLayout tr(sys::XkbKeyboardLayout::FromNames("tr"));
    EXPECT_EQ(ui::VkToEvdev(VK_OEM_PLUS), -1);
    EXPECT_EQ(ui::VkToEvdev(VK_OEM_MINUS), 13);
}

class LayoutKeysLive : public HeadlessTest {};

TEST_F(LayoutKeysLive, KeyMessagesAndTheAutomationKeyCommandFollowTheLayout) {
    sys::ScopedKeyboardLayout de(sys::XkbKeyboardLayout::FromNames("de"));
    LogWnd w;
    w.watch = {WM_KEYDOWN, WM_KEYUP};
    ASSERT_TRUE(w.CreateEx(0, "keys", WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100}, nullptr, 0));
    SetFocus(w.m_hWnd);
    ui::InjectKeyEvdev(21, true);  // the German Z key
    ui::InjectKeyEvdev(21, false);
    Pump();
    ASSERT_EQ(w.log.size(), 2u);
    EXPECT_EQ(w.log[0].wParam, (WPARAM)'Z');
    EXPECT_EQ((w.log[0].lParam >> 16) & 0xFF, 21);
    EXPECT_EQ(GetKeyState('Z') & 0x8000, 0);
    w.log.clear();
    // 'Y' by code presses the key at the US Z position, and the message names it 'Y' again.
    ASSERT_TRUE(ui::InjectKeyVk('Y', true));
    Pump();
    ASSERT_EQ(w.log.size(), 1u);
    EXPECT_EQ(w.log[0].wParam, (WPARAM)'Y');
    EXPECT_EQ((w.log[0].lParam >> 16) & 0xFF, 44);
    EXPECT_NE(GetKeyState('Y') & 0x8000, 0);
    ui::InjectKeyVk('Y', false);
    Pump();
    w.DestroyWindow();
}

}  // namespace
