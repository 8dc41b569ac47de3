/*
 * Queries an X server over one Xlib connection, opened by the constructor and closed by the
 * destructor. The queries use that connection without testing it, so Ok() must hold before they
 * are called. Windows found by Named() are the handles passed to the per-window queries. Watch()
 * has to come before Events(), which drains the connection's event queue into strings.
 */
#include "x_view.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>

XView::XView(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}

XView::~XView() {
    if (dpy_) XCloseDisplay(dpy_);
}

bool XView::SelectionOwned(const char* selection) const {
    return XGetSelectionOwner(dpy_, XInternAtom(dpy_, selection, False)) != None;
}

std::string XView::Name(Window w) const {
    char* name = nullptr;
    std::string out;
    if (XFetchName(dpy_, w, &name) && name) out = name;
    if (name) XFree(name);
    return out;
}

std::vector<XView::Window> XView::Named(const std::string& name) const {
    std::vector<Window> out;
    std::function<void(Window)> walk = [&](Window w) {
        if (Name(w) == name) out.push_back(w);
        ::Window root, parent, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy_, w, &root, &parent, &kids, &n)) return;
        // The children are copied so that Xlib's array is freed before the recursion; with no
        // children, n is 0 and the copy is empty.
        std::vector<Window> v(kids, kids + n);
        if (kids) XFree(kids);
        for (Window k : v) walk(k);
    };
    walk(DefaultRootWindow(dpy_));
    return out;
}

bool XView::Viewable(Window w) const {
    XWindowAttributes a;
    return XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
}

SIZE XView::Size(Window w) const {
    // Zeroed so that a failed query gives a 0 by 0 size.
    XWindowAttributes a{};
    XGetWindowAttributes(dpy_, w, &a);
    return SIZE{a.width, a.height};
}

POINT XView::RootPosition(Window w) const {
    ::Window child;
    int x = 0, y = 0;
    XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    return POINT{x, y};
}

XView::Window XView::TransientFor(Window w) const {
    ::Window t = None;
    return XGetTransientForHint(dpy_, w, &t) ? t : 0;
}

std::vector<std::string> XView::NetState(Window w) const {
    std::vector<std::string> out;
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // The length 64 counts 32-bit units, so at most 64 atoms are read. Xlib hands format 32 items
    // back as longs, which is why data can be indexed as Atom.
    if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                           &n, &after, &data) == Success &&
        data) {
        for (unsigned long i = 0; i < n; ++i) {
            char* a = XGetAtomName(dpy_, ((Atom*)data)[i]);
            out.push_back(a ? a : "");
            if (a) XFree(a);
        }
        XFree(data);
    }
    return out;
}

COLORREF XView::Pixel(Window w, int x, int y) const {
    XImage* img = XGetImage(dpy_, w, x, y, 1, 1, AllPlanes, ZPixmap);
    // RGB leaves the top byte zero, so this value can't be mistaken for a colour.
    if (!img) return 0xFFFFFFFF;
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    // Takes red from the high byte: p = 0x123456 gives red 0x12, green 0x34, blue 0x56.
    return RGB((p >> 16) & 255, (p >> 8) & 255, p & 255);
}

COLORREF XView::RootPixel(int x, int y) const { return Pixel(DefaultRootWindow(dpy_), x, y); }

void XView::Watch(Window w) {
    // A client's event mask on a window is replaced, not extended, by each call; if w were the
    // root, the next call would drop this selection.
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    XSelectInput(dpy_, w, PropertyChangeMask);
    XSync(dpy_, False);
}

std::vector<std::string> XView::Events() {
    std::vector<std::string> out;
    // The round trip brings in events the server has already generated; False keeps them queued
    // for the loop.
    XSync(dpy_, False);
    const Atom moveResize = XInternAtom(dpy_, "_NET_WM_MOVERESIZE", False);
    while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type == ClientMessage && e.xclient.message_type == moveResize) {
            // Item 2 is the direction, after the root x and y: 8 gives "moveresize 8".
            out.push_back("moveresize " + std::to_string(e.xclient.data.l[2]));
        } else if (e.type == PropertyNotify) {
            char* a = XGetAtomName(dpy_, e.xproperty.atom);
            out.push_back(std::string("property ") + (a ? a : ""));
            if (a) XFree(a);
        }
    }
    return out;
}
