// The automation channel (test infrastructure): a Unix socket that takes one command a line and
// answers each with one line, "ok ..." or "error: ...". Commands: windows, click, dblclick,
// rclick, move, wheel (client coordinates of the named top-level window), key, keydown, keyup
// (virtual-key codes), text, wait, snapshot, quit. See the README's "Automation channel".
#pragma once

#include <functional>
#include <string>

namespace ui {

// Listens at path (mode 0600; only peers of our own user are served). false with error set when
// the socket cannot be made.
bool StartAutomation(const std::string& path, std::string* error);
void StopAutomation();
// What `quit` runs on the UI thread (the application's exit sequence).
void SetAutomationQuitHandler(std::function<void()> handler);
// Runs one command line and returns the answer line (without newline). Any thread but the UI
// thread (commands wait for the UI thread).
std::string RunAutomationCommand(const std::string& line);

}  // namespace ui
