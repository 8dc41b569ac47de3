// The automation channel: a Unix socket serving line commands for end-to-end tests.
#include "platform/ui/automation.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/sync.h"
#include "platform/base/text.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/canvas.h"
#include "platform/ui/input.h"
#include "platform/ui/internal.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"

namespace ui {

namespace {

constexpr long kMinCoordinate = -32768, kMaxCoordinate = 32767;
// How often a command that answers later is asked again, at least.
constexpr int kLaterPollMs = 10;

std::mutex gMu;
std::function<void()> gQuit;
std::vector<std::pair<std::string, AutomationLaterFn>> gExtra;
int gListen = -1;
int gStopPipe[2] = {-1, -1};
std::string gPath;
dev_t gPathDev = 0;  // the socket file this process bound
ino_t gPathIno = 0;
base::Thread* gThread = nullptr;

std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    std::string w;
    while (in >> w) v.push_back(w);
    return v;
}

bool ParseInt(const std::string& s, long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s.c_str(), &end, 0);
    if (errno || *end) return false;
    *out = v;
    return true;
}

std::string Join(const std::vector<std::string>& v, size_t from, size_t to) {
    std::string r;
    for (size_t i = from; i < to; ++i) {
        if (i > from) r += ' ';
        r += v[i];
    }
    return r;
}

// "#<id>" names a window by the id that `windows` prints (untitled windows have no other name).
bool ParseWindowId(const std::string& name, std::uintptr_t* id) {
    if (name.size() < 2 || name[0] != '#' || name.find_first_not_of("0123456789", 1) != std::string::npos ||
        name.size() > 12)
        return false;
    *id = (std::uintptr_t)std::stoull(name.substr(1));
    return true;
}

// The top-level window of that id ("#<id>"), else the visible top-level window with that title,
// else any with it.
HWND FindTitled(const std::string& title) {
    HWND found = nullptr;
    std::uintptr_t id = 0;
    const bool byId = ParseWindowId(title, &id);
    RunOnUiThread([&]() -> LRESULT {
        for (HWND h : GetTopLevelWindows())
            if (byId ? (std::uintptr_t)h == id : GetWindowText(h) == title) {
                if (IsWindowVisible(h)) {
                    found = h;
                    return 0;
                }
                if (!found) found = h;
            }
        return 0;
    });
    return found;
}

std::string Quote(const std::string& s) {
    std::string r = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') r += '\\';
        r += c;
    }
    return r + "\"";
}

// Quote, on one line: line ends as \n and \r.
std::string QuoteOneLine(const std::string& s) {
    std::string r;
    for (char c : Quote(s)) {
        if (c == '\n')
            r += "\\n";
        else if (c == '\r')
            r += "\\r";
        else
            r += c;
    }
    return r;
}

std::string Drained(std::string ok) {
    // An input that started the exit is taken even though the queue is no longer served.
    if (!WaitForQueueDrained(10000) && IsInitialized() && !CrossThreadCallsRefused())
        return "error: the program did not take the input";
    return ok;
}

std::optional<std::string> RunChannelCommand(const std::vector<std::string>& a, const std::string& line);

}  // namespace

void AddAutomationCommand(const std::string& word, AutomationCommandFn fn) {
    AddAutomationCommandLater(word, [fn = std::move(fn)](const std::string& args) {
        return AutomationAnswer{fn(args), {}};
    });
}

void AddAutomationCommandLater(const std::string& word, AutomationLaterFn fn) {
    std::lock_guard lk(gMu);
    for (auto& e : gExtra)
        if (e.first == word) {
            e.second = std::move(fn);
            return;
        }
    gExtra.emplace_back(word, std::move(fn));
}

void SetAutomationQuitHandler(std::function<void()> handler) {
    std::lock_guard lk(gMu);
    gQuit = std::move(handler);
}

std::string RunAutomationCommand(const std::string& line) {
    AutomationAnswer answer = BeginAutomationCommand(line);
    while (answer.later) {
        if (std::optional<std::string> done = answer.later()) return *done;
        base::RealClock().SleepUs(kLaterPollMs * 1000);
    }
    return answer.line;
}

AutomationAnswer BeginAutomationCommand(const std::string& line) {
    if (IsUiThread()) return {"error: not on the UI thread", {}};
    if (!IsInitialized()) return {"error: the window layer is not running", {}};
    std::vector<std::string> a = Split(line);
    if (a.empty()) return {"error: empty command", {}};
    const std::string& cmd = a[0];
    if (cmd == "wait") {
        long ms;
        if (a.size() < 3 || !ParseInt(a.back(), &ms) || ms < 0 || ms > 600000)
            return {"error: usage: wait <title> <ms>", {}};
        // Looked at now and then from the channel's loop until the window shows or the time is up.
        auto shown = [title = Join(a, 1, a.size() - 1),
                      end = base::RealClock().NowUs() + ms * 1000]() -> std::optional<std::string> {
            HWND h = FindTitled(title);
            if (h && IsWindowVisible(h)) return "ok";
            if (base::RealClock().NowUs() >= end) return "error: timeout waiting for " + Quote(title);
            return std::nullopt;
        };
        if (std::optional<std::string> now = shown()) return {*now, {}};
        return {"", std::move(shown)};
    }
    if (std::optional<std::string> own = RunChannelCommand(a, line)) return {*own, {}};
    AutomationLaterFn extra;
    {
        std::lock_guard lk(gMu);
        for (auto& [word, fn] : gExtra)
            if (word == cmd) extra = fn;
    }
    if (!extra) return {"error: unknown command " + cmd, {}};
    std::string rest = line.substr(line.find(cmd) + cmd.size());
    size_t b = rest.find_first_not_of(" \t");
    rest = b == std::string::npos ? std::string() : rest.substr(b);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.pop_back();
    return extra(rest);
}

namespace {

// The channel's own commands but `wait`, which answer at once; none for another word.
std::optional<std::string> RunChannelCommand(const std::vector<std::string>& a, const std::string& line) {
    const std::string& cmd = a[0];

    if (cmd == "windows") {
        std::string out = "ok";
        RunOnUiThread([&]() -> LRESULT {
            bool first = true;
            for (HWND h : GetTopLevelWindows()) {
                RECT r;
                GetWindowRect(h, &r);
                out += first ? " " : "; ";
                first = false;
                const char* state = IsIconic(h) ? "iconic" : IsWindowVisible(h) ? "visible" : "hidden";
                out += base::Format("#%llu ", (unsigned long long)(std::uintptr_t)h) + Quote(GetWindowText(h)) +
                       base::Format(" %d,%d,%d,%d %s", r.left, r.top, r.right, r.bottom, state);
            }
            return 0;
        });
        return out;
    }

    // <cmd> <title...> <x> <y> [<n>]
    if (cmd == "click" || cmd == "dblclick" || cmd == "rclick" || cmd == "move" || cmd == "wheel") {
        size_t nums = cmd == "wheel" ? 3 : 2;
        if (a.size() < 2 + nums)
            return "error: usage: " + cmd + " <title> <x> <y>" + (cmd == "wheel" ? " <notches>" : "");
        long v[3] = {0, 0, 0};
        for (size_t i = 0; i < nums; ++i)
            if (!ParseInt(a[a.size() - nums + i], &v[i])) return "error: bad number " + a[a.size() - nums + i];
        // Coordinates travel as the signed 16-bit halves of the mouse messages' lParam.
        for (size_t i = 0; i < 2; ++i)
            if (v[i] < kMinCoordinate || v[i] > kMaxCoordinate)
                return "error: coordinate out of range " + a[a.size() - nums + i];
        if (cmd == "wheel" && (v[2] < -1000 || v[2] > 1000)) return "error: bad notch count";
        std::string title = Join(a, 1, a.size() - nums);
        HWND h = FindTitled(title);
        if (!h) return "error: no window " + Quote(title);
        POINT p{(LONG)v[0], (LONG)v[1]};
        InjectMouseMove(h, p);
        if (cmd == "click" || cmd == "dblclick") {
            int n = cmd == "click" ? 1 : 2;
            for (int i = 0; i < n; ++i) {
                InjectMouseButton(h, MouseButton::Left, true, p);
                InjectMouseButton(h, MouseButton::Left, false, p);
            }
        } else if (cmd == "rclick") {
            InjectMouseButton(h, MouseButton::Right, true, p);
            InjectMouseButton(h, MouseButton::Right, false, p);
        } else if (cmd == "wheel") {
            // One message per notch, as a real wheel sends them.
            for (long i = 0; i < (v[2] < 0 ? -v[2] : v[2]); ++i)
                InjectWheel(h, p, v[2] < 0 ? -WHEEL_DELTA : WHEEL_DELTA);
        }
        return Drained("ok");
    }

    // button <title> <x> <y> middle|x1|x2: that button pressed and released there.
    if (cmd == "button") {
        if (a.size() < 5) return "error: usage: button <title> <x> <y> middle|x1|x2";
        const std::string& which = a.back();
        MouseButton b;
        if (which == "middle")
            b = MouseButton::Middle;
        else if (which == "x1")
            b = MouseButton::X1;
        else if (which == "x2")
            b = MouseButton::X2;
        else
            return "error: bad button " + Quote(which);
        long v[2];
        for (size_t i = 0; i < 2; ++i) {
            const std::string& t = a[a.size() - 3 + i];
            if (!ParseInt(t, &v[i])) return "error: bad number " + t;
            if (v[i] < kMinCoordinate || v[i] > kMaxCoordinate) return "error: coordinate out of range " + t;
        }
        std::string title = Join(a, 1, a.size() - 3);
        HWND h = FindTitled(title);
        if (!h) return "error: no window " + Quote(title);
        POINT p{(LONG)v[0], (LONG)v[1]};
        InjectMouseMove(h, p);
        InjectMouseButton(h, b, true, p);
        InjectMouseButton(h, b, false, p);
        return Drained("ok");
    }

    // drag <title> <x0> <y0> <x1> <y1>: the left button pressed at the first point, moved to the
    // second and released there.
    if (cmd == "drag") {
        if (a.size() < 6) return "error: usage: drag <title> <x0> <y0> <x1> <y1>";
        long v[4];
        for (size_t i = 0; i < 4; ++i) {
            const std::string& t = a[a.size() - 4 + i];
            if (!ParseInt(t, &v[i])) return "error: bad number " + t;
            if (v[i] < kMinCoordinate || v[i] > kMaxCoordinate) return "error: coordinate out of range " + t;
        }
        std::string title = Join(a, 1, a.size() - 4);
        HWND h = FindTitled(title);
        if (!h) return "error: no window " + Quote(title);
        const POINT from{(LONG)v[0], (LONG)v[1]}, to{(LONG)v[2], (LONG)v[3]};
        InjectMouseMove(h, from);
        InjectMouseButton(h, MouseButton::Left, true, from);
        InjectMouseMove(h, to);
        InjectMouseButton(h, MouseButton::Left, false, to);
        return Drained("ok");
    }

    if (cmd == "key" || cmd == "keydown" || cmd == "keyup") {
        long vk;
        if (a.size() != 2 || !ParseInt(a[1], &vk) || vk <= 0 || vk > 255) return "error: usage: " + cmd + " <vk>";
        if (VkToEvdev((BYTE)vk) < 0) return "error: no key gives virtual key " + a[1];
        if (cmd != "keyup") InjectKeyVk((BYTE)vk, true);
        if (cmd != "keydown") InjectKeyVk((BYTE)vk, false);
        return Drained("ok");
    }

    if (cmd == "text") {
        size_t at = line.find("text");
        std::string t = line.substr(at + 4);
        if (!t.empty() && t[0] == ' ') t.erase(0, 1);
        while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.pop_back();
        InjectText(t);
        return Drained("ok");
    }

    if (cmd == "snapshot") {
        if (a.size() < 3) return "error: usage: snapshot <title> <file.png>";
        std::string file = a.back();
        std::string title = Join(a, 1, a.size() - 1);
        // Paint what is pending first, so the picture shows the current state: what was queued
        // before the command, what that posted in turn, and the paints of every window of the
        // tree (pages inside settings windows too), until a round finds nothing left to paint.
        WaitForQueueDrained(5000);
        HWND h = FindTitled(title);
        if (!h) return "error: no window " + Quote(title);
        for (int round = 0; round < 20; ++round) {
            if (!RunOnUiThread([&]() -> LRESULT { return detail::PaintTreeNow(h); })) break;
            WaitForQueueDrained(5000);
        }
        Bitmap b;
        RunOnUiThread([&]() -> LRESULT {
            b = ReadWindowPixels(h);
            return 0;
        });
        if (b.IsEmpty()) return "error: nothing to save";
        if (!SavePng(b, file)) return "error: cannot write " + file;
        return base::Format("ok %dx%d", b.Width(), b.Height());
    }

    if (cmd == "texts") {
        if (a.size() < 2) return "error: usage: texts <title>";
        const std::string title = Join(a, 1, a.size());
        // What is pending is taken first; then the whole tree paints anew with its texts noted.
        WaitForQueueDrained(5000);
        HWND h = FindTitled(title);
        if (!h) return "error: no window " + Quote(title);
        std::vector<DrawnText> texts;
        bool painted = false;
        RunOnUiThread([&]() -> LRESULT {
            {
                std::lock_guard lk(detail::S().mu);
                detail::Wnd* w = detail::Find(h);
                if (!w || !w->visible) return 0;
                detail::InvalidateTree(w);
            }
            BeginTextRecord();
            detail::PaintTreeNow(h);
            texts = EndTextRecord();
            painted = true;
            return 0;
        });
        if (!painted) return "error: no window " + Quote(title);
        std::string answer = "ok";
        for (const DrawnText& t : texts)
            answer += base::Format("; %d,%d,%d,%d%s ", (int)t.box.left, (int)t.box.top, (int)t.box.right,
                                   (int)t.box.bottom, t.cut ? " cut" : "") +
                      QuoteOneLine(t.text);
        return answer;
    }

    if (cmd == "quit") {
        std::function<void()> q;
        {
            std::lock_guard lk(gMu);
            q = gQuit;
        }
        RunOnUiThread([&]() -> LRESULT {
            if (q)
                q();
            else
                PostQuitMessage(0);
            return 0;
        });
        return "ok";
    }
    return std::nullopt;
}

}  // namespace

namespace {

// At most this many clients are served at once; a further connection is closed at once.
constexpr size_t kMaxClients = 16;
// A client whose unfinished line grows beyond this is dropped, and so is one whose whole lines
// waiting to run (behind a command that answers later) grow beyond it.
constexpr size_t kMaxPending = 1 << 20;
// A client whose answers not yet taken grow beyond this is dropped: it sends but does not read.
constexpr size_t kMaxQueued = 1 << 20;

struct Client {
    int fd = -1;
    std::string pending;    // bytes received, not yet a whole line
    size_t unfinished = 0;  // of them, those after the last line end
    std::string out;        // answers not yet taken by the client
    bool reading = true;    // false once the client ended its side: its last lines are still run
    bool closing = false;   // no more lines run (it asked to quit): closed once its answers are out
    // The poll of the command that has not answered yet; the client's next lines wait for it.
    std::function<std::optional<std::string>()> later;
    int64_t laterAtUs = 0;  // when it is asked next (real time)
};

// Sends what the socket takes now without waiting; false when the client is gone.
bool Flush(Client& c) {
    while (!c.out.empty()) {
        ssize_t w = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (w <= 0) return false;
        c.out.erase(0, (size_t)w);
    }
    return true;
}

// Queues an answer; false when the client is to be dropped (its answers overflow the bound).
bool Answer(Client& c, const std::string& answer) {
    c.out += answer + "\n";
    if (c.out.size() > kMaxQueued) {
        std::fprintf(stderr, "quill: automation client dropped: %zu bytes of answers not read\n", c.out.size());
        return false;
    }
    return true;
}

// Asks the client's command that answers later again once its time came; *ran when it answered
// now.
bool PollLater(Client& c, int64_t nowUs, bool* ran) {
    *ran = false;
    if (!c.later || nowUs < c.laterAtUs) return true;
    std::optional<std::string> answer = c.later();
    if (!answer) {
        c.laterAtUs = base::RealClock().NowUs() + kLaterPollMs * 1000;
        return true;
    }
    c.later = nullptr;
    *ran = true;
    return Answer(c, *answer);
}

// Runs the client's first whole line, if it has one and its command before has answered, and
// queues its answer or keeps its poll. false when the client is to be dropped (its answers
// overflow the bound).
bool RunOneLine(Client& c, bool* ran) {
    *ran = false;
    if (c.closing || c.later) return true;
    size_t nl = c.pending.find('\n');
    if (nl == std::string::npos) return true;
    std::string line = c.pending.substr(0, nl);
    c.pending.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    *ran = true;
    AutomationAnswer answer = BeginAutomationCommand(line);
    if (answer.later) {
        c.later = std::move(answer.later);
        c.laterAtUs = base::RealClock().NowUs() + kLaterPollMs * 1000;
        return true;
    }
    if (!Answer(c, answer.line)) return false;
    const std::vector<std::string> words = Split(line);
    if (words.size() == 1 && words[0] == "quit") c.closing = true;
    return true;
}

// Whether the client is done: nothing more to run and every answer taken.
bool Finished(const Client& c) {
    return c.out.empty() && !c.later && (c.closing || (!c.reading && c.pending.find('\n') == std::string::npos));
}

// Only our own user may drive the program.
bool PeerIsOurUser(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

// The channel's thread: one poll over the listening socket, the stop pipe and every client. The
// commands run one at a time on this thread, one line of each client in turn; answers wait in the
// client's queue until its socket takes them, so neither an idle client nor one that does not
// read keeps another waiting. A command that waits for something (`wait`, and the extra commands
// that answer later) keeps its poll with its client, asked again from this loop every kLaterPollMs,
// so no waiting client holds another.
void ServeAll() {
    std::vector<Client> clients;
    auto drop = [&](size_t i) {
        close(clients[i].fd);
        clients.erase(clients.begin() + (std::ptrdiff_t)i);
    };
    for (;;) {
        // A client with a whole line waiting is served before the next poll blocks.
        bool ranAny = false;
        int64_t nextLaterUs = INT64_MAX;
        const int64_t nowUs = base::RealClock().NowUs();
        for (size_t i = 0; i < clients.size();) {
            bool answered = false, ran = false;
            if (!PollLater(clients[i], nowUs, &answered) || !RunOneLine(clients[i], &ran) || !Flush(clients[i]) ||
                Finished(clients[i])) {
                drop(i);
                continue;
            }
            ranAny = ranAny || answered || ran;
            if (clients[i].later) nextLaterUs = std::min(nextLaterUs, clients[i].laterAtUs);
            ++i;
        }
        // The poll ends by the next ask of a waiting command at the latest.
        int timeoutMs = -1;
        if (ranAny)
            timeoutMs = 0;
        else if (nextLaterUs != INT64_MAX)
            timeoutMs =
                (int)std::clamp<int64_t>((nextLaterUs - base::RealClock().NowUs() + 999) / 1000, 0, kLaterPollMs);
        std::vector<pollfd> pf;
        pf.push_back({gStopPipe[0], POLLIN, 0});
        pf.push_back({gListen, POLLIN, 0});
        for (const Client& c : clients) {
            short events = c.reading && !c.closing ? POLLIN : 0;
            if (!c.out.empty()) events |= POLLOUT;
            pf.push_back({c.fd, events, 0});
        }
        if (poll(pf.data(), pf.size(), timeoutMs) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (pf[0].revents) break;
        // Clients first (their indexes are those of pf from 2), then a new one. Waiting answers
        // go out at the top of the loop.
        for (size_t i = clients.size(); i-- > 0;) {
            if (!(pf[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) || !clients[i].reading) continue;
            char chunk[4096];
            ssize_t n = read(clients[i].fd, chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) {
                drop(i);
                continue;
            }
            // The lines that came before the end are still answered.
            if (n == 0) {
                clients[i].reading = false;
                continue;
            }
            Client& c = clients[i];
            c.pending.append(chunk, (size_t)n);
            // The unfinished line is what follows the last line end: whole lines before it (behind
            // a command that answers later) do not make an endless one harmless.
            const size_t lastEnd = std::string_view(chunk, (size_t)n).rfind('\n');
            c.unfinished = lastEnd == std::string_view::npos ? c.unfinished + (size_t)n : (size_t)n - lastEnd - 1;
            if (c.unfinished > kMaxPending) {
                drop(i);
            } else if (c.pending.size() - c.unfinished > kMaxPending) {
                std::fprintf(stderr, "quill: automation client dropped: %zu bytes of lines waiting to run\n",
                             c.pending.size() - c.unfinished);
                drop(i);
            }
        }
        if (pf[1].revents & POLLIN) {
            int c = accept4(gListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c >= 0) {
                if (clients.size() >= kMaxClients || !PeerIsOurUser(c))
                    close(c);
                else
                    clients.push_back(Client{c, {}, 0, {}, true, false, {}, 0});
            }
        }
    }
    for (Client& c : clients) close(c.fd);
}

// Whether a program serves the socket at path (a connection is accepted).
bool SocketIsServed(const std::string& path) {
    sockaddr_un a{};
    if (path.size() >= sizeof a.sun_path) return false;
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool served = connect(fd, (sockaddr*)&a, sizeof a) == 0;
    close(fd);
    return served;
}

}  // namespace

bool StartAutomation(const std::string& path, std::string* error) {
    StopAutomation();
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        if (error) *error = "bad socket path";
        return false;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        // Another running instance keeps its socket; only a socket nobody serves is taken over.
        if (SocketIsServed(path)) {
            if (error) *error = path + " is served by another program";
            return false;
        }
        unlink(path.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    // The socket is made with no permissions for others from the start.
    mode_t old = umask(0177);
    int rc = bind(fd, (sockaddr*)&addr, sizeof addr);
    umask(old);
    if (rc != 0) {
        if (error) *error = std::strerror(errno);
        close(fd);
        return false;
    }
    // The file this process made: only that one is removed again.
    struct stat made {};
    if (lstat(path.c_str(), &made) != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0 ||
        pipe2(gStopPipe, O_CLOEXEC) != 0) {
        if (error) *error = std::strerror(errno);
        unlink(path.c_str());
        close(fd);
        gStopPipe[0] = gStopPipe[1] = -1;
        return false;
    }
    gListen = fd;
    gPath = path;
    gPathDev = made.st_dev;
    gPathIno = made.st_ino;
    gThread = new base::Thread();
    gThread->Start(ServeAll, "automation");
    return true;
}

void StopAutomation() {
    if (!gThread) return;
    char c = 0;
    ssize_t w = write(gStopPipe[1], &c, 1);
    (void)w;
    gThread->Join();
    delete gThread;
    gThread = nullptr;
    close(gListen);
    close(gStopPipe[0]);
    close(gStopPipe[1]);
    gListen = gStopPipe[0] = gStopPipe[1] = -1;
    // Another program may have put its own socket at the path meanwhile: that one stays.
    struct stat st {};
    if (lstat(gPath.c_str(), &st) == 0 && st.st_dev == gPathDev && st.st_ino == gPathIno) unlink(gPath.c_str());
    gPath.clear();
}

}  // namespace ui

namespace ui {

AutomationClient::~AutomationClient() { Close(); }

bool AutomationClient::Connect(const std::string& path, int timeoutMs) {
    Close();
    sockaddr_un a{};
    if (path.size() >= sizeof a.sun_path) return false;
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size());
    base::RealClock rc;
    int64_t end = rc.NowUs() + (int64_t)timeoutMs * 1000;
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, (sockaddr*)&a, sizeof a) == 0) {
            fd_ = fd;
            return true;
        }
        if (fd >= 0) close(fd);
        if (rc.NowUs() >= end) return false;
        rc.SleepUs(20000);
    }
}

std::string AutomationClient::Command(const std::string& line) {
    if (fd_ < 0) return "error: disconnected";
    std::string l = line + "\n";
    if (send(fd_, l.data(), l.size(), MSG_NOSIGNAL) != (ssize_t)l.size()) return "error: disconnected";
    std::string out;
    char c;
    for (;;) {
        ssize_t n = read(fd_, &c, 1);
        if (n <= 0) return "error: disconnected";
        if (c == '\n') return out;
        out += c;
    }
}

void AutomationClient::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

}  // namespace ui
