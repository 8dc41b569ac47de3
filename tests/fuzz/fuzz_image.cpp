// Fuzz target: image decoding by content (PNG, JPEG, BMP, ICO, GIF) of arbitrary bytes. A decoded
// image has frames of one size inside the decoder's limits, each with its pixels.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/ui/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::optional<ui::Image> img = ui::DecodeImage(std::vector<uint8_t>(data, data + size));
    if (!img) return 0;
    if (img->frames.empty()) abort();
    const int w = img->Width(), h = img->Height();
    if (w <= 0 || h <= 0 || w > ui::kMaxImageSide || h > ui::kMaxImageSide || (int64_t)w * h > ui::kMaxImagePixels)
        abort();
    for (const ui::ImageFrame& f : img->frames) {
        if (f.bitmap.Width() != w || f.bitmap.Height() != h || !f.bitmap.Pixels() || f.delayCs < 0) abort();
        (void)f.bitmap.GetPixel(w - 1, h - 1);
    }
    return 0;
}
