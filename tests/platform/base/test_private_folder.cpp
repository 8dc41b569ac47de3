#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/base/private_folder.h"
#include "tests/support/planted.h"
#include "tests/support/test_support.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/user_namespace.h"

using testing_support::TempDir;
using testing_support::WaitsOnFifo;

namespace {

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 07777) : 0u;
}

// Sets the umask for its lifetime.
struct ScopedUmask {
    explicit ScopedUmask(mode_t m) : old(umask(m)) {}
    ~ScopedUmask() { umask(old); }
    mode_t old;
};

}  // namespace

// "<top>/quill/downloads" as a download folder is opened: what is made, narrowed, taken and
// refused, and that a refused arrangement changes nothing outside it.
// The folder's owner is told whatever its mode, as an ordinary user (without root's overrides)
// looks at it: another user's is refused untouched; the user's own loses the group's and others'
// bits and keeps its own as set, even one the user may enter and write but not list, or only read.
TEST(KeepFolderOwn, AnotherUsersFolderIsRefusedWhateverItsModeAndOursIsNarrowed) {
    if (testing_support::RanInOwnUserNamespace()) return;
    TempDir dir;
    const std::string folder = dir.File("data");
    struct Case {
        uid_t owner;
        mode_t mode;
        bool kept;
        mode_t after;  // for one kept
    } cases[] = {
        {12345, 0733, false, 0}, {12345, 0703, false, 0}, {12345, 0300, false, 0}, {12345, 0777, false, 0},
        {0, 0733, true, 0700},   {0, 0300, true, 0300},   {0, 0777, true, 0700},   {0, 0700, true, 0700},
        {0, 0500, true, 0500},   {0, 0000, true, 0000},   {0, 0555, true, 0500},   {0, 0377, true, 0300},
        {0, 02770, true, 02700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "owner " << c.owner << ", mode 0" << std::oct << c.mode);
        std::filesystem::remove_all(folder);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        bool narrowed = true;
        bool kept = false;
        int err = 0;
        {
            testing_support::ScopedNoRootOverrides asUser;
            ASSERT_TRUE(asUser.Dropped());
            errno = 0;
            kept = base::KeepFolderOwn(folder, &narrowed);
            err = errno;
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(ModeOf(folder), c.kept ? (unsigned)c.after : (unsigned)c.mode);
        EXPECT_EQ(narrowed, c.kept && c.mode != c.after);
        EXPECT_EQ(err, c.kept ? 0 : EPERM);
    }
}

namespace {

struct OpenCase {
    const char* what;
    std::function<void(const TempDir&)> arrange;  // in dir: "cache" is the top, "outside" a folder beside it
    const char* refused;                          // the refused folder (below the top) and why; null: opened
    bool otherUser = false;                       // it hands a folder to another user (or to root)
};

// Opens "cache/quill/downloads" over the arrangement of each case whose otherUser is as given.
void OpensOrRefuses(bool otherUser) {
    const OpenCase cases[] = {
        {"both missing", [](const TempDir&) {}, nullptr},
        {"the top missing too", [](const TempDir& d) { rmdir(d.File("cache").c_str()); }, nullptr},
        {"both there with 0777",
         [](const TempDir& d) {
             mkdir(d.File("cache/quill").c_str(), 0777);
             mkdir(d.File("cache/quill/downloads").c_str(), 0777);
             chmod(d.File("cache/quill").c_str(), 0777);
             chmod(d.File("cache/quill/downloads").c_str(), 0777);
         },
         nullptr},
        {"the top a link",
         [](const TempDir& d) {
             rmdir(d.File("cache").c_str());
             mkdir(d.File("elsewhere").c_str(), 0755);
             ASSERT_EQ(symlink(d.File("elsewhere").c_str(), d.File("cache").c_str()), 0);
         },
         nullptr},
        {"quill a link",
         [](const TempDir& d) { ASSERT_EQ(symlink(d.File("outside").c_str(), d.File("cache/quill").c_str()), 0); },
         "/quill: a symbolic link, not a folder"},
        {"downloads a link",
         [](const TempDir& d) {
             mkdir(d.File("cache/quill").c_str(), 0700);
             ASSERT_EQ(symlink(d.File("outside").c_str(), d.File("cache/quill/downloads").c_str()), 0);
         },
         "/quill/downloads: a symbolic link, not a folder"},
        {"downloads a dangling link",
         [](const TempDir& d) {
             mkdir(d.File("cache/quill").c_str(), 0700);
             ASSERT_EQ(symlink(d.File("outside/none").c_str(), d.File("cache/quill/downloads").c_str()), 0);
         },
         "/quill/downloads: a symbolic link, not a folder"},
        {"downloads a file", [](const TempDir& d) { d.Write("cache/quill/downloads", "x"); },
         "/quill/downloads: not a folder"},
        {"quill another user's",
         [](const TempDir& d) {
             mkdir(d.File("cache/quill").c_str(), 0700);
             ASSERT_EQ(chown(d.File("cache/quill").c_str(), geteuid() + 1, (gid_t)-1), 0);
         },
         "/quill: owned by another user", true},
        {"the top writable by others", [](const TempDir& d) { chmod(d.File("cache").c_str(), 0777); },
         ": writable by others"},
        {"the top writable by its group", [](const TempDir& d) { chmod(d.File("cache").c_str(), 0775); },
         ": writable by others"},
        {"the top a link to a folder others can write",
         [](const TempDir& d) {
             rmdir(d.File("cache").c_str());
             mkdir(d.File("elsewhere").c_str(), 0777);
             chmod(d.File("elsewhere").c_str(), 01777);
             ASSERT_EQ(symlink(d.File("elsewhere").c_str(), d.File("cache").c_str()), 0);
         },
         ": writable by others"},
        {"the top another user's",
         [](const TempDir& d) { ASSERT_EQ(chown(d.File("cache").c_str(), geteuid() + 1, (gid_t)-1), 0); },
         ": owned by another user", true},
        {"the top root's", [](const TempDir& d) { ASSERT_EQ(chown(d.File("cache").c_str(), 0, (gid_t)-1), 0); },
         nullptr, true},
    };
    for (const OpenCase& c : cases) {
        if (c.otherUser != otherUser) continue;
        SCOPED_TRACE(c.what);
        ScopedUmask mask(022);
        TempDir dir;
        mkdir(dir.File("cache").c_str(), 0755);
        dir.Write("outside/keep.txt", "kept");
        chmod(dir.File("outside").c_str(), 0755);
        c.arrange(dir);
        if (testing::Test::HasFatalFailure()) return;
        const auto outside = testing_support::SnapshotTree(dir.File("outside"));
        const unsigned outsideMode = ModeOf(dir.File("outside"));
        std::string refused;
        base::PrivateFolder f = base::PrivateFolder::Open(dir.File("cache"), {"quill", "downloads"}, &refused);
        EXPECT_EQ(testing_support::SnapshotTree(dir.File("outside")), outside);
        EXPECT_EQ(ModeOf(dir.File("outside")), outsideMode);
        if (c.refused) {
            EXPECT_FALSE(f.IsOpen());
            EXPECT_EQ(refused.rfind(dir.File("cache") + c.refused, 0), 0u) << refused;
            continue;
        }
        ASSERT_TRUE(f.IsOpen()) << refused;
        EXPECT_EQ(f.Path(), dir.File("cache/quill/downloads"));
        EXPECT_EQ(ModeOf(dir.File("cache/quill")), 0700u);
        EXPECT_EQ(ModeOf(dir.File("cache/quill/downloads")), 0700u);
    }
}

}  // namespace

TEST(PrivateFolder, IsARealFolderOfTheUsersWithMode0700OrIsRefused) { OpensOrRefuses(false); }

// The same where a folder of the way is another user's, or root's.
TEST(PrivateFolder, IsRefusedWhereAFolderOfTheWayIsAnotherUsers) {
    if (testing_support::RanInOwnUserNamespace()) return;
    OpensOrRefuses(true);
}

// A folder made now is 0700 whatever the umask; one found narrower than 0700 is left so.
TEST(PrivateFolder, AMadeFolderIs0700UnderAnyUmaskAndANarrowerOneStays) {
    for (mode_t mask : {(mode_t)0, (mode_t)022, (mode_t)077, (mode_t)0277}) {
        SCOPED_TRACE(mask);
        TempDir dir;  // made before the umask, so that its maker may write into it
        ScopedUmask scoped(mask);
        ASSERT_TRUE(base::PrivateFolder::Open(dir.path(), {"a", "b"}).IsOpen());
        EXPECT_EQ(ModeOf(dir.File("a")), 0700u);
        EXPECT_EQ(ModeOf(dir.File("a/b")), 0700u);
    }
    TempDir dir;
    mkdir(dir.File("a").c_str(), 0500);
    chmod(dir.File("a").c_str(), 0500);
    EXPECT_TRUE(base::PrivateFolder::Open(dir.path(), {"a"}).IsOpen());
    EXPECT_EQ(ModeOf(dir.File("a")), 0500u);
}

// The entries of the folder: a link, a FIFO or a folder under a name is told apart from a
// regular file; reading takes a regular file only (a FIFO without waiting), within its bound;
// removing takes the link itself and never a folder; the execute bits go from the open file.
TEST(PrivateFolder, EntriesAreReachedWithoutFollowingALink) {
    TempDir dir;
    const std::string outside = dir.Write("outside.bin", "outside bytes");
    chmod(outside.c_str(), 0755);
    base::PrivateFolder f = base::PrivateFolder::Open(dir.path(), {"p"});
    ASSERT_TRUE(f.IsOpen());
    dir.Write("p/file.bin", "inside");
    chmod(dir.File("p/file.bin").c_str(), 0755);
    ASSERT_EQ(symlink(outside.c_str(), dir.File("p/link.bin").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.File("p/fifo.bin").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.File("p/folder.bin").c_str(), 0700), 0);
    using Kind = base::PrivateFolder::Kind;
    struct Case {
        const char* name;
        Kind kind;
        bool reads, removed;
    } cases[] = {
        {"file.bin", Kind::Regular, true, true},       {"link.bin", Kind::Link, false, true},
        {"fifo.bin", Kind::Other, false, true},        {"folder.bin", Kind::Folder, false, false},
        {"none.bin", Kind::Missing, false, true},      {"..", Kind::Other, false, false},
        {"../outside.bin", Kind::Other, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.KindOf(c.name), c.kind);
        base::FolderFile file = f.OpenRegular(c.name);
        EXPECT_EQ(file.IsOpen(), c.reads);
        EXPECT_EQ(f.ReadRegular(c.name, 100).has_value(), c.reads);
        if (c.reads) {
            EXPECT_EQ(file.Size(), 6);
            EXPECT_TRUE(file.DropExecuteBits());
            EXPECT_EQ(ModeOf(dir.File("p/") + c.name), 0644u);
            const auto bytes = f.ReadRegular(c.name, 6);
            ASSERT_TRUE(bytes.has_value());
            EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "inside");
            errno = 0;
            EXPECT_FALSE(f.ReadRegular(c.name, 5).has_value());
            EXPECT_EQ(errno, EFBIG);
        }
        EXPECT_EQ(f.Remove(c.name), c.removed);
        if (c.removed) {
            EXPECT_EQ(f.KindOf(c.name), Kind::Missing);
        }
    }
    // What the link named is whole, with its mode.
    EXPECT_EQ(ModeOf(outside), 0755u);
    std::ifstream in(outside);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "outside bytes");
    EXPECT_EQ(f.KindOf("folder.bin"), Kind::Folder);
}

// An open file tells whether a path leads to it now: not once the name holds another file (put
// there by a rename or a hard link) or a link to another, nor when it is gone.
TEST(PrivateFolder, AnOpenFileTellsWhetherAPathStillLeadsToIt) {
    TempDir dir;
    base::PrivateFolder f = base::PrivateFolder::Open(dir.path(), {"p"});
    ASSERT_TRUE(f.IsOpen());
    const std::string other = dir.Write("other.bin", "other");
    const std::string path = dir.File("p/f.bin");
    struct Case {
        const char* what;
        std::function<void()> change;  // after the open
        bool at;
    } cases[] = {
        {"untouched", [] {}, true},
        {"a link to it beside it", [&] { ASSERT_EQ(symlink(path.c_str(), dir.File("p/l").c_str()), 0); }, true},
        {"another file renamed over it", [&] { ASSERT_EQ(rename(dir.Write("p/new", "new").c_str(), path.c_str()), 0); },
         false},
        {"a hard link to another file",
         [&] {
             unlink(path.c_str());
             ASSERT_EQ(link(other.c_str(), path.c_str()), 0);
         },
         false},
        {"a link to another file",
         [&] {
             unlink(path.c_str());
             ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
         },
         false},
        {"removed", [&] { unlink(path.c_str()); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(path.c_str());
        unlink(dir.File("p/l").c_str());
        dir.Write("p/f.bin", "inside");
        const base::FolderFile file = f.OpenRegular("f.bin");
        ASSERT_TRUE(file.IsOpen());
        c.change();
        EXPECT_EQ(file.IsAt(path), c.at);
        EXPECT_EQ(file.IsAt(dir.File("p/l")), std::string(c.what) == "a link to it beside it");
    }
    EXPECT_FALSE(base::FolderFile().IsAt(path));
}

// What the download folder looks at first is not what it takes: between the look and the open a
// link is renamed into the place of a folder below the top, a FIFO, a folder or a link into the
// place of a file; or the file grows past the read's bound after its length was taken. Each is
// refused at once from what was opened, and nothing outside the folder changes.
TEST(PrivateFolder, AnEntrySwappedOrGrownBetweenTheLookAndTheUseIsRefusedAtOnce) {
    TempDir dir;
    const std::string cache = dir.File("cache"), downloads = cache + "/quill/downloads", file = downloads + "/f.bin";
    using Change = std::function<void(const std::string& at)>;
    // What make puts at "<at>.x" is renamed over at (a folder or a file there goes first).
    auto renamedIn = [](std::function<int(const char*)> make) -> Change {
        return [make](const std::string& at) {
            ASSERT_EQ(make((at + ".x").c_str()), 0);
            std::filesystem::remove_all(at);
            ASSERT_EQ(::rename((at + ".x").c_str(), at.c_str()), 0);
        };
    };
    auto linkTo = [&](const std::string& rel) {
        return renamedIn([target = dir.File(rel)](const char* at) { return ::symlink(target.c_str(), at); });
    };
    // The same file (the one already open) written longer.
    auto grownTo = [](size_t n) -> Change {
        return [n](const std::string& at) {
            const int fd = ::open(at.c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(fd, 0);
            const std::string more(n - 5, 'g');
            ASSERT_EQ(::write(fd, more.data(), more.size()), (ssize_t)more.size());
            ::close(fd);
        };
    };
    enum Use { kOpenFolder, kOpenFile, kReadFile };
    struct Case {
        const char* what;
        std::string at;  // the entry changed
        base::FolderStep step;
        Change change;
        std::vector<Use> uses;
        int err;  // for a file's use; 0: taken
    } cases[] = {
        {"quill a link to a folder outside",
         cache + "/quill",
         base::FolderStep::Open,
         linkTo("outside"),
         {kOpenFolder},
         0},
        {"downloads a link to a folder outside",
         downloads,
         base::FolderStep::Open,
         linkTo("outside"),
         {kOpenFolder},
         0},
        {"the file a FIFO",
         file,
         base::FolderStep::Open,
         renamedIn([](const char* at) { return ::mkfifo(at, 0600); }),
         {kOpenFile, kReadFile},
         EINVAL},
        {"the file a folder",
         file,
         base::FolderStep::Open,
         renamedIn([](const char* at) { return ::mkdir(at, 0700); }),
         {kOpenFile, kReadFile},
         EISDIR},
        {"the file a link to a file outside",
         file,
         base::FolderStep::Open,
         linkTo("outside/keep.txt"),
         {kOpenFile, kReadFile},
         ELOOP},
        {"the file grown past the bound", file, base::FolderStep::Read, grownTo(101), {kReadFile}, EFBIG},
        {"the file grown to the bound", file, base::FolderStep::Read, grownTo(100), {kReadFile}, 0},
    };
    for (const Case& c : cases) {
        for (Use use : c.uses) {
            SCOPED_TRACE(std::string(c.what) + (use == kOpenFolder ? "" : use == kOpenFile ? ", opened" : ", read"));
            std::filesystem::remove_all(cache);
            std::filesystem::remove_all(dir.File("outside"));
            dir.Write("outside/keep.txt", "kept");
            ::chmod(dir.File("outside").c_str(), 0755);
            ::mkdir(cache.c_str(), 0755);
            base::PrivateFolder f = base::PrivateFolder::Open(cache, {"quill", "downloads"});
            ASSERT_TRUE(f.IsOpen());
            dir.Write("cache/quill/downloads/f.bin", "small");
            const auto outside = testing_support::SnapshotTree(dir.File("outside"));
            const unsigned outsideMode = ModeOf(dir.File("outside"));
            int changes = 0;
            base::SetFolderAfterLookForTest([&](const std::string& p, base::FolderStep step) {
                if (p != c.at || step != c.step) return;
                ++changes;
                c.change(p);
            });
            bool taken = false;
            std::string refused, bytes;
            int err = 0;
            const bool waited = WaitsOnFifo(
                [&] {
                    errno = 0;
                    if (use == kOpenFolder) {
                        taken = base::PrivateFolder::Open(cache, {"quill", "downloads"}, &refused).IsOpen();
                    } else if (use == kOpenFile) {
                        taken = f.OpenRegular("f.bin").IsOpen();
                    } else if (const auto read = f.ReadRegular("f.bin", 100)) {
                        taken = true;
                        bytes.assign(read->begin(), read->end());
                    }
                    err = taken ? 0 : errno;
                },
                file);
            base::SetFolderAfterLookForTest(nullptr);
            EXPECT_EQ(changes, 1);
            EXPECT_FALSE(waited);
            if (use == kOpenFolder) {
                EXPECT_FALSE(taken);
                EXPECT_EQ(refused, c.at + ": not a folder");
            } else {
                EXPECT_EQ(taken, c.err == 0);
                EXPECT_EQ(err, c.err);
            }
            if (taken && use == kReadFile) {
                EXPECT_EQ(bytes, "small" + std::string(95, 'g'));
            }
            EXPECT_EQ(testing_support::SnapshotTree(dir.File("outside")), outside);
            EXPECT_EQ(ModeOf(dir.File("outside")), outsideMode);
        }
    }
}

// A file of the folder whose length says less than it holds (a /proc file says 0) is bound by
// what it holds: read whole within the bound, refused (EFBIG) past it, never cut at the bound.
TEST(PrivateFolder, AFileHoldingMoreThanItsLengthSaysIsBoundByWhatItHolds) {
    std::string refused;
    const base::PrivateFolder proc = base::PrivateFolder::Open("/proc/self", {}, &refused);
    ASSERT_TRUE(proc.IsOpen()) << refused;
    ASSERT_LT(proc.OpenRegular("status").Size(), 100);
    const auto whole = proc.ReadRegular("status", 1 << 20);
    ASSERT_TRUE(whole.has_value());
    ASSERT_GT(whole->size(), 200u);
    EXPECT_EQ(std::string(whole->begin(), whole->begin() + 5), "Name:");
    EXPECT_EQ(whole->back(), '\n');
    for (uint64_t bound : {uint64_t{100}, uint64_t{0}, uint64_t{1}}) {
        SCOPED_TRACE(bound);
        errno = 0;
        EXPECT_FALSE(proc.ReadRegular("status", bound).has_value());
        EXPECT_EQ(errno, EFBIG);
    }
    EXPECT_TRUE(proc.ReadRegular("status", whole->size() + 4096).has_value());
}
