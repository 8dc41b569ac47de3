// The mouse settings window with the sample Gale M25: its navigation column, the page switch with
// the mouse page's sub-pages, the profile moves through the pages, the clrMask fill and the key
// filter. The skins come from a program folder of the test's own, so that each image is known.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "controls/skin_list.h"
#include "controls/ui_helpers.h"
#include "core/devdefs.h"
#include "core/devvar.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "pages/keys/key_pages.h"
#include "pages/macros/macro_pages.h"
#include "pages/mouse/mouse_pages.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "platform/ui/canvas.h"
#include "platform/ui/input.h"
#include "shell/setting_ms_dlg.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/waits.h"

namespace {

namespace fs = std::filesystem;

// A solid opaque colour per skin image, so a button shows which image it was made from.
constexpr ui::ARGB kNavi5 = 0xFF105050, kNavi9 = 0xFF109090;

// A mouse page that records the window's calls, made through gPageFactories.
struct RecordingMousePage : CKeyMSDlg {
    // The log is borrowed, not owned, so the vector has to outlive the page. The overrides below
    // record the call and don't pass it on to CKeyMSDlg, which means a recorded load or save moves
    // no values.
    RecordingMousePage(CWnd* host, ST_DEV* record, std::vector<std::string>* log) : CKeyMSDlg(host, record), log(log) {}
    void SetUIText() override { log->push_back("SetUIText"); }
    void ScaleLayout() override { log->push_back("ScaleLayout"); }
    void LoadFromProfile(const ST_PROFILE* p) override {
        log->push_back(p ? "LoadFromProfile" : "LoadFromProfile(none)");
    }
    void SaveToProfile(ST_PROFILE* p) override { log->push_back(p ? "SaveToProfile" : "SaveToProfile(none)"); }
    std::vector<std::string>* log;
};

// Builds a private program folder, loads the sample mouse into the global device list and gives
// each test a plain parent window. Tests adjust gVar or the definition first and then call Make(),
// since the window takes its column and sub-pages from them while it is being created.
class SettingMSDlgTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        saved_ = gPageFactories;
        gPageFactories.MouseKeyPage = make_mouse_key_page;
        // The trailing slash matters, because Skin() and the tests append relative paths to this
        // string directly.
        szAppDir = dir_.path() + "/prog/";
        // The program's skin set for the settings host, without its navigation buttons.
        const fs::path real = fs::path(QUILL_PROGRAM_FOLDER) / "skins";
        for (const auto& e : fs::recursive_directory_iterator(real)) {
            const fs::path rel = e.path().lexically_relative(real);
            // The first component of the relative path is the skin folder's name. Leaving
            // navi50x50 out keeps navi9 absent until a test writes it.
            if (!e.is_regular_file() || rel.begin()->string() == "navi50x50") continue;
            const fs::path to = fs::path(szAppDir) / "skins" / rel;
            fs::create_directories(to.parent_path());
            fs::create_symlink(e.path(), to);
        }
        // Seven images in two states each. Apart from n = 5 every image gets a colour of its own,
        // for instance n = 3 gives 0xFF202023; navi5 gets kNavi5, which the system button is
        // compared with later.
        for (int n = 1; n <= 7; ++n)
            for (const char* s : {"nr", "dn"})
                Skin(base::Format("skins/navi/navi%d_%s.png", n, s), n == 5 ? kNavi5 : 0xFF202020 + n);
        Skin("skins/other/msico.png", 0xFF00FF00, 16, 16);
        Skin("skins/icon18x18/ico1.png", 0xFF0000FF, 18, 18);
        Skin("skins/btn_tip.png", 0xFFFF0000, 8, 8);
        ReadDeviceIni(testing_support::SourceDir() + "/data/Dev/ms/GaleM25.ini", DEV_TYPE_MOUSE);
        // Reading the definition adds a record to the global list, so it is looked up by name
        // here. The assertions below stop the set-up before the null pointer would be used.
        for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
            if (d->szName == "Gale M25") gale_ = d;
        ASSERT_NE(gale_, nullptr);
        ASSERT_NE(gale_->pVar, nullptr);
        gale_->szPath = dir_.path() + "/model";
        // The path climbs out of prog/ into the model folder that szPath was just pointed at, so
        // the mouse's picture is a known file that a test can delete.
        Skin("../model/mouse_nr.png", 0xFF808080, 120, 200);
        // The page area is 1190 by 650 (720 - 70), the same size as bkg_. With 66 taken by the
        // navigation column, 1124 remain for a page.
        gVar.rcPage = RECT{0, 70, 1190, 720};
        gVar.NaviW = 66;
        ASSERT_TRUE(main_.CreateEx(0, "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1190, 720}, nullptr, 0));
        // The navigation buttons report the page they ask for through this global. quill_ gets no
        // window here; the tests just read its m_nCurPage.
        g_pMainDlg = &quill_;
    }
    // The global pointer is cleared while quill_ still exists, and the saved factories replace
    // lambdas that captured locals of a finished test. The skin list is emptied because its images
    // came from this test's folder.
    void TearDown() override {
        g_pMainDlg = nullptr;
        gPageFactories = saved_;
        gSkinList.m_list.RemoveAll();
        ShellTest::TearDown();
    }
    // Writes a one-colour PNG at a path relative to szAppDir. An assertion that fails in here
    // leaves this helper alone; the calling test goes on with the failure recorded.
    void Skin(const std::string& rel, ui::ARGB colour, int w = 50, int h = 50) {
        ui::Bitmap b(w, h, colour);
        std::string path = szAppDir + rel;
        ASSERT_TRUE(base::MakeDirs(path.substr(0, path.rfind('/'))));
        ::unlink(path.c_str());  // a link into the program's set is replaced, never written through
        ASSERT_TRUE(ui::SavePng(b, path));
    }
    // The window as the main window makes it: constructed, given its background, record and
    // place, then created as a child.
    std::unique_ptr<CSettingMSDlg> Make() {
        // Emptying the list makes the new window take its images from the files as they are now.
        // The column test depends on this, because it adds the navi9 files between two windows.
        gSkinList.m_list.RemoveAll();
        auto dlg = std::make_unique<CSettingMSDlg>(main_.m_hWnd);
        dlg->m_pBkgImage = &bkg_;
        dlg->m_pDev = gale_;
        dlg->m_rcPage = RECT{0, 70, 1190, 720};
        // EXPECT is needed here, since the ASSERT macros return without a value and can't be used
        // in a function that returns one.
        EXPECT_TRUE(dlg->Create(main_.m_hWnd, WS_CHILD | WS_VISIBLE));
        return dlg;
    }
    // Gives null when there is no page or when it isn't a CKeyMSDlg, so most callers assert the
    // result before using it.
    static CKeyMSDlg* Page(CSettingMSDlg& dlg) { return dynamic_cast<CKeyMSDlg*>(dlg.m_pKeyMSDlg.get()); }

    ST_PAGE_FACTORIES saved_;
    ST_DEV* gale_ = nullptr;
    ui::Bitmap bkg_{1190, 650, 0xFF303030};
    CWnd main_;
    CQuillDlg quill_;
};

// Buttons stand 58 apart from top 40, so slot 3 is 40 + 3 * 58 = 214, and a button left out closes
// the gap for those after it. The account button doesn't follow this step: the slot after 330
// would be 388, but it stands at 580.
TEST_F(SettingMSDlgTest, TheNavigationColumnFollowsTheDefinitionAndEachButtonAsksForItsPage) {
    struct Button {
        int navi, top, type;
    };
    struct Case {
        const char* what;
        BYTE showLed, showMacro;
        int32_t yun;
        bool navi9;
        std::vector<Button> buttons;
    } cases[] = {
        {"sample", 1, 0, 0, false, {{MS_NAVI1, 40, 3}, {MS_NAVI2, 98, 1}, {MS_NAVI3, 156, 4}, {MS_NAVI_SYS, 214, 11}}},
        {"no lighting: the system button moves up",
         0,
         0,
         0,
         false,
         {{MS_NAVI1, 40, 3}, {MS_NAVI2, 98, 1}, {MS_NAVI_SYS, 156, 11}}},
        {"macro, cloud and the navi9 set",
         1,
         1,
         1,
         true,
         {{MS_NAVI1, 40, 3},
          {MS_NAVI2, 98, 1},
          {MS_NAVI3, 156, 4},
          {MS_NAVI_SYS, 214, 11},
          {MS_NAVI4, 272, 2},
          {MS_NAVI7, 330, 8},
          {MS_NAVI6, 580, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gale_->pVar->ShowLED = c.showLed;
        gVar.ShowMacro = c.showMacro;
        gVar.EnableYun = c.yun;
        gRegister.bLogon = 1;  // the account button goes straight to its page
        // Local updates must be on before the window is made, or the update section asserted at
        // the end of the round would not be there.
        gVar.bUpdateByLocal = 1;
        ::unlink((szAppDir + "skins/navi50x50/navi9_nr.png").c_str());
        if (c.navi9) {
            Skin("skins/navi50x50/navi9_nr.png", kNavi9);
            Skin("skins/navi50x50/navi9_dn.png", kNavi9);
        }
        // The sink is in place before Make() so that it catches boxes raised during creation. Any
        // box fails the round, with its text as the message.
        base::RecordingMessageSink boxes;
        auto dlg = Make();
        for (const base::MessageRequest& m : boxes.Messages()) ADD_FAILURE() << m.text;
        int created = 0;
        // A button that doesn't apply stays in the array without a window. Counting the windows
        // catches an extra button, which the loop over the expected ones would miss.
        for (const CPngBtn& b : dlg->m_btnNavi) created += b.m_hWnd ? 1 : 0;
        EXPECT_EQ(created, (int)c.buttons.size());
        for (const Button& b : c.buttons) {
            SCOPED_TRACE(b.navi);
            CPngBtn& btn = dlg->m_btnNavi[b.navi];
            ASSERT_TRUE(btn.m_hWnd);
            RECT r = get_rect_in_parent(btn.m_hWnd, nullptr, dlg->m_hWnd);
            EXPECT_EQ(r.left, 7);
            EXPECT_EQ(r.top, b.top);
            // Still navi2 after the clicks of earlier rounds of this loop: a click asks the main
            // window for a page, and the mark moves when ShowSubPage is called.
            EXPECT_EQ(btn.m_bChecked, b.navi == MS_NAVI2 ? 1 : 0);
            // Reset before each click so that a page number left by the previous button can't
            // satisfy the check; every expected type is nonzero.
            quill_.m_nCurPage = 0;
            dlg->SendMessage(WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), (LPARAM)btn.m_hWnd);
            EXPECT_EQ(quill_.m_nCurPage, b.type);
        }
        ASSERT_TRUE(dlg->m_btnNavi[MS_NAVI_SYS].m_pImgNormal);
        // The images are solid, so one pixel tells which file was used: navi5 normally, navi9 once
        // its files exist.
        EXPECT_EQ(dlg->m_btnNavi[MS_NAVI_SYS].m_pImgNormal->GetPixel(5, 5), c.navi9 ? kNavi9 : kNavi5);
        // The badge waits on navi1 until an update is found.
        EXPECT_TRUE(dlg->m_btnNavi[MS_NAVI1].m_pIcon);
        EXPECT_EQ(dlg->m_btnNavi[MS_NAVI1].m_bShowIcon, 0);
        dlg->MarkUpdate(UPDATE_KIND_FIRMWARE);
        EXPECT_EQ(dlg->m_btnNavi[MS_NAVI1].m_bShowIcon, 1);
        ASSERT_NE(dlg->m_pAdvDlg->m_pUpdateTab, nullptr);  // local updates on: an update section
        EXPECT_EQ(dlg->m_pAdvDlg->m_pUpdateTab->m_bShowIcon, 1);
    }
}

TEST_F(SettingMSDlgTest, TheAccountButtonLogsOnFirstWhenNobodyIs) {
    gVar.EnableYun = 1;
    gRegister.bLogon = 0;
    int asked = 0, answer = IDCANCEL;
    // The lambda reads answer by reference, so changing the variable between the clicks changes
    // what the next dialog returns.
    gPageFactories.run_logon_dialog = [&](CWnd*) {
        ++asked;
        return answer;
    };
    auto dlg = Make();
    HWND account = dlg->m_btnNavi[MS_NAVI6].m_hWnd;
    ASSERT_TRUE(account);
    dlg->SendMessage(WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), (LPARAM)account);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(quill_.m_nCurPage, 0);  // cancelled: no page
    answer = IDOK;
    dlg->SendMessage(WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), (LPARAM)account);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(quill_.m_nCurPage, MS_PAGE_ACCOUNT);
}

// A single window goes through all the rows, so each one also checks that the previous page was
// hidden and its mark removed. Type 10 shows the same sub-page as type 1 but marks no button, and
// the final 4 follows -1 to show that the mouse page comes back after everything was hidden.
TEST_F(SettingMSDlgTest, ThePageSwitchShowsTheMousePageWithOneSubPage) {
    gVar.ShowMacro = 1;
    gVar.EnableYun = 1;
    gale_->pVar->ShowLED = 0;  // type 4 shows the mouse page, which has no lighting sub-page
    gVar.PageDeflate = 20;     // a keyboard window's host would be smaller
    auto dlg = Make();
    CKeyMSDlg* page = Page(*dlg);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->LedPage(), nullptr);
    ASSERT_TRUE(dlg->m_pAdvDlg);
    EXPECT_TRUE(dlg->m_pAdvDlg->IsWindowVisible());  // the settings host shows at start
    EXPECT_FALSE(page->IsWindowVisible());
    RECT r = get_rect_in_parent(page->m_hWnd, nullptr, dlg->m_hWnd);
    // In the window's own coordinates the page starts at 0, not 70: the column takes 66 on the
    // left and the height is 720 - 70 = 650.
    EXPECT_EQ(r, (RECT{66, 0, 1190, 650}));
    EXPECT_EQ(get_rect_in_parent(dlg->m_pAdvDlg->m_hWnd, nullptr, dlg->m_hWnd), r);
    EXPECT_EQ(page->m_rcPage, r);
    EXPECT_EQ(page->m_pPageBkg, dlg->m_pPageBkgImage.get());
    ASSERT_TRUE(dlg->m_pPageBkgImage);
    EXPECT_EQ(dlg->m_pPageBkgImage->Width(), 1190 - 66);
    struct Case {
        int type;
        bool mouse, dpi, led, sys;
        int checked;  // the navigation button marked, -1 none
    } cases[] = {
        {1, true, true, false, false, MS_NAVI2},     {4, true, false, false, false, -1},
        {11, true, false, false, true, MS_NAVI_SYS}, {10, true, true, false, false, -1},
        {3, false, false, false, false, MS_NAVI1},   {2, false, false, false, false, MS_NAVI4},
        {8, false, false, false, false, MS_NAVI7},   {9, false, false, false, false, MS_NAVI6},
        {-1, false, false, false, false, -1},        {4, true, false, false, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        dlg->ShowSubPage(c.type);
        EXPECT_EQ(page->IsWindowVisible() != 0, c.mouse);
        EXPECT_EQ(dlg->m_pAdvDlg->IsWindowVisible() != 0, c.type == MS_PAGE_SETTINGS);
        // A child of a hidden window counts as not visible, so the sub-pages' state says something
        // only while the mouse page itself is shown.
        if (c.mouse) {
            EXPECT_EQ(page->m_dpi.IsWindowVisible() != 0, c.dpi);
            EXPECT_EQ(page->m_led.IsWindowVisible() != 0, c.led);
            EXPECT_EQ(page->m_sys.IsWindowVisible() != 0, c.sys);
        }
        for (int i = 0; i < 9; ++i) EXPECT_EQ(dlg->m_btnNavi[i].m_bChecked, i == c.checked ? 1 : 0) << i;
    }
}

// Stores a profile, opens the window on it and follows its values into the pages and out again.
// The interface texts are replaced for this test and put back to an empty document at its end.
TEST_F(SettingMSDlgTest, ProfilesPassThroughTheSubPages) {
    // The lighting page lists the modes that have a name.
    std::string names = "<root><config>";
    for (int i = 1; i <= 8; ++i) names += base::Format("<tc_ms_led%d>mode %d</tc_ms_led%d>", i, i, i);
    ASSERT_TRUE(ui_text_document().SetDoc(names + "</config></root>"));
    load_ui_texts();
    // The profile's own report rate, lift-off and debounce, not the ones the mouse reports.
    gale_->pVar->SyncMask = 0;
    // A stored current profile with values of its own in every sub-page's fields.
    base::MakeDirs(szDataDir + "Gale M25");
    {
        // This object never gets a window; it serves to load, edit and save the profile list. It
        // is gone before Make(), so the real window has to read the values from the stored files.
        CSettingMSDlg first;
        first.m_pDev = gale_;
        first.LoadProfileList();
        ST_PROFILE* p = first.GetCurProfile();
        ASSERT_NE(p, nullptr);
        p->ms.nDpiLevels = 3;
        p->ms.bSeparateY = 1;
        p->ms.dpiLevel[2] = ST_DPILEVEL{1600, 800, 0x00FF00, 0};
        p->ms.nLedIndex = 5;
        p->ms.led[5].clr[0] = 0x123456;
        p->ms.nPollingRate = 0x500;
        p->ms.nMouseSpeed = 14;
        p->ms.nDblClickTime = 410;
        p->ms.bEnhancePrecision = 1;
        p->ms.nWheelLines = -1;
        p->ms.nDebounceIndex = 3;
        p->ms.nLiftOffIndex = 1;
        p->ms.bSideKeySw = 7;  // off, in a form the switch normalises
        first.SaveProfiles();
    }
    auto dlg = Make();
    CKeyMSDlg* page = Page(*dlg);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->m_bHasSideKeySw);  // the sample places its switch
    ST_PROFILE* cur = dlg->GetCurProfile();
    ASSERT_NE(cur, nullptr);

    // Starting from zeros means that a nonzero field found after the save was written by the
    // pages. nTrails is preset to 9 to show the opposite, a field they leave as it was.
    ST_PROFILE out{};
    out.ms.nTrails = 9;
    dlg->SaveProfileFromPages(&out);
    EXPECT_EQ(out.ms.nDpiLevels, 3u);
    EXPECT_EQ(out.ms.dpiLevel[2].nDpiX, 1600u);
    EXPECT_EQ(out.ms.dpiLevel[2].nDpiY, 800u);
    // Colours are written when picked and the separate-Y switch is never the page's.
    EXPECT_EQ(out.ms.dpiLevel[2].clrDpi, 0u);
    EXPECT_EQ(out.ms.bSeparateY, 0u);
    EXPECT_EQ(out.ms.nLedIndex, 5u);
    EXPECT_EQ(out.ms.led[5].clr[0], 0x123456u);
    EXPECT_EQ(out.ms.nPollingRate, 0x500);
    EXPECT_EQ(out.ms.nMouseSpeed, 14);
    EXPECT_EQ(out.ms.nDblClickTime, 410);
    EXPECT_EQ(out.ms.bEnhancePrecision, 1);
    EXPECT_EQ(out.ms.nWheelLines, -1);
    EXPECT_EQ(out.ms.nDebounceIndex, 3);
    EXPECT_EQ(out.ms.nLiftOffIndex, 1);
    EXPECT_EQ(out.ms.bSideKeySw, 1);  // switch off
    EXPECT_EQ(out.ms.nTrails, 9);     // never written by the pages

    // Loading any profile shows the current one; saving with none writes the current one.
    ST_PROFILE other{};
    other.ms.nMouseSpeed = 3;
    other.ms.bSideKeySw = 0;
    // The argument has speed 3, yet the slider shows the current profile's 14.
    dlg->LoadProfileToPages(&other);
    EXPECT_EQ(page->m_sys.m_sldSpeed.CurValue(), 14);
    // The pages are loaded with 2 and 0, then the profile is changed to 20 and 1 behind their
    // back. Getting 2 and 0 back proves that the save wrote what the pages hold.
    cur->ms.nMouseSpeed = 2;
    cur->ms.bSideKeySw = 0;
    dlg->LoadProfileToPages(nullptr);
    cur->ms.nMouseSpeed = 20;
    cur->ms.bSideKeySw = 1;
    dlg->SaveProfileFromPages(nullptr);
    EXPECT_EQ(cur->ms.nMouseSpeed, 2);
    EXPECT_EQ(cur->ms.bSideKeySw, 0);

    // A definition without the switch leaves the side-key byte alone.
    gale_->pVar->ShowSideKeySw = 0;
    // A second window is needed because the first was created while the definition still had the
    // switch.
    auto bare = Make();
    ST_PROFILE keep{};
    keep.ms.bSideKeySw = 5;
    bare->SaveProfileFromPages(&keep);
    EXPECT_EQ(keep.ms.bSideKeySw, 5);

    // Without a current profile nothing moves.
    dlg->m_ProList.list.RemoveAll();
    // Cleared along with the list so that no current profile is left; cur must not be used from
    // here on.
    dlg->m_ProList.pCurPro = nullptr;
    // 12 differs from the 2 loaded last, so a load that still took place would move the slider.
    page->m_sys.m_sldSpeed.SetPosByValue(12);
    dlg->LoadProfileToPages(nullptr);
    EXPECT_EQ(page->m_sys.m_sldSpeed.CurValue(), 12);
    dlg->SaveProfileFromPages(nullptr);
    ui_text_document().SetDoc("<root><config/></root>");
    load_ui_texts();
}

TEST_F(SettingMSDlgTest, TheMaskColourFillsUnderTheBackgroundAndAMissingMousePictureIsSaid) {
    gVar.clrMaskFill = RGB(0, 200, 0);
    bkg_ = ui::Bitmap(1190, 650, 0);  // transparent: what lies under it shows
    // A mask of 0 turns the fill off and a nonzero one turns it on. The colour painted is
    // clrMaskFill, not the mask: RGB(0, 200, 0) reads back as 0xFF00C800.
    for (COLORREF mask : {COLORREF(0), COLORREF(0x010101)}) {
        SCOPED_TRACE(mask);
        gVar.clrMask = mask;
        auto dlg = Make();
        // Hides both pages, which would otherwise cover the second point that is read.
        dlg->ShowSubPage(-1);
        dlg->UpdateWindow();
        ui::Bitmap px = ui::ReadWindowPixels(main_.m_hWnd);
        // The window lies 70 below the top of main_, hence the offset. One point is in the
        // navigation column, the other in the page area.
        EXPECT_EQ(px.GetPixel(30, 70 + 620) == 0xFF00C800u, mask != 0);
        EXPECT_EQ(px.GetPixel(600, 70 + 300) == 0xFF00C800u, mask != 0);
    }
    ::unlink((gale_->szPath + "/mouse_nr.png").c_str());
    base::RecordingMessageSink boxes;
    auto dlg = Make();
    // The missing picture costs one message box, not the window: creation succeeds and the icon is
    // still loaded.
    EXPECT_FALSE(dlg->m_pMouseImg);
    ASSERT_EQ(boxes.Messages().size(), 1u);
    EXPECT_EQ(boxes.Messages()[0].text, "load mouse_nr.png failed");
    EXPECT_EQ(boxes.Messages()[0].title, "Quill");
    EXPECT_TRUE(dlg->m_pMouseIcon);
    EXPECT_EQ(dlg->m_rcIcon[2], 18.0f);
}

// Only key-down and key-up messages are filtered. WM_CHAR with the Return code passes, and WM_USER
// + 5 with F1's code shows that the message is checked as well as the key.
TEST_F(SettingMSDlgTest, EnterEscSpaceAndF1NeverReachThePages) {
    auto dlg = Make();
    CKeyMSDlg* page = Page(*dlg);
    ASSERT_NE(page, nullptr);
    dlg->ShowSubPage(MS_PAGE_DPI);
    struct Case {
        UINT message;
        WPARAM key;
        bool taken;
    } cases[] = {
        {WM_KEYDOWN, VK_RETURN, true}, {WM_KEYUP, VK_RETURN, true}, {WM_KEYDOWN, VK_ESCAPE, true},
        {WM_KEYUP, VK_SPACE, true},    {WM_KEYDOWN, VK_F1, true},   {WM_KEYDOWN, 'A', false},
        {WM_KEYUP, VK_TAB, false},     {WM_CHAR, VK_RETURN, false}, {WM_USER + 5, VK_F1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.message << " " << c.key);
        MSG m{};
        m.hwnd = page->m_dpi.m_hWnd;  // aimed at a sub-page, filtered on the way up
        m.message = c.message;
        m.wParam = c.key;
        EXPECT_EQ(WalkPreTranslateTree(&m) != 0, c.taken);
    }
    // Enter was swallowed, not turned into the dialog's OK: the window stays.
    testing_support::Pump();
    EXPECT_TRUE(dlg->IsWindowVisible());
}

// Integer positions lose their fraction: 7 * 1.5 = 10.5 becomes 10, while 98 * 1.5 is exactly 147.
// The icon's rectangle is kept in floats, so 292.5 survives and 18 becomes 27. The page's left
// edge moves to 66 * 1.5 = 99, but its right and bottom stay at the client edge, 1190 and 650.
TEST_F(SettingMSDlgTest, ScalingMovesTheColumnAndStretchesTheMousePageToTheClientEdge) {
    auto dlg = Make();
    dlg->ScaleForDpi();  // scale level 0: nothing
    EXPECT_EQ(get_rect_in_parent(dlg->m_btnNavi[MS_NAVI2].m_hWnd, nullptr, dlg->m_hWnd).top, 98);
    gVar.nScaleLevel = 1;
    gScaleFactor = 1.5f;
    dlg->ScaleForDpi();
    gScaleFactor = 1.4f;
    gVar.nScaleLevel = 0;
    RECT b = get_rect_in_parent(dlg->m_btnNavi[MS_NAVI2].m_hWnd, nullptr, dlg->m_hWnd);
    EXPECT_EQ(b.left, 10);
    EXPECT_EQ(b.top, 147);
    EXPECT_EQ(dlg->m_rcHeading, (RECT{4, 7, 304, 37}));
    EXPECT_FLOAT_EQ(dlg->m_rcIcon[0], 292.5f);
    EXPECT_FLOAT_EQ(dlg->m_rcIcon[3], 27.0f);
    RECT p = get_rect_in_parent(Page(*dlg)->m_hWnd, nullptr, dlg->m_hWnd);
    EXPECT_EQ(p, (RECT{99, 0, 1190, 650}));
}

TEST_F(SettingMSDlgTest, TheMousePageIsCalledByItsOwnOperations) {
    std::vector<std::string> log;
    // Stands in for the fixture's factory. The log is declared before the window and so outlives
    // the page that writes to it.
    gPageFactories.MouseKeyPage = [&log](CWnd* host, ST_DEV* record) -> std::unique_ptr<IMouseKeyPage> {
        auto page = std::make_unique<RecordingMousePage>(host, record, &log);
        if (!page->CreatePage(host)) return nullptr;
        return page;
    };
    auto dlg = Make();
    ASSERT_NE(dlg->m_pKeyMSDlg, nullptr);
    // Without a current profile a load or save does nothing, and the rows expecting one call would
    // fail for the wrong reason.
    ASSERT_NE(dlg->GetCurProfile(), nullptr);
    struct Case {
        const char* what;
        std::function<void()> run;
        std::vector<std::string> calls;
    } cases[] = {
        {"UpdateTexts", [&] { dlg->UpdateTexts(); }, {"SetUIText"}},
        {"LoadProfileToPages", [&] { dlg->LoadProfileToPages(nullptr); }, {"LoadFromProfile"}},
        {"SaveProfileFromPages", [&] { dlg->SaveProfileFromPages(nullptr); }, {"SaveToProfile"}},
        {"ScaleForDpi at level 0", [&] { dlg->ScaleForDpi(); }, {}},
        {"ScaleForDpi",
         [&] {
             // Runs when its row does, not when the table is built, so the level-0 row before it
             // still sees level 0.
             gVar.nScaleLevel = 1;
             gScaleFactor = 1.4f;
             dlg->ScaleForDpi();
         },
         {"ScaleLayout"}},
    };
    gVar.nScaleLevel = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the calls made while the window was created and those of the previous row.
        log.clear();
        c.run();
        EXPECT_EQ(log, c.calls);
    }
    gScaleFactor = 1.0f;
}

}  // namespace
