// Starts the real quill program for end-to-end tests, in a private program folder, data folder,
// desktop (Log.txt) and runtime folder, with the automation channel on.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/base/files.h"
#include "platform/ui/automation.h"
#include "tests/support/test_support.h"

namespace e2e {

class QuillSandbox {
public:
    explicit QuillSandbox(const std::string& title = "Quill E2E") {
        Run("mkdir -p '" + Dir("app") + "' '" + Dir("desk") + "' '" + Dir("data") + "' '" + Dir("run") +
            "' && chmod 700 '" + Dir("run") + "' && cp -rL '" QUILL_PROGRAM_FOLDER "/.' '" + Dir("app") + "'");
        // Debug=2: Log.txt on the desktop; the title names the window and the lock.
        Run("sed -i 's/^Debug=.*/Debug=2/; s/^Title=.*/Title=" + title + "/' '" + Dir("app") + "/Cfg.ini'");
        title_ = title;
    }
    std::string Dir(const std::string& name) const { return tmp_.path() + "/" + name; }
    std::string Socket(int n) const { return Dir("run") + "/auto" + std::to_string(n) + ".sock"; }
    const std::string& Title() const { return title_; }

    // Starts quill in the background; returns its number n (files pid<n>, rc<n>).
    int Start(const std::string& args, const std::string& extraEnv = "QUILL_UI=headless", int n = 0) {
        std::string env = "QUILL_APPDIR='" + Dir("app") + "' XDG_DESKTOP_DIR='" + Dir("desk") + "' XDG_DATA_HOME='" +
                          Dir("data") + "' XDG_CONFIG_HOME='" + Dir("config") + "' XDG_CACHE_HOME='" + Dir("cache") +
                          "' XDG_RUNTIME_DIR='" + Dir("run") + "' QUILL_AUTOMATION='" + Socket(n) +
                          "' FONTCONFIG_FILE='" QUILL_UI_TEST_DIR "/fonts.conf' " + extraEnv;
        std::string cmd = "( " + env + " '" QUILL_EXE "' " + args + " >'" + Dir("out" + std::to_string(n)) +
                          "' 2>&1 & echo $! >'" + Dir("pid" + std::to_string(n)) + "'; wait $!; echo $? >'" +
                          Dir("rc" + std::to_string(n)) + ".tmp'; mv '" + Dir("rc" + std::to_string(n)) + ".tmp' '" +
                          Dir("rc" + std::to_string(n)) + "' ) >/dev/null 2>&1 &";
        Run(cmd);
        return n;
    }
    // The exit code once the program ended within timeoutMs, else -1.
    int WaitExit(int n, int timeoutMs) {
        std::string rc = Dir("rc" + std::to_string(n));
        for (int waited = 0; waited <= timeoutMs; waited += 20) {
            auto text = base::ReadFileText(rc);
            if (text) return std::atoi(text->c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    void Signal(int n, const char* sig) {
        auto pid = base::ReadFileText(Dir("pid" + std::to_string(n)));
        if (pid) Run(std::string("kill -") + sig + " " + *pid);
    }
    std::string Log() const { return base::ReadFileText(Dir("desk") + "/Log.txt").value_or(""); }
    std::string Output(int n) const { return base::ReadFileText(Dir("out" + std::to_string(n))).value_or(""); }
    ~QuillSandbox() {
        for (int n = 0; n < 4; ++n)
            if (base::FileExists(Dir("pid" + std::to_string(n))) && !base::FileExists(Dir("rc" + std::to_string(n)))) {
                Signal(n, "KILL");
                WaitExit(n, 2000);
            }
    }

    static void Run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

private:
    testing_support::TempDir tmp_;
    std::string title_;
};

// The log's lines without their time stamps.
inline std::vector<std::string> LogLines(const std::string& log) {
    std::vector<std::string> v;
    std::istringstream in(log);
    std::string l;
    while (std::getline(in, l)) {
        if (l.empty()) continue;
        size_t p = l.find("   ");
        v.push_back(p == std::string::npos ? l : l.substr(p + 3));
    }
    return v;
}

// Asks until pred holds for the answer (real time: the program works meanwhile), or gives up.
inline std::string Until(ui::AutomationClient& c, const std::string& cmd,
                         const std::function<bool(const std::string&)>& pred) {
    std::string a;
    for (int i = 0; i < 500; ++i) {
        a = c.Command(cmd);
        if (pred(a)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return a;
}

// The apply worker's load as `applies` answers it.
struct Applies {
    std::string raw;
    bool ok = false;
    long long queued = -1, requested = -1;
    bool running = false;
    bool Idle() const { return ok && queued == 0 && !running; }
};

inline Applies ReadApplies(ui::AutomationClient& c) {
    Applies a;
    a.raw = c.Command("applies");
    int running = -1;
    a.ok =
        std::sscanf(a.raw.c_str(), "ok queued=%lld running=%d requested=%lld", &a.queued, &running, &a.requested) == 3;
    a.running = running != 0;
    return a;
}

// Waits until the program's apply worker has had more than `after` requests (-1: any number) and
// then has none waiting and serves none: the applies requested so far ended (real time, at most
// timeoutMs). False, with the last answer in *last, when that did not come.
inline bool WaitAppliesDone(ui::AutomationClient& c, long long after = -1, std::string* last = nullptr,
                            int timeoutMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Applies a;
    while (!((a = ReadApplies(c)).Idle() && a.requested > after) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (last) *last = a.raw;
    return a.Idle() && a.requested > after;
}

}  // namespace e2e
