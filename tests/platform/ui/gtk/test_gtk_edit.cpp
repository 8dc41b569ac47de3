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
#include "tests/platform/ui/gtk/xvfb_fixture.h"

namespace {

class GtkEditTest : public XvfbGtkTest {
protected:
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
};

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
