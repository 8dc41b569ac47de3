/*
 * Builds, writes, finds and removes a desktop entry named after a title. The title reaches the
 * path through SafeFileName and the Name key through EscapeString, while the arguments go through
 * DesktopExecArg into Exec. Writing, checking and removing derive the path with
 * AutostartEntryPath, so the same title leads to the same file.
 */
#include "platform/base/autostart.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/files.h"
#include "platform/base/xdg.h"

namespace base {

std::string SafeFileName(std::string_view title) {
    std::string s(title);
    // The cast keeps UTF-8 bytes from 0x80 up, which a signed char would make negative and so less
    // than 0x20.
    for (char& c : s)
        if (c == '/' || (unsigned char)c < 0x20 || c == 0x7F) c = '_';
    if (s.empty()) return "_";
    if (s[0] == '.') s[0] = '_';
    return s;
}

// Escapes of a desktop entry string value: the backslash, and the control characters it names.
static std::string EscapeString(std::string_view v) {
    std::string out;
    for (char c : v) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            // A raw line break would end the key's line, so it is written as two characters.
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string DesktopExecArg(std::string_view arg) {
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
    std::string q;
    if (quote) q += '"';
    for (char c : arg) {
        // Quoting comes first and string escaping last, because a reader undoes them in reverse:
        // $5 becomes "\$5" here and "\\$5" in the file.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) q += '\\';
        if (c == '%') q += '%';
        q += c;
    }
    if (quote) q += '"';
    return EscapeString(q);
}

std::string AutostartEntryText(std::string_view title, const std::vector<std::string>& argv) {
    std::string exec;
    for (const std::string& a : argv) {
        // Even an empty argument yields two quotes, so exec is empty here just before the first
        // one.
        if (!exec.empty()) exec += ' ';
        exec += DesktopExecArg(a);
    }
    std::string name = title.empty() ? std::string("_") : EscapeString(title);
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec +
           "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

std::string AutostartEntryPath(std::string_view title) {
    return XdgAutostartDir() + "/" + SafeFileName(title) + ".desktop";
}

bool AutostartEntryExists(std::string_view title) { return FileExists(AutostartEntryPath(title)); }

bool WriteAutostartEntry(std::string_view title, const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    const std::string dir = XdgAutostartDir();
    if (!DirExists(dir) && !MakeDirs(dir, 0700)) return false;
    const std::string text = AutostartEntryText(title, argv);
    return AtomicWriteFile(AutostartEntryPath(title), text.data(), text.size(), 0644);
}

bool RemoveAutostartEntry(std::string_view title) {
    const std::string path = AutostartEntryPath(title);
    if (unlink(path.c_str()) == 0) return true;
    // An entry that was already missing counts as removed.
    return errno == ENOENT;
}

std::string ExecutablePath() {
    char buf[PATH_MAX];
    // readlink adds no ending zero, so the size keeps one byte back for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = 0;
    return buf;
}

}  // namespace base
