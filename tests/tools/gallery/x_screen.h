// The screen as the X server shows it, read through Xlib (kept apart from the test, whose
// GoogleTest names clash with Xlib's macros): every viewable top-level window, bottom to top in
// the server's stacking order, read by its id, clipped to its shape and laid over the ones below as
// a compositor would (premultiplied alpha); black where no window is.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/bitmap.h"

struct XScreen {
    int w = 0, h = 0;
    int windows = 0;  // the viewable top-level windows laid
    std::vector<ui::ARGB> px;

    // Reads the screen of the display; false when it cannot be opened.
    bool Read(const std::string& display);
    ui::ARGB At(int x, int y) const { return px[(size_t)y * w + x]; }
};
