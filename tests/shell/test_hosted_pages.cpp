// The hosted pages as the shell makes them through the factories: a hidden child window of the
// host, none without a host, and the answers the host reads before a page has its content.
#include "online/account_pages.h"
#include "online/share_page.h"
#include "pages/keys/key_pages.h"
#include "pages/lighting/light_pages.h"
#include "pages/macros/macro_pages.h"
#include "pages/mouse/mouse_pages.h"
#include "pages/music/music_pages.h"
#include "screen/screen_dlg.h"
#include "tests/shell/shell_fixture.h"

namespace {

using HostedPages = ShellTest;

// One table runs the same checks on each factory, so a new kind of page needs only a row. The null
// host is tried before the real one.
TEST_F(HostedPages, EveryFactoryMakesAHiddenChildOfItsHostAndNothingWithoutOne) {
    CWnd host;
    ASSERT_TRUE(host.CreateEx(0, "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 300, 200}, nullptr, 0));
    ST_DEV record;
    struct Case {
        const char* name;
        // The common return type lets factories that return different page interfaces share the
        // table, since a unique_ptr to a derived interface converts to one of its base. The
        // lambdas hold record by reference, so it is declared before them.
        std::function<std::unique_ptr<IHostedPage>(CWnd*)> make;
    } cases[] = {
        {"key", [&](CWnd* h) { return make_key_page(h, &record); }},
        {"mouse", [&](CWnd* h) { return make_mouse_key_page(h, &record); }},
        {"macro", [&](CWnd* h) { return make_macro_page(h, nullptr); }},
        {"lighting", [&](CWnd* h) { return make_light_page(h, &record); }},
        {"side light", [&](CWnd* h) { return make_side_light_page(h, &record); }},
        {"music", [&](CWnd* h) { return make_music_page(h, &record); }},
        {"home", [&](CWnd* h) { return make_home_page(h, nullptr); }},
        {"share", [&](CWnd* h) { return make_share_page(h, nullptr); }},
        {"screen", [&](CWnd* h) { return make_screen_page(h, &record); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.make(nullptr), nullptr);
        std::unique_ptr<IHostedPage> page = c.make(&host);
        ASSERT_NE(page, nullptr);
        // The raw handle is kept because the page object is gone when the last check asks whether
        // its window still exists.
        HWND h = CWnd::GetSafeHwnd(page->Wnd());
        ASSERT_TRUE(IsWindow(h));
        EXPECT_EQ(GetParent(h), host.m_hWnd);
        EXPECT_TRUE(GetWindowStyle(h) & WS_CHILD);
        // IsWindowVisible also looks at the parents. The host is created visible, so a false here
        // comes from the page's own style.
        EXPECT_FALSE(IsWindowVisible(h));
        page.reset();  // deleting the page destroys its window
        EXPECT_FALSE(IsWindow(h));
    }
    // The key page shows no macro tab, and no account page claims a loaded list.
    EXPECT_NE(make_key_page(&host, &record)->SelectedTab(), 3);
    EXPECT_FALSE(make_home_page(&host, nullptr)->ProfilesLoaded());
    EXPECT_FALSE(make_share_page(&host, nullptr)->ProfilesLoaded());
}

TEST_F(HostedPages, APagePaintsTheBackgroundItIsGivenOrThePageColour) {
    CWnd host;
    ASSERT_TRUE(host.CreateEx(0, "", WS_POPUP | WS_VISIBLE, RECT{0, 0, 300, 200}, nullptr, 0));
    ST_DEV record;
    // A COLORREF keeps red in the low byte, a bitmap pixel keeps blue there: RGB(35, 35, 37) is
    // 0x252323 here and reads back as 0x232325.
    gVar.clrBkg = RGB(35, 35, 37);
    std::unique_ptr<IKeyPage> page = make_key_page(&host, &record);
    ASSERT_NE(page, nullptr);
    CWnd* w = page->Wnd();
    w->MoveWindow(10, 10, 100, 80);
    w->ShowWindow(SW_SHOW);
    UpdateWindow(w->m_hWnd);
    // The page covers x 10 to 110 and y 10 to 90 of the host, so (60, 50) is its centre. The mask
    // drops the alpha byte.
    EXPECT_EQ(ui::ReadWindowPixels(host.m_hWnd).GetPixel(60, 50) & 0xFFFFFF, 0x232325u) << "the page colour";
    ui::Bitmap bkg(100, 80, 0xFF102030);
    page->SetPageArea(RECT{10, 10, 110, 90}, &bkg);
    // UpdateWindow paints only when something is invalid, so without this the old colour could
    // remain.
    w->Invalidate();
    UpdateWindow(w->m_hWnd);
    EXPECT_EQ(ui::ReadWindowPixels(host.m_hWnd).GetPixel(60, 50) & 0xFFFFFF, 0x102030u) << "the host's background";
}

}  // namespace
