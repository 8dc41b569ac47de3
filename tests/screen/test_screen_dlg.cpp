// The screen page on the headless window layer: the delay edit, adding and deleting frames, import
// through the picker, the default animation, the transfer's refusals and frames kept through a
// failed write.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "controls/msg_dlg.h"
#include "controls/ui_helpers.h"
#include "core/dev_helpers.h"
#include "core/hid_dev.h"
#include "core/ui_text.h"
#include "device/tarn_kb/dev_tarn_kb.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/xdg.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/image_encode.h"
#include "platform/ui/input.h"
#include "platform/ui/presenter.h"
#include "platform/ui/ui.h"
#include "screen/pick_image_dlg.h"
#include "screen/screen_dlg.h"
#include "tests/screen/screen_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using kittest::Pump;

ui::ARGB Colour(int i) { return ui::MakeArgb(255, (BYTE)(10 + i * 7), (BYTE)(200 - i * 5), (BYTE)(i * 3)); }

class ScreenPageTest : public ScreenFixture {
protected:
    void SetUp() override {
        ScreenFixture::SetUp();
        oldAppDir_ = szAppDir;
        szAppDir = std::string(QUILL_PROGRAM_FOLDER) + "/";
        gVar.rcPage = RECT{0, 70, 1190, 720};
        gVar.NaviW = 66;
        ST_DEVVAR& v = *dev_.pVar;
        v.LatticeW = 3;
        v.DrawLatticeLine = 1;
        v.DrawFrameTime = 30;
        v.RGBScreen = 1;
        v.FrameViewPos[0] = 20;
        v.FrameViewPos[1] = 430;
        v.FrameViewPos[2] = 880;
        dev_.szPath = devDir_.path();
        ASSERT_TRUE(ui_text_document().SetDoc(
            "<root><config><tc_screen3>too many, limit</tc_screen3><tc_screen13>list full</tc_screen13>"
            "<tc_screen17>stop first</tc_screen17><tc_screen19>use the cable</tc_screen19>"
            "<tc_screen_write_failed>not saved</tc_screen_write_failed><tc_file_images>Bilder</tc_file_images>"
            "</config></root>"));
        load_ui_texts();
        ui::ClearFileDialogAnswers();
    }
    void TearDown() override {
        page_.reset();
        ui::ClearFileDialogAnswers();
        base::SetAtomicWriteFailAfterForTest(-1);
        ui_text_document().SetDoc("<root><config/></root>");
        load_ui_texts();
        szAppDir = oldAppDir_;
        ScreenFixture::TearDown();
    }
    void WriteFrames(int n) {
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(ui::SavePng(ui::Bitmap(160, 80, Colour(i)), get_screen_image_path(i, &dev_)));
    }
    CScreenDlg& Make() {
        page_ = std::make_unique<CScreenDlg>(&dev_);
        EXPECT_TRUE(page_->CreatePage(&top_));
        page_->SetPageArea(RECT{66, 0, 1190, 650}, nullptr);
        page_->MoveWindow(RECT{66, 0, 1190, 650}, FALSE);
        page_->ShowWindow(SW_SHOW);
        Pump();
        return *page_;
    }
    void Press(CWnd& btn) { page_->OnCommand(MAKEWPARAM(0, BN_CLICKED), (LPARAM)btn.m_hWnd); }
    // Presses btn with act run inside the modal loop it opens.
    void PressWith(CWnd& btn, std::function<void()> act) {
        probe_.act = std::move(act);
        probe_.PostMessage(WM_USER + 1);
        Press(btn);
        Pump();
        probe_.act = nullptr;
    }
    // The texts of the skinned boxes btn brings up (each closed with OK).
    std::vector<std::string> BoxesOf(CWnd& btn) {
        std::vector<std::string> texts;
        PressWith(btn, [&] {
            if (auto* box = FindTop<CMsgDlg>()) {
                texts.push_back(box->m_strText);
                box->EndDialog(IDOK);
            }
        });
        return texts;
    }
    // The colour of each frame file's first pixel, in file order, up to the first missing file.
    std::vector<ui::ARGB> Files() const {
        std::vector<ui::ARGB> out;
        for (int i = 0; i < kMaxScreenImageIndex; ++i) {
            ui::Bitmap b = ui::LoadBitmapFile(get_screen_image_path(i, &dev_));
            if (b.Width() == 0) break;
            out.push_back(b.GetPixel(0, 0));
        }
        return out;
    }
    std::vector<ui::ARGB> Listed() {
        std::vector<ui::ARGB> out;
        for (ui::Bitmap* b : page_->m_view.m_listImg.m_list.Items<ui::Bitmap>()) out.push_back(b->GetPixel(0, 0));
        return out;
    }
    std::string EditText() const { return page_->m_editDelay.GetWindowText(); }

    testing_support::TempDir devDir_;
    std::string oldAppDir_;
    std::unique_ptr<CScreenDlg> page_;
};

TEST_F(ScreenPageTest, TheLayoutFollowsTheScreenAndTheFrameStripPlace) {
    WriteFrames(3);
    CScreenDlg& p = Make();
    RECT view{}, strip{}, import{}, play{}, edit{}, transfer{}, add{}, del{}, exp{};
    get_rect_in_parent(p.m_view.m_hWnd, &view, p.m_hWnd);
    get_rect_in_parent(p.m_strip.m_hWnd, &strip, p.m_hWnd);
    get_rect_in_parent(p.m_btnImport.m_hWnd, &import, p.m_hWnd);
    get_rect_in_parent(p.m_btnPlay.m_hWnd, &play, p.m_hWnd);
    get_rect_in_parent(p.m_editDelay.m_hWnd, &edit, p.m_hWnd);
    get_rect_in_parent(p.m_btnTransfer.m_hWnd, &transfer, p.m_hWnd);
    get_rect_in_parent(p.m_btnAdd.m_hWnd, &add, p.m_hWnd);
    get_rect_in_parent(p.m_btnDel.m_hWnd, &del, p.m_hWnd);
    get_rect_in_parent(p.m_btnExport.m_hWnd, &exp, p.m_hWnd);
    auto same = [](RECT a, RECT b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    EXPECT_TRUE(same(view, RECT{98, 80, 98 + 640, 80 + 320}));
    EXPECT_TRUE(same(strip, RECT{20, 430, 880, 540}));
    EXPECT_TRUE(same(import, RECT{818, 80, 938, 106}));
    EXPECT_TRUE(same(play, RECT{818, 264, 938, 290}));
    EXPECT_TRUE(same(edit, RECT{968, 265, 1018, 289}));
    EXPECT_TRUE(same(transfer, RECT{20, 580, 140, 606}));
    EXPECT_TRUE(same(add, RECT{857, 402, 875, 420}));
    EXPECT_EQ(del.left, add.left - 42);
    EXPECT_EQ(exp.left, del.left - 42);
    EXPECT_TRUE(p.m_btnAll.m_bChecked);
    EXPECT_EQ(p.m_view.FrameCount(), 3);

    // A strip reaching the page's right edge stops 40 short of it.
    page_.reset();
    dev_.pVar->FrameViewPos[2] = 1200;
    Make();
    get_rect_in_parent(page_->m_strip.m_hWnd, &strip, page_->m_hWnd);
    EXPECT_EQ(strip.right, 1124 - 40);
}

TEST_F(ScreenPageTest, TheDelayEditClampsAndShowsTheCorrectionLater) {
    struct Case {
        int drawTime;
        const char* typed;
        int delay;      // in use
        bool fixShown;  // the edit is rewritten when the timer fires
    } cases[] = {{30, "70", 90, true},      {0, "70", 70, false},    {30, "70000", 65535, true},
                 {0, "70000", 65535, true}, {30, "250", 250, false}, {30, "-5", 250, false}};
    Make();
    for (const Case& c : cases) {
        dev_.pVar->DrawFrameTime = c.drawTime;
        if (std::string(c.typed) != "-5") page_->m_view.m_nDelay = 250;
        page_->m_editDelay.SetWindowText(c.typed);
        EXPECT_EQ(page_->m_view.m_nDelay.load(), c.delay) << c.typed << " at " << c.drawTime;
        EXPECT_EQ(EditText(), c.typed);
        EXPECT_EQ(::KillTimer(page_->m_hWnd, TIMER_SCREEN_DELAY_FIX) != 0, c.fixShown) << c.typed;
        page_->SendMessage(WM_TIMER, TIMER_SCREEN_DELAY_FIX);
        EXPECT_EQ(EditText(), std::to_string(c.delay)) << c.typed;
    }
}

TEST_F(ScreenPageTest, DeletingMovesTheCurrentFrameAndRewritesTheFiles) {
    WriteFrames(3);
    Make();
    page_->m_view.m_nCurIndex = 2;  // the last
    Press(page_->m_btnDel);
    EXPECT_EQ(page_->m_view.m_nCurIndex.load(), 0);
    EXPECT_EQ(page_->m_strip.m_nCurIndex, 0);
    EXPECT_EQ(Files(), (std::vector<ui::ARGB>{Colour(0), Colour(1)}));
    EXPECT_FALSE(base::FileExists(get_screen_image_path(2, &dev_)));

    WriteFrames(3);
    page_->m_view.ReloadFrames();
    page_->m_view.m_nCurIndex = 1;  // the middle one: the former third becomes current
    Press(page_->m_btnDel);
    EXPECT_EQ(page_->m_view.m_nCurIndex.load(), 1);
    EXPECT_EQ(Files(), (std::vector<ui::ARGB>{Colour(0), Colour(2)}));
    EXPECT_EQ(Listed(), Files());
    // Nothing while playing: the box says so.
    page_->m_view.m_bPlay = 1;
    EXPECT_EQ(BoxesOf(page_->m_btnDel), (std::vector<std::string>{"stop first"}));
    EXPECT_EQ(Files().size(), 2u);
    page_->m_view.m_bPlay = 0;
}

TEST_F(ScreenPageTest, AddingPutsThePickedPictureAfterTheCurrentFrame) {
    const std::string pic = devDir_.File("pic.png");
    const ui::ARGB green = ui::MakeArgb(255, 0, 255, 0);
    ASSERT_TRUE(ui::SavePng(ui::Bitmap(160, 80, green), pic));
    Make();
    auto add = [&] {
        ui::QueueFileDialogAnswer(pic);
        PressWith(page_->m_btnAdd, [] {
            auto* pick = FindTop<CPickImageDlg>();
            ASSERT_NE(pick, nullptr);
            EXPECT_EQ(pick->m_nFrameLimit, 1);
            pick->OnCommand(MAKEWPARAM(0, BN_CLICKED), (LPARAM)pick->OkButton());
        });
    };
    add();  // into an empty list: index 0, which stays current
    EXPECT_EQ(Files(), (std::vector<ui::ARGB>{green}));
    EXPECT_EQ(page_->m_view.m_nCurIndex.load(), 0);
    WriteFrames(1);
    page_->m_view.ReloadFrames();
    add();  // after frame 0 of one: index 1, now current
    EXPECT_EQ(Files(), (std::vector<ui::ARGB>{Colour(0), green}));
    EXPECT_EQ(page_->m_view.m_nCurIndex.load(), 1);
    EXPECT_EQ(page_->m_strip.m_nCurIndex, 1);
    // The picture is the picker's selection, pixel for pixel.
    ui::Bitmap saved = ui::LoadBitmapFile(get_screen_image_path(1, &dev_));
    EXPECT_EQ(saved.Width(), 160);
    EXPECT_EQ(saved.GetPixel(159, 79), green);
    // A full list refuses with its box; Cancel in the file question adds nothing.
    dev_.pVar->MaxScreenFrame = 2;
    EXPECT_EQ(BoxesOf(page_->m_btnAdd), (std::vector<std::string>{"list full"}));
    dev_.pVar->MaxScreenFrame = 32;
    ui::QueueFileDialogAnswer(std::nullopt);
    Press(page_->m_btnAdd);
    EXPECT_EQ(Files().size(), 2u);
    // The question offers the pictures under their name in the language in use.
    const std::string asked = ui::RunFileDialogCommand("last");
    EXPECT_NE(asked.find(" filters=\"Bilder\""), std::string::npos) << asked;
}

TEST_F(ScreenPageTest, ImportTakesTheAnimationFromThePickedFrameAndCancelKeepsTheFrames) {
    WriteFrames(4);
    dev_.pVar->MaxScreenFrame = 16;
    const std::string gif = devDir_.File("anim.gif");
    std::vector<ui::Bitmap> frames;
    for (int i = 0; i < 30; ++i) frames.emplace_back(160, 80, ui::MakeArgb(255, (BYTE)(i * 8), 0, (BYTE)(255 - i * 8)));
    ASSERT_TRUE(ui::SaveGif(frames, 0, {5}, gif));
    Make();

    ui::QueueFileDialogAnswer(gif);
    PressWith(page_->m_btnImport, [] { FindTop<CPickImageDlg>()->EndDialog(IDCANCEL); });
    const std::string asked = ui::RunFileDialogCommand("last");
    EXPECT_NE(asked.find(" filters=\"Bilder\""), std::string::npos) << asked;
    EXPECT_EQ(Files(), (std::vector<ui::ARGB>{Colour(0), Colour(1), Colour(2), Colour(3)}));
    EXPECT_EQ(Listed(), Files());

    ui::QueueFileDialogAnswer(gif);
    PressWith(page_->m_btnImport, [] {
        auto* pick = FindTop<CPickImageDlg>();
        ASSERT_NE(pick, nullptr);
        EXPECT_EQ(pick->m_nFrameLimit, 16);
        pick->SendMessage(WM_FRAME_PICKED, 20);
        pick->OnCommand(MAKEWPARAM(0, BN_CLICKED), (LPARAM)pick->OkButton());
    });
    // The colours as the GIF holds them (its colour maps are reduced).
    std::optional<ui::Image> decoded = ui::LoadImageFile(gif);
    ASSERT_TRUE(decoded);
    std::vector<ui::ARGB> want;
    for (int i = 20; i < 30; ++i) want.push_back(decoded->frames[i].bitmap.GetPixel(0, 0));
    EXPECT_EQ(Files(), want);  // frames 20..29 as files 0..9, the old ones gone
    EXPECT_EQ(page_->m_view.FrameCount(), 10);
    EXPECT_EQ(page_->m_view.m_nDelay.load(), 90);  // 5 hundredths is below the minimum
    EXPECT_EQ(EditText(), "90");

    // A set that cannot be written: the box says so over the picker, the frames stay.
    std::vector<std::string> texts;
    int stage = 0;
    ui::QueueFileDialogAnswer(gif);
    PressWith(page_->m_btnImport, [&] {
        if (stage++ == 0) {
            auto* pick = FindTop<CPickImageDlg>();
            ASSERT_NE(pick, nullptr);
            base::SetAtomicWriteFailAfterForTest(20);
            probe_.PostMessage(WM_USER + 1);  // for the box
            pick->OnCommand(MAKEWPARAM(0, BN_CLICKED), (LPARAM)pick->OkButton());
            base::SetAtomicWriteFailAfterForTest(-1);
        } else if (auto* box = FindTop<CMsgDlg>()) {
            texts.push_back(box->m_strText);
            box->EndDialog(IDOK);
        }
    });
    EXPECT_EQ(texts, (std::vector<std::string>{"not saved"}));
    EXPECT_EQ(Files(), want);
    EXPECT_EQ(Listed(), Files());
}

TEST_F(ScreenPageTest, TheDefaultAnimationReplacesTheFramesOnlyAtTheScreenSize) {
    WriteFrames(5);
    Make();
    page_->m_view.m_bPlay = 1;
    std::vector<ui::Bitmap> small{ui::Bitmap(80, 40, Colour(9)), ui::Bitmap(80, 40, Colour(8))};
    ASSERT_TRUE(ui::SaveGif(small, 0, {10}, devDir_.File("screen.gif")));
    std::vector<std::string> texts;
    probe_.act = [&] {
        if (auto* box = FindTop<CMsgDlg>()) {
            texts.push_back(box->m_strText);
            box->EndDialog(IDOK);
        }
    };
    probe_.PostMessage(WM_USER + 1);
    page_->LoadDefaultGif();
    EXPECT_EQ(texts, (std::vector<std::string>{"默认GIF的分辨率跟屏幕的分辨率不一致"}));
    EXPECT_EQ(Files().size(), 5u);
    EXPECT_EQ(page_->m_view.m_bPlay.load(), 1);

    std::vector<ui::Bitmap> right{ui::Bitmap(160, 80, Colour(9)), ui::Bitmap(160, 80, Colour(8))};
    ASSERT_TRUE(ui::SaveGif(right, 0, {10}, devDir_.File("screen.gif")));
    page_->LoadDefaultGif();
    std::optional<ui::Image> decoded = ui::LoadImageFile(devDir_.File("screen.gif"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(Files(), (std::vector<ui::ARGB>{decoded->frames[0].bitmap.GetPixel(0, 0),
                                              decoded->frames[1].bitmap.GetPixel(0, 0)}));
    EXPECT_EQ(page_->m_view.FrameCount(), 2);
    EXPECT_EQ(page_->m_view.m_bPlay.load(), 0);

    // The program folder's own animation for the Birch 104S fits its screen.
    dev_.szPath = std::string(QUILL_PROGRAM_FOLDER) + "/Dev/kb/Birch104S";
    page_->LoadDefaultGif();
    EXPECT_EQ(page_->m_view.FrameCount(), 8);
    EXPECT_EQ(Files().size(), 8u);
}

// A frame set that cannot be written (here the disk fills up halfway): the box says so, the
// files stay, the list shows what the files hold and no temporary file is left.
TEST_F(ScreenPageTest, AFailedWriteKeepsTheFramesTheUserHad) {
    WriteFrames(3);
    Make();
    const std::vector<ui::ARGB> three{Colour(0), Colour(1), Colour(2)};
    auto leftovers = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(get_dev_data_dir(&dev_)))
            if (e.path().filename().string().find(".tmp") != std::string::npos) ++n;
        return n;
    };
    testing_support::LogCapture logs;
    base::SetAtomicWriteFailAfterForTest(20);
    page_->m_view.m_nCurIndex = 0;
    EXPECT_EQ(BoxesOf(page_->m_btnDel), (std::vector<std::string>{"not saved"}));
    base::SetAtomicWriteFailAfterForTest(-1);
    EXPECT_EQ(Files(), three);
    EXPECT_EQ(Listed(), three);
    EXPECT_EQ(leftovers(), 0);
    EXPECT_TRUE(logs.Has("OnAddOrDel: frame files not written, 2 frames kept"));
    // The default animation's write fails the same way.
    std::vector<ui::Bitmap> right{ui::Bitmap(160, 80, Colour(9))};
    ASSERT_TRUE(ui::SaveGif(right, 0, {10}, devDir_.File("screen.gif")));
    base::SetAtomicWriteFailAfterForTest(20);
    std::vector<std::string> texts;
    probe_.act = [&] {
        if (auto* box = FindTop<CMsgDlg>()) {
            texts.push_back(box->m_strText);
            box->EndDialog(IDOK);
        }
    };
    probe_.PostMessage(WM_USER + 1);
    page_->LoadDefaultGif();
    Pump();
    probe_.act = nullptr;
    base::SetAtomicWriteFailAfterForTest(-1);
    EXPECT_EQ(texts, (std::vector<std::string>{"not saved"}));
    EXPECT_EQ(Files(), three);
    EXPECT_EQ(Listed(), three);
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(ScreenPageTest, TheTransferRefusesTooManyFramesAndAReceiver) {
    dev_.pVar->MaxScreenFrame = 16;
    for (int i = 0; i < 17; ++i)
        ASSERT_TRUE(ui::SavePng(ui::Bitmap(160, 80, Colour(i)), get_screen_image_path(i, &dev_)));
    Make();
    // The list holds what the files give (16 at most read); a seventeenth is added in memory.
    page_->m_view.m_listImg.m_list.AddTail(new ui::Bitmap(160, 80, Colour(16)));
    EXPECT_EQ(BoxesOf(page_->m_btnTransfer), (std::vector<std::string>{"too many, limit 16"}));
    auto hid = std::make_shared<CDevTarnKB>(&dev_);
    hid->m_bWireless = LINK_RECEIVER;
    dev_.pHidDev = hid;
    EXPECT_EQ(BoxesOf(page_->m_btnTransfer), (std::vector<std::string>{"use the cable"}));
    dev_.pHidDev.reset();
}

TEST_F(ScreenPageTest, WithoutAScreenSizeThePageDrawsNoFramesAndImportsNothing) {
    dev_.pVar->siScreen = SIZE{0, 0};
    WriteFrames(2);
    Make();
    ui::QueueFileDialogAnswer(devDir_.File("x.png"));
    Press(page_->m_btnImport);
    Press(page_->m_btnAdd);
    EXPECT_EQ(Files().size(), 2u);
    page_->m_view.UpdateWindow();
}

}  // namespace

namespace {

// Each file question of the page opens in the folder of its own last choice: a picture opened
// and a frame added are one question, the import another, and the export of one frame (PNG) and
// of an animation (GIF) two more.
TEST_F(ScreenPageTest, EachFileQuestionOpensWhereItsOwnLastChoiceWas) {
    ui::ForgetFileDialogFolders();
    ui::HeadlessPresenter* headless = ui::GetHeadlessPresenter();
    ASSERT_NE(headless, nullptr);
    const std::string home = base::HomeDir();
    testing_support::TempDir picked;
    ASSERT_TRUE(base::MakeDirs(picked.File("pics")) && base::MakeDirs(picked.File("png")));
    const std::string pic = picked.File("pics/pic.png");
    ASSERT_TRUE(ui::SavePng(ui::Bitmap(160, 80, Colour(3)), pic));
    dev_.pVar->MaxScreenFrame = 32;
    WriteFrames(1);
    Make();
    // The folder btn's question opens in (the headless chooser cancels it).
    auto folderOf = [&](CWnd& btn) {
        const int before = headless->FileChoosers();
        Press(btn);
        Pump();
        EXPECT_EQ(headless->FileChoosers(), before + 1);
        return headless->LastFileChooser().currentFolder;
    };
    ui::QueueFileDialogAnswer(pic);
    Press(page_->m_btnOpen);
    ui::QueueFileDialogAnswer(picked.File("png/one.png"));
    Press(page_->m_btnExport);
    ASSERT_TRUE(base::FileExists(picked.File("png/one.png")));
    EXPECT_EQ(folderOf(page_->m_btnAdd), picked.File("pics"));
    EXPECT_EQ(folderOf(page_->m_btnOpen), picked.File("pics"));
    EXPECT_EQ(folderOf(page_->m_btnImport), home);
    EXPECT_EQ(folderOf(page_->m_btnExport), picked.File("png"));
    WriteFrames(2);
    page_->m_view.ReloadFrames();
    ASSERT_EQ(page_->m_view.FrameCount(), 2);
    EXPECT_EQ(folderOf(page_->m_btnExport), home);  // the animation's export
    ui::ForgetFileDialogFolders();
}

}  // namespace

// The delay typed key by key as a keyboard sends it: a field cleared and left empty past the
// correction's time keeps no correction, so 150 typed into it is 150, in use and stored; a value
// below the minimum still turns into the minimum once the typing has paused.
TEST_F(ScreenPageTest, ADelayTypedKeyByKeyIsTheNumberTypedWithinTheRange) {
    base::ScopedVirtualClock clock;
    dev_.pVar->DrawFrameTime = 30;
    Make();
    page_->m_view.m_nDelay = 100;
    page_->m_editDelay.SetNumber(100);
    Pump();
    auto tick = [&](int ms) {
        clock->AdvanceMs(ms);
        Pump();
    };
    auto press = [&](BYTE vk, const char* text) {
        ui::InjectKeyVk(vk, true);
        if (text) ui::InjectText(text);
        Pump();
        ui::InjectKeyVk(vk, false);
        tick(120);  // a typist's pace, well inside the correction's time
    };
    auto type = [&](const char* digits) {
        for (const char* d = digits; *d; ++d) press((BYTE)*d, std::string(1, *d).c_str());
    };
    // A click puts the caret at the field's edge (the field takes no arrow keys, nor Home and End).
    auto clickAt = [&](bool end) {
        const RECT field = get_rect_in_parent(page_->m_editDelay.m_hWnd, nullptr, top_.m_hWnd);
        const POINT at{end ? field.right - 2 : field.left + 1, (field.top + field.bottom) / 2};
        ui::InjectMouseButton(top_.m_hWnd, ui::MouseButton::Left, true, at);
        ui::InjectMouseButton(top_.m_hWnd, ui::MouseButton::Left, false, at);
        Pump();
    };
    auto clear = [&] {
        clickAt(true);
        for (int i = 0; i < 6 && !EditText().empty(); ++i) press(VK_BACK, nullptr);
        ASSERT_EQ(EditText(), "");
    };
    ::SetFocus(page_->m_editDelay.m_hWnd);
    clear();
    tick(2000);  // the corrections of "10" and "1" were due here
    EXPECT_EQ(EditText(), "") << "an empty field takes no correction";
    type("150");
    EXPECT_EQ(EditText(), "150");
    EXPECT_EQ(page_->m_view.m_nDelay.load(), 150);
    ::SetFocus(page_->m_hWnd);  // the field is left
    tick(2000);
    EXPECT_EQ(EditText(), "150");
    EXPECT_EQ(page_->m_view.m_nDelay.load(), 150) << "in use, and what a transfer sends";
    page_.reset();
    EXPECT_EQ(read_gif_delay(&dev_), 150) << "stored";

    // A correction still due when a change needs none leaves the caret where the user put it.
    Make();
    ::SetFocus(page_->m_editDelay.m_hWnd);
    clear();
    type("150");
    clickAt(false);
    tick(1600);
    type("2");
    EXPECT_EQ(EditText(), "2150");
    EXPECT_EQ(page_->m_view.m_nDelay.load(), 2150);

    clear();
    type("20");
    EXPECT_EQ(page_->m_view.m_nDelay.load(), 90);
    EXPECT_EQ(EditText(), "20") << "shown only once the typing has paused";
    tick(1600);
    EXPECT_EQ(EditText(), "90");
    page_.reset();
    EXPECT_EQ(read_gif_delay(&dev_), 90);
}
