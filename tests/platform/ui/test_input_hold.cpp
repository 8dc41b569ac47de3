// A dialog that holds the input meant for the program's other windows (CDialog::m_bHoldInput): a
// click into a field and a number typed while it shows reach the field in their order once it has
// closed; its own clicks reach it at once; what it held is dropped, never delivered elsewhere,
// when its loop is cut short or the program is no longer as it was.
#include <functional>
#include <string>
#include <utility>

#include "platform/base/clock.h"
#include "platform/ui/dialog.h"
#include "platform/ui/edit.h"
#include "platform/ui/input.h"
#include "ui_test_util.h"

using namespace uitest;

namespace {

constexpr UINT WM_JOB_END = WM_USER + 1;
constexpr UINT WM_BASE_END = WM_USER + 2;

// A job's window: it opens from a click in the list, takes the input that comes while it runs and
// ends by the way the row gives.
struct Job : CDialog {
    std::function<void()> during;  // while its loop runs, before it ends
    std::function<void(Job&)> end;
    std::vector<UINT> got;  // the input messages it took
    BOOL OnInitDialog() override {
        if (during) during();
        PostMessage(WM_JOB_END, 0, 0);
        return TRUE;
    }
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        if (m == WM_LBUTTONDOWN || m == WM_KEYDOWN || m == WM_CHAR) got.push_back(m);
        if (m == WM_JOB_END) {
            end(*this);
            ::PostMessage(ui::GetMainWindow(), WM_BASE_END, 0, 0);  // after what the job held
            return 0;
        }
        return CDialog::WindowProc(m, w, l);
    }
};

class InputHoldTest : public HeadlessTest {
protected:
    void SetUp() override {
        clock_ = std::make_unique<base::ScopedVirtualClock>();
        (*clock_)->SetGraceMs(1);
        HeadlessTest::SetUp();
        MakeTop(main_, {100, 100, 600, 400}, WS_POPUP | WS_VISIBLE, "main");
        ui::SetMainWindow(main_.m_hWnd);
        MakeChild(list_, main_.m_hWnd, {10, 10, 110, 110});
        ASSERT_TRUE(field_.Create(WS_CHILD | WS_VISIBLE, kFieldRect, main_.m_hWnd, 2));
        job_.m_bHoldInput = true;
        job_.m_size = SIZE{200, 100};
        main_.hook = [this](UINT m, WPARAM, LPARAM, LRESULT*) {
            if (m == WM_BASE_END) ui::EndModalLoop(main_.m_hWnd, 0);
            return false;
        };
        list_.hook = [this](UINT m, WPARAM, LPARAM, LRESULT*) {
            if (m != WM_LBUTTONDOWN) return false;
            SetFocus(list_.m_hWnd);
            if (early_) early_();
            job_.DoModal();
            if (after_) std::exchange(after_, nullptr)();
            return true;
        };
        Pump();
    }
    void TearDown() override {
        HeadlessTest::TearDown();
        clock_.reset();
    }
    static void Click(HWND top, POINT at) {
        ui::InjectMouseButton(top, ui::MouseButton::Left, true, at);
        ui::InjectMouseButton(top, ui::MouseButton::Left, false, at);
    }
    static void Type(const std::string& digits) {
        for (char c : digits) {
            ui::InjectKeyVk((BYTE)c, true);
            ui::InjectText(std::string(1, c));
            ui::InjectKeyVk((BYTE)c, false);
        }
    }
    // A click into the list inside the main window's loop (the program's top loop), which ends
    // once the job's window has ended and what it held was taken.
    void RunBase() {
        Click(main_.m_hWnd, POINT{50, 50});
        ui::RunModalLoop(main_.m_hWnd);
    }
    // The user's work of the page: a click into the field, then the number.
    void ClickAndType() {
        Click(main_.m_hWnd, kInField);
        Type("128");
    }

    static constexpr RECT kFieldRect{200, 10, 300, 34};
    static constexpr POINT kInField{250, 22};
    std::unique_ptr<base::ScopedVirtualClock> clock_;
    LogWnd main_, list_;
    CEdit field_;
    Job job_;
    std::function<void()> early_;  // in the list's click, before the job's window exists
    std::function<void()> after_;  // in the list's click, once the job's window has closed
};

TEST_F(InputHoldTest, AClickAndANumberWhileTheWindowShowsReachTheFieldInOrderOnceItClosed) {
    for (bool beforeItShows : {true, false}) {
        SCOPED_TRACE(beforeItShows ? "typed before the window is up" : "typed while it shows");
        field_.SetWindowText("");
        SetFocus(list_.m_hWnd);
        job_.got.clear();
        std::string fieldWhileUp = "unread";
        early_ = nullptr;
        job_.during = nullptr;
        if (beforeItShows)
            early_ = [this] { ClickAndType(); };
        else
            job_.during = [this] {
                ClickAndType();
                Click(job_.m_hWnd, POINT{20, 20});  // its own click: taken at once
            };
        job_.end = [&](Job& j) {
            fieldWhileUp = field_.GetWindowText();
            j.EndDialog(IDOK);
        };
        RunBase();  // a click into the list opens the job's window
        EXPECT_EQ(fieldWhileUp, "") << "nothing reached the field while the window showed";
        for (UINT m : job_.got) EXPECT_EQ(m, (UINT)WM_LBUTTONDOWN) << "the window takes no key";
        EXPECT_EQ(job_.got.size(), beforeItShows ? 0u : 1u) << "its own click reached it";
        EXPECT_EQ(field_.GetWindowText(), "128");
        EXPECT_EQ(GetFocus(), field_.m_hWnd);
        Type("4");
        Pump();
        EXPECT_EQ(field_.GetWindowText(), "1284") << "the next key reaches the same field";
        EXPECT_FALSE(ui::ModalDepth());
    }
}

// Every way out but the window's own close: the held click and number are dropped, and a field in
// the old one's place (another page's, or made again) gets none of them.
TEST_F(InputHoldTest, WhatWasHeldIsDroppedWhenTheLoopIsCutShortOrTheProgramChanged) {
    LogWnd other;  // another device's page in the same place
    other.watch = {WM_LBUTTONDOWN, WM_KEYDOWN, WM_CHAR};
    MakeChild(other, main_.m_hWnd, {150, 0, 350, 60}, 3, WS_CHILD);
    CEdit again;
    // A box the click opens once the job is over: it takes none of what the job held.
    struct Box : CDialog {
        std::vector<UINT> got;
        BOOL OnInitDialog() override {
            PostMessage(WM_CLOSE, 0, 0);
            return TRUE;
        }
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m == WM_LBUTTONDOWN || m == WM_KEYDOWN || m == WM_CHAR) got.push_back(m);
            return CDialog::WindowProc(m, w, l);
        }
    } box;
    struct Way {
        const char* name;
        bool keysFirst;  // a number typed before the click into the field
        std::function<void(Job&)> end;
    } const ways[] = {
        {"quit", false, [](Job&) { PostQuitMessage(0); }},
        {"the exit ends every loop", false, [](Job&) { ui::EndAllModalLoops(IDCANCEL); }},
        {"the exit ends the loops above the main one", false,
         [this](Job&) { ui::EndModalLoopsAbove(main_.m_hWnd, IDCANCEL); }},
        {"another page shown in its place (a device switch, an unplug)", false,
         [&](Job& j) {
             ::ShowWindow(field_.m_hWnd, SW_HIDE);
             ::ShowWindow(other.m_hWnd, SW_SHOW);
             j.EndDialog(IDOK);
         }},
        {"a box opened as the window closed", false,
         [&](Job& j) {
             after_ = [&] { box.DoModal(); };
             j.EndDialog(IDOK);
         }},
        {"the keys given to another page before the keys came", true,
         [&](Job& j) {
             ::ShowWindow(other.m_hWnd, SW_SHOW);
             ::SetFocus(other.m_hWnd);
             j.EndDialog(IDOK);
         }},
        {"the field made again in its place", false,
         [&](Job& j) {
             field_.DestroyWindow();
             ASSERT_TRUE(again.Create(WS_CHILD | WS_VISIBLE, kFieldRect, main_.m_hWnd, 2));
             j.EndDialog(IDOK);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        job_.during = [&] {
            if (way.keysFirst) Type("9");
            ClickAndType();
        };
        job_.end = way.end;
        RunBase();
        Pump();  // a WM_QUIT put back
        EXPECT_FALSE(ui::ModalDepth());
        const CEdit& now = IsWindow(field_.m_hWnd) ? field_ : again;
        EXPECT_EQ(now.GetWindowText(), "");
        EXPECT_NE(GetFocus(), now.m_hWnd);
        EXPECT_TRUE(other.log.empty());
        EXPECT_TRUE(box.got.empty());
        ::ShowWindow(list_.m_hWnd, SW_SHOW);
        ::ShowWindow(other.m_hWnd, SW_HIDE);
        if (IsWindow(field_.m_hWnd)) ::ShowWindow(field_.m_hWnd, SW_SHOW);
    }
    // Input that comes now goes where it is aimed, as always.
    ClickAndType();
    Pump();
    EXPECT_EQ(again.GetWindowText(), "128");
}

}  // namespace
