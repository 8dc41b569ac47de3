// The screen editor's writers, read back by independent tools, and the black-and-white conversion.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/base/files.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/image_encode.h"
#include "screen/image_tools.h"
#include "tests/support/test_support.h"

namespace {

// Standard output of a command line made of our own quoted paths.
std::string Shell(const std::string& cmd) {
    std::string out;
    FILE* f = popen((cmd + " 2>&1").c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

ui::Bitmap Filled(int w, int h, ui::ARGB c) { return ui::Bitmap(w, h, c); }

TEST(GifWriter, ThreeFramesAtDelay9LoopForEverAsTheToolsReadThem) {
    testing_support::TempDir dir;
    const std::string path = dir.File("anim.gif");
    GifWriter w;
    w.m_nDelay = 9;
    ASSERT_EQ(w.Open(path), 1);
    w.m_nWidth = 16;
    w.m_nHeight = 8;
    ui::Bitmap red = Filled(16, 8, 0xFFFF0000), green = Filled(32, 4, 0xFF00FF00), blue = Filled(3, 3, 0xFF0000FF);
    EXPECT_EQ(w.AddFrame(&red), 1);
    EXPECT_EQ(w.AddFrame(&green), 1);
    EXPECT_EQ(w.AddFrame(&blue), 1);
    ASSERT_EQ(w.Save(), 1);
    EXPECT_EQ(w.m_bOpen, 0);
    EXPECT_EQ(w.m_bHasFirst, 0);
    // The properties the encoder read: the loop count as a SHORT, one LONG delay per frame.
    EXPECT_EQ(w.m_propLoop.nId, 0x5101u);
    EXPECT_EQ(w.m_propLoop.nType, 3);
    EXPECT_EQ(w.m_propLoop.values, std::vector<uint32_t>{0});
    EXPECT_EQ(w.m_propDelay.nId, 0x5100u);
    EXPECT_EQ(w.m_propDelay.nLength, 12u);
    EXPECT_EQ(w.m_propDelay.values, (std::vector<uint32_t>{9, 9, 9}));

    const std::string dump = Shell("gifbuild -d " + Quote(path));
    EXPECT_EQ(Count(dump, "netscape loop 0"), 1u) << dump;
    EXPECT_EQ(Count(dump, "delay 9"), 3u) << dump;
    // Every frame at the first frame's size, whatever size it was added at.
    EXPECT_EQ(Shell("identify -format '%T %w %h\\n' " + Quote(path)), "9 16 8\n9 16 8\n9 16 8\n");
    EXPECT_NE(Shell("identify -verbose " + Quote(path)).find("Iterations: 0"), std::string::npos);
    const std::string pil = Shell(std::string(QUILL_CHECK_PYTHON) +
                                  " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                  "print(im.n_frames, im.info['loop'], im.info['duration'])\" " +
                                  Quote(path));
    EXPECT_EQ(pil, "3 0 90\n");

    // Our own decoder sees the three colours (reduced to the palette's 5 bits a channel), each
    // stretched over the whole frame.
    auto img = ui::LoadImageFile(path);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->FrameCount(), 3);
    auto top5 = [](ui::ARGB c) { return c & 0xFFF8F8F8u; };
    EXPECT_EQ(top5(img->frames[0].bitmap.GetPixel(0, 0)), 0xFFF80000u);
    EXPECT_EQ(top5(img->frames[1].bitmap.GetPixel(15, 7)), 0xFF00F800u);
    EXPECT_EQ(top5(img->frames[2].bitmap.GetPixel(0, 0)), 0xFF0000F8u);
    EXPECT_EQ(img->frames[2].delayCs, 9);
}

TEST(GifWriter, TheLoopCountKeepsItsLow16Bits) {
    testing_support::TempDir dir;
    GifWriter w;
    w.m_nLoopCount = 0x10003;
    w.Open(dir.File("l.gif"));
    ui::Bitmap b = Filled(4, 4, 0xFF808080);
    w.AddFrame(&b);
    ASSERT_EQ(w.Save(), 1);
    EXPECT_EQ(w.m_propLoop.values, std::vector<uint32_t>{3});
    EXPECT_EQ(Count(Shell("gifbuild -d " + Quote(dir.File("l.gif"))), "netscape loop 3"), 1u);
}

TEST(GifWriter, AWriterWithoutPathOrFirstFrameWritesNothing) {
    testing_support::TempDir dir;
    ui::Bitmap b = Filled(4, 4, 0xFFFFFFFF);
    GifWriter none;
    EXPECT_EQ(none.Open(""), 0);
    EXPECT_EQ(none.AddFrame(&b), 0);
    EXPECT_EQ(none.Save(), 0);

    GifWriter empty;
    empty.Open(dir.File("e.gif"));
    EXPECT_EQ(empty.AddFrame(nullptr), 0);
    EXPECT_EQ(empty.Save(), 0);
    EXPECT_FALSE(base::FileExists(dir.File("e.gif")));

    // A folder that cannot take the file: the save says so.
    GifWriter bad;
    bad.Open(dir.File("missing/x.gif"));
    bad.AddFrame(&b);
    EXPECT_EQ(bad.Save(), 0);
}

TEST(SavePng, PixelsReadBackByPil) {
    testing_support::TempDir dir;
    ui::Bitmap b(3, 2, 0xFF000000);
    b.SetPixel(0, 0, 0xFFFF0000);
    b.SetPixel(2, 1, 0x80102030);
    EXPECT_EQ(save_png(nullptr, dir.File("none.png")), 0);
    ASSERT_EQ(save_png(&b, dir.File("a.png")), 1);
    const std::string pil = Shell(std::string(QUILL_CHECK_PYTHON) +
                                  " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                  "print(im.mode, im.size, im.getpixel((0, 0)), im.getpixel((2, 1)))\" " +
                                  Quote(dir.File("a.png")));
    EXPECT_EQ(pil, "RGBA (3, 2) (255, 0, 0, 255) (16, 32, 48, 128)\n");
    int id = 0;
    EXPECT_GE(get_png_encoder(&id), 0);
    EXPECT_EQ(id, ui::kEncoderPng);
    EXPECT_EQ(get_gif_encoder(&id), 1);
    EXPECT_EQ(id, ui::kEncoderGif);
}

TEST(ConvertToMono, AboveTheMeanIsWhite) {
    struct Case {
        std::vector<ui::ARGB> in;
        std::vector<ui::ARGB> out;
    } cases[] = {
        // Black and white: mean 127, each keeps its colour.
        {{0xFF000000, 0xFFFFFFFF}, {0xFF000000, 0xFFFFFFFF}},
        // White weighs 254, as (255, 255, 254) does: both equal the mean, so both are black.
        {{0xFFFFFFFF, 0xFFFFFFFE}, {0xFF000000, 0xFF000000}},
        // A uniform grey has nothing above its mean.
        {{0xFF808080, 0xFF808080, 0xFF808080}, {0xFF000000, 0xFF000000, 0xFF000000}},
        // Alpha is made opaque; a dark red against a bright green.
        {{0x00400000, 0x2000FF00}, {0xFF000000, 0xFFFFFFFF}},
    };
    for (const Case& c : cases) {
        ui::Bitmap b((int)c.in.size(), 1);
        for (size_t i = 0; i < c.in.size(); ++i) b.SetPixel((int)i, 0, c.in[i]);
        convert_to_mono(&b);
        for (size_t i = 0; i < c.out.size(); ++i) EXPECT_EQ(b.GetPixel((int)i, 0), c.out[i]) << i;
    }
    ui::Bitmap empty;
    convert_to_mono(&empty);  // nothing to divide by: left alone
    EXPECT_TRUE(empty.IsEmpty());
    convert_to_mono(nullptr);
}

}  // namespace
