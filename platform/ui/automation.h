// The automation channel (test infrastructure): a Unix socket that takes one command a line and
// answers each with one line, "ok ..." or "error: ...". Commands: windows, click, dblclick,
// rclick, move, wheel, drag (client coordinates of the named top-level window), key, keydown, keyup
// (virtual-key codes), text, wait, snapshot, texts (what a full repaint draws), quit. A window is named by its title or
// by "#<id>", the id that `windows` prints. See the README's "Automation channel".
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ui {

// Listens at path (mode 0600; only peers of our own user are served). A socket at path that
// accepts a connection belongs to another running program and is left alone (false); one that
// does not is replaced. false with error set when the socket cannot be made. Clients are served
// together, their commands one at a time; a client's answers wait for it to read them, and one
// that lets more than 1 MiB of them wait is dropped (with a line on standard error), and so is one
// that sends more than 1 MiB of lines while they wait to run (behind a command that answers later)
// or a line longer than that.
bool StartAutomation(const std::string& path, std::string* error);
// Ends the channel and removes the socket file, only when it is still the one this process made.
void StopAutomation();
// A command of another layer (the simulated devices' `sim`): fn gets the rest of the line after the
// word, runs on the channel's thread (not the UI thread) and returns the whole answer line. A word
// of the channel's own is never overridden.
using AutomationCommandFn = std::function<std::string(const std::string& args)>;
void AddAutomationCommand(const std::string& word, AutomationCommandFn fn);
// A command that waits for something answers in two steps, so that no client's wait holds another:
// it returns either its answer (line) or a poll (later) that the channel asks again from its own
// loop, about every 10 ms, until that gives the answer. Meanwhile the other clients are served,
// and the lines the same client sent after it wait for it, so its answers stay in order. A poll
// runs on the channel's thread like the command; it ends its own wait (by a deadline it keeps).
struct AutomationAnswer {
    std::string line;
    std::function<std::optional<std::string>()> later;
};
using AutomationLaterFn = std::function<AutomationAnswer(const std::string& args)>;
void AddAutomationCommandLater(const std::string& word, AutomationLaterFn fn);
// What `quit` runs on the UI thread (the application's exit sequence).
void SetAutomationQuitHandler(std::function<void()> handler);
// Runs one command line and returns the answer line (without newline), once it is there (a
// command that answers later is asked again on this thread). Any thread but the UI thread
// (commands wait for the UI thread).
std::string RunAutomationCommand(const std::string& line);
// The first step of a command line: its answer, or the poll for it.
AutomationAnswer BeginAutomationCommand(const std::string& line);

}  // namespace ui

namespace ui {

// The other end of the channel, for end-to-end tests: connects to a running program's socket and
// sends one command at a time.
class AutomationClient {
public:
    AutomationClient() = default;
    ~AutomationClient();
    AutomationClient(const AutomationClient&) = delete;
    AutomationClient& operator=(const AutomationClient&) = delete;
    // Retries until the socket accepts or timeoutMs passed (real time).
    bool Connect(const std::string& path, int timeoutMs);
    // The answer line, or "error: disconnected".
    std::string Command(const std::string& line);
    void Close();

private:
    int fd_ = -1;
};

}  // namespace ui
