// INI files read and written with the semantics of the platform's profile-string functions:
// sections and keys compared without regard to case, the first occurrence wins, values trimmed and
// one pair of matching quotes stripped, ';' comment lines, a line without '=' is no key, lines
// ended by CR LF, LF or CR, UTF-8 (with or without BOM) and UTF-16 with BOM. Section and key
// arguments are trimmed of white space before they are matched, on reads and writes alike. Each
// file is parsed once and cached until it changes on disk or is written here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

// The value, or def (less its trailing spaces) when the section or key is absent. A present key
// with an empty value gives "". The result is cut to maxUnits UTF-16 units (the caller's buffer less its terminator).
std::string IniGetString(const std::string& path, std::string_view section, std::string_view key,
                         std::string_view def = {}, size_t maxUnits = SIZE_MAX);
// The value when the key is present (possibly empty), nothing otherwise.
std::optional<std::string> IniFind(const std::string& path, std::string_view section, std::string_view key);
// Integer read: leading characters up to 0x20 skipped, an optional sign, "0x" hexadecimal else decimal, up to the
// first non-digit ("55zz" = 55). Absent key or empty value: def. 32-bit wrap on overflow.
int32_t IniGetInt(const std::string& path, std::string_view section, std::string_view key, int32_t def);
// The integer rule above applied to a text (no default: a text without digits gives 0).
int32_t IniParseInt(std::string_view text);

// Keys and values of a section in file order (duplicates included), empty when absent.
std::vector<std::pair<std::string, std::string>> IniGetSection(const std::string& path, std::string_view section);
std::vector<std::string> IniGetSectionNames(const std::string& path);
bool IniFileExists(const std::string& path);

// Sets key in section (creating both as needed), keeping the rest of the file. A null value
// removes the key. Written atomically. false on failure, also when the file stands but cannot be
// read (a FIFO, a folder, an unreadable file): that is not written over.
bool IniWriteString(const std::string& path, std::string_view section, std::string_view key, const std::string* value);
inline bool IniWriteString(const std::string& path, std::string_view section, std::string_view key,
                           const std::string& value) {
    return IniWriteString(path, section, key, &value);
}

// One parsed state of a file, for readers of many keys: the file is checked and parsed once when
// the document is made, and every look-up after that costs no system call. Same rules as above.
class IniDoc {
public:
    explicit IniDoc(const std::string& path);
    // A document parsed from bytes held in memory (the same decoding as a file's), never cached.
    static IniDoc FromBytes(const std::vector<uint8_t>& bytes);
    ~IniDoc();
    bool Exists() const { return data_ != nullptr; }
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    std::string GetString(std::string_view section, std::string_view key, std::string_view def = {},
                          size_t maxUnits = SIZE_MAX) const;
    int32_t GetInt(std::string_view section, std::string_view key, int32_t def) const;
    std::vector<std::pair<std::string, std::string>> GetSection(std::string_view section) const;
    std::vector<std::string> GetSectionNames() const;

private:
    IniDoc() = default;
    std::shared_ptr<const struct IniData> data_;
};

// Drops every cached file (tests).
void IniFlushCache();
// How many times a file was parsed since start (tests of the cache).
uint64_t IniParseCount();

}  // namespace base
