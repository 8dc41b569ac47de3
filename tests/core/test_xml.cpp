// The XML reader: parsing and its messages, the element table, navigation, values, entities.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "core/xml.h"
#include "platform/base/text.h"
#include "tests/support/test_support.h"

namespace {

// Hands back the document whether or not the parse succeeded, because a failed SetDoc still leaves
// an element table and a report for the tests to inspect. Callers that care about the result pass
// ok.
CXmlDoc Parse(const std::string& utf8, bool* ok = nullptr) {
    CXmlDoc d;
    bool r = d.SetDoc(utf8);
    if (ok) *ok = r;
    return d;
}

// The first element with that name, in index order.
int FindIndex(const CXmlDoc& d, const std::string& name) {
    // Record 0 stands for the document itself, so elements start at 1 and 0 is free to mean "not
    // found". m_nNextFree is one past the last record in use.
    for (int i = 1; i < d.m_nNextFree; ++i)
        if (d.ElementName(i) == name) return i;
    return 0;
}

// DecodeEntities works on UTF-16, so the UTF-8 literals of the tables are converted on the way in
// and back again on the way out.
std::string Decode(const std::string& s) { return base::Utf16ToUtf8(CXmlDoc::DecodeEntities(base::Utf8ToUtf16(s))); }

}  // namespace

TEST(XmlDoc, NewDocumentIsEmpty) {
    CXmlDoc d;
    EXPECT_EQ(d.m_strReport, "Empty document");
    // The document record exists even without text, which is why the next free index is 1 and not
    // 0.
    EXPECT_EQ(d.m_nNextFree, 1);
    EXPECT_FALSE(d.NextElement());
    EXPECT_FALSE(d.NextChildElement("x"));
    EXPECT_EQ(d.ChildElementText(), "");
}

TEST(XmlDoc, ParseMessagesAndResults) {
    struct Case {
        const char* doc;
        bool wellFormed;
        const char* message;
    };
    // Offsets point at the '<' of the markup concerned, except the end tag in a mismatch, which is
    // given one further on: in "<a><b></a>" the end tag starts at 6 and is reported at 7, while
    // 'b' is reported at its '<', 3. "<a><b>" reports a root sibling because both unended elements
    // end up directly under the document.
    const Case cases[] = {
        {"", false, "Empty document"},
        {"just text", false, "No root element"},
        {"<a/><b/>", false, "Root element has sibling"},
        {"<a><b></a>", false, "End tag 'a' at offset 7 does not match start tag 'b' at offset 3"},
        {"<a></b></a>", false, "No start tag for end tag 'b' at offset 3"},
        {"<a>x", false, "Element 'a' at offset 0 not ended"},
        {"<a><b>", false, "Root element has sibling"},
        {"<a><1></a>", false, "Incorrect tag name character at offset 3"},
        {"<a><!x></a>", false, "Incorrect ! tag at offset 3"},
        {"<a><!-x></a>", false, "Incorrect comment tag at offset 3"},
        {"<a><![x></a>", false, "Incorrect tag at offset 3"},
        {"<a>< b</a>", false, "Incorrect tag name character at offset 3"},
        {"<a><!-- c </a>", false, "Comment at offset 3 unterminated"},
        {"<a><![CDATA[x</a>", false, "CDATA Section at offset 3 unterminated"},
        {"<a><?pi </a>", false, "Processing instruction at offset 3 unterminated"},
        {"<a><b x='>", false, "Element tag at offset 3 unterminated"},
        {"<a></a", false, "Element end tag at offset 3 unterminated"},
        {"<a><", false, "tag at offset 3 unterminated"},
        {"<a><1", false, "tag at offset 3 unterminated"},
        {"<a/><!DOCTYPE a [ <!ELEMENT a ANY>", false, "Doctype at offset 4 unterminated"},
        // The first problem is the one reported.
        {"<a></x><1></a>", false, "No start tag for end tag 'x' at offset 3"},
        {"<a/>", true, ""},
        {"<?xml version='1.0'?>\n<!DOCTYPE a [<!ELEMENT a ANY><!-- > --><!ATTLIST a x CDATA #IMPLIED>]>"
         "<a x='1>2'><!-- c --><![CDATA[<b>]]><?pi x?></a>\n",
         true, ""},
    };
    for (const Case& c : cases) {
        bool ok = false;
        CXmlDoc d = Parse(c.doc, &ok);
        EXPECT_EQ(ok, c.wellFormed) << c.doc;
        EXPECT_EQ(d.m_strReport, c.message) << c.doc;
        // The document record spans the whole text in UTF-16 units, even when the parse found a
        // problem part way.
        EXPECT_EQ(d.Element(0)->nSpan, (int)base::Utf8ToUtf16(c.doc).size()) << c.doc;
    }
}

TEST(XmlDoc, MessageOffsetsCountUtf16Units) {
    // "é" is one unit, the emoji two.
    CXmlDoc d = Parse("<a>\xC3\xA9\xF0\x9F\x98\x80</b></a>");
    // "<a>" takes 3 units, the accented letter 1 and the emoji 2, so the end tag starts at 6.
    // Counted in UTF-8 bytes it would be 9.
    EXPECT_EQ(d.m_strReport, "No start tag for end tag 'b' at offset 6");
}

TEST(XmlDoc, EndTagMismatchLeavesInnerElementUnended) {
    CXmlDoc d = Parse("<a><b></a>");
    int a = FindIndex(d, "a"), b = FindIndex(d, "b");
    ASSERT_TRUE(a && b);
    const ST_XMLELEM* ea = d.Element(a);
    const ST_XMLELEM* eb = d.Element(b);
    // The end tag closes 'a' over the open 'b', so 'a' covers all 10 units. 'b' stays its child
    // but keeps only the 3 units of its own start tag.
    EXPECT_EQ(ea->nSpan, 10);
    EXPECT_EQ(ea->EndTagLen(), 4);
    EXPECT_EQ(ea->nFirstChild, b);
    EXPECT_EQ(eb->nParent, a);
    EXPECT_TRUE(eb->nState & XMLELEM_NOT_ENDED);
    EXPECT_EQ(eb->nSpan, 3);
    EXPECT_EQ(eb->EndTagLen(), 0);
}

TEST(XmlDoc, StrayEndTagMarksTheOpenElement) {
    CXmlDoc d = Parse("<a></b></a>");
    const ST_XMLELEM* a = d.Element(1);
    EXPECT_EQ(a->nSpan, 11);
    // An end tag that matches no open element closes nothing: 'a' stays open, takes the later </a>
    // and spans 3 + 4 + 4 = 11 units. The damage shows only as flags, one on the element that was
    // open and one on the document record.
    EXPECT_FALSE(a->nState & XMLELEM_NOT_ENDED);
    EXPECT_TRUE(a->nState & XMLELEM_BAD_CONTENT);
    EXPECT_TRUE(d.Element(0)->nState & XMLDOC_NOT_WELL_FORMED);
}

TEST(XmlDoc, UnendedElementsMoveTheirChildrenUp) {
    CXmlDoc d = Parse("<a><b>");
    // Neither tag is closed, so 'b' does not stay inside 'a': both become children of the
    // document, with 'a' first and 'b' as its next sibling.
    EXPECT_EQ(d.Element(0)->nFirstChild, 1);
    EXPECT_EQ(d.Element(1)->nNextSib, 2);
    EXPECT_EQ(d.Element(1)->nFirstChild, 0);
    EXPECT_EQ(d.Element(2)->nParent, 0);
    EXPECT_TRUE(d.Element(1)->nState & XMLELEM_NOT_ENDED);
    EXPECT_TRUE(d.Element(2)->nState & XMLELEM_NOT_ENDED);

    // Three levels left open inside r: under r they follow in the order a, a's children, b,
    // b's children, c, c's children.
    CXmlDoc e = Parse("<r><a><x/><b><y/><c><z/></r>");
    std::vector<std::string> names;
    int r = FindIndex(e, "r");
    // Index 0 ends the list. It can serve as the end mark because the document record is nobody's
    // sibling.
    for (int c = e.Element(r)->nFirstChild; c; c = e.Element(c)->nNextSib) {
        names.push_back(e.ElementName(c));
        EXPECT_EQ(e.Element(c)->nParent, r);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "x", "b", "y", "c", "z"}));
    // The sibling ring: the first child's nPrevSib is the last child, only the first is flagged.
    int first = e.Element(r)->nFirstChild;
    EXPECT_EQ(e.ElementName(e.Element(first)->nPrevSib), "z");
    int flagged = 0;
    // Following nPrevSib never meets a 0, since it runs round from the first child to the last.
    // The flag on the first child is what marks where the ring starts, so exactly one child may
    // carry it.
    for (int c = first; c; c = e.Element(c)->nNextSib) flagged += (e.Element(c)->nState & XMLELEM_FIRST_CHILD) ? 1 : 0;
    EXPECT_EQ(flagged, 1);
    EXPECT_EQ(e.m_strReport, "End tag 'r' at offset 25 does not match start tag 'c' at offset 17");
}

TEST(XmlDoc, EmptyStartTags) {
    struct Case {
        const char* doc;
        bool empty;
    };
    // The '/' must stand directly before '>' and outside a value. In "<a x=1/>" the unquoted value
    // swallows it and becomes "1/", in "<a x='/>'>" it is quoted, and in "<a/ >" a space follows
    // it.
    const Case cases[] = {
        {"<a/>", true},      {"<a />", true},       {"<a x='1'/>", true}, {"<a x=\"1\"/>", true},
        {"<a x=1/>", false}, {"<a x='/>'>", false}, {"<a\n/>", true},     {"<a/ >", false},
    };
    for (const Case& c : cases) {
        CXmlDoc d = Parse(c.doc);
        ASSERT_NE(d.Element(1), nullptr) << c.doc;
        // The span alone cannot tell an empty element from an unended one, because an unended
        // element also spans just its start tag. The flag separates the two.
        bool isEmpty =
            d.Element(1)->nSpan == d.Element(1)->StartTagLen() && !(d.Element(1)->nState & XMLELEM_NOT_ENDED);
        EXPECT_EQ(isEmpty, c.empty) << c.doc;
    }
    CXmlDoc d = Parse("<a x=1/>");
    ASSERT_TRUE(d.NextElement());
    EXPECT_EQ(d.AttributeValue(1, "x"), "1/");
}

TEST(XmlDoc, RootSiblingsAreFoundByName) {
    CXmlDoc d = Parse("<a/><b/>");
    d.Rewind();
    ASSERT_TRUE(d.NextElement("b"));
    EXPECT_EQ(d.ElementName(d.m_nCurPos), "b");
    // The search goes forward from the current element, and a failed one leaves the position where
    // it was.
    EXPECT_FALSE(d.NextElement("a"));  // only later siblings
    EXPECT_EQ(d.ElementName(d.m_nCurPos), "b");
}

TEST(XmlDoc, Navigation) {
    CXmlDoc d = Parse("<r><a>1</a><ab>2</ab><a x='y'>3</a><s><a>4</a></s></r>");
    d.Rewind();
    // No current element: the root becomes current first.
    ASSERT_TRUE(d.NextChildElement("a"));
    EXPECT_EQ(d.ElementName(d.m_nCurPos), "r");
    EXPECT_EQ(d.m_nParentPos, 0);
    EXPECT_EQ(d.m_nCurKind, 1);
    EXPECT_EQ(d.ChildElementText(), "1");
    // The search continues after the current child and compares whole names, so it passes over
    // "ab" and lands on the third child, with text "3".
    ASSERT_TRUE(d.NextChildElement("a"));
    EXPECT_EQ(d.ChildElementText(), "3");
    EXPECT_EQ(d.ChildAttributeValue("x"), "y");
    int before = d.m_nChildPos;
    EXPECT_FALSE(d.NextChildElement("a"));  // nothing changes
    EXPECT_EQ(d.m_nChildPos, before);
    ASSERT_TRUE(d.NextChildElement());
    EXPECT_EQ(d.ElementName(d.m_nChildPos), "s");
    // Entering moves every position down one level: the child becomes current, the old current
    // element becomes the parent, and the child position is cleared so that the next search starts
    // at the first child.
    ASSERT_TRUE(d.EnterChild());
    EXPECT_EQ(d.ElementName(d.m_nCurPos), "s");
    EXPECT_EQ(d.ElementName(d.m_nParentPos), "r");
    EXPECT_EQ(d.m_nChildPos, 0);
    ASSERT_TRUE(d.NextChildElement("a"));
    EXPECT_EQ(d.ChildElementText(), "4");

    d.Rewind();
    ASSERT_TRUE(d.NextChildElement("ab"));
    EXPECT_EQ(d.ChildElementText(), "2");
    d.Rewind();
    EXPECT_FALSE(d.EnterChild());  // nothing current
    // A wanted name may carry a suffix after ' ', '=', '/', '[' or ']'.
    for (const char* w : {"a[2]", "a x", "a=1", "a/b", "a]"}) {
        // Without the rewind each search would go on after the previous match. The suffix is cut
        // off and not evaluated: "a[2]" finds the first 'a', with text "1", not the second.
        d.Rewind();
        ASSERT_TRUE(d.NextChildElement(w)) << w;
        EXPECT_EQ(d.ChildElementText(), "1") << w;
    }
    d.Rewind();
    EXPECT_FALSE(d.NextChildElement("A"));
    // The flag takes effect on the searches, so it can be set on a document that is already
    // parsed.
    d.m_nFlags |= XMLDOC_IGNORE_CASE;
    d.Rewind();
    EXPECT_TRUE(d.NextChildElement("AB"));
    EXPECT_EQ(d.ChildElementText(), "2");
}

TEST(XmlDoc, IgnoreCaseComparesExactlyAfterANonAsciiCharacter) {
    CXmlDoc d = Parse("<r><\xC3\xA9X/></r>");
    d.m_nFlags |= XMLDOC_IGNORE_CASE;
    d.Rewind();
    EXPECT_TRUE(d.NextChildElement("\xC3\xA9X"));
    d.Rewind();
    // Both names agree on the accented letter and differ only in the case of the X behind it, so
    // this failure shows that the flag does not reach past that letter.
    EXPECT_FALSE(d.NextChildElement("\xC3\xA9x"));
}

TEST(XmlDoc, ElementText) {
    struct Case {
        const char* content;
        const char* text;
    };
    // Entity names are case-sensitive, and CDATA content is taken as written. White space alone is
    // dropped when a comment splits it, as in " <!-- c --> ", but kept when it is the whole
    // content or stands in CDATA. Around a comment the pieces are joined with their own spaces, so
    // "x " and " y" give two spaces.
    const Case cases[] = {
        {"x &lt; &#65;&#X42;&amp;", "x < AB&"},
        {"&aacute;&Aacute;", "\xC3\xA1\xC3\x81"},
        {"&AMP;", "&AMP;"},
        {"<![CDATA[a <b> &amp;]]>", "a <b> &amp;"},
        {"<e/>", ""},
        {"x <!-- c --> y<?p q?>z", "x  yz"},
        {" <!-- c --> ", ""},
        {"  ", "  "},
        {"a<![CDATA[ ]]>b", "a b"},
        {"", ""},
    };
    for (const Case& c : cases) {
        CXmlDoc d = Parse(std::string("<a>") + c.content + "</a>");
        EXPECT_EQ(d.ElementText(1), c.text) << c.content;
    }
    // Empty and unended elements, and invalid indexes, have no text.
    EXPECT_EQ(Parse("<a/>").ElementText(1), "");
    // Element 2 is the unended 'a'. The "x" behind its start tag is not counted as its text.
    EXPECT_EQ(Parse("<r><a>x</r>").ElementText(2), "");
    EXPECT_EQ(Parse("<a>x</a>").ElementText(0), "");
    EXPECT_EQ(Parse("<a>x</a>").ElementText(7), "");
    EXPECT_EQ(Parse("<a>x</a>").ElementText(-1), "");
}

TEST(XmlDoc, AttributeValues) {
    CXmlDoc d = Parse("<a n = 'red' m=blue k q=\"x&amp;y\" e='' u=\"it's\">t</a>");
    // A valid index is not enough: until navigation has made an element current, the getter
    // returns an empty string.
    EXPECT_EQ(d.AttributeValue(1, "n"), "");  // nothing current yet
    ASSERT_TRUE(d.NextElement());
    const std::map<std::string, std::string> expect = {
        {"n", "red"}, {"m", "blue"}, {"k", "k"}, {"q", "x&y"}, {"e", ""}, {"u", "it's"}, {"zz", ""}, {"", ""},
    };
    // An attribute without a value, such as k, yields its own name. An empty value (e) and a
    // missing attribute (zz) both yield "", so the result cannot tell them apart.
    for (const auto& [name, value] : expect) EXPECT_EQ(d.AttributeValue(1, name), value) << name;
    EXPECT_EQ(d.AttributeValue(0, "n"), "");
    // The tag ends at '/', '>' or '?': names after it are not attributes.
    CXmlDoc e = Parse("<a x='1' /><b y='2'/></a>");
    ASSERT_TRUE(e.NextElement());
    EXPECT_EQ(e.AttributeValue(1, "y"), "");
}

TEST(XmlDoc, EntityReferences) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Two kinds of failure differ. A number that can be read but names no valid character becomes
    // U+FFFD, while a reference that cannot be read stays as written. The limit of nine characters
    // includes the '#': "#00000065" has nine and decodes, "#000000065" has ten and does not.
    const Case cases[] = {
        {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#128512;", "\xF0\x9F\x98\x80"},
        {"&#x110000;", "\xEF\xBF\xBD"},  // above U+10FFFF
        {"&#9999999;", "\xEF\xBF\xBD"},
        {"&#99999999999999999999;", "&#99999999999999999999;"},  // no ';' within nine characters
        {"&#xD800;", "\xEF\xBF\xBD"},                            // lone surrogates
        {"&#57343;", "\xEF\xBF\xBD"},
        {"&#0;", "&#0;"},
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#65z;", "A"},  // digits up to the first other character
        {"&nosuch;", "&nosuch;"},
        {"&amp", "&amp"},
        {"&thetasym;", "\xCF\x91"},
        {"&#00000065;", "A"},              // nine characters before ';'
        {"&#000000065;", "&#000000065;"},  // ten
        {"&am\xC3\xA9;", "&am\xC3\xA9;"},
        {"&&lt;", "&<"},
        {"&;", "&;"},
    };
    for (const Case& c : cases) EXPECT_EQ(Decode(c.in), c.out) << c.in;
}

// The character entity table against the HTML 4.01 list (tests/fixtures/xml/html4_entities.txt,
// generated from Python's html.entities by make_entities.py beside it).
TEST(XmlDoc, EntityTableMatchesHtml4) {
    std::ifstream in(testing_support::SourceDir() + "/tests/fixtures/xml/html4_entities.txt");
    ASSERT_TRUE(in.good());
    std::string name;
    unsigned code;
    int count = 0;
    while (in >> name >> code) {
        ++count;
        std::u16string expect;
        // One UTF-16 unit is enough, as every HTML 4.01 entity lies below U+10000.
        expect += (char16_t)code;
        EXPECT_EQ(CXmlDoc::DecodeEntities(base::Utf8ToUtf16("&" + name + ";")), expect) << name;
    }
    // Reading stops quietly at the first line that does not parse, so the count makes sure that
    // the whole list was compared.
    EXPECT_EQ(count, 252);
    // &apos; is predefined by XML but is not in the HTML 4.01 list, so the fixture does not cover
    // it.
    EXPECT_EQ(Decode("&apos;"), "'");
    // Names outside HTML 4.01 stay as written.
    for (const char* other : {"&NewLine;", "&Tab;", "&hellip2;", "&Nbsp;"}) EXPECT_EQ(Decode(other), other);
}

TEST(XmlDoc, CopyIsIndependent) {
    CXmlDoc d = Parse("<r><a>1</a><b>2</b></r>");
    d.Rewind();
    ASSERT_TRUE(d.NextChildElement("a"));
    CXmlDoc c(d);
    EXPECT_EQ(c.m_nChildPos, d.m_nChildPos);
    EXPECT_EQ(c.m_strReport, d.m_strReport);
    // Moving the copy must not move the original: c goes on to "2" while d still stands on "1".
    // Assignment then carries the moved position along with the content.
    ASSERT_TRUE(c.NextChildElement("b"));
    EXPECT_EQ(c.ChildElementText(), "2");
    EXPECT_EQ(d.ChildElementText(), "1");
    CXmlDoc e;
    e = c;
    EXPECT_EQ(e.ChildElementText(), "2");
}

TEST(XmlDoc, MoreThan65536Elements) {
    const int n = 200000;
    std::string s = "<r>";
    for (int i = 0; i < n; ++i) s += "<e i='" + std::to_string(i) + "'>" + std::to_string(i) + "</e>";
    s += "</r>";
    bool ok = false;
    CXmlDoc d = Parse(s, &ok);
    ASSERT_TRUE(ok) << d.m_strReport;
    // Record 0 is the document, 1 the root, and 2 to n + 1 the children, so the next free index is
    // n + 2 = 200002. Child number i therefore sits at index i + 2.
    EXPECT_EQ(d.m_nNextFree, n + 2);
    // Records on both sides of segment boundaries.
    for (int idx : {2, 65535, 65536, 65537, 131072, n + 1}) {
        ASSERT_NE(d.Element(idx), nullptr);
        EXPECT_EQ(d.ElementText(idx), std::to_string(idx - 2));
        EXPECT_EQ(d.Element(idx)->nParent, 1);
        EXPECT_EQ(d.Element(idx)->Level(), 1);
    }
    EXPECT_EQ(d.Element(d.Element(1)->nFirstChild)->nPrevSib, n + 1);
    // Walk every child by navigation.
    d.Rewind();
    int count = 0;
    while (d.NextChildElement("e")) ++count;
    EXPECT_EQ(count, n);
    // The search that ended the loop failed and left the child position on the last element, whose
    // i is 199999.
    EXPECT_EQ(d.ChildAttributeValue("i"), std::to_string(n - 1));
    CXmlDoc c(d);
    EXPECT_EQ(c.ElementText(n + 1), std::to_string(n - 1));
    EXPECT_EQ(c.ElementText(65540), "65538");

    // Elements left open flatten in one pass, however deep.
    std::string deep;
    for (int i = 0; i < 70000; ++i) deep += "<a>";
    CXmlDoc f = Parse(deep, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(f.m_nNextFree, 70001);
    int siblings = 0;
    // With no end tag at all, all 70000 elements become direct children of the document, so the
    // sibling walk alone meets each of them.
    for (int c2 = f.Element(0)->nFirstChild; c2; c2 = f.Element(c2)->nNextSib) ++siblings;
    EXPECT_EQ(siblings, 70000);
}

TEST(XmlDoc, PageNamesUseTheSameOperations) {
    CXmlDoc d;
    ASSERT_TRUE(
        d.SetDoc("<u><drv version='0x102' file='a.exe'/><dev uid='K1' version='3' file='k.bin'/>"
                 "<dev uid='K2' version='4' file='m.bin'/></u>"));
    d.Rewind();
    std::string v;
    ASSERT_TRUE(d.FindChildElem("drv"));
    EXPECT_EQ(d.GetChildAttrib(v, "version"), "0x102");
    EXPECT_EQ(d.GetChildAttrib(v, "file"), "a.exe");
    std::vector<std::string> uids;
    while (d.FindChildElem("dev")) uids.push_back(d.GetChildAttrib(v, "uid"));
    EXPECT_EQ(uids, (std::vector<std::string>{"K1", "K2"}));
}

// Malformed documents of random markup pieces: the table stays a consistent tree over the text
// and every getter stays inside it.
TEST(XmlDoc, MalformedDocumentsKeepAConsistentTable) {
    static const char* const pieces[] = {
        "<",    ">",    "/",     "a",         "b",   "'",   "\"",       "=",          "!",
        "-",    "--",   "?",     " ",         "\n",  "<a>", "</a>",     "<b x='1'>",  "</b>",
        "<c/>", "<!--", "-->",   "<![CDATA[", "]]>", "<?",  "?>",       "<!DOCTYPE",  "<!ELEMENT",
        "[",    "]",    "&amp;", "&#x",       ";",   "&",   "\xC3\xA9", "<\xC3\xA9>", "x"};
    // The fixed seed repeats the same documents on each run with one standard library.
    // uniform_int_distribution may draw differently in another, so failures print the document
    // itself.
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        int n = std::uniform_int_distribution<int>(0, 40)(rng);
        for (int i = 0; i < n; ++i) s += pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(rng)];
        CXmlDoc d;
        // The result is ignored on purpose: most checks below must hold for rejected documents as
        // well as accepted ones.
        d.SetDoc(s);
        const int len = (int)d.m_strText.size();
        ASSERT_GE(d.m_nNextFree, 1) << s;
        // Every element is reached exactly once from the document through the child lists.
        std::vector<int> seen(d.m_nNextFree, 0);
        // The tree is walked with an explicit list instead of recursion, so nesting depth costs no
        // call stack.
        std::vector<int> todo = {0};
        while (!todo.empty()) {
            int p = todo.back();
            todo.pop_back();
            const ST_XMLELEM* P = d.Element(p);
            int count = 0, last = 0;
            for (int c = P->nFirstChild; c; c = d.Element(c)->nNextSib) {
                // These two checks must stop the test and not just record a failure: a bad index
                // would be used on seen and on the table, and a repeated one could keep the
                // sibling loop running forever.
                ASSERT_TRUE(c > 0 && c < d.m_nNextFree) << s;
                ASSERT_EQ(seen[c]++, 0) << s;
                const ST_XMLELEM* C = d.Element(c);
                EXPECT_EQ(C->nParent, p) << s;
                EXPECT_EQ((C->nState & XMLELEM_FIRST_CHILD) != 0, count == 0) << s;
                EXPECT_TRUE(C->nOffset >= 0 && C->nSpan > 0 && C->nOffset + C->nSpan <= len) << s;
                // The first child's nPrevSib points to the last child, which is not known yet, so
                // it is checked after the loop.
                if (count > 0) {
                    EXPECT_EQ(C->nPrevSib, last) << s;
                }
                last = c;
                ++count;
                todo.push_back(c);
            }
            if (count) {
                EXPECT_EQ(d.Element(P->nFirstChild)->nPrevSib, last) << s;
            }
        }
        // The walk rules out double visits; this rules out records that no child list reaches.
        // Record 0 is left out, being the starting point.
        for (int i = 1; i < d.m_nNextFree; ++i) EXPECT_EQ(seen[i], 1) << s;
        d.Rewind();
        d.NextElement();
        // The range runs from the document record to one past the last element, so the getters
        // also meet an index that is not in use.
        for (int i = 0; i < d.m_nNextFree + 1; ++i) {
            d.ElementText(i);
            d.AttributeValue(i, "x");
            d.ElementName(i);
        }
        d.Rewind();
        // The walk tries the next child first and, when there is none, enters the last one found,
        // since a failed search keeps its position. It ends at a childless element or after 50
        // steps.
        for (int k = 0; k < 50 && (d.NextChildElement() || d.EnterChild()); ++k) {
        }
    }
}
