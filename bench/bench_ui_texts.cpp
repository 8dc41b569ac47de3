// Loading every UI text of data/text.xml (358 look-ups).
//   Scan:      each key looked up by navigation: Rewind, the section, then the key among its
//              children, so every look-up walks the section from its start.
//   ScanCopy:  the same through a copy of the document per key (a look-up in a document passed
//              by value).
//   Indexed:   load_ui_texts' way: one index of the section built per document, then each key
//              found directly.
#include <benchmark/benchmark.h>

#include "core/ui_text.h"
#include "core/xml.h"

namespace {

const CXmlDoc& TextDoc() {
    static const CXmlDoc doc = [] {
        CXmlDoc d;
        d.LoadFile(std::string(QUILL_SOURCE_DIR) + "/data/text.xml");
        return d;
    }();
    return doc;
}

std::string ScanLookup(CXmlDoc& d, const std::string& key) {
    d.Rewind();
    while (d.NextChildElement("config")) {
        d.EnterChild();
        if (d.NextChildElement(key)) return d.ChildElementText();
    }
    return {};
}

}  // namespace

static void BM_LoadUiTextsScan(benchmark::State& state) {
    CXmlDoc doc(TextDoc());
    const auto& keys = ui_text_keys();
    for (auto _ : state) {
        size_t total = 0;
        for (const std::string& k : keys) total += ScanLookup(doc, k).size();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)keys.size());
}
BENCHMARK(BM_LoadUiTextsScan);

static void BM_LoadUiTextsScanCopy(benchmark::State& state) {
    const CXmlDoc& doc = TextDoc();
    const auto& keys = ui_text_keys();
    for (auto _ : state) {
        size_t total = 0;
        for (const std::string& k : keys) {
            CXmlDoc copy(doc);
            total += ScanLookup(copy, k).size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)keys.size());
}
BENCHMARK(BM_LoadUiTextsScanCopy);

static void BM_LoadUiTextsIndexed(benchmark::State& state) {
    const CXmlDoc& doc = TextDoc();
    for (auto _ : state) {
        auto t = build_ui_texts(doc);
        benchmark::DoNotOptimize(t.get());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)ui_text_keys().size());
}
BENCHMARK(BM_LoadUiTextsIndexed);

static void BM_ReadAndParseTextXml(benchmark::State& state) {
    const std::string path = std::string(QUILL_SOURCE_DIR) + "/data/text.xml";
    for (auto _ : state) {
        CXmlDoc d;
        benchmark::DoNotOptimize(d.LoadFile(path));
    }
}
BENCHMARK(BM_ReadAndParseTextXml);

BENCHMARK_MAIN();
