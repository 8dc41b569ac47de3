// The running process: the rights it runs with and its standard error; starting other programs.
#pragma once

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

}  // namespace base
