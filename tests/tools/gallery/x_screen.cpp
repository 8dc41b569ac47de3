/*
 * Rebuilds the screen's picture in memory by painting the root window's children over a black
 * ground. Read sizes and clears the buffer, then passes the children to Lay, which blends each
 * into what earlier ones left, so their order decides the result. Every Read opens its own
 * connection and starts afresh, so it can be repeated while the screen changes.
 */
#include "tests/tools/gallery/x_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>

namespace {

// The zero test is needed because __builtin_ctzl(0) is undefined; a mask of 0xFF00 gives 8.
int Shift(unsigned long mask) { return mask ? __builtin_ctzl(mask) : 0; }

void Lay(Display* d, Window win, XScreen& s) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, win, &a) || a.map_state != IsViewable || a.c_class != InputOutput) return;
    XImage* img = XGetImage(d, win, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return;
    ++s.windows;
    // X names no alpha mask, so at depth 32 the bits outside the three colour masks are taken as
    // alpha.
    const unsigned long alphaMask =
        a.depth == 32 ? ~(img->red_mask | img->green_mask | img->blue_mask) & 0xFFFFFFFFul : 0;
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(d, win, ShapeBounding, &count, &ordering);
    for (int k = 0; k < count; ++k) {
        const XRectangle& r = rects[k];
        // Clamped to the window, as XGetPixel must stay inside the image.
        for (int y = std::max<int>(r.y, 0); y < std::min<int>(r.y + r.height, a.height); ++y)
            for (int x = std::max<int>(r.x, 0); x < std::min<int>(r.x + r.width, a.width); ++x) {
                const int sx = a.x + x, sy = a.y + y;
                if (sx < 0 || sy < 0 || sx >= s.w || sy >= s.h) continue;
                const unsigned long v = XGetPixel(img, x, y);
                auto ch = [&](unsigned long m) { return (int)((v & m) >> Shift(m)); };
                const int al = alphaMask ? ch(alphaMask) : 255;
                ui::ARGB& under = s.px[(size_t)sy * s.w + sx];
                // The top colour already carries its alpha, so only the lower one is scaled: 64 at
                // alpha 128 over 200 gives 64 + 99 = 163.
                auto over = [&](int top, int below) { return (BYTE)std::min(255, top + below * (255 - al) / 255); };
                under = ui::MakeArgb(255, over(ch(img->red_mask), ui::ArgbR(under)),
                                     over(ch(img->green_mask), ui::ArgbG(under)),
                                     over(ch(img->blue_mask), ui::ArgbB(under)));
            }
    }
    if (rects) XFree(rects);
    XDestroyImage(img);
}

}  // namespace

bool XScreen::Read(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    Window root = DefaultRootWindow(d), r, p, *children = nullptr;
    unsigned n = 0;
    XWindowAttributes ra;
    XGetWindowAttributes(d, root, &ra);
    w = ra.width, h = ra.height, windows = 0;
    px.assign((size_t)w * h, ui::MakeArgb(255, 0, 0, 0));
    XQueryTree(d, root, &r, &p, &children, &n);  // bottom to top
    for (unsigned i = 0; i < n; ++i) Lay(d, children[i], *this);
    if (children) XFree(children);
    XCloseDisplay(d);
    return true;
}
