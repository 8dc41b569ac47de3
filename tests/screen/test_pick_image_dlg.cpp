// The image picker: where a picture opens under the selection, an animation's delay and frames,
// the buttons' operations, and OK in both modes (a picture that does not decode included).
#include <gtest/gtest.h>

#include "controls/png_btn.h"
#include "controls/skin_list.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/dev_helpers.h"
#include "core/ui_text.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/ui/image_encode.h"
#include "screen/pick_image_dlg.h"
#include "tests/screen/screen_fixture.h"

namespace {

using kittest::Pump;

// Runs the picker for real: its modal loop is driven by a message queued beforehand, and its
// results are read once the loop has ended. The pieces come from helpers that build on each other:
// Png makes the input, RunPicker opens it, and Ok or a Cancel command inside act closes it. Tests
// that need only the preview use Preview, with no modal loop at all.
class PickImageTest : public ScreenFixture {
protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        // szAppDir is a global, so the old value is kept here and put back in TearDown for the
        // tests that follow. The new one ends in a slash because paths are appended to it
        // directly.
        oldAppDir_ = szAppDir;
        szAppDir = std::string(QUILL_PROGRAM_FOLDER) + "/";
        // A colour screen by default, so results keep their colours; the monochrome test switches
        // this off before it opens the picker.
        dev_.pVar->RGBScreen = 1;
    }
    void TearDown() override {
        // The preview was created on top_, so it goes before the base fixture's own teardown.
        preview_.reset();
        szAppDir = oldAppDir_;
        ScreenFixture::TearDown();
    }
    std::string Png(const char* name, int w, int h, ui::ARGB c = 0xFF00FF00) {
        const std::string p = dir_.File(name);
        EXPECT_TRUE(ui::SavePng(ui::Bitmap(w, h, c), p));
        return p;
    }
    // The preview as the picker places it: 598 x 470 for a 160 x 80 screen.
    CPreviewDlg& Preview() {
        // A second call replaces the earlier preview, so a reference from a previous call is dead
        // by then. The selection is centred in the 598 x 470 window: (598 - 160) / 2 = 219 and
        // (470 - 80) / 2 = 195. The last argument, 90, is the minimum delay in milliseconds.
        preview_ = std::make_unique<CPreviewDlg>();
        EXPECT_TRUE(preview_->Create(&top_, RECT{1, 60, 599, 530}, 160, 80, 90));
        return *preview_;
    }
    // Runs the picker on path; act runs inside its modal loop (with the picker).
    int RunPicker(const std::string& path, int single, int limit, const std::function<void(CPickImageDlg&)>& act) {
        // The picker stays alive after the run so that its result, frame count and delay can be
        // checked; the next run destroys it.
        pick_ = std::make_unique<CPickImageDlg>(top_.m_hWnd);
        pick_->m_pDev = &dev_;
        pick_->m_strPath = path;
        pick_->m_bSinglePicture = single;
        pick_->m_nFrameLimit = limit;
        // Only an import has a minimum delay; a single picture passes 0.
        pick_->m_nMinDelay = single ? 0 : 90;
        CPickImageDlg* p = pick_.get();
        probe_.act = [p, act] { act(*p); };
        // Posted before DoModal, because DoModal does not return until the dialog ends. The
        // message waits in the queue, the modal loop delivers it to the probe, and act must then
        // end the dialog or the run hangs.
        probe_.PostMessage(WM_USER + 1);
        const int r = (int)pick_->DoModal();
        // The stored function holds a pointer to this picker and whatever the test's lambda refers
        // to, so it is dropped as soon as the loop is over.
        probe_.act = nullptr;
        return r;
    }
    // Sends the command a click would send. The control id is 0, so the button is told by its
    // handle in the LPARAM.
    void Ok(CPickImageDlg& p) { p.OnCommand(MAKEWPARAM(0, BN_CLICKED), (LPARAM)p.OkButton()); }

    std::string oldAppDir_;
    std::unique_ptr<CPreviewDlg> preview_;
    std::unique_ptr<CPickImageDlg> pick_;
};

TEST_F(PickImageTest, APictureOpensUnderTheSelectionCentredOrAtTheTopLeft) {
    // The expected move is half the space left over on each axis: 100 x 50 gives (598 - 100) / 2 =
    // 249 and (470 - 50) / 2 = 210, while 99 x 51 gives 499 / 2 = 249 and 419 / 2 = 209. The 800 x
    // 400 picture is too large by its width alone, which is enough to leave it unmoved.
    struct Case {
        int w, h;
        std::vector<int> translate;      // none: no operation
    } cases[] = {{160, 80, {219, 195}},  // the screen's size: exactly under the selection
                 {100, 50, {249, 210}},  // fits the window: centred
                 {99, 51, {249, 209}},   // halves truncate
                 {800, 400, {}}};        // larger than the window: its top-left at the window's
    for (const Case& c : cases) {
        CPreviewDlg& p = Preview();
        EXPECT_EQ(p.SelectionRect().left, 219);
        EXPECT_EQ(p.SelectionRect().top, 195);
        p.LoadImage(Png("pic.png", c.w, c.h));
        // Stays empty when nothing was recorded, which is what the case without a move expects.
        std::vector<int> got;
        for (const ST_OPER& op : p.m_ops.Operations()) {
            EXPECT_EQ(op.nKind, OPER_TRANSLATE);
            got = {op.nValue1, op.nValue2};
        }
        EXPECT_EQ(got, c.translate) << c.w << "x" << c.h;
        EXPECT_EQ(p.m_bMulti.load(), 0);
    }
}

TEST_F(PickImageTest, AnAnimationPlaysWithItsFirstDelayNotBelowTheMinimum) {
    std::vector<ui::Bitmap> frames{ui::Bitmap(160, 80, 0xFFFF0000), ui::Bitmap(160, 80, 0xFF00FF00),
                                   ui::Bitmap(160, 80, 0xFF0000FF)};
    const std::string fast = dir_.File("fast.gif"), slow = dir_.File("slow.gif");
    // GIF delays are in hundredths of a second: 5 is 50 ms and is raised to the minimum of 90,
    // while 25 is 250 ms and is kept. In the slow file the later delay of 5 must not matter, since
    // only the first one counts.
    ASSERT_TRUE(ui::SaveGif(frames, 0, {5}, fast));
    ASSERT_TRUE(ui::SaveGif(frames, 0, {25, 5}, slow));
    CPreviewDlg& p = Preview();
    p.LoadImage(fast);
    EXPECT_EQ(p.m_bMulti.load(), 1);
    EXPECT_EQ(p.m_nDelay.load(), 90);
    EXPECT_EQ(p.m_frames, (std::vector<uint32_t>{0, 1, 2}));
    p.LoadImage(slow);
    EXPECT_EQ(p.m_nDelay.load(), 250);
    // Each paint shows the frame chosen before and moves on, from the last back to the first.
    std::vector<int> shown;
    // Invalidate followed by UpdateWindow paints at once, so the frames advance step by step here
    // without waiting for the delay to pass.
    for (int i = 0; i < 4; ++i) {
        p.Invalidate(FALSE);
        p.UpdateWindow();
        shown.push_back(p.m_nSelected);
    }
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 0}));
    // A click in the strip starts from that frame.
    p.SetStartFrame(16, 2);
    // The start and the frame due next move together, so playback jumps to the clicked frame
    // instead of finishing its round first.
    EXPECT_EQ(p.m_nStartFrame, 2);
    EXPECT_EQ(p.m_nCurFrame.load(), 2);
    p.StopPlaying();
}

TEST_F(PickImageTest, TheTurnButtonsStandApartAndClearOfTheBoxsEdge) {
    RunPicker(Png("pic.png", 160, 80), 1, 1, [&](CPickImageDlg& p) {
        RECT c;
        p.GetClientRect(&c);
        // Both rectangles are converted to the picker's client coordinates, so they can be
        // compared with each other and with GetClientRect.
        const RECT l = get_rect_in_parent(p.RotateLeftButton(), nullptr, p.m_hWnd);
        const RECT r = get_rect_in_parent(p.RotateRightButton(), nullptr, p.m_hWnd);
        EXPECT_EQ(l.right - l.left, 80);
        EXPECT_EQ(r.right - r.left, 80);
        // Negative if the buttons overlapped or changed places, so this checks their order as well
        // as the gap.
        EXPECT_GE(r.left - l.right, 6);
        EXPECT_GE(c.right - r.right, 6);
        Ok(p);
    });
}

TEST_F(PickImageTest, TheTurnButtonsWearTheSkinsTextButtonInEachState) {
    struct State {
        const char* skin;
        // A pointer to member, so that one loop can check the three images of a button against
        // their skin files.
        std::unique_ptr<ui::Bitmap> CPngBtn::*image;
    } states[] = {{"button_nr.png", &CPngBtn::m_pImgNormal},
                  {"button_ov.png", &CPngBtn::m_pImgOver},
                  {"button_dn.png", &CPngBtn::m_pImgDown}};
    RunPicker(Png("pic.png", 160, 80), 1, 1, [&](CPickImageDlg& p) {
        for (HWND h : {p.RotateLeftButton(), p.RotateRightButton()}) {
            auto* b = dynamic_cast<CPngBtn*>(CWnd::FromHandle(h));
            ASSERT_NE(b, nullptr);
            for (const State& st : states) {
                SCOPED_TRACE(st.skin);
                const ui::Bitmap* face = find_skin_image(st.skin, false);
                ASSERT_NE(face, nullptr);
                const ui::Bitmap& got = *(b->*st.image);
                ASSERT_EQ(got.Width(), 80);
                ASSERT_EQ(got.Height(), 18);
                // The face stretched to the button, over the window's colour where it is clear.
                const ui::Bitmap want = ui::ScaleBitmap(*face, 80, 18, true);
                // Makes sure that at least the centre point is compared below, where points that
                // are not opaque are skipped.
                ASSERT_EQ(ui::ArgbA(want.GetPixel(40, 9)), 255);
                for (POINT at : {POINT{40, 9}, POINT{5, 9}, POINT{74, 4}}) {
                    const ui::ARGB w = want.GetPixel(at.x, at.y), g = got.GetPixel(at.x, at.y);
                    // Where the face is not opaque, the window's colour shows through and the
                    // button's pixel rightly differs from the face's.
                    if (ui::ArgbA(w) == 255) {
                        EXPECT_EQ(g & 0xFFFFFF, w & 0xFFFFFF) << at.x << "," << at.y;
                    }
                }
            }
            // Fails if the button shows one and the same face in both states, which the
            // comparisons above would miss if the skin's files were alike.
            EXPECT_NE(b->m_pImgNormal->GetPixel(40, 9), b->m_pImgOver->GetPixel(40, 9));
        }
        p.OnCommand(MAKEWPARAM(0, BN_CLICKED), (LPARAM)p.CancelButton());
    });
}

TEST_F(PickImageTest, TheButtonsAndTheMouseRecordMergedOperations) {
    RunPicker(Png("pic.png", 160, 80), 1, 1, [](CPickImageDlg& p) {
        for (int i = 0; i < 2; ++i) p.OnCommand(MAKEWPARAM(0, BN_CLICKED), (LPARAM)p.RotateRightButton());
        // The drag goes from (100, 100) by way of (110, 100) to (110, 105), two steps of (10, 0)
        // and (0, 5) that merge into one move. The two full wheel notches merge into one scale of
        // 1.1 x 1.1.
        HWND pv = p.m_preview.m_hWnd;
        ::SendMessage(pv, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 100));
        ::SendMessage(pv, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(110, 100));
        ::SendMessage(pv, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(110, 105));
        ::SendMessage(pv, WM_LBUTTONUP, 0, MAKELPARAM(110, 105));
        ::SendMessage(pv, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
        ::SendMessage(pv, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
        ::SendMessage(pv, WM_MOUSEWHEEL, MAKEWPARAM(0, 60), 0);  // not a whole notch: nothing
        std::vector<ST_OPER> ops = p.m_preview.m_ops.Operations();
        // The first operation is the move that centred the picture on opening. The turn recorded
        // after it keeps the drag from merging into it, so there are four entries, not three.
        ASSERT_EQ(ops.size(), 4u);
        EXPECT_EQ(ops[1].nKind, OPER_ROTATE);
        EXPECT_EQ(ops[1].nValue1, 180);
        EXPECT_EQ(ops[2].nKind, OPER_TRANSLATE);
        EXPECT_EQ(ops[2].nValue1, 10);
        EXPECT_EQ(ops[2].nValue2, 5);
        EXPECT_EQ(ops[3].nKind, OPER_SCALE);
        EXPECT_FLOAT_EQ(ops[3].fValue1, 1.1f * 1.1f);
        p.OnCommand(MAKEWPARAM(0, BN_CLICKED), (LPARAM)p.CancelButton());
    });
}

TEST_F(PickImageTest, SinglePictureOkGivesTheSelectionInBlackAndWhiteForAMonochromeScreen) {
    dev_.pVar->RGBScreen = 0;
    // Left half bright, right half dark: white and black after the conversion.
    ui::Bitmap half(160, 80, 0xFF202020);
    // Half the pixels are 0xE0 and half 0x20, so the mean lies about midway between them: the left
    // half is above it and turns white, the right half is below it and turns black.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x) half.SetPixel(x, y, 0xFFE0E0E0);
    const std::string path = dir_.File("half.png");
    ASSERT_TRUE(ui::SavePng(half, path));
    EXPECT_EQ(RunPicker(path, 1, 1, [this](CPickImageDlg& p) { Ok(p); }), IDOK);
    ASSERT_TRUE(pick_->m_pResult);
    EXPECT_EQ(pick_->m_pResult->Width(), 160);
    EXPECT_EQ(pick_->m_pResult->Height(), 80);
    // One probe in each half, well away from the edge between them.
    EXPECT_EQ(pick_->m_pResult->GetPixel(10, 10), 0xFFFFFFFFu);
    EXPECT_EQ(pick_->m_pResult->GetPixel(150, 70), 0xFF000000u);
}

TEST_F(PickImageTest, AStillPictureImportedWritesOneFrameWithTheMinimumDelay) {
    // Three older frames in another colour, so that both the overwriting of the first and the
    // removal of the rest can be seen.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ui::SavePng(ui::Bitmap(160, 80, 0xFF112233), get_screen_image_path(i, &dev_)));
    EXPECT_EQ(RunPicker(Png("pic.png", 160, 80), 0, 32, [this](CPickImageDlg& p) { Ok(p); }), IDOK);
    EXPECT_EQ(pick_->m_nFramesWritten, 1);
    // A still picture brings no delay of its own, so the minimum is used.
    EXPECT_EQ(pick_->m_nDelay, 90);
    EXPECT_EQ(ui::LoadBitmapFile(get_screen_image_path(0, &dev_)).GetPixel(5, 5), 0xFF00FF00u);
    // Leftover files would be read as further frames of the new set, since the frame files are
    // numbered in sequence.
    EXPECT_FALSE(base::FileExists(get_screen_image_path(1, &dev_)));
    EXPECT_FALSE(base::FileExists(get_screen_image_path(2, &dev_)));
}

TEST_F(PickImageTest, AGifWhoseFrameLiesBesideItsScreenImportsAsOneEmptyFrame) {
    // 93 x 1 with one frame at left 196 disposed to the background: it decodes as one transparent
    // frame and imports as one black frame in place of the three before it.
    auto gif = base::ReadFileBytes(testing_support::SourceDir() +
                                   "/tests/fuzz/regress/fuzz_image/gif-frame-right-of-the-canvas");
    ASSERT_TRUE(gif);
    // The sample has no extension, so it is copied under a name that ends in .gif.
    const std::string path = dir_.File("beside.gif");
    ASSERT_TRUE(base::AtomicWriteFile(path, gif->data(), gif->size()));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ui::SavePng(ui::Bitmap(160, 80, 0xFF112233), get_screen_image_path(i, &dev_)));
    EXPECT_EQ(RunPicker(path, 0, 32, [this](CPickImageDlg& p) { Ok(p); }), IDOK);
    EXPECT_EQ(pick_->m_nFramesWritten, 1);
    const ui::Bitmap frame = ui::LoadBitmapFile(get_screen_image_path(0, &dev_));
    // An empty bitmap would let the loops below pass without looking at a single pixel.
    ASSERT_FALSE(frame.IsEmpty());
    for (int y = 0; y < frame.Height(); ++y)
        for (int x = 0; x < frame.Width(); ++x) ASSERT_EQ(frame.GetPixel(x, y) & 0x00FFFFFFu, 0u) << x << "," << y;
    EXPECT_FALSE(base::FileExists(get_screen_image_path(1, &dev_)));
    EXPECT_FALSE(base::FileExists(get_screen_image_path(2, &dev_)));
}

TEST_F(PickImageTest, AFileThatDoesNotDecodeShowsThePlainBoxAndEndsWithCancel) {
    const std::string bad = dir_.Write("bad.png", "not a picture");
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(ui::SavePng(ui::Bitmap(160, 80, 0xFF112233), get_screen_image_path(i, &dev_)));
    // Collects the message boxes for both runs below, so their texts can be checked.
    base::RecordingMessageSink boxes;
    EXPECT_EQ(RunPicker(bad, 1, 1, [this](CPickImageDlg& p) { Ok(p); }), IDCANCEL);
    EXPECT_TRUE(boxes.Saw("打开图片失败"));
    EXPECT_FALSE(boxes.Messages().front().skinned);
    EXPECT_TRUE(pick_->m_strip.m_nFrameCount == 0);
    // Import of it: OK ends as Cancel and the user's frames and delay stay byte for byte.
    const std::string delay = get_dev_data_dir(&dev_) + "gif_delay.gcc";
    // The length is given explicitly because the data contains zero bytes, at which a C string
    // would end.
    ASSERT_TRUE(base::AtomicWriteFile(delay, "\x2c\x01\0\0", 4));
    // Whole file contents, with an unreadable file counted as empty.
    std::vector<std::vector<uint8_t>> before;
    for (const std::string& f : {get_screen_image_path(0, &dev_), get_screen_image_path(1, &dev_), delay})
        before.push_back(base::ReadFileBytes(f).value_or(std::vector<uint8_t>{}));
    EXPECT_EQ(RunPicker(bad, 0, 32, [this](CPickImageDlg& p) { Ok(p); }), IDCANCEL);
    std::vector<std::vector<uint8_t>> after;
    for (const std::string& f : {get_screen_image_path(0, &dev_), get_screen_image_path(1, &dev_), delay})
        after.push_back(base::ReadFileBytes(f).value_or(std::vector<uint8_t>{}));
    EXPECT_EQ(after, before);
    // Without this, frames that could not be read either time would compare as equal and prove
    // nothing.
    EXPECT_FALSE(before[0].empty());
}

// The failure box speaks the language in use: each text file's own words, the original ones when
// the texts have none.
TEST_F(PickImageTest, TheFailureBoxIsInTheLanguageOfTheTexts) {
    const std::string bad = dir_.Write("bad.png", "not a picture");
    const struct {
        const char* doc;
        const char* text;
    } cases[] = {
        {"text/en/text.xml", "The picture could not be opened."},
        {"text/de/text.xml", "Das Bild konnte nicht geöffnet werden."},
        {"text.xml", "The picture could not be opened."},
        {nullptr, "打开图片失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc ? c.doc : "no texts");
        if (c.doc) {
            ASSERT_TRUE(ui_text_document().LoadFile(szAppDir + c.doc));
        } else {
            // A document without the text makes the box fall back to its built-in words. As the
            // last case, it also leaves no language loaded behind it.
            ASSERT_TRUE(ui_text_document().SetDoc("<root><config/></root>"));
        }
        // Loading the document is not enough: the texts in use are taken from it here, before the
        // picker asks for them.
        load_ui_texts();
        // A fresh sink for each language, so a box from an earlier pass cannot satisfy the check.
        base::RecordingMessageSink boxes;
        EXPECT_EQ(RunPicker(bad, 1, 1, [this](CPickImageDlg& p) { Ok(p); }), IDCANCEL);
        EXPECT_TRUE(boxes.Saw(c.text));
    }
}

TEST_F(PickImageTest, TheFileIsDecodedOnceForThePreviewTheStripAndOk) {
    const std::string path = Png("pic.png", 160, 80, 0xFF00FF00);
    EXPECT_EQ(RunPicker(path, 1, 1,
                        [&](CPickImageDlg& p) {
                            ASSERT_TRUE(p.m_preview.m_picture);
                            ASSERT_TRUE(p.m_strip.m_picture);
                            // Shared pixel storage, not merely equal colours, shows that the strip
                            // did not decode the file again.
                            EXPECT_TRUE(p.m_strip.m_picture->frames[0].bitmap.SharesPixelsWith(
                                p.m_preview.m_picture->frames[0].bitmap));
                            // OK takes the picture that was opened, not the file as it is now.
                            ASSERT_TRUE(ui::SavePng(ui::Bitmap(160, 80, 0xFFFF0000), path));
                            // The file on disk is red by now, so the green result checked after
                            // the run can only come from the picture decoded on opening.
                            Ok(p);
                        }),
              IDOK);
    ASSERT_TRUE(pick_->m_pResult);
    EXPECT_EQ(pick_->m_pResult->GetPixel(80, 40), 0xFF00FF00u);
}

}  // namespace
