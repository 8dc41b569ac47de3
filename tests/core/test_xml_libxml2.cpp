// Differential tests of the XML reader against libxml2 on well-formed documents: generated ones
// and the program's own text files. Element names, leaf texts and attribute values must agree.
#ifdef QUILL_HAVE_LIBXML2

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <random>
#include <set>

#include "core/xml.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "tests/support/test_support.h"

namespace {

// Builds one pseudo-random XML document per seed. The rules of well-formedness are kept while the
// string is put together, so a reader that rejects the result is at fault. The engine is the only
// state, so any added, removed or reordered draw changes what every seed yields.
class Generator {
public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    std::string Document() {
        std::string s;
        // The XML declaration is legal only at the very start of a document, so this step has to
        // stay first.
        if (Chance(50)) s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        if (Chance(30)) s += "<!-- head " + Plain(8) + " -->\n";
        if (Chance(20)) s += "<?gen-pi " + Plain(6) + "?>";
        std::string root = Name();
        // The DOCTYPE must name the root element, hence the name is drawn before it. The comment
        // inside the brackets holds a bare ">", which a reader must not take for the end of the
        // DOCTYPE.
        if (Chance(20)) s += "<!DOCTYPE " + root + " [<!ELEMENT " + root + " ANY><!-- > -->]>\n";
        s += Element(root, 0);
        if (Chance(30)) s += "\n<!-- tail -->\n";
        return s;
    }

private:
    bool Chance(int percent) { return Int(0, 99) < percent; }
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    template <size_t N>
    const char* Pick(const char* const (&a)[N]) {
        return a[Int(0, (int)N - 1)];
    }

    std::string Name() {
        // No piece holds a colon, so libxml2 has no prefix to split off the name. The last entry
        // spells its final "e" as \x65 because a plain "e" after \x9F would be read as one more
        // hex digit.
        static const char* const first[] = {"a",
                                            "b",
                                            "key",
                                            "Item",
                                            "_x",
                                            "tc_ok",
                                            "z9",
                                            "\xC3\xA9t\xC3\xA9",
                                            "\xE6\x97\xA5\xE6\x9C\xAC",
                                            "Stra\xC3\x9F\x65"};
        static const char* const more[] = {"", "1", "-2", ".3", "_y", "b", "Q", "\xC3\xA4"};
        return std::string(Pick(first)) + Pick(more) + (Chance(20) ? Pick(more) : "");
    }

    std::string CharRef() {
        uint32_t cp;
        // The four ranges leave out control characters, the surrogates D800 to DFFF, and FFFE and
        // FFFF. "<" and "&" can come up in the first range, which is fine as references.
        switch (Int(0, 3)) {
            case 0:
                cp = (uint32_t)Int(0x20, 0x7E);
                break;
            case 1:
                cp = (uint32_t)Int(0xA0, 0xD7FF);
                break;
            case 2:
                cp = (uint32_t)Int(0xE000, 0xFFFD);
                break;
            default:
                cp = (uint32_t)Int(0x10000, 0x10FFFF);
                break;
        }
        char buf[24];
        // One code point has three spellings: 0xE9 gives "&#233;", "&#xE9;" or "&#xe9;". The "x"
        // itself must be lower case in XML.
        if (Chance(50))
            snprintf(buf, sizeof buf, "&#%u;", cp);
        else
            snprintf(buf, sizeof buf, Chance(50) ? "&#x%X;" : "&#x%x;", cp);
        return buf;
    }

    // Text without markup: characters, the predefined entities and character references.
    std::string Chars(int n, const char* avoid) {
        // "<" and "&" occur only as entities, since bare ones would start markup. A bare ">" is
        // allowed in text and in attribute values.
        static const char* const pieces[] = {"a",
                                             "Z",
                                             "0",
                                             " ",
                                             "!",
                                             "#",
                                             "%",
                                             "(",
                                             ")",
                                             "*",
                                             "+",
                                             ",",
                                             "-",
                                             ".",
                                             "/",
                                             ":",
                                             ";",
                                             "=",
                                             "?",
                                             "@",
                                             "[",
                                             "]",
                                             "^",
                                             "{",
                                             "|",
                                             "}",
                                             "~",
                                             "'",
                                             "\"",
                                             ">",
                                             "\xC3\xA9",
                                             "\xE4\xB8\xAD",
                                             "\xF0\x9F\x98\x80",
                                             "&lt;",
                                             "&gt;",
                                             "&amp;",
                                             "&quot;",
                                             "&apos;"};
        std::string s;
        for (int i = 0; i < n; ++i) {
            if (Chance(10)) {
                s += CharRef();
                continue;
            }
            std::string p = Pick(pieces);
            // avoid is the quote that encloses an attribute value. Only the bare character is
            // replaced; "&quot;" and "&apos;" stay, as they cannot end the value. Null excludes
            // nothing.
            if (avoid && p == avoid) p = "x";
            s += p;
        }
        return s;
    }

    // "]]>" may not appear in text, nor inside a CDATA section.
    static std::string NoCdataEnd(std::string s) {
        // Each pass breaks one "]]>" and creates no new one, so the loop ends: "]]]>" becomes "]]]
        // >".
        for (size_t at; (at = s.find("]]>")) != std::string::npos;) s.replace(at, 3, "]] >");
        return s;
    }

    // Letters only, so the result can contain neither "--" nor "?>" and fits inside comments and
    // processing instructions.
    std::string Plain(int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += (char)('a' + Int(0, 25));
        return s;
    }

    // A text run with at least one character that is not white space.
    std::string Text() {
        std::string s = Chars(Int(0, 12), nullptr);
        if (Chance(20)) s += "\n\t";
        // The "t" at one end guarantees the visible character even when Chars gave nothing or only
        // spaces.
        s = Chance(50) ? "t" + s : s + "t";
        return NoCdataEnd(s);
    }

    std::string Space() {
        static const char* const ws[] = {" ", "  ", "\n", "\t", "\n  "};
        return Pick(ws);
    }

    std::string Attributes() {
        std::string s;
        std::set<std::string> used;
        int n = Int(0, 3);
        for (int i = 0; i < n; ++i) {
            std::string name = Name();
            // A repeated attribute name is not well-formed, so the repeat is dropped and the
            // element may end up with fewer than n attributes.
            if (!used.insert(name).second) continue;
            const char* q = Chance(50) ? "\"" : "'";
            s += Space() + name + (Chance(20) ? " = " : "=") + q + Chars(Int(0, 10), q) + q;
        }
        return s;
    }

    std::string LeafContent() {
        std::string s;
        int parts = Int(0, 4);
        // No parts and no space gives an empty pair such as <a></a>, the other edge case of a
        // leaf.
        if (parts == 0 && Chance(30)) return Space();  // only white space
        for (int i = 0; i < parts; ++i) {
            switch (Int(0, 4)) {
                case 0:
                case 1:
                    s += Text();
                    break;
                case 2:
                    // Entities and references are plain characters inside CDATA. The fixed
                    // "<b>&amp;" makes sure each section has markup that must come back literally.
                    s += "<![CDATA[" + NoCdataEnd(Chars(Int(0, 8), nullptr)) + "<b>&amp;]]>";
                    break;
                case 3:
                    // Comments and processing instructions split the text around them; the leaf's
                    // text is expected to join up without them.
                    s += "<!-- " + Plain(Int(0, 6)) + " -->";
                    break;
                default:
                    // The "p-" prefix keeps the random letters from forming the reserved target
                    // "xml".
                    s += "<?p-" + Plain(3) + " " + Plain(Int(0, 4)) + "?>";
                    break;
            }
        }
        return s;
    }

    std::string Element(const std::string& name, int depth) {
        std::string s = "<" + name + Attributes();
        // From depth 4 on only the childless kinds 0 and 1 are drawn, which ends the recursion:
        // with the root at depth 0, there are at most five levels.
        int kind = depth >= 4 ? Int(0, 1) : Int(0, 3);
        if (kind == 0) return s + (Chance(50) ? " />" : "/>");
        s += Chance(20) ? Space() + ">" : ">";
        if (kind == 1) {
            s += LeafContent();
        } else {
            int children = Int(1, 4);
            for (int i = 0; i < children; ++i) {
                if (Chance(40)) s += Space();
                if (Chance(15)) s += Text();  // mixed content
                if (Chance(15)) s += "<!-- c -->";
                s += Element(Name(), depth + 1);
            }
            if (Chance(40)) s += Space();
        }
        return s + "</" + name + (Chance(20) ? " >" : ">");
    }

    std::mt19937 rng_;
};

// Null becomes an empty string, so an absent libxml2 value equals an empty one from the reader.
std::string XmlString(const xmlChar* s) { return s ? std::string((const char*)s) : std::string(); }

// Walks both trees in step, parent before children. A failed ASSERT returns from this call only:
// the subtree is skipped while the caller goes on with the siblings.
void Compare(const CXmlDoc& d, int mine, xmlNode* ref, const std::string& path, int& compared) {
    std::string here = path + "/" + XmlString(ref->name);
    ASSERT_EQ(d.ElementName(mine), XmlString(ref->name)) << here;
    ++compared;
    for (xmlAttr* a = ref->properties; a; a = a->next) {
        // xmlGetProp returns a fresh copy that the caller must release with xmlFree.
        xmlChar* v = xmlGetProp(ref, a->name);
        EXPECT_EQ(d.AttributeValue(mine, XmlString(a->name)), XmlString(v)) << here << " @" << XmlString(a->name);
        xmlFree(v);
    }
    EXPECT_EQ(d.AttributeValue(mine, "no-such-attribute"), "") << here;
    std::vector<xmlNode*> children;
    for (xmlNode* c = ref->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) children.push_back(c);
    std::vector<int> mineChildren;
    // The reader links its elements by index, and 0 ends a sibling list.
    for (int c = d.Element(mine)->nFirstChild; c; c = d.Element(c)->nNextSib) mineChildren.push_back(c);
    // This has to stop the call, because the loop below indexes both lists by the same i.
    ASSERT_EQ(mineChildren.size(), children.size()) << here;
    // Text is compared for leaves only; in mixed content it must merely not disturb the child
    // list.
    if (children.empty()) {
        xmlChar* content = xmlNodeGetContent(ref);
        EXPECT_EQ(d.ElementText(mine), XmlString(content)) << here;
        xmlFree(content);
    }
    for (size_t i = 0; i < children.size(); ++i) Compare(d, mineChildren[i], children[i], here, compared);
}

// Parses the document with both readers and compares them; returns the elements compared.
int CompareWithLibxml2(const std::string& utf8, const std::string& label) {
    // Blank text nodes are kept, as no option drops them, so leaves of white space alone can be
    // compared too.
    xmlDoc* ref = xmlReadMemory(utf8.data(), (int)utf8.size(), "doc.xml", "UTF-8", XML_PARSE_NONET);
    EXPECT_NE(ref, nullptr) << label << "\n" << utf8;
    // ASSERT macros need a void function, so the null case returns by hand.
    if (!ref) return 0;
    CXmlDoc d;
    EXPECT_TRUE(d.SetDoc(utf8)) << label << ": " << d.m_strReport << "\n" << utf8;
    d.Rewind();
    EXPECT_TRUE(d.NextElement());  // attribute values are read at a current element
    int compared = 0;
    Compare(d, d.Element(0)->nFirstChild, xmlDocGetRootElement(ref), label, compared);
    xmlFreeDoc(ref);
    return compared;
}

}  // namespace

TEST(XmlLibxml2, GeneratedDocumentsAgree) {
    int total = 0;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        Generator g(seed);
        std::string doc = g.Document();
        total += CompareWithLibxml2(doc, "seed " + std::to_string(seed));
        // Stops at the first bad seed, which the label names, instead of repeating the failure for
        // later ones.
        if (HasFailure()) break;
    }
    // Guards against a generator that yields next to nothing: 400 documents must average more than
    // five elements.
    EXPECT_GT(total, 2000);
}

TEST(XmlLibxml2, ProgramTextFilesAgree) {
    const std::string data = testing_support::SourceDir() + "/data/";
    std::vector<std::string> files = {data + "text.xml"};
    for (const base::DirEntry& e : base::ListDir(data + "text"))
        if (e.isDir) files.push_back(data + "text/" + e.name + "/text.xml");
    for (const base::DirEntry& model : base::ListDir(data + "Dev/kb"))
        for (const base::DirEntry& lang : base::ListDir(data + "Dev/kb/" + model.name + "/Text"))
            files.push_back(data + "Dev/kb/" + model.name + "/Text/" + lang.name + "/led.xml");
    int checked = 0;
    for (const std::string& f : files) {
        auto bytes = base::ReadFileText(f);
        // The list is built from directory names, so some paths may not exist; those are skipped.
        if (!bytes) continue;
        std::string s = *bytes;
        // Strips a UTF-8 byte order mark, so that both readers start at the markup.
        if (s.compare(0, 3, "\xEF\xBB\xBF") == 0) s.erase(0, 3);
        // More than one element means the comparison got past the root.
        EXPECT_GT(CompareWithLibxml2(s, f), 1) << f;
        ++checked;
    }
    // Without this, a wrong data path would skip every file and still pass.
    EXPECT_GE(checked, 1);
}

#endif  // QUILL_HAVE_LIBXML2
