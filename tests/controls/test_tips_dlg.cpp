// The tips window on the headless presenter: created hidden, shown at a rectangle with the two
// lines of a key, the key-off text, the layout's key name, the cut line, hidden by the mouse.
#include <string>

#include "controls/tips_dlg.h"
#include "core/keytable.h"
#include "core/ui_text.h"
#include "kit_test_util.h"
#include "platform/base/text.h"
#include "platform/sys/keyboard_layout.h"

using namespace kittest;

namespace {

ST_KEYINFO KbKey(BYTE mod, BYTE vk) {
    ST_KEYINFO k{};
    k.dwFunID = 2u << 24;
    k.dwMacroID = (DWORD)mod | (DWORD)vk << 8;
    return k;
}

class TipsTest : public HeadlessKitTest {
protected:
    void SetUp() override {
        HeadlessKitTest::SetUp();
        Texts("Tap", "Hold");
    }
    void TearDown() override {
        destroy_tips_dlg();
        ui_text_document().SetDoc("<root><config/></root>");
        load_ui_texts();
        HeadlessKitTest::TearDown();
    }
    static void Texts(const std::string& kb9, const std::string& kb10) {
        ASSERT_TRUE(ui_text_document().SetDoc("<root><config><tc_kb9>" + kb9 + "</tc_kb9><tc_kb10>" + kb10 +
                                              "</tc_kb10><tc_key_off>Disabled</tc_key_off></config></root>"));
        load_ui_texts();
    }
    // Light (text) pixels in the rows y0..y1 of the window.
    static int LightPixels(HWND w, int y0, int y1) {
        UpdateWindow(w);
        ui::Bitmap px = ui::ReadWindowPixels(w);
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 1; x < px.Width() - 1; ++x) n += ui::ArgbR(px.GetPixel(x, y)) > 0x80;
        return n;
    }
    sys::ScopedKeyboardLayout us_{std::make_shared<sys::FixedKeyboardLayout>(0x0409, std::map<uint8_t, std::string>{})};
};

TEST_F(TipsTest, CreatedHiddenShownAtTheRectangleHiddenByTheMouse) {
    const ST_KEYINFO a = KbKey(0, 'A');
    show_tips_dlg(&a, nullptr, 10, 10, 200, 80);  // before create_tips_dlg: nothing
    EXPECT_EQ(g_pTipsDlg, nullptr);

    create_tips_dlg();
    ASSERT_NE(g_pTipsDlg, nullptr);
    HWND first = g_pTipsDlg->m_hWnd;
    RECT r;
    GetWindowRect(first, &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(RectWidth(r), 100);
    EXPECT_EQ(RectHeight(r), 150);
    EXPECT_FALSE(IsWindowVisible(first));
    create_tips_dlg();  // a second one replaces the first
    EXPECT_FALSE(IsWindow(first));
    HWND w = g_pTipsDlg->m_hWnd;

    HWND focus = GetFocus();
    show_tips_dlg(&a, nullptr, 300, 200, 520, 270);
    Pump();
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 200);
    EXPECT_EQ(r.right, 520);
    EXPECT_EQ(r.bottom, 270);
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_EQ(GetFocus(), focus);  // never takes the focus
    EXPECT_NE(GetActiveWindow(), w);
    // Keys that reach it are swallowed.
    MSG k{w, WM_KEYDOWN, VK_RETURN, 0, 0, {}};
    EXPECT_TRUE(WalkPreTranslateTree(&k));
    Pump();
    EXPECT_TRUE(IsWindowVisible(w));

    ui::InjectMouseMove(w, POINT{50, 30});
    Pump();
    EXPECT_FALSE(IsWindowVisible(w));
    destroy_tips_dlg();
    EXPECT_EQ(g_pTipsDlg, nullptr);
    EXPECT_FALSE(IsWindow(w));
}

TEST_F(TipsTest, LinesNameBothRecordsTheKeyOffTextAndAreCut) {
    create_tips_dlg();
    const ST_KEYINFO a = KbKey(0, 'A'), b = KbKey(0, 'B');
    show_tips_dlg(&a, &b, 0, 0, 220, 70);
    EXPECT_EQ(g_pTipsDlg->LineText(1), "Tap:  " + fun_to_text(b));
    EXPECT_EQ(g_pTipsDlg->LineText(2), "Hold:  " + fun_to_text(a));
    EXPECT_NE(fun_to_text(a), fun_to_text(b));
    show_tips_dlg(&a, nullptr, 0, 0, 220, 70);
    EXPECT_EQ(g_pTipsDlg->LineText(1), "Tap:  Disabled");

    // A label that is a format is only text; a line of more than 49 characters is cut to 49.
    Texts("%s%n%d", std::string(60, 'x'));
    EXPECT_EQ(g_pTipsDlg->LineText(1), "%s%n%d:  Disabled");
    EXPECT_EQ(g_pTipsDlg->LineText(2), std::string(49, 'x'));
    Texts("T\xc3\xa4p", std::string(47, 'y') + "\xc3\xa4\xc3\xa4\xc3\xa4");  // counted in characters
    EXPECT_EQ(base::Utf16Length(g_pTipsDlg->LineText(2)), 49u);

    // Without a first record: an empty framed box.
    show_tips_dlg(nullptr, &b, 0, 0, 220, 70);
    EXPECT_EQ(g_pTipsDlg->LineText(1), "");
    EXPECT_EQ(LightPixels(g_pTipsDlg->m_hWnd, 2, 68), 0);
}

TEST_F(TipsTest, KeyCombinationNamesTheKeyOfTheCurrentLayout) {
    // US ';' (VK_OEM_1) lies where a German layout has its VK_OEM_3 key.
    const ST_KEYINFO semi = KbKey(0, 0xBA);
    create_tips_dlg();
    show_tips_dlg(&semi, nullptr, 0, 0, 220, 70);
    const std::string us = g_pTipsDlg->LineText(2);
    sys::ScopedKeyboardLayout de(std::make_shared<sys::FixedKeyboardLayout>(
        0x0407, std::map<uint8_t, std::string>{{0xBA, "\xc3\xbc"}, {0xC0, "\xc3\xb6"}, {0xDB, "\xc3\x9f"}}));
    EXPECT_EQ(vk_us_to_layout(0xBA), 0xC0);
    const std::string de_line = g_pTipsDlg->LineText(2);
    EXPECT_EQ(de_line, "Hold:  " + fun_to_text(KbKey(0, 0xC0)));
    EXPECT_NE(de_line, us);
    EXPECT_NE(de_line, "Hold:  " + fun_to_text(semi));
}

TEST_F(TipsTest, PaintsTheBoxAndItsTwoLines) {
    create_tips_dlg();
    const ST_KEYINFO a = KbKey(0, 'A');
    show_tips_dlg(&a, nullptr, 400, 300, 620, 370);
    HWND w = g_pTipsDlg->m_hWnd;
    UpdateWindow(w);
    ui::Bitmap px = ui::ReadWindowPixels(w);
    EXPECT_EQ(px.GetPixel(0, 0) & 0xFFFFFF, 0x575757u);
    EXPECT_EQ(px.GetPixel(219, 69) & 0xFFFFFF, 0x575757u);
    EXPECT_EQ(px.GetPixel(3, 35) & 0xFFFFFF, 0x1B1B25u);  // clrMenuNr between the lines
    EXPECT_GT(LightPixels(w, 10, 30), 20);
    EXPECT_GT(LightPixels(w, 40, 60), 20);
    EXPECT_EQ(LightPixels(w, 31, 39), 0);
    Screen(RECT{380, 280, 640, 390}, RGB(35, 35, 37), "tips");
}

}  // namespace
