/*
 * Checks the sharing of macros: parsing the share list, reading its record count, downloading a
 * record as hexadecimal text and submitting one. Macro records are built in raw byte buffers, so
 * that single fields can be spoiled and the exact check that catches them is known from the
 * message box text and the log. The calls run against a WebServer object created anew for each
 * ShareTest case, with the user name kept in the global gRegister. Submitted macros are listed and
 * in one case downloaded again, which ties the sending and the reading side together.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/stores.h"
#include "online/http_text.h"
#include "online/share.h"
#include "platform/base/text.h"
#include "tests/online/web/web_server.h"
#include "tests/support/log_capture.h"

using testing_support::LogCapture;
using testing_support::TempDir;
using testing_support::WebServer;

namespace {

std::string text(const char16_t* w) { return wide_to_ansi(std::u16string_view(w)); }

// A macro record of n events in a buffer of its size.
std::vector<BYTE> MakeMacro(const char16_t* name, DWORD n) {
    std::vector<BYTE> buf(MACRO_HEAD_SIZE + 12 * (size_t)n, 0);
    auto* m = reinterpret_cast<ST_MACRO*>(buf.data());
    m->dwMagic = MACRO_MAGIC;
    m->dwID = 77;
    std::memcpy(m->szName, name, std::char_traits<char16_t>::length(name) * 2);
    m->nItemNum = n;
    for (DWORD i = 0; i < n; ++i) {
        // The codes run from 0x41 to 0x5A and start over after 26 events, so neighbouring events
        // differ and a shifted record would not compare equal.
        m->item[i].wCode = (WORD)(0x41 + i % 26);
        buf[92 + 12 * i + 8] = 10;
    }
    return buf;
}

std::string Hex(const std::vector<BYTE>& b) {
    std::string out(2 * b.size() + 1, '\0');
    data_to_text((int32_t)b.size(), out.data(), (int32_t)out.size(), b.data());
    out.resize(2 * b.size());
    return out;
}

TEST(ShareList, RecordsAndKeys) {
    std::u16string list;
    // Thirteen records for eleven rows: M0 to M10 are kept and the last two are dropped.
    for (int i = 0; i < 13; ++i) list += u"name=M" + ansi_to_wide(std::to_string(i)) + u";uuid=u||||";
    ShareRows rows;
    EXPECT_EQ(parse_share_list(list.c_str(), rows), 11);
    EXPECT_EQ(text(rows[10].name), "M10");
    // The last record needs no separator after it and is counted although its only key is unknown.
    // Its row held M1 from the first parse, so the empty name checked at the end shows that reused
    // rows are cleared.
    EXPECT_EQ(parse_share_list(
                  u"UserName=bob;Name=A;TEXT=t;softwareX=s;md5=m;uuid=U;time=T;downloads=12345678||||other=1", rows),
              2);
    EXPECT_EQ(text(rows[0].username), "bob");
    EXPECT_EQ(text(rows[0].name), "A");
    EXPECT_EQ(text(rows[0].text), "t");
    EXPECT_EQ(text(rows[0].software), "s");
    EXPECT_EQ(text(rows[0].md5), "m");
    EXPECT_EQ(text(rows[0].uuid), "U");
    EXPECT_EQ(text(rows[0].time), "T");
    EXPECT_EQ(text(rows[0].download), "1234");  // cut to the field
    EXPECT_EQ(rows[1].name[0], 0);
}

class ShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&gRegister, 0, sizeof gRegister);
        std::strcpy(gRegister.szUser, "ann");
        ASSERT_TRUE(server_.ok());
    }
    void TearDown() override { std::memset(&gRegister, 0, sizeof gRegister); }
    WebServer server_;
};

TEST_F(ShareTest, ListTotals) {
    ShareRows rows;
    // Starting at -1 makes a value that the query never wrote stand out, since no valid count or
    // total is negative.
    int count = -1;
    long long total = -1;
    ASSERT_TRUE(query_share_list(0, 11, rows, &count, &total));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(text(rows[0].name), "Combo A");
    EXPECT_EQ(text(rows[0].username), "bob");
    EXPECT_EQ(text(rows[1].uuid), "6F1C2A3B-0002-4000-8000-00000000AA02");
    // Start skips records: of the two stored, the first is passed over, so one row comes back and
    // "Combo B" moves to row 0.
    ASSERT_TRUE(query_share_list(1, 11, rows, &count, &total));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(text(rows[0].name), "Combo B");
    const std::string line = "GET http://" + server_.Address() + "/querysharemacro.php?start=1&range=11 HTTP/1.1\r\n";
    EXPECT_EQ(server_.Requests().back().substr(0, line.size()), line);

    // The text before the first "||||" is the total and must be a number as a whole: "12a" and an
    // empty text are refused, not read as 12 or 0. A plain 0 is a valid answer for an empty list,
    // and 70000 shows that the total is not held in 16 bits.
    struct Case {
        const char* say;
        bool ok;
        long long total;
        const char* log;
    } cases[] = {
        {"say:0||||", true, 0, nullptr},
        {"say:70000||||name=x||||", true, 70000, nullptr},
        {"say:nothing", false, 0, "can't find record count"},
        {"say:12a||||name=x||||", false, 0, "convert record count err"},
        {"say:||||name=x||||", false, 0, "convert record count err"},
        {"404", false, 0, nullptr},
    };
    for (const Case& c : cases) {
        server_.Fault("querysharemacro.php", c.say);
        LogCapture logs;
        EXPECT_EQ(query_share_list(0, 11, rows, &count, &total), c.ok) << c.say;
        // The total is compared only on success; for a failed query nothing is claimed about the
        // outputs.
        if (c.ok) {
            EXPECT_EQ(total, c.total) << c.say;
        }
        if (c.log) {
            EXPECT_EQ(logs.Count(c.log), 1) << c.say;
        }
    }
}

TEST_F(ShareTest, DownloadChecks) {
    ShareRows rows;
    ASSERT_TRUE(query_share_list(0, 11, rows, nullptr, nullptr));
    const std::string uuid = text(rows[0].uuid), md5 = text(rows[0].md5);
    std::string box;
    // The record comes back as an owning pointer to raw bytes, so the ST_MACRO view taken from it
    // is valid only as long as record lives.
    auto record = download_shared_macro(uuid, md5, &box);
    ASSERT_TRUE(record);
    auto* m = reinterpret_cast<ST_MACRO*>(record.get());
    EXPECT_EQ(m->nItemNum, 3u);
    EXPECT_EQ(text(m->szName), "Combo A");
    EXPECT_TRUE(download_shared_macro(uuid, "", &box));                       // empty: not checked
    EXPECT_TRUE(download_shared_macro(uuid, md5.substr(0, 6), &box));         // over its own length
    EXPECT_TRUE(download_shared_macro(uuid, base::ToLowerAscii(md5), &box));  // case ignored
    EXPECT_FALSE(download_shared_macro(uuid, (md5[0] == 'f' ? "e" : "f") + md5.substr(1), &box));
    EXPECT_EQ(box, "macro download err");

    // A record whose event count runs past the bytes read; a name without its end; wrong magic.
    std::vector<BYTE> past = MakeMacro(u"Past", 2);
    reinterpret_cast<ST_MACRO*>(past.data())->nItemNum = 500;
    std::vector<BYTE> huge = MakeMacro(u"Huge", 2);
    // With 12 bytes an event this count needs 0x300000000 bytes, whose low 32 bits are 0. A size
    // worked out in 32 bits would wrap and seem to fit into the 128 bytes received, which the
    // count of 500 alone would not reveal.
    reinterpret_cast<ST_MACRO*>(huge.data())->nItemNum = 0x40000000;
    std::vector<BYTE> unnamed = MakeMacro(u"", 1);
    // Every unit of the name is filled, so no terminator is left. This record is accepted, but the
    // download must put a zero into the last unit.
    for (size_t i = 0; i < MACRO_NAME_UNITS; ++i) reinterpret_cast<ST_MACRO*>(unnamed.data())->szName[i] = u'n';
    std::memset(unnamed.data() + 92 + 12, 0x77, 12);  // a closing event that is not empty
    std::vector<BYTE> magic = MakeMacro(u"M", 1);
    // Byte 0 is the low byte of the magic number on a little-endian machine, which is why the
    // logged value ends in 00.
    magic[0] = 0;
    struct Case {
        std::string say;
        bool ok;
        const char* box;
        const char* log;
    } cases[] = {
        {Hex(past) + "||||", false, "macro download err", "macro download err: 500 events in 128 bytes"},
        {Hex(huge) + "||||", false, "macro download err", nullptr},
        {Hex(magic) + "||||", false, "macro download err", "Wrong MagicNumber: facb9900"},
        {"zz||||", false, "macro download err", "Reverse parsing failed"},
        {Hex(unnamed) + "||||", true, "", nullptr},
        {Hex(unnamed) + "||||x", false, "parsing err: 112", "MyStrStrIA nCnt=1"},
        {"error", false, "parsing err: 112", "MyStrStrIA nCnt=0"},
    };
    for (const Case& c : cases) {
        server_.Say("querysharemacro.php", c.say);
        LogCapture logs;
        // The uuid does not matter here because the answer is fixed beforehand, and the empty md5
        // switches that check off so that each record reaches the check it is meant for.
        auto got = download_shared_macro("x", "", &box);
        EXPECT_EQ((bool)got, c.ok) << c.say.substr(0, 30);
        // The box is carried from case to case. The accepted record follows a failed one, so its
        // empty text proves that a success clears the old message.
        EXPECT_EQ(box, c.box) << c.say.substr(0, 30);
        if (c.log) {
            EXPECT_EQ(logs.Count(c.log), 1) << c.log;
        }
        if (got) {
            auto* u = reinterpret_cast<ST_MACRO*>(got.get());
            EXPECT_EQ(u->szName[MACRO_NAME_UNITS - 1], 0);
            // With one event the closing one lies at 92 + 12 = 104. It was sent filled with 0x77
            // and must come back as zeros, so code that walks the events finds their end.
            for (int i = 0; i < 12; ++i) EXPECT_EQ(got[92 + 12 + i], 0);
        }
    }
    server_.Fault("querysharemacro.php", "404");
    EXPECT_FALSE(download_shared_macro(uuid, md5, &box));
    EXPECT_EQ(box, "");  // a failed exchange shows nothing
}

TEST_F(ShareTest, SubmitTwiceGivesTwoUuidsAndTheServerChecksTheRecord) {
    std::vector<BYTE> buf = MakeMacro(u"Mine", 4);
    const auto& macro = *reinterpret_cast<const ST_MACRO*>(buf.data());
    std::string box, first, second;
    // The same macro is submitted twice on purpose: the uuid must belong to the submission and not
    // be derived from the content.
    EXPECT_EQ(submit_shared_macro(macro, "four keys", "Arena", &box, &first), SubmitResult::Stored);
    EXPECT_EQ(submit_shared_macro(macro, "four keys", "Arena", &box, &second), SubmitResult::Stored);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.size(), 36u);

    ShareRows rows;
    ASSERT_TRUE(query_share_list(0, 11, rows, nullptr, nullptr));
    EXPECT_EQ(text(rows[0].name), "Mine");
    // The newest submission is listed first, so row 0 carries the second uuid although both rows
    // have the same name.
    EXPECT_EQ(text(rows[0].uuid), second);
    // The listed md5 must equal what macro_events_md5 gives for the local record, as the download
    // on the next line is checked against it.
    EXPECT_EQ(text(rows[0].md5), macro_events_md5(macro));
    auto back = download_shared_macro(second, text(rows[0].md5), &box);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::memcmp(back.get(), buf.data(), buf.size()), 0);

    // A record beyond what a download takes back is not sent; the dialog stays open.
    std::vector<BYTE> big = MakeMacro(u"Big", 900);
    size_t before = server_.Requests().size();
    EXPECT_EQ(submit_shared_macro(*reinterpret_cast<const ST_MACRO*>(big.data()), "", "", &box),
              SubmitResult::CheckFailed);
    EXPECT_EQ(box, "Error: 0x0904");
    EXPECT_EQ(server_.Requests().size(), before);
    server_.Fault("submitmacro.php", "404");
    EXPECT_EQ(submit_shared_macro(macro, "", "", &box), SubmitResult::NotStored);
}

// The share list cuts rows at runs of "|" and fields at ";": a name, description or software
// holding either is refused before anything goes out, and the dialog stays open.
TEST_F(ShareTest, TextsHoldingTheListsSeparatorsAreNotSent) {
    // Each row spoils one of the three texts with one of the two separators and keeps the others
    // plain, so a refusal points to exactly that text. All six combinations are covered.
    struct Case {
        const char16_t* name;
        const char* text;
        const char* software;
    } cases[] = {{u"a|b", "plain", "Arena"},     {u"a;b", "plain", "Arena"},   {u"Mine", "one|two", "Arena"},
                 {u"Mine", "x;time=0", "Arena"}, {u"Mine", "plain", "Ar|ena"}, {u"Mine", "plain", ";"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(text(c.name) + " / " + c.text + " / " + c.software);
        std::vector<BYTE> buf = MakeMacro(c.name, 2);
        const size_t before = server_.Requests().size();
        std::string box = "old";
        EXPECT_EQ(submit_shared_macro(*reinterpret_cast<const ST_MACRO*>(buf.data()), c.text, c.software, &box),
                  SubmitResult::TextRefused);
        EXPECT_EQ(server_.Requests().size(), before);
    }
    std::vector<BYTE> buf = MakeMacro(u"Mine 2", 2);
    // The comma and the space are not separators and must come back unchanged, which shows that
    // the refusal is limited to the two characters. The box may be null.
    EXPECT_EQ(submit_shared_macro(*reinterpret_cast<const ST_MACRO*>(buf.data()), "plain, text", "Arena 2", nullptr),
              SubmitResult::Stored);
    ShareRows rows;
    ASSERT_TRUE(query_share_list(0, 11, rows, nullptr, nullptr));
    EXPECT_EQ(text(rows[0].name), "Mine 2");
    EXPECT_EQ(text(rows[0].text), "plain, text");
    EXPECT_EQ(text(rows[0].software), "Arena 2");
}

}  // namespace
