// Parsing documents of the same length, at the size of an update description (65 KB) and at
// 1 MB, ending their elements in three ways:
//   Nested:   the reference, N elements each ended by its own end tag;
//   Strays:   N open elements followed by about twice as many end tags that match none of them
//             (every one is a stray end tag against the whole stack);
//   Crossed:  N open elements whose end tags come in the wrong order, each end tag closing the
//             elements inside the one it names.
// The parse is one pass: all three take about the same time per character.
#include <benchmark/benchmark.h>

#include <string>

#include "core/xml.h"

namespace {

// "<a>" * n, then "</b>" until the document is len long (the shape a fuzzer found).
std::string Strays(size_t len) {
    const size_t n = len / 3 / 3;
    std::string s;
    s.reserve(len);
    for (size_t i = 0; i < n; ++i) s += "<a>";
    while (s.size() + 4 <= len) s += "</b>";
    return s;
}

// Elements nested in pairs <a><b></b></a>, as many as fit.
std::string Nested(size_t len) {
    std::string s;
    s.reserve(len);
    while (s.size() + 14 <= len) s += "<a><b></b></a>";
    return s;
}

// Runs of <a><b><c> closed as </a>: each end tag ends c and b as not ended.
std::string Crossed(size_t len) {
    std::string s;
    s.reserve(len);
    while (s.size() + 13 <= len) s += "<a><b><c></a>";
    return s;
}

void Parse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        CXmlDoc d;
        benchmark::DoNotOptimize(d.SetDoc(text));
        benchmark::DoNotOptimize(d.m_nNextFree);
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}

}  // namespace

static void BM_XmlParseNested(benchmark::State& state) { Parse(state, Nested((size_t)state.range(0))); }
static void BM_XmlParseStrays(benchmark::State& state) { Parse(state, Strays((size_t)state.range(0))); }
static void BM_XmlParseCrossed(benchmark::State& state) { Parse(state, Crossed((size_t)state.range(0))); }
BENCHMARK(BM_XmlParseNested)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlParseStrays)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlParseCrossed)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
