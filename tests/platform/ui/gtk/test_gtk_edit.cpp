// The edit control on the GTK presenter with its own Xvfb: cut, copy and paste go through the
// desktop's clipboard, the mouse selection and the middle button through the X primary selection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/base/files.h"
#include "platform/ui/dialog.h"
#include "platform/ui/edit.h"
#include "platform/ui/input.h"
#include "platform/ui/ui.h"
#include "tests/platform/ui/gtk/xvfb_fixture.h"

// x_selection.cpp: another program's view of the X primary selection.
bool ReadXPrimary(std::string* out, int timeoutMs);
struct XPrimaryOwner;
XPrimaryOwner* StartXPrimaryOwner(const std::string& text);
void StopXPrimaryOwner(XPrimaryOwner* owner);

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
    // Runs the GTK main loop and the message queue until done() holds or 5 s passed.
    static bool PumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            ui::GetPresenter()->Pump();
            Pump();
            if (done()) return true;
        }
        return false;
    }
    // The primary selection read by another program while this one keeps answering; "<none>"
    // when there is none.
    static std::string ForeignPrimary() {
        auto reply = std::async(std::launch::async, [] {
            std::string s;
            return ReadXPrimary(&s, 4000) ? s : std::string("<none>");
        });
        PumpUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return reply.get();
    }
    // A press, a move and a release of the left button across an edit's whole line (client
    // coordinates of top).
    static void DragAcross(HWND top, const RECT& edit) {
        const int y = (edit.top + edit.bottom) / 2;
        ui::InjectMouseButton(top, ui::MouseButton::Left, true, POINT{edit.left + 1, y});
        ui::InjectMouseMove(top, POINT{edit.right - 2, y});
        ui::InjectMouseButton(top, ui::MouseButton::Left, false, POINT{edit.right - 2, y});
        Pump();
    }
    static void MiddleClick(HWND top, POINT at) {
        ui::InjectMouseButton(top, ui::MouseButton::Middle, true, at);
        ui::InjectMouseButton(top, ui::MouseButton::Middle, false, at);
        Pump();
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

// Another program sees the text selected with the mouse as the primary selection; a middle click
// pastes the one another program holds at the pointer (one line of it in a one-line field); a
// password field's selection stays its own.
TEST_F(GtkEditTest, TheMouseSelectionIsThePrimarySelectionAndTheMiddleButtonPastesOthers) {
    CWnd top;
    ASSERT_TRUE(top.CreateEx(0, "edits", WS_POPUP | WS_VISIBLE, RECT{50, 50, 350, 190}, nullptr, 0));
    const RECT fromRc{10, 10, 290, 34}, toRc{10, 50, 290, 74}, secretRc{10, 90, 290, 114};
    CEdit from, to, secret;
    ASSERT_TRUE(from.Create(WS_CHILD | WS_VISIBLE, fromRc, top.m_hWnd, 1));
    ASSERT_TRUE(to.Create(WS_CHILD | WS_VISIBLE, toRc, top.m_hWnd, 2));
    ASSERT_TRUE(secret.Create(WS_CHILD | WS_VISIBLE | ES_PASSWORD, secretRc, top.m_hWnd, 3));
    from.SetWindowText("gr\xC3\xBC\xC3\x9F dich");
    secret.SetWindowText("geheim");
    Pump();

    DragAcross(top.m_hWnd, fromRc);
    EXPECT_EQ(ForeignPrimary(), "gr\xC3\xBC\xC3\x9F dich");

    XPrimaryOwner* other = StartXPrimaryOwner("Zeile eins\nZeile zwei");
    ASSERT_NE(other, nullptr);
    to.SetWindowText("Wert: ");
    // Right of the text: the paste lands at its end.
    MiddleClick(top.m_hWnd, POINT{toRc.right - 2, (toRc.top + toRc.bottom) / 2});
    EXPECT_TRUE(PumpUntil([&] { return to.GetWindowText() != "Wert: "; }));
    EXPECT_EQ(to.GetWindowText(), "Wert: Zeile eins");

    DragAcross(top.m_hWnd, secretRc);
    DWORD a = 0, b = 0;
    secret.SendMessage(EM_GETSEL, (WPARAM)&a, (LPARAM)&b);
    EXPECT_EQ(b - a, 6u) << "the drag selected the password";
    EXPECT_EQ(ForeignPrimary(), "Zeile eins\nZeile zwei");
    StopXPrimaryOwner(other);

    from.DestroyWindow();
    to.DestroyWindow();
    secret.DestroyWindow();
    top.DestroyWindow();
}

// On the desktop too a box shown over a field gives the field its keys back when it closes, and
// Tab moves on to the next field without typing a tab.
TEST_F(GtkEditTest, AFieldHasItsKeysAgainAfterABoxAndTabMovesToTheNextField) {
    CWnd top;
    ASSERT_TRUE(top.CreateEx(0, "fields", WS_POPUP | WS_VISIBLE, RECT{50, 50, 350, 150}, nullptr, 0));
    CEdit first, second;
    ASSERT_TRUE(first.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP, RECT{10, 10, 290, 34}, top.m_hWnd, 1));
    ASSERT_TRUE(second.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP, RECT{10, 50, 290, 74}, top.m_hWnd, 2));
    SetFocus(first.m_hWnd);
    Pump();
    struct Box : CDialog {
        HWND focusSeen = nullptr;
        BOOL OnInitDialog() override {
            PostMessage(WM_USER + 5);
            return TRUE;
        }
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m != WM_USER + 5) return CDialog::WindowProc(m, w, l);
            focusSeen = GetFocus();
            EndDialog(IDOK);
            return 0;
        }
    } box;
    box.m_hParent = top.m_hWnd;
    EXPECT_EQ(box.DoModal(), IDOK);
    EXPECT_NE(box.focusSeen, first.m_hWnd) << "the box had the keys while it was open";
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(top.m_hWnd); }));
    EXPECT_EQ(GetFocus(), first.m_hWnd);
    ui::InjectText("ab");
    ui::InjectKeyVk(VK_TAB, true);
    ui::InjectKeyVk(VK_TAB, false);
    ui::InjectText("cd");
    EXPECT_TRUE(PumpUntil([&] { return second.GetWindowText() == "cd"; })) << second.GetWindowText();
    EXPECT_EQ(first.GetWindowText(), "ab");
    EXPECT_EQ(GetFocus(), second.m_hWnd);
    first.DestroyWindow();
    second.DestroyWindow();
    top.DestroyWindow();
}

}  // namespace
