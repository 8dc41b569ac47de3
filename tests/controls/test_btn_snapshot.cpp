// Buttons of the generated skin set on the page background, in their states: the states differ,
// a small button over a background takes the background's piece under its rounded corners, and a
// whole-window skin gives the cut button the window's own pixels. With QUILL_BTN_SNAPSHOT set to a
// file name the picture is written there as PNG, for looking at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "btn_test_util.h"
#include "controls/color_btn.h"
#include "controls/kit_font.h"
#include "controls/png_btn.h"
#include "controls/skin_list.h"
#include "controls/ui_helpers.h"

using namespace btntest;

namespace {

// A window painted with the top of the main window's skin.
class SkinWnd : public CWnd {
public:
    const ui::Bitmap* skin = nullptr;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_PAINT) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(m_hWnd, &ps);
            if (dc && skin) dc->DrawBitmap(*skin, 0, 0);
            EndPaint(m_hWnd, &ps);
            return 0;
        }
        return CWnd::WindowProc(msg, w, l);
    }
};

TEST(ButtonSnapshot, SkinnedButtonsInTheirStatesOnThePage) {
    setenv("FONTCONFIG_FILE", QUILL_UI_TEST_DIR "/fonts.conf", 1);
    const ST_GVAR saved = gVar;
    const std::string oldDir = szAppDir;
    szAppDir = std::string(QUILL_PROGRAM_FOLDER) + "/";
    gVar.clrBtnTxtNr = RGB(225, 227, 232);
    gVar.clrBtnTxtOv = RGB(255, 255, 255);
    gVar.clrBtnTxtDn = RGB(255, 255, 255);
    ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
    ui::Font font(16, 600, "MS Shell Dlg");
    HFONT shared = &font;
    gpKitFont2 = &shared;
    {
        const ui::Bitmap* nr = find_skin_image("main_nr.png", false);
        const ui::Bitmap* ov = find_skin_image("main_ov.png", false);
        const ui::Bitmap* dn = find_skin_image("main_dn.png", false);
        ASSERT_TRUE(nr && ov && dn);
        SkinWnd w;
        w.skin = nr;
        w.CreateEx(0, "snapshot", WS_POPUP | WS_VISIBLE, RECT{0, 0, 1190, 200}, nullptr, 0);

        // The user button, cut from the window's three skins, hovered.
        CPngBtn user;
        create_png_button(&user, &w, nr, ov, dn, FALSE, FALSE, "Sign in", RECT{1020, 44, 1140, 64});
        user.m_bOver = 1;
        // The window's own minimise and exit, small images used whole over the band.
        CPngBtn min, exit;
        ASSERT_EQ(NewSmallPngButton3(&min, &w, nr, "min_nr.png", "min_ov.png", "min_dn.png", FALSE, nullptr,
                                     RECT{1115, 15, 0, 0}),
                  1);
        ASSERT_EQ(NewSmallPngButton3(&exit, &w, nr, "exit_nr.png", "exit_ov.png", "exit_dn.png", FALSE, nullptr,
                                     RECT{1153, 15, 0, 0}),
                  1);
        exit.m_bOver = 1;
        // A row of page buttons: normal, over, pressed, checked, inactive, disabled.
        const char* names[] = {"Normal", "Over", "Pressed", "Checked", "Inactive", "Disabled"};
        CPngBtn row[6];
        for (int i = 0; i < 6; ++i)
            ASSERT_EQ(NewSmallPngButton3(&row[i], &w, nr, "button_nr.png", "button_ov.png", "button_dn.png", i == 3,
                                         names[i], RECT{90 + i * 135, 100, 0, 0}),
                      1);
        row[1].m_bOver = 1;
        row[2].SetState(TRUE);
        row[3].SetCheck(TRUE);
        row[4].m_bInactive = 1;
        row[5].EnableWindow(FALSE);
        // Check boxes with captions beside them, and a palette of swatches.
        CPngBtn checks[2];
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(NewSmallPngButton3(&checks[i], &w, nr, "Check_nr.png", "Check_nr.png", "Check_dn.png", TRUE,
                                         nullptr, RECT{90 + i * 135, 150, 0, 0}),
                      1);
            checks[i].SetCheck(i);
        }
        CColorBtnDlg swatch[5];
        const COLORREF colours[] = {RGB(255, 60, 60), RGB(60, 200, 90), RGB(35, 123, 255), RGB(250, 200, 40), 0};
        for (int i = 0; i < 5; ++i) {
            swatch[i].Create(w.m_hWnd, RECT{400 + i * 30, 146, 424 + i * 30, 170});
            swatch[i].m_clrColor = colours[i];
            swatch[i].m_bSelected = i == 2;
            swatch[i].m_bNone = i == 4;
        }
        Pump();
        const ui::Bitmap px = ui::ReadWindowPixels(w.m_hWnd);
        if (const char* out = std::getenv("QUILL_BTN_SNAPSHOT")) ui::SavePng(px, out);

        auto piece = [&](const RECT& r) { return px.Cut(r); };
        const ui::Bitmap normal = piece(RECT{90, 100, 210, 126}), over = piece(RECT{225, 100, 345, 126}),
                         pressed = piece(RECT{360, 100, 480, 126});
        EXPECT_FALSE(normal == over);
        EXPECT_FALSE(over == pressed);
        EXPECT_FALSE(normal == pressed);
        // Rounded corners show the page under them, not the memory bitmap's black.
        EXPECT_EQ(px.GetPixel(90, 100), nr->GetPixel(90, 100));
        // The cut button is the window's hovered skin at its place (away from the caption).
        EXPECT_EQ(px.GetPixel(1022, 45), ov->GetPixel(1022, 45));
    }
    gpKitFont2 = nullptr;
    ui::Shutdown();
    gSkinList.m_list.RemoveAll();
    szAppDir = oldDir;
    gVar = saved;
}

// Over the page colour, the way the button's memory bitmap composes its state image on m_clrBk.
ui::ARGB OnPage(ui::ARGB px, COLORREF page) {
    const int a = ui::ArgbA(px);
    auto mix = [a](int t, int u) { return (BYTE)((t * a + u * (255 - a) + 127) / 255); };
    return ui::MakeArgb(255, mix(ui::ArgbR(px), GetRValue(page)), mix(ui::ArgbG(px), GetGValue(page)),
                        mix(ui::ArgbB(px), GetBValue(page)));
}

int Distance(ui::ARGB a, ui::ARGB b) {
    return std::max({std::abs(ui::ArgbR(a) - ui::ArgbR(b)), std::abs(ui::ArgbG(a) - ui::ArgbG(b)),
                     std::abs(ui::ArgbB(a) - ui::ArgbB(b))});
}

// Each kind of small button of the generated set, disabled, shows the set's _ds image (no caption,
// so every pixel is the image's): a push button, the window's icon buttons, and a check box checked
// or not. The same button enabled shows its normal image, which differs.
TEST(ButtonSnapshot, ADisabledButtonOfEveryKindShowsItsSetsDisabledImage) {
    setenv("FONTCONFIG_FILE", QUILL_UI_TEST_DIR "/fonts.conf", 1);
    const std::string oldDir = szAppDir;
    szAppDir = std::string(QUILL_PROGRAM_FOLDER) + "/";
    ASSERT_TRUE(ui::Initialize(ui::PresenterKind::Headless));
    constexpr COLORREF kPage = RGB(35, 35, 37);
    struct Kind {
        const char *nr, *ov, *dn;
        bool check, checked;
    } kinds[] = {
        {"button_nr.png", "button_ov.png", "button_dn.png", false, false},
        {"min_nr.png", "min_ov.png", "min_dn.png", false, false},
        {"exit_nr.png", "exit_ov.png", "exit_dn.png", false, false},
        {"Check_nr.png", "Check_nr.png", "Check_dn.png", true, false},
        {"Check_nr.png", "Check_nr.png", "Check_dn.png", true, true},
    };
    {
        btntest::ParentWnd w;
        w.CreateEx(0, "disabled", WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 100}, nullptr, 0);
        for (const Kind& k : kinds) {
            SCOPED_TRACE(std::string(k.nr) + (k.checked ? ", checked" : ""));
            const ui::Bitmap* ds = find_skin_image(disabled_skin_name(k.nr), false);
            ASSERT_TRUE(ds);
            CPngBtn b;
            ASSERT_EQ(NewSmallPngButton3(&b, &w, nullptr, k.nr, k.ov, k.dn, k.check, nullptr, RECT{10, 10, 0, 0}), 1);
            b.m_clrBk = kPage;
            b.SetCheck(k.checked);
            Pump();
            const RECT rc{10, 10, 10 + ds->Width(), 10 + ds->Height()};
            const ui::Bitmap enabled = ui::ReadWindowPixels(w.m_hWnd).Cut(rc);
            b.EnableWindow(FALSE);
            Pump();
            const ui::Bitmap disabled = ui::ReadWindowPixels(w.m_hWnd).Cut(rc);
            int worst = 0;
            for (int y = 0; y < ds->Height(); ++y)
                for (int x = 0; x < ds->Width(); ++x)
                    worst = std::max(worst, Distance(disabled.GetPixel(x, y), OnPage(ds->GetPixel(x, y), kPage)));
            EXPECT_LE(worst, 1);
            EXPECT_FALSE(enabled == disabled);
        }
        w.DestroyWindow();
    }
    ui::Shutdown();
    gSkinList.m_list.RemoveAll();
    szAppDir = oldDir;
}

}  // namespace
