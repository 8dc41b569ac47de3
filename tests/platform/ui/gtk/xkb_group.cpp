// Switches the X server's keyboard group the way a layout indicator does (kept apart from the
// tests: Xlib's macros clash with GoogleTest's names).
#include <X11/XKBlib.h>
#include <gdk/gdkx.h>

void LockXkbGroup(int group) {
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XkbLockGroup(dpy, XkbUseCoreKbd, (unsigned)group);
    XFlush(dpy);
}
