// The automation channel over its real socket, and the message box run for a worker thread.
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/base/msgbox.h"
#include "platform/base/sync.h"
#include "platform/ui/automation.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/canvas.h"
#include "tests/support/test_support.h"
#include "ui_test_util.h"

using namespace uitest;

namespace {

class AutomationTest : public HeadlessTest {};

TEST_F(AutomationTest, SocketServesCommandsWhileTheUiThreadRuns) {
    testing_support::TempDir dir;
    std::string path = dir.File("auto.sock");
    std::string err;
    ASSERT_TRUE(ui::StartAutomation(path, &err)) << err;
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    struct Main : CDialog {
        std::vector<UINT> got;
        bool quit = false;
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m == WM_LBUTTONDOWN || m == WM_KEYDOWN || m == WM_CHAR || m == WM_MOUSEWHEEL) got.push_back(m);
            if (m == WM_PAINT) {
                PAINTSTRUCT ps;
                HDC dc = BeginPaint(m_hWnd, &ps);
                dc->FillSolidRect({0, 0, 50, 40}, RGB(0, 200, 0));
                EndPaint(m_hWnd, &ps);
                return 0;
            }
            return CDialog::WindowProc(m, w, l);
        }
        BOOL PreTranslateMessage(MSG*) override { return FALSE; }  // no Enter/Esc handling here
    } dlg;
    dlg.m_strTitle = "Auto Test";
    dlg.m_rcInit = {10, 20, 60, 60};
    ui::SetAutomationQuitHandler([&] { dlg.EndDialog(IDOK); });

    std::vector<std::string> answers;
    base::Thread client;
    client.Start([&] {
        ui::AutomationClient c;
        if (!c.Connect(path, 5000)) {
            ADD_FAILURE() << "connect";
            ::PostMessage(dlg.m_hWnd, WM_CLOSE, 0, 0);
            return;
        }
        for (const char* line : {"wait Auto Test 5000", "windows", "click Auto Test 5 6", "key 65", "text hi",
                                 "wheel Auto Test 1 1 -2", "snapshot Auto Test ", "bogus", "click Nobody 1 1"})
            answers.push_back(c.Command(line));
        answers.push_back(c.Command("snapshot Auto Test " + dir.File("shot.png")));
        answers.push_back(c.Command("quit"));
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    client.Join();
    ui::StopAutomation();
    ASSERT_EQ(answers.size(), 11u);
    EXPECT_EQ(answers[0], "ok");
    EXPECT_EQ(answers[1], "ok \"Auto Test\" 10,20,60,60 visible");
    EXPECT_EQ(answers[2], "ok");
    EXPECT_EQ(answers[3], "ok");
    EXPECT_EQ(answers[4], "ok");
    EXPECT_EQ(answers[5], "ok");
    EXPECT_EQ(answers[6].rfind("error:", 0), 0u);
    EXPECT_EQ(answers[7], "error: unknown command bogus");
    EXPECT_EQ(answers[8], "error: no window \"Nobody\"");
    EXPECT_EQ(answers[9], "ok 50x40");
    EXPECT_EQ(answers[10], "ok");
    EXPECT_EQ(dlg.got, (std::vector<UINT>{WM_LBUTTONDOWN, WM_KEYDOWN, WM_CHAR, WM_CHAR, WM_MOUSEWHEEL}));
    ui::Bitmap shot = ui::LoadBitmapFile(dir.File("shot.png"));
    ASSERT_EQ(shot.Width(), 50);
    EXPECT_EQ(shot.GetPixel(25, 20), ui::MakeArgb(255, 0, 200, 0));
    EXPECT_FALSE(testing_support::TempDir().path().empty());
    EXPECT_FALSE(std::filesystem::exists(path));  // the socket is removed when the channel stops
}

TEST_F(AutomationTest, AWorkersBoxRunsOnTheUiThreadAndBlocksTheWorker) {
    std::atomic<int> answer{0};
    std::atomic<bool> done{false};
    base::Thread worker;
    worker.Start([&] {
        answer = base::ShowMessage("Settings failed!", "Error", MB_OKCANCEL | MB_ICONWARNING);
        done = true;
    });
    // A second thread plays the user: it waits for the box and presses OK.
    std::atomic<bool> sawOpenWhileBlocked{false};
    base::Thread user;
    user.Start([&] {
        HWND box = nullptr;
        for (int i = 0; i < 5000 && !box; ++i) {
            box = FindWindow(nullptr, "Error");
            if (!box) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sawOpenWhileBlocked = box && !done;
        PostMessage(box, WM_COMMAND, IDOK, 0);
    });
    while (!done) Pump();
    user.Join();
    EXPECT_TRUE(sawOpenWhileBlocked);
    worker.Join();
    EXPECT_EQ(answer, IDOK);
}

}  // namespace

namespace {

TEST_F(AutomationTest, CoordinatesAndNotchesOutOfRangeAreRefusedBeforeAnyInput) {
    LogWnd w;
    w.watch = {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_MOUSEWHEEL};
    ASSERT_TRUE(w.CreateEx(0, "Range", WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100}, nullptr, 0));
    struct Case {
        const char* line;
        bool ok;
    } cases[] = {
        {"click Range 2147483647 0", false},
        {"move Range 0 -2147483648", false},
        {"rclick Range 32768 5", false},
        {"dblclick Range 5 -32769", false},
        {"wheel Range 5 5 1001", false},
        {"wheel Range 5 5 -1001", false},
        {"click Range 99999999999999999999 0", false},
        {"move Range 32767 -32768", true},
        {"wheel Range 5 5 -1000", true},
    };
    std::vector<std::string> lines;
    for (const Case& c : cases) lines.push_back(c.line);
    const std::vector<std::string> answers = RunAutomationLines(lines);
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].ok)
            EXPECT_EQ(answers[i], "ok") << cases[i].line;
        else
            EXPECT_EQ(answers[i].rfind("error: ", 0), 0u) << cases[i].line << ": " << answers[i];
    }
    // Only the wheel in range reached the window (the move in range is outside it): its move, then
    // the wheel.
    EXPECT_EQ(w.Messages(), (std::vector<UINT>{WM_MOUSEMOVE, WM_MOUSEWHEEL}));
    w.DestroyWindow();
}

}  // namespace
