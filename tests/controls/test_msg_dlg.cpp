// The skinned message box and the notice window on the headless presenter: each variant of the
// box and its answers, the box that closes on its wait event (also the one closed by Enter, whose
// waiting thread must leave the next signal to another waiter), key capture, the edit's colours,
// both kinds of the message service, the _fmt helpers' use of their format, and the notice's hold
// and fade.
#include <gtest/gtest-spi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#include "controls/kit_font.h"
#include "controls/msg_dlg.h"
#include "controls/notify_dlg.h"
#include "controls/plain_msg_dlg.h"
#include "controls/ui_helpers.h"
#include "core/ui_text.h"
#include "kit_test_util.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "platform/ui/presenter.h"
#include "tests/support/box_watch.h"
#include "tests/support/test_support.h"

using namespace kittest;

namespace {

using WhenBoxOpen = testing_support::WhenOpen<CMsgDlg>;

void Key(BYTE vk) {
    ui::InjectKeyVk(vk, true);
    ui::InjectKeyVk(vk, false);
}

class MsgTest : public HeadlessKitTest {
protected:
    void SetUp() override {
        HeadlessKitTest::SetUp();
        oldDir_ = szAppDir;
        szAppDir = std::string(QUILL_PROGRAM_FOLDER) + "/";
        gVar.clrEdit = RGB(10, 80, 20);
        main_.CreateEx(0, "main", WS_POPUP | WS_VISIBLE, RECT{0, 0, 900, 700}, nullptr, 0);
        ui::SetMainWindow(main_.m_hWnd);
        Pump();
    }
    void TearDown() override {
        ui::SetMainWindow(nullptr);
        main_.DestroyWindow();
        szAppDir = oldDir_;
        HeadlessKitTest::TearDown();
    }
    std::string oldDir_;
    LogWnd main_;
};

TEST_F(MsgTest, EnterAnswersOkAndTheBoxIsTitledAndCentred) {
    std::string text;
    bool okShown = false, cancelShown = true;
    RECT r{};
    WhenBoxOpen w([&](CMsgDlg* box) {
        text = box->m_strText;
        okShown = IsWindowVisible(box->m_btnOK.m_hWnd);
        cancelShown = box->m_btnCancel.m_hWnd && IsWindowVisible(box->m_btnCancel.m_hWnd);
        GetWindowRect(box->m_hWnd, &r);
        Key(VK_RETURN);
    });
    EXPECT_EQ(show_msg("Saved.", nullptr, main_.m_hWnd), IDOK);
    EXPECT_TRUE(w.Ran());
    EXPECT_EQ(text, "Saved.");
    EXPECT_TRUE(okShown);
    EXPECT_FALSE(cancelShown);
    EXPECT_EQ(r.right - r.left, 526);
    EXPECT_EQ(r.left, (900 - 526) / 2);
    EXPECT_EQ(r.top, (700 - 200) / 2);
}

TEST_F(MsgTest, ConfirmationAnswers) {
    struct Case {
        const char* how;
        bool answer;
    } cases[] = {{"enter", true}, {"ok", true}, {"cancel", false}, {"close", false}, {"esc", false}};
    for (const Case& c : cases) {
        WhenBoxOpen w([&](CMsgDlg* box) {
            EXPECT_EQ(box->m_nMode, MSG_MODE_CONFIRM);
            EXPECT_TRUE(IsWindowVisible(box->m_btnCancel.m_hWnd));
            const std::string how = c.how;
            if (how == "enter") Key(VK_RETURN);
            if (how == "ok") ::SendMessage(box->m_hWnd, WM_COMMAND, 0, (LPARAM)box->m_btnOK.m_hWnd);
            if (how == "cancel") ::SendMessage(box->m_hWnd, WM_COMMAND, 0, (LPARAM)box->m_btnCancel.m_hWnd);
            if (how == "close") ::SendMessage(box->m_hWnd, WM_COMMAND, 0, (LPARAM)box->m_btnClose.m_hWnd);
            if (how == "esc") {  // Esc is swallowed: the box stays; the close message ends it
                Key(VK_ESCAPE);
                ::PostMessage(box->m_hWnd, WM_CLOSE, 0, 0);
            }
        });
        EXPECT_EQ(confirm_msg(main_.m_hWnd, "Delete it?"), c.answer) << c.how;
    }
}

// The fault: a box closed by Enter left its waiting thread on the auto-reset event, which then
// took the next signal meant for another waiter.
TEST_F(MsgTest, ABoxClosedByEnterLeavesTheNextSignalToTheNextWaiter) {
    base::Event applyDone(false, false);
    bool hidden = false;
    {
        WhenBoxOpen w([&](CMsgDlg* box) {
            hidden = !IsWindowVisible(box->m_btnOK.m_hWnd) && !IsWindowVisible(box->m_btnClose.m_hWnd);
            Key(VK_RETURN);  // a waiting box has no buttons, but Enter still ends it as OK
        });
        EXPECT_EQ(show_msg("Applying...", &applyDone, main_.m_hWnd), IDOK);
    }
    EXPECT_TRUE(hidden);
    std::atomic<bool> got{false};
    std::thread second([&] { got = applyDone.Wait(5000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    applyDone.Set();
    second.join();
    EXPECT_TRUE(got);

    // A box whose event comes while it is open closes as Cancel and takes that signal only.
    {
        WhenBoxOpen w([&](CMsgDlg*) { applyDone.Set(); });
        EXPECT_EQ(show_msg("Applying...", &applyDone, main_.m_hWnd), IDCANCEL);
    }
    EXPECT_FALSE(applyDone.IsSet());
    // An event already set closes the box at once.
    applyDone.Set();
    EXPECT_EQ(show_msg("Applying...", &applyDone, main_.m_hWnd), IDCANCEL);
    EXPECT_FALSE(applyDone.IsSet());
}

TEST_F(MsgTest, TheWaitingThreadIsJoinedWhenTheBoxGoes) {
    base::Event ev(false, false);
    CMsgDlg dlg(main_.m_hWnd);
    dlg.m_nMode = MSG_MODE_MESSAGE;
    dlg.m_hWaitEvent = &ev;
    bool running = false;
    WhenBoxOpen w([&](CMsgDlg* box) {
        running = box->WaitThreadRunning();
        ::SendMessage(box->m_hWnd, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(running);
    EXPECT_FALSE(dlg.WaitThreadRunning());
}

TEST_F(MsgTest, TextInput) {
    struct Case {
        const char* typed;
        int maxLen;
        int result;
        std::string out;
    } cases[] = {{"Profile 2", 0, 1, "Profile 2"}, {"", 0, 0, "untouched"}, {"abcdefgh", 4, 1, "abcd"}};
    for (const Case& c : cases) {
        WhenBoxOpen w([&](CMsgDlg* box) {
            EXPECT_EQ(GetFocus(), box->m_edit.m_hWnd);
            ui::InjectText(c.typed);
            Key(VK_RETURN);
        });
        std::string out = "untouched";
        EXPECT_EQ(input_text(main_.m_hWnd, "Name:", c.maxLen, out), c.result) << c.typed;
        EXPECT_EQ(out, c.out) << c.typed;
    }
    // Into a buffer of 4 characters: at most 3 and the zero.
    char16_t buf[4] = {u'z', u'z', u'z', u'z'};
    WhenBoxOpen w([&](CMsgDlg*) {
        ui::InjectText("xyz");
        Key(VK_RETURN);
    });
    EXPECT_EQ(input_text_buf(main_.m_hWnd, "Name:", 4, buf), 1);
    EXPECT_EQ(std::u16string(buf), u"xyz");
}

TEST_F(MsgTest, KeyCaptureTakesKeysFromTheKeyboardAndModifiersFromTheBoxes) {
    CMsgDlg dlg(main_.m_hWnd);
    dlg.m_nMode = MSG_MODE_KEYS;
    dlg.m_strText = "Press a key";
    std::string shown;
    bool openWithFourParts = false;
    COLORREF editBk = 0;
    WhenBoxOpen w([&](CMsgDlg* box) {
        // Ctrl, Shift and A within a second: the modifier presses are ignored.
        for (BYTE vk : {(BYTE)VK_CONTROL, (BYTE)VK_SHIFT, (BYTE)'A'}) ui::InjectKeyVk(vk, true);
        for (BYTE vk : {(BYTE)'A', (BYTE)VK_SHIFT, (BYTE)VK_CONTROL}) ui::InjectKeyVk(vk, false);
        Pump();
        shown = box->m_edit.GetWindowText();
        // A key held down repeats one press: recorded once.
        EXPECT_EQ(box->CaptureKey('B', 0), 1);
        EXPECT_EQ(box->CaptureKey('B', 0), 0);
        auto click = [&](CPngBtn& b) { ::SendMessage(box->m_hWnd, WM_COMMAND, 0, (LPARAM)b.m_hWnd); };
        click(box->m_chkCtrl);
        click(box->m_chkShift);
        // The read-only edit asks for its colours with the static message: the box's edit colour.
        RECT er = get_rect_in_parent(box->m_edit.m_hWnd, nullptr, box->m_hWnd);
        box->UpdateWindow();
        box->m_edit.UpdateWindow();
        ui::Bitmap px = ui::ReadWindowPixels(box->m_hWnd);
        editBk = px.GetPixel(er.left + 6, (er.top + er.bottom) / 2) & 0xFFFFFF;
        // A, B, Ctrl and Shift are four parts: OK keeps the box open.
        click(box->m_btnOK);
        openWithFourParts = IsWindowVisible(box->m_hWnd);
        click(box->m_chkShift);
        click(box->m_btnOK);
        ::PostMessage(box->m_hWnd, WM_CLOSE, 0, 0);  // ends a box that stayed open wrongly
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(shown, "A");
    EXPECT_TRUE(openWithFourParts);
    EXPECT_EQ(combo_modify(dlg.m_dwKeyCombo), 0x01);
    EXPECT_EQ(combo_vk1(dlg.m_dwKeyCombo), 'A');
    EXPECT_EQ(combo_vk2(dlg.m_dwKeyCombo), 'B');
    EXPECT_EQ(editBk, ui::ArgbFromColorref(RGB(10, 80, 20)) & 0xFFFFFF);
}

TEST_F(MsgTest, KeyCaptureWithTheSingleKeyOption) {
    CMsgDlg dlg(main_.m_hWnd);
    dlg.m_nMode = MSG_MODE_KEYS;
    dlg.m_bSingleKey = true;
    std::string afterEnter, afterC;
    bool stillOpen = false;
    WhenBoxOpen w([&](CMsgDlg* box) {
        auto click = [&](CPngBtn& b) { ::SendMessage(box->m_hWnd, WM_COMMAND, 0, (LPARAM)b.m_hWnd); };
        click(box->m_chkWin);
        Key(VK_RETURN);  // a key like any other here
        Pump();
        stillOpen = IsWindowVisible(box->m_hWnd);
        afterEnter = box->m_edit.GetWindowText();
        EXPECT_FALSE(box->m_chkWin.m_bChecked);  // a press unchecks the boxes
        Key('C');
        Pump();
        afterC = box->m_edit.GetWindowText();
        click(box->m_chkAlt);  // checking a box clears the keys
        click(box->m_btnOK);
        ::PostMessage(box->m_hWnd, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(afterEnter, key_combo_to_text_lr(0, VK_RETURN, 0));
    EXPECT_EQ(afterC, "C");
    EXPECT_EQ(dlg.m_dwKeyCombo, make_key_combo(0x04, 0, 0));
}

TEST(KeyComboText, SidedNamesInTheirOrder) {
    EXPECT_EQ(key_combo_to_text_lr(0, 0, 0), "");
    EXPECT_EQ(key_combo_to_text_lr(0xFF, 0, 0), "L-Ctrl + L-Alt + L-Shift + L-Win + R-Ctrl + R-Alt + R-Shift + R-Win");
    EXPECT_EQ(key_combo_to_text_lr(0x12, 'A', 'B'), "L-Shift + R-Ctrl + A + B");
    EXPECT_EQ(key_combo_parts(make_key_combo(0x11, 'A', 0)), 2);  // both Ctrl bits are one part
    EXPECT_EQ(key_combo_parts(make_key_combo(0x0F, 'A', 'B')), 6);
}

// A text that fits clear of the box's sides stands on its one row; a longer one (a list of files,
// a long sentence in German) wraps below the line under the close mark, above the buttons, whole
// and inside the box, at level 0 and at level 3 in that level's font.
TEST_F(MsgTest, ALongTextWrapsWholeBetweenTheLineAndTheButtons) {
    const std::string files =
        "Diese Dateien konnten nicht gelesen werden. Jede bleibt, wie sie ist, und Änderungen an ihrem Inhalt "
        "bleiben nicht erhalten: /home/robin/.local/share/Quill/mac.dct, /home/robin/.local/share/Quill/"
        "gSetting.dct, /home/robin/.local/share/Quill/Birch 104S/profile.dct";
    struct Level {
        int level;
        float factor;
        int font;
    } levels[] = {{0, 1.0f, 14}, {3, 1.8f, 25}};
    HFONT* const oldFont = gpKitFont2;
    const float oldFactor = gScaleFactor;
    for (const Level& lv : levels) {
        ui::Font font(lv.font, 600, "MS Shell Dlg");
        HFONT f = &font;
        gpKitFont2 = &f;
        gVar.nScaleLevel = lv.level;
        gScaleFactor = lv.factor;
        for (const std::string& text : {std::string("Saved."), files}) {
            SCOPED_TRACE(testing::Message() << "level " << lv.level << ": " << text.substr(0, 12));
            std::vector<ui::Drawn> drawn;
            RECT box{}, ok{}, row{};
            WhenBoxOpen w([&](CMsgDlg* b) {
                GetClientRect(b->m_hWnd, &box);
                ok = get_rect_in_parent(b->m_btnOK.m_hWnd, nullptr, b->m_hWnd);
                row = b->m_rcText;
                ui::StartDrawRecording();
                InvalidateRect(b->m_hWnd, nullptr, FALSE);
                UpdateWindow(b->m_hWnd);
                drawn = ui::StopDrawRecording();
                Key(VK_RETURN);
            });
            EXPECT_EQ(show_msg(text, nullptr, main_.m_hWnd), IDOK);
            ASSERT_TRUE(w.Ran());
            const ui::Drawn* t = nullptr;
            for (const ui::Drawn& d : drawn)
                if (d.text && d.str == text) t = &d;
            ASSERT_NE(t, nullptr);
            EXPECT_FALSE(t->cut);
            EXPECT_LE(t->width, t->dst.right - t->dst.left);
            if (text.size() < 20) {
                EXPECT_EQ(std::tie(t->dst.left, t->dst.top, t->dst.right, t->dst.bottom),
                          std::tie(row.left, row.top, row.right, row.bottom));
                continue;
            }
            const int line = (int)(36 * lv.factor);
            EXPECT_GT(t->dst.top, line) << t->dst.top;
            EXPECT_LE(t->dst.bottom, ok.top) << t->dst.bottom << " " << ok.top;
            EXPECT_GE(t->dst.bottom - t->dst.top, 3 * lv.font) << "three lines at least";
            EXPECT_GE(t->dst.left, (int)(10 * lv.factor));
            EXPECT_LE(t->dst.right, box.right - (int)(10 * lv.factor));
        }
    }
    gpKitFont2 = oldFont;
    gScaleFactor = oldFactor;
}

// The box telling stores that were not kept, with one, two, seven and twenty file names, in both
// languages at levels 0 and 3: its text grows the box down as far as it needs (the buttons with
// the box's bottom, on the screen), and stands whole inside the box, below the line under the
// close mark and above the buttons.
TEST_F(MsgTest, ABoxGrowsToAListOfFilesAndCutsNone) {
    auto told = [](const std::string& code) {
        std::ifstream f(testing_support::SourceDir() + "/data/text/" + code + "/text.xml");
        std::stringstream s;
        s << f.rdbuf();
        const std::string xml = s.str(), open = "<tc_store_not_kept>";
        const size_t at = xml.find(open) + open.size();
        return xml.substr(at, xml.find('<', at) - at);
    };
    struct Level {
        int level;
        float factor;
        int font;
        SIZE screen;
    } levels[] = {{0, 1.0f, 14, {1920, 1080}}, {3, 1.8f, 25, {3840, 2160}}};
    HFONT* const oldFont = gpKitFont2;
    const float oldFactor = gScaleFactor;
    testing_support::TempDir dataFolder;
    for (const std::string code : {"en", "de"}) {
        const std::string sentence = told(code);
        ASSERT_NE(sentence.find("%s"), std::string::npos) << code;
        for (const Level& lv : levels) {
            ui::Font font(lv.font, 600, "MS Shell Dlg");
            HFONT f = &font;
            gpKitFont2 = &f;
            gVar.nScaleLevel = lv.level;
            gScaleFactor = lv.factor;
            static_cast<ui::HeadlessPresenter*>(ui::GetPresenter())->SetScreenSize(lv.screen.cx, lv.screen.cy);
            for (int n : {1, 2, 7, 20}) {
                // Names of stores in a data folder of the test's own (only told, never written).
                std::string names;
                for (int i = 0; i < n; ++i)
                    names += (i ? ", " : "") + dataFolder.path() + "/.local/share/Quill/Fir 104C Tenkeyless/profile" +
                             std::to_string(i) + ".dct";
                std::string text = sentence;
                text.replace(text.find("%s"), 2, names);
                SCOPED_TRACE(testing::Message() << code << ", level " << lv.level << ", " << n << " names");
                std::vector<ui::Drawn> drawn;
                RECT box{}, ok{}, screen{};
                ui::Bitmap shown, picture;
                WhenBoxOpen w([&](CMsgDlg* b) {
                    if (b->m_pBkImage) picture = *b->m_pBkImage;
                    GetWindowRect(b->m_hWnd, &screen);
                    GetClientRect(b->m_hWnd, &box);
                    ok = get_rect_in_parent(b->m_btnOK.m_hWnd, nullptr, b->m_hWnd);
                    ui::StartDrawRecording();
                    InvalidateRect(b->m_hWnd, nullptr, FALSE);
                    UpdateWindow(b->m_hWnd);
                    drawn = ui::StopDrawRecording();
                    shown = ui::ReadWindowPixels(b->m_hWnd);
                    Key(VK_RETURN);
                });
                EXPECT_EQ(show_msg(text, nullptr, main_.m_hWnd), IDOK);
                ASSERT_TRUE(w.Ran());
                // At level 0 the picture's rows above the text's place and below it (the caption
                // line, the buttons' part) stand as they are; only the plain middle grows.
                if (lv.level == 0 && !shown.IsEmpty() && !picture.IsEmpty()) {
                    const int x = 40, grow = shown.Height() - picture.Height();  // clear of the button and the text
                    int same = 0;
                    for (int y = 0; y < 44; ++y)
                        same += (shown.GetPixel(x, y) & 0xFFFFFF) == (picture.GetPixel(x, y) & 0xFFFFFF);
                    for (int y = 150; y < picture.Height() - 4; ++y)
                        same += (shown.GetPixel(x, y + grow) & 0xFFFFFF) == (picture.GetPixel(x, y) & 0xFFFFFF);
                    EXPECT_GE(same, 44 + (picture.Height() - 4 - 150) - 2)
                        << "the picture stretched whole: " << same << " of " << 44 + (picture.Height() - 4 - 150)
                        << ", grown " << grow;
                }
                const ui::Drawn* t = nullptr;
                for (const ui::Drawn& d : drawn)
                    if (d.text && d.str == text) t = &d;
                ASSERT_NE(t, nullptr);
                EXPECT_FALSE(t->cut) << "the text ends: ..." << text.substr(text.size() - 30);
                EXPECT_GT(t->dst.top, (int)(36 * lv.factor) + 4) << "clear of the line under the close mark";
                EXPECT_LE(t->dst.bottom, ok.top) << "above the buttons";
                EXPECT_TRUE(t->dst.left >= 0 && t->dst.right <= box.right && t->width <= t->dst.right - t->dst.left)
                    << t->dst.left << " " << t->dst.right << " " << t->width << " in " << box.right;
                EXPECT_LE(ok.bottom, box.bottom);
                EXPECT_TRUE(screen.top >= 0 && screen.bottom <= lv.screen.cy)
                    << "on the screen: " << screen.top << " " << screen.bottom;
                // Grown, it is centred over the main window (900 x 700 at 0,0) as far as the
                // screen lets it.
                const int boxH = screen.bottom - screen.top, boxW = screen.right - screen.left;
                EXPECT_EQ(screen.top, std::clamp((700 - boxH) / 2, 0, std::max(0, (int)lv.screen.cy - boxH)));
                EXPECT_EQ(screen.left, (900 - boxW) / 2);
            }
        }
    }
    static_cast<ui::HeadlessPresenter*>(ui::GetPresenter())->SetScreenSize(1920, 1080);
    gVar.nScaleLevel = 0;
    gpKitFont2 = oldFont;
    gScaleFactor = oldFactor;
}

// A text of about two hundred lines on a screen 768 pixels high: the box grows no higher than the
// screen and stands on it, its button inside the screen, at level 0 and at a level.
TEST_F(MsgTest, ABoxGrownPastTheScreensHeightKeepsItsButtonOnTheScreen) {
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += (i ? "\n" : "") + std::string("/data/Quill/profile") + std::to_string(i) + ".dct";
    struct Level {
        int level;
        float factor;
        SIZE screen;
    } levels[] = {{0, 1.0f, {1024, 768}}, {3, 1.8f, {1366, 768}}};
    const float oldFactor = gScaleFactor;
    for (const Level& lv : levels) {
        SCOPED_TRACE(testing::Message() << "level " << lv.level);
        gVar.nScaleLevel = lv.level;
        gScaleFactor = lv.factor;
        static_cast<ui::HeadlessPresenter*>(ui::GetPresenter())->SetScreenSize(lv.screen.cx, lv.screen.cy);
        RECT box{}, ok{};
        WhenBoxOpen w([&](CMsgDlg* b) {
            GetWindowRect(b->m_hWnd, &box);
            GetWindowRect(b->m_btnOK.m_hWnd, &ok);
            Key(VK_RETURN);
        });
        EXPECT_EQ(show_msg(text, nullptr, main_.m_hWnd), IDOK);
        ASSERT_TRUE(w.Ran());
        EXPECT_GT(box.bottom - box.top, 700) << "grown as far as the screen lets it";
        EXPECT_TRUE(box.top >= 0 && box.bottom <= lv.screen.cy) << box.top << " " << box.bottom;
        EXPECT_TRUE(ok.top >= 0 && ok.bottom <= lv.screen.cy && ok.bottom <= box.bottom)
            << "the button at " << ok.top << " " << ok.bottom;
    }
    static_cast<ui::HeadlessPresenter*>(ui::GetPresenter())->SetScreenSize(1920, 1080);
    gVar.nScaleLevel = 0;
    gScaleFactor = oldFactor;
}

TEST_F(MsgTest, AMissingSkinClosesTheBoxAsCancel) {
    szAppDir = "/nonexistent/";
    EXPECT_EQ(show_msg("x", nullptr, main_.m_hWnd), IDCANCEL);
    EXPECT_FALSE(confirm_msg(main_.m_hWnd, "x"));
}

// Both kinds of the message service: the plain box stays plain, the skinned kind opens the
// skinned box once it is registered (also from a worker thread), and goes to the plain sink,
// marked, without it.
TEST_F(MsgTest, TheMessageServiceOffersThePlainAndTheSkinnedKind) {
    {
        base::RecordingMessageSink rec(IDOK);
        EXPECT_EQ(base::ShowSkinnedMessage("Device offline", main_.m_hWnd, MB_OKCANCEL), IDOK);
        base::ShowMessage("Load skins failed.", "Error", MB_OK);
        auto m = rec.Messages();
        ASSERT_EQ(m.size(), 2u);
        EXPECT_TRUE(m[0].skinned);
        EXPECT_EQ(m[0].owner, main_.m_hWnd);
        EXPECT_EQ(m[0].type, MB_OKCANCEL);
        EXPECT_FALSE(m[1].skinned);
    }
    std::vector<base::MessageRequest> plain;
    base::SetMessageSink([&](const base::MessageRequest& r) {
        plain.push_back(r);
        return IDOK;
    });
    register_skinned_message_box();
    struct Case {
        UINT type;
        int mode;
        bool enter;
        int answer;
    } cases[] = {{MB_OK, MSG_MODE_MESSAGE, true, IDOK},
                 {MB_OKCANCEL, MSG_MODE_CONFIRM, true, IDOK},
                 {MB_OKCANCEL, MSG_MODE_CONFIRM, false, IDCANCEL}};
    for (const Case& c : cases) {
        int mode = -1;
        std::string text;
        std::atomic<int> answer{-1};
        WhenBoxOpen w([&](CMsgDlg* box) {
            mode = box->m_nMode;
            text = box->m_strText;
            if (c.enter)
                Key(VK_RETURN);
            else
                ::PostMessage(box->m_hWnd, WM_CLOSE, 0, 0);
        });
        std::thread worker([&] {
            answer = base::ShowSkinnedMessage("SyncCfg: GetLED Err", main_.m_hWnd, c.type);
            ::PostMessage(nullptr, WM_NULL, 0, 0);  // wakes the loop below
        });
        // The UI thread runs the worker's box.
        while (answer == -1) {
            MSG m;
            if (GetMessage(&m) && !WalkPreTranslateTree(&m)) {
                TranslateMessage(&m);
                DispatchMessage(&m);
            }
        }
        worker.join();
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(text, "SyncCfg: GetLED Err");
        EXPECT_EQ(answer, c.answer);
    }
    EXPECT_TRUE(plain.empty());
    base::ShowMessage("Load skins failed.", "Error", MB_OK);
    ASSERT_EQ(plain.size(), 1u);
    unregister_skinned_message_box();
    base::SetMessageSink(nullptr);
}

// Outside text goes into the _fmt helpers as an argument and comes out as it stands, cut to 259.
TEST_F(MsgTest, FormatHelpersShowOutsideTextAsItStands) {
    base::RecordingMessageSink rec(IDOK);
    const std::string name = "C:%n%s 100%";
    info_box_fmt(main_.m_hWnd, "File is not exist: %s", name.c_str());
    info_box_fmt(main_.m_hWnd, "%s", std::string(300, 'x').c_str());
    auto m = rec.Messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].text, "File is not exist: C:%n%s 100%");
    EXPECT_EQ(m[0].title, "Info");
    EXPECT_EQ(m[0].type, MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(m[1].text, std::string(259, 'x'));
    std::string shown;
    WhenBoxOpen w([&](CMsgDlg* box) {
        shown = box->m_strText;
        Key(VK_RETURN);
    });
    EXPECT_EQ(show_msg_fmt(main_.m_hWnd, "Device %s", "%x%s"), IDOK);
    EXPECT_EQ(shown, "Device %x%s");
}

// Every call of a _fmt helper in the program's sources gives a string literal as the format.
TEST(MsgFormatRule, EveryFormatOfAFmtHelperIsALiteral) {
    const std::string root = std::string(QUILL_UI_TEST_DIR) + "/../../..";
    const std::regex call(R"(\b(show_msg_fmt|info_box_fmt)\s*\(([^;]*))");
    int calls = 0;
    for (const char* dir : {"core", "device", "controls", "shell", "pages", "online", "screen", "app"}) {
        if (!std::filesystem::is_directory(root + "/" + dir)) continue;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root + "/" + dir)) {
            const std::string f = e.path().string();
            if (f.size() < 4 || (f.substr(f.size() - 4) != ".cpp" && f.substr(f.size() - 2) != ".h")) continue;
            std::ifstream in(f);
            std::string src((std::istreambuf_iterator<char>(in)), {});
            for (auto it = std::sregex_iterator(src.begin(), src.end(), call); it != std::sregex_iterator(); ++it) {
                const std::string args = (*it)[2];
                if (args.rfind("HWND", 0) == 0) continue;  // the declaration
                const size_t comma = args.find(',');
                ASSERT_NE(comma, std::string::npos) << f << ": " << args;
                size_t q = args.find_first_not_of(" \n\t", comma + 1);
                EXPECT_EQ(args[q], '"') << f << ": the format is not a literal: " << args.substr(0, 80);
                ++calls;
            }
        }
    }
    (void)calls;
}

TEST_F(MsgTest, TheNoticeHoldsFadesAndRestarts) {
    CNotifyDlg n;
    n.m_nX = 50;
    n.m_nY = 50;
    ASSERT_TRUE(n.Create(nullptr));
    RECT r;
    GetWindowRect(n.m_hWnd, &r);
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.right - r.left, 180);
    EXPECT_FALSE(IsWindowVisible(n.m_hWnd));
    // The key-colour corner is cut away; the middle is kept.
    ui::Region rgn;
    ASSERT_TRUE(GetWindowRgn(n.m_hWnd, &rgn));
    EXPECT_FALSE(rgn.Contains(0, 0));
    EXPECT_TRUE(rgn.Contains(90, 90));

    n.show_notice(u"DPI", u"1600", nullptr, u"");
    EXPECT_TRUE(IsWindowVisible(n.m_hWnd));
    EXPECT_EQ(n.m_nAlpha, 200);
    EXPECT_EQ(n.m_strText[1], "1600");
    // Held, then faded in 19 steps of 20 ms: about 800 ms in all.
    const auto t0 = std::chrono::steady_clock::now();
    bool restarted = false;
    while (IsWindowVisible(n.m_hWnd) && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
        Pump();
        if (!restarted && n.m_nAlpha < 150) {
            n.show_notice(u"DPI", u"3200", nullptr, nullptr);
            EXPECT_EQ(n.m_nAlpha, 200);
            restarted = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(restarted);
    EXPECT_FALSE(IsWindowVisible(n.m_hWnd));
    EXPECT_EQ(n.m_strText[1], "3200");
    EXPECT_LE(n.m_nAlpha, 10);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(400));
}

}  // namespace

namespace {

// The watch every binary with boxes has: a box no test waits for fails the test at once with its
// text and is closed, so the call that opened it returns; one that is waited for and never comes
// fails within the wait; a reader of a call that shows no box returns at once.
TEST_F(MsgTest, ABoxNobodyWaitsForFailsTheTestWithItsTextAndIsClosed) {
    int answer = 0;
    EXPECT_NONFATAL_FAILURE(answer = show_msg("Nobody reads me.", nullptr, main_.m_hWnd),
                            "a box no test expected came up: \"Nobody reads me.\"");
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_EQ(FindWindow(nullptr, kMsgTopWindowTitle), nullptr);

    EXPECT_NONFATAL_FAILURE(
        {
            testing_support::ExpectBox none([](HWND) {});
            none.Wait(50, "the saved box");
        },
        "the saved box did not come up within 50 ms");

    // The program's plain box and the window layer's own box are boxes too.
    register_plain_message_box();
    EXPECT_NONFATAL_FAILURE(answer = base::ShowMessage("Plain and unread.", "Error", MB_OKCANCEL),
                            "a box no test expected came up: \"Plain and unread.\"");
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_EQ(testing_support::ExpectBox::ReadOne([] { base::ShowMessage("Plain and read.", "Info"); }),
              "Plain and read.");
    unregister_plain_message_box();
    EXPECT_NONFATAL_FAILURE(answer = ::MessageBox(main_.m_hWnd, "The layer's own.", "Info", MB_OK),
                            "a box no test expected came up: \"The layer's own.\"");

    EXPECT_EQ(testing_support::ExpectBox::ReadOne([] {}), "");
    EXPECT_EQ(testing_support::ExpectBox::ReadOne([&] { show_msg("Read me.", nullptr, main_.m_hWnd); }), "Read me.");
}

}  // namespace
