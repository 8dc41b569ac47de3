// One running instance per user and title: a lock file under $XDG_RUNTIME_DIR (else a 0700 folder
// of our own under /tmp), and beside it a Unix socket on which the first instance takes "show"
// requests from a second one of the same user.
#pragma once

#include <functional>
#include <string>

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

// The lock of a data folder: a lock (flock) held on the file ".lock" in the folder itself, so that
// two programs over one data folder never run at once, whatever runtime folders they have. The
// file is opened for reading only (made when missing, never emptied or written); a link, FIFO,
// socket or device under its name is replaced by a fresh file (nothing it leads to is opened),
// and a folder there is taken as held by another program.
class FolderLock {
public:
    enum class Result {
        Held,         // this process holds the lock until Release
        Taken,        // another process holds it (Error 0), or it cannot be had from the name
                      // (Error: EISDIR for a folder there, EAGAIN for a name replaced time and again)
        Unavailable,  // no lock can be had here (Error gives errno: no locks on this file
                      // system, no file can be made)
    };

    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    Result Acquire(const std::string& folder);
    void Release();
    bool Held() const { return fd_ >= 0; }
    int Error() const { return error_; }

    static constexpr const char* kFileName = ".lock";

private:
    static constexpr int kTries = 5;
    int fd_ = -1;
    int error_ = 0;
};

// For tests: a non-zero err makes each lock of a FolderLock fail with it (ENOLCK: a file system
// without locks); 0 gives the real lock back.
void SetFolderLockFailureForTest(int err);
// For tests: runs right after a FolderLock took its lock, before it looks at the name again.
void SetFolderLockAfterLockForTest(std::function<void()> hook);

}  // namespace base
