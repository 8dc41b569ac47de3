// The colour panel: picks from swatches and the wheel as drawn, its sliders and number fields, the
// key filter that lets slider notices through, the read-out and the compact form.
#include <gtest/gtest.h>

#include "btn_test_util.h"
#include "controls/color_panel.h"
#include "controls/kit_font.h"
#include "core/message_ids.h"
#include "platform/ui/input.h"

using namespace btntest;

namespace {

class ColorPanelTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        oldDir_ = szAppDir;
        szAppDir = std::string(QUILL_PROGRAM_FOLDER) + "/";
        parent.MoveWindow(100, 100, 480, 140, TRUE);
    }
    void TearDown() override {
        szAppDir = oldDir_;
        UiTest::TearDown();
    }
    void Make(bool full = true) {
        ASSERT_TRUE(panel.CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 470, 130}, parent.m_hWnd, 77));
        panel.m_bFull = full;
        panel.CreateControls();
        Pump();
    }
    std::vector<COLORREF> Colours() const {
        std::vector<COLORREF> v;
        for (const MSG& m : parent.notices)
            if (m.message == WM_COLORPANEL_COLOR) v.push_back((COLORREF)m.wParam);
        return v;
    }
    std::string Edit(int i) const {
        char buf[32] = {};
        SendMessage(panel.m_pEdit[i]->m_hWnd, WM_GETTEXT, sizeof buf, (LPARAM)buf);
        return buf;
    }
    void Click(POINT p) {
        Button(true, p.x, p.y);
        Button(false, p.x, p.y);
    }

    CColorPanel panel;
    std::string oldDir_;
};

TEST_F(ColorPanelTest, StartsOnItsColourAndPicksSwatchesAndTheWheelAsDrawn) {
    Make();
    ASSERT_TRUE(panel.m_pWheel && panel.m_pThumb);
    EXPECT_EQ(panel.m_slider[0].m_nThumbW, 14);
    EXPECT_EQ(panel.m_slider[0].CurValue(), 4);
    EXPECT_EQ(panel.m_slider[1].CurValue(), 199);
    EXPECT_EQ(panel.m_slider[2].CurValue(), 255);
    EXPECT_EQ(Edit(0) + Edit(1) + Edit(2), "4199255");
    EXPECT_TRUE(Colours().empty());  // the starting colour is not reported
    ui::Bitmap px = Pixels();
    const COLORREF swatches[8] = {0x0000FF, 0x0080FF, 0x00FFFF, 0x00FF00, 0xFF0000, 0xFFFF00, 0xFF00FF, 0xFFFFFF};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(panel.m_rcSwatch[i].left, 127 + 26 * i);
        EXPECT_EQ(px.GetPixel(panel.m_rcSwatch[i].left + 10, 103), Opaque(swatches[i]));
    }
    Click(POINT{127 + 26 * 1 + 5, 100});
    EXPECT_EQ(Colours(), (std::vector<COLORREF>{0x0080FF}));
    EXPECT_EQ(panel.m_slider[0].CurValue(), 255);
    EXPECT_EQ(panel.m_slider[1].CurValue(), 128);
    EXPECT_EQ(Edit(0) + "," + Edit(1) + "," + Edit(2), "255,128,0");
    // The wheel's rim blends into the background: the pick is the blended pixel, as shown.
    ASSERT_TRUE(panel.m_rgnWheel.has_value());
    const ui::Bitmap& wheel = *panel.m_pWheel;
    const int y = wheel.Height() / 2;
    int x = 0;
    while (x < wheel.Width() && (!panel.m_rgnWheel->Contains(x, y) || ui::ArgbA(wheel.GetPixel(x, y)) == 255)) ++x;
    ASSERT_LT(ui::ArgbA(wheel.GetPixel(x, y)), 255);
    ASSERT_GT(ui::ArgbA(wheel.GetPixel(x, y)), 0);
    parent.notices.clear();
    Click(POINT{x, y});
    px = Pixels();
    const ui::ARGB shown = px.GetPixel(x, y);
    ASSERT_EQ(Colours().size(), 1u);
    EXPECT_EQ(Colours()[0], RGB(ui::ArgbR(shown), ui::ArgbG(shown), ui::ArgbB(shown)));
    EXPECT_NE(Colours()[0] & 0xFFFFFF,
              RGB(ui::ArgbR(wheel.GetPixel(x, y)), ui::ArgbG(wheel.GetPixel(x, y)), ui::ArgbB(wheel.GetPixel(x, y))));
    // Outside the wheel's circle and the swatches nothing is picked.
    Click(POINT{1, 1});
    Click(POINT{127 + 26 * 8 + 2, 100});
    EXPECT_EQ(Colours().size(), 1u);
}

TEST_F(ColorPanelTest, SliderNoticesOfEveryValueReachThePanelButItsKeysDoNot) {
    Make();
    CMSliderBar& red = panel.m_slider[0];
    for (int v : {13, 27, 32, 112, 200}) {
        SCOPED_TRACE(v);
        parent.notices.clear();
        const int from = 142 + red.m_nThumbX, to = 142 + red.m_nStepPos[v];
        Button(true, from, 33);
        Move(to, 33);
        EXPECT_EQ(Edit(0), std::to_string(v));  // the live value in the field
        Button(false, to, 33);
        EXPECT_EQ(Colours(), (std::vector<COLORREF>{RGB(v, 199, 255)}));
    }
    for (BYTE vk : {VK_RETURN, VK_ESCAPE, VK_SPACE, VK_F1}) {
        MSG key{panel.m_pEdit[0]->m_hWnd, WM_KEYDOWN, vk, 0, 0, {}};
        EXPECT_TRUE(WalkPreTranslateTree(&key));
        MSG ch{panel.m_pEdit[0]->m_hWnd, WM_CHAR, vk, 0, 0, {}};
        EXPECT_TRUE(WalkPreTranslateTree(&ch));
    }
    MSG digit{panel.m_pEdit[0]->m_hWnd, WM_KEYDOWN, '5', 0, 0, {}};
    EXPECT_FALSE(WalkPreTranslateTree(&digit));
}

TEST_F(ColorPanelTest, NumberFieldsSetTheColourWhileTheyHaveTheFocus) {
    Make();
    CEdit& green = *panel.m_pEdit[1];
    ::SetFocus(green.m_hWnd);
    green.SetSel(0, -1);
    ui::InjectText("300");
    Pump();
    EXPECT_EQ(Edit(1), "255");
    EXPECT_EQ(green.CaretPos(), 3);
    ASSERT_FALSE(Colours().empty());
    EXPECT_EQ(Colours().back(), RGB(4, 255, 255));
    EXPECT_EQ(panel.m_slider[1].CurValue(), 255);
    // A cleared field counts as 0.
    parent.notices.clear();
    green.SetWindowText("");
    Pump();
    EXPECT_EQ(Colours(), (std::vector<COLORREF>{RGB(4, 0, 255)}));
    // A slider released while a field has the focus reports its colour once, whole.
    parent.notices.clear();
    const int x = 142 + panel.m_slider[2].m_nStepPos[10];
    Button(true, x, 73);
    Button(false, x, 73);
    EXPECT_EQ(Colours(), (std::vector<COLORREF>{RGB(4, 0, 10)}));
    EXPECT_EQ(Edit(2), "10");
}

// Enter pressed in a number field is told to the parent with the field's id (the typing there is
// done); the panel knows whether one of its fields has the focus.
TEST_F(ColorPanelTest, EnterInANumberFieldIsToldToTheParent) {
    Make();
    EXPECT_FALSE(panel.HasFieldFocus());
    auto enters = [&] {
        std::vector<WPARAM> ids;
        for (const MSG& m : parent.notices)
            if (m.message == WM_COLORPANEL_ENTER) ids.push_back(m.wParam);
        return ids;
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ::SetFocus(panel.m_pEdit[i]->m_hWnd);
        EXPECT_TRUE(panel.HasFieldFocus());
        parent.notices.clear();
        for (BYTE vk : {(BYTE)'5', (BYTE)VK_RETURN}) {
            ASSERT_TRUE(ui::InjectKeyVk(vk, true));
            ASSERT_TRUE(ui::InjectKeyVk(vk, false));
        }
        Pump();
        EXPECT_EQ(enters(), (std::vector<WPARAM>{(WPARAM)(COLOR_EDIT_ID + i)}));
    }
    ::SetFocus(parent.m_hWnd);
    EXPECT_FALSE(panel.HasFieldFocus());
    parent.notices.clear();
    ASSERT_TRUE(ui::InjectKeyVk(VK_RETURN, true));
    ASSERT_TRUE(ui::InjectKeyVk(VK_RETURN, false));
    Pump();
    EXPECT_TRUE(enters().empty());
}

// The read-out is red, green, blue, as any "#" colour reads.
TEST_F(ColorPanelTest, ReadOutShowsRedGreenBlue) {
    gVar.ShowColorHEX = 1;
    Make();
    const RECT r = panel.m_rcPreview;
    // Whether the read-out's pixels are those of the text drawn alone.
    auto drawn = [&](const ui::Bitmap& px, const std::string& text) {
        ui::MemCanvas c(RectWidth(r), RectHeight(r) + 20);
        c.FillSolidRect(RECT{0, 0, c.Width(), c.Height()}, panel.m_clrBk);
        c.SetBkMode(TRANSPARENT);
        c.SetTextColor(gVar.clrTxtColor);
        c.SelectFont(kit_font2());
        c.DrawText(text, RECT{0, 10 + r.top, RectWidth(r), 10 + r.bottom},
                   DT_END_ELLIPSIS | DT_NOCLIP | DT_SINGLELINE | DT_WORDBREAK | DT_VCENTER);
        ui::Bitmap b = c.ToBitmap();
        bool same = true;
        for (int y = 0; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) same = same && px.GetPixel(x, y) == b.GetPixel(x - r.left, y + 10);
        return same;
    };
    struct Case {
        COLORREF colour;
        const char* shown;
        const char* notShown;  // the number as stored, blue first
    } cases[] = {
        {RGB(255, 128, 0), "# FF8000", "# 0080FF"},
        {RGB(255, 0, 0), "# FF0000", "# 0000FF"},
        {RGB(0x12, 0x34, 0x56), "# 123456", "# 563412"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        panel.SetColor(c.colour, 0);
        const ui::Bitmap px = Pixels();
        EXPECT_TRUE(drawn(px, c.shown));
        EXPECT_FALSE(drawn(px, c.notShown));
    }
}

TEST_F(ColorPanelTest, CompactFormIsARowOfSevenSwatches) {
    Make(false);
    EXPECT_FALSE(IsWindowVisible(panel.m_slider[0].m_hWnd));
    EXPECT_FALSE(IsWindowVisible(panel.m_pEdit[2]->m_hWnd));
    ui::Bitmap px = Pixels();
    EXPECT_EQ(panel.m_rcSwatch[6].left, 73 + 6 * 33);
    EXPECT_EQ(px.GetPixel(73 + 6 * 33 + 12, 40), Opaque(0xFFFFFF));
    EXPECT_EQ(px.GetPixel(20, 20), Opaque(panel.m_clrBk));  // no wheel
    Click(POINT{73 + 2 * 33 + 12, 40});
    Click(POINT{10, 50});  // where the full form's wheel is
    EXPECT_EQ(Colours(), (std::vector<COLORREF>{0xFF0000}));
}

}  // namespace

namespace {

// Two panels draw one decoded wheel and thumb, and each panel's background is its part of the
// page's background, sharing the page's pixels and drawn as that part.
TEST_F(ColorPanelTest, PanelsShareTheirSkinsAndThePagesBackground) {
    ui::Bitmap page(600, 300, 0xFF203040);
    page.SetPixel(475, 135, 0xFF405060);
    panel.SetBkBitmap(&page, RECT{10, 10, 480, 140});
    Make();
    CColorPanel second;
    ASSERT_TRUE(second.CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 470, 130}, parent.m_hWnd, 78));
    second.SetBkBitmap(&page, RECT{100, 100, 570, 230});
    second.CreateControls();
    ASSERT_TRUE(panel.m_pWheel && panel.m_pThumb && second.m_pWheel);
    EXPECT_EQ(panel.m_pWheel, second.m_pWheel);
    EXPECT_EQ(panel.m_pThumb, second.m_pThumb);
    ASSERT_TRUE(panel.m_pBkImage && second.m_pBkImage);
    EXPECT_TRUE(panel.m_pBkImage->SharesPixelsWith(page));
    EXPECT_TRUE(second.m_pBkImage->SharesPixelsWith(page));
    EXPECT_EQ(panel.m_pBkImage->Width(), 470);
    EXPECT_EQ(panel.m_pBkImage->GetPixel(465, 125), 0xFF405060u);
    second.DestroyWindow();
    Pump();
    // The part as the panel paints it, where no control stands over it.
    EXPECT_EQ(Pixels().GetPixel(465, 125), 0xFF405060u);
}

}  // namespace
