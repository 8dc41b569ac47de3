// Fuzz target: the XML reader over arbitrary bytes (encoding detection, then indexing). Every
// element record must lie inside the text and link to records of the table; values and attributes
// of every element are read, and the navigation walks the whole tree. The UI-text table is built
// from the document, with the same bytes as UTF-8 for the English texts it lacks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/ui_text.h"
#include "core/xml.h"

namespace {

void CheckTable(const CXmlDoc& doc) {
    const int64_t len = (int64_t)doc.m_strText.size();
    for (int i = 1; i < doc.m_nNextFree; ++i) {
        const ST_XMLELEM* e = doc.Element(i);
        if (!e) abort();
        if (e->nOffset < 0 || e->nSpan < 0 || (int64_t)e->nOffset + e->nSpan > len) abort();
        if (e->StartTagLen() > e->nSpan) abort();
        if (e->nParent < 0 || e->nParent >= i) abort();
        for (int32_t link : {e->nFirstChild, e->nNextSib, e->nPrevSib})
            if (link < 0 || link >= doc.m_nNextFree) abort();
        (void)doc.ElementText(i);
        (void)doc.AttributeValue(i, "id");
        (void)doc.ElementName(i);
    }
}

// Depth-first through the navigation calls, bounded so a cycle in the links cannot hang.
void Walk(CXmlDoc& doc, int depth, int& steps) {
    while (doc.NextElement() && ++steps < 100000) {
        (void)doc.ChildAttributeValue("name");
        if (depth < 64 && doc.EnterChild()) {
            Walk(doc, depth + 1, steps);
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CXmlDoc doc;
    if (!CXmlDoc::ReadDocumentBytes(bytes, doc.m_strText, &doc.m_strReport, &doc.m_nFlags)) abort();
    doc.ParseDocument();
    CheckTable(doc);
    int steps = 0;
    Walk(doc, 0, steps);
    // The same bytes taken as UTF-8 text.
    CXmlDoc utf8;
    utf8.SetDoc(bytes);
    CheckTable(utf8);
    CXmlDoc copy(utf8);
    if (copy.m_nNextFree != utf8.m_nNextFree) abort();
    if (build_ui_texts(doc, &utf8)->byKey.size() < ui_text_keys().size()) abort();
    return 0;
}
