/*
 * Finds the user's home and XDG base folders from the environment, with defaults under the home
 * folder. The data, config and cache lookups accept only an absolute path from their variable, and
 * give an empty string when there is no home to build on. The autostart folder and the desktop
 * lookup in user-dirs.dirs build on the config folder.
 */
#include "platform/base/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/base/files.h"
#include "platform/base/text.h"

namespace base {

std::string GetEnv(const char* name) {
    const char* v = std::getenv(name);
    // A variable that is unset and one set to nothing look the same to callers.
    return v ? std::string(v) : std::string();
}

std::string HomeDir() {
    std::string h = GetEnv("HOME");
    if (!h.empty()) return h;
    // Without HOME, the password database entry of the real user id decides.
    struct passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? std::string(pw->pw_dir) : std::string();
}

std::string XdgDataHome() {
    std::string d = GetEnv("XDG_DATA_HOME");
    if (!d.empty() && d[0] == '/') return d;
    std::string h = HomeDir();
    // Joining onto an empty home would not give a path in the user's home, so the empty string is
    // passed on.
    return h.empty() ? std::string() : PathJoin(h, ".local/share");
}

std::string XdgConfigHome() {
    std::string d = GetEnv("XDG_CONFIG_HOME");
    if (!d.empty() && d[0] == '/') return d;
    std::string h = HomeDir();
    return h.empty() ? std::string() : PathJoin(h, ".config");
}

std::string XdgCacheHome() {
    std::string d = GetEnv("XDG_CACHE_HOME");
    if (!d.empty() && d[0] == '/') return d;
    std::string h = HomeDir();
    return h.empty() ? std::string() : PathJoin(h, ".cache");
}

std::string XdgAutostartDir() {
    std::string c = XdgConfigHome();
    return c.empty() ? std::string() : PathJoin(c, "autostart");
}

// Handed on as set: unlike the folders above, it has no default and is not checked for being
// absolute.
std::string XdgRuntimeDir() { return GetEnv("XDG_RUNTIME_DIR"); }

namespace {
// XDG_DESKTOP_DIR="$HOME/Desktop" in user-dirs.dirs.
std::string DesktopFromUserDirs(const std::string& home) {
    std::string cfg = XdgConfigHome();
    if (cfg.empty()) return std::string();
    auto text = ReadFileText(PathJoin(cfg, "user-dirs.dirs"), kMaxProgramFileBytes);
    if (!text) return std::string();
    size_t pos = 0;
    while (pos < text->size()) {
        size_t eol = text->find('\n', pos);
        // The last line may lack a newline.
        if (eol == std::string::npos) eol = text->size();
        std::string_view line = Trim(std::string_view(*text).substr(pos, eol - pos));
        pos = eol + 1;
        // Matches only at the start of the trimmed line, so a line commented out with '#' is
        // passed over.
        if (line.rfind("XDG_DESKTOP_DIR=", 0) != 0) continue;
        std::string_view v = line.substr(16);
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        std::string value(v);
        // The file may name the home folder symbolically: with home /home/u, "$HOME/Desktop"
        // becomes /home/u/Desktop.
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        // The first absolute value wins; a relative one is skipped and the search goes on.
        if (!value.empty() && value[0] == '/') return value;
    }
    return std::string();
}
}  // namespace

std::string XdgDesktopDir() {
    std::string d = GetEnv("XDG_DESKTOP_DIR");
    if (!d.empty() && d[0] == '/') return d;
    std::string home = HomeDir();
    std::string u = DesktopFromUserDirs(home);
    if (!u.empty()) return u;
    if (home.empty()) return std::string();
    std::string desk = PathJoin(home, "Desktop");
    // The default counts only if it exists; otherwise the home folder itself serves as the
    // desktop.
    if (DirExists(desk)) return desk;
    return home;
}

}  // namespace base
