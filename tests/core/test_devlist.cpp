/*
 * Exercises the pointer list and the two global registries built on it, device records in gDevList
 * and combo records in gServiceList. The list tests check links, indexes and who releases an item.
 * The registry tests fill the global lists, look records up by id, code or path, then remove them
 * and count destroyed device objects. Those lists outlive a single test, so the fixture empties
 * them on both sides of each one. FakeDev makes destruction countable, which is how the tests tell
 * dropping a reference from deleting the object.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/devlist.h"

namespace {

// A device object that records its own destruction.
class FakeDev : public CHidDev {
public:
    FakeDev(intptr_t handle, const std::string& path, int* deleted) : handle_(handle), deleted_(deleted) {
        m_szPath = path;
    }
    ~FakeDev() override {
        if (deleted_) ++*deleted_;
    }
    intptr_t GetHandle() override { return handle_; }

private:
    intptr_t handle_;
    // Borrowed, and may be null. The counter must outlive the object, because the destructor
    // writes through it.
    int* deleted_;
};

// Follows the next links from the head and reads each item as an int, so it suits only lists whose
// items are all non-null int pointers.
std::vector<int> Values(const CMyList& l) {
    std::vector<int> out;
    for (MYLIST_NODE* n = l.head; n; n = n->next) out.push_back(*static_cast<int*>(n->item));
    return out;
}

// Follows the prev links from the tail but inserts each value at the front, so the result is in
// head-to-tail order and can be compared directly with Values(). A broken prev link shows up as a
// difference.
std::vector<int> ValuesBackward(const CMyList& l) {
    std::vector<int> out;
    for (MYLIST_NODE* n = l.tail; n; n = n->prev) out.insert(out.begin(), *static_cast<int*>(n->item));
    return out;
}

TEST(MyList, InsertAfterAndBefore) {
    int a = 1, b = 2, c = 3, d = 4, e = 5;
    CMyList l;
    EXPECT_EQ(l.mode, CMyList::kNotOwning);
    EXPECT_EQ(l.InsertAfter(0, &a), 0) << "an empty list has no node 0";
    EXPECT_EQ(l.count, 0);
    EXPECT_EQ(l.head, nullptr);
    EXPECT_EQ(l.InsertBefore(0, &a), 0);

    ASSERT_EQ(l.AddTail(&a), 1);
    ASSERT_EQ(l.AddTail(&c), 1);
    // The list holds 1, 3 here. Appending after index 1 gives 1, 3, 4, and the next insertion
    // after index 0 gives 1, 2, 3, 4. Index 4 is then one past the last node, so that call returns
    // 0 and changes nothing.
    EXPECT_EQ(l.InsertAfter(1, &d), 1) << "after the tail: appended";
    EXPECT_EQ(l.tail->item, &d);
    EXPECT_EQ(l.InsertAfter(0, &b), 1);
    EXPECT_EQ(l.InsertAfter(4, &e), 0) << "past the end";
    EXPECT_EQ(l.InsertBefore(0, &e), 1) << "before the head: the new head";
    EXPECT_EQ(l.head->item, &e);
    EXPECT_EQ(Values(l), (std::vector<int>{5, 1, 2, 3, 4}));
    EXPECT_EQ(ValuesBackward(l), Values(l)) << "prev links agree with next links";
    EXPECT_EQ(l.count, 5);
    EXPECT_EQ(l.IndexOf(&c), 3);
    EXPECT_EQ(action_list_index_of(&l, &b), 2);
    int other = 0;
    EXPECT_EQ(l.IndexOf(&other), -1);
    // The new node takes index 2 itself, and the node holding b moves from 2 to 3.
    EXPECT_EQ(action_list_insert_before(&l, 2, &other), 1);
    EXPECT_EQ(l.IndexOf(&other), 2);
}

TEST(MyList, GetAtPastTheEnd) {
    int a = 1;
    CMyList l;
    l.AddTail(&a);
    // Starts as neither 0 nor 1, so the checks below prove that GetAt writes the flag on success
    // and on failure.
    BOOL found = 7;
    EXPECT_EQ(l.GetAt(0, &found)->item, &a);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(l.GetAt(1, &found), nullptr);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(l.GetAt(-1, &found), nullptr);
    EXPECT_EQ(found, 0);
}

// Global because the callback is a plain function that receives only the item. It keeps addresses
// for comparison; an item may already be freed, so they must not be dereferenced.
std::vector<void*> gSeen;
void Record(void* item) { gSeen.push_back(item); }

TEST(MyList, RemoveEveryNodeOfAnItemWithCallbackBeforeRelease) {
    gSeen.clear();
    {
        CMyList l;
        l.SetOwning(&Record);
        // Allocated with malloc because this owning list releases its items with free(). An item
        // from new would be a mismatched release.
        int* x = static_cast<int*>(std::malloc(sizeof(int)));
        int* y = static_cast<int*>(std::malloc(sizeof(int)));
        *x = 1;
        *y = 2;
        l.AddTail(x);
        l.AddTail(y);
        // Removing an item held by two nodes removes both. (A non-owning list may hold it
        // twice; this list then sees it once more through a non-owning twin.)
        CMyList twin;
        twin.AddTail(x);
        twin.AddTail(y);
        twin.AddTail(x);
        // The twin goes from x, y, x to y alone. This has to precede l.Remove(x), which frees x
        // and would leave the twin with dangling pointers.
        twin.Remove(x);
        EXPECT_EQ(twin.count, 1);
        EXPECT_EQ(twin.head->item, y);
        EXPECT_EQ(twin.tail->item, y);
        l.Remove(x);  // the callback sees the item, then free() releases it (ASan checks)
        EXPECT_EQ(l.count, 1);
        EXPECT_EQ(gSeen, std::vector<void*>{x});
        // Empties the twin without releasing y, which l still owns. When the block ends, l hands y
        // to the callback, making the second entry in gSeen.
        twin.RemoveAll();
        EXPECT_EQ(twin.count, 0);
    }
    EXPECT_EQ(gSeen.size(), 2u) << "the destructor empties the list through the callback";
}

// Item has a std::string member, so releasing it must run its destructor; free() alone would leak
// the text.
TEST(MyList, TypedOwningReleasesWithDelete) {
    struct Item {
        std::string text;
    };
    CMyList l;
    l.SetOwningTyped<Item>(nullptr);
    l.AddTail(new Item{"a long enough text to live on the heap"});
    l.AddTail(new Item{"b"});
    l.RemoveNode(l.head);
    EXPECT_EQ(l.count, 1);
    l.RemoveNode(nullptr);
    EXPECT_EQ(l.count, 1);
    // The rest goes with the destructor; ASan reports any leak or mismatched release.
}

// ---------------------------------------------------------------------------------------------

class Registry : public ::testing::Test {
protected:
    void SetUp() override { destroy_device_registry(); }
    void TearDown() override { destroy_device_registry(); }

    // Copies at most six bytes of each code; a shorter one leaves the remaining bytes at the
    // record's defaults. The returned pointer refers to the stored record, and the tests use it as
    // the record's identity even after later additions.
    static ST_DEV* Add(WORD vidW, WORD pidW, std::vector<BYTE> psd = {}, std::vector<BYTE> psd2 = {},
                       const char* name = "") {
        ST_DEV d;
        d.VID_Wireless = vidW;
        d.PID_Wireless = pidW;
        for (size_t i = 0; i < psd.size() && i < 6; ++i) d.nPsd[i] = psd[i];
        for (size_t i = 0; i < psd2.size() && i < 6; ++i) d.nPsd2[i] = psd2[i];
        d.szName = name;
        return gDevList.Add(std::move(d));
    }
};

TEST_F(Registry, FindDevByIdPrefersAMatchingCode) {
    // Added ahead of the coded record with the same ids, so a search that simply took the first id
    // match would return this one and fail the first case.
    ST_DEV* anyCode = Add(0x1209, 0x0005, {}, {}, "no code");
    ST_DEV* withCode = Add(0x1209, 0x0005, {1, 2, 3, 4, 5, 6}, {}, "code");
    ST_DEV* second = Add(0x1209, 0x0006, {9, 9, 9, 9, 9, 9}, {1, 2, 3, 4, 5, 7}, "second code");
    // No other record has product id 7, so there is no codeless record to fall back on, and the
    // lookup with its second code must give null.
    Add(0x1209, 0x0007, {8, 8, 8, 8, 8, 8}, {0, 0, 0, 0, 5, 6}, "psd2 zero head");

    struct Case {
        const char* what;
        std::vector<BYTE> code;  // empty: no code
        WORD vid, pid;
        ST_DEV* want;
    } cases[] = {
        {"the coded definition wins over the earlier one without a code", {1, 2, 3, 4, 5, 6}, 0x1209, 0x0005, withCode},
        {"no code: the first record matching the ids", {}, 0x1209, 0x0005, anyCode},
        {"ids 0 match any record", {1, 2, 3, 4, 5, 6}, 0, 0, withCode},
        {"an unknown code falls back to the record without a code", {7, 7, 7, 7, 7, 7}, 0x1209, 0x0005, anyCode},
        {"the second code matches", {1, 2, 3, 4, 5, 7}, 0x1209, 0x0006, second},
        {"a second code starting with four zero bytes never matches", {0, 0, 0, 0, 5, 6}, 0x1209, 0x0007, nullptr},
        {"other ids", {1, 2, 3, 4, 5, 6}, 0x1209, 0x0099, nullptr},
    };
    for (const Case& c : cases) {
        // An empty vector's data() need not be null, so the "no code" case is passed as nullptr
        // explicitly.
        const BYTE* p = c.code.empty() ? nullptr : c.code.data();
        EXPECT_EQ(find_dev_by_id(p, c.vid, c.pid), c.want) << c.what;
    }
}

TEST_F(Registry, PathLookupsAndConnectionCounts) {
    int deleted = 0;
    ST_DEV* a = Add(0, 0, {}, {}, "a");
    ST_DEV* b = Add(0, 0, {}, {}, "b");
    ST_DEV* c = Add(0, 0, {}, {}, "c");
    EXPECT_EQ(find_first_opened_dev(), nullptr);
    EXPECT_EQ(find_other_dev(nullptr), nullptr);
    b->pHidDev = std::make_shared<FakeDev>(0, "/dev/hidraw3:1", &deleted);  // known, not open
    c->pHidDev = std::make_shared<FakeDev>(42, "/dev/HIDRAW4:0", &deleted);
    // b is returned although its handle is 0, so having a device object is enough here. The count
    // below is 1 because it leaves b out and takes only c, whose handle is 42.
    EXPECT_EQ(find_first_opened_dev(), b);
    EXPECT_EQ(count_connected_devs(), 1);
    EXPECT_EQ(find_dev_by_path("/dev/hidraw4:0"), c) << "compared without regard to case";
    EXPECT_EQ(find_dev_by_path("/dev/hidraw4"), nullptr);
    EXPECT_EQ(find_dev_by_path(nullptr), nullptr);
    EXPECT_EQ(find_other_dev(b), c);
    // a has no device object itself, so the first record that has one, b, is the answer. Asking
    // with b skips it and gives c.
    EXPECT_EQ(find_other_dev(a), b);

    // A thread still holding the device keeps it alive after the record dropped it.
    std::shared_ptr<CHidDev> held = c->pHidDev;
    // Drops only the record's reference. The record stays readable, and the object lives until
    // held is reset, when the counter goes from 0 to 1.
    free_dev_record(c);
    EXPECT_EQ(c->pHidDev, nullptr);
    EXPECT_EQ(deleted, 0);
    held.reset();
    EXPECT_EQ(deleted, 1);

    gDevList.pCurDev = b;
    gDevList.Clear();
    EXPECT_EQ(gDevList.pCurDev, nullptr);
    EXPECT_EQ(deleted, 2) << "emptying the list deletes every device object";
}

TEST_F(Registry, WalksStopAtTheFirstNodeWithoutAnItem) {
    ST_DEV* a = Add(1, 1);
    // The null item sits between the two records: a is found before it, while b, though its ids
    // match, is not reached.
    gDevList.list.AddTail(nullptr);
    ST_DEV* b = Add(2, 2);
    EXPECT_EQ(find_dev_by_id(nullptr, 1, 1), a);
    EXPECT_EQ(find_dev_by_id(nullptr, 2, 2), nullptr);
    (void)b;
}

TEST_F(Registry, RemovingAComboDeletesItsMembersObjectsButKeepsTheRecords) {
    int deleted = 0;
    ST_DEV* kb = Add(0x1209, 7, {1}, {}, "kb");
    ST_DEV* ms = Add(0x1209, 7, {2}, {}, "ms");
    ST_DEV* other = Add(0x1209, 8, {}, {}, "other");
    kb->pHidDev = std::make_shared<FakeDev>(1, "/dev/hidraw1:0", &deleted);
    ms->pHidDev = std::make_shared<FakeDev>(2, "/dev/hidraw1:0", &deleted);
    other->pHidDev = std::make_shared<FakeDev>(3, "/dev/hidraw2:0", &deleted);

    ST_COMBO* first = add_combo_record();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->pKB, nullptr);
    EXPECT_EQ(first->hWnd, 0u);
    ST_COMBO* combo = add_combo_record();
    // Differs in case from the path searched for below, so the match shows that combo paths are
    // compared without regard to case.
    combo->szPath = "/dev/Hidraw1:0";
    combo->pKB = kb;
    combo->pMS = ms;
    EXPECT_EQ(find_combo_by_path("/dev/hidraw1:0"), combo);
    EXPECT_EQ(find_combo_by_path(nullptr), nullptr);
    EXPECT_EQ(find_combo_by_path("/dev/hidraw9:0"), nullptr);

    // Destroys the objects of kb and ms, hence 2. The object of other, which belongs to no combo,
    // survives, and the first combo record remains in its list.
    remove_combo_record(combo);
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(kb->pHidDev, nullptr);
    EXPECT_EQ(ms->pHidDev, nullptr);
    EXPECT_NE(other->pHidDev, nullptr);
    EXPECT_EQ(gDevList.list.count, 3) << "the device records stay";
    EXPECT_EQ(gServiceList.list.count, 1);
    EXPECT_EQ(find_combo_by_path("/dev/hidraw1:0"), nullptr);
    // The counter lives on this frame: the last object goes before it does.
    gDevList.Clear();
    EXPECT_EQ(deleted, 3);
}

TEST_F(Registry, TheServiceListGoesFirstAtExit) {
    int deleted = 0;
    ST_DEV* kb = Add(0x1209, 7, {1}, {}, "kb");
    kb->pHidDev = std::make_shared<FakeDev>(1, "p", &deleted);
    kb->pVar = new_dev_var();
    ASSERT_NE(kb->pVar, nullptr);
    EXPECT_EQ(kb->pVar->nKeyNum, 0) << "a new block is zero-filled";
    ST_COMBO* combo = add_combo_record();
    combo->pKB = kb;
    // The combo record's callback reads the device record, which must still be there.
    destroy_device_registry();
    // The object is reachable both from the device record and through the combo's pKB, yet it is
    // destroyed exactly once.
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(gDevList.list.count, 0);
    EXPECT_EQ(gServiceList.list.count, 0);
}

}  // namespace
