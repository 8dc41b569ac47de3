// The control kit's gallery: one window with every control of the kit in its states (skinned
// buttons normal, over, pressed, disabled and checked; the drop-down button with its open menu and
// submenu; colour swatches; the colour panel and sliders; an edit with a selection; the tips
// window; the message boxes; the notice; the tree, the macro action list and action tree, the text
// field in its modes), so that one picture shows the whole kit. A developer tool, not part of the
// program.
//
//   quill_gallery [--snapshot <file.png>]
//
// With --snapshot the picture of the gallery (its window and the pop-ups over it, composed as the
// screen shows them) is written once everything is painted; with QUILL_UI=headless the program
// then exits, otherwise it stays on the screen until it is closed (or SIGTERM ends it).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/color_btn.h"
#include "controls/color_panel.h"
#include "controls/combo_btn.h"
#include "controls/kit_font.h"
#include "controls/list_box_ex.h"
#include "controls/menu_dlg.h"
#include "controls/msg_dlg.h"
#include "controls/my_edit.h"
#include "controls/notify_dlg.h"
#include "controls/png_btn.h"
#include "controls/skin_list.h"
#include "controls/slider_bar.h"
#include "controls/tips_dlg.h"
#include "controls/tree_ctrl_ex_rk.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/keytable.h"
#include "core/macro.h"
#include "core/ui_text.h"
#include "platform/base/clock.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "platform/ui/canvas.h"
#include "platform/ui/edit.h"
#include "platform/ui/input.h"
#include "platform/ui/ui.h"
#include "platform/ui/window.h"

namespace {

constexpr int kW = 1240, kH = 1180, kX = 10, kY = 10;

struct Label {
    std::string text;
    RECT rc;
};

class GalleryWnd : public CWnd {
public:
    std::vector<Label> labels;
    ui::Brush editBrush;
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
        if (msg == WM_ERASEBKGND) return TRUE;
        if (msg == WM_PAINT) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(m_hWnd, &ps);
            if (dc) {
                RECT c;
                GetClientRect(&c);
                ui::MemCanvas mem(c.right, c.bottom);
                mem.FillSolidRect(c, RGB(35, 35, 37));
                mem.FillSolidRect(RECT{0, 0, c.right, 44}, RGB(27, 27, 31));
                mem.FillSolidRect(RECT{0, 44, c.right, 45}, RGB(49, 49, 49));
                mem.SetBkMode(TRANSPARENT);
                mem.SelectFont(kit_font2());
                for (const Label& lb : labels) {
                    mem.SetTextColor(lb.rc.top < 40 ? RGB(225, 227, 232) : RGB(150, 153, 160));
                    mem.DrawText(lb.text, lb.rc, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
                }
                dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
            }
            EndPaint(m_hWnd, &ps);
            return 0;
        }
        if (msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORSTATIC) {
            HDC dc = (HDC)w;
            dc->SetTextColor(gVar.clrTxtColor);
            dc->SetBkColor(gVar.clrEdit);
            return (LRESULT)&editBrush;
        }
        if (msg == WM_CLOSE || msg == WM_QUERYENDSESSION) {  // closed, or SIGTERM
            PostQuitMessage(0);
            return 0;
        }
        return CWnd::WindowProc(msg, w, l);
    }
};

void Pump() {
    MSG m;
    while (PeekMessage(&m, PM_REMOVE)) {
        if (m.message == WM_QUIT) break;
        if (!WalkPreTranslateTree(&m)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
    }
}

// The gallery's window and the pop-ups over it, as the screen shows them.
ui::Bitmap Compose(HWND gallery) {
    RECT area;
    GetWindowRect(gallery, &area);
    ui::MemCanvas c(area.right - area.left, area.bottom - area.top);
    c.FillSolidRect(RECT{0, 0, c.Width(), c.Height()}, RGB(0, 0, 0));
    std::vector<HWND> tops = GetTopLevelWindows();
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        if (!IsWindowVisible(*it)) continue;
        RECT r;
        GetWindowRect(*it, &r);
        ui::Bitmap px = ui::ReadWindowPixels(*it);
        ui::Region rgn;
        if (GetWindowRgn(*it, &rgn)) {
            for (int y = 0; y < px.Height(); ++y)
                for (int x = 0; x < px.Width(); ++x)
                    if (!rgn.Contains(x, y)) px.SetPixel(x, y, 0);
        }
        c.DrawBitmap(px, r.left - area.left, r.top - area.top);
    }
    return c.ToBitmap();
}

// The lists and fields of the macro pages: a tree with an open folder, a selected and a hovered
// row and its thin bar; the action list scrolled to its end with a selected row; the macro action
// tree with an open delay edit; the text field in its modes (plain, key capture, numeric, masked,
// locked). Everything lives as long as the gallery.
struct ListsPanel {
    CTreeCtrlEx tree;
    std::vector<ST_ACTION> actions;
    CMyList actionList;
    CMyListBoxEx listBox;
    CTreeCtrlExRk actionTree;
    CMyEdit edits[5];
};

std::unique_ptr<ListsPanel> add_lists_panel(CWnd& g, const ui::Bitmap& pageBk,
                                            const std::function<void(const char*, int, int)>& label) {
    auto p = std::make_unique<ListsPanel>();
    const RECT treeRc{20, 1002, 220, 1152};
    label("Tree with its bar", 20, 976);
    CTreeCtrlEx& t = p->tree;
    // The background is the page's own picture under the tree, as a page cuts it.
    t.CreateEx(g.m_hWnd, 300, &pageBk, szAppDir + "skins/other/tree_expanded.png",
               szAppDir + "skins/other/tree_collapsed.png", treeRc, treeRc);
    t.CreateScrollBars(RGB(121, 126, 126), RGB(45, 45, 48));
    t.m_clrFrame = 0;
    t.m_clrSel = 0xFF000000u | 0x005D91;
    t.m_clrText = gVar.clrTxtColor;
    t.m_clrTextSel = RGB(255, 255, 255);
    t.m_bHoverHighlight = 1;
    t.m_clrHover = 0xFF3A3A3E;
    HTREEITEM f = t.InsertFolder(TVI_ROOT, "Shooter macros", 1, 0);
    HTREEITEM sel = nullptr;
    for (int i = 0; i < 8; ++i) {
        HTREEITEM h = t.InsertItemEx(f, FALSE, nullptr, FALSE, "Burst " + std::to_string(i + 1), 10 + i, 0, 0);
        if (i == 1) sel = h;
        if (i == 3) t.m_hHover = h;
    }
    t.InsertFolder(TVI_ROOT, "Closed folder", 2, 0);
    t.ExpandEx(TVE_EXPAND, f);
    // An item's x is where its row starts, under its folder's text, as a page places its rows.
    for (HTREEITEM h = t.GetChildItem(f); h; h = t.GetNextSiblingItem(h)) {
        RECT r;
        if (ST_TREEITEM* rec = t.FindRecord(h); rec && t.GetItemRect(h, &r, TRUE)) rec->x = r.left;
    }
    t.SelectItemEx(sel);

    label("Action list at its end", 240, 976);
    for (int i = 0; i < 8; ++i)
        p->actions.push_back(ST_ACTION{i == 6 ? MACRO_CODE_WHEEL_DOWN : 'Q' + i % 4, (uint32_t)(i * 120),
                                       (uint32_t)(i * 120 + 60), i == 7, 3});
    for (ST_ACTION& a : p->actions) p->actionList.AddTail(&a);
    CMyListBoxEx& lb = p->listBox;
    lb.m_pActions = &p->actionList;
    lb.m_pImgUnchecked = find_skin_image("Check_nr.png", false);
    lb.m_pImgChecked = find_skin_image("Check_dn.png", false);
    lb.m_pImgCol1 = find_skin_image("mac_col_key.png", false);
    lb.m_pImgCol2 = find_skin_image("mac_keydn.png", false);
    lb.m_pImgCol3 = find_skin_image("mac_keyup.png", false);
    lb.m_clrBk = gVar.clrActionViewItemNr;
    lb.m_clrSelected = gVar.clrActionViewItemDn;
    lb.m_clrHeader = gVar.clrActionViewTitle;
    lb.m_clrLine = 0x201E1E;
    lb.CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{240, 1002, 560, 1140}, g.m_hWnd, 104);
    lb.CreateScrollBars(6, RGB(121, 126, 126), 3, RGB(40, 40, 42), 105);
    lb.m_nPageH = 138 - 40 - 8;
    lb.m_nPageW = 320;
    lb.SetScrollSizes(8 * 45, 320);
    SendMessage(lb.m_hWnd, WM_VSCROLL, SB_BOTTOM, 0);

    label("Macro action tree with a delay edit open", 580, 976);
    CTreeCtrlExRk& rk = p->actionTree;
    const RECT rkRc{580, 1002, 1080, 1152};
    rk.CreateCtrl(WS_CHILD | WS_VISIBLE, rkRc, g.m_hWnd, 301);
    rk.SetBkImage(&pageBk, rkRc);
    rk.m_clrFrame = 0;
    rk.m_clrSel = 0xFF000000u | 0x005D91;
    rk.m_clrText = gVar.clrTxtColor;
    rk.m_clrTextSel = RGB(255, 255, 255);
    rk.m_nItemH = 36;
    rk.SetItemHeight(36);
    HTREEITEM r0 = rk.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, "", 'W', rk_data2(35, 1), 0);
    HTREEITEM r1 = rk.InsertItemAfter(r0, 'W', rk_data2(80, 0));
    HTREEITEM r2 = rk.InsertItemAfter(r1, MACRO_CODE_WHEEL_UP, rk_data2(20, 3));
    rk.InsertItemAfter(r2, MACRO_CODE_MOVE_X, rk_data2(15, -12));
    rk.SelectItemEx(r1);
    RECT row;
    rk.GetItemRect(r1, &row, FALSE);
    // The pointer over the row's delay box, as for a double click there.
    ui::InjectMouseMove(g.m_hWnd, POINT{580 + row.right - 90 - 30, 1002 + (row.top + row.bottom) / 2});
    Pump();
    rk.OnItemDblClk(r1);

    label("Text fields", 1100, 976);
    for (int i = 0; i < 5; ++i) {
        CMyEdit& e = p->edits[i];
        e.CreateEdit(&g, RECT{1100, 1002 + i * 30, 1220, 1028 + i * 30}, gVar.clrEdit, gVar.clrTxtColor);
        if (i == 1) e.m_bKeyCapture = 1;
        if (i == 2) e.m_bNumeric = 1;
        if (i == 3) e.m_bMasked = 1;
        if (i == 4) e.m_bLocked = 1;
    }
    ::SetWindowText(p->edits[0].m_hWnd, "Profile 1");
    MSG up{p->edits[1].m_hWnd, WM_KEYUP, VK_CONTROL, (LPARAM)((0x1D << 16) | (1 << 24)), 0, {}};
    p->edits[1].PreTranslateMessage(&up);
    p->edits[2].SetNumber(1600);
    ::SetWindowText(p->edits[3].m_hWnd, "******");
    ::SetWindowText(p->edits[4].m_hWnd, "Locked");
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    std::string snapshot;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--snapshot") == 0) snapshot = argv[i + 1];
    std::string err;
    if (!ui::Initialize(ui::PresenterKind::Auto, &err)) {
        std::fprintf(stderr, "quill_gallery: %s\n", err.c_str());
        return 1;
    }
    ui::InstallSessionEndHandler();
    const bool headless = std::string(ui::GetPresenter()->Name()) == "headless";
    // Warnings of the kit go to standard error: the gallery never stops for a box.
    base::SetMessageSink(nullptr);
    szAppDir = find_program_folder();
    // Run from the build tree: the build's program folder is two levels up.
    if (!base::FileExists(szAppDir + "skins/msg_nr.png") &&
        base::FileExists(base::ExecutableDir() + "/../../data/Cfg.ini"))
        szAppDir = base::ExecutableDir() + "/../../data/";
    LoadCfgIni();
    set_language(0, false);
    register_skinned_message_box();
    std::unique_ptr<ui::Font> font = create_gdip_font(13);
    HFONT font2 = font.get();
    gpKitFont2 = &font2;
    load_menu_skins();

    // The page's background picture, which the buttons and trees cut their backgrounds from.
    const ui::Bitmap pageBk(kW, kH, ui::MakeArgb(255, 35, 35, 37));
    GalleryWnd g;
    g.CreateEx(0, "Quill kit gallery", WS_POPUP | WS_VISIBLE, RECT{kX, kY, kX + kW, kY + kH}, nullptr, 0);
    ui::SetMainWindow(g.m_hWnd);
    g.editBrush.color = gVar.clrEdit;
    g.labels.push_back({"Quill control kit", RECT{20, 0, 600, 44}});
    auto label = [&](const char* t, int x, int y) { g.labels.push_back({t, RECT{x, y, x + 600, y + 20}}); };

    // Buttons in their states: normal, over, pressed, disabled, checked.
    label("Buttons: normal, over, pressed, disabled, checked", 20, 60);
    const char* states[5] = {"Normal", "Over", "Pressed", "Disabled", "Checked"};
    std::vector<std::unique_ptr<CPngBtn>> buttons;
    for (int i = 0; i < 5; ++i) {
        auto b = std::make_unique<CPngBtn>();
        NewSmallPngButton3(b.get(), &g, &pageBk, "button_nr.png", "button_ov.png", "button_dn.png", i == 4, states[i],
                           RECT{20 + i * 124, 86, 0, 0});
        if (i == 1) b->m_bOver = 1;
        if (i == 2) b->m_bChecked = 1;                 // a push button shows its pressed image while checked
        if (i == 3) ::EnableWindow(b->m_hWnd, FALSE);  // the set's _ds image
        if (i == 4) b->m_bChecked = 1;
        buttons.push_back(std::move(b));
    }
    // Small icon buttons and check boxes: normal, over (exit), disabled; unchecked, checked, disabled.
    label("Icon buttons and check boxes: normal, over, disabled", 20, 126);
    struct Small {
        const char* nr;
        const char* ov;
        const char* dn;
        bool check, over, checked, disabled;
    } small[] = {{"min_nr.png", "min_ov.png", "min_nr.png", false, false, false, false},
                 {"exit_nr.png", "exit_ov.png", "exit_nr.png", false, true, false, false},
                 {"exit_nr.png", "exit_ov.png", "exit_nr.png", false, false, false, true},
                 {"Check_nr.png", "Check_nr.png", "Check_dn.png", true, false, false, false},
                 {"Check_nr.png", "Check_nr.png", "Check_dn.png", true, false, true, false},
                 {"Check_nr.png", "Check_nr.png", "Check_dn.png", true, false, false, true}};
    for (int i = 0; i < 6; ++i) {
        const Small& s = small[i];
        auto b = std::make_unique<CPngBtn>();
        NewSmallPngButton3(b.get(), &g, &pageBk, s.nr, s.ov, s.dn, s.check, nullptr,
                           RECT{24 + i * 40 + (i >= 3 ? 40 : 0), 154, 0, 0});
        // The icons are glyphs on a transparent ground: the page's colour goes under them, as the
        // main window gives its header to its own minimise and exit buttons.
        b->m_clrBk = RGB(35, 35, 37);
        b->m_bOver = s.over;
        b->m_bChecked = s.checked;
        if (s.disabled) ::EnableWindow(b->m_hWnd, FALSE);
        buttons.push_back(std::move(b));
    }

    // The drop-down button with its menu open and a submenu.
    label("Drop-down button and popup menu", 20, 190);
    CComboBtn combo;
    // As the settings page makes its language chooser: the drop-down image, the text past its arrow.
    NewSmallPngButton3(&combo, &g, &pageBk, "combo_nr.png", "combo_nr.png", "combo_nr.png", FALSE, nullptr,
                       RECT{20, 216, 0, 0});
    combo.m_nTextMargin = 27;
    combo.m_clrBk = RGB(35, 35, 37);
    const char* rates[] = {"125 Hz", "250 Hz", "500 Hz", "1000 Hz"};
    for (int i = 0; i < 4; ++i) combo.AddItem(0, i, rates[i]);
    combo.SelectIndex(3);
    // Colour swatches: selected, not selected, no colour, flat.
    label("Colour swatches", 20, 380);
    std::vector<std::unique_ptr<CColorBtnDlg>> swatches;
    const COLORREF colours[] = {RGB(0, 93, 145), RGB(220, 60, 60), RGB(60, 200, 120), RGB(240, 190, 40), 0, 0};
    for (int i = 0; i < 6; ++i) {
        auto s = std::make_unique<CColorBtnDlg>();
        s->m_clrColor = colours[i];
        s->m_clrBk = RGB(30, 30, 30);
        s->m_bSelected = i == 0;
        s->m_bNone = i == 4;
        s->m_bInset = i != 5;
        if (i == 5) s->m_clrColor = RGB(150, 80, 220);
        s->Create(g.m_hWnd, RECT{20 + i * 36, 406, 50 + i * 36, 436}, 0);
        swatches.push_back(std::move(s));
    }

    // An edit with a text and a selection.
    label("Edit with a selection", 20, 456);
    CEdit edit;
    edit.Create(WS_CHILD | WS_VISIBLE | WS_BORDER, RECT{20, 482, 380, 506}, g.m_hWnd, 100);
    if (font2) edit.SetFont(font2, FALSE);
    // The text a few pixels in from the border and in the middle of the height, as a field's
    // formatting rectangle sets it.
    {
        ui::MemCanvas m(1, 1);
        m.SelectFont(font2 ? font2 : ui::DefaultGuiFont());
        const int d = std::max(0, (int)(24 - 2 - m.GetTextMetrics().tmHeight) / 2);
        edit.SetRectNP(RECT{5, d, 360 - 2 - 5, 24 - 2 - d});
    }
    edit.SetWindowText("Profile 1 - Gaming");
    ::SetFocus(edit.m_hWnd);
    edit.SetSel(12, 18);

    // The tips window beside a key.
    label("Tips window", 20, 526);
    create_tips_dlg();
    ST_KEYINFO k1{}, k2{};
    k1.dwFunID = FUN_CLASS_KEY << 24;
    k1.dwMacroID = 0x01 | ('C' << 8);
    k2.dwFunID = FUN_CLASS_KEY << 24;
    k2.dwMacroID = 'A' << 8;
    show_tips_dlg(&k1, &k2, kX + 20, kY + 552, kX + 260, kY + 622);

    // The notice, held at full opacity.
    label("Notice", 20, 640);
    CNotifyDlg notice;
    notice.m_nX = kX + 20;
    notice.m_nY = kY + 666;
    notice.m_nStartAlpha = 255;
    notice.Create(g.m_hWnd);
    notice.show_notice(u"DPI", u"1600", nullptr, u"");
    notice.KillTimer(TIMER_NOTIFY_HOLD);

    // The colour panel, and sliders plain, with rounded ends, locked and disabled.
    label("Colour panel", 220, 664);
    CColorPanel panel;
    panel.m_clrBk = RGB(35, 35, 37);
    const RECT panelRc{220, 690, 680, 820};
    panel.CreateEx(0, "", WS_CHILD | WS_VISIBLE, panelRc, g.m_hWnd, 0);
    // As a lighting page: the panel's background (and its sliders') is the page's picture under it.
    panel.SetBkBitmap(&pageBk, panelRc);
    panel.CreateControls();
    label("Sliders: plain, rounded, locked, disabled", 220, 826);
    CMSliderBar sliders[4];
    for (int i = 0; i < 4; ++i) {
        CMSliderBar& s = sliders[i];
        const RECT rc{230, 852 + i * 24, 500, 864 + i * 24};
        s.m_nThumbY = 6;
        s.Create(&g, rc, 3000 + i, panel.m_pThumb.get());
        s.SetTrack(nullptr, RECT{0, 0, 270, 12}, gVar.clrBarNr, gVar.clrBarOv);
        s.m_clrBk = RGB(35, 35, 37);
        s.m_nCapWidth = i == 1 ? 6 : 0;
        s.m_bLocked = i == 2;
        s.m_bDisabled = i == 3;
        s.SetRange(0, 100);
        s.SetPosByValue(30 + i * 15);
    }

    std::unique_ptr<ListsPanel> lists = add_lists_panel(g, pageBk, label);

    // The message boxes, modeless here so that all of them show at once.
    label("Message boxes: message, confirmation, text, key capture", 680, 60);
    base::Event never(true, false);
    struct BoxSpec {
        int mode;
        const char* text;
        base::Event* wait;
    } specs[] = {{MSG_MODE_MESSAGE, "The profile was saved.", nullptr},
                 {MSG_MODE_CONFIRM, "Reset the keyboard to its defaults?", nullptr},
                 {MSG_MODE_INPUT, "Name of the new profile:", nullptr},
                 {MSG_MODE_KEYS, "Press the key combination:", nullptr}};
    std::vector<std::unique_ptr<CMsgDlg>> boxes;
    for (int i = 0; i < 4; ++i) {
        auto b = std::make_unique<CMsgDlg>(g.m_hWnd);
        b->m_nMode = specs[i].mode;
        b->m_strText = specs[i].text;
        b->m_hWaitEvent = specs[i].wait;
        b->Create(g.m_hWnd, WS_POPUP);
        b->MoveWindow(kX + 690, kY + 86 + i * 212, 526, 200, FALSE);
        b->ShowWindow(SW_SHOWNOACTIVATE);
        boxes.push_back(std::move(b));
    }
    boxes[2]->m_edit.SetWindowText("Profile 2");
    boxes[3]->CaptureKey('Q', 0);
    boxes[3]->m_chkCtrl.SetCheck(TRUE);
    // An edit shows its selection only while it has the focus, which the text box took.
    ::SetFocus(edit.m_hWnd);
    (void)never;

    // The menu opens last: it closes when its owner loses the focus, which a desktop's window
    // system may report a moment after the other windows came up; so their notices are taken first.
    for (HWND h : GetTopLevelWindows()) UpdateWindow(h);
    for (int i = 0; i < 20 && !headless; ++i) {
        Pump();
        base::SleepMs(10);
    }
    ST_MENUITEM items[8] = {};
    int n = 0;
    for (const char* t : {"Copy", "Rename", "Export", "Delete"}) {
        set_menu_item(items, MENU_TOP_LEVEL, n, n + 1, t);
        ++n;
    }
    set_menu_item(items, 2, n++, 20, "As file");
    set_menu_item(items, 2, n++, 21, "To the cloud");
    RECT cr;
    GetWindowRect(combo.m_hWnd, &cr);
    POINT at{cr.left + 160, cr.top};
    show_popup_menu(g.m_hWnd, FALSE, 150, &at, gVar.clrMenuTxtNr, gVar.clrMenuTxtOv, 0, items, n, 0, nullptr);
    Pump();
    if (g_pPopupMenu) {
        RECT mr;
        GetWindowRect(g_pPopupMenu->m_hWnd, &mr);
        const RECT row = g_pPopupMenu->m_rcRows[2];
        ui::InjectMouseMove(g_pPopupMenu->m_hWnd, POINT{(row.left + row.right) / 2, (row.top + row.bottom) / 2});
        Pump();
    }

    g.Invalidate(FALSE);
    for (HWND h : GetTopLevelWindows()) UpdateWindow(h);
    Pump();
    if (!snapshot.empty()) {
        for (HWND h : GetTopLevelWindows()) UpdateWindow(h);
        if (!ui::SavePng(Compose(g.m_hWnd), snapshot)) {
            std::fprintf(stderr, "quill_gallery: cannot write %s\n", snapshot.c_str());
            return 1;
        }
        std::printf("%s\n", snapshot.c_str());
        std::fflush(stdout);
    }
    if (!headless || snapshot.empty()) {
        MSG m;
        while (GetMessage(&m)) {
            if (!WalkPreTranslateTree(&m)) {
                TranslateMessage(&m);
                DispatchMessage(&m);
            }
        }
    }
    boxes.clear();
    lists.reset();
    destroy_tips_dlg();
    close_popup_menu();
    free_menu_skins();
    unregister_skinned_message_box();
    gpKitFont2 = nullptr;
    ui::Shutdown();
    return 0;
}
