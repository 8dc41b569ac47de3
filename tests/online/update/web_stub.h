// A web server on 127.0.0.1 for the download and update tests: each connection's request is read
// up to its blank line and kept, and the reply the test gives for its target (the path without
// the query) is sent in its pieces, each in a send of its own after a short pause, so that the
// client receives them apart; then the connection is closed, or for a silent reply held open
// without a further word.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace update_tests {

struct Reply {
    std::vector<std::string> pieces;
    bool silent = false;  // after the pieces the connection stays open without a word
};

// A whole reply with its Content-Length.
inline Reply Ok(const std::string& body) {
    return Reply{{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", body}};
}
inline Reply Status(int code) {
    return Reply{{"HTTP/1.1 " + std::to_string(code) + " Whatever\r\nContent-Length: 9\r\n\r\nnot found"}};
}

class WebStub {
public:
    using Handler = std::function<Reply(const std::string& target)>;
    explicit WebStub(Handler handler) : handler_(std::move(handler)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, (sockaddr*)&sa, sizeof sa);
        listen(fd_, 16);
        socklen_t len = sizeof sa;
        getsockname(fd_, (sockaddr*)&sa, &len);
        port_ = ntohs(sa.sin_port);
        if (pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
        thread_ = std::thread([this] { Run(); });
    }
    ~WebStub() {
        (void)!write(stop_[1], "x", 1);
        thread_.join();
        close(fd_);
        close(stop_[0]);
        close(stop_[1]);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // Every request so far, whole.
    std::vector<std::string> Requests() {
        std::lock_guard lk(mu_);
        return requests_;
    }
    // The request targets so far (path and query).
    std::vector<std::string> Targets() {
        std::vector<std::string> out;
        for (const std::string& r : Requests()) {
            size_t a = r.find(' '), b = r.find(' ', a + 1);
            out.push_back(a == std::string::npos || b == std::string::npos ? r : r.substr(a + 1, b - a - 1));
        }
        return out;
    }

private:
    bool Stopped() {
        pollfd p{stop_[0], POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
    void Run() {
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0) continue;
            if (p[1].revents) return;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            Serve(c);
            close(c);
            if (Stopped()) return;
        }
    }
    void Serve(int c) {
        std::string req;
        char buf[4096];
        while (req.find("\r\n\r\n") == std::string::npos) {
            pollfd p[2] = {{c, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(p, 2, 5000) <= 0 || p[1].revents) return;
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            req.append(buf, (size_t)n);
        }
        {
            std::lock_guard lk(mu_);
            requests_.push_back(req);
        }
        size_t a = req.find(' '), b = req.find(' ', a + 1);
        std::string target = req.substr(a + 1, b - a - 1);
        target = target.substr(0, target.find('?'));
        Reply r = handler_(target);
        for (const std::string& piece : r.pieces) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            size_t at = 0;
            while (at < piece.size()) {
                ssize_t n = send(c, piece.data() + at, piece.size() - at, MSG_NOSIGNAL);
                if (n <= 0) return;
                at += (size_t)n;
            }
        }
        if (r.silent) {
            // Until the client gives up (or the stub ends).
            pollfd p[2] = {{c, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            while (poll(p, 2, -1) > 0 && !p[1].revents && recv(c, buf, sizeof buf, 0) > 0) {
            }
        }
    }

    Handler handler_;
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::vector<std::string> requests_;
};

}  // namespace update_tests
