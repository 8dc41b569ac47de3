/*
 * Checks the client side of the stored profiles and of the feedback form. Reply text is parsed
 * into fixed rows, and list, delete, download, upload and feedback calls run against a WebServer
 * object that can be told to answer with chosen text or with a fault. The ProfilesTest cases share
 * the global gRegister, which names the logged-on user and is zeroed before and after each of
 * them. Tables of cases pair one server answer with the result, the log line and the number of
 * requests expected. A fault or answer stays set until it is replaced, so the order of steps
 * within a test matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/config.h"
#include "core/stores.h"
#include "online/http_text.h"
#include "online/profiles.h"
#include "tests/online/web/web_server.h"
#include "tests/support/log_capture.h"

using testing_support::LogCapture;
using testing_support::TempDir;
using testing_support::WebServer;

namespace {

std::string text(const char16_t* w) { return wide_to_ansi(std::u16string_view(w)); }

// Builds the key a download or delete needs without asking the server for a list. The fields not
// filled here stay zero, and an empty md5 is a valid input that the checks below rely on.
ST_PROFROW Row(const char* name, const std::string& md5) {
    ST_PROFROW row{};
    ansi_to_wide(name, row.name, 45);
    ansi_to_wide(md5.c_str(), row.md5, 40);
    return row;
}

// Fills the whole record with one byte value first, so that a lost or shifted byte shows up in a
// later memcmp. The name is copied without its terminator; the zeroed szName supplies it, so the
// name must be shorter than that field.
ST_PROFILE MakeProfile(const char16_t* name, BYTE fill) {
    ST_PROFILE p;
    std::memset(&p, fill, sizeof p);
    p.dwCfgNumber = CFG_NUMBER;
    std::memset(p.szName, 0, sizeof p.szName);
    std::memcpy(p.szName, name, std::char_traits<char16_t>::length(name) * 2);
    return p;
}

// The buffer holds one character more than the 2 * n digits, room for a terminator, and the final
// resize takes it off again. Three bytes give a buffer of 7 and a string of 6.
std::string Hex(const void* data, size_t n) {
    std::string out(2 * n + 1, '\0');
    data_to_text((int32_t)n, out.data(), (int32_t)out.size(), (const BYTE*)data);
    out.resize(2 * n);
    return out;
}

std::string Md5Hex(const void* data, size_t n) {
    BYTE d[16];
    md5_buffer(d, data, (int32_t)n);
    return Hex(d, 16);
}

TEST(ProfileList, RecordsFillTenRows) {
    std::u16string reply;
    // Twelve records go in for ten rows: P0 to P9 are kept, P10 and P11 are dropped, and the
    // return value counts the rows filled, not the records seen.
    for (int i = 0; i < 12; ++i)
        reply += u"name=P" + ansi_to_wide(std::to_string(i)) + u";device=Alder 104;time=t" +
                 ansi_to_wide(std::to_string(i)) + u";md5=abc||||";
    ProfileRows rows;
    EXPECT_EQ(parse_profile_list(reply.c_str(), rows), 10);
    EXPECT_EQ(text(rows[9].name), "P9");
    EXPECT_EQ(text(rows[0].device), "Alder 104");
    EXPECT_EQ(text(rows[3].time), "t3");

    // Keys by their first letters, case ignored; unknown keys leave an empty row; long values cut.
    std::u16string odd = u"||NAMEx = Big ;Devices=Birch 104S;MD5sum=ff;timestamp=now|||||color=red;size=3||||name=" +
                         std::u16string(60, u'n') + u";time=" + std::u16string(30, u't');
    // Leading bars and the run of five bars make no records of their own, so three are counted.
    // The same rows are parsed into again: rows[1] held P1 before, so its empty name also proves
    // that old contents are cleared.
    EXPECT_EQ(parse_profile_list(odd.c_str(), rows), 3);
    EXPECT_EQ(text(rows[0].name), "Big");
    EXPECT_EQ(text(rows[0].device), "Birch 104S");
    EXPECT_EQ(text(rows[0].md5), "ff");
    EXPECT_EQ(text(rows[0].time), "now");
    EXPECT_EQ(rows[1].name[0], 0);  // the page hides its button
    // The name field has 45 units, so 60 characters are cut to 44 plus the terminator. In the same
    // way 30 characters of time become 19.
    EXPECT_EQ(text(rows[2].name), std::string(44, 'n'));
    EXPECT_EQ(text(rows[2].time), std::string(19, 't'));
    EXPECT_EQ(parse_profile_list(u"", rows), 0);
}

// A new fixture object is made for each test, so each starts with its own server and data
// directory, and what one test uploads or deletes cannot reach the next.
class ProfilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        szDataDir = dir_.path() + "/";
        std::memset(&gRegister, 0, sizeof gRegister);
        std::strcpy(gRegister.szUser, "ann");
        gRegister.bLogon = 1;
        // A fatal failure here makes the framework skip the test body, while TearDown still runs
        // and clears the user.
        ASSERT_TRUE(server_.ok());
    }
    void TearDown() override { std::memset(&gRegister, 0, sizeof gRegister); }
    ProfileRows List() {
        ProfileRows rows{};
        // This has to be EXPECT and not ASSERT, because ASSERT returns without a value and cannot
        // be used in a function that returns rows. On failure the caller goes on with zeroed rows.
        EXPECT_TRUE(query_profile_rows(rows));
        return rows;
    }

    TempDir dir_;
    WebServer server_;
};

// A list longer than the 1023 bytes kept: the record the cut reached is not shown.
TEST(ProfileListCut, TheCutRecordIsDropped) {
    TempDir dir;
    std::string state = R"({"users": {"ann": {"psd": "x", "email": "a@b.c", "sexy": "man"}}, "profiles": {"ann": [)";
    for (int i = 0; i < 12; ++i)
        state += std::string(i ? "," : "") + R"({"name": "Profile with a rather long name )" + std::to_string(i) +
                 R"(", "device": "Alder 104"})";
    state += "]}}";
    WebServer server({}, dir.Write("state.json", state));
    ASSERT_TRUE(server.ok());
    std::strcpy(gRegister.szUser, "ann");
    ProfileRows rows{};
    // Eight records of about 125 bytes take some 1000 of the 1023 bytes kept; a ninth would end
    // near 1125. The call still succeeds, as a cut list is not an error.
    ASSERT_TRUE(query_profile_rows(rows));
    int shown = 0;
    for (auto& r : rows) {
        if (!r.name[0]) continue;
        ++shown;
        EXPECT_EQ(std::char_traits<char16_t>::length(r.md5), 32u) << text(r.name);  // never a cut md5
    }
    // Each record is about 125 bytes: eight whole ones fit, the ninth is cut and dropped.
    EXPECT_EQ(shown, 8);
    std::memset(&gRegister, 0, sizeof gRegister);
}

TEST_F(ProfilesTest, ListDeleteAndAFailedList) {
    ProfileRows rows = List();
    EXPECT_EQ(text(rows[0].name), "Game");
    EXPECT_EQ(text(rows[1].name), "Work");
    EXPECT_EQ(rows[2].name[0], 0);

    // A name the server does not hold is reported as a failure, which tells it apart from the real
    // deletion on the next line.
    EXPECT_FALSE(delete_profile(Row("Nope", "")));
    EXPECT_TRUE(delete_profile(rows[0]));
    // The list has to be read again: after "Game" is gone, "Work" moves up from row 1 to row 0.
    rows = List();
    EXPECT_EQ(text(rows[0].name), "Work");
    EXPECT_EQ(rows[1].name[0], 0);

    server_.Fault("queryprofile.php", "404");
    LogCapture logs;
    // A copy taken before the failing query shows that a failed list leaves the caller's rows byte
    // for byte as they were, so a page can go on showing them.
    ProfileRows kept = rows;
    EXPECT_FALSE(query_profile_rows(rows));
    EXPECT_EQ(std::memcmp(&kept, &rows, sizeof rows), 0);
    EXPECT_EQ(logs.Count("server respond is null"), 1);
    EXPECT_FALSE(delete_profile(kept[0]));
}

TEST_F(ProfilesTest, DownloadChecks) {
    ProfileRows rows = List();
    ST_PROFILE record;
    ASSERT_EQ(download_profile(rows[0], record), DownloadResult::Ok);
    EXPECT_EQ(record.dwCfgNumber, CFG_NUMBER);
    EXPECT_EQ(text(record.szName), "Game");

    ST_PROFILE good = MakeProfile(u"Other", 0x11);
    std::string goodHex = Hex(&good, sizeof good);
    // Two bytes more than a record, with the MD5 over all of them, pass.
    std::string longer = goodHex + "abcd";
    std::string longerBytes((const char*)&good, sizeof good);
    longerBytes += "\xab\xcd";
    // Only the number at the head is changed, and the case below sends the MD5 of this changed
    // record, so the MD5 check passes and the refusal can come only from the magic check.
    ST_PROFILE noMagic = good;
    noMagic.dwCfgNumber = 0x12345678;
    // The table also fixes the order of the checks. The 200 characters decode to 100 bytes and
    // come with an empty MD5, yet BadSize is expected, so size is judged before MD5. One "||||"
    // must be found and nothing may follow it: "||||tail" has one and is still refused.
    struct Case {
        std::string say;
        std::string md5;
        DownloadResult result;
        const char* log;
    } cases[] = {
        {goodHex + "||||", Md5Hex(&good, sizeof good), DownloadResult::Ok, nullptr},
        {longer + "||||", Md5Hex(longerBytes.data(), longerBytes.size()), DownloadResult::Ok, nullptr},
        {goodHex + "||||", std::string(32, '0'), DownloadResult::BadMd5, "md5 check err: szMD5="},
        {goodHex + "||||", "", DownloadResult::BadMd5, "md5 check err: szMD5="},
        {goodHex.substr(0, 200) + "||||", "", DownloadResult::BadSize,
         "size check err, nSize=100, sizeof(ST_PROFILE)=13308"},
        {Hex(&noMagic, sizeof noMagic) + "||||", Md5Hex(&noMagic, sizeof noMagic), DownloadResult::BadMagic,
         "sign check err: CFG_NUMBER=12345678"},
        {goodHex + "||||tail", "", DownloadResult::NotOneRecord, "find 1 profile record"},
        {goodHex + "||||x||||", "", DownloadResult::NotOneRecord, "find 2 profile record"},
        {goodHex, "", DownloadResult::NotOneRecord, "find 0 profile record"},
        {"error: no such profile", "", DownloadResult::Refused, "server respond= error: no such profile"},
        {"%00", "", DownloadResult::Refused, nullptr},
    };
    for (const Case& c : cases) {
        if (c.say == "%00")
            server_.Fault("queryprofile.php", "say:%00");
        else
            server_.Say("queryprofile.php", c.say);
        LogCapture logs;
        // Clearing the record keeps the bytes of an earlier Ok case from passing the comparison
        // below.
        std::memset(&record, 0, sizeof record);
        EXPECT_EQ(download_profile(Row("Other", c.md5), record), c.result) << c.say.substr(0, 40);
        if (c.log) {
            // Only the start of the message is compared, since some of these lines go on with
            // values that the table does not spell out.
            EXPECT_EQ(logs.CountPrefix(c.log), 1) << c.log;
        }
        if (c.result == DownloadResult::Ok) {
            // Holds for the longer answer too: the two extra bytes count for the MD5 but are not
            // part of the record handed back.
            EXPECT_EQ(std::memcmp(&record, &good, sizeof good), 0);
        }
    }
    server_.Fault("queryprofile.php", "404");
    LogCapture logs;
    EXPECT_EQ(download_profile(rows[0], record), DownloadResult::Failed);
    EXPECT_EQ(logs.Count("download profile error"), 1);
}

TEST_F(ProfilesTest, UploadIsCheckedByTheServer) {
    ST_PROFILE fresh = MakeProfile(u"Fresh", 0x5A);
    int asked = 0;
    std::string box;
    // The callback counts how often the user would be asked, and its value is the answer: true
    // goes on with the upload, false declines it.
    EXPECT_EQ(upload_profile(
                  fresh, "Cedar 104F", [&] { return ++asked, true; }, &box),
              UploadResult::Stored);
    EXPECT_EQ(asked, 0);  // no profile of that name on the server yet

    // The body: 26616 hexadecimal characters decoding to the record, and its md5.
    std::string request = server_.Requests().back();
    size_t data = request.find(R"("data":")");
    ASSERT_NE(data, std::string::npos);
    // The marker "data":" is 8 characters long, so the value starts at data + 8 and runs to the
    // next quote. Its 26616 digits are twice the 13308 bytes of a record.
    std::string hex = request.substr(data + 8, request.find('"', data + 8) - data - 8);
    ASSERT_EQ(hex.size(), 26616u);
    ST_PROFILE back;
    EXPECT_EQ(text_to_data(hex.c_str(), (BYTE*)&back, sizeof back), (int32_t)sizeof back);
    EXPECT_EQ(std::memcmp(&back, &fresh, sizeof fresh), 0);
    // The closing brace in the pattern pins the md5 as the last field of the body.
    EXPECT_NE(request.find(R"("md5":")" + Md5Hex(&fresh, sizeof fresh) + "\"}"), std::string::npos);
    EXPECT_NE(request.find(R"({"username":"ann","name":"Fresh","device":"Cedar 104F","data":")"), std::string::npos);

    ProfileRows rows = List();
    EXPECT_EQ(text(rows[2].name), "Fresh");
    EXPECT_EQ(text(rows[2].device), "Cedar 104F");
    EXPECT_EQ(text(rows[2].md5), Md5Hex(&fresh, sizeof fresh));

    // A stored name asks first; declining sends nothing more.
    size_t before = server_.Requests().size();
    EXPECT_EQ(upload_profile(
                  fresh, "Cedar 104F", [&] { return ++asked, false; }, &box),
              UploadResult::Declined);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(server_.Requests().size(), before + 1);
    EXPECT_EQ(upload_profile(
                  fresh, "Cedar 104F", [&] { return ++asked, true; }, &box),
              UploadResult::Stored);

    // A record the server refuses (not a profile): nothing is shown.
    ST_PROFILE bad = fresh;
    bad.dwCfgNumber = 1;
    // "Fresh" is stored by now, yet a null callback is no obstacle: the upload goes ahead without
    // asking. NotStored means the server answered and refused, whereas the two Failed cases below
    // got no usable answer.
    EXPECT_EQ(upload_profile(bad, "Cedar 104F", nullptr, &box), UploadResult::NotStored);
    server_.Fault("submitprofile.php", "404");
    EXPECT_EQ(upload_profile(fresh, "Cedar 104F", nullptr, &box), UploadResult::Failed);
    server_.Fault("submitprofile.php", "say:%00");
    EXPECT_EQ(upload_profile(fresh, "Cedar 104F", nullptr, &box), UploadResult::Failed);
}

// A name the list would cut apart ("a|b;md5=0" came back as a row "a" of no device) is refused
// before anything goes out; the profile keeps its name. A plain name goes up and comes back.
TEST_F(ProfilesTest, ANameHoldingTheListsSeparatorsIsNotSent) {
    for (const char16_t* name : {u"a|b;md5=0", u"a|b", u"a;b", u"|", u";lead"}) {
        ST_PROFILE p = MakeProfile(name, 0x33);
        const size_t before = server_.Requests().size();
        std::string box;
        int asked = 0;
        EXPECT_EQ(upload_profile(
                      p, "Cedar 104F", [&] { return ++asked, true; }, &box),
                  UploadResult::NameRefused)
            << text(name);
        // Not even the lookup for a stored name goes out, and the user is not asked either.
        EXPECT_EQ(server_.Requests().size(), before) << text(name);
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(text(p.szName), text(name));
    }
    ST_PROFILE plain = MakeProfile(u"a-b md5 0", 0x33);
    // Both the callback and the message box may be null.
    EXPECT_EQ(upload_profile(plain, "Cedar 104F", nullptr, nullptr), UploadResult::Stored);
    ProfileRows rows = List();
    // The pointer leads into rows, so rows must stay alive and unchanged until the download below
    // has used it.
    const ST_PROFROW* row = nullptr;
    for (const ST_PROFROW& r : rows)
        if (text(r.name) == "a-b md5 0") row = &r;
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(text(row->device), "Cedar 104F");
    ST_PROFILE back;
    EXPECT_EQ(download_profile(*row, back), DownloadResult::Ok);
    EXPECT_EQ(std::memcmp(&back, &plain, sizeof back), 0);
}

TEST_F(ProfilesTest, Feedback) {
    struct Case {
        std::string suggest, contact;
        const char* say;
        FeedbackResult result;
        bool sent;
    } cases[] = {
        {"", "me@x.test", "", FeedbackResult::Empty, false},
        {std::string(1000, 's'), "", "", FeedbackResult::TooLong, false},  // the body would pass 1024 bytes
        {"Nice \"tool\"", "me@x.test", "", FeedbackResult::Sent, true},
        {"again", "", "say:error", FeedbackResult::Refused, true},
        {"again", "", "say:thanks", FeedbackResult::NoAnswer, true},
        {"again", "", "404", FeedbackResult::Failed, true},
    };
    for (const Case& c : cases) {
        // Each case sets its own answer, "ok" when it names none, so no case inherits the fault of
        // the one before.
        server_.Fault("feedback.php", *c.say ? c.say : "ok");
        size_t before = server_.Requests().size();
        EXPECT_EQ(send_feedback(c.suggest, c.contact), c.result) << c.say;
        // A request answered with 404 still counts as sent; only the empty and the too long text
        // are stopped before the network.
        EXPECT_EQ(server_.Requests().size(), before + (c.sent ? 1 : 0)) << c.say;
    }
    // The quotes inside the suggestion must arrive as part of the text, so they appear escaped in
    // the server's saved state and do not end the string early.
    EXPECT_NE(server_.State().find(R"("suggest": "Nice \"tool\"", "contact": "me@x.test")"), std::string::npos);
}

}  // namespace
