// The stand-in account server of sim/web for a test: started on a free port with the fixture
// state (or another), stopped at the end; the program's server address points at it meanwhile.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "online/http_client.h"
#include "tests/support/stand_in_process.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace testing_support {

class WebServer {
public:
    // extra: further arguments ("--fault", "x=y", ...). state: a JSON file, empty for the fixture.
    explicit WebServer(std::vector<std::string> extra = {}, std::string state = "") {
        capture_ = dir_.File("capture.bin");
        if (state.empty()) state = SourceDir() + "/sim/web/fixture.json";
        port_ = SpawnStandIn(state, capture_, extra, &pid_);
        saved_ = gVar.szServerAddr;
        gVar.szServerAddr = Address();
    }
    ~WebServer() {
        gVar.szServerAddr = saved_;
        StopStandIn(pid_);
    }
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

    // A control request; its reply text.
    std::string Control(const std::string& path) {
        CAutoMem reply(4096);
        if (!http_get(reply, ("_control/" + path).c_str())) return "";
        return reply.Text();
    }
    void Fault(const std::string& script, const std::string& mode) {
        char encoded[1024];
        url_encode_utf8(mode.c_str(), encoded);
        EXPECT_EQ(Control("fault?script=" + script + "&mode=" + encoded), "ok");
    }
    // The script's reply from now on is text (any length; no zero byte).
    void Say(const std::string& script, const std::string& text) {
        CAutoMem reply(64);
        EXPECT_TRUE(send_http(server_url(("_control/say?script=" + script).c_str()).c_str(), text.c_str(), &reply));
        EXPECT_STREQ(reply.Text(), "ok");
    }
    std::string State() { return Control("state"); }

    // The raw requests so far, in order.
    std::vector<std::string> Requests() const {
        std::ifstream f(capture_, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        std::string all = ss.str();
        std::vector<std::string> out;
        size_t pos = 0;
        while (pos < all.size()) {
            size_t nl = all.find('\n', pos);
            if (nl == std::string::npos || all.compare(pos, 4, "--- ") != 0) break;
            size_t n = std::stoul(all.substr(pos + 4, nl - pos - 4));
            out.push_back(all.substr(nl + 1, n));
            pos = nl + 1 + n + 1;
        }
        return out;
    }

private:
    TempDir dir_;
    std::string capture_;
    std::string saved_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace testing_support
