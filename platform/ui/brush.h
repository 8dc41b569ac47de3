// Solid brushes: what a control-colour message answers (the colour a control fills its background
// with). A brush is owned by whoever created it.
#pragma once

#include "platform/ui/ui_types.h"

namespace ui {
struct Brush {
    COLORREF color = 0;
};
}  // namespace ui
using HBRUSH = ui::Brush*;

inline HBRUSH CreateSolidBrush(COLORREF c) { return new ui::Brush{c}; }
inline BOOL DeleteObject(HBRUSH b) {
    delete b;
    return b != nullptr;
}
