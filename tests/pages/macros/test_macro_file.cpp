// Macro files: the byte form of 0, 1 and 2 events (enciphered when the length is a multiple of 8),
// a round trip, and the files a reader refuses or ignores.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pages/macros/macro_file.h"
#include "platform/base/files.h"
#include "tests/support/planted.h"
#include "tests/support/test_support.h"

using testing_support::Plant;
using testing_support::Planted;
using testing_support::PlantedName;
using testing_support::Standing;

namespace {

// Each block has one owner: the destructor frees whatever pointer it holds, so a record must never
// be handed to two of these. Holding null is fine, because free ignores it, which lets a refused
// read be wrapped directly.
struct MacroPtr {
    ST_MACRO* p = nullptr;
    explicit MacroPtr(ST_MACRO* m = nullptr) : p(m) {}
    ~MacroPtr() { std::free(p); }
    ST_MACRO* operator->() const { return p; }
};

// Builds a record whose events differ from one another, so a swapped or lost event shows up in a
// byte comparison. Event 0 becomes {65, 1, 30, 0} and event 1 becomes {66, 0, 31, 0}.
MacroPtr MakeMacro(const char* name, int events) {
    // An event takes 12 bytes after the head. The block is zeroed because the tests compare whole
    // records with memcmp, where stray heap bytes would count as differences.
    auto* m = static_cast<ST_MACRO*>(std::calloc(1, MACRO_HEAD_SIZE + 12 * (size_t)events));
    new_macro_data(name, m);
    m->nItemNum = events;
    for (int i = 0; i < events; ++i) m->item[i] = ST_MACRO_ITEM{(WORD)(65 + i), (WORD)(i % 2 == 0), 30u + i, 0};
    return MacroPtr(m);
}

std::vector<uint8_t> Plain(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out(bytes.size());
    decrypt_mcr_buffer(bytes.data(), out.data(), bytes.size());
    return out;
}

TEST(MacroFile, LengthDecidesWhetherTheRecordIsEnciphered) {
    struct Case {
        int events;
        size_t size;
        bool enciphered;
    } cases[] = {{0, 104, true}, {1, 116, false}, {2, 128, true}, {3, 140, false}};
    // The sizes follow 104 + 12 * events, so an even count gives a multiple of 8 (2 events: 128 =
    // 16 * 8) and an odd count does not (1 event: 116 = 14 * 8 + 4).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events);
        MacroPtr m = MakeMacro("m", c.events);
        // Set beforehand so that the zero expected below can only come from macro_file_bytes
        // changing the record it was given.
        m->dwFlags = MACRO_FLAG_EDIT_MARKS;
        const std::vector<uint8_t> bytes = macro_file_bytes(m.p);
        ASSERT_EQ(bytes.size(), c.size);
        EXPECT_EQ(m->dwFlags, 0u) << "the stored record's marks are cleared";
        const bool plainMagic = std::memcmp(bytes.data(), &MACRO_MAGIC, 4) == 0;
        EXPECT_EQ(plainMagic, !c.enciphered);
        const std::vector<uint8_t> plain = c.enciphered ? Plain(bytes) : bytes;
        // The comparison is with the record after the call, when its marks are already cleared.
        EXPECT_EQ(std::memcmp(plain.data(), m.p, c.size), 0);
    }
}

TEST(MacroFile, RoundTripKeepsEveryByteButIdAndMarks) {
    testing_support::TempDir dir;
    // Both forms make the trip: 0 and 2 events are enciphered, while 1 and 7 (188 bytes) stay
    // plain.
    for (int events : {0, 1, 2, 7}) {
        SCOPED_TRACE(events);
        MacroPtr m = MakeMacro("round trip", events);
        m->dwRunMode = 2;
        m->dwMark = 5;
        m->dwFlags = 0x80000000u;
        // The expected record is copied before the write, then has its flags zeroed by hand, so it
        // doesn't depend on what the writer does to m.
        MacroPtr orig(copy_macro_data(m.p));
        orig->dwFlags = 0;
        const std::string path = dir.path() + "/m.mcr";
        ASSERT_EQ(write_macro_file(path, m.p), 0);
        MacroFileStatus st{};
        int err = -1;
        MacroPtr back(read_macro_file(path, &st, &err));
        ASSERT_EQ(st, MACRO_FILE_OK);
        ASSERT_NE(back.p, nullptr);
        ASSERT_EQ(macro_data_size(back.p), macro_data_size(orig.p));
        EXPECT_EQ(std::memcmp(back.p, orig.p, macro_data_size(orig.p)), 0);
    }
}

TEST(MacroFile, ReaderRefusesWhatIsNotAWellFormedRecord) {
    MacroPtr two = MakeMacro("two", 2);
    MacroPtr one = MakeMacro("one", 1);
    const std::vector<uint8_t> good = macro_file_bytes(two.p);
    std::vector<uint8_t> plainEven(good.size());
    std::memcpy(plainEven.data(), two.p, good.size());  // plain, length a multiple of 8
    std::vector<uint8_t> oddPlain = macro_file_bytes(one.p);
    std::vector<uint8_t> wrongCount = oddPlain;  // says 3 events, holds 1
    const DWORD three = 3;
    // The event count sits at byte 88. Three events would need 140 bytes, but the buffer has 116.
    std::memcpy(wrongCount.data() + 88, &three, 4);
    std::vector<uint8_t> huge = oddPlain;
    const DWORD many = MACRO_MAX_ITEMS + 1;
    std::memcpy(huge.data() + 88, &many, 4);
    std::vector<uint8_t> shortFile(oddPlain.begin(), oddPlain.begin() + 60);
    std::vector<uint8_t> trailing = oddPlain;
    // 117 bytes is still not a multiple of 8, so this case stays with the plain form and tests
    // only the surplus byte.
    trailing.push_back(0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        MacroFileStatus status;
    } cases[] = {
        {"enciphered", good, MACRO_FILE_OK},
        {"odd plain", oddPlain, MACRO_FILE_OK},
        {"plain multiple of 8", plainEven, MACRO_FILE_NOT_MACRO},
        {"count larger than the file", wrongCount, MACRO_FILE_NOT_MACRO},
        {"count above the limit", huge, MACRO_FILE_NOT_MACRO},
        {"shorter than a head", shortFile, MACRO_FILE_NOT_MACRO},
        {"a byte after the record", trailing, MACRO_FILE_NOT_MACRO},
        {"empty", {}, MACRO_FILE_EMPTY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from OK means a refusal passes only if the parser itself sets the status.
        MacroFileStatus st = MACRO_FILE_OK;
        MacroPtr m(parse_macro_file_bytes(c.bytes.data(), c.bytes.size(), &st));
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(m.p != nullptr, c.status == MACRO_FILE_OK);
    }
}

TEST(MacroFile, AnUnterminatedNameEndsInsideItsField) {
    MacroPtr m = MakeMacro("x", 1);
    // Fills every unit of the field, leaving no room for a terminator.
    for (size_t i = 0; i < MACRO_NAME_UNITS; ++i) m->szName[i] = u'N';
    std::vector<uint8_t> bytes(macro_data_size(m.p));
    // One event makes 116 bytes, a length stored plain, so the record's memory can serve as the
    // file's contents without enciphering.
    std::memcpy(bytes.data(), m.p, bytes.size());
    MacroFileStatus st{};
    MacroPtr back(parse_macro_file_bytes(bytes.data(), bytes.size(), &st));
    ASSERT_NE(back.p, nullptr);
    // The last unit is given up for the terminator, so the name comes back one character shorter
    // than the field.
    EXPECT_EQ(back->szName[MACRO_NAME_UNITS - 1], 0);
    EXPECT_EQ(macro_name(back.p), std::string(MACRO_NAME_UNITS - 1, 'N'));
}

TEST(MacroFile, FilesThatCannotBeReadSayWhy) {
    testing_support::TempDir dir;
    MacroFileStatus st{};
    int err = 0;
    EXPECT_EQ(read_macro_file(dir.path() + "/missing.mcr", &st, &err), nullptr);
    EXPECT_EQ(st, MACRO_FILE_OPEN_ERROR);
    EXPECT_EQ(err, ENOENT);
    ASSERT_TRUE(base::AtomicWriteFile(dir.path() + "/empty.mcr", "", 0));
    EXPECT_EQ(read_macro_file(dir.path() + "/empty.mcr", &st, &err), nullptr);
    EXPECT_EQ(st, MACRO_FILE_EMPTY);
    MacroPtr m = MakeMacro("m", 1);
    // The parent folders don't exist, so the write has to report an error.
    EXPECT_NE(write_macro_file(dir.path() + "/no/such/folder/m.mcr", m.p), 0);
}

// The export goes through a temporary renamed over the target: a write cut off leaves the old file
// whole, and a link at the target is replaced, not written through.
TEST(MacroFile, TheExportReplacesTheTargetWholeAndNeverWritesThroughALink) {
    testing_support::TempDir dir;
    const std::string target = dir.path() + "/m.mcr", other = dir.Write("other.txt", "keep me");
    MacroPtr old = MakeMacro("old", 2), fresh = MakeMacro("fresh", 4);
    ASSERT_EQ(write_macro_file(target, old.p), 0);
    const std::vector<uint8_t> before = base::ReadFileBytes(target).value();
    base::SetAtomicWriteFailAfterForTest(10);
    // An EXPECT rather than an ASSERT, so the test carries on to the next line and switches the
    // forced failure off even when this check fails.
    EXPECT_NE(write_macro_file(target, fresh.p), 0);
    base::SetAtomicWriteFailAfterForTest(-1);
    EXPECT_EQ(base::ReadFileBytes(target).value(), before);

    // symlink fails if the name is already taken, so the earlier export has to go first.
    ASSERT_EQ(std::remove(target.c_str()), 0);
    ASSERT_EQ(::symlink(other.c_str(), target.c_str()), 0);
    ASSERT_EQ(write_macro_file(target, fresh.p), 0);
    EXPECT_EQ(base::ReadFileText(other).value(), "keep me");
    // The target now reads back as the new record, while the file the link pointed to keeps its
    // text.
    EXPECT_EQ(base::ReadFileBytes(target).value(), macro_file_bytes(fresh.p));

    // A FIFO, a link to a device or a folder at the chosen path: refused with its reason (the
    // page's failure box shows it), left standing.
    for (Planted p : {Planted::Fifo, Planted::DeviceLink, Planted::Folder}) {
        SCOPED_TRACE(PlantedName(p));
        const std::string at = dir.path() + "/planted.mcr";
        ASSERT_TRUE(Plant(p, at, other));
        // Taken before the write, so the same description afterwards shows that the refusal left
        // the planted object in place.
        const std::string before = Standing(at);
        EXPECT_EQ(write_macro_file(at, fresh.p), p == Planted::Folder ? EISDIR : EINVAL);
        EXPECT_EQ(Standing(at), before);
        // Every round plants at the same path, so it is cleared for the next one. The results are
        // ignored, since rmdir has nothing left to do once remove has succeeded.
        std::remove(at.c_str());
        rmdir(at.c_str());
    }
}

}  // namespace
