// The keyboard settings window over the sample keyboards' definitions: its navigation column, the
// page switch, the positional tips, the key forwarding to the lighting preview, the keyboard
// picture it makes for the pages and the system-values sender it runs.
#include <functional>
#include <map>
#include <optional>

#include "controls/png_btn.h"
#include "controls/skin_list.h"
#include "controls/ui_helpers.h"
#include "core/kbdefs.h"
#include "core/keytable.h"
#include "core/ui_text.h"
#include "online/account_pages.h"
#include "pages/keys/kb_color_dlg.h"
#include "pages/keys/key_pages.h"
#include "pages/lighting/light_pages.h"
#include "pages/macros/macro_pages.h"
#include "pages/mouse/mouse_pages.h"
#include "pages/music/music_pages.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "platform/ui/input.h"
#include "screen/screen_dlg.h"
#include "shell/adv_dlg.h"
#include "shell/preferences_dlg.h"
#include "shell/setting_kb_dlg.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/waits.h"

namespace {

// A device object that is never written to.
struct IdleDev : CHidDev {};

// A keyboard picture that records the keys handed to it.
struct RecordingPicture : CKBColorDlg {
    void OnKeyPress(UINT vk, UINT flag) override { keys.push_back({vk, flag}); }
    std::vector<std::pair<UINT, UINT>> keys;
};

// A lighting page with a recording picture (made as its child unless told otherwise).
struct PictureLightPage : CLedDlg {
    RecordingPicture* picture = nullptr;
};

// The calls the recording pages below receive, in order.
using CallLog = std::vector<std::string>;

// Pages that record the window's calls, made through gPageFactories.
template <class Base>
struct Recording : Base {
    template <class... Args>
    explicit Recording(CallLog* log, std::string name, Args... args) : Base(args...), log(log), name(std::move(name)) {}
    void Note(const std::string& call) { log->push_back(name + "." + call); }
    void SetUIText() override { Note("SetUIText"); }
    void ScaleLayout() override { Note("ScaleLayout"); }
    CallLog* log;
    std::string name;
};
struct RecKeyPage : Recording<CKeyDlg> {
    using Recording::Recording;
    void OnProfileLoaded(const ST_PROFILE*) override { Note("OnProfileLoaded"); }
};
struct RecLedPage : Recording<CLedDlg> {
    using Recording::Recording;
    void LoadFromProfile(const ST_PROFILE*) override { Note("LoadFromProfile"); }
    void SaveToProfile(ST_PROFILE*) override { Note("SaveToProfile"); }
};
struct RecSidePage : Recording<CLedKBSideDlg> {
    using Recording::Recording;
    void LoadFromProfile(const ST_PROFILE*) override { Note("LoadFromProfile"); }
    void SaveToProfile(ST_PROFILE*) override { Note("SaveToProfile"); }
    void ShowSideEffect(int index) override {
        Note(base::Format("ShowSideEffect(%d)", index));
        CLedKBSideDlg::ShowSideEffect(index);
    }
};
struct RecMusicPage : Recording<CMusicDlg> {
    using Recording::Recording;
    void LoadModeNames() override { Note("LoadModeNames"); }
    void FillModeTree(ST_DEV* record, const ST_DEVVAR* params) override {
        Note(record && record == m_pDev && params == record->pVar.get() ? "FillModeTree" : "FillModeTree(other)");
    }
    void Rescale() override { Note("Rescale"); }
    void RestoreState() override { Note("RestoreState"); }
    void StartBarTimer() override {
        Note("StartBarTimer");
        CMusicDlg::StartBarTimer();
    }
};
struct RecScreenPage : Recording<CScreenDlg> {
    using Recording::Recording;
    void UpdateTexts() override { Note("UpdateTexts"); }
};

template <class Page, class Interface, class... Args>
std::unique_ptr<Interface> MakeRecording(CWnd* host, CallLog* log, const char* name, Args... args) {
    auto page = std::make_unique<Page>(log, name, args...);
    if (!page->CreatePage(host)) return nullptr;
    return page;
}

class SettingKbTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        boxes_.emplace();
        szAppDir = QUILL_PROGRAM_FOLDER "/";
        // The sample keyboards of the program folder, beside their generated pictures.
        destroy_device_registry();
        scan_definition_folder(szAppDir + "Dev/kb/", DEV_TYPE_KEYBOARD);
        gVar.rcPage = RECT{0, 70, 1190, 720};
        gVar.NaviW = 66;
        gVar.ItemH = 28;
        saved_ = gPageFactories;
        gPageFactories.KeyPage = make_key_page;
        gPageFactories.LightPage = make_light_page;
        gPageFactories.SideLightPage = make_side_light_page;
        gPageFactories.MusicPage = make_music_page;
        gPageFactories.ScreenPage = make_screen_page;
        gPageFactories.KbPicture = make_kb_picture;
        ASSERT_TRUE(host_wnd_.CreateEx(0, "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1190, 720}, nullptr, 0));
    }
    void TearDown() override {
        SetBtnTipFactory({});
        gScaleFactor = 1.0f;
        gPageFactories = saved_;
        ui_text_document().SetDoc("<root><config/></root>");
        load_ui_texts();
        host_wnd_.DestroyWindow();
        boxes_.reset();
        ShellTest::TearDown();
    }
    static ST_DEV* Model(const std::string& name) {
        for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
            if (d->szName == name) {
                // The definition's parameter block, as the main window reads it for a new device.
                if (!d->pVar) ReadKeyboardIni(kb_ini_path(d), d);
                return d;
            }
        return nullptr;
    }
    std::unique_ptr<CSettingKBDlg> Open(ST_DEV* record) {
        auto dlg = std::make_unique<CSettingKBDlg>(host_wnd_.m_hWnd);
        dlg->m_pDev = record;
        dlg->m_rcPage = gVar.rcPage;
        EXPECT_TRUE(dlg->Create(host_wnd_.m_hWnd, WS_CHILD | WS_VISIBLE));
        return dlg;
    }
    // y of each created navigation button (-1: not created).
    static std::vector<int> NaviY(CSettingKBDlg& dlg) {
        std::vector<int> y;
        for (CPngBtn& b : dlg.m_btnNavi) {
            if (!b.m_hWnd) {
                y.push_back(-1);
                continue;
            }
            RECT r = get_rect_in_parent(b.m_hWnd, nullptr, dlg.m_hWnd);
            EXPECT_EQ(r.left, 7);
            y.push_back(r.top);
        }
        return y;
    }
    // Every page of the window a recording page writing to log.
    void RecordPages(CallLog* log) {
        gPageFactories.KeyPage = [log](CWnd* h, ST_DEV*) { return MakeRecording<RecKeyPage, IKeyPage>(h, log, "key"); };
        gPageFactories.LightPage = [log](CWnd* h, ST_DEV*) {
            return MakeRecording<RecLedPage, ILightPage>(h, log, "led");
        };
        gPageFactories.SideLightPage = [log](CWnd* h, ST_DEV*) {
            return MakeRecording<RecSidePage, ISideLightPage>(h, log, "side", h);
        };
        gPageFactories.MusicPage = [log](CWnd* h, ST_DEV* d) {
            return MakeRecording<RecMusicPage, IMusicPage>(h, log, "music", d);
        };
        gPageFactories.ScreenPage = [log](CWnd* h, ST_DEV*) {
            return MakeRecording<RecScreenPage, IScreenPage>(h, log, "screen");
        };
    }
    static bool Shown(IHostedPage* p) { return p && (GetWindowStyle(p->Wnd()->m_hWnd) & WS_VISIBLE); }
    static bool Shown(const CWnd* w) { return w && (GetWindowStyle(w->m_hWnd) & WS_VISIBLE); }
    ST_PAGE_FACTORIES saved_;
    CWnd host_wnd_;
    std::optional<base::RecordingMessageSink> boxes_;  // every box, answered at once
};

TEST_F(SettingKbTest, TheNavigationColumnFollowsTheDefinitionAndCfg) {
    // Positions in KbNavi order: navi1, navi2, navi3, navi6, navi5, navi4, navi7, navi9, navi8.
    struct Case {
        const char* name;
        const char* model;
        std::function<void(ST_DEV*)> change;
        std::vector<int> y;
    } cases[] = {
        {"every keyboard page and the macro button",
         "Birch 104S",
         [](ST_DEV*) { gVar.ShowMacro = 1; },
         {40, 98, 156, 214, 272, 330, 388, -1, -1}},
        {"no lighting, side-light, music, macro or online buttons",
         "Birch 104S",
         [](ST_DEV* d) {
             d->pVar->ShowLED = d->pVar->ShowSideLED = d->pVar->ShowMusic = 0;
             d->bShowScreen = 0;
         },
         {40, 98, -1, -1, -1, -1, -1, -1, -1}},
        {"NaviInx 1,0 puts the key button above the settings button",
         "Alder 104",
         [](ST_DEV* d) {
             const BYTE inx[8] = {1, 0, 2, 3, 4, 5, 6, 7};
             std::copy(inx, inx + 8, d->pVar->NaviInx);
         },
         {98, 40, 156, -1, 214, -1, -1, -1, -1}},
        {"share in the next slot without taking it, account at 580",
         "Alder 104",
         [](ST_DEV*) { gVar.EnableYun = 1; },
         {40, 98, 156, -1, 214, -1, -1, 272, 580}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gVar.ShowMacro = 0;
        gVar.EnableYun = 0;
        ST_DEV* d = Model(c.model);
        ASSERT_NE(d, nullptr);
        ASSERT_NE(d->pVar, nullptr);
        ST_DEVVAR keep = *d->pVar;
        const int32_t keepScreen = d->bShowScreen;
        c.change(d);
        auto dlg = Open(d);
        EXPECT_EQ(NaviY(*dlg), c.y);
        EXPECT_TRUE(dlg->m_btnNavi[NAVI2].m_bChecked);
        // The lighting page exists (hidden) even without its button, and gets the profiles.
        ASSERT_NE(dlg->m_pLedDlg, nullptr);
        EXPECT_FALSE(Shown(dlg->m_pLedDlg.get()));
        EXPECT_EQ(dlg->m_pSideDlg != nullptr, d->pVar->ShowSideLED != 0);
        EXPECT_EQ(dlg->m_pMusicDlg != nullptr, d->pVar->ShowMusic != 0);
        EXPECT_EQ(dlg->m_pScreenDlg != nullptr, d->bShowScreen != 0);
        dlg.reset();
        *d->pVar = keep;
        d->bShowScreen = keepScreen;
    }
}

TEST_F(SettingKbTest, ShowSubPageShowsOnePageAndChecksItsButton) {
    gVar.ShowMacro = 1;
    gVar.EnableYun = 1;
    auto dlg = Open(Model("Birch 104S"));
    IHostedPage* key = dlg->m_pKeyDlg.get();
    IHostedPage* led = dlg->m_pLedDlg.get();
    IHostedPage* music = dlg->m_pMusicDlg.get();
    IHostedPage* screen = dlg->m_pScreenDlg.get();
    IHostedPage* side = dlg->m_pSideDlg.get();
    ASSERT_TRUE(key && led && music && screen && side);
    // The window starts with the settings host shown over the hidden pages.
    CAdvDlg* host = dlg->m_pAdvDlg.get();
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(Shown(host));
    for (IHostedPage* p : {key, led, music, screen, side}) EXPECT_FALSE(Shown(p));
    ASSERT_NE(dlg->Preferences(), nullptr);
    struct Case {
        int32_t type;
        IHostedPage* shown;  // null: every page hidden
        int checked;         // KbNavi, -1: none
    } cases[] = {
        {1, key, NAVI2},     {3, nullptr, NAVI1}, {4, led, NAVI3},     {5, music, NAVI5},
        {12, screen, NAVI7}, {13, side, NAVI6},   {2, nullptr, NAVI4}, {8, nullptr, NAVI9},
        {9, nullptr, NAVI8}, {77, nullptr, -1},   {-1, nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        dlg->ShowSubPage(c.type);
        for (IHostedPage* p : {key, led, music, screen, side}) EXPECT_EQ(Shown(p), p == c.shown);
        EXPECT_EQ(Shown(host), c.type == KB_PAGE_SETTINGS);
        // The settings page hands the keyboard focus to the preferences page, for its wheel.
        if (c.type == KB_PAGE_SETTINGS) {
            EXPECT_EQ(GetFocus(), dlg->Preferences()->m_hWnd);
        }
        ::SetFocus(dlg->m_hWnd);
        for (int n = 0; n < KB_NAVI_COUNT; ++n) EXPECT_EQ(dlg->m_btnNavi[n].m_bChecked != 0, n == c.checked) << n;
    }
}

// Only the page in view holds its composed keyboard picture: the hidden pages and a hidden window
// hold none, and a page shown again paints the same pixels as before.
TEST_F(SettingKbTest, OnlyThePageInViewHoldsItsComposedKeyboardPicture) {
    // The main window's background, different in every row and column.
    ui::Bitmap bkg(1190, 720, 0);
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 1190; ++x) bkg.SetPixel(x, y, ui::MakeArgb(255, (BYTE)x, (BYTE)y, (BYTE)(x ^ y)));
    auto dlg = std::make_unique<CSettingKBDlg>(host_wnd_.m_hWnd);
    dlg->m_pDev = Model("Birch 104S");
    dlg->m_rcPage = gVar.rcPage;
    dlg->m_pBkgImage = &bkg;
    ASSERT_TRUE(dlg->Create(host_wnd_.m_hWnd, WS_CHILD | WS_VISIBLE));
    ASSERT_TRUE(dlg->m_pKeyDlg && dlg->m_pLedDlg);
    auto* key = dynamic_cast<CKBColorDlg*>(dlg->m_pKeyDlg->KbPicture());
    auto* led = dynamic_cast<CKBColorDlg*>(dlg->m_pLedDlg->KbPicture());
    ASSERT_TRUE(key && led);
    testing_support::Pump();
    // Made hidden, no page has composed its picture yet.
    EXPECT_FALSE(key->HoldsPicture());
    EXPECT_FALSE(led->HoldsPicture());

    auto pixels = [&] {
        testing_support::Pump();
        UpdateWindow(host_wnd_.m_hWnd);
        return ui::ReadWindowPixels(host_wnd_.m_hWnd);
    };
    dlg->ShowSubPage(KB_PAGE_KEYS);
    const ui::Bitmap keys = pixels();
    EXPECT_TRUE(key->HoldsPicture());
    EXPECT_FALSE(led->HoldsPicture());

    dlg->ShowSubPage(KB_PAGE_LIGHTING);
    const ui::Bitmap lighting = pixels();
    EXPECT_FALSE(key->HoldsPicture());
    EXPECT_TRUE(led->HoldsPicture());
    EXPECT_FALSE(lighting == keys);

    dlg->ShowSubPage(KB_PAGE_KEYS);
    EXPECT_TRUE(pixels() == keys);
    EXPECT_TRUE(key->HoldsPicture());
    EXPECT_FALSE(led->HoldsPicture());

    // Another device's window shows: this one keeps no picture, and shows the same once back.
    dlg->ShowWindow(SW_HIDE);
    EXPECT_FALSE(key->HoldsPicture());
    dlg->ShowWindow(SW_SHOW);
    EXPECT_TRUE(pixels() == keys);
    EXPECT_TRUE(key->HoldsPicture());
}

TEST_F(SettingKbTest, APageHoldsItsWindowSizedBackgroundOnlyWhileInView) {
    // Who uses the decoded picture of that skin besides the caller and the decode cache.
    auto users = [](const char* name) { return load_skin_image(name).PixelUsers() - 2; };
    auto dlg = Open(Model("Birch 104S"));
    ASSERT_TRUE(dlg->m_pLedDlg && dlg->m_pMusicDlg);
    testing_support::Pump();
    // Made hidden, neither page keeps its picture (nor any cut or view of it).
    EXPECT_EQ(users("led_nr.png"), 0);
    EXPECT_EQ(users("music_nr.png"), 0);

    // The window's pixels but for the lighting page's running preview.
    auto pixels = [&] {
        testing_support::Pump();
        UpdateWindow(host_wnd_.m_hWnd);
        ui::Bitmap b = ui::ReadWindowPixels(host_wnd_.m_hWnd);
        if (IKbPicture* p = dlg->m_pLedDlg->KbPicture(); p && p->Wnd()->IsWindowVisible()) {
            const RECT r = get_rect_in_parent(p->Wnd()->m_hWnd, nullptr, host_wnd_.m_hWnd);
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x) b.SetPixel(x, y, 0);
        }
        return b;
    };
    dlg->ShowSubPage(KB_PAGE_LIGHTING);
    pixels();
    EXPECT_GT(users("led_nr.png"), 0);
    dlg->ShowSubPage(KB_PAGE_MUSIC);
    pixels();
    EXPECT_EQ(users("led_nr.png"), 0);
    EXPECT_GT(users("music_nr.png"), 0);
    // Shown again, each page paints what it painted before (the colour panel's fields paint
    // differently the first time, so the pictures are taken from the second show on).
    dlg->ShowSubPage(KB_PAGE_LIGHTING);
    const ui::Bitmap lighting = pixels();
    EXPECT_EQ(users("music_nr.png"), 0);
    dlg->ShowSubPage(KB_PAGE_MUSIC);
    const ui::Bitmap music = pixels();
    dlg->ShowSubPage(KB_PAGE_LIGHTING);
    EXPECT_TRUE(pixels() == lighting);
    // Hidden, the window lets go of the model's pictures too; shown, it decodes each as a page
    // paints that needs it (the lighting page the lighting picture, the music page the key one).
    dlg->ShowWindow(SW_HIDE);
    EXPECT_EQ(users("led_nr.png"), 0);
    EXPECT_FALSE(dlg->m_pKeyImg || dlg->m_pLedImg);
    dlg->ShowWindow(SW_SHOW);
    EXPECT_FALSE(dlg->m_pKeyImg || dlg->m_pLedImg);
    EXPECT_TRUE(pixels() == lighting);
    EXPECT_TRUE(dlg->m_pLedImg && !dlg->m_pKeyImg);
    dlg->ShowSubPage(KB_PAGE_MUSIC);
    EXPECT_TRUE(pixels() == music);
    EXPECT_TRUE(dlg->m_pKeyImg);
}

TEST_F(SettingKbTest, TheAccountButtonLogsOnFirstWhenNobodyIsThenShowsTheAccountPage) {
    gVar.EnableYun = 1;
    gRegister.bLogon = 0;
    // The main window as far as the button needs it: its log-on result handler and its pages.
    struct Main : CQuillDlg {
        BOOL DestroyWindow() override { return CDialog::DestroyWindow(); }
    } main;
    ASSERT_TRUE(main.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    g_pMainDlg = &main;
    auto dlg = Open(Model("Alder 104"));
    std::vector<CWnd*> owners;
    int answer = IDCANCEL;
    gPageFactories.run_logon_dialog = [&](CWnd* owner) {
        owners.push_back(owner);
        return answer;
    };
    const HWND account = dlg->m_btnNavi[NAVI8].m_hWnd;
    ASSERT_TRUE(account);
    struct Step {
        int answer;
        size_t asked;
        int logon, page;
    } steps[] = {
        {IDCANCEL, 1, 0, 0},  // cancelled: nobody logged on, no page
        {IDOK, 2, 1, 9},      // logged on as the log-on thread reports it, then the account page
        {IDCANCEL, 2, 1, 9},  // logged on: the page at once, nothing asked
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.asked);
        answer = s.answer;
        main.m_nCurPage = 0;
        dlg->SendMessage(WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), (LPARAM)account);
        EXPECT_EQ(owners.size(), s.asked);
        EXPECT_EQ(gRegister.bLogon, s.logon);
        EXPECT_EQ(main.m_nCurPage, s.page);
    }
    ASSERT_FALSE(owners.empty());
    EXPECT_EQ(owners.front(), dlg.get());
    // Without the account pages nobody can log on: the button shows nothing.
    gRegister.bLogon = 0;
    gPageFactories.run_logon_dialog = nullptr;
    main.m_nCurPage = 0;
    dlg->SendMessage(WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), (LPARAM)account);
    EXPECT_EQ(main.m_nCurPage, 0);
    dlg.reset();
    g_pMainDlg = nullptr;
    main.DestroyWindow();
}

TEST_F(SettingKbTest, EachTipBelongsToItsButtonsPlaceWhetherOrNotTheButtonsBeforeItExist) {
    std::map<HWND, std::string> tips;
    struct Tip : IBtnTip {
        std::map<HWND, std::string>* tips;
        HWND button;
        void SetText(const std::string& text) override { (*tips)[button] = text; }
        void Relay(const MSG&) override {}
    };
    SetBtnTipFactory([&](HWND button) {
        auto t = std::make_unique<Tip>();
        t->tips = &tips;
        t->button = button;
        return t;
    });
    auto texts = [](const char* prefix) {
        std::string doc = "<root><config>";
        for (int i = 1; i <= 7; ++i) doc += base::Format("<tc_navi_tip%d>%s%d</tc_navi_tip%d>", i, prefix, i, i);
        doc += base::Format("<tc_msg45>%s info</tc_msg45><tc_restore>%s reset</tc_restore>", prefix, prefix);
        ASSERT_TRUE(ui_text_document().SetDoc(doc + "</config></root>"));
        load_ui_texts();
    };
    texts("T");
    gVar.ShowMacro = 0;  // no navi4: its tip is not passed on to navi7
    gVar.EnableYun = 1;
    auto dlg = Open(Model("Birch 104S"));
    auto expect = [&](const char* p) {
        const std::pair<KbNavi, int> want[] = {{NAVI1, 1}, {NAVI2, 2}, {NAVI3, 3}, {NAVI6, 4}, {NAVI5, 5}, {NAVI7, 7}};
        for (auto [n, i] : want) EXPECT_EQ(tips[dlg->m_btnNavi[n].m_hWnd], base::Format("%s%d", p, i)) << n;
        EXPECT_FALSE(tips.count(dlg->m_btnNavi[NAVI9].m_hWnd));
        EXPECT_FALSE(tips.count(dlg->m_btnNavi[NAVI8].m_hWnd));
        // The settings host's tabs and the preferences page's captions follow the language too.
        EXPECT_EQ(dlg->m_pAdvDlg->m_btnTab[0].m_strText, base::Format("%s info", p));
        EXPECT_EQ(dlg->Preferences()->m_btnReset.m_strText, base::Format("%s reset", p));
    };
    expect("T");
    texts("U");
    dlg->UpdateTexts();
    expect("U");

    // Without tc_navi_tip1 no button gets a tip.
    tips.clear();
    ASSERT_TRUE(ui_text_document().SetDoc("<root><config><tc_navi_tip2>x</tc_navi_tip2></config></root>"));
    load_ui_texts();
    auto bare = Open(Model("Alder 104"));
    EXPECT_TRUE(tips.empty());
}

TEST_F(SettingKbTest, KeysReachTheLightingPreviewOnlyWhileTheLightingPageShows) {
    bool withWindow = true;
    PictureLightPage* page = nullptr;
    gPageFactories.LightPage = [&](CWnd* host, ST_DEV*) -> std::unique_ptr<ILightPage> {
        auto p = std::make_unique<PictureLightPage>();
        if (!p->CreatePage(host)) return nullptr;
        auto pic = std::make_unique<RecordingPicture>();
        if (withWindow) pic->CreatePicture(p.get());
        p->picture = pic.get();
        p->m_pKbPicture = std::move(pic);
        page = p.get();
        return p;
    };
    auto dlg = Open(Model("Alder 104"));
    ASSERT_NE(page, nullptr);
    auto key = [&](UINT message, WPARAM vk) {
        MSG m{dlg->m_hWnd, message, vk, 0};
        return dlg->PreTranslateMessage(&m);
    };
    dlg->ShowSubPage(KB_PAGE_KEYS);
    key(WM_KEYDOWN, 'A');
    EXPECT_TRUE(page->picture->keys.empty());

    dlg->ShowSubPage(KB_PAGE_LIGHTING);
    key(WM_KEYDOWN, 'A');
    key(WM_KEYUP, 'A');
    // Enter, Esc, Space and F1 reach the preview, then go no further.
    for (WPARAM k : {VK_RETURN, VK_ESCAPE, VK_SPACE, VK_F1}) EXPECT_TRUE(key(WM_KEYDOWN, k)) << k;
    EXPECT_FALSE(key(WM_KEYDOWN, 'B'));
    // Only key messages are filtered: another message carrying 13 passes.
    EXPECT_FALSE(key(WM_USER + 5, VK_RETURN));
    const std::vector<std::pair<UINT, UINT>> want = {{'A', 0},      {'A', 0x80}, {VK_RETURN, 0}, {VK_ESCAPE, 0},
                                                     {VK_SPACE, 0}, {VK_F1, 0},  {'B', 0}};
    EXPECT_EQ(page->picture->keys, want);

    // A picture without its window gets nothing.
    withWindow = false;
    auto other = Open(Model("Alder 104"));
    other->ShowSubPage(KB_PAGE_LIGHTING);
    MSG m{other->m_hWnd, WM_KEYDOWN, 'A', 0};
    other->PreTranslateMessage(&m);
    EXPECT_TRUE(page->picture->keys.empty());
}

TEST_F(SettingKbTest, TheKeyboardPictureTakesTheDefinition) {
    ST_DEV* d = Model("Alder 104");
    auto dlg = Open(d);
    CWnd page;
    ASSERT_TRUE(page.CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{66, 0, 1190, 650}, dlg->m_hWnd, 0));
    int made = 0;
    gPageFactories.KbPicture = [&](CWnd* p, ST_DEV* r) {
        ++made;
        return make_kb_picture(p, r);
    };
    ui::Bitmap bkg(200, 100, ui::MakeArgb(255, 200, 0, 0));
    ui::Bitmap keys(20, 10, 0);  // left half opaque blue, right half transparent
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) keys.SetPixel(x, y, ui::MakeArgb(255, 0, 0, 200));

    // No window, no record, no parameter block: nothing is made.
    EXPECT_EQ(create_kb_picture(nullptr, &page, &bkg, &keys, 10, 10, 40, 30), nullptr);
    ST_DEV bare;
    CSettingKBDlg noVar;
    noVar.m_pDev = &bare;
    EXPECT_EQ(create_kb_picture(&noVar, &page, &bkg, &keys, 10, 10, 40, 30), nullptr);
    EXPECT_EQ(made, 0);

    ST_DEVVAR& v = *d->pVar;
    for (int drawType : {0, 1}) {
        SCOPED_TRACE(drawType);
        v.KbDrawType = drawType;
        v.MaxEftKeyIndex = drawType == 0 ? 0 : 50;
        v.UnRectKey = drawType == 0 ? 0 : v.stKeyInfo[0][5].nMatrix;
        for (int i = 0; i < 8; ++i) v.ptUnRect[i] = POINT{i + 1, i};
        std::unique_ptr<IKbPicture> pic = create_kb_picture(dlg.get(), &page, &bkg, &keys, 10, 10, 40, 30);
        ASSERT_NE(pic, nullptr);
        auto* kb = dynamic_cast<CKBColorDlg*>(pic.get());
        ASSERT_NE(kb, nullptr);
        EXPECT_EQ(GetParent(kb->m_hWnd), page.m_hWnd);
        EXPECT_TRUE(GetWindowStyle(kb->m_hWnd) & WS_VISIBLE);
        const ST_KBPICTURE_SETUP& s = pic->Settings();
        EXPECT_EQ(s.nMode, 1);
        EXPECT_EQ(s.nEftKeyNum, drawType == 0 ? 144 : 50);
        EXPECT_EQ(s.clrOver, v.clrKeyOv);
        ASSERT_EQ(s.nKeyNum, v.nKeyNum);
        for (int i = 0; i < s.nKeyNum; ++i) {
            EXPECT_EQ(s.keys[i].nBright, 200u);
            EXPECT_EQ(s.keys[i].nCode, keyinfo_to_vk(v.stKeyInfo[0][i]));
            EXPECT_EQ(s.keys[i].rc, v.rcKey[i]);
        }
        // The irregular key gets all eight points; with UnRectKey 0 no key has an outline.
        EXPECT_EQ(pic->KeyPolygonCount(5), drawType == 0 ? 0 : 8);
        EXPECT_EQ(pic->KeyPolygonCount(4), 0);
        // The key picture over the page background's piece at the rectangle, either way.
        ui::Bitmap shown = kb->Render();
        EXPECT_EQ(shown.Width(), 30);
        EXPECT_EQ(shown.GetPixel(2, 2), ui::MakeArgb(255, 0, 0, 200));
        EXPECT_EQ(shown.GetPixel(15, 2), ui::MakeArgb(255, 200, 0, 0));
        EXPECT_EQ(shown.GetPixel(25, 15), ui::MakeArgb(255, 200, 0, 0));
    }
    EXPECT_EQ(made, 2);
}

TEST_F(SettingKbTest, TheSystemValuesRunWithTheWindowUnderTheDefinitionsRule) {
    struct Case {
        const char* model;
        int sendSysParam;  // -1: as the definition
        int syncMask;
        bool device;
        bool runs;
    } cases[] = {
        {"Birch 104S", -1, -1, true, true},    // SendSysParam 1000, SyncMask 6
        {"Birch 104S", -1, 2, true, true},     // volume alone
        {"Birch 104S", -1, 1, true, false},    // neither volume nor load
        {"Birch 104S", 0, -1, true, false},    // no period
        {"Birch 104S", -1, -1, false, false},  // no device object
        {"Alder 104", -1, -1, true, false},    // not asked for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.sendSysParam) + " " + std::to_string(c.syncMask));
        ST_DEV* d = Model(c.model);
        const ST_DEVVAR keep = *d->pVar;
        if (c.sendSysParam >= 0) d->pVar->nSendSysParam = (WORD)c.sendSysParam;
        if (c.syncMask >= 0) d->pVar->nSyncMask = (WORD)c.syncMask;
        d->pHidDev = c.device ? std::make_shared<IdleDev>() : nullptr;
        logs_.Clear();
        auto dlg = Open(d);
        EXPECT_EQ(dlg->SysParamRunning(), c.runs);
        dlg->DestroyWindow();  // stopped with the window
        EXPECT_FALSE(dlg->SysParamRunning());
        EXPECT_EQ(Logged("SysParam_Thread exit"), c.runs);
        dlg.reset();
        d->pHidDev.reset();
        *d->pVar = keep;
    }
}

TEST_F(SettingKbTest, AMissingKeyPictureIsSaidAndTheWindowGoesOn) {
    base::RecordingMessageSink& boxes = *boxes_;
    ST_DEV* d = Model("Alder 104");
    const std::string keep = d->szPath;
    d->szPath = dir_.path();
    auto dlg = Open(d);
    EXPECT_TRUE(boxes.Saw("load keyimg.png failed"));
    EXPECT_EQ(dlg->KeyImage(), nullptr);
    EXPECT_NE(dlg->m_pKeyDlg, nullptr);
    d->szPath = keep;
    boxes.Clear();
    auto good = Open(d);
    EXPECT_FALSE(boxes.Saw("load keyimg.png failed"));
    ASSERT_NE(good->KeyImage(), nullptr);
    ASSERT_NE(good->LedImage(), nullptr);
    EXPECT_EQ(good->KeyImage()->Width(), good->LedImage()->Width());
}

// Models whose files hold the same picture share one decoded copy while a window holds it; a
// different file, or a file changed after the windows closed, is decoded on its own.
TEST_F(SettingKbTest, WindowsShareOneDecodedCopyOfTheSamePicture) {
    ST_DEV* d = Model("Alder 104");
    const std::string keep = d->szPath;
    auto bytes = [](const std::string& path) {
        std::optional<std::vector<uint8_t>> b = base::ReadFileBytes(path);
        return b ? std::string(b->begin(), b->end()) : std::string();
    };
    const std::string keyPng = bytes(keep + "/keyimg.png"), ledPng = bytes(keep + "/ledimg.png");
    ASSERT_FALSE(keyPng.empty());
    ASSERT_FALSE(ledPng.empty());
    std::vector<uint8_t> small = ui::EncodePng(ui::Bitmap(40, 20, 0xFF336699));
    const std::string smallPng(small.begin(), small.end());
    dir_.Write("same/keyimg.png", keyPng);
    dir_.Write("same/ledimg.png", ledPng);
    dir_.Write("other/keyimg.png", smallPng);
    dir_.Write("other/ledimg.png", ledPng);

    // A window decodes its pictures as its pages need them: taken here while the record names
    // the window's folder.
    auto open = [&](const std::string& folder) {
        d->szPath = folder;
        auto w = Open(d);
        w->KeyImage();
        w->LedImage();
        d->szPath = keep;
        return w;
    };
    auto first = open(keep);
    auto same = open(dir_.File("same"));
    auto other = open(dir_.File("other"));
    ASSERT_TRUE(first->KeyImage() && same->KeyImage() && other->KeyImage());
    EXPECT_EQ(first->KeyImage(), same->KeyImage());
    EXPECT_EQ(first->LedImage(), same->LedImage());
    EXPECT_EQ(first->LedImage(), other->LedImage());
    EXPECT_NE(first->KeyImage(), first->LedImage());
    EXPECT_EQ(other->KeyImage()->Width(), 40);
    EXPECT_EQ(other->KeyImage()->GetPixel(3, 3), 0xFF336699u);

    // With no window holding it, a changed file is read afresh.
    first.reset();
    same.reset();
    other.reset();
    dir_.Write("same/keyimg.png", smallPng);
    auto changed = open(dir_.File("same"));
    ASSERT_NE(changed->KeyImage(), nullptr);
    EXPECT_EQ(changed->KeyImage()->Width(), 40);
}

TEST_F(SettingKbTest, MarkUpdateBadgesTheSettingsButtonTheTabAndTheKindsButton) {
    gVar.szUpdateDir = "quill";  // both update buttons
    gVar.bUpdateByLocal = 1;
    struct Case {
        int32_t kind;
        bool firmware, driver;
    } cases[] = {{UPDATE_KIND_DRIVER, false, true}, {UPDATE_KIND_FIRMWARE, true, false}, {7, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto dlg = Open(Model("Alder 104"));
        CPreferencesDlg* prefs = dlg->Preferences();
        ASSERT_NE(prefs, nullptr);
        CPngBtn* tab = dlg->m_pAdvDlg->m_pUpdateTab;
        ASSERT_TRUE(tab && tab->m_hWnd);
        ASSERT_TRUE(prefs->m_btnFwUpdate.m_hWnd && prefs->m_btnDriverUpdate.m_hWnd);
        CPngBtn* marked[] = {&dlg->m_btnNavi[NAVI1], tab, &prefs->m_btnFwUpdate, &prefs->m_btnDriverUpdate};
        for (CPngBtn* b : marked) EXPECT_FALSE(b->m_bShowIcon);
        dlg->MarkUpdate(c.kind);
        EXPECT_TRUE(dlg->m_btnNavi[NAVI1].m_bShowIcon);
        EXPECT_TRUE(tab->m_bShowIcon);
        EXPECT_EQ(prefs->m_btnFwUpdate.m_bShowIcon != 0, c.firmware);
        EXPECT_EQ(prefs->m_btnDriverUpdate.m_bShowIcon != 0, c.driver);
        // The badge shows on the tab once it repaints: its middle left of the caption.
        testing_support::Pump();
        const ui::Bitmap px = ui::ReadWindowPixels(host_wnd_.m_hWnd);
        const RECT r = get_rect_in_parent(tab->m_hWnd, nullptr, host_wnd_.m_hWnd);
        const ui::Bitmap& badge = *tab->m_pIcon;
        const int bx = badge.Width() / 2, by = badge.Height() / 2;
        ASSERT_EQ(ui::ArgbA(badge.GetPixel(bx, by)), 255);
        EXPECT_EQ(px.GetPixel(r.left + bx, r.top + (r.bottom - r.top - badge.Height()) / 2 + by),
                  badge.GetPixel(bx, by));
    }
    // Without an update section there is no update tab: only the navigation button is marked.
    gVar.szUpdateDir.clear();
    gVar.bUpdateByLocal = 0;
    auto bare = Open(Model("Alder 104"));
    EXPECT_EQ(bare->m_pAdvDlg->m_pUpdateTab, nullptr);
    bare->MarkUpdate(UPDATE_KIND_FIRMWARE);
    EXPECT_TRUE(bare->m_btnNavi[NAVI1].m_bShowIcon);
}

TEST_F(SettingKbTest, TheSettingsHostStandsInThePageAreaAndStaysInsideOnAScaledDisplay) {
    gVar.PageDeflate = 10;
    auto dlg = Open(Model("Alder 104"));
    CAdvDlg* host = dlg->m_pAdvDlg.get();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(GetParent(host->m_hWnd), dlg->m_hWnd);
    // The page area (NaviW, 0)-(1190, 650) less PageDeflate on the right and at the bottom.
    EXPECT_EQ(get_rect_in_parent(host->m_hWnd, nullptr, dlg->m_hWnd), (RECT{66, 0, 1180, 640}));
    // The preferences page right of the tabs, over the host's height.
    EXPECT_EQ(get_rect_in_parent(dlg->Preferences()->m_hWnd, nullptr, host->m_hWnd), (RECT{222, 0, 1114, 640}));

    gVar.nScaleLevel = 1;
    gScaleFactor = 1.5f;
    dlg->ScaleForDpi();
    RECT client;
    dlg->GetClientRect(&client);
    ASSERT_EQ(client, (RECT{0, 0, 1190, 650}));
    // Every edge scaled, then kept inside the client area: 99, 0, 1770 -> 1190, 960 -> 650.
    EXPECT_EQ(get_rect_in_parent(host->m_hWnd, nullptr, dlg->m_hWnd), (RECT{99, 0, 1190, 650}));
    // The host's own rescale ran: its tabs and page moved by the factor.
    EXPECT_EQ(get_rect_in_parent(host->m_btnTab[1].m_hWnd, nullptr, host->m_hWnd).top, (LONG)((40 + 28 + 1) * 1.5f));
    EXPECT_EQ(get_rect_in_parent(dlg->Preferences()->m_hWnd, nullptr, host->m_hWnd).left, 333);
}

TEST_F(SettingKbTest, TheProfilesPreferenceFieldsLoadAndSaveThroughThePreferencesPage) {
    ST_DEV* d = Model("Alder 104");  // tap section, debounce 0 to 3
    auto dlg = Open(d);
    CPreferencesDlg* prefs = dlg->Preferences();
    ASSERT_NE(prefs, nullptr);
    ASSERT_TRUE(prefs->m_swTap.m_hWnd && prefs->m_sliderTap.m_hWnd && prefs->m_sliderDebounce.m_hWnd);
    ST_PROFILE* cur = dlg->GetCurProfile();
    ASSERT_NE(cur, nullptr);

    // A profile handed in explicitly, and the current one by default.
    auto other = std::make_unique<ST_PROFILE>(*cur);
    other->kb.bTapOff = 1;
    other->kb.nTapTime = 77;
    other->kb.nDebounce = 2;
    dlg->LoadProfileToPages(other.get());
    EXPECT_FALSE(prefs->m_swTap.m_bChecked);
    EXPECT_TRUE(prefs->m_sliderTap.m_bDisabled);
    EXPECT_EQ(prefs->m_sliderTap.CurValue(), 77);
    EXPECT_EQ(prefs->m_lblTap.m_strText, "77");
    EXPECT_EQ(prefs->m_sliderDebounce.CurValue(), 2);

    cur->kb.bTapOff = 0;
    cur->kb.nTapTime = 40;
    dlg->LoadProfileToPages(nullptr);
    EXPECT_TRUE(prefs->m_swTap.m_bChecked);
    EXPECT_EQ(prefs->m_sliderTap.CurValue(), 40);

    // Back from the page's controls into the profile asked for.
    prefs->m_swTap.SetCheck(FALSE);
    prefs->m_sliderTap.SetPosByValue(100);
    prefs->m_sliderDebounce.SetPosByValue(3);
    dlg->SaveProfileFromPages(other.get());
    EXPECT_EQ(other->kb.bTapOff, 1u);
    EXPECT_EQ(other->kb.nTapTime, 100u);
    EXPECT_EQ(other->kb.nDebounce, 3);
    EXPECT_EQ(cur->kb.nTapTime, 40u);  // only the profile asked for
    dlg->SaveProfileFromPages(nullptr);
    EXPECT_EQ(cur->kb.nTapTime, 100u);
    EXPECT_EQ(cur->kb.bTapOff, 1u);
}

TEST_F(SettingKbTest, ThePagesAreCalledByTheirOwnOperationsInTheWindowsOrder) {
    CallLog log;
    RecordPages(&log);
    ST_DEV* d = Model("Birch 104S");  // music, side-light and screen pages
    auto dlg = Open(d);
    ST_PROFILE* cur = dlg->GetCurProfile();
    ASSERT_NE(cur, nullptr);
    auto* side = dynamic_cast<CLedKBSideDlg*>(dlg->m_pSideDlg.get());
    ASSERT_NE(side, nullptr);

    struct Case {
        const char* what;
        std::function<void()> run;
        CallLog calls;
    } cases[] = {
        {"UpdateTexts",
         [&] { dlg->UpdateTexts(); },
         {"key.SetUIText", "led.SetUIText", "music.LoadModeNames", "music.FillModeTree", "side.SetUIText",
          "screen.UpdateTexts"}},
        // The side-light page shows the profile's side-light effect instead of loading the profile.
        {"LoadProfileToPages",
         [&] {
             cur->kb.nSideLedIndex = 3;
             dlg->LoadProfileToPages(nullptr);
         },
         {"key.OnProfileLoaded", "led.LoadFromProfile", "music.RestoreState", "side.ShowSideEffect(3)"}},
        {"SaveProfileFromPages",
         [&] { dlg->SaveProfileFromPages(nullptr); },
         {"led.SaveToProfile", "side.SaveToProfile"}},
        {"ScaleForDpi",
         [&] {
             gVar.nScaleLevel = 1;
             gScaleFactor = 1.4f;
             dlg->ScaleForDpi();
         },
         {"key.ScaleLayout", "led.ScaleLayout", "music.Rescale", "screen.ScaleLayout", "side.ScaleLayout"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        c.run();
        EXPECT_EQ(log, c.calls);
    }
    EXPECT_EQ(side->m_nShownEffect, 3);
    // The side-light page's own rule: no effect shown at 26 or beyond, nor without a current profile.
    side->ShowSideEffect(SIDE_EFFECT_COUNT);
    EXPECT_EQ(side->m_nShownEffect, 3);
    CLedKBSideDlg hostless;
    hostless.ShowSideEffect(1);
    EXPECT_EQ(hostless.m_nShownEffect, -1);
}

TEST_F(SettingKbTest, TheMusicBarTimerRunsOnlyWhileTheMusicPageShows) {
    CallLog log;
    RecordPages(&log);
    gSetting.bMusicOff = 0;
    auto dlg = Open(Model("Birch 104S"));
    IMusicPage* music = dlg->m_pMusicDlg.get();
    ASSERT_NE(music, nullptr);
    const HWND wnd = music->Wnd()->m_hWnd;
    ASSERT_FALSE(music->BarTimerRunning());

    log.clear();
    dlg->ShowSubPage(KB_PAGE_MUSIC);
    EXPECT_EQ(log, (CallLog{"music.StartBarTimer", "music.RestoreState"}));
    EXPECT_TRUE(music->BarTimerRunning());
    dlg->ShowSubPage(KB_PAGE_MUSIC);  // set once
    EXPECT_TRUE(music->BarTimerRunning());

    // Any other page stops it, and the timer is really gone from the page's window.
    for (int32_t type : {KB_PAGE_KEYS, KB_PAGE_LIGHTING, -1}) {
        SCOPED_TRACE(type);
        dlg->ShowSubPage(KB_PAGE_MUSIC);
        dlg->ShowSubPage(type);
        EXPECT_FALSE(music->BarTimerRunning());
        EXPECT_FALSE(::KillTimer(wnd, MUSIC_BAR_TIMER));
    }
    dlg->ShowSubPage(KB_PAGE_MUSIC);
    EXPECT_TRUE(::KillTimer(wnd, MUSIC_BAR_TIMER));  // really set on the page again

    // With music lighting switched off the bars do not run.
    auto* page = dynamic_cast<CMusicDlg*>(music);
    ASSERT_NE(page, nullptr);
    page->m_bBarTimer = false;
    gSetting.bMusicOff = 1;
    dlg->ShowSubPage(KB_PAGE_KEYS);
    dlg->ShowSubPage(KB_PAGE_MUSIC);
    EXPECT_FALSE(music->BarTimerRunning());
    gSetting.bMusicOff = 0;
}

}  // namespace
