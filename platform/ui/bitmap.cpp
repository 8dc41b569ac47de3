// Bitmaps and codecs: libpng (PNG), gdk-pixbuf (JPEG, BMP, ICO), giflib (GIF frames).
#include "platform/ui/bitmap.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gif_lib.h>
#include <malloc.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/base/files.h"
#include "platform/ui/canvas.h"

namespace ui {

PixelBuffer::PixelBuffer(size_t n) : p_((ARGB*)std::calloc(n ? n : 1, sizeof(ARGB))), n_(n) {
    if (!p_) throw std::bad_alloc();
}
PixelBuffer::~PixelBuffer() {
    std::free(p_);
    if (n_ * sizeof(ARGB) >= kLargePixelBytes) NoteFreedPixels(n_ * sizeof(ARGB));
}

namespace {
std::atomic<size_t> gFreedPixels{0};
}  // namespace

void NoteFreedPixels(size_t bytes) { gFreedPixels.fetch_add(bytes, std::memory_order_relaxed); }

void ReturnFreedPixelMemory() {
    // The heap's free pages, inside it as well as at its top.
    if (gFreedPixels.exchange(0, std::memory_order_relaxed) != 0) malloc_trim(0);
}

Bitmap::Bitmap(int w, int h, ARGB fill) {
    if (w > 0 && h > 0) {
        w_ = w;
        h_ = h;
        stride_ = w;
        buf_ = std::make_shared<Buffer>((size_t)w * h);
        if (fill) std::fill_n(buf_->data(), buf_->size(), fill);
        opaque_ = ArgbA(fill) == 255 ? 1 : 0;
    }
}
Bitmap::Bitmap(const Bitmap& o)
    : w_(o.w_), h_(o.h_), buf_(o.buf_), off_(o.off_), stride_(o.stride_), opaque_(o.opaque_) {
    if (o.surface_) surface_ = cairo_surface_reference((cairo_surface_t*)o.surface_);
}
Bitmap& Bitmap::operator=(const Bitmap& o) {
    if (this != &o) {
        DropSurface();
        w_ = o.w_;
        h_ = o.h_;
        buf_ = o.buf_;
        off_ = o.off_;
        stride_ = o.stride_;
        opaque_ = o.opaque_;
        if (o.surface_) surface_ = cairo_surface_reference((cairo_surface_t*)o.surface_);
    }
    return *this;
}
Bitmap::Bitmap(Bitmap&& o) noexcept
    : w_(o.w_),
      h_(o.h_),
      buf_(std::move(o.buf_)),
      off_(o.off_),
      stride_(o.stride_),
      surface_(o.surface_),
      opaque_(o.opaque_) {
    o.surface_ = nullptr;
    o.opaque_ = -1;
    o.w_ = o.h_ = o.stride_ = 0;
    o.off_ = 0;
}
Bitmap& Bitmap::operator=(Bitmap&& o) noexcept {
    if (this != &o) {
        DropSurface();
        w_ = o.w_;
        h_ = o.h_;
        buf_ = std::move(o.buf_);
        off_ = o.off_;
        stride_ = o.stride_;
        surface_ = o.surface_;
        opaque_ = o.opaque_;
        o.surface_ = nullptr;
        o.opaque_ = -1;
        o.w_ = o.h_ = o.stride_ = 0;
        o.off_ = 0;
    }
    return *this;
}
Bitmap::~Bitmap() { DropSurface(); }

// The surface's own reference to the pixels it draws from, released with the surface.
static const cairo_user_data_key_t kPixelsKey{};
static void ReleasePixels(void* p) { delete static_cast<std::shared_ptr<PixelBuffer>*>(p); }

void Bitmap::DropSurface() const {
    if (!surface_) return;
    auto* s = (cairo_surface_t*)surface_;
    // A premultiplied copy has pixel memory of its own.
    const size_t bytes = (size_t)w_ * h_ * sizeof(ARGB);
    if (bytes >= kLargePixelBytes && !cairo_surface_get_user_data(s, &kPixelsKey)) NoteFreedPixels(bytes);
    cairo_surface_destroy(s);
    surface_ = nullptr;
}

void Bitmap::MakeOwn() const {
    if (!buf_) return;
    if (off_ == 0 && stride_ == w_ && buf_.use_count() == 1) return;
    // The surface may draw from the shared pixels; it is made again from the own copy.
    DropSurface();
    auto own = std::make_shared<Buffer>((size_t)w_ * h_);
    for (int y = 0; y < h_; ++y) std::memcpy(own->data() + (size_t)y * w_, Row(y), (size_t)w_ * 4);
    buf_ = std::move(own);
    off_ = 0;
    stride_ = w_;
}

ARGB Bitmap::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return 0;
    return Row(y)[x];
}
void Bitmap::SetPixel(int x, int y, ARGB p) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    DropSurface();
    MakeOwn();
    opaque_ = -1;
    (*buf_)[(size_t)y * w_ + x] = p;
}
const ARGB* Bitmap::Pixels() const {
    if (!buf_) return nullptr;
    if (stride_ != w_ && h_ > 1) MakeOwn();
    return buf_->data() + off_;
}
ARGB* Bitmap::MutablePixels() {
    if (!buf_) return nullptr;
    DropSurface();
    MakeOwn();
    opaque_ = -1;
    return buf_->data();
}

bool Bitmap::operator==(const Bitmap& o) const {
    if (w_ != o.w_ || h_ != o.h_) return false;
    for (int y = 0; y < h_; ++y)
        if (std::memcmp(Row(y), o.Row(y), (size_t)w_ * 4) != 0) return false;
    return true;
}

Bitmap Bitmap::Cut(const RECT& r) const {
    RECT c;
    if (!IntersectRect(&c, r, RECT{0, 0, w_, h_})) return Bitmap();
    const int w = c.right - c.left, h = c.bottom - c.top;
    if ((size_t)w * h * 2 < buf_->size()) {
        Bitmap b(w, h);
        for (int y = 0; y < h; ++y) std::memcpy(b.buf_->data() + (size_t)y * w, Row(y + c.top) + c.left, (size_t)w * 4);
        if (opaque_ == 1) b.opaque_ = 1;  // a part of an opaque picture is
        return b;
    }
    return View(c);
}

Bitmap Bitmap::View(const RECT& r) const {
    RECT c;
    if (!IntersectRect(&c, r, RECT{0, 0, w_, h_})) return Bitmap();
    const int w = c.right - c.left, h = c.bottom - c.top;
    Bitmap b;
    b.w_ = w;
    b.h_ = h;
    b.buf_ = buf_;
    b.off_ = off_ + (size_t)c.top * stride_ + c.left;
    b.stride_ = stride_;
    if (opaque_ == 1) b.opaque_ = 1;
    return b;
}

bool Bitmap::DrawsOpaque() const {
    // Only an opaque bitmap's surface draws from the bitmap's own pixels (and keeps them).
    auto* s = (cairo_surface_t*)DrawSurface();
    return s && cairo_surface_get_user_data(s, &kPixelsKey) != nullptr;
}

// Whether every pixel of the row has alpha 255.
static bool RowOpaque(const ARGB* row, int w) {
    ARGB all = 0xFF000000u;
    for (int x = 0; x < w; ++x) all &= row[x];
    return (all & 0xFF000000u) == 0xFF000000u;
}

void* Bitmap::DrawSurface() const {
    if (IsEmpty()) return nullptr;
    if (surface_) return surface_;
    if (opaque_ < 0) {
        bool opaque = true;
        for (int y = 0; y < h_ && opaque; ++y) opaque = RowOpaque(Row(y), w_);
        opaque_ = opaque ? 1 : 0;
    }
    if (opaque_ == 1) {
        // 0xAARRGGBB in native order is cairo's ARGB32 layout; with every alpha 255 the straight
        // and the premultiplied values agree.
        auto* data = (unsigned char*)(buf_->data() + off_);
        cairo_surface_t* s =
            cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, w_, h_, stride_ * (int)sizeof(ARGB));
        if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS &&
            cairo_surface_set_user_data(s, &kPixelsKey, new std::shared_ptr<Buffer>(buf_), ReleasePixels) ==
                CAIRO_STATUS_SUCCESS) {
            surface_ = s;
            return surface_;
        }
        cairo_surface_destroy(s);
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w_, h_);
    cairo_surface_flush(s);
    uint8_t* d = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h_; ++y) {
        auto* out = (uint32_t*)(d + (size_t)y * stride);
        const ARGB* in = Row(y);
        for (int x = 0; x < w_; ++x) out[x] = Premultiply(in[x]);
    }
    cairo_surface_mark_dirty(s);
    surface_ = s;
    return surface_;
}

// The sides a decode on this thread takes: every image's, or a caller's narrower bound for the
// call (LoadBitmapFile with a bound). The decoders' size checks all run on the calling thread.
thread_local int64_t t_maxWidth = kMaxImageSide, t_maxHeight = kMaxImageSide;

static bool SizeOk(int64_t w, int64_t h) {
    return w > 0 && h > 0 && w <= kMaxImageSide && h <= kMaxImageSide && w * h <= kMaxImagePixels && w <= t_maxWidth &&
           h <= t_maxHeight;
}

// ---------------------------------------------------------------------------------------------
// gdk-pixbuf

static void OnSizePrepared(GdkPixbufLoader* loader, gint w, gint h, gpointer tooBig) {
    if (!SizeOk(w, h)) {
        *(bool*)tooBig = true;
        gdk_pixbuf_loader_set_size(loader, 1, 1);  // never allocate the huge buffer
    }
}

static std::optional<Image> DecodePixbuf(const std::vector<uint8_t>& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool tooBig = false;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &tooBig);
    GError* err = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &err);
    if (err) g_clear_error(&err);
    bool closed = gdk_pixbuf_loader_close(loader, &err);
    if (err) g_clear_error(&err);
    std::optional<Image> out;
    GdkPixbuf* pb = (ok && closed && !tooBig) ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pb && gdk_pixbuf_get_bits_per_sample(pb) == 8 && gdk_pixbuf_get_colorspace(pb) == GDK_COLORSPACE_RGB) {
        int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
        int n = gdk_pixbuf_get_n_channels(pb);
        bool alpha = gdk_pixbuf_get_has_alpha(pb);
        int stride = gdk_pixbuf_get_rowstride(pb);
        const guint8* px = gdk_pixbuf_read_pixels(pb);
        if (SizeOk(w, h) && (n == 3 || (n == 4 && alpha))) {
            Bitmap b(w, h);
            ARGB* o = b.MutablePixels();
            for (int y = 0; y < h; ++y) {
                const guint8* row = px + (size_t)y * stride;
                for (int x = 0; x < w; ++x) {
                    const guint8* p = row + x * n;
                    *o++ = MakeArgb(alpha ? p[3] : 255, p[0], p[1], p[2]);
                }
            }
            out = Image{};
            out->frames.push_back(ImageFrame{std::move(b), 0});
        }
    }
    g_object_unref(loader);
    return out;
}

// ---------------------------------------------------------------------------------------------
// PNG (libpng), decoded straight into the bitmap's rows: no second copy of a large picture.

namespace {
struct PngSource {
    const uint8_t* data;
    size_t size, pos;
};
void PngRead(png_structp p, png_bytep out, png_size_t n) {
    auto* s = (PngSource*)png_get_io_ptr(p);
    if (n > s->size - s->pos) png_error(p, "cut short");
    std::memcpy(out, s->data + s->pos, n);
    s->pos += n;
}
void PngFail(png_structp p, png_const_charp) { png_longjmp(p, 1); }
void PngWarn(png_structp, png_const_charp) {}

// Reads the picture into *out, made once the header is known, every row as 0xAARRGGBB; false on
// any error. The objects that own memory are the caller's, so that an error's jump out of libpng
// skips no destructor here.
bool ReadPng(png_structp p, png_infop info, Bitmap* out, std::vector<png_bytep>* rows) {
    if (setjmp(png_jmpbuf(p))) return false;
    png_read_info(p, info);
    const png_uint_32 w = png_get_image_width(p, info), h = png_get_image_height(p, info);
    if (!SizeOk(w, h)) return false;
    const int type = png_get_color_type(p, info), depth = png_get_bit_depth(p, info);
    const bool opaque = !(type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(p, info, PNG_INFO_tRNS);
    if (depth == 16) png_set_strip_16(p);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(p);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(p);
    if (png_get_valid(p, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(p);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(p);
    if constexpr (std::endian::native == std::endian::little) {
        png_set_bgr(p);  // B, G, R, A in memory
        png_set_filler(p, 0xFF, PNG_FILLER_AFTER);
    } else {
        png_set_filler(p, 0xFF, PNG_FILLER_BEFORE);  // A, R, G, B
        png_set_swap_alpha(p);
    }
    png_set_interlace_handling(p);
    png_read_update_info(p, info);
    if (png_get_rowbytes(p, info) != (size_t)w * 4) return false;
    *out = Bitmap((int)w, (int)h);
    ARGB* px = out->MutablePixels();
    rows->resize(h);
    for (png_uint_32 y = 0; y < h; ++y) (*rows)[y] = (png_bytep)(px + (size_t)y * w);
    png_read_image(p, rows->data());
    if (opaque) out->KnowOpaque(true);  // the filler's alpha
    return true;
}
}  // namespace

static std::optional<Image> DecodePng(const std::vector<uint8_t>& bytes) {
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngWarn);
    if (!p) return std::nullopt;
    png_infop info = png_create_info_struct(p);
    PngSource src{bytes.data(), bytes.size(), 0};
    Bitmap b;
    std::vector<png_bytep> rows;
    bool ok = false;
    if (info) {
        png_set_read_fn(p, &src, PngRead);
        // Every chunk's CRC, checked, covers the compressed rows already; zlib's Adler-32 over the
        // inflated rows (a fifth of the decoding time) would only fail where the CRC failed first.
        png_set_option(p, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
        ok = ReadPng(p, info, &b, &rows);
    }
    png_destroy_read_struct(&p, info ? &info : nullptr, nullptr);
    if (!ok || b.IsEmpty()) return std::nullopt;
    Image img;
    img.frames.push_back(ImageFrame{std::move(b), 0});
    return img;
}

// ---------------------------------------------------------------------------------------------
// GIF

namespace {
struct GifSource {
    const std::vector<uint8_t>* bytes;
    size_t pos;
};
int GifRead(GifFileType* g, GifByteType* buf, int len) {
    auto* s = (GifSource*)g->UserData;
    size_t n = std::min((size_t)std::max(0, len), s->bytes->size() - s->pos);
    std::memcpy(buf, s->bytes->data() + s->pos, n);
    s->pos += n;
    return (int)n;
}
}  // namespace

// The frames are read record by record: each frame's rows are decoded into one index buffer,
// composited into the canvas row by row and the canvas copied out as the frame, so the decoder
// holds no more than the frames themselves, the canvas and one frame's indices. A stream that
// ends inside frame k (k >= 1), or before its trailer, keeps frames 0 .. k-1.
static std::optional<Image> DecodeGif(const std::vector<uint8_t>& bytes) {
    GifSource src{&bytes, 0};
    int err = 0;
    GifFileType* g = DGifOpen(&src, GifRead, &err);
    if (!g) return std::nullopt;
    const int W = g->SWidth, H = g->SHeight;
    Image img;
    bool bad = !SizeOk(W, H);
    std::vector<ARGB> canvas(bad ? 0 : (size_t)W * H, 0), before;
    std::vector<GifPixelType> index;
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    for (bool done = bad; !done;) {
        GifRecordType type;
        if (DGifGetRecordType(g, &type) == GIF_ERROR) break;  // cut short
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(g, &code, &block) == GIF_ERROR) break;
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) DGifExtensionToGCB(block[0], block + 1, &gcb);
            while (block && DGifGetExtensionNext(g, &block) != GIF_ERROR) {
            }
            if (block) break;  // the sub-blocks were cut short
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) {
            bad = true;
            break;
        }
        if (DGifGetImageDesc(g) == GIF_ERROR) break;
        const GifImageDesc& d = g->Image;
        const ColorMapObject* cm = d.ColorMap ? d.ColorMap : g->SColorMap;
        const int fl = d.Left, ft = d.Top, fw = d.Width, fh = d.Height;
        if (!cm || !SizeOk(fw, fh)) {
            bad = true;
            break;
        }
        index.resize((size_t)fw * fh);
        bool rowsOk = true;
        if (d.Interlace) {
            static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4 && rowsOk; ++pass)
                for (int y = kStart[pass]; y < fh && rowsOk; y += kStep[pass])
                    rowsOk = DGifGetLine(g, index.data() + (size_t)y * fw, fw) != GIF_ERROR;
        } else {
            for (int y = 0; y < fh && rowsOk; ++y)
                rowsOk = DGifGetLine(g, index.data() + (size_t)y * fw, fw) != GIF_ERROR;
        }
        if (!rowsOk) break;  // cut inside this frame: it is dropped
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) before = canvas;
        // The part of the frame that lies on the canvas: none for a frame wholly beside or below it,
        // which then draws and clears nothing.
        const int x0 = std::max(0, fl), x1 = std::min(W, fl + fw), y0 = std::max(0, ft), y1 = std::min(H, ft + fh);
        const bool onCanvas = x0 < x1 && y0 < y1;
        for (int y = y0; onCanvas && y < y1; ++y) {
            const GifPixelType* in = index.data() + (size_t)(y - ft) * fw;
            ARGB* out = canvas.data() + (size_t)y * W;
            for (int x = x0; x < x1; ++x) {
                const int idx = in[x - fl];
                if (idx == gcb.TransparentColor || idx >= cm->ColorCount) continue;
                const GifColorType& c = cm->Colors[idx];
                out[x] = MakeArgb(255, c.Red, c.Green, c.Blue);
            }
        }
        Bitmap frame(W, H);
        std::memcpy(frame.MutablePixels(), canvas.data(), canvas.size() * sizeof(ARGB));
        img.frames.push_back(ImageFrame{std::move(frame), gcb.DelayTime});
        if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
            for (int y = y0; onCanvas && y < y1; ++y)
                std::fill(canvas.data() + (size_t)y * W + x0, canvas.data() + (size_t)y * W + x1, 0);
        } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
            canvas.swap(before);
        }
        gcb = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    }
    DGifCloseFile(g, &err);
    if (bad || img.frames.empty()) return std::nullopt;
    return img;
}

// ---------------------------------------------------------------------------------------------
// Header checks: the decoder libraries trust sizes in the headers (gdk-pixbuf allocates a BMP's
// info-header size as given, giflib a frame's width times height), so every header field that
// decides an allocation is checked here before the bytes reach them.

namespace {

uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (uint32_t)b[at + 1] << 8; }
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }
uint32_t Be16(const std::vector<uint8_t>& b, size_t at) { return (uint32_t)b[at] << 8 | b[at + 1]; }
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) { return Be16(b, at) << 16 | Be16(b, at + 2); }

// A device-independent bitmap header at `at` (a BMP's after its 14-byte file header, an icon's
// image): a known header size that fits the input, and dimensions within the limits.
bool DibHeaderOk(const std::vector<uint8_t>& b, size_t at) {
    if (b.size() < at + 4) return false;
    uint32_t size = Le32(b, at);
    bool known =
        size == 12 || size == 16 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
    if (!known || b.size() - at < size) return false;
    // The colour table (its count is allocated as given) has at most 256 entries and lies inside.
    if (size >= 40) {
        const uint32_t colours = Le32(b, at + 32);
        if (colours > 256 || b.size() - at - size < (size_t)colours * 4) return false;
    }
    int64_t w, h;
    if (size == 12) {
        w = Le16(b, at + 4);
        h = Le16(b, at + 6);
    } else {
        w = (int32_t)Le32(b, at + 4);
        h = (int32_t)Le32(b, at + 8);
    }
    return SizeOk(w, h < 0 ? -h : h);
}

// An uncompressed (BI_RGB or BI_BITFIELDS) bitmap of the DIB header at `at` holds its rows between
// pixelsAt and end: stride x |height| bytes (an icon's colour rows are half its height, the mask
// being the other half). Compressed bitmaps hold fewer bytes and are left to the decoder.
bool DibRowsFit(const std::vector<uint8_t>& b, size_t at, size_t pixelsAt, size_t end, bool icon) {
    const uint32_t size = Le32(b, at);
    int64_t w, h, bpp;
    uint32_t compression = 0;
    if (size == 12) {
        w = Le16(b, at + 4);
        h = Le16(b, at + 6);
        bpp = Le16(b, at + 10);
    } else {
        w = (int32_t)Le32(b, at + 4);
        h = std::abs((int64_t)(int32_t)Le32(b, at + 8));
        bpp = Le16(b, at + 14);
        if (size >= 20) compression = Le32(b, at + 16);
    }
    if (compression != 0 && compression != 3) return true;
    if (icon) h /= 2;
    const int64_t stride = (w * bpp + 31) / 32 * 4;
    return pixelsAt <= end && stride * h <= (int64_t)(end - pixelsAt);
}

// The pixel data's offset (bytes 10-13) lies inside the file (the decoder reads, and allocates,
// everything up to it) and the rows fit after it.
bool BmpOk(const std::vector<uint8_t>& b) {
    return b.size() >= 14 + 12 && Le32(b, 10) <= b.size() && DibHeaderOk(b, 14) &&
           DibRowsFit(b, 14, Le32(b, 10), b.size(), false);
}

// An icon's bitmap image at `at`, `bytes` long: its rows follow the header, the colour table and,
// for BI_BITFIELDS, the three masks.
bool IconDibOk(const std::vector<uint8_t>& b, size_t at, size_t bytes) {
    if (!DibHeaderOk(b, at)) return false;
    const uint32_t size = Le32(b, at);
    const uint32_t bpp = size == 12 ? Le16(b, at + 10) : Le16(b, at + 14);
    const uint32_t compression = size >= 20 ? Le32(b, at + 16) : 0;
    size_t pixelsAt = at + size;
    if (size == 40 && compression == 3) pixelsAt += 12;
    if (bpp <= 8) {
        const uint32_t used = size >= 40 ? Le32(b, at + 32) : 0;
        pixelsAt += (size_t)(used ? used : 1u << bpp) * (size == 12 ? 3 : 4);
    }
    return DibRowsFit(b, at, pixelsAt, at + bytes, true);
}

bool PngOk(const std::vector<uint8_t>& b) {
    // IHDR is the first chunk: length 13, then width and height.
    return b.size() >= 33 && Be32(b, 8) == 13 && std::memcmp(b.data() + 12, "IHDR", 4) == 0 &&
           SizeOk(Be32(b, 16), Be32(b, 20));
}

bool JpegOk(const std::vector<uint8_t>& b) {
    // The frame header (SOFn) before the first scan gives the dimensions.
    size_t at = 2;
    while (at + 4 <= b.size()) {
        if (b[at] != 0xFF) return false;
        uint8_t m = b[at + 1];
        if (m == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
            at += 2;
            continue;
        }
        uint32_t len = Be16(b, at + 2);
        if (len < 2 || at + 2 + len > b.size()) return false;
        bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof) return len >= 7 && SizeOk(Be16(b, at + 7), Be16(b, at + 5));
        if (m == 0xDA || m == 0xD9) return false;  // a scan or the end before any frame header
        at += 2 + len;
    }
    return false;
}

bool IcoOk(const std::vector<uint8_t>& b) {
    if (b.size() < 6) return false;
    uint32_t count = Le16(b, 4);
    if (count == 0 || b.size() < 6 + 16 * (size_t)count) return false;
    for (uint32_t i = 0; i < count; ++i) {
        size_t e = 6 + 16 * (size_t)i;
        uint32_t bytes = Le32(b, e + 8), offset = Le32(b, e + 12);
        if (offset < 6 + 16 * count || offset > b.size() || bytes > b.size() - offset) return false;
        // Each image is a PNG or a header-less bitmap.
        bool png = bytes >= 8 && std::memcmp(b.data() + offset, "\x89PNG\r\n\x1a\n", 8) == 0;
        if (png ? !PngOk(std::vector<uint8_t>(b.begin() + offset, b.begin() + offset + std::min(bytes, 33u)))
                : !IconDibOk(b, offset, bytes))
            return false;
    }
    return true;
}

// The logical screen and every frame's descriptor, walking the blocks as the decoder will. The
// decoder keeps one canvas per frame: the frames times the canvas, and the frames' own pixels
// together, stay within kMaxImagePixels.
bool GifOk(const std::vector<uint8_t>& b) {
    if (b.size() < 13) return false;
    const int64_t W = Le16(b, 6), H = Le16(b, 8);
    if (!SizeOk(W, H)) return false;
    size_t at = 13;
    if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);
    // false when the stream ends inside the sub-blocks.
    auto skipSubBlocks = [&]() {
        while (at < b.size() && b[at] != 0) at += 1 + b[at];
        ++at;
        return at <= b.size();
    };
    int64_t frames = 0, pixels = 0;
    while (at < b.size()) {
        uint8_t kind = b[at];
        if (kind == 0x3B) return true;  // trailer
        if (kind == 0x21) {
            at += 2;
            if (!skipSubBlocks()) return true;  // cut short: the frames before it are kept
        } else if (kind == 0x2C) {
            if (at + 10 > b.size()) return true;
            int64_t w = Le16(b, at + 5), h = Le16(b, at + 7);
            ++frames;
            pixels += w * h;
            if (!SizeOk(w, h) || pixels > kMaxImagePixels || frames * W * H > kMaxImagePixels) return false;
            uint8_t packed = b[at + 9];
            at += 10;
            if (packed & 0x80) at += 3u << ((packed & 7) + 1);
            ++at;  // LZW minimum code size
            if (!skipSubBlocks()) return true;
        } else {
            return false;
        }
    }
    return true;  // a stream cut short keeps the frames it holds whole
}

}  // namespace

std::optional<Image> DecodeImage(const std::vector<uint8_t>& b) {
    if (b.size() < 4 || b.size() > (size_t)kMaxImageBytes) return std::nullopt;
    if (b.size() >= 6 && std::memcmp(b.data(), "GIF8", 4) == 0) return GifOk(b) ? DecodeGif(b) : std::nullopt;
    bool png = b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
    bool jpeg = b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
    bool bmp = b[0] == 'B' && b[1] == 'M';
    bool ico = b[0] == 0 && b[1] == 0 && (b[2] == 1 || b[2] == 2) && b[3] == 0;
    bool ok = png ? PngOk(b) : jpeg ? JpegOk(b) : bmp ? BmpOk(b) : ico ? IcoOk(b) : false;
    if (!ok) return std::nullopt;
    return png ? DecodePng(b) : DecodePixbuf(b);
}

std::vector<Bitmap> DecodeIconFile(const std::vector<uint8_t>& b) {
    if (b.size() < 6 || b.size() > (size_t)kMaxImageBytes || Le16(b, 0) != 0 || Le16(b, 2) != 1 || !IcoOk(b)) return {};
    const uint32_t count = Le16(b, 4);
    auto isPng = [&](uint32_t bytes, uint32_t offset) {
        return bytes >= 8 && std::memcmp(b.data() + offset, "\x89PNG\r\n\x1a\n", 8) == 0;
    };
    // Entries may share one image or repeat a size: the first entry of each size is decoded, and
    // all of them together stay within twice the limit of one image (as a GIF's frames do).
    struct Entry {
        uint32_t index;
        int64_t w, h;
    };
    std::vector<Entry> pick;
    int64_t pixels = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t e = 6 + 16 * (size_t)i;
        const uint32_t bytes = Le32(b, e + 8), offset = Le32(b, e + 12);
        int64_t w, h;
        if (isPng(bytes, offset)) {
            w = Be32(b, offset + 16);
            h = Be32(b, offset + 20);
        } else if (Le32(b, offset) == 12) {
            w = Le16(b, offset + 4);
            h = Le16(b, offset + 6) / 2;  // the colour bits and the mask
        } else {
            w = (int32_t)Le32(b, offset + 4);
            h = std::abs((int64_t)(int32_t)Le32(b, offset + 8)) / 2;
        }
        if (std::any_of(pick.begin(), pick.end(), [&](const Entry& p) { return p.w == w && p.h == h; })) continue;
        pixels += w * h;
        if (pixels > 2 * kMaxImagePixels) return {};
        pick.push_back(Entry{i, w, h});
    }
    std::vector<Bitmap> out;
    for (const Entry& p : pick) {
        const uint8_t* e = b.data() + 6 + 16 * (size_t)p.index;
        uint32_t bytes = Le32(b, 6 + 16 * (size_t)p.index + 8), offset = Le32(b, 6 + 16 * (size_t)p.index + 12);
        std::vector<uint8_t> one;
        if (isPng(bytes, offset)) {
            one.assign(b.begin() + offset, b.begin() + offset + bytes);
        } else {
            // A bitmap entry (colour bits and mask) as an icon file of that one entry.
            const uint32_t at = 6 + 16;
            one.assign(at + (size_t)bytes, 0);
            one[2] = 1;  // an icon file ...
            one[4] = 1;  // ... of one entry
            std::memcpy(one.data() + 6, e, 12);
            for (int k = 0; k < 4; ++k) one[18 + k] = (uint8_t)(at >> (8 * k));
            std::memcpy(one.data() + at, b.data() + offset, bytes);
        }
        std::optional<Image> img = DecodeImage(one);
        if (!img || img->frames.empty() || img->frames[0].bitmap.IsEmpty()) return {};
        out.push_back(std::move(img->frames[0].bitmap));
    }
    return out;
}

std::optional<Image> LoadImageFile(const std::string& path) {
    auto bytes = base::ReadFileBytes(path, (size_t)kMaxImageBytes);
    if (!bytes) return std::nullopt;
    return DecodeImage(*bytes);
}

Bitmap LoadBitmapFile(const std::string& path) {
    auto img = LoadImageFile(path);
    if (!img || img->frames.empty()) return Bitmap();
    return std::move(img->frames[0].bitmap);
}

Bitmap LoadBitmapFile(const std::string& path, int maxWidth, int maxHeight) {
    if (maxWidth <= 0 || maxHeight <= 0) return Bitmap();
    const int64_t w = std::min<int64_t>(maxWidth, kMaxImageSide), h = std::min<int64_t>(maxHeight, kMaxImageSide);
    // No file larger than such a picture in the plainest form (32-bit pixels and the headers).
    const int64_t bytes = std::min<int64_t>(4 * w * h + 4096, kMaxImageBytes);
    auto data = base::ReadFileBytes(path, (size_t)bytes);
    if (!data) return Bitmap();
    struct Bound {
        Bound(int64_t w, int64_t h) : w_(t_maxWidth), h_(t_maxHeight) {
            t_maxWidth = w;
            t_maxHeight = h;
        }
        ~Bound() {
            t_maxWidth = w_;
            t_maxHeight = h_;
        }
        int64_t w_, h_;
    } bound(w, h);
    auto img = DecodeImage(*data);
    if (!img || img->frames.empty()) return Bitmap();
    return std::move(img->frames[0].bitmap);
}

// ---------------------------------------------------------------------------------------------
// PNG writing

static void PngWrite(png_structp p, png_bytep data, png_size_t n) {
    auto* out = (std::vector<uint8_t>*)png_get_io_ptr(p);
    out->insert(out->end(), data, data + n);
}
static void PngFlush(png_structp) {}

std::vector<uint8_t> EncodePng(const Bitmap& bmp) {
    std::vector<uint8_t> out;
    if (bmp.IsEmpty()) return out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!p) return out;
    png_infop info = png_create_info_struct(p);
    std::vector<uint8_t> row((size_t)bmp.Width() * 4);
    if (!info || setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, info ? &info : nullptr);
        return {};
    }
    png_set_write_fn(p, &out, PngWrite, PngFlush);
    png_set_IHDR(p, info, (png_uint_32)bmp.Width(), (png_uint_32)bmp.Height(), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(p, info);
    for (int y = 0; y < bmp.Height(); ++y) {
        const ARGB* src = bmp.Row(y);
        for (int x = 0; x < bmp.Width(); ++x) {
            row[x * 4 + 0] = ArgbR(src[x]);
            row[x * 4 + 1] = ArgbG(src[x]);
            row[x * 4 + 2] = ArgbB(src[x]);
            row[x * 4 + 3] = ArgbA(src[x]);
        }
        png_write_row(p, row.data());
    }
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return out;
}

bool SavePng(const Bitmap& bmp, const std::string& path) {
    std::vector<uint8_t> data = EncodePng(bmp);
    if (data.empty()) return false;
    return base::WriteExportFile(path, data.data(), data.size());
}

Bitmap ScaleBitmap(const Bitmap& src, int w, int h, bool smooth) {
    if (src.IsEmpty() || w <= 0 || h <= 0) return Bitmap();
    MemCanvas mc(w, h);
    mc.DrawBitmap(src, RECT{0, 0, w, h}, RECT{0, 0, src.Width(), src.Height()},
                  smooth ? Interp::Smooth : Interp::Nearest);
    return mc.ToBitmap();
}

}  // namespace ui
