// Shared test fixtures: temporary folders and scoped environment variables.
#pragma once

#include <string>

namespace testing_support {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    // path()/name
    std::string File(const std::string& name) const;
    // Writes text (bytes as given) to path()/name, creating parent folders.
    std::string Write(const std::string& name, const std::string& bytes) const;

private:
    std::string path_;
};

// Sets (or with nullptr unsets) an environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();

private:
    std::string name_;
    std::string old_;
    bool had_;
};

// Makes a folder the working folder for its lifetime (the process's: no other thread may rely on
// it meanwhile).
class ScopedWorkingDir {
public:
    explicit ScopedWorkingDir(const std::string& folder);
    ~ScopedWorkingDir();
    bool Changed() const { return !old_.empty(); }

private:
    std::string old_;
};

// For its lifetime the calling thread reads, writes and searches files as an ordinary user would:
// root's overrides of the permission bits (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) are taken out of
// its effective set, and given back after. Dropped() is false when they could not be.
class ScopedNoRootOverrides {
public:
    ScopedNoRootOverrides();
    ~ScopedNoRootOverrides();
    bool Dropped() const { return dropped_; }

private:
    bool dropped_ = false;
};

// The source tree's top folder (tests read data/ and fixtures from it).
std::string SourceDir();

}  // namespace testing_support
