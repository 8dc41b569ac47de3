// The screen transfer against the Tarn keyboard's emulator: frame choice, the announcements, the
// RGB565 pages, Cancel and a keyboard that goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controls/msg_dlg.h"
#include "device/tarn_kb/dev_tarn_kb.h"
#include "platform/base/clock.h"
#include "platform/hid/hid.h"
#include "platform/hid/sim/sim_host.h"
#include "screen/burn_screen_dlg.h"
#include "sim/tarn_kb/tarn_kb_emulator.h"
#include "tests/controls/kit_test_util.h"
#include "tests/sim/sim_reader.h"
#include "tests/support/box_watch.h"
#include "tests/support/log_capture.h"

namespace {

TEST(PickFramesEvenly, SpreadsTheIndicesFromFirstToLast) {
    struct Case {
        int k, last;
        std::vector<int> want;
    } cases[] = {{2, 9, {0, 9}}, {3, 4, {0, 2, 4}}, {4, 9, {0, 3, 6, 9}}, {1, 9, {0}},
                 {0, 9, {}},     {11, 9, {}},       {513, 600, {}},       {10, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}};
    for (const Case& c : cases) {
        int idx[kMaxBurnFrames] = {};
        const int n = pick_frames_evenly(c.k, c.last, idx);
        EXPECT_EQ(std::vector<int>(idx, idx + n), c.want) << c.k << " of " << c.last;
    }
}

// Full red keeps only the top five bits, 0xF800, and is stored high byte first as F8 00. Two
// pixels of two bytes make the size 4. An empty bitmap gives no data and sets the size to 0.
TEST(BitmapToRgb565, BigEndianFiveSixFive) {
    ui::Bitmap b(2, 1);
    b.SetPixel(0, 0, 0xFFFF0000);
    b.SetPixel(1, 0, 0x00FFFFFF);  // alpha is ignored
    int size = -1;
    auto data = bitmap_to_rgb565(&b, &size);
    ASSERT_TRUE(data);
    ASSERT_EQ(size, 4);
    EXPECT_EQ(std::vector<BYTE>(data.get(), data.get() + 4), (std::vector<BYTE>{0xF8, 0x00, 0xFF, 0xFF}));
    ui::Bitmap empty;
    EXPECT_FALSE(bitmap_to_rgb565(&empty, &size));
    EXPECT_EQ(size, 0);
}

// The keyboard's driver, with a hook before each frame's pages.
class HookedTarnKb : public CDevTarnKB {
public:
    using CDevTarnKB::CDevTarnKB;
    // Gets the zero-based position of the frame about to be sent. Window work in a hook has to go
    // through RunOnUiThread, as the cancel test does.
    std::function<void(int32_t)> beforeFrame;
    int32_t AccessData_Page(const BYTE* data, int32_t length, int32_t frame, PageProgressFn progress) override {
        if (beforeFrame) beforeFrame(frame);
        return CDevTarnKB::AccessData_Page(data, length, frame, std::move(progress));
    }
};

class BurnScreenTest : public kittest::HeadlessKitTest {
protected:
    void SetUp() override {
        HeadlessKitTest::SetUp();
        oldAppDir_ = szAppDir;
        szAppDir = std::string(QUILL_PROGRAM_FOLDER) + "/";
        // Has to come before Plug(), whose HidOpen must find the node in host_.
        hid::SetBackend(&host_);
        rec_.nFw = 26;
        rec_.bShowScreen = 1;
        rec_.pVar = std::make_unique<ST_DEVVAR>();
        rec_.pVar->siScreen = SIZE{16, 8};
        // The time the screen needs for one frame, in ms; the frame counts the tests expect are
        // worked out from it.
        rec_.pVar->DrawFrameTime = 250;
        Plug();
    }
    // A new keyboard with a screen, the record's device.
    void Plug() {
        // Empty on the first call. On a later one the outgoing emulator's errors are reported
        // here, because TearDown sees only the last emulator.
        if (emu_)
            for (const std::string& e : emu_->Records().ProtocolErrors()) ADD_FAILURE() << "protocol error: " << e;
        sim::TarnKbEmulator::Config cfg;
        cfg.protocol = 26;
        cfg.screen = true;
        emu_ = std::make_shared<sim::TarnKbEmulator>(cfg);
        node_ = host_.Plug(emu_);
        dev_ = std::make_shared<HookedTarnKb>(&rec_);
        hid::HidHandle h = 0;
        ASSERT_EQ(hid::HidOpen(node_ + "&col02", &h), hid::HidError::Ok);
        dev_->m_hDev = h;
        dev_->SetPath(node_ + "&col02");
        dev_->StartService(nullptr);
        simtest::WaitForReader(host_, emu_.get());
        rec_.pHidDev = dev_;
        // Drops what opening and starting the device recorded, so that the tests see only the
        // transfer's own reports.
        emu_->Records().Clear();
    }
    void TearDown() override {
        for (const std::string& e : emu_->Records().ProtocolErrors()) ADD_FAILURE() << "protocol error: " << e;
        // The references to the driver go before the backend is unset, the reverse of the order in
        // which they were set up.
        rec_.pHidDev.reset();
        dev_.reset();
        hid::SetBackend(nullptr);
        szAppDir = oldAppDir_;
        HeadlessKitTest::TearDown();
    }
    // n frames, frame i filled with a colour of its own; runs the transfer window to its end.
    void Transfer(int n, int delay) {
        frames_.clear();
        // Steps of 20 in red stay distinct in five bits. This holds for up to 13 frames; the
        // fourteenth would wrap from 260 to 4 and look like frame 0.
        for (int i = 0; i < n; ++i) frames_.emplace_back(16, 8, ui::MakeArgb(255, (BYTE)(i * 20), 0, 0));
        std::vector<const ui::Bitmap*> ptrs;
        // The pointers are taken in a second loop because emplace_back may move the bitmaps while
        // the vector grows.
        for (const ui::Bitmap& b : frames_) ptrs.push_back(&b);
        CBurnScreenDlg dlg;
        dlg.SetFrames(&rec_, ptrs, delay);
        // Returns only when the window has closed, so the frame count and the applying flag read
        // below are final.
        dlg.DoModal();
        frameLen_ = dlg.m_nFILen.load();
        EXPECT_EQ(dev_->m_bApplying.load(), 0);
    }
    std::vector<std::string> GifParams() const {
        std::vector<std::string> out;
        // A transfer logs one such line before its frames and one after them, so a complete list
        // has two entries.
        for (const std::string& l : logs_.Lines())
            if (l.rfind("SetGIFParam: nGifIndex=", 0) == 0) out.push_back(l);
        return out;
    }
    // The expected bytes come from the converter under test; its byte order is pinned separately
    // by BitmapToRgb565.
    std::vector<BYTE> Rgb565(int i) {
        int size = 0;
        auto d = bitmap_to_rgb565(&frames_[i], &size);
        return std::vector<BYTE>(d.get(), d.get() + size);
    }

    base::ScopedVirtualClock clock_;
    testing_support::LogCapture logs_;
    // The transfer window is each test's own: it ends by itself.
    testing_support::ExpectBox transferWindow_{
        [](HWND) {}, false, [](HWND h) { return dynamic_cast<CBurnScreenDlg*>(CWnd::FromHandle(h)) != nullptr; }};
    hid::sim::SimHost host_;
    std::shared_ptr<sim::TarnKbEmulator> emu_;
    std::string node_;
    ST_DEV rec_;
    std::shared_ptr<HookedTarnKb> dev_;
    std::vector<ui::Bitmap> frames_;
    int frameLen_ = 0;
    std::string oldAppDir_;
};

TEST_F(BurnScreenTest, ASlowScreenGetsFramesSpreadOverTheAnimation) {
    Transfer(10, 100);  // 10 x 100 ms shown for 250 ms each: 4 frames
    EXPECT_EQ(frameLen_, 4);
    EXPECT_TRUE(logs_.Has("BurnScreen: nFIndex[]=0,3,6,9"));
    EXPECT_TRUE(logs_.Has("BurnScreenThread: nFILen=4, nFrameNum=10, gVar.nDrawFrameTime=250, m_nGIFDelay=100"));
    // The opening delay is what the list's delay exceeds the draw time by, at least 0: 100 against
    // 250 gives 0, and 300 gives 50 in the next test. The closing line carries the list's own
    // delay.
    EXPECT_EQ(GifParams(), (std::vector<std::string>{"SetGIFParam: nGifIndex=0, nFrameNum=4, nGifDelay=0",
                                                     "SetGIFParam: nGifIndex=0, nFrameNum=4, nGifDelay=100"}));
    EXPECT_EQ(emu_->GifParam(), (std::vector<BYTE>{0, 4, 0, 100, 0}));  // mode 0: success
    // Positions 0..3 on the keyboard hold list frames 0, 3, 6 and 9.
    const int picked[] = {0, 3, 6, 9};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(emu_->ScreenFrame(i), Rgb565(picked[i])) << i;
}

TEST_F(BurnScreenTest, FastOrShortAnimationsSendEveryFrame) {
    struct Case {
        int n, delay, k, firstDelay;
        // 10 x 20 ms is less than one draw time, so no selection is possible and the log says so.
        // Six frames are sent whole without that line. 10 x 300 ms has room for 12 frames, more
        // than the 10 there are.
        bool notOptimized;
    } cases[] = {{10, 20, 10, 0, true}, {6, 20, 6, 0, false}, {10, 300, 10, 50, false}};
    for (const Case& c : cases) {
        // Without this the lines of the previous case would be counted in GifParams() and found by
        // Has().
        logs_.Clear();
        Transfer(c.n, c.delay);
        EXPECT_EQ(frameLen_, c.k) << c.n << "/" << c.delay;
        EXPECT_EQ(logs_.Has("BurnScreen: not optimize!"), c.notOptimized);
        auto params = GifParams();
        ASSERT_EQ(params.size(), 2u);
        EXPECT_EQ(params[0], "SetGIFParam: nGifIndex=0, nFrameNum=" + std::to_string(c.k) +
                                 ", nGifDelay=" + std::to_string(c.firstDelay));
        EXPECT_EQ(emu_->ScreenFrame(c.k - 1), Rgb565(c.k - 1));
    }
}

TEST_F(BurnScreenTest, CancelDuringTheThirdFrameEndsBeforeTheFourthWithModeTwo) {
    HWND dlgWnd = nullptr;
    dev_->beforeFrame = [&](int32_t frame) {
        if (frame != 2) return;
        CBurnScreenDlg* dlg = gpBurnScreenDlg.load();
        ASSERT_NE(dlg, nullptr);
        dlgWnd = dlg->m_hWnd;
        // The Cancel button's click, as the UI thread would take it.
        ui::RunOnUiThread(
            [dlg] { return (LRESULT)dlg->OnCommand(MAKEWPARAM(0, BN_CLICKED), (LPARAM)dlg->CancelButton()); });
    };
    // 5 x 300 ms has room for 6 frames, so all five would be sent and only the cancel can keep the
    // fourth back.
    Transfer(5, 300);
    // Proves that the hook reached the window; the checks below rely on the click having been
    // made.
    EXPECT_NE(dlgWnd, nullptr);
    EXPECT_TRUE(logs_.Has("BurnScreen, cancel by user"));
    EXPECT_FALSE(logs_.Has("BurnScreen: send frame 3 -------------"));
    // The mode sits in the top two bits of the first byte, so 0x80 >> 6 is 2.
    EXPECT_EQ(emu_->GifParam()[0] >> 6, 2);  // the closing announcement: mode 2
    EXPECT_TRUE(emu_->ScreenFrame(3).empty());
}

// Answers every failure box of the transfer as soon as it is open, and keeps its text.
class BoxAnswerer {
public:
    // The close is posted, not sent, so the callback may see the same box again before it goes and
    // store its text twice.
    BoxAnswerer()
        : expect_(
              [this](HWND h) {
                  texts_.push_back(testing_support::MsgBoxOf(h)->m_strText);
                  ::PostMessage(h, WM_CLOSE, 0, 0);
              },
              false, [](HWND h) { return testing_support::MsgBoxOf(h) != nullptr; }) {}
    // The texts of the boxes answered so far, each once.
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        // Merges only neighbouring equal texts, so two boxes in a row with the same text also
        // count as one.
        for (const std::string& t : texts_)
            if (out.empty() || out.back() != t) out.push_back(t);
        return out;
    }

private:
    // Declared before expect_, whose callback writes into it, so that it is destroyed after it.
    std::vector<std::string> texts_;
    testing_support::ExpectBox expect_;
};

TEST_F(BurnScreenTest, AKeyboardPulledOutMidTransferFailsItsPagesAndClosesTheWindow) {
    dev_->beforeFrame = [&](int32_t frame) {
        // Position 1 is the second frame: the first arrives whole, and the second is announced in
        // the log but its pages fail.
        if (frame == 1) host_.Unplug(emu_.get());
    };
    std::string boxText;
    {
        BoxAnswerer answer;
        Transfer(3, 300);
        const std::vector<std::string> texts = answer.Texts();
        if (!texts.empty()) boxText = texts[0];
    }
    EXPECT_EQ(boxText, "WriteBitmap Failed");
    EXPECT_TRUE(logs_.Has("BurnScreen: send frame 1 -------------"));
    EXPECT_FALSE(logs_.Has("BurnScreen: send frame 2 -------------"));
    EXPECT_EQ(GifParams().size(), 2u);  // the closing one too, with mode 2
    EXPECT_TRUE(GifParams().back().find("nGifDelay=300") != std::string::npos);
}

TEST_F(BurnScreenTest, AKeyboardLeavingAtAnyReportOfATransferShowsTheFailure) {
    // Four frames: the opening parameters, the pages of each frame and the closing parameters.
    Transfer(4, 300);
    // The undisturbed run gives the number of reports, so the loop below follows any change in the
    // page count. At least six are needed: one for each announcement and one for each of the four
    // frames.
    const size_t reports = emu_->Records().Of(sim::SimRecord::SetFeature).size();
    ASSERT_GE(reports, 6u);
    for (size_t n = 1; n <= reports; ++n) {
        SCOPED_TRACE(testing::Message() << "report " << n << " of " << reports);
        // Each round needs a new keyboard, as the last one was unplugged. The fault is set
        // afterwards because Plug() replaces emu_.
        Plug();
        emu_->Faults().unplugAtPacket = (int)n;
        std::vector<std::string> texts;
        {
            BoxAnswerer answer;
            Transfer(4, 300);
            texts = answer.Texts();
        }
        EXPECT_EQ(texts, std::vector<std::string>{"WriteBitmap Failed"});
    }
}

TEST_F(BurnScreenTest, WithoutADeviceNothingIsSent) {
    // Only the record loses the device; dev_ keeps it alive for Transfer(), which reads its
    // applying flag at the end.
    rec_.pHidDev.reset();
    Transfer(3, 100);
    EXPECT_TRUE(GifParams().empty());
    EXPECT_TRUE(emu_->Records().Records().empty());
}

}  // namespace
