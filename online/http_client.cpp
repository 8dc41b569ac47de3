#include "online/http_client.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/config.h"
#include "core/log.h"
#include "platform/base/text.h"
#include "platform/net/tcp.h"

namespace {

constexpr size_t kReceiveSize = 65535;
constexpr size_t kHeadLimit = 65535;  // the status line and headers must arrive within this much

// Position of needle in hay, ASCII case ignored; npos when absent.
size_t find_no_case(std::string_view hay, std::string_view needle) {
    if (needle.empty()) return 0;
    if (hay.size() < needle.size()) return std::string_view::npos;
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
        if (base::EqualsNoCase(hay.substr(i, needle.size()), needle)) return i;
    return std::string_view::npos;
}

// The text part of a reply as the callers read it: up to its first zero byte.
std::string_view as_text(const char* data, size_t size) { return std::string_view(data, strnlen(data, size)); }

constexpr std::string_view kChunkEnd = "0\r\n\r\n";

// Whether the chunked body gathered so far needs no more bytes: its last chunk and the blank line
// after it are there where the decoding below would reach them, or the decoding stops earlier at
// a size line that is not a number (no more data would change that).
bool chunked_complete(std::string_view body) {
    size_t pos = 0;
    for (;;) {
        std::string_view rest = body.substr(pos);
        if (rest.substr(0, kChunkEnd.size()) == kChunkEnd) return true;
        size_t line_end = rest.find("\r\n");
        if (line_end == std::string_view::npos) return false;
        long long size = PickNumber(rest.data(), rest.data() + line_end);
        // The last chunk ends with the blank line after its trailers; any other size that is not
        // a number above 0 ends the decoding, whatever follows.
        if (size == 0) return rest.find("\r\n\r\n") != std::string_view::npos;
        if (size < 0) return true;
        size_t next = line_end + 2 + (size_t)size + 2;
        if (next > rest.size()) return false;
        pos += next;
    }
}

// Appends the chunks of body to reply; a size that is not a number above 0 logs and ends, and a
// chunk that the gathering cut short gives what arrived of it.
void decode_chunked(std::string_view body, CAutoMem& reply) {
    size_t pos = 0;
    while (pos < body.size()) {
        std::string_view rest = body.substr(pos);
        size_t line_end = rest.find("\r\n");
        if (line_end == std::string_view::npos) return;
        long long size = PickNumber(rest.data(), rest.data() + line_end);
        if (size <= 0) {
            pfnLogA("!!PickNumber error");
            return;
        }
        size_t data = line_end + 2;
        size_t count = std::min((size_t)size, rest.size() - data);
        if (count > 0) reply.Append(rest.data() + data, (int32_t)count);
        if (count < (size_t)size) return;
        pos += data + count + 2;
        if (pos >= body.size() || body.substr(pos, kChunkEnd.size()) == kChunkEnd) return;
    }
}

}  // namespace

std::string server_url(const char* path) {
    std::string url = "http://" + gVar.szServerAddr + "/";
    if (path) url += path[0] == '/' ? path + 1 : path;
    return url;
}

BOOL send_http(const char* url, const char* body, CAutoMem* reply) {
    if (!url) return 0;
    const std::string& address = gVar.szServerAddr;

    std::string request = base::Format("%s %s HTTP/1.1\r\n", body ? "POST" : "GET", url);
    request += base::Format("Host: %s \r\n", address.c_str());
    if (body) request += "Content-Type: application/json\r\n";
    request += "Accept-Language: zh-cn,zh;q=0.5\r\n";
    request += "Accept-Charset: gb2312,utf-8;q=0.7,*;q=0.7\r\n";
    request += "Keep-Alive: 300\r\n";
    request += "Proxy-Connection: keep-alive\r\n";
    size_t body_length = body ? std::strlen(body) : 0;
    if (body) request += base::Format("Content-Length: %zu\r\n", body_length);
    request += "\r\n";
    if (body) request.append(body, body_length);

    net::TcpStream stream;
    if (address.empty()) {
        pfnLogA("!!send_http: connect failed: %d", net::kErrBadAddress);
        return 0;
    }
    // One deadline for the whole exchange: a server that trickles its reply is given up at it,
    // as one that never answers.
    if (!stream.Connect(address, 80, net::ExchangeTimeouts())) {
        pfnLogA("!!send_http: connect failed: %d", stream.error());
        return 0;
    }
    if (!stream.SendAll(request.data(), request.size())) {
        pfnLogA("!!send failed: %d", stream.error());
        return 0;
    }

    // The status line and the headers, which may come in several pieces. A close ends them (a
    // head without its blank line); an error, a time-out or the deadline is no answer.
    std::string head;
    std::string piece(kReceiveSize, '\0');
    size_t header_end = std::string::npos;
    bool closed = false;
    while (head.size() < kHeadLimit) {
        std::ptrdiff_t n = stream.Receive(piece.data(), std::min(kReceiveSize, kHeadLimit - head.size()));
        if (n < 0) return 0;
        if (n == 0) {
            closed = true;
            break;
        }
        head.append(piece.data(), (size_t)n);
        header_end = head.find("\r\n\r\n");
        if (header_end != std::string::npos) break;
    }
    if (head.empty()) return 0;
    // Success is the status line's alone: a "200 OK" elsewhere in the head is no status.
    const std::string_view status_line(head.data(), std::min<size_t>(head.size(), 15));
    if (!base::EqualsNoCase(status_line, "HTTP/1.1 200 OK") && !base::EqualsNoCase(status_line, "HTTP/1.0 200 OK")) {
        pfnLogA("!!can't found 200 OK");
        return 0;
    }
    if (!reply || header_end == std::string::npos) return 1;

    // A body that the close, a reset or the deadline cuts short is a failed exchange, and the
    // reply is left as it was; one that reaches the bound is kept up to it.
    std::string_view header = std::string_view(head).substr(0, header_end + 2);
    std::string body_bytes = head.substr(header_end + 4);
    if (find_no_case(as_text(header.data(), header.size()), "Transfer-Encoding: chunked") != std::string_view::npos) {
        CAutoMem gathered(65536);
        if (!gathered.m_pData) {
            pfnLogA("new CAutoMem error");
            return 1;
        }
        while (!closed && !chunked_complete(body_bytes) && body_bytes.size() < (size_t)HTTP_MAX_BODY) {
            std::ptrdiff_t n = stream.Receive(piece.data(), kReceiveSize);
            if (n <= 0) break;
            body_bytes.append(piece.data(), (size_t)n);
        }
        if (body_bytes.size() < (size_t)HTTP_MAX_BODY && !chunked_complete(body_bytes)) return 0;
        if (body_bytes.size() > (size_t)HTTP_MAX_BODY) body_bytes.resize((size_t)HTTP_MAX_BODY);
        gathered.Append(body_bytes.data(), (int32_t)body_bytes.size());
        decode_chunked(std::string_view(reinterpret_cast<const char*>(gathered.m_pData), (size_t)gathered.m_nSize),
                       *reply);
        return 1;
    }

    std::string header_text(as_text(header.data(), header.size()));
    long long length = get_content_length(header_text.c_str());
    if (length <= 0) {
        pfnLogA("!!nContentLength<=0");
        return 1;
    }
    long long wanted = std::min<long long>(length, HTTP_MAX_BODY);
    // What came with the headers is kept whole, as the server sent it.
    body_bytes.resize(std::min(body_bytes.size(), (size_t)HTTP_MAX_BODY));
    long long got = (long long)body_bytes.size();
    while (!closed && got < wanted) {
        std::ptrdiff_t n = stream.Receive(piece.data(), kReceiveSize);
        if (n <= 0) break;
        long long take = std::min<long long>(n, wanted - got);
        body_bytes.append(piece.data(), (size_t)take);
        got += take;
    }
    if (got < wanted) return 0;
    if (!body_bytes.empty()) reply->Append(body_bytes.data(), (int32_t)body_bytes.size());
    stream.ShutdownSend();
    return 1;
}

namespace {

// Posts body and keeps its reply: 0 with the Part's log lines when nothing came back.
BOOL post_and_keep(const char* url, const char* body, CAutoMem& reply) {
    if (!reply.m_pData) {
        pfnLog("submit_post: CAutoMem malloc err");
        return 0;
    }
    if (!send_http(url, body ? body : "", &reply)) {
        pfnLog("submit_post: send_http err");
        return 0;
    }
    if (reply.m_nSize <= 0) return 0;
    pfnLog("submit_post: server respond %d-----", reply.m_nSize);
    pfnLogA("%s", reply.Text());
    return 1;
}

}  // namespace

BOOL submit_post(const char* url, const char* body) { return send_http(url, body ? body : "", nullptr); }

BOOL submit_post(const char* url, const char* body, const char* needle) {
    if (!needle) return submit_post(url, body);
    CAutoMem reply(8192);
    if (!post_and_keep(url, body, reply)) return 0;
    return find_no_case(reply.Text(), needle) != std::string_view::npos ? 1 : 0;
}

BOOL submit_post(const char* url, const char* body, char* buffer, int32_t length) {
    if (!buffer) return submit_post(url, body);
    if (length < 1) return submit_post(url, body, static_cast<const char*>(buffer));
    CAutoMem reply(8192);
    if (!post_and_keep(url, body, reply)) return 0;
    size_t count = std::min((size_t)reply.m_nSize, (size_t)length - 1);
    std::memcpy(buffer, reply.m_pData, count);
    buffer[count] = 0;
    return 1;
}

BOOL http_get(CAutoMem& reply, const char* path) { return send_http(server_url(path).c_str(), nullptr, &reply); }
