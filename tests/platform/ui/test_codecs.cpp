// Codec round trips and rejection of broken images.
#include <gif_lib.h>

#include <cstring>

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

}  // namespace
