// The music page in a headless settings window of a sample keyboard, with a recording capture in
// the main dialog's slot: its controls per model, the switch starting and stopping the capture
// for every device, and every choice landing in gSetting.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/kbdefs.h"
#include "core/message_ids.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "device/tarn_kb/dev_tarn_kb.h"
#include "pages/keys/kb_color_dlg.h"
#include "pages/lighting/light_pages.h"
#include "pages/lighting/music_frames.h"
#include "shell/setting_kb_dlg.h"
#include "tests/controls/kit_test_util.h"
#include "tests/shell/shell_fixture.h"

namespace {

// Drives the music page as a user would and checks what reaches the stored settings, the controls
// and the audio capture. SetUp puts known values into the global settings and hands a counting
// capture to the main dialog; Open then builds the settings window for a model and shows its music
// page. Tests send the page the messages its controls would send, then read gSetting, the
// controls' state and the capture's counters. Because settings and device records outlive a test's
// window, anything to be changed in the definition has to be in place before the window is
// created, and TearDown undoes the links afterwards.
struct RecordingCapture : IMusicCapture {
    // autoGain starts at -1, a value the page does not send in these tests, so 0 or 1 proves that
    // SetAutoGain was called.
    int starts = 0, stops = 0, autoGain = -1;
    bool running = false;
    void Start() override {
        ++starts;
        running = true;
    }
    void Stop() override {
        ++stops;
        running = false;
    }
    void SetAutoGain(int on) override { autoGain = on; }
    bool Running() const override { return running; }
    void Shutdown() override {}
};

// Collects the item keys in walking order. The callback captures nothing, so the vector travels
// through the context pointer; its 0 result lets the walk go on to the next item.
std::vector<int32_t> TreeKeys(CTreeCtrlEx& tree) {
    std::vector<int32_t> keys;
    tree.WalkItems(
        TVI_ROOT,
        [](HTREEITEM, ST_TREEITEM* r, const std::string&, void* c) {
            static_cast<std::vector<int32_t>*>(c)->push_back(r->key);
            return 0;
        },
        &keys, TRUE);
    return keys;
}

class MusicPageTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        gVar.rcPage = RECT{0, 70, 1190, 720};
        gVar.NaviW = 66;
        gVar.ProListW = 200;
        saved_ = gPageFactories;
        // The table is emptied first, so only the two factories set below are present and the
        // window does not depend on what an earlier test registered.
        gPageFactories = ST_PAGE_FACTORIES{};
        gPageFactories.MusicPage = make_music_page;
        gPageFactories.KbPicture = make_kb_picture;
        std::string names;
        // Gives each mode a short name, for example <tc_music_mode1>m1</tc_music_mode1>, for the
        // tree to load.
        for (int i = 1; i <= 10; ++i)
            names += "<tc_music_mode" + std::to_string(i) + ">m" + std::to_string(i) + "</tc_music_mode" +
                     std::to_string(i) + ">";
        ASSERT_TRUE(ui_text_document().SetDoc("<root><config>" + names + "</config></root>"));
        load_ui_texts();
        // The flag is inverted: 1 means the music mode is off. All these values are global, so
        // they are set anew for every test.
        gSetting.bMusicOff = 1;
        gSetting.nMusicMode = 0;
        gSetting.bRandomColor = 1;
        gSetting.nSensitivity = 5;
        gSetting.nFrames = 4;
        gSetting.bRhythm = 1;
        gSetting.nMusicSpeed = 5;
        gSetting.clrMusic = 0x00FF00;
        ASSERT_TRUE(host_.CreateEx(0, "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1190, 720}, nullptr, 0));
        auto cap = std::make_unique<RecordingCapture>();
        // The raw pointer is taken before the move; main_ owns the capture from then on, and cap_
        // is valid only until TearDown resets it.
        cap_ = cap.get();
        main_.m_pAudioClient = std::move(cap);
    }
    void TearDown() override {
        // The global and the main dialog's pointer are cleared before the window is destroyed, so
        // nothing reaches a dead window through them while it closes.
        g_pMainDlg = nullptr;
        main_.m_pSettingDlg = nullptr;
        dlg_.reset();
        if (dev_) {
            // The device record belongs to the global list and lives on, so its device object and
            // its pointer to the destroyed window must not stay behind.
            dev_->pHidDev.reset();
            dev_->pSettingDlg = nullptr;
        }
        main_.m_pAudioClient.reset();
        host_.DestroyWindow();
        gPageFactories = saved_;
        ui_text_document().SetDoc("<root><config/></root>");
        load_ui_texts();
        gSetting.bMusicOff = 1;
        ShellTest::TearDown();
    }
    // The model's settings window with its music page.
    void Open(const std::string& model, const std::function<void(ST_DEVVAR&)>& change = {}) {
        for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
            if (d->szName == model) dev_ = d;
        ASSERT_NE(dev_, nullptr);
        // A definition already in memory is kept, along with any change an earlier Open made to
        // it. A test that wants a fresh one resets pVar before opening again.
        if (!dev_->pVar) ReadKeyboardIni(kb_ini_path(dev_), dev_);
        ASSERT_NE(dev_->pVar, nullptr);
        // The change has to come before Create, since the pages choose their controls from the
        // definition while they are built.
        if (change) change(*dev_->pVar);
        dev_->pHidDev = std::make_shared<CDevTarnKB>(dev_);
        g_pMainDlg = &main_;
        dlg_ = std::make_unique<CSettingKBDlg>(host_.m_hWnd);
        dlg_->m_pDev = dev_;
        dlg_->m_rcPage = gVar.rcPage;
        ASSERT_TRUE(dlg_->Create(host_.m_hWnd, WS_CHILD | WS_VISIBLE));
        main_.m_pSettingDlg = dlg_.get();
        dev_->pSettingDlg = dlg_.get();
        page_ = dynamic_cast<CMusicDlg*>(dlg_->m_pMusicDlg.get());
        ASSERT_NE(page_, nullptr);
        // The page must be on show, because Shown relies on IsWindowVisible, which is true only if
        // all parent windows are visible as well.
        dlg_->ShowSubPage(KB_PAGE_MUSIC);
    }
    // The page gets the button's handle in lParam and no id, as for a click notification, and
    // SendMessage returns only after the page has handled it.
    void Click(CPngBtn& b) { page_->SendMessage(WM_COMMAND, 0, (LPARAM)b.m_hWnd); }
    // A control that was never created counts as hidden, so one check covers both ways a model can
    // lack it.
    static bool Shown(CWnd& w) { return w.m_hWnd && w.IsWindowVisible(); }

    CWnd host_;
    CQuillDlg main_;
    ST_PAGE_FACTORIES saved_;
    ST_DEV* dev_ = nullptr;
    std::unique_ptr<CSettingKBDlg> dlg_;
    CMusicDlg* page_ = nullptr;
    RecordingCapture* cap_ = nullptr;
};

TEST_F(MusicPageTest, ModeTreeAndLiveViewFollowTheModel) {
    struct Case {
        int mask, rgb, ui;
        std::vector<int32_t> keys;
        bool meter;
    };
    // A set bit in the mask removes the mode of that number: 0x0F has bits 0 to 3 set, which
    // leaves modes 4 to 9.
    const Case cases[] = {
        {0, 1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
        {0x0F, 1, 0, {4, 5, 6, 7, 8, 9}, false},
        {0, 1, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, true},
        {0, 0, 0, {0, 1, 2, 4, 5, 6, 7, 8, 9}, true},  // no RGB: never mode 3, always the meter
    };
    for (const Case& c : cases) {
        // Packs the case into one number for the failure message: mask 15, rgb 1, ui 0 gives 1510.
        SCOPED_TRACE(c.mask * 100 + c.rgb * 10 + c.ui);
        Open("Elm 104R", [&](ST_DEVVAR& v) {
            v.MusicMask = c.mask;
            v.RGB = (BYTE)c.rgb;
            v.MusicUI = c.ui;
        });
        EXPECT_EQ(TreeKeys(page_->m_tree), c.keys);
        EXPECT_EQ(page_->KeyboardView() != nullptr, c.meter);
        EXPECT_EQ(Shown(page_->m_chkColorful), c.rgb != 0);
        EXPECT_EQ(Shown(*page_->m_pPanel), c.rgb != 0);
        if (c.meter) {
            RECT r;
            page_->m_pMeter->GetWindowRect(&r);
            EXPECT_EQ(r.right - r.left, 550);
        }
        // The window goes before the definition it was built from, so no page is left using it
        // when it is freed.
        dlg_.reset();
        dev_->pVar.reset();  // read afresh for the next case
    }
}

TEST_F(MusicPageTest, SwitchStartsAndStopsTheCaptureForEveryDevice) {
    Open("Elm 104R");
    page_->RestoreState();  // off: nothing started
    EXPECT_EQ(cap_->starts, 0);
    // Restoring the off state may itself call Stop, so the count is reset to measure the clicks
    // alone.
    cap_->stops = 0;
    // A non-zero tick makes it visible that switching on clears the silence count.
    main_.m_nSilenceTick.store(1234);
    Click(page_->m_btnSwitch);
    EXPECT_EQ(cap_->starts, 1);
    EXPECT_EQ(gSetting.bMusicOff, 0);
    EXPECT_EQ(main_.m_nSilenceTick.load(), 0u);
    EXPECT_TRUE(page_->m_btnSwitch.m_bChecked);
    Click(page_->m_btnSwitch);
    EXPECT_EQ(cap_->stops, 1);
    EXPECT_EQ(gSetting.bMusicOff, 1);
    EXPECT_FALSE(page_->m_btnSwitch.m_bChecked);

    // Stored on: showing the page restarts it; the silence stop switches it off again.
    gSetting.bMusicOff = 0;
    page_->RestoreState();
    EXPECT_EQ(cap_->starts, 2);
    EXPECT_TRUE(page_->m_btnSwitch.m_bChecked);
    // Set to a known value again, so that the idle stop below accounts for exactly one more.
    cap_->stops = 1;
    // Called directly instead of waiting out a silence. The page's own switch must follow,
    // although the call is made on the main dialog.
    main_.OnMusicIdle();
    EXPECT_EQ(cap_->stops, 2);
    EXPECT_EQ(gSetting.bMusicOff, 1);
    EXPECT_FALSE(page_->m_btnSwitch.m_bChecked);
}

TEST_F(MusicPageTest, ChoicesReachTheSettings) {
    Open("Elm 104R");
    page_->RestoreState();
    // Mode: the tree's selection, or -1 with none.
    ASSERT_NE(page_->m_tree.SelectByKey(6), nullptr);
    // The message names no item, so the page has to take the mode from the tree's current
    // selection.
    page_->SendMessage(WM_TREE_CLICK, 0, 0);
    EXPECT_EQ(gSetting.nMusicMode, 6);
    page_->m_tree.SelectItem(nullptr);
    page_->SendMessage(WM_TREE_CLICK, 0, 0);
    EXPECT_EQ(gSetting.nMusicMode, -1);

    // Sliders: a moving thumb only shows its value; the release stores it.
    page_->SendMessage(WM_SLIDER_LIVE, 12, IDC_MUSIC_SENS);
    // Position 12 reads 1.7 here and 15 reads 2.0 in the restore test; both fit position / 10 +
    // 0.5.
    EXPECT_EQ(page_->m_lblSens.m_strText, "1.7");
    EXPECT_EQ(gSetting.nSensitivity, 5);
    page_->SendMessage(WM_SLIDER_DONE, 12, IDC_MUSIC_SENS);
    EXPECT_EQ(gSetting.nSensitivity, 12);
    page_->SendMessage(WM_SLIDER_DONE, 10, IDC_MUSIC_FRAMES);
    EXPECT_EQ(gSetting.nFrames, 10);
    EXPECT_EQ(page_->m_lblFrames.m_strText, "10");
    // This slider stores its value in nMusicSpeed, despite the control's name.
    page_->SendMessage(WM_SLIDER_DONE, 2, IDC_MUSIC_BRIGHT);
    EXPECT_EQ(gSetting.nMusicSpeed, 2);

    // A picked colour clears colourful; colourful on again keeps the colour.
    page_->SendMessage(WM_COLORPANEL_COLOR, 0x123456, 0);
    EXPECT_EQ(gSetting.bRandomColor, 0);
    EXPECT_EQ(gSetting.clrMusic, 0x123456u);
    EXPECT_FALSE(page_->m_chkColorful.m_bChecked);
    // Lets the pending repaint run before the screen is captured.
    kittest::Pump();
    // The swatch at (310, 520, 334, 544) of the page shows it (pixels 0xAARRGGBB).
    const ui::Bitmap shot = kittest::Screen(RECT{0, 0, 1190, 720}, 0, "music_page");
    RECT at;
    page_->GetWindowRect(&at);
    // The point is the swatch's centre, (310 + 334) / 2 = 322 and (520 + 544) / 2 = 532, moved by
    // the page's screen position. A COLORREF keeps red in the low byte and the bitmap keeps blue
    // there, so 0x123456 reads back as 0x563412 once the alpha is masked off.
    EXPECT_EQ(shot.GetPixel(at.left + 322, at.top + 532) & 0xFFFFFF, 0x563412u);
    Click(page_->m_chkColorful);
    EXPECT_EQ(gSetting.bRandomColor, 1);
    EXPECT_EQ(gSetting.clrMusic, 0x123456u);

    // Rhythm off shows the gain sliders and turns the capture's automatic gain off.
    EXPECT_FALSE(Shown(page_->m_sliderSens));
    Click(page_->m_chkRhythm);
    EXPECT_EQ(gSetting.bRhythm, 0);
    EXPECT_EQ(cap_->autoGain, 0);
    EXPECT_TRUE(Shown(page_->m_sliderSens));
    EXPECT_TRUE(Shown(page_->m_lblFrames));
    Click(page_->m_chkRhythm);
    EXPECT_EQ(cap_->autoGain, 1);
    EXPECT_FALSE(Shown(page_->m_sliderFrames));
}

TEST_F(MusicPageTest, RestoreStateShowsTheStoredSettings) {
    gSetting.nMusicMode = 7;
    gSetting.nSensitivity = 15;
    gSetting.nFrames = 12;
    gSetting.nMusicSpeed = 3;
    gSetting.bRhythm = 0;
    Open("Elm 104R");
    page_->RestoreState();
    EXPECT_EQ(page_->m_tree.GetSelectedKey(), 7);
    EXPECT_EQ(page_->m_sliderSens.CurValue(), 15);
    EXPECT_EQ(page_->m_sliderFrames.CurValue(), 12);
    EXPECT_EQ(page_->m_sliderBright.CurValue(), 3);
    EXPECT_EQ(page_->m_lblSens.m_strText, "2.0");
    EXPECT_TRUE(page_->m_chkColorful.m_bChecked);
    EXPECT_TRUE(Shown(page_->m_sliderSens));
    // The gain mode is passed on during the restore even though the music itself is off.
    EXPECT_EQ(cap_->autoGain, 0);
    // A keyboard without RGB lighting never runs colourful.
    dlg_.reset();
    dev_->pVar.reset();
    Open("Elm 104R", [](ST_DEVVAR& v) { v.RGB = 0; });
    page_->RestoreState();
    // SetUp stored 1, so the restore has corrected the setting itself and not just hidden the
    // check box.
    EXPECT_EQ(gSetting.bRandomColor, 0);
}

TEST_F(MusicPageTest, KeyboardPictureShowsTheMusicColoursWhileOn) {
    Open("Elm 104R");
    ASSERT_NE(page_->m_pKbPicture, nullptr);
    EXPECT_EQ(page_->KeyboardView(), nullptr);  // the picture repaints on its own timer
    EXPECT_FALSE(page_->BarTimerRunning());
    auto state = std::make_shared<ST_KB_MUSIC_STATE>();
    // Every key gets its own colour, so a shifted index would show: key 9 has ten times 0x010203,
    // which is 0x0A141E.
    for (int i = 0; i < KB_MAX_KEYS; ++i) state->preview[i] = 0x010203 * (i + 1);
    dlg_->m_pMusicState = state;
    Click(page_->m_btnSwitch);
    EXPECT_TRUE(page_->BarTimerRunning());
    // The tick is sent by hand, so the test need not wait for the real timer.
    page_->SendMessage(WM_TIMER, MUSIC_BAR_TIMER, 0);
    // This is a reference to the picture's own settings, so the loop at the end sees the colours
    // after the switch-off without fetching them again.
    const ST_KBPICTURE_SETUP& keys = page_->m_pKbPicture->Settings();
    // Guards the read of key 9 below.
    ASSERT_GT(keys.nKeyNum, 10);
    EXPECT_EQ(keys.nMode, KB_PICTURE_LIGHT);
    EXPECT_EQ(keys.keys[0].clr, 0x010203u);
    EXPECT_EQ(keys.keys[9].clr, 0x0A141Eu);
    // Off: the timer stops and every key goes dark.
    Click(page_->m_btnSwitch);
    EXPECT_FALSE(page_->BarTimerRunning());
    // No further tick is sent after the click, so the keys must be cleared by the switch-off
    // itself.
    for (int i = 0; i < keys.nKeyNum; ++i) ASSERT_EQ(keys.keys[i].clr, 0u) << i;
}

}  // namespace
