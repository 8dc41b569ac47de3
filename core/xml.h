// CXmlDoc: the program's small read-only XML reader. A file of any common encoding is read into
// one UTF-16 text; the elements of that text are indexed in a segmented table of fixed records
// (no tree of objects), and a current position moves over them. The reader is lenient: a document
// that is not well-formed is indexed as far as possible and its first problem is reported.
//
// Offsets and lengths count UTF-16 units of the document text. Names and values cross the
// interface as UTF-8; the reports are UTF-8 too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One element record.
struct ST_XMLELEM {
    int32_t nOffset;    // offset of the element's '<'
    int32_t nSpan;      // '<' to the end of the end tag; the start tag's length when there is none
    uint32_t nTagLens;  // start tag length in bits 0-21, end tag length in bits 22-31
    uint32_t nState;    // level in bits 0-15 and the XMLELEM_ flags
    int32_t nParent;
    int32_t nFirstChild;  // 0 when none
    int32_t nNextSib;     // 0 at the last sibling
    int32_t nPrevSib;     // the first child's nPrevSib holds the last child

    int StartTagLen() const { return (int)(nTagLens & 0x3FFFFF); }
    int EndTagLen() const { return (int)(nTagLens >> 22); }
    int Level() const { return (int)(nState & 0xFFFF); }
};
static_assert(sizeof(ST_XMLELEM) == 32);
static_assert(offsetof(ST_XMLELEM, nTagLens) == 8);
static_assert(offsetof(ST_XMLELEM, nPrevSib) == 28);

// nState flags.
constexpr uint32_t XMLELEM_FIRST_CHILD = 0x80000;      // first child of its parent
constexpr uint32_t XMLELEM_NOT_ENDED = 0x100000;       // no end tag
constexpr uint32_t XMLELEM_BAD_CONTENT = 0x200000;     // a bad node or stray end tag in its content
constexpr uint32_t XMLDOC_NOT_WELL_FORMED = 0x800000;  // record 0 only

// m_nFlags.
constexpr uint32_t XMLDOC_UTF16LE = 0x01;
constexpr uint32_t XMLDOC_UTF8_BOM = 0x04;
constexpr uint32_t XMLDOC_IGNORE_CASE = 0x08;
constexpr uint32_t XMLDOC_READING = 0x10;
constexpr uint32_t XMLDOC_WRITE = 0x20;
constexpr uint32_t XMLDOC_APPEND = 0x40;
constexpr uint32_t XMLDOC_UTF16BE = 0x80;

// Code pages with a conversion of the reader's own.
constexpr int CP_UTF8_PAGE = 65001;
constexpr int CP_UTF32LE_PAGE = 65005;
constexpr int CP_ANSI_PAGE = 0;  // the system's narrow code page, which is UTF-8 here

class CXmlDoc {
public:
    CXmlDoc();
    CXmlDoc(const CXmlDoc& other);  // copies text, report, positions, flags and element table
    CXmlDoc& operator=(const CXmlDoc& other);
    CXmlDoc(CXmlDoc&& other) noexcept;
    CXmlDoc& operator=(CXmlDoc&& other) noexcept;
    ~CXmlDoc();

    // Reads the whole file into text (UTF-16), detecting byte-order marks, the declared encoding
    // and UTF-8. report and flags may be null. false when the file cannot be opened or read; the
    // report then holds the system's error text.
    static bool ReadDocumentFile(const std::string& path, std::u16string& text, std::string* report, uint32_t* flags);
    // The same decoding of a document's bytes held in memory (true: there is no read to fail).
    static bool ReadDocumentBytes(std::string_view data, std::u16string& text, std::string* report, uint32_t* flags);
    // Indexes m_strText. true when the document is well-formed; the table holds every element
    // that was recognised either way.
    bool ParseDocument();

    // Navigation.
    void Rewind();
    bool NextElement(std::string_view name = {});
    bool NextChildElement(std::string_view name = {});
    bool EnterChild();

    // Values, entities decoded.
    std::string ElementText(int index) const;
    std::string ChildElementText() const { return ElementText(m_nChildPos); }
    std::string AttributeValue(int index, std::string_view name) const;
    std::string ChildAttributeValue(std::string_view name) const { return AttributeValue(m_nChildPos, name); }

    // ReadDocumentFile into this document and ParseDocument; true when both succeed.
    bool LoadFile(const std::string& path);

    // The same operations under the names the pages use.
    static bool ReadTextFile(const std::string& path, std::u16string& text, std::string* report, uint32_t* flags) {
        return ReadDocumentFile(path, text, report, flags);
    }
    // Takes the text (UTF-8) as the document and parses it; the result of ParseDocument.
    bool SetDoc(std::string_view utf8);
    bool FindChildElem(std::string_view name = {}) { return NextChildElement(name); }
    std::string& GetChildAttrib(std::string& out, std::string_view name) const {
        out = ChildAttributeValue(name);
        return out;
    }

    // The element table, read-only: record i for 0 <= i < m_nNextFree (record 0 is the
    // document), null otherwise.
    const ST_XMLELEM* Element(int index) const;
    // The element's name as read from its start tag; empty for 0 or an invalid index.
    std::string ElementName(int index) const;
    std::u16string_view ElementNameW(int index) const;  // the same in the document's text
    // true when the element's name matches the wanted name (exactly, or without regard to ASCII
    // case when XMLDOC_IGNORE_CASE is set); a wanted name may carry a suffix after ' ', '=',
    // '/', '[' or ']'.
    bool ElementNameIs(int index, std::u16string_view wanted) const;

    // The charset table: a charset name to its code page; CP_ANSI_PAGE when unknown.
    static int CharsetToCodePage(std::string_view name);
    // Bytes in a code page to UTF-16. Invalid input gives U+FFFD; a code page the system cannot
    // convert is read as UTF-8.
    static std::u16string ConvertToWide(std::string_view bytes, int codePage);
    // Decodes character and numeric references of a text.
    static std::u16string DecodeEntities(std::u16string_view text);

    std::u16string m_strText;
    std::string m_strReport;
    int32_t m_nParentPos = 0;
    int32_t m_nCurPos = 0;
    int32_t m_nChildPos = 0;
    int32_t m_nNextFree = 0;
    int32_t m_nCurKind = 0;
    uint32_t m_nFlags = 0;

private:
    static constexpr int kSegShift = 16;
    static constexpr int kSegSize = 1 << kSegShift;

    ST_XMLELEM& Rec(int i) { return m_segs[(size_t)i >> kSegShift][i & (kSegSize - 1)]; }
    const ST_XMLELEM& Rec(int i) const { return m_segs[(size_t)i >> kSegShift][i & (kSegSize - 1)]; }
    bool Reserve(int64_t records);
    bool GrowFor(int index);
    void CopyTableFrom(const CXmlDoc& other);
    static bool DecodeDocument(std::string_view data, bool readOk, int readErr, std::u16string& text,
                               std::string* report, uint32_t* flags);
    bool ValidIndex(int i) const { return i > 0 && i < m_nNextFree; }

    friend class CXmlParser;

    std::vector<std::unique_ptr<ST_XMLELEM[]>> m_segs;
    int64_t m_nAllocated = 0;  // records allocated over all segments
};
