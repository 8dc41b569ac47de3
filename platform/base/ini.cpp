/*
 * Reads and rewrites INI files through a process-wide cache of parsed files. A read stats the
 * path, reuses the cached parse when time, size and inode still match, and otherwise decodes the
 * bytes to UTF-8, splits them into lines and builds sections of key/value pairs. The path-based
 * getters and IniDoc share the same look-up helpers; they differ in that the former check the disk
 * on each call and the latter holds on to one parse. A write works on the file's lines instead of
 * the parsed form, so comments and unknown lines survive, then drops the path's cache entry. g_mu
 * guards the cache and the parse counter.
 */
#include "platform/base/ini.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/files.h"
#include "platform/base/text.h"

namespace base {

// One header and the keys below it in file order. A vector of pairs, not a map, because duplicates
// are kept and the first match has to win.
struct IniSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
};

// Remembered from decoding to encoding, so that a rewritten file keeps its byte order and its BOM,
// or the lack of one.
enum class IniEncoding { Utf8, Utf8Bom, Utf16Le, Utf16Be };

// A parse together with the stamp of the file it came from. The cache hands it out as const and
// shared, so a reader can go on using it after the entry is replaced or erased.
struct IniData {
    int64_t mtimeNs = 0;
    int64_t size = -1;
    uint64_t ino = 0;
    std::vector<IniSection> sections;
};

namespace {

// What identifies one state of a file on disk. The inode tells apart a file replaced by another of
// the same size and time.
struct Stamp {
    int64_t mtimeNs = 0;
    int64_t size = -1;
    uint64_t ino = 0;
    bool ok = false;
};

// Follows symbolic links, and leaves ok false for anything but a regular file, so a folder or FIFO
// counts as absent to the readers.
Stamp StatFile(const std::string& path) {
    Stamp s;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return s;
    s.ok = true;
    s.mtimeNs = (int64_t)st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.size = (int64_t)st.st_size;
    s.ino = (uint64_t)st.st_ino;
    return s;
}

std::mutex g_mu;
std::map<std::string, std::shared_ptr<const IniData>> g_cache;
uint64_t g_parses = 0;

// Picks the encoding from the BOM alone; bytes without one are taken as UTF-8 unchanged. The BOM
// is not part of the result, and enc may be null when the caller will not write back.
std::string DecodeText(const std::vector<uint8_t>& b, IniEncoding* enc) {
    if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        if (enc) *enc = IniEncoding::Utf16Le;
        std::u16string w;
        // Low byte first: 41 00 gives U+0041. The bound i + 1 leaves out an odd last byte instead
        // of reading past the end.
        for (size_t i = 2; i + 1 < b.size(); i += 2) w += (char16_t)(b[i] | (b[i + 1] << 8));
        return Utf16ToUtf8(w);
    }
    if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        if (enc) *enc = IniEncoding::Utf16Be;
        std::u16string w;
        for (size_t i = 2; i + 1 < b.size(); i += 2) w += (char16_t)((b[i] << 8) | b[i + 1]);
        return Utf16ToUtf8(w);
    }
    if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        if (enc) *enc = IniEncoding::Utf8Bom;
        return std::string(b.begin() + 3, b.end());
    }
    if (enc) *enc = IniEncoding::Utf8;
    return std::string(b.begin(), b.end());
}

// The inverse of DecodeText: puts back the BOM that was taken off and splits each UTF-16 unit in
// the byte order of enc.
std::vector<uint8_t> EncodeText(const std::string& text, IniEncoding enc) {
    std::vector<uint8_t> out;
    switch (enc) {
        case IniEncoding::Utf8:
            out.assign(text.begin(), text.end());
            break;
        case IniEncoding::Utf8Bom:
            out = {0xEF, 0xBB, 0xBF};
            out.insert(out.end(), text.begin(), text.end());
            break;
        case IniEncoding::Utf16Le:
        case IniEncoding::Utf16Be: {
            bool le = enc == IniEncoding::Utf16Le;
            out = le ? std::vector<uint8_t>{0xFF, 0xFE} : std::vector<uint8_t>{0xFE, 0xFF};
            for (char16_t c : Utf8ToUtf16(text)) {
                uint8_t lo = (uint8_t)(c & 0xFF), hi = (uint8_t)(c >> 8);
                out.push_back(le ? lo : hi);
                out.push_back(le ? hi : lo);
            }
            break;
        }
    }
    return out;
}

// Lines ended by CR LF, LF or CR alone.
std::vector<std::string_view> SplitLines(std::string_view text) {
    // The views point into text, which must outlive them. "a\r\n\r\nb" gives "a", "" and "b"; a
    // line end at the very end of the text adds no empty line after it.
    std::vector<std::string_view> lines;
    size_t pos = 0;
    const size_t n = text.size();
    while (pos < n) {
        // A plain loop: find_first_of looks each character up in the set with a call of its own.
        size_t eol = pos;
        while (eol < n && text[eol] != '\n' && text[eol] != '\r') ++eol;
        lines.push_back(text.substr(pos, eol - pos));
        if (eol == n) break;
        // CR LF is passed over as one line end; taking its two characters singly would put an
        // empty line between any two lines.
        pos = eol + (text[eol] == '\r' && eol + 1 < n && text[eol + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

// The line end a file is written with: the first one it has (LF for a file without any).
const char* LineEndOf(std::string_view text) {
    size_t eol = text.find_first_of("\r\n");
    if (eol == std::string_view::npos || text[eol] == '\n') return "\n";
    return eol + 1 < text.size() && text[eol + 1] == '\n' ? "\r\n" : "\r";
}

// "[name]" gives the name; false for any other line.
bool ParseSectionLine(std::string_view line, std::string* name) {
    std::string_view t = Trim(line);
    // A missing ']' is accepted, the name then running to the end of the line. Text after the ']'
    // is ignored, so "[ a ] x" names "a".
    if (t.empty() || t[0] != '[') return false;
    size_t close = t.find(']');
    std::string_view n = close == std::string_view::npos ? t.substr(1) : t.substr(1, close - 1);
    *name = std::string(Trim(n));
    return true;
}

// Removes one pair only, and only when both ends are the same quote. The length check keeps a lone
// quote as it is, since it would otherwise match itself.
std::string StripQuotes(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return std::string(v.substr(1, v.size() - 2));
    return std::string(v);
}

// key=value; a line without '=' is no key.
bool ParseKeyLine(std::string_view line, std::string* key, std::string* value) {
    std::string_view t = Trim(line);
    if (t.empty() || t[0] == ';') return false;
    // The first '=' divides the line, so "a=b=c" is key "a" with value "b=c".
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return false;
    *key = std::string(Trim(t.substr(0, eq)));
    *value = StripQuotes(Trim(t.substr(eq + 1)));
    return true;
}

void ParseInto(const std::vector<uint8_t>& bytes, IniData* data) {
    std::string text = DecodeText(bytes, nullptr);
    // Points at the section being filled. Growing the vector may move its elements, so it is set
    // anew after each push_back. While it is null, before the first header, key lines are dropped.
    IniSection* cur = nullptr;
    for (std::string_view line : SplitLines(text)) {
        std::string name, key, value;
        if (ParseSectionLine(line, &name)) {
            data->sections.push_back(IniSection{name, {}});
            cur = &data->sections.back();
        } else if (cur && ParseKeyLine(line, &key, &value)) {
            cur->keys.emplace_back(std::move(key), std::move(value));
        }
    }
}

// Builds the data under the stamp it is given. When the bytes cannot be read the result is an
// empty set of sections, not null, so the file still counts as existing.
std::shared_ptr<const IniData> Parse(const std::string& path, const Stamp& stamp) {
    auto data = std::make_shared<IniData>();
    data->mtimeNs = stamp.mtimeNs;
    data->size = stamp.size;
    data->ino = stamp.ino;
    auto bytes = ReadFileBytes(path, kMaxProgramFileBytes);
    if (!bytes) return data;
    ParseInto(*bytes, data.get());
    return data;
}

std::shared_ptr<const IniData> Load(const std::string& path) {
    // The stamp is taken before the bytes are read. If the file changes in between, the entry
    // carries the older stamp, and the next call sees a difference and parses again.
    Stamp st = StatFile(path);
    // Held through the parse as well, so threads asking for the same changed file do not each
    // parse it.
    std::lock_guard<std::mutex> g(g_mu);
    auto it = g_cache.find(path);
    if (!st.ok) {
        // A file that is gone loses its entry. Null tells callers there is no file, as distinct
        // from one without sections.
        if (it != g_cache.end()) g_cache.erase(it);
        return nullptr;
    }
    if (it != g_cache.end() && it->second->mtimeNs == st.mtimeNs && it->second->size == st.size &&
        it->second->ino == st.ino)
        return it->second;
    auto data = Parse(path, st);
    ++g_parses;
    g_cache[path] = data;
    return data;
}

// Returns the first section of that name, as a pointer into d that is valid only while d lives.
const IniSection* FindSection(const IniData& d, std::string_view section) {
    section = Trim(section);
    for (const IniSection& s : d.sections)
        if (EqualsNoCase(s.name, section)) return &s;
    return nullptr;
}

// Looks only in the first section of the name: a key that stands just in a later section of the
// same name is not found.
std::optional<std::string> FindIn(const IniData* d, std::string_view section, std::string_view key) {
    if (!d) return std::nullopt;
    const IniSection* s = FindSection(*d, section);
    if (!s) return std::nullopt;
    key = Trim(key);
    for (const auto& kv : s->keys)
        if (EqualsNoCase(kv.first, key)) return kv.second;
    return std::nullopt;
}

// Only the default loses trailing spaces; a value found is returned as stored. SIZE_MAX means no
// limit and skips the cutting.
std::string StringOf(const std::optional<std::string>& v, std::string_view def, size_t maxUnits) {
    while (!def.empty() && def.back() == ' ') def.remove_suffix(1);
    std::string out = v ? *v : std::string(def);
    if (maxUnits != SIZE_MAX) out = TruncateUtf16Units(out, maxUnits);
    return out;
}

// The default covers an absent or empty value only. Text without digits, such as "abc", is present
// and so gives 0.
int32_t IntOf(const std::optional<std::string>& v, int32_t def) {
    if (!v || v->empty()) return def;
    return IniParseInt(*v);
}

std::vector<std::pair<std::string, std::string>> SectionOf(const IniData* d, std::string_view section) {
    if (!d) return {};
    const IniSection* s = FindSection(*d, section);
    return s ? s->keys : std::vector<std::pair<std::string, std::string>>{};
}

// Names come in file order, with repeated sections listed again.
std::vector<std::string> SectionNamesOf(const IniData* d) {
    std::vector<std::string> out;
    if (d)
        for (const IniSection& s : d->sections) out.push_back(s.name);
    return out;
}

}  // namespace

std::optional<std::string> IniFind(const std::string& path, std::string_view section, std::string_view key) {
    // The temporary from Load keeps the data alive until the full expression ends, and FindIn
    // returns a copy, so nothing points into the cache afterwards.
    return FindIn(Load(path).get(), section, key);
}

std::string IniGetString(const std::string& path, std::string_view section, std::string_view key, std::string_view def,
                         size_t maxUnits) {
    return StringOf(IniFind(path, section, key), def, maxUnits);
}

int32_t IniParseInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (unsigned char)text[i] <= 0x20) ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        neg = text[i] == '-';
        ++i;
    }
    // Unsigned, so that overflow wraps by definition: "4294967295" ends as -1.
    uint32_t v = 0;
    // The prefix is tested after the sign, so "-0x10" gives -16. "0x" with no digit behind it
    // gives 0.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        i += 2;
        for (; i < text.size(); ++i) {
            char c = text[i];
            uint32_t d;
            if (c >= '0' && c <= '9')
                d = (uint32_t)(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = (uint32_t)(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = (uint32_t)(c - 'A' + 10);
            else
                break;
            v = v * 16u + d;
        }
    } else {
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10u + (uint32_t)(text[i] - '0');
    }
    // Negates modulo 2^32: 5 becomes 0xFFFFFFFB, which is -5 as int32_t.
    if (neg) v = 0u - v;
    return (int32_t)v;
}

int32_t IniGetInt(const std::string& path, std::string_view section, std::string_view key, int32_t def) {
    return IntOf(IniFind(path, section, key), def);
}

std::vector<std::pair<std::string, std::string>> IniGetSection(const std::string& path, std::string_view section) {
    return SectionOf(Load(path).get(), section);
}

std::vector<std::string> IniGetSectionNames(const std::string& path) { return SectionNamesOf(Load(path).get()); }

// Shares the cached parse instead of copying it. Later writes or flushes replace or drop the cache
// entry, not the data held here, so a new document is needed to see them.
IniDoc::IniDoc(const std::string& path) : data_(Load(path)) {}

// Leaves the cache and the parse counter alone. Exists() is true even for empty input, as data_ is
// set in any case.
IniDoc IniDoc::FromBytes(const std::vector<uint8_t>& bytes) {
    auto data = std::make_shared<IniData>();
    ParseInto(bytes, data.get());
    IniDoc doc;
    doc.data_ = std::move(data);
    return doc;
}
IniDoc::~IniDoc() = default;

std::optional<std::string> IniDoc::Find(std::string_view section, std::string_view key) const {
    return FindIn(data_.get(), section, key);
}

std::string IniDoc::GetString(std::string_view section, std::string_view key, std::string_view def,
                              size_t maxUnits) const {
    return StringOf(Find(section, key), def, maxUnits);
}

int32_t IniDoc::GetInt(std::string_view section, std::string_view key, int32_t def) const {
    return IntOf(Find(section, key), def);
}

std::vector<std::pair<std::string, std::string>> IniDoc::GetSection(std::string_view section) const {
    return SectionOf(data_.get(), section);
}

std::vector<std::string> IniDoc::GetSectionNames() const { return SectionNamesOf(data_.get()); }

bool IniFileExists(const std::string& path) { return StatFile(path).ok; }

bool IniWriteString(const std::string& path, std::string_view section, std::string_view key, const std::string* value) {
    // Stays UTF-8 without BOM for a file that does not exist yet; DecodeText overwrites it for one
    // that does.
    IniEncoding enc = IniEncoding::Utf8;
    std::string text;
    if (auto bytes = ReadFileBytes(path, kMaxProgramFileBytes))
        text = DecodeText(*bytes, &enc);
    else if (errno != ENOENT)
        return false;  // what stands there (a FIFO, a folder, an unreadable file) is not written over
    // Owned copies, because lines are replaced, erased and inserted below.
    std::vector<std::string> lines;
    for (std::string_view l : SplitLines(text)) lines.emplace_back(l);
    section = Trim(section);
    key = Trim(key);

    // Find the first matching section, its key, and the end of the section.
    long secStart = -1, keyLine = -1, secEnd = (long)lines.size();
    for (long i = 0; i < (long)lines.size(); ++i) {
        std::string name, k, v;
        if (ParseSectionLine(lines[i], &name)) {
            if (secStart >= 0) {
                secEnd = i;
                break;
            }
            if (EqualsNoCase(name, section)) secStart = i;
        } else if (secStart >= 0 && keyLine < 0 && ParseKeyLine(lines[i], &k, &v) && EqualsNoCase(k, key)) {
            keyLine = i;
        }
    }
    // The value is written as given, without added quotes; a read trims it and strips one matching
    // pair.
    std::string newLine = value ? std::string(key) + "=" + *value : std::string();
    if (keyLine >= 0) {
        if (value)
            lines[keyLine] = newLine;
        else
            lines.erase(lines.begin() + keyLine);
    } else if (value) {
        if (secStart < 0) {
            // Sets a new section off with an empty line, unless the file is empty or already ends
            // in a blank one.
            if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
            lines.push_back("[" + std::string(section) + "]");
            lines.push_back(newLine);
        } else {
            // after the section's last non-blank line
            long at = secEnd;
            while (at - 1 > secStart && Trim(lines[at - 1]).empty()) --at;
            lines.insert(lines.begin() + at, newLine);
        }
    }
    // One line end serves the whole file: mixed ends become the first one found, and the last line
    // gets an end even if it had none.
    const char* eol = LineEndOf(text);
    std::string out;
    for (const std::string& l : lines) {
        out += l;
        out += eol;
    }
    std::vector<uint8_t> bytes = EncodeText(out, enc);
    bool ok = AtomicWriteFile(path, bytes.data(), bytes.size(), 0600);
    // The entry is dropped whether or not the write succeeded, so the next read goes back to the
    // disk.
    std::lock_guard<std::mutex> g(g_mu);
    g_cache.erase(path);
    return ok;
}

// The parse counter keeps running, and documents already made keep their data.
void IniFlushCache() {
    std::lock_guard<std::mutex> g(g_mu);
    g_cache.clear();
}

uint64_t IniParseCount() {
    std::lock_guard<std::mutex> g(g_mu);
    return g_parses;
}

}  // namespace base
