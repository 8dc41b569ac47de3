// The loopback peer of the fuzz targets that read a server's reply over a real connection: one
// listening socket on 127.0.0.1 per process, and one connection answered with given bytes.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace fuzz {

// The listening socket, made at the first call (its port into *port); the network waits of the
// process are lowered to 2 s unless QUILL_NET_TIMEOUT_MS says otherwise.
inline int LoopbackListener(int* port = nullptr) {
    static int boundPort = 0;
    static const int fd = [] {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (s < 0 || bind(s, (sockaddr*)&a, sizeof a) != 0 || listen(s, 4) != 0 ||
            getsockname(s, (sockaddr*)&a, &len) != 0)
            abort();
        boundPort = ntohs(a.sin_port);
        setenv("QUILL_NET_TIMEOUT_MS", "2000", 0);
        return s;
    }();
    if (port) *port = boundPort;
    return fd;
}

// Answers one connection with reply, ends its side, then reads until the client closes.
inline void AnswerOnce(const std::string& reply) {
    const int listener = LoopbackListener();
    pollfd pf{listener, POLLIN, 0};
    if (poll(&pf, 1, 5000) != 1) return;
    int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    size_t sent = 0;
    while (sent < reply.size()) {
        ssize_t n = send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += (size_t)n;
    }
    shutdown(c, SHUT_WR);
    char sink[4096];
    pollfd cf{c, POLLIN, 0};
    while (poll(&cf, 1, 5000) == 1 && read(c, sink, sizeof sink) > 0) {
    }
    close(c);
}

}  // namespace fuzz
