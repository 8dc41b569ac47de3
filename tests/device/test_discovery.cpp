// Discovery on the simulated backend: the HID table, the interface classifications, the wired
// walk with its code checks and access-denied path, Suwnd, the receivers and their watchers, the
// combo receivers, the removal notice and the hot-plug notices.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "device/tarn_kb/dev_tarn_kb.h"
#include "device/tarn_kb/tarn_kb_find.h"
#include "sim/scenario.h"
#include "tests/device/test_discovery_support.h"
#include "tests/support/test_support.h"

using namespace disc_test;

namespace {

// Two keyboard codes for devices that share their ids. They differ in bytes 0, 1, 2 and 5. Bytes 0
// and 5 are nonzero in both, so each counts as a code of its own, unlike the weak code used
// further down, which has zeros in bytes 0, 4 and 5.
const BYTE kCodeA[6] = {0x41, 0x41, 0x41, 0x00, 0x00, 0x01};
const BYTE kCodeB[6] = {0x42, 0x42, 0x42, 0x00, 0x00, 0x02};

class Discovery : public DiscoveryFixture {};

}  // namespace

TEST_F(Discovery, TableRecordsEachCollectionAndDropsZeroIdsAndThe51st) {
    // The first device has a zero product id and the second a zero vendor id. Each is dropped with
    // one log line, so two lines are expected and only the third device reaches the table.
    Plug(0x1209, 0x0000, {{0xFF00, 1, 1, 0, 0, 64}});
    Plug(0x0000, 0x0042, {{0xFF00, 1, 1, 0, 0, 64}});
    // A collection is given as usage page, usage, report id, input, output and feature length.
    // {0xFF02, 2, 0x13, 20, 20, 0} must come back as usage 2, report id 0x13 and 20 bytes in both
    // directions, in a row of its own after the media collection.
    const std::string two = Plug(0x1209, 0x0100, {{0x0C, 1, 3, 3, 0, 0}, {0xFF02, 2, 0x13, 20, 20, 0}});
    clear_hid_table();
    EnumHidDevices();
    EXPECT_EQ(logs.CountPrefix("HidFind: find 0 id dev: "), 2);
    ASSERT_EQ(TableCount(), 2);
    EXPECT_EQ(HidTable[0].szDevPath, two + "&col01");
    EXPECT_EQ(HidTable[0].nUsagePage, 0x0Cu);
    EXPECT_EQ(HidTable[0].nInputLen, 3u);
    EXPECT_EQ(HidTable[0].nReportId, 3u);
    EXPECT_EQ(HidTable[1].szDevPath, two + "&col02");
    EXPECT_EQ(HidTable[1].nUsagePage, 0xFF02u);
    EXPECT_EQ(HidTable[1].nUsage, 2u);
    EXPECT_EQ(HidTable[1].nInputLen, 20u);
    EXPECT_EQ(HidTable[1].nOutputLen, 20u);
    EXPECT_EQ(HidTable[1].nReportId, 0x13u);
    EXPECT_EQ(HidTable[1].nVID, 0x1209u);
    EXPECT_EQ(HidTable[1].nPID, 0x0100u);

    host.Clear();
    // The product ids run from 0x200 to 0x232, one row each. The table takes 50 rows, so its last
    // one, index 49, holds 0x231 and the device 0x232 is left out.
    for (int i = 0; i < 51; ++i) Plug(0x1209, (WORD)(0x200 + i), {{0xFF00, 1, 1, 0, 0, 64}});
    clear_hid_table();
    EnumHidDevices();
    EXPECT_EQ(TableCount(), 50);
    EXPECT_EQ(HidTable[49].nPID, 0x200u + 49);
    // A full table gives null instead of reusing a row, so a caller has to check the result before
    // it fills the entry.
    EXPECT_EQ(alloc_hid_entry(), nullptr);
}

TEST_F(Discovery, ReceiverKindsByTheirSignature) {
    // The definition has zero wired ids and only names the receiver 1209:0005. A receiver kind is
    // given only if some definition lists the interface's ids as its receiver, which the last case
    // shows with product id 0x0004 and an otherwise perfect Moss signature.
    AddRecord("R", 0, 0, FW_TARN_KB, DEV_TYPE_KEYBOARD, 0x1209, 0x0005);
    // Each refused case changes one value of the accepted Moss row: the page, the report id, the
    // input length (19 for 20) or the product id. The combo row has usage 7 to show that usage
    // plays no part in that kind.
    struct Case {
        const char* what;
        uint32_t page, usage, in, out, feat, id;
        WORD pid;
        uint32_t kind;
    } cases[] = {
        {"moss", 0xFF02, 2, 20, 20, 0, 0x13, 0x0005, WIRELESS_MOSS},
        {"tarn mouse", 0xFF02, 2, 8, 0, 520, 0x07, 0x0005, WIRELESS_TARN_MS},
        {"combo, any usage", 0xFF02, 7, 20, 20, 0, 0x15, 0x0005, WIRELESS_COMBO},
        {"moss wins over combo rule order", 0xFF02, 2, 20, 20, 0, 0x13, 0x0005, WIRELESS_MOSS},
        {"other page", 0xFF00, 2, 20, 20, 0, 0x13, 0x0005, 0u},
        {"other report id", 0xFF02, 2, 20, 20, 0, 0x14, 0x0005, 0u},
        {"short reports", 0xFF02, 2, 19, 20, 0, 0x13, 0x0005, 0u},
        {"no definition with these receiver ids", 0xFF02, 2, 20, 20, 0, 0x13, 0x0004, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ST_HIDENTRY e;
        e.szDevPath = "x";
        e.nUsagePage = c.page;
        e.nUsage = c.usage;
        e.nInputLen = c.in;
        e.nOutputLen = c.out;
        e.nFeatureLen = c.feat;
        e.nReportId = c.id;
        e.nVID = 0x1209;
        e.nPID = c.pid;
        EXPECT_EQ(IsOurWireless(&e), c.kind);
    }
    // The low 16 bits of a kind are the family's tag and the bits above them a type number:
    // 0x17A41 is type 1 with tag 0x7A41, while 0x8805 and 0x5588 have type 0. The scan logs these
    // parts separately.
    EXPECT_EQ(WIRELESS_MOSS, 0x17A41u);
    EXPECT_EQ(WIRELESS_TARN_MS, 0x8805u);
    EXPECT_EQ(WIRELESS_COMBO, 0x5588u);
}

TEST_F(Discovery, ShippedFamiliesServeEachProtocolOnce) {
    const std::vector<const ST_FAMILY*> list = DefaultDiscoveryFamilies();
    struct Case {
        int32_t fw;
        const char* family;
    } cases[] = {
        {FW_FENN_KB, "fenn"},           {FW_TARN_KB, "tarn_kb"}, {FW_TARN_MS, "tarn_ms"},
        {FW_TARN_KB_SCREEN, "tarn_kb"}, {FW_COMBO, "combo"},     {23, nullptr},
    };
    // All serving families are collected and the whole list is compared, so a protocol claimed by
    // two families fails just like one claimed by none. Protocol 23 stands for a number that no
    // shipped family may claim.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fw);
        std::vector<std::string> serving;
        for (const ST_FAMILY* f : list)
            if (family_serves(*f, c.fw)) serving.push_back(f->szName);
        EXPECT_EQ(serving, c.family ? std::vector<std::string>{c.family} : std::vector<std::string>{});
    }
    std::set<std::string> names;
    std::set<uint32_t> tags;
    for (const ST_FAMILY* f : list) {
        SCOPED_TRACE(f->szName);
        // The insert reports false for a value already in the set, which makes a duplicate name or
        // tag fail here. Tags must be unique because a hand-over such as OnNewDongle picks the
        // object's family by tag alone.
        EXPECT_TRUE(names.insert(f->szName).second);
        EXPECT_TRUE(tags.insert(f->nTag).second);
        EXPECT_FALSE(family_serves(*f, 0));
        if (!f->pfnIsReceiver) continue;
        // A receiver kind carries the family's tag; each receiver is served one way.
        EXPECT_EQ(f->nReceiverKind & 0xFFFF, f->nTag);
        EXPECT_NE(f->pfnReceiverReady, nullptr);
        // Comparing the two null tests for inequality is an exclusive or: a receiver family has
        // either a watcher or a members-online callback. A descriptor with both, or with neither,
        // fails.
        EXPECT_NE(f->pfnWatcher != nullptr, f->pfnMembersOnline != nullptr);
        if (f->pfnWatcher) {
            EXPECT_STRNE(f->szWatcherThread, "");
        }
    }
    // No protocol case above expects a Moss family, so its place in the list is checked by its
    // tag.
    EXPECT_EQ(tags.count(HIDDEV_TAG_MOSS), 1u);
}

namespace {

// A family that the shipped list does not know, given to discovery by its descriptor alone.
constexpr uint32_t kOakTag = 0x0A0A;
constexpr int32_t kOakFw = 30;

// An object that needs no interface of its own: it counts as found as soon as its record has a
// wired vendor id. That lets the test below find the wired Oak record without plugging a wired
// device, while a record with vendor id 0 is not found this way.
class OakObject : public FakeReceiverObject {
public:
    OakObject() : FakeReceiverObject(kOakTag) {}
    int32_t FindHIDDevice() override { return pDEV && pDEV->VID ? 1 : 0; }
};

// The slot is copied first, because its handle and path are needed for the hand-over and the slot
// is cleared at the end. If no record takes the device, the handle still belongs to the watcher
// and is closed here; after a successful hand-over it must stay open for the new object.
void OakWatcher(const ST_FAMILY& f, CDeviceOwner* owner, int slot) {
    const ST_WATCHER w = watcher_slot(slot);
    ST_DEV* rec = watcher_hand_over(owner, kCodeA, 0x1209, 0x0031, w.hDev, f.nTag, w.szDevPath, true);
    if (!rec) hid::HidClose(w.hDev);
    clear_watcher_slot(slot);
}

// The receiver kind is (3 << 16) | 0x0A0A = 0x30A0A, which the scan logs as nTy=3, nID=a0a,
// nVal=30a0a. The members-online callback is left out since this family uses a watcher, in keeping
// with the one-way rule checked for the shipped families.
const ST_FAMILY kOak = {
    .szName = "oak",
    .nTag = kOakTag,
    .nFw = {kOakFw},
    .pfnNew = [](ST_DEV*) -> std::shared_ptr<CHidDev> { return std::make_shared<OakObject>(); },
    .pfnIsReceiver = [](const ST_HIDENTRY& e) { return e.nUsagePage == 0xFF05 && e.nUsage == 1; },
    .nReceiverKind = (3u << 16) | kOakTag,
    .pfnReceiverReady = [](const ST_FAMILY&) { return true; },
    .pfnWatcher = &OakWatcher,
    .szWatcherThread = "WatcherOak",
};

}  // namespace

TEST_F(Discovery, AFamilyJoinsDiscoveryByItsDescriptor) {
    gDiscoveryFamilies.push_back(&kOak);
    ST_DEV* wired = AddRecord("Oak", 0x1209, 0x0030, kOakFw);
    // This record has no wired ids. It can only be reached by the watcher, which passes the same
    // receiver ids and kCodeA; a change to either side alone would break the match.
    ST_DEV* behind = AddRecord("Oak W", 0, 0, kOakFw, DEV_TYPE_KEYBOARD, 0x1209, 0x0031, kCodeA);
    const std::string receiver = Plug(0x1209, 0x0031, {{0xFF05, 1, 0x21, 20, 20, 0}}) + "&col01";

    int32_t n = 0;
    EXPECT_EQ(FindOurDevice(&n, &owner, 0), wired);
    // Only the wired record counts. The device behind the receiver is handed over on the watcher's
    // thread and is not part of this run's result.
    EXPECT_EQ(n, 1);
    ASSERT_TRUE(wired->pHidDev);
    EXPECT_EQ(wired->pHidDev->m_nProtocol, kOakTag);
    EXPECT_EQ(static_cast<OakObject*>(wired->pHidDev.get())->started, 1);
    EXPECT_EQ(logs.CountPrefix("Find wired: vid=1209, pid=0030, name=Oak"), 1);
    EXPECT_EQ(logs.CountPrefix("IsOurWireless nTy=3, nID=a0a, nVal=30a0a, id=1209_0031"), 1);

    // The watcher runs on its own thread, so the second record may be read only after it has been
    // joined.
    JoinWatchers();
    ASSERT_TRUE(behind->pHidDev);
    EXPECT_EQ(behind->pHidDev->m_nProtocol, kOakTag);
    EXPECT_EQ(behind->pHidDev->m_bWireless, LINK_RECEIVER);
    EXPECT_EQ(behind->pHidDev->GetPath(), receiver);
    EXPECT_EQ(behind->pHidDev->m_bOnline.load(), 1);
    EXPECT_EQ(find_watcher_by_path(receiver), -1);
}

TEST_F(Discovery, TarnCommandInterfaceSignatures) {
    struct Case {
        const char* what;
        int fw;
        Col col;
        bool found;
    } cases[] = {
        {"24: FF00/1 feature 520", 24, {0xFF00, 1, 6, 0, 0, 520}, true},
        {"24: wrong feature length", 24, {0xFF00, 1, 6, 0, 0, 64}, false},
        {"24: FF02 is not its page", 24, {0xFF02, 1, 6, 0, 0, 520}, false},
        {"26: FF02/2 feature 520 input 8", 26, {0xFF02, 2, 9, 8, 0, 520}, true},
        {"26: FF02/2 without the 8-byte input", 26, {0xFF02, 2, 9, 0, 0, 520}, false},
        {"26: FF02/1 feature 520", 26, {0xFF02, 1, 9, 0, 0, 520}, true},
        {"26: FF00 is not its page", 26, {0xFF00, 1, 9, 0, 0, 520}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.Clear();
        const std::string node = Plug(0x1209, 0x0001, {c.col});
        ST_DEV* d = AddRecord("K", 0x1209, 0x0001, c.fw);
        // The search works on the HID table, not on the backend directly, so the table has to be
        // rebuilt after each plug. The old rows would describe the previous case's device.
        clear_hid_table();
        EnumHidDevices();
        auto obj = std::make_shared<CDevTarnKB>(d);
        // The finder is called on a bare object, without FindOurDevice, so the result depends on
        // the interface signature for the record's protocol and on nothing else in discovery.
        EXPECT_EQ(TarnKB_FindHIDDevice(obj.get()), c.found ? 1 : 0);
        if (c.found) {
            EXPECT_EQ(obj->GetPath(), node + "&col01");
            EXPECT_EQ(obj->m_bWireless, LINK_WIRED);
            // Taking an interface marks its table row as in use. Row 0 is the right one to check
            // because the case plugs a single collection.
            EXPECT_EQ(HidTable[0].bInUse, 1u);
        } else {
            EXPECT_EQ(obj->GetHandle(), 0);
        }
        // Each case adds a record with the same ids, so the old one has to go before the next is
        // added.
        destroy_device_registry();
    }
}

TEST_F(Discovery, CodeChecksPickTheMatchingKeyboard) {
    // Two keyboards with the same ids and different codes; each definition takes its own.
    auto a = PlugTarn(0x0004, 24, false, kCodeA);
    auto b = PlugTarn(0x0004, 24, false, kCodeB);
    // The records are added in the opposite order to the plugs. B meets the first keyboard, reads
    // 41,41,41,0,0,1 against its own 42,42,42,0,0,2, logs one mismatch and goes on to the second.
    // A then matches the first keyboard, so there is exactly one mismatch line.
    ST_DEV* db = AddRecord("B", 0x1209, 0x0004, FW_TARN_KB, DEV_TYPE_KEYBOARD, 0, 0, kCodeB);
    ST_DEV* da = AddRecord("A", 0x1209, 0x0004, FW_TARN_KB, DEV_TYPE_KEYBOARD, 0, 0, kCodeA);
    int32_t n = -1;
    // The return value is the last record found, A, whereas the current device is the first one
    // found, B. The two differ whenever a run finds more than one device.
    EXPECT_EQ(FindOurDevice(&n, &owner, 0), da);
    EXPECT_EQ(n, 2);
    ASSERT_TRUE(da->pHidDev && db->pHidDev);
    EXPECT_EQ(da->pHidDev->GetPath(), host.NodeOf(a.get()) + "&col02");
    EXPECT_EQ(db->pHidDev->GetPath(), host.NodeOf(b.get()) + "&col02");
    EXPECT_EQ(logs.CountPrefix("Psd unmatch: gVar.nPsd=42,42,42,0,0,2, nDevPsd=41,41,41,0,0,1"), 1);
    EXPECT_EQ(logs.CountPrefix("Find wired: vid=1209, pid=0004, name="), 2);
    EXPECT_EQ(gDevList.pCurDev, db);

    // No code of its own (bytes 0, 4, 5 zero): the first command interface, without asking.
    destroy_device_registry();
    // The requests recorded while the codes were compared are cleared, so that an empty list after
    // the next run proves that no code was asked for.
    a->Records().Clear();
    BYTE weak[6] = {0x00, 0x77, 0x77, 0x77, 0x00, 0x00};
    ST_DEV* dw = AddRecord("W", 0x1209, 0x0004, FW_TARN_KB, DEV_TYPE_KEYBOARD, 0, 0, weak);
    EXPECT_EQ(FindOurDevice(nullptr, &owner, 0), dw);
    EXPECT_EQ(dw->pHidDev->GetPath(), host.NodeOf(a.get()) + "&col02");
    EXPECT_TRUE(a->Records().Of(sim::SimRecord::GetFeature).empty());

    // A code answer that cannot be fetched reads as zeros: no match, and no access-denied either.
    destroy_device_registry();
    host.Clear();
    auto c = PlugTarn(0x0004, 24, false, kCodeA);
    c->Faults().dropAnswer = 1;
    ST_DEV* dc = AddRecord("C", 0x1209, 0x0004, FW_TARN_KB, DEV_TYPE_KEYBOARD, 0, 0, kCodeA);
    EXPECT_EQ(FindOurDevice(&n, &owner, 0), nullptr);
    EXPECT_EQ(dc->pHidDev, nullptr);
    // An unanswered code request is logged with bRunAsAdmin=0, the same flag that reads 1 in the
    // access-denied cases, and it brings up no message box.
    EXPECT_EQ(logs.CountPrefix("bRunAsAdmin=0, nDevNum=0"), 1);
    EXPECT_TRUE(boxes().Messages().empty());
}

TEST_F(Discovery, AccessDeniedPathsShowTheUdevMessageOnce) {
    struct Case {
        const char* what;
        bool deny;          // the backend refuses the keyboard's node
        bool mediaOnly;     // only the media collection is there (command interface missing)
        bool codeMismatch;  // the keyboard answers with another code
        bool expectDenied;
    } cases[] = {
        {"node refused by the system", true, false, false, true},
        {"media interface without its command interface", false, true, false, true},
        {"code mismatch is not a refusal", false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        destroy_device_registry();
        // The message is shown once per discovery state, not once per call. Without the reset, the
        // second case that expects a message would find it already shown by the first.
        reset_discovery_state();
        host.Clear();
        boxes().Clear();
        DenyingBackend deny(host);
        hid::SetBackend(&deny);
        std::string node;
        if (c.mediaOnly)
            node = Plug(0x1209, 0x0001, {{0x0C, 1, 3, 3, 0, 0}});
        else
            node = host.NodeOf(PlugTarn(0x0001, 24, false, c.codeMismatch ? kCodeB : kCodeA).get());
        // Only the first case refuses the node. In the second case the node opens, but a media
        // collection without the command interface next to it is treated as a refusal as well.
        if (c.deny) deny.denied.insert(node);
        AddRecord("Alder", 0x1209, 0x0001, FW_TARN_KB, DEV_TYPE_KEYBOARD, 0, 0, kCodeA);
        // Two runs separate the log from the message: the log line is written by each run, giving
        // 2, and the box appears only in the first.
        for (int run = 0; run < 2; ++run) EXPECT_EQ(FindOurDevice(nullptr, &owner, 0), nullptr);
        EXPECT_EQ(logs.CountPrefix("bRunAsAdmin=1, nDevNum=0"), c.expectDenied ? 2 : 0);
        const auto msgs = boxes().Messages();
        if (c.expectDenied) {
            ASSERT_EQ(msgs.size(), 1u);  // once, although discovery ran twice
            EXPECT_NE(msgs[0].text.find("70-quill.rules"), std::string::npos);
            EXPECT_NE(msgs[0].text.find("udevadm control --reload-rules"), std::string::npos);
            EXPECT_EQ(msgs[0].text, access_denied_message());
        } else {
            EXPECT_TRUE(msgs.empty());
        }
        // The denying backend is a local of this loop pass, so the global backend pointer is set
        // back to the host before that object is destroyed.
        hid::SetBackend(&host);
        logs.Clear();
    }
    // The message names the rule file found beside the program (the source tree here).
    const std::string saved = szAppDir;
    // With the program folder set to the source tree's data/ folder, the rule file is found at
    // data/../packaging/70-quill.rules. The folder is global, so it is put back below for the
    // tests that follow.
    szAppDir = testing_support::SourceDir() + "/data/";
    EXPECT_EQ(udev_rule_path(), szAppDir + "../packaging/70-quill.rules");
    EXPECT_NE(access_denied_message().find(udev_rule_path()), std::string::npos);
    szAppDir = saved;
}

TEST_F(Discovery, ARefusedReceiverOfAKnownModelCountsAsDenied) {
    DenyingBackend deny(host);
    hid::SetBackend(&deny);
    // The receiver is refused before anything can be read from it. Its ids are enough to count as
    // a denial because the Elm record names them as its receiver, even though that record has no
    // wired ids.
    deny.denied.insert(Plug(0x1209, 0x0006, MossReceiver()));
    AddRecord("Elm", 0, 0, FW_TARN_KB, DEV_TYPE_KEYBOARD, 0x1209, 0x0006);
    EXPECT_EQ(FindOurDevice(nullptr, &owner, 0), nullptr);
    EXPECT_EQ(logs.CountPrefix("bRunAsAdmin=1, nDevNum=0"), 1);
    EXPECT_EQ(boxes().Messages().size(), 1u);
    hid::SetBackend(&host);
}

TEST_F(Discovery, SamplesScenarioFindsTheWiredKeyboards) {
    gVar.szOnlyShow.clear();
    const std::string dev = testing_support::SourceDir() + "/data/Dev/";
    // The order of the two scans matters: the mouse definitions are loaded first, so Gale M25 is
    // the first device found and becomes the current one, while the returned record is the last
    // one found, Dune 104W.
    scan_definition_folder(dev + "ms/", DEV_TYPE_MOUSE);
    scan_definition_folder(dev + "kb/", DEV_TYPE_KEYBOARD);
    ASSERT_TRUE(sim::LoadScenario(testing_support::SourceDir() + "/sim/scenarios/all-samples.ini", host));
    int32_t n = 0;
    ST_DEV* last = FindOurDevice(&n, &owner, 1);
    EXPECT_EQ(n, 5);  // the keyboards and the mouse on its cable
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->szName, "Dune 104W");
    EXPECT_EQ(logs.CountPrefix("Find wired: vid=1209, pid=0001, name=Alder 104"), 1);
    EXPECT_EQ(logs.CountPrefix("Find wired: vid=1209, pid=0002, name=Birch 104S"), 1);
    EXPECT_EQ(logs.CountPrefix("Find wired: vid=1209, pid=0004, name=Dune 104W"), 1);
    EXPECT_EQ(logs.CountPrefix("Find wired: vid=1209, pid=0003, name=Cedar 104F"), 1);
    EXPECT_EQ(logs.CountPrefix("FindOurDevice: Elm 104R is single wireless, continue"), 1);
    // The log packs the signature: UPff00U1F520I0O0R6 is page FF00, usage 1, feature 520, no input
    // or output, report id 6. This is the command interface of protocol 24; the line for 1209:0002
    // shows that of protocol 26, on page FF02 with its 8-byte input.
    EXPECT_EQ(logs.CountPrefix("Dev[02]: id=1209_0001, UPff00U1F520I0O0R6"), 1);
    EXPECT_EQ(logs.CountPrefix("Dev[05]: id=1209_0002, UPff02U2F520I8O0R9"), 1);
    EXPECT_EQ(logs.CountPrefix("Find wired: vid=1209, pid=0008, name=Gale M25"), 1);
    EXPECT_EQ(gDevList.pCurDev->szName, "Gale M25");

    // The receivers' watchers: Elm 104R is handed over online; the cables of Dune 104W and Gale M25
    // win over their receivers.
    JoinWatchers();
    // The hand-over tells the owner window by a message. The watchers are joined first so that all
    // their messages are queued, and the pump then delivers them to win.got.
    Pump();
    // The two Moss receivers are those of Elm 104R and Dune 104W. The mouse receiver has a watcher
    // of another kind, which is why two lines here go with two ignored dongles below: one from
    // Dune's receiver and one from Gale's.
    EXPECT_EQ(logs.CountPrefix("Watcher_Thread_Moss start, hDev="), 2);
    EXPECT_EQ(logs.CountPrefix("OnNewDongle: pDEV=Elm 104R"), 1);
    EXPECT_EQ(logs.CountPrefix("OnNewDongle: pDEV=Dune 104W"), 1);
    EXPECT_EQ(logs.CountPrefix("OnNewDongle: CHidDev object has init, ignore this dongle"), 2);
    // The Fir pair comes through its combo receiver.
    ST_DEV* elm = nullptr;
    std::vector<std::string> received;
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>()) {
        if (d->szName == "Elm 104R") elm = d;
        if (d->pHidDev) {
            EXPECT_EQ(d->pHidDev->m_hWnd, owner.hWnd);
            if (d->pHidDev->m_bWireless == LINK_RECEIVER)
                received.push_back(d->szName);
            else
                EXPECT_EQ(d->pHidDev->m_bWireless, LINK_WIRED) << d->szName;
        }
    }
    // Sorting makes the comparison independent of the order in which the definitions were loaded.
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<std::string>{"Elm 104R", "Fir 104C", "Fir M2C"}));
    ASSERT_NE(elm, nullptr);
    ASSERT_TRUE(elm->pHidDev);
    EXPECT_EQ(elm->pHidDev->m_nProtocol, HIDDEV_TAG_MOSS);
    EXPECT_EQ(elm->pHidDev->m_bOnline.load(), 1);
    EXPECT_EQ(last->pHidDev->m_bWireless, LINK_WIRED);
    EXPECT_EQ(gDevList.pCurDev->szName, "Gale M25");  // a current device stays current
    // Only the hand-over that gave a record its object is announced by a watcher. The two ignored
    // dongles and the Fir pair send nothing.
    ASSERT_EQ(win.got.size(), 1u);
    EXPECT_EQ(win.got[0].msg, (UINT)WM_NEW_WIRELESS);
    EXPECT_EQ(win.got[0].w, (WPARAM)elm);

    // A second run keeps the wired objects and Elm 104R's receiver object.
    std::shared_ptr<CHidDev> before = last->pHidDev, elmBefore = elm->pHidDev;
    // The count and the return value cover what this run has newly found. Devices that are still
    // connected keep their objects and are not counted again, so null and 0 do not mean that
    // nothing is connected.
    EXPECT_EQ(FindOurDevice(&n, &owner, 0), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(last->pHidDev, before);
    EXPECT_EQ(elm->pHidDev, elmBefore);
    EXPECT_EQ(logs.CountPrefix("FindOurDevice: Dune 104W is wire and still active, continue"), 1);
    EXPECT_EQ(logs.CountPrefix("IsOurWireless dev has init"), 1);
}

TEST_F(Discovery, UnplugOfADeviceInUse) {
    auto emu = PlugTarn(0x0002, 26, true);
    ST_DEV* d = AddRecord("Birch", 0x1209, 0x0002, FW_TARN_KB_SCREEN);
    d->bShowScreen = 1;
    ASSERT_EQ(FindOurDevice(nullptr, &owner, 0), d);
    const std::string path = d->pHidDev->GetPath();

    // Another thread still uses the object while the device goes.
    std::shared_ptr<CHidDev> inUse = d->pHidDev;
    EXPECT_EQ(clear_dev_by_path(path, &owner), 1);  // still answers: nothing changes
    EXPECT_EQ(d->pHidDev, inUse);
    host.Unplug(emu.get());
    hid::HidNotice n;
    n.arrival = false;
    // The suffix after the last & is replaced, so the notice names a different collection from the
    // one the object has open. clear_dev_by_path therefore has to match on the node, not on the
    // full path.
    n.path = path.substr(0, path.rfind('&')) + "&col01";  // the node's notice names its first collection
    const ST_HIDNOTICE notice = make_hid_notice(n);
    EXPECT_EQ(clear_dev_by_path(notice.szName, &owner), 1);
    EXPECT_EQ(d->pHidDev, nullptr);
    EXPECT_EQ(gDevList.pCurDev, nullptr);
    EXPECT_EQ(owner.removed, std::vector<ST_DEV*>{d});
    EXPECT_EQ(logs.CountPrefix("clear_dev_by_path: name=Birch, dev=0x"), 1);
    // The reader thread is joined; the object lives on for its last user.
    EXPECT_EQ(logs.CountPrefix("ServiceThread_Tarn Start..."), 1);
    EXPECT_EQ(inUse->pDEV, d);
    // Removal takes the object off its record but leaves it usable, handle included, for a thread
    // that still holds the shared pointer. Closing the handle during removal would pull it away
    // from that thread.
    EXPECT_NE(inUse->GetHandle(), 0);
    inUse.reset();
    // No record holds an object for this path any more, so a repeated notice reports 0 and changes
    // nothing.
    EXPECT_EQ(clear_dev_by_path(notice.szName, &owner), 0);
}

TEST_F(Discovery, AGoneWiredDeviceIsDroppedByTheNextRun) {
    auto emu = PlugTarn(0x0001, 24);
    ST_DEV* d = AddRecord("Alder", 0x1209, 0x0001, FW_TARN_KB);
    ASSERT_EQ(FindOurDevice(nullptr, &owner, 0), d);
    const std::string path = d->pHidDev->GetPath();
    // No removal notice is delivered here. The next run has to notice by itself that the object no
    // longer answers, drop it and report the removal to the owner.
    host.Unplug(emu.get());
    int32_t n = -1;
    EXPECT_EQ(FindOurDevice(&n, &owner, 0), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(d->pHidDev, nullptr);
    EXPECT_EQ(logs.CountPrefix("Device OUT: Alder, " + path), 1);
    EXPECT_EQ(owner.removed.size(), 1u);
}

TEST_F(Discovery, TheCableWinsOverTheReceiver) {
    FakeFamilies::Get().Install();
    // The record has both wired ids, 1209:0004, and receiver ids, 1209:0005, so either route can
    // reach the same keyboard and the two compete for one object pointer.
    ST_DEV* d = AddRecord("Dune", 0x1209, 0x0004, FW_TARN_KB, DEV_TYPE_KEYBOARD, 0x1209, 0x0005, kCodeA);
    // Reached through its receiver first.
    ASSERT_EQ(OnNewDongle(kCodeA, 0x1209, 0x0005, &owner, 0, 0, HIDDEV_TAG_MOSS), d);
    std::shared_ptr<CHidDev> wireless = d->pHidDev;
    EXPECT_EQ(wireless->m_bWireless, LINK_RECEIVER);
    // Then by cable.
    PlugTarn(0x0004, 24, false, kCodeA);
    EXPECT_EQ(FindOurDevice(nullptr, &owner, 0), d);
    EXPECT_EQ(logs.CountPrefix("Free wireless object: Dune"), 1);
    EXPECT_EQ(d->pHidDev->m_bWireless, LINK_WIRED);
    // The local shared pointer keeps the replaced object alive, which is what makes its stop
    // counter readable after the record has let go of it.
    EXPECT_EQ(static_cast<FakeReceiverObject*>(wireless.get())->stopped, 1);
    // A receiver device appearing later is ignored.
    EXPECT_EQ(OnNewDongle(kCodeA, 0x1209, 0x0005, &owner, 0, 0, HIDDEV_TAG_MOSS), nullptr);
    EXPECT_EQ(logs.CountPrefix("OnNewDongle: CHidDev object has init, ignore this dongle"), 1);
    EXPECT_EQ(d->pHidDev->m_bWireless, LINK_WIRED);
}

TEST_F(Discovery, OnNewDongleReplacesAnOlderReceiverObject) {
    FakeFamilies::Get().Install();
    ST_DEV* d = AddRecord("Gale", 0x1209, 0x0008, FW_TARN_MS, DEV_TYPE_MOUSE, 0x1209, 0x0009, kCodeA);
    ASSERT_EQ(OnNewDongle(kCodeA, 0x1209, 0x0009, &owner, 0, 0, HIDDEV_TAG_TARN_MS), d);
    // Holding the first object also stops its address from being reused, so the comparison of the
    // two pointers really shows a new object.
    std::shared_ptr<CHidDev> first = d->pHidDev;
    // Only a wired object blocks a hand-over. An object from an earlier hand-over is stopped and
    // replaced, since the same device may come back with a new handle.
    ASSERT_EQ(OnNewDongle(kCodeA, 0x1209, 0x0009, &owner, 0, 0, HIDDEV_TAG_TARN_MS), d);
    EXPECT_NE(d->pHidDev, first);
    EXPECT_EQ(static_cast<FakeReceiverObject*>(first.get())->stopped, 1);
    EXPECT_EQ(static_cast<FakeReceiverObject*>(d->pHidDev.get())->started, 1);
    EXPECT_EQ(d->pHidDev->m_hWnd, owner.hWnd);
    EXPECT_EQ(d->bBT, 0);
    EXPECT_EQ(OnNewDongle(kCodeB, 0x1209, 0x0009, &owner, 0, 0, HIDDEV_TAG_TARN_MS), nullptr);
    EXPECT_EQ(logs.CountPrefix("OnNewDongle: it's unsupported device"), 1);
    // The code and ids match the record, but no family has the tag 0x1234, so no object can be
    // made. This failure is logged apart from the unknown code above.
    EXPECT_EQ(OnNewDongle(kCodeA, 0x1209, 0x0009, &owner, 0, 0, 0x1234), nullptr);
    EXPECT_EQ(logs.CountPrefix("OnNewDongle: new error"), 1);
}

TEST_F(Discovery, SuwndKeepsUnconnectedModelsVisible) {
    FakeFamilies::Get().Install();
    gVar.Suwnd = 1;
    ST_DEV* wired = AddRecord("Alder", 0x1209, 0x0001, FW_TARN_KB);
    ST_DEV* recvOnly = AddRecord("Elm", 0, 0, FW_TARN_KB, DEV_TYPE_KEYBOARD, 0x1209, 0x0006);
    ST_DEV* comboKb = AddRecord("Fir 104C", 0, 0, FW_COMBO, DEV_TYPE_KEYBOARD, 0x1209, 0x0007);
    ST_DEV* comboMs = AddRecord("Fir M2C", 0, 0, FW_COMBO, DEV_TYPE_MOUSE, 0x1209, 0x0007);
    ST_DEV* dual = AddRecord("Dune", 0x1209, 0x0004, FW_TARN_KB, DEV_TYPE_KEYBOARD, 0x1209, 0x0005, kCodeA);
    // The dual-mode keyboard is reached through its receiver; its cable is not plugged.
    ASSERT_EQ(OnNewDongle(kCodeA, 0x1209, 0x0005, &owner, 0, 0, HIDDEV_TAG_MOSS), dual);
    std::shared_ptr<CHidDev> viaReceiver = dual->pHidDev;

    int32_t n = 0;
    FindOurDevice(&n, &owner, 0);
    Pump();
    ASSERT_TRUE(wired->pHidDev);
    EXPECT_EQ(wired->pHidDev->GetHandle(), 0);  // a visible model without a device
    EXPECT_EQ(wired->pHidDev->m_nProtocol, HIDDEV_TAG_TARN_KB);
    ASSERT_TRUE(recvOnly->pHidDev);
    EXPECT_EQ(recvOnly->pHidDev->m_nProtocol, HIDDEV_TAG_MOSS);
    EXPECT_EQ(dual->pHidDev, viaReceiver);  // found nothing new: keeps its object
    EXPECT_EQ(static_cast<FakeReceiverObject*>(viaReceiver.get())->stopped, 0);
    ASSERT_TRUE(comboKb->pHidDev);  // protocol 28 without wired ids: a combo object
    ASSERT_TRUE(comboMs->pHidDev);
    EXPECT_EQ(comboMs->pHidDev->m_nProtocol, HIDDEV_TAG_COMBO);
    // Nothing is plugged in, yet the count is five, one for each record. With Suwnd set the number
    // tells how many models are shown, not how many devices are connected.
    EXPECT_EQ(n, 5);
    ASSERT_EQ(win.got.size(), 1u);  // the combo mouse model is announced
    EXPECT_EQ(win.got[0].msg, WM_NEW_WIRELESS);
    EXPECT_EQ(win.got[0].w, (WPARAM)comboMs);

    // Without Suwnd nothing of that happens.
    destroy_device_registry();
    gVar.Suwnd = 0;
    win.got.clear();
    ST_DEV* w2 = AddRecord("Alder", 0x1209, 0x0001, FW_TARN_KB);
    ST_DEV* r2 = AddRecord("Elm", 0, 0, FW_TARN_KB, DEV_TYPE_KEYBOARD, 0x1209, 0x0006);
    EXPECT_EQ(FindOurDevice(&n, &owner, 0), nullptr);
    Pump();
    EXPECT_EQ(n, 0);
    EXPECT_EQ(w2->pHidDev, nullptr);
    EXPECT_EQ(r2->pHidDev, nullptr);
    EXPECT_TRUE(win.got.empty());
}

TEST_F(Discovery, SuwndStartsTheReceiverObjectOfAReceiverOnlyModel) {
    FakeFamilies::Get().Install();
    gVar.Suwnd = 1;
    ST_DEV* elm = AddRecord("Elm", 0, 0, FW_TARN_KB, DEV_TYPE_KEYBOARD, 0x1209, 0x0006);
    // The flag is set by hand so that the check below proves that the run clears it.
    elm->bBT = 1;
    int32_t n = 0;
    EXPECT_EQ(FindOurDevice(&n, &owner, 0), elm);
    EXPECT_EQ(n, 1);
    ASSERT_TRUE(elm->pHidDev);
    auto* first = static_cast<FakeReceiverObject*>(elm->pHidDev.get());
    EXPECT_EQ(first->m_nProtocol, HIDDEV_TAG_MOSS);
    EXPECT_EQ(first->pDEV, elm);
    EXPECT_EQ(first->m_hWnd, owner.hWnd);
    EXPECT_EQ(first->started, 1);
    EXPECT_EQ(elm->bBT, 0);
    EXPECT_EQ(gDevList.pCurDev, elm);
    // The walk logs this line for a model without wired ids too, which is why both ids read 0000.
    EXPECT_EQ(logs.CountPrefix("Find wired: vid=0000, pid=0000, name=Elm"), 1);

    // The next run gives the model a new started object and stops the old one.
    std::shared_ptr<CHidDev> keep = elm->pHidDev;
    // The object of a receiver-only model is not carried over between runs, unlike that of a
    // connected wired device. The raw pointer first stays valid afterwards only because keep still
    // owns the object.
    EXPECT_EQ(FindOurDevice(&n, &owner, 0), elm);
    ASSERT_NE(elm->pHidDev, keep);
    EXPECT_EQ(first->stopped, 1);
    EXPECT_EQ(static_cast<FakeReceiverObject*>(elm->pHidDev.get())->started, 1);
    EXPECT_EQ(logs.CountPrefix("Find wired: vid=0000, pid=0000, name=Elm"), 2);
}

TEST_F(Discovery, MossWatcherWaitsForItsDeviceAndHandsItOver) {
    FakeFamilies::Get().Install();
    ST_DEV* d = AddRecord("Elm", 0, 0, FW_TARN_KB, DEV_TYPE_KEYBOARD, 0x1209, 0x0006, kCodeA);
    const std::string node = Plug(0x1209, 0x0006, MossReceiver());
    ReceiverScript s;
    // The device starts offline, so the watcher cannot hand it over at once and has to read
    // reports until one says it is online.
    s.online = 0;
    std::memcpy(s.code, kCodeA, 6);
    // A foreign report, a DPI notice of value 1 (kind 3: not the online state), then online.
    s.reports = {{0x13, 0x01, 0, 0, 0, 0, 0}, {0x13, 0x0A, 0, 0, 0, 3, 1}, {0x13, 0x0A, 0, 0, 0, 2, 1}};
    // The script has to be in place before FindOurDevice, because the watcher thread starts there
    // and reads the online state and the code straight away.
    FakeFamilies::Get().Script(node + "&col01", s);

    FindOurDevice(nullptr, &owner, 0);
    JoinWatchers();
    Pump();
    ASSERT_TRUE(d->pHidDev);
    EXPECT_EQ(d->pHidDev->m_bWireless, LINK_RECEIVER);
    EXPECT_EQ(d->pHidDev->GetPath(), node + "&col01");
    EXPECT_EQ(d->pHidDev->m_bOnline.load(), 1);
    EXPECT_NE(d->pHidDev->GetHandle(), 0);
    EXPECT_EQ(gDevList.pCurDev, d);
    // All three reports are read. The second ends in 1 as well, but the byte before it is 3 and
    // not 2, so taking the last byte alone as the online state would stop one report early and log
    // only two lines.
    EXPECT_EQ(logs.CountPrefix("Watcher_Thread_Moss recv: "), 3);
    EXPECT_EQ(logs.CountPrefix("Watcher_Thread_Moss: device connected"), 1);
    EXPECT_EQ(find_watcher_by_path(node + "&col01"), -1);
    ASSERT_EQ(win.got.size(), 1u);
    EXPECT_EQ(win.got[0].w, (WPARAM)d);

    // The receiver is served now: the next run starts no watcher.
    FindOurDevice(nullptr, &owner, 0);
    EXPECT_EQ(logs.CountPrefix("IsOurWireless dev has init"), 1);
}

TEST_F(Discovery, WatchersEndWhenTheReceiverGoesOrTheCodeFails) {
    FakeFamilies::Get().Install();
    AddRecord("Elm", 0, 0, FW_TARN_KB, DEV_TYPE_KEYBOARD, 0x1209, 0x0006, kCodeA);
    ST_DEV* ms = AddRecord("Gale", 0x1209, 0x0008, FW_TARN_MS, DEV_TYPE_MOUSE, 0x1209, 0x0009, kCodeA);
    const std::string moss = Plug(0x1209, 0x0006, MossReceiver());
    const std::string mouse = Plug(0x1209, 0x0009, MouseReceiver());
    ReceiverScript offline;  // offline, and its reads fail at once: pulled out
    offline.online = 0;
    FakeFamilies::Get().Script(moss + "&col01", offline);
    ReceiverScript noCode;
    noCode.online = 1;
    noCode.codeFails = true;
    FakeFamilies::Get().Script(mouse + "&col01", noCode);

    FindOurDevice(nullptr, &owner, 0);
    JoinWatchers();
    EXPECT_EQ(logs.CountPrefix("Watcher_Thread_Moss: failed"), 1);
    EXPECT_EQ(logs.CountPrefix("Watcher_Thread_Mouse: GetPSD Err"), 1);
    EXPECT_EQ(ms->pHidDev, nullptr);
    // Both ways of failing have to clear the slot. A slot left behind would make the next run
    // treat the receiver as already watched and start no new watcher.
    for (const ST_WATCHER& w : watcher_table_snapshot()) EXPECT_EQ(w.hDev, 0);

    // The mouse receiver answers next time: a later run starts a new watcher that hands it over.
    ReceiverScript ok;
    ok.online = 1;
    std::memcpy(ok.code, kCodeA, 6);
    FakeFamilies::Get().Script(mouse + "&col01", ok);
    FindOurDevice(nullptr, &owner, 0);
    JoinWatchers();
    ASSERT_TRUE(ms->pHidDev);
    EXPECT_EQ(ms->pHidDev->m_nProtocol, HIDDEV_TAG_TARN_MS);
    EXPECT_EQ(ms->pHidDev->GetPath(), mouse + "&col01");
    EXPECT_EQ(logs.CountPrefix("Watcher_Thread_Mouse: send WM_NEW_WIRELESS"), 1);
}

TEST_F(Discovery, AKnownComboReceiverDoesNotEndTheReceiverScan) {
    FakeFamilies::Get().Install();
    ST_DEV* kb = AddRecord("Fir 104C", 0, 0, FW_COMBO, DEV_TYPE_KEYBOARD, 0x1209, 0x0007, kCodeA);
    BYTE msCode[6];
    std::memcpy(msCode, kCodeA, 6);
    // The mouse behind a combo receiver has the keyboard's code with the top bit of the last byte
    // flipped: 41,41,41,0,0,01 becomes 41,41,41,0,0,81. One scripted code thus gives each member
    // its own record.
    msCode[5] ^= 0x80;
    ST_DEV* ms = AddRecord("Fir M2C", 0, 0, FW_COMBO, DEV_TYPE_MOUSE, 0x1209, 0x0007, msCode);
    ST_DEV* elm = AddRecord("Elm", 0, 0, FW_TARN_KB, DEV_TYPE_KEYBOARD, 0x1209, 0x0006, kCodeB);
    const std::string combo = Plug(0x1209, 0x0007, ComboReceiver());
    ReceiverScript both;
    both.online = 3;  // keyboard and mouse online
    std::memcpy(both.code, kCodeA, 6);
    FakeFamilies::Get().Script(combo + "&col01", both);

    // A combo receiver has no watcher to wait for: both members have their objects by the time
    // FindOurDevice returns, so nothing is joined before the checks.
    FindOurDevice(nullptr, &owner, 0);
    ASSERT_EQ(FakeFamilies::Get().comboServices.size(), 1u);
    ST_COMBO* c = FakeFamilies::Get().comboServices[0];
    EXPECT_EQ(c->szPath, combo + "&col01");
    EXPECT_EQ(c->pKB, kb);
    EXPECT_EQ(c->pMS, ms);
    ASSERT_TRUE(kb->pHidDev && ms->pHidDev);
    EXPECT_EQ(kb->pHidDev->m_bWireless, LINK_RECEIVER);
    EXPECT_NE(kb->pHidDev->GetHandle(), ms->pHidDev->GetHandle());  // each member its own handle
    EXPECT_EQ(owner.syncTimers, 2);
    EXPECT_EQ(logs.CountPrefix("Combo: bOnline[2]=1, 1"), 1);

    // A Moss receiver after the known combo receiver is still looked at.
    const std::string moss = Plug(0x1209, 0x0006, MossReceiver());
    ReceiverScript s;
    std::memcpy(s.code, kCodeB, 6);
    FakeFamilies::Get().Script(moss + "&col01", s);
    FindOurDevice(nullptr, &owner, 0);
    JoinWatchers();
    // The second run recognises the combo receiver and starts no second service for it, but goes
    // on to the receiver behind it, which the Elm record then gets its object from.
    EXPECT_EQ(FakeFamilies::Get().comboServices.size(), 1u);
    ASSERT_TRUE(elm->pHidDev);
    EXPECT_EQ(elm->pHidDev->m_nProtocol, HIDDEV_TAG_MOSS);

    // Pulled out: the record goes with the members' objects.
    std::shared_ptr<CHidDev> kbObj = kb->pHidDev;
    EXPECT_EQ(OnComboPlugOut(&owner, c), 1);
    EXPECT_EQ(kb->pHidDev, nullptr);
    EXPECT_EQ(ms->pHidDev, nullptr);
    EXPECT_EQ(find_combo_by_path((combo + "&col01").c_str()), nullptr);
    EXPECT_EQ(static_cast<FakeReceiverObject*>(kbObj.get())->stopped, 1);
    ST_COMBO stranger;
    // The return value is 1 here too, although no record has this path. Only the log line tells an
    // unknown receiver from one that was removed.
    EXPECT_EQ(OnComboPlugOut(&owner, &stranger), 1);
    EXPECT_EQ(logs.CountPrefix("OnComboPlugOut: path match failed"), 1);
}

TEST_F(Discovery, OnNewComboKeepsAWiredObjectAndReplacesAnOldOne) {
    FakeFamilies::Get().Install();
    ST_DEV* ms = AddRecord("Mouse", 0x1209, 0x0008, FW_TARN_MS, DEV_TYPE_MOUSE, 0x1209, 0x0007, kCodeA);
    const std::string combo = Plug(0x1209, 0x0007, ComboReceiver());
    ReceiverScript s;
    std::memcpy(s.code, kCodeA, 6);
    // The code is flipped in advance, to 0x81 in the last byte, so that the flip for the mouse
    // gives 0x01 again and matches the record's kCodeA. Asked for as a keyboard, the same receiver
    // gives a code that no record has.
    s.code[5] ^= 0x80;  // the mouse code as the receiver reports it (see the script)
    FakeFamilies::Get().Script(combo + "&col01", s);
    ST_COMBO* c = add_combo_record();
    c->szPath = combo + "&col01";

    // A wired object of the record is kept; the member stays without an object.
    auto wired = std::make_shared<FakeReceiverObject>(HIDDEV_TAG_TARN_MS);
    wired->m_bWireless = LINK_WIRED;
    ms->pHidDev = wired;
    // The last argument picks the member: 0 is the mouse and 1 the keyboard. The result is 0
    // whether the member was set up, kept or refused, so the checks look at the record's member
    // pointer and the log instead.
    EXPECT_EQ(OnNewCombo(&owner, c, 0), 0);
    EXPECT_EQ(ms->pHidDev, wired);
    EXPECT_EQ(c->pMS, nullptr);

    // An old receiver object is deleted before it is replaced; a protocol other than 28 is told.
    auto old = std::make_shared<FakeReceiverObject>(HIDDEV_TAG_TARN_MS);
    old->m_bWireless = LINK_RECEIVER;
    ms->pHidDev = old;
    EXPECT_EQ(OnNewCombo(&owner, c, 0), 0);
    ASSERT_NE(ms->pHidDev, old);
    EXPECT_EQ(old->stopped, 1);
    EXPECT_EQ(c->pMS, ms);
    // The message is only a warning: the record has the mouse protocol instead of 28, and the
    // member has been set up all the same.
    EXPECT_TRUE(boxes().Saw("配置文件里定义的协议编号不是薄膜多合一接收器的协议"));
    // A member already known is not set up again; a keyboard code of no keyboard record is refused.
    std::shared_ptr<CHidDev> now = ms->pHidDev;
    EXPECT_EQ(OnNewCombo(&owner, c, 0), 0);
    EXPECT_EQ(ms->pHidDev, now);
    EXPECT_EQ(OnNewCombo(&owner, c, 1), 0);
    EXPECT_EQ(c->pKB, nullptr);
    EXPECT_EQ(logs.CountPrefix("OnNewCombo: can't find dev"), 1);
}

TEST_F(Discovery, HotPlugNoticesReachTheOwnerWindow) {
    CHidNotices notices;
    ASSERT_TRUE(notices.Start(owner.hWnd));
    auto emu = PlugTarn(0x0001, 24);
    host.Unplug(emu.get());
    ASSERT_TRUE(WaitMessages(2));
    // Stop comes before any notice is taken, so the messages are already in the window's list
    // while the notices they refer to are gone. The window has to cope with a Take that fails.
    notices.Stop();
    EXPECT_EQ(win.got[0].msg, (UINT)WM_DEVICECHANGE);
    EXPECT_EQ(win.got[0].w, DBT_DEVICEARRIVAL);
    EXPECT_EQ(win.got[1].w, DBT_DEVICEREMOVECOMPLETE);
    // Stop dropped the notices nobody took.
    EXPECT_FALSE(notices.Take(win.got[0].l, nullptr));

    CHidNotices live;
    ASSERT_TRUE(live.Start(owner.hWnd));
    win.got.clear();
    auto again = PlugTarn(0x0001, 24);
    ASSERT_TRUE(WaitMessages(1));
    ST_HIDNOTICE n;
    // The message carries only a key in its last parameter; the notice itself is fetched with it,
    // once. A second Take with the same key fails.
    ASSERT_TRUE(live.Take(win.got[0].l, &n));
    EXPECT_FALSE(live.Take(win.got[0].l, nullptr));  // handed out once
    EXPECT_EQ(n.nEvent, DBT_DEVICEARRIVAL);
    EXPECT_EQ(n.nVID, 0x1209);
    EXPECT_EQ(n.nPID, 0x0001);
    EXPECT_EQ(n.szVID, "1209");
    EXPECT_EQ(n.szPID, "0001");
    EXPECT_EQ(n.szPath, host.NodeOf(again.get()) + "&col01");
    // The name is the path behind a Windows-style prefix that holds the ids. clear_dev_by_path
    // takes this form as well as the bare path used in the unplug test.
    EXPECT_EQ(n.szName, "\\\\?\\HID#VID_1209&PID_0001#" + n.szPath);

    // The notice of an unplugged keyboard reaches clear_dev_by_path through its name.
    ST_DEV* d = AddRecord("Alder", 0x1209, 0x0001, FW_TARN_KB);
    // The device must be found while it is still plugged in, since the removal below can only
    // clear a record that already has an object.
    ASSERT_EQ(FindOurDevice(nullptr, &owner, 0), d);
    win.got.clear();
    host.Unplug(again.get());
    ASSERT_TRUE(WaitMessages(1));
    ASSERT_TRUE(live.Take(win.got[0].l, &n));
    EXPECT_EQ(n.nEvent, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(n.nPID, 0x0001);
    EXPECT_EQ(clear_dev_by_path(n.szName, &owner), 1);
    EXPECT_EQ(d->pHidDev, nullptr);
    live.Stop();
}

TEST_F(Discovery, WatchersLeaveFreeSlotsAndStopAtExit) {
    FakeFamilies::Get().Install();
    // Eleven receivers whose devices stay switched off: ten watchers wait, the eleventh receiver
    // waits for a later run.
    std::vector<std::string> paths;
    for (int i = 0; i < 11; ++i) {
        AddRecord("Elm" + std::to_string(i), 0, 0, FW_TARN_KB, DEV_TYPE_KEYBOARD, 0x1209, (WORD)(0x0300 + i));
        paths.push_back(Plug(0x1209, (WORD)(0x0300 + i), MossReceiver()) + "&col01");
        ReceiverScript s;
        s.online = 0;
        // Blocking reads keep the watchers waiting and their slots taken. A read that fails at
        // once would end the watcher, as for the pulled receiver above, and the table would never
        // fill up.
        s.readsBlock = true;
        FakeFamilies::Get().Script(paths.back(), s);
    }
    FindOurDevice(nullptr, &owner, 0);
    EXPECT_EQ(logs.CountPrefix("IsOurWireless: no free watcher slot, " + paths[10]), 1);
    int busy = 0;
    // The watchers are still running, so the slots are counted on a snapshot; a nonzero handle
    // marks a slot in use.
    for (const ST_WATCHER& w : watcher_table_snapshot()) busy += w.hDev != 0;
    EXPECT_EQ(busy, WATCHER_TABLE_SIZE);
    EXPECT_EQ(find_watcher_by_path(paths[10]), -1);
    // The second run finds ten receivers already watched and starts nothing for them. The eleventh
    // still has no slot and is in no watcher's hands.
    FindOurDevice(nullptr, &owner, 0);
    EXPECT_EQ(logs.CountPrefix("IsOurWireless dev has monitor"), 10);

    // The exit ends the waiting watchers and joins them; their receivers' handles are closed.
    StopWatcherThreads();
    EXPECT_EQ(JoinFinishedWatchers(), 0);
    // A watcher ended by the exit leaves by the same path as one whose receiver was pulled out,
    // hence ten of these lines. That path also clears the slot, which the last loop checks.
    EXPECT_EQ(logs.CountPrefix("Watcher_Thread_Moss: failed"), 10);
    for (const ST_WATCHER& w : watcher_table_snapshot()) EXPECT_EQ(w.hDev, 0);
}
