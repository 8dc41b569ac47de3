/*
 * Tests the profile store, the profile list and the making of default profiles. Record and Store
 * build files byte by byte, load_profiles turns them into a CProList, and save_profiles must write
 * the same bytes again. Values read from a file are bounded by the device passed along, so the
 * tests first fill in the limits in its parameter block. make_profile goes the other way and
 * derives a new profile from that block, in some cases also updating the device's current
 * settings. The fixture fixes the clock and collects log lines; gDevList and szDataDir are
 * program-wide, so the tests that change them put them back or clear them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/devdefs.h"
#include "core/kbdefs.h"
#include "core/keytable.h"
#include "core/log.h"
#include "core/macro.h"
#include "core/profile.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "tests/support/test_support.h"

using testing_support::SourceDir;
using testing_support::TempDir;

namespace {

// A profile record written byte by byte at the offsets of the store format, independent of the
// program's struct.
struct Record {
    // The size follows from the last table: five side light rows of 36 bytes starting at 13128 end
    // at 13308.
    std::string b = std::string(13308, '\0');
    // The offset is not checked, so it must stay below 13308. Returning the record lets the writes
    // be chained.
    Record& u8(size_t off, uint8_t v) {
        b[off] = (char)v;
        return *this;
    }
    // Low byte first, as the store has it: 0x4100 is written as 00 41. u32 builds on this in the
    // same order.
    Record& u16(size_t off, uint16_t v) { return u8(off, v & 0xFF).u8(off + 1, v >> 8); }
    Record& u32(size_t off, uint32_t v) { return u16(off, v & 0xFFFF).u16(off + 2, v >> 16); }
    Record& name(const std::u16string& s) {
        // Up to 20 units fill bytes 8 to 47. A name of 20 units leaves no room for a terminator,
        // and a shorter one does not clear what an earlier call wrote.
        for (size_t i = 0; i < s.size() && i < 20; ++i) u16(8 + 2 * i, s[i]);
        return *this;
    }
};

// Fills one entry deep inside each table instead of the first, so that a wrong row size or table
// start shows up as a wrong value. Nonzero values differ enough to reveal swapped fields.
Record KeyboardRecord(uint32_t id, const std::u16string& nm) {
    Record r;
    r.u32(0, 0xFCAA1245).u32(4, id).name(nm).u32(48, 0x5).u32(52, 2);
    // Key entries are 16 bytes, 144 to a layer, starting at 56. Layer 1, key 5 is therefore entry
    // 149, at 56 + 149 * 16 = 2440.
    r.u32(56 + (144 * 1 + 5) * 16, 0x02000000)
        .u32(56 + (144 * 1 + 5) * 16 + 4, 0x4100)
        .u8(56 + (144 * 1 + 5) * 16 + 12, 33);
    // The colour table has 144 four-byte entries per group: group 4, key 10 is at 9288 + 4 * 586 =
    // 11632.
    r.u32(9276, 3).u32(9280, 4).u32(9284, 0x1F).u32(9288 + 4 * (144 * 4 + 10), 0x00112233);
    // Row 25 is the last of the light rows, at 12168 + 900 = 13068. In a row, speed is byte 0,
    // light byte 1, the seven colours start at byte 4 and the colour count is byte 32.
    r.u8(12168 + 36 * 25, 7).u8(12168 + 36 * 25 + 1, 9).u32(12168 + 36 * 25 + 4 + 4 * 6, 0x00ABCDEF);
    r.u32(13108, 1).u32(13112, 127).u16(13116, 1).u16(13118, 4).u16(13120, 3).u16(13122, 1).u32(13124, 4);
    r.u8(13128 + 36 * 4 + 1, 4).u32(13128 + 36 * 4 + 4, 0x00FF00FF);
    return r;
}

// The head and key table are laid out as for a keyboard; from 9276 on the same bytes hold mouse
// settings instead. Which reading applies depends on the device given to load_profiles, not on a
// mark written here.
Record MouseRecord(uint32_t id) {
    Record r;
    r.u32(0, 0xFCAA1245).u32(4, id).name(u"Mouse").u32(52, 1);
    r.u32(9276, 25).u8(9280 + 36 * 3 + 32, 7).u32(10216, 1).u32(10220, 6);
    // Eight DPI levels of 16 bytes start at 10224. Level 7 is at 10336 and ends at 10352, where
    // the wheel lines begin.
    r.u32(10224 + 16 * 7, 26000).u32(10224 + 16 * 7 + 4, 25000).u32(10224 + 16 * 7 + 8, 0x00FFFFFF);
    // The wheel lines are a signed field; -1 is stored as four bytes of 0xFF and must come back as
    // -1.
    r.u32(10352, (uint32_t)-1).u32(10356, 500).u32(10360, 20).u32(10364, 1).u32(10368, 7).u32(10372, 0x1000);
    r.u32(10376, 1).u32(10380, 4).u8(10384, 1).u8(10385, 1).u8(10386, 4);
    return r;
}

// Lays out the current profile's id in four bytes, low byte first, then the records back to back.
// There is no record count, so a reader has to work it out from the length: two records make 4 + 2
// * 13308 = 26620 bytes.
std::string Store(uint32_t curId, const std::vector<Record>& records) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = (char)((curId >> (8 * i)) & 0xFF);
    for (const Record& r : records) out += r.b;
    return out;
}

// A record of the kind with a parameter block of the given sleep list (and nothing else set).
std::unique_ptr<ST_DEV> Device(int32_t kind) {
    // Tests that load or make profiles set the limits they need in pVar afterwards, such as
    // nSleepNum. The name matters too: profile_store_path uses it as a folder.
    auto dev = std::make_unique<ST_DEV>();
    dev->nDevType = kind;
    dev->szName = kind == DEV_TYPE_KEYBOARD ? "Test KB" : "Test MS";
    dev->pVar = new_dev_var();
    return dev;
}

// Keeps the list's order, so comparing the result checks the order of the profiles as well as
// their presence.
std::vector<DWORD> Ids(const CProList& list) {
    std::vector<DWORD> ids;
    for (ST_PROFILE* p : list.list.Items<ST_PROFILE>()) ids.push_back(p->dwID);
    return ids;
}

// Gives each test a fixed clock, its own temporary folder and a record of the log lines written
// while it runs.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SYSTEMTIME puts the weekday before the day of the month, so the time of day here is
        // 11:30:15. MakeProfile computes its expected id from these three numbers.
        clock_->SetLocalTime(SYSTEMTIME{2026, 12, 2, 15, 11, 30, 15, 0});
        nDebugLevel = 1;
        set_debugger_output_for_test([this](const std::string& s) { log_.push_back(s); });
    }
    void TearDown() override {
        // The function installed in SetUp holds this fixture's address, so it must be removed
        // before the fixture is destroyed.
        set_debugger_output_for_test(nullptr);
        nDebugLevel = 0;
    }
    // Searches the lines gathered since SetUp, so a match may come from any earlier step of the
    // same test.
    bool Logged(const std::string& part) const {
        for (const std::string& l : log_)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    base::ScopedVirtualClock clock_;
    TempDir dir_;
    std::vector<std::string> log_;
};

}  // namespace

TEST_F(ProfileTest, GoldenStoreLoadsAtTheFormatsOffsetsAndRoundTrips) {
    // The stored current id names the second record, so falling back to the first profile would be
    // noticed.
    std::string golden = Store(0x2222, {KeyboardRecord(0x1111, u"Game"), KeyboardRecord(0x2222, u"Work")});
    std::string path = dir_.Write("profile.dct", golden);
    auto kb = Device(DEV_TYPE_KEYBOARD);
    // The record stores sleep index 4. It survives loading because the list is longer than that;
    // an index at or past the count becomes 0.
    kb->pVar->nSleepNum = 6;
    CProList list;
    ASSERT_EQ(load_profiles(&list, path, kb.get()), 2);
    EXPECT_EQ(Ids(list), (std::vector<DWORD>{0x1111, 0x2222}));
    ASSERT_NE(list.pCurPro, nullptr);
    const ST_PROFILE& p = *list.pCurPro;
    EXPECT_EQ(p.dwID, 0x2222u);
    EXPECT_EQ(p.dwCfgNumber, CFG_NUMBER);
    EXPECT_EQ(base::Utf16FieldToUtf8(p.szName, PROFILE_NAME_UNITS), "Work");
    EXPECT_EQ(p.dwChangedLayers, 5u);
    EXPECT_EQ(p.nCurLayer, 2u);
    EXPECT_EQ(p.key[1][5].dwFunID, 0x02000000u);
    // The entry holds 0x4100; the key code is in the second byte, which gives 0x41.
    EXPECT_EQ(keyinfo_key(p.key[1][5]), 0x41);
    EXPECT_EQ(p.key[1][5].nMatrix, 33);
    EXPECT_EQ(p.kb.nLedIndex, 3u);
    EXPECT_EQ(p.kb.nColorSet, 4u);
    EXPECT_EQ(p.kb.dwColorSetMask, 0x1Fu);
    EXPECT_EQ(p.kb.clrKey[4][10], 0x00112233u);
    EXPECT_EQ(p.kb.led[25].nSpeed, 7);
    EXPECT_EQ(p.kb.led[25].nLight, 9);
    EXPECT_EQ(p.kb.led[25].clr[6], 0x00ABCDEFu);
    EXPECT_EQ(p.kb.bTapOff, 1u);
    EXPECT_EQ(p.kb.nTapTime, 127u);
    EXPECT_EQ(p.kb.bSleepOff, 1);
    EXPECT_EQ(p.kb.nSleepIndex, 4);
    EXPECT_EQ(p.kb.nDebounce, 3);
    EXPECT_EQ(p.kb.bAutoDetect, 1);
    EXPECT_EQ(p.kb.nSideLedIndex, 4u);
    EXPECT_EQ(p.kb.sideLed[4].nLight, 4);
    EXPECT_EQ(p.kb.sideLed[4].clr[0], 0x00FF00FFu);

    std::string out = dir_.File("out/profile.dct");
    ASSERT_TRUE(save_profiles(out, &list));
    // Comparing whole files also covers bytes that no check above names: load and save must carry
    // them through unchanged.
    EXPECT_EQ(base::ReadFileText(out).value(), golden);
}

TEST_F(ProfileTest, MouseRecordAtItsOffsets) {
    std::string golden = Store(0x3333, {MouseRecord(0x3333)});
    auto ms = Device(DEV_TYPE_MOUSE);
    ms->pVar->nSleepNum = 5;
    // The low byte is the number of debounce steps, here 5, so the stored index 4 is the last one
    // allowed.
    ms->pVar->Debounce = 0x0105;
    ms->nSensorId = 0x3389;
    // The table's id must equal nSensorId for its limits to count: DM = 8 admits the six stored
    // levels and ShowLOD's low byte, 2, admits lift-off index 1.
    ms->pVar->stSensor[0].Sensor = 0x3389;
    ms->pVar->stSensor[0].DM = 8;
    ms->pVar->stSensor[0].ShowLOD = 0x0002;
    CProList list;
    ASSERT_EQ(load_profiles(&list, dir_.Write("profile.dct", golden), ms.get()), 1);
    const ST_PROFILE& p = *list.pCurPro;
    EXPECT_EQ(p.nCurLayer, 1u);
    EXPECT_EQ(p.ms.nLedIndex, 25u);
    EXPECT_EQ(p.ms.led[3].nClrNum, 7);
    EXPECT_EQ(p.ms.bSeparateY, 1u);
    EXPECT_EQ(p.ms.nDpiLevels, 6u);
    EXPECT_EQ(p.ms.dpiLevel[7].nDpiX, 26000u);
    EXPECT_EQ(p.ms.dpiLevel[7].nDpiY, 25000u);
    EXPECT_EQ(p.ms.dpiLevel[7].clrDpi, 0x00FFFFFFu);
    EXPECT_EQ(p.ms.nWheelLines, -1);
    EXPECT_EQ(p.ms.nDblClickTime, 500);
    EXPECT_EQ(p.ms.nMouseSpeed, 20);
    EXPECT_EQ(p.ms.bEnhancePrecision, 1);
    EXPECT_EQ(p.ms.nTrails, 7);
    EXPECT_EQ(p.ms.nPollingRate, 0x1000);
    EXPECT_EQ(p.ms.nLiftOffIndex, 1);
    EXPECT_EQ(p.ms.nDebounceIndex, 4);
    EXPECT_EQ(p.ms.bSideKeySw, 1);
    EXPECT_EQ(p.ms.bSleepOff, 1);
    EXPECT_EQ(p.ms.nSleepIndex, 4);
    std::string out = dir_.File("out.dct");
    ASSERT_TRUE(save_profiles(out, &list));
    EXPECT_EQ(base::ReadFileText(out).value(), golden);
}

TEST_F(ProfileTest, MissingEmptyShortAndTruncatedStores) {
    std::string two = Store(0x9999, {KeyboardRecord(0x1111, u"A"), KeyboardRecord(0x2222, u"B")});
    // Complete records decide the count. One byte less than 26620 leaves a single whole record,
    // and three extra bytes do not make a third.
    struct Case {
        const char* what;
        std::string bytes;
        int count;
        std::vector<DWORD> ids;
        DWORD current;
    } cases[] = {
        {"empty", "", 0, {}, 0},
        {"id only", two.substr(0, 4), 0, {}, 0},
        {"id cut short", two.substr(0, 3), 0, {}, 0},
        {"last record cut short", two.substr(0, two.size() - 1), 1, {0x1111}, 0x1111},
        {"stored id names no profile", two, 2, {0x1111, 0x2222}, 0x1111},
        {"trailing bytes", two + "xyz", 2, {0x1111, 0x2222}, 0x1111},
    };
    auto kb = Device(DEV_TYPE_KEYBOARD);
    for (const Case& c : cases) {
        CProList list;
        ST_PROFILE old{};
        old.dwID = 0x7777;
        // Gives the list a profile and a current pointer beforehand, to show that even an empty
        // file replaces both.
        list.pCurPro = add_profile(&old, &list);
        EXPECT_EQ(load_profiles(&list, dir_.Write("p.dct", c.bytes), kb.get()), c.count) << c.what;
        EXPECT_EQ(Ids(list), c.ids) << c.what;  // the list that was there is gone
        // When the stored id matches no profile, the first one becomes current; with no profiles
        // the pointer is null, which the table writes as 0.
        EXPECT_EQ(list.pCurPro ? list.pCurPro->dwID : 0, c.current) << c.what;
    }
    // A file that cannot be opened leaves the list as it was.
    CProList list;
    ST_PROFILE old{};
    old.dwID = 0x7777;
    list.pCurPro = add_profile(&old, &list);
    EXPECT_EQ(load_profiles(&list, dir_.File("absent.dct"), kb.get()), 0);
    EXPECT_EQ(Ids(list), std::vector<DWORD>{0x7777});
    EXPECT_EQ(list.pCurPro->dwID, 0x7777u);
    // Error 2 means that the file was not found.
    EXPECT_TRUE(Logged("Open pro file err=2"));
    // Without a device nothing is read, since nothing could be bounded for it.
    EXPECT_EQ(load_profiles(&list, dir_.Write("p.dct", two), nullptr), 0);
    // The file holds two good records, so the unchanged list is due to the null device alone.
    EXPECT_EQ(Ids(list), std::vector<DWORD>{0x7777});
}

// The device is a required argument of the store reader.
template <class List>
concept LoadsWithoutDevice = requires(List* list, const std::string& path) {
    // The list type is a template parameter so that a call that does not compile makes the concept
    // false instead of stopping the build.
    load_profiles(list, path);
};
// Giving the device parameter a default value, or adding an overload without it, would fail here
// at compile time.
static_assert(!LoadsWithoutDevice<CProList>);

TEST_F(ProfileTest, LoadedIndexesAreBroughtIntoRange) {
    Record k = KeyboardRecord(0x1111, u"");
    // All 20 units are used, without a terminator. Loading keeps 19, since the last unit has to
    // end the string.
    k.name(std::u16string(20, u'x'));
    // Most of these are the first value out of range: light row 26 of 26, colour set 5 of 5, side
    // row 5 of 5 and sleep index 6 of 6. The layer, 9, is well past the four there are.
    k.u32(52, 9).u32(9276, 26).u32(9280, 5).u32(9284, 0xFFFFFFFF).u32(13124, 5).u16(13118, 6);
    // Byte 32 of a row is its colour count. Counts too large are cut to the maximum, so 8 and 200
    // both become 7, whereas a bad index goes back to 0.
    k.u8(12168 + 32, 8).u8(13128 + 32, 200);
    auto kb = Device(DEV_TYPE_KEYBOARD);
    kb->pVar->nSleepNum = 6;
    CProList kbList;
    ASSERT_EQ(load_profiles(&kbList, dir_.Write("k.dct", Store(0, {k})), kb.get()), 1);
    const ST_PROFILE& p = *kbList.pCurPro;
    EXPECT_EQ(base::Utf16FieldToUtf8(p.szName, PROFILE_NAME_UNITS), std::string(19, 'x'));
    EXPECT_EQ(p.nCurLayer, 0u);
    EXPECT_EQ(p.kb.nLedIndex, 0u);
    EXPECT_EQ(p.kb.nColorSet, 0u);
    // Bits beyond the five colour sets are dropped: 0xFFFFFFFF becomes 0x1F.
    EXPECT_EQ(p.kb.dwColorSetMask, 0x1Fu);
    EXPECT_EQ(p.kb.nSideLedIndex, 0u);
    EXPECT_EQ(p.kb.nSleepIndex, 0);
    EXPECT_EQ(p.kb.led[0].nClrNum, 7);
    EXPECT_EQ(p.kb.sideLed[0].nClrNum, 7);

    Record m = MouseRecord(0x2222);
    // Zero DPI levels are raised to 1, since a mouse needs at least one. Lift-off 3 of two steps,
    // debounce 5 of five and sleep 200 of five all go back to 0.
    m.u32(9276, 26).u32(10220, 0).u32(10376, 3).u32(10380, 5).u8(10386, 200).u8(9280 + 32, 8);
    Record m2 = MouseRecord(0x3333);
    // The upper limit is tried with 50 levels, cut to the table's DM of 6, and the signed indexes
    // with negative values, which a check against the upper bound alone would let through.
    m2.u32(10220, 50).u32(10376, (uint32_t)-1).u32(10380, (uint32_t)-5);
    auto ms = Device(DEV_TYPE_MOUSE);
    ms->pVar->nSleepNum = 5;
    ms->pVar->Debounce = 0x0105;  // five debounce steps
    ms->nSensorId = 0x3389;
    ms->pVar->stSensor[0].Sensor = 0x3389;
    ms->pVar->stSensor[0].DM = 6;
    ms->pVar->stSensor[0].ShowLOD = 0x0002;  // two lift-off steps
    CProList msList;
    ASSERT_EQ(load_profiles(&msList, dir_.Write("m.dct", Store(0, {m, m2})), ms.get()), 2);
    // Looked up by id because the stored id 0 makes the first record current, and both records are
    // examined.
    const ST_PROFILE& a = *find_profile(&msList, 0x2222);
    EXPECT_EQ(a.ms.nLedIndex, 0u);
    EXPECT_EQ(a.ms.nDpiLevels, 1u);
    EXPECT_EQ(a.ms.nLiftOffIndex, 0);
    EXPECT_EQ(a.ms.nDebounceIndex, 0);
    EXPECT_EQ(a.ms.nSleepIndex, 0);
    EXPECT_EQ(a.ms.led[0].nClrNum, 7);
    const ST_PROFILE& b = *find_profile(&msList, 0x3333);
    EXPECT_EQ(b.ms.nDpiLevels, 6u);
    EXPECT_EQ(b.ms.nLiftOffIndex, 0);
    EXPECT_EQ(b.ms.nDebounceIndex, 0);

    // Without a parameter block the record's own capacities bound it.
    auto bare = std::make_unique<ST_DEV>();
    bare->nDevType = DEV_TYPE_MOUSE;
    CProList bareList;
    ASSERT_EQ(load_profiles(&bareList, dir_.File("m.dct"), bare.get()), 2);
    // The same file as above: its 50 levels are now cut to the eight the record can hold, not to
    // the sensor's six.
    EXPECT_EQ(find_profile(&bareList, 0x3333)->ms.nDpiLevels, 8u);
}

TEST_F(ProfileTest, SaveRules) {
    std::string path = dir_.Write("profile.dct", "older");
    CProList list;
    // An empty list counts as success, so the return value alone does not tell whether a file was
    // written.
    EXPECT_TRUE(save_profiles(path, &list));  // empty: nothing written
    EXPECT_EQ(base::ReadFileText(path).value(), "older");

    ST_PROFILE p{};
    p.dwID = 0;
    add_profile(&p, &list);  // a profile with id 0 is never stored
    p.dwID = 0x4444;
    add_profile(&p, &list);
    ASSERT_TRUE(save_profiles(path, &list));
    std::string bytes = base::ReadFileText(path).value();
    // The list has two profiles, yet there is room for one record after the id: the one with id 0
    // was left out.
    ASSERT_EQ(bytes.size(), 4u + PROFILE_SIZE);
    EXPECT_EQ(bytes.substr(0, 4), std::string(4, '\0'));  // no current profile: id 0
    // Byte 8 is the four bytes of the leading id plus offset 4 in the record, the low byte of
    // 0x4444.
    EXPECT_EQ((uint8_t)bytes[8], 0x44);

    // Making a profile current changes the leading id from 0 to 0x4444. A save that went through
    // would therefore differ from the bytes kept above.
    list.pCurPro = find_profile(&list, 0x4444);
    base::SetAtomicWriteFailAfterForTest(100);
    EXPECT_FALSE(save_profiles(path, &list));
    // The failure setting is not tied to this file and would also hit later writes, so it is
    // switched off at once.
    base::SetAtomicWriteFailAfterForTest(-1);
    EXPECT_EQ(base::ReadFileText(path).value(), bytes);
    EXPECT_TRUE(Logged("Save pro:"));

    std::string oldDataDir = szDataDir;
    szDataDir = "/data/quill/";
    auto kb = Device(DEV_TYPE_KEYBOARD);
    EXPECT_EQ(profile_store_path(kb.get()), "/data/quill/Test KB/profile.dct");
    EXPECT_EQ(profile_store_path(nullptr), "");
    // szDataDir is program-wide; the old value goes back for the tests that follow.
    szDataDir = oldDataDir;
}

TEST_F(ProfileTest, ListOperations) {
    CProList list;
    EXPECT_EQ(first_profile(&list), nullptr);
    ST_PROFILE p{};
    for (DWORD id : {1u, 2u, 3u}) {
        p.dwID = id;
        // One local record is reused for three ids, which works because the list keeps its own
        // copy.
        ASSERT_NE(add_profile(&p, &list), nullptr);
    }
    EXPECT_EQ(first_profile(&list)->dwID, 1u);
    EXPECT_EQ(find_profile(&list, 2)->dwID, 2u);
    EXPECT_EQ(find_profile(&list, 9), nullptr);
    // No list is passed, yet an id held by this local list is found; after its removal the same
    // question must give false.
    EXPECT_TRUE(profile_id_in_use(3));
    list.pCurPro = find_profile(&list, 1);
    // Removes the current profile itself, the case in which the pointer has to move on to the
    // first one left.
    remove_profile(list.pCurPro, &list);
    EXPECT_EQ(Ids(list), (std::vector<DWORD>{2, 3}));
    EXPECT_EQ(list.pCurPro, first_profile(&list));  // never left pointing at the released record
    // The profile removed here is not the current one.
    remove_profile(find_profile(&list, 3), &list);
    EXPECT_EQ(Ids(list), std::vector<DWORD>{2});
    EXPECT_FALSE(profile_id_in_use(3));
}

TEST_F(ProfileTest, MakeProfile) {
    auto kb = Device(DEV_TYPE_KEYBOARD);
    ST_PROFILE p;
    // Fills the record with a recognisable byte, so anything make_profile fails to clear stays
    // visible.
    std::memset(&p, 0xEE, sizeof p);
    make_profile(&p, "A profile name longer than nineteen", kb.get());
    EXPECT_EQ(p.dwCfgNumber, CFG_NUMBER);
    // Hour, minute and second are packed and moved up by eight bits: 11 << 12 is 0xB000, 30 << 6
    // is 0x780 and 15 is 0xF, together 0xB78F, so the id is 0xB78F00.
    EXPECT_EQ(p.dwID, ((DWORD)(11 & 15) << 12 | 30u << 6 | 15u) << 8 | 0u) << "made at once from the clock";
    // The field has 20 units, one of them for the terminator, so 19 characters are kept.
    EXPECT_EQ(base::Utf16FieldToUtf8(p.szName, PROFILE_NAME_UNITS), "A profile name long");
    EXPECT_EQ(p.dwChangedLayers, 15u);
    EXPECT_EQ(p.ms.byReserved[2920], 0);  // every byte was cleared
    ST_PROFILE untouched;
    std::memset(&untouched, 0xEE, sizeof untouched);
    make_profile(&untouched, nullptr, kb.get());
    // A null name means that the record is not touched at all: its id still has the fill pattern.
    EXPECT_EQ(untouched.dwID, 0xEEEEEEEEu);
    // Without a device only the head is made.
    make_profile(&p, "plain", nullptr);
    // The same record held 15 here after the first call, so it was cleared again even without a
    // device.
    EXPECT_EQ(p.dwChangedLayers, 0u);
    EXPECT_NE(p.dwID, 0u);
}

TEST_F(ProfileTest, KeyboardDefaultsEdgeCases) {
    auto kb = Device(DEV_TYPE_KEYBOARD);
    ST_DEVVAR& v = *kb->pVar;
    // Places W, A and left Shift at positions 0, 1 and 2. The colour checks below use these
    // positions, not key codes.
    v.stKeyInfo[0][0] = ST_KEYINFO{0x02000000, 0x57 << 8, 0, 10, 0, 0, 0};   // W
    v.stKeyInfo[0][1] = ST_KEYINFO{0x02000000, 0x41 << 8, 0, 11, 0, 0, 0};   // A
    v.stKeyInfo[0][2] = ST_KEYINFO{0x02000000, MOD_LSHIFT, 0, 12, 0, 0, 0};  // left Shift
    v.stKeyInfo[2][7] = ST_KEYINFO{0x06000051, 0, 0, 0, 0, 0, 0};
    // Each effect has two bytes, so row 3 starts at byte 6. The first is the light; the second
    // holds the speed in its high half, and its low half decides the option: 0x37 gives speed 3
    // with the option on, 0x26 speed 2 with it off.
    v.LedParam[2 * 3] = 0x05;
    v.LedParam[2 * 3 + 1] = 0x37;
    v.LedParam[2 * 4 + 1] = 0x26;
    v.LedOpt[3].clrPreset[6] = 0x00ABCDEF;
    v.LedOpt[3].clrPreset[7] = 0x00FFFFFF;  // an eighth colour the row cannot hold
    v.SideLedOpt[2].clrPreset[0] = 0x00123456;
    v.SideLightNum = 5;
    v.nDefLedIndex = 3;
    v.DefSideLedIndex = 2;
    // The default is in the high byte: 0x0405 gives debounce 4, and ShowAutoDetect 0x0101 gives 1.
    v.ShowDebounce = 0x0405;
    v.ShowAutoDetect = 0x0101;
    // SleepTime not in a list of 10: the count minus 2.
    v.nSleepNum = 10;
    for (int i = 0; i < 10; ++i) v.SleepUI[i] = 60 * (i + 1);
    // The list runs from 60 to 600, so 7 is not found and the index becomes 10 - 2 = 8.
    v.SleepTime = 7;
    // More groups than the profile holds; group 1 has a key the keyboard lacks; group 3 is empty.
    v.DuduvavGroupNum = 9;
    v.clrDuduvav = 0x00ABCDEF;
    const BYTE g0[] = {0x57, 0x41};
    // 0x5A is a key this keyboard lacks, 0x10 is Shift and 0x57 is W. The missing key comes first
    // to show that the others are still painted.
    const BYTE g1[] = {0x5A, 0x10, 0x57};
    std::memcpy(v.DuduvavKey[0], g0, sizeof g0);
    std::memcpy(v.DuduvavKey[1], g1, sizeof g1);
    v.DuduvavKey[2][0] = 0x41;
    // Group 3 stays empty on purpose between filled ones, so that this entry shows where the
    // painting ends.
    v.DuduvavKey[4][0] = 0x57;

    ST_PROFILE p;
    make_profile(&p, "Profile1", kb.get());
    EXPECT_EQ(p.dwChangedLayers, 15u);
    EXPECT_EQ(p.nCurLayer, 0u);
    // Compares the whole key table at once, including the entry placed on layer 2.
    EXPECT_EQ(std::memcmp(p.key, v.stKeyInfo, sizeof p.key), 0);
    EXPECT_EQ(p.kb.led[3].nLight, 5);
    EXPECT_EQ(p.kb.led[3].nSpeed, 3);
    EXPECT_EQ(p.kb.led[3].bOption, 1);
    EXPECT_EQ(p.kb.led[4].bOption, 0);
    EXPECT_EQ(p.kb.led[4].nSpeed, 2);
    EXPECT_EQ(p.kb.led[3].clr[6], 0x00ABCDEFu);
    // Preset colours are copied without raising the count, which stays 0 on a keyboard row.
    EXPECT_EQ(p.kb.led[3].nClrNum, 0);
    EXPECT_EQ(p.kb.led[24].nLight, 0);  // rows past the 24 effects stay clear
    EXPECT_EQ(p.kb.nLedIndex, 3u);
    EXPECT_EQ(p.kb.nColorSet, 0u);
    // The test sets just a colour for this side row; speed, light and option come out as 4, 4 and
    // 1 without being asked for.
    EXPECT_EQ(p.kb.sideLed[2].nSpeed, 4);
    EXPECT_EQ(p.kb.sideLed[2].nLight, 4);
    EXPECT_EQ(p.kb.sideLed[2].bOption, 1);
    EXPECT_EQ(p.kb.sideLed[2].clr[0], 0x00123456u);
    EXPECT_EQ(p.kb.nSideLedIndex, 2u);
    EXPECT_EQ(p.kb.bTapOff, 1u);
    EXPECT_EQ(p.kb.nTapTime, 127u);
    EXPECT_EQ(p.kb.nDebounce, 4);
    EXPECT_EQ(p.kb.bAutoDetect, 1);
    EXPECT_EQ(p.kb.nSleepIndex, 8);
    // Groups 0-3 get their mask bit; group 3 is empty and ends the step, so group 4 is not painted.
    EXPECT_EQ(p.kb.dwColorSetMask, 0xFu);
    // The first index is the group and the second the position in the key table, so group 0 paints
    // W at 0 and A at 1.
    EXPECT_EQ(p.kb.clrKey[0][0], 0x00ABCDEFu);
    EXPECT_EQ(p.kb.clrKey[0][1], 0x00ABCDEFu);
    EXPECT_EQ(p.kb.clrKey[1][2], 0x00ABCDEFu);  // Shift found through the modifier bit
    EXPECT_EQ(p.kb.clrKey[1][0], 0x00ABCDEFu);  // the rest of the group is still coloured
    EXPECT_EQ(p.kb.clrKey[2][1], 0x00ABCDEFu);
    EXPECT_EQ(p.kb.clrKey[4][0], 0u);
    EXPECT_TRUE(Logged("Error Value: DuduvavKey[1][0]=0x5a"));

    // A sleep list of one or none never gives an index outside it.
    for (int n : {0, 1, 2}) {
        v.nSleepNum = (BYTE)n;
        make_profile(&p, "x", kb.get());
        // The time 7 is in none of these lists, and the count minus 2 would be -2, -1 and 0; the
        // first two have to be raised to 0.
        EXPECT_EQ(p.kb.nSleepIndex, 0) << n;
    }
    v.nSleepNum = 3;
    // Now the time is in the list. Its position, 2, is used and not the fallback 3 - 2 = 1.
    v.SleepUI[2] = 7;
    make_profile(&p, "x", kb.get());
    EXPECT_EQ(p.kb.nSleepIndex, 2);
}

TEST_F(ProfileTest, MouseDefaultsEdgeCases) {
    auto ms = Device(DEV_TYPE_MOUSE);
    ST_DEVVAR& v = *ms->pVar;
    v.stMsKey[0][0] = ST_KEYINFO{0x01000011, 0, 0, 1, 0, 0, 0};
    v.stMsKey[1][20] = ST_KEYINFO{0x08000044, 0, 0, 2, 0, 0, 0};
    v.MsLedOpt[4].nColor = 8;
    v.MsLedOpt[4].clrPreset[6] = 0x00010203;
    v.MsLedOpt[20].nColor = 3;
    ms->nSensorId = 0x3389;
    // Two tables carry the same sensor id but different values, so each result shows which table
    // it came from. Table 1 has 5 levels, default level 3, lift-off 0x0202 and DPI values ending
    // in 1.
    for (int t : {0, 1}) {
        v.stSensor[t].Sensor = 0x3389;
        v.stSensor[t].DpiUILevels = 4 + t;
        v.stSensor[t].DEFLEVEL = 2 + t;
        v.stSensor[t].ShowLOD = 0x0102 + t * 0x100;
        for (int i = 0; i < 8; ++i) {
            v.stSensor[t].DPI[i] = 100 * (i + 1) + t;
            v.stSensor[t].DC[i] = (COLORREF)(i + 10 * t);
        }
    }
    v.stSensor[3].Sensor = 0x3389;  // after the table with id 0: not considered
    v.stSensor[3].DEFLEVEL = 7;
    v.DR = 0x500;
    // High byte 3 is the default index, low byte 6 the number of steps.
    v.Debounce = 0x0306;
    v.SyncMask = 7;
    v.Enhance = -1;
    v.nSleepNum = 8;
    for (int i = 0; i < 8; ++i) v.SleepUI[i] = i + 1;
    // Not among 1 to 8, so the index will be 8 - 2 = 6.
    v.SleepTime = 60;

    ST_PROFILE p;
    make_profile(&p, "Profile1", ms.get());
    EXPECT_EQ(p.dwChangedLayers, 0u);
    EXPECT_EQ(p.nCurLayer, 0u);
    EXPECT_EQ(p.key[0][0].dwFunID, 0x01000011u);
    EXPECT_EQ(p.key[1][20].dwFunID, 0x08000044u);
    // A mouse gets two layers of keys; the third stays clear.
    EXPECT_EQ(p.key[2][0].dwFunID, 0u);
    EXPECT_EQ(p.ms.led[4].nSpeed, 2);
    EXPECT_EQ(p.ms.led[4].nLight, 4);
    EXPECT_EQ(p.ms.led[4].nClrNum, 7);  // eight colours named, seven held
    EXPECT_EQ(p.ms.led[4].clr[6], 0x00010203u);
    EXPECT_EQ(p.ms.led[20].nClrNum, 0);  // rows 0-19 only
    // The last matching table decides.
    EXPECT_EQ(p.ms.dpiLevel[7].nDpiX, 801u);
    // Level 7 of table 1 is 100 * 8 + 1 = 801, used for both axes; table 0 would have given 800.
    EXPECT_EQ(p.ms.dpiLevel[7].nDpiY, 801u);
    EXPECT_EQ(p.ms.dpiLevel[0].clrDpi, 10u);
    EXPECT_EQ(p.ms.nDpiLevels, 5u);
    // make_profile also writes to the device: the default level of the chosen table becomes its
    // current one.
    EXPECT_EQ(ms->nCurDpiLevel, 3);
    // The high byte of 0x0202 is the default lift-off index.
    EXPECT_EQ(p.ms.nLiftOffIndex, 2);
    EXPECT_EQ(p.ms.nPollingRate, 0x500);
    EXPECT_EQ(p.ms.nDebounceIndex, 3);
    // With SyncMask 7 the polling rate, lift-off and debounce are copied to the device as its
    // current settings.
    EXPECT_EQ(ms->nCurHZ, 0x500);
    EXPECT_EQ(ms->nCurLOD, 2);
    EXPECT_EQ(ms->nCurDebounce, 3);
    EXPECT_EQ(p.ms.nSleepIndex, 6);  // SleepTime not in the list of 8
    // Nothing in the parameter block above was set for wheel lines, double click time, pointer
    // speed or trails.
    EXPECT_EQ(p.ms.nWheelLines, 3);
    EXPECT_EQ(p.ms.nDblClickTime, 550);
    EXPECT_EQ(p.ms.nMouseSpeed, 10);
    // Enhance was -1 and is stored as 1.
    EXPECT_EQ(p.ms.bEnhancePrecision, 1);
    EXPECT_EQ(p.ms.nTrails, 0);

    v.Enhance = 0;
    v.SyncMask = 0;
    // Cleared so that a copy made in spite of SyncMask 0 would show as 0x500 again.
    ms->nCurHZ = 0;
    make_profile(&p, "x", ms.get());
    EXPECT_EQ(p.ms.bEnhancePrecision, 0);
    EXPECT_EQ(ms->nCurHZ, 0);
}

TEST_F(ProfileTest, AMouseWithoutATableForItsSensorGetsOneDpiLevel) {
    struct Case {
        const char* what;
        int tableId;  // the id of table 0 (0: no tables)
        int sensorId;
    };
    const Case cases[] = {
        {"no sensor tables at all", 0, 0},
        {"the sensor named has no table", 0, 0x3389},
        {"the only table is of another sensor", 0x3335, 0x3389},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ms = Device(DEV_TYPE_MOUSE);
        // In the first case both ids are 0 and would compare equal; a table with id 0 must still
        // not count as a match.
        ms->nSensorId = c.sensorId;
        ms->pVar->stSensor[0].Sensor = c.tableId;
        // Six levels are offered in the table, so taking it by mistake would give 6 instead of 1.
        ms->pVar->stSensor[0].DpiUILevels = 6;
        ST_PROFILE p;
        make_profile(&p, "Profile1", ms.get());
        EXPECT_EQ(p.ms.nDpiLevels, 1u);
    }
}

TEST_F(ProfileTest, DefaultProfilesOfTheSampleDefinitions) {
    base::RecordingMessageSink boxes;
    // gDevList is shared by the whole program; devices left from elsewhere would be counted and
    // checked below.
    gDevList.Clear();
    scan_ini_folder(SourceDir() + "/data/Dev/ms", &ReadDeviceIni, 0);
    scan_ini_folder(SourceDir() + "/data/Dev/kb", &ReadDeviceIni, 1);
    int keyboards = 0, mice = 0;
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>()) {
        if (d->nDevType == DEV_TYPE_KEYBOARD) {
            // The folder scan alone does not complete a keyboard. Its own ini has to be read
            // before make_profile copies keys, colours and limits from pVar.
            ASSERT_EQ(ReadKeyboardIni(kb_ini_path(d), d), 1) << d->szName;
        }
        ASSERT_NE(d->pVar, nullptr) << d->szName;
        ST_PROFILE p;
        make_profile(&p, "Profile1", d);
        EXPECT_EQ(p.dwCfgNumber, CFG_NUMBER);
        EXPECT_NE(p.dwID, 0u);
        const ST_DEVVAR& v = *d->pVar;
        if (d->nDevType == DEV_TYPE_KEYBOARD) {
            ++keyboards;
            EXPECT_EQ(p.dwChangedLayers, 15u) << d->szName;
            EXPECT_EQ(std::memcmp(p.key, v.stKeyInfo, sizeof p.key), 0) << d->szName;
            EXPECT_GT(v.nKeyNum, 100) << d->szName;
            EXPECT_LT(p.kb.nLedIndex, (DWORD)KB_EFFECT_ROWS) << d->szName;
            // A keyboard with an empty sleep list still has index 0, hence the lower limit of 1.
            EXPECT_LT(p.kb.nSleepIndex, std::max<int>(v.nSleepNum, 1)) << d->szName;
        } else {
            ++mice;
            EXPECT_EQ(p.dwChangedLayers, 0u) << d->szName;
            EXPECT_GE(p.ms.nDpiLevels, 1u) << d->szName;
            EXPECT_LE(p.ms.nDpiLevels, 8u) << d->szName;
        }
        // A store of the default profile reads back byte for byte.
        CProList list;
        // Made current so that the file starts with this profile's id and loading selects it
        // again.
        list.pCurPro = add_profile(&p, &list);
        std::string path = dir_.File(d->szName + "/profile.dct");
        ASSERT_TRUE(save_profiles(path, &list));
        CProList back;
        ASSERT_EQ(load_profiles(&back, path, d), 1);
        // Loading bounds what it reads, so equality also shows that the defaults were within the
        // device's limits to begin with.
        EXPECT_EQ(std::memcmp(back.pCurPro, &p, sizeof p), 0) << d->szName;
    }
    // Without these minimums the loop could pass with no device found.
    EXPECT_GE(keyboards, 6);
    EXPECT_GE(mice, 1);

    // The first sample keyboard in detail (data/Dev/kb/Alder104/KB.ini).
    ST_DEV* alder = nullptr;
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->szName == "Alder 104") alder = d;
    ASSERT_NE(alder, nullptr);
    ST_PROFILE p;
    make_profile(&p, "Profile1", alder);
    EXPECT_EQ(p.kb.nSleepIndex, 2);    // SleepTime=300 in 60,120,300,600,1800
    EXPECT_EQ(p.kb.nLedIndex, 2u);     // DefLedIndex=2
    EXPECT_EQ(p.kb.nDebounce, 3);      // ShowDebounce=0x0300
    EXPECT_EQ(p.kb.led[0].nLight, 4);  // LedParam 04,27
    EXPECT_EQ(p.kb.led[0].nSpeed, 2);
    EXPECT_EQ(p.kb.led[0].bOption, 1);
    EXPECT_EQ(p.kb.dwColorSetMask, 7u);  // DuduvavGroupNum=3
    // The colour table is indexed by position in layer 0 of the key table, which depends on the
    // ini, so the positions are looked up by key code.
    int w = key_table_index(alder->pVar->stKeyInfo[0], 0x57);
    int esc = key_table_index(alder->pVar->stKeyInfo[0], 0x1B);
    ASSERT_GE(w, 0);
    ASSERT_GE(esc, 0);
    EXPECT_EQ(p.kb.clrKey[0][w], RGB(0, 160, 255));
    EXPECT_EQ(p.kb.clrKey[2][esc], RGB(0, 160, 255));
    // W belongs to group 0 and must not be painted in group 1.
    EXPECT_EQ(p.kb.clrKey[1][w], 0u);

    ST_DEV* gale = nullptr;
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->szName == "Gale M25") gale = d;
    ASSERT_NE(gale, nullptr);
    make_profile(&p, "Profile1", gale);
    EXPECT_EQ(p.ms.nDpiLevels, 6u);
    EXPECT_EQ(p.ms.dpiLevel[2].nDpiX, 1600u);
    EXPECT_EQ(p.ms.dpiLevel[5].nDpiY, 12000u);
    EXPECT_EQ(p.ms.dpiLevel[1].clrDpi, RGB(0, 255, 0));
    // Levels count from 0, so this is the second one, whose colour is checked above.
    EXPECT_EQ(gale->nCurDpiLevel, 1);
    EXPECT_EQ(p.ms.nPollingRate, 0x1000);
    EXPECT_EQ(p.ms.nDebounceIndex, 1);
    EXPECT_EQ(p.ms.nSleepIndex, 3);   // SleepTime=5 in 1,2,3,5,10
    EXPECT_EQ(gale->nCurHZ, 0x1000);  // SyncMask=7
    EXPECT_EQ(gale->nCurDebounce, 1);
    // Empties the shared list for later tests; alder and gale must not be used after this.
    gDevList.Clear();
}

TEST_F(ProfileTest, AMouseProfileKeepsOnlyTheMousesTwoLayers) {
    auto ms = Device(DEV_TYPE_MOUSE);
    auto kb = Device(DEV_TYPE_KEYBOARD);
    for (DWORD layer : {0u, 1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(layer);
        ST_PROFILE p{};
        p.nCurLayer = layer;
        // Calls the bounding step directly, without a file. The mouse has layers 0 and 1, the
        // keyboard 0 to 3.
        bound_profile(&p, ms.get());
        EXPECT_EQ(p.nCurLayer, layer < 2 ? layer : 0u);
        // The mouse call may have changed the layer to 0, so it is set again. Layer 3, for
        // example, becomes 0 for the mouse and stays 3 for the keyboard, while 4 becomes 0 for
        // both.
        p.nCurLayer = layer;
        bound_profile(&p, kb.get());
        EXPECT_EQ(p.nCurLayer, layer < 4 ? layer : 0u);
    }
}
