// Canvas pixels, text with the DrawText flags on an image surface, fonts, and window painting.
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "platform/ui/canvas.h"
#include "ui_test_util.h"

using namespace uitest;

namespace {

class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override { UseTestFonts(); }
};

// The bounding box of pixels that differ from the background colour.
RECT InkBox(const ui::Bitmap& b, ui::ARGB bg) {
    RECT r{b.Width(), b.Height(), -1, -1};
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (b.GetPixel(x, y) != bg) {
                r.left = std::min<LONG>(r.left, x);
                r.top = std::min<LONG>(r.top, y);
                r.right = std::max<LONG>(r.right, x + 1);
                r.bottom = std::max<LONG>(r.bottom, y + 1);
            }
    return r;
}

TEST_F(CanvasTest, FillsLinesClipAndBlend) {
    ui::MemCanvas c(20, 20);
    c.FillSolidRect({0, 0, 20, 20}, RGB(255, 255, 255));
    c.Line(2, 5, 10, 5, RGB(255, 0, 0));  // the end point is left out
    EXPECT_EQ(c.GetPixel(2, 5), RGB(255, 0, 0));
    EXPECT_EQ(c.GetPixel(9, 5), RGB(255, 0, 0));
    EXPECT_EQ(c.GetPixel(10, 5), RGB(255, 255, 255));
    EXPECT_EQ(c.GetPixel(5, 4), RGB(255, 255, 255));
    c.Line(3, 3, 6, 6, RGB(0, 0, 255));
    EXPECT_EQ(c.GetPixel(4, 4), RGB(0, 0, 255));
    EXPECT_EQ(c.GetPixel(6, 6), RGB(255, 255, 255));
    c.FrameRect({10, 10, 15, 15}, RGB(0, 128, 0));
    EXPECT_EQ(c.GetPixel(10, 12), RGB(0, 128, 0));
    EXPECT_EQ(c.GetPixel(12, 12), RGB(255, 255, 255));
    c.FillRectArgb({0, 15, 5, 20}, ui::MakeArgb(128, 0, 0, 0));  // half black over white
    COLORREF g = c.GetPixel(1, 16);
    EXPECT_NEAR(GetRValue(g), 127, 1);
    c.SaveDC();
    ui::Region clip(RECT{0, 0, 4, 4});
    c.SelectClipRgn(clip);
    c.FillSolidRect({0, 0, 20, 20}, RGB(1, 2, 3));
    c.RestoreDC();
    EXPECT_EQ(c.GetPixel(3, 3), RGB(1, 2, 3));
    EXPECT_EQ(c.GetPixel(4, 4), RGB(0, 0, 255));
}

// Rectangles that do not overlap, filled together, blend each pixel once, as when filled one by
// one: a ring's four sides over a picture, under a clip of two parts, an empty one among them.
TEST_F(CanvasTest, RectsFilledTogetherBlendAsFilledOneByOne) {
    const RECT sides[5] = {{3, 3, 30, 5}, {3, 18, 30, 20}, {3, 5, 5, 18}, {28, 5, 30, 18}, {10, 10, 10, 14}};
    const ui::ARGB colour = ui::MakeArgb(150, 40, 200, 90);
    ui::Bitmap picture(40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) picture.SetPixel(x, y, ui::MakeArgb(255, x * 6, y * 8, (x + y) * 3));
    auto draw = [&](bool together) {
        ui::MemCanvas c(40, 30);
        c.DrawBitmap(picture, 0, 0);
        c.SelectClipRgn(ui::Region::FromRects({{0, 0, 20, 30}, {25, 0, 40, 19}}));
        if (together) {
            c.FillRectsArgb(sides, 5, colour);
        } else {
            for (const RECT& r : sides) c.FillRectArgb(r, colour);
        }
        return c.ToBitmap();
    };
    const ui::Bitmap one = draw(false), all = draw(true);
    int differ = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) differ += one.GetPixel(x, y) != all.GetPixel(x, y);
    EXPECT_EQ(differ, 0);
    EXPECT_NE(one.GetPixel(10, 4), picture.GetPixel(10, 4));  // the fill is there
    EXPECT_EQ(one.GetPixel(22, 4), picture.GetPixel(22, 4));  // but not outside the clip
}

// A rectangle is visible where some pixel of it lies in the clip: not in the gap between two
// parts inside their box, not when it only meets a part's right or bottom edge.
TEST_F(CanvasTest, RectVisibleFollowsTheClipsPartsNotTheirBox) {
    ui::MemCanvas c(60, 40);
    EXPECT_TRUE(c.RectVisible({50, 30, 70, 50}));
    EXPECT_FALSE(c.RectVisible({60, 0, 70, 10}));
    c.SaveDC();
    c.SelectClipRgn(ui::Region::FromRects({{2, 2, 10, 10}, {40, 20, 50, 30}}));
    struct Case {
        RECT r;
        bool visible;
    } cases[] = {
        {{4, 4, 6, 6}, true},                              // inside a part
        {{8, 8, 20, 20}, true},                            // over a part's corner
        {{12, 12, 38, 18}, false},                         // between the parts, inside their box
        {{10, 2, 40, 10}, false},                          // meets the first part's right edge only
        {{40, 30, 50, 35}, false},                         // meets the second part's bottom edge only
        {{0, 0, 60, 40}, true},    {{5, 5, 5, 9}, false},  // empty
    };
    for (const Case& k : cases)
        EXPECT_EQ(c.RectVisible(k.r), k.visible) << k.r.left << "," << k.r.top << "," << k.r.right << "," << k.r.bottom;
    c.RestoreDC();
    EXPECT_TRUE(c.RectVisible({12, 12, 38, 18}));
}

TEST_F(CanvasTest, BitmapsKeepStraightAlphaAndStretchNearestOrSmooth) {
    ui::Bitmap b(2, 1);
    b.SetPixel(0, 0, ui::MakeArgb(255, 255, 0, 0));
    b.SetPixel(1, 0, ui::MakeArgb(64, 0, 0, 255));
    EXPECT_EQ(b.GetPixel(1, 0), ui::MakeArgb(64, 0, 0, 255));  // never premultiplied in memory
    ui::MemCanvas c(8, 4);
    c.DrawBitmap(b, {0, 0, 8, 4}, {0, 0, 2, 1}, ui::Interp::Nearest);
    ui::Bitmap out = c.ToBitmap();
    EXPECT_EQ(out.GetPixel(3, 2), ui::MakeArgb(255, 255, 0, 0));
    ui::ARGB right = out.GetPixel(6, 1);
    EXPECT_EQ(ui::ArgbA(right), 64);
    EXPECT_NEAR(ui::ArgbB(right), 255, 2);  // straight again after read-back
    ui::MemCanvas s(8, 4);
    s.DrawBitmap(b, {0, 0, 8, 4}, {0, 0, 2, 1}, ui::Interp::Smooth);
    ui::ARGB mid = s.ToBitmap().GetPixel(4, 1);
    EXPECT_GT(ui::ArgbA(mid), 64);
    EXPECT_LT(ui::ArgbA(mid), 255);
    // A part of the bitmap, cut.
    ui::Bitmap cut = b.Cut({1, 0, 5, 5});
    EXPECT_EQ(cut.Width(), 1);
    EXPECT_EQ(cut.GetPixel(0, 0), b.GetPixel(1, 0));
}

// An 8-bit RGB PNG of w x h pixels of one colour; with key, a tRNS chunk makes that colour transparent.
std::vector<uint8_t> RgbPng(int w, int h, COLORREF c, bool key) {
    std::vector<uint8_t> out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    png_set_write_fn(
        p, &out,
        [](png_structp s, png_bytep d, png_size_t n) {
            auto* o = (std::vector<uint8_t>*)png_get_io_ptr(s);
            o->insert(o->end(), d, d + n);
        },
        nullptr);
    png_set_IHDR(p, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color_16 trans{0, (png_uint_16)GetRValue(c), (png_uint_16)GetGValue(c), (png_uint_16)GetBValue(c), 0};
    if (key) png_set_tRNS(p, info, nullptr, 0, &trans);
    png_write_info(p, info);
    std::vector<uint8_t> row((size_t)w * 3);
    for (int x = 0; x < w; ++x) row[x * 3] = GetRValue(c), row[x * 3 + 1] = GetGValue(c), row[x * 3 + 2] = GetBValue(c);
    for (int y = 0; y < h; ++y) png_write_row(p, row.data());
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return out;
}

// Pictures whose makers know them opaque (a decoded PNG without alpha, a read-back, a fill) draw as
// opaque without a look at their pixels; a change after that is seen: the changed pixel blends.
TEST(OpaqueBitmaps, WhatMadeThemKnowsAndAChangeForgets) {
    ui::Bitmap rgb(6, 4, 0xFF102030);
    ui::MemCanvas readBack(6, 4);
    readBack.FillSolidRect({0, 0, 6, 4}, RGB(0x10, 0x20, 0x30));
    std::optional<ui::Image> decoded = ui::DecodeImage(RgbPng(6, 4, RGB(0x10, 0x20, 0x30), false));
    std::optional<ui::Image> rgba = ui::DecodeImage(ui::EncodePng(rgb));  // looked at when drawn
    ASSERT_TRUE(decoded && rgba);
    struct Case {
        const char* name;
        ui::Bitmap bitmap;
    } cases[] = {{"fill", rgb},
                 {"read back", readBack.ToBitmap()},
                 {"decoded", decoded->frames[0].bitmap},
                 {"decoded with alpha", rgba->frames[0].bitmap},
                 {"cut", readBack.ToBitmap().Cut({1, 1, 6, 4})},
                 {"view", rgb.View({0, 0, 2, 2})}};
    for (int setPixel = 0; setPixel < 2; ++setPixel)
        for (Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + (setPixel ? ", SetPixel" : ", MutablePixels"));
            ui::Bitmap b = k.bitmap;
            EXPECT_TRUE(b.DrawsOpaque());
            if (setPixel)
                b.SetPixel(0, 0, ui::MakeArgb(0, 0, 0, 0));
            else
                b.MutablePixels()[0] = ui::MakeArgb(0, 0, 0, 0);
            EXPECT_FALSE(b.DrawsOpaque());
            ui::MemCanvas c(b.Width(), b.Height());
            c.FillSolidRect({0, 0, b.Width(), b.Height()}, RGB(200, 0, 0));
            c.DrawBitmap(b, 0, 0);
            EXPECT_EQ(c.GetPixel(0, 0), RGB(200, 0, 0));         // the transparent pixel shows what is under it
            EXPECT_EQ(c.GetPixel(1, 1), RGB(0x10, 0x20, 0x30));  // the others replace it
        }
    // Transparency the maker saw: one pixel of alpha, an RGB picture's transparent colour, a fill.
    ui::Bitmap holed = rgb;
    holed.SetPixel(5, 3, ui::MakeArgb(254, 1, 2, 3));
    std::optional<ui::Image> alpha = ui::DecodeImage(ui::EncodePng(holed));
    std::optional<ui::Image> keyed = ui::DecodeImage(RgbPng(4, 4, RGB(0x10, 0x20, 0x30), true));
    ASSERT_TRUE(alpha && keyed);
    EXPECT_FALSE(alpha->frames[0].bitmap.DrawsOpaque());
    EXPECT_FALSE(keyed->frames[0].bitmap.DrawsOpaque());
    EXPECT_FALSE(ui::Bitmap(3, 3, ui::MakeArgb(254, 9, 9, 9)).DrawsOpaque());
    ui::MemCanvas clear(2, 2);
    EXPECT_FALSE(clear.ToBitmap().DrawsOpaque());
}

// Premultiplying rounds v * a / 255 to nearest, the way back rounds v * 255 / a (halves up, at
// most 255): every alpha and channel value, against the arithmetic in doubles.
TEST(Premultiply, EveryAlphaAndValueRoundsToNearest) {
    int wrong = 0;
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned v = 0; v < 256; ++v) {
            const ui::ARGB p = ui::MakeArgb((BYTE)a, (BYTE)v, (BYTE)(255 - v), (BYTE)(v / 2));
            auto pm = [a](unsigned c) { return (unsigned)std::lround(c * a / 255.0); };
            const ui::ARGB want = a ? ui::MakeArgb((BYTE)a, (BYTE)pm(v), (BYTE)pm(255 - v), (BYTE)pm(v / 2)) : 0;
            wrong += ui::Premultiply(p) != want;
            auto un = [a](unsigned c) { return (unsigned)std::min(255L, std::lround(c * 255.0 / a)); };
            const ui::ARGB back = a ? ui::MakeArgb((BYTE)a, (BYTE)un(v), (BYTE)un(255 - v), (BYTE)un(v / 2)) : 0;
            wrong += ui::Unpremultiply(p) != back;
        }
    EXPECT_EQ(wrong, 0);
}

// An opaque bitmap replaces what lies under it; drawn at full opacity it takes a copy path, which
// must give the pixels of the blend: the same image with one far pixel not quite opaque (so drawn
// blended) gives byte-equal pictures, scaled smooth or nearest, at full and at part opacity.
TEST_F(CanvasTest, OpaqueBitmapsDrawTheSamePixelsAsBlendedOnes) {
    ui::Bitmap opaque(40, 30), blended;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            opaque.SetPixel(x, y, ui::MakeArgb(255, (BYTE)(6 * x), (BYTE)(8 * y), (BYTE)((x * y) & 255)));
    blended = opaque;
    blended.SetPixel(39, 29, ui::MakeArgb(254, 1, 2, 3));
    EXPECT_TRUE(opaque.DrawsOpaque());
    EXPECT_FALSE(blended.DrawsOpaque());
    EXPECT_FALSE(ui::Bitmap(2, 2, ui::MakeArgb(0, 0, 0, 0)).DrawsOpaque());
    struct Case {
        RECT dst, src;
        ui::Interp interp;
        BYTE opacity;
    } cases[] = {
        {{3, 4, 23, 19}, {0, 0, 20, 15}, ui::Interp::Nearest, 255},  // unscaled
        {{0, 0, 50, 40}, {2, 2, 22, 17}, ui::Interp::Smooth, 255},   // enlarged
        {{5, 5, 15, 12}, {0, 0, 30, 21}, ui::Interp::Smooth, 255},   // reduced
        {{1, 2, 41, 32}, {0, 0, 20, 15}, ui::Interp::Nearest, 255},
        {{3, 4, 23, 19}, {0, 0, 20, 15}, ui::Interp::Nearest, 128},  // part opacity: blended both
    };
    for (const Case& c : cases) {
        auto draw = [&](const ui::Bitmap& b) {
            ui::MemCanvas m(60, 50);
            m.FillSolidRect(RECT{0, 0, 60, 50}, RGB(10, 200, 30));
            m.FillRectArgb(RECT{0, 0, 30, 50}, ui::MakeArgb(100, 200, 10, 10));
            m.DrawBitmap(b, c.dst, c.src, c.interp, c.opacity);
            return m.ToBitmap();
        };
        EXPECT_TRUE(draw(opaque) == draw(blended)) << c.dst.left << "," << c.dst.top << " " << (int)c.opacity;
    }
}

// A 6x4 bitmap whose every pixel tells its place: red = x, green = y, alpha as given.
ui::Bitmap Numbered(BYTE alpha) {
    ui::Bitmap b(6, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) b.SetPixel(x, y, ui::MakeArgb(alpha, (BYTE)(10 * x), (BYTE)(10 * y), 200));
    return b;
}

TEST_F(CanvasTest, CopiesAndLargeCutsSharePixelsUntilOneChanges) {
    ui::Bitmap a = Numbered(255);
    ui::Bitmap copy = a;
    EXPECT_TRUE(copy.SharesPixelsWith(a));
    copy.SetPixel(0, 0, 0);  // the changed one takes its own pixels
    EXPECT_FALSE(copy.SharesPixelsWith(a));
    EXPECT_EQ(a.GetPixel(0, 0), ui::MakeArgb(255, 0, 0, 200));

    ui::Bitmap big = a.Cut({1, 1, 5, 4});    // 12 of 24 pixels: shared
    ui::Bitmap small = a.Cut({1, 1, 3, 3});  // 4 of 24: copied
    ui::Bitmap view = a.View({1, 1, 3, 3});  // a view shares whatever its size
    EXPECT_TRUE(big.SharesPixelsWith(a));
    EXPECT_FALSE(small.SharesPixelsWith(a));
    EXPECT_TRUE(view.SharesPixelsWith(a));
    EXPECT_TRUE(view == small);
    EXPECT_EQ(big.GetPixel(3, 2), a.GetPixel(4, 3));
    EXPECT_EQ(small.GetPixel(1, 1), a.GetPixel(2, 2));
    EXPECT_TRUE(a.View({4, 2, 9, 9}) == a.Cut({4, 2, 6, 4}));  // clipped to the image
    EXPECT_TRUE(a.View({7, 0, 9, 2}).IsEmpty());
    // Rows without padding from a cut, and the same pixels row by row.
    const ui::ARGB* px = big.Pixels();
    for (int y = 0; y < big.Height(); ++y)
        for (int x = 0; x < big.Width(); ++x) {
            EXPECT_EQ(px[y * big.Width() + x], a.GetPixel(x + 1, y + 1));
            EXPECT_EQ(big.Row(y)[x], a.GetPixel(x + 1, y + 1));
        }
    ui::Bitmap cut = a.Cut({1, 1, 5, 4});
    a.SetPixel(2, 2, ui::MakeArgb(255, 1, 2, 3));  // neither side sees the other's change
    EXPECT_EQ(cut.GetPixel(1, 1), ui::MakeArgb(255, 20, 20, 200));
    cut.MutablePixels()[0] = 0;
    EXPECT_EQ(a.GetPixel(1, 1), ui::MakeArgb(255, 10, 10, 200));
    EXPECT_TRUE(Numbered(255).Cut({0, 1, 6, 3}) == Numbered(255).Cut({0, 1, 6, 3}));
    EXPECT_FALSE(Numbered(255).Cut({0, 1, 6, 3}) == Numbered(255).Cut({0, 0, 6, 2}));
}

TEST_F(CanvasTest, CutsDrawTheirOwnPartAndChangesShowAtTheNextDraw) {
    for (BYTE alpha : {(BYTE)255, (BYTE)128}) {  // drawn from the pixels, and from a premultiplied copy
        SCOPED_TRACE(alpha);
        ui::Bitmap cut;
        {
            ui::Bitmap whole = Numbered(alpha);
            cut = whole.Cut({2, 1, 6, 4});
        }  // the cut keeps the pixels it shares
        ui::MemCanvas c(4, 3);
        c.DrawBitmap(cut, 0, 0);
        ui::Bitmap out = c.ToBitmap();
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                ui::ARGB p = out.GetPixel(x, y);
                EXPECT_EQ(ui::ArgbA(p), alpha);
                EXPECT_NEAR(ui::ArgbR(p), 10 * (x + 2), 2);
                EXPECT_NEAR(ui::ArgbG(p), 10 * (y + 1), 2);
            }
        cut.SetPixel(1, 1, ui::MakeArgb(255, 0, 250, 0));
        ui::MemCanvas again(4, 3);
        again.DrawBitmap(cut, 0, 0);
        EXPECT_EQ(again.ToBitmap().GetPixel(1, 1), ui::MakeArgb(255, 0, 250, 0));
    }
}

TEST_F(CanvasTest, FontFacesResolveThroughFontconfigWithTheFixedFallback) {
    EXPECT_EQ(ui::ResolveFontFace("MS Shell Dlg"), "DejaVu Sans");
    EXPECT_EQ(ui::ResolveFontFace("No Such Face 123"), "DejaVu Sans");
    EXPECT_EQ(ui::ResolveFontFace("dejavu sans mono"), "DejaVu Sans Mono");
    ui::MemCanvas c(10, 10);
    ui::Font cell(22, FW_HEAVY, "MS Shell Dlg");
    ui::Font em(-22, FW_NORMAL, "MS Shell Dlg");
    c.SelectFont(&cell);
    EXPECT_NEAR(c.GetTextMetrics().tmHeight, 22, 1);  // positive: the cell height
    c.SelectFont(&em);
    EXPECT_GT(c.GetTextMetrics().tmHeight, 22);  // negative: the em height
    EXPECT_DOUBLE_EQ(em.EmPixels(), 22.0);
}

TEST_F(CanvasTest, DrawTextFlags) {
    ui::Font f(16, FW_NORMAL, "DejaVu Sans");
    const ui::ARGB bg = ui::MakeArgb(255, 255, 255, 255);
    auto draw = [&](const std::string& text, RECT r, UINT flags, int w = 200, int h = 60) {
        ui::MemCanvas c(w, h);
        c.FillSolidRect({0, 0, w, h}, RGB(255, 255, 255));
        c.SelectFont(&f);
        c.SetBkMode(TRANSPARENT);
        c.SetTextColor(RGB(0, 0, 0));
        c.DrawText(text, &r, flags);
        return InkBox(c.ToBitmap(), bg);
    };
    RECT box{20, 10, 180, 50};
    RECT left = draw("Hello", box, DT_SINGLELINE | DT_VCENTER);
    RECT centre = draw("Hello", box, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    RECT right = draw("Hello", box, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
    EXPECT_LE(left.left, 22);
    EXPECT_GE(right.right, 176);
    EXPECT_LE(right.right, 180);
    EXPECT_NEAR((centre.left + centre.right) / 2.0, 100, 2);
    EXPECT_NEAR((left.top + left.bottom) / 2.0, 30, 3);  // vertically centred
    RECT top = draw("Hello", box, DT_SINGLELINE);
    EXPECT_LT(top.top, left.top);
    // Clipping, and DT_NOCLIP letting text out of its rectangle.
    RECT tiny{20, 10, 40, 50};
    RECT clipped = draw("Hello world", tiny, DT_SINGLELINE);
    EXPECT_LE(clipped.right, 40);
    RECT noclip = draw("Hello world", tiny, DT_SINGLELINE | DT_NOCLIP);
    EXPECT_GT(noclip.right, 40);
    // End ellipsis keeps the text inside and shorter than the whole line.
    RECT narrow{20, 10, 90, 50};
    RECT ell = draw("Hello wonderful world", narrow, DT_SINGLELINE | DT_END_ELLIPSIS);
    EXPECT_LE(ell.right, 90);
    EXPECT_GT(ell.right, 60);
    // Word break makes lines; DT_SINGLELINE wins over it.
    ui::MemCanvas m(10, 10);
    m.SelectFont(&f);
    RECT calc1{0, 0, 80, 0};
    int h1 = m.DrawText("one two three four", &calc1, DT_WORDBREAK | DT_CALCRECT);
    RECT calc2{0, 0, 80, 0};
    int h2 = m.DrawText("one two three four", &calc2, DT_WORDBREAK | DT_SINGLELINE | DT_CALCRECT);
    EXPECT_GE(h1, 2 * h2);
    EXPECT_LE(calc1.right, 80);
    // '&' marks a mnemonic unless DT_NOPREFIX.
    RECT p1{0, 0, 0, 0}, p2{0, 0, 0, 0}, p3{0, 0, 0, 0};
    m.DrawText("&File", &p1, DT_SINGLELINE | DT_CALCRECT);
    m.DrawText("File", &p2, DT_SINGLELINE | DT_CALCRECT);
    m.DrawText("&File", &p3, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
    EXPECT_EQ(p1.right, p2.right);
    EXPECT_GT(p3.right, p2.right);
}

TEST_F(CanvasTest, TextPixelsAreStableWithTheFixedFonts) {
    // Same drawing twice gives the same pixels (no hinting or machine-dependent options).
    ui::Font f(-14, FW_BOLD, "MS Shell Dlg");
    auto once = [&] {
        ui::MemCanvas c(120, 30);
        c.FillSolidRect({0, 0, 120, 30}, RGB(20, 30, 40));
        c.SelectFont(&f);
        c.SetBkMode(TRANSPARENT);
        c.SetTextColor(RGB(250, 200, 0));
        c.DrawText("Quill 123", RECT{0, 0, 120, 30}, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
        return c.ToBitmap();
    };
    EXPECT_TRUE(once() == once());
}

class PaintTest : public HeadlessTest {};

// The text record of a window's paint: what a memory canvas draws goes with its pixels when they are
// copied onto the window (moved and stretched alike, only the part copied) and an ellipsis marks a
// text as cut; a memory canvas's texts that never reach a window, what lies outside the clip and
// what was drawn before the record opened are not seen.
TEST_F(PaintTest, TheTextRecordFollowsCopiedPixelsAndMarksCutTexts) {
    ui::Font f(16, FW_NORMAL, "DejaVu Sans");
    LogWnd top;
    MakeTop(top, {0, 0, 300, 200});
    ui::MemCanvas early(100, 40);
    early.SelectFont(&f);
    early.TextOut(0, 0, "before");
    ui::BeginTextRecord();
    ui::MemCanvas back(200, 40);
    back.SelectFont(&f);
    back.TextOut(10, 10, "kept");
    back.DrawText("a long text that does not fit", RECT{0, 0, 60, 20}, DT_SINGLELINE | DT_END_ELLIPSIS);
    back.TextOut(150, 10, "left out");
    {
        ui::MemCanvas gone(50, 50);
        gone.SelectFont(&f);
        gone.TextOut(0, 0, "gone");
    }
    HDC dc = GetDC(top.m_hWnd);
    dc->SelectFont(&f);
    dc->BitBlt(200, 0, 100, 40, early, 0, 0);
    // The left 100 columns of back at (50, 100), twice as high.
    dc->AlphaBlend(50, 100, 100, 80, back, 0, 0, 100, 40, 255);
    dc->TextOut(5, 5, "direct");
    dc->TextOut(350, 5, "clipped");
    ReleaseDC(top.m_hWnd, dc);
    const std::vector<ui::DrawnText> seen = ui::EndTextRecord();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].text, "kept");
    EXPECT_EQ(seen[0].box.left, 60);
    EXPECT_EQ(seen[0].box.top, 120);
    EXPECT_FALSE(seen[0].cut);
    EXPECT_EQ(seen[1].text, "a long text that does not fit");
    EXPECT_TRUE(seen[1].cut);
    EXPECT_LE(seen[1].box.right, 50 + 60);
    EXPECT_EQ(seen[2].text, "direct");
    EXPECT_EQ(seen[2].box.left, 5);
    EXPECT_EQ(seen[2].box.top, 5);
    EXPECT_TRUE(ui::EndTextRecord().empty());
}

// A plain copy carries a memory canvas's texts too; a canvas that is gone leaves nothing to the
// next one made in its place.
TEST_F(PaintTest, TheTextRecordTakesPlainCopiesAndForgetsACanvasThatIsGone) {
    ui::Font f(16, FW_NORMAL, "DejaVu Sans");
    LogWnd top;
    MakeTop(top, {0, 0, 300, 200});
    HDC dc = GetDC(top.m_hWnd);
    ui::BeginTextRecord();
    for (const char* text : {"gone", "copied"}) {
        ui::MemCanvas m(100, 40);  // the same place on the stack each time
        m.SelectFont(&f);
        m.TextOut(10, 10, text);
        if (std::string(text) == "copied") dc->BitBlt(20, 30, 100, 40, m, 0, 0);
    }
    ReleaseDC(top.m_hWnd, dc);
    const std::vector<ui::DrawnText> seen = ui::EndTextRecord();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "copied");
    EXPECT_EQ(seen[0].box.left, 30);
    EXPECT_EQ(seen[0].box.top, 40);
}

// The draw recording notes each text drawn in a rectangle with its font's height and whether
// it was cut.
TEST_F(PaintTest, TheDrawRecordingNotesEachTextWithItsFontAndCut) {
    ui::Font f(16, FW_NORMAL, "DejaVu Sans");
    ui::MemCanvas m(200, 40);
    m.SelectFont(&f);
    ui::StartDrawRecording();
    m.DrawText("a long text that does not fit", RECT{0, 0, 60, 20}, DT_SINGLELINE | DT_END_ELLIPSIS);
    m.DrawText("fits", RECT{0, 20, 200, 40}, DT_SINGLELINE);
    const std::vector<ui::Drawn> drawn = ui::StopDrawRecording();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_TRUE(drawn[0].text && drawn[1].text);
    EXPECT_EQ(drawn[0].str, "a long text that does not fit");
    EXPECT_TRUE(drawn[0].cut);
    EXPECT_LE(drawn[0].width, 60);
    EXPECT_EQ(drawn[1].str, "fits");
    EXPECT_FALSE(drawn[1].cut);
    EXPECT_EQ(drawn[1].dst.top, 20);
    EXPECT_EQ(drawn[0].fontHeight, 16);
    EXPECT_EQ(drawn[1].fontHeight, 16);
    EXPECT_TRUE(ui::StopDrawRecording().empty());
}

// A window painting itself in one colour.
class Solid : public CWnd {
public:
    COLORREF colour = 0;
    int paints = 0;
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        if (m == WM_PAINT) {
            ++paints;
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(m_hWnd, &ps);
            RECT c;
            GetClientRect(&c);
            dc->FillSolidRect(c, colour);
            EndPaint(m_hWnd, &ps);
            return 0;
        }
        return CWnd::WindowProc(m, w, l);
    }
};

TEST_F(PaintTest, ChildrenStayOnTopAndHidingAChildRepaintsTheParentThere) {
    Solid top, child;
    top.colour = RGB(255, 0, 0);
    child.colour = RGB(0, 0, 255);
    top.CreateEx(0, "t", WS_POPUP | WS_VISIBLE, {0, 0, 40, 40}, nullptr, 0);
    child.CreateEx(0, "", WS_CHILD | WS_VISIBLE, {10, 10, 20, 20}, top.m_hWnd, 1);
    Pump();
    ui::Bitmap b = ui::ReadWindowPixels(top.m_hWnd);
    EXPECT_EQ(b.GetPixel(5, 5), ui::MakeArgb(255, 255, 0, 0));
    EXPECT_EQ(b.GetPixel(15, 15), ui::MakeArgb(255, 0, 0, 255));
    // Repainting the parent alone leaves the child's pixels.
    InvalidateRect(top.m_hWnd, nullptr, TRUE);
    int childPaints = child.paints;
    Pump();
    EXPECT_EQ(child.paints, childPaints);
    EXPECT_EQ(ui::ReadWindowPixels(top.m_hWnd).GetPixel(15, 15), ui::MakeArgb(255, 0, 0, 255));
    ShowWindow(child.m_hWnd, SW_HIDE);
    Pump();
    EXPECT_EQ(ui::ReadWindowPixels(top.m_hWnd).GetPixel(15, 15), ui::MakeArgb(255, 255, 0, 0));
    // Regions combine like the platform's.
    ui::Region ra(RECT{0, 0, 10, 10}), rb(RECT{5, 5, 15, 15}), r;
    EXPECT_EQ(r.Combine(ra, rb, RGN_AND), SIMPLEREGION);
    EXPECT_EQ(r.Box(), (RECT{5, 5, 10, 10}));
    EXPECT_EQ(r.Combine(ra, rb, RGN_DIFF), COMPLEXREGION);
    EXPECT_FALSE(r.Contains(7, 7));
    EXPECT_EQ(r.Combine(ra, ra, RGN_XOR), NULLREGION);
    EXPECT_EQ(r.Combine(ra, rb, RGN_OR), COMPLEXREGION);
    EXPECT_TRUE(r.Contains(12, 12) && !r.Contains(12, 2));
    EXPECT_TRUE(ui::Region::FromRects({{0, 0, 10, 10}, {5, 5, 15, 15}, {3, 3, 3, 9}}) == r);
    // A window region shapes hit testing and painting.
    ui::Region shape(RECT{0, 0, 20, 40});
    SetWindowRgn(top.m_hWnd, &shape, TRUE);
    RECT wr;
    GetWindowRect(top.m_hWnd, &wr);
    EXPECT_EQ(WindowFromPoint({5, 5}), top.m_hWnd);
    EXPECT_EQ(WindowFromPoint({30, 5}), nullptr);
}

// A bordered window's frame is its own to draw, like its client area: shown where other pixels
// were, uncovered by a window over it, or moved, the frame is drawn again (the default handling in
// the frame colour), and nothing of what lay there before stays in it. A window that answers
// WM_NCPAINT itself draws its frame its own way.
TEST_F(PaintTest, ABorderedWindowDrawsItsFrameWheneverItComesIntoView) {
    Solid top, old, edit, cover;
    top.colour = RGB(255, 0, 0);
    old.colour = RGB(0, 255, 0);
    edit.colour = RGB(0, 0, 255);
    cover.colour = RGB(255, 255, 0);
    top.CreateEx(0, "t", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100}, nullptr, 0);
    old.CreateEx(0, "", WS_CHILD | WS_VISIBLE, {0, 0, 100, 100}, top.m_hWnd, 1);
    edit.CreateEx(0, "", WS_CHILD | WS_BORDER, {20, 20, 60, 40}, top.m_hWnd, 2);
    Pump();
    // The page before is replaced by the field.
    ShowWindow(old.m_hWnd, SW_HIDE);
    ShowWindow(edit.m_hWnd, SW_SHOW);
    Pump();
    const ui::ARGB frame = ui::MakeArgb(255, 0, 0, 0), inside = ui::MakeArgb(255, 0, 0, 255);
    auto ring = [&](RECT r) {
        const ui::Bitmap b = ui::ReadWindowPixels(top.m_hWnd);
        int wrong = 0;
        for (int x = r.left; x < r.right; ++x)
            wrong += (b.GetPixel(x, r.top) != frame) + (b.GetPixel(x, r.bottom - 1) != frame);
        for (int y = r.top + 1; y < r.bottom - 1; ++y)
            wrong += (b.GetPixel(r.left, y) != frame) + (b.GetPixel(r.right - 1, y) != frame);
        EXPECT_EQ(b.GetPixel(r.left + 1, r.top + 1), inside);
        EXPECT_EQ(b.GetPixel(r.right - 2, r.bottom - 2), inside);
        EXPECT_EQ(b.GetPixel(r.left - 1, r.top), ui::MakeArgb(255, 255, 0, 0));  // the parent's, outside
        return wrong;
    };
    EXPECT_EQ(ring({20, 20, 60, 40}), 0);
    // A window over one edge of it goes away.
    cover.CreateEx(0, "", WS_CHILD | WS_VISIBLE, {50, 10, 90, 50}, top.m_hWnd, 3);
    BringWindowToTop(cover.m_hWnd);
    Pump();
    EXPECT_EQ(ui::ReadWindowPixels(top.m_hWnd).GetPixel(59, 30), ui::MakeArgb(255, 255, 255, 0));
    ShowWindow(cover.m_hWnd, SW_HIDE);
    Pump();
    EXPECT_EQ(ring({20, 20, 60, 40}), 0);
    MoveWindow(edit.m_hWnd, 30, 50, 40, 20, TRUE);
    Pump();
    EXPECT_EQ(ring({30, 50, 70, 70}), 0);

    // Its own frame, in its own colour.
    struct OwnFrame : Solid {
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m != WM_NCPAINT) return Solid::WindowProc(m, w, l);
            HDC dc = GetWindowDC(m_hWnd);
            RECT r;
            ::GetWindowRect(m_hWnd, &r);
            dc->FillSolidRect(RECT{0, 0, r.right - r.left, r.bottom - r.top}, RGB(9, 9, 9));  // the client stays
            ReleaseDC(m_hWnd, dc);
            return 0;
        }
    } own;
    own.colour = RGB(0, 0, 255);
    own.CreateEx(0, "", WS_CHILD | WS_VISIBLE | WS_BORDER, {20, 80, 40, 90}, top.m_hWnd, 4);
    Pump();
    const ui::Bitmap b = ui::ReadWindowPixels(top.m_hWnd);
    EXPECT_EQ(b.GetPixel(20, 80), ui::MakeArgb(255, 9, 9, 9));
    EXPECT_EQ(b.GetPixel(39, 89), ui::MakeArgb(255, 9, 9, 9));
    EXPECT_EQ(b.GetPixel(30, 85), inside);
}

// A window that goes away uncovers what lies under it whole: the windows below and their
// children paint again, down to the deepest one.
TEST_F(PaintTest, HidingAWindowRepaintsTheChildrenOfTheWindowsBelow) {
    Solid top, over, page, field, inner;
    top.colour = RGB(255, 0, 0);
    over.colour = RGB(255, 255, 0);
    page.colour = RGB(0, 0, 255);
    field.colour = RGB(0, 255, 0);
    inner.colour = RGB(0, 255, 255);
    top.CreateEx(0, "t", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100}, nullptr, 0);
    over.CreateEx(0, "", WS_CHILD, {0, 0, 100, 100}, top.m_hWnd, 1);  // above the page
    page.CreateEx(0, "", WS_CHILD | WS_VISIBLE, {0, 0, 100, 100}, top.m_hWnd, 2);
    field.CreateEx(0, "", WS_CHILD | WS_VISIBLE, {10, 10, 50, 50}, page.m_hWnd, 3);
    inner.CreateEx(0, "", WS_CHILD | WS_VISIBLE, {5, 5, 15, 15}, field.m_hWnd, 4);
    Pump();
    ShowWindow(over.m_hWnd, SW_SHOW);
    Pump();
    ASSERT_EQ(ui::ReadWindowPixels(top.m_hWnd).GetPixel(30, 30), ui::MakeArgb(255, 255, 255, 0));
    ShowWindow(over.m_hWnd, SW_HIDE);
    Pump();
    const ui::Bitmap b = ui::ReadWindowPixels(top.m_hWnd);
    EXPECT_EQ(b.GetPixel(70, 70), ui::MakeArgb(255, 0, 0, 255));
    EXPECT_EQ(b.GetPixel(30, 30), ui::MakeArgb(255, 0, 255, 0));
    EXPECT_EQ(b.GetPixel(20, 20), ui::MakeArgb(255, 0, 255, 255));
}

// A paint after InvalidateRgn keeps to the region's parts; any other invalidation before the
// paint widens it to the whole box again.
TEST_F(PaintTest, ARegionInvalidatedPaintsItsPartsAlone) {
    Solid top;
    top.colour = RGB(255, 0, 0);
    top.CreateEx(0, "t", WS_POPUP | WS_VISIBLE, {0, 0, 60, 40}, nullptr, 0);
    Pump();
    const ui::ARGB red = ui::MakeArgb(255, 255, 0, 0), blue = ui::MakeArgb(255, 0, 0, 255),
                   green = ui::MakeArgb(255, 0, 255, 0);
    top.colour = RGB(0, 0, 255);
    const ui::Region parts = ui::Region::FromRects({{2, 2, 10, 10}, {40, 20, 50, 30}});
    InvalidateRgn(top.m_hWnd, &parts, FALSE);
    RECT box{};
    GetUpdateRect(top.m_hWnd, &box);
    EXPECT_EQ(box, (RECT{2, 2, 50, 30}));
    Pump();
    ui::Bitmap b = ui::ReadWindowPixels(top.m_hWnd);
    EXPECT_EQ(b.GetPixel(5, 5), blue);
    EXPECT_EQ(b.GetPixel(45, 25), blue);
    EXPECT_EQ(b.GetPixel(25, 15), red) << "between the parts, inside their box";
    EXPECT_EQ(b.GetPixel(55, 35), red);
    // Two regions before one paint: both parts.
    top.colour = RGB(0, 255, 0);
    const ui::Region first(RECT{20, 2, 24, 6}), second(RECT{2, 30, 6, 34});
    InvalidateRgn(top.m_hWnd, &first, FALSE);
    InvalidateRgn(top.m_hWnd, &second, FALSE);
    Pump();
    b = ui::ReadWindowPixels(top.m_hWnd);
    EXPECT_EQ(b.GetPixel(21, 3), green);
    EXPECT_EQ(b.GetPixel(3, 31), green);
    EXPECT_EQ(b.GetPixel(12, 15), red);
    // A rectangle as well (before or after the region): the whole box.
    for (bool rectFirst : {false, true}) {
        top.colour = rectFirst ? RGB(255, 255, 255) : RGB(0, 0, 0);
        const RECT small{30, 5, 32, 7};
        if (rectFirst) InvalidateRect(top.m_hWnd, &small, FALSE);
        InvalidateRgn(top.m_hWnd, &parts, FALSE);
        if (!rectFirst) InvalidateRect(top.m_hWnd, &small, FALSE);
        Pump();
        EXPECT_EQ(ui::ReadWindowPixels(top.m_hWnd).GetPixel(25, 15), ui::ArgbFromColorref(top.colour, 255))
            << rectFirst;
    }
}

TEST_F(PaintTest, GeometryAndZOrder) {
    Solid a, b, c;
    a.CreateEx(0, "a", WS_POPUP | WS_VISIBLE, {100, 100, 300, 300}, nullptr, 0);
    b.CreateEx(0, "", WS_CHILD | WS_VISIBLE | WS_BORDER, {10, 20, 60, 70}, a.m_hWnd, 5);
    c.CreateEx(0, "", WS_CHILD | WS_VISIBLE, {10, 20, 60, 70}, a.m_hWnd, 6);
    RECT r;
    GetWindowRect(b.m_hWnd, &r);
    EXPECT_EQ(r, (RECT{110, 120, 160, 170}));
    GetClientRect(b.m_hWnd, &r);
    EXPECT_EQ(r, (RECT{0, 0, 48, 48}));  // inside its border
    POINT p{0, 0};
    ClientToScreen(b.m_hWnd, &p);
    EXPECT_EQ(p, (POINT{111, 121}));
    EXPECT_EQ(GetDlgItem(a.m_hWnd, 6), c.m_hWnd);
    EXPECT_EQ(GetChildWindows(a.m_hWnd), (std::vector<HWND>{b.m_hWnd, c.m_hWnd}));  // later ones lie below
    EXPECT_EQ(WindowFromPoint({130, 130}), b.m_hWnd);
    BringWindowToTop(c.m_hWnd);
    EXPECT_EQ(WindowFromPoint({130, 130}), c.m_hWnd);
    MoveWindow(a.m_hWnd, 0, 0, 200, 200, TRUE);
    GetWindowRect(c.m_hWnd, &r);
    EXPECT_EQ(r, (RECT{10, 20, 60, 70}));
    DestroyWindow(a.m_hWnd);  // children go with it
    EXPECT_FALSE(IsWindow(b.m_hWnd));
    EXPECT_EQ(c.m_hWnd, nullptr);
}

}  // namespace

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif

}  // namespace

// The process's resident anonymous bytes (where pixels live; the code the first rounds page in
// is not theirs), counted page by page: statm's and status's counts are the kernel's running
// totals, which lag by up to a batch of pages per CPU.
size_t Resident() {
    size_t kib = 0;
    if (FILE* f = fopen("/proc/self/smaps_rollup", "r")) {
        char line[256];
        while (fgets(line, sizeof line, f))
            if (sscanf(line, "Anonymous: %zu kB", &kib) == 1) break;
        fclose(f);
    }
    return kib * 1024;
}

// A picture's pixels, freed, serve the next pictures until the message loop waits longer than
// an animation's frame; then they leave the process.
TEST_F(HeadlessTest, FreedPicturePixelsLeaveTheProcessWhenTheLoopWaits) {
    if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator keeps its own pools";
    LogWnd top;
    MakeTop(top, {0, 0, 20, 20});
    auto waitFor = [&](UINT ms) {
        SetTimer(top.m_hWnd, 7, ms);
        MSG m{};
        while (GetMessage(&m) && !(m.message == WM_TIMER && m.wParam == 7)) DispatchMessage(&m);
        KillTimer(top.m_hWnd, 7);
    };
    waitFor(150);
    for (const auto& [w, h] : {std::pair{891, 283}, std::pair{256, 256}, std::pair{1190, 720}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const size_t size = (size_t)w * h * 4, before = Resident();
        auto picture = std::make_unique<ui::Bitmap>(w, h, 0x80FFFFFF);
        EXPECT_GE(Resident(), before + size * 9 / 10);
        picture.reset();
        // Short waits keep the memory for the next frame's pictures.
        waitFor(20);
        EXPECT_GE(Resident(), before + size * 9 / 10);
        picture = std::make_unique<ui::Bitmap>(w, h, 0x80FFFFFF);
        EXPECT_LT(Resident(), before + size * 3 / 2);
        picture.reset();
        waitFor(150);
        EXPECT_LT(Resident(), before + size / 10);
    }
}
