#include <gtest/gtest.h>

#include "platform/hid/report_descriptor.h"
#include "sim/tarn_kb/tarn_kb_emulator.h"
#include "tests/platform/hid/test_descriptors.h"

using hid::ParsedDescriptor;
using hid::ReportKind;

namespace {

ParsedDescriptor Parse(const std::vector<BYTE>& d) {
    ParsedDescriptor p;
    EXPECT_TRUE(hid::ParseReportDescriptor(d.data(), d.size(), &p));
    return p;
}

}  // namespace

TEST(ReportDescriptor, BootKeyboardAndMouseWithoutReportIds) {
    ParsedDescriptor kb = Parse(testdesc::kBootKeyboard);
    ASSERT_EQ(kb.collections.size(), 1u);
    EXPECT_FALSE(kb.numbered);
    EXPECT_EQ(kb.collections[0].usagePage, 1);
    EXPECT_EQ(kb.collections[0].usage, 6);
    // Lengths as the platform reports them: the report-id byte is counted even when unused.
    EXPECT_EQ(kb.collections[0].inputLen, 9u);
    EXPECT_EQ(kb.collections[0].outputLen, 2u);
    EXPECT_EQ(kb.collections[0].featureLen, 0u);
    EXPECT_EQ(kb.collections[0].firstReportId, 0);
    EXPECT_EQ(kb.CollectionOf(ReportKind::Input, 0), 0);

    ParsedDescriptor ms = Parse(testdesc::kWheelMouse);
    ASSERT_EQ(ms.collections.size(), 1u);  // the nested physical collection is not top-level
    EXPECT_EQ(ms.collections[0].usagePage, 1);
    EXPECT_EQ(ms.collections[0].usage, 2);
    EXPECT_EQ(ms.collections[0].inputLen, 5u);
    EXPECT_EQ(ms.collections[0].outputLen, 0u);
}

TEST(ReportDescriptor, VendorCollectionsOwnTheirReportIds) {
    ParsedDescriptor p = Parse(testdesc::kMultiVendor);
    ASSERT_EQ(p.collections.size(), 3u);
    EXPECT_TRUE(p.numbered);
    EXPECT_EQ(p.collections[0].usagePage, 1);
    EXPECT_EQ(p.collections[0].usage, 0x80);
    EXPECT_EQ(p.collections[0].inputLen, 2u);
    EXPECT_EQ(p.collections[1].usagePage, 0x0C);
    EXPECT_EQ(p.collections[1].inputLen, 3u);
    EXPECT_EQ(p.collections[2].usagePage, 0xFF00);
    EXPECT_EQ(p.collections[2].usage, 1);
    EXPECT_EQ(p.collections[2].featureLen, 7u);
    EXPECT_EQ(p.collections[2].inputLen, 7u);
    EXPECT_EQ(p.collections[2].outputLen, 7u);
    EXPECT_EQ(p.collections[2].firstReportId, 5);
    EXPECT_EQ(p.CollectionOf(ReportKind::Input, 2), 0);
    EXPECT_EQ(p.CollectionOf(ReportKind::Input, 3), 1);
    EXPECT_EQ(p.CollectionOf(ReportKind::Input, 5), 2);
    EXPECT_EQ(p.CollectionOf(ReportKind::Feature, 5), 2);
    EXPECT_EQ(p.CollectionOf(ReportKind::Input, 9), -1);
}

TEST(ReportDescriptor, TarnKeyboardInterfacesMatchWhatDiscoveryLooksFor) {
    struct Case {
        int protocol;
        bool screen;
        WORD page, usage;
        UINT input;
        BYTE id;
    };
    const Case cases[] = {
        {24, false, 0xFF00, 1, 0, 6},
        {24, true, 0xFF00, 1, 8, 6},
        {26, false, 0xFF02, 1, 0, 9},
        {26, true, 0xFF02, 2, 8, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "protocol " << c.protocol << " screen " << c.screen);
        ParsedDescriptor p = Parse(sim::TarnKbEmulator::VendorDescriptor(c.protocol, c.screen));
        ASSERT_EQ(p.collections.size(), 2u);
        EXPECT_EQ(p.collections[0].usagePage, 0x0C);  // the media collection
        EXPECT_EQ(p.collections[0].usage, 1);
        EXPECT_EQ(p.collections[0].inputLen, 3u);
        EXPECT_EQ(p.collections[1].usagePage, c.page);
        EXPECT_EQ(p.collections[1].usage, c.usage);
        EXPECT_EQ(p.collections[1].featureLen, 520u);
        EXPECT_EQ(p.collections[1].inputLen, c.input);
        EXPECT_EQ(p.collections[1].firstReportId, c.id);
    }
}

TEST(ReportDescriptor, MalformedDescriptorsAreRefused) {
    const std::vector<std::vector<BYTE>> bad = {
        {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01},  // collection never ended
        {0xC0},                                // end without a collection
        {0x05},                                // item cut short
        {0x06, 0x00},                          // two-byte item cut short
        {0x85, 0x00},                          // report id 0
        {0xFE, 0x05, 0x10, 0x01},              // long item cut short
    };
    for (const auto& d : bad) {
        ParsedDescriptor p;
        EXPECT_FALSE(hid::ParseReportDescriptor(d.data(), d.size(), &p)) << d.size();
    }
    ParsedDescriptor empty;
    EXPECT_TRUE(hid::ParseReportDescriptor(nullptr, 0, &empty));
    EXPECT_TRUE(empty.collections.empty());
}

TEST(ReportDescriptor, PushPopAndPaddingCount) {
    // Report size and count pushed and popped; a constant padding field adds to the length but
    // gives no capability, so the first report id comes from the data field.
    const std::vector<BYTE> d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x02, 0xA4,
                                 0x85, 0x04, 0x95, 0x10, 0xB1, 0x03, 0x85, 0x07, 0x95, 0x04, 0x09, 0x02,
                                 0xB1, 0x02, 0xB4, 0x85, 0x08, 0x09, 0x03, 0x81, 0x02, 0xC0};
    ParsedDescriptor p = Parse(d);
    ASSERT_EQ(p.collections.size(), 1u);
    EXPECT_EQ(p.collections[0].featureLen, 17u);  // report 4: 16 bytes + id
    EXPECT_EQ(p.collections[0].inputLen, 3u);     // after the pop: 2 bytes + id
    EXPECT_EQ(p.collections[0].firstReportId, 7);
}

TEST(ReportDescriptor, AUsagePageJoinsTheUsagesBeforeItAtTheMainItem) {
    struct Case {
        const char* what;
        std::vector<BYTE> items;  // before a Collection (Application) and its End Collection
        WORD page, usage;
    };
    const Case cases[] = {
        {"page before usage", {0x05, 0x01, 0x09, 0x02}, 1, 2},
        {"page after usage", {0x09, 0x02, 0x05, 0x01}, 1, 2},
        {"page after usage replaces the earlier page", {0x05, 0x0C, 0x09, 0x02, 0x05, 0x01}, 1, 2},
        {"page after a usage minimum", {0x05, 0x01, 0x19, 0x02, 0x29, 0x03, 0x05, 0x0C}, 0x0C, 2},
        {"32-bit usage keeps its own page", {0x0B, 0x02, 0x00, 0x0C, 0x00, 0x05, 0x01}, 0x0C, 2},
        {"32-bit usage with no page at all", {0x0B, 0x01, 0x00, 0x00, 0xFF}, 0xFF00, 1},
        // Each usage of a list that changes pages between its usages keeps its own page.
        {"pages between usages", {0x05, 0x0C, 0x09, 0x01, 0x05, 0x01, 0x09, 0x02}, 0x0C, 1},
        {"page popped before the main item", {0x09, 0x06, 0xA4, 0x05, 0x01, 0xB4}, 0, 6},
        {"page of the previous local set only", {0x05, 0x07}, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> d = c.items;
        d.insert(d.end(), {0xA1, 0x01, 0xC0});
        ParsedDescriptor p = Parse(d);
        ASSERT_EQ(p.collections.size(), 1u);
        EXPECT_EQ(p.collections[0].usagePage, c.page);
        EXPECT_EQ(p.collections[0].usage, c.usage);
    }
    // The page joined at a main item is not carried into the next local set.
    ParsedDescriptor two = Parse({0x09, 0x02, 0x05, 0x01, 0xA1, 0x01, 0xC0, 0x09, 0x01, 0x05, 0x0C, 0xA1, 0x01, 0xC0});
    ASSERT_EQ(two.collections.size(), 2u);
    EXPECT_EQ(two.collections[0].usagePage, 1);
    EXPECT_EQ(two.collections[1].usagePage, 0x0C);
    EXPECT_EQ(two.collections[1].usage, 1);
}

TEST(ReportDescriptor, AFieldWithoutAnIdIsRefusedOnceTheDescriptorDeclaresIds) {
    const std::vector<std::vector<BYTE>> bad = {
        // an input field before the first Report ID of its collection
        {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0x85, 0x05, 0xB1, 0x02, 0xC0},
        // the id declared only in a later collection
        {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81,
         0x02, 0xC0, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x05, 0x81, 0x02, 0xC0},
        // a Pop back to the globals before any Report ID
        {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95,
         0x01, 0xA4, 0x85, 0x05, 0x81, 0x02, 0xB4, 0x91, 0x02, 0xC0},
    };
    for (const auto& d : bad) {
        ParsedDescriptor p;
        EXPECT_FALSE(hid::ParseReportDescriptor(d.data(), d.size(), &p)) << d.size();
    }
    // A field outside any collection is ignored, so it does not count as a report without an id.
    ParsedDescriptor p = Parse(
        {0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0x85, 0x05, 0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x81, 0x02, 0xC0});
    ASSERT_EQ(p.collections.size(), 1u);
    EXPECT_EQ(p.collections[0].reportIds, std::vector<BYTE>{5});
    EXPECT_EQ(p.CollectionOf(ReportKind::Input, 5), 0);
    EXPECT_EQ(p.owners.size(), 1u);
}

TEST(ReportDescriptor, AReportIdMetAgainInALaterCollectionStaysWithTheFirst) {
    // Collection 1: input report 5 of 1 byte. Collection 2: 2 more bytes of input report 5, and
    // input report 6 of 1 byte, and feature report 5 of 1 byte (another kind: its own report).
    const std::vector<BYTE> d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x85,
                                 0x05, 0x81, 0x02, 0xC0, 0x09, 0x02, 0xA1, 0x01, 0x95, 0x02, 0x81, 0x02,
                                 0x85, 0x06, 0x95, 0x01, 0x81, 0x02, 0x85, 0x05, 0xB1, 0x02, 0xC0};
    ParsedDescriptor p = Parse(d);
    ASSERT_EQ(p.collections.size(), 2u);
    EXPECT_EQ(p.CollectionOf(ReportKind::Input, 5), 0);
    EXPECT_EQ(p.CollectionOf(ReportKind::Input, 6), 1);
    EXPECT_EQ(p.CollectionOf(ReportKind::Feature, 5), 1);
    EXPECT_EQ(p.collections[0].inputLen, 4u);  // the whole of report 5: 3 bytes + id
    EXPECT_EQ(p.collections[1].inputLen, 2u);  // report 6 only
    EXPECT_EQ(p.collections[1].featureLen, 2u);
    EXPECT_EQ(p.collections[0].reportIds, std::vector<BYTE>{5});
    EXPECT_EQ(p.collections[1].reportIds, (std::vector<BYTE>{6, 5}));
    EXPECT_EQ(p.collections[1].firstReportId, 5);  // the feature report comes first
}
