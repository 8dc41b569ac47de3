/*
 * Translates key codes between HID usages, virtual keys and four national layouts, and turns
 * stored key assignments into text for display. fun_to_text takes the class from the top byte of
 * dwFunID, asks that class's code table first and falls back to GeneralText; keyboard keys go
 * through key_combo_to_text to vk_to_key_name. Keys without a fixed name are moved back to their
 * US position and named by the current layout service. The tables are constant and no state is
 * kept between calls, so a result depends only on the arguments, the UI texts, the macro data and
 * the current layout.
 */
#include "core/keytable.h"

#include "core/devvar.h"
#include "core/macro.h"
#include "core/ui_text.h"
#include "platform/base/text.h"
#include "platform/sys/keyboard_layout.h"

// The {0, 0} pair at the end is the extra entry in the array size, so HID_VK_PAIRS must grow with
// each pair added. Modifiers are listed only by their sided virtual keys: 0xA0 gives usage 0xE1,
// while the unsided 0x10 has no pair.
const ST_HIDVK g_HidVkTable[HID_VK_PAIRS + 1] = {
    {0x64, 0xE2}, {0x29, 0x1B}, {0x3A, 0x70}, {0x3B, 0x71}, {0x3C, 0x72}, {0x3D, 0x73}, {0x3E, 0x74}, {0x3F, 0x75},
    {0x40, 0x76}, {0x41, 0x77}, {0x42, 0x78}, {0x43, 0x79}, {0x44, 0x7A}, {0x45, 0x7B}, {0x68, 0x7C}, {0x04, 0x41},
    {0x05, 0x42}, {0x06, 0x43}, {0x07, 0x44}, {0x08, 0x45}, {0x09, 0x46}, {0x0A, 0x47}, {0x0B, 0x48}, {0x0C, 0x49},
    {0x0D, 0x4A}, {0x0E, 0x4B}, {0x0F, 0x4C}, {0x10, 0x4D}, {0x11, 0x4E}, {0x12, 0x4F}, {0x13, 0x50}, {0x14, 0x51},
    {0x15, 0x52}, {0x16, 0x53}, {0x17, 0x54}, {0x18, 0x55}, {0x19, 0x56}, {0x1A, 0x57}, {0x1B, 0x58}, {0x1C, 0x59},
    {0x1D, 0x5A}, {0x1E, 0x31}, {0x1F, 0x32}, {0x20, 0x33}, {0x21, 0x34}, {0x22, 0x35}, {0x23, 0x36}, {0x24, 0x37},
    {0x25, 0x38}, {0x26, 0x39}, {0x27, 0x30}, {0x2B, 0x09}, {0x39, 0x14}, {0x28, 0x0D}, {0x2A, 0x08}, {0x2C, 0x20},
    {0x2F, 0xDB}, {0x30, 0xDD}, {0x31, 0xDC}, {0x33, 0xBA}, {0x34, 0xDE}, {0x36, 0xBC}, {0x37, 0xBE}, {0x38, 0xBF},
    {0x35, 0xC0}, {0x2E, 0xBB}, {0x2D, 0xBD}, {0x46, 0x2C}, {0x47, 0x91}, {0x48, 0x13}, {0x49, 0x2D}, {0x4A, 0x24},
    {0x4B, 0x21}, {0x4C, 0x2E}, {0x4D, 0x23}, {0x4E, 0x22}, {0x52, 0x26}, {0x51, 0x28}, {0x50, 0x25}, {0x4F, 0x27},
    {0x59, 0x61}, {0x5A, 0x62}, {0x5B, 0x63}, {0x5C, 0x64}, {0x5D, 0x65}, {0x5E, 0x66}, {0x5F, 0x67}, {0x60, 0x68},
    {0x61, 0x69}, {0x62, 0x60}, {0x57, 0x6B}, {0x56, 0x6D}, {0x55, 0x6A}, {0x54, 0x6F}, {0x53, 0x90}, {0x58, 0xFD},
    {0x63, 0x6E}, {0xE0, 0xA2}, {0xE1, 0xA0}, {0xE2, 0xA4}, {0xE3, 0x5B}, {0xE4, 0xA3}, {0xE5, 0xA1}, {0xE6, 0xA5},
    {0xE7, 0x5C}, {0x65, 0x5D}, {0x85, 0xC2}, {0x87, 0xC1}, {0x89, 0xC3}, {0x32, 0xD8}, {0x8A, 0xDA}, {0x88, 0xD7},
    {0x8B, 0xEB}, {0x90, 0xC4}, {0x91, 0xC5}, {0x00, 0x00},
};

namespace {

std::string Text(const char* key) { return get_ui_text(key); }

// A name is either a plain text or the key of a UI text.
struct Name {
    // Null for a code that has no name of its own, which is the state every entry starts in.
    const char* text;
    // True when text has to go through get_ui_text; false when it is shown as it stands, such as
    // "Esc".
    bool isUiText;
};

// Own names of codes 8 to 253; a null text means the code is named by its character.
struct NameTable {
    Name names[256] = {};
    // Meant for the constructor only: kNames is constexpr, so a code outside 0 to 255 stops the
    // build instead of writing past the array.
    constexpr void Set(int code, const char* text, bool ui = false) { names[code] = {text, ui}; }
    constexpr NameTable() {
        Set(8, "Back"), Set(9, "Tab"), Set(12, "Clr"), Set(13, "Enter"), Set(16, "Shift"), Set(17, "Ctrl");
        Set(18, "Alt"), Set(19, "Pause"), Set(20, "CapsLk"), Set(27, "Esc"), Set(32, "Space"), Set(33, "PgUp");
        Set(34, "PgDn"), Set(35, "End"), Set(36, "Home"), Set(37, "Left"), Set(38, "Up"), Set(39, "Right");
        Set(40, "Down"), Set(41, "Select"), Set(42, "Print"), Set(43, "Enter"), Set(44, "Print"), Set(45, "Ins");
        Set(46, "Del"), Set(47, "Help");
        constexpr const char* digits[10] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
        for (int i = 0; i < 10; ++i) Set(48 + i, digits[i]);
        Set(64, "Space");
        constexpr const char* letters[26] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                             "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
        for (int i = 0; i < 26; ++i) Set(65 + i, letters[i]);
        Set(91, "L_Win"), Set(92, "R_Win"), Set(93, "App");
        constexpr const char* nums[10] = {"Num0", "Num1", "Num2", "Num3", "Num4",
                                          "Num5", "Num6", "Num7", "Num8", "Num9"};
        for (int i = 0; i < 10; ++i) Set(96 + i, nums[i]);
        Set(106, "Num *"), Set(107, "Num +"), Set(108, "\\"), Set(109, "Num -"), Set(110, "Num ."), Set(111, "Num /");
        constexpr const char* fkeys[13] = {"F1", "F2", "F3",  "F4",  "F5",  "F6", "F7",
                                           "F8", "F9", "F10", "F11", "F12", "F13"};
        for (int i = 0; i < 13; ++i) Set(112 + i, fkeys[i]);
        Set(144, "NumLk"), Set(145, "ScrollLk"), Set(160, "L_Shift"), Set(161, "R_Shift"), Set(162, "L_Ctrl");
        Set(163, "R_Ctrl"), Set(164, "L_Alt"), Set(165, "R_Alt"), Set(193, "k56"), Set(196, "k151");
        Set(197, "k150"), Set(226, "k45");
        Set(240, "tc_click", true), Set(241, "tc_menu", true), Set(242, "tc_middle", true);
        Set(243, "tc_forward", true), Set(244, "tc_back", true), Set(245, "tc_scrollup", true);
        Set(246, "tc_scrolldown", true), Set(248, "tc_macro_msg20", true), Set(249, "tc_macro_msg21", true);
        Set(250, "FN"), Set(251, "tc_fn2", true), Set(253, "Enter");
    }
};
// Built at compile time, so it can be used from the initialisers of other files without any order
// of start-up to respect.
constexpr NameTable kNames;

// One row of the function name tables below. The same number can mean different things in
// different tables, so a code is only meaningful together with the table it is looked up in.
struct CodeText {
    DWORD code;
    const char* key;  // UI text key, or a plain text when plain is set
    bool plain;
};

// Linear search in which the first row with the code wins. plain is written only on a match, so
// the caller must test the returned pointer before using it.
const char* Lookup(const CodeText* table, size_t n, DWORD code, bool* plain) {
    for (size_t i = 0; i < n; ++i) {
        if (table[i].code == code) {
            *plain = table[i].plain;
            return table[i].key;
        }
    }
    return nullptr;
}

// Takes the table's length from its type, so rows can be added without touching a count. On a miss
// out is left as it was and false comes back, which lets callers try one table after another with
// the same string.
template <size_t N>
bool LookupText(const CodeText (&table)[N], DWORD code, std::string* out) {
    bool plain = false;
    const char* key = Lookup(table, N, code, &plain);
    if (!key) return false;
    *out = plain ? std::string(key) : Text(key);
    return true;
}

constexpr CodeText kMouseFun[] = {
    {17, "tc_click", false},    {18, "tc_middle", false},     {19, "tc_menu", false},   {20, "tc_forward", false},
    {21, "tc_back", false},     {22, "tc_dbclick", false},    {23, "tc_ms3", false},    {24, "tc_rdbclick", false},
    {25, "tc_scrollup", false}, {26, "tc_scrolldown", false}, {27, "tc_tilt_l", false}, {28, "tc_tilt_r", false},
};
// Searched with the key byte of a keyboard assignment, unlike kMouseFun, kMedia and kDeviceCmd,
// which are searched with the low 24 bits of dwFunID.
constexpr CodeText kKeyMedia[] = {
    {136, "tc_kbmedia_msel", false},    {137, "tc_PL", false},           {138, "tc_stop", false},
    {139, "tc_pre_media", false},       {140, "tc_next_media", false},   {141, "tc_vol_up", false},
    {142, "tc_vol_dw", false},          {143, "tc_mute", false},         {153, "tc_kbmedia_cal", false},
    {154, "tc_kbmedia_explore", false}, {155, "tc_kbmedia_main", false},
};
// Shared by the media and the system class, so a code added here gets its name in both.
constexpr CodeText kMedia[] = {
    {33, "tc_kbmedia_msel", false},    {34, "tc_PL", false},           {35, "tc_stop", false},
    {36, "tc_pre_media", false},       {37, "tc_next_media", false},   {38, "tc_vol_up", false},
    {39, "tc_vol_dw", false},          {40, "tc_mute", false},         {41, "tc_briup", false},
    {42, "tc_bridn", false},           {48, "tc_kbmedia_mail", false}, {49, "tc_kbmedia_cal", false},
    {50, "tc_kbmedia_explore", false}, {52, "tc_kbmedia_main", false}, {57, "tc_kbmedia_favor", false},
};
constexpr CodeText kDeviceCmd[] = {
    {67, "tc_cmd8", false},  {72, "tc_cmd9", false},   {81, "tc_cmd1", false},   {82, "tc_cmd2", false},
    {84, "tc_cmd3", false},  {85, "tc_cmd4", false},   {86, "tc_cmd5", false},   {87, "tc_cmd6", false},
    {90, "tc_cmd7", false},  {96, "tc_cmd10", false},  {97, "tc_cmd11", false},  {98, "tc_cmd12", false},
    {99, "tc_cmd13", false}, {100, "tc_cmd14", false}, {101, "tc_cmd15", false}, {102, "BT0", true},
    {103, "BT1", true},      {104, "BT2", true},       {105, "2.4G", true},      {106, "USB", true},
};
// Last table asked, without regard to the class: a code listed here is named for any assignment
// that reaches GeneralText.
constexpr CodeText kGeneral[] = {
    {162, "tc_key_off", false}, {167, "tc_ms4", false}, {168, "DPI +", true},   {169, "DPI -", true},
    {170, "tc_ms8", false},     {171, "tc_ms7", false}, {174, "tc_ms5", false},
};
constexpr CodeText kFireKey[] = {
    {240, "tc_click", false},   {241, "tc_menu", false}, {242, "tc_middle", false},
    {243, "tc_forward", false}, {244, "tc_back", false},
};

// Fallback for codes that their class table did not name, and for classes without a table. An
// empty string means that the function has no text; values may be null, which only the DPI level
// case needs to care about.
std::string GeneralText(const ST_KEYINFO& k, DWORD code, const WORD* values, size_t count) {
    std::string out;
    if (LookupText(kGeneral, code, &out)) return out;
    if (code == 164) {  // rapid fire: the fire key is bits 16-23 of the parameter
        // For example a parameter of 0x00F00000 gives 240, found in kFireKey as "tc_click", while
        // 0x00410000 gives 0x41, which is not there and becomes "A" through vk_to_key_name.
        DWORD fire = (k.dwParam >> 16) & 0xFF;
        std::string name;
        if (!LookupText(kFireKey, fire, &name)) name = vk_to_key_name(fire);
        return base::Format("%s - %s", Text("tc_ms9").c_str(), name.c_str());
    }
    if (code == 166) {  // DPI level: the level's DPI step of the sensor table
        // Widened to 64 bits before adding, so that a huge parameter cannot wrap round to a small
        // index: 0xFFFFFFFF + 45 would be 44 in 32 bits and pass the range check. A parameter of 2
        // reads word 47.
        uint64_t index = (uint64_t)k.dwParam + 45;
        if (!values || index >= count) return {};
        return base::Format("%s - %d", Text("tc_ms2").c_str(), (int)values[index]);
    }
    return {};
}

struct Remap {
    BYTE from;
    BYTE to;
};

// Codes without a row pass through unchanged. Only one step is made, which matters because the
// tables hold swaps: with {89, 90} and {90, 89}, applying the result again would undo it.
template <size_t N>
BYTE ApplyRemap(const Remap (&table)[N], BYTE vk) {
    for (const Remap& r : table)
        if (r.from == vk) return r.to;
    return vk;
}

// Each pair of tables below must stay inverse to each other, so a changed row needs its
// counterpart changed too. Here 186 goes to 192, and kDeToUs brings 192 back to 186.
constexpr Remap kUsToDe[] = {{89, 90},   {90, 89},   {186, 192}, {187, 221}, {188, 188}, {189, 219}, {190, 190},
                             {191, 189}, {192, 220}, {219, 186}, {220, 191}, {221, 187}, {222, 222}};
constexpr Remap kDeToUs[] = {{89, 90},   {90, 89},   {186, 219}, {187, 221}, {188, 188}, {189, 191}, {190, 190},
                             {191, 220}, {192, 186}, {219, 189}, {220, 192}, {221, 187}, {222, 222}};
constexpr Remap kUsToEs[] = {{186, 192}, {187, 221}, {188, 188}, {189, 219}, {190, 190}, {191, 189},
                             {192, 220}, {219, 186}, {220, 191}, {221, 187}, {222, 222}};
constexpr Remap kEsToUs[] = {{186, 219}, {187, 221}, {188, 188}, {189, 191}, {190, 190}, {191, 220},
                             {192, 186}, {219, 189}, {220, 192}, {221, 187}, {222, 222}};
// The French layout uses 223, a code that has no row on the US side: 191 becomes 223 here and
// kFrToUs returns it to 191. Code 220 has no row in either direction and so stays as it is.
constexpr Remap kUsToFr[] = {{65, 81},   {77, 188},  {81, 65},   {87, 90},   {90, 87},
                             {186, 77},  {187, 187}, {188, 190}, {189, 219}, {190, 191},
                             {191, 223}, {192, 222}, {219, 221}, {221, 186}, {222, 192}};
constexpr Remap kFrToUs[] = {{65, 81},   {77, 186},  {81, 65},   {87, 90},   {90, 87},
                             {186, 221}, {187, 187}, {188, 77},  {190, 188}, {191, 190},
                             {192, 222}, {219, 189}, {221, 219}, {222, 192}, {223, 191}};
constexpr Remap kUsToTr[] = {{187, 189}, {188, 191}, {189, 223}, {190, 220}, {191, 190}, {220, 188}};
constexpr Remap kTrToUs[] = {{188, 220}, {189, 187}, {190, 191}, {191, 188}, {220, 190}, {223, 189}};

// The low byte of the language id is enough to tell the languages handled here apart and drops the
// regional part: 0x0407 and 0x0C07, German for Germany and Austria, both give 7. The layout is
// asked for on each call and not kept.
int LayoutLanguage() { return sys::CurrentKeyboardLayout()->LanguageId() & 0xFF; }

}  // namespace

// The loop stops before the closing {0, 0} pair. A result of 0 therefore means that no pair exists
// for the key, and must not be taken for a usage.
BYTE vk_to_hid_usage(BYTE vk) {
    for (int i = 0; i < HID_VK_PAIRS; ++i)
        if (g_HidVkTable[i].vk == vk) return g_HidVkTable[i].usage;
    return 0;
}

std::string vk_to_key_name(unsigned code) {
    // These five codes build their UI text key from the number, so code 3 asks for "tc_sf3".
    if (code >= 1 && code <= 5) return Text(base::Format("tc_sf%u", code).c_str());
    // The range test has to come before the table access, since code is an unsigned that may
    // exceed the 256 entries. Codes in range without a name fall through to the layout.
    if (code >= 8 && code <= 253 && kNames.names[code].text) {
        const Name& n = kNames.names[code];
        return n.isUiText ? Text(n.text) : std::string(n.text);
    }
    if (code > 255) return {};
    // Named by the character the layout's key gives; the layout service works by US position.
    return sys::CurrentKeyboardLayout()->KeyText(vk_layout_to_us((BYTE)code));
}

// Left and right modifiers give the same word, and holding both gives it once. The order is fixed
// whatever the bits: modifiers 0x03 with key 0x41 give "Ctrl + Shift + A". A zero key is skipped,
// so modifiers alone give no trailing " + ".
std::string key_combo_to_text(BYTE modify, BYTE vk1, BYTE vk2) {
    std::string out;
    auto add = [&out](const std::string& part) {
        if (!out.empty()) out += " + ";
        out += part;
    };
    if (modify & (MOD_LCTRL | MOD_RCTRL)) add("Ctrl");
    if (modify & (MOD_LALT | MOD_RALT)) add("Alt");
    if (modify & (MOD_LSHIFT | MOD_RSHIFT)) add("Shift");
    if (modify & (MOD_LWIN | MOD_RWIN)) add("Win");
    if (vk1) add(vk_to_key_name(vk1));
    if (vk2) add(vk_to_key_name(vk2));
    return out;
}

// The class cases that find no name break out of the switch to reach GeneralText; the keyboard and
// macro cases return by themselves and never get there.
std::string fun_to_text(const ST_KEYINFO& k, const WORD* values, size_t count) {
    if (k.dwFunID == 0) return Text("tc_key_off");
    DWORD cls = k.dwFunID >> 24;
    // For dwFunID 0x01000011 the class is 1 and the code 17, which kMouseFun names with
    // "tc_click".
    DWORD code = k.dwFunID & 0xFFFFFF;
    std::string out;
    switch (cls) {
        case FUN_CLASS_MOUSE:
            if (LookupText(kMouseFun, code, &out)) return out;
            break;
        case FUN_CLASS_KEY: {
            BYTE mod = keyinfo_modifiers(k), vk = keyinfo_key(k);
            if (mod == 0 && vk == VK_FN) return "FN";
            if (mod == 0 && vk == VK_FN2) return Text("tc_fn2");
            // Asked before the combination text, because these codes have no entry in kNames and
            // would otherwise be named by the layout. The modifiers take no part in a name found
            // here.
            if (LookupText(kKeyMedia, vk, &out)) return out;
            return key_combo_to_text(mod, vk, keyinfo_key2(k));
        }
        case FUN_CLASS_MEDIA:
        case FUN_CLASS_SYSTEM:
            if (LookupText(kMedia, code, &out)) return out;
            break;
        case FUN_CLASS_MACRO: {
            // The id may no longer lead to a macro; the text is then empty and macro_name is not
            // called with a null pointer.
            const ST_MACRO* m = get_macro_data(k.dwMacroID);
            if (!m) return {};
            return base::Format("%s - %s", Text("tc_mac_def").c_str(), macro_name(m).c_str());
        }
        case FUN_CLASS_ADVANCED:
            if (LookupText(kDeviceCmd, code, &out)) return out;
            break;
        default:
            break;
    }
    return GeneralText(k, code, values, count);
}

// Views the sensor record as an array of 16-bit words and passes its size in words, so the index
// check in GeneralText follows the structure. Without a record the count is 0 and a DPI level has
// no text.
std::string fun_to_text(const ST_KEYINFO& keyinfo, const ST_SENSORCFG* sensor) {
    return fun_to_text(keyinfo, reinterpret_cast<const WORD*>(sensor),
                       sensor ? sizeof(ST_SENSORCFG) / sizeof(WORD) : 0);
}

// A modifier wins over the key: Ctrl + A gives 0xA2, not 0x41. Assignments of another class give
// 0, the same value as an empty key.
BYTE keyinfo_to_vk(const ST_KEYINFO& k) {
    if ((k.dwFunID >> 24) != FUN_CLASS_KEY) return 0;
    BYTE mod = keyinfo_modifiers(k), vk = keyinfo_key(k);
    if (mod == 0) return vk;
    // The order decides which key stands for several modifiers, and it is not the display order:
    // bits 0x06 (left Shift and left Alt) give 0xA0 for Shift, although the text would begin with
    // Alt.
    static constexpr struct {
        BYTE bit;
        BYTE vk;
    } order[] = {{MOD_LCTRL, 0xA2}, {MOD_RCTRL, 0xA3}, {MOD_LSHIFT, 0xA0}, {MOD_RSHIFT, 0xA1},
                 {MOD_LALT, 0xA4},  {MOD_RALT, 0xA5},  {MOD_LWIN, 0x5B},   {MOD_RWIN, 0x5C}};
    for (const auto& o : order)
        if (mod & o.bit) return o.vk;
    return 0;
}

// Returns the entry's matrix position, not its slot; 0 is a valid position, so success must be
// tested with >= 0. index receives the slot and is left untouched when nothing is found.
int key_table_find(const ST_KEYINFO* table, BYTE vk, int* index) {
    if (!table || vk == 0) return -1;
    BYTE bit = 0;
    // Turns a modifier's virtual key into its bit. The unsided codes 0x10, 0x11 and 0x12 count as
    // the left key; for ordinary keys bit stays 0.
    switch (vk) {
        case 0x10:
        case 0xA0:
            bit = MOD_LSHIFT;
            break;
        case 0x11:
        case 0xA2:
            bit = MOD_LCTRL;
            break;
        case 0x12:
        case 0xA4:
            bit = MOD_LALT;
            break;
        case 0x5B:
            bit = MOD_LWIN;
            break;
        case 0x5C:
            bit = MOD_RWIN;
            break;
        case 0xA1:
            bit = MOD_RSHIFT;
            break;
        case 0xA3:
            bit = MOD_RCTRL;
            break;
        case 0xA5:
            bit = MOD_RALT;
            break;
        default:
            break;
    }
    // The bound is needed as well as the end mark, since a table with all 144 entries in use has
    // no entry with dwFunID 0.
    for (int i = 0; i < 144; ++i) {
        const ST_KEYINFO& e = table[i];
        if (e.dwFunID == 0) return -1;
        BYTE mod = keyinfo_modifiers(e);
        // An entry with modifiers can only be found through one of them, one without only through
        // its key. An entry for left Ctrl + A (bits 0x01, key 0x41) therefore matches 0xA2 or 0x11
        // but not 0x41.
        bool match = mod ? (bit && (mod & bit)) : keyinfo_key(e) == vk;
        if (match) {
            if (index) *index = i;
            return e.nMatrix;
        }
    }
    return -1;
}

// The slot itself, for callers that index the table; the matrix position from the search serves
// only as the sign of success.
int key_table_index(const ST_KEYINFO* table, BYTE vk) {
    int index = -1;
    return key_table_find(table, vk, &index) >= 0 ? index : -1;
}

BYTE vk_us_to_de(BYTE vk) { return ApplyRemap(kUsToDe, vk); }
BYTE vk_de_to_us(BYTE vk) { return ApplyRemap(kDeToUs, vk); }
BYTE vk_us_to_es(BYTE vk) { return ApplyRemap(kUsToEs, vk); }
BYTE vk_es_to_us(BYTE vk) { return ApplyRemap(kEsToUs, vk); }
BYTE vk_us_to_fr(BYTE vk) { return ApplyRemap(kUsToFr, vk); }
BYTE vk_fr_to_us(BYTE vk) { return ApplyRemap(kFrToUs, vk); }
BYTE vk_us_to_tr(BYTE vk) { return ApplyRemap(kUsToTr, vk); }
BYTE vk_tr_to_us(BYTE vk) { return ApplyRemap(kTrToUs, vk); }

// Goes from a virtual key as the current layout reports it to the US key in the same place. Under
// German, 90 becomes 89; under a language not listed, the key is returned as it is.
BYTE vk_layout_to_us(BYTE vk) {
    switch (LayoutLanguage()) {
        case 7:
            return vk_de_to_us(vk);
        case 10:
            return vk_es_to_us(vk);
        case 12:
            return vk_fr_to_us(vk);
        case 31:
            return vk_tr_to_us(vk);
        default:
            return vk;
    }
}

// The opposite direction of vk_layout_to_us. The two must handle the same languages, or a key
// converted there and back would not return to itself.
BYTE vk_us_to_layout(BYTE vk) {
    switch (LayoutLanguage()) {
        case 7:
            return vk_us_to_de(vk);
        case 10:
            return vk_us_to_es(vk);
        case 12:
            return vk_us_to_fr(vk);
        case 31:
            return vk_us_to_tr(vk);
        default:
            return vk;
    }
}
