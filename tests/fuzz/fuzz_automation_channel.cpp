// Fuzz target: the automation channel's framing over its real socket (reading, line splitting, the
// order of answers behind a command that answers later, `quit`, the bound on an unfinished line).
// The window layer runs headless on a thread of its own; three clients send lines the target makes
// from the input, whose answers it knows: `echo <word>` answers "ok <word>", `later <word>` the same
// after a few polls, `quit` "ok" and then no more, a line of blanks "error: empty command", any
// other word "error: unknown command <word>". The bytes go out cut where the input says, with
// blanks before a line as long as it says (past the bound on an unfinished line too). At the end
// each client ends its side and reads to the end: it got every answer in order, or a first part of
// them when its unfinished line passed the bound (then it must have been dropped).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/automation.h"
#include "platform/ui/messages.h"
#include "platform/ui/ui.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The channel's bound on an unfinished line; it reads 4 KiB at a time, so a line this much longer
// may still be taken whole when its end comes in the same read.
constexpr size_t kBound = 1 << 20;
constexpr size_t kRead = 4096;
constexpr int kClients = 3;
// Enough to pass the bound twice and to keep an input fast: the lines an input makes (each `later`
// takes a few of the channel's 10 ms polls), and the blanks it sends.
constexpr int kMaxLines = 64;
constexpr size_t kMaxBlanks = 6 * kBound;

void Need(bool ok) {
    if (!ok) abort();
}

std::string gSocket;

// The process ends with the channel and the window layer still running, before any static of
// theirs is destroyed under their threads: this thread's thread-locals end first in exit().
struct EndBeforeTheStatics {
    ~EndBeforeTheStatics() {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    }
};

void StartTheChannel() {
    static const bool started = [] {
        gSocket = (fuzz::ScratchFolder("quill-fuzz-channel") / "auto.sock").string();
        std::atomic<int> up{0};
        std::thread([&up] {
            if (!ui::Initialize(ui::PresenterKind::Headless)) {
                up = -1;
                return;
            }
            up = 1;
            MSG m;
            while (GetMessage(&m)) DispatchMessage(&m);
        }).detach();
        while (up == 0) std::this_thread::yield();
        Need(up == 1);
        ui::SetAutomationQuitHandler([] {});
        ui::AddAutomationCommand("echo", [](const std::string& args) { return "ok " + args; });
        // Answers at the (1 + length % 4)th ask.
        ui::AddAutomationCommandLater("later", [](const std::string& args) {
            auto left = std::make_shared<int>((int)(args.size() % 4));
            return ui::AutomationAnswer{"", [left, args]() -> std::optional<std::string> {
                                            if ((*left)-- > 0) return std::nullopt;
                                            return "ok later " + args;
                                        }};
        });
        std::string err;
        Need(ui::StartAutomation(gSocket, &err));
        return true;
    }();
    (void)started;
}

struct Client {
    int fd = -1;
    std::string out;                   // made, not sent yet
    std::vector<std::string> answers;  // expected, in order
    size_t run = 0;                    // bytes since the last line end sent or made
    size_t longest = 0;                // the longest unfinished line
    bool quit = false;                 // a `quit` was made: nothing more is made
    bool gone = false;                 // a send failed: the channel dropped it
    std::string got;
};

void Connect(Client& c) {
    if (c.fd >= 0) return;
    c.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, gSocket.c_str(), gSocket.size());
    Need(c.fd >= 0 && connect(c.fd, (sockaddr*)&a, sizeof a) == 0);
}

// Reads what is there now.
void Take(Client& c) {
    char buf[65536];
    for (;;) {
        const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return;
        c.got.append(buf, (size_t)n);
    }
}

// Sends bytes, reading the answers meanwhile. The channel reads every byte of a client it serves
// (no bytes are made after a `quit`): a send fails only once it dropped the client.
void Send(Client& c, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size() && !c.gone) {
        const ssize_t n = send(c.fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            at += (size_t)n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            c.gone = true;
            return;
        }
        Take(c);
        pollfd pf{c.fd, POLLOUT, 0};
        poll(&pf, 1, 100);
    }
}

void Flush(Client& c, const uint8_t* cuts, size_t ncuts) {
    size_t at = 0, k = 0;
    while (at < c.out.size()) {
        const size_t piece = ncuts ? 1 + cuts[k++ % ncuts] : c.out.size();
        Send(c, c.out.substr(at, piece));
        at += piece;
    }
    c.out.clear();
}

void Made(Client& c, const std::string& text, bool ended) {
    c.out += text;
    c.run += text.size();
    c.longest = std::max(c.longest, c.run);
    if (ended) c.run = 0;
}

std::string Word(const uint8_t*& p, const uint8_t* end) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string w;
    const size_t n = p < end ? 1 + *p++ % 8 : 1;
    for (size_t i = 0; i < n; ++i) w += kLetters[(p < end ? *p++ : i) % 36];
    return w;
}

int gLines = 0;
size_t gBlanks = 0;

// One line of the kind the byte says, with its answer.
void MakeLine(Client& c, uint8_t kind, const uint8_t*& p, const uint8_t* end) {
    if (c.quit || ++gLines > kMaxLines) return;
    const std::string lead = std::string(kind >> 6, ' '), sep = (kind & 0x20) ? "\t" : " ";
    const std::string tail = (kind & 0x10) ? "\r\n" : "\n";
    const std::string w = Word(p, end);
    switch (kind % 5) {
        case 0:
            Made(c, lead + "echo" + sep + w + tail, true);
            c.answers.push_back("ok " + w);
            break;
        case 1:
            Made(c, lead + "later" + sep + w + tail, true);
            c.answers.push_back("ok later " + w);
            break;
        case 2:
            Made(c, lead + "x" + w + tail, true);
            c.answers.push_back("error: unknown command x" + w);
            break;
        case 3:
            Made(c, lead + sep + tail, true);
            c.answers.push_back("error: empty command");
            break;
        default:
            Made(c, lead + "quit" + tail, true);
            c.answers.push_back("ok");
            c.quit = true;
            break;
    }
}

std::vector<std::string> Lines(const std::string& got) {
    std::vector<std::string> v;
    for (size_t at = 0, nl; (nl = got.find('\n', at)) != std::string::npos; at = nl + 1)
        v.push_back(got.substr(at, nl - at));
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StartTheChannel();
    thread_local const EndBeforeTheStatics endFirst;
    (void)endFirst;
    Client clients[kClients];
    gLines = 0;
    gBlanks = 0;
    const uint8_t* p = data;
    const uint8_t* const end = data + size;
    while (p < end) {
        const uint8_t op = *p++;
        Client& c = clients[(op >> 4) % kClients];
        Connect(c);
        switch (op % 4) {
            case 0:
            case 1:
                if (p < end) MakeLine(c, *p++, p, end);
                break;
            case 2: {
                // Sent now, cut into pieces of the sizes of the next bytes.
                const size_t ncuts = p < end ? *p++ % 8 : 0;
                const size_t n = std::min<size_t>(ncuts, (size_t)(end - p));
                Flush(c, p, n);
                p += n;
                break;
            }
            default: {
                // Blanks without a line end: 64 KiB for each step, from 1 to 24.
                const size_t steps = 1 + (p < end ? *p++ % 24 : 0);
                if (c.quit || c.gone || gBlanks + (steps << 16) > kMaxBlanks) break;
                gBlanks += steps << 16;
                Made(c, std::string(steps << 16, ' '), false);
                Flush(c, nullptr, 0);
                break;
            }
        }
    }
    // A last line, so that a client dropped for its unfinished line misses at least one answer.
    for (Client& c : clients) {
        if (c.fd < 0) continue;
        if (!c.quit) {
            Made(c, "echo end\n", true);
            c.answers.push_back("ok end");
        }
        Flush(c, nullptr, 0);
        shutdown(c.fd, SHUT_WR);
    }
    for (Client& c : clients) {
        if (c.fd < 0) continue;
        // The channel answers the last lines and ends the client (it ends by itself after a
        // `quit`, or it dropped it): the end comes.
        bool ended = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ended && std::chrono::steady_clock::now() < until) {
            pollfd pf{c.fd, POLLIN, 0};
            if (poll(&pf, 1, 100) != 1) continue;
            char buf[65536];
            const ssize_t n = read(c.fd, buf, sizeof buf);
            if (n <= 0)
                ended = true;
            else
                c.got.append(buf, (size_t)n);
        }
        Need(ended);
        close(c.fd);
        const std::vector<std::string> got = Lines(c.got);
        // An answer is cut only by a drop in the middle of its sending.
        const bool cut = !c.got.empty() && c.got.back() != '\n';
        Need((!cut || c.longest > kBound) && got.size() <= c.answers.size());
        for (size_t i = 0; i < got.size(); ++i) Need(got[i] == c.answers[i]);
        // Past the bound (by more than one read) the client is dropped; within it, never.
        if (c.longest <= kBound) Need(got.size() == c.answers.size());
        if (c.longest > kBound + kRead) Need(got.size() < c.answers.size());
    }
    return 0;
}
