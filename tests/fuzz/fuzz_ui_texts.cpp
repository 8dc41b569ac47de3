// Fuzz target: a language file of arbitrary bytes made into the UI-text table, as a language
// switch makes it (the XML reader, then build_ui_texts over its "config" section). Every text of
// the table, by its field and by its key, is the text the reader's own navigation finds for that
// key (the table's index must never find another element), but for the three fallbacks, which
// stand in for an empty text. (The keys the document names are each asked; of the others a
// sample, as the navigation walks the whole section for an absent key.)
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/ui_text.h"
#include "core/xml.h"

namespace {

void Need(bool ok) {
    if (!ok) abort();
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

std::string Fallback(const std::string& key) {
    if (key == "tc_fn2") return UI_FALLBACK_FN2;
    if (key == "tc_msg57") return UI_FALLBACK_MSG57;
    if (key == "tc_msg58") return UI_FALLBACK_MSG58;
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CXmlDoc doc;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!CXmlDoc::ReadDocumentBytes(bytes, doc.m_strText, &doc.m_strReport, &doc.m_nFlags)) return 0;
    doc.ParseDocument();
    const std::shared_ptr<const ST_UITEXTS> t = build_ui_texts(doc);
    Need(t != nullptr);
    // The navigation walks the section for each key it is asked: the keys asked are those the
    // document names (without regard to case), the fallbacks' and every sixteenth of the rest.
    std::unordered_set<std::string> named;
    for (int i = 1; i < doc.m_nNextFree; ++i) named.insert(Lower(doc.ElementName(i)));
    const std::vector<std::string>& keys = ui_text_keys();
    const std::unordered_set<std::string> tableKeys(keys.begin(), keys.end());
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string& key = keys[i];
        const auto it = t->byKey.find(key);
        Need(it != t->byKey.end());
        if (i % 16 != 0 && Fallback(key).empty() && !named.count(key)) continue;
        std::string want = get_xml_text(doc, "config", key);
        if (want.empty()) want = Fallback(key);
        Need(it->second == want);
    }
    Need(t->tc_fn2 == t->byKey.at("tc_fn2") && t->tc_msg[56] == t->byKey.at("tc_msg57") &&
         t->tc_msg[57] == t->byKey.at("tc_msg58"));
    // Every other element of the section, by its name.
    size_t looked = 0;
    for (const auto& [key, text] : t->byKey) {
        if (tableKeys.count(key)) continue;
        if (++looked > 200) break;
        Need(text == get_xml_text(doc, "config", key));
    }
    return 0;
}
