/*
 * Checks looking up, converting, listing and writing INI values against real files on disk. Sample
 * text goes into a temporary folder as UTF-8 or, by way of iconv, as UTF-16LE, and is then read
 * back through free functions that take a path or through a document object that holds one parsed
 * state. The free functions share a parse cache, so the tests also replace files and write to them
 * between reads to show that no stale value comes back. Writes are judged both by reading the
 * value again and by comparing the file's exact content.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/base/files.h"
#include "platform/base/ini.h"
#include "tests/support/test_support.h"

using testing_support::TempDir;

namespace {

// Converts UTF-8 text to UTF-16LE with a BOM using the system's iconv, as an editor would save it.
std::string Utf16LeWithIconv(const TempDir& dir, const std::string& utf8) {
    std::string in = dir.Write("in.txt", utf8);
    std::string out = dir.File("out.txt");
    // iconv adds no BOM when the byte order is named in the target, so printf puts the bytes FF FE
    // (octal 377 376) there first. That step truncates the file with > and iconv then appends with
    // >>, so a second call in the same folder starts afresh.
    std::string cmd = "printf '\\377\\376' > '" + out + "' && iconv -f UTF-8 -t UTF-16LE '" + in + "' >> '" + out + "'";
    EXPECT_EQ(0, std::system(cmd.c_str()));
    return *base::ReadFileText(out);
}

// Holds one oddity per line, and the expectations below depend on the order: Dup comes before dup,
// and the second [opt] comes after the first. In Control the blank after \x1f also ends the hex
// escape, which would otherwise take in the digits 12.
const char* kSample =
    "; a comment line\r\n"
    "[OPT]\r\n"
    "Title = \"Quill Test\" \r\n"
    "Single='x'\r\n"
    "Mixed=\"left'\r\n"
    "Dup=first\r\n"
    "dup=second\r\n"
    "Empty=\r\n"
    "Bare\r\n"
    "Num=55zz\r\n"
    "Neg=-1\r\n"
    "Hex=0x10\r\n"
    "Spaced=   42\r\n"
    "Control=\"\x01\x1f 12\"\r\n"
    "Letters=zz\r\n"
    ";Commented=1\r\n"
    "Umlaut=Größe\r\n"
    "[opt]\r\n"
    "Late=ignored\r\n"
    "[Other]\r\n"
    "Title=other\r\n";

}  // namespace

TEST(Ini, ReadsWithProfileStringSemanticsInEveryEncoding) {
    TempDir dir;
    struct Variant {
        const char* name;
        std::string bytes;
    };
    std::string plain = kSample;
    std::string lfOnly;
    for (char c : plain)
        if (c != '\r') lfOnly += c;
    // Dropping the LF of every CRLF leaves CR as the only line end.
    std::string crOnly;
    for (char c : plain)
        if (c != '\n') crOnly += c;
    Variant variants[] = {
        {"utf8-crlf.ini", plain},
        {"utf8-lf.ini", lfOnly},
        {"utf8-cr.ini", crOnly},
        {"utf8-bom.ini", "\xEF\xBB\xBF" + plain},
        {"utf16le.ini", Utf16LeWithIconv(dir, plain)},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        std::string path = dir.Write(v.name, v.bytes);
        // Section and key match without regard to case. The blank after the closing quote goes
        // first, then the pair of quotes, which leaves Quill Test.
        EXPECT_EQ(base::IniGetString(path, "opt", "title"), "Quill Test");
        EXPECT_EQ(base::IniGetString(path, "OPT", "Single"), "x");
        // Quotes come off only as a matching pair, so a value opened by a double quote and closed
        // by a single one keeps both.
        EXPECT_EQ(base::IniGetString(path, "OPT", "Mixed"), "\"left'");
        EXPECT_EQ(base::IniGetString(path, "OPT", "Dup"), "first");
        EXPECT_EQ(base::IniGetString(path, "OPT", "Empty", "def"), "");
        EXPECT_EQ(base::IniGetString(path, "OPT", "Bare", "def"), "def") << "a line without '=' is no key";
        EXPECT_FALSE(base::IniFind(path, "OPT", "Bare"));
        EXPECT_EQ(base::IniGetString(path, "OPT", "Missing", "def  "), "def") << "trailing blanks of the default";
        // Only trailing blanks are cut from a default; the leading one stays.
        EXPECT_EQ(base::IniGetString(path, "OPT", "Missing", " d e "), " d e");
        EXPECT_EQ(base::IniGetString(path, "OPT", "Empty", "def  "), "") << "a value is not the default";
        EXPECT_EQ(base::IniGetString(path, " opt\t", "  title "), "Quill Test") << "arguments are trimmed";
        EXPECT_EQ(base::IniGetInt(path, " OPT ", " Hex ", 0), 16);
        EXPECT_EQ(base::IniGetString(path, "OPT", "Missing", "def"), "def");
        EXPECT_EQ(base::IniGetString(path, "OPT", "Commented", "def"), "def");
        EXPECT_EQ(base::IniGetString(path, "OPT", "Late", "def"), "def");  // only the first [OPT] counts
        EXPECT_EQ(base::IniGetString(path, "Nowhere", "Title", "def"), "def");
        EXPECT_EQ(base::IniGetString(path, "Other", "Title"), "other");
        EXPECT_EQ(base::IniGetString(path, "OPT", "Umlaut"), "Größe");
        // The limit counts characters and not UTF-8 bytes: "Grö" is three characters but four
        // bytes.
        EXPECT_EQ(base::IniGetString(path, "OPT", "Umlaut", "", 3), "Grö");
    }
}

TEST(Ini, IntegerRule) {
    TempDir dir;
    std::string path = dir.Write("a.ini", kSample);
    struct Case {
        const char* key;
        int32_t expected;
    } cases[] = {
        {"Num", 55},    {"Neg", -1},     {"Hex", 16},   {"Spaced", 42},
        {"Letters", 0}, {"Control", 12}, {"Empty", 77}, {"Missing", 77},
    };
    // The default 77 stands in for a missing key and for an empty value, but not for text without
    // digits: Letters=zz gives 0. Digits are read up to the first other character, so 55zz gives
    // 55.
    for (const Case& c : cases) EXPECT_EQ(base::IniGetInt(path, "OPT", c.key, 77), c.expected) << c.key;
    // 4294967297 is 2^32 + 1, so 1 is left.
    EXPECT_EQ(base::IniParseInt("4294967297"), 1);  // wraps at 32 bits
    EXPECT_EQ(base::IniParseInt("0xFFFFFFFF"), -1);
    EXPECT_EQ(base::IniParseInt("+12x"), 12);
    // The literal is split so that the 5 does not become part of the \x7f escape. Parsing stops at
    // 0x7F before it reaches the 5, hence 0.
    EXPECT_EQ(base::IniParseInt("\x01\x08\x1f\x7f"
                                "5"),
              0)
        << "0x7F is not skipped";
    EXPECT_EQ(base::IniParseInt("\x01\x08\x1f\n\v -0x1F"), -31) << "everything up to 0x20 is skipped";
}

TEST(Ini, MissingFileGivesDefaults) {
    EXPECT_EQ(base::IniGetString("/nonexistent/x.ini", "OPT", "A", "d"), "d");
    EXPECT_EQ(base::IniGetInt("/nonexistent/x.ini", "OPT", "A", 3), 3);
    EXPECT_TRUE(base::IniGetSection("/nonexistent/x.ini", "OPT").empty());
}

TEST(Ini, ParsesOnceUntilTheFileChanges) {
    TempDir dir;
    std::string path = dir.Write("c.ini", "[S]\nA=1\n");
    base::IniFlushCache();
    // The count runs on across the whole process, so only differences from this starting value are
    // compared.
    uint64_t before = base::IniParseCount();
    for (int i = 0; i < 50; ++i) EXPECT_EQ(base::IniGetInt(path, "S", "A", 0), 1);
    EXPECT_EQ(base::IniParseCount() - before, 1u);
    // A replaced file (new inode and size) is seen at once.
    std::string tmp = dir.Write("c2.ini", "[S]\nA=22\n");
    // The new content is 9 bytes against 8, so the size gives the change away even if both files
    // carry the same timestamp.
    ASSERT_EQ(0, rename(tmp.c_str(), path.c_str()));
    EXPECT_EQ(base::IniGetInt(path, "S", "A", 0), 22);
    EXPECT_EQ(base::IniParseCount() - before, 2u);
}

TEST(Ini, WriteKeepsTheRestAndTheEncoding) {
    TempDir dir;
    std::string path = dir.Write("w.ini", "; keep me\r\n[OPT]\r\nLangIndex=0\r\nOther=5\r\n\r\n[X]\r\nY=1\r\n");
    EXPECT_TRUE(base::IniWriteString(path, "opt", "langindex", "1"));
    EXPECT_EQ(base::IniGetInt(path, "OPT", "LangIndex", -1), 1);
    EXPECT_TRUE(base::IniWriteString(path, "OPT", "New", "v"));
    EXPECT_TRUE(base::IniWriteString(path, "Fresh", "K", "w"));
    // A replaced key keeps its place but takes the spelling of the argument, here langindex. A new
    // key goes after the section's last entry, ahead of the blank line, and a new section goes to
    // the end behind a blank line of its own. The added lines use the file's CRLF.
    EXPECT_EQ(*base::ReadFileText(path),
              "; keep me\r\n[OPT]\r\nlangindex=1\r\nOther=5\r\nNew=v\r\n\r\n[X]\r\nY=1\r\n\r\n[Fresh]\r\nK=w\r\n");
    // A null value deletes the key, so the next read falls back to its default.
    EXPECT_TRUE(base::IniWriteString(path, "OPT", "Other", nullptr));
    EXPECT_EQ(base::IniGetString(path, "OPT", "Other", "gone"), "gone");

    // Section and key arguments are trimmed: the existing section and key are found.
    std::string trimmed = dir.Write("t.ini", "[A]\nK=1\n");
    EXPECT_TRUE(base::IniWriteString(trimmed, " A ", "\tK ", "2"));
    EXPECT_TRUE(base::IniWriteString(trimmed, " A", " New ", "3"));
    EXPECT_TRUE(base::IniWriteString(trimmed, " B ", " C ", "4"));
    EXPECT_EQ(*base::ReadFileText(trimmed), "[A]\nK=2\nNew=3\n\n[B]\nC=4\n");

    // A file with CR line ends keeps them, and a bare name is not the key written.
    std::string cr = dir.Write("cr.ini", "[A]\rBare\rK=1\r");
    // Bare has no '=' and so does not match; the write adds a new line and leaves the old one
    // alone.
    EXPECT_TRUE(base::IniWriteString(cr, "A", "Bare", "5"));
    EXPECT_EQ(*base::ReadFileText(cr), "[A]\rBare\rK=1\rBare=5\r");
    EXPECT_EQ(base::IniGetInt(cr, "A", "Bare", 0), 5);

    // A UTF-16 file stays UTF-16.
    std::string wide = dir.Write("wide.ini", Utf16LeWithIconv(dir, "[OPT]\r\nName=Ä\r\n"));
    EXPECT_TRUE(base::IniWriteString(wide, "OPT", "Name", "Ö"));
    // The raw bytes are needed here, since reading the value back would succeed in either encoding
    // and would not show a lost BOM.
    auto bytes = *base::ReadFileBytes(wide);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    EXPECT_EQ(base::IniGetString(wide, "OPT", "Name"), "Ö");

    // A new file is created.
    std::string fresh = dir.File("lang.ini");
    EXPECT_TRUE(base::IniWriteString(fresh, "OPT", "LangIndex", "2"));
    EXPECT_EQ(base::IniGetInt(fresh, "OPT", "LangIndex", 0), 2);
}

TEST(Ini, SectionListing) {
    TempDir dir;
    std::string path = dir.Write("s.ini", "[A]\nk1=1\nk2=2\nk1=3\n[B]\n");
    auto keys = base::IniGetSection(path, "a");
    // Listing keeps duplicates in file order, unlike a lookup, which stops at the first k1. The
    // size must hold before keys[2] is touched.
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[2].first, "k1");
    EXPECT_EQ(keys[2].second, "3");
    // B is listed although it has no keys.
    EXPECT_EQ(base::IniGetSectionNames(path), (std::vector<std::string>{"A", "B"}));
}

TEST(Ini, DocumentReadsOneParsedState) {
    TempDir dir;
    std::string path = dir.Write("d.ini", "[OPT]\nA=1\nB=\n");
    base::IniDoc doc(path);
    ASSERT_TRUE(doc.Exists());
    EXPECT_EQ(doc.GetInt("opt", "a", 0), 1);
    EXPECT_EQ(doc.GetInt("OPT", "B", 9), 9);
    EXPECT_EQ(doc.GetString("OPT", "C", "x"), "x");
    std::string tmp = dir.Write("d2.ini", "[OPT]\nA=2\n");
    ASSERT_EQ(0, rename(tmp.c_str(), path.c_str()));
    EXPECT_EQ(doc.GetInt("OPT", "A", 0), 1);  // the document keeps what it read
    // A new document on the same path picks up the replaced file.
    EXPECT_EQ(base::IniDoc(path).GetInt("OPT", "A", 0), 2);
    EXPECT_FALSE(base::IniDoc(dir.File("none.ini")).Exists());
}

// An INI file with a FIFO or a link to an endless device in its place reads as a missing one, and
// a write to it is refused at once, leaving what stands there.
TEST(IniFile, AFileThatIsNotRegularReadsAsMissingAndIsNotWrittenOver) {
    TempDir dir;
    const std::string fifo = dir.File("fifo.ini"), zero = dir.File("zero.ini");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    for (const std::string& path : {fifo, zero}) {
        SCOPED_TRACE(path);
        // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never
        // ends, so code that opened and read these plainly would hang here instead of failing.
        EXPECT_FALSE(base::IniFileExists(path));
        EXPECT_FALSE(base::IniFind(path, "OPT", "Title").has_value());
        EXPECT_EQ(base::IniGetInt(path, "OPT", "Num", 7), 7);
        struct stat before {
        }, after{};
        // lstat looks at the link itself and not at the device behind it. A write that renamed a
        // new file into place would show up as another inode, and as a regular file in the type
        // bits of st_mode.
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        EXPECT_FALSE(base::IniWriteString(path, "OPT", "LangIndex", std::string("1")));
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    // A missing file is made by the write.
    EXPECT_TRUE(base::IniWriteString(dir.File("new.ini"), "OPT", "LangIndex", std::string("1")));
    EXPECT_EQ(base::IniFind(dir.File("new.ini"), "OPT", "LangIndex").value_or(""), "1");
}
