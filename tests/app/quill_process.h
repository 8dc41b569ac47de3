// Starts the real quill program for end-to-end tests, in a private program folder, data folder,
// desktop (Log.txt) and runtime folder, with the automation channel on.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/base/files.h"
#include "platform/ui/automation.h"
#include "tests/support/child_process.h"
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

    // Starts quill in the background as program n (its output in the file out<n>); returns n.
    // It ends with the test, also when the test process is killed.
    int Start(const std::string& args, const std::string& extraEnv = "QUILL_UI=headless", int n = 0) {
        std::string env = "QUILL_APPDIR='" + Dir("app") + "' XDG_DESKTOP_DIR='" + Dir("desk") + "' XDG_DATA_HOME='" +
                          Dir("data") + "' XDG_CONFIG_HOME='" + Dir("config") + "' XDG_CACHE_HOME='" + Dir("cache") +
                          "' XDG_RUNTIME_DIR='" + Dir("run") + "' QUILL_AUTOMATION='" + Socket(n) +
                          "' FONTCONFIG_FILE='" QUILL_UI_TEST_DIR "/fonts.conf' " + extraEnv;
        Program& p = programs_[n];
        Settle(n, p);
        p.read = false;
        p.out = Dir("out" + std::to_string(n));
        EXPECT_TRUE(p.child.StartShell("env " + env + " '" QUILL_EXE "' " + args, {{1, p.out}, {2, p.out}}))
            << "quill " << n << " could not be started";
        return n;
    }
    // The exit code once program n ended within timeoutMs, else -1. A code read here is the
    // test's to check; the sandbox checks every other when it goes.
    int WaitExit(int n, int timeoutMs) {
        Program& p = programs_[n];
        const int code = p.child.Wait(timeoutMs);
        p.read = p.read || code >= 0;
        return code;
    }
    // True once program n ended.
    bool Exited(int n) { return programs_.count(n) && programs_[n].child.Started() && !programs_[n].child.Running(); }
    pid_t Pid(int n) { return programs_.count(n) ? programs_[n].child.Pid() : -1; }
    // Sends program n the signal, "TERM" or "KILL".
    void Signal(int n, const char* sig) {
        if (programs_.count(n)) programs_[n].child.Signal(std::string(sig) == "KILL" ? SIGKILL : SIGTERM);
    }
    std::string Log() const { return base::ReadFileText(Dir("desk") + "/Log.txt").value_or(""); }
    std::string Output(int n) const { return base::ReadFileText(Dir("out" + std::to_string(n))).value_or(""); }
    ~QuillSandbox() {
        for (auto& [n, p] : programs_) Settle(n, p);
    }

    static void Run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

private:
    struct Program {
        testing_support::ChildProcess child;
        bool read = false;  // its exit code was handed to the test
        std::string out;    // its output
    };
    // A program whose exit code the test did not read ends here (with the sandbox, or before its
    // number starts another) and must end well: one that still runs is asked to end as a
    // session's end asks it (SIGTERM) and must exit 0, as one that ended by itself must, so that
    // a sanitizer's report in it fails the test. After a failure it is only killed.
    static void Settle(int n, Program& p) {
        if (p.read || !p.child.Started()) return;
        p.read = true;
        if (::testing::Test::HasFailure()) {
            p.child.Kill();
            return;
        }
        p.child.Signal(SIGTERM);
        const int code = p.child.Wait(30000);
        EXPECT_EQ(code, 0) << "quill " << n << (code < 0 ? " did not end on SIGTERM" : " ended with that code") << ":\n"
                           << base::ReadFileText(p.out).value_or("");
    }
    testing_support::TempDir tmp_;
    std::map<int, Program> programs_;  // after tmp_: they end before their folders go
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

// Whether a combo receiver's member has settled, by the program's log: the receiver's first sync
// tick found it synced, or found it unsynced and it has arrived once more through the wireless
// notice since (which shows its page again and closes any open list).
inline bool ComboMemberSettled(const std::string& log, const std::string& member) {
    const size_t tick = log.find("OnTimer: TIMER_SYNC");
    if (tick == std::string::npos) return false;
    const size_t line = log.find("OnTimer: name=" + member + ",", tick);
    if (line == std::string::npos) return false;
    const std::string tickLine = log.substr(line, log.find('\n', line) - line);
    if (tickLine.find("m_bSyncOK=0") == std::string::npos) return true;
    for (size_t at = log.find("OnNewWirelessIN pNew="); at != std::string::npos;
         at = log.find("OnNewWirelessIN pNew=", at + 1))
        if (log.substr(at, log.find('\n', at) - at).find("name=" + member) != std::string::npos) return true;
    return false;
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
