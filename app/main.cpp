// quill: the application object runs the whole program (see shell/quill_app.h).
#include "shell/quill_app.h"

#ifdef QUILL_LSAN_SUPPRESSIONS
// Fontconfig, Pango and GTK keep process-wide caches they never free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libpango\nleak:libharfbuzz\nleak:libgtk-3\nleak:libgdk-3\nleak:libglib-2.0\n"
           "leak:libgobject-2.0\nleak:libgio-2.0\nleak:libgdk_pixbuf\nleak:libcairo\nleak:libX11\nleak:libxkbcommon\n"
           "leak:libatk\nleak:libatk-bridge\nleak:libdbus\nleak:libgmodule\n";
}
#endif

int main(int argc, char** argv) { return theApp.Run(argc, argv); }
