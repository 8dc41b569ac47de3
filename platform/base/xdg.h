// The per-user folders of the desktop: data, desktop, configuration, cache, autostart, runtime.
#pragma once

#include <string>

namespace base {

std::string HomeDir();          // $HOME, else the password database; empty when unknown
std::string XdgDataHome();      // $XDG_DATA_HOME, else ~/.local/share; empty when unknown
std::string XdgConfigHome();    // $XDG_CONFIG_HOME, else ~/.config
std::string XdgCacheHome();     // $XDG_CACHE_HOME, else ~/.cache; empty when unknown
std::string XdgDesktopDir();    // $XDG_DESKTOP_DIR, else user-dirs.dirs, else ~/Desktop if present, else home
std::string XdgAutostartDir();  // <config>/autostart
std::string XdgRuntimeDir();    // $XDG_RUNTIME_DIR, else empty

// Environment look-up; empty when unset.
std::string GetEnv(const char* name);

}  // namespace base
