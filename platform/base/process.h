// The running process: the rights it runs with and its standard error.
#pragma once

#include <string_view>

namespace base {

// The process runs with the super-user's rights (effective user id 0).
bool RunsAsRoot();

// Writes the text to standard error in one unbuffered write; a failure is ignored.
void WriteStandardError(std::string_view text);

}  // namespace base
