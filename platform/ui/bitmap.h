// Bitmaps with straight (not premultiplied) alpha, multi-frame images, and the image codecs:
// PNG (libpng), JPEG, BMP and ICO (through gdk-pixbuf), GIF (giflib, every frame composited, with its delay)
// decoding; PNG encoding (libpng). Decoders reject broken or oversized images (they come from users).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace ui {

// 32-bit pixels 0xAARRGGBB, straight alpha, rows top to bottom without padding.
using ARGB = std::uint32_t;
constexpr ARGB MakeArgb(BYTE a, BYTE r, BYTE g, BYTE b) {
    return ((ARGB)a << 24) | ((ARGB)r << 16) | ((ARGB)g << 8) | b;
}
constexpr ARGB ArgbFromColorref(COLORREF c, BYTE a = 255) {
    return MakeArgb(a, GetRValue(c), GetGValue(c), GetBValue(c));
}
constexpr BYTE ArgbA(ARGB p) { return (BYTE)(p >> 24); }
constexpr BYTE ArgbR(ARGB p) { return (BYTE)(p >> 16); }
constexpr BYTE ArgbG(ARGB p) { return (BYTE)(p >> 8); }
constexpr BYTE ArgbB(ARGB p) { return (BYTE)p; }
// Straight alpha to cairo's premultiplied form and back (rounded to nearest); opaque and fully
// transparent pixels, most of any picture, take the short way.
constexpr ARGB Premultiply(ARGB p) {
    const unsigned a = ArgbA(p);
    if (a == 255) return p;
    if (a == 0) return 0;
    auto pm = [a](unsigned v) { return (v * a + 127) / 255; };
    return (a << 24) | (pm(ArgbR(p)) << 16) | (pm(ArgbG(p)) << 8) | pm(ArgbB(p));
}
constexpr ARGB Unpremultiply(ARGB p) {
    const unsigned a = ArgbA(p);
    if (a == 255) return p;
    if (a == 0) return 0;
    auto un = [a](unsigned v) { return std::min(255u, (v * 255 + a / 2) / a); };
    return (a << 24) | (un(ArgbR(p)) << 16) | (un(ArgbG(p)) << 8) | un(ArgbB(p));
}

// Largest image the decoders accept (either side) and largest pixel count: a still picture of
// 6000 x 4000, or the frames of an animation together (each frame is a whole canvas), up to 96 MiB
// of pixels; 512 frames of 160 x 80 take about a quarter of it.
constexpr int kMaxImageSide = 16384;
constexpr int64_t kMaxImagePixels = 24LL * 1024 * 1024;
// The largest encoded image handed to a decoder (a 32-bit bitmap of kMaxImagePixels and its headers).
constexpr int64_t kMaxImageBytes = 4 * kMaxImagePixels + 4096;

// Large pixel buffers (pictures, canvases, drawing surfaces) come from the heap, so that the ones
// a paint or a show frees serve the next ones without new pages from the system; the memory they
// leave free goes back to the system when the message loop next waits. Freeing one of at least
// kLargePixelBytes notes it here (NoteFreedPixels); ReturnFreedPixelMemory gives the heap's free
// pages back if such buffers were freed since its last call.
constexpr size_t kLargePixelBytes = 128 * 1024;
void NoteFreedPixels(size_t bytes);
void ReturnFreedPixelMemory();

// A bitmap's pixel memory, zeroed.
class PixelBuffer {
public:
    explicit PixelBuffer(size_t n);
    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;
    ARGB* data() { return p_; }
    const ARGB* data() const { return p_; }
    size_t size() const { return n_; }
    ARGB& operator[](size_t i) { return p_[i]; }

private:
    ARGB* p_;
    size_t n_;
};

// Copies, and cuts of at least half an image, share their pixels until one of them changes (the
// changing one takes its own copy first), so an image handed to several windows, or most of a large
// image, costs no more memory. A smaller cut copies its part.
class Bitmap {
public:
    Bitmap() = default;
    Bitmap(int w, int h, ARGB fill = 0);
    Bitmap(const Bitmap& o);
    Bitmap& operator=(const Bitmap& o);
    Bitmap(Bitmap&&) noexcept;
    Bitmap& operator=(Bitmap&&) noexcept;
    ~Bitmap();

    int Width() const { return w_; }
    int Height() const { return h_; }
    bool IsEmpty() const { return w_ <= 0 || h_ <= 0; }
    ARGB GetPixel(int x, int y) const;  // 0 outside
    void SetPixel(int x, int y, ARGB p);
    // Row y (0 <= y < Height()), Width() pixels.
    const ARGB* Row(int y) const { return buf_->data() + off_ + (size_t)y * stride_; }
    // All rows without padding (a cut takes its own copy of its part for this).
    const ARGB* Pixels() const;
    // Rows without padding, this bitmap's own; marks the pixels changed. The pointer is valid until
    // the bitmap is next copied, cut or changed.
    ARGB* MutablePixels();
    // The part r of the image (clipped to the image). A part of less than half the image gets its
    // own pixels, so it does not keep the whole image alive.
    Bitmap Cut(const RECT& r) const;
    // The part r (clipped), drawing from this image's pixels whatever its size: for a part that
    // lives no longer than the image it comes from (a control's share of its page's background).
    Bitmap View(const RECT& r) const;
    bool operator==(const Bitmap& o) const;

    // The pixels for drawing, premultiplied, made once per change (used by the canvas). An opaque
    // bitmap's pixels are the same premultiplied or not, so its surface draws from them directly.
    void* DrawSurface() const;
    // Whether every pixel is opaque (the drawing surface is made if it was not yet): drawn at full
    // opacity such a bitmap replaces what lies under it.
    bool DrawsOpaque() const;
    // For code that has just written every pixel (a decoder, a read-back): whether it saw them all
    // opaque, so drawing need not look again. Any change forgets it.
    void KnowOpaque(bool opaque) const { opaque_ = opaque ? 1 : 0; }
    // Whether this bitmap and o draw from the same pixel memory (no copy was made between them).
    bool SharesPixelsWith(const Bitmap& o) const { return buf_ && buf_ == o.buf_; }
    // How many holders share this bitmap's pixel memory: the bitmaps (copies, cuts and views) and
    // drawing surfaces that use it; 0 for an empty bitmap. A cache that keeps a bitmap can tell
    // from 1 that nobody else uses its pixels any more.
    long PixelUsers() const { return buf_ ? buf_.use_count() : 0; }

private:
    using Buffer = PixelBuffer;
    int w_ = 0, h_ = 0;
    mutable std::shared_ptr<Buffer> buf_;
    mutable size_t off_ = 0;           // first pixel of row 0 in *buf_
    mutable int stride_ = 0;           // pixels from one row to the next
    mutable void* surface_ = nullptr;  // cairo_surface_t*
    mutable signed char opaque_ = -1;  // every pixel opaque: 1, not: 0, not looked at yet: -1
    void DropSurface() const;
    void MakeOwn() const;  // contiguous rows in a buffer no other bitmap uses
};

// One frame of an image and how long it shows (hundredths of a second, as GIF stores it; 0 for
// still images).
struct ImageFrame {
    Bitmap bitmap;
    int delayCs = 0;
};

struct Image {
    std::vector<ImageFrame> frames;  // at least one when loaded
    int Width() const { return frames.empty() ? 0 : frames[0].bitmap.Width(); }
    int Height() const { return frames.empty() ? 0 : frames[0].bitmap.Height(); }
    int FrameCount() const { return (int)frames.size(); }
};

// Decodes by content (PNG, JPEG, BMP, ICO, GIF); nullopt when the data is no image we accept. A GIF
// that ends inside frame k (k >= 1) gives frames 0 .. k-1.
std::optional<Image> DecodeImage(const std::vector<uint8_t>& bytes);
std::optional<Image> LoadImageFile(const std::string& path);
// Every image of an icon file (ICO), in the file's order, each PNG or bitmap entry decoded on its
// own; empty when the data is no icon file or any of its images fails to decode.
std::vector<Bitmap> DecodeIconFile(const std::vector<uint8_t>& bytes);
// The first frame only; an empty bitmap on failure.
Bitmap LoadBitmapFile(const std::string& path);
// The same for a picture of at most maxWidth x maxHeight: a larger one (its header says so) and a
// file longer than such a picture can be are refused before anything is decoded.
Bitmap LoadBitmapFile(const std::string& path, int maxWidth, int maxHeight);

// PNG with alpha (8 bits per channel, RGBA).
std::vector<uint8_t> EncodePng(const Bitmap& bmp);
// Written as an export (base::WriteExportFile): a FIFO, a device or a folder at path is refused.
bool SavePng(const Bitmap& bmp, const std::string& path);

// Scaled copy (nearest or bilinear).
Bitmap ScaleBitmap(const Bitmap& src, int w, int h, bool smooth);

}  // namespace ui
