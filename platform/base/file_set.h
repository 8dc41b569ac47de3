// A set of files in one folder replaced as a whole: after any stop (a kill, a full disk, a power
// cut) the folder holds wholly the old set or wholly the new one once RecoverFileSets has run.
//
// The new files are first written beside their targets as "<name>.new", listed in a journal
// "<set>.journal" that says "prepared"; the journal is then rewritten (atomically) to say
// "committed", which is the moment the new set replaces the old one; then each "<name>.new" is
// renamed over "<name>", the files the new set no longer has are removed and the journal goes.
// RecoverFileSets, run at start, finishes a committed journal and undoes a prepared one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace base {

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
// names (missing ones ignored), all in folder, as the set called setName.
FileSetResult ReplaceFileSet(const std::string& folder, const std::string& setName,
                             const std::vector<FileSetWrite>& writes, const std::vector<std::string>& removes);

// Finishes or undoes every set journal left in folder and, to depth levels below it, in its
// subfolders.
void RecoverFileSets(const std::string& folder, int depth);

}  // namespace base
