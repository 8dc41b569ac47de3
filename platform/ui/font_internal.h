// Pango set-up shared by the font and canvas code (platform/ui only).
#pragma once

#include <pango/pangocairo.h>

#include <mutex>

namespace ui {
// The calling thread's font map (each thread has its own; none is shared between threads), and the
// fixed rendering options (grey anti-aliasing, no hinting) that make text the same on every machine
// with the same fonts.
PangoFontMap* ThreadFontMap();
const cairo_font_options_t* FixedFontOptions();
// A context on the calling thread's font map with the fixed options.
PangoContext* NewPangoContext();
// Held by every thread while it lays out, measures or draws text: Cairo 1.16 takes its glyph-cache
// lock and a scaled font's lock in both orders, so threads doing text at once can deadlock there.
std::unique_lock<std::recursive_mutex> LockText();
}  // namespace ui
