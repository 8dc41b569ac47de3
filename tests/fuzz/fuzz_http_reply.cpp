// Fuzz target: the web client's reply reading over a real connection. A loopback peer on
// 127.0.0.1 (the account server's address for this process) takes each request and answers with
// the input after its first byte, then ends its side; the first byte picks the exchange: a GET
// gathering the body, a POST copied into a small buffer, or a POST searched for a text. The body
// must stay within the bytes sent and the client's limit, the copy within its buffer, and no
// exchange may succeed on a reply that has no status 200 in it.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/config.h"
#include "online/http_client.h"
#include "tests/fuzz/loopback_peer.h"

namespace {

void Need(bool ok) {
    if (!ok) abort();
}

// The server address points at the loopback peer.
void PointTheServerAtThePeer() {
    static const bool done = [] {
        int port = 0;
        fuzz::LoopbackListener(&port);
        gVar.szServerAddr = "127.0.0.1:" + std::to_string(port);
        return true;
    }();
    (void)done;
}

bool HasStatus200(const std::string& reply) { return reply.find("200") != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    PointTheServerAtThePeer();
    const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    std::thread peer(fuzz::AnswerOnce, reply);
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
