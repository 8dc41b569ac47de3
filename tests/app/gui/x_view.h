// The X server as a client sees it: the windows of the tree, their names, hints and pixels. Kept
// apart from the tests so that Xlib's macros stay out of their sources.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/ui_types.h"

typedef struct _XDisplay Display;

class XView {
public:
    using Window = unsigned long;
    explicit XView(const std::string& display);
    ~XView();
    XView(const XView&) = delete;
    XView& operator=(const XView&) = delete;
    bool Ok() const { return dpy_ != nullptr; }

    bool SelectionOwned(const char* selection) const;
    std::string Name(Window w) const;
    // Every window of the tree named name (client windows, not the manager's frames).
    std::vector<Window> Named(const std::string& name) const;
    bool Viewable(Window w) const;
    SIZE Size(Window w) const;
    POINT RootPosition(Window w) const;
    Window TransientFor(Window w) const;  // 0 when none
    // The atoms of _NET_WM_STATE by name.
    std::vector<std::string> NetState(Window w) const;
    // The pixel at (x, y) of the window as the server shows it.
    COLORREF Pixel(Window w, int x, int y) const;
    // The pixel at screen point (x, y) as the server shows it, whichever window is there.
    COLORREF RootPixel(int x, int y) const;
    // Starts reading the requests sent to the root window for its manager and the property
    // changes of w.
    void Watch(Window w);
    // What was read since the last call, in the server's order: "moveresize <direction>" for each
    // move-resize request of the desktop (8 a move, 11 a cancel) and "property <atom>".
    std::vector<std::string> Events();

private:
    ::Display* dpy_;
};
