// Shared macros on the account server: the list rows, the list and download exchanges with their
// checks, and the submit of one macro. No window is touched here: the share page and its dialog
// show the results.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "core/macro.h"
#include "platform/base/types.h"

struct ST_SHAREROW {
    char16_t username[40];
    char16_t name[25];
    char16_t text[256];
    char16_t software[30];
    char16_t uuid[64];
    char16_t md5[40];
    char16_t time[20];
    char16_t download[5];
};
constexpr int SHARE_ROWS = 11;
using ShareRows = std::array<ST_SHAREROW, SHARE_ROWS>;
// The bytes a downloaded or submitted record may hold.
constexpr int32_t SHARE_RECORD_MAX = 10240;

// Fills one row from a record's fields (key=value at ";").
void parse_share_record(const char16_t* record, ST_SHAREROW& row);
// Fills rows (cleared first) from the records after the total; the records taken (at most 11).
int parse_share_list(const char16_t* text, ShareRows& rows);

// The list exchange of rows start .. start + range - 1: false on a failed exchange or a reply
// without a usable total; else rows filled, *count the rows taken and *total the server's total.
bool query_share_list(int32_t start, int32_t range, ShareRows& rows, int* count, long long* total);

// The download exchange of one shared macro with its checks (md5 empty: no MD5 check). On success
// the record (104 + 12 x nItemNum bytes, its name terminated and its closing event zeroed) is
// returned; box receives the information box's text of a failure ("parsing err: 112" or "macro
// download err"), empty when the failure shows nothing.
std::unique_ptr<BYTE[]> download_shared_macro(const std::string& uuid, const std::string& md5, std::string* box);

// The MD5 of the macro's events as 32 lower-case hexadecimal characters.
std::string macro_events_md5(const ST_MACRO& macro);

// Submits the macro with the description and software texts. Stored and NotStored were sent
// (the boxes tc_yun34 and tc_yun28, then the dialog closes); CheckFailed was not, and box receives
// the text of its box ("Error: 0x0904", "CRC err: 0x01", "CRC err: 0x02", "uuid err"; empty when
// nothing is shown); TextRefused was not sent either: the name, the description or the software
// holds a separator of the server's list (the box tc_yun_separator); NameBlank neither: the name
// is empty or begins or ends with a blank (the box tc_yun_name_blank). uuid receives the GUID text
// sent.
enum class SubmitResult { Stored, NotStored, CheckFailed, TextRefused, NameBlank };
SubmitResult submit_shared_macro(const ST_MACRO& macro, const std::string& text, const std::string& software,
                                 std::string* box, std::string* uuid = nullptr);
