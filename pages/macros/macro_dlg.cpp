// The macro page: the library tree and its commands, the event list with live recording, its
// insert menu and its save.
#include "pages/macros/macro_dlg.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <unordered_map>

#include "controls/key_functions.h"
#include "controls/kit_font.h"
#include "controls/menu_dlg.h"
#include "controls/msg_dlg.h"
#include "controls/skin_list.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/keytable.h"
#include "core/log.h"
#include "core/message_ids.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "pages/macros/mac_edit_dlg.h"
#include "pages/macros/macro_file.h"
#include "pages/macros/macro_pages.h"
#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/input.h"
#include "shell/fonts.h"
#include "shell/quill_dlg.h"
#include "shell/setting_dlg.h"

namespace {

constexpr int kSmallBtn = 18;
constexpr int kSmallBtnStep = 26;
constexpr int kNewNameUnits = 29;  // 29 typed, 28 kept with the terminator
constexpr int kRenameUnits = 15;   // 15 typed, 14 kept
constexpr int kLibraryRowH = 28;
constexpr int kEventRowH = 46;
// Bit of the store record's dwFlags that says the rows in the event list differ from the stored
// macro. MarkChanged and the end of a recording set it.
constexpr DWORD kChangedMark = 0x80000000u;
constexpr int kMenuWidth = 160;
// The box after a save that left events out, when the texts have none of their own.
constexpr const char* kLeftOutText = "%d events were left out: a macro keeps at most %d.";
// The box before a use of a macro whose rows are not saved, when the texts have none of their own.
constexpr const char* kSaveFirstText = "The macro has changes that are not saved: save it first.";

// The text with each "%d" in turn replaced by the next number (a text of the texts' file is never
// a format).
std::string WithNumbers(const std::string& text, std::initializer_list<int> numbers) {
    // Walks the text once and takes the next number at each "%d"; the extra ++i skips the "d".
    // With numbers 3 and 500, "%d events ... at most %d." becomes "3 events ... at most 500.".
    // When the numbers run out a further "%d" is copied as it stands, and any other "%" is plain
    // text.
    std::string out;
    auto next = numbers.begin();
    for (size_t i = 0; i < text.size(); ++i) {
        if (next != numbers.end() && text.compare(i, 2, "%d") == 0) {
            out += std::to_string(*next++);
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// True for the codes whose rows carry an amount in place of a press or release value. Such a row
// has no partner row, which matters where BuildMacroFromTree pairs presses with releases.
bool IsAmountCode(int code) {
    return code == MACRO_CODE_WHEEL_UP || code == MACRO_CODE_WHEEL_DOWN || code == MACRO_CODE_MOVE_X ||
           code == MACRO_CODE_MOVE_Y;
}

// Gives null when the file yields no picture, so callers test the pointer before they draw or set
// an icon.
std::unique_ptr<ui::Bitmap> LoadSkin(const std::string& rel) {
    ui::Bitmap b = ui::LoadBitmapFile(szAppDir + "skins/" + rel);
    if (b.Width() == 0) return nullptr;
    return std::make_unique<ui::Bitmap>(std::move(b));
}

// Counts up to the first zero unit but stops at MACRO_NAME_UNITS, so a name that fills its field
// without a terminator is not read past its end.
size_t NameUnits(const char16_t* name) {
    size_t n = 0;
    while (n < MACRO_NAME_UNITS && name[n]) ++n;
    return n;
}

// The device's macro memory: the current settings window's definition, else the default.
int CurrentMacroBufferSize() {
    // The settings window, its device and the device's definition may each be absent, so every
    // step is tested before the next is followed. IsMacroFull measures against the result.
    if (g_pMainDlg && g_pMainDlg->m_pSettingDlg) {
        const ST_DEV* d = g_pMainDlg->m_pSettingDlg->m_pDev;
        if (d && d->pVar) return d->pVar->nMacroBufferSize;
    }
    return 4096;
}

// The record starts zeroed, and the text is converted into its fixed field of MENU_TEXT_LEN units.
ST_MENUITEM MenuItem(DWORD id, const std::string& text) {
    ST_MENUITEM m{};
    m.dwParent = MENU_TOP_LEVEL;
    m.dwID = id;
    base::Utf8ToUtf16Field(text, m.text, MENU_TEXT_LEN);
    return m;
}

// Opens the menu at the mouse position. The choice is not returned here: it arrives as
// WM_MENU_PICK with the item's id in wParam and this type in lParam, and WindowProc uses the type
// to tell the two menus apart.
void ShowMenuAtCursor(HWND owner, int type, const std::vector<ST_MENUITEM>& items) {
    POINT pt{};
    GetCursorPos(&pt);
    // As wide as the level makes it.
    show_popup_menu(owner, TRUE, scaled_by(kMenuWidth, draw_factor()), &pt, gVar.clrMenuTxtNr, gVar.clrMenuTxtOv, type,
                    items.data(), (int)items.size(), 0, nullptr);
}

}  // namespace

CMacroDlg::CMacroDlg() = default;
// Defined here, where mac_edit_dlg.h is included, because destroying the editor held by m_pEditor
// needs the complete CMacEditDlg type.
CMacroDlg::~CMacroDlg() = default;

// The device argument is not used: the page shows the one macro library, and the device's memory
// size is looked up when it is needed.
std::unique_ptr<IMacroPage> make_macro_page(CWnd* host, ST_DEV*) {
    return make_hosted_page<CMacroDlg, IMacroPage>(host);
}

// ---------------------------------------------------------------------------------------------
// Creation

BOOL CMacroDlg::OnInitDialog() {
    // The controls must exist before the library is filled. The id 0 on the next step asks for no
    // selection.
    CreateControls();
    RefreshLibraryTree(0);
    // The controls have cut their parts; a page made hidden (as the main window makes it) holds
    // no picture until it is shown.
    if (!(GetWindowStyle(m_hWnd) & WS_VISIBLE)) ReleaseBackground();
    return TRUE;
}

void CMacroDlg::LoadBackground() {
    // Set before the pictures are tried, so a missing skin does not make every paint try to load
    // it again; Paint then shows the plain background colour.
    m_bBkLoaded = true;
    ui::Bitmap src = load_skin_image("macro_nr.png");
    if (src.IsEmpty()) src = load_skin_image("main_nr.png");
    // Keeps the part of the window-sized skin that lies under this page, so positions inside the
    // bitmap are page positions. LoadBackground may run before the tree and the list exist, hence
    // the window tests below.
    m_pBkImage = crop_bitmap(&src, m_rcPage.left, m_rcPage.top, m_rcPage.right, m_rcPage.bottom);
    m_pPageBkg = m_pBkImage.get();
    if (m_treeLibrary.m_hWnd) m_treeLibrary.SetBkImage(m_pBkImage.get(), m_rcTreeBk);
    if (m_listEvents.m_hWnd) m_listEvents.SetBkImage(m_pBkImage.get(), m_rcList);
}

void CMacroDlg::ReleaseBackground() {
    // The tree and the list draw from the background's pixels: they let go of them first.
    if (m_treeLibrary.m_hWnd) m_treeLibrary.SetBkImage(nullptr, RECT{});
    if (m_listEvents.m_hWnd) m_listEvents.SetBkImage(nullptr, RECT{});
    m_pPageBkg = nullptr;
    // Frees the bitmap after the users above have been given null. Clearing m_bBkLoaded as well
    // lets WM_SHOWWINDOW or the first paint load it again.
    m_pBkImage.reset();
    m_bBkLoaded = false;
}

// Builds the page in a fixed order: rectangles, background, icons, library tree, buttons, event
// list, and then either the list's own edit buttons or the time line editor. Rectangles are in
// unscaled units here; ScaleLayout adapts the windows afterwards.
void CMacroDlg::CreateControls() {
    // The main window places its pages right of the navigation column over the page area.
    m_rcPage = RECT{gVar.NaviW, gVar.rcPage.top, gVar.rcPage.right, gVar.rcPage.bottom};
    // At least 1 in both directions, so an empty page area cannot give the editor a zero or
    // negative size.
    const int pageW = std::max<int>(m_rcPage.right - m_rcPage.left, 1);
    const int pageH = std::max<int>(m_rcPage.bottom - m_rcPage.top, 1);
    // The buttons cut their parts of the background now; the tree and the event list draw from it
    // while the page is shown (LoadBackground).
    m_rcTreeBk = RECT{0, 70, 218, pageH};
    m_rcList = gVar.rcKeyList;
    // A layout without a usable event list rectangle gets this built-in one.
    if (m_rcList.right <= m_rcList.left || m_rcList.bottom <= m_rcList.top) m_rcList = RECT{400, 68, 880, 568};
    // Must come before any control is created: the buttons cut their backgrounds from this bitmap,
    // and the tree and the list receive its pointer when they are made.
    LoadBackground();
    const ui::Bitmap* bkg = m_pBkImage.get();
    m_pLibIcon = LoadSkin("maclst.png");
    m_pShareIcon = LoadSkin("icon18x18/share_nr.png");
    m_pRecordIcon = LoadSkin("icon18x18/edit_nr.png");
    m_pMacroIcon = LoadSkin("icon18x18/macico.png");

    const RECT rcTree = m_rcTreeBk;
    m_treeLibrary.CreateEx(m_hWnd, IDC_MACRO_LIBRARY_TREE, bkg, szAppDir + "skins/icon18x18/dir_open.png",
                           szAppDir + "skins/icon18x18/dir_close.png", rcTree, rcTree);
    m_treeLibrary.m_nItemH = kLibraryRowH;
    m_treeLibrary.SetItemHeight(kLibraryRowH);
    m_treeLibrary.m_clrText = gVar.clrTxtColor;
    m_treeLibrary.m_clrTextSel = gVar.clrListBoxTextDn;
    m_treeLibrary.m_clrSel = ui::ArgbFromColorref(gVar.clrListBoxBkgItem);
    m_treeLibrary.SetRowFont(gFont2);
    m_treeLibrary.CreateScrollBars(gVar.clrThumb, gVar.clrBkg);

    // The order of the entries is the order on screen from right to left.
    struct Small {
        CPngBtn* btn;
        const char* skin;
        const char* tip;
    } small[] = {{&m_btnNew, "new", "tc_msg56"},       {&m_btnDel, "del", "tc_macro_msg6"},
                 {&m_btnRename, "rename", "tc_msg39"}, {&m_btnCopy, "copy", "tc_msg42"},
                 {&m_btnImport, "import", "tc_msg40"}, {&m_btnExport, "export", "tc_msg41"}};
    // Each button stands one step to the left of the one before: new at x 192, delete at 166,
    // rename at 140, copy at 114, import at 88 and export at 62. The hover picture also serves as
    // the pressed one.
    for (int i = 0; i < 6; ++i) {
        const std::string nr = base::Format("%s_nr.png", small[i].skin), ov = base::Format("%s_ov.png", small[i].skin);
        NewSmallPngButton3(small[i].btn, this, bkg, nr, ov, ov, FALSE, nullptr,
                           RECT{192 - i * kSmallBtnStep, 46, 0, 0});
    }
    m_btnNew.m_bOpensMenu = 1;

    m_listEvents.CreateEx(m_hWnd, IDC_MACRO_EVENT_LIST, bkg, {}, {}, m_rcList, m_rcList);
    m_listEvents.m_nItemH = kEventRowH;
    m_listEvents.SetItemHeight(kEventRowH);
    m_listEvents.m_clrText = gVar.clrTxtColor;
    m_listEvents.m_clrTextSel = gVar.clrListBoxTextDn;
    // The selected row as in the other lists: its text on the item colour stays readable.
    m_listEvents.m_clrSel = ui::ArgbFromColorref(gVar.clrListBoxBkgItem);
    m_listEvents.SetRowFont(gFont2);
    m_listEvents.CreateScrollBars(gVar.clrThumb, gVar.clrBkg);

    // The record button hangs below the list, 13 units under its bottom edge, 130 wide and 18
    // high. The share button, when there is one, is placed from its right edge.
    const RECT rcRecord{m_rcList.left + 1, m_rcList.bottom + 13, m_rcList.left + 131, m_rcList.bottom + 31};
    create_png_button(&m_btnRecord, this, bkg, bkg, bkg, FALSE, FALSE, "", rcRecord);
    if (m_btnRecord.m_hWnd && m_pRecordIcon) m_btnRecord.SetIcon(m_pRecordIcon.get(), 4, -1);
    // Without EnableYun the share button has no window, which is why the code that goes over the
    // buttons tests m_hWnd first.
    if (gVar.EnableYun)
        create_png_button(&m_btnShare, this, bkg, bkg, bkg, FALSE, FALSE, "",
                          RECT{rcRecord.right + 30, rcRecord.top, rcRecord.right + 140, rcRecord.bottom});
    // Two layouts exclude each other. With MacLayout set, rows are recorded and edited in the
    // event list and three buttons stand above it; otherwise the record button opens the editor,
    // which covers the page, and those three buttons are not created.
    if (gVar.MacLayout) {
        const int top = m_rcList.top - 6 - kSmallBtn;
        // Placed from right to left with a gap of 14, then 20. For a list whose right edge is 880,
        // newRight is 872, delRight 840 and saveRight 802, so the buttons start at x 854, 822 and
        // 784.
        const int newRight = m_rcList.right - 8, delRight = newRight - kSmallBtn - 14,
                  saveRight = delRight - kSmallBtn - 20;
        NewSmallPngButton3(&m_btnNewEvent, this, bkg, "new_nr.png", "new_ov.png", "new_ov.png", FALSE, nullptr,
                           RECT{newRight - kSmallBtn, top, 0, 0});
        m_btnNewEvent.m_bOpensMenu = 1;
        NewSmallPngButton3(&m_btnDelEvent, this, bkg, "del_nr.png", "del_ov.png", "del_ov.png", FALSE, nullptr,
                           RECT{delRight - kSmallBtn, top, 0, 0});
        NewSmallPngButton3(&m_btnSave, this, bkg, "save_nr.png", "save_ov.png", "save_ov.png", FALSE, nullptr,
                           RECT{saveRight - kSmallBtn, top, 0, 0});
    } else {
        m_pEditor = std::make_unique<CMacEditDlg>(this);
        // An editor whose window could not be created is dropped at once, so the other methods
        // need to test the pointer alone before they call it.
        if (!m_pEditor->CreateEditor(RECT{0, 0, pageW, pageH})) m_pEditor.reset();
    }
    // The record button was created without a text; this gives it one, and the next call sets
    // whether it is enabled.
    SetUIText();
    UpdateRecordButton();
}

// Puts texts and tips on the controls that exist. SetRecording calls it too, because the record
// button's text depends on m_bRecording.
void CMacroDlg::SetUIText() {
    auto tip = [](CPngBtn& b, const char* key) {
        if (b.m_hWnd && gVar.BtnTips) b.SetTooltip(get_ui_text(key));
    };
    tip(m_btnNew, "tc_msg56");
    tip(m_btnDel, "tc_macro_msg6");
    tip(m_btnRename, "tc_msg39");
    tip(m_btnCopy, "tc_msg42");
    tip(m_btnImport, "tc_msg40");
    tip(m_btnExport, "tc_msg41");
    tip(m_btnNewEvent, "tc_macro_msg16");
    tip(m_btnDelEvent, "tc_macro_msg6");
    tip(m_btnSave, "tc_apply");
    if (m_btnRecord.m_hWnd) {
        // With MacLayout the button toggles recording and reads as start or stop. Without it the
        // button opens the editor, so its text stays the same whatever the recording state.
        const char* key = gVar.MacLayout ? (m_bRecording ? "tc_macro_msg5" : "tc_macro_msg4") : "tc_macro_msg8";
        m_btnRecord.SetText(get_ui_text(key), scaled_by(26, draw_factor()), 0);  // clear of the icon
        tip(m_btnRecord, key);
    }
    if (m_btnShare.m_hWnd) m_btnShare.SetText(get_ui_text("tc_yun8"), 0, 0);
    if (m_pEditor) m_pEditor->SetUIText();
    if (m_hWnd) Invalidate(FALSE);
}

void CMacroDlg::ScaleLayout() {
    // Level 0 means the unscaled layout that CreateControls made, which needs no change.
    if (!gVar.nScaleLevel || !m_hWnd) return;
    for (CWnd* w : std::initializer_list<CWnd*>{&m_treeLibrary, &m_listEvents, &m_btnNew, &m_btnDel, &m_btnRename,
                                                &m_btnCopy, &m_btnImport, &m_btnExport, &m_btnRecord, &m_btnShare,
                                                &m_btnSave, &m_btnNewEvent, &m_btnDelEvent})
        if (w->m_hWnd) scale_child_rect(w->m_hWnd, m_hWnd);
    // The library tree reaches the page's bottom.
    if (m_treeLibrary.m_hWnd) {
        // The scaled top edge is kept and the height is taken from the page's real client area, so
        // rounding in the scaling leaves no strip under the tree.
        RECT r = get_rect_in_parent(m_treeLibrary.m_hWnd, nullptr, m_hWnd), c;
        GetClientRect(&c);
        m_treeLibrary.MoveWindow(r.left, r.top, r.right - r.left, c.bottom - r.top, TRUE);
        m_treeLibrary.ScaleForDpi();
    }
    if (m_listEvents.m_hWnd) m_listEvents.ScaleForDpi();
    if (m_pEditor) m_pEditor->ScaleLayout();
}

void CMacroDlg::RepaintTimeLine() {
    if (m_pEditor) m_pEditor->RepaintTimeLine();
}

// Hides the page's controls while the editor covers the page and brings them back afterwards.
// OnRecord calls it with false before it shows the editor.
void CMacroDlg::ShowOwnControls(bool show) {
    const int sw = show ? SW_SHOW : SW_HIDE;
    for (CWnd* w : std::initializer_list<CWnd*>{&m_treeLibrary, &m_listEvents, &m_btnNew, &m_btnDel, &m_btnRename,
                                                &m_btnCopy, &m_btnImport, &m_btnExport, &m_btnRecord, &m_btnShare,
                                                &m_btnSave, &m_btnNewEvent, &m_btnDelEvent})
        if (w->m_hWnd) w->ShowWindow(sw);
    // The rows are filled again from the store, since the editor may have saved a different
    // version of the macro meanwhile.
    if (show) ShowEventsOfSelection();
    Invalidate(FALSE);
}

// ---------------------------------------------------------------------------------------------
// The library

void CMacroDlg::RefreshLibraryTree(DWORD selectId) {
    // Rebuilds the whole tree from the store's nodes. Item handles taken before this call are no
    // longer valid, and the old selection is gone, so callers pass the id of the entry to select,
    // or 0 for none.
    if (!g_pMacroRoot || !m_treeLibrary.m_hWnd) return;
    m_treeLibrary.DeleteAllItems();
    fill_macro_tree(TVI_ROOT, g_pMacroRoot->pChildren, &m_treeLibrary, m_pMacroIcon.get());
    if (selectId) m_treeLibrary.SelectByKey((int32_t)selectId);
    UpdateRecordButton();
}

// Empties the control and leaves the store as it is. With nothing selected the record button goes
// off.
void CMacroDlg::ClearLibraryTree() {
    if (!m_treeLibrary.m_hWnd) return;
    m_treeLibrary.DeleteAllItems();
    m_treeLibrary.UpdateScrollBars();
    UpdateRecordButton();
}

HTREEITEM CMacroDlg::SelectedItem() const { return m_treeLibrary.m_hWnd ? m_treeLibrary.GetSelectedItem() : nullptr; }

CMacroNode* CMacroDlg::SelectedNode() const {
    HTREEITEM item = SelectedItem();
    if (!item) return nullptr;
    const ST_TREEITEM* rec = m_treeLibrary.FindRecord(item);
    if (!rec) return nullptr;
    // The root is looked up by its whole id; for other keys only the low 24 bits name the node.
    const DWORD key = (DWORD)rec->key;
    return find_macro_node_in_tree(key == MACRO_ROOT_ID ? key : key & 0xFFFFFF);
}

// Null when nothing or a folder is selected, or when the node has no data. The pointer is the
// store's own record: saving replaces that record and deleting the entry removes it, so fetch it
// again after either one or after a modal box.
ST_MACRO* CMacroDlg::SelectedMacro() const {
    HTREEITEM item = SelectedItem();
    const ST_TREEITEM* rec = item ? m_treeLibrary.FindRecord(item) : nullptr;
    if (!rec || rec->type != TREE_TYPE_ITEM) return nullptr;
    CMacroNode* node = find_macro_node_in_tree((DWORD)rec->key & 0xFFFFFF);
    return node ? node->pData : nullptr;
}

// Picks the folder for a new entry. With inside set it is the selected folder itself, or null when
// none is selected. A macro goes into a selected folder. In the remaining cases the entry goes
// beside the selection, into its parent. With folder A selected at the top level, a new macro
// lands in A but a new folder lands in the root.
CMacroNode* CMacroDlg::TargetFolder(bool forMacro, bool inside) const {
    HTREEITEM item = SelectedItem();
    const ST_TREEITEM* rec = item ? m_treeLibrary.FindRecord(item) : nullptr;
    if (inside) {
        CMacroNode* n = SelectedNode();
        return n && n->dwType == MACRO_NODE_FOLDER ? n : nullptr;
    }
    if (forMacro && rec && rec->type == TREE_TYPE_FOLDER) return SelectedNode();
    HTREEITEM parent = item ? m_treeLibrary.GetParentItem(item) : nullptr;
    const ST_TREEITEM* prec = parent ? m_treeLibrary.FindRecord(parent) : nullptr;
    if (prec) return find_macro_node_in_tree((DWORD)prec->key);
    // Reached with no selection or with an entry of the top level, whose tree item has no parent.
    return g_pMacroRoot;
}

// Run before a click or a button acts, so that neither the menu nor an in-place edit stays open
// over rows that are about to change.
void CMacroDlg::CloseTransients() {
    close_popup_menu();
    if (m_listEvents.m_hWnd) m_listEvents.CloseEdit();
}

// Clears the control alone; the stored macro and its edit marks are untouched.
void CMacroDlg::ClearEvents() {
    if (m_listEvents.m_hWnd) m_listEvents.DeleteAllItems();
}

// Recording needs a macro to go into, so this is called after each step here that may change the
// selection.
void CMacroDlg::UpdateRecordButton() {
    if (m_btnRecord.m_hWnd) m_btnRecord.EnableWindow(SelectedMacro() != nullptr);
}

// Because the rows come from the store, rows that were not saved are lost here and the macro's
// edit marks are cleared with them.
void CMacroDlg::ShowEventsOfSelection() {
    ClearEvents();
    if (ST_MACRO* m = SelectedMacro()) ShowStoredRows(m);
    UpdateRecordButton();
}

namespace {

// True when the macro store can grow by more bytes and still be read whole at the next start;
// else the box that says so is shown over owner.
bool store_has_room_or_say(HWND owner, size_t more) {
    if (macro_store_has_room(more)) return true;
    show_msg(get_ui_text("tc_store_full_macros"), nullptr, owner);
    return false;
}

}  // namespace

void CMacroDlg::OnNewButton() {
    std::vector<ST_MENUITEM> items{MenuItem(MACRO_NEW_MACRO, get_ui_text("tc_macro_msg2")),
                                   MenuItem(MACRO_NEW_FOLDER_BESIDE, get_ui_text("tc_macro_msg1"))};
    const CMacroNode* sel = SelectedNode();
    const std::string inside = get_ui_text("tc_macro_msg25");
    // The third entry is offered only for a selected folder, and only when the texts' file has a
    // text for it.
    if (sel && sel->dwType == MACRO_NODE_FOLDER && SelectedMacro() == nullptr && !inside.empty())
        items.push_back(MenuItem(MACRO_NEW_FOLDER_INSIDE, inside));
    ShowMenuAtCursor(m_hWnd, MACRO_MENU_NEW, items);
}

void CMacroDlg::NewEntry(int entry) {
    // Asked before the name: a new macro is its node and an empty record, a folder its node.
    const size_t cost = sizeof(ST_MACRO_NODE) + (entry == MACRO_NEW_MACRO ? MACRO_HEAD_SIZE : 0);
    // Refused before the user types a name, so no typed name is thrown away for lack of room.
    if (!store_has_room_or_say(m_hWnd, cost)) return;
    // The box ends as Cancel on OK with an empty text too: without a name nothing is made.
    CMsgDlg ask(m_hWnd);
    ask.m_nMode = MSG_MODE_INPUT;
    ask.m_strText = get_ui_text("tc_macro_msg3");
    ask.m_nMaxLen = kNewNameUnits;
    if (ask.DoModal() != IDOK) return;
    char16_t name[MACRO_NAME_UNITS] = {};
    // The array is zeroed and the conversion limited to kNewNameUnits, so the copies of the whole
    // field below carry zeros after the name.
    base::Utf8ToUtf16Field(ask.m_strResult, name, kNewNameUnits);
    CMacroNode* target = TargetFolder(entry == MACRO_NEW_MACRO, entry == MACRO_NEW_FOLDER_INSIDE);
    if (!target) return;
    // The depth limit concerns folders that go into another folder. A macro adds no level, and a
    // folder directly under the root cannot be too deep.
    if (entry != MACRO_NEW_MACRO && target != g_pMacroRoot) {
        // The depth is known to the tree control, not to the node, so the target's tree item is
        // first searched by its id. WalkItems leaves it in match.item, or null when no item has
        // that key.
        ST_MATCHKEY match{(int32_t)target->dwID, nullptr};
        m_treeLibrary.WalkItems(TVI_ROOT, match_list_callback, &match, TRUE);
        if (match.item && m_treeLibrary.GetItemDepth(match.item) > MACRO_FOLDER_DEPTH_MAX) {
            show_msg_fmt(m_hWnd, "%s", "The maximum directory depth has been reached");
            return;
        }
    }
    DWORD newId = 0;
    if (entry == MACRO_NEW_MACRO) {
        ST_MACRO fresh{};
        if (!new_macro_data(get_ui_text("tc_macro_msg2").c_str(), &fresh)) return;
        // new_macro_data fills the record with the default title; the typed name then replaces the
        // whole field before the record goes into the store.
        std::memcpy(fresh.szName, name, sizeof fresh.szName);
        ST_MACRO* kept = add_macro_data(target->dwID, &fresh);
        if (!kept) return;
        newId = kept->dwID;
    } else {
        CMacroNode* folder = add_macro_folder(target->dwID, get_ui_text("tc_macro_msg1").c_str());
        if (!folder) return;
        std::memcpy(folder->szName, name, sizeof folder->szName);
        newId = folder->dwID;
    }
    // The new id is selected in the rebuilt tree. The event list is then cleared, as neither a new
    // macro nor a new folder has rows to show.
    RefreshLibraryTree(newId);
    ClearEvents();
    UpdateRecordButton();
}

void CMacroDlg::OnRename() {
    HTREEITEM item = SelectedItem();
    CMacroNode* node = SelectedNode();
    // The root is no entry of the user's and keeps its name.
    if (!item || !node || node == g_pMacroRoot) return;
    char16_t name[MACRO_NAME_UNITS] = {};
    if (!input_text_buf(m_hWnd, get_ui_text("tc_macro_msg3"), kRenameUnits, name)) return;
    // A folder keeps its name in the node, a macro in its data record, so the name is written to a
    // different place for each.
    if (node->dwType == MACRO_NODE_FOLDER) {
        std::memcpy(node->szName, name, sizeof node->szName);
    } else if (node->pData) {
        std::memcpy(node->pData->szName, name, sizeof node->pData->szName);
    } else {
        return;
    }
    // Changes the text of the one row, so the tree need not be rebuilt and the selection stays.
    m_treeLibrary.RenameItem(item, base::Utf16ToUtf8(name).c_str());
}

void CMacroDlg::OnCopy() {
    ST_MACRO* m = SelectedMacro();
    if (!m) return;
    // With both arguments false the copy goes beside the original, into the same folder.
    CMacroNode* target = TargetFolder(false, false);
    if (!target || !store_has_room_or_say(m_hWnd, macro_store_cost(m))) return;
    ST_MACRO* copy = copy_macro_data(m);
    if (!copy) return;
    const std::string name = macro_name(m) + " - copy";
    // A long name is cut to the field, so the added " - copy" may be lost in part or in whole.
    base::Utf8ToUtf16Field(name, copy->szName, MACRO_NAME_UNITS);
    // The marks tell of unsaved rows in the event list. The copy is made from the stored rows, so
    // it has none.
    copy->dwFlags &= ~MACRO_FLAG_EDIT_MARKS;
    // A fresh id, since nodes are found by id and the copy must not answer to the original's.
    copy->dwID = make_time_id();
    ST_MACRO* kept = add_macro_data(target->dwID, copy);
    // The store keeps a record of its own, returned as kept. This one stays ours and is freed
    // whether or not the store took it.
    std::free(copy);
    if (!kept) return;
    RefreshLibraryTree(kept->dwID);
    ShowEventsOfSelection();
}

void CMacroDlg::OnDelete() {
    CMacroNode* node = SelectedNode();
    HTREEITEM item = SelectedItem();
    if (!node || !item || node == g_pMacroRoot) return;
    if (!confirm_msg(m_hWnd, get_ui_text("tc_msg16"))) return;
    // The node goes from the store first, then its row from the tree. The device pages are
    // refreshed after that, so they read a store that no longer has the macro.
    delete_macro_node(node->dwID);
    m_treeLibrary.DeleteItemEx(item);
    ClearEvents();
    if (g_pMainDlg) g_pMainDlg->RefreshDevicePages();
    ShowEventsOfSelection();
}

void CMacroDlg::OnExport() {
    ST_MACRO* m = SelectedMacro();
    if (!m) return;
    // The id is kept instead of the pointer, because the record may be replaced or deleted while
    // the dialog is open.
    const DWORD id = m->dwID;
    CFileDialog dlg(false, "mcr", macro_name(m), OFN_OVERWRITEPROMPT, "mcr(*.mcr)|*.mcr|", m_hWnd, "macro export");
    if (dlg.DoModal() != IDOK) return;
    // The question may have run a while: the macro must still be in the store.
    ST_MACRO* still = get_macro_data(id);
    if (!still) return;
    const int err = write_macro_file(dlg.GetPathName(), still);
    if (err) show_msg_fmt(m_hWnd, "Export failed, error=%d", err);
}

void CMacroDlg::OnImport() {
    CFileDialog dlg(true, "mcr", "*.mcr", 0, "mcr(*.mcr)|*.mcr|", m_hWnd, "macro import");
    if (dlg.DoModal() != IDOK) return;
    MacroFileStatus st = MACRO_FILE_OK;
    int err = 0;
    ST_MACRO* m = read_macro_file(dlg.GetPathName(), &st, &err);
    // An empty file ends the import without a box; the other failures name their reason.
    switch (st) {
        case MACRO_FILE_OPEN_ERROR:
            show_msg_fmt(m_hWnd, "Open macro file error=0x%x", (unsigned)err);
            return;
        case MACRO_FILE_READ_ERROR:
            show_msg_fmt(m_hWnd, "Read macro file error=0x%x", (unsigned)err);
            return;
        case MACRO_FILE_NOT_MACRO:
            show_msg_fmt(m_hWnd, "%s", "This is not a macro file");
            return;
        case MACRO_FILE_EMPTY:
            return;
        case MACRO_FILE_OK:
            break;
    }
    if (!m) return;
    // From here the record read from the file is owned by this method and is freed on both ways
    // out.
    if (!store_has_room_or_say(m_hWnd, macro_store_cost(m))) {
        std::free(m);
        return;
    }
    // The id in the file is replaced, so importing the same file twice gives two separate macros.
    m->dwID = make_time_id();
    CMacroNode* target = TargetFolder(true, false);
    ST_MACRO* kept = target ? add_macro_data(target->dwID, m) : nullptr;
    std::free(m);
    if (!kept) return;
    RefreshLibraryTree(kept->dwID);
    ShowEventsOfSelection();
}

void CMacroDlg::OnRecord() {
    if (gVar.MacLayout) {
        // In this layout the one button starts and stops the recording.
        SetRecording(!m_bRecording);
        return;
    }
    ST_MACRO* m = SelectedMacro();
    if (!m || !m_pEditor) return;
    // The editor is loaded while still hidden, then the page's controls are hidden and the editor
    // is shown, so it appears with the right macro.
    m_pEditor->LoadMacro(m);
    ShowOwnControls(false);
    m_pEditor->ShowWindow(SW_SHOW);
    ::SetFocus(m_pEditor->m_hWnd);
}

void CMacroDlg::OnLibraryClick(HTREEITEM item) {
    CloseTransients();
    const ST_TREEITEM* rec = item ? m_treeLibrary.FindRecord(item) : nullptr;
    // A click beside the items leaves no rows on show.
    if (!rec) {
        ClearEvents();
        UpdateRecordButton();
        return;
    }
    const DWORD key = (DWORD)rec->key;
    CMacroNode* node = find_macro_node_in_tree(key == MACRO_ROOT_ID ? key : key & 0xFFFFFF);
    if (rec->type == TREE_TYPE_FOLDER) {
        ClearEvents();
    } else if (node && node->pData) {
        ClearEvents();
        // Filled from the store even when the same macro is clicked again, so this click gives up
        // unsaved rows.
        ShowStoredRows(node->pData);
    }
    UpdateRecordButton();
}

// Creates the folders above the last slash; what follows the slash is taken as a file name and not
// created. For "/data/a/b.txt" it makes "/data" and then "/data/a". Returns 1 when they exist at
// the end, also for a path without a slash, and 0 when a folder could not be made.
int CMacroDlg::MakeSureFolderExist(const std::string& path) {
    std::string p = path.substr(0, std::min<size_t>(path.size(), 259));
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return 1;
    p.resize(slash);
    std::string sofar;
    size_t pos = 0;
    if (!p.empty() && p[0] == '/') {
        sofar = "/";
        pos = 1;
    }
    while (pos <= p.size()) {
        size_t next = p.find('/', pos);
        if (next == std::string::npos) next = p.size();
        const std::string part = p.substr(pos, next - pos);
        // One past the slash. After the last part this is size + 1, which ends the loop.
        pos = next + 1;
        // A doubled slash gives an empty part, which adds no level.
        if (part.empty()) continue;
        if (!sofar.empty() && sofar.back() != '/') sofar += '/';
        sofar += part;
        std::error_code ec;
        if (std::filesystem::is_directory(sofar, ec)) continue;
        // The data folders are the user's own.
        if (!std::filesystem::create_directory(sofar, ec) || ec) {
            // create_directory can return false without an error code; the log then still gets a
            // real one.
            if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
            pfnLog("MakeSureFolderExist: create dir %s, err=0x%x", sofar.c_str(), (unsigned)ec.value());
            return 0;
        }
        // Sets the rights to the owner's alone on a folder made here. A folder that existed before
        // was skipped above and keeps its own. A failure of this call does not fail the method.
        std::filesystem::permissions(sofar, std::filesystem::perms::owner_all, ec);
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The event list

void CMacroDlg::FillActionTree(const ST_MACRO* macro, CTreeCtrlExRk* list) {
    if (!list || !list->m_hWnd) return;
    list->DeleteAllItems();
    if (!macro) return;
    const ST_MACRO_ITEM* it = macro_items(macro);
    for (DWORD i = 0; i < macro->nItemNum; ++i) {
        const ST_MACRO_ITEM& e = it[i];
        // An item with neither code nor delay ends the list, even when nItemNum counts further.
        if (e.wCode == 0 && e.dwDelay == 0) break;
        int code = e.wCode;
        int32_t data2;
        if (IsAmountCode(code)) {
            // data2 holds the value in its high 16 bits and the delay in the other 16. The cast
            // through int16_t keeps the sign of a move: a stored 0xFFFFFFFD is cut to 0xFFFD and
            // read as -3.
            data2 = rk_data2((int)(e.dwDelay & 0xFFFF), (int)(int16_t)(e.dwAmount & 0xFFFF));
        } else {
            // Key codes are stored in the US layout and shown in the user's; BuildMacroFromTree
            // turns them back. Codes from 240 up are the program's own and are not translated.
            if (code < 240) code = vk_us_to_layout((BYTE)code);
            // The lowest flag bit is the press. A press with a delay of 50 gives a data2 of
            // 0x00010032.
            data2 = rk_data2((int)(e.dwDelay & 0xFFFF), e.wFlags & 1);
        }
        const HTREEITEM row =
            list->InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, vk_to_key_name((unsigned)code), code, data2, 0);
        // A delay above the row's 16 bits is kept beside it: the row shows it, and saves it unedited.
        if (ST_TREEITEM* rec = row && e.dwDelay > 0xFFFF ? list->FindRecord(row) : nullptr) rec->data3 = e.dwDelay;
    }
}

void CMacroDlg::ShowStoredRows(ST_MACRO* macro) {
    FillActionTree(macro, &m_listEvents);
    // The list is the store's now: rows not saved before are given up, nothing differs.
    macro->dwFlags &= ~MACRO_FLAG_EDIT_MARKS;
}

void CMacroDlg::SetRecordingFlags(bool on) {
    m_bRecording = on;
    // Reset at the start as well as at the end, so a key already held when the recording begins
    // does not get a release without its press.
    m_keysDownInRecording.reset();
    m_listEvents.m_bRecording = on ? 1 : 0;
    // The trees pass their keys on to the page while it records: a click into the library or the
    // list gives them the focus, and the keys still belong to the recording.
    m_treeLibrary.m_bKeysToParent = on;
    m_listEvents.m_bKeysToParent = on;
}

void CMacroDlg::SetRecording(bool on) {
    if (on == m_bRecording) return;
    // Without a selected macro the recording can neither start nor stop here; StopRecording
    // handles a recording that has lost its macro.
    if (!SelectedMacro()) return;
    SetRecordingFlags(on);
    m_dwLastTick = 0;
    if (on) {
        // A recording replaces the rows on show. The stored macro keeps its old events until the
        // user saves.
        ClearEvents();
        ::SetFocus(m_hWnd);
    } else if (ST_MACRO* m = SelectedMacro()) {
        // The mark is set at the stop; while the recording runs, HasUnsavedRows looks at
        // m_bRecording instead.
        m->dwFlags |= kChangedMark;
    }
    SetUIText();
}

void CMacroDlg::StopRecording() {
    // The editor's recording ends with the page's: the same page switch, device switch or exit.
    if (m_pEditor && m_pEditor->m_bRecording) m_pEditor->SetRecording(false);
    // The editor has its own recording flag, so its recording is ended above before this return.
    if (!m_bRecording) return;
    // Stopping needs a selected macro; with none the flags simply drop.
    if (SelectedMacro()) {
        SetRecording(false);
    } else {
        SetRecordingFlags(false);
        SetUIText();
    }
}

bool CMacroDlg::HasUnsavedRows(DWORD macroId) const {
    if (m_pEditor && m_pEditor->HasUnsavedRows(macroId)) return true;
    const ST_MACRO* m = SelectedMacro();
    // The list holds rows of the selected macro alone, so no other macro can have unsaved rows
    // there. Ids are compared by their low 24 bits on both sides.
    if (!m || (m->dwID & 0xFFFFFF) != (macroId & 0xFFFFFF)) return false;
    return m_bRecording || (m->dwFlags & MACRO_FLAG_EDIT_MARKS) != 0;
}

// True means that the box was shown and the caller must not go on with the macro; false means that
// the stored macro is up to date.
bool CMacroDlg::AskToSaveFirst(DWORD macroId, HWND owner) {
    if (!HasUnsavedRows(macroId)) return false;
    std::string text = get_ui_text("tc_macro_save_first");
    if (text.empty()) text = kSaveFirstText;
    show_msg(text, nullptr, owner);
    return true;
}

// Compares the size the rows and the name need with the device's macro memory. With 4096 and a
// name of 8 units, 1018 rows give 4093 and there is still room, while 1019 give 4097 and the macro
// is full. Without a macro it counts as full, so nothing is recorded.
bool CMacroDlg::IsMacroFull() const {
    const ST_MACRO* m = SelectedMacro();
    if (!m) return true;
    const int rows = m_listEvents.m_hWnd ? (int)m_listEvents.GetCount() : 0;
    return 4 * rows + 2 * (int)NameUnits(m->szName) + 5 > CurrentMacroBufferSize();
}

int CMacroDlg::RecordEvent(int code, int upDown) {
    // A held key repeats its press message; the same code in the same state as the last event is
    // dropped.
    if (code == m_nLastCode && upDown == m_nLastUpDown) return 0;
    // A full macro ends the whole recording, not just this event, and the rows so far stay in the
    // list.
    if (IsMacroFull()) {
        StopRecording();
        return 0;
    }
    // A code without a name has no row text and is ignored; so is the 0 that RecordedMouseCode
    // gives for other messages.
    if (code <= 0 || vk_to_key_name((unsigned)code).empty()) return 0;
    HTREEITEM last = nullptr;
    // The last row is found before the insert, because its delay is completed below.
    for (HTREEITEM h = m_listEvents.GetRootItem(); h; h = m_listEvents.GetNextSiblingItem(h)) last = h;
    HTREEITEM item = m_listEvents.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE, vk_to_key_name((unsigned)code), code,
                                               upDown ? 0 : 0x10000, 0);
    if (!item) return 0;
    const DWORD now = base::GetTickCount();
    if (last) {
        if (ST_TREEITEM* prev = m_listEvents.FindRecord(last)) {
            // A row's delay is the time from it to the next event, so it is known only now. A
            // press at tick 1000 and a release at 1080 give the press row 80, and the release row
            // keeps 0 until another event comes. The gap is capped at 65535, the most the row's 16
            // bits hold; unsigned subtraction stays right when the tick count wraps.
            const DWORD gap = std::min<DWORD>(now - m_dwLastTick, 65535);
            prev->data2 = rk_data2((int)gap, rk_value(prev->data2));
        }
    }
    m_listEvents.EnsureVisible(item);
    m_listEvents.Invalidate(FALSE);
    m_dwLastTick = now;
    m_nLastCode = code;
    m_nLastUpDown = upDown;
    return 1;
}

// Makes a new macro record from the list's rows, with the head of the given one. The caller owns
// the result and frees it with std::free or hands it to the store. Null when there is no macro, no
// list or no memory; an empty list gives a record with no events.
ST_MACRO* CMacroDlg::BuildMacroFromTree(const ST_MACRO* macro, CTreeCtrlExRk* list, int* leftOut) {
    if (leftOut) *leftOut = 0;
    if (!macro || !list) return nullptr;
    std::vector<ST_MACRO_ITEM> all;
    for (HTREEITEM h = list->m_hWnd ? list->GetRootItem() : nullptr; h; h = list->GetNextSiblingItem(h)) {
        const ST_TREEITEM* rec = list->FindRecord(h);
        if (!rec) continue;
        int code = rec->key & 0xFF;
        ST_MACRO_ITEM e{};
        // A row left as it was filled keeps its stored delay; an edited one has its own.
        e.dwDelay = rk_row_delay(*rec);
        if (IsAmountCode(code)) {
            const uint16_t raw = (uint16_t)(((uint32_t)rec->data2 >> 16) & 0xFFFF);
            // A move amount is signed; a wheel amount is a notch count.
            e.dwAmount = (code == MACRO_CODE_MOVE_X || code == MACRO_CODE_MOVE_Y) ? (DWORD)(int32_t)(int16_t)raw : raw;
            e.wFlags = 0;
        } else {
            // The reverse of the translation in FillActionTree, so a stored macro does not depend
            // on the layout it was recorded with.
            if (code < 240) code = vk_layout_to_us((BYTE)code);
            e.wFlags = (WORD)(((uint32_t)rec->data2 >> 16) & 0xFFFF);
        }
        e.wCode = (WORD)code;
        all.push_back(e);
    }
    // Whole actions only, in the order they start: a press with the first release of its code after
    // it, a wheel or move row, or a row without a partner; the first action past the row limit
    // and every later one are left out, so that no key stays pressed.
    std::vector<int> actionOf(all.size());
    // For each code, the actions whose press still waits for a release, oldest first. Press A,
    // press B, release A, release B get the action numbers 0, 1, 0, 1.
    std::unordered_map<int, std::deque<int>> open;
    int actions = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const ST_MACRO_ITEM& e = all[i];
        if (!IsAmountCode(e.wCode) && !(e.wFlags & 1)) {
            std::deque<int>& q = open[e.wCode];
            if (!q.empty()) {
                actionOf[i] = q.front();
                q.pop_front();
                continue;
            }
        }
        // Whatever did not close an open press starts an action of its own, including a release
        // that has no press before it.
        actionOf[i] = actions++;
        if (!IsAmountCode(e.wCode) && (e.wFlags & 1)) open[e.wCode].push_back(actionOf[i]);
    }
    std::vector<int> rowsOf((size_t)actions, 0);
    for (int a : actionOf) ++rowsOf[(size_t)a];
    // Actions are taken from the front as long as they fit whole. If the limit were 3, two actions
    // of 2 rows each would give 2 rows, since the second would make 4. The loop stops at the first
    // one that does not fit, even if a later, shorter one would.
    int taken = 0, rows = 0;
    while (taken < actions && rows + rowsOf[(size_t)taken] <= MACRO_LIST_MAX_ROWS) rows += rowsOf[(size_t)taken++];
    std::vector<ST_MACRO_ITEM> events;
    events.reserve((size_t)rows);
    for (size_t i = 0; i < all.size(); ++i)
        if (actionOf[i] < taken) events.push_back(all[i]);
    // Counts rows, not actions, so a press left out with its release counts as 2.
    if (leftOut) *leftOut = (int)(all.size() - events.size());
    const size_t n = events.size();
    const size_t size = MACRO_HEAD_SIZE + 12 * n;
    auto* out = static_cast<ST_MACRO*>(std::calloc(1, size));
    if (!out) return nullptr;
    // Copies the fields before the event count, among them the id, the name and the flags. The
    // edit marks come along too, and OnSave clears them.
    std::memcpy(out, macro, offsetof(ST_MACRO, nItemNum));
    out->nItemNum = (DWORD)n;
    if (n) std::memcpy(macro_items(out), events.data(), 12 * n);
    return out;
}

void CMacroDlg::OnSave(bool forced) {
    // The save button passes false and works in the MacLayout 1 layout; an in-place edit in the
    // other layout passes true to save regardless.
    if (!forced && gVar.MacLayout != 1) return;
    ST_MACRO* m = SelectedMacro();
    // Nothing is written for a macro whose rows match the store.
    if (!m || !(m->dwFlags & MACRO_FLAG_EDIT_MARKS)) return;
    int leftOut = 0;
    ST_MACRO* fresh = BuildMacroFromTree(m, &m_listEvents, &leftOut);
    if (!fresh) return;
    pfnLog("OnSave: pMacroToEdit=%x(id=%x), pNew=%x(id=%x)", (unsigned)(uintptr_t)m, m->dwID,
           (unsigned)(uintptr_t)fresh, fresh->dwID);
    CMacroNode* node = find_macro_node_in_tree(m->dwID);
    // The record is replaced only when the node still holds a valid macro; otherwise the new one
    // is freed and the store stays as it is.
    if (!node || !node->pData || node->pData->dwMagic != MACRO_MAGIC) {
        std::free(fresh);
        return;
    }
    // A longer macro must still leave a store the next start reads; refused, the rows stay unsaved.
    const size_t was = macro_data_size(node->pData), now = macro_data_size(fresh);
    // Only growth is checked: a macro that stays the same size or shrinks can be saved even when
    // the store is full.
    if (now > was && !store_has_room_or_say(m_hWnd, now - was)) {
        std::free(fresh);
        return;
    }
    pfnLog("OnSave: free %x", (unsigned)(uintptr_t)node->pData);
    // From here m and any other pointer to the old record are invalid. The node gets the new
    // record just below, before any box is shown.
    std::free(node->pData);
    fresh->dwFlags &= ~MACRO_FLAG_EDIT_MARKS;
    node->pData = fresh;
    if (leftOut > 0) {
        std::string text = get_ui_text("tc_macro_left_out");
        if (text.empty()) text = kLeftOutText;
        show_msg(WithNumbers(text, {leftOut, MACRO_LIST_MAX_ROWS}), nullptr, m_hWnd);
    }
}

// The mark goes on the stored record although only the rows in the list have changed; OnSave and
// HasUnsavedRows read it there.
void CMacroDlg::MarkChanged() {
    if (ST_MACRO* m = SelectedMacro()) m->dwFlags |= kChangedMark;
}

void CMacroDlg::OnInsertButton() {
    if (!SelectedMacro()) return;
    // The id is also the code that InsertEntry writes into the row, with 0 standing for a key
    // still to be asked for. The bit picks the group in MacroInsertMask: a mask of 5 (binary 101)
    // shows the buttons and the moves but not the wheel entries.
    struct Entry {
        DWORD id;
        const char* text;
        int bit;  // -1 always
    } entries[] = {{0, "tc_msg29", -1},       {240, "tc_click", 0},      {241, "tc_menu", 0},
                   {242, "tc_middle", 0},     {243, "tc_forward", 0},    {244, "tc_back", 0},
                   {245, "tc_scrollup", 1},   {246, "tc_scrolldown", 1}, {248, "tc_macro_msg20", 2},
                   {249, "tc_macro_msg21", 2}};
    std::vector<ST_MENUITEM> items;
    for (const Entry& e : entries)
        if (e.bit < 0 || (gVar.MacroInsertMask >> e.bit & 1)) items.push_back(MenuItem(e.id, get_ui_text(e.text)));
    ShowMenuAtCursor(m_hWnd, MACRO_MENU_INSERT, items);
}

void CMacroDlg::InsertEntry(int id) {
    if (!SelectedMacro()) return;
    std::vector<std::pair<int, int>> rows;  // code, value (1 press, 0 release, or the amount)
    if (id >= 240 && id <= 244) {
        // A click is two rows, press and release; the wheel and move entries below are one row
        // with a starting amount the user can edit.
        rows = {{id, 1}, {id, 0}};
    } else if (id == 245 || id == 246) {
        rows = {{id, 5}};
    } else if (id == 248 || id == 249) {
        rows = {{id, 1}};
    } else if (id == 0) {
        CMsgDlg box(m_hWnd);
        box.m_nMode = MSG_MODE_KEYS;
        box.m_strText = get_ui_text("tc_msg43");
        if (box.DoModal() != IDOK) return;
        const DWORD combo = box.m_dwKeyCombo;
        const BYTE mods = combo_modify(combo), vk = combo_vk1(combo);
        std::vector<int> keys;
        // Modifiers are put before the main key, and the releases run backwards. Ctrl+C (mods 1,
        // vk 67) gives 162 press, 67 press, 67 release, 162 release, so the modifier is held
        // around the key.
        if (mods & 0x01) keys.push_back(162);
        if (mods & 0x02) keys.push_back(160);
        if (mods & 0x04) keys.push_back(164);
        if (mods & 0x08) keys.push_back(91);
        if (vk) keys.push_back(vk);
        if (keys.empty()) return;
        for (int k : keys) rows.push_back({k, 1});
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) rows.push_back({*it, 0});
    } else {
        return;
    }
    std::minstd_rand rng(base::GetTickCount());
    // Each inserted row gets its own delay from 40 to 80 ms: 40 plus a remainder of 0 to 40.
    // m_random, when set, supplies the number in place of the generator.
    auto delay = [&] { return 40 + (int)(m_random ? m_random(0, 41) % 41 : rng() % 41); };
    // New rows go after the selected row, or at the end of the list when none is selected.
    HTREEITEM after = m_listEvents.GetSelectedItem();
    for (const auto& [code, value] : rows) {
        const int32_t data2 = rk_data2(delay(), IsAmountCode(code) ? value : value);
        HTREEITEM item = after ? m_listEvents.InsertItemAfter(after, code, data2)
                               : m_listEvents.InsertItemEx(TVI_ROOT, FALSE, nullptr, FALSE,
                                                           vk_to_key_name((unsigned)code), code, data2, 0);
        if (!item) break;
        if (after) m_listEvents.SetItemText(item, vk_to_key_name((unsigned)code));
        // Moving on to the row just made keeps the rows in order; inserting each after the first
        // selection would reverse them.
        after = item;
    }
    MarkChanged();
    m_listEvents.Invalidate(FALSE);
}

void CMacroDlg::OnDeleteEvent() {
    HTREEITEM item = m_listEvents.m_hWnd ? m_listEvents.GetSelectedItem() : nullptr;
    if (!item) return;
    // Removes the one selected row. A press or release that belonged with it stays, and is saved
    // as an action of its own.
    m_listEvents.DeleteItemEx(item);
    MarkChanged();
}

// Windows reports the left and right modifiers with one common code; lParam tells them apart. The
// right ones get codes of their own here, and other keys, the left ones included, keep the code
// they came with.
int CMacroDlg::RecordedKeyCode(const MSG& msg) {
    const int vk = (int)(msg.wParam & 0xFF);
    const bool extended = (msg.lParam >> 24) & 1;
    if (vk == VK_CONTROL && extended) return 163;
    if (vk == VK_MENU && extended) return 165;
    // The right Shift is not marked as extended, so its scan code decides. Bit 20 of lParam is bit
    // 4 of the scan code: set in 0x36 (right), clear in 0x2A (left).
    if (vk == VK_SHIFT && ((msg.lParam >> 20) & 1)) return 161;
    // The Enter key of the number pad is the extended one and gets a code apart from the main
    // Enter.
    if (vk == VK_RETURN && extended) return 253;
    return vk;
}

// Press and release of a button give the same code; the caller passes the direction separately.
// Other messages give 0, which RecordEvent drops.
int CMacroDlg::RecordedMouseCode(UINT message, LPARAM lParam) {
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
            return 240;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
            return 241;
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
            return 242;
        case WM_XBUTTONDOWN:
        case WM_XBUTTONUP: {
            // The list reports the X button's number in the high half or beside the release bit.
            const int button = (lParam >> 16) & 0xFFFF ? (int)((lParam >> 16) & 0xFFFF) : (int)(lParam & 0x7F);
            return button == 1 ? 244 : 243;
        }
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Messages

void CMacroDlg::OnShare() {
    // Rows recorded or edited but not saved are not in the store: what would go is the stored
    // macro, so the user is told to save first.
    if (const ST_MACRO* m = SelectedMacro(); m && AskToSaveFirst(m->dwID, m_hWnd)) return;
    if (!gRegister.bLogon) {
        // Sharing needs a logged-on user. When the dialog is missing or is not ended with OK,
        // nothing is shared.
        if (!gPageFactories.run_logon_dialog || gPageFactories.run_logon_dialog(this) != IDOK) return;
        if (g_pMainDlg) g_pMainDlg->OnLogOnResult(1);
    }
    // Read again, because the selection or the store may have changed while the logon dialog was
    // open.
    const ST_MACRO* macro = SelectedMacro();
    if (!macro || macro->nItemNum == 0 || !gPageFactories.ShareMacro) return;
    gPageFactories.ShareMacro(this, macro);
}

BOOL CMacroDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const HWND from = (HWND)lParam;
    // A null sender must not match: a button that was not created has a null window too.
    auto is = [from](const CPngBtn& b) { return from && b.m_hWnd == from; };
    if (from) CloseTransients();
    if (is(m_btnNew))
        OnNewButton();
    else if (is(m_btnDel))
        OnDelete();
    else if (is(m_btnRename))
        OnRename();
    else if (is(m_btnCopy))
        OnCopy();
    else if (is(m_btnImport))
        OnImport();
    else if (is(m_btnExport))
        OnExport();
    else if (is(m_btnRecord))
        OnRecord();
    else if (is(m_btnShare))
        OnShare();
    else if (is(m_btnSave))
        OnSave(false);
    else if (is(m_btnNewEvent))
        OnInsertButton();
    else if (is(m_btnDelEvent))
        OnDeleteEvent();
    else
        return CDialog::OnCommand(wParam, lParam);
    return TRUE;
}

BOOL CMacroDlg::PreTranslateMessage(MSG* msg) {
    const UINT m = msg->message;
    const bool keyMsg = m == WM_KEYDOWN || m == WM_SYSKEYDOWN || m == WM_KEYUP || m == WM_SYSKEYUP;
    if (!keyMsg) return CDialog::PreTranslateMessage(msg);
    // Keys meant for the event list's in-place edit and the editor go their own way.
    if (m_listEvents.m_pEdit && msg->hwnd == m_listEvents.m_pEdit->m_hWnd) return FALSE;
    if (m_pEditor && m_pEditor->m_hWnd && ::IsWindowVisible(m_pEditor->m_hWnd)) return FALSE;
    if (m_bRecording && gVar.MacLayout) {
        // Cut to 8 bits, as the code is also the index into m_keysDownInRecording.
        const int code = RecordedKeyCode(*msg) & 0xFF;
        const bool up = m == WM_KEYUP || m == WM_SYSKEYUP;
        // A release whose press went elsewhere (to a box that its press closed) is swallowed
        // unrecorded.
        if (up && !m_keysDownInRecording.test((size_t)code)) return TRUE;
        // The bit is on from a key's press until its release.
        m_keysDownInRecording.set((size_t)code, !up);
        RecordEvent(code, up ? 0x80 : 0);
        // Recorded keys go no further, so Enter or Space does not also press a button while it is
        // being recorded.
        return TRUE;
    }
    const WPARAM vk = msg->wParam;
    // Swallowed so that Enter and Escape do not end the dialog and Space does not press the
    // focused button. Other keys go on to the window with the focus.
    if (vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_SPACE || vk == VK_F1) return TRUE;
    return FALSE;
}

void CMacroDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    // A page shown with its parent (no show of its own) decodes its picture at its first paint.
    if (!m_bBkLoaded) LoadBackground();
    // The page is drawn off screen and copied in one step at the end, so it does not flicker. The
    // canvas is at least 1 by 1 even for an empty client area.
    ui::MemCanvas mem(std::max<int>(c.right, 1), std::max<int>(c.bottom, 1));
    mem.FillSolidRect(c, gVar.clrBkg);
    // The page's part of the skin, cut at the unscaled page rectangle, over the whole page.
    if (m_pBkImage) mem.DrawBitmap(*m_pBkImage, c, RECT{0, 0, m_pBkImage->Width(), m_pBkImage->Height()});
    // The editor covers the page, so under it just the background is drawn, without captions,
    // icons and the dividing line.
    const bool editorShown = m_pEditor && m_pEditor->m_hWnd && ::IsWindowVisible(m_pEditor->m_hWnd);
    if (!editorShown) {
        mem.SetTextColor(gVar.clrTxtColor);
        mem.SetBkMode(TRANSPARENT);
        mem.SelectFont(kit_font2());
        // The unscaled places times the display scale factor; the event list's caption stands
        // over the list where it is.
        const float f = draw_factor();
        mem.DrawText(get_ui_text("tc_macro_msg9"), scaled_rect(RECT{3, 5, 203, 25}),
                     DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        auto icon = [&](const ui::Bitmap& b, int x, int y) {
            mem.DrawBitmap(b, scaled_rect(RECT{x, y, x + b.Width(), y + b.Height()}),
                           RECT{0, 0, b.Width(), b.Height()});
        };
        if (m_pLibIcon) icon(*m_pLibIcon, 6, 45);
        if (m_pShareIcon && gVar.EnableYun) icon(*m_pShareIcon, 190, 6);
        const int capH = gVar.nScaleLevel ? 30 : 20;
        // The list's window has been scaled already, so its real place is used as it is; only the
        // 5 units of space above it are scaled.
        const RECT list = m_listEvents.m_hWnd ? get_rect_in_parent(m_listEvents.m_hWnd, nullptr, m_hWnd) : m_rcList;
        // For a list with its top at 68, at scale 1 and caption height 20, the caption runs from
        // 43 to 63.
        RECT lc{list.left + 1, list.top - scaled_by(5, f) - capH, list.right - 20, list.top - scaled_by(5, f)};
        mem.DrawText(get_ui_text(gVar.MacLayout ? "tc_macro_msg23" : "tc_macro_msg14"), lc,
                     DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        if (gVar.DrawLine) {
            // The line runs along the right edge of the library tree, whose unscaled area is 218
            // wide and starts at 70.
            const int x = scaled_by(217, f);
            mem.FillSolidRect(RECT{x, scaled_by(70, f), x + 1, c.bottom}, gVar.clrLine);
        }
    }
    if (gVar.UIDebug) mem.FrameRect(c, RGB(255, 0, 0));
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CMacroDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_ERASEBKGND:
            // Paint covers the whole client area, so erasing first would only cause flicker.
            return 1;
        case WM_PAINT:
            Paint();
            return 0;
        case WM_SHOWWINDOW:
            // Hidden (a page or device switch), the page takes no keys: a recording ends as its
            // Stop ends it, its rows kept in the list.
            if (!wParam) StopRecording();
            // A hidden page holds no picture of its size; shown, it decodes it again.
            if (wParam && !m_bBkLoaded)
                LoadBackground();
            else if (!wParam && m_bBkLoaded)
                ReleaseBackground();
            // The base class still gets the message after the picture has been loaded or released.
            break;
        case WM_TREE_CLICK:
            // Both trees send their clicks here, and wParam holds the control's id.
            if (wParam == IDC_MACRO_LIBRARY_TREE) {
                OnLibraryClick((HTREEITEM)lParam);
            } else if (wParam == IDC_MACRO_EVENT_LIST && m_listEvents.m_pEditItem &&
                       m_listEvents.m_pEditItem->item == (HTREEITEM)lParam) {
                // The first click of the double click that opened this row's edit: the edit stays.
                close_popup_menu();
            } else {
                CloseTransients();
            }
            return 0;
        case WM_TREE_RCLICK:
            CloseTransients();
            return 0;
        case WM_MENU_PICK:
            // The pick ends the menu before any question it leads to.
            close_popup_menu();
            if (lParam == MACRO_MENU_NEW)
                NewEntry((int)wParam);
            else if (lParam == MACRO_MENU_INSERT)
                InsertEntry((int)wParam);
            return 0;
        case WM_TREE_ITEM_EDITED:
            // wParam is the edited row's record and is checked against the event list's live rows
            // before anything is marked.
            if (m_listEvents.LiveRecord((const void*)wParam)) {
                MarkChanged();
                // The layout without MacLayout has no save button on the page, so an in-place edit
                // goes into the store at once.
                if (!gVar.MacLayout) OnSave(true);
            }
            return 0;
        case WM_TREE_RECORD_MOUSE:
            // Mouse buttons are recorded from the event list's reports: wParam is the mouse
            // message, and bit 0x80 of lParam is the release, in the form RecordEvent takes.
            if (m_bRecording && gVar.MacLayout)
                RecordEvent(RecordedMouseCode((UINT)wParam, lParam), (int)(lParam & 0x80));
            return 0;
        case WM_LBUTTONDOWN:
            // A click on the background closes the popup menu; the page has no window two levels
            // up that a caption drag could move.
            close_popup_menu();
            return 0;
        default:
            break;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}
