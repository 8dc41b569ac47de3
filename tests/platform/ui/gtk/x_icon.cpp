// Reads a top-level window's _NET_WM_ICON from the X server through a connection of its own, as
// a desktop's task bar does (kept apart from the tests: Xlib's macros clash with GoogleTest's names).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

struct XIconImage {
    int width = 0, height = 0;
    uint32_t centre = 0;  // the pixel in the middle, 0xAARRGGBB
};

namespace {

Window FindByName(Display* dpy, Window w, const std::string& name) {
    char* n = nullptr;
    if (XFetchName(dpy, w, &n) && n) {
        bool match = name == n;
        XFree(n);
        if (match) return w;
    }
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &root, &parent, &kids, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) found = FindByName(dpy, kids[i], name);
        if (kids) XFree(kids);
    }
    return found;
}

}  // namespace

// The images of _NET_WM_ICON of the window titled title (none when it has none or no such window).
std::vector<XIconImage> ReadNetWmIcon(const std::string& title) {
    std::vector<XIconImage> out;
    Display* dpy = XOpenDisplay(std::getenv("DISPLAY"));
    if (!dpy) return out;
    Window w = FindByName(dpy, DefaultRootWindow(dpy), title);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (w &&
        XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL, &type,
                           &format, &n, &after, &data) == Success &&
        data) {
        // Format 32 comes as longs: width, height, then width x height pixels, image after image.
        const unsigned long* v = (const unsigned long*)data;
        for (unsigned long at = 0; type == XA_CARDINAL && format == 32 && at + 2 <= n;) {
            XIconImage img{(int)v[at], (int)v[at + 1], 0};
            unsigned long pixels = (unsigned long)img.width * img.height;
            if (pixels == 0 || at + 2 + pixels > n) break;
            img.centre = (uint32_t)v[at + 2 + (unsigned long)(img.height / 2) * img.width + img.width / 2];
            out.push_back(img);
            at += 2 + pixels;
        }
        XFree(data);
    }
    XCloseDisplay(dpy);
    return out;
}
