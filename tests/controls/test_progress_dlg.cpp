// The progress window of an apply on the headless presenter with the generated skins: the bar
// follows the percentage, the close button asks the device to abort and leaves the window open,
// and the worker's messages end a modal run.
#include <atomic>
#include <chrono>
#include <thread>

#include "controls/kit_font.h"
#include "controls/progress_dlg.h"
#include "controls/ui_helpers.h"
#include "core/message_ids.h"
#include "core/ui_text.h"
#include "core/xml.h"
#include "tests/controls/kit_test_util.h"
#include "tests/support/log_capture.h"

using namespace kittest;

namespace {

const std::string kFolder = QUILL_PROGRAM_FOLDER "/";
constexpr ui::ARGB kBar = 0xFF1879B2;    // the filled track (progress_ov.png)
constexpr ui::ARGB kTrack = 0xFF34353A;  // the empty track (progress_nr.png)

class ProgressTest : public HeadlessKitTest {
protected:
    void SetUp() override {
        HeadlessKitTest::SetUp();
        oldDir_ = szAppDir;
        szAppDir = kFolder;
        ASSERT_TRUE(ui_text_document().SetDoc(
            "<root><config><tc_msg52>Saving</tc_msg52><tc_msg57>Canceling</tc_msg57><tc_msg58>Slow</tc_msg58>"
            "</config></root>"));
        load_ui_texts();
    }
    void TearDown() override {
        ui_text_document().SetDoc("<root><config/></root>");
        load_ui_texts();
        szAppDir = oldDir_;
        HeadlessKitTest::TearDown();
    }
    // As the apply entry prepares it.
    static void Prepare(CProgressDlg& d, CHidDev* task) {
        d.SetTask(task, kFolder + "skins/progress_nr.png", kFolder + "skins/progress_ov.png");
        d.m_rcBar = RECT{40, 75, 474, 86};
        d.SetTitle(get_ui_text("tc_msg52"), RECT{15, 12, 455, 32});
        d.m_nMin = 0;
        d.m_nMax = 100;
    }
    std::string oldDir_;
};

TEST_F(ProgressTest, TheBarFollowsThePercentageAndAnOutOfRangeValueShowsTheMinimum) {
    CProgressDlg d;
    Prepare(d, nullptr);
    ASSERT_TRUE(d.Create(nullptr, WS_POPUP | WS_VISIBLE));
    RECT r;
    GetWindowRect(d.m_hWnd, &r);
    EXPECT_EQ(r.right - r.left, 514);
    EXPECT_EQ(GetWindowText(d.m_hWnd), "MyProgressDlg..");
    EXPECT_EQ(FindWindow(nullptr, "MyProgressDlg.."), d.m_hWnd);
    struct Case {
        WPARAM percent;
        int fillEnd;
    } cases[] = {{0, 40}, {50, 257}, {100, 474}, {101, 40}, {(WPARAM)(DWORD)-1, 40}, {99, 469}};
    for (const Case& c : cases) {
        SendMessage(d.m_hWnd, APPLY_PROGRESS_MSG, c.percent, 0);  // repainted at once
        EXPECT_EQ(d.FillEnd(), c.fillEnd) << c.percent;
        ui::Bitmap px = ui::ReadWindowPixels(d.m_hWnd);
        // The bar shows up to the fill end; at the minimum the track starts empty.
        if (c.fillEnd > 45) {
            EXPECT_EQ(px.GetPixel(c.fillEnd - 3, 80), kBar) << c.percent;
        }
        if (c.fillEnd < 470) {
            EXPECT_EQ(px.GetPixel(c.fillEnd + 3, 80), kTrack) << c.percent;
        }
    }
    Screen(r, RGB(35, 35, 37), "progress_dlg");
}

// At a scale level the window grows by the display scale factor the rest of the kit uses.
TEST_F(ProgressTest, AScaleLevelScalesTheWindowByTheDisplayScaleFactor) {
    const float oldFactor = gScaleFactor;
    const std::pair<float, int> cases[] = {{1.4f, 719}, {1.5f, 771}};  // 514 wide
    for (const auto& [factor, width] : cases) {
        gVar.nScaleLevel = 1;
        gScaleFactor = factor;
        CProgressDlg d;
        Prepare(d, nullptr);
        ASSERT_TRUE(d.Create(nullptr, WS_POPUP | WS_VISIBLE));
        RECT r;
        GetWindowRect(d.m_hWnd, &r);
        EXPECT_EQ(r.right - r.left, width) << factor;
        d.DestroyWindow();
    }
    gScaleFactor = oldFactor;
}

TEST_F(ProgressTest, TheCloseButtonAbortsTheTaskAndTheWindowStaysOpen) {
    testing_support::LogCapture log;
    CHidDev dev;
    CProgressDlg d;
    Prepare(d, &dev);
    ASSERT_TRUE(d.Create(nullptr, WS_POPUP | WS_VISIBLE));
    dev.ArmAbort(d.m_hWnd);  // as an apply does when it starts
    EXPECT_EQ(d.StatusText(), "");
    SendMessage(d.m_hWnd, APPLY_REPLY_MSG, 1, 0);
    EXPECT_EQ(d.StatusText(), "Slow");
    RECT b;
    GetWindowRect(d.CloseButton(), &b);
    RECT w;
    GetWindowRect(d.m_hWnd, &w);
    EXPECT_EQ(b.left - w.left, 514 - 36);
    Click(d.m_hWnd, POINT{b.left + 9, b.top + 9});
    EXPECT_EQ(dev.IsAborted(), 1);
    EXPECT_EQ(d.StatusText(), "Canceling");
    EXPECT_TRUE(IsWindowVisible(d.m_hWnd));
    bool logged = false;
    for (const auto& l : log.Lines()) logged |= l == "CProgressDlg: cancel by user";
    EXPECT_TRUE(logged);
    // Enter, Esc and Space do not close it.
    for (BYTE vk : {VK_RETURN, VK_ESCAPE, VK_SPACE}) {
        ui::InjectKeyVk(vk, true);
        ui::InjectKeyVk(vk, false);
        Pump();
    }
    EXPECT_TRUE(IsWindowVisible(d.m_hWnd));
    Screen(w, RGB(35, 35, 37), "progress_dlg_cancel");
}

TEST_F(ProgressTest, TheWorkersMessagesEndAModalRun) {
    // As the apply worker: find the window by its title, report progress, then end it.
    struct Ending {
        UINT msg;
        const char* log;
    } endings[] = {{TARN_APPLY_CANCELLED_MSG, "CProgressDlg::OnCancelOK"}, {WM_CLOSE, nullptr}};
    for (const Ending& e : endings) {
        testing_support::LogCapture log;
        CProgressDlg d;
        Prepare(d, nullptr);
        std::thread worker([&] {
            HWND h = nullptr;
            for (int i = 0; i < 200 && !h; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                h = FindWindow(nullptr, "MyProgressDlg..");
            }
            PostMessage(h, APPLY_PROGRESS_MSG, 60, 0);
            PostMessage(h, e.msg, 0, 0);
            if (e.msg == WM_CLOSE) PostMessage(h, WM_CLOSE, 0, 0);  // twice, as the worker does
        });
        INT_PTR r = d.DoModal();
        worker.join();
        EXPECT_EQ(r, IDCANCEL);
        EXPECT_EQ(d.m_nPos, 60);
        EXPECT_EQ(d.m_hWnd, nullptr);
        if (e.log) {
            bool logged = false;
            for (const auto& l : log.Lines()) logged |= l == e.log;
            EXPECT_TRUE(logged) << e.log;
        }
    }
}

}  // namespace
