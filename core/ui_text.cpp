#include "core/ui_text.h"

#include <atomic>
#include <mutex>

#include "core/config.h"
#include "platform/base/ini.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"

namespace {

constexpr const char* kSection = "config";

std::atomic<std::shared_ptr<const ST_UITEXTS>>& PublishedTexts() {
    static std::atomic<std::shared_ptr<const ST_UITEXTS>> texts{std::make_shared<const ST_UITEXTS>()};
    return texts;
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
            level.byName.try_emplace(base::Utf8ToUtf16(doc.ElementName(c)), pos, c);
        levels_.push_back(std::move(level));
        cur = s;
    }
}

int CXmlTextIndex::Find(std::string_view key) const {
    const std::u16string w = base::Utf8ToUtf16(key);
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
            auto it = level.byName.find(std::u16string(name));
            if (it != level.byName.end() && (best.first < 0 || it->second.first < best.first)) best = it->second;
        };
        consider(w);
        for (size_t i = 1; i < w.size(); ++i)
            if (IsNameSuffixMark(w[i])) consider(std::u16string_view(w).substr(0, i));
        if (best.second) return best.second;
    }
    return 0;
}

std::vector<std::pair<std::string, int>> CXmlTextIndex::Entries() const {
    std::vector<std::pair<std::string, int>> out;
    if (walk_) return out;
    std::unordered_map<std::string, bool> seen;
    for (const Level& level : levels_) {
        for (int c = level.first; c; c = doc_.Element(c)->nNextSib) {
            std::string name = doc_.ElementName(c);
            if (seen.emplace(name, true).second) out.emplace_back(name, Find(name));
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

std::shared_ptr<const ST_UITEXTS> build_ui_texts(const CXmlDoc& doc) {
    auto t = std::make_shared<ST_UITEXTS>();
    CXmlTextIndex index(doc, kSection);

    // Elements of the section that are not UI keys stay reachable by name.
    for (const auto& [name, element] : index.Entries()) t->byKey[name] = doc.ElementText(element);

    auto load = [&](std::string& field, const std::string& key) { field = index.Text(key); };
#define QUILL_UI_LOAD(key) load(t->key, #key);
    QUILL_UI_KEYS_A(QUILL_UI_LOAD)
    if (t->tc_fn2.empty()) t->tc_fn2 = UI_FALLBACK_FN2;
    for (int n = 1; n <= UI_MACRO_MSG_COUNT; ++n) load(t->tc_macro_msg[n - 1], base::Format("tc_macro_msg%d", n));
    QUILL_UI_KEYS_B(QUILL_UI_LOAD)
#undef QUILL_UI_LOAD
#define QUILL_UI_LOAD_FAMILY(f, fmt, count) \
    for (int n = 1; n <= count; ++n) load(t->f[n - 1], base::Format(fmt, n));
    QUILL_UI_FAMILIES(QUILL_UI_LOAD_FAMILY)
#undef QUILL_UI_LOAD_FAMILY
    if (t->tc_msg[56].empty()) t->tc_msg[56] = UI_FALLBACK_MSG57;
    if (t->tc_msg[57].empty()) t->tc_msg[57] = UI_FALLBACK_MSG58;

    // The loaded keys by name, fallbacks included.
#define QUILL_UI_BYKEY(key) t->byKey[#key] = t->key;
    QUILL_UI_KEYS_A(QUILL_UI_BYKEY)
    QUILL_UI_KEYS_B(QUILL_UI_BYKEY)
#undef QUILL_UI_BYKEY
    for (int n = 1; n <= UI_MACRO_MSG_COUNT; ++n) t->byKey[base::Format("tc_macro_msg%d", n)] = t->tc_macro_msg[n - 1];
#define QUILL_UI_BYKEY_FAMILY(f, fmt, count) \
    for (int n = 1; n <= count; ++n) t->byKey[base::Format(fmt, n)] = t->f[n - 1];
    QUILL_UI_FAMILIES(QUILL_UI_BYKEY_FAMILY)
#undef QUILL_UI_BYKEY_FAMILY
    return t;
}

std::shared_ptr<const ST_UITEXTS> ui_texts() { return PublishedTexts().load(); }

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
    PublishedTexts().store(build_ui_texts(ui_text_document()));
    return 1;
}

void set_ui_text_refresh(std::function<void()> refresh) {
    std::lock_guard<std::mutex> lock(RefreshMutex());
    RefreshHook() = std::move(refresh);
}

bool set_language(int index, bool save) {
    if (index < 0 || index >= MAX_LANG) return false;
    gVar.nLangIndex = index;
    const std::string& code = gVar.Lang[index].code;
    const std::string path = code.empty() ? szAppDir + "text.xml" : szAppDir + "text/" + code + "/text.xml";
    CXmlDoc& doc = ui_text_document();
    bool ok = CXmlDoc::ReadDocumentFile(path, doc.m_strText, &doc.m_strReport, &doc.m_nFlags);
    ok = doc.ParseDocument() && ok;
    if (ok) load_ui_texts();
    else base::ShowMessage(base::Format("解析 %s 失败. 请用浏览器打开xml文件检查格式", path.c_str()), "", MB_OK);
    std::function<void()> refresh;
    {
        std::lock_guard<std::mutex> lock(RefreshMutex());
        refresh = RefreshHook();
    }
    if (refresh) refresh();
    if (save) write_lang_index(lang_ini_path(), index);
    return ok;
}

bool write_lang_index(const std::string& path, int index) {
    return base::IniWriteString(path, "OPT", "LangIndex", std::to_string(index));
}

std::string lang_ini_path() { return szDataDir + "lang.ini"; }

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
    int index = read_lang_index();
    set_language(index, false);
    return index;
}
