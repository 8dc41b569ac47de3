#include "platform/base/file_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/base/files.h"

namespace base {

namespace {

constexpr std::string_view kJournalSuffix = ".journal";
constexpr std::string_view kNewSuffix = ".new";
constexpr std::string_view kJournalHead = "quill file set";
constexpr std::string_view kPrepared = "prepared";
constexpr std::string_view kCommitted = "committed";

// A plain name inside the folder: a journal read back from disk names nothing outside it.
bool PlainName(std::string_view n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos &&
           n.find('\n') == std::string_view::npos && n.find('\0') == std::string_view::npos;
}

bool Member(const FileSetKind& kind, std::string_view n) { return PlainName(n) && kind.member && kind.member(n); }

struct Journal {
    bool committed = false;
    std::vector<std::string> writes, removes;
};

std::string JournalText(const Journal& j) {
    std::string t = std::string(kJournalHead) + "\n" + std::string(j.committed ? kCommitted : kPrepared) + "\n";
    for (const std::string& n : j.writes) t += "w " + n + "\n";
    for (const std::string& n : j.removes) t += "d " + n + "\n";
    return t;
}

// false when the text is no journal of ours (it is then left alone). Every name it lists must be
// a member of the kind.
bool ParseJournal(const std::string& text, const FileSetKind& kind, Journal* j) {
    size_t at = 0;
    auto line = [&](std::string_view* out) {
        if (at >= text.size()) return false;
        size_t end = text.find('\n', at);
        if (end == std::string::npos) return false;  // every line ends
        *out = std::string_view(text).substr(at, end - at);
        at = end + 1;
        return true;
    };
    std::string_view l;
    if (!line(&l) || l != kJournalHead || !line(&l)) return false;
    if (l != kPrepared && l != kCommitted) return false;
    j->committed = l == kCommitted;
    while (line(&l)) {
        if (l.size() < 3 || l[1] != ' ' || (l[0] != 'w' && l[0] != 'd') || !Member(kind, l.substr(2))) return false;
        (l[0] == 'w' ? j->writes : j->removes).emplace_back(l.substr(2));
    }
    return at == text.size();
}

// Writes a staged file whole and flushes it. Its name is a temporary of the set: whatever stands
// under it (a file a stop left, or something put there) is unlinked, never opened, and the file
// is made afresh; a prepared journal that lists it removes it again.
bool WriteStaged(const std::string& path, const std::vector<uint8_t>& data) {
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            close(fd);
            errno = e;
            return false;
        }
        done += (size_t)n;
    }
    if (fsync(fd) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return false;
    }
    return close(fd) == 0;
}

// Renames the staged files over their targets and removes the dropped ones; what was done
// already (a staged file gone, a removed file missing) is skipped, so this may run again after
// any stop. Then the journal goes. false when a change failed (errno set): the journal stays.
bool RollForward(const std::string& folder, const std::string& journal, const Journal& j) {
    for (const std::string& n : j.writes) {
        const std::string target = folder + "/" + n, staged = target + std::string(kNewSuffix);
        struct stat st;
        if (lstat(staged.c_str(), &st) != 0) continue;  // renamed before a stop
        if (rename(staged.c_str(), target.c_str()) != 0) return false;
    }
    for (const std::string& n : j.removes) {
        const std::string target = folder + "/" + n;
        struct stat st;
        if (lstat(target.c_str(), &st) != 0) continue;
        if (unlink(target.c_str()) != 0 && errno != ENOENT) return false;
    }
    SyncFolder(folder);
    if (unlink(journal.c_str()) != 0 && errno != ENOENT) return false;
    SyncFolder(folder);
    return true;
}

// Removes the staged files of a set that was never committed, then its journal.
void RollBack(const std::string& folder, const std::string& journal, const Journal& j) {
    for (const std::string& n : j.writes) unlink((folder + "/" + n + std::string(kNewSuffix)).c_str());
    SyncFolder(folder);
    unlink(journal.c_str());
    SyncFolder(folder);
}

enum class Recovered { Done, NotFinished, NotOurs };

// Finishes or undoes the journal at path, a set of that kind; NotFinished when a committed one
// could not be finished, NotOurs when its text is not a journal of that kind (left alone).
Recovered Recover(const std::string& folder, const std::string& path, const FileSetKind& kind) {
    auto text = ReadFileText(path, kMaxProgramFileBytes);
    Journal j;
    if (!text || !ParseJournal(*text, kind, &j)) return Recovered::NotOurs;
    if (!j.committed) {
        RollBack(folder, path, j);
        return Recovered::Done;
    }
    return RollForward(folder, path, j) ? Recovered::Done : Recovered::NotFinished;
}

}  // namespace

FileSetResult ReplaceFileSet(const std::string& folder, const FileSetKind& kind,
                             const std::vector<FileSetWrite>& writes, const std::vector<std::string>& removes) {
    const std::string journal = folder + "/" + kind.name + std::string(kJournalSuffix);
    // A set left unfinished earlier is finished (or undone) first; a file of that name that is no
    // journal of the set is replaced by this one.
    if (FileExists(journal) && Recover(folder, journal, kind) == Recovered::NotFinished)
        return FileSetResult::NotWritten;
    Journal j;
    for (const FileSetWrite& w : writes) {
        if (!Member(kind, w.name)) {
            errno = EINVAL;
            return FileSetResult::NotWritten;
        }
        j.writes.push_back(w.name);
    }
    for (const std::string& n : removes) {
        if (!Member(kind, n)) {
            errno = EINVAL;
            return FileSetResult::NotWritten;
        }
        j.removes.push_back(n);
    }
    const std::string prepared = JournalText(j);
    if (!AtomicWriteFile(journal, prepared.data(), prepared.size(), 0600)) return FileSetResult::NotWritten;
    for (const FileSetWrite& w : writes) {
        if (!WriteStaged(folder + "/" + w.name + std::string(kNewSuffix), w.data)) {
            const int e = errno;
            RollBack(folder, journal, j);
            errno = e;
            return FileSetResult::NotWritten;
        }
    }
    SyncFolder(folder);
    j.committed = true;
    const std::string committed = JournalText(j);
    if (!AtomicWriteFile(journal, committed.data(), committed.size(), 0600)) {
        const int e = errno;
        j.committed = false;
        RollBack(folder, journal, j);
        errno = e;
        return FileSetResult::NotWritten;
    }
    if (!RollForward(folder, journal, j)) return FileSetResult::NotFinished;
    return FileSetResult::Ok;
}

std::vector<FileSetSkipped> RecoverFileSets(const std::string& folder, int depth,
                                            const std::vector<FileSetKind>& kinds) {
    std::vector<FileSetSkipped> skipped;
    VisitFiles(folder, depth, [&](const std::string& in, const std::string& n) {
        if (n.size() <= kJournalSuffix.size() ||
            n.compare(n.size() - kJournalSuffix.size(), kJournalSuffix.size(), kJournalSuffix) != 0)
            return;
        const std::string path = in + "/" + n, set = n.substr(0, n.size() - kJournalSuffix.size());
        const FileSetKind* kind = nullptr;
        for (const FileSetKind& k : kinds)
            if (k.name == set) kind = &k;
        if (!kind)
            skipped.push_back({path, "no set of ours"});
        else if (Recover(in, path, *kind) == Recovered::NotOurs)
            skipped.push_back({path, "not a journal of the set, or it names a file outside the set"});
    });
    return skipped;
}

}  // namespace base
