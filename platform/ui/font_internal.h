// Pango set-up shared by the font and canvas code (platform/ui only).
#pragma once

#include <pango/pangocairo.h>

namespace ui {
// One font map for the process, and the fixed rendering options (grey anti-aliasing, no hinting)
// that make text the same on every machine with the same fonts.
PangoFontMap* SharedFontMap();
const cairo_font_options_t* FixedFontOptions();
PangoContext* NewPangoContext();
}  // namespace ui
