/*
 * Exercises the TCP client stream, its address parsing, its time limits and its process-wide
 * cancel against real loopback sockets. Most stream tests open a listener on a free port, connect
 * to its address with short limits, and play the peer either on a second thread or by leaving the
 * connection unanswered. Failures are checked in two steps, first the returned value and then the
 * error code kept in the stream. A peer thread is joined before the data it shares with the test
 * is compared or destroyed.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/tcp.h"
#include "tests/support/test_support.h"

namespace {

// A listening socket on 127.0.0.1 at a free port.
class Listener {
public:
    // Binding with port 0 left in the zeroed address lets the kernel pick a free port; getsockname
    // then reads back which one, in network byte order. Connections queue from listen onwards, so
    // a client can connect before Accept is called.
    explicit Listener(int backlog = 8) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, (sockaddr*)&sa, sizeof sa), 0);
        EXPECT_EQ(listen(fd_, backlog), 0);
        socklen_t len = sizeof sa;
        getsockname(fd_, (sockaddr*)&sa, &len);
        port_ = ntohs(sa.sin_port);
    }
    ~Listener() { Close(); }
    // Resetting the descriptor makes a second call harmless, so the destructor can follow an
    // explicit Close.
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // Blocks until a connection is queued. The caller owns the returned descriptor and must close
    // it.
    int Accept() { return accept(fd_, nullptr, nullptr); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

net::Timeouts Short(int ms) { return net::Timeouts{ms, ms, ms}; }

TEST(NetAddress, SplitHostPort) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"10.0.0.5", true, "10.0.0.5", 80},
        {"10.0.0.5:8080", true, "10.0.0.5", 8080},
        {"example.test:1", true, "example.test", 1},
        {"[::1]", true, "::1", 80},
        {"[::1]:65535", true, "::1", 65535},
        {"", false, "", 0},
        {":80", false, "", 0},
        {"host:", false, "", 0},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:8o", false, "", 0},
        {"host:123456", false, "", 0},
        {"[::1", false, "", 0},
        {"[::1]x", false, "", 0},
        {"host:+80", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host;
        std::uint16_t port = 0;
        bool ok = net::SplitHostPort(c.text, 80, host, port);
        EXPECT_EQ(ok, c.ok) << c.text;
        // The outputs are compared only after a successful parse; nothing is required of them when
        // the text is refused.
        if (ok && c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

// A value lowers only the limits above it: 7000 leaves connect at 5000 but cuts receive from 10000
// and exchange from 15000. Zero, negative or non-numeric text leaves the defaults.
TEST(NetTimeouts, EnvironmentLowersTheDefaults) {
    struct Case {
        const char* env;
        int connect, receive, exchange;
    } cases[] = {
        {nullptr, 5000, 10000, 15000}, {"250", 250, 250, 250},    {"7000", 5000, 7000, 7000},
        {"60000", 5000, 10000, 15000}, {"0", 5000, 10000, 15000}, {"-3", 5000, 10000, 15000},
        {"12ms", 5000, 10000, 15000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "unset");
        testing_support::ScopedEnv env("QUILL_NET_TIMEOUT_MS", c.env);
        net::Timeouts t = net::DefaultTimeouts();
        EXPECT_EQ(t.connect_ms, c.connect);
        EXPECT_EQ(t.receive_ms, c.receive);
        EXPECT_EQ(t.send_ms, c.receive);
        // Zero here means the plain defaults carry no limit on the exchange as a whole; only
        // ExchangeTimeouts sets one.
        EXPECT_EQ(t.exchange_ms, 0);
        net::Timeouts x = net::ExchangeTimeouts();
        EXPECT_EQ(x.receive_ms, c.receive);
        EXPECT_EQ(x.exchange_ms, c.exchange);
    }
}

// A peer that sends a byte every 30 ms, each in good time for its wait: the exchange's deadline
// ends the stream all the same, and a deadline moved on lets it go on.
TEST(NetTcp, TheExchangeDeadlineEndsATrickle) {
    Listener l;
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        int c = l.Accept();
        // At most 200 bytes, about 6 seconds, so the thread ends even if stop is never set.
        for (int i = 0; i < 200 && !stop && write(c, "t", 1) == 1; ++i) usleep(30000);
        close(c);
    });
    net::TcpStream s;
    // Each wait may last 2000 ms, far beyond the 30 ms gaps, so only the 300 ms exchange limit can
    // end the loop below.
    net::Timeouts limits = Short(2000);
    limits.exchange_ms = 300;
    ASSERT_TRUE(s.Connect(l.Address(), 80, limits));
    char b;
    int bytes = 0;
    while (s.Receive(&b, 1) == 1) ++bytes;
    EXPECT_EQ(s.error(), net::kErrTimedOut);
    // About 300 / 30 = 10 bytes are expected; the wide bounds allow for scheduling delays.
    EXPECT_GT(bytes, 2);
    EXPECT_LT(bytes, 30);
    s.SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    EXPECT_EQ(s.Receive(&b, 1), 1);
    s.ClearDeadline();
    EXPECT_EQ(s.Receive(&b, 1), 1);
    stop = true;
    s.Close();
    peer.join();
}

TEST(NetTcp, BadAddressAndRefusedConnect) {
    net::TcpStream s;
    EXPECT_FALSE(s.Connect("", 80, Short(500)));
    EXPECT_EQ(s.error(), net::kErrBadAddress);
    EXPECT_FALSE(s.Connect("127.0.0.1:0", 80, Short(500)));
    EXPECT_EQ(s.error(), net::kErrBadAddress);

    std::string address;
    {
        // The inner scope closes the listener, leaving a port where nothing listens, so the
        // connect is refused at once instead of timing out.
        Listener closed;
        address = closed.Address();
    }
    EXPECT_FALSE(s.Connect(address, 80, Short(2000)));
    EXPECT_EQ(s.error(), ECONNREFUSED);
    EXPECT_FALSE(s.is_open());
    char b;
    EXPECT_EQ(s.Receive(&b, 1), -1);
    EXPECT_FALSE(s.SendAll("x", 1));
}

// 8 MiB to a reader that takes small bites: far more than the socket buffers hold, so the send
// is short many times over and has to go on; the reply comes back after the shutdown.
TEST(NetTcp, SendAllReachesASlowReaderWhole) {
    Listener l;
    std::vector<unsigned char> data(8 << 20);
    // The product repeats every 256 bytes, so the shifted term adds one per 4096-byte block: byte
    // 0 is 0 and byte 4096 is 1. A lost or swapped block therefore shows.
    for (size_t i = 0; i < data.size(); ++i) data[i] = (unsigned char)(i * 131 + (i >> 12));
    std::vector<unsigned char> got;
    std::thread server([&] {
        int c = l.Accept();
        unsigned char buf[3000];
        for (;;) {
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
            // A read adds at most 3000 bytes, so the size cannot pass a 1 MiB multiple without
            // landing in this window and pausing.
            if (got.size() % (1 << 20) < sizeof buf) usleep(2000);
        }
        const char reply[] = "done";
        write(c, reply, 4);
        close(c);
    });
    net::TcpStream s;
    ASSERT_TRUE(s.Connect(l.Address(), 80, Short(10000)));
    EXPECT_TRUE(s.SendAll(data.data(), data.size()));
    // The server replies only after its read returns 0, so without this both sides would wait
    // until the receive limit.
    s.ShutdownSend();
    std::string reply;
    char buf[16];
    std::ptrdiff_t n;
    while ((n = s.Receive(buf, sizeof buf)) > 0) reply.append(buf, (size_t)n);
    EXPECT_EQ(n, 0);  // the server's close
    server.join();
    EXPECT_EQ(reply, "done");
    EXPECT_TRUE(got == data);
}

TEST(NetTcp, SilentServerTimesOut) {
    Listener l;
    net::TcpStream s;
    ASSERT_TRUE(s.Connect(l.Address(), 80, Short(150)));  // the backlog accepts it
    char buf[8];
    EXPECT_EQ(s.Receive(buf, sizeof buf), -1);
    EXPECT_EQ(s.error(), net::kErrTimedOut);
}

// A full backlog leaves further handshakes unanswered: the connect ends at its limit.
TEST(NetTcp, ConnectTimesOutOnAFullBacklog) {
    Listener l(0);
    std::vector<net::TcpStream> fill;
    bool timed_out = false;
    // How many connections fit in the queue is up to the kernel, so the loop connects until one
    // times out.
    for (int i = 0; i < 8 && !timed_out; ++i) {
        net::TcpStream s;
        if (s.Connect(l.Address(), 80, Short(300))) {
            fill.push_back(std::move(s));
        } else {
            EXPECT_EQ(s.error(), net::kErrTimedOut);
            timed_out = true;
        }
    }
    EXPECT_TRUE(timed_out);
}

TEST(NetTcp, CancelEndsWaitsAndLaterConnects) {
    Listener l;
    net::TcpStream s;
    // The 60-second limits keep a timeout from being mistaken for the cancel.
    ASSERT_TRUE(s.Connect(l.Address(), 80, Short(60000)));
    std::thread canceller([] {
        usleep(50000);
        net::CancelAll();
    });
    char buf[8];
    // Whether the cancel comes before or during the wait, the receive ends with it.
    EXPECT_EQ(s.Receive(buf, sizeof buf), -1);
    EXPECT_EQ(s.error(), net::kErrCancelled);
    canceller.join();
    EXPECT_TRUE(net::IsCancelled());

    net::TcpStream later;
    EXPECT_FALSE(later.Connect(l.Address(), 80, Short(60000)));
    EXPECT_EQ(later.error(), net::kErrCancelled);
    EXPECT_FALSE(s.SendAll("x", 1));
    EXPECT_EQ(s.error(), net::kErrCancelled);

    // The cancelled state is shared by all streams and lasts until this call; left set, it would
    // fail later connects too.
    net::ResumeAfterCancel();
    EXPECT_FALSE(net::IsCancelled());
    net::TcpStream again;
    ASSERT_TRUE(again.Connect(l.Address(), 80, Short(2000)));
    int first = l.Accept();  // the cancelled stream's
    // Connections are accepted in order of arrival, so the second one belongs to the new stream.
    int c = l.Accept();
    close(first);
    write(c, "ok", 2);
    close(c);
    std::string text;
    std::ptrdiff_t n;
    while ((n = again.Receive(buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(text, "ok");
}

}  // namespace
