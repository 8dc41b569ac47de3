// Codec round trips and rejection of broken images.
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "platform/base/files.h"
#include "platform/ui/bitmap.h"
#include "tests/support/test_support.h"
#include "ui_test_util.h"

namespace {

TEST(Codecs, PngWrittenAndReadBackPixelForPixelWithAlpha) {
    ui::Bitmap b(7, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            b.SetPixel(x, y, ui::MakeArgb((BYTE)(x * 40), (BYTE)(y * 50), (BYTE)(x * 30 + y), 200));
    b.SetPixel(0, 0, 0);  // fully transparent
    std::vector<uint8_t> png = ui::EncodePng(b);
    ASSERT_FALSE(png.empty());
    auto img = ui::DecodeImage(png);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->FrameCount(), 1);
    EXPECT_TRUE(img->frames[0].bitmap == b);
    testing_support::TempDir dir;
    ASSERT_TRUE(ui::SavePng(b, dir.File("a.png")));
    EXPECT_TRUE(ui::LoadBitmapFile(dir.File("a.png")) == b);
}

std::vector<uint8_t> Bmp24(int w, int h, const std::vector<COLORREF>& px) {
    int row = (w * 3 + 3) & ~3;
    std::vector<uint8_t> d(54 + (size_t)row * h, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&d[at], &v, 4); };
    d[0] = 'B', d[1] = 'M';
    put32(2, (uint32_t)d.size());
    put32(10, 54);
    put32(14, 40);
    put32(18, (uint32_t)w);
    put32(22, (uint32_t)h);
    d[26] = 1;
    d[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            COLORREF c = px[(size_t)(h - 1 - y) * w + x];  // bottom-up rows
            uint8_t* p = &d[54 + (size_t)y * row + x * 3];
            p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c);
        }
    return d;
}

TEST(Codecs, BmpAndIcoDecode) {
    auto img = ui::DecodeImage(Bmp24(2, 2, {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(1, 2, 3)}));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->frames[0].bitmap.GetPixel(0, 0), ui::MakeArgb(255, 255, 0, 0));
    EXPECT_EQ(img->frames[0].bitmap.GetPixel(1, 1), ui::MakeArgb(255, 1, 2, 3));
    // A 2x2 icon of 32-bit pixels (bottom-up rows, then the AND mask).
    std::vector<uint8_t> ico = {0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 32, 0, 64, 0, 0, 0, 22, 0, 0, 0};
    uint8_t hdr[40] = {40, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 1, 0, 32, 0};
    ico.insert(ico.end(), hdr, hdr + 40);
    for (int i = 0; i < 4; ++i) ico.insert(ico.end(), {30, 20, 10, 128});  // B, G, R, A
    ico.insert(ico.end(), 8, 0);
    auto icon = ui::DecodeImage(ico);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->frames[0].bitmap.GetPixel(1, 1), ui::MakeArgb(128, 10, 20, 30));
}

struct GifMem {
    std::vector<uint8_t> bytes;
};
int GifWrite(GifFileType* g, const GifByteType* b, int n) {
    auto* m = (GifMem*)g->UserData;
    m->bytes.insert(m->bytes.end(), b, b + n);
    return n;
}

// A 4x2 animation: frame 1 all red (delay 10), frame 2 a blue pixel at (1,0) over it with colour 2
// transparent elsewhere (delay 25, then restored to background), frame 3 green at (3,1) (delay 7).
std::vector<uint8_t> MakeGif() {
    GifMem mem;
    int err;
    GifFileType* g = EGifOpen(&mem, GifWrite, &err);
    GifColorType colors[4] = {{255, 0, 0}, {0, 0, 255}, {0, 0, 0}, {0, 255, 0}};
    ColorMapObject* cm = GifMakeMapObject(4, colors);
    EGifPutScreenDesc(g, 4, 2, 2, 0, cm);
    auto frame = [&](int delay, int disposal, int transparent, std::vector<GifByteType> px) {
        GraphicsControlBlock gcb{disposal, false, delay, transparent};
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        EGifPutImageDesc(g, 0, 0, 4, 2, false, nullptr);
        for (int y = 0; y < 2; ++y) EGifPutLine(g, &px[(size_t)y * 4], 4);
    };
    EGifSetGifVersion(g, true);
    frame(10, DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, {0, 0, 0, 0, 0, 0, 0, 0});
    frame(25, DISPOSE_BACKGROUND, 2, {2, 1, 2, 2, 2, 2, 2, 2});
    frame(7, DISPOSE_DO_NOT, 2, {2, 2, 2, 2, 2, 2, 2, 3});
    EGifCloseFile(g, &err);
    GifFreeMapObject(cm);
    return mem.bytes;
}

// A GIF of `frames` frames on a w x h screen, frame i a w x h (or, with tiny, a 1 x 1) picture
// of colour i % 4, interlaced when asked.
std::vector<uint8_t> MakeGifOf(int w, int h, int frames, bool tiny, bool interlaced = false) {
    GifMem mem;
    int err;
    GifFileType* g = EGifOpen(&mem, GifWrite, &err);
    GifColorType colors[4] = {{255, 0, 0}, {0, 0, 255}, {9, 8, 7}, {0, 255, 0}};
    ColorMapObject* cm = GifMakeMapObject(4, colors);
    EGifPutScreenDesc(g, w, h, 2, 0, cm);
    const int fw = tiny ? 1 : w, fh = tiny ? 1 : h;
    std::vector<GifByteType> line((size_t)fw);
    // The rows in the order the stream holds them: interlaced, every 8th from 0, every 8th from 4,
    // every 4th from 2, every 2nd from 1.
    std::vector<int> order;
    if (interlaced) {
        const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = start[pass]; y < fh; y += step[pass]) order.push_back(y);
    } else {
        for (int y = 0; y < fh; ++y) order.push_back(y);
    }
    for (int f = 0; f < frames; ++f) {
        EGifPutImageDesc(g, 0, 0, fw, fh, interlaced, nullptr);
        for (int y : order) {
            // Row y of frame f: colour (f + y) % 4, so rows differ and the interlace order shows.
            std::fill(line.begin(), line.end(), (GifByteType)((f + y) % 4));
            EGifPutLine(g, line.data(), fw);
        }
    }
    EGifCloseFile(g, &err);
    GifFreeMapObject(cm);
    return mem.bytes;
}

// Where frame `frame` (0-based) of a GIF starts: its image descriptor.
size_t GifFrameAt(const std::vector<uint8_t>& gif, int frame) {
    size_t at = 13 + ((gif[10] & 0x80) ? 3u << ((gif[10] & 7) + 1) : 0);
    for (int seen = 0; at < gif.size();) {
        if (gif[at] == 0x21) {
            at += 2;
        } else if (gif[at] == 0x2C) {
            if (seen++ == frame) return at;
            at += 10 + 1;
        } else {
            return 0;
        }
        while (gif[at] != 0) at += 1 + gif[at];
        ++at;
    }
    return 0;
}

TEST(Codecs, AGifCutInsideAFrameKeepsTheWholeFramesBeforeIt) {
    for (bool interlaced : {false, true}) {
        const std::vector<uint8_t> gif = MakeGifOf(16, 12, 5, false, interlaced);
        auto whole = ui::DecodeImage(gif);
        ASSERT_TRUE(whole);
        ASSERT_EQ(whole->FrameCount(), 5);
        // Row y of frame f has colour (f + y) % 4, whichever order the rows came in.
        EXPECT_EQ(whole->frames[1].bitmap.GetPixel(0, 3), ui::MakeArgb(255, 255, 0, 0)) << interlaced;
        EXPECT_EQ(whole->frames[1].bitmap.GetPixel(5, 1), ui::MakeArgb(255, 9, 8, 7)) << interlaced;
        EXPECT_EQ(whole->frames[2].bitmap.GetPixel(15, 11), ui::MakeArgb(255, 0, 0, 255)) << interlaced;
        // Cut in the middle of frame 3's data: frames 0..2 stay as they were.
        const size_t third = GifFrameAt(gif, 3), fourth = GifFrameAt(gif, 4);
        ASSERT_GT(third, 0u);
        ASSERT_GT(fourth, third + 14);
        std::vector<uint8_t> cut(gif.begin(), gif.begin() + (long)(third + fourth) / 2);
        auto kept = ui::DecodeImage(cut);
        ASSERT_TRUE(kept) << interlaced;
        ASSERT_EQ(kept->FrameCount(), 3) << interlaced;
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(kept->frames[i].bitmap == whole->frames[i].bitmap) << i;
        // Cut inside frame 0: nothing to keep.
        const size_t first = GifFrameAt(gif, 0);
        std::vector<uint8_t> none(gif.begin(), gif.begin() + (long)first + 14);
        EXPECT_FALSE(ui::DecodeImage(none)) << interlaced;
    }
}

// A GIF of a W x H screen (colours black, white, red, green) whose 1 x 1 frames each show one
// colour index at their place, each disposed as given (2: to the background).
struct OnePixelFrame {
    int left, top, colour, disposal;
};
std::vector<uint8_t> OnePixelFramesGif(int w, int h, std::initializer_list<OnePixelFrame> frames) {
    std::vector<uint8_t> b = {'G',        'I',
                              'F',        '8',
                              '9',        'a',
                              (uint8_t)w, (uint8_t)(w >> 8),
                              (uint8_t)h, (uint8_t)(h >> 8),
                              0x81,       0,
                              0,          0,
                              0,          0,
                              255,        255,
                              255,        255,
                              0,          0,
                              0,          255,
                              0};
    for (const OnePixelFrame& f : frames) {
        const uint8_t gce[] = {0x21, 0xF9, 4, (uint8_t)(f.disposal << 2), 0, 0, 0, 0};
        const uint8_t desc[] = {
            0x2C, (uint8_t)f.left, (uint8_t)(f.left >> 8), (uint8_t)f.top, (uint8_t)(f.top >> 8), 1, 0, 1, 0, 0};
        // LZW of 2-bit codes: the colour index, then the end of information (5).
        const uint8_t lzw[] = {2, 1, (uint8_t)(f.colour | 5 << 3), 0};
        b.insert(b.end(), std::begin(gce), std::end(gce));
        b.insert(b.end(), std::begin(desc), std::end(desc));
        b.insert(b.end(), std::begin(lzw), std::end(lzw));
    }
    b.push_back(0x3B);
    return b;
}

TEST(Codecs, AGifFrameBesideOrBelowTheCanvasDrawsAndClearsNothing) {
    const ui::ARGB red = ui::MakeArgb(255, 255, 0, 0), green = ui::MakeArgb(255, 0, 255, 0);
    const struct {
        const char* name;
        int left, top;
        bool onCanvas;
    } cases[] = {
        {"left at the width", 5, 0, false}, {"left past the width", 6, 1, false}, {"left far past", 196, 0, false},
        {"top at the height", 0, 2, false}, {"top far below", 3, 300, false},     {"last column", 4, 1, true},
    };
    for (const auto& c : cases) {
        // The frame disposed to the background, then a frame on the first pixel.
        auto img = ui::DecodeImage(OnePixelFramesGif(5, 2, {{c.left, c.top, 2, 2}, {0, 0, 3, 0}}));
        ASSERT_TRUE(img) << c.name;
        ASSERT_EQ(img->FrameCount(), 2) << c.name;
        for (int f = 0; f < 2; ++f) {
            const ui::Bitmap& b = img->frames[f].bitmap;
            ASSERT_EQ(b.Width(), 5) << c.name;
            ASSERT_EQ(b.Height(), 2) << c.name;
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 5; ++x) {
                    ui::ARGB want = 0;
                    if (f == 0 && c.onCanvas && x == c.left && y == c.top) want = red;
                    if (f == 1 && x == 0 && y == 0) want = green;  // the red one was cleared
                    EXPECT_EQ(b.GetPixel(x, y), want) << c.name << ", frame " << f << " at " << x << "," << y;
                }
        }
    }
    // The smallest such file as it was found: a 93 x 1 screen and one frame at left 196.
    auto found = base::ReadFileBytes(testing_support::SourceDir() +
                                     "/tests/fuzz/regress/fuzz_image/gif-frame-right-of-the-canvas");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 47u);
    auto img = ui::DecodeImage(*found);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->FrameCount(), 1);
    EXPECT_TRUE(img->frames[0].bitmap == ui::Bitmap(93, 1));
}

TEST(Codecs, AnimatedGifFramesAreCompositedWithTheirDelays) {
    auto img = ui::DecodeImage(MakeGif());
    ASSERT_TRUE(img);
    ASSERT_EQ(img->FrameCount(), 3);
    EXPECT_EQ(img->frames[0].delayCs, 10);
    EXPECT_EQ(img->frames[1].delayCs, 25);
    EXPECT_EQ(img->frames[2].delayCs, 7);
    const ui::ARGB red = ui::MakeArgb(255, 255, 0, 0), blue = ui::MakeArgb(255, 0, 0, 255),
                   green = ui::MakeArgb(255, 0, 255, 0);
    EXPECT_EQ(img->frames[0].bitmap.GetPixel(1, 0), red);
    EXPECT_EQ(img->frames[1].bitmap.GetPixel(1, 0), blue);
    EXPECT_EQ(img->frames[1].bitmap.GetPixel(0, 0), red);  // transparent index shows what lay below
    // Frame 2 was disposed to background: frame 3 shows only its own pixel on transparency.
    EXPECT_EQ(img->frames[2].bitmap.GetPixel(0, 0), 0u);
    EXPECT_EQ(img->frames[2].bitmap.GetPixel(3, 1), green);
}

TEST(Codecs, BrokenAndOversizedImagesAreRefused) {
    std::vector<uint8_t> png = ui::EncodePng(ui::Bitmap(3, 3, 0xFF00FF00));
    std::vector<uint8_t> cut(png.begin(), png.begin() + (long)png.size() / 2);
    EXPECT_FALSE(ui::DecodeImage(cut));
    // A changed byte of the compressed rows (the chunk's CRC no longer matches).
    const std::string tag = "IDAT";
    auto idat = std::search(png.begin(), png.end(), tag.begin(), tag.end());
    ASSERT_LT(idat + 8, png.end());
    std::vector<uint8_t> damaged = png;
    damaged[(size_t)(idat - png.begin()) + 7] ^= 0x10;
    EXPECT_FALSE(ui::DecodeImage(damaged));
    EXPECT_FALSE(ui::DecodeImage({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_FALSE(ui::DecodeImage({}));
    std::vector<uint8_t> gif = MakeGif();
    gif[6] = 0xFF, gif[7] = 0xFF, gif[8] = 0xFF, gif[9] = 0xFF;  // 65535 x 65535 screen
    EXPECT_FALSE(ui::DecodeImage(gif));
    std::vector<uint8_t> bmp = Bmp24(2, 2, {0, 0, 0, 0});
    uint32_t huge = 100000;
    std::memcpy(&bmp[18], &huge, 4);
    std::memcpy(&bmp[22], &huge, 4);
    EXPECT_FALSE(ui::DecodeImage(bmp));
    EXPECT_TRUE(ui::LoadBitmapFile("/nonexistent/x.png").IsEmpty());
}

// A picture file is read up to the pictures' own bound, which lies above the bound of the
// program's other files: a BMP of 17 MB opens; a file one byte above the bound is refused.
TEST(Codecs, APictureFileIsReadUpToThePicturesOwnBound) {
    const int w = 2400, h = 2400;  // 24 bits a pixel: 17,280,054 bytes
    std::vector<COLORREF> px((size_t)w * h, RGB(10, 20, 30));
    px[0] = RGB(200, 100, 50);
    const std::vector<uint8_t> bmp = Bmp24(w, h, px);
    ASSERT_GT(bmp.size(), base::kMaxProgramFileBytes);
    testing_support::TempDir dir;
    ASSERT_TRUE(base::AtomicWriteFile(dir.File("big.bmp"), bmp.data(), bmp.size()));
    const std::optional<ui::Image> img = ui::LoadImageFile(dir.File("big.bmp"));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->frames[0].bitmap.Width(), w);
    EXPECT_EQ(img->frames[0].bitmap.GetPixel(0, 0), ui::MakeArgb(255, 200, 100, 50));
    // Sparse: nothing of it is read.
    const std::string over = dir.File("over.bmp");
    ASSERT_TRUE(base::AtomicWriteFile(over, bmp.data(), 54));
    ASSERT_EQ(::truncate(over.c_str(), (off_t)ui::kMaxImageBytes + 1), 0);
    EXPECT_FALSE(ui::LoadImageFile(over));
}

// A load bounded by a picture's size takes a picture at the bound and refuses one a pixel larger
// on either side, and a file longer than such a picture can be; the bound is the call's alone: the
// next plain load on the same thread takes the larger picture.
TEST(Codecs, ABoundedLoadRefusesALargerPictureAndBindsOnlyItself) {
    testing_support::TempDir dir;
    const std::string file = dir.File("a.png");
    ASSERT_TRUE(ui::SavePng(ui::Bitmap(20, 10, 0xFF112233), file));
    EXPECT_EQ(ui::LoadBitmapFile(file, 20, 10).Width(), 20);
    EXPECT_EQ(ui::LoadBitmapFile(file, 20, 10).GetPixel(19, 9), 0xFF112233u);
    struct Case {
        int w, h;
    } refused[] = {{19, 10}, {20, 9}, {0, 10}, {20, 0}, {-1, -1}};
    for (const Case& c : refused) {
        EXPECT_TRUE(ui::LoadBitmapFile(file, c.w, c.h).IsEmpty()) << c.w << " x " << c.h;
        EXPECT_EQ(ui::LoadBitmapFile(file).Width(), 20) << "after " << c.w << " x " << c.h;
    }
    // The file's length: up to 4 bytes a pixel and 4096 of headers, read no further.
    std::vector<uint8_t> png = ui::EncodePng(ui::Bitmap(20, 10, 0xFF112233));
    const std::string padded = dir.File("padded.png");
    png.resize(4 * 20 * 10 + 4096);
    ASSERT_TRUE(base::AtomicWriteFile(padded, png.data(), png.size()));
    EXPECT_EQ(ui::LoadBitmapFile(padded, 20, 10).Width(), 20);
    png.push_back(0);
    ASSERT_TRUE(base::AtomicWriteFile(padded, png.data(), png.size()));
    EXPECT_TRUE(ui::LoadBitmapFile(padded, 20, 10).IsEmpty());
    EXPECT_EQ(ui::LoadBitmapFile(padded, 21, 10).Width(), 20);
    EXPECT_EQ(ui::LoadBitmapFile(padded).Width(), 20);
}

// The largest single allocation while a decoder runs, through the sanitizers' allocation hooks
// (the dev and tsan builds); -1 in a build without them.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));
std::atomic<size_t> gBiggest{0};
void OnMalloc(const volatile void*, size_t n) {
    size_t b = gBiggest.load();
    while (n > b && !gBiggest.compare_exchange_weak(b, n)) {
    }
}
void OnFree(const volatile void*) {}

template <class F>
int64_t BiggestAllocationWhile(F&& f) {
    static bool hooked =
        __sanitizer_install_malloc_and_free_hooks && __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    gBiggest = 0;
    f();
    return hooked ? (int64_t)gBiggest.load() : -1;
}
int64_t BiggestAllocationWhileDecoding(const std::vector<uint8_t>& bytes, bool* decoded) {
    return BiggestAllocationWhile([&] { *decoded = ui::DecodeImage(bytes).has_value(); });
}

TEST(Codecs, HeadersThatWouldMakeTheDecoderAllocateHugeBuffersAreRefused) {
    auto le32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    // A 26-byte bitmap whose info-header size claims 4 GiB.
    std::vector<uint8_t> bmp26 = {'B', 'M', 26, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0};
    bmp26.resize(26, 1);
    le32(bmp26, 14, 0xFFFFFF00u);
    std::vector<uint8_t> bmpBigHeader = Bmp24(2, 2, {0, 0, 0, 0});
    le32(bmpBigHeader, 14, 0x10000000u);  // 256 MiB header in a 70-byte file
    std::vector<uint8_t> bmpTall = Bmp24(2, 2, {0, 0, 0, 0});
    le32(bmpTall, 22, (uint32_t)INT32_MIN);  // top-down with a height that has no positive value
    std::vector<uint8_t> png = ui::EncodePng(ui::Bitmap(3, 3, 0xFF00FF00));
    std::vector<uint8_t> pngWide = png;
    pngWide[16] = 0x00, pngWide[17] = 0x01, pngWide[18] = 0x00, pngWide[19] = 0x00;  // 65536 wide
    std::vector<uint8_t> pngHuge = png;                                              // 16000 x 4000: 64 M pixels
    pngHuge[16] = 0, pngHuge[17] = 0, pngHuge[18] = 0x3E, pngHuge[19] = 0x80;
    pngHuge[20] = 0, pngHuge[21] = 0, pngHuge[22] = 0x0F, pngHuge[23] = 0xA0;
    std::vector<uint8_t> gifFrame = MakeGif();
    // The first frame's descriptor (after the header, the colour table and the control extension):
    // 65535 x 65535 inside a 4 x 2 screen.
    size_t desc = 13 + 12 + 8;
    ASSERT_EQ(gifFrame[desc], 0x2C);
    gifFrame[desc + 5] = gifFrame[desc + 6] = gifFrame[desc + 7] = gifFrame[desc + 8] = 0xFF;
    // An icon whose image lies 2 GiB into a 70-byte file.
    std::vector<uint8_t> ico = {0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 32, 0, 64, 0, 0, 0, 22, 0, 0, 0};
    ico.resize(22 + 48, 0);
    le32(ico, 18, 0x7FFFFFF0u);
    // An icon header cut short: the entry count is not there.
    std::vector<uint8_t> ico4 = {0, 0, 1, 0}, ico5 = {0, 0, 1, 0, 1};
    // A 54-byte bitmap whose pixel data would start 3.5 GiB in.
    std::vector<uint8_t> bmpOffset = Bmp24(0, 1, {});
    ASSERT_EQ(bmpOffset.size(), 54u);
    le32(bmpOffset, 18, 1);
    le32(bmpOffset, 10, 0xE0000000u);
    // A bitmap whose colour count asks for a 4 GiB colour table.
    std::vector<uint8_t> bmpColours = Bmp24(2, 2, {0, 0, 0, 0});
    le32(bmpColours, 46, 0xFF000000u);
    // A 56-byte bitmap claiming 14338 x 1530 pixels of 24 bits and holding none of them.
    std::vector<uint8_t> bmpNoRows = Bmp24(0, 1, {});
    bmpNoRows.resize(56, 0);
    le32(bmpNoRows, 2, 56);
    le32(bmpNoRows, 18, 14338);
    le32(bmpNoRows, 22, 1530);
    // A 32-bit icon image claiming 3000 x 3000 (6000 with its mask) in 48 bytes of entry.
    std::vector<uint8_t> icoNoRows = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0, 48, 0, 0, 0, 22, 0, 0, 0};
    icoNoRows.resize(22 + 48, 0);
    icoNoRows[22] = 40;
    le32(icoNoRows, 22 + 4, 3000);
    le32(icoNoRows, 22 + 8, 6000);
    icoNoRows[22 + 12] = 1;
    icoNoRows[22 + 14] = 32;
    // A 66-byte GIF whose screen is 1793 x 16129 with two 1 x 1 frames, and one of 40 such frames
    // on a 1024 x 1024 screen: a canvas each, far more than the frames hold.
    std::vector<uint8_t> gifTall = MakeGifOf(1793, 16129, 2, true);
    std::vector<uint8_t> gifMany = MakeGifOf(1024, 1024, 40, true);
    // An RLE bitmap of 16 x 2 in 8 bytes of runs: fewer bytes than its rows, as RLE may be.
    std::vector<uint8_t> bmpRle(54 + 8 + 8, 0);
    bmpRle[0] = 'B', bmpRle[1] = 'M';
    le32(bmpRle, 2, (uint32_t)bmpRle.size());
    le32(bmpRle, 10, 54 + 8);
    le32(bmpRle, 14, 40);
    le32(bmpRle, 18, 16);
    le32(bmpRle, 22, 2);
    bmpRle[26] = 1, bmpRle[28] = 8, bmpRle[30] = 1;  // 8 bits, BI_RLE8
    le32(bmpRle, 46, 2);
    const uint8_t runs[] = {0, 0, 255, 0, 255, 0, 0, 0, 16, 1, 0, 0, 16, 0, 0, 1};  // palette, then runs
    std::memcpy(&bmpRle[54], runs, sizeof runs);
    // A JPEG frame header of 65535 x 65535.
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 0x11, 0, 0xFF, 0xD9};
    struct Case {
        const char* what;
        const std::vector<uint8_t>* bytes;
        bool decodes;
    } cases[] = {
        {"bmp 26 bytes", &bmp26, false},
        {"bmp header size", &bmpBigHeader, false},
        {"bmp INT_MIN height", &bmpTall, false},
        {"png 65536 wide", &pngWide, false},
        {"png 16000 x 4000", &pngHuge, false},
        {"gif frame", &gifFrame, false},
        {"ico offset", &ico, false},
        {"ico 4 bytes", &ico4, false},
        {"ico 5 bytes", &ico5, false},
        {"bmp pixel offset", &bmpOffset, false},
        {"bmp colour count", &bmpColours, false},
        {"jpeg size", &jpeg, false},
        {"bmp 56 bytes without rows", &bmpNoRows, false},
        {"ico without rows", &icoNoRows, false},
        {"gif 66 bytes, tall screen", &gifTall, false},
        {"gif 40 canvases of 1 M pixels", &gifMany, false},
        {"bmp rle", &bmpRle, true},
        {"good png", &png, true},
    };
    for (const Case& c : cases) {
        bool decoded = false;
        int64_t biggest = BiggestAllocationWhileDecoding(*c.bytes, &decoded);
        EXPECT_EQ(decoded, c.decodes) << c.what;
        if (biggest >= 0) {
            EXPECT_LT(biggest, 16 << 20) << c.what;
        }
    }
    // An icon file of three sizes of 64 M pixels each (their PNG headers only): more than two
    // images' worth together, refused before any is decoded.
    std::vector<uint8_t> icoFile = {0, 0, 1, 0, 3, 0};
    const uint32_t sides[3][2] = {{8192, 8192}, {8192, 8191}, {8191, 8192}};
    for (int i = 0; i < 3; ++i) {
        icoFile.insert(icoFile.end(), {0, 0, 0, 0, 1, 0, 32, 0, 33, 0, 0, 0});
        for (int k = 0; k < 4; ++k) icoFile.push_back((uint8_t)((6 + 16 * 3 + 33 * i) >> (8 * k)));
    }
    for (const auto& side : sides) {
        std::vector<uint8_t> head(png.begin(), png.begin() + 33);
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 4; ++j) head[16 + 4 * k + j] = (uint8_t)(side[k] >> (24 - 8 * j));
        icoFile.insert(icoFile.end(), head.begin(), head.end());
    }
    std::vector<ui::Bitmap> images;
    int64_t biggest = BiggestAllocationWhile([&] { images = ui::DecodeIconFile(icoFile); });
    EXPECT_TRUE(images.empty());
    if (biggest >= 0) {
        EXPECT_LT(biggest, 16 << 20);
    }
    // Input beyond the limit is refused before any decoder sees it.
    std::vector<uint8_t> big = png;
    big.resize((size_t)ui::kMaxImageBytes + 1);
    EXPECT_FALSE(ui::DecodeImage(big));
}

}  // namespace
