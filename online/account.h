// The user account on the account server: log-on, registration and password change, and what a
// log-on leaves in the account record (gRegister, saved as Register.dct).
#pragma once

#include <string>

#include "platform/base/types.h"

// Log-on codes: 0 logged on, 1 refused ("error"), 3 no usable reply or a refused call, 4 the reply
// began with a zero byte.
constexpr int32_t LOGON_OK = 0;
constexpr int32_t LOGON_REFUSED = 1;
constexpr int32_t LOGON_NO_REPLY = 3;
constexpr int32_t LOGON_NULL_REPLY = 4;

// Registration states: 0 registered, 1 name taken, 2 e-mail taken, 3 e-mail malformed, 4 password
// and confirmation differ, 5 password too short, 6 exchange failed, 7 sent without a known answer.
enum RegisterState : int32_t {
    REG_DONE = 0,
    REG_NAME_TAKEN = 1,
    REG_EMAIL_TAKEN = 2,
    REG_EMAIL_BAD = 3,
    REG_MISMATCH = 4,
    REG_TOO_SHORT = 5,
    REG_FAILED = 6,
    REG_UNKNOWN = 7,
};
// Password change states: 0 changed or nothing to show, 4, 5 and 7 as above, 8 refused.
constexpr int32_t PSD_REFUSED = 8;

// The password's digest as sent and kept: MD5 of its bytes, 32 lower-case hexadecimal characters.
std::string password_digest(const std::string& typed);

// Sends the log-on request with the user name and digest; on success fills szUser (14
// characters), szPsd and bLogon and saves the record, on the UI thread. Any thread.
int32_t user_logon(const char* user, const char* digest);

// The registration request after its input checks. Returns the state; -1 when the user name is
// empty (nothing sent, nothing shown). man chooses "man" or "woman".
int32_t register_user(const std::string& user, const std::string& password, const std::string& confirm,
                      const std::string& email, bool man);

// The password change of the logged-on user (gRegister.szUser) after its checks; on success
// szPsd takes the new digest and the record is saved. Returns the state.
int32_t change_password(const std::string& oldPassword, const std::string& newPassword, const std::string& confirm);
