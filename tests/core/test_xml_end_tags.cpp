// The end-tag match of the XML reader against the match it replaced, which scanned the whole
// stack of open elements for every end tag: the outcome of each input (the element table, the
// report, the result) must be what that scan gave. The table xml_end_tag_outcomes.txt holds
// those outcomes, recorded with the scanning parser over every XML file of the program folder,
// the fuzz seeds and regression inputs of the XML targets, and a fixed set of generated
// documents that nest, close and stray in every order. Record it again only for a deliberate
// change of the parser's output:
//     QUILL_RECORD_XML_OUTCOMES=tests/core/xml_end_tag_outcomes.txt core_tests --gtest_filter='XmlEndTags.*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/xml.h"
#include "platform/base/files.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

uint64_t Fnv(const void* data, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// Everything the parse leaves: the result, the report, the flags and every record.
uint64_t OutcomeOf(CXmlDoc& d, bool ok, uint64_t h) {
    h = Fnv(&ok, 1, h);
    h = Fnv(d.m_strReport.data(), d.m_strReport.size(), h);
    h = Fnv(&d.m_nNextFree, sizeof d.m_nNextFree, h);
    h = Fnv(&d.m_nFlags, sizeof d.m_nFlags, h);
    for (int i = 0; i < d.m_nNextFree; ++i) h = Fnv(d.Element(i), sizeof(ST_XMLELEM), h);
    return h;
}

// The input read as a file's bytes and, as the pages' SetDoc takes it, as UTF-8 text.
uint32_t Outcome(const std::string& bytes) {
    CXmlDoc read;
    CXmlDoc::ReadDocumentBytes(bytes, read.m_strText, &read.m_strReport, &read.m_nFlags);
    const bool readOk = read.ParseDocument();
    uint64_t h = OutcomeOf(read, readOk, 0xcbf29ce484222325ull);
    CXmlDoc text;
    const bool textOk = text.SetDoc(bytes);
    h = OutcomeOf(text, textOk, h);
    return (uint32_t)(h ^ (h >> 32));
}

uint32_t InputKey(const std::string& bytes) {
    const uint64_t h = Fnv(bytes.data(), bytes.size());
    return (uint32_t)(h ^ (h >> 32));
}

struct Input {
    std::string name;
    std::string bytes;
    bool generated;
};

void AddFiles(std::vector<Input>& out, const fs::path& folder, bool xmlOnly) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file() && (!xmlOnly || e.path().extension() == ".xml")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files)
        if (auto bytes = base::ReadFileText(f.string())) out.push_back({f.string(), *bytes, false});
}

// Documents made of start, end, empty and stray tags over a few names that share prefixes, with
// text, comments, bad nodes and unterminated tails: every way an end tag can meet the stack.
// mt19937's raw numbers only, so every library makes the same documents.
std::vector<Input> Generated() {
    static const char* const pieces[] = {
        "<a>", "</a>", "<b>",    "</b>", "<ab>", "</ab>", "<a/>",  "<b x='</a>'>", "</c>", "x",        " ",   "<!---->",
        "<1>", "</a ", "</b\n>", "<a",   "<c>",  "</",    "&amp;", "<?p?>",        "</A>", "<a\tb=1>", "<é>", "</é>"};
    std::vector<Input> out;
    std::mt19937 rng(59);
    for (int round = 0; round < 2500; ++round) {
        std::string s;
        const unsigned n = rng() % 48;
        for (unsigned i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
        out.push_back({"generated " + std::to_string(round), s, true});
    }
    // Deep stacks with end tags that match deep inside, at the bottom and nowhere.
    for (int depth : {1, 7, 300}) {
        std::string open;
        for (int i = 0; i < depth; ++i) open += "<n" + std::to_string(i % 5) + ">";
        for (const char* tail : {"</n0>", "</n3>", "</z></z></n1>", "</n0></n0></n0>", ""})
            out.push_back({"deep " + std::to_string(depth) + tail, "<r>" + open + tail + "</r>", true});
    }
    std::string strays(6000 * 3, ' ');
    for (int i = 0; i < 6000; ++i) std::memcpy(&strays[(size_t)i * 3], "<a>", 3);
    for (int i = 0; i < 11800; ++i) strays += "</b>";
    out.push_back({"6000 <a> and 11800 </b>", strays, true});
    return out;
}

std::vector<Input> AllInputs() {
    std::vector<Input> in = Generated();
    const fs::path src = testing_support::SourceDir();
    AddFiles(in, src / "data", true);
    for (const char* t : {"fuzz_xml", "fuzz_led_xml", "fuzz_update_cfg"}) {
        AddFiles(in, src / "tests" / "fuzz" / "regress" / t, false);
#ifdef QUILL_FUZZ_SEEDS_DIR
        AddFiles(in, fs::path(QUILL_FUZZ_SEEDS_DIR) / t, false);
#endif
    }
    return in;
}

}  // namespace

TEST(XmlEndTags, EveryRecordedInputParsesAsTheStackScanParsedIt) {
    const std::vector<Input> inputs = AllInputs();
    if (const char* record = std::getenv("QUILL_RECORD_XML_OUTCOMES")) {
        std::map<uint32_t, uint32_t> table;
        for (const Input& i : inputs) table[InputKey(i.bytes)] = Outcome(i.bytes);
        std::ofstream out(record);
        out << "# input key, outcome (see tests/core/test_xml_end_tags.cpp)\n";
        char line[32];
        for (const auto& [k, v] : table) {
            std::snprintf(line, sizeof line, "%08x %08x\n", k, v);
            out << line;
        }
        GTEST_SKIP() << "recorded " << table.size() << " outcomes in " << record;
    }
    auto text = base::ReadFileText(testing_support::SourceDir() + "/tests/core/xml_end_tag_outcomes.txt");
    ASSERT_TRUE(text);
    std::map<uint32_t, uint32_t> recorded;
    std::istringstream lines(*text);
    std::string l;
    while (std::getline(lines, l)) {
        unsigned k = 0, v = 0;
        if (!l.empty() && l[0] != '#' && std::sscanf(l.c_str(), "%x %x", &k, &v) == 2) recorded[k] = v;
    }
    ASSERT_GT(recorded.size(), 2000u);
    int compared = 0, files = 0;
    for (const Input& i : inputs) {
        auto at = recorded.find(InputKey(i.bytes));
        // A generated document is always recorded; a file only as it stood when the table was made.
        if (at == recorded.end()) {
            EXPECT_FALSE(i.generated) << i.name << " has no recorded outcome";
            continue;
        }
        EXPECT_EQ(Outcome(i.bytes), at->second) << i.name;
        ++compared;
        if (!i.generated) ++files;
    }
    EXPECT_GT(files, 10);
    EXPECT_GT(compared, 2400);
}
