// Icons loaded from icon files.
#include "platform/ui/icon.h"

#include <utility>

#include "platform/base/files.h"
#include "platform/ui/window.h"

namespace ui {

Icon::Icon(std::vector<Bitmap> images, Bitmap chosen) : images_(std::move(images)), chosen_(std::move(chosen)) {}

Bitmap ChooseIconImage(const std::vector<Bitmap>& images, int cx, int cy) {
    const Bitmap* fit = nullptr;
    const Bitmap* largest = nullptr;
    for (const Bitmap& b : images) {
        if (b.IsEmpty()) continue;
        // The area is computed in 64 bits, so that two large int sides cannot overflow.
        int64_t area = (int64_t)b.Width() * b.Height();
        if (!largest || area > (int64_t)largest->Width() * largest->Height()) largest = &b;
        // Strict comparisons let the first of equal images win. With images of 16, 32 and 48
        // pixels, a request for 24 picks 32 and scales it down; a request for 64 fits none and
        // scales 48 up.
        if (b.Width() >= cx && b.Height() >= cy && (!fit || area < (int64_t)fit->Width() * fit->Height())) fit = &b;
    }
    const Bitmap* pick = fit ? fit : largest;
    if (!pick) return Bitmap();
    if (pick->Width() == cx && pick->Height() == cy) return *pick;
    return ScaleBitmap(*pick, cx, cy, true);
}

}  // namespace ui

HICON LoadImage(const std::string& file, UINT type, int cx, int cy, UINT flags, DWORD* error) {
    auto fail = [error](DWORD code) -> HICON {
        if (error) *error = code;
        return nullptr;
    };
    if (type != IMAGE_ICON || !(flags & LR_LOADFROMFILE) || cx < 0 || cy < 0 || cx > 1024 || cy > 1024)
        return fail(ERROR_INVALID_PARAMETER);
    if (!base::FileExists(file)) return fail(ERROR_FILE_NOT_FOUND);
    std::vector<ui::Bitmap> images;
    if (auto bytes = base::ReadFileBytes(file, base::kMaxProgramFileBytes)) images = ui::DecodeIconFile(*bytes);
    if (images.empty()) return fail(ERROR_INVALID_DATA);
    // Each side gets its default separately, so a call may fix one and leave the other at 0.
    // images[0] exists here because an empty list has already failed.
    if (cx == 0) cx = (flags & LR_DEFAULTSIZE) ? GetSystemMetrics(SM_CXICON) : images[0].Width();
    if (cy == 0) cy = (flags & LR_DEFAULTSIZE) ? GetSystemMetrics(SM_CYICON) : images[0].Height();
    // The choice is a bitmap of its own and is made before images is moved into the icon.
    ui::Bitmap chosen = ui::ChooseIconImage(images, cx, cy);
    if (chosen.IsEmpty()) return fail(ERROR_INVALID_DATA);
    return new ui::Icon(std::move(images), std::move(chosen));
}

HICON LoadIcon(UINT) { return nullptr; }

BOOL DestroyIcon(HICON icon) {
    // Null is accepted and answers FALSE; any other handle is dead after this call.
    if (!icon) return FALSE;
    delete icon;
    return TRUE;
}
