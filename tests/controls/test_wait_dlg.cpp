// The waiting window on the headless presenter: the veil is the owner's own surface darkened, the
// animation thread repaints once per frame interval on the virtual clock (a first delay of 0 gives
// 100 ms, never a loop without pause) and is joined at once by the teardown, and the close image and
// the wait event end or cancel it as they should.
#include <chrono>
#include <cmath>
#include <thread>

#include "controls/skin_list.h"
#include "controls/wait_dlg.h"
#include "core/message_ids.h"
#include "core/ui_text.h"
#include "core/xml.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "tests/controls/kit_test_util.h"
#include "tests/support/test_support.h"

using namespace kittest;

namespace {

const std::string kFolder = QUILL_PROGRAM_FOLDER "/";

// A GIF of count frames of w x h, every frame one colour of a two-colour palette, each shown for
// delayCs hundredths; the background of frame i is colour i % 2.
std::string MakeGif(int w, int h, int count, int delayCs) {
    std::string o = "GIF89a";
    auto u16 = [&](int v) { o += (char)(v & 255), o += (char)(v >> 8); };
    u16(w), u16(h);
    o += (char)0x80, o += (char)0, o += (char)0;  // global table of two colours
    o += std::string("\xC8\x28\x28", 3) + std::string("\x28\xC8\x28", 3);
    for (int f = 0; f < count; ++f) {
        o += std::string("\x21\xF9\x04\x00", 4), u16(delayCs), o += (char)0, o += (char)0;
        o += (char)0x2C, u16(0), u16(0), u16(w), u16(h), o += (char)0;
        // Code size 3 bits: a clear code (4) before every pixel keeps it there; end code 5.
        std::string data;
        uint32_t acc = 0;
        int bits = 0;
        auto put = [&](int code) {
            acc |= (uint32_t)code << bits;
            bits += 3;
            while (bits >= 8) data += (char)(acc & 255), acc >>= 8, bits -= 8;
        };
        for (int i = 0; i < w * h; ++i) put(4), put(f % 2);
        put(5);
        if (bits) data += (char)(acc & 255);
        o += (char)2;
        for (size_t k = 0; k < data.size(); k += 255) {
            std::string chunk = data.substr(k, 255);
            o += (char)chunk.size() + chunk;
        }
        o += (char)0;
    }
    return o + ";";
}

class WaitTest : public HeadlessKitTest {
protected:
    void SetUp() override {
        HeadlessKitTest::SetUp();
        oldDir_ = szAppDir;
        szAppDir = dir_.path() + "/";
        ASSERT_TRUE(base::MakeDirs(dir_.path() + "/skins/icon18x18"));
        ASSERT_TRUE(ui::SavePng(ui::LoadBitmapFile(kFolder + "skins/icon18x18/exit_nr.png"),
                                dir_.path() + "/skins/icon18x18/exit_nr.png"));
        ASSERT_TRUE(ui_text_document().SetDoc("<root><config><tc_msg57>Canceling</tc_msg57></config></root>"));
        load_ui_texts();
        owner_.CreateEx(0, "owner", WS_POPUP | WS_VISIBLE, RECT{100, 50, 1290, 770}, nullptr, 0);
        HDC dc = GetDC(owner_.m_hWnd);
        dc->FillSolidRect(RECT{0, 0, 1190, 720}, kOwnerColour);
        ReleaseDC(owner_.m_hWnd, dc);
    }
    void TearDown() override {
        owner_.DestroyWindow();
        gSkinList.m_list.RemoveAll();
        ui_text_document().SetDoc("<root><config/></root>");
        load_ui_texts();
        szAppDir = oldDir_;
        HeadlessKitTest::TearDown();
    }
    void Gif(const std::string& bytes) { dir_.Write("skins/wait.gif", bytes); }
    // Waits (real time) for the animation thread's next invalidation.
    static bool WaitInvalid(HWND h) {
        for (int i = 0; i < 500; ++i) {
            RECT r;
            if (GetUpdateRect(h, &r)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    static constexpr COLORREF kOwnerColour = RGB(200, 120, 40);
    testing_support::TempDir dir_;
    LogWnd owner_;
    std::string oldDir_;
};

TEST_F(WaitTest, TheVeilIsTheOwnersSurfaceDarkenedWithTheAnimationInTheMiddle) {
    Gif(MakeGif(40, 40, 2, 8));
    CRotatingDlg d(owner_.m_hWnd);
    d.m_strCaption = "Saving";
    ASSERT_TRUE(d.Create(owner_.m_hWnd, WS_POPUP | WS_VISIBLE));
    RECT r, o;
    GetWindowRect(d.m_hWnd, &r);
    GetWindowRect(owner_.m_hWnd, &o);
    EXPECT_EQ(r.left, o.left);
    EXPECT_EQ(r.top, o.top);
    EXPECT_EQ(r.right, o.right);
    EXPECT_EQ(r.bottom, o.bottom);
    EXPECT_EQ(GetWindowText(d.m_hWnd), "MyProgressDlg..");
    // Painted as it was shown: its first frame (each paint then shows the next one).
    ui::Bitmap px = ui::ReadWindowPixels(d.m_hWnd);
    // 0xB4 of dark grey over the owner's colour.
    auto blend = [](int under) { return (int)std::lround((0x23 * 0xB4 + under * (255 - 0xB4)) / 255.0); };
    ui::ARGB v = px.GetPixel(300, 200);
    EXPECT_NEAR(ui::ArgbR(v), blend(200), 2);
    EXPECT_NEAR(ui::ArgbG(v), blend(120), 2);
    EXPECT_NEAR(ui::ArgbB(v), blend(40), 2);
    EXPECT_EQ(px.GetPixel(1190 / 2, 720 / 2), 0xFFC82828u);  // frame 0 over the veil
    EXPECT_NE(d.m_pCloseImg, nullptr);
    Screen(r, RGB(0, 0, 0), "wait_dlg");
}

TEST_F(WaitTest, TheAnimationAdvancesOncePerIntervalAndADelayOfZeroGivesAHundredMs) {
    struct Case {
        int delayCs;
        int frames;
        int intervalMs;
    } cases[] = {{0, 3, 100}, {8, 3, 80}, {8, 1, 50}};
    for (const Case& c : cases) {
        base::ScopedVirtualClock clock;
        // Each interval lasts this long in real time: room for a loaded machine to repaint before
        // the animation thread moves the virtual clock on to the next frame.
        clock->SetGraceMs(250);
        Gif(MakeGif(20, 20, c.frames, c.delayCs));
        CRotatingDlg d(owner_.m_hWnd);
        ASSERT_TRUE(d.Create(owner_.m_hWnd, WS_POPUP | WS_VISIBLE));
        EXPECT_EQ(d.m_nFrameInterval, c.intervalMs) << c.delayCs;
        UpdateWindow(d.m_hWnd);
        EXPECT_EQ(d.m_nCurFrame, c.frames > 1 ? 1 : 0);
        for (int k = 0; k < 3; ++k) {
            int64_t t0 = clock->NowUs();
            ASSERT_TRUE(WaitInvalid(d.m_hWnd)) << c.delayCs;
            EXPECT_GE(clock->NowUs() - t0, (c.intervalMs - 1) * 1000LL) << c.delayCs;
            UpdateWindow(d.m_hWnd);
        }
        EXPECT_EQ(d.m_nCurFrame, c.frames > 1 ? 4 % c.frames : 0);
        // The teardown stops and joins the thread without waiting out an interval.
        int64_t t0 = clock->NowUs();
        d.DestroyWindow();
        EXPECT_FALSE(d.AnimationRunning());
        EXPECT_LT(clock->NowUs() - t0, c.intervalMs * 1000LL);
    }
}

TEST_F(WaitTest, ALongIntervalDoesNotHoldUpTheTeardown) {
    base::ScopedVirtualClock clock;
    Gif(MakeGif(20, 20, 2, 500));  // five seconds a frame
    CRotatingDlg d(owner_.m_hWnd);
    ASSERT_TRUE(d.Create(owner_.m_hWnd, WS_POPUP | WS_VISIBLE));
    ASSERT_TRUE(d.AnimationRunning());
    auto real0 = std::chrono::steady_clock::now();
    int64_t t0 = clock->NowUs();
    d.DestroyWindow();
    EXPECT_FALSE(d.AnimationRunning());
    EXPECT_LT(clock->NowUs() - t0, 5'000'000);
    EXPECT_LT(std::chrono::steady_clock::now() - real0, std::chrono::seconds(2));
}

TEST_F(WaitTest, TheCloseImageCancelsTheTaskOrClosesAndAWaitEventClosesIt) {
    Gif(MakeGif(20, 20, 2, 8));
    POINT closeAt{100 + 1160, 50 + 22};  // inside (1153, 15, 1171, 33) of the owner
    {
        // With a task: abort, the caption says so, the window stays.
        CHidDev dev;
        CRotatingDlg d(owner_.m_hWnd);
        d.m_pTask = &dev;
        d.m_strCaption = "Saving";
        ASSERT_TRUE(d.Create(owner_.m_hWnd, WS_POPUP | WS_VISIBLE));
        dev.ArmAbort(d.m_hWnd);
        EXPECT_EQ(d.CaptionText(), "Saving");
        Click(d.m_hWnd, closeAt);
        EXPECT_EQ(dev.IsAborted(), 1);
        EXPECT_EQ(d.CaptionText(), "Canceling");
        EXPECT_TRUE(IsWindowVisible(d.m_hWnd));
        for (BYTE vk : {VK_RETURN, VK_ESCAPE, VK_SPACE, VK_F1}) {
            ui::InjectKeyVk(vk, true);
            ui::InjectKeyVk(vk, false);
            Pump();
        }
        EXPECT_TRUE(IsWindowVisible(d.m_hWnd));
    }
    {
        // Without a task: the close image closes.
        CRotatingDlg d(owner_.m_hWnd);
        ASSERT_TRUE(d.Create(owner_.m_hWnd, WS_POPUP | WS_VISIBLE));
        Click(d.m_hWnd, closeAt);
        EXPECT_FALSE(IsWindowVisible(d.m_hWnd));
    }
    {
        // With a wait event: no close image, clicks do nothing; the event (or the Tarn keyboard's
        // stop message, which signals it) closes the window through the animation thread.
        for (bool bySignal : {true, false}) {
            base::Event done(false, false);
            CRotatingDlg d(owner_.m_hWnd);
            d.m_hWaitEvent = &done;
            ASSERT_TRUE(d.Create(owner_.m_hWnd, WS_POPUP | WS_VISIBLE));
            EXPECT_EQ(d.m_pCloseImg, nullptr);
            Click(d.m_hWnd, closeAt);
            EXPECT_TRUE(IsWindowVisible(d.m_hWnd));
            if (bySignal)
                done.Set();
            else
                PostMessage(d.m_hWnd, TARN_APPLY_CANCELLED_MSG, 0, 0);
            for (int i = 0; i < 500 && IsWindowVisible(d.m_hWnd); ++i) {
                Pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            EXPECT_FALSE(IsWindowVisible(d.m_hWnd)) << bySignal;
        }
    }
}

}  // namespace
