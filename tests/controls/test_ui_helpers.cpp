// The UI helpers: the region cut out of a picture by its key colour against a per-pixel mask, the
// two button factories and the pieces they cut, the bitmap operations, the scaling, and the box a
// missing small-button image shows (its name is text, never a format).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "btn_test_util.h"
#include "controls/kit_font.h"
#include "controls/png_btn.h"
#include "controls/skin_list.h"
#include "controls/ui_helpers.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/ui/canvas.h"
#include "platform/ui/edit.h"
#include "tests/support/test_support.h"

using namespace btntest;

namespace {

// The key colour and tolerance as 0x00RRGGBB; the mask the region must equal.
bool KeyPixel(ui::ARGB p, DWORD key, DWORD tol) {
    for (int shift : {16, 8, 0}) {
        int c = (int)((p >> shift) & 0xFF), k = (int)((key >> shift) & 0xFF), t = (int)((tol >> shift) & 0xFF);
        if (c < k - t || c > std::min(255, k + t)) return false;
    }
    return true;
}

void ExpectRegionIsMask(const ui::Bitmap& b, DWORD key, DWORD tol) {
    auto rgn = make_region_from_bitmap(&b, key, tol);
    ASSERT_TRUE(rgn.has_value());
    int wrong = 0;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (rgn->Contains(x, y) == KeyPixel(b.GetPixel(x, y), key, tol)) ++wrong;
    EXPECT_EQ(wrong, 0);
    EXPECT_FALSE(rgn->Contains(b.Width(), 0));
}

TEST(RegionFromBitmap, EqualsThePerPixelMaskOfTheKeyColourWithinTheTolerance) {
    std::mt19937 rng(7);
    struct {
        DWORD key, tol;
    } cases[] = {
        {0x222020, 0},         // the notice window's key
        {0x0A0B0C, 0x0A0A0A},  // the lower end below 0
        {0xF8F0FA, 0x0A0A0A},  // the upper end capped at 255
        {0x102030, 0x030201},  // channels differ: red, green and blue are not interchangeable
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ui::Bitmap b(97, 61);
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) {
                // Mostly near the key (inside or just outside the range), some anything, alpha random.
                ui::ARGB p = rng() & 0xFFFFFFFF;
                if (rng() % 4) {
                    p &= 0xFF000000;
                    for (int shift : {16, 8, 0}) {
                        int k = (int)((c.key >> shift) & 0xFF), t = (int)((c.tol >> shift) & 0xFF);
                        int v = std::clamp(k + (int)(rng() % (2 * t + 5)) - t - 2, 0, 255);
                        p |= (ui::ARGB)v << shift;
                    }
                }
                b.SetPixel(x, y, p);
            }
        ExpectRegionIsMask(b, c.key, c.tol);
    }
    // The swapped channels of the last key are not transparent.
    ui::Bitmap swapped(2, 1, ui::MakeArgb(255, 0x10, 0x20, 0x30));
    swapped.SetPixel(1, 0, ui::MakeArgb(255, 0x30, 0x20, 0x10));
    auto rgn = make_region_from_bitmap(&swapped, 0x102030, 0);
    EXPECT_FALSE(rgn->Contains(0, 0));
    EXPECT_TRUE(rgn->Contains(1, 0));
}

TEST(RegionFromBitmap, AllKeyIsEmptyAndManyRunsGiveTheRegionOfOnePiece) {
    ui::Bitmap key(40, 30, ui::MakeArgb(255, 0x22, 0x20, 0x20));
    auto empty = make_region_from_bitmap(&key, 0x222020, 0);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->IsEmpty());
    EXPECT_FALSE(make_region_from_bitmap(nullptr, 0, 0).has_value());
    // Every other pixel opaque: 150 runs a row, 30000 in all (15 batches of 2000).
    ui::Bitmap comb(300, 200, 0xFF000000);
    std::vector<RECT> runs;
    for (int y = 0; y < comb.Height(); ++y)
        for (int x = y % 2; x < comb.Width(); x += 2) {
            comb.SetPixel(x, y, 0xFFFFFFFF);
            runs.push_back(RECT{x, y, x + 1, y + 1});
        }
    auto rgn = make_region_from_bitmap(&comb, 0x000000, 0);
    ASSERT_TRUE(rgn.has_value());
    EXPECT_TRUE(*rgn == ui::Region::FromRects(runs));
    ExpectRegionIsMask(comb, 0x000000, 0);
}

TEST(BitmapHelpers, CopyRegionWithAndWithoutBackground) {
    ui::Bitmap img(10, 10, 0x80FF0000);  // half-transparent red
    img.SetPixel(2, 3, 0xFF00FF00);
    // No background: the image's rectangle on a transparent bitmap of its own size (the part
    // outside the image stays transparent).
    auto a = copy_bitmap_region(nullptr, &img, 2, 3, 4, 9, 0, 0, 0, 0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Width(), 4);
    EXPECT_EQ(a->Height(), 9);
    EXPECT_EQ(a->GetPixel(0, 0), 0xFF00FF00u);
    EXPECT_EQ(a->GetPixel(1, 0), 0x80FF0000u);
    EXPECT_EQ(a->GetPixel(0, 7), 0u);
    EXPECT_FALSE(copy_bitmap_region(nullptr, nullptr, 0, 0, 4, 4, 0, 0, 4, 4));
    // With a background: its size, the background's rectangle under the image.
    ui::Bitmap bk(20, 20, 0xFF0000FF);
    bk.SetPixel(5, 5, 0xFFFFFFFF);
    EXPECT_FALSE(copy_bitmap_region(&bk, &img, 0, 0, 4, 4, 0, 0, 3, 8));  // narrower
    EXPECT_FALSE(copy_bitmap_region(&bk, &img, 0, 0, 4, 4, 0, 0, 8, 3));  // lower
    auto b = copy_bitmap_region(&bk, &img, 2, 3, 2, 2, 4, 4, 6, 6);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Width(), 6);
    EXPECT_EQ(b->GetPixel(0, 0), 0xFF00FF00u);
    EXPECT_EQ(b->GetPixel(1, 0), ui::MakeArgb(255, 128, 0, 127));    // red half over blue
    EXPECT_EQ(b->GetPixel(1, 1), ui::MakeArgb(255, 255, 127, 127));  // and over white
    EXPECT_EQ(b->GetPixel(2, 2), 0xFF0000FFu);
    EXPECT_EQ(b->GetPixel(1, 2), 0xFF0000FFu);
    EXPECT_EQ(b->GetPixel(3, 3), 0xFF0000FFu);
    auto c = copy_bitmap_region(&bk, &img, 9, 9, 1, 1, 4, 4, 2, 2);
    EXPECT_EQ(c->GetPixel(1, 1), 0xFFFFFFFFu);
}

TEST(BitmapHelpers, CropAlphaFillAndScale) {
    ui::Bitmap src(4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) src.SetPixel(x, y, ui::MakeArgb(255, (BYTE)x, (BYTE)y, 0));
    auto c = crop_bitmap(&src, 1, 0, 3, 2);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Width(), 2);
    EXPECT_EQ(c->GetPixel(0, 1), src.GetPixel(1, 1));
    EXPECT_FALSE(crop_bitmap(&src, 2, 0, 5, 2));  // beyond the bitmap
    EXPECT_FALSE(crop_bitmap(nullptr, 0, 0, 1, 1));
    auto f = make_alpha_fill_bitmap(&src, 7, 3, 1, 6, 2);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Width(), 3);
    EXPECT_EQ(f->GetPixel(0, 0), src.GetPixel(3, 1));
    EXPECT_EQ(f->GetPixel(1, 0), 0u);
    EXPECT_EQ(*make_alpha_fill_bitmap(&src, 200, 3, 1, 6, 2), *f);
    // Nearest neighbour at pixel centres: doubling repeats each pixel; 1.5 truncates the size.
    auto d = scale_bitmap(&src, 2.0f);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Width(), 8);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(d->GetPixel(x, 3), src.GetPixel(x / 2, 1)) << x;
    auto e = scale_bitmap(&src, 1.5f);
    EXPECT_EQ(e->Width(), 6);
    EXPECT_EQ(e->Height(), 3);
    EXPECT_EQ(e->GetPixel(5, 2), src.GetPixel(3, 1));
    EXPECT_FALSE(scale_bitmap(nullptr, 2.0f));
}

class HelpersUiTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        oldAppDir_ = szAppDir;
        szAppDir = dir_.path() + "/";
        gSkinList.m_list.RemoveAll();
    }
    void TearDown() override {
        gSkinList.m_list.RemoveAll();
        szAppDir = oldAppDir_;
        UiTest::TearDown();
    }
    void Png(const std::string& name, const ui::Bitmap& b) {
        const std::string path = dir_.File("skins/other/" + name);
        ASSERT_TRUE(base::MakeDirs(base::DirName(path)));
        ASSERT_TRUE(ui::SavePng(b, path));
    }
    testing_support::TempDir dir_;
    std::string oldAppDir_;
};

// A whole-window image whose every pixel tells its place and the state.
ui::Bitmap Coded(int state) {
    ui::Bitmap b(300, 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) b.SetPixel(x, y, ui::MakeArgb(255, (BYTE)x, (BYTE)y, (BYTE)state));
    return b;
}

TEST_F(HelpersUiTest, CreatePngButtonCutsEachStateAtItsRectangleAndTakesTheSettings) {
    gVar.clrBtnTxtNr = 0x010101;
    gVar.clrBtnTxtOv = 0x020202;
    gVar.clrBtnTxtDn = 0x030303;
    gVar.UIDebug = 1;
    ui::Font shared(16, 600, "MS Shell Dlg");
    HFONT sharedFont = &shared;
    gpKitFont2 = &sharedFont;
    const ui::Bitmap nr = Coded(1), ov = Coded(2), dn = Coded(3);
    CPngBtn b;
    create_png_button(&b, &parent, &nr, &ov, &dn, TRUE, TRUE, "Apply", RECT{20, 30, 120, 56});
    gpKitFont2 = nullptr;
    ASSERT_TRUE(IsWindow(b.m_hWnd));
    EXPECT_EQ(get_rect_in_parent(b.m_hWnd, nullptr, parent.m_hWnd), (RECT{20, 30, 120, 56}));
    EXPECT_EQ(GetDlgCtrlID(b.m_hWnd), 0);
    EXPECT_EQ(GetWindowStyle(b.m_hWnd) & (WS_TABSTOP | WS_BORDER), 0u);
    EXPECT_TRUE(IsWindowVisible(b.m_hWnd));
    int state = 1;
    for (const auto* img : {b.m_pImgNormal.get(), b.m_pImgOver.get(), b.m_pImgDown.get()}) {
        ASSERT_TRUE(img);
        EXPECT_EQ(img->Width(), 100);
        EXPECT_EQ(img->Height(), 26);
        EXPECT_EQ(img->GetPixel(0, 0), ui::MakeArgb(255, 20, 30, (BYTE)state));
        EXPECT_EQ(img->GetPixel(99, 25), ui::MakeArgb(255, 119, 55, (BYTE)state));
        ++state;
    }
    EXPECT_FALSE(b.m_pImgDisabled);
    EXPECT_EQ(b.m_clrTextNormal, 0x010101u);
    EXPECT_EQ(b.m_clrTextOver, 0x020202u);
    EXPECT_EQ(b.m_clrTextDown, 0x030303u);
    EXPECT_EQ(b.m_bCheckMode, 1);
    EXPECT_EQ(b.m_strText, "Apply");
    EXPECT_TRUE(b.m_tooltip);
    EXPECT_EQ(b.m_pFont, &shared);
    EXPECT_EQ(b.m_bDebugFrame, 1);
    // A piece that does not lie inside its image is absent.
    CPngBtn edge;
    create_png_button(&edge, &parent, &nr, nullptr, &dn, FALSE, FALSE, nullptr, RECT{250, 150, 310, 180});
    EXPECT_FALSE(edge.m_pImgNormal);
    EXPECT_FALSE(edge.m_pImgOver);
    EXPECT_EQ(edge.m_bCheckMode, 0);
}

TEST_F(HelpersUiTest, NewSmallPngButton3UsesTheThreeImagesWholeWithThePieceOfTheBackground) {
    Png("s_nr.png", ui::Bitmap(24, 16, 0xFF101010));
    Png("s_ov.png", ui::Bitmap(24, 16, 0xFF202020));
    Png("s_dn.png", ui::Bitmap(24, 16, 0xFF303030));
    Png("s_ds.png", ui::Bitmap(24, 16, 0xFF404040));
    gVar.BtnTips = 1;
    const ui::Bitmap bk = Coded(9);
    CPngBtn b;
    ASSERT_EQ(
        NewSmallPngButton3(&b, &parent, &bk, "s_nr.png", "S_OV.png", "s_dn.png", FALSE, "Min", RECT{40, 50, 0, 0}), 1);
    EXPECT_EQ(get_rect_in_parent(b.m_hWnd, nullptr, parent.m_hWnd), (RECT{40, 50, 64, 66}));
    ASSERT_TRUE(b.m_pImgOver);
    EXPECT_EQ(*b.m_pImgOver, ui::Bitmap(24, 16, 0xFF202020));
    ASSERT_TRUE(b.m_pImgDisabled);  // the "_ds" image beside the normal one
    EXPECT_EQ(*b.m_pImgDisabled, ui::Bitmap(24, 16, 0xFF404040));
    ASSERT_TRUE(b.m_pBkImage);
    EXPECT_EQ(b.m_pBkImage->Width(), 24);
    EXPECT_EQ(b.m_pBkImage->GetPixel(0, 0), ui::MakeArgb(255, 40, 50, 9));
    EXPECT_TRUE(b.m_tooltip);
    EXPECT_EQ(Pixels().GetPixel(40, 50), 0xFF101010u);  // a corner, clear of the caption
    // With a scale level the cache keeps private copies one pixel larger: so is the button.
    gSkinList.m_list.RemoveAll();
    gVar.nScaleLevel = 1;
    CPngBtn big;
    ASSERT_EQ(
        NewSmallPngButton3(&big, &parent, nullptr, "s_nr.png", "s_ov.png", "s_dn.png", TRUE, nullptr, RECT{0, 0, 0, 0}),
        1);
    EXPECT_EQ(get_rect_in_parent(big.m_hWnd, nullptr, parent.m_hWnd), (RECT{0, 0, 25, 17}));
    EXPECT_FALSE(big.m_pBkImage);
    EXPECT_EQ(big.m_bCheckMode, 1);
    ASSERT_TRUE(big.m_pImgDisabled);  // looked up as a private copy too
    EXPECT_EQ(big.m_pImgDisabled->Width(), 25);
    // A set whose normal image is no "_nr" image has no disabled image, and nothing is shown.
    base::RecordingMessageSink box;
    CPngBtn plain;
    ASSERT_EQ(NewSmallPngButton3(&plain, &parent, nullptr, "s_ov.png", "s_ov.png", "s_dn.png", FALSE, nullptr,
                                 RECT{0, 30, 0, 0}),
              1);
    EXPECT_FALSE(plain.m_pImgDisabled);
    EXPECT_TRUE(box.Messages().empty());
}

TEST(DisabledSkinName, TheDsImageBesideANrImage) {
    const std::pair<const char*, const char*> cases[] = {
        {"button_nr.png", "button_ds.png"},
        {"Check_NR.PNG", "Check_ds.png"},
        {"_nr.png", ""},
        {"button_ov.png", ""},
        {"nr.png", ""},
        {"", ""},
        {"button_nr.png.bak", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(disabled_skin_name(in), want) << in;
}

TEST_F(HelpersUiTest, AMissingImageNamesTheLastMissingOneAsTextAndCreatesNothing) {
    Png("s_ov.png", ui::Bitmap(4, 4, 0xFF202020));
    base::RecordingMessageSink box;
    CPngBtn b;
    // Names with '%' are file names, shown as they are (as a format they would read arguments).
    EXPECT_EQ(
        NewSmallPngButton3(&b, &parent, nullptr, "100%_nr.png", "s_ov.png", "50%s%n_dn.png", FALSE, nullptr, RECT{}),
        0);
    EXPECT_EQ(b.m_hWnd, nullptr);
    auto shown = box.Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "NewSmallPngButton3. file 50%s%n_dn.png not exist");
    EXPECT_EQ(shown[0].title, "Warrning");
}

TEST_F(HelpersUiTest, ScalingAndTheEditNumber) {
    gScaleFactor = 1.4f;
    RECT r{10, 20, 101, 3};
    scale_rect(r);
    EXPECT_EQ(r, (RECT{14, 28, 141, 4}));
    float x = 1, y = 2, w = 10, h = 0.5f;
    scale_rectf(x, y, w, h);
    EXPECT_FLOAT_EQ(w, 14.0f);
    EXPECT_FLOAT_EQ(h, 0.7f);
    CPngBtn child;
    create_png_button(&child, &parent, nullptr, nullptr, nullptr, FALSE, FALSE, nullptr, RECT{10, 10, 55, 30});
    scale_child_rect(child.m_hWnd, parent.m_hWnd);
    EXPECT_EQ(get_rect_in_parent(child.m_hWnd, nullptr, parent.m_hWnd), (RECT{14, 14, 77, 42}));
    scale_child_rect(nullptr, parent.m_hWnd);
    CEdit edit;
    ASSERT_TRUE(edit.Create(WS_CHILD | WS_VISIBLE, RECT{0, 100, 80, 120}, parent.m_hWnd, 5));
    parent.notices.clear();
    EXPECT_EQ(set_edit_number(edit.m_hWnd, -125), -125);
    EXPECT_EQ(GetWindowText(edit.m_hWnd), "-125");
    EXPECT_EQ(edit.CaretPos(), 4);
    int s = 0, e = 0;
    edit.GetSel(s, e);
    EXPECT_EQ(s, 4);
    ASSERT_FALSE(parent.notices.empty());
    EXPECT_EQ(HIWORD(parent.notices.back().wParam), EN_CHANGE);
}

// At a scale level a skinned button's icon and its place grow with the button (a place at the
// button's edge stays there); at level 0 nothing changes.
TEST_F(HelpersUiTest, AButtonsIconGrowsWithItsButtonAtAScaleLevel) {
    gScaleFactor = 1.5f;
    const ui::Bitmap icon(10, 6, ui::MakeArgb(255, 200, 10, 10));
    CPngBtn btn;
    create_png_button(&btn, &parent, nullptr, nullptr, nullptr, FALSE, FALSE, nullptr, RECT{10, 10, 50, 30});
    struct Case {
        int level, x, y;
        int wantW, wantH, wantX, wantY;
    } cases[] = {
        {0, 4, 2, 10, 6, 4, 2},
        {1, 4, 2, 15, 9, 6, 3},
        {2, 0, 0, 15, 9, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        gVar.nScaleLevel = c.level;
        ASSERT_TRUE(btn.SetIcon(&icon, c.x, c.y));
        MoveWindow(btn.m_hWnd, 10, 10, 40, 20, FALSE);
        scale_child_rect(btn.m_hWnd, parent.m_hWnd);
        ASSERT_TRUE(btn.m_pIcon);
        EXPECT_EQ(btn.m_pIcon->Width(), c.wantW);
        EXPECT_EQ(btn.m_pIcon->Height(), c.wantH);
        EXPECT_EQ(btn.m_nIconX, c.wantX);
        EXPECT_EQ(btn.m_nIconY, c.wantY);
        EXPECT_EQ(btn.m_pIcon->GetPixel(c.wantW / 2, c.wantH / 2), icon.GetPixel(5, 3));
    }
    gVar.nScaleLevel = 0;
}

// At a scale level a check box without a caption whose picture is square stays square (its side
// its width times the factor, where scaling each edge would make it a pixel wider than high); one
// whose picture is not square, and one with a caption, keep each edge times the factor.
TEST_F(HelpersUiTest, OnlyASquareCheckBoxWithoutACaptionIsMadeSquare) {
    gScaleFactor = 1.6f;
    gVar.nScaleLevel = 2;
    const ui::Bitmap skin(200, 100, ui::MakeArgb(255, 90, 90, 90));
    struct Case {
        const char* what;
        RECT rc;
        const char* caption;
        RECT want;
    } cases[] = {
        // 16 x 16 at 11,10: each edge scaled gives 26 x 25; the square's side is 16 x 1.6.
        {"square, no caption", RECT{11, 10, 27, 26}, nullptr, RECT{17, 16, 42, 41}},
        {"not square, no caption", RECT{11, 10, 41, 26}, nullptr, RECT{17, 16, 65, 41}},
        {"square, with a caption", RECT{11, 10, 27, 26}, "Remember", RECT{17, 16, 43, 41}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPngBtn box;
        create_png_button(&box, &parent, &skin, &skin, &skin, TRUE, FALSE, c.caption, c.rc);
        ASSERT_TRUE(box.m_hWnd && box.m_bCheckMode && box.m_pImgNormal);
        scale_child_rect(box.m_hWnd, parent.m_hWnd);
        EXPECT_EQ(get_rect_in_parent(box.m_hWnd, nullptr, parent.m_hWnd), c.want);
        box.DestroyWindow();
    }
    gVar.nScaleLevel = 0;
}

// A time column is wide enough for a date and time with the widest digit in every place and for
// its caption, in the kit's font, from where its text starts; a wider column stays as it is.
TEST_F(HelpersUiTest, ATimeColumnHoldsADateAndTimeAndItsCaption) {
    gVar.nScaleLevel = 0;
    ui::MemCanvas c(1, 1);
    c.SelectFont(kit_font2());
    int widest = 0;
    for (char d = '0'; d <= '9'; ++d) widest = std::max(widest, (int)c.GetTextExtent(std::string(1, d)).cx);
    const int dateTime = (int)c.GetTextExtent("0000-00-00 00:00").cx - 12 * (int)c.GetTextExtent("0").cx + 12 * widest;
    const int w = time_column_width(10, 8, "");
    EXPECT_GE(w, 8 + dateTime + 2);
    EXPECT_LE(w, 8 + dateTime + 4);
    EXPECT_EQ(time_column_width(w + 40, 8, ""), w + 40);
    EXPECT_EQ(time_column_width(10, 20, ""), w + 12);
    const std::string caption(40, 'W');
    EXPECT_GE(time_column_width(10, 8, caption), 8 + (int)c.GetTextExtent(caption).cx + 2);
    EXPECT_EQ(time_column_width(10, 8, ""), w);
}

TEST_F(HelpersUiTest, APageScalesItsCornerAndReachesTheClientsEndsAndTheDrawFactorFollowsTheLevel) {
    gScaleFactor = 1.4f;
    CWnd page;
    ASSERT_TRUE(page.CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{15, 25, 60, 70}, parent.m_hWnd, 7));
    scale_page_rect(page.m_hWnd, parent.m_hWnd);
    // The parent's client area is 300 by 200.
    EXPECT_EQ(get_rect_in_parent(page.m_hWnd, nullptr, parent.m_hWnd), (RECT{21, 35, 300, 200}));
    scale_page_rect(page.m_hWnd, parent.m_hWnd);
    EXPECT_EQ(get_rect_in_parent(page.m_hWnd, nullptr, parent.m_hWnd), (RECT{29, 49, 300, 200}));
    scale_page_rect(nullptr, parent.m_hWnd);
    gVar.nScaleLevel = 0;
    EXPECT_FLOAT_EQ(draw_factor(), 1.0f);
    gVar.nScaleLevel = 2;
    EXPECT_FLOAT_EQ(draw_factor(), 1.4f);
    EXPECT_EQ(scaled_by(15, 1.4f), 21);
    EXPECT_EQ(scaled_by(5, 1.5f), 7);
    EXPECT_EQ(scaled_by(-5, 1.5f), -7);
    page.DestroyWindow();
}

TEST(Fonts, TheUiFontsFollowTheScaleLevel) {
    setenv("FONTCONFIG_FILE", QUILL_UI_TEST_DIR "/fonts.conf", 1);
    const int old = gVar.nScaleLevel;
    // The same text set in the font of each level: a scaled screen's is taller and wider.
    auto extent = [](int level) {
        gVar.nScaleLevel = level;
        std::unique_ptr<ui::Font> f;
        make_ui_font(f);
        ui::MemCanvas c(1, 1);
        c.SelectFont(f.get());
        return c.GetTextExtent("Quill 104");
    };
    const SIZE plain = extent(0);
    EXPECT_GT(plain.cx, 0);
    for (int level : {1, 2, 3}) {
        SCOPED_TRACE(level);
        const SIZE scaled = extent(level);
        EXPECT_GT(scaled.cy, plain.cy);
        EXPECT_GT(scaled.cx, plain.cx);
    }
    gVar.nScaleLevel = old;
    // A pixel size is rounded to the nearest em, never below one; the face is bold.
    struct Case {
        float px;
        int em;
    } cases[] = {{12.0f, 12}, {12.4f, 12}, {12.5f, 13}, {0.2f, 1}, {-3.0f, 1}};
    for (const Case& c : cases) {
        auto g = create_gdip_font(c.px);
        EXPECT_EQ(g->Height(), -c.em) << c.px;
        EXPECT_EQ(g->Weight(), FW_BOLD) << c.px;
    }
    ui::MemCanvas c(1, 1);
    auto small = create_gdip_font(10.0f), large = create_gdip_font(20.0f);
    c.SelectFont(small.get());
    const SIZE a = c.GetTextExtent("Quill");
    c.SelectFont(large.get());
    const SIZE b = c.GetTextExtent("Quill");
    EXPECT_GT(b.cx, a.cx);
}

}  // namespace
