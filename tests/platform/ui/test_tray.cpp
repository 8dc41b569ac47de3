// The recorded tray of the headless presenter: no icon without a host, and the user's picks,
// clicks and middle clicks reach the owner as the desktop's tray would deliver them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui/input.h"
#include "platform/ui/tray.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"

namespace {

// Plays the user's part on a recorded tray icon and checks what its owner window receives. Owner
// logs commands and the icon's callback message, Spec builds the icon's description, and Pump
// delivers what is queued before the log is read. A second test makes the host absent in two ways
// and expects the icon to be refused.
class Owner : public CWnd {
public:
    std::vector<MSG> log;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_COMMAND || msg == WM_USER + 108) log.push_back(MSG{m_hWnd, msg, w, l, 0, {}});
        return CWnd::WindowProc(msg, w, l);
    }
};

// Empties the queue and returns without waiting for more.
void Pump() {
    MSG m;
    while (PeekMessage(&m, PM_REMOVE)) DispatchMessage(&m);
}

ui::TrayIconSpec Spec(HWND owner) {
    ui::TrayIconSpec s;
    s.owner = owner;
    s.callbackMsg = WM_USER + 108;
    s.tip = "Quill";
    s.menu = {{0x6000, "Open settings"}, {0, ""}, {0x6001, "Exit"}};
    // Same id as the first menu entry, so a middle click arrives as that entry's command.
    s.secondaryId = 0x6000;
    return s;
}

TEST(RecordedTray, PicksClicksAndMiddleClicksReachTheOwner) {
    ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
    {
        // The block ends the lives of the tray and the owner before ui::Shutdown is called.
        Owner o;
        o.CreateEx(0, "o", WS_POPUP, RECT{0, 0, 10, 10}, nullptr, 0);
        auto tray = ui::CreateTray();
        ASSERT_EQ(ui::GetRecordedTray(), tray.get());
        EXPECT_EQ(tray->DetectHost(), ui::TrayHost::Recorded);
        ASSERT_TRUE(tray->Add(Spec(o.m_hWnd)));
        ui::RecordedTray* r = ui::GetRecordedTray();
        EXPECT_EQ(r->Icon().menu.size(), 3u);
        EXPECT_TRUE(r->PickItem(0x6001));
        EXPECT_FALSE(r->PickItem(0x1234));  // no such item
        EXPECT_TRUE(r->SecondaryActivate());
        EXPECT_TRUE(r->Click());
        Pump();
        // Three entries for four actions: the unknown id 0x1234 sends nothing. They arrive in the
        // order of the calls: pick, middle click, click.
        ASSERT_EQ(o.log.size(), 3u);
        EXPECT_EQ(o.log[0].message, (UINT)WM_COMMAND);
        EXPECT_EQ(o.log[0].wParam, 0x6001u);
        EXPECT_EQ(o.log[1].wParam, 0x6000u);
        EXPECT_EQ(o.log[2].message, WM_USER + 108);
        EXPECT_EQ(o.log[2].lParam, (LPARAM)WM_LBUTTONUP);
        tray->Remove();
        EXPECT_FALSE(r->Click());
        o.DestroyWindow();
    }
    ui::Shutdown();
}

TEST(RecordedTray, WithoutAHostNothingIsShown) {
    ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
    // The setter's round comes first and is reset at its end, so in the second round the
    // environment variable alone makes the host absent.
    for (bool byEnv : {false, true}) {
        if (byEnv)
            setenv("QUILL_TRAY_HOST", "none", 1);
        else
            ui::SetRecordedTrayHost(ui::TrayHost::Absent);
        auto tray = ui::CreateTray();
        EXPECT_EQ(tray->DetectHost(), ui::TrayHost::Absent) << byEnv;
        EXPECT_FALSE(tray->Add(Spec(nullptr)));
        EXPECT_FALSE(tray->IsShown());
        // Both settings outlive this tray, so each round puts both back for whatever runs next;
        // unsetting a variable that was not set does no harm.
        unsetenv("QUILL_TRAY_HOST");
        ui::SetRecordedTrayHost(ui::TrayHost::Recorded);
    }
    ui::Shutdown();
}

}  // namespace
