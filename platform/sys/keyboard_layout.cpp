/*
 * Turns US virtual keys into the character and the virtual key that the active keyboard layout
 * gives at the same position. KeyText goes from the virtual key to an evdev code, from there to
 * the xkbcommon keymap, and returns the key's unmodified symbol as UTF-8. The virtual-key
 * translation does not touch the keymap: it works from small per-language tables picked by the low
 * byte of the language identifier. One mutex guards the layout in use and the lazily built
 * default, which stands in while nothing is set. Callers receive shared pointers, so a layout they
 * hold outlives its replacement.
 */
#include "platform/sys/keyboard_layout.h"

#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <iterator>
#include <mutex>

namespace sys {

namespace {

// US virtual key -> evdev key code, for every key of the HID usage table the key tables use.
struct VkKeycode {
    uint8_t vk;
    uint16_t code;
};
// No row has code 0, so UsVkToEvdevKeycode can return 0 for "none". 0xD8 and 0xDC share code 43,
// so the table has no unique inverse.
constexpr VkKeycode kUsKeys[] = {
    {0x08, 14},  {0x09, 15},  {0x0D, 28},  {0x13, 119}, {0x14, 58},  {0x1B, 1},   {0x20, 57}, {0x21, 104}, {0x22, 109},
    {0x23, 107}, {0x24, 102}, {0x25, 105}, {0x26, 103}, {0x27, 106}, {0x28, 108}, {0x2C, 99}, {0x2D, 110}, {0x2E, 111},
    {0x30, 11},  {0x31, 2},   {0x32, 3},   {0x33, 4},   {0x34, 5},   {0x35, 6},   {0x36, 7},  {0x37, 8},   {0x38, 9},
    {0x39, 10},  {0x41, 30},  {0x42, 48},  {0x43, 46},  {0x44, 32},  {0x45, 18},  {0x46, 33}, {0x47, 34},  {0x48, 35},
    {0x49, 23},  {0x4A, 36},  {0x4B, 37},  {0x4C, 38},  {0x4D, 50},  {0x4E, 49},  {0x4F, 24}, {0x50, 25},  {0x51, 16},
    {0x52, 19},  {0x53, 31},  {0x54, 20},  {0x55, 22},  {0x56, 47},  {0x57, 17},  {0x58, 45}, {0x59, 21},  {0x5A, 44},
    {0x5B, 125}, {0x5C, 126}, {0x5D, 127}, {0x60, 82},  {0x61, 79},  {0x62, 80},  {0x63, 81}, {0x64, 75},  {0x65, 76},
    {0x66, 77},  {0x67, 71},  {0x68, 72},  {0x69, 73},  {0x6A, 55},  {0x6B, 78},  {0x6D, 74}, {0x6E, 83},  {0x6F, 98},
    {0x70, 59},  {0x71, 60},  {0x72, 61},  {0x73, 62},  {0x74, 63},  {0x75, 64},  {0x76, 65}, {0x77, 66},  {0x78, 67},
    {0x79, 68},  {0x7A, 87},  {0x7B, 88},  {0x7C, 183}, {0x90, 69},  {0x91, 70},  {0xA0, 42}, {0xA1, 54},  {0xA2, 29},
    {0xA3, 97},  {0xA4, 56},  {0xA5, 100}, {0xBA, 39},  {0xBB, 13},  {0xBC, 51},  {0xBD, 12}, {0xBE, 52},  {0xBF, 53},
    {0xC0, 41},  {0xC1, 89},  {0xC2, 121}, {0xC3, 124}, {0xC4, 122}, {0xC5, 123}, {0xD7, 93}, {0xD8, 43},  {0xDA, 92},
    {0xDB, 26},  {0xDC, 43},  {0xDD, 27},  {0xDE, 40},  {0xE2, 86},  {0xEB, 94},  {0xFD, 96},
};

struct LayoutLang {
    const char* name;
    uint16_t lang;
};
// The low byte of each identifier also picks the move table: "at" (0x0C07) and "ch" (0x0807) share
// the German rows, "latam" the Spanish ones, "be" and "ca" the French ones.
constexpr LayoutLang kLayoutLangs[] = {
    {"us", 0x0409}, {"gb", 0x0809}, {"de", 0x0407}, {"at", 0x0C07}, {"ch", 0x0807}, {"es", 0x0C0A}, {"latam", 0x080A},
    {"fr", 0x040C}, {"be", 0x080C}, {"ca", 0x0C0C}, {"tr", 0x041F}, {"it", 0x0410}, {"pt", 0x0816}, {"br", 0x0416},
    {"nl", 0x0413}, {"se", 0x041D}, {"no", 0x0414}, {"dk", 0x0406}, {"fi", 0x040B}, {"pl", 0x0415}, {"cz", 0x0405},
    {"hu", 0x040E}, {"ru", 0x0419}, {"ua", 0x0422}, {"jp", 0x0411}, {"kr", 0x0412}, {"cn", 0x0804}, {"tw", 0x0404},
};

// The virtual keys that the platform's German, Spanish, French and Turkish layouts give at US
// positions (US position -> layout key); keys not listed keep the US key.
struct VkMove {
    uint8_t us;
    uint8_t layout;
};
// Values are decimal virtual keys: 89 (Y) and 90 (Z) trade places. A row that maps a key to
// itself, such as 188, changes neither lookup direction. The German and Spanish rows only permute
// their keys, so each moved key can still be reached.
constexpr VkMove kDeMoves[] = {{89, 90},   {90, 89},   {186, 192}, {187, 221}, {188, 188}, {189, 219}, {190, 190},
                               {191, 189}, {192, 220}, {219, 186}, {220, 191}, {221, 187}, {222, 222}};
constexpr VkMove kEsMoves[] = {{186, 192}, {187, 221}, {188, 188}, {189, 219}, {190, 190}, {191, 189},
                               {192, 220}, {219, 186}, {220, 191}, {221, 187}, {222, 222}};
// Not a permutation: no row gives 189, and 223 appears only on the layout side. UsVkOfLayoutVk
// therefore answers 0 for 189 and 191 for 223.
constexpr VkMove kFrMoves[] = {{65, 81},   {77, 188},  {81, 65},   {87, 90},   {90, 87},
                               {186, 77},  {187, 187}, {188, 190}, {189, 219}, {190, 191},
                               {191, 223}, {192, 222}, {219, 221}, {221, 186}, {222, 192}};
constexpr VkMove kTrMoves[] = {{187, 189}, {188, 191}, {189, 223}, {190, 220}, {191, 190}, {220, 188}};

// Points into the constant tables above and owns nothing. A null pointer with n = 0 makes both
// lookups skip their loop and fall back to the US key.
struct Moves {
    const VkMove* rows;
    size_t n;
};

// By the primary language (the low byte of the identifier): 7 German, 10 Spanish, 12 French,
// 31 Turkish.
Moves MovesOf(uint16_t langId) {
    switch (langId & 0xFF) {
        case 0x07:
            return {kDeMoves, std::size(kDeMoves)};
        case 0x0A:
            return {kEsMoves, std::size(kEsMoves)};
        case 0x0C:
            return {kFrMoves, std::size(kFrMoves)};
        case 0x1F:
            return {kTrMoves, std::size(kTrMoves)};
        default:
            return {nullptr, 0};
    }
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    // A string of blanks has to leave here, because substr with npos as its start would throw.
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The spacing mark a dead key stands for.
uint32_t DeadKeyMark(xkb_keysym_t sym) {
    // 0 means "not a listed dead key" and sends KeyText on to the ordinary symbol conversion.
    switch (sym) {
        case XKB_KEY_dead_grave:
            return 0x60;
        case XKB_KEY_dead_acute:
            return 0xB4;
        case XKB_KEY_dead_circumflex:
            return 0x5E;
        case XKB_KEY_dead_tilde:
            return 0x7E;
        case XKB_KEY_dead_macron:
            return 0xAF;
        case XKB_KEY_dead_breve:
            return 0x2D8;
        case XKB_KEY_dead_abovedot:
            return 0x2D9;
        case XKB_KEY_dead_diaeresis:
            return 0xA8;
        case XKB_KEY_dead_abovering:
            return 0xB0;
        case XKB_KEY_dead_doubleacute:
            return 0x2DD;
        case XKB_KEY_dead_caron:
            return 0x2C7;
        case XKB_KEY_dead_cedilla:
            return 0xB8;
        case XKB_KEY_dead_ogonek:
            return 0x2DB;
        default:
            return 0;
    }
}

// Encodes one code point in one to four bytes. The breve 0x2D8 takes the two-byte branch: 0xC0 |
// 0x0B = 0xCB, then 0x80 | 0x18 = 0x98.
std::string Utf32ToUtf8(uint32_t c) {
    std::string out;
    if (c < 0x80) {
        out += (char)c;
    } else if (c < 0x800) {
        out += (char)(0xC0 | (c >> 6));
        out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += (char)(0xE0 | (c >> 12));
        out += (char)(0x80 | ((c >> 6) & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    } else {
        out += (char)(0xF0 | (c >> 18));
        out += (char)(0x80 | ((c >> 12) & 0x3F));
        out += (char)(0x80 | ((c >> 6) & 0x3F));
        out += (char)(0x80 | (c & 0x3F));
    }
    return out;
}

// Guards gSet and gDefault. It is not recursive, and CurrentKeyboardLayout holds it during
// BuildDefault, so nothing reached from there may ask for the current layout.
std::mutex gMu;
std::shared_ptr<const KeyboardLayout> gSet;      // set by the window layer or a test
std::shared_ptr<const KeyboardLayout> gDefault;  // built on first use while nothing is set

std::shared_ptr<const KeyboardLayout> BuildDefault() {
    const char* env = std::getenv("XKB_DEFAULT_LAYOUT");
    // An empty variable counts as unset.
    std::string layout = env && *env ? env : "us";
    const char* var = std::getenv("XKB_DEFAULT_VARIANT");
    // Only the first of a comma-separated group is the active one.
    layout = layout.substr(0, layout.find(','));
    // Cut at the same place as the layout list so that the two stay paired: ",nodeadkeys" yields
    // an empty variant for the first layout.
    std::string variant = var ? std::string(var).substr(0, std::string(var).find(',')) : "";
    if (auto xkb = XkbKeyboardLayout::FromNames(layout, variant)) return xkb;
    // Keeps the result non-null: every KeyText is then empty, and the language is US English.
    return std::make_shared<FixedKeyboardLayout>(LANG_ID_ENGLISH_US, std::map<uint8_t, std::string>{});
}

}  // namespace

struct XkbKeyboardLayout::Impl {
    xkb_context* ctx = nullptr;
    xkb_keymap* keymap = nullptr;
    // Runs on the early returns of FromRules too, when either pointer may still be null.
    ~Impl() {
        if (keymap) xkb_keymap_unref(keymap);
        if (ctx) xkb_context_unref(ctx);
    }
};

std::unique_ptr<XkbKeyboardLayout> XkbKeyboardLayout::FromNames(const std::string& layout, const std::string& variant,
                                                                int group) {
    // Rules and model keep the defaults of XkbRuleNames, "evdev" and "pc105".
    XkbRuleNames names;
    names.layout = layout;
    names.variant = variant;
    return FromRules(names, group);
}

std::unique_ptr<XkbKeyboardLayout> XkbKeyboardLayout::FromRules(const XkbRuleNames& rules, int group) {
    auto impl = std::make_unique<Impl>();
    // Without this flag xkbcommon could fill empty names from the XKB_DEFAULT_* variables, and the
    // keymap would no longer depend on the arguments alone.
    impl->ctx = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!impl->ctx) return nullptr;
    xkb_context_set_log_level(impl->ctx, XKB_LOG_LEVEL_CRITICAL);
    xkb_rule_names names{};
    // ParseXkbRulesNamesProperty can hand over empty rules or model strings, which replace the
    // struct's defaults, so they are filled in again here. The c_str pointers are borrowed from
    // the argument, which outlives the keymap call.
    names.rules = rules.rules.empty() ? "evdev" : rules.rules.c_str();
    names.model = rules.model.empty() ? "pc105" : rules.model.c_str();
    names.layout = rules.layout.c_str();
    names.variant = rules.variant.c_str();
    names.options = rules.options.c_str();
    impl->keymap = xkb_keymap_new_from_names(impl->ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!impl->keymap) return nullptr;
    // The constructor is private, so make_unique cannot be used.
    std::unique_ptr<XkbKeyboardLayout> out(new XkbKeyboardLayout());
    // A group past the last wraps round, as the server's state does.
    int groups = (int)xkb_keymap_num_layouts(impl->keymap);
    // With two groups, group 3 becomes 3 % 2 = 1; a negative group becomes 0. The group count has
    // to be read before impl is moved away below.
    out->group_ = groups > 0 && group > 0 ? group % groups : 0;
    out->impl_ = std::move(impl);
    // Uses the wrapped group, so language and key texts describe the same one: "us,de" with group_
    // 1 gives "de" and 0x0407.
    out->langId_ = LanguageIdOfXkbLayout(XkbGroupEntry(rules.layout, out->group_));
    return out;
}

// Defined here because Impl is incomplete in the header, where unique_ptr could not delete it.
XkbKeyboardLayout::~XkbKeyboardLayout() = default;

// For 0x41 the table gives evdev code 30, hence XKB key 38, whose first symbol in the active group
// becomes the text. Every step that finds nothing returns an empty string.
std::string XkbKeyboardLayout::KeyText(uint8_t usVk) const {
    uint16_t code = UsVkToEvdevKeycode(usVk);
    if (!code) return {};
    // XKB key codes are the evdev codes plus 8; level 0 of the active group is the key without
    // modifiers (a key with fewer groups wraps round to one it has).
    xkb_keycode_t key = code + 8;
    xkb_layout_index_t groups = xkb_keymap_num_layouts_for_key(impl_->keymap, key);
    // Also keeps the modulo below from dividing by zero.
    if (groups == 0) return {};
    const xkb_keysym_t* syms = nullptr;
    // syms points into the keymap and must not be freed. A level may hold several symbols; only
    // the first is used.
    int n = xkb_keymap_key_get_syms_by_level(impl_->keymap, key, (xkb_layout_index_t)group_ % groups, 0, &syms);
    if (n < 1 || !syms) return {};
    if (uint32_t mark = DeadKeyMark(syms[0])) return Utf32ToUtf8(mark);
    // Gives 0 for a symbol without a character, which the test below rejects along with the
    // control characters.
    uint32_t c = xkb_keysym_to_utf32(syms[0]);
    // Control characters (Enter, Tab, Escape...) are not characters a key name can show.
    if (c < 0x20 || c == 0x7F) return {};
    return Utf32ToUtf8(c);
}

std::string FixedKeyboardLayout::KeyText(uint8_t usVk) const {
    auto it = texts_.find(usVk);
    return it == texts_.end() ? std::string() : it->second;
}

// Compares the whole name, so a list such as "us,de" must first go through XkbGroupEntry.
uint16_t LanguageIdOfXkbLayout(const std::string& layout) {
    for (const LayoutLang& l : kLayoutLangs)
        if (layout == l.name) return l.lang;
    return LANG_ID_ENGLISH_US;
}

uint16_t UsVkToEvdevKeycode(uint8_t usVk) {
    for (const VkKeycode& k : kUsKeys)
        if (k.vk == usVk) return k.code;
    return 0;
}

uint8_t LayoutVkOfUsVk(uint16_t langId, uint8_t usVk) {
    Moves m = MovesOf(langId);
    for (size_t i = 0; i < m.n; ++i)
        if (m.rows[i].us == usVk) return m.rows[i].layout;
    return usVk;
}

// Under German, 186 first meets the row {186, 192}, which only marks it as moved; the later row
// {219, 186} then returns 219. The 0 can thus be decided only after the whole table has been
// searched. Under French no row gives 189, so the mark from {189, 219} stands and the result is 0.
uint8_t UsVkOfLayoutVk(uint16_t langId, uint8_t vk) {
    Moves m = MovesOf(langId);
    bool moved = false;
    for (size_t i = 0; i < m.n; ++i) {
        if (m.rows[i].layout == vk) return m.rows[i].us;
        if (m.rows[i].us == vk) moved = true;
    }
    return moved ? 0 : vk;
}

bool ParseXkbRulesNamesProperty(const std::string& bytes, XkbRuleNames* out) {
    std::string parts[5];
    size_t at = 0;
    // at may equal the size, which gives an empty last part after a trailing NUL. Once the end has
    // been taken as the terminator, at is size + 1 and the loop must stop, since substr would
    // throw.
    for (int i = 0; i < 5 && at <= bytes.size(); ++i) {
        size_t end = bytes.find('\0', at);
        if (end == std::string::npos) end = bytes.size();
        parts[i] = bytes.substr(at, end - at);
        at = end + 1;
    }
    // Checked before out is written, so a failed parse leaves the caller's value alone.
    if (Trim(parts[2]).empty()) return false;
    *out = XkbRuleNames{parts[0], parts[1], parts[2], parts[3], parts[4]};
    return true;
}

// For "us, de", group 1 gives "de", while group 5 runs out of commas and gives "us". A negative
// group matches no index and also ends at the first entry.
std::string XkbGroupEntry(const std::string& list, int group) {
    std::string first;
    size_t at = 0;
    for (int i = 0;; ++i) {
        size_t end = list.find(',', at);
        std::string entry = Trim(list.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (i == 0) first = entry;
        if (i == group) return entry;
        if (end == std::string::npos) return first;
        at = end + 1;
    }
}

// Never returns null: a null gSet means "use the default", and BuildDefault always yields a
// layout.
std::shared_ptr<const KeyboardLayout> CurrentKeyboardLayout() {
    std::lock_guard<std::mutex> lk(gMu);
    if (gSet) return gSet;
    if (!gDefault) gDefault = BuildDefault();
    return gDefault;
}

void SetKeyboardLayout(std::shared_ptr<const KeyboardLayout> layout) {
    std::lock_guard<std::mutex> lk(gMu);
    gSet = std::move(layout);
}

bool SelectXkbLayout(const std::string& layout, const std::string& variant, int group) {
    // Built before the lock is taken, so readers can go on using the old layout during the keymap
    // compilation.
    std::shared_ptr<const KeyboardLayout> xkb = XkbKeyboardLayout::FromNames(layout, variant, group);
    if (!xkb) return false;
    SetKeyboardLayout(std::move(xkb));
    return true;
}

bool SelectXkbLayout(const XkbRuleNames& names, int group) {
    std::shared_ptr<const KeyboardLayout> xkb = XkbKeyboardLayout::FromRules(names, group);
    if (!xkb) return false;
    SetKeyboardLayout(std::move(xkb));
    return true;
}

ScopedKeyboardLayout::ScopedKeyboardLayout(std::shared_ptr<const KeyboardLayout> layout) {
    std::lock_guard<std::mutex> lk(gMu);
    // Saves gSet itself, not the result of CurrentKeyboardLayout; a null must come back as null so
    // that the default applies again.
    previous_ = gSet;
    gSet = std::move(layout);
}

// Overwrites whatever was set during the scope. Nested scopes must end in reverse order, or an
// inner layout would be put back after the outer scope has gone.
ScopedKeyboardLayout::~ScopedKeyboardLayout() {
    std::lock_guard<std::mutex> lk(gMu);
    gSet = std::move(previous_);
}

}  // namespace sys
