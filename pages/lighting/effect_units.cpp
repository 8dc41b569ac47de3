/*
 * Turns written key names into key codes grouped as units, from text files and from tables held in
 * the program. On the file side, text is cut into lines, each line into names, and each name goes
 * through text_to_vk into an ST_KEYUNIT; Init_KeyUnit_Color goes on to give every key found its
 * unit's colour. The built-in side has its own parser and its own case-sensitive names, and parses
 * its tables once, on first use, keeping them for the rest of the run. Both sides leave out
 * unknown names and pack the codes from slot 0, so a zero code ends a unit's list when it is not
 * full.
 */
#include "pages/lighting/effect_units.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "core/config.h"
#include "core/helpers.h"
#include "core/keytable.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"

namespace {

// Names are in lower case because text_to_vk lowers its input before comparing. The comma key is
// written "<" (188), since a comma separates the names in a file line.
struct ST_KEYNAME {
    const char* name;
    DWORD vk;
};

// The key names of the unit and music effect files beyond letters, digits and F1-F13.
constexpr ST_KEYNAME kKeyNames[] = {
    {"esc", 27},      {"tab", 9},      {"caps", 20},       {"back", 8},   {"enter", 13},       {"space", 32},
    {"space2", 64},   {"[", 219},      {"]", 221},         {"|", 220},    {"~", 192},          {"-", 189},
    {"=", 187},       {";", 186},      {"'", 222},         {"<", 188},    {">", 190},          {"?", 191},
    {"shift", 160},   {"ctrl", 162},   {"win", 91},        {"alt", 164},  {"rshift", 161},     {"rctrl", 163},
    {"rwin", 92},     {"ralt", 165},   {"left", 37},       {"right", 39}, {"up", 38},          {"down", 40},
    {"app", 93},      {"ins", 45},     {"del", 46},        {"home", 36},  {"end", 35},         {"pgup", 33},
    {"pgdn", 34},     {"print", 44},   {"scroll", 145},    {"pause", 19}, {"numlock", 144},    {"numenter", 253},
    {"num1", 97},     {"num2", 98},    {"num3", 99},       {"num4", 100}, {"num5", 101},       {"num6", 102},
    {"num7", 103},    {"num8", 104},   {"num9", 105},      {"num0", 96},  {"num-", 109},       {"num+", 107},
    {"num*", 106},    {"num/", 111},   {"num.", 110},      {"k45", 226},  {"k56", 193},        {"fn", 250},
    {"fn2", 251},     {"player", 136}, {"playpause", 137}, {"stop", 138}, {"prev", 139},       {"next", 140},
    {"vol+", 141},    {"vol-", 142},   {"mute", 143},      {"cal", 153},  {"mycomputer", 154}, {"screen+", 151},
    {"screen-", 152}, {"www", 155},    {"sf1", 1},         {"sf2", 2},    {"sf3", 3},          {"sf4", 4},
    {"sf5", 5},       {"k107", 194},   {"k150", 197},      {"k151", 196},
};

// The cast to unsigned char matters: tolower is undefined for negative values, which a plain char
// can hold for bytes above 127.
std::string Lower(std::string s) {
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

// Strips spaces only; a tab stays and makes the name unknown to text_to_vk. Text of nothing but
// spaces gives an empty string.
std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && s[a] == ' ') ++a;
    while (b > a && s[b - 1] == ' ') --b;
    return s.substr(a, b - a);
}

// Keeps empty pieces and returns at least one piece, even for empty text: "a,,b" gives "a", "" and
// "b", and "a," gives "a" and "".
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        // When the separator was the last character, start now equals the size; find then gives
        // npos and substr an empty last piece, both valid.
        start = p + 1;
    }
    return out;
}

// The lines of a text file as a text-mode read of at most 512 characters gives them: a CR before
// a line feed dropped, a longer line in pieces of 511.
std::vector<std::string> ReadLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Only a CR directly before a line feed goes; any other CR stays part of the line.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        cur.push_back(c);
        // The line feed counts towards the 511 and stays in the piece. A line of 600 characters
        // gives a piece of 511 and one of 89 plus the line feed, and the caller parses each as a
        // line of its own. A line of exactly 511 leaves a lone line feed, which the caller skips
        // as empty.
        if (c == '\n' || cur.size() == 511) {
            lines.push_back(cur);
            cur.clear();
        }
    }
    // The last line may end without a line feed.
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

}  // namespace

// The device's own Cartoon folder wins when it exists; otherwise the program's folder for the
// layout number is returned without a check that it exists. szAppDir is joined with no separator
// added, so it must already end with one.
std::string unit_folder(const std::string& devFolder, int kbLayout) {
    const std::string own = base::PathJoin(devFolder, "Cartoon");
    if (!devFolder.empty() && base::DirExists(base::ResolveNoCase(own))) return base::ResolveNoCase(own);
    return base::ResolveNoCase(szAppDir + "Cartoon/" + std::to_string(kbLayout));
}

// Returns the key code for a name in any letter case, or 0 after a warning that names the file.
// The file argument serves that message only. An empty name is unknown too, so a stray comma in a
// file line brings up the warning.
DWORD text_to_vk(const std::string& file, const std::string& name) {
    const std::string n = Lower(name);
    // Letters and digits have their upper-case character as code. Other single characters, such as
    // "[", fall through to the table.
    if (n.size() == 1) {
        const char c = n[0];
        if (c >= 'a' && c <= 'z') return (DWORD)(c - 'a' + 'A');
        if (c >= '0' && c <= '9') return (DWORD)c;
    } else if (n.size() == 2 || n.size() == 3) {
        // Tested before F1-F9, because "f10" also fits the next test and would come out as F1.
        // "f10" gives 121 + 0 = 121 and "f13" gives 121 + 3 = 124.
        if (n == "f10" || n == "f11" || n == "f12" || n == "f13") return (DWORD)(121 + (n[2] - '0'));
        // "f1" gives 111 + 1 = 112. "fn" and "fn2" fail the digit test and are found in the table.
        if (n[0] == 'f' && n[1] >= '1' && n[1] <= '9') return (DWORD)(111 + (n[1] - '0'));
    }
    for (const ST_KEYNAME& k : kKeyNames)
        if (n == k.name) return k.vk;
    base::ShowMessage("text_to_vk: wrong string=" + name + ", file=" + file, "Warning");
    return 0;
}

// Reads lines of the form "key,key:red,green,blue", the colour part being optional, and returns
// the number of units. Each output may be null; one that is given needs room for KEYUNIT_READ_MAX
// entries. Entries without a colour are not written, so the caller must clear colors and hasColor
// first. A missing or unreadable file gives 0, the same as a file with no units.
int init_key_color_unit_by_txt(ST_KEYUNIT* units, const std::string& path, COLORREF* colors, bool* hasColor) {
    const std::string resolved = base::ResolveNoCase(path);
    if (!base::FileExists(resolved)) return 0;
    auto text = base::ReadFileText(resolved, base::kMaxProgramFileBytes);
    if (!text) return 0;
    int count = 0;
    for (std::string line : ReadLines(*text)) {
        // Keeps count a valid index into the output arrays; the lines left over are ignored.
        if (count >= KEYUNIT_READ_MAX) break;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        // A semicolon in the first column marks a comment, so a unit that begins with the
        // semicolon key needs a space before it, which Trim removes later.
        if (line.empty() || line[0] == ';') continue;
        const size_t colon = line.find(':');
        // Without a colon, substr gets npos as its length and takes the whole line as keys.
        const std::string keysPart = line.substr(0, colon);
        const std::string colorPart = colon == std::string::npos ? std::string() : line.substr(colon + 1);
        ST_KEYUNIT unit{};
        int keys = 0;
        for (const std::string& piece : Split(keysPart, ',')) {
            // Names past the unit's capacity are dropped before the lookup, so they raise no
            // warning.
            if (keys >= KEYUNIT_KEYS) break;
            const DWORD vk = text_to_vk(path, Trim(piece));
            // keys advances only for a known name, so an unknown one leaves no gap.
            // Init_KeyUnit_Color relies on this when it stops at the first zero.
            if (vk != 0) unit.keys[keys++] = vk;
        }
        if (colors && !colorPart.empty()) {
            const std::vector<std::string> rgb = Split(colorPart, ',');
            unsigned c[3] = {0, 0, 0};
            // Values wrap to a byte instead of being clamped: 300 gives 44, and -1 gives 255
            // through the mask. Parts that are missing stay 0.
            for (size_t i = 0; i < 3 && i < rgb.size(); ++i) c[i] = (unsigned)(std::atoi(rgb[i].c_str()) % 256) & 0xFF;
            colors[count] = RGB(c[0], c[1], c[2]);
            if (hasColor) hasColor[count] = true;
        }
        if (keys == 0) continue;
        // A line without a known key does not count as a unit, so unit numbers follow the kept
        // lines, not the lines of the file.
        unit.nKeyNum = keys;
        if (units) units[count] = unit;
        ++count;
    }
    return count;
}

// Copies at most MAX_KEY_UNIT units but returns the full number read, so the result can be larger
// than what units holds. The caller must check it before using it as a loop bound. Entries past
// the copied ones are left as they were.
int Init_KeyUnit(const char* fileName, const ST_UNIT_SOURCE& source, ST_KEYUNIT* units) {
    ST_KEYUNIT read[KEYUNIT_READ_MAX] = {};
    // Read into a local table of KEYUNIT_READ_MAX, the size the reader may fill, and not straight
    // into the caller's table.
    const int n = init_key_color_unit_by_txt(read, base::PathJoin(source.folder, fileName), nullptr, nullptr);
    if (n > MAX_KEY_UNIT) base::ShowMessage("Init_KeyUnit Error", gVar.Title);
    if (units) std::copy(read, read + std::min(n, MAX_KEY_UNIT), units);
    return n;
}

// Writes each unit's colour to its keys' positions in keyColors, which needs KB_MAX_KEYS entries.
// Keys in no unit keep the colour they had, and a key in several units ends with that of the last
// one. Nothing is written when the file yields no units.
void Init_KeyUnit_Color(const ST_UNIT_SOURCE& source, const char* fileName, COLORREF* keyColors, bool interpolate) {
    ST_KEYUNIT read[KEYUNIT_READ_MAX] = {};
    COLORREF colors[KEYUNIT_READ_MAX] = {};
    bool has[KEYUNIT_READ_MAX] = {};
    int n = init_key_color_unit_by_txt(read, base::PathJoin(source.folder, fileName), colors, has);
    if (n > KEYUNIT_COLOR_MAX) {
        base::ShowMessage("Init_KeyUnit_Color: 按键单元数量超过clrUnit[]数组长度", "Error");
        n = KEYUNIT_COLOR_MAX;
    }
    if (n <= 0) return;
    const bool someMissing = std::find(has, has + n, false) != has + n;
    // Without interpolate, units lacking a colour go on with the value left in colors, and no
    // message about the ends appears.
    if (someMissing && interpolate) {
        // This only warns; the loop below still fills the run at that end, blending with 0 on the
        // open side.
        if (!has[0] || !has[n - 1])
            base::ShowMessage("Init_KeyUnit_Color: 第一个和最后一个单元的颜色不能为空", "Error");
        // Each pass either steps over a coloured unit or fills one whole run of uncoloured ones
        // and jumps past it. The unit before a run is therefore coloured whenever i is above 0.
        for (int i = 0; i < n;) {
            if (has[i]) {
                ++i;
                continue;
            }
            int j = i;
            while (j < n && !has[j]) ++j;
            // Units i..j-1 have no colour: between the coloured one before and the one after (0
            // beyond an end).
            const COLORREF c0 = i > 0 ? colors[i - 1] : 0;
            const COLORREF c1 = j < n ? colors[j] : 0;
            const int k = j - i;
            // The k units are steps 1 to k of k + 1. With units 0 and 3 coloured and 1 and 2 not,
            // i is 1, j is 3 and k is 2, so unit 1 takes step 1 of 3 and unit 2 step 2 of 3.
            for (int m = 1; m <= k; ++m) colors[i + m - 1] = blend_color(c0, c1, k + 1, m);
            i = j;
        }
    }
    if (!keyColors || !source.pVar) return;
    for (int u = 0; u < n; ++u) {
        for (int k = 0; k < KEYUNIT_KEYS && read[u].keys[k]; ++k) {
            int index = -1;
            // Only the first key table of the device is searched; a code it does not hold is
            // passed over without a message.
            if (key_table_find(source.pVar->stKeyInfo[0], (BYTE)read[u].keys[k], &index) < 0) continue;
            // The bound protects keyColors, as the index comes from the device's table.
            if (index >= 0 && index < KB_MAX_KEYS) keyColors[index] = colors[u];
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The built-in tables, written with the names of the keys they hold.

namespace {

// Separate from ST_KEYNAME because the built-in tables use other spellings, such as "Grave" where
// a file has "~".
struct ST_TABLENAME {
    const char* name;
    BYTE vk;
};

// The backslash key goes by its own character here, as "|" divides the units in the table texts.
// Comma and full stop can stand for themselves, because names are parted by spaces.
constexpr ST_TABLENAME kTableNames[] = {
    {"Esc", 27},      {"Grave", 192},   {"Tab", 9},          {"CapsLock", 20},    {"LShift", 160}, {"RShift", 161},
    {"LCtrl", 162},   {"RCtrl", 163},   {"LWin", 91},        {"RWin", 92},        {"LAlt", 164},   {"RAlt", 165},
    {"Apps", 93},     {"Space", 32},    {"Backspace", 8},    {"Enter", 13},       {"Insert", 45},  {"Delete", 46},
    {"Home", 36},     {"End", 35},      {"PageUp", 33},      {"PageDown", 34},    {"Up", 38},      {"Down", 40},
    {"Left", 37},     {"Right", 39},    {"PrintScreen", 44}, {"ScrollLock", 145}, {"Pause", 19},   {"NumLock", 144},
    {"Num0", 96},     {"Num1", 97},     {"Num2", 98},        {"Num3", 99},        {"Num4", 100},   {"Num5", 101},
    {"Num6", 102},    {"Num7", 103},    {"Num8", 104},       {"Num9", 105},       {"Num+", 107},   {"Num-", 109},
    {"Num*", 106},    {"Num/", 111},    {"Num.", 110},       {"NumEnter", 253},   {"Fn", 250},     {"OEM_102", 226},
    {"ABNT_C1", 193}, {"ABNT_C2", 194}, {"F1", 112},         {"F2", 113},         {"F3", 114},     {"F4", 115},
    {"F5", 116},      {"F6", 117},      {"F7", 118},         {"F8", 119},         {"F9", 120},     {"F10", 121},
    {"F11", 122},     {"F12", 123},     {",", 188},          {".", 190},          {";", 186},      {"/", 191},
    {"=", 187},       {"-", 189},       {"[", 219},          {"]", 221},          {"'", 222},      {"\\", 220},
};

// Matches case exactly and returns 0 for an unknown name with no message, unlike text_to_vk. A
// misspelt name in a table therefore just drops out of its unit.
BYTE TableKey(const std::string& name) {
    if (name.size() == 1 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= '0' && name[0] <= '9')))
        return (BYTE)name[0];
    for (const ST_TABLENAME& k : kTableNames)
        if (name == k.name) return k.vk;
    return 0;
}

// Returns the codes in the order written, repeats included and with no limit on their number.
std::vector<BYTE> TableCodes(const std::string& unitText) {
    std::vector<BYTE> codes;
    size_t p = 0;
    while (p < unitText.size()) {
        while (p < unitText.size() && unitText[p] == ' ') ++p;
        size_t e = unitText.find(' ', p);
        if (e == std::string::npos) e = unitText.size();
        // False only when trailing spaces ran to the end of the text; p then equals the size and
        // the loop ends.
        if (e > p) {
            const BYTE vk = TableKey(unitText.substr(p, e - p));
            if (vk) codes.push_back(vk);
        }
        p = e;
    }
    return codes;
}

struct ST_BUILTIN {
    std::vector<ST_KEYUNIT> units;
};

// Makes one unit for each part between bars, in order. A part without known names would still give
// a unit, with nKeyNum 0, where the file reader skips such a line.
ST_BUILTIN ParseTable(const char* text) {
    ST_BUILTIN t;
    for (const std::string& part : Split(text, '|')) {
        ST_KEYUNIT u{};
        const std::vector<BYTE> codes = TableCodes(part);
        // Codes beyond the fixed size of keys are cut off, so nKeyNum never exceeds KEYUNIT_KEYS.
        const int n = std::min<int>((int)codes.size(), KEYUNIT_KEYS);
        for (int i = 0; i < n; ++i) u.keys[i] = codes[(size_t)i];
        u.nKeyNum = n;
        t.units.push_back(u);
    }
    return t;
}

// id is the number callers pass to builtin_units; text holds units divided by "|" and key names
// divided by spaces.
struct ST_TABLETEXT {
    int id;
    const char* text;
};

// clang-format off
constexpr ST_TABLETEXT kTables[] = {
    {7, "Esc Grave Tab CapsLock LShift LCtrl LWin OEM_102 | 1 Q A Z LAlt | F1 2 W S X | F2 3 E D C | F3 4 R F V Space | F4 5 T G B | 6 Y H N | F5 7 U J M | F6 8 I K , | F7 9 O L . RAlt | F8 0 P ; / Fn RWin | F9 F10 = - [ ] ' ABNT_C1 | F11 F12 Backspace \\ Enter RShift Apps RCtrl | PrintScreen Insert Delete Left | ScrollLock Home End Up Down | Pause PageUp PageDown Right | NumLock Num7 Num4 Num1 Num0 | Num/ Num8 Num5 Num2 | Num* Num9 Num6 Num3 Num. | Num- Num+ NumEnter ABNT_C2"},
    {8, "Esc Grave Tab CapsLock LShift LCtrl LWin OEM_102 | 1 Q A Z LAlt | F1 2 W S X | F2 3 E D C | F3 4 R F V Space | F4 5 T G B | 6 Y H N | F5 7 U J M | F6 8 I K , | F7 9 O L . RAlt | F8 0 P ; / Fn | F9 F10 = - [ ] ' | F11 F12 Backspace \\ Enter RShift Apps RCtrl ABNT_C1 | PrintScreen Insert Delete Left | ScrollLock Home End Up Down | Pause PageUp PageDown Right | NumLock Num7 Num4 Num1 Num0 | Num/ Num8 Num5 Num2 | Num* Num9 Num6 Num3 Num. | Num- Num+ NumEnter"},
    {13, "Up Down Left Right | RCtrl RShift Fn RWin Apps ABNT_C1 Enter | ; ' . / RAlt | L , K M | J N H B Space | F G V | S D X C LAlt | A LShift Z LCtrl LWin CapsLock OEM_102 | Tab Grave Esc 1 | F1 F2 2 3 Q W | F3 F4 4 5 E R | F5 F6 6 7 T Y U | F7 F8 8 9 0 I O P | F9 F10 = - [ | F11 F12 Backspace ] \\ | PrintScreen ScrollLock Pause Insert Home PageUp Delete End PageDown | Num7 Num8 Num9 Num+ Num- Num* Num/ NumLock | Num0 Num1 Num2 Num3 Num4 Num5 Num6 NumEnter Num. ABNT_C2"},
    {14, "O | 9 0 I K L P | F8 8 U J M , . ; [ - | F7 F9 7 Y H N Space RAlt / ' ] = ABNT_C1 | F6 F10 6 T G B Apps RShift Enter \\ Backspace Fn RWin | F5 F11 F12 5 R F V RCtrl Left Insert Delete | F4 PrintScreen 4 E D C Up Down Home End | F3 ScrollLock 3 W S X Right PageUp PageDown | F2 Pause 2 Q A Z LAlt NumLock Num7 Num4 Num1 Num0 | F1 Pause 1 CapsLock LShift LWin Num* Num/ Num. Num8 Num9 Num5 Num2 OEM_102 | Esc Grave Tab LCtrl Num+ Num- NumEnter Num6 Num3"},
    {15, "Esc Grave Tab CapsLock LShift LCtrl | Esc Grave Tab CapsLock OEM_102 LWin | 1 Q A Z LAlt | F1 2 W S X | F2 3 E D C | F3 4 R F V | F4 5 T G B Space | 6 Y H N | F5 7 U J M | F6 8 I K , RAlt | F7 9 O L . Fn | F8 0 P ; / Apps | F9 - [ ' | F10 = ] | F11 | F12 Backspace \\ Enter RShift ABNT_C1 RCtrl | PrintScreen Insert Delete Left | ScrollLock Home End Up Down | Pause PageUp PageDown Right | NumLock Num7 Num4 Num1 Num0 | Num/ Num8 Num5 Num2 | Num* Num9 Num6 Num3 Num. | Num- Num+ NumEnter"},
    {26, "Esc Grave Tab CapsLock LShift LCtrl | 1 Q A Z LAlt | F1 2 W S X | F2 3 E D C | F3 4 R F V | F4 5 T G B Space | 6 Y H N | F5 7 U J M | F6 8 I K , RAlt | F7 9 O L . RAlt | F8 0 P ; / Fn | F9 [ - ' RShift Apps | F10 ] = Apps | F11 | F12 Backspace \\ Enter RShift RCtrl | PrintScreen Insert Delete Left | ScrollLock Home End Up Down | Pause PageUp PageDown Right | NumLock Num7 Num4 Num1 Num0 | Num/ Num8 Num5 Num2 | Num* Num9 Num6 Num3 Num. | Num- Num+ NumEnter"},
    {28, "L . , RAlt / Fn RWin | K M N Space | G H J C V B LAlt | A S D F Z X LCtrl LShift LWin OEM_102 CapsLock | Esc Grave 1 2 Tab Q W E R T | F1 F2 F3 F4 3 4 5 6 7 Y U I | F5 F6 F7 F8 8 9 O | F9 F10 0 P - | F11 F12 PrintScreen = Backspace [ ] | ScrollLock Pause Insert Home PageUp Delete End PageDown \\ NumLock | Num- Num* Num/ Num+ Num4 Num5 Num6 Num7 Num8 Num9 Enter ' ; | Up Num1 Num2 Num3 Num0 Num. NumEnter | RCtrl RShift Apps ABNT_C1 Down Left Right"},
    {29, "Esc Grave Tab NumEnter | F1 1 Tab Num6 Num3 Num. | F2 2 Q Num5 Num2 Num0 | F3 3 W Num4 Num1 Num0 | F4 4 E Right | 5 R Up Down | F5 6 T Left | F6 7 Y Enter RShift RCtrl | F7 8 U Enter RShift Apps | F8 9 I Enter RShift Fn | 9 0 - [ ' I K , . / | O P L ; | 9 0 - ' I K , . / | F8 F9 = ] Enter RShift Fn RAlt M J U 8 | F6 F7 F10 Backspace \\ Enter RShift Apps N H Y 7 | F5 6 T G B Space RCtrl Delete Insert F12 F11 | 5 R F V Left Up End Home PrintScreen | F4 4 E D C Down PageDown PageUp ScrollLock | F3 3 W S X Right Num1 Num4 Num7 NumLock Pause | F2 2 Q A Z LAlt Num0 Num2 Num5 Num8 Num/ | F1 1 OEM_102 LWin Num. Num3 Num6 Num9 Num* | Esc Grave Tab CapsLock LShift LCtrl NumEnter Num+ Num-"},
    {31, "Esc Grave Tab Q 1 | F1 F2 2 3 W E | F3 F4 4 5 R T | F5 F6 6 7 8 Y U | F7 F8 9 0 I O P | F9 F10 = - [ ] | F11 F12 Backspace \\ | PrintScreen Insert Delete | ScrollLock Home End Pause PageUp PageDown | NumLock Num7 Num/ Num8 | Num* Num9 Num- Num+ | Num6 Num3 Num. NumEnter | Num5 Num2 Num0 Num4 Num1 | Up Down Left Right | Enter RShift RCtrl Apps ' / Fn | ; . RAlt L , | J K M N | G H V B Space | D F X C LAlt | CapsLock LShift LCtrl LWin A S Z OEM_102 | Grave Tab Q 1 | 2 3 W E | 4 5 R T | 6 7 Y U | 8 9 I O P 0 | O K J U 8 9 I | O K J U 8 9 | P L 0 - ' , . / | F8 F9 = ] Enter RShift Fn RAlt M [ ; | F6 F7 F10 Backspace \\ Enter RShift Apps N H Y 7 | F5 6 T G B Space RCtrl Delete Insert F12 F11 | 5 R F V Left Up End Home PrintScreen | F4 4 E D C Down PageDown PageUp ScrollLock | F3 3 W S X Right Num1 Num4 Num7 NumLock Pause | F2 2 Q A Z LAlt Num0 Num2 Num5 Num8 Num/ | F1 1 OEM_102 LWin Num. Num3 Num6 Num9 Num* | Esc Grave Tab CapsLock LShift LCtrl NumEnter Num+ Num-"},
    {36, "Esc Grave Tab Q 1 Num6 Num3 Num. NumEnter | F1 F2 2 3 W E Num5 Num2 Num0 Num4 Num1 | F3 F4 4 5 R T Up Down Left Right | F5 F6 6 7 8 Y U Enter RShift RCtrl Apps ' / Fn | F7 F8 9 0 I O P ; . RAlt L , | F9 F10 = - [ ] J K M N | F11 F12 Backspace \\ G H V B Space | PrintScreen Insert Delete ScrollLock Home End Pause PageUp PageDown D F X C LAlt | NumLock Num7 Num/ Num8 A S Z OEM_102 | Num* Num9 Num6 Num- Num+ CapsLock LShift LCtrl LWin | NumLock Num/ Num7 Num8 Num4 Num5 A S Z Q W X OEM_102 | Insert Delete Home End PageUp PageDown E R D F C V | Backspace \\ Enter E R D F C V | = - [ ] ' / T Y G H B N | 0 9 P L O U I J K M , | ; | . | , | M | J | U | 8 | F7 | F8 | F9 | - | [ | ; | . | , | O"},
};
// The order is the path itself: from Pause leftwards along the top row, down the left side, along
// the bottom and then inwards. Keys such as Num8, PageDown and P occur twice, so a key does not
// identify one position in the path.
constexpr const char* kSpiral =
    "Pause ScrollLock PrintScreen F12 F11 F10 F9 F8 F7 F6 F5 F4 F3 F2 F1 Esc Grave Tab CapsLock LShift LCtrl LWin LAlt Space RAlt Fn Apps RCtrl Left Down Right Num0 Num. NumEnter Num+ Num- Num* Num/ NumLock PageUp Home Insert Backspace = - 0 9 8 7 6 5 4 3 2 1 Q A OEM_102 Z X C V B N M , . / RShift Up Num1 Num2 Num3 Num6 Num9 Num8 Num7 PageDown End Delete \\ ] [ P O I U Y T R E W S D F G H J K L ; ' Enter Num4 Num5 Num8 Num7 PageDown End Delete \\ ] [ P O I";
// clang-format on

}  // namespace

// Returns the units for an effect id, or null with a count of 0 when there is no table for it. For
// id 14 the count is 11, and the first unit holds only the O key. The units belong to this
// function and stay valid for the rest of the run; count may be null.
const ST_KEYUNIT* builtin_units(int effectId, int* count) {
    // Built on the first call and not changed afterwards, so the pointers handed out stay good.
    // Its order is that of kTables, which lets the loop below use one index for both.
    static const std::vector<ST_BUILTIN> tables = [] {
        std::vector<ST_BUILTIN> v;
        for (const ST_TABLETEXT& t : kTables) v.push_back(ParseTable(t.text));
        return v;
    }();
    for (size_t i = 0; i < std::size(kTables); ++i) {
        if (kTables[i].id != effectId) continue;
        if (count) *count = (int)tables[i].units.size();
        return tables[i].units.data();
    }
    if (count) *count = 0;
    return nullptr;
}

// The path goes through TableCodes directly and not ParseTable, so it is one flat list that is not
// cut to KEYUNIT_KEYS. It is parsed on the first call and stays owned here; count may be null.
const BYTE* builtin_spiral(int* count) {
    static const std::vector<BYTE> path = TableCodes(kSpiral);
    if (count) *count = (int)path.size();
    return path.data();
}
