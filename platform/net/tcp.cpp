/*
 * Runs non-blocking TCP connections whose every socket wait can be cut short by a time-out, a
 * deadline or a process-wide cancel. Connect splits the address, resolves it and tries each result
 * in turn; SendAll and Receive then work on the socket it leaves in fd_. Their waits go through
 * WaitFor, which applies the stream's deadline, and then Wait, which polls the socket beside the
 * cancel descriptor. Failures leave an errno value in error_. A cancel stands for all streams
 * until ResumeAfterCancel clears it.
 */
#include "platform/net/tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace net {

// errno values go into error_ unconverted, so callers can compare error() with the kErr constants
// only while these pairs are equal.
static_assert(kErrTimedOut == ETIMEDOUT && kErrCancelled == ECANCELED && kErrBadAddress == EINVAL &&
              kErrNoHost == EHOSTUNREACH);

namespace {

std::atomic<bool> gCancelled{false};

// One event descriptor for the process, readable while a cancel stands: every wait polls it
// beside its socket, so a cancel wakes all of them at once.
int CancelFd() {
    static int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative time-out as "wait for ever". Part of a millisecond
// is cut off, so 0.9 ms left counts as expired.
int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? (int)left : 0;
}

// Waits for events on fd, or the cancel, for at most timeout_ms. 0 when ready, else an error code.
int Wait(int fd, short events, int timeout_ms) {
    // Fixed once, so that a poll restarted after EINTR waits only for what is left and signals
    // cannot stretch the time-out.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (gCancelled.load()) return ECANCELED;
        pollfd fds[2] = {{fd, events, 0}, {CancelFd(), POLLIN, 0}};
        // Without an event descriptor only the socket is polled, and a cancel is then noticed
        // through the flag before and after the poll.
        int n = poll(fds, CancelFd() >= 0 ? 2 : 1, RemainingMs(deadline));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Tested before the time-out and the socket, so a cancel wins when several happen
        // together.
        if (gCancelled.load() || (fds[1].revents & POLLIN)) return ECANCELED;
        if (n == 0) return ETIMEDOUT;
        if (fds[0].revents) return 0;  // ready, or an error the next call reports
    }
}

}  // namespace

// The whole value must be a positive decimal number: "2500" gives 2500, while "2500ms", "0" and
// "-5" give 0, which callers take as no cap. Anything above 1000000 is cut to that.
int TimeoutFromEnvironment() {
    const char* env = std::getenv("QUILL_NET_TIMEOUT_MS");
    if (!env) return 0;
    char* end = nullptr;
    long ms = std::strtol(env, &end, 10);
    if (end == env || *end != '\0' || ms <= 0) return 0;
    return ms > 1000000 ? 1000000 : (int)ms;
}

Timeouts DefaultTimeouts() {
    Timeouts t;
    if (int cap = TimeoutFromEnvironment()) {
        // The cap only lowers a wait; one that is already shorter stays as it is.
        if (t.connect_ms > cap) t.connect_ms = cap;
        if (t.receive_ms > cap) t.receive_ms = cap;
        if (t.send_ms > cap) t.send_ms = cap;
    }
    return t;
}

Timeouts ExchangeTimeouts() {
    Timeouts t = DefaultTimeouts();
    t.exchange_ms = 15000;
    if (int cap = TimeoutFromEnvironment(); cap > 0 && cap < t.exchange_ms) t.exchange_ms = cap;
    return t;
}

// "[::1]:8080" gives host "::1" and port 8080; the brackets keep the address's own colons apart
// from the port's. Without brackets the first colon ends the host, so "::1" fails with an empty
// host. host may already be overwritten when the result is false.
bool SplitHostPort(std::string_view address, std::uint16_t default_port, std::string& host, std::uint16_t& port) {
    std::string_view rest;
    if (!address.empty() && address.front() == '[') {
        size_t close = address.find(']');
        if (close == std::string_view::npos) return false;
        host.assign(address.substr(1, close - 1));
        rest = address.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return false;
    } else {
        size_t colon = address.find(':');
        host.assign(address.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view{} : address.substr(colon);
    }
    if (host.empty()) return false;
    port = default_port;
    // A default_port of 0 makes the port in the address mandatory.
    if (rest.empty()) return port != 0;
    rest.remove_prefix(1);  // ':'
    // Five digits at most keep value within 99999, so it cannot overflow before the range test.
    if (rest.empty() || rest.size() > 5) return false;
    unsigned value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (unsigned)(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    port = (std::uint16_t)value;
    return true;
}

TcpStream::~TcpStream() { Close(); }

TcpStream::TcpStream(TcpStream&& other) noexcept
    : fd_(other.fd_),
      error_(other.error_),
      limits_(other.limits_),
      hasDeadline_(other.hasDeadline_),
      deadline_(other.deadline_) {
    // Ownership of the descriptor moves; otherwise both destructors would close the same number.
    other.fd_ = -1;
}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        error_ = other.error_;
        limits_ = other.limits_;
        hasDeadline_ = other.hasDeadline_;
        deadline_ = other.deadline_;
        other.fd_ = -1;
    }
    return *this;
}

bool TcpStream::Connect(std::string_view address, std::uint16_t default_port, const Timeouts& limits) {
    Close();
    limits_ = limits;
    error_ = 0;
    // Connect sets the deadline state anew, so a SetDeadline made before it has no effect on the
    // new connection.
    hasDeadline_ = limits.exchange_ms > 0;
    if (hasDeadline_) deadline_ = Clock::now() + std::chrono::milliseconds(limits.exchange_ms);
    std::string host;
    std::uint16_t port = 0;
    if (!SplitHostPort(address, default_port, host, port)) {
        error_ = EINVAL;
        return false;
    }
    if (gCancelled.load()) {
        error_ = ECANCELED;
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
        error_ = EHOSTUNREACH;
        return false;
    }
    // One window, begun after the name lookup, is shared by all the addresses tried, and it never
    // reaches past the exchange deadline.
    auto deadline = Clock::now() + std::chrono::milliseconds(limits.connect_ms);
    if (hasDeadline_ && deadline_ < deadline) deadline = deadline_;
    error_ = EHOSTUNREACH;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            error_ = errno;
            continue;
        }
        int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            int waited = Wait(fd, POLLOUT, RemainingMs(deadline));
            if (waited == 0) {
                // Writable only means that the attempt has ended; SO_ERROR tells whether it
                // succeeded. The outcome is put into errno so that the failure path below reads
                // every case from one place.
                int so_error = 0;
                socklen_t len = sizeof so_error;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) so_error = errno;
                rc = so_error == 0 ? 0 : -1;
                errno = so_error;
            } else {
                rc = -1;
                errno = waited;
            }
        }
        if (rc == 0) {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fd_ = fd;
            error_ = 0;
            break;
        }
        // Saved before close, which may change errno.
        error_ = errno;
        ::close(fd);
        // After a cancel or with the window used up, further addresses could not be waited for.
        // Other errors go on to the next one.
        if (error_ == ECANCELED || RemainingMs(deadline) == 0) break;
    }
    freeaddrinfo(list);
    if (fd_ < 0 && error_ == 0) error_ = ETIMEDOUT;
    return fd_ >= 0;
}

// Replaces the deadline that Connect derived from exchange_ms. A caller may move it forward again
// and again, as a download does at each progress mark.
void TcpStream::SetDeadline(Clock::time_point deadline) {
    hasDeadline_ = true;
    deadline_ = deadline;
}

void TcpStream::ClearDeadline() { hasDeadline_ = false; }

// The shorter of the call's own wait and the time left to the deadline counts: with 4000 ms left,
// a wait of 10000 becomes 4000.
bool TcpStream::WaitFor(short events, int timeout_ms) {
    if (hasDeadline_) {
        const int left = RemainingMs(deadline_);
        if (left == 0) {
            error_ = ETIMEDOUT;
            return false;
        }
        if (left < timeout_ms) timeout_ms = left;
    }
    int rc = Wait(fd_, events, timeout_ms);
    if (rc != 0) error_ = rc;
    return rc == 0;
}

// Sends first and waits only when the socket's buffer is full, so send_ms bounds each wait and not
// the whole call. After false, part of the data may already have gone out.
bool TcpStream::SendAll(const void* data, size_t count) {
    if (fd_ < 0) {
        error_ = ENOTCONN;
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        if (gCancelled.load()) {
            error_ = ECANCELED;
            return false;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that
        // would end the process.
        ssize_t n = ::send(fd_, p, count, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            count -= (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(POLLOUT, limits_.send_ms)) return false;
            continue;
        }
        error_ = n < 0 ? errno : EPIPE;
        return false;
    }
    return true;
}

// Returns 0 when the peer has closed its side, and also for a capacity of 0, so callers testing
// for the close must pass a real buffer.
std::ptrdiff_t TcpStream::Receive(void* buffer, size_t capacity) {
    if (fd_ < 0) {
        error_ = ENOTCONN;
        return -1;
    }
    if (capacity == 0) return 0;
    for (;;) {
        // Waiting comes before reading, so a cancel or a passed deadline is reported even if data
        // is already there.
        if (!WaitFor(POLLIN, limits_.receive_ms)) return -1;
        ssize_t n = ::recv(fd_, buffer, capacity, 0);
        if (n >= 0) return n;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        error_ = errno;
        return -1;
    }
}

void TcpStream::ShutdownSend() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void TcpStream::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// The flag serves the checks made without polling, the descriptor wakes waits already in poll.
// Waits never read the descriptor, so it stays readable for all of them.
void CancelAll() {
    gCancelled.store(true);
    if (CancelFd() >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(CancelFd(), &one, sizeof one);
    }
}

void ResumeAfterCancel() {
    gCancelled.store(false);
    if (CancelFd() >= 0) {
        std::uint64_t value = 0;
        // One read resets the counter to zero, however many times CancelAll added to it.
        [[maybe_unused]] ssize_t n = ::read(CancelFd(), &value, sizeof value);
    }
}

bool IsCancelled() { return gCancelled.load(); }

}  // namespace net
