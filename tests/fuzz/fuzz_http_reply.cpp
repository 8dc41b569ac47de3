// Fuzz target: the web client's reply reading over a real connection. A loopback peer on
// 127.0.0.1 (the account server's address for this process) takes each request and answers with
// the input after its first byte, then ends its side; the first byte picks the exchange: a GET
// gathering the body, a POST copied into a small buffer, or a POST searched for a text. The body
// must stay within the bytes sent and the client's limit, the copy within its buffer, and no
// exchange may succeed on a reply that has no status 200 in it.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/config.h"
#include "online/http_client.h"

namespace {

void Need(bool ok) {
    if (!ok) abort();
}

// The listening socket, made once; the server address points at it.
int Listener() {
    static const int fd = [] {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (s < 0 || bind(s, (sockaddr*)&a, sizeof a) != 0 || listen(s, 4) != 0 ||
            getsockname(s, (sockaddr*)&a, &len) != 0)
            abort();
        gVar.szServerAddr = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        setenv("QUILL_NET_TIMEOUT_MS", "2000", 0);
        return s;
    }();
    return fd;
}

// Answers one connection with reply, then reads until the client closes.
void Answer(const std::string& reply) {
    pollfd pf{Listener(), POLLIN, 0};
    if (poll(&pf, 1, 5000) != 1) return;
    int c = accept4(Listener(), nullptr, nullptr, SOCK_CLOEXEC);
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

bool HasStatus200(const std::string& reply) { return reply.find("200") != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Listener();
    const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    std::thread peer(Answer, reply);
    const std::string url = server_url("queryprofile.php?username=fuzz");
    switch (data[0] % 3) {
        case 0: {
            CAutoMem body(1024);
            const BOOL ok = send_http(url.c_str(), nullptr, &body);
            Need(body.m_nSize >= 0 && body.m_nSize <= HTTP_MAX_BODY && (size_t)body.m_nSize <= reply.size());
            Need(body.m_nSize < body.m_nCapacity || body.m_nSize == 0);
            if (ok) Need(HasStatus200(reply));
            if (!ok) Need(body.m_nSize == 0);
            break;
        }
        case 1: {
            char buffer[64];
            std::memset(buffer, 0x5A, sizeof buffer);
            const BOOL ok = submit_post(url.c_str(), "{\"a\":\"b\"}", buffer, 48);
            Need(std::memchr(buffer, 0, 48) != nullptr || !ok);
            for (size_t i = 48; i < sizeof buffer; ++i) Need(buffer[i] == 0x5A);
            if (ok) Need(HasStatus200(reply) && std::strlen(buffer) <= 47);
            break;
        }
        case 2: {
            const BOOL ok = submit_post(url.c_str(), "", "success");
            std::string lower = reply;
            for (char& c : lower) c = (char)std::tolower((unsigned char)c);
            if (ok) Need(HasStatus200(reply) && lower.find("success") != std::string::npos);
            break;
        }
    }
    peer.join();
    return 0;
}
