// The music page in a headless settings window of a sample keyboard, with a recording capture in
// the main dialog's slot: its controls per model, the switch starting and stopping the capture
// for every device, and every choice landing in gSetting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "controls/key_functions.h"
#include "controls/ui_helpers.h"
#include "core/kbdefs.h"
#include "core/message_ids.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "device/tarn_kb/dev_tarn_kb.h"
#include "pages/keys/kb_color_dlg.h"
#include "pages/lighting/light_pages.h"
#include "pages/music/audio_client.h"
#include "pages/music/music_frames.h"
#include "pages/music/music_pages.h"
#include "platform/audio/loopback_fake.h"
#include "platform/base/clock.h"
#include "platform/ui/messages.h"
#include "shell/setting_kb_dlg.h"
#include "tests/controls/kit_test_util.h"
#include "tests/shell/shell_fixture.h"

namespace {

struct RecordingCapture : IMusicCapture {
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

// The main dialog counting the music thread's cycles (those that light), and how many of them
// asked the UI thread for its part rather than taking the music page's offer.
struct CountingMain : CQuillDlg {
    std::atomic<int> cycles{0}, asked{0};
    void OnMusicCycle() override { ++cycles; }
    void RunOnUiThread(const std::function<void()>& fn) override {
        ++asked;
        CQuillDlg::RunOnUiThread(fn);
    }
};

// A keyboard on a wired link that notes in which cycle each real-time frame came, and its own
// lighting being given back.
// However a test ends, its music thread ends first (a snapshot it waits for is refused).
struct JoinMusic {
    CountingMain& main;
    std::thread& t;
    ~JoinMusic() {
        if (!t.joinable()) return;
        main.m_bMusicExit.store(1);
        main.m_hMusicExit.Set();
        ui::RefuseCrossThreadCalls(true);
        t.join();
        ui::RefuseCrossThreadCalls(false);
    }
};

// The UI thread serves the music thread's snapshots until the condition holds (60 s at most).
bool ServeUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < until) {
        kittest::Pump();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
}

class CycleDev : public CHidDev {
public:
    explicit CycleDev(CountingMain* main) : main_(main) { m_bWireless = LINK_WIRED; }
    intptr_t GetHandle() override { return 1; }
    int32_t SetRealData(const BYTE*, int32_t, int32_t) override { return Note(); }
    int32_t SetRealData2(const BYTE*, int32_t, int32_t) override { return Note(); }
    int32_t SetLedMode(int32_t mode) override {
        if (mode == -1) ++ownLighting;
        return 1;
    }
    std::set<int> Cycles() {
        std::lock_guard<std::mutex> g(mu_);
        return cycles_;
    }
    std::atomic<int> ownLighting{0};

private:
    int32_t Note() {
        std::lock_guard<std::mutex> g(mu_);
        cycles_.insert(main_->cycles.load());
        return 1;
    }
    CountingMain* main_;
    std::mutex mu_;
    std::set<int> cycles_;
};

class MusicPageTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        gVar.rcPage = RECT{0, 70, 1190, 720};
        gVar.NaviW = 66;
        gVar.ProListW = 200;
        saved_ = gPageFactories;
        gPageFactories = ST_PAGE_FACTORIES{};
        gPageFactories.MusicPage = make_music_page;
        gPageFactories.KbPicture = make_kb_picture;
        std::string names;
        for (int i = 1; i <= 10; ++i)
            names += "<tc_music_mode" + std::to_string(i) + ">m" + std::to_string(i) + "</tc_music_mode" +
                     std::to_string(i) + ">";
        ASSERT_TRUE(ui_text_document().SetDoc("<root><config>" + names + "</config></root>"));
        load_ui_texts();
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
        cap_ = cap.get();
        main_.m_pAudioClient = std::move(cap);
    }
    void TearDown() override {
        g_pMainDlg = nullptr;
        main_.m_pSettingDlg = nullptr;
        dlg_.reset();
        if (dev_) {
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
        if (!dev_->pVar) ReadKeyboardIni(kb_ini_path(dev_), dev_);
        ASSERT_NE(dev_->pVar, nullptr);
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
        dlg_->ShowSubPage(KB_PAGE_MUSIC);
    }
    void Click(CPngBtn& b) { page_->SendMessage(WM_COMMAND, 0, (LPARAM)b.m_hWnd); }
    static bool Shown(CWnd& w) { return w.m_hWnd && w.IsWindowVisible(); }

    CWnd host_;
    CountingMain main_;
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
    const Case cases[] = {
        {0, 1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
        {0x0F, 1, 0, {4, 5, 6, 7, 8, 9}, false},
        {0, 1, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, true},
        {0, 0, 0, {0, 1, 2, 4, 5, 6, 7, 8, 9}, true},  // no RGB: never mode 3, always the meter
    };
    for (const Case& c : cases) {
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
        dlg_.reset();
        dev_->pVar.reset();  // read afresh for the next case
    }
}

// A keyboard asking for the band meter shows it: 23 bands over the page's background, each bar as
// high as its share of the client height (plain yellow here, without the bar image).
TEST_F(MusicPageTest, BandMeterShowsTwentyThreeBandsAtTheirLevels) {
    Open("Elm 104R", [](ST_DEVVAR& v) { v.MusicUI = 1; });
    CPeakMeterCtrl* meter = page_->m_pMeter.get();
    ASSERT_NE(meter, nullptr);
    EXPECT_TRUE(meter->IsWindowVisible());
    EXPECT_EQ(meter->m_nBands, PEAK_METER_BANDS);
    EXPECT_EQ(meter->m_bands.size(), 23u);
    EXPECT_EQ(meter->m_clrBack, gVar.clrBkg);
    EXPECT_NE(meter->m_pBackImage, nullptr);
    EXPECT_NE(meter->m_pBarImage, nullptr);
    meter->m_pBarImage = nullptr;
    {
        std::lock_guard<std::mutex> g(main_.m_lockLevels);
        for (int i = 0; i < MUSIC_LEVELS_MAX; ++i) main_.m_nLevels[i] = i < 23 ? (i * 37 + 11) % 101 : 100;
        main_.m_nLevels[4] = 100;
        main_.m_nLevels[5] = 0;
    }
    page_->StartMusic(1);
    meter->Invalidate(FALSE);  // as the level callback does after each block
    kittest::Pump();
    RECT c, at;
    meter->GetClientRect(&c);
    meter->GetWindowRect(&at);
    const ui::Bitmap shot = kittest::Screen(RECT{0, 0, 1190, 720}, 0, "music_page_meter");
    const int h = c.bottom, cw = c.right / 23;
    ASSERT_GT(h, 0);
    auto yellowRun = [&](int x) {
        int n = 0;
        for (int y = h - 1; y >= 0 && (shot.GetPixel(at.left + x, at.top + y) & 0xFFFFFF) == 0xFFFF00u; --y) ++n;
        return n;
    };
    for (int i = 0; i < 23; ++i) {
        const int v = main_.m_nLevels[i];
        EXPECT_EQ(yellowRun(i * cw + cw / 2), v > 0 ? h * v / 100 : 1) << "band " << i;
    }
    // Nothing right of the 23rd column.
    EXPECT_EQ(yellowRun(23 * cw + 1), 0);
}

TEST_F(MusicPageTest, SwitchStartsAndStopsTheCaptureForEveryDevice) {
    Open("Elm 104R");
    page_->RestoreState();  // off: nothing started
    EXPECT_EQ(cap_->starts, 0);
    cap_->stops = 0;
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
    cap_->stops = 1;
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
    page_->SendMessage(WM_TREE_CLICK, 0, 0);
    EXPECT_EQ(gSetting.nMusicMode, 6);
    page_->m_tree.SelectItem(nullptr);
    page_->SendMessage(WM_TREE_CLICK, 0, 0);
    EXPECT_EQ(gSetting.nMusicMode, -1);

    // Sliders: a moving thumb only shows its value; the release stores it.
    page_->SendMessage(WM_SLIDER_LIVE, 12, IDC_MUSIC_SENS);
    EXPECT_EQ(page_->m_lblSens.m_strText, "1.7");
    EXPECT_EQ(gSetting.nSensitivity, 5);
    page_->SendMessage(WM_SLIDER_DONE, 12, IDC_MUSIC_SENS);
    EXPECT_EQ(gSetting.nSensitivity, 12);
    page_->SendMessage(WM_SLIDER_DONE, 10, IDC_MUSIC_FRAMES);
    EXPECT_EQ(gSetting.nFrames, 10);
    EXPECT_EQ(page_->m_lblFrames.m_strText, "10");
    page_->SendMessage(WM_SLIDER_DONE, 2, IDC_MUSIC_BRIGHT);
    EXPECT_EQ(gSetting.nMusicSpeed, 2);

    // A picked colour clears colourful; colourful on again keeps the colour.
    page_->SendMessage(WM_COLORPANEL_COLOR, 0x123456, 0);
    EXPECT_EQ(gSetting.bRandomColor, 0);
    EXPECT_EQ(gSetting.clrMusic, 0x123456u);
    EXPECT_FALSE(page_->m_chkColorful.m_bChecked);
    kittest::Pump();
    // The swatch at (310, 520, 334, 544) of the page shows it (pixels 0xAARRGGBB).
    const ui::Bitmap shot = kittest::Screen(RECT{0, 0, 1190, 720}, 0, "music_page");
    RECT at;
    page_->GetWindowRect(&at);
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
    EXPECT_EQ(cap_->autoGain, 0);
    // A keyboard without RGB lighting never runs colourful.
    dlg_.reset();
    dev_->pVar.reset();
    Open("Elm 104R", [](ST_DEVVAR& v) { v.RGB = 0; });
    page_->RestoreState();
    EXPECT_EQ(gSetting.bRandomColor, 0);
}

TEST_F(MusicPageTest, KeyboardPictureShowsTheMusicColoursWhileOn) {
    Open("Elm 104R");
    ASSERT_NE(page_->m_pKbPicture, nullptr);
    EXPECT_EQ(page_->KeyboardView(), nullptr);  // the picture repaints on its own timer
    EXPECT_FALSE(page_->BarTimerRunning());
    auto state = std::make_shared<ST_KB_MUSIC_STATE>();
    for (int i = 0; i < KB_MAX_KEYS; ++i) state->preview[i] = 0x010203 * (i + 1);
    dlg_->m_pMusicState = state;
    Click(page_->m_btnSwitch);
    EXPECT_TRUE(page_->BarTimerRunning());
    page_->SendMessage(WM_TIMER, MUSIC_BAR_TIMER, 0);
    const ST_KBPICTURE_SETUP& keys = page_->m_pKbPicture->Settings();
    ASSERT_GT(keys.nKeyNum, 10);
    EXPECT_EQ(keys.nMode, KB_PICTURE_LIGHT);
    EXPECT_EQ(keys.keys[0].clr, 0x010203u);
    EXPECT_EQ(keys.keys[9].clr, 0x0A141Eu);
    // Off: the timer stops and every key goes dark.
    Click(page_->m_btnSwitch);
    EXPECT_FALSE(page_->BarTimerRunning());
    for (int i = 0; i < keys.nKeyNum; ++i) ASSERT_EQ(keys.keys[i].clr, 0u) << i;
}

TEST_F(MusicPageTest, RescaleMovesEveryControlAndThePaintedParts) {
    struct FactorGuard {
        float saved = gScaleFactor;
        ~FactorGuard() { gScaleFactor = saved; }
    } guard;
    gVar.nScaleLevel = 1;
    gScaleFactor = 1.5f;
    Open("Elm 104R", [](ST_DEVVAR& v) { v.MusicUI = 1; });
    gSetting.bRhythm = 0;  // the gain sliders show
    page_->RestoreState();
    auto rectOf = [&](CWnd& w) { return get_rect_in_parent(w.m_hWnd, nullptr, page_->m_hWnd); };
    auto scaled = [](RECT r) {
        return RECT{(LONG)(r.left * 1.5f), (LONG)(r.top * 1.5f), (LONG)(r.right * 1.5f), (LONG)(r.bottom * 1.5f)};
    };
    std::vector<std::pair<const char*, CWnd*>> moved = {
        {"brightness", &page_->m_sliderBright}, {"sensitivity", &page_->m_sliderSens},
        {"frames", &page_->m_sliderFrames},     {"rhythm", &page_->m_chkRhythm},
        {"colourful", &page_->m_chkColorful},   {"brightness label", &page_->m_lblBright},
        {"gain label", &page_->m_lblSens},      {"frames label", &page_->m_lblFrames},
        {"switch", &page_->m_btnSwitch},        {"meter", page_->m_pMeter.get()},
        {"panel", page_->m_pPanel.get()}};
    std::vector<RECT> before;
    for (auto& m : moved) before.push_back(rectOf(*m.second));
    const RECT treeBefore = rectOf(page_->m_tree);
    // The main window grows by the factor first; the settings window fills it.
    host_.MoveWindow(RECT{0, 0, 1785, 1080}, TRUE);
    dlg_->MoveWindow(scaled(get_rect_in_parent(dlg_->m_hWnd, nullptr, host_.m_hWnd)), TRUE);
    dlg_->ScaleForDpi();
    page_->Rescale();  // a second call changes nothing
    for (size_t i = 0; i < moved.size(); ++i) {
        SCOPED_TRACE(moved[i].first);
        const RECT want = scaled(before[i]), got = rectOf(*moved[i].second);
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.top, want.top);
        EXPECT_EQ(got.right, want.right);
        EXPECT_EQ(got.bottom, want.bottom);
    }
    EXPECT_EQ(rectOf(page_->m_sliderBright).top, 735);  // 490 design pixels
    // The list: left, top and width scaled, down to the page's bottom.
    RECT client;
    page_->GetClientRect(&client);
    const RECT tree = rectOf(page_->m_tree);
    EXPECT_EQ(tree.left, scaled(treeBefore).left);
    EXPECT_EQ(tree.top, scaled(treeBefore).top);
    EXPECT_EQ(tree.right - tree.left, (LONG)((treeBefore.right - treeBefore.left) * 1.5f));
    EXPECT_EQ(tree.bottom, client.bottom);
    // The swatch is painted at its scaled place: (465, 780)-(501, 816).
    page_->SendMessage(WM_COLORPANEL_COLOR, 0x123456, 0);
    kittest::Pump();
    const ui::Bitmap shot = kittest::Screen(RECT{0, 0, 1785, 1080}, 0, "music_page_scaled");
    RECT at;
    page_->GetWindowRect(&at);
    EXPECT_EQ(shot.GetPixel(at.left + 483, at.top + 798) & 0xFFFFFF, 0x563412u);
    EXPECT_NE(shot.GetPixel(at.left + 322, at.top + 532) & 0xFFFFFF, 0x563412u);  // not at the old place
}

TEST_F(MusicPageTest, MaskingColourDarkensTheLowerRightOfThePage) {
    gVar.clrMasking = RGB(255, 0, 0);
    gVar.nMaskingAlpha = 255;
    Open("Elm 104R", [](ST_DEVVAR& v) { v.MusicUI = 1; });
    kittest::Pump();
    const ui::Bitmap shot = kittest::Screen(RECT{0, 0, 1190, 720}, 0, "music_page_masked");
    RECT at;
    page_->GetWindowRect(&at);
    auto px = [&](int x, int y) { return shot.GetPixel(at.left + x, at.top + y) & 0xFFFFFF; };
    // Pixels are 0xAARRGGBB: right of the list from y = 457 down it is the masking colour.
    EXPECT_EQ(px(gVar.ProListW + 5, 465), 0xFF0000u);
    EXPECT_EQ(px(gVar.ProListW + 5, 640), 0xFF0000u);
    EXPECT_NE(px(gVar.ProListW + 5, 450), 0xFF0000u);  // above the line
    EXPECT_NE(px(gVar.ProListW - 5, 640), 0xFF0000u);  // the list
    // Without alpha nothing is masked.
    dlg_.reset();
    dev_->pVar.reset();
    gVar.nMaskingAlpha = 0;
    Open("Elm 104R", [](ST_DEVVAR& v) { v.MusicUI = 1; });
    kittest::Pump();
    const ui::Bitmap plain = kittest::Screen(RECT{0, 0, 1190, 720}, 0, "music_page_unmasked");
    page_->GetWindowRect(&at);
    EXPECT_NE(plain.GetPixel(at.left + gVar.ProListW + 5, at.top + 465) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(MusicPageTest, ImgKeyGivesThePictureTheKeysFunctionIcons) {
    gVar.ImgKey = 1;
    Open("Elm 104R");
    ASSERT_NE(page_->m_pKbPicture, nullptr);
    const ST_KBPICTURE_SETUP& s = page_->m_pKbPicture->Settings();
    EXPECT_EQ(s.KbDrawType, 0);
    const ST_DEVVAR& v = *dev_->pVar;
    int icons = 0;
    for (int i = 0; i < std::min(v.nKeyNum, KB_MAX_KEYS); ++i) {
        ASSERT_EQ(s.keys[i].pIcon, find_function_icon(v.stKeyInfo[0][i])) << i;
        icons += s.keys[i].pIcon != nullptr;
    }
    EXPECT_GT(icons, 10);
    // Without ImgKey the picture keeps the definition's draw type and shows no icons.
    dlg_.reset();
    dev_->pVar.reset();
    gVar.ImgKey = 0;
    Open("Elm 104R");
    for (int i = 0; i < KB_MAX_KEYS; ++i) ASSERT_EQ(page_->m_pKbPicture->Settings().keys[i].pIcon, nullptr) << i;
}

// The music thread against the real settings window on the virtual clock: frames every cycle while
// there is sound and during the first 100 silent cycles (2 s), then one cycle in 31; sound again
// brings every cycle back; after 30 minutes of silence music lighting goes off for every device and
// the keyboard gets its own lighting back.
TEST_F(MusicPageTest, MusicThreadThinsSilenceAndEndsItAfterThirtyMinutes) {
    base::ScopedVirtualClock clock;
    clock->SetGraceMs(2);
    ASSERT_TRUE(main_.CreateEx(0, "main", WS_POPUP, RECT{0, 0, 100, 100}, nullptr, 0));
    Open("Elm 104R");
    auto dev = std::make_shared<CycleDev>(&main_);
    dev_->pHidDev = dev;
    gSetting.nMusicMode = 0;
    gSetting.bMusicOff = 0;
    page_->RestoreState();
    ASSERT_EQ(cap_->starts, 1);
    cap_->stops = 0;

    std::atomic<bool> ended{false};
    // Read before the thread starts: its start wait may run out on the virtual clock before this
    // thread is scheduled again.
    const int64_t start = base::NowMs();
    std::thread music([&] {
        Music_Theard(&main_);
        ended = true;
    });
    JoinMusic join{main_, music};
    auto setLevels = [&](int32_t v) {
        std::lock_guard<std::mutex> g(main_.m_lockLevels);
        std::fill(main_.m_nLevels, main_.m_nLevels + MUSIC_LEVEL_COUNT, v);
    };
    auto framesIn = [&](int from, int to) {
        std::set<int> got;
        for (int c : dev->Cycles())
            if (c >= from && c <= to) got.insert(c);
        return got;
    };
    auto range = [](int from, int to, int step = 1) {
        std::set<int> s;
        for (int c = from; c <= to; c += step) s.insert(c);
        return s;
    };

    // Silence from the start: cycles 1 .. 100 send, then 131, 162, 193.
    ASSERT_TRUE(ServeUntil([&] { return main_.cycles.load() >= 200; }));
    EXPECT_EQ(framesIn(1, 199), [&] {
        std::set<int> s = range(1, 100);
        s.insert({131, 162, 193});
        return s;
    }());
    EXPECT_NE(main_.m_nSilenceTick.load(), 0u);
    EXPECT_GE(base::NowMs() - start, 2000 + 199 * MUSIC_CYCLE_MS);
    // While the page shows, its bar timer offers the UI thread's part: most cycles take that.
    EXPECT_LT(main_.asked.load(), main_.cycles.load() / 2) << main_.asked.load();

    // Sound: every cycle again, and the silence watch starts afresh.
    setLevels(40);
    const int loud = main_.cycles.load() + 2;
    ASSERT_TRUE(ServeUntil([&] { return main_.cycles.load() >= loud + 40; }));
    EXPECT_EQ(framesIn(loud, loud + 39), range(loud, loud + 39));
    EXPECT_EQ(main_.m_nSilenceTick.load(), 0u);

    // Silence again; 29 minutes in it music lighting is still on, at 30 it goes off.
    setLevels(0);
    ASSERT_TRUE(ServeUntil([&] { return main_.m_nSilenceTick.load() != 0; }));
    clock->AdvanceMs(29 * 60 * 1000);
    const int later = main_.cycles.load();
    ASSERT_TRUE(ServeUntil([&] { return main_.cycles.load() >= later + 40; }));
    EXPECT_EQ(gSetting.bMusicOff, 0);
    EXPECT_EQ(dev->ownLighting.load(), 0);
    clock->AdvanceMs(60 * 1000);
    ASSERT_TRUE(ServeUntil([&] { return gSetting.bMusicOff == 1; }));
    EXPECT_EQ(cap_->stops, 1);
    EXPECT_FALSE(page_->m_btnSwitch.m_bChecked);
    ASSERT_NE(dlg_->GetCurProfile(), nullptr);
    EXPECT_EQ(dev->ownLighting.load(), 1);  // once, however often the thread posted
    // Off: no more frames.
    const int off = main_.cycles.load();
    const size_t sent = dev->Cycles().size();
    clock->AdvanceMs(5000);
    kittest::Pump();
    EXPECT_EQ(dev->Cycles().size(), sent);
    EXPECT_LE(main_.cycles.load(), off + 1);

    main_.m_bMusicExit.store(1);
    main_.m_hMusicExit.Set();
    ASSERT_TRUE(ServeUntil([&] { return ended.load(); }));
    music.join();
    EXPECT_TRUE(Logged("Music_Theard Exit"));
    dev_->pHidDev.reset();
    main_.CWnd::DestroyWindow();  // the settings windows are the fixture's
}

// A capture run that ends after some blocks (the sound server went away) leaves silence behind: the
// levels are 0 as soon as the run is over, and 30 minutes later music lighting goes off.
TEST_F(MusicPageTest, AnEndedCaptureRunFallsSilentAndTimesOutAfterThirtyMinutes) {
    base::ScopedVirtualClock clock;
    clock->SetGraceMs(2);
    audio::FakeLoopback fake;
    audio::SetLoopbackService(&fake);
    fake.SetDevice({"sink_a", "sink_a.monitor", 48000, 2, false});
    fake.SetGenerator(
        [](uint64_t f, uint32_t) { return 0.5f * (float)std::sin(2 * 3.14159265 * 984.375 * f / 48000); });
    fake.getBufferErrorAfter.store(40);  // about 19 blocks
    main_.m_pAudioClient = make_music_capture(&CQuillDlg::SpectrumCallback, &main_);
    ASSERT_TRUE(main_.CreateEx(0, "main", WS_POPUP, RECT{0, 0, 100, 100}, nullptr, 0));
    Open("Elm 104R");
    auto dev = std::make_shared<CycleDev>(&main_);
    dev_->pHidDev = dev;
    gSetting.bMusicOff = 0;
    page_->RestoreState();  // starts the capture

    std::thread music([&] { Music_Theard(&main_); });
    JoinMusic join{main_, music};
    ASSERT_TRUE(ServeUntil([&] { return Logged("RecordAudioStream exit"); }));
    EXPECT_TRUE(Logged("GetBuffer err, hr=0xb"));
    EXPECT_TRUE(Logged("FFT::Compute"));  // blocks came first
    {
        std::lock_guard<std::mutex> g(main_.m_lockLevels);
        for (int i = 0; i < MUSIC_LEVEL_COUNT; ++i) EXPECT_EQ(main_.m_nLevels[i], 0) << i;
    }
    ASSERT_TRUE(ServeUntil([&] { return main_.m_nSilenceTick.load() != 0; }));
    clock->AdvanceMs(29 * 60 * 1000);
    const int later = main_.cycles.load();
    ASSERT_TRUE(ServeUntil([&] { return main_.cycles.load() >= later + 40; }));
    EXPECT_EQ(gSetting.bMusicOff, 0);
    clock->AdvanceMs(60 * 1000);
    ASSERT_TRUE(ServeUntil([&] { return gSetting.bMusicOff == 1; }));
    EXPECT_EQ(dev->ownLighting.load(), 1);

    main_.m_bMusicExit.store(1);
    main_.m_hMusicExit.Set();
    music.join();
    main_.m_pAudioClient.reset();
    audio::SetLoopbackService(nullptr);
    dev_->pHidDev.reset();
    main_.CWnd::DestroyWindow();
}

// With nothing to light the music thread sits still on the virtual clock: no timed waits (the
// time stands) and no snapshots, whether music lighting is off or on without a current settings
// window; switching music lighting on takes one look, and a settings window becoming current
// brings the cycles back.
TEST_F(MusicPageTest, MusicThreadWaitsWithoutPollingWhileNothingIsLit) {
    base::ScopedVirtualClock clock;
    clock->SetGraceMs(2);
    ASSERT_TRUE(main_.CreateEx(0, "main", WS_POPUP, RECT{0, 0, 100, 100}, nullptr, 0));
    Open("Elm 104R");
    main_.m_pSettingDlg = nullptr;  // the welcome page: no current settings window
    gSetting.bMusicOff = 1;

    // The time is read before the thread starts: its start wait may run out before this thread is
    // scheduled again.
    const int64_t start = base::NowMs();
    std::atomic<bool> ended{false};
    std::thread music([&] {
        Music_Theard(&main_);
        ended = true;
    });
    JoinMusic join{main_, music};
    // Serving the UI thread for a while (real time) changes neither the virtual time nor the count.
    auto standsStill = [&] {
        const int64_t t = base::NowMs();
        const int cycles = main_.cycles.load();
        ServeUntil([&, until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300)] {
            return std::chrono::steady_clock::now() >= until;
        });
        EXPECT_EQ(base::NowMs(), t);
        EXPECT_EQ(main_.cycles.load(), cycles);
    };

    // Off: the start wait and one cycle's pause, then nothing.
    ASSERT_TRUE(ServeUntil([&] { return base::NowMs() - start >= MUSIC_START_WAIT_MS + MUSIC_CYCLE_MS; }));
    standsStill();
    EXPECT_EQ(main_.cycles.load(), 0);

    // On, still without a current window: one snapshot finds nothing to light.
    page_->StartMusic(1);
    ASSERT_TRUE(ServeUntil([&] { return main_.cycles.load() >= 1; }));
    standsStill();
    EXPECT_EQ(main_.cycles.load(), 1);
    EXPECT_EQ(main_.m_nSilenceTick.load(), 0u);

    // The device's window becomes current: cycles every 20 ms again. The time is read before the
    // wake: once woken, the thread's first wait may run out before this thread is scheduled again.
    const int64_t shown = base::NowMs();
    main_.OnCurDevChanged(dev_);
    ASSERT_EQ(main_.m_pSettingDlg, dlg_.get());
    ASSERT_TRUE(ServeUntil([&] { return main_.cycles.load() >= 11; }));
    EXPECT_GE(base::NowMs() - shown, 10 * MUSIC_CYCLE_MS);

    // The exit ends a waiting thread at once.
    page_->StartMusic(0);
    main_.m_pSettingDlg = nullptr;
    main_.m_bMusicExit.store(1);
    main_.m_hMusicExit.Set();
    ASSERT_TRUE(ServeUntil([&] { return ended.load(); }));
    music.join();
    EXPECT_TRUE(Logged("Music_Theard Exit"));
    main_.CWnd::DestroyWindow();
}

}  // namespace
