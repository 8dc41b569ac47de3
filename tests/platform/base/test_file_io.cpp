#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/charset.h"
#include "platform/base/files.h"
#include "tests/support/test_support.h"

using testing_support::TempDir;

namespace {

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 0777) : 0u;
}

}  // namespace

TEST(FileReader, ReadsInPiecesUntilTheEndAndKeepsTheOpenError) {
    TempDir dir;
    std::string path = dir.Write("data.bin", "abcdefg");
    base::FileReader f(path);
    ASSERT_TRUE(f.IsOpen());
    char buf[8] = {};
    EXPECT_EQ(f.ReadUpTo(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_EQ(f.ReadUpTo(buf, 4), 3);  // short only at the end
    EXPECT_EQ(std::string(buf, 3), "efg");
    EXPECT_EQ(f.ReadUpTo(buf, 4), 0);

    errno = 0;
    base::FileReader missing(dir.File("none.bin"));
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(missing.ReadUpTo(buf, 1), -1);
}

// Every kind of file that is not a regular one within the bound, in the place of a file: each
// reader refuses it at once, with the reason in errno, and a regular file at the bound is read.
TEST(ReadFileBytes, TakesOnlyARegularFileWithinTheBoundAndNeverWaits) {
    TempDir dir;
    const std::string fifo = dir.File("fifo"), zero = dir.File("zero"), folder = dir.File("folder");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string big = dir.Write("big", std::string(1001, 'x'));
    const struct {
        std::string path;
        int err;
    } refused[] = {{fifo, EINVAL},   {zero, EINVAL}, {"/dev/null", EINVAL},
                   {folder, EISDIR}, {big, EFBIG},   {dir.File("none"), ENOENT}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        errno = 0;
        EXPECT_FALSE(base::ReadFileBytes(c.path, 1000).has_value());
        EXPECT_EQ(errno, c.err);
        errno = 0;
        EXPECT_FALSE(base::ReadFileText(c.path, 1000).has_value());
        EXPECT_EQ(errno, c.err);
        if (c.err == EFBIG) continue;  // the piecewise reader leaves the bound to its caller
        int64_t size = -1;
        errno = 0;
        base::FileReader f(c.path, &size);
        EXPECT_FALSE(f.IsOpen());
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(size, -1);
        errno = 0;
        EXPECT_FALSE(base::FileReader(c.path).IsOpen());
        EXPECT_EQ(errno, c.err);
    }
    EXPECT_EQ(base::ReadFileBytes(big, 1001).value_or(std::vector<uint8_t>{}).size(), 1001u);
    EXPECT_EQ(base::ReadFileText(big, base::kNoSizeBound).value_or(""), std::string(1001, 'x'));
    EXPECT_EQ(base::ReadFileText(dir.Write("empty", ""), 0).value_or("none"), "");
    // The forms without a bound read the program's own files with theirs.
    EXPECT_EQ(base::ReadFileText(big).value_or(""), std::string(1001, 'x'));
    const std::string huge = dir.File("huge");
    ASSERT_EQ(truncate(dir.Write("huge", "").c_str(), (off_t)base::kMaxProgramFileBytes + 1), 0);
    errno = 0;
    EXPECT_FALSE(base::ReadFileBytes(huge).has_value());
    EXPECT_EQ(errno, EFBIG);
}

TEST(AppendFile, CreatesPrivateAppendsAndNeverFollowsALink) {
    TempDir dir;
    std::string path = dir.File("Log.txt");
    EXPECT_EQ(base::AppendFile(path, "one", 3), 3);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(base::AppendFile(path, "two", 3), 3);
    EXPECT_EQ(base::ReadFileText(path).value_or(""), "onetwo");

    std::string target = dir.Write("target.txt", "kept");
    std::string link = dir.File("link.txt");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(base::AppendFile(link, "x", 1), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(base::CreateEmptyFile(link));
    EXPECT_EQ(base::ReadFileText(target).value_or(""), "kept");
}

TEST(CreateEmptyFile, EmptiesAnOlderFileAndNarrowsItsPermissions) {
    TempDir dir;
    std::string path = dir.Write("Log.txt", "older lines");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_TRUE(base::CreateEmptyFile(path, 0600));
    EXPECT_EQ(base::FileSize(path), 0);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_FALSE(base::CreateEmptyFile(dir.File("no/such/folder/Log.txt")));
}

TEST(Charset, ConvertsNamedCharsetsWithReplacementsForBadBytes) {
    struct Case {
        const char* charset;
        std::string bytes;
        std::u16string want;
    } cases[] = {
        {"CP1252", "\x80 caf\xE9", u"\u20AC caf\u00E9"},
        {"IBM866", "\x8F\xE0\xA8", u"\u041F\u0440\u0438"},
        {"UTF-8",
         "a\xFF"
         "b",
         u"a\uFFFDb"},                                                   // a bad byte: one replacement, then on
        {"UTF-8", "a\xE4\xB8", u"a\uFFFD"},                              // cut short at the end
        {"ISO-2022-JP", "\x1B$B$\"\x1B(B!", u"\u3042!"},                 // shift in and out
        {"CP1252", std::string(5000, 'x'), std::u16string(5000, u'x')},  // more than one output buffer
    };
    for (const Case& c : cases) {
        std::u16string out = u"old";
        EXPECT_TRUE(base::ConvertToUtf16(c.bytes, c.charset, out)) << c.charset;
        EXPECT_EQ(out, c.want) << c.charset;
    }
    std::u16string out = u"untouched";
    EXPECT_FALSE(base::ConvertToUtf16("abc", "NO-SUCH-CHARSET", out));
    EXPECT_EQ(out, u"untouched");
}
