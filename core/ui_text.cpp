#include "core/ui_text.h"

#include <algorithm>
#include <mutex>

#include "core/config.h"
#include "platform/base/ini.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"

namespace {

constexpr const char* kSection = "config";

// The published table. The lock is held only to copy or exchange the pointer, so a reader never
// waits for a load, and a table lives as long as any reader holds it.
struct Published {
    std::mutex mu;
    std::shared_ptr<const ST_UITEXTS> texts = std::make_shared<const ST_UITEXTS>();

    std::shared_ptr<const ST_UITEXTS> Load() {
        std::lock_guard<std::mutex> lock(mu);
        return texts;
    }
    void Store(std::shared_ptr<const ST_UITEXTS> next) {
        {
            std::lock_guard<std::mutex> lock(mu);
            texts.swap(next);
        }
        // The old table is released here, outside the lock.
    }
};

Published& PublishedTexts() {
    static Published p;
    return p;
}

std::mutex& RefreshMutex() {
    static std::mutex m;
    return m;
}

std::function<void()>& RefreshHook() {
    static std::function<void()> hook;
    return hook;
}

// The first child of `parent` whose name matches (any child for an empty name).
int FirstChildNamed(const CXmlDoc& doc, int parent, std::u16string_view name) {
    const ST_XMLELEM* p = doc.Element(parent);
    if (!p) return 0;
    for (int c = p->nFirstChild; c; c = doc.Element(c)->nNextSib)
        if (name.empty() || doc.ElementNameIs(c, name)) return c;
    return 0;
}

// The look-up by navigation, on the records without moving the document's positions.
int WalkLookup(const CXmlDoc& doc, std::u16string_view section, std::u16string_view key) {
    const ST_XMLELEM* rec0 = doc.Element(0);
    if (!rec0) return 0;
    int cur = rec0->nFirstChild;
    while (cur) {
        int sec = FirstChildNamed(doc, cur, section);
        if (!sec) return 0;
        if (int k = FirstChildNamed(doc, sec, key)) return k;
        cur = sec;
    }
    return 0;
}

bool IsNameSuffixMark(char16_t c) { return c == ' ' || c == '=' || c == '/' || c == '[' || c == ']'; }

}  // namespace

// -------------------------------------------------------------------------------------------------

CXmlTextIndex::CXmlTextIndex(const CXmlDoc& doc, std::string_view section) : doc_(doc), section_(section) {
    walk_ = (doc.m_nFlags & XMLDOC_IGNORE_CASE) != 0;
    if (walk_) return;
    const std::u16string sec = base::Utf8ToUtf16(section);
    const ST_XMLELEM* rec0 = doc.Element(0);
    int cur = rec0 ? rec0->nFirstChild : 0;
    while (cur) {
        int s = FirstChildNamed(doc, cur, sec);
        if (!s) break;
        Level level;
        level.first = doc.Element(s)->nFirstChild;
        int pos = 0;
        for (int c = level.first; c; c = doc.Element(c)->nNextSib, ++pos)
            level.byName.try_emplace(std::u16string(doc.ElementNameW(c)), pos, c);
        levels_.push_back(std::move(level));
        cur = s;
    }
}

int CXmlTextIndex::Find(std::string_view key) const { return Find(std::u16string_view(base::Utf8ToUtf16(key))); }

int CXmlTextIndex::Find(std::u16string_view w) const {
    if (walk_) return WalkLookup(doc_, base::Utf8ToUtf16(section_), w);
    for (const Level& level : levels_) {
        if (w.empty()) {
            if (level.first) return level.first;
            continue;
        }
        // An element matches the wanted name itself, or a leading part of it that ends before
        // ' ', '=', '/', '[' or ']'; the first such element in the section wins.
        std::pair<int, int> best{-1, 0};
        auto consider = [&](std::u16string_view name) {
            auto it = level.byName.find(name);
            if (it != level.byName.end() && (best.first < 0 || it->second.first < best.first)) best = it->second;
        };
        consider(w);
        for (size_t i = 1; i < w.size(); ++i)
            if (IsNameSuffixMark(w[i])) consider(w.substr(0, i));
        if (best.second) return best.second;
    }
    return 0;
}

std::vector<std::pair<std::string, int>> CXmlTextIndex::Entries(bool (*skip)(std::u16string_view)) const {
    std::vector<std::pair<std::string, int>> out;
    if (walk_) return out;
    std::unordered_map<std::u16string_view, bool, NameHash> seen;
    for (const Level& level : levels_) {
        for (const auto& [name, posElement] : level.byName) {
            if (skip && skip(name)) continue;
            if (levels_.size() > 1 && !seen.emplace(name, true).second) continue;
            bool plain = std::none_of(name.begin(), name.end(), IsNameSuffixMark);
            out.emplace_back(base::Utf16ToUtf8(name), plain ? posElement.second : Find(std::u16string_view(name)));
        }
    }
    return out;
}

// -------------------------------------------------------------------------------------------------

const std::vector<std::string>& ui_text_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
#define QUILL_UI_KEY_NAME(key) k.push_back(#key);
        QUILL_UI_KEYS_A(QUILL_UI_KEY_NAME)
        for (int n = 1; n <= UI_MACRO_MSG_COUNT; ++n) k.push_back(base::Format("tc_macro_msg%d", n));
        QUILL_UI_KEYS_B(QUILL_UI_KEY_NAME)
#undef QUILL_UI_KEY_NAME
#define QUILL_UI_FAMILY_NAMES(f, fmt, count) \
    for (int n = 1; n <= count; ++n) k.push_back(base::Format(fmt, n));
        QUILL_UI_FAMILIES(QUILL_UI_FAMILY_NAMES)
#undef QUILL_UI_FAMILY_NAMES
        return k;
    }();
    return keys;
}

namespace {

// The fields of a table in the order of ui_text_keys().
std::vector<std::string*> TableFields(ST_UITEXTS& t) {
    std::vector<std::string*> f;
    f.reserve(ui_text_keys().size());
#define QUILL_UI_FIELD_PTR(key) f.push_back(&t.key);
    QUILL_UI_KEYS_A(QUILL_UI_FIELD_PTR)
    for (std::string& s : t.tc_macro_msg) f.push_back(&s);
    QUILL_UI_KEYS_B(QUILL_UI_FIELD_PTR)
#undef QUILL_UI_FIELD_PTR
#define QUILL_UI_FAMILY_PTRS(fam, fmt, count) \
    for (std::string & s : t.fam) f.push_back(&s);
    QUILL_UI_FAMILIES(QUILL_UI_FAMILY_PTRS)
#undef QUILL_UI_FAMILY_PTRS
    return f;
}

const std::vector<std::u16string>& WideKeys() {
    static const std::vector<std::u16string> keys = [] {
        std::vector<std::u16string> k;
        for (const std::string& s : ui_text_keys()) k.push_back(base::Utf8ToUtf16(s));
        return k;
    }();
    return keys;
}

bool IsUiKey(std::u16string_view name) {
    static const std::unordered_map<std::u16string_view, bool> keys = [] {
        std::unordered_map<std::u16string_view, bool> m;
        for (const std::u16string& k : WideKeys()) m.emplace(k, true);
        return m;
    }();
    return keys.count(name) != 0;
}

}  // namespace

std::shared_ptr<const ST_UITEXTS> build_ui_texts(const CXmlDoc& doc, const CXmlDoc* english) {
    auto t = std::make_shared<ST_UITEXTS>();
    CXmlTextIndex index(doc, kSection);
    std::unique_ptr<CXmlTextIndex> englishIndex;
    if (english) englishIndex = std::make_unique<CXmlTextIndex>(*english, kSection);
    const std::vector<std::string>& keys = ui_text_keys();
    const std::vector<std::u16string>& wide = WideKeys();
    std::vector<std::string*> fields = TableFields(*t);

    // Each key looked up once, in loading order (English's text for a key the document lacks);
    // the fallbacks right after their keys.
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::u16string_view key(wide[i]);
        if (const int at = index.Find(key); at || !englishIndex)
            *fields[i] = doc.ElementText(at);
        else
            *fields[i] = english->ElementText(englishIndex->Find(key));
    }
    if (t->tc_fn2.empty()) t->tc_fn2 = UI_FALLBACK_FN2;
    if (t->tc_msg[56].empty()) t->tc_msg[56] = UI_FALLBACK_MSG57;
    if (t->tc_msg[57].empty()) t->tc_msg[57] = UI_FALLBACK_MSG58;

    // By name: the loaded keys with their fallbacks, then every other element of the section.
    t->byKey.reserve(keys.size() + 16);
    for (size_t i = 0; i < keys.size(); ++i) t->byKey.emplace(keys[i], *fields[i]);
    for (const auto& [name, element] : index.Entries(IsUiKey)) t->byKey.emplace(name, doc.ElementText(element));
    if (englishIndex)
        for (const auto& [name, element] : englishIndex->Entries(IsUiKey))
            t->byKey.emplace(name, english->ElementText(element));
    return t;
}

std::shared_ptr<const ST_UITEXTS> ui_texts() { return PublishedTexts().Load(); }

std::string get_ui_text(std::string_view key) {
    std::shared_ptr<const ST_UITEXTS> t = ui_texts();
    auto it = t->byKey.find(std::string(key));
    return it == t->byKey.end() ? std::string() : it->second;
}

std::string get_xml_text(const CXmlDoc& doc, std::string_view section, std::string_view key) {
    return doc.ElementText(WalkLookup(doc, base::Utf8ToUtf16(section), base::Utf8ToUtf16(key)));
}

CXmlDoc& ui_text_document() {
    static CXmlDoc doc;
    return doc;
}

int load_ui_texts() {
    PublishedTexts().Store(build_ui_texts(ui_text_document()));
    return 1;
}

void set_ui_text_refresh(std::function<void()> refresh) {
    std::lock_guard<std::mutex> lock(RefreshMutex());
    RefreshHook() = std::move(refresh);
}

std::string lang_failed_text(const std::string& path) {
    // In the language still in use; before any language the design's own words.
    std::string pattern = get_ui_text("tc_lang_failed");
    if (pattern.empty()) pattern = "解析 %s 失败. 请用浏览器打开xml文件检查格式";
    // The path goes in where the text says, never through a format.
    std::string text;
    for (size_t at = 0; at < pattern.size();) {
        if (pattern.compare(at, 2, "%s") == 0) {
            text += path;
            at += 2;
        } else {
            text += pattern[at++];
        }
    }
    return text;
}

namespace {

// The text file of language index: text/<code>/text.xml of the program folder, or text.xml there
// for an entry without a code.
std::string LanguageFile(int index) {
    const std::string& code = gVar.Lang[index].code;
    return code.empty() ? szAppDir + "text.xml" : szAppDir + "text/" + code + "/text.xml";
}

// The English entry of the language list (code "en", or "en-..." / "en_..."), -1 for none.
int EnglishIndex() {
    for (int i = 0; i < MAX_LANG; ++i) {
        const std::string& code = gVar.Lang[i].code;
        if (code == "en" || code.rfind("en-", 0) == 0 || code.rfind("en_", 0) == 0) return i;
    }
    return -1;
}

bool ReadAndParse(const std::string& path, CXmlDoc& doc) {
    bool ok = CXmlDoc::ReadDocumentFile(path, doc.m_strText, &doc.m_strReport, &doc.m_nFlags);
    return doc.ParseDocument() && ok;
}

// Reads and parses the file into the text document and, when both succeed, takes its texts. A
// text the file lacks (an older or hand-made translation) is taken from English: the English
// entry's file or, when that cannot be read, text.xml of the program folder. An English file
// itself lacks nothing.
bool LoadLanguageFile(const std::string& path) {
    CXmlDoc& doc = ui_text_document();
    if (!ReadAndParse(path, doc)) return false;
    std::vector<std::string> englishFiles;
    if (const int english = EnglishIndex(); english >= 0) englishFiles.push_back(LanguageFile(english));
    englishFiles.push_back(szAppDir + "text.xml");
    const bool isEnglish = std::find(englishFiles.begin(), englishFiles.end(), path) != englishFiles.end();
    CXmlDoc english;
    bool haveEnglish = false;
    for (size_t i = 0; !isEnglish && !haveEnglish && i < englishFiles.size(); ++i)
        haveEnglish = ReadAndParse(englishFiles[i], english);
    PublishedTexts().Store(build_ui_texts(doc, haveEnglish ? &english : nullptr));
    return true;
}

// Loads language index; a file that cannot be read or parsed keeps the texts in force, unless
// withEnglish: then the English texts are taken in its place, from the English entry's file or,
// when that cannot be read either, from text.xml of the program folder (which holds the same
// English). The box naming the file comes after that, so it speaks the language now in force.
// gVar.nLangIndex names the language whose texts are in force. Then the refresh hook runs.
bool SwitchLanguage(int index, bool save, bool withEnglish) {
    if (index < 0 || index >= MAX_LANG) return false;
    const std::string path = LanguageFile(index);
    const bool ok = LoadLanguageFile(path);
    if (ok) {
        gVar.nLangIndex = index;
    } else {
        const int english = EnglishIndex();
        if (withEnglish && ((english >= 0 && english != index && LoadLanguageFile(LanguageFile(english))) ||
                            (path != szAppDir + "text.xml" && LoadLanguageFile(szAppDir + "text.xml"))))
            if (english >= 0) gVar.nLangIndex = english;
        base::ShowMessage(lang_failed_text(path), "", MB_OK);
    }
    std::function<void()> refresh;
    {
        std::lock_guard<std::mutex> lock(RefreshMutex());
        refresh = RefreshHook();
    }
    if (refresh) refresh();
    // Only a language whose texts were taken is kept for the next start.
    if (save && ok) write_lang_index(lang_ini_path(), index);
    return ok;
}

}  // namespace

bool set_language(int index, bool save) { return SwitchLanguage(index, save, false); }

bool write_lang_index(const std::string& path, int index) {
    return base::IniWriteString(path, "OPT", "LangIndex", std::to_string(index));
}

std::string lang_ini_path() { return data_file_path("lang.ini"); }

int language_count() {
    int n = 0;
    for (const ST_LANGENTRY& e : gVar.Lang)
        if (!e.code.empty()) ++n;
    return n;
}

int read_lang_index() {
    int index = base::IniGetInt(lang_ini_path(), "OPT", "LangIndex", 0);
    return (index < 0 || index >= language_count()) ? 0 : index;
}

int start_language() {
    const int index = read_lang_index();
    SwitchLanguage(index, false, true);
    return gVar.nLangIndex;
}
