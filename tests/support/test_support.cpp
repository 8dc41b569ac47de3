#include "tests/support/test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/base/files.h"

namespace testing_support {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quill-test-XXXXXX").string();
    char* p = mkdtemp(tmpl.data());
    path_ = p ? std::string(p) : std::string();
}

TempDir::~TempDir() {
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

ScopedWorkingDir::ScopedWorkingDir(const std::string& folder) {
    char* was = getcwd(nullptr, 0);
    if (was && chdir(folder.c_str()) == 0) old_ = was;
    std::free(was);
}

ScopedWorkingDir::~ScopedWorkingDir() {
    if (!old_.empty() && chdir(old_.c_str()) != 0) std::abort();
}

std::string SourceDir() {
    const char* s = std::getenv("QUILL_SOURCE_DIR");
    return s ? std::string(s) : std::string(QUILL_SOURCE_DIR_DEFAULT);
}

}  // namespace testing_support
