// The key page's controls and their handling: the profile tree with its buttons, the layer buttons,
// the function tabs with their cells, the key and macro tabs' controls, the hover tip, the texts,
// the painting and the scaling.
#include <algorithm>
#include <cstring>

#include "controls/key_functions.h"
#include "controls/menu_dlg.h"
#include "controls/msg_dlg.h"
#include "controls/skin_cache.h"
#include "controls/tips_dlg.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/devvar.h"
#include "core/keytable.h"
#include "core/message_ids.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "device/apply_worker.h"
#include "pages/keys/kb_color_dlg.h"
#include "pages/keys/key_dlg.h"
#include "pages/keys/vkb_dlg.h"
#include "platform/base/text.h"
#include "shell/fonts.h"
#include "shell/quill_dlg.h"
#include "shell/setting_kb_dlg.h"

namespace {

// Positions here are unscaled; ScaleLayout enlarges the finished layout later. The tab buttons end
// at this line, so they start at 458 - 27 = 431, the same top as the save and reset buttons.
constexpr int kTabTop = 458;   // the tab area's top in the page
constexpr int kTabBtnW = 134;  // a tab button
constexpr int kTabBtnH = 27;
constexpr int kLayerBtnW = 85;  // a layer button
constexpr int kLayerBtnH = 45;
constexpr int kLayerBtnStep = 86;
constexpr int kSmallBtn = 18;  // the profile buttons
constexpr int kSmallBtnStep = 26;
// The header holds the same value as KEY_PROFILE_SWITCH_CODE, so a change has to be made in both
// places.
constexpr DWORD kSwitchCode = 0x10013;  // keys, lighting block, per-key colours, signal when done

// Indexed by KeyTab, so the order must follow that enum.
const char* const kTabTexts[KEY_TAB_COUNT] = {"tc_msg29", "tc_msg30", "tc_msg31", "tc_mac_def", "tc_msg28", "tc_msg32"};
const char* const kLayerTexts[4] = {"tc_kb5", "tc_kb6", "tc_kb7", "tc_kb8"};
const char* const kLayerTips[4] = {"tc_layer_tip1", "tc_layer_tip2", "tc_layer_tip3", "tc_layer_tip4"};
const char* const kCheckTexts[4] = {"Ctrl", "Win", "Alt", "Shift"};
// The buttons do not stand in bit order: Win is the second button but has bit 0x08. OnCommand uses
// this table to get from a button's index to its bit, and it must stay in step with kCheckTexts.
constexpr BYTE kCheckBits[4] = {KEY_CHECK_CTRL, KEY_CHECK_WIN, KEY_CHECK_ALT, KEY_CHECK_SHIFT};

// The key pages of every keyboard share one decoded copy of each icon.
std::shared_ptr<const ui::Bitmap> LoadSkin(const std::string& rel) {
    // Callers treat a null result as a missing picture and go on without it.
    return shared_skin_file(szAppDir + "skins/" + rel);
}

// A rectangle of the unscaled layout as drawn: times the factor only while a scale level is on.
RECT Scaled(const RECT& r) {
    const float f = draw_factor();
    return RECT{scaled_by(r.left, f), scaled_by(r.top, f), scaled_by(r.right, f), scaled_by(r.bottom, f)};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation

void CKeyDlg::InitControls() {
    // The table is needed in the icon style alone; otherwise keys get plain marks.
    if (gVar.ImgKey == 1) build_function_icon_table();
    // Copied from the shared bitmap into one the page owns, so the pointer given to the tree rows
    // does not depend on the shared copy.
    if (auto icon = LoadSkin("icon18x18/fileicon.png")) m_pFileIcon = std::make_unique<ui::Bitmap>(*icon);
    // The macro tree's rows carry the library page's macro icon.
    if (auto icon = LoadSkin("icon18x18/macico.png")) m_pMacroIcon = std::make_unique<ui::Bitmap>(*icon);
    const ST_DEV* dev = Device();
    const ST_DEVVAR* v = Definition();
    for (int i = 0; i < 5; ++i) m_iconMouse[i] = LoadSkin(std::string("fun55x55/") + kMouseCells[i].icon + ".png");
    for (int i = 0; i < 13; ++i) m_iconMedia[i] = LoadSkin(std::string("fun55x55/") + kMediaCells[i].icon + ".png");
    // An advanced function without its picture is left out, and Fenn keyboards have no lock-Windows,
    // lock-all or reset function.
    m_nAdvanced = 0;
    for (const ST_FUNCELL& c : AllAdvancedCells()) {
        if (dev && dev->nFw == 22 && (c.code == 97 || c.code == 98 || c.code == 99)) continue;
        auto icon = LoadSkin(std::string("fun55x55/") + c.icon + ".png");
        if (!icon) continue;
        // Icon and cell are added under the same index, so the two arrays stay paired when an
        // entry is left out. If the third entry is skipped, the fourth takes index 2 in both.
        m_iconAdv[m_nAdvanced] = std::move(icon);
        m_advanced[m_nAdvanced++] = c;
    }

    const int pageW = m_rcPage.right - m_rcPage.left, pageH = m_rcPage.bottom - m_rcPage.top;
    // The larger top, 125, leaves room for the device kind that Paint draws above the tree, and it
    // is used as well when there is no definition. The tree's right edge is the left edge of the
    // tab area.
    m_rcTree = RECT{0, v && v->ShowDevTy == 0 ? 70 : 125, gVar.ProListW, pageH};
    m_rcTabArea = RECT{m_rcTree.right, kTabTop, pageW, pageH};
    const ui::Bitmap* bkg = m_pPageBkg;
    // A masking colour with alpha 0 means no mask. Otherwise a masked copy is made and m_pPageBkg
    // is pointed at it, so the controls created below and Paint use the same picture. m_pOwnBkg
    // must therefore live as long as m_pPageBkg refers to it.
    if (bkg && ui::ArgbA(masking_color()) != 0) {
        m_pOwnBkg = overlay_bitmap_rect(bkg, masking_color(), m_rcTabArea.left, m_rcTabArea.top, m_rcTabArea.right,
                                        m_rcTabArea.bottom);
        if (m_pOwnBkg) {
            m_pPageBkg = m_pOwnBkg.get();
            bkg = m_pPageBkg;
        }
    }

    m_treeProfile.CreateEx(m_hWnd, IDC_KEY_PROFILE_TREE, bkg, {}, {}, m_rcTree, m_rcTree);
    m_treeProfile.m_nItemH = 20;
    // A configured height of 0 keeps the 20 set above.
    if (gVar.ItemH) m_treeProfile.m_nItemH = gVar.ItemH;
    m_treeProfile.SetItemHeight(m_treeProfile.m_nItemH);
    m_treeProfile.m_clrText = gVar.clrTxtColor;
    m_treeProfile.m_clrTextSel = gVar.clrListBoxTextDn;
    m_treeProfile.m_clrSel = ui::ArgbFromColorref(gVar.clrListBoxBkgItem);
    m_treeProfile.SetRowFont(gFont2);
    m_treeProfile.CreateScrollBars(gVar.clrThumb, gVar.clrBkg);
    // Also highlights the current profile, so it needs the finished tree.
    FillProfileTree();

    // When this feature is off the button never gets a window, which is why later code tests its
    // handle.
    if (gVar.EnableYun)
        NewSmallPngButton3(&m_btnUpload, this, bkg, "upload.png", "upload.png", "upload.png", FALSE,
                           get_ui_text("tc_yun33").c_str(), RECT{m_rcTree.right - 170, m_rcTree.top - 50, 0, 0});
    struct Small {
        CPngBtn* btn;
        const char* skin;
        const char* tip;
    } small[] = {{&m_btnNew, "new", "tc_msg56"},
                 {&m_btnDel, "del", "tc_macro_msg6"},
                 {&m_btnRename, "rename", "tc_msg39"},
                 {&m_btnImport, "import", "tc_msg40"},
                 {&m_btnExport, "export", "tc_msg41"}};
    // The buttons run from right to left above the tree. With the tree's right edge at 260, the
    // first stands at 260 - 8 - 18 = 234, the second at 208, and the last one, export, is
    // leftmost; Paint ends the list's caption at it.
    const int rowY = m_rcTree.top - 26;
    for (int i = 0; i < 5; ++i) {
        const int x = m_rcTree.right - 8 - kSmallBtn - i * kSmallBtnStep;
        const std::string nr = base::Format("%s_nr.png", small[i].skin), ov = base::Format("%s_ov.png", small[i].skin);
        if (NewSmallPngButton3(small[i].btn, this, bkg, nr, ov, ov, FALSE, nullptr, RECT{x, rowY, 0, 0}))
            small[i].btn->SetTooltip(get_ui_text(small[i].tip));
    }

    int tabX = m_rcTabArea.left + 1;
    for (int t = 0; t < KEY_TAB_COUNT; ++t) {
        // Skipped before tabX moves on, so a hidden macro tab leaves no gap in the row.
        if (t == KEY_TAB_MACRO && !gVar.ShowMacro) continue;
        const std::string text = get_ui_text(kTabTexts[t]);
        if (NewSmallPngButton3(&m_btnTab[t], this, bkg, "button01_nr.png", "button01_nr.png", "button01_dn.png", TRUE,
                               text.c_str(), RECT{tabX, kTabTop - kTabBtnH, 0, 0})) {
            // SelectFunctionTab sets the checked state of all tabs, so the button must not flip
            // its own on a click; otherwise a click on the current tab would turn it off.
            m_btnTab[t].m_bToggleOnClick = 0;
            if (gVar.BtnTips) m_btnTab[t].SetTooltip(text);
        }
        tabX += kTabBtnW + 1;
    }
    if (NewSmallPngButton3(&m_btnSave, this, bkg, "save_nr.png", "save_ov.png", "save_ov.png", FALSE, nullptr,
                           RECT{1060, 431, 0, 0}))
        m_btnSave.SetTooltip(get_ui_text("tc_apply"));
    if (NewSmallPngButton3(&m_btnReset, this, bkg, "reset_nr.png", "reset_ov.png", "reset_ov.png", FALSE, nullptr,
                           RECT{1080, 431, 0, 0}))
        m_btnReset.SetTooltip(get_ui_text("tc_kb13"));

    // The keyboard picture.
    auto* kbHost = dynamic_cast<CSettingKBDlg*>(Host());
    // Needs a keyboard settings window, its key image and the definition. If one is missing,
    // m_pKbPicture stays null and m_rcPicture stays all zero, which the rest of the page has to
    // allow for.
    if (kbHost && kbHost->KeyImage() && v) {
        const ui::Bitmap& img = *kbHost->KeyImage();
        POINT at = v->ptKB;
        // A position of 0, 0 means that the definition gives none, and the picture is centred in
        // the space right of the tree and above the tab buttons. With the tree ending at 260, a
        // page of 1160 by 650 and an image of 700 by 250, x is 260 + (900 - 700) / 2 = 360 and y
        // is (650 - 250 - 192 - 27) / 2 + 10 = 100.
        if (at.x == 0 && at.y == 0) {
            at.x = m_rcTree.right + (pageW - m_rcTree.right - img.Width()) / 2;
            at.y = (pageH - img.Height() - (m_rcTabArea.bottom - m_rcTabArea.top) - kTabBtnH) / 2 + 10;
            // Kept in the definition, so the model's other windows place it alike.
            dev->pVar->ptKB = at;
        }
        // Must be set before CreateLayerButtons runs, as the layer buttons are aligned to this
        // rectangle.
        m_rcPicture = RECT{at.x, at.y, at.x + img.Width(), at.y + img.Height()};
        m_pKbPicture = create_kb_picture(kbHost, this, bkg, &img, at.x, at.y, at.x + img.Width(), at.y + img.Height());
        if (m_pKbPicture) m_pKbPicture->SetMarkStyle(v->clrKeyHasFunc, (DWORD)v->FillKeyWhenHasFunc);
    }
    CreateLayerButtons();
    LayoutCells();

    // The key tab.
    const RECT rcKey{(m_rcTabArea.left + m_rcTabArea.right) / 2 - 125, (m_rcTabArea.top + m_rcTabArea.bottom) / 2 - 11,
                     (m_rcTabArea.left + m_rcTabArea.right) / 2 + 125, (m_rcTabArea.top + m_rcTabArea.bottom) / 2 + 11};
    // In this field the captured key code matters, not the text: OnCommand reads m_nCapturedVk.
    m_editKey.m_bKeyCapture = 1;
    m_editKey.CreateEdit(this, rcKey, gVar.clrEdit, gVar.clrTxtColor);
    for (int i = 0; i < 4; ++i)
        NewSmallPngButton3(&m_chkKey[i], this, bkg, "Check_nr.png", "Check_nr.png", "Check_dn.png", TRUE, nullptr,
                           RECT{rcKey.left + i * 66, rcKey.bottom + 15, 0, 0});

    // The macro tab.
    const RECT rcTree{397, 481, 773, 626};
    m_treeMacro.CreateEx(m_hWnd, IDC_KEY_MACRO_TREE, bkg, szAppDir + "skins/icon18x18/dir_close.png",
                         szAppDir + "skins/icon18x18/dir_open.png", rcTree, rcTree);
    m_treeMacro.m_nItemH = 24;
    m_treeMacro.SetItemHeight(24);
    m_treeMacro.m_clrText = gVar.clrTxtColor;
    m_treeMacro.m_clrSel = ui::ArgbFromColorref(gVar.clrListBoxBkgItem);
    m_treeMacro.m_clrTextSel = gVar.clrListBoxTextDn;
    m_treeMacro.SetRowFont(gFont2);
    NewSmallPngButton3(&m_btnHint, this, bkg, "button01_nr.png", "button01_nr.png", "button01_dn.png", FALSE,
                       get_ui_text("tc_macro_msg15").c_str(), RECT{rcTree.left, rcTree.bottom, 0, 0});
    if (m_btnHint.m_hWnd) m_btnHint.MoveWindow(rcTree.left, rcTree.bottom, rcTree.right - rcTree.left, 20, FALSE);
    for (int i = 0; i < 3; ++i)
        NewSmallPngButton3(&m_rdMode[i], this, bkg, "radio_nr.png", "radio_nr.png", "radio_dn.png", TRUE, nullptr,
                           RECT{rcTree.right + 30, rcTree.top + 10 + i * 28, 0, 0});
    // The range 1 to 255 fits the single byte in which SetKeyFunction stores the repeat count.
    m_editCount.m_bNumeric = 1;
    m_editCount.m_nMin = 1;
    m_editCount.m_nMax = 255;
    // Stands just below the third radio, the one that uses the count. The tree's top is 481, so
    // that radio starts at 547 and the field runs from 570 to 588.
    const RECT rcCount{rcTree.right + 52, rcTree.top + 10 + 2 * 28 + 15 + 8, rcTree.right + 112,
                       rcTree.top + 10 + 2 * 28 + 15 + 26};
    m_editCount.CreateEdit(this, rcCount, gVar.clrEdit, gVar.clrTxtColor);
    // Matches the initial m_nMacroCount. A change notice caused by this call stores nothing,
    // because OnCommand acts on the field only while it has the focus.
    m_editCount.SetWindowText("1");
    // The member already has this value; the call makes the button's picture agree with it.
    SetMacroRadio(KEY_MACRO_RADIO_THIRD);

    // The virtual keyboard over the tab area, 1 px below its top.
    CVkbDlg::Options opt;
    if (v) {
        opt.virtualKB = v->VirtualKB;
        // For a definition with VirtualKB set, the masks and key flags keep the defaults of the
        // options.
        if (!v->VirtualKB) {
            opt.channelMask = v->ChannelMask;
            opt.layerMask = v->LayerMask;
            // Looks for particular keys among the base layer's defaults. The flags are gathered
            // with OR, so one matching key is enough and later keys cannot clear it.
            for (int k = 0; k < KB_MAX_KEYS; ++k) {
                const ST_KEYINFO& d = v->stKeyInfo[0][k];
                if (keyinfo_class(d) != FUN_CLASS_KEY) continue;
                const BYTE key = keyinfo_key(d);
                opt.hasE2 |= key == 0xE2;
                opt.hasC1 |= key == 0xC1;
                opt.hasC4C5 |= key == 0xC4 || key == 0xC5;
            }
        }
    }
    const RECT rcVkb{m_rcTabArea.left, m_rcTabArea.top + 1, m_rcTabArea.right, m_rcTabArea.bottom};
    m_pVkbDlg = std::make_unique<CVkbDlg>(this, opt);
    std::unique_ptr<ui::Bitmap> vkbBkg;
    // The cut-out is made only when it lies wholly inside the background; otherwise the virtual
    // keyboard gets a null background.
    if (bkg && rcVkb.right <= bkg->Width() && rcVkb.bottom <= bkg->Height())
        vkbBkg = std::make_unique<ui::Bitmap>(bkg->View(rcVkb));
    // On failure the object is dropped, so m_pVkb and m_pVkbDlg are either both set or both null.
    if (m_pVkbDlg->CreateVkb(this, rcVkb, vkbBkg.get()))
        m_pVkb = m_pVkbDlg.get();
    else
        m_pVkbDlg.reset();

    // SelectFunctionTab ignores a request for the tab already shown, and m_nTab starts out as
    // KEY_TAB_VKB. Without the -1 the first call would do nothing, and the controls of the other
    // tabs would not be hidden.
    m_nTab = -1;
    SelectFunctionTab(KEY_TAB_VKB);
    // Matched by destroy_tips_dlg in the destructor, which is tied to m_bControls.
    create_tips_dlg();
}

// Uses m_rcPicture, so it has to run after the picture has been placed.
void CKeyDlg::CreateLayerButtons() {
    const ST_DEVVAR* v = Definition();
    if (!v) return;
    // Collects the layers whose mask bit is clear, in rising order. A mask of 0x4 gives present =
    // 0, 1, 3 and n = 3.
    int present[4], n = 0;
    for (int l = 0; l < 4; ++l)
        if (!(v->LayerMask & (1 << l))) present[n++] = l;
    // The last button has no gap behind it: three buttons take 2 * 86 + 85 = 257.
    const int rowW = n > 0 ? (n - 1) * kLayerBtnStep + kLayerBtnW : 0;
    int x = (m_rcPicture.left + m_rcPicture.right - rowW) / 2;
    // With 1 the row ends where the rightmost key ends, which can be left of the picture's edge.
    // Other non-zero values align it to the picture's left edge, and 0 keeps it centred.
    if (v->FnAlign == 1) {
        LONG right = 0;
        for (int k = 0; k < std::clamp(v->nKeyNum, 0, KB_MAX_KEYS); ++k) right = std::max(right, v->rcKey[k].right);
        x = m_rcPicture.left + right - rowW;
    } else if (v->FnAlign != 0) {
        x = m_rcPicture.left;
    }
    // The buttons are 45 high, so 10 remain between them and the picture.
    const int y = m_rcPicture.top - 55;
    auto dot = LoadSkin("other/Dot_Selected.png");
    for (int i = 0; i < n; ++i) {
        // Here i is the place in the row and l the layer number. The row closes up over absent
        // layers, while m_btnLayer stays indexed by layer, as SelectLayer and OnCommand expect.
        const int l = present[i];
        CPngBtn& b = m_btnLayer[l];
        const std::string text = get_ui_text(kLayerTexts[l]);
        if (!NewSmallPngButton3(&b, this, m_pPageBkg, "button01_nr.png", "button01_nr.png", "button01_dn.png", TRUE,
                                text.c_str(), RECT{x + i * kLayerBtnStep, y, 0, 0}))
            continue;
        // Gives the button the layer size, as it was created with a position but no extent.
        b.MoveWindow(x + i * kLayerBtnStep, y, kLayerBtnW, kLayerBtnH, FALSE);
        const std::string tip = get_ui_text(kLayerTips[l]);
        if (!tip.empty())
            b.SetTooltip(tip);
        else if (gVar.BtnTips)
            b.SetTooltip(text);
        if (dot) {
            // Centred across the button, with its lower edge 2 above the button's bottom.
            // ScaleLayout repeats this sum for the enlarged icon.
            b.SetIcon(dot.get(), (kLayerBtnW - dot->Width()) / 2, kLayerBtnH - 2 - dot->Height());
            b.m_bIconWhenChecked = 1;
        }
    }
    // One layer alone needs no button.
    if (n == 1 && m_btnLayer[0].m_hWnd) m_btnLayer[0].ShowWindow(SW_HIDE);
}

// Called once from InitControls in unscaled units and again from ScaleLayout. By then m_rcTabArea
// must already be scaled and m_bScaled set, or small cells would be centred in a large area.
void CKeyDlg::LayoutCells() {
    // Sizes and gaps grow with the scale level once the page is scaled, as the tab area does.
    const float f = m_bScaled ? gScaleFactor : 1.0f;
    // Each length is cut to a whole number separately: at 1.25 a cell 63 wide becomes 78 and the
    // step of 123 becomes 153.
    auto s = [f](int v) { return (int)(v * f); };
    const int cx = (m_rcTabArea.left + m_rcTabArea.right) / 2, cy = (m_rcTabArea.top + m_rcTabArea.bottom) / 2;
    // Mouse: 5 cells of 63 x 59, 60 apart, in one row 555 wide.
    for (int i = 0; i < 5; ++i) {
        // The row width of 555 is 5 * 63 + 4 * 60. With the area's centre at 700 and no scaling,
        // the first cell starts at 700 - 277 = 423 and the second at 546.
        const int l = cx - s(555) / 2 + i * s(63 + 60), t = cy - s(59) / 2;
        m_rcMouse[i] = RECT{l, t, l + s(63), t + s(59)};
    }
    // Media: 55 x 55, 7 and 6 a row, 40 apart, rows 20 apart (625 x 130).
    for (int i = 0; i < 13; ++i) {
        // Index 9, for example, lands in row 1, column 2. The block is 7 * 55 + 6 * 40 = 625 wide
        // and 2 * 55 + 20 = 130 high.
        const int row = i / 7, col = i % 7;
        const int l = cx - s(625) / 2 + col * s(55 + 40), t = cy - s(130) / 2 + row * s(55 + 20);
        m_rcMedia[i] = RECT{l, t, l + s(55), t + s(55)};
    }
    // Advanced: 50 x 50, 7 and up to 6, 40 apart, rows 20 apart (590 x 120).
    for (int i = 0; i < 13; ++i) {
        // All 13 rectangles are computed even if the device offers fewer functions. The spare ones
        // do no harm, because CellAt, HitRects and Paint stop at m_nAdvanced.
        const int row = i / 7, col = i % 7;
        const int l = cx - s(590) / 2 + col * s(50 + 40), t = cy - s(120) / 2 + row * s(50 + 20);
        m_rcAdv[i] = RECT{l, t, l + s(50), t + s(50)};
    }
}

// Rebuilds the rows from the settings window's list. The profile id stored as a row's key is what
// the click, rename, delete and export handlers use to find the profile again.
void CKeyDlg::FillProfileTree() {
    if (!m_treeProfile.m_hWnd) return;
    m_treeProfile.DeleteAllItems();
    CSettingDlg* host = Host();
    if (!host) return;
    for (ST_PROFILE* p : host->m_ProList.list.Items<ST_PROFILE>())
        m_treeProfile.InsertItemEx(TVI_ROOT, FALSE, m_pFileIcon.get(), FALSE, base::Utf16ToUtf8(p->szName),
                                   (int32_t)p->dwID, 0, 0);
    // Puts back the highlight that was lost when the rows were deleted.
    if (host->GetCurProfile()) m_treeProfile.SelectByKey((int32_t)host->GetCurProfile()->dwID);
}

// ---------------------------------------------------------------------------------------------
// Layers, tabs and the current choice

void CKeyDlg::SelectLayer(int layer) {
    ST_PROFILE* p = CurProfile();
    // A layer number outside 0 to 3 is ignored, and without a profile the buttons stay as they
    // are.
    if (!p || layer < 0 || layer > 3) return;
    for (int l = 0; l < 4; ++l) {
        CPngBtn& b = m_btnLayer[l];
        if (!b.m_hWnd) continue;
        const int32_t on = l == layer ? 1 : 0;
        // Redrawn only when the state changes, so unaffected buttons are not repainted.
        if (b.m_bChecked != on) {
            b.m_bChecked = on;
            b.Invalidate(FALSE);
        }
    }
    // The selected key is dropped, so a function chosen next cannot land in the new layer by way
    // of a key picked in the old one.
    if (m_pKbPicture) m_pKbPicture->SelectKey(-1);
    // Must be stored before the calls below: RefreshKeyMarks and ShowTabControls read the layer
    // from the profile.
    p->nCurLayer = (DWORD)layer;
    RefreshKeyMarks(p);
    m_vkbChoice = ST_KEYINFO{};
    if (m_pVkbDlg) {
        // Layer 3 is treated as the tap layer, and the virtual keyboard is told when another layer
        // is shown.
        m_pVkbDlg->SetNotTapLayer(layer != 3);
        m_pVkbDlg->ClearChoice();
    }
    // ShowTabControls hides the first radio in layer 3. Left chosen, it would go on setting the
    // mode of new macro records without being visible.
    if (layer == 3 && m_nMacroRadio == KEY_MACRO_RADIO_FIRST) SetMacroRadio(KEY_MACRO_RADIO_THIRD);
    ShowTabControls();
    // Some advanced cells are shown in the base layer only, and the macro tab's radio captions are
    // drawn by the page itself, so these two tabs need a repaint.
    if (m_nTab == KEY_TAB_MACRO || m_nTab == KEY_TAB_ADVANCED) InvalidateRect(&m_rcTabArea, FALSE);
}

void CKeyDlg::SelectFunctionTab(int tab) {
    if (tab < 0 || tab >= KEY_TAB_COUNT || tab == m_nTab) return;
    // Cell indexes mean something only within one tab. Index 9 kept from the media tab would point
    // past the five mouse cells.
    m_nChosenCell = m_nHoverCell = -1;
    m_vkbChoice = ST_KEYINFO{};
    if (m_pVkbDlg) m_pVkbDlg->ClearChoice();
    // Set before ShowTabControls and FillMacroTree, which both read it.
    m_nTab = tab;
    for (int t = 0; t < KEY_TAB_COUNT; ++t) {
        CPngBtn& b = m_btnTab[t];
        if (!b.m_hWnd) continue;
        const int32_t on = t == tab ? 1 : 0;
        if (b.m_bChecked != on) {
            b.m_bChecked = on;
            b.Invalidate(FALSE);
        }
    }
    ShowTabControls();
    // Hidden for every tab first; on the macro tab FillMacroTree shows it again if there are no
    // macros.
    if (m_btnHint.m_hWnd) m_btnHint.ShowWindow(SW_HIDE);
    // The key field shows nothing of a key captured before the tab was left.
    if (tab == KEY_TAB_KEY && m_editKey.m_hWnd) {
        // Cleared before the text, so the change notice of the emptied field finds no captured
        // key. The modifier boxes are not touched here and keep their state across tabs.
        m_editKey.m_nCapturedVk = 0;
        m_byCaptured = 0;
        m_editKey.SetWindowText("");
        m_editKey.Invalidate(FALSE);
    }
    // Refilled on each switch to the tab, so it shows the macro store as it is now.
    if (tab == KEY_TAB_MACRO) FillMacroTree();
    if (m_hWnd) InvalidateRect(&m_rcTabArea, FALSE);
}

// Derives what is visible from the tab, the layer and the selected key, so it has to be called
// again after any of these changes. Paint follows the result, drawing captions only beside visible
// controls.
void CKeyDlg::ShowTabControls() {
    const bool keyTab = m_nTab == KEY_TAB_KEY, macroTab = m_nTab == KEY_TAB_MACRO;
    auto show = [](CWnd& w, bool on) {
        if (w.m_hWnd) w.ShowWindow(on ? SW_SHOW : SW_HIDE);
    };
    show(m_editKey, keyTab);
    for (CPngBtn& c : m_chkKey) show(c, keyTab);
    show(m_treeMacro, macroTab);
    show(m_editCount, macroTab);
    // With no key selected this is false, so the radios then depend on tab and layer alone.
    const bool knob = IsKnobKey(SelectedKey());
    // The first radio is not offered in layer 3, and a knob key is left with the third radio only.
    show(m_rdMode[KEY_MACRO_RADIO_FIRST], macroTab && CurLayer() != 3 && !knob);
    show(m_rdMode[KEY_MACRO_RADIO_SECOND], macroTab && !knob);
    show(m_rdMode[KEY_MACRO_RADIO_THIRD], macroTab);
    if (m_pVkb) show(*m_pVkb, m_nTab == KEY_TAB_VKB);
}

// Changes the mode and the buttons but stores no assignment. OnCommand calls SetKeyFunction after
// it; the other callers just want the state corrected. Values outside 0 to 2 are clamped.
void CKeyDlg::SetMacroRadio(int radio) {
    m_nMacroRadio = std::clamp(radio, 0, 2);
    for (int i = 0; i < 3; ++i) {
        if (!m_rdMode[i].m_hWnd) continue;
        const int32_t on = i == m_nMacroRadio ? 1 : 0;
        if (m_rdMode[i].m_bChecked != on) {
            m_rdMode[i].m_bChecked = on;
            m_rdMode[i].Invalidate(FALSE);
        }
    }
}

// A 0 in KnobIndex is an empty slot, so key 0 is never taken for a knob key. The -1 of an empty
// selection gives false.
bool CKeyDlg::IsKnobKey(int key) const {
    const ST_DEVVAR* v = Definition();
    if (!v || key < 0) return false;
    for (BYTE k : v->KnobIndex)
        if (k != 0 && k == key) return true;
    return false;
}

// Resets what SetKeyFunction reads from the tabs, except the macro mode and its repeat count,
// which carry over to the next key.
void CKeyDlg::ClearChoice() {
    m_vkbChoice = ST_KEYINFO{};
    if (m_pVkbDlg) m_pVkbDlg->ClearChoice();
    m_byCaptured = 0;
    m_byChecks = 0;
    // The captured key goes first: emptying the field sends its change notice.
    m_editKey.m_nCapturedVk = 0;
    if (m_editKey.m_hWnd) m_editKey.SetWindowText("");
    // The boxes are cleared together with m_byChecks. If one side were left, the next click would
    // flip the two in opposite directions.
    for (CPngBtn& c : m_chkKey) {
        if (c.m_hWnd && c.m_bChecked) {
            c.m_bChecked = 0;
            c.Invalidate(FALSE);
        }
    }
    m_nChosenCell = m_nHoverCell = -1;
    // SetKeyFunction takes the macro from the tree's selection, so the selection has to go too.
    if (m_treeMacro.m_hWnd) m_treeMacro.SelectItem(nullptr);
    if (m_hWnd) InvalidateRect(&m_rcTabArea, FALSE);
}

void CKeyDlg::OnKeyClicked(int key) {
    close_popup_menu();
    const ST_DEVVAR* v = Definition();
    // The restriction to the base layer applies only with WheelMode set; without it a knob key
    // stays selected in the other layers.
    const bool knob = IsKnobKey(key);
    // A knob key takes a function only in the base layer.
    if (knob && v && v->WheelMode && CurLayer() > 0 && m_pKbPicture) m_pKbPicture->SelectKey(-1);
    // A newly picked key starts without a choice, so the function chosen for the previous key is
    // not carried over.
    ClearChoice();
    // The third radio is the only one shown for a knob key, so it has to be the chosen one as
    // well.
    if (m_nTab == KEY_TAB_MACRO && knob) SetMacroRadio(KEY_MACRO_RADIO_THIRD);
    // Comes after the selection may have been cleared, because it asks the picture for the
    // selected key.
    ShowTabControls();
}

void CKeyDlg::OnKeyHover(int key) {
    if (!g_pTipsDlg) return;
    // Leaving the keys arrives as an index outside the table and hides the tip.
    if (key < 0 || key >= KB_MAX_KEYS) {
        g_pTipsDlg->ShowWindow(SW_HIDE);
        return;
    }
    ST_PROFILE* p = CurProfile();
    const ST_DEVVAR* v = Definition();
    if (!p || !v || !m_pKbPicture) return;
    const int layer = CurLayer();
    // A knob key that cannot be assigned in this layer loses its hover highlight and gets no tip.
    if (IsKnobKey(key) && layer > 0 && v->WheelMode) {
        m_pKbPicture->ClearHover();
        return;
    }
    const ST_KEYINFO& rec = p->key[layer][key];
    // Compares whole records byte for byte, which is stricter than IsDefaultKey: a difference in
    // the mode or repeat fields alone still brings up a tip.
    if (std::memcmp(&rec, &v->stKeyInfo[layer][key], sizeof rec) == 0) return;
    // Kept in members because the tip is given their addresses, which must stay valid after this
    // method returns.
    m_tipDefault = v->stKeyInfo[layer][key];
    m_tipRecord = rec;
    const float f = gVar.nScaleLevel ? gScaleFactor : 1.0f;
    // One function gets a wider tip, 220 instead of 180. At a factor of 1.5 that makes 330 by 105.
    const int w = (int)((rec.dwFunID == 0x06000060 ? 220 : 180) * f), h = (int)(70 * f);
    // The key's rectangle is in the picture's coordinates. Its top centre is converted to screen
    // coordinates, in which the tip is placed.
    RECT kr = m_pKbPicture->Settings().keys[key].rc;
    POINT c{(kr.left + kr.right) / 2, kr.top};
    ::ClientToScreen(m_pKbPicture->Wnd()->m_hWnd, &c);
    // The tip is 70 high and starts 75 above the key, which leaves a gap of 5 before scaling.
    const int left = c.x - w / 2, top = c.y - (int)(75 * f);
    show_tips_dlg(&m_tipRecord, &m_tipDefault, left, top, left + w, top + h);
}

// The result indexes the list of the current tab, the same one SetKeyFunction and Paint use. Gaps
// between cells and tabs without cells give -1.
int CKeyDlg::CellAt(POINT pt) const {
    const bool base = CurLayer() == 0;
    switch (m_nTab) {
        case KEY_TAB_MOUSE:
            for (int i = 0; i < 5; ++i)
                if (PtInRect(m_rcMouse[i], pt)) return i;
            break;
        case KEY_TAB_MEDIA:
            for (int i = 0; i < 13; ++i)
                if (PtInRect(m_rcMedia[i], pt)) return i;
            break;
        case KEY_TAB_ADVANCED:
            // A cell that does not react is passed over without renumbering the rest, so the index
            // still fits m_advanced.
            for (int i = 0; i < m_nAdvanced; ++i) {
                // Key off and reset belong to the base layer.
                if (!base && (m_advanced[i].code == 162 || m_advanced[i].code == 99)) continue;
                if (PtInRect(m_rcAdv[i], pt)) return i;
            }
            break;
        default:
            break;
    }
    return -1;
}

// Applies the same base-layer rule as CellAt and Paint. A change to which cells react has to be
// made in all three.
void CKeyDlg::HitRects(std::vector<RECT>& out) const {
    const bool base = CurLayer() == 0;
    switch (m_nTab) {
        case KEY_TAB_MOUSE:
            out.insert(out.end(), m_rcMouse, m_rcMouse + 5);
            break;
        case KEY_TAB_MEDIA:
            out.insert(out.end(), m_rcMedia, m_rcMedia + 13);
            break;
        case KEY_TAB_ADVANCED:
            for (int i = 0; i < m_nAdvanced; ++i)
                if (base || (m_advanced[i].code != 162 && m_advanced[i].code != 99)) out.push_back(m_rcAdv[i]);
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------------------------
// Profiles

bool CKeyDlg::SelectProfile(ST_PROFILE* profile) {
    CSettingDlg* host = Host();
    // Checked before anything is changed: if the tree has no row for the profile, the current one
    // stays in place.
    if (!host || !profile || !m_treeProfile.SelectByKey((int32_t)profile->dwID)) return false;
    // Set before the pages are loaded, because OnProfileLoaded asks the settings window for its
    // current profile.
    host->m_ProList.pCurPro = profile;
    host->LoadProfileToPages(profile);
    return true;
}

void CKeyDlg::OnProfileTreeClick(HTREEITEM item) {
    CSettingDlg* host = Host();
    const ST_TREEITEM* r = item ? m_treeProfile.FindRecord(item) : nullptr;
    if (!host || !r) return;
    ST_PROFILE* p = find_profile(&host->m_ProList, (DWORD)r->key);
    // A click on the current profile ends here and causes no write.
    if (!p || p == host->GetCurProfile()) return;
    if (!SelectProfile(p)) return;
    // 15 sets bits 0 to 3, so all four layers count as changed, whatever was edited before. It
    // follows SelectProfile, so the mask ends as 15 whatever repairs were marked during the load.
    p->dwChangedLayers = 15;
    RequestApplySilent(kSwitchCode);
    // Without a main window there is no event to wait for, and the box then belongs to this page.
    base::Event* done = g_pMainDlg ? g_pMainDlg->GetApplyDoneEvent() : nullptr;
    show_msg(get_ui_text("tc_msg52"), done, g_pMainDlg ? g_pMainDlg->m_hWnd : m_hWnd);
}

void CKeyDlg::OnNewProfile() {
    CSettingDlg* host = Host();
    if (!host) return;
    // One profile more than a start reads would cost the device every profile at the next start.
    if (profile_store_full(&host->m_ProList)) {
        show_msg(get_ui_text("tc_store_full_profiles"), nullptr, m_hWnd);
        return;
    }
    std::string name;
    // Cancelling and entering an empty name both leave the list as it was.
    if (!input_text(m_hWnd, get_ui_text("tc_macro_msg3"), 20, name) || name.empty()) return;
    auto p = std::make_unique<ST_PROFILE>();
    make_profile(p.get(), name.c_str(), host->m_pDev);
    // The row below is made from the returned profile, since its id is what later lookups by row
    // key need. The new profile is not made current.
    ST_PROFILE* added = add_profile(p.get(), &host->m_ProList);
    if (added)
        m_treeProfile.InsertItemEx(TVI_ROOT, FALSE, m_pFileIcon.get(), FALSE, base::Utf16ToUtf8(added->szName),
                                   (int32_t)added->dwID, 0, 0);
}

void CKeyDlg::OnRenameProfile() {
    CSettingDlg* host = Host();
    const HTREEITEM sel = m_treeProfile.GetSelectedItem();
    const ST_TREEITEM* r = sel ? m_treeProfile.FindRecord(sel) : nullptr;
    ST_PROFILE* p = host && r ? find_profile(&host->m_ProList, (DWORD)r->key) : nullptr;
    std::string name;
    // No selected row, a row without a profile, a cancelled dialog and an empty name all end here
    // without a change. The dialog is not opened unless a profile was found.
    if (!p || !input_text(m_hWnd, get_ui_text("tc_macro_msg3"), 20, name) || name.empty()) return;
    // Cut at a whole character: a pair of surrogates is never split.
    base::Utf8ToUtf16Field(name, p->szName, PROFILE_NAME_UNITS);
    // The row gets the name read back from the field, so it shows the shortened name if the entry
    // was too long.
    m_treeProfile.RenameItem(sel, base::Utf16ToUtf8(p->szName).c_str());
}

void CKeyDlg::OnDeleteProfile() {
    CSettingDlg* host = Host();
    // The last profile cannot be deleted, so there is always one left to make current at the end.
    if (!host || host->m_ProList.list.count <= 1) return;
    if (!confirm_msg(m_hWnd, get_ui_text("tc_msg16"))) return;
    const HTREEITEM sel = m_treeProfile.GetSelectedItem();
    const ST_TREEITEM* r = sel ? m_treeProfile.FindRecord(sel) : nullptr;
    // Looked up while the row still exists, as the row's record supplies the id.
    ST_PROFILE* p = r ? find_profile(&host->m_ProList, (DWORD)r->key) : nullptr;
    if (!p) return;
    m_treeProfile.DeleteItemEx(sel);
    remove_profile(p, &host->m_ProList);
    // The profile just removed may have been the current one, so the first one left takes over.
    // Unlike a click in the tree, this method itself requests no apply for it.
    SelectProfile(first_profile(&host->m_ProList));
}

void CKeyDlg::OnSave() {
    ST_DEV* dev = Device();
    if (!dev || !dev->pHidDev) return;
    // Nothing is written while this check reports a macro of the current profile as unsaved.
    if (profile_macro_not_saved(CurProfile(), m_hWnd)) return;
    const ST_DEVVAR* v = Definition();
    // With WheelMode the apply code is 3 instead of 1, which adds the bit 0x02.
    start_apply_with_progress(dev->pHidDev.get(), v && v->WheelMode ? 3 : 1);
}

void CKeyDlg::OnProfileLoaded(const ST_PROFILE* profile) {
    if (!profile) return;
    CSettingDlg* host = Host();
    // The highlight follows the settings window's current profile, not the argument.
    if (host && host->GetCurProfile()) m_treeProfile.SelectByKey((int32_t)host->GetCurProfile()->dwID);
    // A loaded profile opens in layer 0, whichever layer it was last shown in. The call also
    // clears the selected key and refreshes the marks.
    SelectLayer(0);
}

// ---------------------------------------------------------------------------------------------
// Messages

BOOL CKeyDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    close_popup_menu();
    const HWND from = (HWND)lParam;
    // Past this line the handle is not null, so a button that was never created, whose own handle
    // is null, cannot match.
    if (!from) return CDialog::OnCommand(wParam, lParam);
    if (from == m_btnNew.m_hWnd) {
        OnNewProfile();
    } else if (from == m_btnRename.m_hWnd) {
        OnRenameProfile();
    } else if (from == m_btnDel.m_hWnd) {
        OnDeleteProfile();
    } else if (from == m_btnImport.m_hWnd) {
        ImportProfile();
    } else if (from == m_btnExport.m_hWnd) {
        ExportProfile();
    } else if (from == m_btnUpload.m_hWnd) {
        SubmitProfile();
    } else if (from == m_btnSave.m_hWnd) {
        OnSave();
    } else if (from == m_btnReset.m_hWnd) {
        SetKeyFunction(true);
    } else if (from == m_btnHint.m_hWnd) {
        if (g_pMainDlg) g_pMainDlg->ShowPage(2);
    } else if (from == m_editKey.m_hWnd) {
        // All three conditions are needed. ClearChoice and SelectFunctionTab empty the field from
        // code, and without the captured key and focus tests that would store an assignment or
        // bring up a message.
        if (HIWORD(wParam) == EN_CHANGE && m_editKey.m_nCapturedVk && ::GetFocus() == m_editKey.m_hWnd) {
            m_byCaptured = (BYTE)m_editKey.m_nCapturedVk;
            SetKeyFunction(false);
        }
    } else if (from == m_editCount.m_hWnd) {
        // The focus test lets only the user's own typing change the assignment, not text set by
        // the program.
        if (HIWORD(wParam) == EN_CHANGE && ::GetFocus() == m_editCount.m_hWnd) {
            m_nMacroCount = m_editCount.GetNumber();
            SetKeyFunction(false);
        }
    } else {
        // The tests in these loops are independent, but a handle belongs to one control, so at
        // most one of them acts.
        for (int t = 0; t < KEY_TAB_COUNT; ++t)
            if (from == m_btnTab[t].m_hWnd) SelectFunctionTab(t);
        for (int l = 0; l < 4; ++l)
            if (from == m_btnLayer[l].m_hWnd) SelectLayer(l);
        for (int i = 0; i < 4; ++i)
            if (from == m_chkKey[i].m_hWnd) {
                // The box is flipped here by hand, and the XOR keeps m_byChecks in step with it.
                // Clicking Ctrl, then Shift, then Ctrl again takes the bits from 0 to 1, 3 and 2.
                m_chkKey[i].m_bChecked = !m_chkKey[i].m_bChecked;
                m_chkKey[i].Invalidate(FALSE);
                m_byChecks ^= kCheckBits[i];
                // With a key selected, clearing the last box while no key is captured leaves an
                // empty combination, for which SetKeyFunction shows a message and stores nothing.
                SetKeyFunction(false);
            }
        for (int i = 0; i < 3; ++i)
            if (from == m_rdMode[i].m_hWnd) {
                // The mode is part of the macro record, so it is changed before the record is
                // built and stored again.
                SetMacroRadio(i);
                SetKeyFunction(false);
            }
    }
    return TRUE;
}

// Renews the texts that the controls hold themselves. Controls that were not created are skipped
// by their null handle.
void CKeyDlg::SetUIText() {
    for (int l = 0; l < 4; ++l) {
        CPngBtn& b = m_btnLayer[l];
        if (!b.m_hWnd) continue;
        const std::string text = get_ui_text(kLayerTexts[l]), tip = get_ui_text(kLayerTips[l]);
        b.SetText(text, 0, 0);
        // Same choice as in CreateLayerButtons: the layer's own tip if there is one, otherwise its
        // caption when button tips are on.
        if (!tip.empty())
            b.SetTooltip(tip);
        else if (gVar.BtnTips)
            b.SetTooltip(text);
    }
    for (int t = 0; t < KEY_TAB_COUNT; ++t) {
        if (!m_btnTab[t].m_hWnd) continue;
        m_btnTab[t].SetText(get_ui_text(kTabTexts[t]), 0, 0);
        if (gVar.BtnTips) m_btnTab[t].SetTooltip(get_ui_text(kTabTexts[t]));
    }
    if (m_btnHint.m_hWnd) m_btnHint.SetText(get_ui_text("tc_macro_msg15"), 0, 0);
    if (m_btnSave.m_hWnd) m_btnSave.SetTooltip(get_ui_text("tc_apply"));
    if (m_btnReset.m_hWnd) m_btnReset.SetTooltip(get_ui_text("tc_kb13"));
    const std::pair<CPngBtn*, const char*> tips[] = {{&m_btnNew, "tc_msg56"},
                                                     {&m_btnDel, "tc_macro_msg6"},
                                                     {&m_btnRename, "tc_msg39"},
                                                     {&m_btnImport, "tc_msg40"},
                                                     {&m_btnExport, "tc_msg41"}};
    for (auto [b, key] : tips)
        if (b->m_hWnd) b->SetTooltip(get_ui_text(key));
    if (m_btnUpload.m_hWnd) m_btnUpload.SetText(get_ui_text("tc_yun33"), 0, 0);
    // Headings, captions and cell names are fetched anew by Paint, so a repaint is enough for
    // them.
    if (m_hWnd) Invalidate(FALSE);
}

void CKeyDlg::ScaleLayout() {
    if (gVar.nScaleLevel == 0) return;
    for (CWnd* w : std::initializer_list<CWnd*>{&m_treeProfile, &m_treeMacro, &m_editKey, &m_editCount, &m_btnNew,
                                                &m_btnDel, &m_btnRename, &m_btnImport, &m_btnExport, &m_btnUpload,
                                                &m_btnSave, &m_btnReset, &m_btnHint})
        if (w->m_hWnd) scale_child_rect(w->m_hWnd, m_hWnd);
    // The two arrays differ in length, so the bound is picked by comparing the pointer.
    for (CPngBtn* arr : {m_btnTab, m_btnLayer})
        for (int i = 0; i < (arr == m_btnTab ? KEY_TAB_COUNT : 4); ++i)
            if (arr[i].m_hWnd) scale_child_rect(arr[i].m_hWnd, m_hWnd);
    for (CPngBtn& b : m_chkKey)
        if (b.m_hWnd) scale_child_rect(b.m_hWnd, m_hWnd);
    for (CPngBtn& b : m_rdMode)
        if (b.m_hWnd) scale_child_rect(b.m_hWnd, m_hWnd);
    scale_rect(m_rcTabArea);
    scale_rect(m_rcTree);
    // The member is scaled even if the tree has no window; only passing the height on needs one.
    m_treeProfile.m_nItemH = (int)(m_treeProfile.m_nItemH * gScaleFactor);
    if (m_treeProfile.m_hWnd) m_treeProfile.SetItemHeight(m_treeProfile.m_nItemH);
    m_treeMacro.m_nItemH = (int)(m_treeMacro.m_nItemH * gScaleFactor);
    if (m_treeMacro.m_hWnd) m_treeMacro.SetItemHeight(m_treeMacro.m_nItemH);
    // From here on LayoutCells scales sizes and gaps too. It must follow the scaling of
    // m_rcTabArea, in which the cells are centred.
    m_bScaled = true;
    LayoutCells();
    if (m_pKbPicture) {
        // The window is resized first, then its contents.
        scale_child_rect(m_pKbPicture->Wnd()->m_hWnd, m_hWnd);
        m_pKbPicture->ScaleLayout();
    }
    if (m_pVkbDlg && m_pVkbDlg->m_hWnd) {
        scale_child_rect(m_pVkbDlg->m_hWnd, m_hWnd);
        m_pVkbDlg->ScaleLayout();
    }
    // The layer buttons' dot, grown with them, stays centred.
    auto dot = LoadSkin("other/Dot_Selected.png");
    for (CPngBtn& b : m_btnLayer) {
        if (!b.m_hWnd || !dot) continue;
        RECT r;
        b.GetClientRect(&r);
        // The unscaled icon is set again before it is enlarged, and the position is worked out
        // last, because it depends on the size of the enlarged icon.
        b.SetIcon(dot.get(), 0, 0);
        scale_button_icon(b);
        b.m_nIconX = (r.right - b.m_pIcon->Width()) / 2;
        b.m_nIconY = r.bottom - scaled_by(2, draw_factor()) - b.m_pIcon->Height();
    }
    Invalidate(FALSE);
}

void CKeyDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    // ReleasePictures lets go of the picture's images while the page is out of view, so they are
    // handed back here before drawing.
    if (auto* kbHost = dynamic_cast<CSettingKBDlg*>(Host()); kbHost && m_pKbPicture)
        m_pKbPicture->RestoreBackground(m_pPageBkg, kbHost->KeyImage());
    // At least 1 by 1, as a collapsed window has an empty client area. Everything is drawn here
    // first and copied to the window in one step, which avoids flicker.
    ui::MemCanvas mem(std::max<LONG>(c.right, 1), std::max<LONG>(c.bottom, 1));
    // The plain colour lies under the background, so the page is filled even where there is no
    // bitmap.
    mem.FillSolidRect(c, gVar.clrBkg);
    if (m_pPageBkg && !m_pPageBkg->IsEmpty())
        mem.DrawBitmap(*m_pPageBkg, c, RECT{0, 0, m_pPageBkg->Width(), m_pPageBkg->Height()});
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrTxtColor);
    // The page font, which grows with the scale level.
    if (gFont2) mem.SelectFont(gFont2);
    const float f = gVar.nScaleLevel ? gScaleFactor : 1.0f;
    auto cells = [&](const RECT* rects, const std::shared_ptr<const ui::Bitmap>* icons, const ST_FUNCELL* list, int n,
                     bool skipBaseOnly) {
        for (int i = 0; i < n; ++i) {
            // Hides the cells that CellAt ignores outside the base layer. The index runs on, so it
            // still matches the chosen and hovered cell.
            if (skipBaseOnly && (list[i].code == 162 || list[i].code == 99)) continue;
            const RECT& r = rects[i];
            if (const ui::Bitmap* icon = icons[i].get()) {
                // The icon is drawn at its scaled size, cut to whole pixels, and centred in the
                // cell: 55 at a factor of 1.5 becomes 82.
                const int w = (int)(icon->Width() * f), h = (int)(icon->Height() * f);
                const int x = (r.left + r.right - w) / 2, y = (r.top + r.bottom - h) / 2;
                mem.DrawBitmap(*icon, RECT{x, y, x + w, y + h}, RECT{0, 0, icon->Width(), icon->Height()});
            }
            // The name appears only under the chosen and the hovered cell, together with a frame.
            if (i == m_nChosenCell || i == m_nHoverCell) {
                mem.FrameRect(r, gVar.clrBtnTxtDn, 1);
                // The caption may reach 60 past the cell on both sides, since a name can be wider
                // than its cell; a longer one is cut with an ellipsis.
                const int wide = (int)(60 * f), band = (int)(20 * f);
                mem.DrawText(get_ui_text(list[i].text), RECT{r.left - wide, r.bottom, r.right + wide, r.bottom + band},
                             DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
            }
        }
    };
    switch (m_nTab) {
        case KEY_TAB_MOUSE:
            cells(m_rcMouse, m_iconMouse, kMouseCells, 5, false);
            break;
        case KEY_TAB_MEDIA:
            cells(m_rcMedia, m_iconMedia, kMediaCells, 13, false);
            break;
        case KEY_TAB_ADVANCED:
            // Uses the device's own list and count, and leaves out the base-layer cells when
            // another layer is current.
            cells(m_rcAdv, m_iconAdv, m_advanced, m_nAdvanced, CurLayer() != 0);
            break;
        default:
            break;
    }
    if (gVar.DrawLine) mem.Line(m_rcTree.right, m_rcTree.top, m_rcTree.right, m_rcTree.bottom, gVar.clrLine, 1);
    // Visibility is asked of the field itself, so the label and box captions come and go with
    // ShowTabControls.
    if (m_editKey.m_hWnd && m_editKey.IsWindowVisible()) {
        // The position is read from the window, so it is right both before and after scaling.
        const RECT r = get_rect_in_parent(m_editKey.m_hWnd, nullptr, m_hWnd);
        mem.DrawText(get_ui_text("tc_msg33"), RECT{r.left - 150, r.top - 32, r.right + 150, r.top - 10},
                     DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        for (int i = 0; i < 4; ++i) {
            if (!m_chkKey[i].m_hWnd) continue;
            const RECT b = get_rect_in_parent(m_chkKey[i].m_hWnd, nullptr, m_hWnd);
            mem.DrawText(
                kCheckTexts[i],
                RECT{b.right + (int)(4 * f), b.top - (int)(4 * f), b.right + (int)(60 * f), b.bottom + (int)(4 * f)},
                DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        }
    }
    // In the order of the radios; the text ids do not follow it.
    const char* const radioTexts[3] = {"tc_macro_msg18", "tc_macro_msg19", "tc_macro_msg17"};
    for (int i = 0; i < 3; ++i) {
        // A radio hidden because of the layer or a knob key gets no caption either.
        if (!m_rdMode[i].m_hWnd || !m_rdMode[i].IsWindowVisible()) continue;
        const RECT b = get_rect_in_parent(m_rdMode[i].m_hWnd, nullptr, m_hWnd);
        // The caption may run to the page's right edge.
        mem.DrawText(get_ui_text(radioTexts[i]),
                     RECT{b.right + (int)(6 * f), b.top - (int)(4 * f), c.right - 4, b.bottom + (int)(4 * f)},
                     DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    }
    if (m_btnExport.m_hWnd) {
        // Export is the leftmost of the small buttons, so the caption may run from the page's edge
        // up to it.
        const RECT b = get_rect_in_parent(m_btnExport.m_hWnd, nullptr, m_hWnd);
        mem.DrawText(get_ui_text("tc_msg26"), RECT{2, b.top, b.left, b.bottom}, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    }
    const ST_DEVVAR* v = Definition();
    if (v && v->ShowDevTy) {
        mem.DrawText(get_ui_text("tc_msg9"), Scaled(RECT{15, 35, 215, 57}), DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        mem.DrawText(get_ui_text("tc_msg29"), Scaled(RECT{52, 60, 252, 72}), DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        // The settings window's keyboard icon stands before the kind, under the heading's start.
        auto* kbHost = dynamic_cast<CSettingKBDlg*>(Host());
        if (const ui::Bitmap* icon = kbHost ? kbHost->m_pKbIcon.get() : nullptr) {
            // The icon is centred on 66, the middle of the text line from 60 to 72. One 16 high
            // runs from 58 to 74.
            const int w = icon->Width(), h = icon->Height();
            mem.DrawBitmap(*icon, Scaled(RECT{15, 66 - h / 2, 15 + w, 66 - h / 2 + h}), RECT{0, 0, w, h});
        }
    }
    // Only bit 0 of the setting concerns this page.
    if ((gVar.ShowDevNameInPage & 1) && Device())
        mem.DrawText(Device()->szName, Scaled(RECT{270, 4, 550, 26}), DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    const std::string tapTip = get_ui_text("tc_tap_tips");
    // Needs the picture as well as the text, because the tip line is placed 15 below the picture.
    if (v && v->ShowTapTip && !tapTip.empty() && m_pKbPicture) {
        const RECT pr = get_rect_in_parent(m_pKbPicture->Wnd()->m_hWnd, nullptr, m_hWnd);
        mem.DrawText(tapTip, RECT{pr.left, pr.bottom + 15, pr.right, pr.bottom + 35},
                     DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    // The heading, where the settings window keeps it.
    if (CSettingDlg* host = Host())
        mem.DrawText(get_ui_text("tc_msg18"), host->m_rcHeading, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    if (gVar.UIDebug) mem.FrameRect(c, RGB(0, 255, 0), 1);
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CKeyDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            Paint();
            return 0;
        case WM_ERASEBKGND:
            // Reports the background as erased: Paint covers the whole client area, and erasing
            // first would flicker.
            return 1;
        case WM_KB_KEY_CLICK:
            OnKeyClicked((int)wParam);
            return 0;
        case WM_KB_KEY_HOVER:
            // The key index can be -1, and the signed casts bring it back as a negative number
            // from the unsigned parameter.
            OnKeyHover((int)(intptr_t)wParam);
            return 0;
        case WM_TREE_CLICK:
            close_popup_menu();
            if (wParam == IDC_KEY_PROFILE_TREE) {
                OnProfileTreeClick((HTREEITEM)lParam);
            } else if (wParam == IDC_KEY_MACRO_TREE && lParam) {
                // The row has to be selected before SetKeyFunction, which reads the macro from the
                // tree's selection. A click beside the rows brings no item and is ignored.
                m_treeMacro.SelectItem((HTREEITEM)lParam);
                SetKeyFunction(false);
            }
            return 0;
        case WM_LBUTTONDOWN: {
            close_popup_menu();
            if (g_pTipsDlg) g_pTipsDlg->ShowWindow(SW_HIDE);
            const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            const int cell = CellAt(pt);
            if (cell >= 0) {
                // Stored before SetKeyFunction, which takes the function from this index. The cell
                // stays framed even if the assignment is refused.
                m_nChosenCell = cell;
                InvalidateRect(&m_rcTabArea, FALSE);
                SetKeyFunction(false);
                return 0;
            }
            // Elsewhere the click drags the main window.
            const HWND host = ::GetParent(m_hWnd);
            // The page sits in the settings window, whose parent is the window to be moved. It
            // gets a press on its title bar, for which the point has to be in screen coordinates.
            const HWND top = host ? ::GetParent(host) : nullptr;
            if (top) {
                POINT s = pt;
                ::ClientToScreen(m_hWnd, &s);
                ::PostMessage(top, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(s.x, s.y));
            }
            return 0;
        }
        case WM_MOUSEMOVE: {
            const int cell = CellAt(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            // Repaints only when the pointer enters or leaves a cell, not on every move. Leaving
            // all cells gives -1, which removes the frame.
            if (cell != m_nHoverCell) {
                m_nHoverCell = cell;
                InvalidateRect(&m_rcTabArea, FALSE);
            }
            return 0;
        }
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}
