// The XML reader's file reading: byte-order marks, declared encodings through the charset table,
// the UTF-8 test, zero bytes, reports. Fixtures: tests/fixtures/xml/encodings (make_encodings.sh
// writes them with iconv).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/xml.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "tests/support/planted.h"
#include "tests/support/test_support.h"

namespace {

std::string Fixture(const std::string& name) {
    return testing_support::SourceDir() + "/tests/fixtures/xml/encodings/" + name;
}

// The text of the first element with that name.
std::string TextOf(const CXmlDoc& d, const std::string& name) {
    for (int i = 1; i < d.m_nNextFree; ++i)
        if (d.ElementName(i) == name) return d.ElementText(i);
    return "<missing>";
}

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

}  // namespace

TEST(XmlEncoding, DeclaredEncodings) {
    struct Case {
        const char* file;
        const char* declared;
        const char* text;
    };
    const Case cases[] = {
        {"latin1.xml", "ISO-8859-1", "Grüße, café"},
        {"cp1252.xml", "windows-1252", "€ – “quoted”"},
        {"greek.xml", "iso-8859-7", "Καλημέρα"},
        {"koi8r.xml", "KOI8-R", "Привет"},
        {"cp1251.xml", "windows-1251", "Здравствуйте"},
        {"cp866.xml", "cp866", "До свидания"},
        {"shift_jis.xml", "Shift_JIS", "日本語テキスト"},
        {"euc_jp.xml", "EUC-JP", "日本語"},
        {"iso2022jp.xml", "ISO-2022-JP", "こんにちは"},
        {"gb2312.xml", "GB2312", "中文文本"},
        {"big5.xml", "big5", "繁體中文"},
        {"euc_kr.xml", "EUC-KR", "한국어"},
        {"utf7.xml", "UTF-7", "Grüße"},
        // No converter for this code page, and a name outside the table: read as UTF-8.
        {"iscii.xml", "x-iscii-de", "Käse"},
        {"unknown.xml", "no-such-set", "Käse"},
    };
    for (const Case& c : cases) {
        CXmlDoc d;
        ASSERT_TRUE(d.LoadFile(Fixture(c.file))) << c.file << ": " << d.m_strReport;
        EXPECT_EQ(TextOf(d, "s"), c.text) << c.file;
        const int64_t size = base::FileSize(Fixture(c.file));
        EXPECT_EQ(d.m_strReport, std::string(c.declared) + " length " + std::to_string(size) + " to " +
                                     std::to_string(d.m_strText.size()) + " wide chars ")
            << c.file;
        EXPECT_EQ(d.m_nFlags, 0u) << c.file;
    }
}

TEST(XmlEncoding, MarksAndDetection) {
    const std::string emoji = "Grüße 😀 日本";
    struct Case {
        const char* file;
        const char* element;
        std::string text;
        std::string report;  // "%d" stands for the character count, "%w" for the wide count
        uint32_t flags;
    };
    const Case cases[] = {
        {"utf8_bom.xml", "s", emoji, "UTF-8 BOM + length %d to %w wide chars ", XMLDOC_UTF8_BOM},
        {"utf16le_bom.xml", "s", emoji, "UTF-16LE BOM + length %d ", XMLDOC_UTF16LE},
        {"utf16be_bom.xml", "s", emoji, "UTF-16BE BOM + length %d endian swap ", XMLDOC_UTF16BE},
        {"plain_utf8.xml", "s", "Grüße", "UTF-8 length %d to %w wide chars ", 0},
        {"lead_space_utf8.xml", "s", "Grüße", "UTF-8 length %d (used UTF-8 detection) to %w wide chars ", 0},
        {"lead_space_latin1.xml", "s", "Gr\uFFFD\uFFFDe", "ANSI length %d (used UTF-8 detection) to %w wide chars ", 0},
        {"utf16le_nobom.xml", "s", "ab", "UTF-8 length %d (16 nulls removed) to %w wide chars ", 0},
        {"html_meta.xml", "body", "Łódź", "iso-8859-2 length %d to %w wide chars ", 0},
    };
    for (const Case& c : cases) {
        std::u16string text;
        std::string report;
        uint32_t flags = XMLDOC_UTF16BE | XMLDOC_UTF16LE | XMLDOC_UTF8_BOM;  // left from an earlier read
        ASSERT_TRUE(CXmlDoc::ReadDocumentFile(Fixture(c.file), text, &report, &flags)) << c.file;
        int64_t size = base::FileSize(Fixture(c.file));
        bool wide = c.flags & (XMLDOC_UTF16LE | XMLDOC_UTF16BE);
        int64_t chars = wide ? (size - 2) / 2 : size - ((c.flags & XMLDOC_UTF8_BOM) ? 3 : 0);
        std::string expect = c.report;
        expect.replace(expect.find("%d"), 2, std::to_string(chars));
        if (expect.find("%w") != std::string::npos) expect.replace(expect.find("%w"), 2, std::to_string(text.size()));
        EXPECT_EQ(report, expect) << c.file;
        EXPECT_EQ(flags, c.flags) << c.file;
        CXmlDoc d;
        d.m_strText = text;
        d.ParseDocument();
        EXPECT_EQ(TextOf(d, c.element), c.text) << c.file;
    }
}

TEST(XmlEncoding, ReportsOfEmptyMissingAndUnreadableFiles) {
    testing_support::TempDir dir;
    CXmlDoc d;
    d.m_nFlags = XMLDOC_IGNORE_CASE;
    ASSERT_TRUE(CXmlDoc::ReadDocumentFile(dir.Write("empty.xml", ""), d.m_strText, &d.m_strReport, &d.m_nFlags));
    EXPECT_EQ(d.m_strReport, "ANSI 0 length ");
    EXPECT_EQ(d.m_nFlags, XMLDOC_IGNORE_CASE);  // caller's flags kept, reading flag cleared
    EXPECT_FALSE(d.ParseDocument());
    EXPECT_EQ(d.m_strReport, "ANSI 0 length  Empty document");

    std::u16string text = u"old";
    std::string report;
    uint32_t flags = 0x1234;
    EXPECT_FALSE(CXmlDoc::ReadDocumentFile(dir.File("missing.xml"), text, &report, &flags));
    EXPECT_EQ(report, "No such file or directory");
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(flags, 0x1234u);

    EXPECT_FALSE(CXmlDoc::ReadDocumentFile(dir.path(), text, &report, nullptr));
    EXPECT_NE(report.find("Is a directory"), std::string::npos) << report;
    // A FIFO or a link to an endless device in the document's place fails as a file that cannot be
    // opened: at once, never waited on or read without end.
    const std::string fifo = dir.File("fifo.xml"), zero = dir.File("zero.xml");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    for (const std::string& path : {fifo, zero}) {
        text = u"old";
        EXPECT_FALSE(CXmlDoc::ReadDocumentFile(path, text, &report, nullptr)) << path;
        EXPECT_EQ(report, "Invalid argument") << path;
        EXPECT_TRUE(text.empty()) << path;
        CXmlDoc doc;
        EXPECT_FALSE(doc.LoadFile(path)) << path;
    }
    // No report or flags wanted.
    EXPECT_TRUE(CXmlDoc::ReadDocumentFile(Fixture("latin1.xml"), text, nullptr, nullptr));
    EXPECT_FALSE(text.empty());
}

TEST(XmlEncoding, NamesAreResolvedWithoutRegardToCase) {
    testing_support::TempDir dir;
    dir.Write("Text/EN/Text.xml", "<t/>");
    CXmlDoc d;
    EXPECT_TRUE(d.LoadFile(dir.File("text/en/text.xml")));
}

TEST(XmlEncoding, DeclarationIsFoundOnlyBeforeTheFirstTag) {
    testing_support::TempDir dir;
    // Declaration after an element, a first element other than html, an HTML meta after </head>.
    std::string latin = "<t><s>\xE4</s></t>";
    for (const std::string& doc :
         {"<t/><?xml version='1.0' encoding='ISO-8859-1'?>" + latin,
          "<x/><meta http-equiv='Content-Type' content='text/html; charset=iso-8859-1'>" + latin,
          "<html><head></head><meta http-equiv='Content-Type' content='charset=latin1'>" + latin}) {
        CXmlDoc d;
        d.LoadFile(dir.Write("d.xml", doc));
        EXPECT_TRUE(StartsWith(d.m_strReport, "UTF-8 ")) << doc << " -> " << d.m_strReport;
        EXPECT_EQ(TextOf(d, "s"), "\uFFFD") << doc;
    }
    // Names compared without regard to case, single quotes, a comment before the declaration.
    CXmlDoc d;
    d.LoadFile(dir.Write("e.xml", "<!-- c --><?XML version='1.0' ENCODING='latin1'?>" + latin));
    EXPECT_TRUE(StartsWith(d.m_strReport, "latin1 ")) << d.m_strReport;
    EXPECT_EQ(TextOf(d, "s"), "ä");
}

TEST(XmlEncoding, CharsetTable) {
    struct Case {
        const char* name;
        int codePage;
    };
    const Case cases[] = {
        {"ebcdic-cp-us", 37},
        {"CP437", 437},
        {"Shift_JIS", 932},
        {"GB2312", 936},
        {"ks_c_5601-1987", 949},
        {"x-x-big5", 950},
        {"unicodeFFFE", 1201},
        {"windows-1252", 1252},
        {"x-mac-turkish", 10081},
        {"iso_646.irv:1991", 20127},
        {"koi8-u", 21866},
        {"Latin1", 28591},
        {"iso-8859-15", 28605},
        {"_iso-2022-jp$sio", 50222},
        {"x-iscii-pa", 57011},
        {"utf-8", 65001},
        {"UTF-32", 65005},
        {"UTF-32BE", 65005},
        {"utf-32", 0},
        {"", 0},
        {"nonsense", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(CXmlDoc::CharsetToCodePage(c.name), c.codePage) << c.name;
    EXPECT_EQ(CXmlDoc::CharsetToCodePage(std::string(99, 'a')), 0);
    EXPECT_EQ(CXmlDoc::CharsetToCodePage("utf-8" + std::string(95, ' ')), 0);  // 100 characters
}

TEST(XmlEncoding, Conversions) {
    // UTF-32 little-endian: four bytes a code point; out-of-range values and surrogates give
    // U+FFFD; a trailing partial unit is dropped.
    const unsigned char u32[] = {'A', 0, 0, 0, 0x00, 0xF6, 0x01, 0, 0, 0, 0x11, 0, 0, 0xD8, 0, 0, 'x', 0};
    std::u16string w = CXmlDoc::ConvertToWide(std::string((const char*)u32, sizeof u32), CP_UTF32LE_PAGE);
    EXPECT_EQ(w, std::u16string(u"A\U0001F600\uFFFD\uFFFD"));
    // Invalid bytes become U+FFFD and the conversion goes on.
    EXPECT_EQ(CXmlDoc::ConvertToWide("a\xFF"
                                     "b",
                                     CP_ANSI_PAGE),
              u"a\uFFFDb");
    EXPECT_EQ(CXmlDoc::ConvertToWide("a\x81\x20"
                                     "b",
                                     932),
              u"a\uFFFD b");
    EXPECT_EQ(CXmlDoc::ConvertToWide("\x93\xfa", 932), u"日");
    // A code page without converter reads as UTF-8.
    EXPECT_EQ(CXmlDoc::ConvertToWide("K\xC3\xA4se", 57002), u"Käse");
    EXPECT_EQ(CXmlDoc::ConvertToWide("\xE4", 28591), u"ä");
}

// A UI text file one byte over the reader's bound (sparse: the test costs nothing) fails as a file
// that cannot be opened, from its length; one at the bound is read. A FIFO renamed into the
// file's place after the reader looked fails at once.
TEST(XmlEncoding, AFileOverTheBoundOrSwappedAfterTheLookCannotBeOpened) {
    testing_support::TempDir dir;
    const std::string path = dir.File("text/en/text.xml");
    dir.Write("text/en/text.xml", "<root/>");
    std::u16string text = u"old";
    std::string report;
    ASSERT_EQ(truncate(path.c_str(), (off_t)base::kMaxProgramFileBytes + 1), 0);
    EXPECT_FALSE(CXmlDoc::ReadDocumentFile(path, text, &report, nullptr));
    EXPECT_EQ(report, "File too large");
    EXPECT_TRUE(text.empty());
    CXmlDoc doc;
    EXPECT_FALSE(doc.LoadFile(path));
    EXPECT_EQ(doc.m_strReport.rfind("File too large", 0), 0u) << doc.m_strReport;

    ASSERT_EQ(truncate(path.c_str(), (off_t)base::kMaxProgramFileBytes), 0);
    report.clear();
    CXmlDoc::ReadDocumentFile(path, text, &report, nullptr);
    EXPECT_EQ(report.find("File too large"), std::string::npos) << report;
    EXPECT_FALSE(text.empty());

    dir.Write("text/en/text.xml", "<root/>");
    base::SetReadAfterLookForTest([&](const std::string& p) {
        if (p != path) return;
        const std::string fifo = path + ".fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        ASSERT_EQ(rename(fifo.c_str(), path.c_str()), 0);
    });
    const bool waited = testing_support::WaitsOnFifo(
        [&] { EXPECT_FALSE(CXmlDoc::ReadDocumentFile(path, text, &report, nullptr)); }, path);
    base::SetReadAfterLookForTest(nullptr);
    EXPECT_FALSE(waited);
    EXPECT_EQ(report, "Invalid argument");
    EXPECT_TRUE(text.empty());
}
