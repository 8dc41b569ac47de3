// The range checks of scroll information (see scroll_info.h).
#include "platform/ui/scroll_info.h"

#include <cstdint>

namespace ui {

// Stores the masked fields, then holds page and position to the resulting range, so a new range
// alone can shrink or move both.
void ApplyScrollInfo(SCROLLINFO& d, const SCROLLINFO& in) {
    if (in.fMask & SIF_RANGE) {
        d.nMin = in.nMin;
        d.nMax = in.nMax;
        if (d.nMin > d.nMax) d.nMin = d.nMax = 0;
    }
    if (in.fMask & SIF_PAGE) d.nPage = in.nPage;
    if (in.fMask & SIF_POS) d.nPos = in.nPos;
    const int64_t range = (int64_t)d.nMax - d.nMin + 1;
    if ((int64_t)d.nPage > range) d.nPage = (UINT)range;
    // For 0..99 and page 10 the last position is 99 - 9 = 90.
    const int64_t hi = (int64_t)d.nMax - (d.nPage > 0 ? (int64_t)d.nPage - 1 : 0);
    if (d.nPos < d.nMin)
        d.nPos = d.nMin;
    else if (d.nPos > hi)
        d.nPos = (int)hi;
}

}  // namespace ui
