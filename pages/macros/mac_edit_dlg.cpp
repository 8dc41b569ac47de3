// The macro editor (see mac_edit_dlg.h).
#include "pages/macros/mac_edit_dlg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "controls/kit_font.h"
#include "controls/menu_dlg.h"
#include "controls/msg_dlg.h"
#include "controls/skin_list.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/keytable.h"
#include "core/log.h"
#include "core/message_ids.h"
#include "core/ui_text.h"
#include "pages/macros/macro_dlg.h"
#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/ui/input.h"
#include "shell/quill_dlg.h"
#include "shell/setting_dlg.h"

namespace {

// Only the percentages shown beside the zoom slider, one per scale of the time line; step 4, at
// one millisecond per pixel, is called 100.
constexpr int kZoomPercent[ACTION_SCALES] = {5, 10, 20, 50, 100, 200, 400};
constexpr int kWheelMax = 127;  // the device takes the amount's low byte as signed
constexpr int kMoveMax = 127;

// Falls back to 4096 while no settings window with a device is open.
int CurrentMacroBufferSize() {
    if (g_pMainDlg && g_pMainDlg->m_pSettingDlg) {
        const ST_DEV* d = g_pMainDlg->m_pSettingDlg->m_pDev;
        if (d && d->pVar) return d->pVar->nMacroBufferSize;
    }
    return 4096;
}

bool IsMove(int code) { return code == MACRO_CODE_MOVE_X || code == MACRO_CODE_MOVE_Y; }

}  // namespace

CMacEditDlg::CMacEditDlg(CMacroDlg* page) : m_pPage(page) {}
CMacEditDlg::~CMacEditDlg() = default;

// m_rcClient must be set first, because OnInitDialog places the controls by it. CreateEx makes a
// plain window without a dialog template, so WM_INITDIALOG is sent by hand. The window starts
// hidden, as WS_VISIBLE is not given.
BOOL CMacEditDlg::CreateEditor(const RECT& rc) {
    if (!m_pPage || !m_pPage->m_hWnd) return FALSE;
    m_rcClient = RECT{0, 0, rc.right - rc.left, rc.bottom - rc.top};
    if (!CreateEx(0, "", WS_CHILD, rc, m_pPage->m_hWnd, 0)) return FALSE;
    SendMessage(WM_INITDIALOG, 0, 0);
    return TRUE;
}

BOOL CMacEditDlg::OnInitDialog() {
    const int W = m_rcClient.right, H = m_rcClient.bottom;
    if (m_pPage->m_pBkImage) m_pBkImage = crop_bitmap(m_pPage->m_pBkImage.get(), 0, 0, W, std::min(90, H));
    const ui::Bitmap* bk = m_pBkImage.get();
    NewSmallPngButton3(&m_btnBack, this, bk, "bracket_left.png", "bracket_left_ov.png", "bracket_left_ov.png", FALSE,
                       nullptr, RECT{10, 10, 0, 0});
    create_png_button(&m_btnRecord, this, bk, bk, bk, TRUE, FALSE, "", RECT{25, 35, 125, 60});
    if (m_btnRecord.m_hWnd) m_btnRecord.SetIcon(find_skin_image("record_nr.png", false), 4, -1);
    create_png_button(&m_btnDelete, this, bk, bk, bk, FALSE, FALSE, "", RECT{135, 35, 235, 60});
    if (m_btnDelete.m_hWnd) {
        ui::Bitmap del = ui::LoadBitmapFile(szAppDir + "skins/icon18x18/del_nr.png");
        if (del.Width()) m_btnDelete.SetIcon(&del, 4, -1);
    }
    NewSmallPngButton3(&m_btnSave, this, bk, "save_nr.png", "save_ov.png", "save_ov.png", FALSE, nullptr,
                       RECT{245, 38, 0, 0});
    NewSmallPngButton3(&m_comboType, this, bk, "combo3_nr.png", "combo3_nr.png", "combo3_nr.png", FALSE, nullptr,
                       RECT{300, 39, 0, 0});
    FillTypeList();
    m_editKey.m_bKeyCapture = 1;
    m_editKey.CreateEdit(this, RECT{490, 41, 570, 60}, gVar.clrEdit, gVar.clrTxtColor);
    m_editStart.m_bNumeric = 1;
    m_editStart.CreateEdit(this, RECT{590, 41, 670, 60}, gVar.clrEdit, gVar.clrTxtColor);
    m_editLength.m_bNumeric = 1;
    m_editLength.m_bAllowMinus = 1;
    m_editLength.CreateEdit(this, RECT{690, 41, 770, 60}, gVar.clrEdit, gVar.clrTxtColor);
    if (m_slider.Create(this, RECT{W - 190, 39, W - 60, 51}, IDC_MACEDIT_ZOOM, find_skin_image("slider.png", false))) {
        m_slider.SetTrack(bk, RECT{W - 190, 39, W - 60, 51}, gVar.clrThumb, 0);
        m_slider.SetRange(0, ACTION_SCALES - 1);
        m_slider.SetPosByValue(m_nZoom);
    }
    // The row list and the time line share the action list and scroll together.
    m_rows.m_pActions = &action_list();
    if (m_rows.CreateEx(0, "", WS_CHILD | WS_VISIBLE, RECT{0, 65, 300, H}, m_hWnd, IDC_MACEDIT_ROWS)) {
        m_rows.CreateScrollBars(TREE_BAR_THICKNESS, gVar.clrThumb, 1, m_rows.m_clrBk, 0);
        m_rows.m_pImgCol1 = find_skin_image("mac_col_key.png", false);
        m_rows.m_pImgUnchecked = find_skin_image("Check_nr.png", false);
        m_rows.m_pImgChecked = find_skin_image("Check_dn.png", false);
    }
    m_view.CreateView(this, RECT{301, 65, W, H}, IDC_MACEDIT_TIMELINE);
    m_view.m_pPartner = &m_rows;
    m_rows.m_pPartner = &m_view;
    m_view.SetScale(m_nZoom);
    SetUIText();
    ClearFields(true);
    return TRUE;
}

void CMacEditDlg::FillTypeList() {
    if (!m_comboType.m_hWnd) return;
    m_comboType.m_lists[0].RemoveAll();
    // id is the action code, with 0 for a key asked for in a dialog. bit is the bit of
    // MacroInsertMask that allows the entry, or -1 for one that needs none: a mask of 2 lists the
    // wheel entries but not the moves.
    struct Item {
        int id;
        const char* text;
        int bit;
    } items[] = {{0, "tc_msg29", -1},       {240, "tc_click", -1},     {241, "tc_menu", -1},
                 {242, "tc_middle", -1},    {243, "tc_forward", -1},   {244, "tc_back", -1},
                 {245, "tc_scrollup", 1},   {246, "tc_scrolldown", 1}, {248, "tc_macro_msg20", 2},
                 {249, "tc_macro_msg21", 2}};
    for (const Item& it : items)
        if (it.bit < 0 || (gVar.MacroInsertMask >> it.bit & 1))
            m_comboType.AddItem(0, it.id, get_ui_text(it.text).c_str());
    m_comboType.SelectIndex(-1);
}

void CMacEditDlg::SetUIText() {
    if (m_btnRecord.m_hWnd)
        m_btnRecord.SetText(get_ui_text(m_bRecording ? "tc_macro_msg5" : "tc_macro_msg4"), scaled_by(26, draw_factor()),
                            0);
    if (m_btnDelete.m_hWnd) m_btnDelete.SetText(get_ui_text("tc_macro_msg6"), scaled_by(26, draw_factor()), 0);
    // The buttons that show only a picture, and the type list until a type is chosen, tell in a tip
    // what they do.
    m_btnBack.SetTooltip(get_ui_text("tc_back"));
    m_btnSave.SetTooltip(get_ui_text("tc_cmd9"));
    m_comboType.SetTooltip(get_ui_text("tc_macro_msg16"));
    FillTypeList();
    if (m_hWnd) Invalidate(FALSE);
}

void CMacEditDlg::ScaleLayout() {
    if (!gVar.nScaleLevel || !m_hWnd) return;
    // The editor covers the page at the level, its controls at their places times the factor.
    if (HWND parent = GetParent()) scale_child_rect(m_hWnd, parent);
    for (CWnd* w : std::initializer_list<CWnd*>{&m_btnBack, &m_btnRecord, &m_btnDelete, &m_btnSave, &m_comboType,
                                                &m_editKey, &m_editStart, &m_editLength, &m_rows, &m_view})
        if (w->m_hWnd) scale_child_rect(w->m_hWnd, m_hWnd);
    if (m_slider.m_hWnd) m_slider.Rescale(gScaleFactor);
    m_rows.Layout();
    // Only after the child windows have their new sizes, since the time line reads its client area
    // for the scroll extent.
    m_view.ScaleLayout();
}

void CMacEditDlg::RepaintTimeLine() {
    if (m_view.m_hWnd) m_view.Invalidate(FALSE);
    if (m_rows.m_hWnd) m_rows.Invalidate(FALSE);
}

void CMacEditDlg::Refresh() {
    m_view.UpdateExtent();
    m_rows.UpdateScrollBar();
    RepaintTimeLine();
}

// The record stays the store's. It must be set here and in the view together, since InitByMacro
// reads the view's pointer and BuildMacro copies its header from it. The result of InitByMacro is
// not asked: the actions that could be built are shown even after an error.
void CMacEditDlg::LoadMacro(ST_MACRO* macro) {
    m_pMacro = macro;
    m_view.m_pMacro = macro;
    m_view.InitByMacro();
    m_view.SetScrollPositions(0, 0);
    m_rows.SetScrollPositions(0, 0);
    ClearFields(true);
    m_bChanged = false;
    Refresh();
}

// Builds a new record from the list and swaps it for the stored one under the same id. Each return
// after the first test leaves the stored macro untouched and m_bChanged set, so the edit can be
// saved again.
void CMacEditDlg::SaveMacro() {
    if (!m_bChanged || !m_pMacro) return;
    ST_MACRO* fresh = m_view.BuildMacro();
    if (!fresh) return;
    const DWORD id = m_pMacro->dwID;
    CMacroNode* node = find_macro_node_in_tree(id);
    if (!node || !node->pData || node->pData->dwMagic != MACRO_MAGIC) {
        std::free(fresh);
        return;
    }
    // A longer macro must still leave a store the next start reads; refused, the edit stays unsaved.
    const size_t was = macro_data_size(node->pData), now = macro_data_size(fresh);
    // A shorter or equal record needs no room, and the size difference is formed only when it
    // cannot wrap below zero.
    if (now > was && !macro_store_has_room(now - was)) {
        std::free(fresh);
        show_msg(get_ui_text("tc_store_full_macros"), nullptr, m_hWnd);
        return;
    }
    // m_pMacro and the view's pointer may still lead to the freed record, so both are replaced
    // before anything reads them.
    std::free(node->pData);
    node->pData = fresh;
    m_pMacro = fresh;
    m_view.m_pMacro = fresh;
    m_bChanged = false;
}

// Starting throws the current list away and records into an empty one; the stored macro changes
// only with SaveMacro. A call without a change does nothing, which lets OnBack stop a recording
// without asking whether one runs.
void CMacEditDlg::SetRecording(bool on) {
    if (on == m_bRecording) return;
    m_bRecording = on;
    // 0 tells OnRecordKey that the next key starts the clock.
    m_dwLastTick = 0;
    if (m_btnRecord.m_hWnd) m_btnRecord.SetCheck(on ? TRUE : FALSE);
    if (on) {
        action_list().RemoveAll();
        m_view.UpdateExtent();
        ClearFields(true);
        ::SetFocus(m_hWnd);
    } else {
        ClearFields(false);
    }
    SetUIText();
    Refresh();
}

bool CMacEditDlg::HasUnsavedRows(DWORD macroId) const {
    // Back drops what is not saved, so only an editor that is open holds such rows.
    if (!m_hWnd || !(GetWindowStyle(m_hWnd) & WS_VISIBLE) || !m_pMacro) return false;
    // Ids are compared by their low 24 bits only.
    if ((m_pMacro->dwID & 0xFFFFFF) != (macroId & 0xFFFFFF)) return false;
    // A running recording counts from its start, since that already emptied the list.
    return m_bRecording || m_bChanged;
}

bool CMacEditDlg::IsMacroFull() const {
    size_t name = 0;
    if (m_pMacro)
        while (name < MACRO_NAME_UNITS && m_pMacro->szName[name]) ++name;
    // Reckons 8 for each action, 2 for each name character and 5 more: with a buffer of 4096 and a
    // name of 10 characters, 508 actions give 4089 and pass, while 509 give 4097 and are full.
    if (8 * action_count() + 2 * (int)name + 5 > CurrentMacroBufferSize()) return true;
    // The save keeps ACTION_BUILD_MAX_EVENTS events: full when a key's press and release would not fit.
    int events = 0;
    for (const ST_ACTION* a : action_list().Items<ST_ACTION>()) events += is_amount_action(a->nCode) ? 1 : 2;
    // 998 events still leave room for a press and a release, 999 do not.
    return events + 2 > ACTION_BUILD_MAX_EVENTS;
}

// upDown is 0 for a press and 0x80 for a release. A press adds an action that ends 10 ms later;
// the release then moves that end. A first press at tick 5000 and its release at 5080 give an
// action from 0 to 80. The last code, direction and time change only when the event was taken.
int CMacEditDlg::OnRecordKey(int code, int upDown) {
    // A held key repeats its key-down message; those repeats are dropped here.
    if (code == m_nLastCode && upDown == m_nLastUpDown) return 0;
    const DWORD now = base::GetTickCount();
    if (m_dwLastTick == 0) {
        m_dwLastTick = now;
        m_nTime = 0;
    }
    if (IsMacroFull()) {
        SetRecording(false);
        return 0;
    }
    // The unsigned difference stays right when the tick count wraps. A long pause counts as
    // MACEDIT_GAP_MAX at most.
    const DWORD gap = std::min<DWORD>(now - m_dwLastTick, MACEDIT_GAP_MAX);
    const uint32_t t = (uint32_t)std::min<uint64_t>((uint64_t)m_nTime + gap, 0xFFFFFFFFu);
    if (upDown) {
        ST_ACTION* a = action_list_last_with_code(code);
        // A key already held when the recording starts gives a release without a press; it ends
        // the recording.
        if (!a) {
            info_box_fmt(m_hWnd, "Tips: Key %s(0x%x) has no release action", vk_to_key_name((unsigned)code).c_str(),
                         (unsigned)code);
            SetRecording(false);
            return 0;
        }
        a->dwRelease = t;
    } else {
        ST_ACTION a{code, t, t + 10, 0, 0};
        if (!action_list_append(a)) return 0;
        m_view.EnsureVisibleAction(action_count() - 1);
    }
    m_nTime = t;
    m_nLastCode = code;
    m_nLastUpDown = upDown;
    m_dwLastTick = now;
    m_bChanged = true;
    Refresh();
    return 1;
}

// Leaves without saving: the changed flag is dropped and the window is only hidden, not destroyed.
void CMacEditDlg::OnBack() {
    close_popup_menu();
    m_bChanged = false;
    SetRecording(false);
    ShowWindow(SW_HIDE);
    if (m_pPage) m_pPage->ShowOwnControls(true);
}

void CMacEditDlg::ClearFields(bool disable) {
    // Setting a field's text sends EN_CHANGE as typing does; OnCommand ignores it while this flag
    // is set, or filling the fields would edit the action.
    m_bFilling = true;
    for (CMyEdit* e : {&m_editKey, &m_editStart, &m_editLength}) {
        if (!e->m_hWnd) continue;
        e->SetWindowText("");
        e->EnableWindow(disable ? FALSE : TRUE);
    }
    m_bFilling = false;
}

void CMacEditDlg::OnSelect() {
    RepaintTimeLine();
    if (m_view.m_hWnd) ::SetFocus(m_view.m_hWnd);
    int count = 0, index = -1;
    ST_ACTION* a = action_list_last_selected(&count, &index);
    if (count != 1 || !a) {
        ClearFields(true);
        return;
    }
    m_bFilling = true;
    const bool amount = is_amount_action(a->nCode);
    if (m_editKey.m_hWnd) {
        m_editKey.SetWindowText(vk_to_key_name((unsigned)a->nCode));
        m_editKey.EnableWindow(TRUE);
        m_editKey.m_bLocked = amount ? 1 : 0;
    }
    int lastZero = -1;
    const int zeros = action_list_zero_starts(&lastZero);
    if (m_editStart.m_hWnd) {
        // The only action at 0 ms may not be moved, as in BeginDrag, so its start field is shut.
        if (a->dwPress == 0 && zeros == 1) {
            m_editStart.SetWindowText("");
            m_editStart.EnableWindow(FALSE);
        } else {
            m_editStart.EnableWindow(TRUE);
            m_editStart.SetNumber((int)std::min<uint32_t>(a->dwPress, INT32_MAX));
        }
    }
    if (m_editLength.m_hWnd) {
        m_editLength.EnableWindow(TRUE);
        if (amount) {
            // For wheel and move codes this field holds the amount: -127 to 127 for a move, and 1
            // to 127 for the wheel, which has separate up and down codes. OnLengthFieldChanged
            // clamps to the same limits.
            m_editLength.m_nMin = IsMove(a->nCode) ? -kMoveMax : 1;
            m_editLength.m_nMax = IsMove(a->nCode) ? kMoveMax : kWheelMax;
            m_editLength.SetNumber(a->nParam);
        } else {
            m_editLength.m_nMin = 1;
            m_editLength.m_nMax = (int)MACEDIT_GAP_MAX;
            m_editLength.SetNumber((int)(a->dwRelease - a->dwPress));
        }
    }
    m_bFilling = false;
    Invalidate(FALSE);
}

void CMacEditDlg::OnKeyFieldChanged() {
    int count = 0;
    ST_ACTION* a = action_list_last_selected(&count, nullptr);
    if (!a || is_amount_action(a->nCode) || !m_editKey.m_nCapturedVk) return;
    // The code serves both the press and the release, so the pair stays matched. The field's
    // captured code is used, not its text.
    a->nCode = m_editKey.m_nCapturedVk;
    m_bChanged = true;
    Refresh();
}

void CMacEditDlg::OnLengthFieldChanged() {
    int count = 0;
    ST_ACTION* a = action_list_last_selected(&count, nullptr);
    if (!a || count != 1) return;
    int v = m_editLength.GetNumber();
    if (is_amount_action(a->nCode)) {
        if (IsMove(a->nCode)) {
            v = std::clamp(v, -kMoveMax, kMoveMax);
        } else {
            v = std::clamp(v, 1, kWheelMax);
        }
        a->nParam = v;
    } else {
        v = std::clamp(v, 1, (int)MACEDIT_GAP_MAX);
        // Only the release moves: a press at 100 and a typed 30 give 130.
        a->dwRelease = (uint32_t)std::min<uint64_t>((uint64_t)a->dwPress + (uint32_t)v, 0xFFFFFFFFu);
    }
    m_bChanged = true;
    Refresh();
}

void CMacEditDlg::OnStartFieldChanged() {
    // The first change starts the timer and later ones do not restart it. ApplyStartField reads
    // the field when it fires, so typing 1, 2, 0 within the delay is applied once as 120 rather
    // than as 1, 12 and 120.
    if (m_bStartTimer) return;
    m_bStartTimer = true;
    SetTimer(TIMER_MACRO_START_FIELD, MACEDIT_START_DELAY_MS);
}

// Checks the typed time, moves the whole action there and puts it in order. A refused time is
// replaced in the field by the action's present one.
void CMacEditDlg::ApplyStartField() {
    // Cleared before the early returns; left set, it would keep later changes from starting the
    // timer.
    m_bStartTimer = false;
    if (m_hWnd) KillTimer(TIMER_MACRO_START_FIELD);
    int count = 0, index = -1;
    ST_ACTION* a = action_list_last_selected(&count, &index);
    if (!a || count != 1) return;
    const int typed = m_editStart.GetNumber();
    const uint32_t t = (uint32_t)std::max(typed, 0);
    int edge = 0;
    const ST_ACTION* near = action_list_nearest(a, t, &edge);
    auto reset = [&] {
        m_bFilling = true;
        m_editStart.SetNumber((int)std::min<uint32_t>(a->dwPress, INT32_MAX));
        m_bFilling = false;
    };
    if (near) {
        const uint32_t e = edge == ACTION_EDGE_RELEASE ? near->dwRelease : near->dwPress;
        // A start farther than ACTION_SPAN_MAX from the nearest edge of the other actions is
        // refused; an action alone in the list has no such limit.
        if ((e > t ? e - t : t - e) > ACTION_SPAN_MAX) {
            show_msg_fmt(m_hWnd, "%s", "The time range has reached its maximum");
            reset();
            return;
        }
    }
    for (ST_ACTION* o : action_list().Items<ST_ACTION>())
        if (o->dwPress == t) {
            show_msg_fmt(m_hWnd, "%s", get_ui_text("tc_macro_msg24").c_str());
            reset();
            return;
        }
    if (!is_amount_action(a->nCode)) {
        const int64_t grow = (int64_t)t - (int64_t)a->dwPress;
        // The release moves with the press, so the length stays: 100 to 150 with 300 typed becomes
        // 300 to 350. The limits hold it after the press and inside 32 bits.
        a->dwRelease = (uint32_t)std::clamp<int64_t>((int64_t)a->dwRelease + grow, (int64_t)t + 1, 0xFFFFFFFFll);
    }
    a->dwPress = t;
    // Comes after the new press time is stored, because the reordering compares press times.
    action_list_reorder(index);
    m_bChanged = true;
    Refresh();
}

// Adds one action 10 ms after the selected one, or after the last one when none is selected. A key
// or button gets 50 ms: behind a key action from 100 to 150 it runs from 160 to 210.
void CMacEditDlg::InsertAction(int id) {
    int count = 0, index = -1;
    ST_ACTION* anchor = action_list_last_selected(&count, &index);
    const bool selected = anchor != nullptr;
    if (!anchor && action_count() > 0) {
        index = action_count() - 1;
        anchor = action_at(index);
    }
    // An amount action has no release time: the new one follows its press.
    uint32_t start = 0;
    if (anchor) start = (is_amount_action(anchor->nCode) ? anchor->dwPress : anchor->dwRelease) + 10;
    int code = id;
    int32_t param = 0;
    if (id == 0) {
        CMsgDlg box(m_hWnd);
        box.m_nMode = MSG_MODE_KEYS;
        box.m_bSingleKey = true;
        box.m_strText = get_ui_text("tc_msg43");
        if (box.DoModal() != IDOK) return;
        const BYTE mods = combo_modify(box.m_dwKeyCombo), vk = combo_vk1(box.m_dwKeyCombo);
        static const struct {
            BYTE bit;
            int code;
        } kMods[] = {{0x01, 17},  {0x02, 160}, {0x04, 164}, {0x08, 91},
                     {0x10, 163}, {0x20, 161}, {0x40, 165}, {0x80, 92}};
        code = 0;
        // One action holds one code, so the first modifier found in the table wins over the key:
        // Ctrl with A inserts 17 alone. Without a modifier the key itself is taken.
        for (const auto& m : kMods)
            if (mods & m.bit) {
                code = m.code;
                break;
            }
        if (!code) code = vk;
        if (!code) return;
    } else if (id == 245 || id == 246) {
        param = 1;
    } else if (id == 248 || id == 249) {
        param = 5;
    } else if (id < 240 || id > 244) {
        return;
    }
    ST_ACTION a{code, start, is_amount_action(code) ? 0u : start + 50, 0, param};
    // Placed by list position, not by time; BuildMacro sorts the events when saving.
    ST_ACTION* made = selected ? action_list_insert_after(index, a) : action_list_append(a);
    if (!made) return;
    m_view.EnsureVisibleAction(action_list().IndexOf(made));
    if (m_comboType.m_hWnd) m_comboType.SelectIndex(-1);
    m_bChanged = true;
    Refresh();
}

void CMacEditDlg::OnDeleteActions() {
    action_list_delete_selected();
    m_view.UpdateExtent();
    ClearFields(true);
    m_bChanged = true;
    Refresh();
}

void CMacEditDlg::OnZoom(int step) {
    // m_nZoom also indexes kZoomPercent in Paint, so a step outside the table must not be stored.
    if (step < 0 || step >= ACTION_SCALES) return;
    m_nZoom = step;
    m_view.SetScale(step);
    Invalidate(FALSE);
}

// Controls are told apart by window handle. A command without one comes from a menu or an
// accelerator and goes to the base class.
BOOL CMacEditDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const HWND from = (HWND)lParam;
    if (!from) return CDialog::OnCommand(wParam, lParam);
    if (from == m_btnBack.m_hWnd)
        OnBack();
    else if (from == m_btnRecord.m_hWnd)
        SetRecording(!m_bRecording);
    else if (from == m_btnDelete.m_hWnd)
        OnDeleteActions();
    else if (from == m_btnSave.m_hWnd)
        SaveMacro();
    else if (from == m_comboType.m_hWnd)
        InsertAction(m_comboType.m_nValue);
    else if (HIWORD(wParam) == EN_CHANGE && !m_bFilling) {
        // The length and start fields count only while they have the focus, so values set by the
        // program are not taken as typing.
        if (from == m_editKey.m_hWnd)
            OnKeyFieldChanged();
        else if (from == m_editLength.m_hWnd && ::GetFocus() == from)
            OnLengthFieldChanged();
        else if (from == m_editStart.m_hWnd && ::GetFocus() == from)
            OnStartFieldChanged();
    } else {
        return CDialog::OnCommand(wParam, lParam);
    }
    return TRUE;
}

// Returning TRUE swallows the message. During a recording that is done with each key message, so
// that Enter, Escape or Space are recorded instead of working on the dialog.
BOOL CMacEditDlg::PreTranslateMessage(MSG* msg) {
    const UINT m = msg->message;
    const bool keyMsg = m == WM_KEYDOWN || m == WM_SYSKEYDOWN || m == WM_KEYUP || m == WM_SYSKEYUP;
    if (!keyMsg) return CDialog::PreTranslateMessage(msg);
    if (m_bRecording) {
        OnRecordKey(CMacroDlg::RecordedKeyCode(*msg), (m == WM_KEYUP || m == WM_SYSKEYUP) ? 0x80 : 0);
        return TRUE;
    }
    // The fields take their own keys.
    for (CMyEdit* e : {&m_editKey, &m_editStart, &m_editLength})
        if (e->m_hWnd && msg->hwnd == e->m_hWnd && msg->wParam != VK_RETURN && msg->wParam != VK_ESCAPE) return FALSE;
    const WPARAM vk = msg->wParam;
    // Enter and Escape would otherwise end the dialog and Space press the focused button.
    return vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_SPACE || vk == VK_F1;
}

void CMacEditDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    // Drawn in memory and copied in one step, which avoids flicker; the size is at least 1 by 1
    // even for an empty client area.
    ui::MemCanvas mem(std::max<int>(c.right, 1), std::max<int>(c.bottom, 1));
    mem.FillSolidRect(c, gVar.clrBkg);
    // The picture's strip and the texts are laid out at the page's own size, placed times the
    // factor at a scale level.
    if (m_pBkImage)
        mem.DrawBitmap(*m_pBkImage, scaled_rect(RECT{0, 0, m_pBkImage->Width(), m_pBkImage->Height()}),
                       RECT{0, 0, m_pBkImage->Width(), m_pBkImage->Height()});
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrTxtColor);
    mem.SelectFont(kit_font2());
    if (m_pMacro)
        mem.DrawText(macro_name(m_pMacro), scaled_rect(RECT{40, 8, 290, 28}),
                     DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    auto label = [&](const RECT& field, const char* key) {
        // The label stands above its field: a field from 41 to 60 gets its text between 19 and 38,
        // with 60 pixels more room to the right.
        mem.DrawText(get_ui_text(key), scaled_rect(RECT{field.left, field.top - 22, field.right + 60, field.top - 3}),
                     DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    };
    label(RECT{300, 39, 430, 60}, "tc_macro_msg16");
    label(RECT{490, 41, 570, 60}, "tc_macro_msg7");
    label(RECT{590, 41, 670, 60}, "tc_macro_msg10");
    int count = 0;
    const ST_ACTION* sel = action_list_last_selected(&count, nullptr);
    if (sel && !is_amount_action(sel->nCode)) label(RECT{690, 41, 770, 60}, "tc_macro_msg11");
    // m_rcClient keeps the width at level 0; the client rectangle has already grown, and
    // scaled_rect would grow it twice.
    const int W = m_rcClient.right;
    mem.DrawText(get_ui_text("tc_macro_msg13"), scaled_rect(RECT{W - 400, 35, W - 195, 55}),
                 DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    mem.DrawText(base::Format("%d%%", kZoomPercent[m_nZoom]), scaled_rect(RECT{W - 50, 37, W, 53}),
                 DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    if (gVar.UIDebug) mem.FrameRect(c, RGB(255, 0, 0));
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CMacEditDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            Paint();
            return 0;
        case WM_TIMER:
            if (wParam == TIMER_MACRO_START_FIELD) {
                ApplyStartField();
                return 0;
            }
            break;
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC: {
            // A disabled (recording) or read-only field asks the second one; without a brush it
            // fills with the colour set here.
            HDC dc = (HDC)wParam;
            dc->SetTextColor(gVar.clrTxtColor);
            dc->SetBkColor(gVar.clrEdit);
            if (msg == WM_CTLCOLORSTATIC) return 0;
            break;
        }
        case WM_LISTBOX_CLICK:
            // The time line has set the selection before it sends this; a click in the row list is
            // applied here. Both then go through OnSelect.
            if ((HWND)lParam == m_rows.m_hWnd && (int)wParam >= 0) action_list_select_only((int)wParam);
            OnSelect();
            return 0;
        case WM_ACTION_DRAG_DONE: {
            // The index is the one the drag began at; ordering may have moved it.
            int count = 0;
            ST_ACTION* a = action_list_last_selected(&count, nullptr);
            if (a && count == 1) {
                m_bFilling = true;
                // These fields show the selected action, which need not be the one that was
                // dragged.
                if (m_editLength.m_hWnd && !is_amount_action(a->nCode))
                    m_editLength.SetNumber((int)(a->dwRelease - a->dwPress));
                if (lParam == ACTION_EDGE_PRESS && m_editStart.m_hWnd) m_editStart.SetNumber((int)a->dwPress);
                m_bFilling = false;
            }
            m_bChanged = true;
            Refresh();
            return 0;
        }
        // WM_MOUSEWHEEL carries its delta in the high word, hence the shift by 16.
        case WM_SCROLLVIEW_WHEEL:
            // Both halves scroll together: the time line takes the row list's notch and the row
            // list follows the time line's position (it already did for the time line's own).
            if ((HWND)lParam == m_rows.m_hWnd && m_view.m_hWnd)
                ::SendMessage(m_view.m_hWnd, WM_MOUSEWHEEL, (WPARAM)((int)wParam << 16), 0);
            if (m_rows.m_hWnd) m_rows.UpdateScrollBar();
            return 0;
        // Both messages are treated alike, so the zoom follows the slider while it is being moved.
        case WM_SLIDER_DONE:
        case WM_SLIDER_LIVE:
            if ((lParam & 0xFFFF) == IDC_MACEDIT_ZOOM) OnZoom((int)wParam);
            return 0;
        case WM_LBUTTONDOWN: {
            close_popup_menu();
            if (HWND top = GetAncestorRoot(m_hWnd)) {
                POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
                // WM_NCLBUTTONDOWN takes screen coordinates. Posted with HTCAPTION, it lets the
                // user move the whole window by the editor's empty area.
                ClientToScreen(&p);
                ::PostMessage(top, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
            }
            return 0;
        }
        default:
            break;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}
