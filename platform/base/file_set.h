// A set of files in one folder replaced as a whole: after any stop (a kill, a full disk, a power
// cut) the folder holds wholly the old set or wholly the new one once RecoverFileSets has run.
//
// The new files are first written beside their targets as "<name>.new", listed in a journal
// "<set>.journal" that says "prepared"; the journal is then rewritten (atomically) to say
// "committed", which is the moment the new set replaces the old one; then each "<name>.new" is
// renamed over "<name>", the files the new set no longer has are removed and the journal goes.
// RecoverFileSets, run at start, finishes a committed journal and undoes a prepared one.
//
// Only the program's own sets are recovered: a journal counts when its name is that of a kind of
// set the caller names and every file it lists is a member of that kind. Any other file called
// "*.journal" (one that something else put in the folder) is left alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// A kind of set: its journal is "<name>.journal", and member tells the file names (in the
// journal's own folder) that such a set may write or remove.
struct FileSetKind {
    std::string name;
    bool (*member)(std::string_view fileName) = nullptr;
};

struct FileSetWrite {
    std::string name;  // a file name in the folder (no '/')
    std::vector<uint8_t> data;
};

enum class FileSetResult {
    Ok,
    NotWritten,   // nothing changed: the old set stands (errno tells why)
    NotFinished,  // the new set is committed, but a rename or removal failed (errno tells why); the
                  // journal stays and the next RecoverFileSets finishes it
};

// Replaces the files `writes` names with their new contents and removes the files `removes`
// names (missing ones ignored), all in folder, as a set of that kind. A name that is not a member
// of the kind changes nothing (NotWritten, EINVAL).
FileSetResult ReplaceFileSet(const std::string& folder, const FileSetKind& kind,
                             const std::vector<FileSetWrite>& writes, const std::vector<std::string>& removes);

// A journal RecoverFileSets left alone: its path and why.
struct FileSetSkipped {
    std::string path;
    std::string why;
};

// Finishes or undoes every journal of a set of those kinds left in folder and, to depth levels
// below it, in its subfolders. Every other "*.journal" there, and a journal of ours that is not
// one (an unreadable text, a name outside its kind), is left as it is and returned.
std::vector<FileSetSkipped> RecoverFileSets(const std::string& folder, int depth,
                                            const std::vector<FileSetKind>& kinds);

}  // namespace base
