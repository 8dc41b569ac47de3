// An Xvfb of the test's own on a free display number, stopped with the test.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/base/files.h"
#include "tests/support/child_process.h"

class Xvfb {
public:
    explicit Xvfb(const std::string& dir) {
        server_.Start({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
                      {{3, dir + "/display"}, {1, dir + "/xvfb.log"}, {2, dir + "/xvfb.log"}});
        for (int i = 0; i < 500 && display_.empty() && server_.Running(); ++i) {
            auto t = base::ReadFileText(dir + "/display");
            if (t && !t->empty() && t->back() == '\n') display_ = ":" + t->substr(0, t->size() - 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const std::string& Display() const { return display_; }
    // Ends the server as a session's end or a crash does, its clients still connected: true once
    // it is gone.
    bool End() { return server_.Stop(10000) >= 0; }

private:
    testing_support::ChildProcess server_;
    std::string display_;
};
