/*
 * Builds the account requests as JSON, posts each to its script on the server and turns the reply
 * into a state code. The reply is searched for known phrases regardless of case, so the order of
 * the searches decides when a reply holds more than one. Each operation checks its input before
 * anything is sent. A successful log-on or password change also updates gRegister and saves it;
 * registration leaves the record alone.
 */
#include "online/account.h"

#include <cstring>

#include "core/log.h"
#include "core/stores.h"
#include "online/http_client.h"
#include "online/http_text.h"
#include "platform/base/text.h"
#include "platform/ui/messages.h"

namespace {

// Counts the terminating zero, hence the 1023 bytes of text.
constexpr int32_t kReplySize = 1024;

// Copies text into a fixed field, cut to size - 1 bytes at a whole character, terminated.
template <size_t N>
void set_field(char (&field)[N], const std::string& text) {
    // The field is zeroed before the copy, so the text is terminated and no bytes of a longer
    // earlier value remain behind it.
    std::string cut = base::TruncateBytes(text, N - 1);
    std::memset(field, 0, N);
    std::memcpy(field, cut.data(), cut.size());
}

bool contains_no_case(const char* text, const char* needle) {
    return base::ToLowerAscii(text).find(base::ToLowerAscii(needle)) != std::string::npos;
}

// Posts a JSON body to a script and keeps at most 1023 bytes of the reply. 0 on a failed
// exchange or an empty reply.
BOOL post_json(const char* script, const std::string& body, char (&reply)[kReplySize]) {
    // Leaves an empty string for the callers to test even if the exchange writes nothing.
    reply[0] = 0;
    // The body is UTF-8 already (the program's narrow text).
    return submit_post(server_url(script).c_str(), body.c_str(), reply, kReplySize);
}

}  // namespace

std::string password_digest(const std::string& typed) {
    BYTE digest[16];
    md5_buffer(digest, typed.data(), (int32_t)typed.size());
    // 16 bytes give 32 hexadecimal characters, plus the terminating zero.
    char text[33];
    data_to_text(16, text, sizeof text, digest);
    return text;
}

int32_t user_logon(const char* user, const char* digest) {
    if (!user || !digest) return LOGON_NO_REPLY;
    // Tests the length alone, so a plain password under 32 characters is stopped before it is
    // sent.
    if (std::strlen(digest) < 32) {
        pfnLog("user_logon: psd is not md5");
        return LOGON_NO_REPLY;
    }
    pfnLog("Start logon ------");
    char reply[kReplySize];
    std::string body = json_body({{"username", user}, {"psd", digest}});
    if (!post_json("logon.php", body, reply)) return LOGON_NO_REPLY;
    if (reply[0] == 0) {
        pfnLog("server respond is null");
        return LOGON_NULL_REPLY;
    }
    // Success is looked for before "error", so a reply holding both counts as logged on.
    if (contains_no_case(reply, "logon success")) {
        pfnLog("Logon success");
        // The closure holds its own copies, so it does not depend on the caller's pointers when it
        // runs on the UI thread.
        std::string name = user, psd = digest;
        auto store = [name, psd]() -> LRESULT {
            set_field(gRegister.szUser, name);
            set_field(gRegister.szPsd, psd);
            gRegister.bLogon = 1;
            save_register();
            return 1;
        };
        // Written where the pages read it; not at all once the exit refuses calls from workers,
        // and here when no window layer runs.
        if (!ui::RunOnUiThread(store, 0) && !ui::CrossThreadCallsRefused()) store();
        return LOGON_OK;
    }
    // A reply with neither phrase is treated like a missing one.
    return contains_no_case(reply, "error") ? LOGON_REFUSED : LOGON_NO_REPLY;
}

int32_t register_user(const std::string& userIn, const std::string& passwordIn, const std::string& confirmIn,
                      const std::string& emailIn, bool man) {
    // Cut to 63 bytes first, so the checks, the digest and the request all work on the same text.
    const std::string user = base::TruncateBytes(userIn, 63), password = base::TruncateBytes(passwordIn, 63),
                      confirm = base::TruncateBytes(confirmIn, 63), email = base::TruncateBytes(emailIn, 63);
    // The first failed check decides the state: an empty name wins over a short password, and that
    // over a mismatch. The length is in bytes, so three two-byte characters reach the minimum of
    // 6.
    if (user.empty()) return -1;
    if (password.size() < 6) return REG_TOO_SHORT;
    if (password != confirm) return REG_MISMATCH;
    if (email.find('@') == std::string::npos || email.find('.') == std::string::npos) return REG_EMAIL_BAD;
    std::string body = json_body({{"username", user},
                                  {"real", password},
                                  {"psd", password_digest(password)},
                                  {"email", email},
                                  {"sexy", man ? "man" : "woman"}});
    if (body.size() > 4096) return REG_UNKNOWN;
    pfnLog("Start register ------");
    char reply[kReplySize];
    if (!post_json("register.php", body, reply)) return REG_FAILED;
    if (reply[0] == 0) {
        pfnLog("server respond is null");
        return REG_UNKNOWN;
    }
    if (contains_no_case(reply, "register success")) {
        pfnLog("register success");
        return REG_DONE;
    }
    // Reached only without the success phrase; if both phrases are present, the name is reported.
    if (contains_no_case(reply, "username exist")) return REG_NAME_TAKEN;
    if (contains_no_case(reply, "email exist")) return REG_EMAIL_TAKEN;
    return REG_UNKNOWN;
}

int32_t change_password(const std::string& oldIn, const std::string& newIn, const std::string& confirmIn) {
    const std::string oldPassword = base::TruncateBytes(oldIn, 63), newPassword = base::TruncateBytes(newIn, 63),
                      confirm = base::TruncateBytes(confirmIn, 63);
    // The old password is not checked here; a wrong one is for the server to refuse.
    if (newPassword.size() < 6) return REG_TOO_SHORT;
    if (newPassword != confirm) return REG_MISMATCH;
    // The bounded length keeps the read inside szUser even when the field is full and has no
    // terminator.
    const std::string user(gRegister.szUser, strnlen(gRegister.szUser, sizeof gRegister.szUser));
    const std::string digest = password_digest(newPassword);
    std::string body = json_body(
        {{"username", user}, {"oldpsd", password_digest(oldPassword)}, {"realpsd", newPassword}, {"psd", digest}});
    pfnLog("Start modify psd ------");
    char reply[kReplySize];
    // A failed exchange gives REG_UNKNOWN here, not REG_FAILED as in registration; the account
    // page has a red text for the former and none for the latter.
    if (!post_json("modifypsd.php", body, reply)) return REG_UNKNOWN;
    if (reply[0] == 0) {
        pfnLogA("server respond null");
        return REG_UNKNOWN;
    }
    // Tested before success, the reverse of user_logon: a reply with both phrases leaves the
    // stored digest as it was.
    if (contains_no_case(reply, "error")) {
        pfnLogA("server respond= %s", reply);
        return PSD_REFUSED;
    }
    if (contains_no_case(reply, "modify success")) {
        pfnLog("modify psd success");
        // The record takes the digest that was sent, so the next log-on from it matches the new
        // password.
        set_field(gRegister.szPsd, digest);
        save_register();
        return REG_DONE;
    }
    return REG_UNKNOWN;
}
