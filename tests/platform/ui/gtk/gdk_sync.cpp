// A round trip of the program's own connection to the X server: every event the server sent
// before it is then in the toolkit's hands (kept apart from the tests: Xlib's macros clash with
// GoogleTest's names).
#include <gdk/gdk.h>

void SyncWithXServer() { gdk_display_sync(gdk_display_get_default()); }
