/*
 * Runs user_logon, register_user and change_password against a local WebServer and checks the
 * returned code, the requests the server saw, the global gRegister and the bytes of Register.dct.
 * The fixture gives each test a fresh directory, a fresh server and a zeroed record. Replies set
 * through Say or Fault stay in force until the next setting for that script, so a test must put
 * the script's own reply back before relying on it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/config.h"
#include "core/stores.h"
#include "online/account.h"
#include "platform/base/files.h"
#include "tests/online/web/web_server.h"
#include "tests/support/log_capture.h"

using testing_support::LogCapture;
using testing_support::TempDir;
using testing_support::WebServer;

namespace {

// The server already knows "ann" with this password, so tests can log her on without registering
// her first.
const std::string kSecret = "secret1";

class AccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        szDataDir = dir_.path() + "/";
        // gRegister is global and outlives a test, so leftovers from an earlier one would
        // otherwise show up in the byte comparisons.
        std::memset(&gRegister, 0, sizeof gRegister);
        gVar.EnableYun = 1;
        // A fatal failure in SetUp keeps the test body from running without a server.
        ASSERT_TRUE(server_.ok());
    }
    void TearDown() override {
        gVar.EnableYun = 0;
        std::memset(&gRegister, 0, sizeof gRegister);
    }
    // Register.dct as the disk holds it, or empty.
    std::string Stored() const {
        // A missing file and an empty one both read as "", which is how a test can show that
        // nothing was written.
        auto bytes = base::ReadFileBytes(dir_.File("Register.dct"));
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }
    // Takes the raw memory of the record, bytes after a string's terminator included, so stale
    // characters there count as a difference.
    static std::string RecordBytes() { return std::string((const char*)&gRegister, sizeof gRegister); }
    // A reply text for the next requests of a script (empty: the script's own).
    void Say(const char* script, const std::string& text) {
        server_.Fault(script, text.empty() ? "ok" : "say:" + text);
    }

    TempDir dir_;
    WebServer server_;
};

TEST_F(AccountTest, PasswordDigest) {
    EXPECT_EQ(password_digest(kSecret), "e5e86212b9af265ceaa0d65f329d0f32");
    EXPECT_EQ(password_digest(""), "d47674ac2c7e54972b55dccb0338e717");  // an empty password still has one
}

TEST_F(AccountTest, LogOnCodesAndTheStoredRecord) {
    const std::string good = password_digest(kSecret);
    // The 16-digit digest and the reply "hello" both give LOGON_NO_REPLY; only the sent column
    // tells them apart, since the first must never reach the server.
    struct Case {
        const char* user;
        std::string digest;
        const char* say;  // a reply of the server's instead of the script's
        int32_t code;
        bool sent;
    } cases[] = {
        {"ann", password_digest("wrong1"), "", LOGON_REFUSED, true},
        {"ann", "0123456789abcdef", "", LOGON_NO_REPLY, false},  // not a digest
        {"", good, "", LOGON_REFUSED, true},                     // an empty name is sent
        {"ann", good, "hello", LOGON_NO_REPLY, true},
        {"ann", good, "%00logon success", LOGON_NULL_REPLY, true},
        {"ann", good, "ERROR and Logon Success", LOGON_OK, true},  // success is looked for first
    };
    for (const Case& c : cases) {
        // Starts each case logged off, so a bLogon of 0 afterwards shows that the failed call did
        // not set it.
        std::memset(&gRegister, 0, sizeof gRegister);
        Say("logon.php", c.say);
        // The server's list grows over the whole test, so each case compares with its own starting
        // count.
        size_t before = server_.Requests().size();
        EXPECT_EQ(user_logon(c.user, c.digest.c_str()), c.code) << c.user << " " << c.say;
        EXPECT_EQ(server_.Requests().size(), before + (c.sent ? 1 : 0)) << c.user << " " << c.say;
        if (c.code != LOGON_OK) {
            EXPECT_EQ(gRegister.bLogon, 0);
        }
    }
    Say("logon.php", "");

    // The record after a log-on, byte by byte on the disk; the automatic log-on flag is left alone.
    std::memset(&gRegister, 0, sizeof gRegister);
    gRegister.bAutoLogon = 1;
    ASSERT_EQ(user_logon("ann", good.c_str()), LOGON_OK);
    ST_REGISTER want{};
    want.bLogon = 1;
    std::strcpy(want.szUser, "ann");
    // The record keeps the digest, not the typed password.
    std::strcpy(want.szPsd, good.c_str());
    want.bAutoLogon = 1;
    EXPECT_EQ(Stored(), std::string((const char*)&want, sizeof want));
    EXPECT_EQ(RecordBytes(), Stored());

    LogCapture logs;
    EXPECT_EQ(user_logon(nullptr, good.c_str()), LOGON_NO_REPLY);
    EXPECT_EQ(user_logon("ann", "abc"), LOGON_NO_REPLY);
    // Both calls return LOGON_NO_REPLY, yet only one of them logs this line.
    EXPECT_EQ(logs.Count("user_logon: psd is not md5"), 1);
}

TEST_F(AccountTest, AFifteenCharacterNameKeepsFourteen) {
    const std::string name = "abcdefghijklmno";
    ASSERT_EQ(register_user(name, kSecret, kSecret, "long@example.test", true), REG_DONE);
    // All 15 characters are sent and accepted here; the cut to 14 happens only in the record.
    ASSERT_EQ(user_logon(name.c_str(), password_digest(kSecret).c_str()), LOGON_OK);
    EXPECT_STREQ(gRegister.szUser, "abcdefghijklmn");
    // The automatic log-on at the next start sends those 14, which the server does not know.
    EXPECT_EQ(user_logon(gRegister.szUser, gRegister.szPsd), LOGON_REFUSED);
}

TEST_F(AccountTest, Registration) {
    // Row order matters: "carl" is not registered while a check or a substituted reply answers, so
    // the last row, on the script's own reply, can still get REG_DONE. A success text outranks
    // "username exist" in the same reply.
    struct Case {
        const char* user;
        const char* password;
        const char* confirm;
        const char* email;
        const char* say;
        int32_t state;
        bool sent;
    } cases[] = {
        {"", kSecret.c_str(), kSecret.c_str(), "x@y.test", "", -1, false},
        {"carl", "12345", "12345", "c@y.test", "", REG_TOO_SHORT, false},
        {"carl", "123456", "123457", "c@y.test", "", REG_MISMATCH, false},
        {"carl", "123456", "123456", "c@ytest", "", REG_EMAIL_BAD, false},
        {"carl", "123456", "123456", "cy.test", "", REG_EMAIL_BAD, false},
        {"ann", "123456", "123456", "other@y.test", "", REG_NAME_TAKEN, true},
        {"carl", "123456", "123456", "ann@example.test", "", REG_EMAIL_TAKEN, true},
        {"carl", "123456", "123456", "c@y.test", "username exist, register success", REG_DONE, true},
        {"carl", "123456", "123456", "c@y.test", "%00", REG_UNKNOWN, true},
        {"carl", "123456", "123456", "c@y.test", "maybe", REG_UNKNOWN, true},
        {"carl", "123456", "123456", "c@y.test", "", REG_DONE, true},
    };
    for (const Case& c : cases) {
        Say("register.php", c.say);
        size_t before = server_.Requests().size();
        EXPECT_EQ(register_user(c.user, c.password, c.confirm, c.email, false), c.state) << c.user << " " << c.say;
        EXPECT_EQ(server_.Requests().size(), before + (c.sent ? 1 : 0)) << c.user << " " << c.say;
    }
    // The server checked the digest against the typed password and keeps the choice.
    std::string state = server_.State();
    // The false passed as the last argument is stored as "woman".
    EXPECT_NE(
        state.find(R"("carl": {"psd": ")" + password_digest("123456") + R"(", "email": "c@y.test", "sexy": "woman")"),
        std::string::npos)
        << state;
    // A 404 gives REG_FAILED, while a reply with unknown text gives REG_UNKNOWN.
    server_.Fault("register.php", "404");
    EXPECT_EQ(register_user("dora", "123456", "123456", "d@y.test", true), REG_FAILED);
}

TEST_F(AccountTest, PasswordChange) {
    // change_password takes no user name, so the record is filled by hand; with no log-on,
    // Register.dct does not exist yet.
    std::strcpy(gRegister.szUser, "ann");
    std::strcpy(gRegister.szPsd, password_digest(kSecret).c_str());
    // With both words in the reply, "error" wins over "success" here, the reverse of the log-on.
    struct Case {
        const char* old;
        const char* fresh;
        const char* confirm;
        const char* say;
        int32_t state;
    } cases[] = {
        {kSecret.c_str(), "abcde", "abcde", "", REG_TOO_SHORT},
        {kSecret.c_str(), "abcdef", "abcdeg", "", REG_MISMATCH},
        {"wrong1", "abcdef", "abcdef", "", PSD_REFUSED},
        {kSecret.c_str(), "abcdef", "abcdef", "modify success, error", PSD_REFUSED},
        {kSecret.c_str(), "abcdef", "abcdef", "what", REG_UNKNOWN},
    };
    for (const Case& c : cases) {
        Say("modifypsd.php", c.say);
        EXPECT_EQ(change_password(c.old, c.fresh, c.confirm), c.state) << c.old << " " << c.say;
        // A failed change must leave the old digest in memory, or later calls would use one the
        // server does not know.
        EXPECT_STREQ(gRegister.szPsd, password_digest(kSecret).c_str());
    }
    // None of the failed changes wrote the record to disk.
    EXPECT_EQ(Stored(), "");
    Say("modifypsd.php", "");
    EXPECT_EQ(change_password(kSecret, "abcdef", "abcdef"), REG_DONE);
    EXPECT_STREQ(gRegister.szPsd, password_digest("abcdef").c_str());
    EXPECT_EQ(Stored(), RecordBytes());
    // Logging on with the new digest shows that the server changed it too, not just the local
    // record.
    EXPECT_EQ(user_logon("ann", password_digest("abcdef").c_str()), LOGON_OK);
    server_.Fault("modifypsd.php", "404");
    // Unlike registration, a 404 here gives REG_UNKNOWN.
    EXPECT_EQ(change_password("abcdef", "ghijkl", "ghijkl"), REG_UNKNOWN);
}

}  // namespace
