// The virtual keyboard of the key page: the keys its built-in layout leaves out, what a click
// chooses and stores, the labels under the US, German and French layouts, and picture mode with
// vkb.ini and vkb.png (and without the picture).
#include <set>

#include "controls/skin_list.h"
#include "pages/keys/vkb_dlg.h"
#include "platform/sys/keyboard_layout.h"
#include "tests/pages/keys/key_page_fixture.h"

namespace {

using namespace keytest;

// The codes of the built-in layout's row at y (class << 24 | code for functions).
std::vector<DWORD> Row(const CVkbDlg& v, int y) {
    std::vector<DWORD> r;
    for (int i = 0; i < v.m_nKeys; ++i)
        if (v.m_keys[i].rc.top == y) r.push_back(v.m_keys[i].cls << 24 | v.m_keys[i].code);
    return r;
}
int Record(const CVkbDlg& v, DWORD code) {
    for (int i = 0; i < v.m_nKeys; ++i)
        if (v.m_keys[i].cls == 0 && v.m_keys[i].code == code) return i;
    return -1;
}
LPARAM Middle(const CVkbDlg& v, int i) {
    const RECT& r = v.m_keys[i].rc;
    return MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

using VkbTest = KeyPageTest;

TEST_F(VkbTest, TheBuiltInLayoutLeavesOutWhatTheKeyboardHasNot) {
    constexpr DWORD usb = 0x0600006A, g24 = 0x06000069, bt0 = 0x06000066, bt1 = 0x06000067, bt2 = 0x06000068;
    struct Case {
        const char* name;
        CVkbDlg::Options opt;
        std::vector<DWORD> row144, row170;
    } cases[] = {
        {"everything", {0, 0, 0, true, true, true}, {0xE2, 0xC1, 0xC5, 0xC4, 250, 251, usb, g24}, {bt0, bt1, bt2}},
        {"no ISO key, no 0xC1, no 0xC4/0xC5", {0, 0, 0, false, false, false}, {250, 251, usb, g24}, {bt0, bt1, bt2}},
        {"only 0xC4 or 0xC5", {0, 0, 0, false, false, true}, {0xC5, 0xC4, 250, 251, usb, g24}, {bt0, bt1, bt2}},
        {"no second Fn layer", {0, 0, 4, false, false, false}, {250, usb, g24}, {bt0, bt1, bt2}},
        {"ChannelMask 1: no USB or 2.4G", {0, 1, 0, false, false, false}, {250, 251}, {bt0, bt1, bt2}},
        {"ChannelMask 2: no Bluetooth line", {0, 2, 0, false, false, false}, {250, 251, usb, g24}, {}},
        {"ChannelMask 3: no link keys", {0, 3, 0, false, false, false}, {250, 251}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVkbDlg v(nullptr, c.opt);
        // High enough for the whole layout at its places (a lower one moves it up).
        ASSERT_TRUE(v.CreateVkb(&host_, RECT{0, 0, 880, 200}, nullptr));
        EXPECT_EQ(Row(v, 144), c.row144);
        EXPECT_EQ(Row(v, 170), c.row170);
        // The row closes up: each key starts where the one before ends, from x 15.
        int x = 15;
        for (int i = 0; i < v.m_nKeys; ++i) {
            if (v.m_keys[i].rc.top != 144) continue;
            EXPECT_EQ(v.m_keys[i].rc.left, x);
            x = v.m_keys[i].rc.right;
        }
        EXPECT_EQ(v.m_keys[v.m_nFirstModifier].code, 162u);
        EXPECT_EQ(v.m_keys[v.m_nFirstModifier + 7].code, 92u);
        v.DestroyWindow();
    }
}

TEST_F(VkbTest, AClickChoosesAndStoresAtOnce) {
    ASSERT_NE(page_->m_pVkbDlg, nullptr);
    CVkbDlg& v = *page_->m_pVkbDlg;
    Select(keyA_);
    const int shift = v.m_nFirstModifier + 1, b = Record(v, 'B'), fn = Record(v, VK_FN);
    int usb = -1;
    for (int i = 0; i < v.m_nKeys; ++i)
        if (v.m_keys[i].cls == 6 && v.m_keys[i].code == 106) usb = i;
    ASSERT_GE(b, 0);
    ASSERT_GE(fn, 0);
    struct Step {
        int record;
        ST_KEYINFO stored;
        int selected;
    } steps[] = {
        {b, Key(0, 'B'), b},
        {shift, Key(0x02, 0), -1},  // left Shift alone: the key goes
        {b, Key(0, 'B'), b},        // a key again: the modifier goes
        {usb, Rec(0x0600006A), usb},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.record);
        v.SendMessage(WM_LBUTTONDOWN, 0, Middle(v, s.record));
        EXPECT_TRUE(Same(p_->key[0][keyA_], s.stored))
            << std::hex << p_->key[0][keyA_].dwFunID << " " << p_->key[0][keyA_].dwMacroID;
        EXPECT_EQ(v.m_nSelected, s.selected);
    }
    // The Fn key: all three Fn layers.
    v.SendMessage(WM_LBUTTONDOWN, 0, Middle(v, fn));
    for (int l = 0; l < 3; ++l) EXPECT_TRUE(Same(p_->key[l][keyA_], Key(0, VK_FN)));
    // Outside every key: nothing.
    v.SendMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(2, 2));
    EXPECT_TRUE(Same(p_->key[0][keyA_], Key(0, VK_FN)));
}

TEST_F(VkbTest, LabelsFollowTheKeyboardLayoutAndTheTapLayerHidesFn) {
    CVkbDlg& v = *page_->m_pVkbDlg;
    auto label = [&](DWORD code) { return v.KeyLabel(v.m_keys[Record(v, code)]); };
    struct Case {
        const char* layout;
        std::vector<std::pair<DWORD, std::string>> labels;
        BYTE typed, stored;  // the key tab: a key of the layout and its US position
    } cases[] = {
        {"us", {{'Y', "Y"}, {'Q', "Q"}, {'M', "M"}, {162, "LCtrl"}}, 'Z', 'Z'},
        {"de", {{'Y', "Z"}, {'Z', "Y"}, {'Q', "Q"}}, 'Z', 'Y'},
        {"fr", {{'Q', "A"}, {'M', ","}, {'A', "Q"}}, 'A', 'Q'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        sys::ScopedKeyboardLayout scope(nullptr);
        ASSERT_TRUE(sys::SelectXkbLayout(c.layout));
        for (const auto& [code, text] : c.labels) EXPECT_EQ(label(code), text) << code;
        // The virtual keyboard stores the US position; so does the key tab from the layout's key.
        Select(keyB_);
        v.SendMessage(WM_LBUTTONDOWN, 0, Middle(v, Record(v, 'Y')));
        EXPECT_EQ(keyinfo_key(p_->key[0][keyB_]), 'Y');
        page_->m_nTab = KEY_TAB_KEY;
        page_->m_byChecks = 0;
        page_->m_byCaptured = c.typed;
        page_->SetKeyFunction(false);
        EXPECT_EQ(keyinfo_key(p_->key[0][keyB_]), c.stored);
        page_->m_nTab = KEY_TAB_VKB;
    }
    EXPECT_EQ(label(VK_FN), "FN");
    page_->SelectLayer(3);
    EXPECT_EQ(label(VK_FN), "");
    EXPECT_EQ(label(VK_FN2), "");
    EXPECT_EQ(label('A'), "A");
}

TEST_F(VkbTest, LabelsWiderThanTheirKeysAreDrawnSmallerToFit) {
    CVkbDlg& v = *page_->m_pVkbDlg;
    ui::MemCanvas probe(1, 1);
    std::set<std::string> shrunk;
    for (int i = 0; i < v.m_nKeys; ++i) {
        const std::string label = v.KeyLabel(v.m_keys[i]);
        const int room = CVkbDlg::LabelRoom(v.m_keys[i]);
        const HFONT font = v.LabelFont(label, room);
        probe.SelectFont(font);
        EXPECT_LE(probe.GetTextExtent(label).cx, room) << label;
        if (!font || font == CVkbDlg::LabelBase()) continue;
        shrunk.insert(label);
        EXPECT_LT(font->Height(), CVkbDlg::LabelBase()->Height());
        // The largest size that fits: one more pixel does not.
        ui::Font larger(font->Height() + 1, font->Weight(), font->Face());
        probe.SelectFont(&larger);
        EXPECT_GT(probe.GetTextExtent(label).cx, room) << label;
    }
    // The keypad's labels are wider than their 40-px keys; the letters are not.
    const std::string plus = v.KeyLabel(v.m_keys[Record(v, 107)]);
    EXPECT_TRUE(shrunk.count(plus)) << plus;
    EXPECT_FALSE(shrunk.count("A"));
    // Neighbouring keypad labels ("Num *", "Num /", "Num .") stay apart: no ink within 3 px of
    // the edge between two keys of a row.
    v.m_nSelected = v.m_nHover = -1;
    const ui::Bitmap shot = v.Render();
    const int keys = v.m_nKeys;
    v.m_nKeys = 0;
    const ui::Bitmap bare = v.Render();
    v.m_nKeys = keys;
    for (auto [a, b] : {std::pair<DWORD, DWORD>{106, 111}, {111, 110}, {107, 109}}) {
        const int ia = Record(v, a), ib = Record(v, b);
        ASSERT_GE(ia, 0);
        ASSERT_GE(ib, 0);
        const RECT& ra = v.m_keys[ia].rc;
        ASSERT_EQ(v.m_keys[ib].rc.top, ra.top);
        const int edge = (ra.right + v.m_keys[ib].rc.left) / 2;
        int ink = 0;
        for (int x = edge - 3; x <= edge + 3; ++x)
            for (int y = ra.top; y < ra.bottom; ++y) ink += shot.GetPixel(x, y) != bare.GetPixel(x, y);
        EXPECT_EQ(ink, 0) << a << " " << b;
    }
}

TEST_F(VkbTest, PictureModeTakesItsKeysFromVkbIni) {
    Open("Alder 104", [](ST_DEVVAR& v) { v.VirtualKB = 1; });
    CVkbDlg& v = *page_->m_pVkbDlg;
    ASSERT_NE(v.m_pPicture, nullptr);
    const ST_VKB_TABLE& t = vkb_file_table();
    ASSERT_TRUE(t.loaded);
    ASSERT_GT(t.count, 0);
    EXPECT_EQ(v.m_pPicture->Settings().nKeyNum, t.count);
    int shift = -1;
    for (int i = 0; i < t.count; ++i)
        if (keyinfo_to_vk(t.keys[i]) == 160) shift = i;
    ASSERT_GE(shift, 0);
    EXPECT_EQ(v.m_pPicture->Settings().keys[shift].nCode, 160u);
    // A picked key is the table's record: left Shift as a modifier-only key.
    Select(keyA_);
    v.SendMessage(WM_KB_KEY_CLICK, (WPARAM)shift, 0);
    EXPECT_TRUE(Same(p_->key[0][keyA_], Key(0x02, 0)));
    // The built-in layout's clicks do nothing in picture mode.
    v.SendMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(20, 35));
    EXPECT_TRUE(Same(p_->key[0][keyA_], Key(0x02, 0)));
}

TEST_F(VkbTest, WithoutItsPicturePictureModeStaysEmpty) {
    testing_support::TempDir empty;
    const std::string saved = szAppDir;
    szAppDir = empty.path() + "/";
    gSkinList.m_list.RemoveAll();
    CVkbDlg::Options opt;
    opt.virtualKB = 1;
    CVkbDlg v(nullptr, opt);
    ASSERT_TRUE(v.CreateVkb(&host_, RECT{0, 0, 880, 190}, nullptr));
    EXPECT_TRUE(fixtureBoxes_->Saw("load virtualkb.png failed."));
    EXPECT_EQ(v.m_pPicture, nullptr);
    EXPECT_EQ(v.m_nKeys, 0);
    v.DestroyWindow();
    szAppDir = saved;
    gSkinList.m_list.RemoveAll();
}

}  // namespace
