// The user's stored profiles on the account server and the feedback: the list rows, the exchanges
// and their checks. No window is touched here: the account page and the key page show the
// results. The exchanges block their caller for at most the network time-outs.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "core/profile.h"
#include "platform/base/types.h"

// One row of the account page's list (a row is empty when its name is empty).
struct ST_PROFROW {
    char16_t name[45];
    char16_t device[45];
    char16_t time[20];
    char16_t md5[40];
};
constexpr int PROFILE_ROWS = 10;
using ProfileRows = std::array<ST_PROFROW, PROFILE_ROWS>;
static_assert(sizeof(ProfileRows) == 3000);

// Fills rows (cleared first) from a list reply in UTF-16: records at runs of "|", fields at ";",
// keys "name", "device", "md5", "time" by their first letters, case ignored. The rows filled.
int parse_profile_list(const char16_t* text, ProfileRows& rows);

// The list exchange of the logged-on user (gRegister.szUser) into rows; false (rows untouched) on
// a failed exchange, an empty reply or one too long for the rows' text.
bool query_profile_rows(ProfileRows& rows);

// Download outcomes.
enum class DownloadResult {
    Ok,            // record holds the checked profile
    Failed,        // exchange failed or empty reply
    Refused,       // zero first byte or "error"
    NotOneRecord,  // not exactly one separator at the very end
    BadSize,
    BadMd5,
    BadMagic,
};
// Downloads the row's profile and checks it: size, MD5 against the row's, the magic number.
DownloadResult download_profile(const ST_PROFROW& row, ST_PROFILE& record);

// The delete exchange; true when the server answered without "error".
bool delete_profile(const ST_PROFROW& row);

// Upload outcomes: Stored, Declined (the overwrite question said no), Failed (the exchange or a
// zero reply; tc_yun28), NotStored (a reply without "submit success": nothing shown), and, with
// nothing sent, NameRefused (the name holds a separator of the server's list, tc_yun_separator),
// NameBlank (the name is empty or begins or ends with a blank, tc_yun_name_blank) and the record
// checks (their boxes are named by the text).
enum class UploadResult { Stored, Declined, Failed, NotStored, CheckFailed, NameRefused, NameBlank };
// The exists question, the record check, the upload. askOverwrite is asked when the server has a
// profile of that name; box receives the text of a check's box. deviceName is the current device's.
UploadResult upload_profile(const ST_PROFILE& profile, const std::string& deviceName,
                            const std::function<bool()>& askOverwrite, std::string* box);

// Feedback outcomes: Sent (tc_yun34), Empty (nothing sent), TooLong (over 1024 bytes: nothing
// sent), Failed, Refused, NoAnswer (a reply without "success").
enum class FeedbackResult { Sent, Empty, TooLong, Failed, Refused, NoAnswer };
FeedbackResult send_feedback(const std::string& suggest, const std::string& contact);
