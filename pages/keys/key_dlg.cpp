/*
 * Turns a choice made on a keyboard's settings page into a key record of the current profile.
 * SetKeyFunction builds the record from the selected tab or from the device definition;
 * OnButtonSet then checks it, writes it into the profile's layer table, marks the layer as changed
 * and starts the apply. Profile, device and definition are looked up through the host window when
 * needed, so without a window the lookups give null and the methods return early. RefreshKeyMarks
 * repairs records whose macro is gone before it draws the marks. The controls are made once, by
 * the first SetPageArea call that finds a window.
 */
#include "pages/keys/key_dlg.h"

#include <algorithm>
#include <cstring>

#include "controls/key_functions.h"
#include "controls/msg_dlg.h"
#include "controls/tips_dlg.h"
#include "core/config.h"
#include "core/devvar.h"
#include "core/hid_dev.h"
#include "core/keytable.h"
#include "core/log.h"
#include "core/ui_text.h"
#include "pages/keys/kb_color_dlg.h"
#include "pages/keys/vkb_dlg.h"
#include "platform/base/msgbox.h"
#include "shell/setting_dlg.h"
#include "shell/setting_kb_dlg.h"

namespace {

// Either code falls under the three-layer rule in OnButtonSet.
bool IsFnKey(BYTE key) { return key == VK_FN || key == VK_FN2; }

void ShowText(const CWnd* page, const char* key) { show_msg(get_ui_text(key), nullptr, page ? page->m_hWnd : nullptr); }

}  // namespace

// The row number is the cell index that CellAt returns and m_nChosenCell holds, so the order here
// is also the order on screen. The code is the low part of dwFunID: SetKeyFunction ORs 0x01000000
// onto it, so 17 (0x11) is stored as 0x01000011.
const ST_FUNCELL CKeyDlg::kMouseCells[5] = {{17, "ms_left", "tc_click"},
                                            {19, "ms_right", "tc_menu"},
                                            {18, "ms_mid", "tc_middle"},
                                            {20, "ms_forward", "tc_forward"},
                                            {21, "ms_backward", "tc_back"}};
// Stored with 0x04000000 ORed on, so 34 (0x22) becomes 0x04000022. LayoutCells puts the first
// seven rows of this table in the upper line of cells and the other six below.
const ST_FUNCELL CKeyDlg::kMediaCells[13] = {{34, "media_play", "tc_PL"},
                                             {40, "media_mute", "tc_mute"},
                                             {35, "media_stop", "tc_stop"},
                                             {36, "media_prev", "tc_pre_media"},
                                             {37, "media_next", "tc_next_media"},
                                             {38, "media_volinc", "tc_vol_up"},
                                             {39, "media_voldec", "tc_vol_dw"},
                                             {52, "media_home", "tc_kbmedia_main"},
                                             {49, "media_cal", "tc_kbmedia_cal"},
                                             {48, "media_email", "tc_kbmedia_mail"},
                                             {50, "media_computer", "tc_kbmedia_explore"},
                                             {41, "media_briup", "tc_briup"},
                                             {42, "media_bridn", "tc_bridn"}};

namespace {
// The full list, from which InitControls copies the usable entries into m_advanced. Cell indexes
// refer to that copy, not to this table. Stored with 0x06000000 ORed on: 162 (0xA2) becomes
// 0x060000A2. The page's code tests 97, 98, 99 and 162 by number, so a changed code must be
// followed there.
const ST_FUNCELL kAdvancedCells[13] = {
    {81, "adv_closewindow", "tc_cmd1"}, {82, "adv_lock", "tc_cmd2"},     {84, "adv_run", "tc_cmd3"},
    {86, "adv_zoomin", "tc_cmd5"},      {87, "adv_zoomout", "tc_cmd6"},  {85, "adv_desktop", "tc_cmd4"},
    {90, "adv_task", "tc_cmd7"},        {67, "adv_undo", "tc_cmd8"},     {72, "adv_save", "tc_cmd9"},
    {97, "adv_lockwin", "tc_cmd11"},    {98, "adv_lockall", "tc_cmd12"}, {99, "adv_reset", "tc_cmd13"},
    {162, "adv_disable", "tc_key_off"}};
}  // namespace

CKeyDlg::CKeyDlg() = default;

CKeyDlg::~CKeyDlg() {
    // The tip window is the page's: made with its controls, gone with it.
    if (m_bControls) destroy_tips_dlg();
    // Both were created with this page as their owner, so they go first, while the page's other
    // members still exist.
    m_pKbPicture.reset();
    m_pVkbDlg.reset();
    // A control that was never created has a null handle and is skipped.
    for (CWnd* w : std::initializer_list<CWnd*>{&m_treeMacro, &m_treeProfile, &m_editKey, &m_editCount})
        if (w->m_hWnd) w->DestroyWindow();
}

// ---------------------------------------------------------------------------------------------
// What the page works on

CSettingDlg* CKeyDlg::Host() const {
    if (!m_hWnd) return nullptr;
    // A parent of another class gives null here, which the callers treat like a page without
    // device or profile.
    return dynamic_cast<CSettingDlg*>(CWnd::FromHandle(::GetParent(m_hWnd)));
}

ST_DEV* CKeyDlg::Device() const {
    CSettingDlg* host = Host();
    return host ? host->m_pDev : nullptr;
}

// Null passes down the chain from host to device to definition, so a non-null result also proves
// that the device exists.
const ST_DEVVAR* CKeyDlg::Definition() const {
    ST_DEV* d = Device();
    return d ? d->pVar.get() : nullptr;
}

ST_PROFILE* CKeyDlg::CurProfile() const {
    CSettingDlg* host = Host();
    return host ? host->GetCurProfile() : nullptr;
}

// The clamp keeps an out-of-range stored layer from indexing past the key table. Without a profile
// the answer is 0, the same as for the base layer, so a caller that needs a profile must test
// CurProfile itself.
int CKeyDlg::CurLayer() const {
    const ST_PROFILE* p = CurProfile();
    return p ? (int)std::min<DWORD>(p->nCurLayer, PROFILE_LAYERS - 1) : 0;
}

int CKeyDlg::SelectedKey() const { return m_pKbPicture ? m_pKbPicture->SelectedKey() : -1; }

const ST_FUNCELL (&CKeyDlg::AllAdvancedCells())[13] { return kAdvancedCells; }

// The count pointer may be null. Only the first m_nAdvanced entries of the returned array are
// filled.
const ST_FUNCELL* CKeyDlg::AdvancedCells(int* count) const {
    if (count) *count = m_nAdvanced;
    return m_advanced;
}

// ---------------------------------------------------------------------------------------------
// Controls

void CKeyDlg::SetPageArea(const RECT& area, const ui::Bitmap* background) {
    // Goes first, because InitControls lays the page out from the area and background held by the
    // base class.
    CHostedPage<IKeyPage>::SetPageArea(area, background);
    if (!m_bControls && m_hWnd) {
        // Set before the call, so a nested SetPageArea cannot build the controls twice. The
        // destructor reads the same flag to decide whether there is a tip window to destroy.
        m_bControls = true;
        InitControls();
    }
}

void CKeyDlg::FillMacroTree() {
    if (!m_treeMacro.m_hWnd) return;
    // Emptied first, so a repeated fill does not double the rows.
    m_treeMacro.DeleteAllItems();
    if (g_pMacroRoot) fill_macro_tree(TVI_ROOT, g_pMacroRoot->pChildren, &m_treeMacro, m_pMacroIcon.get());
    // An empty store: the hint under the tree leads to the macro page (on the macro tab only, where
    // the tree stands).
    const bool empty = !g_pMacroRoot || !g_pMacroRoot->pChildren || g_pMacroRoot->pChildren->count == 0;
    // SelectFunctionTab hides the hint on a tab switch and calls this method afterwards for the
    // macro tab; ShowTabControls leaves the hint alone.
    if (m_btnHint.m_hWnd) m_btnHint.ShowWindow(empty && m_nTab == KEY_TAB_MACRO ? SW_SHOW : SW_HIDE);
}

// ---------------------------------------------------------------------------------------------
// Defaults

bool CKeyDlg::GetDefaultKey(ST_KEYINFO* out, int layer, const ST_PROFILE* profile, int key) const {
    const ST_DEVVAR* v = Definition();
    // The profile is tested for presence only. The record comes from the definition, so it is the
    // same for every profile.
    if (!profile || !out || !v || layer < 0 || layer > 3 || key < 0 || key >= KB_MAX_KEYS) return false;
    *out = v->stKeyInfo[layer][key];
    return true;
}

// Invalid input counts as not default. For key combinations the top byte of dwMacroID is masked
// off: a definition of 0x11000001 and a record of 0x00000001 both become 0x000001 and match.
bool CKeyDlg::IsDefaultKey(const ST_KEYINFO& record, int layer, int key) const {
    const ST_DEVVAR* v = Definition();
    if (!v || key < 0 || key >= KB_MAX_KEYS || layer < 0 || layer > 3) return false;
    const ST_KEYINFO& def = v->stKeyInfo[layer][key];
    if (record.dwFunID != def.dwFunID) return false;
    // Outside the key class dwFunID alone decides; dwMacroID is not compared.
    if (keyinfo_class(record) != FUN_CLASS_KEY) return true;
    // Modifiers, key and second key. Byte 7 is only in the definition's modifier-only records
    // (the modifier's own key): a stored record never carries it.
    return (record.dwMacroID & 0x00FFFFFF) == (def.dwMacroID & 0x00FFFFFF);
}

// The return value says that the scan ran, not that a record was replaced. Layers other than the
// current one are repaired too.
bool CKeyDlg::ResetMissingMacros(ST_PROFILE* profile) {
    const ST_DEVVAR* v = Definition();
    if (!profile || !v) return false;
    // Clamped to the table's size, as the number comes from the definition. Slots from nKeyNum
    // upward are left as they are.
    const int keys = std::clamp(v->nKeyNum, 0, KB_MAX_KEYS);
    for (int layer = 0; layer < PROFILE_LAYERS; ++layer)
        for (int k = 0; k < keys; ++k) {
            ST_KEYINFO& rec = profile->key[layer][k];
            if (keyinfo_class(rec) != FUN_CLASS_MACRO) continue;
            const CMacroNode* node = find_macro_node_in_tree(rec.dwMacroID);
            // A node without macro data counts as missing as well.
            if (node && node->pData) continue;
            // What the page shows from now on is what the next save writes: the layer is marked,
            // nothing is applied here.
            rec = v->stKeyInfo[layer][k];
            // One bit per layer: a repair in layer 2 sets 0x4 and keeps the bits already set.
            profile->dwChangedLayers |= 1u << layer;
        }
    return true;
}

void CKeyDlg::RefreshKeyMarks(const ST_PROFILE* constProfile) {
    // The page's profiles are the settings window's own; the repair writes into it.
    ST_PROFILE* profile = const_cast<ST_PROFILE*>(constProfile);
    // The repair is the left operand, so it runs even when there is no picture to mark. Its true
    // result also guarantees the definition that is dereferenced next.
    if (!ResetMissingMacros(profile) || !m_pKbPicture) return;
    const ST_DEVVAR& v = *Definition();
    // Taken from the profile passed in, which need not be the one CurLayer reads.
    const int layer = (int)std::min<DWORD>(profile->nCurLayer, PROFILE_LAYERS - 1);
    const int keys = std::clamp(v.nKeyNum, 0, KB_MAX_KEYS);
    for (int k = 0; k < keys; ++k) {
        const ST_KEYINFO& rec = profile->key[layer][k];
        // The two display styles exclude each other. In the mark style a record with dwFunID 0
        // gets no mark, even where the default is something else.
        if (gVar.ImgKey == 1)
            m_pKbPicture->SetKeyIcon(k, find_function_icon(rec));
        else
            m_pKbPicture->SetKeyMark(k, rec.dwFunID != 0 && !IsDefaultKey(rec, layer, k) ? 1 : 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Macro space

bool CKeyDlg::CheckMacroSpace(int key, const ST_MACRO* macro) {
    ST_DEV* dev = Device();
    const ST_PROFILE* profile = CurProfile();
    // False means that nothing overflows, so missing data does not make this method refuse an
    // assignment.
    if (!profile || !dev || !dev->pHidDev || !macro || !dev->pVar) return false;
    CHidDev& hid = *dev->pHidDev;
    const ST_DEVVAR& v = *dev->pVar;
    const CMyList* top = g_pMacroRoot ? g_pMacroRoot->pChildren : nullptr;
    // Marks that came with a record (an imported macro keeps its fields) must not count as "seen".
    clear_macro_marks(top);
    const int curLayer = CurLayer();
    // Sums are kept in 64 bits, so adding up many 32-bit sizes cannot wrap before the comparison.
    int64_t sum = 0;
    int64_t count = 0;
    bool newCounted = false;
    auto add = [&](const ST_MACRO* m) {
        const int32_t size = hid.GetHdMacroSize(m);
        if (size == -1) base::ShowMessage("Error: CalMacroSize not implemented", gVar.Title, MB_OK);
        sum += size;
        ++count;
    };
    for (int layer = 0; layer < PROFILE_LAYERS; ++layer) {
        // A set bit means the device lacks that layer: a mask of 0x8 skips layer 3.
        if (v.LayerMask & (1 << layer)) continue;
        for (int k = 0; k < KB_MAX_KEYS; ++k) {
            // This key's present macro is about to be replaced, so it must not count against the
            // new one.
            if (layer == curLayer && k == key) continue;
            const ST_KEYINFO& rec = profile->key[layer][k];
            if (keyinfo_class(rec) != FUN_CLASS_MACRO || rec.dwMacroID == MACRO_ROOT_ID) continue;
            CMacroNode* node = find_macro_node(top, rec.dwMacroID);
            ST_MACRO* m = node ? node->pData : nullptr;
            // A macro used by several keys takes space once. Two keys sharing a macro of size 100
            // add 100 + 4, not 208.
            if (!m || m->dwMark > 0) continue;
            // Counted from 1, because 0 stands for not seen yet.
            m->dwMark = (DWORD)(count + 1);
            add(m);
            if (m == macro || m->dwID == macro->dwID) newCounted = true;
        }
    }
    // If another key already uses the macro, its size is in the sum.
    if (!newCounted) add(macro);
    clear_macro_marks(top);
    // Each distinct macro costs 4 on top of its size. Sizes 100 and 50 need 150 + 2 * 4 = 158: a
    // buffer of 158 is enough, one of 157 is not.
    return sum + 4 * count > v.nMacroBufferSize;
}

// ---------------------------------------------------------------------------------------------
// Storing an assignment

int CKeyDlg::OnButtonSet(const ST_KEYINFO& rec) {
    const ST_DEVVAR* v = Definition();
    if (!v) return 0;
    ST_PROFILE* p = CurProfile();
    if (!p || p->dwID == 0) return 1;
    const int key = SelectedKey();
    if (key < 0 || key >= KB_MAX_KEYS) {
        ShowText(this, "tc_kb2");
        return 1;
    }
    const int layer = CurLayer();
    // A reference into the profile, not a copy: the Fn steps below may overwrite it, so the old
    // content has to be tested before they run.
    ST_KEYINFO& stored = p->key[layer][key];
    // The same key with the same modifiers (whatever the second key): nothing to do.
    if (keyinfo_class(rec) == FUN_CLASS_KEY && keyinfo_class(stored) == FUN_CLASS_KEY &&
        keyinfo_modifiers(rec) == keyinfo_modifiers(stored) && keyinfo_key(rec) == keyinfo_key(stored))
        return 0;
    pfnLog("CKeyDlg::OnButtonSet pNew->dwFunID=%X, pNew->dwMacroID=%X", rec.dwFunID, rec.dwMacroID);
    // The macro checks stand before the first write, so a refusal leaves the profile untouched.
    if (keyinfo_class(rec) == FUN_CLASS_MACRO) {
        if (macro_not_saved(rec.dwMacroID, m_hWnd)) return 0;
        ST_MACRO* m = get_macro_data(rec.dwMacroID);
        pfnLog("CKeyDlg::OnButtonSet pMacro=%X(%s)", (unsigned)(uintptr_t)m, m ? macro_name(m).c_str() : "");
        if (m && CheckMacroSpace(key, m)) {
            ShowText(this, "tc_msg19");
            return 0;
        }
    }
    // An Fn key stands in layers 0-2 together: replacing it gives the three layers their
    // defaults back, setting one writes all three. Other marked layers stay marked.
    if (keyinfo_class(stored) == FUN_CLASS_KEY && IsFnKey(keyinfo_key(stored))) {
        for (int l = 0; l < 3; ++l) p->key[l][key] = v->stKeyInfo[l][key];
        p->dwChangedLayers |= 7;
    }
    // An Fn key combined with modifiers is not spread; it goes into the current layer like other
    // keys.
    if (keyinfo_class(rec) == FUN_CLASS_KEY && keyinfo_modifiers(rec) == 0 && IsFnKey(keyinfo_key(rec))) {
        for (int l = 0; l < 3; ++l) p->key[l][key] = rec;
        p->dwChangedLayers |= 7;
    }
    const bool isDefault = IsDefaultKey(rec, layer, key);
    // Runs after the Fn loops and overrides their result for this layer. When an Fn key in layer 1
    // is replaced, layers 0 and 2 keep the restored defaults and layer 1 gets the new record. With
    // layer 3 current, setting Fn fills all four layers.
    p->key[layer][key] = rec;
    p->dwChangedLayers |= 1u << layer;
    if (m_pKbPicture) {
        if (gVar.ImgKey == 1)
            m_pKbPicture->SetKeyIcon(key, find_function_icon(rec));
        else
            m_pKbPicture->SetKeyMark(key, isDefault ? 0 : 1);
    }
    // Comes last, so the table and the layer mask are complete when the apply starts.
    start_apply(0x01);
    return 1;
}

void CKeyDlg::SetKeyFunction(bool useDefault) {
    const int key = SelectedKey();
    if (key < 0) {
        ShowText(this, "tc_kb2");
        return;
    }
    // Starts zeroed. A tab without a usable choice leaves dwFunID at 0, which the test at the end
    // turns into one common message.
    ST_KEYINFO rec{};
    if (useDefault) {
        if (!GetDefaultKey(&rec, CurLayer(), CurProfile(), key)) return;
    } else {
        switch (m_nTab) {
            case KEY_TAB_VKB:
                rec.dwFunID = m_vkbChoice.dwFunID;
                // Keeps the modifiers in the low byte and the key in the next one: 0x00120401
                // becomes 0x0401.
                rec.dwMacroID = m_vkbChoice.dwMacroID & 0xFFFF;
                break;
            case KEY_TAB_MOUSE:
                // The index is -1 while no cell is chosen, hence the range test.
                if (m_nChosenCell >= 0 && m_nChosenCell < 5) rec.dwFunID = kMouseCells[m_nChosenCell].code | 0x01000000;
                break;
            case KEY_TAB_MEDIA:
                if (m_nChosenCell >= 0 && m_nChosenCell < 13)
                    rec.dwFunID = kMediaCells[m_nChosenCell].code | 0x04000000;
                break;
            case KEY_TAB_MACRO: {
                const HTREEITEM sel = m_treeMacro.m_hWnd ? m_treeMacro.GetSelectedItem() : nullptr;
                const ST_TREEITEM* r = sel ? m_treeMacro.FindRecord(sel) : nullptr;
                // A folder ends the call silently, while no selection at all leads to the message
                // at the end.
                if (r && r->type == TREE_TYPE_FOLDER) return;
                const ST_MACRO* m = r ? get_macro_data((DWORD)r->key) : nullptr;
                if (!m) break;
                rec.dwFunID = FUN_CLASS_MACRO << 24;
                rec.dwMacroID = m->dwID;
                if (m_nMacroRadio == KEY_MACRO_RADIO_FIRST) {
                    rec.nMode = 2;
                } else if (m_nMacroRadio == KEY_MACRO_RADIO_SECOND) {
                    rec.nMode = 1;
                } else {
                    rec.nMode = 0;
                    // The repeat count is one byte and at least 1: 255 stays 255, while 256 is cut
                    // to 0 and becomes 1.
                    const BYTE n = (BYTE)(m_nMacroCount & 0xFF);
                    rec.nRepeat = n == 0 ? 1 : n;
                }
                break;
            }
            case KEY_TAB_ADVANCED:
                // Bounded by the number of cells offered, since entries past it are empty.
                if (m_nChosenCell >= 0 && m_nChosenCell < m_nAdvanced)
                    rec.dwFunID = m_advanced[m_nChosenCell].code | 0x06000000;
                break;
            case KEY_TAB_KEY: {
                const BYTE vk = m_byCaptured ? vk_layout_to_us(m_byCaptured) : 0;
                const BYTE mods = m_byChecks & (KEY_CHECK_CTRL | KEY_CHECK_SHIFT | KEY_CHECK_ALT | KEY_CHECK_WIN);
                // Modifiers alone are a valid combination: Ctrl gives dwMacroID 0x0001. Ctrl and
                // Shift with key 0x41 give 0x4103.
                if (vk || mods) {
                    rec.dwFunID = FUN_CLASS_KEY << 24;
                    rec.dwMacroID = (DWORD)mods | (DWORD)vk << 8;
                }
                break;
            }
            default:
                break;
        }
    }
    // A device default with dwFunID 0 ends here too.
    if (rec.dwFunID == 0) {
        ShowText(this, "tc_kb11");
        return;
    }
    OnButtonSet(rec);
}
