// The key page of a headless keyboard settings window: its layer buttons and layers, the knob
// keys, the function tabs, the profile tree with its switch, new, rename, delete and save, and the
// hover tip.
#include "controls/tips_dlg.h"
#include "controls/ui_helpers.h"
#include "pages/keys/key_dlg.h"
#include "pages/keys/vkb_dlg.h"
#include "platform/base/text.h"
#include "tests/pages/keys/key_page_fixture.h"

namespace {

using namespace keytest;

bool Visible(const CWnd& w) { return w.m_hWnd && (GetWindowStyle(w.m_hWnd) & WS_VISIBLE); }

// The profiles' names in list order.
std::vector<std::string> Names(CSettingDlg& dlg) {
    std::vector<std::string> v;
    for (ST_PROFILE* p : dlg.m_ProList.list.Items<ST_PROFILE>()) v.push_back(base::Utf16ToUtf8(p->szName));
    return v;
}
// The tree's item texts in order.
std::vector<std::string> Items(CTreeCtrlEx& tree) {
    std::vector<std::string> v;
    for (HTREEITEM i = tree.GetRootItem(); i; i = tree.GetNextSiblingItem(i)) v.push_back(tree.GetItemText(i));
    return v;
}

TEST_F(KeyPageTest, LayerButtonsFollowTheDefinitionsLayerMask) {
    struct Case {
        int layerMask;
        std::vector<bool> shown;
    } cases[] = {{0, {true, true, true, true}}, {0x4, {true, true, false, true}}, {0xE, {false, false, false, false}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layerMask);
        Open("Alder 104", [&](ST_DEVVAR& v) { v.LayerMask = c.layerMask; });
        std::vector<bool> shown;
        for (CPngBtn& b : page_->m_btnLayer) shown.push_back(Visible(b));
        EXPECT_EQ(shown, c.shown);
    }
}

// At a scale level the layer buttons' dot grows with them, centred across the button and as far
// above its bottom as the level makes two pixels.
TEST_F(KeyPageTest, AtAScaleLevelTheLayerButtonsDotGrowsWithThemAndStaysCentred) {
    const float oldFactor = gScaleFactor;
    gScaleFactor = 1.4f;
    gVar.nScaleLevel = 2;
    Open("Alder 104");
    page_->ScaleLayout();  // as the settings window does at a level
    const ui::Bitmap dot = ui::LoadBitmapFile(szAppDir + "skins/other/Dot_Selected.png");
    ASSERT_FALSE(dot.IsEmpty());
    int checked = 0;
    for (CPngBtn& b : page_->m_btnLayer) {
        if (!b.m_hWnd) continue;
        ++checked;
        RECT r;
        b.GetClientRect(&r);
        ASSERT_TRUE(b.m_pIcon);
        EXPECT_EQ(b.m_pIcon->Width(), scaled_by(dot.Width(), 1.4f));
        EXPECT_EQ(b.m_pIcon->Height(), scaled_by(dot.Height(), 1.4f));
        EXPECT_EQ(b.m_nIconX, (r.right - b.m_pIcon->Width()) / 2);
        EXPECT_EQ(b.m_nIconY, r.bottom - 2 - b.m_pIcon->Height());
    }
    EXPECT_EQ(checked, 4);
    gVar.nScaleLevel = 0;
    gScaleFactor = oldFactor;
}

// On the shipped window (a 650-px page under the header, the shipped 218-px profile list) every
// sample keyboard's page keeps its parts apart: the picture right of the profile list, with room
// for the layer buttons above it and the tab buttons below it; every key of the virtual keyboard
// inside it with its captions; the keyboard icon before the device kind under "Type".
TEST_F(KeyPageTest, EverySampleKeyboardsPageFitsItsPartsInside) {
    gVar.ProListW = 218;
    for (const char* model : {"Alder 104", "Birch 104S", "Cedar 104F", "Dune 104W", "Elm 104R", "Fir 104C"}) {
        SCOPED_TRACE(model);
        Open(model, {}, true);
        RECT client{};
        page_->GetClientRect(&client);
        ASSERT_EQ(client.bottom, 650);
        const RECT& pic = page_->m_rcPicture;
        EXPECT_GE(pic.left, page_->m_rcTree.right);
        EXPECT_LE(pic.right, client.right);
        EXPECT_GE(pic.top, 55) << "the layer buttons stand 55 to 10 px above it";
        EXPECT_LE(pic.bottom, page_->m_rcTabArea.top - 27) << "the tab buttons";
        for (const CPngBtn& b : page_->m_btnLayer) {
            if (!Visible(b)) continue;
            const RECT r = get_rect_in_parent(b.m_hWnd, nullptr, page_->m_hWnd);
            EXPECT_GE(r.top, 0);
            EXPECT_EQ(r.bottom, pic.top - 10);
        }

        ASSERT_NE(page_->m_pVkbDlg, nullptr);
        const CVkbDlg& vkb = *page_->m_pVkbDlg;
        RECT vc{};
        vkb.GetClientRect(&vc);
        EXPECT_EQ(get_rect_in_parent(vkb.m_hWnd, nullptr, page_->m_hWnd).bottom, client.bottom);
        ASSERT_GT(vkb.m_nKeys, 100);
        for (int i = 0; i < vkb.m_nKeys; ++i) {
            EXPECT_GE(vkb.m_keys[i].rc.top - 22, 0) << "key " << i << ": its caption band";
            EXPECT_LE(vkb.m_keys[i].rc.bottom, vc.bottom - 2) << "key " << i;
        }
    }
    // Alder 104 has the link row: its last row lies 4 px above the bottom, the rows keep 22 px.
    Open("Alder 104");
    const CVkbDlg& vkb = *page_->m_pVkbDlg;
    RECT vc{};
    vkb.GetClientRect(&vc);
    const auto bt2 = std::find_if(vkb.m_keys, vkb.m_keys + vkb.m_nKeys,
                                  [](const CVkbDlg::Key& k) { return k.cls == 6 && k.code == 104; });
    ASSERT_NE(bt2, vkb.m_keys + vkb.m_nKeys);
    EXPECT_EQ(bt2->rc.bottom, vc.bottom - 4);
    EXPECT_EQ(bt2->rc.top - vkb.m_keys[0].rc.top, 170 - 30);

    // The icon before the kind: its opaque pixels on the page as they are in the skin.
    const ui::Bitmap* icon = dlg_->m_pKbIcon.get();
    ASSERT_NE(icon, nullptr);
    dlg_->ShowSubPage(KB_PAGE_KEYS);
    Pump();
    const ui::Bitmap px = ui::ReadWindowPixels(host_.m_hWnd);
    const RECT at = get_rect_in_parent(page_->m_hWnd, nullptr, host_.m_hWnd);
    const int top = 66 - icon->Height() / 2;
    int opaque = 0, same = 0;
    for (int y = 0; y < icon->Height(); ++y)
        for (int x = 0; x < icon->Width(); ++x) {
            const ui::ARGB c = icon->GetPixel(x, y);
            if (ui::ArgbA(c) != 255) continue;
            ++opaque;
            same += (px.GetPixel(at.left + 15 + x, at.top + top + y) & 0xFFFFFF) == (c & 0xFFFFFF);
        }
    EXPECT_GT(opaque, 20);
    EXPECT_EQ(same, opaque);
}

TEST_F(KeyPageTest, ALayerSwitchClearsThePickedKeyAndShowsThatLayersMarks) {
    p_->key[1][keyA_] = Rec(0x01000011);
    Select(keyA_);
    page_->SendMessage(WM_COMMAND, 0, (LPARAM)page_->m_btnLayer[1].m_hWnd);
    EXPECT_EQ(p_->nCurLayer, 1u);
    EXPECT_EQ(page_->SelectedKey(), -1);
    EXPECT_TRUE(page_->m_btnLayer[1].m_bChecked);
    EXPECT_FALSE(page_->m_btnLayer[0].m_bChecked);
    EXPECT_EQ(Mark(keyA_), 1u);
    page_->SelectLayer(0);
    EXPECT_EQ(Mark(keyA_), 0u);
    // The tap layer has no first mode: its radio gives way to the count, the key keeps its function.
    page_->SelectFunctionTab(KEY_TAB_MACRO);
    page_->SetMacroRadio(KEY_MACRO_RADIO_FIRST);
    const DWORD id = AddMacro("m", 2)->dwID;
    p_->key[3][keyA_] = Rec(0x05000000, id, 0, 2);
    page_->SelectLayer(3);
    EXPECT_EQ(page_->m_nMacroRadio, KEY_MACRO_RADIO_THIRD);
    EXPECT_FALSE(Visible(page_->m_rdMode[KEY_MACRO_RADIO_FIRST]));
    EXPECT_TRUE(Visible(page_->m_rdMode[KEY_MACRO_RADIO_THIRD]));
    EXPECT_TRUE(Same(p_->key[3][keyA_], Rec(0x05000000, id, 0, 2)));
}

TEST_F(KeyPageTest, AKnobKeyTakesFunctionsOnlyInTheBaseLayer) {
    Open("Birch 104S");
    const int knob = dev_->pVar->KnobIndex[0];
    ASSERT_GT(knob, 0);
    ASSERT_NE(dev_->pVar->WheelMode, 0);
    page_->SelectLayer(1);
    page_->KbPicture()->SelectKey(knob);
    page_->SendMessage(WM_KB_KEY_CLICK, (WPARAM)knob, 0);
    EXPECT_EQ(page_->SelectedKey(), -1);
    page_->SelectLayer(0);
    page_->SelectFunctionTab(KEY_TAB_MACRO);
    page_->SetMacroRadio(KEY_MACRO_RADIO_FIRST);
    page_->KbPicture()->SelectKey(knob);
    page_->SendMessage(WM_KB_KEY_CLICK, (WPARAM)knob, 0);
    EXPECT_EQ(page_->SelectedKey(), knob);
    // Only the count mode for a knob key.
    EXPECT_EQ(page_->m_nMacroRadio, KEY_MACRO_RADIO_THIRD);
    EXPECT_FALSE(Visible(page_->m_rdMode[KEY_MACRO_RADIO_FIRST]));
    EXPECT_FALSE(Visible(page_->m_rdMode[KEY_MACRO_RADIO_SECOND]));
    // Another key: all three.
    page_->KbPicture()->SelectKey(keyA_);
    page_->SendMessage(WM_KB_KEY_CLICK, (WPARAM)keyA_, 0);
    EXPECT_TRUE(Visible(page_->m_rdMode[KEY_MACRO_RADIO_FIRST]));
}

TEST_F(KeyPageTest, TabsShowTheirControlsAndCellClicksSetTheFunction) {
    EXPECT_EQ(page_->SelectedTab(), KEY_TAB_VKB);
    page_->SendMessage(WM_COMMAND, 0, (LPARAM)page_->m_btnTab[KEY_TAB_KEY].m_hWnd);
    EXPECT_EQ(page_->SelectedTab(), KEY_TAB_KEY);
    EXPECT_TRUE(Visible(page_->m_editKey));
    EXPECT_FALSE(Visible(page_->m_treeMacro));
    page_->SelectFunctionTab(KEY_TAB_MACRO);
    EXPECT_FALSE(Visible(page_->m_editKey));
    EXPECT_TRUE(Visible(page_->m_treeMacro));
    EXPECT_TRUE(Visible(page_->m_editCount));

    // A click on the third media cell gives the key its function at once.
    page_->SelectFunctionTab(KEY_TAB_MEDIA);
    Select(keyA_);
    const RECT& cell = page_->m_rcMedia[2];
    page_->SendMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(cell.left + 5, cell.top + 5));
    EXPECT_TRUE(Same(p_->key[0][keyA_], Rec(0x04000023)));
    EXPECT_EQ(page_->m_nChosenCell, 2);
    // Outside the base layer, key off and reset neither react nor show.
    page_->SelectFunctionTab(KEY_TAB_ADVANCED);
    int count = 0;
    const ST_FUNCELL* adv = page_->AdvancedCells(&count);
    ASSERT_EQ(count, 13);
    EXPECT_EQ(adv[12].code, 162u);
    page_->SelectLayer(1);
    EXPECT_EQ(page_->CellAt(POINT{page_->m_rcAdv[12].left + 5, page_->m_rcAdv[12].top + 5}), -1);
    EXPECT_EQ(page_->CellAt(POINT{page_->m_rcAdv[0].left + 5, page_->m_rcAdv[0].top + 5}), 0);
    page_->SelectLayer(0);
    EXPECT_EQ(page_->CellAt(POINT{page_->m_rcAdv[12].left + 5, page_->m_rcAdv[12].top + 5}), 12);
}

// The macro tab: with an empty store the hint to the macro page shows under the tree; macro rows
// carry the library's macro icon. The key tab shows an empty key field whatever was captured
// before it was left.
TEST_F(KeyPageTest, TheMacroTabHintsAnEmptyStoreAndTheKeyTabShowsAnEmptyField) {
    dlg_->ShowSubPage(KB_PAGE_KEYS);
    page_->SelectFunctionTab(KEY_TAB_MACRO);
    EXPECT_TRUE(Visible(page_->m_btnHint)) << "an empty store";
    Pump();
    kittest::Screen(RECT{0, 0, 1190, 720}, 0, "key_page_macro_tab_empty");
    page_->SelectFunctionTab(KEY_TAB_KEY);
    EXPECT_FALSE(Visible(page_->m_btnHint));
    page_->FillMacroTree();
    EXPECT_FALSE(Visible(page_->m_btnHint)) << "not over another tab";
    ST_MACRO* m = AddMacro("m1", 2);
    ASSERT_NE(m, nullptr);
    page_->SelectFunctionTab(KEY_TAB_MACRO);
    EXPECT_FALSE(Visible(page_->m_btnHint));
    const ST_TREEITEM* row = page_->m_treeMacro.SelectByKey((int32_t)m->dwID);
    ASSERT_NE(row, nullptr);
    EXPECT_NE(row->icon, nullptr);
    Pump();
    kittest::Screen(RECT{0, 0, 1190, 720}, 0, "key_page_macro_tab");

    page_->SelectFunctionTab(KEY_TAB_KEY);
    page_->m_editKey.m_nCapturedVk = 'B';
    page_->m_editKey.SetWindowText("B");
    page_->SelectFunctionTab(KEY_TAB_MEDIA);
    page_->SelectFunctionTab(KEY_TAB_KEY);
    EXPECT_EQ(page_->m_editKey.GetWindowText(), "");
    EXPECT_EQ(page_->m_editKey.m_nCapturedVk, 0);
}

// The page draws the heading text where the settings window keeps its heading.
TEST_F(KeyPageTest, ThePageDrawsTheHeadingText) {
    gVar.clrTxtColor = RGB(255, 255, 255);
    // The pixels of the heading's rectangle with the text given.
    auto heading = [&](const char* text) {
        ui_text_document().SetDoc(std::string("<root><config><tc_msg18>") + text + "</tc_msg18></config></root>");
        load_ui_texts();
        dlg_->ShowSubPage(KB_PAGE_KEYS);
        page_->Invalidate(FALSE);
        Pump();
        const ui::Bitmap shot = ui::ReadWindowPixels(host_.m_hWnd);
        const RECT r = get_rect_in_parent(page_->m_hWnd, nullptr, host_.m_hWnd);
        const RECT h = dlg_->m_rcHeading;
        std::vector<ui::ARGB> px;
        for (int y = r.top + h.top; y < r.top + h.bottom; ++y)
            for (int x = r.left + h.left; x < r.left + h.right; ++x) px.push_back(shot.GetPixel(x, y));
        return px;
    };
    const std::vector<ui::ARGB> none = heading(""), text = heading("Keyboard settings");
    ASSERT_EQ(none.size(), text.size());
    int changed = 0;
    for (size_t i = 0; i < none.size(); ++i) changed += none[i] != text[i];
    EXPECT_GT(changed, 40);
}

TEST_F(KeyPageTest, AFennKeyboardOffersTenAdvancedCells) {
    Open("Cedar 104F");
    ASSERT_EQ(dev_->nFw, 22);
    int count = 0;
    const ST_FUNCELL* adv = page_->AdvancedCells(&count);
    EXPECT_EQ(count, 10);
    for (int i = 0; i < count; ++i) EXPECT_TRUE(adv[i].code < 97 || adv[i].code > 99) << adv[i].code;
}

TEST_F(KeyPageTest, AProfileSwitchWritesTheWholeProfileWhateverApplyNowSays) {
    gVar.ApplyNow = 0;
    ST_PROFILE second{};
    make_profile(&second, "second", dev_);
    ST_PROFILE* two = add_profile(&second, &dlg_->m_ProList);
    page_->FillProfileTree();
    ASSERT_EQ(Items(page_->m_treeProfile).size(), 2u);
    p_->nCurLayer = 2;
    // The current profile: nothing.
    HTREEITEM first = page_->m_treeProfile.GetRootItem();
    EXPECT_TRUE(probe_.Run([&] { page_->SendMessage(WM_TREE_CLICK, IDC_KEY_PROFILE_TREE, (LPARAM)first); }).empty());
    EXPECT_EQ(Slot(), std::nullopt);
    // The other one: current, every layer marked, the switch requested, the waiting box.
    HTREEITEM other = page_->m_treeProfile.GetNextSiblingItem(first);
    const auto boxes = probe_.Run([&] { page_->SendMessage(WM_TREE_CLICK, IDC_KEY_PROFILE_TREE, (LPARAM)other); });
    EXPECT_EQ(boxes, std::vector<std::string>{"writing"});
    EXPECT_EQ(dlg_->GetCurProfile(), two);
    EXPECT_EQ(two->dwChangedLayers, 15u);
    EXPECT_EQ(Slot(), std::optional<DWORD>(KEY_PROFILE_SWITCH_CODE));
    EXPECT_EQ(page_->m_treeProfile.GetSelectedKey(), (int32_t)two->dwID);
    // Loading a profile into the pages brings back layer 0.
    two->nCurLayer = 3;
    dlg_->LoadProfileToPages(two);
    EXPECT_EQ(two->nCurLayer, 0u);
}

TEST_F(KeyPageTest, NewRenameAndDeleteProfiles) {
    const ST_PROFILE* current = p_;
    probe_.answer = "Gaming";
    probe_.Run([&] { page_->SendMessage(WM_COMMAND, 0, (LPARAM)page_->m_btnNew.m_hWnd); });
    EXPECT_EQ(Names(*dlg_).back(), "Gaming");
    EXPECT_EQ(Items(page_->m_treeProfile).back(), "Gaming");
    EXPECT_EQ(dlg_->GetCurProfile(), current);  // added, not switched to
    // Cancelled or empty: nothing.
    probe_.answer.clear();
    probe_.result = IDCANCEL;
    probe_.Run([&] { page_->OnNewProfile(); });
    EXPECT_EQ(Names(*dlg_).size(), 2u);
    probe_.result = IDOK;

    // Renaming the selected profile keeps 19 characters.
    HTREEITEM last = page_->m_treeProfile.GetNextSiblingItem(page_->m_treeProfile.GetRootItem());
    page_->m_treeProfile.SelectItem(last);
    probe_.answer = "ABCDEFGHIJKLMNOPQRSTUVWXY";
    probe_.Run([&] { page_->SendMessage(WM_COMMAND, 0, (LPARAM)page_->m_btnRename.m_hWnd); });
    EXPECT_EQ(Names(*dlg_).back(), "ABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(Items(page_->m_treeProfile).back(), "ABCDEFGHIJKLMNOPQRS");
    // 18 characters and an emoji (a surrogate pair): the pair does not fit, the 18 stay.
    probe_.answer = "ABCDEFGHIJKLMNOPQR\U0001F600";
    probe_.Run([&] { page_->OnRenameProfile(); });
    EXPECT_EQ(Names(*dlg_).back(), "ABCDEFGHIJKLMNOPQR");
    EXPECT_EQ(Items(page_->m_treeProfile).back(), "ABCDEFGHIJKLMNOPQR");
    probe_.answer = "ABCDEFGHIJKLMNOPQRS";
    probe_.Run([&] { page_->OnRenameProfile(); });

    // Deleting the current one: confirmed, gone, the first becomes current.
    page_->m_treeProfile.SelectItem(page_->m_treeProfile.GetRootItem());
    probe_.result = IDCANCEL;
    EXPECT_EQ(probe_.Run([&] { page_->OnDeleteProfile(); }), std::vector<std::string>{"delete?"});
    EXPECT_EQ(Names(*dlg_).size(), 2u);
    probe_.result = IDOK;
    probe_.Run([&] { page_->SendMessage(WM_COMMAND, 0, (LPARAM)page_->m_btnDel.m_hWnd); });
    EXPECT_EQ(Names(*dlg_), std::vector<std::string>{"ABCDEFGHIJKLMNOPQRS"});
    EXPECT_EQ(Items(page_->m_treeProfile), std::vector<std::string>{"ABCDEFGHIJKLMNOPQRS"});
    EXPECT_EQ(dlg_->GetCurProfile(), first_profile(&dlg_->m_ProList));
    // The last profile stays.
    EXPECT_TRUE(probe_.Run([&] { page_->OnDeleteProfile(); }).empty());
    EXPECT_EQ(Names(*dlg_).size(), 1u);
}

TEST_F(KeyPageTest, TheHoverTipShowsOnlyForKeysOffTheirDefault) {
    ASSERT_NE(g_pTipsDlg, nullptr);
    page_->SendMessage(WM_KB_KEY_HOVER, (WPARAM)keyA_, 0);
    EXPECT_FALSE(Visible(*g_pTipsDlg));
    p_->key[0][keyA_] = Rec(0x01000011);
    page_->SendMessage(WM_KB_KEY_HOVER, (WPARAM)keyA_, 0);
    EXPECT_TRUE(Visible(*g_pTipsDlg));
    ASSERT_NE(g_pTipsDlg->m_pKeyInfo1, nullptr);
    EXPECT_TRUE(Same(*g_pTipsDlg->m_pKeyInfo1, Rec(0x01000011)));
    EXPECT_TRUE(Same(*g_pTipsDlg->m_pKeyInfo2, Def(0, keyA_)));
    RECT r;
    g_pTipsDlg->GetWindowRect(&r);
    EXPECT_EQ(r.right - r.left, 180);
    EXPECT_EQ(r.bottom - r.top, 70);
    page_->SendMessage(WM_KB_KEY_HOVER, (WPARAM)-1, 0);
    EXPECT_FALSE(Visible(*g_pTipsDlg));
}

}  // namespace
