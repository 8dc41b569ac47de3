// Fuzz target: image decoding by content (PNG, JPEG, BMP, ICO, GIF) of arbitrary bytes. A decoded
// image has frames of one size inside the decoder's limits, each with its pixels. An icon file is
// also decoded whole, as the window icon is: one image per size, all of them within twice the
// limit of one image. Read from a file with a bound on its sides, as the screen's frames are, a
// picture is never larger than the bound, one side less than the picture's refuses it, and so
// does a file longer than the bound's picture could be.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/ui/bitmap.h"
#include "tests/fuzz/fuzz_support.h"

static bool Inside(const ui::Bitmap& b) {
    const int w = b.Width(), h = b.Height();
    return w > 0 && h > 0 && w <= ui::kMaxImageSide && h <= ui::kMaxImageSide &&
           (int64_t)w * h <= ui::kMaxImagePixels && b.Pixels();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    if (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0) {
        std::vector<ui::Bitmap> images = ui::DecodeIconFile(bytes);
        int64_t pixels = 0;
        for (size_t i = 0; i < images.size(); ++i) {
            if (!Inside(images[i])) abort();
            pixels += (int64_t)images[i].Width() * images[i].Height();
            for (size_t j = 0; j < i; ++j)
                if (images[j].Width() == images[i].Width() && images[j].Height() == images[i].Height()) abort();
        }
        if (pixels > 2 * ui::kMaxImagePixels) abort();
    }
    std::optional<ui::Image> img = ui::DecodeImage(bytes);
    if (!img) return 0;
    if (img->frames.empty()) abort();
    const int w = img->Width(), h = img->Height();
    for (const ui::ImageFrame& f : img->frames) {
        if (f.bitmap.Width() != w || f.bitmap.Height() != h || !Inside(f.bitmap) || f.delayCs < 0) abort();
        (void)f.bitmap.GetPixel(w - 1, h - 1);
    }
    const std::filesystem::path& file = fuzz::InputFile("quill-fuzz-image", ".png");
    fuzz::WriteInput(file, data, size);
    const ui::Bitmap bounded = ui::LoadBitmapFile(file.string(), w, h);
    if (!bounded.IsEmpty() && (bounded.Width() > w || bounded.Height() > h)) abort();
    // A file larger than such a picture's plainest form (4 bytes a pixel and 4 KiB) is not read.
    if (!bounded.IsEmpty() && (int64_t)size > 4 * (int64_t)w * h + 4096) abort();
    if (!ui::LoadBitmapFile(file.string(), w - 1, h).IsEmpty()) abort();
    if (!ui::LoadBitmapFile(file.string(), w, h - 1).IsEmpty()) abort();
    return 0;
}
