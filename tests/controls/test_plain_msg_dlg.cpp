// The program's plain box on the headless presenter: the buttons of each type and the answer of
// Enter, Esc, the close mark and each button; the caption (the program's title for none); the box
// sized to its text between its narrowest and widest, the text inside it; the registration
// that makes it the plain kind of the message service; the kit's windows that tell a missing skin
// through it.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "controls/plain_msg_dlg.h"
#include "controls/progress_dlg.h"
#include "controls/skin_list.h"
#include "controls/wait_dlg.h"
#include "core/config.h"
#include "kit_test_util.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/ui/dialog.h"
#include "platform/ui/input.h"
#include "tests/support/box_watch.h"
#include "tests/support/test_support.h"

using namespace kittest;

namespace {

using WhenPlainBoxOpen = testing_support::WhenOpen<CPlainMsgDlg>;

void Key(BYTE vk) {
    ui::InjectKeyVk(vk, true);
    ui::InjectKeyVk(vk, false);
}

class PlainBoxTest : public HeadlessKitTest {
protected:
    void SetUp() override {
        HeadlessKitTest::SetUp();
        oldDir_ = szAppDir;
        szAppDir = std::string(QUILL_PROGRAM_FOLDER) + "/";
        gVar.Title = "Quill";
        main_.CreateEx(0, "main", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1000, 700}, nullptr, 0);
        ui::SetMainWindow(main_.m_hWnd);
        register_plain_message_box();
        Pump();
    }
    void TearDown() override {
        unregister_plain_message_box();
        ui::SetMainWindow(nullptr);
        main_.DestroyWindow();
        szAppDir = oldDir_;
        HeadlessKitTest::TearDown();
    }
    std::string oldDir_;
    LogWnd main_;
};

TEST_F(PlainBoxTest, EachTypesButtonsAndTheirAnswers) {
    // Outside: the box's loop ended from outside, as the program's end ends it.
    enum How { Enter, Escape, CloseMark, First, Last, Outside };
    const struct {
        UINT type;
        std::vector<std::string> buttons;
        How how;
        int answer;
    } cases[] = {
        {MB_OK | MB_ICONWARNING, {"OK"}, Enter, IDOK},
        {MB_OK, {"OK"}, Escape, IDOK},
        {MB_OK, {"OK"}, CloseMark, IDOK},
        {MB_OKCANCEL, {"OK", "Cancel"}, Enter, IDOK},
        {MB_OKCANCEL, {"OK", "Cancel"}, Escape, IDCANCEL},
        {MB_OKCANCEL, {"OK", "Cancel"}, Last, IDCANCEL},
        {MB_YESNO, {"Yes", "No"}, First, IDYES},
        {MB_YESNO, {"Yes", "No"}, Escape, IDNO},
        {MB_YESNO, {"Yes", "No"}, CloseMark, IDNO},
        {MB_YESNO, {"Yes", "No"}, Outside, IDNO},
        {MB_OKCANCEL, {"OK", "Cancel"}, Outside, IDCANCEL},
        {MB_OK, {"OK"}, Outside, IDOK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.how));
        std::vector<std::string> buttons;
        std::string title;
        WhenPlainBoxOpen w([&](CPlainMsgDlg* box) {
            for (const auto& b : box->m_btns) buttons.push_back(b && b->m_hWnd ? b->m_strText : "");
            title = GetWindowText(box->m_hWnd);
            auto click = [](HWND b) { ::PostMessage(GetParent(b), WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), (LPARAM)b); };
            switch (c.how) {
                case Enter:
                    Key(VK_RETURN);
                    break;
                case Escape:
                    Key(VK_ESCAPE);
                    break;
                case CloseMark:
                    click(box->m_btnClose.m_hWnd);
                    break;
                case First:
                    click(box->m_btns.front()->m_hWnd);
                    break;
                case Last:
                    click(box->m_btns.back()->m_hWnd);
                    break;
                case Outside:
                    ui::EndAllModalLoops(IDCANCEL);
                    break;
            }
        });
        EXPECT_EQ(base::ShowMessage("Settings failed!", "Error", c.type), c.answer);
        EXPECT_TRUE(w.Ran());
        EXPECT_EQ(buttons, c.buttons);
        EXPECT_EQ(title, "Error");
    }
}

// A short text keeps the narrowest box, a long one the widest, wrapped over lines inside it; the
// box stands centred over the main window; no caption gives the program's title.
TEST_F(PlainBoxTest, TheBoxFitsItsText) {
    std::string words;
    for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
    const struct {
        std::string text;
        int narrowest, widest;
        bool lines;
    } cases[] = {{"Saved.", 380, 380, false}, {words, 600, 640, true}};
    for (const auto& c : cases) {
        RECT window{}, text{};
        std::string title;
        WhenPlainBoxOpen w([&](CPlainMsgDlg* box) {
            GetWindowRect(box->m_hWnd, &window);
            text = box->m_rcText;
            title = GetWindowText(box->m_hWnd);
            Key(VK_RETURN);
        });
        EXPECT_EQ(base::ShowMessage(c.text, "", MB_OK), IDOK);
        ASSERT_TRUE(w.Ran());
        EXPECT_GE(window.right - window.left, c.narrowest) << c.text;
        EXPECT_LE(window.right - window.left, c.widest) << c.text;
        EXPECT_EQ(title, "Quill");
        EXPECT_LE(std::abs((window.left + window.right) - 1000), 1);
        EXPECT_LE(std::abs((window.top + window.bottom) - 700), 1);
        EXPECT_TRUE(text.left >= 0 && text.right <= window.right - window.left &&
                    text.bottom < window.bottom - window.top)
            << c.text;
        EXPECT_EQ(text.bottom - text.top > 30, c.lines) << c.text << ": " << text.bottom - text.top << " px high";
    }
}

// The progress and waiting windows with their skin missing say so in the program's plain box (the
// service's plain kind, not the window layer's own box) and then close themselves.
TEST_F(PlainBoxTest, TheKitsWindowsTellAMissingSkinInThePlainBoxAndClose) {
    // A program folder whose skins are the shipped ones but for the animation.
    testing_support::TempDir folder;
    ASSERT_TRUE(base::MakeDirs(folder.File("skins")));
    for (const base::DirEntry& e : base::ListDir(szAppDir + "skins"))
        if (e.name != "wait.gif") {
            ASSERT_EQ(::symlink((szAppDir + "skins/" + e.name).c_str(), folder.File("skins/" + e.name).c_str()), 0);
        }
    szAppDir = folder.path() + "/";
    const struct {
        const char* name;
        std::string text;
        std::function<INT_PTR()> run;
    } windows[] = {
        {"progress", "ProgressDlg skin loss",
         [&] {
             CProgressDlg d;
             d.SetTask(nullptr, folder.File("missing_nr.png"), folder.File("missing_ov.png"));
             const INT_PTR r = d.DoModal();
             EXPECT_EQ(d.m_hWnd, nullptr);
             return r;
         }},
        {"waiting", "CRotatingDlg: load gif failed",
         [&] {
             CRotatingDlg d(main_.m_hWnd);
             const INT_PTR r = d.DoModal();
             EXPECT_EQ(d.m_hWnd, nullptr);
             return r;
         }},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        std::string said;
        WhenPlainBoxOpen box([&](CPlainMsgDlg* b) {
            said = b->m_strText;
            Key(VK_RETURN);
        });
        EXPECT_EQ(w.run(), IDCANCEL);
        EXPECT_TRUE(box.Ran());
        EXPECT_EQ(said, w.text);
    }
}

// A plain box whose own button skins are missing says so in the window layer's own box (a plain
// box would miss them too, and so on without end), then opens and answers as always.
TEST_F(PlainBoxTest, ABoxWhoseOwnSkinsAreMissingSaysSoInTheLayersBoxAndStillAnswers) {
    testing_support::TempDir folder;
    ASSERT_TRUE(base::MakeDirs(folder.File("skins")));
    szAppDir = folder.path() + "/";
    // None of the skins that earlier cases loaded stays at hand; the next case loads them again.
    gSkinList.m_list.RemoveAll();
    struct Reload {
        ~Reload() { gSkinList.m_list.RemoveAll(); }
    } reload;
    std::vector<std::string> layers;
    std::string plain;
    testing_support::ExpectBox layer(
        [&](HWND h) {
            layers.push_back(testing_support::BoxText(h));
            Key(VK_RETURN);
        },
        false, [](HWND h) { return testing_support::PlainBoxOf(h) == nullptr; });
    WhenPlainBoxOpen box([&](CPlainMsgDlg* b) {
        plain = b->m_strText;
        Key(VK_ESCAPE);
    });
    EXPECT_EQ(base::ShowMessage("Saved.", "", MB_OKCANCEL), IDCANCEL);
    EXPECT_TRUE(box.Ran());
    EXPECT_EQ(plain, "Saved.");
    ASSERT_FALSE(layers.empty());
    EXPECT_NE(layers[0].find("not exist"), std::string::npos) << layers[0];
}

// The box is drawn in the program's colours: its ground, the line under the caption and the frame;
// the buttons' pictures stand on that same ground (their clear corners show it, not black).
TEST_F(PlainBoxTest, TheBoxAndItsButtonsStandOnTheProgramsGround) {
    const COLORREF ground = RGB(30, 60, 90), line = RGB(200, 40, 40), frame = RGB(40, 200, 40);
    const COLORREF kept[] = {gVar.clrBkg, gVar.clrLine, gVar.clrMenuFrame};
    gVar.clrBkg = ground;
    gVar.clrLine = line;
    gVar.clrMenuFrame = frame;
    auto argb = [](COLORREF c) {
        return (ui::ARGB)(0xFF000000u | (ui::ARGB)GetRValue(c) << 16 | (ui::ARGB)GetGValue(c) << 8 | GetBValue(c));
    };
    ui::Bitmap shown;
    RECT window{}, mark{};
    int lineY = 0;
    WhenPlainBoxOpen w([&](CPlainMsgDlg* box) {
        Pump();
        GetWindowRect(box->m_hWnd, &window);
        shown = Screen(window, RGB(255, 255, 255), "plain_box_ground");
        GetWindowRect(box->m_btnClose.m_hWnd, &mark);
        lineY = box->m_nLineY;
        Key(VK_ESCAPE);
    });
    EXPECT_EQ(base::ShowMessage("Saved.", "", MB_OKCANCEL), IDCANCEL);
    gVar.clrBkg = kept[0];
    gVar.clrLine = kept[1];
    gVar.clrMenuFrame = kept[2];
    ASSERT_TRUE(w.Ran());
    const int wd = window.right - window.left, ht = window.bottom - window.top;
    EXPECT_EQ(shown.GetPixel(wd / 2, ht - 3), argb(ground));
    EXPECT_EQ(shown.GetPixel(wd / 2, lineY), argb(line));
    EXPECT_EQ(shown.GetPixel(0, ht / 2), argb(frame));
    EXPECT_EQ(shown.GetPixel(wd - 1, ht / 2), argb(frame));
    // The close mark's corner is clear in its picture: the ground shows there.
    EXPECT_EQ(shown.GetPixel(mark.left - window.left, mark.top - window.top), argb(ground));
}

// Once the plain box is given back, the message service shows the window layer's own box again.
TEST_F(PlainBoxTest, AfterItsRegistrationEndsTheLayersOwnBoxAnswers) {
    unregister_plain_message_box();
    std::string said;
    bool plain = true;
    testing_support::ExpectBox layer([&](HWND h) {
        plain = testing_support::PlainBoxOf(h) != nullptr;
        ui::PlainMessageBoxText(h, &said);
        Key(VK_RETURN);
    });
    EXPECT_EQ(base::ShowMessage("Saved.", "", MB_OK), IDOK);
    EXPECT_EQ(layer.Shown(), 1);
    EXPECT_FALSE(plain);
    EXPECT_EQ(said, "Saved.");
}

}  // namespace
