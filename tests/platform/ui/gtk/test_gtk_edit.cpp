// The edit control on the GTK presenter with its own Xvfb: cut, copy and paste go through the
// desktop's clipboard.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/base/files.h"
#include "platform/ui/edit.h"
#include "platform/ui/input.h"
#include "platform/ui/ui.h"
#include "tests/support/test_support.h"

namespace {

class GtkEditTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testing_support::TempDir();
        std::string d = dir_->path();
        std::system(("(Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>'" + d +
                     "/display' >/dev/null 2>&1 & echo $! >'" + d + "/pid')")
                        .c_str());
        for (int i = 0; i < 500; ++i) {
            auto t = base::ReadFileText(d + "/display");
            if (t && !t->empty() && t->back() == '\n') {
                display_ = ":" + t->substr(0, t->size() - 1);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("FONTCONFIG_FILE", QUILL_UI_TEST_DIR "/fonts.conf", 1);
    }
    static void TearDownTestSuite() {
        if (auto pid = base::ReadFileText(dir_->path() + "/pid")) std::system(("kill " + *pid).c_str());
        delete dir_;
    }
    void SetUp() override {
        ASSERT_FALSE(display_.empty()) << "Xvfb did not start";
        std::string err;
        ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Gtk, &err)) << err;
    }
    void TearDown() override { ui::Shutdown(); }
    static void Pump() {
        MSG m;
        for (int round = 0; round < 20; ++round) {
            while (PeekMessage(&m, PM_REMOVE))
                if (!WalkPreTranslateTree(&m)) {
                    TranslateMessage(&m);
                    DispatchMessage(&m);
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    static void Chord(BYTE vk) {
        ui::InjectKeyVk(VK_CONTROL, true);
        ui::InjectKeyVk(vk, true);
        ui::InjectKeyVk(vk, false);
        ui::InjectKeyVk(VK_CONTROL, false);
        Pump();
    }
    static testing_support::TempDir* dir_;
    static std::string display_;
};
testing_support::TempDir* GtkEditTest::dir_ = nullptr;
std::string GtkEditTest::display_;

TEST_F(GtkEditTest, CopyAndPasteGoThroughTheDesktopClipboard) {
    CWnd top;
    ASSERT_TRUE(top.CreateEx(0, "edits", WS_POPUP | WS_VISIBLE, RECT{50, 50, 350, 150}, nullptr, 0));
    CEdit from, to;
    ASSERT_TRUE(from.Create(WS_CHILD | WS_VISIBLE, RECT{10, 10, 290, 34}, top.m_hWnd, 1));
    ASSERT_TRUE(to.Create(WS_CHILD | WS_VISIBLE, RECT{10, 50, 290, 74}, top.m_hWnd, 2));
    from.SetWindowText("gr\xC3\xBC\xC3\x9F dich");
    SetFocus(from.m_hWnd);
    from.SetSel(0, -1);
    Chord('C');
    std::string clip;
    ASSERT_TRUE(ui::GetPresenter()->GetClipboardText(&clip));
    EXPECT_EQ(clip, "gr\xC3\xBC\xC3\x9F dich");
    SetFocus(to.m_hWnd);
    Chord('V');
    EXPECT_EQ(to.GetWindowText(), "gr\xC3\xBC\xC3\x9F dich");
    // Cut empties the selection and leaves the text on the clipboard.
    SetFocus(from.m_hWnd);
    from.SetSel(0, 3);
    Chord('X');
    EXPECT_EQ(from.GetWindowText(), "\xC3\x9F dich");
    ASSERT_TRUE(ui::GetPresenter()->GetClipboardText(&clip));
    EXPECT_EQ(clip, "gr\xC3\xBC");
    from.DestroyWindow();
    to.DestroyWindow();
    top.DestroyWindow();
}

}  // namespace
