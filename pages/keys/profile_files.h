// Profile files (*.kvx): the whole profile record, then each distinct macro its keys use, in the
// order of their first use, as the macro store holds them. The key page exports and imports them;
// the mouse page's twins use collect_profile_macros. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "core/macro.h"
#include "core/profile.h"
#include "pages/macros/macro_file.h"

constexpr const char* KVX_FILTER = "kvx(*.kvx)|*.kvx|";
constexpr const char* KVX_EXT = "kvx";

// The most macros a profile file holds: the export writes each distinct macro the profile's
// 4 x 144 keys name, so no file the program writes holds more. The import refuses a file of more.
constexpr size_t KVX_MAX_MACROS = (size_t)PROFILE_LAYERS * PROFILE_KEYS;
// The longest profile file the import reads: the profile and that many macros, each of the most
// events a macro holds (453,051,132 bytes).
constexpr size_t KVX_FILE_MAX = sizeof(ST_PROFILE) + KVX_MAX_MACROS * MACRO_FILE_MAX;

// The distinct macros of the store the profile's class-5 keys name (all four layers), in the order
// of their first use; the root id and ids without a macro are skipped. Each macro's scratch mark is
// cleared. The list does not own them. Returns their number.
int collect_profile_macros(const ST_PROFILE* profile, std::vector<ST_MACRO*>* list);

// The bytes of a profile file: the profile, then its macros with their marks 0.
std::vector<uint8_t> profile_file_bytes(const ST_PROFILE& profile);

// A profile file as read: the bounded profile and the complete macros (malloc blocks, owned).
struct ST_KVX_FILE {
    ST_PROFILE profile{};
    std::vector<ST_MACRO*> macros;
    ST_KVX_FILE() = default;
    ST_KVX_FILE(const ST_KVX_FILE&) = delete;
    ST_KVX_FILE& operator=(const ST_KVX_FILE&) = delete;
    ~ST_KVX_FILE();
};
// Reads the bytes of a profile file: false when they are shorter than a profile, the profile's
// first word is not CFG_NUMBER or more than KVX_MAX_MACROS macros follow (none kept then). The
// macro list ends at the first record that is not a macro, is cut short or claims more than
// MACRO_MAX_ITEMS events; names end inside their fields.
bool parse_profile_file(const uint8_t* data, size_t size, const ST_DEV* dev, ST_KVX_FILE* out);

// Results of reading a profile file from disk.
enum ProfileFileStatus {
    PROFILE_FILE_OK = 0,
    PROFILE_FILE_OPEN_ERROR = 1,  // "Open profile file failed. error=0x%x"
    PROFILE_FILE_READ_ERROR = 2,  // "Read profile file failed. error=0x%x"
};
// Reads the profile file at path as the import does: only a regular file is opened (never a FIFO
// or a device), one longer than KVX_FILE_MAX is refused (EFBIG); the profile's bytes, then
// 104-byte macro heads and their events, up to the first head without the macro magic, a cut
// record or the end, then parse_profile_file. A file of more than KVX_MAX_MACROS whole macros is
// refused (EFBIG) once the first one past them is read. *err gets the system error code of a
// failure (0 for a file that is too short or not a profile).
ProfileFileStatus read_profile_file(const std::string& path, const ST_DEV* dev, ST_KVX_FILE* out, int* err);
// read_profile_file for the pages' import: a failure shows its box over owner. true when read.
bool read_profile_file_or_say(HWND owner, const std::string& path, const ST_DEV* dev, ST_KVX_FILE* out);

// What the import adds to the macro store: the new folder and each macro read.
size_t imported_macros_cost(const ST_KVX_FILE& file);
// The import's room in the stores, asked before anything is added: false, with the box that says
// which store is full shown over owner, when the device's profile list or the macro store could
// not take what the file brings and still be read whole at the next start.
bool import_fits_or_say(HWND owner, const CProList* list, const ST_KVX_FILE& file);

// Gives the imported macros fresh ids (from inUse, the ids gathered once for the import) and adds
// copies of them to the folder: every key of the file's profile that named a macro's stored id
// names its fresh one (each key renumbered once, so a fresh id equal to a later macro's stored id
// moves no key); marks are cleared. Linear in the file: the tree is not searched per macro.
void add_imported_macros(ST_KVX_FILE* file, CMacroNode* folder, CTimeIdsInUse* inUse);

// The import's adding step, over a file as read, for the key and the mouse page: the stores'
// room asked first (import_fits_or_say: refused, nothing added), then a folder under the root
// named by the stored name (an empty one: nothing added), the macros (add_imported_macros) and
// the profile with a fresh id, named by title (19 units), at the end of the list (*added: the
// copy in the list, null when memory ran out).
enum ProfileImportResult {
    PROFILE_IMPORT_REFUSED = 0,
    PROFILE_IMPORT_NO_FOLDER = 1,
    PROFILE_IMPORT_ADDED = 2,
};
ProfileImportResult add_imported_profile(HWND owner, CProList* list, ST_KVX_FILE* file, const std::string& title,
                                         ST_PROFILE** added);
