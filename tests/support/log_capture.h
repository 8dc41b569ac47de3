// The program's log, kept in memory for a test: while a LogCapture lives, every line goes to it
// (debug level 1, the debugger sink) without its 4-character prefix; the level and the log function
// in use before are restored when it goes. Lines may come from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace testing_support {

class LogCapture {
public:
    LogCapture() {
        savedLevel_ = nDebugLevel;
        savedLog_ = pfnLog;
        nDebugLevel = 1;
        pfnLog = &log_to_debugger;
        set_debugger_output_for_test([this](const std::string& s) {
            std::lock_guard<std::mutex> g(mu_);
            lines_.push_back(s.size() >= 4 ? s.substr(4) : s);
        });
    }
    ~LogCapture() {
        set_debugger_output_for_test(nullptr);
        nDebugLevel = savedLevel_;
        pfnLog = savedLog_;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> g(mu_);
        return lines_;
    }
    int Size() const {
        std::lock_guard<std::mutex> g(mu_);
        return (int)lines_.size();
    }
    void Clear() {
        std::lock_guard<std::mutex> g(mu_);
        lines_.clear();
    }
    // Lines equal to line.
    int Count(const std::string& line) const {
        return CountIf([&](const std::string& l) { return l == line; });
    }
    // Lines that start with prefix.
    int CountPrefix(const std::string& prefix) const {
        return CountIf([&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    bool HasPrefix(const std::string& prefix) const { return CountPrefix(prefix) > 0; }
    // Lines that contain text.
    int CountContaining(const std::string& text) const {
        return CountIf([&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    bool Has(const std::string& text) const { return IndexOf(text) >= 0; }
    // The first line at or after `from` that contains text, or -1.
    int IndexOf(const std::string& text, int from = 0) const {
        std::lock_guard<std::mutex> g(mu_);
        for (size_t n = from < 0 ? 0 : (size_t)from; n < lines_.size(); ++n)
            if (lines_[n].find(text) != std::string::npos) return (int)n;
        return -1;
    }

private:
    template <class Pred>
    int CountIf(Pred pred) const {
        std::lock_guard<std::mutex> g(mu_);
        int n = 0;
        for (auto& l : lines_) n += pred(l) ? 1 : 0;
        return n;
    }

    mutable std::mutex mu_;
    std::vector<std::string> lines_;
    int32_t savedLevel_ = 0;
    LogFn savedLog_ = nullptr;
};

}  // namespace testing_support
