// One running instance per user and title: a lock file under $XDG_RUNTIME_DIR (else a 0700 folder
// of our own under /tmp), and beside it a Unix socket on which the first instance takes "show"
// requests from a second one of the same user.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/sync.h"

namespace base {

class SingleInstance {
public:
    enum class Result {
        First,   // this process holds the lock and listens for "show" (unless Error is set: the
                 // lock holds, but no "show" request can reach this process)
        Second,  // another process holds it; a "show" request was sent to it (see ShowSent)
        Failed,  // no lock could be made (Error gives errno); run without the guard
    };

    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // onShow runs on the listener's own thread for each "show" request of our own user.
    Result Acquire(const std::string& title, std::function<void()> onShow);
    // Gives the lock up and stops listening (the elevated restart does this before it starts the
    // new instance).
    void Release();
    bool Held() const { return lockFd_ >= 0; }
    bool ShowSent() const { return showSent_; }
    // errno of what failed: the lock for Failed; for First, the listener for "show" requests.
    int Error() const { return error_; }

    // The folder of the lock and socket; empty when no safe folder can be had.
    static std::string LockDir();
    // The file-name stem for a title ("quill-<title>", characters other than letters, digits,
    // '.', '-' and '_' turned into '_').
    static std::string Stem(const std::string& title);

private:
    void Listen();
    int lockFd_ = -1;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::string sockPath_;
    std::function<void()> onShow_;
    Thread listener_;
    bool showSent_ = false;
    int error_ = 0;
};

// The lock of a data folder: a lock (flock) held on the folder's own descriptor, taken without
// waiting, so that two programs over one data folder never run at once, whatever runtime folders
// they have. It rests on no entry of the folder: nothing is made, opened or replaced under any
// name (a ".lock" an older version left, or anything put under that name, is not looked at), and
// it needs no free inode.
// The folder may have been opened by another user while it was wider than 0700; a process of that
// user may still hold its lock. Only a holder of the user's (or one that cannot be told) takes the
// folder from this start: while nothing but other users' processes hold it, the lock is held on
// the guard instead, a folder ".guard" of the user's made 0700 in the data folder, which no other
// user can ever have opened. A program that holds the folder's lock takes the guard's too when the
// guard is there, so that the two never hold different locks.
class FolderLock {
public:
    enum class Result {
        Held,         // this process holds the lock until Release
        Taken,        // a process of the user's holds it (or one whose user cannot be told)
        Unavailable,  // no lock exists here (Error gives errno: no locks on this file system, no
                      // folder): the program may go on without it
        Refused,      // the lock exists but cannot be had (Error gives errno: the folder cannot be
                      // opened; EACCES: other users hold the folder's and the guard cannot be used)
    };

    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    Result Acquire(const std::string& folder);
    void Release();
    bool Held() const { return fd_ >= 0 || guardFd_ >= 0; }
    // Whether the lock is held on the guard (other users hold the folder's).
    bool OnGuard() const { return fd_ < 0 && guardFd_ >= 0; }
    int Error() const { return error_; }

    static constexpr const char* kGuardName = ".guard";

private:
    int fd_ = -1;
    int guardFd_ = -1;
    int error_ = 0;
};

// Whether every process that holds a flock on the open file fd is another user's, as the kernel's
// lock table tells it: false when one is the user's, when a holder cannot be told (another pid
// namespace, a process gone meanwhile) or when none is found.
bool FlockHeldByOthersOnly(int fd);
// The pids of the flock holders of one file in a lock table as /proc/locks gives it, in its order:
// the FLOCK lines at file ("<major>:<minor>:<inode>", the numbers in hex, the inode in decimal);
// a waiter's line ("->") holds nothing, a line that does not read as a lock is passed over.
std::vector<long> FlockHoldersIn(std::string_view table, const std::string& file);

// For tests: a non-zero err makes each lock of a FolderLock fail with it (ENOLCK: a file system
// without locks); 0 gives the real lock back.
void SetFolderLockFailureForTest(int err);
// For tests: runs right after a FolderLock took the folder's lock (or found it held by other users
// alone), before it looks for the guard.
void SetFolderLockAfterLockForTest(std::function<void()> hook);

}  // namespace base
