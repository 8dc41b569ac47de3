// A folder of the user's alone, held open by its descriptor: what the program fetches from outside
// is kept there. Made 0700 when missing; when present it must be a real folder (a symbolic link in
// its place is refused) owned by the user, and a mode wider than 0700 is narrowed. Its files are
// reached through the folder's descriptor and never through a link, so a link, a FIFO or a folder
// found under a name takes nothing outside the folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace base {

// An open file of a private folder (closed with the object).
class FolderFile {
public:
    FolderFile() = default;
    explicit FolderFile(int fd) : fd_(fd) {}
    ~FolderFile();
    FolderFile(FolderFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FolderFile& operator=(FolderFile&& other) noexcept;
    FolderFile(const FolderFile&) = delete;
    FolderFile& operator=(const FolderFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    // The file's length now; -1 when it cannot be read.
    int64_t Size() const;
    // Takes every execute bit off the open file (its other bits stay). false when that failed.
    bool DropExecuteBits() const;
    // Whether path leads to this very file now (the same device and inode): a path handed on to
    // another program is looked at once more just before, so that it names the file checked.
    bool IsAt(const std::string& path) const;

private:
    int fd_ = -1;
};

// Makes the folder at path (its links followed) the user's alone, on the folder looked at (no
// right to read it is needed): the rights of the group and of others are taken off (*narrowed tells
// so); narrowing only takes bits away, so a folder the user made narrower (0500, 0300) stays as it
// is. false when it is another user's (errno EPERM, whatever its mode), no folder, or cannot be
// looked at or narrowed (errno kept: a folder on a read-only file system).
bool KeepFolderOwn(const std::string& path, bool* narrowed = nullptr);

// Whether nobody but the user (and root) can change what the path to folder leads to: every folder
// on its way from "/" down to folder itself, its links followed, is the user's or root's, and none
// at or below top is writable by the group or others; one above top may be, when its sticky bit
// keeps them from renaming or removing what is not theirs (/tmp). Each is looked at on its opened
// descriptor. false with *why (when given) naming the folder and why.
bool FolderPathIsGuarded(const std::string& top, const std::string& folder, std::string* why = nullptr);

class PrivateFolder {
public:
    // What is found under a name of the folder (the name itself, a link not followed).
    enum class Kind { Missing, Regular, Folder, Link, Other };

    PrivateFolder() = default;
    ~PrivateFolder();
    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&& other) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // Opens top (made with its missing parents, 0700, when it is not there; top itself may be a
    // link to a folder, which must be the user's or root's and writable by nobody else) and below
    // it each folder of `below` in turn, each inside the one before, under the rule above. Each
    // is checked on its opened descriptor, so no other user can change what the path from the top
    // down leads to. When one is refused the result is not open and *refused (when given)
    // names that folder's path and why.
    static PrivateFolder Open(const std::string& top, const std::vector<std::string>& below,
                              std::string* refused = nullptr);

    bool IsOpen() const { return fd_ >= 0; }
    // The descriptor of the folder, for the platform layers that write into it.
    int Descriptor() const { return fd_; }
    // The path the folder was opened by ("<top>/<below...>", no closing '/').
    const std::string& Path() const { return path_; }

    // A name is one entry of the folder: no '/', not "." or "..", not empty.
    static bool IsEntryName(const std::string& name);

    Kind KindOf(const std::string& name) const;
    // Removes the entry (a link itself, never what it points to); a folder is not removed. true
    // when nothing is under the name afterwards.
    bool Remove(const std::string& name) const;
    // Opens a regular file of the folder for reading, without following a link and without
    // waiting on a FIFO; anything else gives a closed file (errno ELOOP, EISDIR or EINVAL).
    FolderFile OpenRegular(const std::string& name) const;
    // Reads the whole regular file, at most max_bytes of it (a longer one gives nothing, errno
    // EFBIG).
    std::optional<std::vector<uint8_t>> ReadRegular(const std::string& name, uint64_t max_bytes) const;

private:
    int fd_ = -1;
    std::string path_;
};

// Test hook: when set, the private folders call it with an entry's path between their look at the
// entry and what they do on it, so that a test can put something else in its place meanwhile:
// before a folder below the top is opened (Open) and before a file is opened (OpenRegular), step
// Open; after ReadRegular took the opened file's length and before it reads, step Read. An empty
// function turns it off.
enum class FolderStep { Open, Read };
void SetFolderAfterLookForTest(std::function<void(const std::string& path, FolderStep step)> hook);

}  // namespace base
