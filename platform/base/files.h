// Files and folders: paths with '/', case-insensitive name resolution for the program folder,
// sorted listings, whole-file reads and atomic writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Joins with exactly one '/' between the parts; Windows separators in b are turned into '/'.
std::string PathJoin(std::string_view a, std::string_view b);
// Turns every '\' into '/'.
std::string ToSlashes(std::string_view p);
std::string DirName(std::string_view p);   // up to (without) the last '/'
std::string BaseName(std::string_view p);  // after the last '/'

bool FileExists(const std::string& path);  // a regular file
bool DirExists(const std::string& path);
bool EntryExists(const std::string& path);  // anything at all stands there (a link not followed)
int64_t FileSize(const std::string& path);  // -1 when missing
// The last modification of a file or folder (a folder's changes when an entry is added, removed or
// renamed), in nanoseconds; -1 when missing.
int64_t ModTimeNs(const std::string& path);
// Now on the clock file times are taken from (the wall clock), in nanoseconds. File systems stamp
// times at a coarse grain: a change within a few milliseconds of an earlier one may keep its time.
int64_t FileClockNowNs();

// The path itself when it exists; otherwise each missing component is looked up without regard
// to case in its parent folder (the first match in sorted order). Returns the original path when
// nothing matches, so that the caller's open fails as it would have.
std::string ResolveNoCase(const std::string& path);

struct DirEntry {
    std::string name;
    bool isDir = false;
};
// Entries of a folder except "." and "..", sorted by name without regard to case (ties by bytes).
std::vector<DirEntry> ListDir(const std::string& path);

// The one way to read a whole file. Only a regular file is read: a FIFO, a device or a folder is
// refused (errno EINVAL or EISDIR) without waiting for a writer, also when one is put in the
// file's place meanwhile (the check is made on the opened file). A file longer than maxBytes is
// refused (errno EFBIG), never cut short. A missing file fails with ENOENT.
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& path, size_t maxBytes);
std::optional<std::string> ReadFileText(const std::string& path, size_t maxBytes);
// The bound of the program's own files (the program folder's INI, XML, text, skins, icons and
// effect files, the small files of the data folder): far above the largest one shipped (about
// 100 KB). The forms without a bound read with it.
inline constexpr size_t kMaxProgramFileBytes = 16u << 20;
// No bound on the size (a reader whose caller bounds what it takes itself).
inline constexpr size_t kNoSizeBound = SIZE_MAX;
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& path);
std::optional<std::string> ReadFileText(const std::string& path);

// The one way to write a file: to a fresh temporary file "<path>.tmp<pid>" beside the target
// (whatever stood under that name is unlinked first, never opened), synced, renamed over the
// target, then the folder synced: the old file stays whole when anything fails, and no entry that
// stood at the path is ever opened for writing (a link there is replaced, its target untouched).
// The file keeps the permission bits of the regular file it replaces; a new one gets 0666 less
// the umask. Either way it has no bit outside maxMode (0600: only its user may read it).
// Temporary files that saves of processes no longer running left for the same target are removed
// first. On failure errno tells why.
bool AtomicWriteFile(const std::string& path, const void* data, size_t size, unsigned maxMode = 0600);

// The permission cap of the files the user exports to a place of their choice.
inline constexpr unsigned kExportFileMode = 0644;
// A file written where the user chose (an export): as AtomicWriteFile with kExportFileMode, but a
// FIFO, a device, a socket or a folder at the path (also through a link) is refused and left
// standing (errno EISDIR for a folder, EINVAL otherwise).
bool WriteExportFile(const std::string& path, const void* data, size_t size);

// Whether a new file can be made in the folder: a file of a fresh name (never one that exists)
// is created and removed again. false with errno when the folder refuses it.
bool FolderTakesNewFiles(const std::string& folder);

// Removes every save's temporary file "<name>.tmp<pid>" of a process that no longer runs in the
// folder and, to depth levels below it, its subfolders, for each name that ours tells is one the
// program saves there: such a file is left by a save that was cut off. A temporary of a process
// that runs is left standing (it may be saving right now), and so is a file of any other name
// ("my-notes.tmp4711" is the user's).
void RemoveTemporariesOfOthers(const std::string& folder, int depth, bool (*ours)(std::string_view name));
// The same for the temporaries of one file "<name>.tmp<pid>" in the folder alone.
void RemoveTemporariesOfEnded(const std::string& folder, const std::string& name);

// Calls visit(folder, name) for every regular file in folder and, to depth levels below it, in its
// subfolders (symbolic links are not followed); each folder is listed whole before its files are
// visited, so visit may remove them.
void VisitFiles(const std::string& folder, int depth,
                const std::function<void(const std::string& folder, const std::string& name)>& visit);

// Makes the renames and removals in a folder durable.
void SyncFolder(const std::string& folder);

// Creates the folder and every missing parent. true when it exists afterwards.
bool MakeDirs(const std::string& path, unsigned mode = 0755);

// Directory holding the running executable (no trailing '/').
std::string ExecutableDir();

// Test hook: when set, AtomicWriteFile fails after writing this many bytes of the temporary file
// (ENOSPC, the old file kept); set to 0, every write fails, also one of no byte.
void SetAtomicWriteFailAfterForTest(int64_t bytes);  // -1 turns it off
// Test hook: when set, the readers (ReadFileBytes, FileReader) call it with the path after they
// have looked at the file and before they open it, so that a test can put something else in its
// place meanwhile. An empty function turns it off.
void SetReadAfterLookForTest(std::function<void(const std::string& path)> hook);

// A file read from its start in pieces (the stores' record-by-record loads).
class FileReader {
public:
    // Opens only a regular file, as ReadFileBytes does: a FIFO, a device or a folder is refused
    // (errno EINVAL or EISDIR) without waiting for a writer, also when one is put in the file's
    // place meanwhile; *size (when given) gets the file's length. A file longer than maxBytes is
    // refused (errno EFBIG) before anything is read, and reading past maxBytes (a file that grows)
    // fails with EFBIG. IsOpen tells whether the open worked (errno kept when not).
    explicit FileReader(const std::string& path, int64_t* size = nullptr, size_t maxBytes = kNoSizeBound);
    ~FileReader();  // closes the file; errno is kept
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // Reads up to size bytes, going on after short and interrupted reads: the count read (less
    // than size only at the end of the file), or -1 on a read error (errno kept) or when the file
    // holds more than the bound (EFBIG).
    int64_t ReadUpTo(void* into, size_t size);

private:
    int fd_ = -1;
    size_t maxBytes_ = kNoSizeBound;
    size_t read_ = 0;
};

// Appends to the file (the log's lines), creating it with the permission bits mode. Only a regular
// file of the user's own with one link is written: a symbolic link is not followed (ELOOP), a
// FIFO or a device is opened without waiting and refused (EINVAL), as are a hard link to another
// file and another user's file (EPERM). The count written (less than size when a write fails),
// or -1 when the file cannot be opened or is refused (errno kept).
int64_t AppendFile(const std::string& path, const void* data, size_t size, unsigned mode = 0600);

}  // namespace base
