#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/message_ids.h"
#include "platform/base/files.h"
#include "tests/support/test_support.h"

namespace {

// A number two names share on purpose: each has its own receiving window.
struct SharedNumber {
    UINT value;
    const char* nameA;
    const char* windowA;
    const char* nameB;
    const char* windowB;
};

// The wireless arrival goes to the main window; the update thread posts its result to the
// preferences page with the same number.
// Each waiting window's own thread tells its window that the wait is over with one number: the
// message box that waits on an event and the rotating waiting window.
constexpr SharedNumber kSharedOnPurpose[] = {
    {WM_USER + 88, "WM_NEW_WIRELESS", "main window", "WM_UPDATE_RESULT", "preferences page"},
    {WM_USER + 72, "WM_MSG_WAIT_DONE", "message box", "WAIT_DLG_CLOSE_MSG", "waiting window"},
    {WM_USER + 129, "WM_KB_KEY_CLICK", "parent page of a keyboard picture", "WM_SHARE_RESULT", "share page"},
    {WM_USER + 63, "WM_NOTIFY_IGNORED", "notice window", "WM_DPIGRID_CLICK", "DPI page"},
};

bool Same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// The pair of kSharedOnPurpose that names this entry, or null.
template <class Id>
const SharedNumber* PairOf(const Id& id, std::span<const SharedNumber> pairs) {
    for (const SharedNumber& p : pairs)
        if (Same(id.name, p.nameA) || Same(id.name, p.nameB)) return &p;
    return nullptr;
}

// Every fault of a table against the rule: two entries with one number that are not the two sides of
// one stated pair, an entry named by a pair with another number or window than the pair states, a
// name listed twice.
template <class Id>
std::vector<std::string> Faults(std::span<const Id> ids, std::span<const SharedNumber> pairs) {
    std::vector<std::string> faults;
    std::set<std::string> names;
    for (size_t i = 0; i < ids.size(); ++i) {
        const Id& a = ids[i];
        if (!names.insert(a.name).second) faults.push_back(std::string(a.name) + " listed twice");
        if (const SharedNumber* p = PairOf(a, pairs)) {
            const char* window = Same(a.name, p->nameA) ? p->windowA : p->windowB;
            if (a.value != p->value || !Same(a.window, window))
                faults.push_back(std::string(a.name) + " differs from its stated pair");
        }
        for (size_t j = i + 1; j < ids.size(); ++j) {
            const Id& b = ids[j];
            if (a.value != b.value) continue;
            const SharedNumber* p = PairOf(a, pairs);
            bool stated = p && p == PairOf(b, pairs) && !Same(a.name, b.name) && !Same(a.window, b.window);
            if (!stated) faults.push_back(std::string(a.name) + " and " + b.name + " share a number");
        }
    }
    return faults;
}

}  // namespace

// The check itself, on a small table: it must find each kind of fault and pass a stated pair.
TEST(MessageIds, CheckFindsEveryKindOfFault) {
    constexpr SharedNumber pairs[] = {{WM_USER + 7, "A", "main window", "B", "page"}};
    const ST_MESSAGE_ID stated[] = {{"A", WM_USER + 7, "main window"}, {"B", WM_USER + 7, "page"}};
    EXPECT_TRUE(Faults<ST_MESSAGE_ID>(stated, pairs).empty());

    struct Case {
        std::vector<ST_MESSAGE_ID> ids;
        std::string fault;
    } cases[] = {
        {{{"A", WM_USER + 7, "main window"}, {"C", WM_USER + 7, "page"}}, "A and C share a number"},
        {{{"C", WM_USER + 8, "main window"}, {"D", WM_USER + 8, "page"}}, "C and D share a number"},
        {{{"A", WM_USER + 7, "main window"}, {"B", WM_USER + 7, "main window"}}, "A and B share a number"},
        {{{"A", WM_USER + 6, "main window"}}, "A differs from its stated pair"},
        {{{"C", WM_USER + 1, "page"}, {"C", WM_USER + 2, "page"}}, "C listed twice"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> faults = Faults<ST_MESSAGE_ID>(c.ids, pairs);
        EXPECT_NE(std::find(faults.begin(), faults.end(), c.fault), faults.end()) << c.fault;
    }
}

TEST(MessageIds, NoTwoNamesShareANumberBeyondTheStatedPairs) {
    for (const std::string& f : Faults<ST_MESSAGE_ID>(kMessageIds, kSharedOnPurpose)) ADD_FAILURE() << f;
    for (const std::string& f : Faults<ST_TIMER_ID>(kTimerIds, {})) ADD_FAILURE() << f;
}

// A program message lies in the application's ranges, below the registered messages (0xC000); a
// timer id is never 0, the answer SetTimer gives on failure (the main window keeps 0 for "no timer
// running").
TEST(MessageIds, NumbersLieInTheirRanges) {
    for (const ST_MESSAGE_ID& m : kMessageIds) {
        EXPECT_GE(m.value, WM_USER) << m.name;
        EXPECT_LT(m.value, 0xC000u) << m.name;
    }
    for (const ST_TIMER_ID& t : kTimerIds) EXPECT_NE(t.value, 0u) << t.name;
}

// The rule above holds only for the numbers the tables name: every message and timer the header
// defines is in one of them.
TEST(MessageIds, TheTablesNameEveryNumberTheHeaderDefines) {
    const std::optional<std::string> header = base::ReadFileText(testing_support::SourceDir() + "/core/message_ids.h");
    ASSERT_TRUE(header);
    std::set<std::string> listed;
    for (const ST_MESSAGE_ID& m : kMessageIds) listed.insert(m.name);
    for (const ST_TIMER_ID& t : kTimerIds) listed.insert(t.name);
    const std::regex defined(R"(constexpr\s+UINT(?:_PTR)?\s+(\w+)\s*=)");
    size_t count = 0;
    for (std::sregex_iterator it(header->begin(), header->end(), defined), end; it != end; ++it, ++count)
        EXPECT_TRUE(listed.count((*it)[1].str())) << (*it)[1].str() << " is in neither table";
    EXPECT_EQ(count, listed.size());
}
