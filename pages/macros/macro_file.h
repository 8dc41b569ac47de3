// A macro file (*.mcr): one macro record of the library as the store keeps it, enciphered with the
// macro file key when its length is a multiple of 8, plain otherwise. The macro page writes the
// selected macro to one and reads one back into the library. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/macro.h"

// Files longer than this cannot be a macro of the store (104 + 12 x 65535 bytes).
constexpr size_t MACRO_FILE_MAX = MACRO_HEAD_SIZE + 12 * (size_t)MACRO_MAX_ITEMS;

// Results of reading a macro file.
enum MacroFileStatus {
    MACRO_FILE_OK = 0,
    MACRO_FILE_EMPTY = 1,       // an empty file: nothing to do
    MACRO_FILE_OPEN_ERROR = 2,  // "Open macro file error=0x%x"
    MACRO_FILE_READ_ERROR = 3,  // "Read macro file error=0x%x"
    MACRO_FILE_NOT_MACRO = 4,   // "This is not a macro file"
};

// The file bytes of the macro: the record with the editor marks cleared (in the stored record too),
// enciphered when its length is a multiple of 8. Empty for no macro.
std::vector<uint8_t> macro_file_bytes(ST_MACRO* macro);
// Writes macro_file_bytes to path through a temporary file renamed over it (an existing file, or a
// link at path, is replaced whole). 0 on success, else the system error code.
int write_macro_file(const std::string& path, ST_MACRO* macro);
// The record of a file's bytes (deciphered when their length is a multiple of 8), a malloc block
// of macro_data_size bytes, or null with the status. The record is well formed: magic, at most
// MACRO_MAX_ITEMS events, length 104 + 12 x nItemNum, the name ended inside its 30 units, the
// zero event last. The id is left as read.
ST_MACRO* parse_macro_file_bytes(const uint8_t* data, size_t size, MacroFileStatus* status);
// Reads and parses the file at path (a file longer than MACRO_FILE_MAX is not a macro file and is
// not read). *err gets the system error code of an open or read error.
ST_MACRO* read_macro_file(const std::string& path, MacroFileStatus* status, int* err);
