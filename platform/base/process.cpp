#include "platform/base/process.h"

#include <unistd.h>

namespace base {

bool RunsAsRoot() { return geteuid() == 0; }

void WriteStandardError(std::string_view text) { (void)!write(2, text.data(), text.size()); }

}  // namespace base
