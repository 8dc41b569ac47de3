// The user's start-up entries of the desktop session: an XDG autostart desktop entry
// "<autostart folder>/<name>.desktop" that starts a program with its arguments when the user logs
// in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

// The title made safe as a file name: '/', control characters and a leading '.' become '_'; an
// empty title is "_".
std::string SafeFileName(std::string_view title);
// One argument of an Exec key, quoted by the desktop entry rules when it holds a reserved
// character (inside the quotes '"', '`', '$' and '\' are escaped with a backslash), every '%'
// doubled, then escaped as a string value ('\' doubled).
std::string DesktopExecArg(std::string_view arg);
// The text of the entry: Type Application, Name the title, Exec the quoted argument vector.
std::string AutostartEntryText(std::string_view title, const std::vector<std::string>& argv);

// "<XdgAutostartDir()>/<SafeFileName(title)>.desktop".
std::string AutostartEntryPath(std::string_view title);
bool AutostartEntryExists(std::string_view title);
// Writes the entry (the folder made when missing) through a temporary file. false on failure.
bool WriteAutostartEntry(std::string_view title, const std::vector<std::string>& argv);
// Deletes the entry; true when it is gone afterwards.
bool RemoveAutostartEntry(std::string_view title);

// The running executable's own path (empty when unknown).
std::string ExecutablePath();

}  // namespace base
