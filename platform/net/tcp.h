// TCP streams for the program's few exchanges with web servers: connect to host[:port] with a
// time-out, send every byte, receive with a time-out per wait and, where the caller asks, one
// deadline for the whole exchange, and one cancel that ends every exchange in flight (the exit
// calls it before it joins the threads that talk to a server).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace net {

// Limits of one exchange in milliseconds. connect_ms bounds the whole connect (name lookup not
// included: addresses are numeric or resolved by the system's resolver with its own limits);
// receive_ms bounds each wait for the next bytes; send_ms each wait for room to send.
// exchange_ms, when above 0, bounds the whole exchange from the start of the connect to the last
// byte: every wait ends at that deadline at the latest, however the server paces its bytes.
struct Timeouts {
    int connect_ms = 5000;
    int receive_ms = 10000;
    int send_ms = 10000;
    int exchange_ms = 0;
};

// 5 s to connect, 10 s per receive and per send wait, no deadline for the whole exchange;
// QUILL_NET_TIMEOUT_MS (a positive number of milliseconds) lowers every one of them to that
// value. Read at each call.
Timeouts DefaultTimeouts();
// The same with a deadline of 15 s for the whole exchange (lowered by QUILL_NET_TIMEOUT_MS too):
// the limits of a request whose reply is short.
Timeouts ExchangeTimeouts();
// A positive number of milliseconds from QUILL_NET_TIMEOUT_MS, else 0.
int TimeoutFromEnvironment();

// Splits "host", "host:port", "[v6]" or "[v6]:port". false for an empty host, a port that is not
// a decimal number from 1 to 65535, or an unclosed bracket.
bool SplitHostPort(std::string_view address, std::uint16_t default_port, std::string& host, std::uint16_t& port);

// Error codes in error(): errno values, with these for the stream's own ends.
inline constexpr int kErrTimedOut = 110;   // ETIMEDOUT: the connect or a wait ran out of time
inline constexpr int kErrCancelled = 125;  // ECANCELED: CancelAll ended the exchange
inline constexpr int kErrBadAddress = 22;  // EINVAL: SplitHostPort refused the address
inline constexpr int kErrNoHost = 113;     // EHOSTUNREACH: the name gave no address

class TcpStream {
public:
    TcpStream() = default;
    ~TcpStream();
    TcpStream(TcpStream&& other) noexcept;
    TcpStream& operator=(TcpStream&& other) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Connects to address (host[:port], default_port when it names none). Closes an earlier
    // connection first. false with error() set when no address of the host accepted in time.
    bool Connect(std::string_view address, std::uint16_t default_port, const Timeouts& limits = DefaultTimeouts());

    // Sends all count bytes, continuing after short sends. false with error() set on a failure,
    // a send wait beyond send_ms, or a cancel; how much went out before is then unknown.
    bool SendAll(const void* data, size_t count);

    // Waits up to receive_ms for bytes and returns how many arrived (at most capacity, > 0), 0 when
    // the peer closed its side, -1 with error() set on an error, a time-out or a cancel.
    std::ptrdiff_t Receive(void* buffer, size_t capacity);

    // Every later wait ends at deadline at the latest (kErrTimedOut from then on). Connect sets
    // it from exchange_ms (or clears it when that is 0); a caller may move it, for example to
    // demand progress within a window.
    void SetDeadline(std::chrono::steady_clock::time_point deadline);
    void ClearDeadline();

    // Ends the sending side (the peer reads its end of data); the stream can still receive.
    void ShutdownSend();
    void Close();

    bool is_open() const { return fd_ >= 0; }
    int error() const { return error_; }

private:
    bool WaitFor(short events, int timeout_ms);

    int fd_ = -1;
    int error_ = 0;
    Timeouts limits_;
    bool hasDeadline_ = false;
    std::chrono::steady_clock::time_point deadline_{};
};

// Ends every exchange in flight at once (their waits return kErrCancelled) and makes every later
// Connect fail the same way, until ResumeAfterCancel. Safe from any thread.
void CancelAll();
void ResumeAfterCancel();
bool IsCancelled();

}  // namespace net
