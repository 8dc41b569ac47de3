// The running process: the rights it runs with and its standard error; starting other programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// The process runs with the super-user's rights (effective user id 0).
bool RunsAsRoot();

// Writes the text to standard error in one unbuffered write; a failure is ignored.
void WriteStandardError(std::string_view text);

// A regular file this process may execute that is a program of this system: the execute right is
// granted and the file does not start with "MZ" (an executable of another system's format).
bool IsNativeExecutable(const std::string& path);

// Starts the program at path with the argument vector args (args[0] is the program's own name;
// empty: the path), in the folder workDir (empty: the caller's), with this process's environment
// less QUILL_AUTOMATION and no descriptor of this process but 0, 1 and 2. No shell is involved. The program is not
// waited for and leaves no zombie behind (it runs as a grandchild that the system's init adopts). false when it could
// not be started, with the errno value of what failed (the pipe, a fork, the change of folder or the exec) in *error
// when given.
bool SpawnDetached(const std::string& path, const std::vector<std::string>& args, const std::string& workDir,
                   int* error = nullptr);

// Runs the program at path with the argument vector args (args[0] is the program's own name;
// empty: the path) and this process's environment, no shell involved, and waits for it: its exit
// status, or -1 when it could not be started or did not exit by itself.
int RunAndWait(const std::string& path, const std::vector<std::string>& args);

// The desktop's opener at work on a target (a file path or a web address), looked at without
// waiting: OpenWithDesktop starts it.
class DesktopOpen {
public:
    enum class Result { Pending, Opened, Failed };

    DesktopOpen() = default;
    DesktopOpen(DesktopOpen&& other) noexcept;
    DesktopOpen& operator=(DesktopOpen&& other) noexcept;
    ~DesktopOpen();

    // Failed when no opener was started or it exited other than with 0 (a handler missing);
    // Opened once it exited with 0, or when it has not exited timeoutMs after its start on the
    // process clock (it then shows the target itself); Pending before either. Once it is no longer
    // Pending the result stays.
    Result Poll();
    // The opener's exit code once Poll saw it end by itself, else -1.
    int ExitCode() const { return exitCode_; }

private:
    friend DesktopOpen OpenWithDesktop(const std::string&, const std::string&, int);
    int fd_ = -1;  // the watcher's report: the opener's wait status
    int64_t deadlineUs_ = 0;
    int exitCode_ = -1;
    Result result_ = Result::Failed;
};

// Hands target to the desktop's opener, which shows it with the handler the desktop chose for it:
// the first of "gio open <target>" and "xdg-open <target>" found in PATH (/usr/bin:/bin when PATH
// is empty) that starts, in the folder workDir (empty: the caller's), started as SpawnDetached
// starts a program (an argument vector, no shell) with a watcher of ours between that reports its
// exit. Its result is the opener's own, through Poll; failed at once when no opener could be
// started. The opener leaves no zombie behind, also when the result is dropped unread.
DesktopOpen OpenWithDesktop(const std::string& target, const std::string& workDir, int timeoutMs = 5000);

}  // namespace base
