/*
 * Exercises the macro store: making time-based ids, building and deleting the tree of folders and
 * macros, and saving and loading it as a binary file. The fixture gives every test a virtual
 * clock, a fresh root and captured log lines, so ids are exact and can be compared with IdOf.
 * Stores to load are put together byte by byte with Bytes, written to mac.dct and loaded, and
 * Shape then flattens the resulting tree for comparison. The tree hangs off the global
 * g_pMacroRoot, and the newest id made is remembered until the tree is freed and created again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/macro.h"
#include "core/profile.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/text.h"
#include "tests/support/test_support.h"

using testing_support::TempDir;

namespace {

SYSTEMTIME At(int h, int m, int s, int ms) {
    SYSTEMTIME t;
    t.wYear = 2026;
    t.wMonth = 12;
    t.wDay = 15;
    t.wHour = (WORD)h;
    t.wMinute = (WORD)m;
    t.wSecond = (WORD)s;
    t.wMilliseconds = (WORD)ms;
    return t;
}

// Packs the time of day into 24 bits: four for the hour, six each for minute and second, eight for
// the milliseconds. 17:05:09.280 keeps hour 1 (17 & 15) and 24 (280 & 255), giving 0x114918. Hours
// sixteen apart therefore collide, as do milliseconds 256 apart.
constexpr DWORD IdOf(int h, int m, int s, int ms) {
    return ((DWORD)(h & 15) << 12 | (DWORD)m << 6 | (DWORD)s) << 8 | (DWORD)(ms & 255);
}

// Little-endian record builder, independent of the program's structs.
struct Bytes {
    std::string b;
    Bytes& u16(uint32_t v) {
        b += (char)(v & 0xFF);
        b += (char)((v >> 8) & 0xFF);
        return *this;
    }
    Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    // Writes exactly the given number of 16-bit units, padding with zeros. A name of 30 units
    // fills the field and leaves no terminator, which one of the load tests relies on.
    Bytes& name(const std::u16string& s, size_t units = 30) {
        for (size_t i = 0; i < units; ++i) u16(i < s.size() ? s[i] : 0);
        return *this;
    }
    // One node record is 88 bytes: six 32-bit fields, 60 bytes of name and a closing 32-bit zero.
    // In the stores built here a nonzero data value means that a macro record follows directly.
    Bytes& node(uint32_t id, uint32_t parent, uint32_t type, uint32_t children, uint32_t data,
                const std::u16string& nm = u"", uint32_t magic = 0xA8B83333) {
        return u32(magic).u32(id).u32(parent).u32(type).u32(children).u32(data).name(nm).u32(0);
    }
    struct Ev {
        uint16_t code, flags;
        uint32_t delay, amount;
    };
    // A macro record is 92 bytes up to and including the event count, then 12 for each event and
    // 12 for the zero event that ends the list, so 104 when empty. A negative itemNum writes the
    // true count; other values let a test store a false one, and 64 bits keep 0xFFFFFFFF apart
    // from -1.
    Bytes& macro(uint32_t id, const std::u16string& nm, const std::vector<Ev>& ev, uint32_t flags = 0,
                 uint32_t magic = 0xFACB99A2, int64_t itemNum = -1) {
        u32(magic).u32(id).u32(flags).u32(1).u32(0).name(nm).u32(0).u32(1);
        u32(itemNum < 0 ? (uint32_t)ev.size() : (uint32_t)itemNum);
        for (const Ev& e : ev) u16(e.code).u16(e.flags).u32(e.delay).u32(e.amount);
        return u32(0).u32(0).u32(0);
    }
    Bytes& raw(const std::string& s) {
        b += s;
        return *this;
    }
};

constexpr uint32_t ROOT = 0xFFFF0100;

// The golden store: a folder with a macro and a sub-folder holding a macro, then a top-level macro.
// The placeholders of the pointer fields hold values a real file carries (stale addresses).
Bytes Golden() {
    Bytes g;
    g.node(0x101, ROOT, 1, 0xDEADBEEF, 0, u"Games");
    g.node(0x202, 0x101, 0, 0x12345678, 0x0BADF00D).macro(0x202, u"Reload", {{0x52, 1, 40, 0}, {0x52, 0, 10, 0}});
    g.node(0x303, 0x101, 1, 0x00C0FFEE, 0, u"Fast");
    g.node(0x404, 0x303, 0, 0, 0x2000).macro(0x404, u"Jump", {{0x20, 1, 5, 0}, {0x20, 0, 5, 0}, {245, 0, 0, 3}}, 0x1);
    g.node(0x505, ROOT, 0, 0, 0x9999).macro(0x505, u"Empty", {});
    return g;
}

// Node ids of the tree in depth-first order, with the depth of each ("1:0x101").
std::vector<std::string> Shape() {
    std::vector<std::string> out;
    struct Walk {
        // Lists a node before its children; a null list ends the descent, so a node without
        // children needs no special case.
        static void Go(const CMyList* l, int depth, std::vector<std::string>& out) {
            if (!l) return;
            for (CMacroNode* n : l->Items<CMacroNode>()) {
                out.push_back(std::to_string(depth) + ":" + base::Format("%x", n->dwID));
                Go(n->pChildren, depth + 1, out);
            }
        }
    };
    // The root itself is not listed, its children have depth 1, and without a root the result is
    // empty.
    if (g_pMacroRoot) Walk::Go(g_pMacroRoot->pChildren, 1, out);
    return out;
}

class MacroStore : public ::testing::Test {
protected:
    // The clock is set before the root is made, and level 1 sends the log lines to the captured
    // list.
    void SetUp() override {
        clock_->SetLocalTime(At(10, 0, 0, 0));
        nDebugLevel = 1;
        set_debugger_output_for_test([this](const std::string& s) { log_.push_back(s); });
        ASSERT_TRUE(create_macro_root());
    }
    // The tree is freed while the hook still stands, so the lines about freed nodes land in log_.
    // Some tests have freed the tree already, so freeing must accept a missing root.
    void TearDown() override {
        free_macro_tree();
        set_debugger_output_for_test(nullptr);
        nDebugLevel = 0;
    }
    bool Logged(const std::string& part) const {
        for (const std::string& l : log_)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::string Path() const { return dir_.File("mac.dct"); }
    std::string Write(const std::string& bytes) const { return dir_.Write("mac.dct", bytes); }

    base::ScopedVirtualClock clock_;
    TempDir dir_;
    std::vector<std::string> log_;
};

}  // namespace

TEST_F(MacroStore, TimeIdFormatRepeatsEverySixteenHours) {
    clock_->SetLocalTime(At(17, 5, 9, 280));
    const int64_t before = clock_->NowUs();
    DWORD a = make_time_id();
    EXPECT_EQ(clock_->NowUs(), before) << "made at once";
    EXPECT_EQ(a, IdOf(17, 5, 9, 280));
    EXPECT_EQ(a, ((1u << 12 | 5u << 6 | 9u) << 8) | 24u);
    // Sixteen hours earlier the hour bits are the same, and 300 & 255 is 44, later than the 24
    // made before, so the clock's own value is used.
    clock_->SetLocalTime(At(1, 5, 9, 300));
    EXPECT_EQ(make_time_id(), IdOf(17, 5, 9, 300));
}

// Many ids while the clock stands still: each the next after the one before, without waiting; a
// clock that has moved past them is taken again.
TEST_F(MacroStore, TimeIdsMadeInARowAreDistinctAndOrderedWithoutWaiting) {
    clock_->SetLocalTime(At(10, 0, 0, 0));
    const int64_t before = clock_->NowUs();
    DWORD prev = make_time_id();
    EXPECT_EQ(prev, IdOf(10, 0, 0, 0));
    // The ids run on past the low byte into the seconds: from 0xA00000 the last one here is
    // 0xA003E8.
    for (int i = 0; i < 1000; ++i) {
        const DWORD id = make_time_id();
        ASSERT_EQ(id, prev + 1) << i;
        prev = id;
    }
    EXPECT_EQ(clock_->NowUs(), before);
    // 256 ms later the low byte comes round within the same second: still after the newest.
    clock_->AdvanceMs(256);
    // The clock's value is 0xA00000 again, behind the newest id, so the newest plus one is given.
    EXPECT_EQ(make_time_id(), prev + 1);
    clock_->SetLocalTime(At(10, 0, 30, 0));
    // Thirty seconds on the clock gives 0xA01E00, which is past the newest, so counting on stops.
    EXPECT_EQ(make_time_id(), IdOf(10, 0, 30, 0));
    // A new store starts from the clock.
    free_macro_tree();
    ASSERT_TRUE(create_macro_root());
    clock_->SetLocalTime(At(10, 0, 0, 0));
    // Had the newest id outlived the old tree, this would be 0xA01E01.
    EXPECT_EQ(make_time_id(), IdOf(10, 0, 0, 0));
}

TEST_F(MacroStore, TimeIdIsNeverZero) {
    // 00:00:00.000 and 16:00:00.000 (also .256, .512, .768) would give 0: the next one.
    clock_->SetLocalTime(At(0, 0, 0, 0));
    EXPECT_EQ(make_time_id(), 1u);
    clock_->SetLocalTime(At(16, 0, 0, 256));
    // The clock's value is 0 here as well, but 1 has been handed out, so the next is 2.
    EXPECT_EQ(make_time_id(), 2u);
}

TEST_F(MacroStore, TimeIdSkipsIdsInUseByTheTreeAndTheProfileLists) {
    clock_->SetLocalTime(At(10, 0, 0, 0));
    CProList profiles;
    ST_PROFILE p{};
    // The profile takes the very id the clock would give, which pushes the folder one further.
    p.dwID = IdOf(10, 0, 0, 0);
    ASSERT_NE(add_profile(&p, &profiles), nullptr);
    CMacroNode* folder = add_macro_folder(ROOT, "F");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->dwID, IdOf(10, 0, 0, 1));
    // A new store forgets the newest id: the clock again, past the profile's id.
    free_macro_tree();
    ASSERT_TRUE(create_macro_root());
    CMacroNode* again = add_macro_folder(ROOT, "G");
    ASSERT_NE(again, nullptr);
    // The freed folder no longer holds this id and the newest is forgotten, so only the profile's
    // id is stepped over.
    EXPECT_EQ(again->dwID, IdOf(10, 0, 0, 1));
}

// The clock's id at the start of a long run of ids in use (an import of many macros made at this
// time of day sixteen hours ago, and a profile after it): the first free id after the run, found
// in two walks of the tree, not one walk a candidate. Ids gathered once for an operation that
// makes many walk the tree no more, and never hand out one in use or one made before.
TEST_F(MacroStore, AnIdPastARunOfIdsInUseCostsTwoWalksOfTheTree) {
    constexpr DWORD kRun = 2000;
    const DWORD first = IdOf(10, 0, 0, 0);
    clock_->SetLocalTime(At(10, 0, 0, 0));
    ST_MACRO m;
    ASSERT_TRUE(new_macro_data("run", &m));
    // new_macro_data has used up the clock's first id. Starting the store anew forgets that, so
    // the search below begins at the head of the run; m is a local copy and survives.
    free_macro_tree();
    ASSERT_TRUE(create_macro_root());
    for (DWORD i = 0; i < kRun; ++i) {
        m.dwID = first + i;
        ASSERT_NE(add_macro_data(ROOT, &m), nullptr);
    }
    CProList profiles;
    ST_PROFILE p{};
    // Placed right behind the run, so the search has to join ids from the tree with those from the
    // profile lists.
    p.dwID = first + kRun;
    ASSERT_NE(add_profile(&p, &profiles), nullptr);
    size_t visited = macro_tree_nodes_visited();
    EXPECT_EQ(make_time_id(), first + kRun + 1);
    // The whole run walked once (the ids gathered), and not much more.
    EXPECT_GE(macro_tree_nodes_visited() - visited, kRun);
    EXPECT_LE(macro_tree_nodes_visited() - visited, 2 * kRun);
    // An operation's ids: one walk for all of them, each free and after the one before.
    visited = macro_tree_nodes_visited();
    // Passing the same object to each call lets the 100 ids share one gathering of those in use;
    // the bound allows the run plus one node.
    CTimeIdsInUse inUse;
    std::vector<DWORD> made;
    for (int i = 0; i < 100; ++i) made.push_back(make_time_id(&inUse));
    EXPECT_LE(macro_tree_nodes_visited() - visited, kRun + 1);
    for (size_t i = 0; i < made.size(); ++i) {
        // Starts at 2 past the run's end because the id made above, though nothing uses it, is
        // still the newest.
        EXPECT_EQ(made[i], first + kRun + 2 + i);
        EXPECT_FALSE(time_id_in_use(made[i]));
    }
}

TEST_F(MacroStore, NewMacroData) {
    ST_MACRO m;
    // Filled with a pattern first, so a field that new_macro_data left alone would show up below.
    std::memset(&m, 0xAB, sizeof m);
    EXPECT_FALSE(new_macro_data(nullptr, &m));
    EXPECT_FALSE(new_macro_data("x", nullptr));
    ASSERT_TRUE(new_macro_data("A name that is much longer than the field holds", &m));
    EXPECT_EQ(m.dwMagic, MACRO_MAGIC);
    // Still the clock's own value: the two refused calls consumed no id.
    EXPECT_EQ(m.dwID, IdOf(10, 0, 0, 0));
    EXPECT_EQ(m.dwFlags, 0u);
    EXPECT_EQ(m.dwReserved1, 1u);
    EXPECT_EQ(m.dwRunMode, 0u);
    EXPECT_EQ(m.dwMark, 0u);
    EXPECT_EQ(m.dwReserved2, 1u);
    EXPECT_EQ(m.nItemNum, 0u);
    EXPECT_EQ(m.item[0].wCode, 0);
    EXPECT_EQ(m.item[0].dwDelay, 0u);
    EXPECT_EQ(macro_name(&m), "A name that is much longer th");  // 29 units
    // 92 bytes of head plus the 12-byte ending event, which is counted even when the macro has no
    // events.
    EXPECT_EQ(macro_data_size(&m), 104u);
}

TEST_F(MacroStore, TreeOperations) {
    CMacroNode* games = add_macro_folder(ROOT, "Games");
    ASSERT_NE(games, nullptr);
    EXPECT_EQ(games->dwType, MACRO_NODE_FOLDER);
    EXPECT_EQ(games->dwParentID, ROOT);
    // An unknown parent is refused, as are an empty and a null name, and none of them adds a node.
    EXPECT_EQ(add_macro_folder(0x1234, "Nowhere"), nullptr);
    EXPECT_EQ(add_macro_folder(ROOT, ""), nullptr);
    EXPECT_EQ(add_macro_folder(ROOT, nullptr), nullptr);
    CMacroNode* sub = add_macro_folder(games->dwID, "Sub");
    ASSERT_NE(sub, nullptr);

    ST_MACRO m;
    ASSERT_TRUE(new_macro_data("Reload", &m));
    m.dwMark = 7;
    EXPECT_EQ(add_macro_data(0x1234, &m), nullptr);
    // The tree keeps its own copy, and lookups by id return that copy rather than the caller's
    // struct.
    ST_MACRO* copy = add_macro_data(sub->dwID, &m);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &m);
    EXPECT_EQ(get_macro_data(m.dwID), copy);
    EXPECT_EQ(find_macro_node_in_tree(m.dwID)->dwParentID, sub->dwID);
    ST_MACRO top;
    ASSERT_TRUE(new_macro_data("Top", &top));
    top.dwMark = 3;
    ASSERT_NE(add_macro_data(ROOT, &top), nullptr);
    EXPECT_EQ(get_macro_data(ROOT), nullptr);

    // Depth first: a node, its children, then its next sibling.
    EXPECT_EQ(Shape(), (std::vector<std::string>{base::Format("1:%x", games->dwID), base::Format("2:%x", sub->dwID),
                                                 base::Format("3:%x", m.dwID), base::Format("1:%x", top.dwID)}));
    // The marked macros lie at depths 3 and 1, so clearing has to go down into folders as well as
    // along the top list.
    clear_macro_marks(g_pMacroRoot->pChildren);
    EXPECT_EQ(get_macro_data(m.dwID)->dwMark, 0u);
    EXPECT_EQ(get_macro_data(top.dwID)->dwMark, 0u);

    // Deleting a folder frees its whole subtree, with the log lines of each node.
    DWORD gamesId = games->dwID;
    delete_macro_node(gamesId);
    EXPECT_EQ(Shape(), (std::vector<std::string>{base::Format("1:%x", top.dwID)}));
    EXPECT_EQ(get_macro_data(m.dwID), nullptr);
    EXPECT_TRUE(Logged("Free node: id=" + base::Format("%x", gamesId) + ", name=Games"));
    EXPECT_TRUE(Logged("Free data: id=" + base::Format("%x", m.dwID) + ", name=Reload"));
    delete_macro_node(0x777);  // unknown: nothing happens
    // The root's id is accepted but has no effect; only free_macro_tree takes the root away.
    delete_macro_node(ROOT);
    EXPECT_EQ(Shape().size(), 1u);

    free_macro_tree();
    EXPECT_EQ(g_pMacroRoot, nullptr);
    EXPECT_EQ(get_macro_data(top.dwID), nullptr);
    // With the root gone, lookups find nothing and adding fails, even under the root's id.
    EXPECT_EQ(add_macro_folder(ROOT, "x"), nullptr);
}

TEST_F(MacroStore, FoldersStopAtTheDepthLimit) {
    DWORD parent = ROOT;
    // The clock stands still, but each folder gets the next id, so every parent id is unique.
    // Depth MACRO_MAX_DEPTH is still allowed and one more is refused.
    for (int i = 0; i < MACRO_MAX_DEPTH; ++i) {
        CMacroNode* f = add_macro_folder(parent, "f");
        ASSERT_NE(f, nullptr) << i;
        parent = f->dwID;
    }
    EXPECT_EQ(add_macro_folder(parent, "too deep"), nullptr);
}

TEST_F(MacroStore, GoldenStoreLoadsAndRoundTripsByteForByte) {
    std::string golden = Golden().b;
    ASSERT_TRUE(load_macro_file(Write(golden)));
    EXPECT_EQ(Shape(), (std::vector<std::string>{"1:101", "2:202", "2:303", "3:404", "1:505"}));
    ST_MACRO* jump = get_macro_data(0x404);
    ASSERT_NE(jump, nullptr);
    EXPECT_EQ(macro_name(jump), "Jump");
    ASSERT_EQ(jump->nItemNum, 3u);
    EXPECT_EQ(macro_items(jump)[2].wCode, 245);
    EXPECT_EQ(macro_items(jump)[2].dwAmount, 3u);
    EXPECT_EQ(macro_node_name(find_macro_node_in_tree(0x101)), "Games");
    // A folder has no macro behind it, so its data pointer is null.
    EXPECT_EQ(find_macro_node_in_tree(0x101)->pData, nullptr);

    std::string out = dir_.File("out.dct");
    ASSERT_TRUE(save_macro_to_file(out));
    // Equality covers the placeholder fields too, so values such as 0xDEADBEEF must be kept
    // through load and save and not replaced by live pointers.
    EXPECT_EQ(base::ReadFileText(out).value(), golden);
}

TEST_F(MacroStore, SavingClearsTheEditorMarks) {
    Bytes g;
    // The two top bits of the flags are the marks: 0xC0000005 has to become 5.
    g.node(0x202, ROOT, 0, 0, 1).macro(0x202, u"Marked", {{0x41, 1, 1, 0}}, 0xC0000005);
    ASSERT_TRUE(load_macro_file(Write(g.b)));
    EXPECT_EQ(get_macro_data(0x202)->dwFlags, 0xC0000005u);
    ASSERT_TRUE(save_macro_to_file(Path()));
    // Saving clears the marks in the tree in memory, not just in the file.
    EXPECT_EQ(get_macro_data(0x202)->dwFlags, 5u);
    ASSERT_TRUE(load_macro_file(Path()));
    EXPECT_EQ(get_macro_data(0x202)->dwFlags, 5u);
}

TEST_F(MacroStore, NewTreeSavesAndLoadsBack) {
    DWORD folderId = add_macro_folder(ROOT, "Folder")->dwID;
    ST_MACRO m;
    ASSERT_TRUE(new_macro_data("Macro", &m));
    ASSERT_NE(add_macro_data(folderId, &m), nullptr);
    ASSERT_TRUE(save_macro_to_file(Path()));
    std::string first = base::ReadFileText(Path()).value();
    // Two node records and one empty macro; the root has no record of its own.
    EXPECT_EQ(first.size(), 88u + 88u + 104u);
    ASSERT_TRUE(load_macro_file(Path()));
    EXPECT_EQ(Shape(), (std::vector<std::string>{base::Format("1:%x", folderId), base::Format("2:%x", m.dwID)}));
    ASSERT_TRUE(save_macro_to_file(Path()));
    // A second save after loading must give the same bytes, placeholders included.
    EXPECT_EQ(base::ReadFileText(Path()).value(), first);
}

TEST_F(MacroStore, FailedSaveKeepsThePreviousFile) {
    Write("previous");
    add_macro_folder(ROOT, "Folder");
    base::SetAtomicWriteFailAfterForTest(10);
    EXPECT_FALSE(save_macro_to_file(Path()));
    // Switched off before the later saves, which have to succeed.
    base::SetAtomicWriteFailAfterForTest(-1);
    EXPECT_EQ(base::ReadFileText(Path()).value(), "previous");
    // An empty tree writes an empty store.
    free_macro_tree();
    ASSERT_TRUE(create_macro_root());
    ASSERT_TRUE(save_macro_to_file(Path()));
    EXPECT_EQ(base::ReadFileText(Path()).value(), "");
}

TEST_F(MacroStore, MissingFileLeavesTheTreeAsItWas) {
    add_macro_folder(ROOT, "Kept");
    // A missing file is reported as false and leaves the tree alone, whereas a damaged file counts
    // as loaded, as the cases further down show.
    EXPECT_FALSE(load_macro_file(dir_.File("absent.dct")));
    EXPECT_EQ(Shape().size(), 1u);
}

TEST_F(MacroStore, DamagedAndHostileStores) {
    std::string golden = Golden().b;
    Bytes folderBad;
    // Inside a folder a record with a wrong magic is dropped and reading goes on with the next, so
    // 0x202 is still found.
    folderBad.node(0x101, ROOT, 1, 0, 0, u"F").node(0x999, 0x101, 0, 0, 0, u"", 0x11111111).node(0x202, 0x101, 0, 0, 0);
    Bytes folderBadMacro;
    // The node passes its own check but goes together with its bad macro, and reading resumes
    // after both.
    folderBadMacro.node(0x101, ROOT, 1, 0, 0, u"F")
        .node(0x888, 0x101, 0, 0, 1)
        .macro(0x888, u"bad", {}, 0, 0x22222222)
        .node(0x202, 0x101, 0, 0, 0);
    Bytes outerBad;
    // At the top level a bad record ends the reading: 0x505 stays and the intact 0x606 is not
    // reached.
    outerBad.node(0x505, ROOT, 0, 0, 0).node(0x999, ROOT, 0, 0, 0, u"", 0).node(0x606, ROOT, 0, 0, 0);
    Bytes orphans;
    // The parent 0x12345 does not exist, so 0x700 is dropped; 0x701 then has no parent either,
    // which makes two.
    orphans.node(0x700, 0x12345, 1, 0, 0, u"lost").node(0x701, 0x700, 0, 0, 0).node(0x505, ROOT, 0, 0, 0);
    Bytes hugeCount;
    // A count whose size in bytes, at 12 per event, does not fit in 32 bits, so a wrapped product
    // could look small.
    hugeCount.node(0x505, ROOT, 0, 0, 0).node(0x606, ROOT, 0, 0, 1).macro(0x606, u"x", {}, 0, 0xFACB99A2, 0xFFFFFFFF);
    Bytes countPastEnd;
    // Claims 1000 events, or 12000 bytes, where only one event and the ending one are present.
    countPastEnd.node(0x505, ROOT, 0, 0, 0)
        .node(0x606, ROOT, 0, 0, 1)
        .macro(0x606, u"x", {{1, 1, 1, 1}}, 0, 0xFACB99A2, 1000);
    Bytes duplicate;
    // The first holder of an id wins, even when the second is of another type, and id 0 is not
    // accepted.
    duplicate.node(0x505, ROOT, 0, 0, 0).node(0x505, ROOT, 1, 0, 0).node(0x101, ROOT, 0, 0, 0).node(0, ROOT, 0, 0, 0);

    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> shape;
        const char* logged;
    } cases[] = {
        {"empty", "", {}, nullptr},
        {"short", std::string(40, 'x'), {}, nullptr},
        {"last macro cut short", golden.substr(0, golden.size() - 20), {"1:101", "2:202", "2:303", "3:404"}, nullptr},
        {"macro head cut short", golden.substr(0, golden.size() - 60), {"1:101", "2:202", "2:303", "3:404"}, nullptr},
        {"first record bad", Bytes().node(1, ROOT, 0, 0, 0, u"", 0x1).b + golden, {}, "rest of the file is not read"},
        {"bad node after a folder", folderBad.b, {"1:101", "2:202"}, "records dropped"},
        {"bad macro after a folder", folderBadMacro.b, {"1:101", "2:202"}, "records dropped"},
        {"bad record at the top keeps what was read", outerBad.b, {"1:505"}, "rest of the file is not read"},
        {"orphans and their children", orphans.b, {"1:505"}, "2 records dropped"},
        {"event count past any sane size", hugeCount.b, {"1:505"}, "bad macro"},
        {"event count past the end", countPastEnd.b, {"1:505"}, nullptr},
        {"duplicate and reserved ids", duplicate.b, {"1:505", "1:101"}, "2 records dropped"},
    };
    for (const Case& c : cases) {
        log_.clear();
        ASSERT_TRUE(load_macro_file(Write(c.bytes))) << c.what;
        // Each case loads over the tree of the one before, so an exact match also proves that the
        // old tree is replaced, even when nothing could be read.
        EXPECT_EQ(Shape(), c.shape) << c.what;
        if (c.logged) {
            EXPECT_TRUE(Logged(c.logged)) << c.what;
        }
    }
}

TEST_F(MacroStore, LoadedNamesAndEventListsEndWithinTheirRecords) {
    Bytes g;
    std::u16string full(30, u'N');
    g.node(0x101, ROOT, 1, 0, 0, full);
    // The terminating event of the stored macro is not zero.
    g.node(0x202, 0x101, 0, 0, 1).macro(0x202, full, {{0x41, 1, 1, 0}});
    std::string bytes = g.b;
    // The ending event is the record's last 12 bytes and its code comes first, so this sets the
    // code's low byte.
    bytes[bytes.size() - 12] = 0x41;  // the zero event's code
    ASSERT_TRUE(load_macro_file(Write(bytes)));
    // The last of the 30 units is given up for a terminator, leaving 29 characters.
    EXPECT_EQ(macro_node_name(find_macro_node_in_tree(0x101)), std::string(29, 'N'));
    ST_MACRO* m = get_macro_data(0x202);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(macro_name(m), std::string(29, 'N'));
    // The item after the last counted event reads as zero although the file says otherwise, so
    // code that stops at code 0 stays inside the record.
    EXPECT_EQ(macro_items(m)[1].wCode, 0);
}

TEST_F(MacroStore, DeepNestingIsBoundedOnLoad) {
    // A chain of folders deeper than the limit: the folders past it are dropped.
    Bytes g;
    uint32_t parent = ROOT;
    for (int i = 0; i < MACRO_MAX_DEPTH + 10; ++i) {
        // Each folder names the one before it as parent, so the depth grows by one per record and
        // the last ten lie past the limit.
        g.node(0x1000 + i, parent, 1, 0, 0);
        parent = 0x1000 + i;
    }
    ASSERT_TRUE(load_macro_file(Write(g.b)));
    EXPECT_EQ(Shape().size(), (size_t)MACRO_MAX_DEPTH);
}
