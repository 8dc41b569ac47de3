// Device definitions: the scan of Dev/ms/ and Dev/kb/, the identity keys of every definition
// (ReadDeviceIni), the mouse parameter block (ReadMouseIni) with its sensor DPI tables, and the
// mapping of the sensor number a mouse reports to a sensor id.
//
// Definitions are files that users and updates replace: every problem is reported in a box titled
// "Warning" (or "Error" where the system says so) and reading goes on with what was parsed; every
// value later code uses as a count, an index or an offset is bounded before the block is used.
#pragma once

#include <cstdint>
#include <string>

#include "core/devlist.h"
#include "platform/base/ini.h"

// The scan's callback: (full path of the file, kind 0 mouse / 1 keyboard).
using INI_CALLBACK = int (*)(const std::string& path, int kind);

// Visits every definition file of the folder and its sub-folders (folders beginning with "." or
// "$" skipped; a file is taken when the three characters after the last "." of its name are
// "ini"), in sorted order without regard to case, recursing where a folder is met. Always 1.
int scan_ini_folder(const std::string& folder, INI_CALLBACK callback, int kind);

// Reads one definition into a new record appended to gDevList; for a mouse also ReadMouseIni.
// Always 1.
int ReadDeviceIni(const std::string& path, int kind);

// Reads the mouse parameter block of a definition into the record (allocating pVar when it has
// none). 1 when read, 0 when the block cannot be allocated.
int ReadMouseIni(const std::string& path, ST_DEV* record);

// Fills the step arrays and count of a sensor table from the built-in tables (appending from the
// table's current count). Nothing for a null table, id 0 or an id without a built-in table.
void BuildSensorDpiTable(int32_t sensorId, ST_SENSORCFG* table);

// The sensor id for the sensor number a mouse reports; 0 for an unknown number. Logs
// "GetSenosr: nSensor=0x%x, nValue=%d".
int32_t GetSenosr(int32_t number);

// The bounding pass over a mouse block (run by ReadMouseIni): every count, index and offset value
// out of what the records hold is reported ("Warning") and clamped. Returns how many were changed.
int check_mouse_var(ST_DEV* record, const std::string& path);

// Shared by the definition readers.
namespace defs {

// The keys of one definition file, parsed once.
class IniReader {
public:
    explicit IniReader(const std::string& path) : path_(path), doc_(path) {}
    const std::string& Path() const { return path_; }
    bool Exists() const { return doc_.Exists(); }
    int32_t Int(const char* section, const char* key, int32_t def) const { return doc_.GetInt(section, key, def); }
    // The text of a key ("" when absent), cut to maxUnits UTF-16 units.
    std::string Str(const char* section, const char* key, size_t maxUnits = 2047) const {
        return doc_.GetString(section, key, "", maxUnits);
    }
    // A comma-separated list read with parse_int_list / parse_byte_list; 0 when absent.
    int Ints(const char* section, const char* key, int base, uint32_t* out, int capacity) const;
    int Bytes(const char* section, const char* key, int base, BYTE* out, int capacity) const;
    // Red, green, blue as three decimal numbers; absent or empty: def.
    COLORREF Color(const char* section, const char* key, COLORREF def) const;

private:
    std::string path_;
    base::IniDoc doc_;
};

void Warning(const std::string& text);
void Error(const std::string& text);

// Clamps v into [lo, hi]; when it was outside, reports it ("Warning", naming the key, the file and
// the value used) and returns true.
bool Clamp(int32_t& v, int32_t lo, int32_t hi, const char* name, const std::string& path);
bool ClampByte(BYTE& v, int32_t lo, int32_t hi, const char* name, const std::string& path);
// Reports a value that names nothing the records hold and is dropped by the caller.
void Dropped(const char* name, int32_t value, const std::string& path);

// Fills a lighting row from a "LedOpt%d" list: n1 is the device number, n2 the kind, then
// slider 1, slider 2, direction, option and the colour option (0x80 reads as 0).
void set_ledopt_header(ST_LEDOPT& row, const uint32_t* n);

}  // namespace defs
