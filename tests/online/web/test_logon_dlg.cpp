// The log-on dialog on the headless window layer against the stand-in server: a refused log-on
// keeps the dialog with its message, a good one ends it with IDOK and the check box's choice.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "controls/kit_font.h"
#include "controls/msg_dlg.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/macro.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "online/account_pages.h"
#include "online/http_text.h"
#include "online/logon_dlg.h"
#include "online/share_page.h"
#include "platform/base/text.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/canvas.h"
#include "platform/ui/input.h"
#include "platform/ui/messages.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"
#include "shell/fonts.h"
#include "shell/quill_dlg.h"
#include "shell/setting_dlg.h"
#include "tests/online/web/web_server.h"
#include "tests/support/box_watch.h"
#include "tests/support/macro_store_fill.h"

using testing_support::TempDir;
using testing_support::WebServer;

namespace {

using testing_support::WhenOpen;

void Type(CMyEdit& edit, const char* text) {
    if (edit.m_bMasked)
        std::strcpy(edit.m_szHidden, text);
    else
        edit.SetWindowText(text);
}

class LogOnDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("FONTCONFIG_FILE", QUILL_UI_TEST_DIR "/fonts.conf", 1);
        ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
        oldVar_ = gVar;
        oldDir_ = szAppDir;
        szAppDir = std::string(QUILL_PROGRAM_FOLDER) + "/";
        szDataDir = dir_.path() + "/";
        gVar.EnableYun = 1;
        gVar.clrBkg = RGB(35, 35, 37);
        gVar.clrTxtColor = RGB(225, 227, 232);
        gVar.clrEdit = RGB(30, 30, 30);
        gVar.szServerAddr = server_.Address();
        std::memset(&gRegister, 0, sizeof gRegister);
        main_.CreateEx(0, "main", WS_POPUP | WS_VISIBLE, RECT{0, 0, 900, 700}, nullptr, 0);
        // The shipped English texts.
        std::ifstream f(szAppDir + "text/en/text.xml", std::ios::binary);
        std::stringstream xml;
        xml << f.rdbuf();
        ASSERT_TRUE(ui_text_document().SetDoc(xml.str()));
        load_ui_texts();
    }
    void TearDown() override {
        ui_text_document().SetDoc("<root><config/></root>");
        load_ui_texts();
        main_.DestroyWindow();
        ui::Shutdown();
        gVar = oldVar_;
        szAppDir = oldDir_;
        std::memset(&gRegister, 0, sizeof gRegister);
    }
    TempDir dir_;
    WebServer server_;
    CWnd main_;
    ST_GVAR oldVar_;
    std::string oldDir_;
};

TEST_F(LogOnDlgTest, RefusedThenLoggedOnWithTheAutomaticChoice) {
    ASSERT_TRUE(server_.ok());
    int32_t refusedCode = -1;
    // QUILL_SNAPSHOT_DIR=<folder> keeps a picture of the dialog with its red message.
    const char* keep = std::getenv("QUILL_SNAPSHOT_DIR");
    WhenOpen<CLogOnDlg> act([&](CLogOnDlg* dlg) {
        Type(dlg->m_editUser, "ann");
        Type(dlg->m_editPsd, "wrong1");
        dlg->OnCommand(0, (LPARAM)dlg->m_btnLogOn.m_hWnd);
        refusedCode = dlg->m_nCode;
        UpdateWindow(dlg->m_hWnd);
        if (keep) ui::SavePng(ui::ReadWindowPixels(dlg->m_hWnd), std::string(keep) + "/logon.png");
        dlg->OnCommand(0, (LPARAM)dlg->m_btnAuto.m_hWnd);
        Type(dlg->m_editPsd, "secret1");
        dlg->OnCommand(0, (LPARAM)dlg->m_btnLogOn.m_hWnd);
    });
    CLogOnDlg dlg(main_.m_hWnd);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(refusedCode, 1);
    EXPECT_EQ(gRegister.bLogon, 1);
    EXPECT_EQ(gRegister.bAutoLogon, 1);
    EXPECT_STREQ(gRegister.szUser, "ann");
}

TEST_F(LogOnDlgTest, WithoutAServerTheCodeShowsAndTheCloseButtonCancels) {
    gVar.szServerAddr.clear();
    int32_t code = -1;
    WhenOpen<CLogOnDlg> act([&](CLogOnDlg* dlg) {
        Type(dlg->m_editUser, "ann");
        dlg->OnCommand(0, (LPARAM)dlg->m_btnLogOn.m_hWnd);
        code = dlg->m_nCode;
        dlg->OnCommand(0, (LPARAM)dlg->m_btnClose.m_hWnd);
    });
    CLogOnDlg dlg(main_.m_hWnd);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(gRegister.bLogon, 0);
}

// At a scale level the box grows by the level's factor as the message box does: its size, every
// control and the close mark at the top right; the automatic log-on choice's label, which grows
// with the page font, runs on to the larger window's edge.
TEST_F(LogOnDlgTest, AtAScaleLevelTheBoxAndEveryControlGrowByTheLevelsFactor) {
    std::ifstream f(szAppDir + "text/en/text.xml", std::ios::binary);
    std::stringstream in;
    in << f.rdbuf();
    std::string xml = in.str();
    const std::string label = "<tc_yun32>Log on automatically</tc_yun32>";
    ASSERT_NE(xml.find(label), std::string::npos);
    xml.replace(xml.find(label), label.size(), "<tc_yun32>Log on automatically whenever the program starts</tc_yun32>");
    ASSERT_TRUE(ui_text_document().SetDoc(xml));
    load_ui_texts();
    const float oldFactor = gScaleFactor;
    // Each control's place at level 0, and at each level.
    std::vector<RECT> base;
    for (auto [level, factor] : {std::pair{0, 1.0f}, {1, 1.4f}, {3, 1.8f}}) {
        SCOPED_TRACE(level);
        gVar.nScaleLevel = level;
        gScaleFactor = level ? factor : oldFactor;
        int inked = -1;
        SIZE size{};
        std::vector<RECT> rects;
        RECT logOn{};
        WhenOpen<CLogOnDlg> act([&](CLogOnDlg* dlg) {
            RECT c;
            dlg->GetClientRect(&c);
            size = SIZE{c.right, c.bottom};
            for (CWnd* w : std::initializer_list<CWnd*>{&dlg->m_btnClose, &dlg->m_editUser, &dlg->m_editPsd,
                                                        &dlg->m_btnLogOn, &dlg->m_btnAuto, &dlg->m_btnRegister})
                rects.push_back(get_rect_in_parent(w->m_hWnd, nullptr, dlg->m_hWnd));
            logOn = rects[3];
            InvalidateRect(dlg->m_hWnd, nullptr, TRUE);
            UpdateWindow(dlg->m_hWnd);
            const ui::Bitmap b = ui::ReadWindowPixels(dlg->m_hWnd);
            // Past the unscaled width (450), on the log-on button's row.
            inked = 0;
            for (int y = logOn.top; y < logOn.bottom; ++y)
                for (int x = 450; x < c.right - 10; ++x) inked += ui::ArgbG(b.GetPixel(x, y)) > 150;
            dlg->OnCommand(0, (LPARAM)dlg->m_btnClose.m_hWnd);
        });
        CLogOnDlg dlg(main_.m_hWnd);
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_EQ(size.cx, (int)(450 * factor));
        EXPECT_EQ(size.cy, (int)(230 * factor));
        if (level == 0) {
            base = rects;
            // The close mark at the top right.
            EXPECT_EQ(rects[0].right, 450 - 15);
            continue;
        }
        ASSERT_EQ(rects.size(), base.size());
        for (size_t i = 0; i < rects.size(); ++i) {
            SCOPED_TRACE(i);
            RECT want{(LONG)(base[i].left * factor), (LONG)(base[i].top * factor), (LONG)(base[i].right * factor),
                      (LONG)(base[i].bottom * factor)};
            // The check box (the fifth) stays square: its side is its width times the factor.
            if (i == 4) {
                const LONG side = (LONG)((base[i].right - base[i].left) * factor);
                want.right = want.left + side;
                want.bottom = want.top + side;
            }
            EXPECT_EQ(std::memcmp(&rects[i], &want, sizeof want), 0)
                << rects[i].left << "," << rects[i].top << "," << rects[i].right << "," << rects[i].bottom;
        }
        EXPECT_GT(inked, 20);
    }
    gVar.nScaleLevel = 0;
    gScaleFactor = oldFactor;
}

// The log-on box stands centred over the main window at each level, whichever window asks for it:
// the main window (its header's user button), a settings window below the header (its account
// button) or a page inside that (the key page's upload, the macro page's share).
TEST_F(LogOnDlgTest, AtEachLevelTheBoxIsCentredOverTheMainWindowWhoeverOpensIt) {
    main_.MoveWindow(40, 30, 1124, 720, FALSE);
    CWnd settings, page;
    ASSERT_TRUE(settings.CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{0, 70, 1124, 720}, main_.m_hWnd, 0));
    ASSERT_TRUE(page.CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{66, 0, 1124, 650}, settings.m_hWnd, 0));
    const float oldFactor = gScaleFactor;
    RECT mainRect;
    main_.GetWindowRect(&mainRect);
    for (auto [level, factor] : {std::pair{0, 1.0f}, {1, 1.4f}, {3, 1.8f}})
        for (auto [owner, what] : {std::pair<CWnd*, const char*>{&main_, "the main window"},
                                   {&settings, "a settings window"},
                                   {&page, "a page"}}) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", opened by " << what);
            gVar.nScaleLevel = level;
            gScaleFactor = level ? factor : oldFactor;
            RECT box{};
            WhenOpen<CLogOnDlg> act([&](CLogOnDlg* dlg) {
                dlg->GetWindowRect(&box);
                dlg->OnCommand(0, (LPARAM)dlg->m_btnClose.m_hWnd);
            });
            EXPECT_EQ(run_logon_dialog(owner), IDCANCEL);
            EXPECT_EQ(box.right - box.left, (int)(450 * factor));
            EXPECT_LE(std::abs((box.left + box.right) - (mainRect.left + mainRect.right)), 1);
            EXPECT_LE(std::abs((box.top + box.bottom) - (mainRect.top + mainRect.bottom)), 1)
                << box.top << ".." << box.bottom << " over " << mainRect.top << ".." << mainRect.bottom;
        }
    gVar.nScaleLevel = 0;
    gScaleFactor = oldFactor;
    page.DestroyWindow();
    settings.DestroyWindow();
}

// Every field of the log-on, registration and macro-share boxes at each level: the box makes it
// unscaled and then grows it, and its line of text (from the formatting rectangle's top, one line
// of its font high, centred across it) stays in the middle of the field both ways.
TEST_F(LogOnDlgTest, AtEachLevelEveryFieldOfTheBoxesHoldsItsTextInItsMiddle) {
    const float oldFactor = gScaleFactor;
    auto check = [](CDialog* dlg, std::vector<std::string>* out) {
        for (HWND h : GetChildWindows(dlg->m_hWnd)) {
            auto* e = dynamic_cast<CMyEdit*>(CWnd::FromHandle(h));
            if (!e) continue;
            RECT c, f;
            GetClientRect(h, &c);
            e->GetRect(&f);
            ui::MemCanvas m(1, 1);
            m.SelectFont(e->GetFont());
            const int line = m.GetTextMetrics().tmHeight;
            const bool inside = f.left >= 0 && f.top >= 0 && f.right <= c.right && f.top + line <= c.bottom;
            const bool middle = std::abs((int)(2 * f.top + line) - (int)c.bottom) <= 2 &&
                                std::abs((int)(f.left + f.right) - (int)c.right) <= 2;
            if (!inside || !middle)
                out->push_back(std::to_string(f.left) + "," + std::to_string(f.top) + "," + std::to_string(f.right) +
                               "," + std::to_string(f.bottom) + " line " + std::to_string(line) + " in " +
                               std::to_string(c.right) + "x" + std::to_string(c.bottom));
        }
    };
    for (auto [level, factor] : {std::pair{0, 1.0f}, {1, 1.4f}, {3, 1.8f}}) {
        SCOPED_TRACE(level);
        gVar.nScaleLevel = level;
        gScaleFactor = level ? factor : oldFactor;
        std::vector<std::string> logOn, reg, share;
        {
            WhenOpen<CLogOnDlg> act([&](CLogOnDlg* dlg) {
                check(dlg, &logOn);
                dlg->OnCommand(0, (LPARAM)dlg->m_btnClose.m_hWnd);
            });
            CLogOnDlg dlg(main_.m_hWnd);
            EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        }
        {
            WhenOpen<CRegisterDlg> act([&](CRegisterDlg* dlg) {
                check(dlg, &reg);
                dlg->EndDialog(IDCANCEL);
            });
            CRegisterDlg dlg(main_.m_hWnd);
            dlg.DoModal();
        }
        {
            WhenOpen<CShareInfoDlg> act([&](CShareInfoDlg* dlg) {
                check(dlg, &share);
                dlg->EndDialog(IDCANCEL);
            });
            CShareInfoDlg dlg(main_.m_hWnd);
            dlg.DoModal();
        }
        EXPECT_TRUE(logOn.empty()) << "log-on box: " << ::testing::PrintToString(logOn);
        EXPECT_TRUE(reg.empty()) << "registration box: " << ::testing::PrintToString(reg);
        EXPECT_TRUE(share.empty()) << "macro-share box: " << ::testing::PrintToString(share);
    }
    gVar.nScaleLevel = 0;
    gScaleFactor = oldFactor;
}

}  // namespace

namespace {

// Dispatches what is ready until done() holds (the worker posts its results).
template <class Pred>
bool PumpUntil(Pred done) {
    for (int i = 0; i < 6000 && !done(); ++i) {
        MSG m;
        while (PeekMessage(&m, PM_REMOVE)) DispatchMessage(&m);
        if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// The share page's first list goes out at creation; a failed one leaves the page usable.
TEST_F(LogOnDlgTest, SharePageAfterAFailedFirstListStillPages) {
    ASSERT_TRUE(server_.ok());
    server_.Fault("querysharemacro.php", "404");
    auto made = make_share_page(&main_, nullptr);
    auto* page = dynamic_cast<CShareDlg*>(made.get());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return page->m_bBusy.load() == 0; }));
    EXPECT_EQ(page->m_nShown, 0);
    EXPECT_EQ(page->m_nPages, 0);

    server_.Fault("querysharemacro.php", "ok");
    ST_SHAREREQ req;
    req.owner = page->m_hWnd;
    req.range = SHARE_ROWS;
    ASSERT_TRUE(page->StartRequest(req));
    ASSERT_TRUE(PumpUntil([&] { return page->m_nShown == 2; }));
    EXPECT_EQ(page->m_nTotal, 2);
    EXPECT_EQ(page->m_nPages, 1);
    EXPECT_EQ(page->m_nPage, 1);
    EXPECT_EQ(wide_to_ansi(std::u16string_view(page->m_rows[1].name)), "Combo B");
    EXPECT_TRUE(GetWindowStyle(page->m_btnRow[1].m_hWnd) & WS_VISIBLE);
    EXPECT_FALSE(GetWindowStyle(page->m_btnRow[2].m_hWnd) & WS_VISIBLE);
    // Only one page: the next-page button asks for nothing.
    size_t before = server_.Requests().size();
    page->OnCommand(0, (LPARAM)page->m_btnNext.m_hWnd);
    EXPECT_EQ(page->m_bBusy.load(), 0);
    EXPECT_EQ(server_.Requests().size(), before);
}

// Calls fn on the UI thread once what is queued before the post has been taken.
struct AfterQueued : CWnd {
    std::function<void()> fn;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg != WM_USER + 1) return CWnd::WindowProc(msg, w, l);
        if (fn) fn();
        return 0;
    }
};

// Text typed key by key as a keyboard sends it: each key down, its character, the key up.
void TypeKeys(const std::string& text) {
    for (char c : text) {
        const BYTE vk = (BYTE)std::toupper((unsigned char)c);
        ui::InjectKeyVk(vk, true);
        ui::InjectText(std::string(1, c));
        ui::InjectKeyVk(vk, false);
    }
}

void PressTab() {
    ui::InjectKeyVk(VK_TAB, true);
    ui::InjectKeyVk(VK_TAB, false);
}

// What each field inside a window holds, in the fields' order (a masked field's hidden text).
std::vector<std::string> FieldTexts(HWND scope) {
    std::vector<std::string> v;
    std::function<void(HWND)> walk = [&](HWND parent) {
        for (HWND h : GetChildWindows(parent)) {
            if (auto* my = dynamic_cast<CMyEdit*>(CWnd::FromHandle(h)))
                v.push_back(my->m_bMasked ? std::string(my->m_szHidden) : my->GetWindowText());
            else if (auto* e = dynamic_cast<CEdit*>(CWnd::FromHandle(h)))
                v.push_back(e->GetWindowText());
            walk(h);
        }
    };
    walk(scope);
    return v;
}

// The boxes and the account page take what a user types at once in their first field, and Tab
// moves on to the next field: a name, Tab and a password never put the password into the name's
// field, and no field holds a tab. The rename box has one field: Tab leaves the keys in it.
TEST_F(LogOnDlgTest, TypedAtOnceTheFirstFieldTakesTheKeysAndTabMovesToTheNext) {
    AfterQueued after;
    ASSERT_TRUE(after.CreateEx(0, "", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0));
    // Enter and Esc typed last: the log-on, registration and share boxes swallow them and stay.
    bool stayed = false;
    auto typeNameTabPassword = [&](CDialog* box, std::vector<std::string>* seen) {
        after.fn = [box, seen, &stayed] {
            *seen = FieldTexts(box->m_hWnd);
            stayed = IsWindowVisible(box->m_hWnd);
            box->EndDialog(IDCANCEL);
        };
        TypeKeys("bob");
        PressTab();
        TypeKeys("zz");
        if (!dynamic_cast<CMsgDlg*>(box))
            for (BYTE vk : {VK_RETURN, VK_ESCAPE}) {
                ui::InjectKeyVk(vk, true);
                ui::InjectKeyVk(vk, false);
            }
        after.PostMessage(WM_USER + 1);
    };
    const std::vector<std::string> two{"bob", "zz"};
    {
        std::vector<std::string> seen;
        WhenOpen<CLogOnDlg> act([&](CLogOnDlg* dlg) { typeNameTabPassword(dlg, &seen); });
        CLogOnDlg dlg(main_.m_hWnd);
        dlg.DoModal();
        EXPECT_EQ(seen, two) << "log-on box";
        EXPECT_TRUE(stayed) << "log-on box";
    }
    {
        std::vector<std::string> seen;
        WhenOpen<CRegisterDlg> act([&](CRegisterDlg* dlg) { typeNameTabPassword(dlg, &seen); });
        CRegisterDlg dlg(main_.m_hWnd);
        dlg.DoModal();
        EXPECT_EQ(seen, (std::vector<std::string>{"bob", "zz", "", ""})) << "registration box";
        EXPECT_TRUE(stayed) << "registration box";
    }
    {
        std::vector<std::string> seen;
        WhenOpen<CShareInfoDlg> act([&](CShareInfoDlg* dlg) { typeNameTabPassword(dlg, &seen); });
        CShareInfoDlg dlg(main_.m_hWnd);
        dlg.DoModal();
        EXPECT_EQ(seen, two) << "macro-share box";
        EXPECT_TRUE(stayed) << "macro-share box";
    }
    {
        std::vector<std::string> seen;
        WhenOpen<CMsgDlg> act([&](CMsgDlg* dlg) { typeNameTabPassword(dlg, &seen); });
        std::string name;
        EXPECT_EQ(input_text(main_.m_hWnd, "name?", 28, name), 0);
        EXPECT_EQ(seen, std::vector<std::string>{"bobzz"}) << "rename box";
    }
    {
        auto made = make_home_page(&main_, nullptr);
        auto* page = dynamic_cast<CHomeDlg*>(made.get());
        ASSERT_NE(page, nullptr);
        page->MoveWindow(RECT{0, 0, 1100, 620});
        page->ShowWindow(SW_SHOW);
        bool done = false;
        after.fn = [&] { done = true; };
        TypeKeys("bob");
        PressTab();
        TypeKeys("zz");
        after.PostMessage(WM_USER + 1);
        ASSERT_TRUE(PumpUntil([&] { return done; }));
        EXPECT_EQ(FieldTexts(page->m_hWnd), (std::vector<std::string>{"bob", "zz", "", "", ""})) << "account page";
    }
    after.DestroyWindow();
}

// Copies text into a row's field.
template <size_t N>
void Put(char16_t (&field)[N], const char* text) {
    const std::u16string w = base::Utf8ToUtf16(text);
    std::fill(std::begin(field), std::end(field), u'\0');
    std::copy_n(w.begin(), std::min(w.size(), N - 1), field);
}

// The byte of Cfg.ini's FontSize line at that place (the shipped program folder's).
std::vector<BYTE> ShippedFontSizes() {
    std::ifstream in(szAppDir + "Cfg.ini");
    std::vector<BYTE> v;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("FontSize=", 0) == 0) {
            std::istringstream list(line.substr(9));
            for (std::string b; std::getline(list, b, ',');) v.push_back((BYTE)std::atoi(b.c_str()));
        }
    return v;
}

// The time columns of the account and share pages hold a date and time whole, in both languages:
// at levels 1 to 3 inside the column's header cell, at level 0 where the page has room for it.
TEST_F(LogOnDlgTest, TheTimeColumnsHoldADateAndTimeAtEveryLevel) {
    server_.Fault("querysharemacro.php", "404");
    const std::vector<BYTE> sizes = ShippedFontSizes();
    ASSERT_EQ(sizes.size(), 16u);
    std::copy(sizes.begin(), sizes.end(), gVar.FontSize);
    HFONT* const oldKit = gpKitFont2;
    gpKitFont2 = &gFont2;
    const float oldFactor = gScaleFactor;
    for (const char* lang : {"en", "de"}) {
        std::ifstream f(szAppDir + "text/" + lang + "/text.xml", std::ios::binary);
        std::stringstream xml;
        xml << f.rdbuf();
        ASSERT_TRUE(ui_text_document().SetDoc(xml.str()));
        load_ui_texts();
        const std::string caption = get_ui_text("tc_yun6");
        ASSERT_FALSE(caption.empty());
        for (auto [level, factor] : {std::pair{0, 1.0f}, {1, 1.4f}, {2, 1.6f}, {3, 1.8f}}) {
            SCOPED_TRACE(std::string(lang) + " level " + std::to_string(level));
            gVar.nScaleLevel = level;
            gScaleFactor = level ? factor : oldFactor;
            create_shared_fonts(level);
            auto share = make_share_page(&main_, nullptr);
            auto home = make_home_page(&main_, nullptr);
            auto* sp = dynamic_cast<CShareDlg*>(share.get());
            auto* hp = dynamic_cast<CHomeDlg*>(home.get());
            ASSERT_TRUE(sp && hp);
            ASSERT_TRUE(PumpUntil([&] { return sp->m_bBusy.load() == 0; }));
            auto rows = std::make_unique<ShareRows>();
            Put((*rows)[0].name, "Combo");
            Put((*rows)[0].text, "A macro");
            Put((*rows)[0].time, "2026-01-01 18:48");
            sp->SendMessage(WM_SHARE_ROWS, 0, (LPARAM)rows.release());
            ProfileRows profiles{};
            Put(profiles[0].name, "Profile1");
            Put(profiles[0].device, "Alder 104");
            Put(profiles[0].time, "2026-03-02 08:48");
            hp->ShowRows(profiles);
            for (CWnd* page : std::initializer_list<CWnd*>{sp, hp}) {
                const bool isShare = page == sp;
                SCOPED_TRACE(isShare ? "share page" : "account page");
                page->MoveWindow(0, 0, (int)(1124 * factor), (int)(650 * factor), FALSE);
                page->ShowWindow(SW_SHOW);
                if (level) dynamic_cast<IHostedPage*>(page)->ScaleLayout();
                ui::StartDrawRecording();
                InvalidateRect(page->m_hWnd, nullptr, FALSE);
                UpdateWindow(page->m_hWnd);
                const std::vector<ui::Drawn> drawn = ui::StopDrawRecording();
                const std::string time = isShare ? "2026-01-01 18:48" : "2026-03-02 08:48";
                const auto at = [&](const std::string& text) {
                    return std::find_if(drawn.begin(), drawn.end(),
                                        [&](const ui::Drawn& d) { return d.text && d.str == text; });
                };
                const auto t = at(time), h = at(caption);
                ASSERT_NE(t, drawn.end());
                ASSERT_NE(h, drawn.end());
                EXPECT_FALSE(t->cut) << time << " in " << t->dst.left << ".." << t->dst.right;
                EXPECT_LE(std::abs(t->dst.left - h->dst.left), 1) << "the time under its header";
                // Inside the header cell (its caption's place ends with the cell); at level 0 the
                // account page's time may reach on to the separator line 20 pixels further.
                const int room = h->dst.right + (!isShare && level == 0 ? 20 : 0);
                EXPECT_LE(t->dst.left + t->width, room) << time << " " << t->width << " px from " << t->dst.left;
                EXPECT_FALSE(h->cut) << caption;
            }
        }
    }
    gVar.nScaleLevel = 0;
    gScaleFactor = oldFactor;
    create_shared_fonts(0);
    gpKitFont2 = oldKit;
}

// However wide the time column grows, the tables of the account and share pages keep their width
// and place in both languages at every level: the columns before it give way (the share page's
// description, the account page's device), so that no two header cells overlap, and each row's
// cell starts under its header and ends, text and all, before the next column starts.
TEST_F(LogOnDlgTest, TheTablesKeepTheirWidthAndNoTwoCellsOverlapAtEveryLevel) {
    server_.Fault("querysharemacro.php", "404");
    const std::vector<BYTE> sizes = ShippedFontSizes();
    ASSERT_EQ(sizes.size(), 16u);
    std::copy(sizes.begin(), sizes.end(), gVar.FontSize);
    HFONT* const oldKit = gpKitFont2;
    gpKitFont2 = &gFont2;
    const float oldFactor = gScaleFactor;
    // Each cell's text is longer than its column, so that a cell that does not give way shows.
    const std::string longText(60, 'W');
    struct Table {
        const char* page;
        int left, right;  // the header cells' span, unscaled
        int inset;        // a caption's place starts this far into its cell
        int cells;        // the header cells
    } tables[] = {{"share page", 40, 1055, 8, 6}, {"account page", 58, 623, 8, 3}};
    for (const char* lang : {"en", "de"}) {
        std::ifstream f(szAppDir + "text/" + lang + "/text.xml", std::ios::binary);
        std::stringstream xml;
        xml << f.rdbuf();
        ASSERT_TRUE(ui_text_document().SetDoc(xml.str()));
        load_ui_texts();
        for (const auto& levelFactor : {std::pair{0, 1.0f}, {1, 1.4f}, {2, 1.6f}, {3, 1.8f}}) {
            // Named copies: a lambda takes no structured binding.
            const int level = levelFactor.first;
            const float factor = levelFactor.second;
            gVar.nScaleLevel = level;
            gScaleFactor = level ? factor : oldFactor;
            create_shared_fonts(level);
            const auto S = [&](int v) { return level ? (int)((float)v * factor) : v; };
            auto share = make_share_page(&main_, nullptr);
            auto home = make_home_page(&main_, nullptr);
            auto* sp = dynamic_cast<CShareDlg*>(share.get());
            auto* hp = dynamic_cast<CHomeDlg*>(home.get());
            ASSERT_TRUE(sp && hp);
            ASSERT_TRUE(PumpUntil([&] { return sp->m_bBusy.load() == 0; }));
            auto rows = std::make_unique<ShareRows>();
            Put((*rows)[0].name, longText.c_str());
            Put((*rows)[0].text, longText.c_str());
            Put((*rows)[0].software, longText.c_str());
            Put((*rows)[0].username, longText.c_str());
            Put((*rows)[0].time, "2026-01-01 18:48");
            sp->SendMessage(WM_SHARE_ROWS, 0, (LPARAM)rows.release());
            ProfileRows profiles{};
            Put(profiles[0].name, longText.c_str());
            Put(profiles[0].device, longText.c_str());
            Put(profiles[0].time, "2026-03-02 08:48");
            hp->ShowRows(profiles);
            for (const Table& t : tables) {
                const bool isShare = std::string(t.page) == "share page";
                SCOPED_TRACE(std::string(lang) + " level " + std::to_string(level) + " " + t.page);
                CWnd* page = isShare ? (CWnd*)sp : (CWnd*)hp;
                page->MoveWindow(0, 0, (int)(1124 * factor), (int)(650 * factor), FALSE);
                page->ShowWindow(SW_SHOW);
                if (level) dynamic_cast<IHostedPage*>(page)->ScaleLayout();
                ui::StartDrawRecording();
                InvalidateRect(page->m_hWnd, nullptr, FALSE);
                UpdateWindow(page->m_hWnd);
                const std::vector<ui::Drawn> drawn = ui::StopDrawRecording();
                page->ShowWindow(SW_HIDE);
                // The texts of the header band and of the first row's band, left to right.
                auto band = [&](int top, int bottom) {
                    std::vector<ui::Drawn> v;
                    for (const ui::Drawn& d : drawn)
                        if (d.text && std::abs(d.dst.top - S(top)) <= 1 && std::abs(d.dst.bottom - S(bottom)) <= 1)
                            v.push_back(d);
                    std::sort(v.begin(), v.end(),
                              [](const ui::Drawn& a, const ui::Drawn& b) { return a.dst.left < b.dst.left; });
                    return v;
                };
                const std::vector<ui::Drawn> head = band(85, 120), row = band(120, 120 + (isShare ? 38 : 40));
                ASSERT_EQ((int)head.size(), t.cells);
                // The table's span: its first cell's left and its last cell's right.
                EXPECT_LE(std::abs(head.front().dst.left - S(t.inset) - S(t.left)), 1) << head.front().dst.left;
                EXPECT_LE(std::abs(head.back().dst.right - S(t.right)), 1) << head.back().dst.right;
                std::vector<int> cellLeft;
                for (const ui::Drawn& h : head) cellLeft.push_back(h.dst.left - S(t.inset));
                for (size_t i = 0; i + 1 < head.size(); ++i)
                    EXPECT_LE(head[i].dst.right, cellLeft[i + 1] + 1)
                        << "header cell " << i << " ends at " << head[i].dst.right << ", the next starts at "
                        << cellLeft[i + 1];
                // The row's cells: the share page's five texts, the account page's three (its name
                // starts right of the row's check button).
                ASSERT_EQ(row.size(), isShare ? 5u : 3u);
                for (size_t i = 0; i < row.size(); ++i) {
                    SCOPED_TRACE("row cell " + std::to_string(i));
                    if (isShare || i > 0) {
                        EXPECT_LE(std::abs(row[i].dst.left - head[i].dst.left), 1);
                    }
                    const int end = i + 1 < cellLeft.size() ? cellLeft[i + 1] : S(t.right);
                    // The account page's time may reach on to the separator line 20 pixels further.
                    const int room = end + (!isShare && i == 2 ? S(20) : 0);
                    EXPECT_LE(row[i].dst.right, room + 1) << row[i].str;
                    EXPECT_LE(row[i].dst.left + row[i].width, room + 1) << row[i].str;
                }
            }
        }
    }
    gVar.nScaleLevel = 0;
    gScaleFactor = oldFactor;
    create_shared_fonts(0);
    gpKitFont2 = oldKit;
}

// A library page that records what the share page asks of it, and when.
struct RecLibraryPage : CHostedPage<IMacroPage> {
    std::vector<std::string>* calls = nullptr;
    void CloseEditor() override {}
    void RepaintTimeLine() override {}
    void RefreshLibraryTree() override { calls->push_back("refresh"); }
    void ClearLibraryTree() override { calls->push_back("clear"); }
};

// A row's download goes to the top of the library; the tree is emptied before the question and
// filled again after it, and a yes shows the macro page.
TEST_F(LogOnDlgTest, ARowDownloadEmptiesTheLibraryTreeBeforeTheQuestionAndRefillsItAfter) {
    ASSERT_TRUE(server_.ok());
    if (!g_pMacroRoot) {
        ASSERT_TRUE(create_macro_root());
    }
    std::vector<std::string> calls;
    CQuillDlg main;
    auto library = std::make_unique<RecLibraryPage>();
    library->calls = &calls;
    main.m_pMacroDlg = std::move(library);
    g_pMainDlg = &main;
    auto made = make_share_page(&main_, nullptr);
    auto* page = dynamic_cast<CShareDlg*>(made.get());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return page->m_nShown == 2; }));
    const int before = g_pMacroRoot->pChildren ? g_pMacroRoot->pChildren->count : 0;

    WhenOpen<CMsgDlg> answer([&](CMsgDlg* box) {
        calls.push_back("question");
        box->EndDialog(IDOK);
    });
    page->OnCommand(0, (LPARAM)page->m_btnRow[0].m_hWnd);
    ASSERT_TRUE(PumpUntil([&] { return calls.size() == 3; })) << calls.size();
    EXPECT_EQ(calls, (std::vector<std::string>{"clear", "question", "refresh"}));
    EXPECT_EQ(main.m_nCurPage, PAGE_MACRO);
    ASSERT_NE(g_pMacroRoot->pChildren, nullptr);
    EXPECT_EQ(g_pMacroRoot->pChildren->count, before + 1);
    bool found = false;
    for (CMacroNode* n : g_pMacroRoot->pChildren->Items<CMacroNode>())
        if (n->pData && wide_to_ansi(std::u16string_view(n->pData->szName)) == "Combo A") found = true;
    EXPECT_TRUE(found);
    made.reset();
    g_pMainDlg = nullptr;
    free_macro_tree();
}

// A download takes the macro store up to its bound and no further: with room for the macro it is
// added and the store ends at the bound; with 4 bytes less the box says the library is full, no
// question follows and the store is as it was.
TEST_F(LogOnDlgTest, ARowDownloadPastTheMacroStoresBoundGivesTheBoxAndAddsNothing) {
    ASSERT_TRUE(server_.ok());
    CQuillDlg main;
    auto library = std::make_unique<RecLibraryPage>();
    std::vector<std::string> calls;
    library->calls = &calls;
    main.m_pMacroDlg = std::move(library);
    g_pMainDlg = &main;
    auto made = make_share_page(&main_, nullptr);
    auto* page = dynamic_cast<CShareDlg*>(made.get());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return page->m_nShown == 2; }));
    // What the row's macro adds, from one download into an empty library.
    std::vector<std::string> said;
    testing_support::ExpectBox answer([&](HWND h) {
        said.push_back(testing_support::BoxText(h));
        if (CMsgDlg* box = testing_support::MsgBoxOf(h)) box->EndDialog(IDCANCEL);
    });
    auto download = [&] {
        said.clear();
        page->OnCommand(0, (LPARAM)page->m_btnRow[0].m_hWnd);
        return PumpUntil([&] { return said.size() == 1 && page->m_bBusy.load() == 0; });
    };
    ASSERT_TRUE(create_macro_root());
    ASSERT_TRUE(download());
    const size_t cost = macro_store_size();
    ASSERT_GT(cost, sizeof(ST_MACRO_NODE) + MACRO_HEAD_SIZE);
    for (const size_t less : {(size_t)4, (size_t)0}) {
        SCOPED_TRACE(less ? "4 bytes short" : "room for it");
        ASSERT_TRUE(create_macro_root());
        ASSERT_TRUE(testing_support::FillMacroStoreTo(MACRO_STORE_MAX_BYTES - cost + less));
        const std::vector<uint8_t> before = macro_store_bytes();
        ASSERT_TRUE(download());
        if (less) {
            EXPECT_EQ(said, std::vector<std::string>{get_ui_text("tc_store_full_macros")});
            EXPECT_TRUE(macro_store_bytes() == before) << "the store is as it was";
        } else {
            EXPECT_EQ(said, std::vector<std::string>{get_ui_text("tc_yun11")});
            EXPECT_EQ(macro_store_size(), MACRO_STORE_MAX_BYTES);
        }
    }
    made.reset();
    g_pMainDlg = nullptr;
    free_macro_tree();
}

// A profile or shared macro whose name the server's list would cut apart: the box names the two
// characters and nothing goes out.
TEST_F(LogOnDlgTest, ANameHoldingTheListsSeparatorsIsRefusedWithItsBox) {
    ASSERT_TRUE(server_.ok());
    std::strcpy(gRegister.szUser, "ann");
    gRegister.bLogon = 1;
    const std::string want = get_ui_text("tc_yun_separator");
    EXPECT_NE(want.find("| and ;"), std::string::npos) << want;
    const size_t before = server_.Requests().size();
    std::vector<std::string> said;
    {
        WhenOpen<CMsgDlg> answer([&](CMsgDlg* box) {
            said.push_back(box->m_strText);
            box->EndDialog(IDOK);
        });
        ST_PROFILE profile{};
        profile.dwCfgNumber = CFG_NUMBER;
        std::memcpy(profile.szName, u"a|b;md5=0", 9 * sizeof(char16_t));
        run_profile_upload(&main_, &profile, nullptr);
        PumpUntil([&] { return said.size() == 1; });  // the watcher's calls are served meanwhile
    }
    {
        WhenOpen<CMsgDlg> answer([&](CMsgDlg* box) {
            said.push_back(box->m_strText);
            box->EndDialog(IDOK);
        });
        std::vector<BYTE> buf(MACRO_HEAD_SIZE + 12, 0);
        auto* macro = reinterpret_cast<ST_MACRO*>(buf.data());
        macro->dwMagic = MACRO_MAGIC;
        macro->nItemNum = 1;
        std::memcpy(macro->szName, u"x;y", 3 * sizeof(char16_t));
        CShareInfoDlg dlg(main_.m_hWnd);
        dlg.m_pMacro = macro;
        dlg.Submit();
        PumpUntil([&] { return said.size() == 2; });
    }
    EXPECT_EQ(said, (std::vector<std::string>{want, want}));
    EXPECT_EQ(server_.Requests().size(), before);
}

// Everything one paint of the window drew, in drawing order.
std::vector<std::string> DrawnTexts(CWnd* page) {
    ui::BeginTextRecord();
    InvalidateRect(page->m_hWnd, nullptr, FALSE);
    UpdateWindow(page->m_hWnd);
    std::vector<std::string> out;
    for (const ui::DrawnText& t : ui::EndTextRecord()) out.push_back(t.text);
    return out;
}
bool Has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The list trims the blanks around its values: a profile or shared-macro name that would not come
// back as it went is refused with its own box before anything goes out; a plain one goes up, is
// listed under its name and comes back byte for byte.
TEST_F(LogOnDlgTest, ANameTheListWouldNotGiveBackIsRefusedWithItsBoxAPlainOneComesBackWhole) {
    ASSERT_TRUE(server_.ok());
    std::strcpy(gRegister.szUser, "ann");
    gRegister.bLogon = 1;
    const std::string blank = get_ui_text("tc_yun_name_blank"), sent = get_ui_text("tc_yun34");
    ASSERT_FALSE(blank.empty());
    ASSERT_NE(blank, get_ui_text("tc_yun_separator"));
    struct Case {
        const char* name;
        bool refused;
    } cases[] = {{" lead", true}, {"trail ", true}, {"   ", true}, {"", true}, {"a%b+c&d e", false}};
    for (const bool profile : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(profile ? "profile" : "macro") + " \"" + c.name + "\"");
            const std::u16string name = base::Utf8ToUtf16(c.name);
            const size_t before = server_.Requests().size();
            std::vector<std::string> said;
            WhenOpen<CMsgDlg> answer([&](CMsgDlg* box) {
                said.push_back(box->m_strText);
                box->EndDialog(IDOK);
            });
            ST_PROFILE record{};
            std::vector<BYTE> buf(MACRO_HEAD_SIZE + 2 * 12, 0);
            auto* macro = reinterpret_cast<ST_MACRO*>(buf.data());
            if (profile) {
                std::memset(&record, 0x2C, sizeof record);
                record.dwCfgNumber = CFG_NUMBER;
                std::memset(record.szName, 0, sizeof record.szName);
                std::copy(name.begin(), name.end(), record.szName);
                ST_DEV dev;
                dev.szName = "Alder 104";
                run_profile_upload(&main_, &record, &dev);
            } else {
                macro->dwMagic = MACRO_MAGIC;
                macro->dwID = 5;
                macro->nItemNum = 2;
                macro->item[0].wCode = 0x41;
                std::copy(name.begin(), name.end(), macro->szName);
                CShareInfoDlg dlg(main_.m_hWnd);
                dlg.m_pMacro = macro;
                dlg.Submit();
            }
            PumpUntil([&] { return said.size() == 1; });
            ASSERT_EQ(said.size(), 1u);
            if (c.refused) {
                EXPECT_EQ(said[0], blank);
                EXPECT_EQ(server_.Requests().size(), before);
                continue;
            }
            EXPECT_EQ(said[0], sent);
            if (profile) {
                ProfileRows rows{};
                ASSERT_TRUE(query_profile_rows(rows));
                const ST_PROFROW* row = nullptr;
                for (const ST_PROFROW& r : rows)
                    if (wide_to_ansi(std::u16string_view(r.name)) == c.name) row = &r;
                ASSERT_NE(row, nullptr);
                ST_PROFILE back{};
                ASSERT_EQ(download_profile(*row, back), DownloadResult::Ok);
                EXPECT_EQ(std::memcmp(&back, &record, sizeof back), 0);
            } else {
                ShareRows rows{};
                ASSERT_TRUE(query_share_list(0, SHARE_ROWS, rows, nullptr, nullptr));
                EXPECT_EQ(wide_to_ansi(std::u16string_view(rows[0].name)), c.name);
                std::string box;
                auto back = download_shared_macro(wide_to_ansi(std::u16string_view(rows[0].uuid)),
                                                  wide_to_ansi(std::u16string_view(rows[0].md5)), &box);
                ASSERT_TRUE(back);
                EXPECT_EQ(std::memcmp(back.get(), buf.data(), buf.size()), 0);
            }
        }
    }
}

// A row without a name (another user's blank share) hides neither the rows after it nor their
// buttons; it is not drawn and has no button. Names are drawn as they are, '&' and all.
TEST_F(LogOnDlgTest, TheSharePageDrawsEveryNamedRowOfTheListAndNamesWhole) {
    ASSERT_TRUE(server_.ok());
    server_.Say("querysharemacro.php",
                "4||||username=bob;name=   ;text=blank first;uuid=U0||||"
                "username=ann;name=Good A;text=t&a;software=S&W;uuid=U1;time=2026-01-02||||"
                "name=;text=blank between;uuid=U2||||"
                "username=x&y;name=a%b+c&d;text=last;uuid=U3||||");
    auto made = make_share_page(&main_, nullptr);
    auto* page = dynamic_cast<CShareDlg*>(made.get());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return page->m_nShown == 4; }));
    const bool shown[SHARE_ROWS] = {false, true, false, true};
    for (int i = 0; i < SHARE_ROWS; ++i)
        EXPECT_EQ((GetWindowStyle(page->m_btnRow[i].m_hWnd) & WS_VISIBLE) != 0, shown[i]) << "row " << i;
    page->MoveWindow(0, 0, 1124, 650, FALSE);
    page->ShowWindow(SW_SHOW);
    const std::vector<std::string> texts = DrawnTexts(page);
    for (const char* want : {"Good A", "t&a", "S&W", "2026-01-02", "a%b+c&d", "x&y", "last"})
        EXPECT_TRUE(Has(texts, want)) << want;
    for (const char* not_drawn : {"blank first", "blank between", "a%b+cd", "S"}) EXPECT_FALSE(Has(texts, not_drawn));
}

// The account page's list draws a name, a device and a time as the server gave them.
TEST_F(LogOnDlgTest, TheAccountPageDrawsNamesWithAnAmpersandWhole) {
    auto made = make_home_page(&main_, nullptr);
    auto* page = dynamic_cast<CHomeDlg*>(made.get());
    ASSERT_NE(page, nullptr);
    ProfileRows rows{};
    Put(rows[0].name, "a%b+c&d");
    Put(rows[0].device, "R&D 104");
    Put(rows[0].time, "2026&03");
    page->ShowRows(rows);
    page->MoveWindow(0, 0, 1124, 650, FALSE);
    page->ShowWindow(SW_SHOW);
    const std::vector<std::string> texts = DrawnTexts(page);
    for (const char* want : {"a%b+c&d", "R&D 104", "2026&03"}) EXPECT_TRUE(Has(texts, want)) << want;
}

// A profile download the user asked for that fails says so: the server's refusal or a damaged
// record with its own box, a failed exchange with the box of no answer; nothing is asked after.
TEST_F(LogOnDlgTest, AFailedProfileDownloadShowsItsBox) {
    ASSERT_TRUE(server_.ok());
    std::strcpy(gRegister.szUser, "ann");
    gRegister.bLogon = 1;
    ST_DEV dev;
    dev.szName = "Alder 104";
    CSettingDlg setting;
    setting.m_pDev = &dev;
    CQuillDlg main;
    main.m_pSettingDlg = &setting;
    g_pMainDlg = &main;
    auto made = make_home_page(&main_, nullptr);
    auto* page = dynamic_cast<CHomeDlg*>(made.get());
    ASSERT_NE(page, nullptr);
    ProfileRows rows{};
    Put(rows[0].name, "Game");
    Put(rows[0].device, "Alder 104");
    Put(rows[0].md5, "00000000000000000000000000000000");
    page->ShowRows(rows);
    page->m_btnRow[0].SetCheck(1);
    const std::string refused = get_ui_text("tc_yun_download_err");
    ASSERT_FALSE(refused.empty());
    struct Case {
        const char* fault;
        std::string box;
    } cases[] = {{"say:error: no such profile", refused},
                 {"ok", refused},  // the fixture's record does not match the row's md5
                 {"404", get_ui_text("tc_yun28")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        server_.Fault("queryprofile.php", c.fault);
        std::vector<std::string> said;
        {
            WhenOpen<CMsgDlg> answer([&](CMsgDlg* box) {
                said.push_back(box->m_strText);
                box->EndDialog(IDOK);
            });
            page->OnCommand(0, (LPARAM)page->m_btnDownload.m_hWnd);
            PumpUntil([&] { return said.size() == 1; });
        }
        EXPECT_EQ(said, (std::vector<std::string>{c.box}));
    }
    made.reset();
    g_pMainDlg = nullptr;
}

}  // namespace
