#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/charset.h"
#include "platform/base/file_set.h"
#include "platform/base/files.h"
#include "tests/support/planted.h"
#include "tests/support/test_support.h"

using testing_support::kEveryPlanted;
using testing_support::Plant;
using testing_support::Planted;
using testing_support::PlantedName;
using testing_support::Standing;
using testing_support::TempDir;
using testing_support::WaitsOnFifo;

namespace {

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 0777) : 0u;
}

}  // namespace

TEST(FileReader, ReadsInPiecesUntilTheEndAndKeepsTheOpenError) {
    TempDir dir;
    std::string path = dir.Write("data.bin", "abcdefg");
    int64_t size = -1;
    base::FileReader f(path, &size);
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(size, 7);  // the file's length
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

// A bound: a file longer than it is refused at the open, before anything is read; one at the bound
// is read whole; one that grows past it while read fails at the bound.
TEST(FileReader, RefusesAFileOverItsBoundAndStopsOneThatGrowsPastIt) {
    TempDir dir;
    const std::string at = dir.Write("at", "abcd"), over = dir.Write("over", "abcde");
    int64_t size = -1;
    errno = 0;
    base::FileReader refused(over, &size, 4);
    EXPECT_FALSE(refused.IsOpen());
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(size, -1);
    base::FileReader whole(at, &size, 4);
    ASSERT_TRUE(whole.IsOpen());
    EXPECT_EQ(size, 4);
    char buf[16] = {};
    EXPECT_EQ(whole.ReadUpTo(buf, 16), 4);
    EXPECT_EQ(whole.ReadUpTo(buf, 16), 0);

    const std::string growing = dir.Write("growing", "abcd");
    base::FileReader f(growing, nullptr, 6);
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(f.ReadUpTo(buf, 2), 2);
    dir.Write("growing", "abcdefgh");  // the same file, now past the bound
    errno = 0;
    EXPECT_EQ(f.ReadUpTo(buf, 16), -1);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(f.ReadUpTo(buf, 1), -1);  // and stays so

    // A sparse file far over its bound costs nothing: refused from its length.
    const std::string huge = dir.File("huge");
    ASSERT_EQ(truncate(dir.Write("huge", "").c_str(), (off_t)100 << 30), 0);
    errno = 0;
    EXPECT_FALSE(base::FileReader(huge, nullptr, 1 << 20).IsOpen());
    EXPECT_EQ(errno, EFBIG);
}

// What the readers look at first is not what they take: between the look and the open a FIFO, a
// folder or a link to an endless device is renamed into the file's place, or the file grows past
// the bound. Each is refused at once from the opened file itself.
TEST(ReadFileBytes, AFileSwappedOrGrownBetweenTheLookAndTheOpenIsRefusedAtOnce) {
    TempDir dir;
    const std::string path = dir.File("store");
    struct Case {
        const char* what;
        std::function<void()> swap;  // runs between the look and the open
        int err;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo((path + ".x").c_str(), 0600), 0); }, EINVAL},
        {"a folder", [&] { ASSERT_EQ(mkdir((path + ".x").c_str(), 0700), 0); }, EISDIR},
        {"a link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", (path + ".x").c_str()), 0); }, EINVAL},
        {"the file grown past the bound", [&] { dir.Write("store.x", std::string(101, 'g')); }, EFBIG},
    };
    enum Reader { kWhole, kPieces };
    for (const Case& c : cases) {
        for (Reader r : {kWhole, kPieces}) {
            SCOPED_TRACE(std::string(c.what) + (r == kWhole ? " (ReadFileBytes)" : " (FileReader)"));
            std::remove(path.c_str());
            dir.Write("store", "small");
            int looks = 0;
            base::SetReadAfterLookForTest([&](const std::string& p) {
                if (p != path) return;
                ++looks;
                c.swap();
                // A folder cannot be renamed over a file: the file goes first.
                unlink(path.c_str());
                ASSERT_EQ(rename((path + ".x").c_str(), path.c_str()), 0);
            });
            bool read = true;
            int err = 0;
            const bool waited = WaitsOnFifo(
                [&] {
                    errno = 0;
                    if (r == kWhole) {
                        read = base::ReadFileBytes(path, 100).has_value();
                    } else {
                        base::FileReader f(path, nullptr, 100);
                        char buf[256];
                        read = f.IsOpen() && f.ReadUpTo(buf, sizeof buf) >= 0;
                    }
                    err = errno;
                },
                path);
            base::SetReadAfterLookForTest(nullptr);
            EXPECT_EQ(looks, 1);
            EXPECT_FALSE(waited);
            EXPECT_FALSE(read);
            EXPECT_EQ(err, c.err);
            std::remove(path.c_str());
            rmdir(path.c_str());
            std::remove((path + ".x").c_str());
        }
    }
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
    EXPECT_EQ(base::ReadFileText(target).value_or(""), "kept");
}

// Emptying a file by its name is done by renaming a fresh empty file over it: the old file's
// wider bits are cut to the cap.
TEST(AtomicWriteFile, AnEmptyFileInPlaceOfAnOlderOneNarrowsItsPermissions) {
    TempDir dir;
    std::string path = dir.Write("Log.txt", "older lines");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_TRUE(base::AtomicWriteFile(path, "", 0, 0600));
    EXPECT_EQ(base::FileSize(path), 0);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_FALSE(base::AtomicWriteFile(dir.File("no/such/folder/Log.txt"), "", 0, 0600));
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

// Each thing planted under a name that is appended to: nothing is written through it, nothing
// waits on it, and it stands as it stood, as does the file a link leads to.
TEST(AppendFile, WritesOnlyARegularFileOfItsOwnWithOneLink) {
    TempDir dir;
    const std::string target = dir.Write("mac.dct", "the library");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    for (Planted p : kEveryPlanted) {
        SCOPED_TRACE(PlantedName(p));
        const std::string path = dir.File("Log.txt");
        ASSERT_TRUE(Plant(p, path, target));
        const std::string before = Standing(path), targetBefore = Standing(target);
        int64_t n = 0;
        int err = 0;
        EXPECT_FALSE(WaitsOnFifo(
            [&] {
                n = base::AppendFile(path, "line", 4);
                err = errno;
            },
            path));
        EXPECT_EQ(n, -1);
        EXPECT_NE(err, 0);
        EXPECT_EQ(Standing(path), before);
        EXPECT_EQ(Standing(target), targetBefore);
        std::remove(path.c_str());
        rmdir(path.c_str());
    }
    // Another user's file (only root can make one here): refused, untouched.
    if (geteuid() == 0) {
        const std::string theirs = dir.Write("theirs.txt", "their lines");
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
        errno = 0;
        EXPECT_EQ(base::AppendFile(theirs, "line", 4), -1);
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(base::ReadFileText(theirs).value_or(""), "their lines");
    }
    // A FIFO that has a reader is refused too: nothing reaches the reader.
    const std::string fifo = dir.File("read.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    errno = 0;
    EXPECT_EQ(base::AppendFile(fifo, "line", 4), -1);
    EXPECT_EQ(errno, EINVAL);
    char buf[8];
    EXPECT_LE(read(reader, buf, sizeof buf), 0);
    close(reader);
}

// An export: a FIFO, a device or a folder at the chosen path (also behind a link) is refused and
// left standing; a link there is replaced by the file, its target untouched; a file replaced keeps
// its permission bits up to 0644.
TEST(WriteExportFile, RefusesWhatIsNoRegularFileAndReplacesLinksWithoutTheirTargets) {
    TempDir dir;
    const std::string target = dir.Write("mac.dct", "the library");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    for (Planted p : kEveryPlanted) {
        SCOPED_TRACE(PlantedName(p));
        const std::string path = dir.File("out.png");
        ASSERT_TRUE(Plant(p, path, target));
        const std::string before = Standing(path), targetBefore = Standing(target);
        bool written = true;
        int err = 0;
        EXPECT_FALSE(WaitsOnFifo(
            [&] {
                written = base::WriteExportFile(path, "png", 3);
                err = errno;
            },
            path));
        EXPECT_EQ(Standing(target), targetBefore);
        const bool refused = p == Planted::Fifo || p == Planted::DeviceLink || p == Planted::Folder;
        EXPECT_EQ(written, !refused);
        if (refused) {
            EXPECT_EQ(err, p == Planted::Folder ? EISDIR : EINVAL);
            EXPECT_EQ(Standing(path), before);
        } else {
            EXPECT_EQ(base::ReadFileText(path).value_or(""), "png");
            EXPECT_EQ(ModeOf(path), 0600u);  // the linked file's bits, within the cap
        }
        std::remove(path.c_str());
        rmdir(path.c_str());
    }
    const std::string wide = dir.Write("wide.kvx", "old");
    ASSERT_EQ(chmod(wide.c_str(), 0666), 0);
    ASSERT_TRUE(base::WriteExportFile(wide, "new", 3));
    EXPECT_EQ(ModeOf(wide), 0644u);
    const mode_t saved = umask(0);
    const bool fresh = base::WriteExportFile(dir.File("fresh.mcr"), "m", 1);
    umask(saved);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(ModeOf(dir.File("fresh.mcr")), 0644u);
}

// The atomic writer's temporary "<path>.tmp<pid>" taken by something planted: the write never
// opens or waits on it, the linked file is untouched, and the target is written or, when the
// name cannot be had (a folder), the write fails with the old file whole.
TEST(AtomicWriteFile, SomethingUnderItsTemporaryNameIsNeverWrittenThrough) {
    TempDir dir;
    const std::string target = dir.Write("mac.dct", "the library");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    const std::string path = dir.Write("gSetting.dct", "old");
    const std::string tmp = path + ".tmp" + std::to_string(getpid());
    for (Planted p : kEveryPlanted) {
        SCOPED_TRACE(PlantedName(p));
        ASSERT_TRUE(Plant(p, tmp, target));
        const std::string targetBefore = Standing(target);
        bool written = false;
        EXPECT_FALSE(WaitsOnFifo([&] { written = base::AtomicWriteFile(path, "new", 3, 0600); }, tmp));
        EXPECT_EQ(Standing(target), targetBefore);
        EXPECT_EQ(written, p != Planted::Folder);
        EXPECT_EQ(base::ReadFileText(path).value_or(""), written ? "new" : "old");
        std::remove(tmp.c_str());
        rmdir(tmp.c_str());
        ASSERT_TRUE(base::AtomicWriteFile(path, "old", 3, 0600));
    }
}

// The check that a folder takes new files never opens a file that stands there.
TEST(FolderTakesNewFiles, MakesAFreshFileAndLeavesNothingBehind) {
    TempDir dir;
    const std::string target = dir.Write("mac.dct", "the library");
    for (Planted p : kEveryPlanted) {
        SCOPED_TRACE(PlantedName(p));
        const std::string probe = dir.File(".write-test");
        ASSERT_TRUE(Plant(p, probe, target));
        const std::string before = Standing(probe), targetBefore = Standing(target);
        bool ok = false;
        EXPECT_FALSE(WaitsOnFifo([&] { ok = base::FolderTakesNewFiles(dir.path()); }, probe));
        EXPECT_TRUE(ok);
        EXPECT_EQ(Standing(probe), before);
        EXPECT_EQ(Standing(target), targetBefore);
        std::remove(probe.c_str());
        rmdir(probe.c_str());
    }
    EXPECT_EQ(base::ListDir(dir.path()).size(), 1u);  // only mac.dct
    errno = 0;
    EXPECT_FALSE(base::FolderTakesNewFiles(dir.File("missing")));
    EXPECT_EQ(errno, ENOENT);
}

namespace {

bool FrameName(std::string_view n) { return n.rfind("screen_img", 0) == 0; }

}  // namespace

// A staged file of a set ("<name>.new") taken by something planted: the set is written without
// opening it, or (a folder, whose name cannot be had) not at all with the old files whole; the
// linked file is untouched and nothing waits. The staged files are the user's only.
TEST(ReplaceFileSet, SomethingUnderAStagedNameIsNeverWrittenThrough) {
    TempDir dir;
    const base::FileSetKind kind{"screen_img", FrameName};
    const std::string target = dir.Write("mac.dct", "the library");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    const std::string frame = dir.Write("screen_img0.png", "old frame");
    for (Planted p : kEveryPlanted) {
        SCOPED_TRACE(PlantedName(p));
        const std::string staged = frame + ".new";
        ASSERT_TRUE(Plant(p, staged, target));
        const std::string targetBefore = Standing(target);
        base::FileSetResult r = base::FileSetResult::Ok;
        EXPECT_FALSE(WaitsOnFifo(
            [&] {
                r = base::ReplaceFileSet(dir.path(), kind, {{"screen_img0.png", {'n', 'e', 'w'}}}, {});
            },
            staged));
        EXPECT_EQ(Standing(target), targetBefore);
        if (p == Planted::Folder) {
            EXPECT_EQ(r, base::FileSetResult::NotWritten);
            EXPECT_EQ(base::ReadFileText(frame).value_or(""), "old frame");
            rmdir(staged.c_str());
        } else {
            EXPECT_EQ(r, base::FileSetResult::Ok);
            EXPECT_EQ(base::ReadFileText(frame).value_or(""), "new");
            EXPECT_EQ(ModeOf(frame), 0600u);
        }
        EXPECT_FALSE(base::FileExists(dir.File("screen_img.journal")));
        ASSERT_TRUE(base::AtomicWriteFile(frame, "old frame", 9));
    }
}

// A path without a file name (no data folder is used, or a folder alone) is refused before
// anything: nothing is made, synced or removed in the working folder or that folder, not even
// what stands under the temporary names such a path would give.
TEST(AtomicWriteFile, APathWithoutAFileNameIsRefusedAndTouchesNothing) {
    TempDir dir;
    const pid_t ended = fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) _exit(0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    std::vector<std::string> planted;
    for (const char* folder : {"", "sub/"})
        for (pid_t pid : {getpid(), ended})
            planted.push_back(dir.Write(std::string(folder) + ".tmp" + std::to_string(pid), "kept"));
    testing_support::ScopedWorkingDir cwd(dir.path());
    ASSERT_TRUE(cwd.Changed());
    for (const std::string& path : {std::string(), std::string("sub/"), dir.File("sub/")}) {
        SCOPED_TRACE("\"" + path + "\"");
        errno = 0;
        EXPECT_FALSE(base::AtomicWriteFile(path, "new", 3, 0600));
        EXPECT_EQ(errno, ENOENT);
        for (const std::string& p : planted) EXPECT_EQ(base::ReadFileText(p).value_or("gone"), "kept") << p;
        EXPECT_EQ(base::ListDir(dir.path()).size(), 3u);  // the two temporaries and sub
        EXPECT_EQ(base::ListDir(dir.File("sub")).size(), 2u);
    }
}

// A regular file whose length says less than it holds (a /proc file says 0): its content counts,
// not its length. Within the bound it is read whole; past it each reader refuses it (EFBIG), never
// handing back the first part cut at the bound.
TEST(ReadFileBytes, AFileHoldingMoreThanItsLengthSaysIsBoundByWhatItHolds) {
    const std::string status = "/proc/self/status";
    struct stat st {};
    ASSERT_EQ(stat(status.c_str(), &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode));
    ASSERT_LT(st.st_size, 100) << "a /proc file tells no length";
    const std::string whole = base::ReadFileText(status, 1 << 20).value_or("");
    ASSERT_GT(whole.size(), 200u);
    EXPECT_EQ(whole.rfind("Name:", 0), 0u) << whole;
    EXPECT_EQ(whole.back(), '\n');
    errno = 0;
    EXPECT_FALSE(base::ReadFileBytes(status, 100).has_value());
    EXPECT_EQ(errno, EFBIG);
    errno = 0;
    EXPECT_FALSE(base::ReadFileText(status, 100).has_value());
    EXPECT_EQ(errno, EFBIG);
    // The piecewise reader stops at the bound: what it handed on never passes it.
    base::FileReader f(status, nullptr, 100);
    ASSERT_TRUE(f.IsOpen());
    char buf[4096];
    errno = 0;
    EXPECT_EQ(f.ReadUpTo(buf, sizeof buf), -1);
    EXPECT_EQ(errno, EFBIG);
    base::FileReader g(status, nullptr, 100);
    ASSERT_TRUE(g.IsOpen());
    int64_t handed = 0;
    for (int64_t n; (n = g.ReadUpTo(buf, 7)) > 0;) handed += n;
    EXPECT_LE(handed, 100);
    EXPECT_EQ(errno, EFBIG);
}
