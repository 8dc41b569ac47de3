/*
 * Guards that change something in their constructor and undo it in their destructor, plus the
 * lookup of the source folder. TempDir, ScopedWorkingDir and ScopedNoRootOverrides remember
 * success in a member, and when that is empty or false the destructor does nothing. Guards of the
 * same kind that overlap must end in reverse order, or an older state comes back too late.
 */
#include "tests/support/test_support.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/base/files.h"

namespace testing_support {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quill-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs the string's own buffer.
    char* p = mkdtemp(tmpl.data());
    path_ = p ? std::string(p) : std::string();
}

TempDir::~TempDir() {
    // With an error code remove_all reports a failure instead of throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
    std::string full = File(name);
    base::MakeDirs(base::DirName(full));
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    return full;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* o = std::getenv(name);
    // Kept apart from old_, since a variable set to "" must come back as set, not be unset.
    had_ = o != nullptr;
    if (o) old_ = o;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

namespace {

// The calling thread's capabilities (the raw calls: capabilities are per thread).
bool ThreadCaps(__user_cap_data_struct (&data)[2], bool set) {
    // Version 3 passes 64 capability bits as two 32-bit halves, hence data[2]; pid 0 is the
    // calling thread.
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(set ? SYS_capset : SYS_capget, &head, data) == 0;
}

// Capabilities 1 and 2 give the mask 0b110, which lies in the low half, data[0].
constexpr uint32_t kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

}  // namespace

ScopedNoRootOverrides::ScopedNoRootOverrides() {
    __user_cap_data_struct data[2] = {};
    if (!ThreadCaps(data, false)) return;
    // The permitted set stays as it is: the destructor can raise only what is still permitted.
    data[0].effective &= ~kOverrides;
    dropped_ = ThreadCaps(data, true);
}

ScopedNoRootOverrides::~ScopedNoRootOverrides() {
    if (!dropped_) return;
    __user_cap_data_struct data[2] = {};
    if (!ThreadCaps(data, false)) return;
    data[0].effective |= data[0].permitted & kOverrides;
    ThreadCaps(data, true);
}

ScopedWorkingDir::ScopedWorkingDir(const std::string& folder) {
    char* was = getcwd(nullptr, 0);
    if (was && chdir(folder.c_str()) == 0) old_ = was;
    std::free(was);
}

ScopedWorkingDir::~ScopedWorkingDir() {
    // Going on in the wrong folder would mislead every later relative path.
    if (!old_.empty() && chdir(old_.c_str()) != 0) std::abort();
}

std::string SourceDir() {
    const char* s = std::getenv("QUILL_SOURCE_DIR");
    return s ? std::string(s) : std::string(QUILL_SOURCE_DIR_DEFAULT);
}

}  // namespace testing_support
