/*
 * Decodes the bytes of an XML document to UTF-16, parses that text into a flat table of element
 * records, and answers name, text, attribute and navigation queries from it. DecodeDocument
 * chooses the encoding and fills m_strText; ParseDocument then runs CXmlParser, which takes one
 * node after another from ScanNode and adds a record for each start or empty-element tag. Records
 * hold offsets and lengths into m_strText, not copies, so a change of the text calls for another
 * ParseDocument before any query. Record 0 stands for the document, which lets index 0 mean "none"
 * in links and positions. A fault in the markup is flagged and reported while the parse goes on,
 * so a failed parse can still leave elements to read.
 */
#include "core/xml.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_map>

#include "core/xml_tables.h"
#include "platform/base/charset.h"
#include "platform/base/files.h"
#include "platform/base/text.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Characters

constexpr char16_t kReplacement = 0xFFFD;

bool IsWs(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Everything above '`' is accepted, so lower-case letters, '{' to '~' and all units of 128 or more
// can begin a tag name; digits, '-' and '.' cannot.
bool IsNameStart(char16_t c) { return (c >= 'A' && c <= 'Z') || c > '`' || c == ':' || c == '_'; }

// Ends a name read for matching: the element name of a start tag, or an attribute name.
bool EndsMatchName(char16_t c) {
    // This set is wider than the one ScanStartTag stops at (white space, '/' and '>'). For <a;b>
    // the name used for matching is "a", while the name paired with the end tag is "a;b".
    switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
        case '"':
        case '\'':
        case '\\':
        case '<':
        case '>':
        case '=':
        case '/':
        case '?':
        case '!':
        case ';':
            return true;
        default:
            return false;
    }
}

char16_t LowerAscii(char16_t c) { return (c >= 'A' && c <= 'Z') ? (char16_t)(c + 32) : c; }

void AppendCodePoint(std::u16string& out, uint32_t cp) {
    // Surrogate values and values past the Unicode range become U+FFFD, so no lone surrogate gets
    // into the text. DecodeEntities relies on this: it clamps oversized references to 0x110000,
    // which ends up here.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        out += kReplacement;
    } else if (cp >= 0x10000) {
        // Splits the value into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D
        // give 0xD83D and whose low ten bits 0x200 give 0xDE00.
        cp -= 0x10000;
        out += (char16_t)(0xD800 | (cp >> 10));
        out += (char16_t)(0xDC00 | (cp & 0x3FF));
    } else {
        out += (char16_t)cp;
    }
}

std::string Num(size_t n) { return std::to_string(n); }

std::string U8(std::u16string_view s) { return base::Utf16ToUtf8(s); }

// A name of a tag compared with a wanted name over the tag name's length: a match when they are
// equal there and the wanted name ends or goes on with ' ', '=', '/', '[' or ']'. Without regard
// to ASCII case when icase is set, until a character of 128 or more has matched.
bool NameMatches(std::u16string_view name, std::u16string_view wanted, bool icase) {
    // The test is one-sided: the tag's name may be a leading part of the wanted name, not the
    // reverse. Wanted "tc_msg1" fails here against an element tc_msg10, and wanted "tc_msg10"
    // fails against tc_msg1 at the last test, because '0' is not one of the marks.
    if (wanted.size() < name.size()) return false;
    bool exact = !icase;
    for (size_t k = 0; k < name.size(); ++k) {
        char16_t a = name[k], b = wanted[k];
        if (exact) {
            if (a != b) return false;
        } else {
            if (LowerAscii(a) != LowerAscii(b)) return false;
            // With icase, wanted "aéb" matches "Aéb" but not "aéB": the é switches the rest of the
            // comparison to exact.
            if (a >= 128) exact = true;
        }
    }
    if (wanted.size() == name.size()) return true;
    // Lets a wanted name carry a suffix: "item[2]" or "item=x" matches an element named item.
    char16_t next = wanted[name.size()];
    return next == ' ' || next == '=' || next == '/' || next == '[' || next == ']';
}

// The name read for matching at pos (after any white space); returns its end.
size_t ReadMatchName(std::u16string_view t, size_t pos, size_t& start) {
    while (pos < t.size() && IsWs(t[pos])) ++pos;
    // The start is handed back because skipped white space is not part of the name; the length is
    // end - start, and it is zero when a terminating character comes first.
    start = pos;
    while (pos < t.size() && !EndsMatchName(t[pos])) ++pos;
    return pos;
}

// ---------------------------------------------------------------------------------------------
// Nodes

enum NodeKind { NK_WS, NK_TEXT, NK_START, NK_EMPTY, NK_END, NK_PI, NK_COMMENT, NK_CDATA, NK_DOCTYPE, NK_DECL, NK_BAD };

// What ScanNode learned about one node. The name offsets are filled for tags and processing
// instructions only; other kinds leave them at 0.
struct XNode {
    NodeKind kind = NK_TEXT;
    // Offset just past the node, where the next scan begins. It is greater than the node's own
    // start on every path, bad nodes included, and the loops over nodes depend on that to finish.
    size_t end = 0;
    size_t nameStart = 0;  // tags: the name as the parser reads it
    size_t nameEnd = 0;
    // Points to a string literal, so nothing owns or frees it. BadMessage needs it set, which
    // holds for NK_BAD nodes only.
    const char* badKind = nullptr;  // bad nodes
    bool unterminated = false;
};

std::string BadMessage(const XNode& n, size_t offset) {
    // Two forms of message: "Comment at offset 12 unterminated" when the end was not found,
    // otherwise "Incorrect comment tag at offset 12".
    if (n.unterminated) return std::string(n.badKind) + " at offset " + Num(offset) + " unterminated";
    return std::string("Incorrect ") + n.badKind + " at offset " + Num(offset);
}

void Unterminated(XNode& n, const char* kind, size_t len) {
    n.kind = NK_BAD;
    n.badKind = kind;
    n.unterminated = true;
    // The node takes the rest of the text, so whatever follows an unclosed construct is not parsed
    // as elements.
    n.end = len;
}

// A bad node ends after the next '>' or before the next '<'.
void BadNode(XNode& n, std::u16string_view t, size_t p, const char* kind) {
    n.kind = NK_BAD;
    n.badKind = kind;
    // Starts one past p so that the node's own '<' does not end it. "<1>x" gives end 3, with the
    // '>' consumed; "<1<a>" gives end 2, so that <a> is still scanned as a tag.
    for (size_t q = p + 1; q < t.size(); ++q) {
        if (t[q] == '>') {
            n.end = q + 1;
            return;
        }
        if (t[q] == '<') {
            n.end = q;
            return;
        }
    }
    // With neither character left, the more specific kind is dropped and the report says "tag ...
    // unterminated".
    Unterminated(n, "tag", t.size());
}

size_t FindStr(std::u16string_view t, std::u16string_view what, size_t from) {
    return from > t.size() ? std::u16string_view::npos : t.find(what, from);
}

void ScanStartTag(XNode& n, std::u16string_view t, size_t p) {
    const size_t len = t.size();
    size_t q = p + 1;
    // The name ends at the first white space, '/' or '>'. EndTag looks names up by exactly this
    // slice, so the end tag branch of ScanNode has to use the same stop characters.
    n.nameStart = q;
    while (q < len && !IsWs(t[q]) && t[q] != '/' && t[q] != '>') ++q;
    n.nameEnd = q;
    while (q < len) {
        char16_t c = t[q];
        if (c == '>') {
            // A '/' before '>' makes the element empty only when it follows the name, white space
            // or a quote: <a/>, <a /> and <a b="c"/>. In <a b=x/> it belongs to the unquoted value
            // "x/", which is also how FindAttribute reads it, and the tag is an ordinary start
            // tag.
            bool empty =
                t[q - 1] == '/' && (q - 1 == n.nameEnd || IsWs(t[q - 2]) || t[q - 2] == '"' || t[q - 2] == '\'');
            n.kind = empty ? NK_EMPTY : NK_START;
            n.end = q + 1;
            return;
        }
        ++q;
        // Quotes count only right after '=' and optional white space. The quoted value is jumped
        // over whole, so the '>' inside <a b="x>y"> does not end the tag.
        if (c == '=') {
            while (q < len && IsWs(t[q])) ++q;
            if (q < len && (t[q] == '"' || t[q] == '\'')) {
                size_t close = t.find(t[q], q + 1);
                // A quote that is never closed leaves the loop and makes the tag unterminated to
                // the end of the text.
                if (close == std::u16string_view::npos) break;
                q = close + 1;
            }
        }
    }
    Unterminated(n, "Element tag", len);
}

void ScanDoctype(XNode& n, std::u16string_view t, size_t p) {
    const size_t len = t.size();
    size_t q = p + 2;
    while (q < len) {
        char16_t c = t[q];
        if (c == '>') {
            n.kind = NK_DOCTYPE;
            n.end = q + 1;
            return;
        }
        // Declarations and comments inside the DOCTYPE are skipped whole so that their '>' does
        // not end it. In <!DOCTYPE a [<!ELEMENT a (b)>]> the first '>' belongs to the ELEMENT
        // declaration and only the last one closes the node.
        if (c == '<' && q + 1 < len && t[q + 1] == '!') {
            char16_t c2 = q + 2 < len ? t[q + 2] : 0;
            size_t close = std::u16string_view::npos;
            if (c2 == '-' && q + 3 < len && t[q + 3] == '-') {
                close = FindStr(t, u"-->", q + 4);
                // Moves from the first '-' of "-->" to its '>', so that the common step past
                // `close` below fits both kinds.
                if (close != std::u16string_view::npos) close += 2;
            } else if (c2 == 'E' || c2 == 'A' || c2 == 'N') {
                close = t.find('>', q + 2);
            } else {
                // A bad declaration ends the type declaration here; the node that follows
                // reports it.
                n.kind = NK_DOCTYPE;
                n.end = q;
                return;
            }
            if (close == std::u16string_view::npos) break;
            q = close + 1;
            continue;
        }
        ++q;
    }
    Unterminated(n, "Doctype", len);
}

// The node that starts at p (p < t.size()).
XNode ScanNode(std::u16string_view t, size_t p) {
    // Decides from the character at p and at most three after it, keeping no state between calls,
    // so ElementText can rescan any stretch of the text that begins at a node boundary.
    XNode n;
    const size_t len = t.size();
    if (t[p] != '<') {
        size_t q = p;
        while (q < len && IsWs(t[q])) ++q;
        // White space is a node of its own only when it runs up to a tag or the end of the text.
        // Before other characters it stays part of the text node, so "  a<b>" gives the text "
        // a".
        if (q > p && (q == len || t[q] == '<')) {
            n.kind = NK_WS;
            n.end = q;
            return n;
        }
        q = t.find('<', q);
        n.kind = NK_TEXT;
        n.end = q == std::u16string_view::npos ? len : q;
        return n;
    }
    // A '<' as the last character: BadNode finds nothing after it and reports an unterminated tag.
    if (p + 1 >= len) {
        BadNode(n, t, p, "tag name character");
        return n;
    }
    char16_t c1 = t[p + 1];
    if (IsNameStart(c1)) {
        ScanStartTag(n, t, p);
    } else if (c1 == '/') {
        size_t q = p + 2;
        n.nameStart = q;
        while (q < len && !IsWs(t[q]) && t[q] != '/' && t[q] != '>') ++q;
        n.nameEnd = q;
        // Anything between the name and the '>' is ignored, so </a b> closes a.
        size_t gt = t.find('>', p + 2);
        if (gt == std::u16string_view::npos) {
            Unterminated(n, "Element end tag", len);
        } else {
            n.kind = NK_END;
            n.end = gt + 1;
        }
    } else if (c1 == '?') {
        // The search starts after "<?", so the opening '?' cannot serve as the closing one: <?> is
        // not a complete instruction.
        size_t close = FindStr(t, u"?>", p + 2);
        n.nameStart = p + 2;
        size_t q = p + 2;
        while (q < len && !IsWs(t[q]) && t[q] != '?' && t[q] != '>') ++q;
        n.nameEnd = q;
        if (close == std::u16string_view::npos) {
            Unterminated(n, "Processing instruction", len);
        } else {
            n.kind = NK_PI;
            n.end = close + 2;
        }
    } else if (c1 == '!') {
        char16_t c2 = p + 2 < len ? t[p + 2] : 0;
        char16_t c3 = p + 3 < len ? t[p + 3] : 0;
        if (c2 == '-') {
            if (c3 != '-') {
                BadNode(n, t, p, "comment tag");
            } else {
                // Starting at p + 4 keeps the opening dashes from counting as the closing ones, so
                // <!--> does not close itself.
                size_t close = FindStr(t, u"-->", p + 4);
                if (close == std::u16string_view::npos) {
                    Unterminated(n, "Comment", len);
                } else {
                    n.kind = NK_COMMENT;
                    n.end = close + 3;
                }
            }
        } else if (c2 == '[') {
            // Only the 'C' is checked here, not the whole word CDATA; CdataInside copes with both
            // the full opening and a shorter one.
            if (c3 != 'C') {
                BadNode(n, t, p, "tag");
            } else {
                size_t close = FindStr(t, u"]]>", p + 4);
                if (close == std::u16string_view::npos) {
                    Unterminated(n, "CDATA Section", len);
                } else {
                    n.kind = NK_CDATA;
                    n.end = close + 3;
                }
            }
        } else if (c2 == 'D') {
            ScanDoctype(n, t, p);
        } else if (c2 == 'E' || c2 == 'A' || c2 == 'N') {
            // A declaration standing outside a DOCTYPE, for instance one left over after
            // ScanDoctype ended early, is passed over up to its '>'.
            size_t close = t.find('>', p + 2);
            if (close == std::u16string_view::npos) {
                Unterminated(n, "Doctype", len);
            } else {
                n.kind = NK_DECL;
                n.end = close + 1;
            }
        } else {
            BadNode(n, t, p, "! tag");
        }
    } else {
        BadNode(n, t, p, "tag name character");
    }
    return n;
}

// The inside of a CDATA section node [p, end).
std::u16string_view CdataInside(std::u16string_view t, size_t p, size_t end) {
    // For <![CDATA[a&b]]> at offset 0 the node ends at 15, so start is 9, stop is 12 and the
    // result is "a&b". It is returned raw, as entity references have no meaning inside CDATA.
    size_t start = t.substr(p, 9) == u"<![CDATA[" ? p + 9 : p + 4;
    size_t stop = end - 3;
    // The length below is unsigned; the clamp makes it 0 where it would otherwise wrap.
    if (start > stop) start = stop;
    return t.substr(start, stop - start);
}

// Finds attribute wanted among the attributes that follow pos in a tag (pos is just after the
// tag's name). Tokens are separated by white space: a quoted value, "=", or a run of other
// characters; a token beginning with '/', '>' or '?' ends the tag. An attribute without "="
// has its own name as value.
bool FindAttribute(std::u16string_view t, size_t pos, std::u16string_view wanted, bool icase,
                   std::u16string_view& value) {
    const size_t len = t.size();
    // Returns the value without its quotes and sets `end` past the closing one. Without a closing
    // quote the value runs to the end of the text.
    auto quoted = [&](size_t q, size_t& end) {
        size_t close = t.find(t[q], q + 1);
        end = close == std::u16string_view::npos ? len : close + 1;
        return t.substr(q + 1, (close == std::u16string_view::npos ? len : close) - q - 1);
    };
    size_t q = pos;
    while (true) {
        while (q < len && IsWs(t[q])) ++q;
        if (q >= len) return false;
        char16_t c = t[q];
        // This check bounds the search to the tag: AttributeValue passes the whole rest of the
        // document, not just the tag.
        if (c == '/' || c == '>' || c == '?') return false;
        // A quoted string with no name before it is stepped over whole, so words inside it are not
        // taken for attribute names.
        if (c == '"' || c == '\'') {
            size_t end;
            quoted(q, end);
            q = end;
            continue;
        }
        if (c == '=') {
            ++q;
            continue;
        }
        size_t nameStart = q;
        while (q < len && t[q] != '=' && !IsWs(t[q]) && t[q] != '>' && t[q] != '/' && t[q] != '?') ++q;
        std::u16string_view name = t.substr(nameStart, q - nameStart);
        // Looks ahead with r so that a = "1" is read as one attribute. q moves past the value only
        // if an '=' is really there; otherwise the next word is a name of its own.
        size_t r = q;
        while (r < len && IsWs(t[r])) ++r;
        std::u16string_view v = name;
        if (r < len && t[r] == '=') {
            ++r;
            while (r < len && IsWs(t[r])) ++r;
            if (r < len && (t[r] == '"' || t[r] == '\'')) {
                size_t end;
                v = quoted(r, end);
                r = end;
            } else {
                // An unquoted value ends at white space or '>' only, so '/' and '?' inside it are
                // kept, as in href=a/b?c.
                size_t vs = r;
                while (r < len && !IsWs(t[r]) && t[r] != '>') ++r;
                v = t.substr(vs, r - vs);
            }
            q = r;
        }
        if (NameMatches(name, wanted, icase)) {
            // The first match in document order wins. The value is a view into t with its entities
            // still undecoded; callers run DecodeEntities on it.
            value = v;
            return true;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Conversions

std::u16string Utf32LeToWide(std::string_view b) {
    std::u16string out;
    // Up to three bytes left over at the end are dropped: 10 bytes give 2 code points.
    size_t n = b.size() / 4;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char* p = (const unsigned char*)b.data() + i * 4;
        uint32_t cp = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
        AppendCodePoint(out, cp);
    }
    return out;
}

// The UTF-8 test of a file without a known encoding: every byte of 0x80 or more starts a
// sequence (110 one continuation byte, 1110 two, 11110 three); continuation bytes have their top
// bit set. The test ends at a zero byte or the end.
bool LooksLikeUtf8(std::string_view b) {
    size_t i = 0;
    while (i < b.size()) {
        unsigned char c = (unsigned char)b[i];
        if (c == 0) return true;
        ++i;
        if (c < 0x80) continue;
        int more;
        // The lead byte tells how many bytes must follow: 0xE4 masks to 0xE0 and asks for two, as
        // in E4 BD A0. A byte such as 0x80 or 0xFF that cannot lead a sequence fails the test.
        if ((c & 0xE0) == 0xC0)
            more = 1;
        else if ((c & 0xF0) == 0xE0)
            more = 2;
        else if ((c & 0xF8) == 0xF0)
            more = 3;
        else
            return false;
        for (int k = 0; k < more; ++k, ++i) {
            // A sequence cut off by the end of the data still counts as UTF-8.
            if (i >= b.size() || b[i] == 0) return true;
            if (!((unsigned char)b[i] & 0x80)) return false;
        }
    }
    return true;
}

std::string SystemErrorText(int err) {
    // Copied into a string at once, since strerror may reuse its buffer on a later call. Only the
    // first line is kept, cut to 100 UTF-16 units, so that it fits into the one-line report.
    std::string s = std::strerror(err);
    size_t cut = s.find_first_of("\r\n");
    if (cut != std::string::npos) s.resize(cut);
    return base::TruncateUtf16Units(s, 100);
}

bool EqualsNoCase16(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

bool NameIs(std::u16string_view t, const XNode& n, std::u16string_view wanted) {
    // The name is read again by the matching rules, because n.nameEnd follows the looser tag
    // rules. Case is ignored whatever the document's flags are, and the length test demands the
    // whole name.
    size_t start;
    size_t end = ReadMatchName(t, n.nameStart, start);
    return NameMatches(t.substr(start, end - start), wanted, true) && end - start == wanted.size();
}

// The encoding a document declares: the encoding of an xml declaration that comes before any
// tag, or the charset of an HTML meta Content-Type element. Names compared without regard to
// case. Empty when none.
std::string SniffEncoding(std::u16string_view t) {
    bool seenTag = false, seenElement = false, html = false;
    size_t p = 0;
    while (p < t.size()) {
        XNode n = ScanNode(t, p);
        // The caller passes only the head of the file, so its last node is often cut off and comes
        // out as bad; the search then ends without an encoding.
        if (n.kind == NK_BAD) break;
        std::u16string_view v;
        switch (n.kind) {
            case NK_PI:
                // The first xml declaration decides alone: without an encoding attribute the
                // answer is empty and no meta element is looked at.
                if (!seenTag && NameIs(t, n, u"xml")) {
                    if (FindAttribute(t, n.nameEnd, u"encoding", true, v)) return U8(CXmlDoc::DecodeEntities(v));
                    return {};
                }
                break;
            case NK_START:
            case NK_EMPTY:
                seenTag = true;
                if (!seenElement) {
                    seenElement = true;
                    // A first element other than html ends the search at once, so for plain XML
                    // only the nodes up to the root tag are scanned.
                    if (!NameIs(t, n, u"html")) return {};
                    html = true;
                } else if (html && NameIs(t, n, u"meta") && FindAttribute(t, n.nameEnd, u"http-equiv", true, v) &&
                           EqualsNoCase16(CXmlDoc::DecodeEntities(v), u"Content-Type") &&
                           FindAttribute(t, n.nameEnd, u"content", true, v)) {
                    std::u16string content = CXmlDoc::DecodeEntities(v);
                    std::u16string lower;
                    for (char16_t c : content) lower += LowerAscii(c);
                    // The search runs on the lowered copy but the value is cut from `content`,
                    // which keeps its case; lowering works unit by unit, so the offsets agree. For
                    // "text/html; charset=gb2312" `at` is 11, the '=' is at 18 and the value is
                    // units 19 to 24.
                    size_t at = lower.find(u"charset");
                    if (at != std::u16string::npos) {
                        size_t q = at + 7;
                        while (q < content.size() && IsWs(content[q])) ++q;
                        if (q < content.size() && content[q] == '=') {
                            ++q;
                            while (q < content.size() && IsWs(content[q])) ++q;
                            if (q < content.size() && (content[q] == '"' || content[q] == '\'')) ++q;
                            size_t vs = q;
                            while (q < content.size() && content[q] != ';' && !IsWs(content[q]) && content[q] != '"' &&
                                   content[q] != '\'')
                                ++q;
                            if (q > vs) return U8(std::u16string_view(content).substr(vs, q - vs));
                        }
                    }
                }
                break;
            case NK_END:
                seenTag = true;
                if (NameIs(t, n, u"head")) return {};
                break;
            default:
                break;
        }
        p = n.end;
    }
    return {};
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Parser

struct OpenElement {
    // An index and not a pointer, since records can move when the table grows.
    int index;
    size_t nameStart;
    size_t nameEnd;
    size_t outerSameName;  // stack index of the next open element outward of that name, or npos
};

// Builds the record table in a single Run. ParseDocument must have set up record 0 before, and
// m_strText must not change while the parser lives: t_ and the keys of innermost_ are views into
// it.
class CXmlParser {
public:
    explicit CXmlParser(CXmlDoc& d) : d_(d), t_(d.m_strText) { stack_.reserve(6); }

    void Run();
    const std::string& Message() const { return msg_; }

private:
    // Only the first fault gets a message; later ones just set state bits.
    bool NoMessage() const { return msg_.empty(); }
    void MarkNotWellFormed() { d_.Rec(0).nState |= XMLDOC_NOT_WELL_FORMED; }
    void MarkInnermostBad() {
        if (!stack_.empty()) d_.Rec(stack_.back().index).nState |= XMLELEM_BAD_CONTENT;
    }
    std::u16string_view NameView(const OpenElement& e) const { return t_.substr(e.nameStart, e.nameEnd - e.nameStart); }
    std::string NameOf(const OpenElement& e) const { return U8(NameView(e)); }
    void Push(const OpenElement& e);
    void PopTo(size_t from);
    void Link(int parent, int e);
    void CloseUnended(size_t from, int parent);
    bool StartTag(const XNode& n, size_t p);
    void EndTag(const XNode& n, size_t p);

    CXmlDoc& d_;
    std::u16string_view t_;
    std::vector<OpenElement> stack_;
    // The innermost open element of each name, by stack index: an end tag finds its element
    // without walking the stack, also when it matches none (each open element links to the next
    // one outward of its name, so a pop brings that one back).
    std::unordered_map<std::u16string_view, size_t> innermost_;
    std::string msg_;
};

// Keeps the chain of equal names. With a, b, a open at stack indexes 0, 1, 2, innermost_ holds 2
// for "a" and entry 2 links back to 0. The old index has to be read before it is overwritten, and
// the stack size before the element is added.
void CXmlParser::Push(const OpenElement& e) {
    OpenElement o = e;
    auto [at, fresh] = innermost_.try_emplace(NameView(o), stack_.size());
    o.outerSameName = fresh ? std::string::npos : at->second;
    at->second = stack_.size();
    stack_.push_back(o);
}

// Pops the open elements from stack index `from` on, innermost first.
void CXmlParser::PopTo(size_t from) {
    // Innermost first, so that each step restores the index that the next one outward expects. The
    // other way round, innermost_ could be left with the index of an element already popped.
    for (size_t j = stack_.size(); j > from; --j) {
        const OpenElement& o = stack_[j - 1];
        if (o.outerSameName == std::string::npos)
            innermost_.erase(NameView(o));
        else
            innermost_[NameView(o)] = o.outerSameName;
    }
    stack_.resize(from);
}

// Appends e as the last child without walking the list. The first child's nPrevSib points to the
// last child: children 5, 6, 7 have nPrevSib 7, 5, 6, while nNextSib runs 5, 6, 7, 0. Code that
// walks backwards must therefore stop at the first child and not wait for a 0.
void CXmlParser::Link(int parent, int e) {
    ST_XMLELEM& E = d_.Rec(e);
    ST_XMLELEM& P = d_.Rec(parent);
    E.nParent = parent;
    E.nNextSib = 0;
    if (P.nFirstChild == 0) {
        P.nFirstChild = e;
        E.nPrevSib = e;
        E.nState |= XMLELEM_FIRST_CHILD;
    } else {
        int first = P.nFirstChild;
        // With a single child, first and last are the same record, and the assignments still come
        // out right.
        int last = d_.Rec(first).nPrevSib;
        d_.Rec(last).nNextSib = e;
        E.nPrevSib = last;
        d_.Rec(first).nPrevSib = e;
        E.nState &= ~XMLELEM_FIRST_CHILD;
    }
}

// Closes the open elements from stack index `from` outward-in as not ended: each loses its end
// tag and its child elements move up to follow it. Done for the whole run at once, which gives
// the order that closing them innermost first would give: under the parent the first closed
// element, then its children, among them the next closed element, then that one's children...
void CXmlParser::CloseUnended(size_t from, int parent) {
    // The parent passed in must be the element just outside `from`, or 0 for the document. For
    // <a><b><c><d/></a>, b and c are closed under a: c moves up behind b, then d behind c, so a
    // ends with the children b, c, d in document order.
    for (size_t j = from; j < stack_.size(); ++j) {
        int x = stack_[j].index;
        ST_XMLELEM& X = d_.Rec(x);
        X.nState |= XMLELEM_NOT_ENDED;
        // Keeps the low 22 bits, the start tag's length, and clears the upper ten, the end tag's
        // length. ElementText returns nothing for an element whose end tag length is 0.
        X.nTagLens &= 0x3FFFFF;
        X.nSpan = X.StartTagLen();
        int c = X.nFirstChild;
        X.nFirstChild = 0;
        while (c) {
            // Read before Link, which resets the child's nNextSib.
            int next = d_.Rec(c).nNextSib;
            d_.Rec(c).nState &= ~XMLELEM_FIRST_CHILD;
            Link(parent, c);
            c = next;
        }
    }
    PopTo(from);
}

bool CXmlParser::StartTag(const XNode& n, size_t p) {
    int e = d_.m_nNextFree;
    // Growing comes before any reference into the table is taken, as it can move the last segment.
    // The index is claimed only once there is room for it.
    if (!d_.GrowFor(e)) return false;
    d_.m_nNextFree = e + 1;
    ST_XMLELEM& E = d_.Rec(e);
    E = ST_XMLELEM{};
    // The start tag's length has 22 bits. A longer tag is stored as 0x3FFFFF, which tells
    // ElementText to scan the tag again.
    size_t tagLen = std::min<size_t>(n.end - p, 0x3FFFFF);
    E.nOffset = (int32_t)p;
    E.nTagLens = (uint32_t)tagLen;
    // The low 16 bits hold the depth, 0 for a top-level element, capped so that it does not spill
    // into higher bits. It is set before Link, which ors the first-child flag into the same word.
    E.nState = (uint32_t)std::min<size_t>(stack_.size(), 0xFFFF);
    if (n.kind == NK_EMPTY) E.nSpan = (int32_t)(n.end - p);
    // Link comes before Push because the parent is the element still on top of the stack; after
    // Push that would be the new element itself.
    Link(stack_.empty() ? 0 : stack_.back().index, e);
    if (n.kind == NK_START) Push(OpenElement{e, n.nameStart, n.nameEnd, std::string::npos});
    return true;
}

void CXmlParser::EndTag(const XNode& n, size_t p) {
    std::u16string_view name = t_.substr(n.nameStart, n.nameEnd - n.nameStart);
    // The innermost open element of that name, as a walk from the innermost outward finds it.
    auto at = innermost_.find(name);
    // An end tag that matches nothing closes nothing: the open elements stay open and the
    // innermost one is marked as having bad content.
    if (at == innermost_.end()) {
        MarkNotWellFormed();
        MarkInnermostBad();
        if (NoMessage()) msg_ = "No start tag for end tag '" + U8(name) + "' at offset " + Num(p);
        return;
    }
    const size_t matched = at->second;
    if (matched + 1 < stack_.size()) {
        MarkNotWellFormed();
        // The message is built before CloseUnended, which pops the element it names.
        if (NoMessage()) {
            const OpenElement& inner = stack_.back();
            msg_ = "End tag '" + U8(name) + "' at offset " + Num(p + 1) + " does not match start tag '" +
                   NameOf(inner) + "' at offset " + Num((size_t)d_.Rec(inner.index).nOffset);
        }
        CloseUnended(matched + 1, stack_[matched].index);
    }
    ST_XMLELEM& E = d_.Rec(stack_[matched].index);
    // For <a>hi</a> at offset 0 the span is 9 and the tag lengths are 3 and 4, packed as 3 | 4 <<
    // 22. ElementText gets its content range from these: 3 up to 9 - 4 = 5.
    E.nSpan = (int32_t)(n.end - (size_t)E.nOffset);
    E.nTagLens = (E.nTagLens & 0x3FFFFF) | (uint32_t)std::min<size_t>(n.end - p, 0x3FF) << 22;
    PopTo(matched);
}

void CXmlParser::Run() {
    size_t p = 0;
    const size_t len = t_.size();
    while (p < len) {
        XNode n = ScanNode(t_, p);
        switch (n.kind) {
            case NK_START:
            case NK_EMPTY:
                if (!StartTag(n, p)) {
                    MarkNotWellFormed();
                    if (NoMessage()) msg_ = "Out of memory at offset " + Num(p);
                    // Ends the scan but not the function: the elements still open are closed
                    // below, so the table stays consistent.
                    p = len;
                    continue;
                }
                break;
            case NK_END:
                EndTag(n, p);
                break;
            case NK_BAD:
                MarkNotWellFormed();
                MarkInnermostBad();
                // The fault is noted and scanning resumes at n.end, so elements after a bad node
                // are still recorded.
                if (NoMessage()) msg_ = BadMessage(n, p);
                break;
            // Text, comments, CDATA, instructions and declarations get no record; ElementText
            // scans an element's content again when it is asked for.
            default:
                break;
        }
        p = n.end;
    }
    if (!stack_.empty()) {
        MarkNotWellFormed();
        if (NoMessage()) {
            const OpenElement& inner = stack_.back();
            msg_ =
                "Element '" + NameOf(inner) + "' at offset " + Num((size_t)d_.Rec(inner.index).nOffset) + " not ended";
        }
        // All elements still open become unended under the document, so the children of an
        // unclosed root turn into its siblings.
        CloseUnended(0, 0);
    }
}

// -------------------------------------------------------------------------------------------------
// CXmlDoc

CXmlDoc::CXmlDoc() { ParseDocument(); }

CXmlDoc::CXmlDoc(const CXmlDoc& other)
    : m_strText(other.m_strText),
      m_strReport(other.m_strReport),
      m_nParentPos(other.m_nParentPos),
      m_nCurPos(other.m_nCurPos),
      m_nChildPos(other.m_nChildPos),
      m_nNextFree(other.m_nNextFree),
      m_nCurKind(other.m_nCurKind),
      m_nFlags(other.m_nFlags) {
    CopyTableFrom(other);
}

CXmlDoc& CXmlDoc::operator=(const CXmlDoc& other) {
    if (this != &other) {
        // Copies first and then moves, so an exception during the copy leaves the target as it
        // was.
        CXmlDoc copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CXmlDoc::CXmlDoc(CXmlDoc&& other) noexcept
    : m_strText(std::move(other.m_strText)),
      m_strReport(std::move(other.m_strReport)),
      m_nParentPos(other.m_nParentPos),
      m_nCurPos(other.m_nCurPos),
      m_nChildPos(other.m_nChildPos),
      m_nNextFree(other.m_nNextFree),
      m_nCurKind(other.m_nCurKind),
      m_nFlags(other.m_nFlags),
      m_segs(std::move(other.m_segs)),
      m_nAllocated(other.m_nAllocated) {
    // Leaves the source without records and at position 0: Element gives null and NextElement
    // gives false there until it is parsed again.
    other.m_segs.clear();
    other.m_nAllocated = 0;
    other.m_nNextFree = 0;
    other.m_nParentPos = other.m_nCurPos = other.m_nChildPos = other.m_nCurKind = 0;
}

CXmlDoc& CXmlDoc::operator=(CXmlDoc&& other) noexcept {
    if (this != &other) {
        m_strText = std::move(other.m_strText);
        m_strReport = std::move(other.m_strReport);
        m_nParentPos = other.m_nParentPos;
        m_nCurPos = other.m_nCurPos;
        m_nChildPos = other.m_nChildPos;
        m_nNextFree = other.m_nNextFree;
        m_nCurKind = other.m_nCurKind;
        m_nFlags = other.m_nFlags;
        m_segs = std::move(other.m_segs);
        m_nAllocated = other.m_nAllocated;
        other.m_segs.clear();
        other.m_nAllocated = 0;
        other.m_nNextFree = 0;
        other.m_nParentPos = other.m_nCurPos = other.m_nChildPos = other.m_nCurKind = 0;
    }
    return *this;
}

CXmlDoc::~CXmlDoc() = default;

void CXmlDoc::CopyTableFrom(const CXmlDoc& other) {
    m_segs.clear();
    m_nAllocated = 0;
    int count = std::max(other.m_nNextFree, 8);
    // If memory runs out, the copy keeps the text but has no records; m_nNextFree of 0 makes it
    // behave like an unparsed document.
    if (!Reserve(count)) {
        m_nNextFree = 0;
        return;
    }
    int have = std::min<int64_t>(other.m_nNextFree, other.m_nAllocated);
    for (int i = 0; i < have; ++i) Rec(i) = other.Rec(i);
}

// Makes room for at least `records` records. A full segment never moves: the last segment is
// reallocated while it grows, and once it holds 65536 records a new one begins.
bool CXmlDoc::Reserve(int64_t records) {
    while (m_nAllocated < records) {
        // Capacity of the last segment, or a full segment when there is none yet, so that the
        // first pass opens one. With 70000 records allocated it is 70000 - 65536 = 4464; a request
        // for 80000 then enlarges that segment to 14464.
        int64_t lastCap = m_segs.empty() ? kSegSize : m_nAllocated - (int64_t)(m_segs.size() - 1) * kSegSize;
        if (lastCap == kSegSize) {
            int64_t size = std::min<int64_t>(kSegSize, records - m_nAllocated);
            std::unique_ptr<ST_XMLELEM[]> seg(new (std::nothrow) ST_XMLELEM[size]());
            if (!seg) return false;
            m_segs.push_back(std::move(seg));
            m_nAllocated += size;
        } else {
            int64_t newCap = std::min<int64_t>(kSegSize, lastCap + (records - m_nAllocated));
            std::unique_ptr<ST_XMLELEM[]> seg(new (std::nothrow) ST_XMLELEM[newCap]());
            if (!seg) return false;
            // The records get new addresses here, so a pointer from Element or a reference from
            // Rec into the last segment does not survive growth.
            std::copy(m_segs.back().get(), m_segs.back().get() + lastCap, seg.get());
            m_segs.back() = std::move(seg);
            m_nAllocated += newCap - lastCap;
        }
    }
    return true;
}

bool CXmlDoc::GrowFor(int index) {
    if (index < m_nAllocated) return true;
    if (index >= 0x7FFFFFFF) return false;
    // Grows by half of what is in use, so that adding elements one by one does not copy the
    // segment each time: with 100 records in use the table goes to 150.
    int64_t want = std::max<int64_t>((int64_t)index + 1, (int64_t)m_nNextFree * 3 / 2);
    return Reserve(std::min<int64_t>(want, 0x7FFFFFFF));
}

bool CXmlDoc::ParseDocument() {
    // Whatever the reader put into the report is kept and the parse message appended to it. A
    // caller that wants only the parse message clears m_strReport first, as SetDoc does.
    const std::string kept = m_strReport;
    Rewind();
    m_segs.clear();
    m_nAllocated = 0;
    m_nNextFree = 0;
    std::string msg;
    // Offsets and spans are stored as 32-bit signed numbers; a longer text is refused, with only
    // record 0 set up to carry the flag.
    bool tooLarge = m_strText.size() > 0x7FFFFFF0u;
    // A first guess of one element per 64 units plus 8, so 6400 units reserve 108 records;
    // StartTag grows the table when that is too few.
    if (!Reserve(tooLarge ? 8 : (int64_t)(m_strText.size() / 64 + 8))) {
        m_strReport = kept.empty() ? "Out of memory" : kept + " Out of memory";
        return false;
    }
    // Record 0 is claimed before the parser runs, so the first element gets index 1.
    m_nNextFree = 1;
    Rec(0) = ST_XMLELEM{};
    if (m_strText.empty()) {
        msg = "Empty document";
    } else if (tooLarge) {
        Rec(0).nState |= XMLDOC_NOT_WELL_FORMED;
        msg = "Document too large";
    } else {
        CXmlParser parser(*this);
        parser.Run();
        msg = parser.Message();
        Rec(0).nSpan = (int32_t)m_strText.size();
        // These two findings replace the parser's own message, though the flag it set on record 0
        // stays.
        int root = Rec(0).nFirstChild;
        if (root == 0)
            msg = "No root element";
        else if (Rec(root).nNextSib != 0)
            msg = "Root element has sibling";
    }
    Rewind();
    if (!kept.empty() && !msg.empty())
        m_strReport = kept + " " + msg;
    else
        m_strReport = kept.empty() ? msg : kept;
    int root = Rec(0).nFirstChild;
    // Success means exactly one top-level element and no fault flagged; an empty text fails
    // because it has no root.
    return root != 0 && Rec(root).nNextSib == 0 && !(Rec(0).nState & XMLDOC_NOT_WELL_FORMED);
}

bool CXmlDoc::SetDoc(std::string_view utf8) {
    m_strText = base::Utf8ToUtf16(utf8);
    m_strReport.clear();
    return ParseDocument();
}

bool CXmlDoc::LoadFile(const std::string& path) {
    bool read = ReadDocumentFile(path, m_strText, &m_strReport, &m_nFlags);
    // Parsed even after a failed read: the text is then empty, so the records of the previous
    // document go away and the report carries both messages.
    bool parsed = ParseDocument();
    return read && parsed;
}

void CXmlDoc::Rewind() { m_nParentPos = m_nCurPos = m_nChildPos = m_nCurKind = 0; }

const ST_XMLELEM* CXmlDoc::Element(int index) const {
    // Index 0 is allowed and gives the document's record, whose nFirstChild is the root. The
    // pointer holds only until the table is rebuilt or grown.
    if (index < 0 || index >= m_nNextFree || index >= m_nAllocated) return nullptr;
    return &Rec(index);
}

std::string CXmlDoc::ElementName(int index) const { return U8(ElementNameW(index)); }

std::u16string_view CXmlDoc::ElementNameW(int index) const {
    if (!ValidIndex(index)) return {};
    size_t start;
    size_t end = ReadMatchName(m_strText, (size_t)Rec(index).nOffset + 1, start);
    return std::u16string_view(m_strText).substr(start, end - start);
}

bool CXmlDoc::ElementNameIs(int index, std::u16string_view wanted) const {
    if (!ValidIndex(index)) return false;
    return NameMatches(ElementNameW(index), wanted, (m_nFlags & XMLDOC_IGNORE_CASE) != 0);
}

bool CXmlDoc::NextElement(std::string_view name) {
    if (m_nNextFree == 0) return false;
    if (m_nCurPos != 0 && !ValidIndex(m_nCurPos)) return false;
    if (m_nCurPos == 0 && m_nParentPos != 0 && !ValidIndex(m_nParentPos)) return false;
    std::u16string wanted = base::Utf8ToUtf16(name);
    // Continues after the current element, or starts at the parent's first child when there is
    // none. The positions are written only after a match, so a failed search leaves them where
    // they were.
    int cand = m_nCurPos ? Rec(m_nCurPos).nNextSib : Rec(m_nParentPos).nFirstChild;
    if (!wanted.empty())
        while (cand && !ElementNameIs(cand, wanted)) cand = Rec(cand).nNextSib;
    if (!cand) return false;
    m_nCurPos = cand;
    m_nParentPos = Rec(cand).nParent;
    m_nChildPos = 0;
    m_nCurKind = 1;
    return true;
}

bool CXmlDoc::NextChildElement(std::string_view name) {
    if (m_nNextFree == 0) return false;
    // With no current element this first steps onto the next one, so right after Rewind the search
    // covers the root's children. That step is kept even if no child matches.
    if (m_nCurPos == 0) NextElement();
    if (m_nCurPos != 0 && !ValidIndex(m_nCurPos)) return false;
    if (m_nChildPos != 0 && !ValidIndex(m_nChildPos)) return false;
    std::u16string wanted = base::Utf8ToUtf16(name);
    int cand = m_nChildPos ? Rec(m_nChildPos).nNextSib : Rec(m_nCurPos).nFirstChild;
    if (!wanted.empty())
        while (cand && !ElementNameIs(cand, wanted)) cand = Rec(cand).nNextSib;
    if (!cand) return false;
    m_nChildPos = cand;
    m_nCurPos = Rec(cand).nParent;
    m_nParentPos = Rec(m_nCurPos).nParent;
    m_nCurKind = m_nCurPos ? 1 : 0;
    return true;
}

bool CXmlDoc::EnterChild() {
    if (m_nCurPos == 0 || m_nCurKind != 1) return false;
    m_nParentPos = m_nCurPos;
    // Without a child position this enters the element before its first child: the current
    // position becomes 0 and NextElement then starts with that child.
    m_nCurPos = m_nChildPos;
    m_nChildPos = 0;
    m_nCurKind = m_nCurPos ? 1 : 0;
    return true;
}

std::string CXmlDoc::ElementText(int index) const {
    if (!ValidIndex(index)) return {};
    const ST_XMLELEM& e = Rec(index);
    // Only an element without child elements and with a real end tag has text here; parents, <a/>
    // and unended elements give an empty string.
    if (e.nFirstChild || e.EndTagLen() == 0 || (e.nState & XMLELEM_NOT_ENDED)) return {};
    std::u16string_view t = m_strText;
    size_t start = (size_t)e.nOffset + e.StartTagLen();
    size_t stop = (size_t)e.nOffset + (size_t)e.nSpan - e.EndTagLen();
    // The stored length may be the cap and not the true one, so the tag is scanned again for its
    // end.
    if (e.StartTagLen() == 0x3FFFFF) start = ScanNode(t, (size_t)e.nOffset).end;
    if (e.EndTagLen() == 0x3FF) {
        // For a capped end tag the last "</" within the element's span marks where the content
        // stops.
        size_t lt = t.substr(0, (size_t)e.nOffset + (size_t)e.nSpan).rfind(u"</");
        if (lt != std::u16string_view::npos) stop = lt;
    }
    if (stop > t.size()) stop = t.size();
    if (start >= stop) return {};
    std::u16string_view content = t.substr(start, stop - start);
    // Without markup the content is decoded as a whole, which also keeps text made only of white
    // space.
    if (content.find('<') == std::u16string_view::npos) return U8(DecodeEntities(content));
    std::u16string out;
    // The view ends at the content's end, so no node scanned below can reach into the end tag or
    // beyond.
    std::u16string_view bounded = t.substr(0, stop);
    size_t p = start;
    while (p < stop) {
        XNode n = ScanNode(bounded, p);
        // Comments, instructions and white space standing alone between markup are dropped. <a>x
        // &amp; <![CDATA[<b>]]></a> gives "x & <b>".
        if (n.kind == NK_TEXT)
            out += DecodeEntities(bounded.substr(p, n.end - p));
        else if (n.kind == NK_CDATA)
            out += CdataInside(bounded, p, n.end);
        p = n.end;
    }
    return U8(out);
}

std::string CXmlDoc::AttributeValue(int index, std::string_view name) const {
    // Although the element is passed by index, the navigation must also stand on some element;
    // after Rewind m_nCurKind is 0 and the answer is empty.
    if (!ValidIndex(index) || m_nCurKind != 1 || name.empty()) return {};
    size_t start;
    size_t end = ReadMatchName(m_strText, (size_t)Rec(index).nOffset + 1, start);
    std::u16string_view value;
    if (!FindAttribute(m_strText, end, base::Utf8ToUtf16(name), (m_nFlags & XMLDOC_IGNORE_CASE) != 0, value)) return {};
    return U8(DecodeEntities(value));
}

std::u16string CXmlDoc::DecodeEntities(std::u16string_view s) {
    size_t amp = s.find('&');
    if (amp == std::u16string_view::npos) return std::u16string(s);
    std::u16string out(s.substr(0, amp));
    out.reserve(s.size());
    const auto& entities = xml_detail::EntityMap();
    size_t i = amp;
    while (i < s.size()) {
        char16_t c = s[i];
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        // The reference: up to 9 characters below 128 before a ';'.
        size_t semi = std::u16string_view::npos;
        for (size_t k = i + 1; k < s.size() && k <= i + 10; ++k) {
            if (s[k] == ';') {
                semi = k;
                break;
            }
            if (s[k] >= 128) break;
        }
        bool done = false;
        if (semi != std::u16string_view::npos) {
            std::u16string_view ref = s.substr(i + 1, semi - i - 1);
            if (!ref.empty() && ref[0] == '#') {
                // Digits are read up to the first character that is none, so &#65z; gives 'A'. The
                // clamp at 0x110000 prevents overflow, and AppendCodePoint turns that value into
                // U+FFFD.
                uint64_t code = 0;
                if (ref.size() > 1 && (ref[1] == 'x' || ref[1] == 'X')) {
                    for (size_t k = 2; k < ref.size(); ++k) {
                        char16_t d = ref[k];
                        int v = (d >= '0' && d <= '9')   ? d - '0'
                                : (d >= 'a' && d <= 'f') ? d - 'a' + 10
                                : (d >= 'A' && d <= 'F') ? d - 'A' + 10
                                                         : -1;
                        if (v < 0) break;
                        code = std::min<uint64_t>(code * 16 + (uint64_t)v, 0x110000);
                    }
                } else {
                    for (size_t k = 1; k < ref.size() && ref[k] >= '0' && ref[k] <= '9'; ++k)
                        code = std::min<uint64_t>(code * 10 + (uint64_t)(ref[k] - '0'), 0x110000);
                }
                // A value of 0, or a reference without digits, is not decoded, so no zero
                // character gets into the text.
                if (code != 0) {
                    AppendCodePoint(out, (uint32_t)code);
                    done = true;
                }
            } else if (!ref.empty()) {
                // Large enough because the search for ';' allows at most 9 characters, and each is
                // below 128, so narrowing to char loses nothing.
                char name[10];
                for (size_t k = 0; k < ref.size(); ++k) name[k] = (char)ref[k];
                auto it = entities.find(std::string_view(name, ref.size()));
                if (it != entities.end()) {
                    AppendCodePoint(out, (uint32_t)it->second);
                    done = true;
                }
            }
        }
        if (done) {
            i = semi + 1;
        } else {
            // Only the '&' is copied and scanning goes on right behind it, so an unknown reference
            // stays as written. Decoded characters are not scanned again: &amp;lt; gives &lt; and
            // not '<'.
            out += c;
            ++i;
        }
    }
    return out;
}

int CXmlDoc::CharsetToCodePage(std::string_view name) {
    if (name.empty()) return CP_ANSI_PAGE;
    // Tested on the name as written, so only the upper-case prefix is caught here; other spellings
    // are lowered and looked up in the table.
    if (name.substr(0, 6) == "UTF-32") return CP_UTF32LE_PAGE;
    if (name.size() >= 100) return CP_ANSI_PAGE;
    std::string lower = base::ToLowerAscii(name);
    const auto& map = xml_detail::CharsetMap();
    auto it = map.find(lower);
    return it == map.end() ? CP_ANSI_PAGE : it->second;
}

std::u16string CXmlDoc::ConvertToWide(std::string_view bytes, int codePage) {
    if (codePage == CP_UTF32LE_PAGE) return Utf32LeToWide(bytes);
    // The ANSI page, UTF-8, a page without a converter and a conversion that fails all end in the
    // UTF-8 reading below, so this function reports no failure.
    if (codePage != CP_ANSI_PAGE && codePage != CP_UTF8_PAGE) {
        if (const char* name = xml_detail::ConverterNameOf(codePage)) {
            std::u16string out;
            if (base::ConvertToUtf16(bytes, name, out)) return out;
        }
    }
    return base::Utf8ToUtf16(bytes);
}

bool CXmlDoc::ReadDocumentFile(const std::string& path, std::u16string& text, std::string* report, uint32_t* flags) {
    // A reader only: the file is read whatever the write and append flags say. Only a regular
    // file of the program's size is taken; anything else fails as a file that cannot be opened.
    std::optional<std::string> data = base::ReadFileText(base::ResolveNoCase(path), base::kMaxProgramFileBytes);
    if (!data) {
        // errno is read straight after the failed read, before another call can change it. The
        // caller's flags stay as they were on this path.
        if (report) *report = SystemErrorText(errno);
        text.clear();
        return false;
    }
    return DecodeDocument(*data, true, 0, text, report, flags);
}

bool CXmlDoc::ReadDocumentBytes(std::string_view data, std::u16string& text, std::string* report, uint32_t* flags) {
    return DecodeDocument(data, true, 0, text, report, flags);
}

bool CXmlDoc::DecodeDocument(std::string_view data, bool readOk, int readErr, std::u16string& text, std::string* report,
                             uint32_t* flags) {
    // The caller's other flags, such as XMLDOC_IGNORE_CASE, pass through; only the byte-order and
    // open-mode bits are rewritten here.
    uint32_t f = (flags ? *flags : 0) | XMLDOC_READING;
    // Byte-order marks.
    f &= ~(XMLDOC_UTF16LE | XMLDOC_UTF8_BOM | XMLDOC_UTF16BE);
    std::string encoding;
    bool bom = false, wide = false, bigEndian = false;
    std::string_view head = data.substr(0, 1024);
    size_t skip = 0;
    // A byte-order mark settles the encoding: the declaration is searched only when there is none.
    if (head.substr(0, 3) == "\xEF\xBB\xBF") {
        f |= XMLDOC_UTF8_BOM;
        encoding = "UTF-8";
        skip = 3;
    } else if (head.substr(0, 2) == "\xFF\xFE") {
        f |= XMLDOC_UTF16LE;
        encoding = "UTF-16LE";
        skip = 2;
        wide = true;
    } else if (head.substr(0, 2) == "\xFE\xFF") {
        f |= XMLDOC_UTF16BE;
        encoding = "UTF-16BE";
        skip = 2;
        wide = true;
        bigEndian = true;
    }
    bom = skip != 0;
    if (!bom) {
        // Reading the head as UTF-8 is enough here, since the markup and the encoding names
        // searched for are ASCII.
        encoding = SniffEncoding(base::Utf8ToUtf16(head));
        // XML without a declared encoding is UTF-8 by default, so the byte test further down is
        // left for data that does not begin with '<'.
        if (encoding.empty() && !head.empty() && head[0] == '<') encoding = "UTF-8";
    }
    std::string openReport;
    if (!encoding.empty()) openReport = encoding + (bom ? " BOM +" : "") + " ";

    std::string readReport;
    text.clear();
    std::string_view rest = data.substr(skip);
    if (!readOk) {
        readReport = SystemErrorText(readErr);
    } else if (rest.empty()) {
        readReport = "0 length ";
    } else if (wide) {
        // An odd byte at the end is dropped: 7 bytes give 3 units.
        size_t units = rest.size() / 2;
        readReport = "length " + Num(units) + " ";
        text.reserve(units);
        size_t nulls = 0;
        for (size_t i = 0; i < units; ++i) {
            unsigned char a = (unsigned char)rest[2 * i], b = (unsigned char)rest[2 * i + 1];
            // Units are put together byte by byte, independent of the machine's own order: 4F 60
            // gives U+4F60 in big-endian data, 60 4F in little-endian data.
            char16_t u = bigEndian ? (char16_t)(a << 8 | b) : (char16_t)(b << 8 | a);
            // Zero units are taken out and counted, so the parser does not meet them; the byte
            // branch below does the same before converting.
            if (u == 0)
                ++nulls;
            else
                text += u;
        }
        if (nulls) readReport += base::Format("(%zu nulls removed) ", nulls);
        if (bigEndian) readReport += "endian swap ";
    } else {
        readReport = "length " + Num(rest.size()) + " ";
        std::string bytes;
        bytes.reserve(rest.size());
        size_t nulls = 0;
        for (char c : rest) {
            if (c == 0)
                ++nulls;
            else
                bytes += c;
        }
        if (nulls) readReport += base::Format("(%zu nulls removed) ", nulls);
        if (encoding.empty()) {
            if (LooksLikeUtf8(bytes)) encoding = "UTF-8";
            // Says that the test was run, not that it passed; when it fails, `encoding` stays
            // empty and the report opens with "ANSI".
            readReport += "(used UTF-8 detection) ";
        }
        text = ConvertToWide(bytes, CharsetToCodePage(encoding));
        readReport += "to " + Num(text.size()) + " wide chars ";
    }
    f &= ~(XMLDOC_READING | XMLDOC_WRITE | XMLDOC_APPEND);
    if (openReport.empty()) openReport = encoding.empty() ? "ANSI " : encoding + " ";
    // A file holding just <a/> is reported as "UTF-8 length 4 to 4 wide chars ".
    if (report) *report = openReport + readReport;
    if (flags) *flags = f;
    // Tells only whether the bytes could be read; empty data and a failed conversion still count
    // as success, and ParseDocument judges the text.
    return readOk;
}
