// The stand-in server of sim/web for an end-to-end test: started on a free port with a state file
// (and an update folder), its state read back through its control requests, stopped at the end.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/stand_in_process.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace e2e {

class StandIn {
public:
    // state: a JSON file; update: the folder served under /update/ (empty: none); extra: further
    // arguments ("--fault", "x=y").
    StandIn(const std::string& state, const std::string& update, const std::string& capture,
            std::vector<std::string> extra = {}) {
        if (!update.empty()) extra.insert(extra.begin(), {"--update", update});
        port_ = testing_support::SpawnStandIn(state, capture, extra, &pid_);
    }
    ~StandIn() { testing_support::StopStandIn(pid_); }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    bool ok() const { return port_ > 0; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

    // The body of a GET of path ("/_control/state"); empty when the exchange failed.
    std::string Get(const std::string& path) const {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return "";
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string reply;
        if (connect(s, (sockaddr*)&a, sizeof a) == 0) {
            const std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + Address() + "\r\n\r\n";
            if (send(s, req.data(), req.size(), MSG_NOSIGNAL) == (ssize_t)req.size()) {
                char buf[65536];
                ssize_t n;
                while ((n = recv(s, buf, sizeof buf, 0)) > 0) reply.append(buf, (size_t)n);
            }
        }
        close(s);
        const size_t body = reply.find("\r\n\r\n");
        return body == std::string::npos ? "" : reply.substr(body + 4);
    }
    std::string State() const { return Get("/_control/state"); }
    // The script's (or path's) replies misbehave from now on (the server's fault modes).
    bool Fault(const std::string& script, const std::string& mode) const {
        return Get("/_control/fault?script=" + script + "&mode=" + mode) == "ok";
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace e2e
