// Fontconfig, Pango, GTK and the accessibility bus keep process-wide caches that they never free;
// the leak checker is told to ignore those libraries (our own allocations are still checked).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libpango\nleak:libharfbuzz\nleak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\n"
           "leak:libgobject-2.0\nleak:libgio-2.0\nleak:libgdk_pixbuf\nleak:libcairo\nleak:libX11\nleak:libxkbcommon\n"
           "leak:libatk\nleak:libatk-bridge\nleak:libdbus\nleak:libgmodule\n";
}
