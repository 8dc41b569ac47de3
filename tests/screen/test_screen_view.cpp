// The screen view on the headless window layer: frame files, the delay file, the lattice, the
// overlay's fit, drag and wheel, painting into frames and the export.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "controls/msg_dlg.h"
#include "core/dev_helpers.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "platform/base/files.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/input.h"
#include "screen/image_tools.h"
#include "screen/screen_view.h"
#include "tests/screen/screen_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/planted.h"
#include "tests/support/test_support.h"

using testing_support::Plant;
using testing_support::Planted;
using testing_support::PlantedName;
using testing_support::Standing;

namespace {

class ScreenViewTest : public ScreenFixture {
protected:
    void TearDown() override {
        view_.reset();
        ScreenFixture::TearDown();
    }
    void WriteFrame(int i, const ui::Bitmap& b) { ASSERT_TRUE(ui::SavePng(b, get_screen_image_path(i, &dev_))); }
    // A view of W x H with squares of side and grid lines, at (98, 80) as the page places it.
    CScreenView& Make(int w, int h, int side, int lines) {
        dev_.pVar->siScreen = SIZE{w, h};
        view_ = std::make_unique<CScreenView>();
        view_->m_nScreenW = w;
        view_->m_nScreenH = h;
        view_->m_nLatticeW = side;
        view_->m_bDrawLatticeLine = lines;
        const int c = side + (lines ? 1 : 0);
        view_->m_rcWindow = RECT{98, 80, 98 + c * w, 80 + c * h};
        EXPECT_TRUE(view_->Create(&top_, &dev_));
        kittest::Pump();
        return *view_;
    }
    ui::Bitmap Shot() {
        UpdateWindow(view_->m_hWnd);
        return ui::ReadWindowPixels(top_.m_hWnd).Cut(RECT{98, 80, view_->m_rcWindow.right, view_->m_rcWindow.bottom});
    }

    std::unique_ptr<CScreenView> view_;
};

// A frame file whose picture is larger than four times the screen on either side is no frame of
// ours: it is refused as a frame that cannot be read (later files move up); one at the bound is
// taken.
TEST_F(ScreenViewTest, AFrameFarLargerThanTheScreenIsRefusedAsUnreadable) {
    WriteFrame(0, ui::Bitmap(16, 8, 0xFFFF0000));
    WriteFrame(1, ui::Bitmap(4 * 16 + 1, 8, 0xFF00FF00));
    WriteFrame(2, ui::Bitmap(16, 4 * 8 + 1, 0xFF00FF00));
    WriteFrame(3, ui::Bitmap(1000, 1000, 0xFF00FF00));
    WriteFrame(4, ui::Bitmap(4 * 16, 4 * 8, 0xFF0000FF));
    CScreenView& v = Make(16, 8, 3, 1);
    ASSERT_EQ(v.FrameCount(), 2);
    EXPECT_EQ(find_frame(&v.m_listImg, 0)->Width(), 16);
    EXPECT_EQ(find_frame(&v.m_listImg, 1)->Width(), 64);
    EXPECT_EQ(find_frame(&v.m_listImg, 1)->GetPixel(0, 0), 0xFF0000FFu);  // from file 4
    // Nor is a file longer than a picture within the bound can be (its bytes are not read): a
    // frame of the screen's size with that much after its end.
    const std::string padded = get_screen_image_path(5, &dev_);
    std::vector<uint8_t> png = ui::EncodePng(ui::Bitmap(16, 8, 0xFF00FFFF));
    png.resize(4 * 64 * 32 + 4096 + 1);
    ASSERT_TRUE(base::AtomicWriteFile(padded, png.data(), png.size()));
    ASSERT_EQ(ui::LoadBitmapFile(padded).Width(), 16);  // a picture when read whole
    v.ReloadFrames();
    EXPECT_EQ(v.FrameCount(), 2);
    png.resize(4 * 64 * 32 + 4096);
    ASSERT_TRUE(base::AtomicWriteFile(padded, png.data(), png.size()));
    v.ReloadFrames();
    EXPECT_EQ(v.FrameCount(), 3);
    // The bound follows the device's screen, not the view's own idea of it.
    dev_.pVar->siScreen = SIZE{1000, 1000};
    v.m_nScreenW = 16;
    v.m_nScreenH = 8;
    v.ReloadFrames();
    EXPECT_EQ(v.FrameCount(), 6);
}

TEST_F(ScreenViewTest, TheDelayFileIsFourBytesClampedToItsRange) {
    const std::string file = get_dev_data_dir(&dev_) + "gif_delay.gcc";
    EXPECT_EQ(read_gif_delay(&dev_), 0);  // missing
    struct Case {
        std::string bytes;
        int delay;
    } cases[] = {{std::string(), 90},  // an empty file: a zeroed value, clamped
                 {std::string("\x64\x00", 2), 100},
                 {std::string("\x10\x00\x00\x00", 4), 90},
                 {std::string("\xff\xff\xff\xff", 4), 90},
                 {std::string("\x00\x00\x01\x00", 4), 65535},
                 {std::string("\x2c\x01\x00\x00\x07", 5), 300}};
    for (const Case& c : cases) {
        ASSERT_TRUE(base::AtomicWriteFile(file, c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(read_gif_delay(&dev_), c.delay) << c.delay;
    }
    write_gif_delay(&dev_, 89);  // outside the range: the file stays
    EXPECT_EQ(read_gif_delay(&dev_), 300);
    write_gif_delay(&dev_, 1234);
    auto bytes = base::ReadFileBytes(file);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, (std::vector<uint8_t>{0xD2, 0x04, 0, 0}));
}

// The delay file follows the stores' rule: one that stands there but cannot be read (a FIFO, a
// folder, a link to a device) reads as missing and is never written over;
// the save says it was not kept. A missing one is written.
TEST_F(ScreenViewTest, ADelayFileThatCannotBeReadIsNeverWrittenOver) {
    const std::string file = get_dev_data_dir(&dev_) + "gif_delay.gcc";
    struct Case {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a folder", [&] { ASSERT_EQ(::mkdir(file.c_str(), 0700), 0); }},
        {"a link to a device", [&] { ASSERT_EQ(::symlink("/dev/zero", file.c_str()), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(file);
        take_stores_not_kept();
        c.plant();
        struct stat before {};
        ASSERT_EQ(::lstat(file.c_str(), &before), 0);
        EXPECT_EQ(read_gif_delay(&dev_), 0);
        EXPECT_FALSE(write_gif_delay(&dev_, 1234));
        struct stat after {};
        ASSERT_EQ(::lstat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(take_stores_not_kept(), std::vector<std::string>{file});
    }
    // Missing at the read: written at the save.
    std::filesystem::remove_all(file);
    EXPECT_EQ(read_gif_delay(&dev_), 0);
    EXPECT_TRUE(write_gif_delay(&dev_, 1234));
    EXPECT_EQ(read_gif_delay(&dev_), 1234);
    EXPECT_EQ(take_stores_not_kept(), std::vector<std::string>{});
}

TEST_F(ScreenViewTest, FramesLoadInOrderSkippingUnreadableFilesAndTheDelaySurvives) {
    WriteFrame(0, ui::Bitmap(160, 80, 0xFFFF0000));
    ASSERT_TRUE(base::AtomicWriteFile(get_screen_image_path(1, &dev_), "no png", 6));
    WriteFrame(2, ui::Bitmap(160, 80, 0xFF00FF00));
    CScreenView& v = Make(160, 80, 3, 1);
    EXPECT_EQ(v.FrameCount(), 2);
    EXPECT_EQ(find_frame(&v.m_listImg, 1)->GetPixel(0, 0), 0xFF00FF00u);
    EXPECT_EQ(find_frame(&v.m_listImg, 2), nullptr);
    EXPECT_EQ(v.m_nDelay.load(), 0);  // no delay file yet
    v.m_nDelay = 250;
    view_.reset();  // the view writes its delay as it goes
    EXPECT_EQ(read_gif_delay(&dev_), 250);
}

TEST_F(ScreenViewTest, TheLatticeDrawsSquaresWithBlackLinesBetween) {
    ui::Bitmap frame(128, 64, 0xFF204060);
    frame.SetPixel(1, 0, 0x00FFFFFF);  // alpha is not drawn
    WriteFrame(0, frame);
    CScreenView& v = Make(128, 64, 4, 1);
    RECT c;
    v.GetClientRect(&c);
    EXPECT_EQ(c.right, 640);
    EXPECT_EQ(c.bottom, 320);
    ui::Bitmap shot = Shot();
    for (int x : {0, 3, 6, 639 - 1}) EXPECT_NE(shot.GetPixel(x, 0) & 0xFFFFFF, 0u) << x;
    EXPECT_EQ(shot.GetPixel(4, 0) & 0xFFFFFF, 0u);  // the grid line after the first square
    EXPECT_EQ(shot.GetPixel(0, 4) & 0xFFFFFF, 0u);
    EXPECT_EQ(shot.GetPixel(0, 0) & 0xFFFFFF, 0x204060u);
    EXPECT_EQ(shot.GetPixel(5, 0) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(ScreenViewTest, APictureFitsByItsLongerSide) {
    CScreenView& v = Make(160, 80, 3, 1);
    struct Case {
        int w, h, vw, vh;
        float scale;
    } cases[] = {{300, 100, 159, 53, 0.53f}, {100, 300, 26, 79, 26.0f / 100}, {50, 20, 50, 20, 1.0f}};
    for (const Case& c : cases) {
        const std::string pic = dir_.File("pic.png");
        ASSERT_TRUE(ui::SavePng(ui::Bitmap(c.w, c.h, 0xFFFFFFFF), pic));
        v.OpenPicture(pic);
        ASSERT_TRUE(v.m_pOverlay);
        EXPECT_EQ(v.m_rcOverlay.right, c.vw * 4) << c.w;
        EXPECT_EQ(v.m_rcOverlay.bottom, c.vh * 4) << c.w;
        EXPECT_FLOAT_EQ(v.m_fOverlayScale, c.scale) << c.w;
    }
    v.OpenPicture("");
    EXPECT_FALSE(v.m_pOverlay);
    v.OpenPicture(dir_.File("missing.png"));
    EXPECT_FALSE(v.m_pOverlay);
}

TEST_F(ScreenViewTest, TheOverlayMovesByWholeSquaresAndShrinksNoFurtherThanFiveSquares) {
    CScreenView& v = Make(160, 80, 4, 1);  // pitch 5
    const std::string pic = dir_.File("pic.png");
    ASSERT_TRUE(ui::SavePng(ui::Bitmap(20, 10, 0xFFFFFFFF), pic));
    v.OpenPicture(pic);
    const HWND top = top_.m_hWnd;
    ui::InjectMouseMove(top, POINT{98 + 10, 80 + 10});
    ui::InjectMouseButton(top, ui::MouseButton::Left, true, POINT{98 + 10, 80 + 10});
    ui::InjectMouseMove(top, POINT{98 + 17, 80 + 10});
    ui::InjectMouseButton(top, ui::MouseButton::Left, false, POINT{98 + 17, 80 + 10});
    kittest::Pump();
    EXPECT_EQ(v.m_rcOverlay.left, 5);
    EXPECT_EQ(v.m_rcOverlay.right, 5 + 100);
    EXPECT_EQ(v.m_nDragMode, 0);
    // Wheel down: shrinks while wider than 5 squares of 4.
    for (int i = 0; i < 40; ++i) {
        ui::InjectWheel(top, POINT{98 + 30, 80 + 10}, -120);
        kittest::Pump();
    }
    const int width = v.m_rcOverlay.right - v.m_rcOverlay.left;
    EXPECT_LE(width, 20);
    EXPECT_GT(width, 10);
    ui::InjectWheel(top, POINT{98 + 30, 80 + 10}, 120);
    kittest::Pump();
    EXPECT_GT(v.m_rcOverlay.right - v.m_rcOverlay.left, width);
}

TEST_F(ScreenViewTest, ApplyingToAllFramesPaintsEachIntoItsOwnFile) {
    WriteFrame(0, ui::Bitmap(16, 8, 0xFF000000));
    ASSERT_TRUE(base::AtomicWriteFile(get_screen_image_path(1, &dev_), "bad", 3));
    WriteFrame(2, ui::Bitmap(16, 8, 0xFF000000));
    CScreenView& v = Make(16, 8, 3, 1);
    ASSERT_EQ(v.FrameCount(), 2);
    const std::string pic = dir_.File("pic.png");
    ASSERT_TRUE(ui::SavePng(ui::Bitmap(4, 4, 0xFFFFFFFF), pic));
    v.OpenPicture(pic);
    v.ApplyPicture(TRUE);
    EXPECT_EQ(v.m_nCurIndex.load(), 1);  // the last frame is current
    EXPECT_FALSE(v.m_pOverlay);
    // The second entry came from file 2: it goes back there, and the unreadable file 1 stays.
    EXPECT_EQ(ui::LoadBitmapFile(get_screen_image_path(2, &dev_)).GetPixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(ui::LoadBitmapFile(get_screen_image_path(0, &dev_)).GetPixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(ui::LoadBitmapFile(get_screen_image_path(0, &dev_)).GetPixel(15, 7), 0xFF000000u);
    EXPECT_EQ(base::ReadFileBytes(get_screen_image_path(1, &dev_))->size(), 3u);
}

TEST_F(ScreenViewTest, ExportWritesOnePngOrAGifWithTheDelayInHundredths) {
    WriteFrame(0, ui::Bitmap(16, 8, 0xFFFF0000));
    CScreenView& v = Make(16, 8, 3, 1);
    v.ExportTo(dir_.File("one.png"));
    EXPECT_TRUE(ui::LoadBitmapFile(dir_.File("one.png")) == ui::Bitmap(16, 8, 0xFFFF0000));
    WriteFrame(1, ui::Bitmap(8, 4, 0xFF00FF00));
    v.ReloadFrames();
    // Through the save question: a name without extension gets ".gif"; a cancel writes nothing.
    ui::QueueFileDialogAnswer(dir_.File("asked"));
    v.Export();
    EXPECT_EQ(ui::LoadImageFile(dir_.File("asked.gif"))->FrameCount(), 2);
    ui::QueueFileDialogAnswer(std::nullopt);
    v.Export();
    ui::ClearFileDialogAnswers();
    struct Case {
        int delay, cs;
    } cases[] = {{95, 9}, {0, 100}};
    for (const Case& c : cases) {
        v.m_nDelay = c.delay;
        const std::string out = dir_.File("anim" + std::to_string(c.delay) + ".gif");
        v.ExportTo(out);
        auto img = ui::LoadImageFile(out);
        ASSERT_TRUE(img);
        ASSERT_EQ(img->FrameCount(), 2);
        EXPECT_EQ(img->frames[1].bitmap.Width(), 16);  // stretched to frame 0's size
        EXPECT_EQ(img->frames[0].delayCs, c.cs);
    }
}

TEST_F(ScreenViewTest, TheExportedGifKeepsEveryPixelOfFramesOfUpTo256Colours) {
    // Three colours (pure red and white among them), then 256 different ones.
    ui::Bitmap few(16, 16, 0xFFFF0000), many(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            if (x > 10) few.SetPixel(x, y, y % 2 ? 0xFFFFFFFF : 0xFF0000FF);
            many.SetPixel(x, y, ui::MakeArgb(255, (BYTE)(x * 16 + y), (BYTE)(255 - x * 16), (BYTE)(y * 16 + 3)));
        }
    WriteFrame(0, few);
    WriteFrame(1, many);
    CScreenView& v = Make(16, 16, 3, 1);
    ASSERT_EQ(v.FrameCount(), 2);
    const std::string out = dir_.File("exact.gif");
    v.ExportTo(out);
    auto bytes = base::ReadFileBytes(out);
    ASSERT_TRUE(bytes);
    auto img = ui::DecodeImage(*bytes);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->FrameCount(), 2);
    for (int f = 0; f < 2; ++f) {
        const ui::Bitmap& want = *find_frame(&v.m_listImg, f);
        const ui::Bitmap& got = img->frames[f].bitmap;
        ASSERT_EQ(got.Width(), want.Width());
        ASSERT_EQ(got.Height(), want.Height());
        int wrong = 0;
        for (int y = 0; y < want.Height(); ++y)
            for (int x = 0; x < want.Width(); ++x) wrong += got.GetPixel(x, y) != want.GetPixel(x, y);
        EXPECT_EQ(wrong, 0) << "frame " << f << ": " << std::hex << got.GetPixel(0, 0) << " for "
                            << want.GetPixel(0, 0);
    }
}

}  // namespace

namespace {

TEST_F(ScreenViewTest, PlayingStepsThroughTheFramesAndWrapsAround) {
    for (int i = 0; i < 3; ++i) WriteFrame(i, ui::Bitmap(16, 8, 0xFF000000 | (ui::ARGB)(i * 40)));
    CScreenView& v = Make(16, 8, 3, 1);
    v.m_nDelay = 0;  // as fast as painting allows
    v.m_nCurIndex = 2;
    v.m_bPlay = 1;
    bool wrapped = false, sawOne = false;
    for (int i = 0; i < 2000 && !(wrapped && sawOne); ++i) {
        const int cur = v.m_nCurIndex.load();
        wrapped = wrapped || cur == 0;
        sawOne = sawOne || (wrapped && cur == 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    v.m_bPlay = 0;
    EXPECT_TRUE(wrapped);
    EXPECT_TRUE(sawOne);
    view_.reset();  // joins the play thread at once, whatever it waits for
}

// An export that cannot be written, a disk that fills up halfway among the places: the box says
// so, and nothing is left (an old file of that name stays as it was). A painting that cannot be
// saved keeps the files, the frames shown and the overlay.
TEST_F(ScreenViewTest, AnExportOrAPaintingThatCannotBeWrittenSaysSoAndLeavesNothing) {
    ASSERT_TRUE(
        ui_text_document().SetDoc("<root><config><tc_screen_export_failed>not exported</tc_screen_export_failed>"
                                  "<tc_screen_write_failed>not saved</tc_screen_write_failed></config></root>"));
    load_ui_texts();
    auto boxes = [&](const std::function<void()>& fn) {
        std::vector<std::string> texts;
        probe_.act = [&] {
            if (auto* box = FindTop<CMsgDlg>()) {
                texts.push_back(box->m_strText);
                box->EndDialog(IDOK);
            }
        };
        probe_.PostMessage(WM_USER + 1);
        fn();
        kittest::Pump();
        probe_.act = nullptr;
        return texts;
    };
    auto leftovers = [](const std::string& folder) {
        int n = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec))
            if (e.path().filename().string().find(".tmp") != std::string::npos) ++n;
        return n;
    };
    ASSERT_TRUE(base::AtomicWriteFile(dir_.File("plain"), "x", 1));
    WriteFrame(0, ui::Bitmap(16, 8, 0xFFFF0000));
    CScreenView& v = Make(16, 8, 3, 1);
    for (int frames : {1, 2}) {
        if (frames == 2) {
            WriteFrame(1, ui::Bitmap(16, 8, 0xFF00FF00));
            v.ReloadFrames();
        }
        ASSERT_EQ(v.FrameCount(), frames);
        const std::string ext = frames == 1 ? ".png" : ".gif";
        struct Case {
            const char* why;
            std::string path;
            int failAfter;
        } cases[] = {{"the disk full halfway", dir_.File("full" + ext), 20},
                     {"over an old file, the disk full", dir_.File("old" + ext), 20},
                     {"an unwritable folder", "/sys/quill-export" + ext, -1},
                     {"a missing folder", dir_.File("missing/out" + ext), -1},
                     {"a path through a file", dir_.File("plain/out" + ext), -1}};
        ASSERT_TRUE(base::AtomicWriteFile(dir_.File("old" + ext), "old", 3));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(frames) + " frames into " + c.why);
            const bool old = base::FileExists(c.path);
            base::SetAtomicWriteFailAfterForTest(c.failAfter);
            bool written = true;
            EXPECT_EQ(boxes([&] { written = v.ExportTo(c.path); }), (std::vector<std::string>{"not exported"}));
            base::SetAtomicWriteFailAfterForTest(-1);
            EXPECT_FALSE(written);
            if (old) {
                EXPECT_EQ(base::ReadFileText(c.path).value_or(""), "old");
            } else {
                EXPECT_FALSE(base::FileExists(c.path));
            }
            EXPECT_EQ(leftovers(dir_.path()), 0);
        }
        // A FIFO, a link to a device or a folder at the chosen path: refused with the box, left
        // standing (a FIFO is never opened).
        for (Planted p : {Planted::Fifo, Planted::DeviceLink, Planted::Folder}) {
            SCOPED_TRACE(std::to_string(frames) + " frames onto " + PlantedName(p));
            const std::string at = dir_.File(std::string("planted") + ext);
            ASSERT_TRUE(Plant(p, at, ""));
            const std::string before = Standing(at);
            bool written = true;
            EXPECT_EQ(boxes([&] { written = v.ExportTo(at); }), (std::vector<std::string>{"not exported"}));
            EXPECT_FALSE(written);
            EXPECT_EQ(Standing(at), before);
            std::remove(at.c_str());
            rmdir(at.c_str());
            EXPECT_EQ(leftovers(dir_.path()), 0);
        }
        EXPECT_TRUE(boxes([&] { EXPECT_TRUE(v.ExportTo(dir_.File("fine" + ext))); }).empty());
    }

    const std::string pic = dir_.File("pic.png");
    ASSERT_TRUE(ui::SavePng(ui::Bitmap(4, 4, 0xFFFFFFFF), pic));
    v.OpenPicture(pic);
    base::SetAtomicWriteFailAfterForTest(20);
    EXPECT_EQ(boxes([&] { v.ApplyPicture(TRUE); }), (std::vector<std::string>{"not saved"}));
    base::SetAtomicWriteFailAfterForTest(-1);
    EXPECT_TRUE(v.m_pOverlay) << "kept for another try";
    EXPECT_EQ(ui::LoadBitmapFile(get_screen_image_path(0, &dev_)).GetPixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(ui::LoadBitmapFile(get_screen_image_path(1, &dev_)).GetPixel(0, 0), 0xFF00FF00u);
    EXPECT_EQ(find_frame(&v.m_listImg, 0)->GetPixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(find_frame(&v.m_listImg, 1)->GetPixel(0, 0), 0xFF00FF00u);
    EXPECT_EQ(leftovers(get_dev_data_dir(&dev_)), 0);
    ui_text_document().SetDoc("<root><config/></root>");
    load_ui_texts();

    // The delay written as the view goes: a failure is logged, the old file stays.
    const std::string delay = get_dev_data_dir(&dev_) + "gif_delay.gcc";
    ASSERT_TRUE(base::AtomicWriteFile(delay, "\x64\0\0\0", 4));
    v.m_nDelay = 300;
    testing_support::LogCapture logs;
    base::SetAtomicWriteFailAfterForTest(2);
    view_.reset();
    base::SetAtomicWriteFailAfterForTest(-1);
    EXPECT_TRUE(logs.Has("write_gif_delay: not written, errno=28"));
    EXPECT_EQ(base::ReadFileText(delay).value_or(""), std::string("\x64\0\0\0", 4));
}

}  // namespace
