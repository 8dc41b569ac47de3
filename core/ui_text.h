// The UI texts: one string per key of the language's text.xml, numbered keys gathered in
// families (member k of "tc_msg%d" is tc_msg[k - 1]). A language switch builds a complete new
// table and publishes it in one step, so a reader on any thread sees the old or the new texts,
// never a mix: take ui_texts() once and read from that snapshot.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/xml.h"

// The key lists are laid out by hand (clang-format does not settle on one layout for them).
// clang-format off
// Single keys, in loading order (tc_macro_msg1 to tc_macro_msg25 come between the two lists).
#define QUILL_UI_KEYS_A(X)                                                                         \
    X(tc_config) X(tc_exit) X(tc_restore) X(tc_web) X(tc_ok) X(tc_cancel) X(tc_apply) X(tc_tm)     \
    X(tc_debounce_tips) X(tc_tap_tips) X(tc_slow) X(tc_fast) X(tc_fn2)
#define QUILL_UI_KEYS_B(X)                                                                         \
    X(tc_msfun) X(tc_click) X(tc_menu) X(tc_middle) X(tc_forward) X(tc_back) X(tc_dbclick)         \
    X(tc_rdbclick) X(tc_scrollup) X(tc_scrolldown) X(tc_tilt_l) X(tc_tilt_r) X(tc_mac_def)         \
    X(tc_key_off) X(tc_PL) X(tc_stop) X(tc_pre_media) X(tc_next_media) X(tc_vol_up) X(tc_vol_dw)   \
    X(tc_mute) X(tc_briup) X(tc_bridn) X(tc_kbmedia_mail) X(tc_kbmedia_main)                       \
    X(tc_kbmedia_explore) X(tc_kbmedia_cal) X(tc_kbmedia_favor) X(tc_kbmedia_msel)
constexpr int UI_MACRO_MSG_COUNT = 25;
// Families, in loading order: the field, its key format and its number of members.
#define QUILL_UI_FAMILIES(X)                                                                       \
    X(tc_msg, "tc_msg%d", 60)                                                                      \
    X(tc_ms, "tc_ms%d", 25)                                                                        \
    X(tc_ms_led, "tc_ms_led%d", 10)                                                                \
    X(tc_kb, "tc_kb%d", 20)                                                                        \
    X(tc_update, "tc_update%d", 8)                                                                 \
    X(tc_kb_led, "tc_kb_led%d", 24)                                                                \
    X(tc_kb_side_led, "tc_kb_side_led%d", 5)                                                       \
    X(tc_kb_side, "tc_kb_side%d", 2)                                                               \
    X(tc_game, "tc_game%d", 5)                                                                     \
    X(tc_yun, "tc_yun%d", 50)                                                                      \
    X(tc_cmd, "tc_cmd%d", 16)                                                                      \
    X(tc_music, "tc_music%d", 10)                                                                  \
    X(tc_music_mode, "tc_music_mode%d", 11)                                                        \
    X(tc_ex, "tc_ex%d", 4)                                                                         \
    X(tc_sf, "tc_sf%d", 5)                                                                         \
    X(tc_screen, "tc_screen%d", 21)                                                                \
    X(tc_vkb, "tc_vkb%d", 4)                                                                       \
    X(tc_navi_tip, "tc_navi_tip%d", 7)                                                             \
    X(tc_layer_tip, "tc_layer_tip%d", 4)
// clang-format on

struct ST_UITEXTS {
#define QUILL_UI_FIELD(k) std::string k;
    QUILL_UI_KEYS_A(QUILL_UI_FIELD)
    QUILL_UI_KEYS_B(QUILL_UI_FIELD)
#undef QUILL_UI_FIELD
    std::array<std::string, UI_MACRO_MSG_COUNT> tc_macro_msg;  // tc_macro_msg1 .. 25
#define QUILL_UI_FAMILY_FIELD(f, fmt, n) std::array<std::string, n> f;
    QUILL_UI_FAMILIES(QUILL_UI_FAMILY_FIELD)
#undef QUILL_UI_FAMILY_FIELD

    // Every text by its key: the keys above (with their fallbacks) and any other element of the
    // document's config section.
    std::unordered_map<std::string, std::string> byKey;
};

// Fallbacks put in place of an empty text right after loading.
constexpr const char* UI_FALLBACK_FN2 = "FN2";
constexpr const char* UI_FALLBACK_MSG57 = "Canceling";
constexpr const char* UI_FALLBACK_MSG58 =
    "The device responds slowly and may have wireless interference. Please keep the keyboard and receiver as "
    "close as possible.";

// Every key load_ui_texts looks up, in loading order (358 keys).
const std::vector<std::string>& ui_text_keys();

// The texts in use. Never null: empty texts before the first load.
std::shared_ptr<const ST_UITEXTS> ui_texts();
// The text of a key as loaded (fallbacks included); a key outside the loaded set gives the text
// of that element of the loaded document's config section; empty when absent.
std::string get_ui_text(std::string_view key);
// The text of element key inside element section of a document (the document's positions are
// not changed). Empty when absent.
std::string get_xml_text(const CXmlDoc& doc, std::string_view section, std::string_view key);

// Finds the texts of one section of a document in one pass: built once, then each look-up
// gives the element the reader's navigation would find (Rewind; NextChildElement(section);
// EnterChild; NextChildElement(key); again from the entered section while the key is missing).
class CXmlTextIndex {
public:
    CXmlTextIndex(const CXmlDoc& doc, std::string_view section);
    // The element holding the key's text, 0 when absent.
    int Find(std::string_view key) const;
    int Find(std::u16string_view key) const;
    std::string Text(std::string_view key) const { return doc_.ElementText(Find(key)); }
    // Every distinct element name of the section (nested sections included), with the element a
    // look-up of that name finds; names for which skip answers true are left out.
    std::vector<std::pair<std::string, int>> Entries(bool (*skip)(std::u16string_view) = nullptr) const;

private:
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
    };
    struct Level {
        int first = 0;  // first child element of the section
        // name -> (position among the section's children, element)
        std::unordered_map<std::u16string, std::pair<int, int>, NameHash, std::equal_to<>> byName;
    };
    const CXmlDoc& doc_;
    std::string section_;
    std::vector<Level> levels_;
    bool walk_ = false;  // names compared without regard to case: look up by walking instead
};

// The document the UI texts are read from (UI thread only).
CXmlDoc& ui_text_document();
// Builds a table from a document's "config" section, with the fallbacks. With english, a key the
// document lacks (and every other element of english's section it lacks) takes english's text
// before the fallbacks apply.
std::shared_ptr<const ST_UITEXTS> build_ui_texts(const CXmlDoc& doc, const CXmlDoc* english = nullptr);
// Fills every UI text from ui_text_document() and publishes the new table. Always 1.
int load_ui_texts();

// The box of a text file that cannot be read or parsed, its path in place of %s: tc_lang_failed
// of the texts in use, or "解析 %s 失败. 请用浏览器打开xml文件检查格式" while they have none.
std::string lang_failed_text(const std::string& path);
// Loads language `index` (0-9) of gVar.Lang: text/<code>/text.xml of the program folder, or
// text.xml there when the entry has no code. A text the file lacks is English's (the English
// entry's file, else text.xml of the program folder). A file that cannot be read or parsed shows
// lang_failed_text (the plain box) and keeps the previous texts. gVar.nLangIndex is the index of
// the language whose texts are in force (unchanged by a failure). Then the refresh hook runs; with
// save the index is written to lang.ini. true when the texts were loaded.
// (The main window's SetLanguage calls this.)
bool set_language(int index, bool save);
// The main window's UpdateTexts, run after every language switch.
void set_ui_text_refresh(std::function<void()> refresh);

// Writes LangIndex of section OPT in the INI file as a decimal number. false on failure.
bool write_lang_index(const std::string& path, int index);
// szDataDir + "lang.ini".
std::string lang_ini_path();
// Languages with a code among the ten entries of gVar.
int language_count();
// LangIndex of lang.ini (default 0); anything outside 0..count-1 is 0.
int read_lang_index();
// The start-up choice: set_language(read_lang_index(), no save), except that a language whose file
// cannot be read starts in English (the English entry's file, else text.xml of the program
// folder) and its box is then said in English. Returns gVar.nLangIndex, the language in force.
int start_language();
