#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "core/log.h"
#include "online/http_client.h"
#include "platform/net/tcp.h"
#include "tests/online/update/web_stub.h"
#include "tests/online/web/web_server.h"
#include "tests/support/log_capture.h"

using testing_support::LogCapture;
using testing_support::ScopedEnv;
using testing_support::WebServer;

namespace {

// Both logs into one capture.
class BothLogs : public LogCapture {
public:
    BothLogs() : saved_(pfnLogA) { pfnLogA = &log_to_debugger_a; }
    ~BothLogs() { pfnLogA = saved_; }

private:
    LogFn saved_;
};

const char kLogonBody[] = R"({"username":"ann","psd":"e52d98c459819a11775936d8dfbb7929"})";

std::string Get(const std::string& path, BOOL* result = nullptr) {
    CAutoMem reply(1024);
    BOOL r = http_get(reply, path.c_str());
    if (result) *result = r;
    return std::string(reinterpret_cast<const char*>(reply.m_pData), (size_t)reply.m_nSize);
}

TEST(HttpClient, RequestBytesOfAGetAndAPost) {
    WebServer server;
    ASSERT_TRUE(server.ok());
    std::string host = server.Address();
    EXPECT_EQ(Get("queryprofile.php?username=ann").substr(0, 10), "name=Game;");
    std::string url = server_url("logon.php");
    EXPECT_EQ(url, "http://" + host + "/logon.php");
    EXPECT_TRUE(submit_post(url.c_str(), kLogonBody, "logon success"));
    EXPECT_TRUE(submit_post(url.c_str(), ""));  // an empty body is still a POST

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    std::string common =
        "Accept-Language: zh-cn,zh;q=0.5\r\n"
        "Accept-Charset: gb2312,utf-8;q=0.7,*;q=0.7\r\n"
        "Keep-Alive: 300\r\n"
        "Proxy-Connection: keep-alive\r\n";
    EXPECT_EQ(requests[0], "GET http://" + host + "/queryprofile.php?username=ann HTTP/1.1\r\nHost: " + host + " \r\n" +
                               common + "\r\n");
    EXPECT_EQ(requests[1], "POST " + url + " HTTP/1.1\r\nHost: " + host + " \r\nContent-Type: application/json\r\n" +
                               common + "Content-Length: " + std::to_string(std::strlen(kLogonBody)) + "\r\n\r\n" +
                               kLogonBody);
    EXPECT_EQ(requests[2], "POST " + url + " HTTP/1.1\r\nHost: " + host + " \r\nContent-Type: application/json\r\n" +
                               common + "Content-Length: 0\r\n\r\n");
}

// Every way of answering, the mended ones included: result, body and log lines.
TEST(HttpClient, FaultModes) {
    WebServer server;
    ASSERT_TRUE(server.ok());
    const std::string list =
        "name=Game;device=Alder 104;time=2026-03-01 20:15;md5=58e57124652bdbece2c04fdb4901c95d||||"
        "name=Work;device=Birch 104S;time=2026-03-02 08:30;md5=1551cd6a8a7c31de4e32d55514b8b8e2||||";
    struct Case {
        const char* mode;
        BOOL result;
        std::string body;
        const char* log;  // a line that must appear, or null
    } cases[] = {
        {"ok", 1, list, nullptr},
        {"404", 0, "", "!!can't found 200 OK"},
        {"split", 1, list, nullptr},              // status line and header end over several receives
        {"nohead", 1, "", nullptr},               // closed without the blank line
        {"cl0", 1, "", "!!nContentLength<=0"},    // the bytes after a length of 0 are not kept
        {"short", 0, "", nullptr},                // a body shorter than its length is no reply
        {"packets3", 1, list, nullptr},           // read to its length, not to the close
        {"slow", 1, list, nullptr},               // many small pieces
        {"chunked", 1, list, nullptr},            // many chunks in one receive
        {"chunked-split", 1, list, nullptr},      // chunk by chunk
        {"chunked-split-end", 1, list, nullptr},  // the closing chunk over two receives
        {"chunked-ext", 1, list.substr(0, 7), "!!PickNumber error"},
        {"chunked-beyond", 0, "", nullptr},  // a chunked body without its last chunk is no reply
    };
    for (const Case& c : cases) {
        BothLogs logs;
        server.Fault("queryprofile.php", c.mode);
        BOOL result = -1;
        std::string body = Get("queryprofile.php?username=ann", &result);
        EXPECT_EQ(result, c.result) << c.mode;
        EXPECT_EQ(body, c.body) << c.mode;
        if (c.log) {
            EXPECT_EQ(logs.Count(c.log), 1) << c.mode;
        } else {
            EXPECT_EQ(logs.Size(), 0) << c.mode << ": " << (logs.Size() ? logs.Lines()[0] : "");
        }
    }
    // The two that keep their connection open were answered before the server let go of them.
    server.Fault("queryprofile.php", "ok");
    std::string holds;
    for (int i = 0; i < 200 && (holds = server.Control("holds")).size() < 13; ++i) usleep(50000);
    EXPECT_EQ(holds, "client,client");
}

// Only the status line decides: a "200 OK" anywhere else in the reply is no success.
TEST(HttpClient, OnlyTheStatusLineDecidesSuccess) {
    struct Case {
        const char* reply;
        BOOL result;
        const char* body;
    } cases[] = {
        {"HTTP/1.1 302 Found\r\nContent-Length: 29\r\n\r\nHTTP/1.1 200 OK logon success", 0, ""},
        {"HTTP/1.1 404 Not Found\r\nX-Was: HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nno", 0, ""},
        {" HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno", 0, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", 1, "hi"},
        {"http/1.0 200 ok\r\nContent-Length: 2\r\n\r\nhi", 1, "hi"},
    };
    const std::string saved = gVar.szServerAddr;
    for (const Case& c : cases) {
        update_tests::WebStub peer([&](const std::string&) { return update_tests::Reply{{c.reply}}; });
        gVar.szServerAddr = peer.Address();
        BothLogs logs;
        BOOL result = -1;
        EXPECT_EQ(Get("logon.php", &result), c.body) << c.reply;
        EXPECT_EQ(result, c.result) << c.reply;
        EXPECT_EQ(logs.Count("!!can't found 200 OK"), c.result ? 0 : 1) << c.reply;
    }
    gVar.szServerAddr = saved;
}

// A server that sends its reply a byte at a time, each in good time for the wait, is given up at
// the exchange's deadline, as one that never answers.
TEST(HttpClient, ATrickleEndsAtTheExchangeDeadline) {
    ScopedEnv deadline("QUILL_NET_TIMEOUT_MS", "1000");
    WebServer server({"--fault", "logon.php=trickle:100"});
    ASSERT_TRUE(server.ok());
    BothLogs logs;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(submit_post(server_url("logon.php").c_str(), kLogonBody, "logon success"));
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 900);
    EXPECT_LT(took, 4000);  // the whole reply takes the server more than 10 s
    EXPECT_EQ(logs.Count("submit_post: send_http err"), 1);
    EXPECT_EQ(logs.CountPrefix("!!"), 0);
}

TEST(HttpClient, BodiesAreBoundedAndLongOnesArriveWhole) {
    WebServer server;
    ASSERT_TRUE(server.ok());
    std::string reply = "logon success";
    struct Case {
        const char* mode;
        size_t size;
    } cases[] = {{"big", 200u << 10}, {"huge", (size_t)HTTP_MAX_BODY}, {"chunked-endless", (size_t)HTTP_MAX_BODY}};
    for (const Case& c : cases) {
        server.Fault("logon.php", c.mode);
        CAutoMem body(1024);
        EXPECT_TRUE(send_http(server_url("logon.php").c_str(), kLogonBody, &body)) << c.mode;
        if (std::string(c.mode) == "chunked-endless") {
            // The gathering stops at the bound (chunk lines included); the decoding keeps what it holds.
            EXPECT_GT(body.m_nSize, HTTP_MAX_BODY / 100 * 99) << c.mode;
            EXPECT_LE(body.m_nSize, HTTP_MAX_BODY) << c.mode;
        } else {
            EXPECT_EQ((size_t)body.m_nSize, c.size) << c.mode;
            EXPECT_EQ(std::string((const char*)body.m_pData, reply.size()), reply) << c.mode;
        }
    }
    // A request far beyond 20480 bytes goes out whole.
    server.Fault("logon.php", "ok");
    std::string suggest(30000, 'q');
    std::string json = json_body({{"username", "ann"}, {"suggest", suggest}, {"contact", "c"}});
    EXPECT_TRUE(submit_post(server_url("feedback.php").c_str(), json.c_str(), "success"));
    EXPECT_NE(server.State().find(suggest), std::string::npos);
}

TEST(HttpClient, SubmitPostModes) {
    WebServer server;
    ASSERT_TRUE(server.ok());
    std::string logon = server_url("logon.php");
    char buffer[1024];
    EXPECT_TRUE(submit_post(logon.c_str(), kLogonBody, "LOGON Success"));  // case ignored
    EXPECT_FALSE(submit_post(logon.c_str(), kLogonBody, "error"));
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_TRUE(submit_post(logon.c_str(), kLogonBody, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "logon success");
    // A length below 1 makes the argument a needle.
    char needle[] = "success";
    EXPECT_TRUE(submit_post(logon.c_str(), kLogonBody, needle, 0));

    // 2000 characters into 1024 bytes keep 1023.
    server.Fault("logon.php", "big");
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_TRUE(submit_post(logon.c_str(), kLogonBody, buffer, sizeof buffer));
    EXPECT_EQ(std::strlen(buffer), 1023u);
    EXPECT_EQ(std::string(buffer, 13), "logon success");

    // An empty reply: 1 without a needle, 0 in the kept forms.
    server.Fault("logon.php", "nohead");
    EXPECT_TRUE(submit_post(logon.c_str(), kLogonBody));
    EXPECT_FALSE(submit_post(logon.c_str(), kLogonBody, "logon"));
    EXPECT_FALSE(submit_post(logon.c_str(), kLogonBody, buffer, sizeof buffer));

    BothLogs logs;
    server.Fault("logon.php", "ok");
    EXPECT_TRUE(submit_post(logon.c_str(), kLogonBody, "logon success"));
    EXPECT_EQ(logs.Count("submit_post: server respond 13-----"), 1);
    EXPECT_EQ(logs.Count("logon success"), 1);
    server.Fault("logon.php", "404");
    EXPECT_FALSE(submit_post(logon.c_str(), kLogonBody, "logon success"));
    EXPECT_EQ(logs.Count("submit_post: send_http err"), 1);
}

TEST(HttpClient, WithoutAServerEveryExchangeFailsAtOnce) {
    std::string saved = gVar.szServerAddr;
    BothLogs logs;
    gVar.szServerAddr.clear();
    CAutoMem reply(1024);
    EXPECT_FALSE(http_get(reply, "queryprofile.php?username=ann"));
    EXPECT_FALSE(submit_post(server_url("logon.php").c_str(), kLogonBody, "logon success"));
    EXPECT_EQ(logs.Count("!!send_http: connect failed: 22"), 2);
    EXPECT_EQ(logs.Count("submit_post: send_http err"), 1);
    EXPECT_FALSE(send_http(nullptr, nullptr, nullptr));
    gVar.szServerAddr = saved;
}

TEST(HttpClient, SilenceEndsAtTheTimeOutAndCancelEndsItAtOnce) {
    ScopedEnv timeout("QUILL_NET_TIMEOUT_MS", "400");
    WebServer server({"--fault", "logon.php=silence"});
    ASSERT_TRUE(server.ok());
    std::string logon = server_url("logon.php");
    BothLogs logs;
    EXPECT_FALSE(submit_post(logon.c_str(), kLogonBody, "logon success"));
    EXPECT_EQ(logs.Count("submit_post: send_http err"), 1);
    EXPECT_EQ(logs.CountPrefix("!!"), 0);  // nothing received is not logged

    ScopedEnv patient("QUILL_NET_TIMEOUT_MS", nullptr);
    std::thread exiting([] {
        usleep(100000);
        net::CancelAll();
    });
    EXPECT_FALSE(submit_post(logon.c_str(), kLogonBody, "logon success"));
    exiting.join();
    net::ResumeAfterCancel();
}

}  // namespace
