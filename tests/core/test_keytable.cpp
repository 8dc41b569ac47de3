/*
 * Tests the key table helpers: conversions of virtual keys to HID usages and display names, the
 * text of a key's function, look-ups in a key table, and the remaps between keyboard layouts.
 * Names depend on two things outside the calls, the loaded UI texts and the current keyboard
 * layout, so the fixture sets both before each test. A ScopedKeyboardLayout inside a test takes
 * the place of the fixture's US layout while it lives. TearDown loads an empty text document, so
 * that later tests do not see these texts.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/devvar.h"
#include "core/keytable.h"
#include "core/macro.h"
#include "core/ui_text.h"
#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/sys/keyboard_layout.h"

namespace {

// Every text the key names use, each given the text "T:<key>" so that a test sees which was used.
const char* kTextKeys[] = {
    "tc_sf1",
    "tc_sf2",
    "tc_sf3",
    "tc_sf4",
    "tc_sf5",
    "tc_click",
    "tc_menu",
    "tc_middle",
    "tc_forward",
    "tc_back",
    "tc_scrollup",
    "tc_scrolldown",
    "tc_macro_msg20",
    "tc_macro_msg21",
    "tc_fn2",
    "tc_key_off",
    "tc_dbclick",
    "tc_ms3",
    "tc_rdbclick",
    "tc_tilt_l",
    "tc_tilt_r",
    "tc_kbmedia_msel",
    "tc_PL",
    "tc_stop",
    "tc_pre_media",
    "tc_next_media",
    "tc_vol_up",
    "tc_vol_dw",
    "tc_mute",
    "tc_kbmedia_cal",
    "tc_kbmedia_explore",
    "tc_kbmedia_main",
    "tc_briup",
    "tc_bridn",
    "tc_kbmedia_mail",
    "tc_kbmedia_favor",
    "tc_mac_def",
    "tc_cmd1",
    "tc_cmd2",
    "tc_cmd3",
    "tc_cmd4",
    "tc_cmd5",
    "tc_cmd6",
    "tc_cmd7",
    "tc_cmd8",
    "tc_cmd9",
    "tc_cmd10",
    "tc_cmd11",
    "tc_cmd12",
    "tc_cmd13",
    "tc_cmd14",
    "tc_cmd15",
    "tc_ms2",
    "tc_ms4",
    "tc_ms5",
    "tc_ms7",
    "tc_ms8",
    "tc_ms9",
};

std::string T(const char* key) { return std::string("T:") + key; }

// Packs the class into the top byte of dwFunID and the code below it: Key(1, 17) gives 0x01000011.
// The code has to stay within 24 bits, or it would change the class.
ST_KEYINFO Key(DWORD cls, DWORD code, DWORD macroId = 0, DWORD param = 0, BYTE matrix = 0) {
    ST_KEYINFO k{};
    k.dwFunID = cls << 24 | code;
    k.dwMacroID = macroId;
    k.dwParam = param;
    k.nMatrix = matrix;
    return k;
}
// A class-2 assignment: modifiers, key, second key.
ST_KEYINFO KbKey(BYTE mod, BYTE vk, BYTE vk2 = 0, BYTE matrix = 0) {
    // The three values go into the low bytes of dwMacroID, modifiers lowest: modifier bits 1 with
    // keys 0x41 and 0x42 give 0x00424101.
    return Key(2, 0, (DWORD)mod | (DWORD)vk << 8 | (DWORD)vk2 << 16, 0, matrix);
}

// Builds a layout with a fixed language and fixed key texts, so that results do not depend on the
// keyboard of the machine that runs the tests.
std::shared_ptr<sys::FixedKeyboardLayout> Layout(uint16_t lang, std::map<uint8_t, std::string> texts = {}) {
    return std::make_shared<sys::FixedKeyboardLayout>(lang, std::move(texts));
}

class KeyTable : public ::testing::Test {
protected:
    void SetUp() override {
        std::string xml = "<root><config>";
        // Each name becomes an element such as <tc_stop>T:tc_stop</tc_stop>, so a wrong text in a
        // result shows which name was looked up.
        for (const char* k : kTextKeys) xml += std::string("<") + k + ">T:" + k + "</" + k + ">";
        xml += "</config></root>";
        // load_ui_texts takes its texts from the document, so the document has to be set first. If
        // it cannot be set, the fatal assertion in SetUp keeps the test body from running.
        ASSERT_TRUE(ui_text_document().SetDoc(xml));
        load_ui_texts();
    }
    void TearDown() override {
        ui_text_document().SetDoc("<root><config/></root>");
        load_ui_texts();
    }
    // The US layout of the tests: the punctuation keys and the international key 0xC2.
    sys::ScopedKeyboardLayout us_{Layout(0x0409, {{0xBA, ";"}, {0xDE, "'"}, {0xBF, "/"}, {0xC0, "`"}, {0xDC, "\\"}})};
};

}  // namespace

TEST_F(KeyTable, HidUsageTable) {
    // The table has one entry more than HID_VK_PAIRS counts: a pair of zeros that closes it.
    EXPECT_EQ(g_HidVkTable[HID_VK_PAIRS].usage, 0);
    EXPECT_EQ(g_HidVkTable[HID_VK_PAIRS].vk, 0);
    std::set<int> usages, vks;
    for (int i = 0; i < HID_VK_PAIRS; ++i) {
        // insert reports false for a value already present, so a repeated usage or virtual key
        // fails here. Unique virtual keys are also what lets the look-up below give back the very
        // entry it started from.
        EXPECT_TRUE(usages.insert(g_HidVkTable[i].usage).second) << i;
        EXPECT_TRUE(vks.insert(g_HidVkTable[i].vk).second) << i;
        EXPECT_NE(g_HidVkTable[i].vk, 0) << i;
        EXPECT_EQ(vk_to_hid_usage(g_HidVkTable[i].vk), g_HidVkTable[i].usage);
    }
    struct {
        BYTE vk, usage;
    } cases[] = {{0x0D, 0x28}, {0xFD, 0x58}, {0xE2, 0x64}, {0x0F, 0},    {0, 0},   {0x41, 0x04},
                 {0x5C, 0xE7}, {0xC1, 0x87}, {0xEB, 0x8B}, {0x7C, 0x68}, {0xFF, 0}};
    // Virtual keys with no pair in the table, here 0x0F, 0 and 0xFF, give usage 0.
    for (auto c : cases) EXPECT_EQ(vk_to_hid_usage(c.vk), c.usage) << (int)c.vk;
}

TEST_F(KeyTable, KeyNames) {
    // Several codes may share a name, as 0xFD, 13 and 43 do with Enter. Codes from 240 up to 251
    // include mouse, macro and Fn functions with names from the UI texts, and a code without a
    // name, or one above 255 such as 300, gives an empty string.
    struct {
        unsigned code;
        std::string name;
    } cases[] = {
        {0xFD, "Enter"},
        {13, "Enter"},
        {43, "Enter"},
        {0xC1, "k56"},
        {0x40, "Space"},
        {3, T("tc_sf3")},
        {1, T("tc_sf1")},
        {5, T("tc_sf5")},
        {240, T("tc_click")},
        {244, T("tc_back")},
        {246, T("tc_scrolldown")},
        {248, T("tc_macro_msg20")},
        {249, T("tc_macro_msg21")},
        {250, "FN"},
        {251, T("tc_fn2")},
        {108, "\\"},
        {0x41, "A"},
        {0x5A, "Z"},
        {0x30, "0"},
        {112, "F1"},
        {124, "F13"},
        {96, "Num0"},
        {106, "Num *"},
        {111, "Num /"},
        {160, "L_Shift"},
        {165, "R_Alt"},
        {91, "L_Win"},
        {226, "k45"},
        {196, "k151"},
        // Named by the layout's character.
        {0xBA, ";"},
        {0xDE, "'"},
        {0xC2, ""},
        {247, ""},
        {252, ""},
        {0, ""},
        {6, ""},
        {300, ""},
        {125, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(vk_to_key_name(c.code), c.name) << c.code;

    // With a German layout the layout's key 0xC0 sits at the US 0xBA position and gives its letter.
    sys::ScopedKeyboardLayout de(Layout(0x0407, {{0xBA, "ö"}, {0xDB, "ü"}, {0xC0, "^"}}));
    // The virtual key first goes through the German-to-US remap and the layout is then asked for
    // the result: 0xC0 becomes 0xBA, which has "ö". In the same way 0xBA becomes 0xDB, "ü", and
    // 0xDC becomes 0xC0, "^".
    EXPECT_EQ(vk_to_key_name(0xC0), "ö");
    EXPECT_EQ(vk_to_key_name(0xBA), "ü");
    EXPECT_EQ(vk_to_key_name(0xDC), "^");
    EXPECT_EQ(vk_to_key_name(0x59), "Y");  // letters keep their own names
}

TEST_F(KeyTable, KeyNamesFromTheXkbLayout) {
    // A null layout sets the fixture's fixed US layout aside, so that the one chosen with
    // SelectXkbLayout is used until the end of the test.
    sys::ScopedKeyboardLayout scope(nullptr);
    ASSERT_TRUE(sys::SelectXkbLayout("de"));
    EXPECT_EQ(vk_to_key_name(0xC0), "ö");
    EXPECT_EQ(vk_to_key_name(0xDC), "^");  // a dead key gives its mark
    ASSERT_TRUE(sys::SelectXkbLayout("fr"));
    EXPECT_EQ(vk_to_key_name(0xBA), "$");  // French VK_OEM_1 is the key right of P
    EXPECT_EQ(vk_to_key_name(0xDF), "!");
}

TEST_F(KeyTable, KeyComboText) {
    // Modifiers come in the fixed order Ctrl, Alt, Shift, Win, whatever their bits, and left and
    // right are not told apart, so both Ctrl bits together give one "Ctrl". A key of 0 is left out
    // along with its " + ".
    struct {
        BYTE mod, vk1, vk2;
        const char* text;
    } cases[] = {
        {0, 0, 0, ""},
        {MOD_LCTRL, 0, 0, "Ctrl"},
        {MOD_RCTRL | MOD_LCTRL, 0x41, 0, "Ctrl + A"},
        {MOD_LSHIFT | MOD_RALT | MOD_LCTRL | MOD_RWIN, 0x41, 0x42, "Ctrl + Alt + Shift + Win + A + B"},
        {MOD_RSHIFT, 0x70, 0, "Shift + F1"},
        {0, 0x41, 0x0D, "A + Enter"},
        {0, 0, 0x42, "B"},
        {MOD_LWIN, 0xBA, 0, "Win + ;"},
    };
    for (auto c : cases) EXPECT_EQ(key_combo_to_text(c.mod, c.vk1, c.vk2), c.text) << c.text;
}

TEST_F(KeyTable, FunctionTexts) {
    base::ScopedVirtualClock clock;
    // The class 5 cases take their text from the macro tree, so the tree and a macro must exist
    // before the table below copies m.dwID. An id that is not in the tree, 0x4242, gives an empty
    // text.
    ASSERT_TRUE(create_macro_root());
    ST_MACRO m;
    ASSERT_TRUE(new_macro_data("Reload", &m));
    ASSERT_NE(add_macro_data(MACRO_ROOT_ID, &m), nullptr);

    struct Case {
        ST_KEYINFO k;
        std::string text;
    } cases[] = {
        {ST_KEYINFO{}, T("tc_key_off")},
        // Class 1, mouse functions; an unlisted code falls to the general codes.
        {Key(1, 17), T("tc_click")},
        {Key(1, 18), T("tc_middle")},
        {Key(1, 19), T("tc_menu")},
        {Key(1, 23), T("tc_ms3")},
        {Key(1, 28), T("tc_tilt_r")},
        {Key(1, 168), "DPI +"},
        {Key(1, 29), ""},
        // Class 2, keys.
        {KbKey(0, 250), "FN"},
        {KbKey(0, 251), T("tc_fn2")},
        {KbKey(MOD_LCTRL, 250), "Ctrl + FN"},
        {KbKey(MOD_LCTRL, 251), "Ctrl + " + T("tc_fn2")},
        {KbKey(0, 137), T("tc_PL")},
        {KbKey(MOD_LSHIFT, 143), T("tc_mute")},
        {KbKey(0, 155), T("tc_kbmedia_main")},
        {KbKey(MOD_LALT, 0x41, 0x42), "Alt + A + B"},
        {KbKey(0, 0x0D), "Enter"},
        // Classes 3 and 4, media.
        {Key(3, 33), T("tc_kbmedia_msel")},
        {Key(4, 42), T("tc_bridn")},
        {Key(3, 57), T("tc_kbmedia_favor")},
        {Key(4, 51), ""},
        {Key(3, 162), T("tc_key_off")},
        // Class 5, macros.
        {Key(5, 0, m.dwID), T("tc_mac_def") + " - Reload"},
        {Key(5, 0, 0x4242), ""},
        // Class 6, device commands.
        {Key(6, 67), T("tc_cmd8")},
        {Key(6, 81), T("tc_cmd1")},
        {Key(6, 101), T("tc_cmd15")},
        {Key(6, 102), "BT0"},
        {Key(6, 105), "2.4G"},
        {Key(6, 106), "USB"},
        {Key(6, 170), T("tc_ms8")},
        {Key(6, 66), ""},
        // General codes, in any class.
        {Key(8, 162), T("tc_key_off")},
        {Key(9, 167), T("tc_ms4")},
        {Key(8, 169), "DPI -"},
        {Key(11, 171), T("tc_ms7")},
        {Key(8, 174), T("tc_ms5")},
        {Key(8, 175), ""},
        {Key(8, 164, 0, 240u << 16), T("tc_ms9") + " - " + T("tc_click")},
        {Key(8, 164, 0, 244u << 16 | 0xFF00FFFF), T("tc_ms9") + " - " + T("tc_back")},
        {Key(8, 164, 0, 0x41u << 16), T("tc_ms9") + " - A"},
        {Key(8, 166, 0, 2), ""},  // no sensor table: empty
    };
    // For code 164 only bits 16 to 23 of the parameter count: 240 there gives the click text, and
    // 244 gives the back text even with the other bits set. Code 168 under class 1 shows a mouse
    // code falling through to the general codes.
    for (const Case& c : cases) EXPECT_EQ(fun_to_text(c.k), c.text) << std::hex << c.k.dwFunID;
    // The macro tree is shared state outside the fixture, so the test frees what it created.
    free_macro_tree();
}

TEST_F(KeyTable, DpiLevelTextReadsTheSensorTableWithinBounds) {
    ST_SENSORCFG sensor{};
    // Step i holds 100 x (i + 1), so each step has its own value and a look-up that is off by one
    // shows up as a wrong number.
    for (int i = 0; i < SENSOR_MAX_STEPS; ++i) sensor.wDpi[i] = (WORD)(100 * (i + 1));
    // Word index parameter + 45 is step parameter - 1 of the DPI list.
    EXPECT_EQ(fun_to_text(Key(1, 166, 0, 1), &sensor), T("tc_ms2") + " - 100");
    EXPECT_EQ(fun_to_text(Key(1, 166, 0, 8), &sensor), T("tc_ms2") + " - 800");
    EXPECT_EQ(fun_to_text(Key(1, 166, 0, 520), &sensor), T("tc_ms2") + " - 52000");
    // The table is read as 16-bit words. The last valid parameter is words - 46, since 45 is added
    // to reach the last word, words - 1; one more is already past the end and gives an empty text.
    size_t words = sizeof(ST_SENSORCFG) / 2;
    EXPECT_NE(fun_to_text(Key(1, 166, 0, (DWORD)(words - 46)), &sensor), "");
    EXPECT_EQ(fun_to_text(Key(1, 166, 0, (DWORD)(words - 45)), &sensor), "");
    // Added in 32 bits, 0xFFFFFFFF + 45 would wrap round to 44, an index inside the table, and a
    // wrong value would be shown.
    EXPECT_EQ(fun_to_text(Key(1, 166, 0, 0xFFFFFFFF), &sensor), "");  // no 32-bit wrap
    WORD values[50] = {};
    values[47] = 1600;
    // Parameter 2 reads word 2 + 45 = 47, the one set above. Parameter 5 below would read word 50,
    // just past the 50 words passed in.
    EXPECT_EQ(fun_to_text(Key(1, 166, 0, 2), values, 50), T("tc_ms2") + " - 1600");
    EXPECT_EQ(fun_to_text(Key(1, 166, 0, 5), values, 50), "");
}

TEST_F(KeyTable, KeyinfoToVk) {
    // A modifier bit wins over the key code: right Alt with 0x41 gives 0xA5. Among several
    // modifiers Ctrl comes before Shift and Win, and Shift before Alt. Only class 2 is looked at,
    // so Key(1, 17, 0x4100) gives 0 although its second byte holds 0x41.
    struct {
        ST_KEYINFO k;
        BYTE vk;
    } cases[] = {
        {KbKey(0, 0x41), 0x41},
        {KbKey(0, 0), 0},
        {KbKey(0x12, 0x41), 0xA3},  // left Shift and right Ctrl: right Ctrl comes first
        {KbKey(MOD_LCTRL | MOD_RWIN, 0), 0xA2},
        {KbKey(MOD_RSHIFT | MOD_LALT, 0), 0xA1},
        {KbKey(MOD_RALT, 0x41), 0xA5},
        {KbKey(MOD_LWIN, 0), 0x5B},
        {KbKey(MOD_RWIN, 0), 0x5C},
        {Key(1, 17, 0x4100), 0},
        {Key(3, 33), 0},
    };
    for (auto c : cases) EXPECT_EQ(keyinfo_to_vk(c.k), c.vk) << std::hex << c.k.dwMacroID;
}

TEST_F(KeyTable, KeyTableFind) {
    ST_KEYINFO table[144] = {};
    table[0] = KbKey(0, 0x1B, 0, 9);
    table[1] = KbKey(MOD_LSHIFT, 0, 0, 21);
    table[2] = KbKey(MOD_LCTRL, 0, 0, 20);
    table[3] = KbKey(0, 0x10, 0, 11);  // Shift is found by the modifier bit first
    table[4] = KbKey(MOD_RSHIFT | MOD_RCTRL, 0, 0, 22);
    table[5] = KbKey(0, 0x41, 0, 200);
    table[6] = KbKey(MOD_RWIN, 0, 0, 23);
    table[8] = KbKey(0, 0x42, 0, 30);  // after the end of the table (entry 7 is empty)
    // result is the matrix index stored in the entry, and index is the entry's place in the table.
    // A general code such as 0x10 matches the modifier of either side, while 0xA0 and 0xA1 each
    // match their own side. Matrix index 200 must come back as 200 and not as a negative number.
    struct {
        BYTE vk;
        int result, index;
    } cases[] = {
        {0x1B, 9, 0},   {0x10, 21, 1}, {0xA0, 21, 1},  {0x11, 20, 2},  {0xA2, 20, 2},  {0xA1, 22, 4}, {0xA3, 22, 4},
        {0x41, 200, 5}, {0x5C, 23, 6}, {0x5B, -1, -1}, {0x12, -1, -1}, {0x42, -1, -1}, {0, -1, -1},
    };
    for (auto c : cases) {
        // The start value -7 is neither a valid place nor the -1 of a miss, so it shows whether
        // key_table_find wrote to the pointer. key_table_index, in contrast, returns -1 for a
        // miss.
        int index = -7;
        EXPECT_EQ(key_table_find(table, c.vk, &index), c.result) << (int)c.vk;
        EXPECT_EQ(index, c.result >= 0 ? c.index : -7) << (int)c.vk;  // untouched when not found
        EXPECT_EQ(key_table_index(table, c.vk), c.index) << (int)c.vk;
    }
    // A caller that needs only the matrix index may pass null for the place.
    EXPECT_EQ(key_table_find(table, 0x41, nullptr), 200);
    // A full table without an empty entry ends after 144 entries.
    ST_KEYINFO full[144];
    for (int i = 0; i < 144; ++i) full[i] = KbKey(0, 0x30, 0, (BYTE)i);
    // The wanted key sits in the last entry, so a search that stops one early would miss it.
    // Looking for 0x32, which is absent, makes the search run to its limit with no empty entry to
    // end it.
    full[143] = KbKey(0, 0x31, 0, 77);
    EXPECT_EQ(key_table_find(full, 0x31, nullptr), 77);
    EXPECT_EQ(key_table_find(full, 0x32, nullptr), -1);
}

TEST_F(KeyTable, FixedRemapsExactly) {
    using Fn = BYTE (*)(BYTE);
    // pairs lists what a remap does; a virtual key that is not listed must come back unchanged.
    // Pairs such as 188 to 188 say the same as leaving the key out.
    struct Table {
        const char* name;
        Fn fn;
        std::map<int, int> pairs;
    } tables[] = {
        {"us_to_de",
         vk_us_to_de,
         {{89, 90},
          {90, 89},
          {186, 192},
          {187, 221},
          {188, 188},
          {189, 219},
          {190, 190},
          {191, 189},
          {192, 220},
          {219, 186},
          {220, 191},
          {221, 187},
          {222, 222}}},
        {"de_to_us",
         vk_de_to_us,
         {{89, 90},
          {90, 89},
          {186, 219},
          {187, 221},
          {188, 188},
          {189, 191},
          {190, 190},
          {191, 220},
          {192, 186},
          {219, 189},
          {220, 192},
          {221, 187},
          {222, 222}}},
        {"us_to_es",
         vk_us_to_es,
         {{186, 192},
          {187, 221},
          {188, 188},
          {189, 219},
          {190, 190},
          {191, 189},
          {192, 220},
          {219, 186},
          {220, 191},
          {221, 187},
          {222, 222}}},
        {"es_to_us",
         vk_es_to_us,
         {{186, 219},
          {187, 221},
          {188, 188},
          {189, 191},
          {190, 190},
          {191, 220},
          {192, 186},
          {219, 189},
          {220, 192},
          {221, 187},
          {222, 222}}},
        {"us_to_fr",
         vk_us_to_fr,
         {{65, 81},
          {77, 188},
          {81, 65},
          {87, 90},
          {90, 87},
          {186, 77},
          {187, 187},
          {188, 190},
          {189, 219},
          {190, 191},
          {191, 223},
          {192, 222},
          {219, 221},
          {221, 186},
          {222, 192}}},
        {"fr_to_us",
         vk_fr_to_us,
         {{65, 81},
          {77, 186},
          {81, 65},
          {87, 90},
          {90, 87},
          {186, 221},
          {187, 187},
          {188, 77},
          {190, 188},
          {191, 190},
          {192, 222},
          {219, 189},
          {221, 219},
          {222, 192},
          {223, 191}}},
        {"us_to_tr", vk_us_to_tr, {{187, 189}, {188, 191}, {189, 223}, {190, 220}, {191, 190}, {220, 188}}},
        {"tr_to_us", vk_tr_to_us, {{188, 220}, {189, 187}, {190, 191}, {191, 188}, {220, 190}, {223, 189}}},
    };
    for (const Table& t : tables) {
        // The counter is an int because a BYTE would wrap from 255 to 0 and the loop would not
        // end.
        for (int vk = 0; vk < 256; ++vk) {
            auto it = t.pairs.find(vk);
            EXPECT_EQ(t.fn((BYTE)vk), it == t.pairs.end() ? vk : it->second) << t.name << " " << vk;
        }
    }
    // The pairs are not all inverse: 223 reaches a US key in French and Turkish and does not come back.
    EXPECT_EQ(vk_us_to_fr(vk_fr_to_us(223)), 223);
    // No US key 223 is listed for French, so the first remap leaves it as it is, and the way back
    // then turns 223 into 191.
    EXPECT_EQ(vk_fr_to_us(vk_us_to_fr(223)), 191);
    // Turkish behaves alike: 223 passes unchanged on the way out and returns as 189.
    EXPECT_EQ(vk_tr_to_us(vk_us_to_tr(223)), 189);
    // A pair that does come back: 219 goes to 186 in German, and 186 returns to 219.
    EXPECT_EQ(vk_de_to_us(vk_us_to_de(219)), 219);
}

TEST_F(KeyTable, LayoutRemapFollowsTheLayoutLanguage) {
    // The low ten bits of a language id name the primary language, so 0x0407 and 0x0807 are both
    // German (0x07) and use the same remap, whatever the region. A language without a remap of its
    // own gives each key back unchanged.
    struct {
        uint16_t lang;
        BYTE vk, toUs, toLayout;
    } cases[] = {
        {0x0407, 89, 90, 90},    {0x0407, 192, 186, 220}, {0x0807, 89, 90, 90},     // German, Swiss German
        {0x0C0A, 186, 219, 192}, {0x040C, 65, 81, 81},    {0x040C, 223, 191, 223},  // Spanish, French
        {0x041F, 220, 190, 188}, {0x0409, 89, 89, 89},    {0x0409, 192, 192, 192},  // Turkish, US
        {0x0410, 89, 89, 89},                                                       // Italian: unchanged
    };
    for (auto c : cases) {
        sys::ScopedKeyboardLayout l(Layout(c.lang));
        EXPECT_EQ(vk_layout_to_us(c.vk), c.toUs) << std::hex << c.lang << " " << std::dec << (int)c.vk;
        EXPECT_EQ(vk_us_to_layout(c.vk), c.toLayout) << std::hex << c.lang << " " << std::dec << (int)c.vk;
    }
    sys::ScopedKeyboardLayout none(nullptr);
    ASSERT_TRUE(sys::SelectXkbLayout("de"));
    EXPECT_EQ(vk_layout_to_us(89), 90);
    EXPECT_EQ(vk_us_to_layout(192), 220);
    ASSERT_TRUE(sys::SelectXkbLayout("us"));
    // After the change from "de" to "us" the same call gives 89 instead of 90, so the remap has to
    // follow the layout in force at the time of the call and not the one first seen.
    EXPECT_EQ(vk_layout_to_us(89), 89);
    EXPECT_EQ(vk_us_to_layout(192), 192);
}
