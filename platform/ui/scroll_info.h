// The range checks of a window's scroll information, as the platform's SetScrollInfo makes them:
// a range whose minimum lies above its maximum becomes 0..0; the page is held within 0 .. range
// (max - min + 1); the position within min .. max - max(page - 1, 0).
#pragma once

#include "platform/ui/ui_types.h"

namespace ui {
// Applies the fields of in that its fMask names to stored, then the range checks above.
void ApplyScrollInfo(SCROLLINFO& stored, const SCROLLINFO& in);
}  // namespace ui
