// Starts sim/web's stand-in server as a child process and reads the port it prints; stops it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace testing_support {

// The server with the state file, the capture file and further arguments; its port, 0 when it did
// not start (pid then -1 or the child to stop).
inline int SpawnStandIn(const std::string& state, const std::string& capture, const std::vector<std::string>& extra,
                        pid_t* pid) {
    std::vector<std::string> args = {
        "python3", SourceDir() + "/sim/web/server.py", "--state", state, "--capture", capture, "--lifetime", "280"};
    args.insert(args.end(), extra.begin(), extra.end());
    *pid = -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;
    *pid = SpawnChild(args, {{1, fds[1]}});  // it ends with the test
    close(fds[1]);
    // The machine may be busy: the interpreter can take seconds to start.
    std::string line;
    pollfd p{fds[0], POLLIN, 0};
    while (*pid > 0 && line.find('\n') == std::string::npos && poll(&p, 1, 60000) > 0) {
        char c[64];
        ssize_t n = read(fds[0], c, sizeof c);
        if (n <= 0) break;
        line.append(c, (size_t)n);
    }
    close(fds[0]);
    int port = 0;
    if (std::sscanf(line.c_str(), "port %d", &port) != 1) port = 0;
    return port;
}

inline void StopStandIn(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

}  // namespace testing_support
