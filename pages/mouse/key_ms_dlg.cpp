/*
 * Runs the mouse page: the profile tree and its buttons, the menu that gives each mouse button a
 * function, the mouse picture and the sub-pages. SetPageArea builds everything once, and
 * LoadFromProfile then fills it from the host's current profile, which the handlers fetch anew
 * instead of keeping a copy. A menu choice returns as WM_MENU_PICK, OnButtonFunction turns it into
 * an ST_KEYINFO, and SetButtonFunction checks it, stores it and starts the apply. Key combinations
 * are stored as US keys and converted back to the user's layout for the captions. CKeyMarkDlg is
 * the child window that shows the mouse picture.
 */
#include "pages/mouse/key_ms_dlg.h"

#include <algorithm>
#include <cerrno>

#include "controls/key_filter.h"
#include "controls/key_functions.h"
#include "controls/menu_dlg.h"
#include "controls/msg_dlg.h"
#include "controls/skin_cache.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/dev_helpers.h"
#include "core/devvar.h"
#include "core/keytable.h"
#include "core/log.h"
#include "core/ui_text.h"
#include "pages/keys/profile_files.h"
#include "pages/macros/pick_macro_dlg.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "platform/ui/file_dialog.h"
#include "shell/fonts.h"
#include "shell/quill_dlg.h"
#include "shell/setting_dlg.h"
#include "shell/setting_ms_dlg.h"

// The record and its pVar may both be null. The flag set here decides whether loading and saving
// touch the profile's side-key field at all.
CKeyMSDlg::CKeyMSDlg(CWnd* host, ST_DEV* record) : m_pHost(host), m_pDev(record) {
    m_bHasSideKeySw = record && record->pVar && record->pVar->ShowSideKeySw != 0;
}

// No controls are made here, since their place and background come only with SetPageArea.
BOOL CKeyMSDlg::OnInitDialog() { return TRUE; }

void CKeyMSDlg::SetPageArea(const RECT& rc, const ui::Bitmap* background) {
    CHostedPage<IMouseKeyPage>::SetPageArea(rc, background);
    // The DPI sub-page is among the last things created, so its window serves as the sign that the
    // page is built; later calls only pass the area to the base class.
    if (m_hWnd && !m_dpi.m_hWnd) {
        // With a masking colour the sub-page area of the background is veiled by it.
        const int W = m_rcPage.right - m_rcPage.left, H = m_rcPage.bottom - m_rcPage.top;
        // The veil must be laid before any control is created, because they all take their
        // background from m_pPageBkg. m_pOwnBkg owns the veiled copy that m_pPageBkg then points
        // to.
        if (m_pPageBkg && ui::ArgbA(masking_color()) != 0) {
            m_pOwnBkg =
                overlay_bitmap_rect(m_pPageBkg, masking_color(), 0, MS_SUBPAGE_TOP, W, std::max(H, MS_SUBPAGE_TOP));
            if (m_pOwnBkg) m_pPageBkg = m_pOwnBkg.get();
        }
        // This step ends in SetUIText while the mouse buttons have no windows yet; SetCaption
        // skips them, and LoadFromProfile brings their captions later.
        CreateProfileControls();
        CreateButtons();
        CreateMousePicture();
        CreateSubPages();
    }
}

void CKeyMSDlg::CreateSubPages() {
    const int W = m_rcPage.right - m_rcPage.left, H = m_rcPage.bottom - m_rcPage.top;
    // A page lower than MS_SUBPAGE_TOP gives an empty rectangle, not an inverted one.
    m_rcSubPage = RECT{0, MS_SUBPAGE_TOP, W, std::max(H, MS_SUBPAGE_TOP)};
    // The sub-pages share the page's background pixels.
    std::unique_ptr<ui::Bitmap> crop =
        view_bitmap(m_pPageBkg, m_rcSubPage.left, m_rcSubPage.top, m_rcSubPage.right, m_rcSubPage.bottom);
    // The cast gives null when the host is not a CSettingDlg, and the sub-pages are then created
    // with a null host.
    auto* host = dynamic_cast<CSettingDlg*>(m_pHost);
    m_dpi.CreateSubPage(this, host, m_pDev, crop.get(), m_rcSubPage);
    // The LED sub-page exists only for devices with ShowLED, hence the window tests on m_led
    // elsewhere.
    if (m_pDev && m_pDev->pVar && m_pDev->pVar->ShowLED)
        m_led.CreateSubPage(this, host, m_pDev, crop.get(), m_rcSubPage);
    m_sys.CreateSubPage(this, host, m_pDev, crop.get(), m_rcSubPage);
}

void CKeyMSDlg::SetUIText() {
    const struct {
        CPngBtn* btn;
        const char* tip;
    } tips[] = {{&m_btnNew, "tc_msg56"},    {&m_btnDel, "tc_macro_msg6"}, {&m_btnRename, "tc_msg39"},
                {&m_btnImport, "tc_msg40"}, {&m_btnExport, "tc_msg41"},   {&m_btnSave, "tc_apply"}};
    // Buttons without a window are passed over; m_btnSave, for one, is not created when
    // gVar.ApplyNow is set.
    for (const auto& t : tips)
        if (t.btn->m_hWnd) t.btn->SetTooltip(get_ui_text(t.tip));
    if (m_dpi.m_hWnd) m_dpi.Invalidate(FALSE);
    if (m_sys.m_hWnd) m_sys.Invalidate(FALSE);
    if (m_led.m_hWnd) m_led.FillModeList();
    RefreshFromProfile(CurProfile());
    if (m_hWnd) Invalidate(FALSE);
}

// Multiplies the present sizes, so it must run once for each change of scale: a row height of 28
// at factor 1.5 becomes 42, and a second call would make it 63.
void CKeyMSDlg::ScaleLayout() {
    if (!gVar.nScaleLevel) return;
    scale_rect(m_rcSubPage);
    for (CWnd* w : std::initializer_list<CWnd*>{&m_treeProfile, &m_btnNew, &m_btnDel, &m_btnRename, &m_btnImport,
                                                &m_btnExport, &m_btnSave, &m_swSide, &m_markDlg})
        if (w->m_hWnd) scale_child_rect(w->m_hWnd, m_hWnd);
    for (CPngBtn& b : m_btnKey)
        if (b.m_hWnd) scale_child_rect(b.m_hWnd, m_hWnd);
    m_treeProfile.m_nItemH = (int)(m_treeProfile.m_nItemH * gScaleFactor);
    // The rows grow with the scale: their text is in the level's page font.
    m_treeProfile.SetRowFont(gFont2);
    if (m_treeProfile.m_hWnd) {
        // The row height is set before the scroll bars are updated, because it decides how many
        // rows fit.
        m_treeProfile.SetItemHeight(m_treeProfile.m_nItemH);
        m_treeProfile.UpdateScrollBars();
    }
    // The sub-page windows are moved here; what lies inside them is scaled by their own methods
    // below.
    for (CMouseSubPage* p : {static_cast<CMouseSubPage*>(&m_dpi), static_cast<CMouseSubPage*>(&m_led),
                             static_cast<CMouseSubPage*>(&m_sys)})
        if (p->m_hWnd) scale_child_rect(p->m_hWnd, m_hWnd);
    m_dpi.ScaleLayout();
    if (m_led.m_hWnd) m_led.Rescale();
    m_sys.ScaleLayout();
    if (m_hWnd) Invalidate(FALSE);
}

void CKeyMSDlg::LoadFromProfile(const ST_PROFILE* profile) {
    if (!profile) return;
    // The argument only decides whether anything happens: the host's current profile fills the page.
    auto* host = dynamic_cast<CSettingDlg*>(m_pHost);
    ST_PROFILE* cur = host ? host->GetCurProfile() : nullptr;
    if (!cur) return;
    // The tree rows carry the profile id as their key, so the row is found by id and not by name
    // or position.
    if (m_treeProfile.m_hWnd) m_treeProfile.SelectByKey((int32_t)cur->dwID);
    m_dpi.SetUI(cur);
    m_led.LoadFromProfile(cur);
    m_sys.ProfileToUI(cur);
    RefreshFromProfile(cur);
    // The profile field is inverted: 0 means the side keys are on. SaveToProfile and
    // OnSideKeySwitch write it the same way.
    if (m_bHasSideKeySw) m_bSideKeysOn = cur->ms.bSideKeySw == 0;
    if (m_swSide.m_hWnd) m_swSide.SetCheck(m_bSideKeysOn);
}

// Only sub-pages that exist write their part, so the fields of a missing one stay as they are.
// Button functions are not collected here, because SetButtonFunction has already stored them in
// the current profile.
void CKeyMSDlg::SaveToProfile(ST_PROFILE* profile) {
    if (!profile) return;
    if (m_dpi.m_hWnd) m_dpi.SaveLevels(profile);
    if (m_led.m_hWnd) m_led.SaveToProfile(profile);
    if (m_sys.m_hWnd) m_sys.UIToProfile(profile);
    if (m_bHasSideKeySw) profile->ms.bSideKeySw = m_bSideKeysOn ? 0 : 1;
}

BOOL CKeyMSDlg::PreTranslateMessage(MSG* msg) { return dialog_page_key_filter(this, msg); }

LRESULT CKeyMSDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        // A click on the bare page closes an open menu and still goes on to the base class.
        case WM_LBUTTONDOWN:
            close_popup_menu();
            break;
        // wParam is the chosen function code, lParam the button index that ShowButtonMenu gave to
        // the menu.
        case WM_MENU_PICK:
            OnButtonFunction((DWORD)wParam, (int)lParam);
            return 0;
        case WM_TREE_CLICK:
            if (wParam == IDC_MS_PROFILE_TREE) {
                close_popup_menu();
                OnProfileTreeClick((HTREEITEM)lParam);
                return 0;
            }
            break;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            Paint();
            return 0;
    }
    return CHostedPage<IMouseKeyPage>::WindowProc(msg, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------
// Button functions

namespace {

void ShowKey(const CWnd* page, const char* key) { show_msg(get_ui_text(key), nullptr, page ? page->m_hWnd : nullptr); }

// A class-2 key with both its keys moved by the conversion.
ST_KEYINFO ConvertKeys(ST_KEYINFO k, BYTE (*convert)(BYTE)) {
    // The low byte holds the modifiers, the next the first key and the third the second key; the
    // top byte is kept. If the conversion turns 0x41 into 0x51, 0x00004102 becomes 0x00005102.
    // Records of other classes come back unchanged, because their dwMacroID is not a key
    // combination.
    if (keyinfo_class(k) != FUN_CLASS_KEY) return k;
    const BYTE mods = k.dwMacroID & 0xFF;
    const BYTE vk = convert((k.dwMacroID >> 8) & 0xFF);
    const BYTE vk2Raw = (k.dwMacroID >> 16) & 0xFF;
    // Zero means there is no second key, so it is not converted.
    const BYTE vk2 = vk2Raw ? convert(vk2Raw) : 0;
    k.dwMacroID = (k.dwMacroID & 0xFF000000u) | mods | (DWORD)vk << 8 | (DWORD)vk2 << 16;
    return k;
}

}  // namespace

// The count is clamped to the slots of the page, as other methods use it directly as a loop bound.
// Without a device record it is 0 and those loops do nothing.
int CKeyMSDlg::ButtonCount() const {
    const ST_DEVVAR* v = m_pDev ? m_pDev->pVar.get() : nullptr;
    return v ? std::clamp(v->KM, 0, MS_BUTTON_SLOTS) : 0;
}

ST_PROFILE* CKeyMSDlg::CurProfile() const {
    auto* host = dynamic_cast<CSettingDlg*>(m_pHost);
    return host ? host->GetCurProfile() : nullptr;
}

int CKeyMSDlg::CurLayer() const {
    const ST_PROFILE* p = CurProfile();
    // bound_profile keeps a mouse profile's layer below 2; a stray one is the base layer.
    return p && p->nCurLayer < (DWORD)MS_LAYERS ? (int)p->nCurLayer : 0;
}

// Undoes for display the conversion that SetButtonFunction makes when it stores a key.
std::string CKeyMSDlg::KeyCaption(const ST_KEYINFO& key) const {
    const ST_SENSORCFG* sensor = m_pDev && m_pDev->pVar ? get_sensor_cfg(m_pDev) : nullptr;
    return fun_to_text(ConvertKeys(key, &vk_us_to_layout), sensor);
}

// Writes the top-level rows first and the sub-rows after them, each sub-row naming its parent by
// the parent's index. The array must have room for all rows, as nothing here checks its size.
// Returns 0 without a current profile or a sensor record, and ShowButtonMenu then opens nothing.
int CKeyMSDlg::BuildButtonMenu(ST_MENUITEM* items) const {
    const ST_DEVVAR* v = m_pDev ? m_pDev->pVar.get() : nullptr;
    const ST_SENSORCFG* sensor = v ? get_sensor_cfg(m_pDev) : nullptr;
    if (!CurProfile() || !sensor) return 0;
    int n = 0;
    auto top = [&](DWORD code, const std::string& text) { set_menu_item(items, MENU_TOP_LEVEL, n++, code, text); };
    top(0x01000011, get_ui_text("tc_click"));
    top(0x01000013, get_ui_text("tc_menu"));
    top(0x01000012, get_ui_text("tc_middle"));
    top(0x01000014, get_ui_text("tc_forward"));
    top(0x01000015, get_ui_text("tc_back"));
    top(0x01000019, get_ui_text("tc_scrollup"));
    top(0x0100001A, get_ui_text("tc_scrolldown"));
    top(0x01000016, get_ui_text("tc_dbclick"));
    top(0x01000017, get_ui_text("tc_ms3"));
    top(MS_FUN_FIRE_KEY, get_ui_text("tc_ms9"));
    top(0x02000000, get_ui_text("tc_msg32"));
    if (gVar.ShowMacro) top(0x05000000, get_ui_text("tc_mac_def"));
    // This entry is offered only if one of the device's default keys, in any layer, has the
    // function.
    bool hasA7 = false;
    for (int l = 0; l < MS_LAYERS; ++l)
        for (int k = 0; k < MS_MAX_KEYS; ++k) hasA7 = hasA7 || v->stMsKey[l][k].dwFunID == 0x080000A7;
    if (hasA7) top(0x080000A7, get_ui_text("tc_ms4"));
    if (v->ShowLED && v->ShowRGBSw) top(0x080000AE, get_ui_text("tc_ms5"));
    // Switching modes is offered only when the device has more than one.
    if (v->MDNUM > 1 && v->ShowModeSW) top(0x080000AB, get_ui_text("tc_ms7"));
    top(0x080000A2, get_ui_text("tc_key_off"));
    // The index is noted before the row is added, so it is the row's own index; the sub-rows below
    // need it.
    const DWORD rowDpi = (DWORD)n;
    top(0x08000000, "DPI");
    const DWORD rowMedia = (DWORD)n;
    top(0x04000000, get_ui_text("tc_msg31"));
    const DWORD rowLevels = (DWORD)n;
    top(MS_FUN_DPI_LEVEL, get_ui_text("tc_ms2"));
    auto sub = [&](DWORD row, DWORD code, const std::string& text) { set_menu_item(items, row, n++, code, text); };
    sub(rowDpi, 0x080000A8, "DPI +");
    sub(rowDpi, 0x080000A9, "DPI -");
    sub(rowDpi, 0x080000AA, get_ui_text("tc_ms8"));
    const struct {
        DWORD code;
        const char* text;
    } media[] = {{0x04000021, "tc_kbmedia_msel"},
                 {0x04000022, "tc_PL"},
                 {0x04000025, "tc_next_media"},
                 {0x04000024, "tc_pre_media"},
                 {0x04000023, "tc_stop"},
                 {0x04000028, "tc_mute"},
                 {0x04000026, "tc_vol_up"},
                 {0x04000027, "tc_vol_dw"},
                 {0x03000030, "tc_kbmedia_mail"},
                 {0x03000031, "tc_kbmedia_cal"},
                 {0x03000032, "tc_kbmedia_explore"},
                 {0x03000034, "tc_kbmedia_main"}};
    for (const auto& m : media) sub(rowMedia, m.code, get_ui_text(m.text));
    // The level's index goes into the second byte of the code, so the fourth entry carries 3 << 8.
    // The text is the sensor's DPI step of the same index, or 0 when the sensor has fewer steps.
    for (int k = 0; k < 10; ++k)
        sub(rowLevels, MS_FUN_DPI_LEVEL | (DWORD)k << 8,
            base::Format("%d", k < sensor->nStepNum ? (int)sensor->wDpi[k] : 0));
    return n;
}

void CKeyMSDlg::ShowButtonMenu(int index) {
    close_popup_menu();
    if (index < 0 || index >= MS_BUTTON_SLOTS || !m_btnKey[index].m_hWnd) return;
    ST_MENUITEM items[MENU_MAX_ITEMS];
    const int count = BuildButtonMenu(items);
    if (count == 0) return;
    int topLevel = 0;
    // Only top-level rows count for the height, because the sub-rows hang under a parent row.
    for (int i = 0; i < count; ++i) topLevel += items[i].dwParent == MENU_TOP_LEVEL ? 1 : 0;
    RECT r;
    ::GetWindowRect(m_btnKey[index].m_hWnd, &r);
    POINT pt{r.left, r.bottom};
    // A menu that would pass the lower screen edge opens above the button. With 20 rows, a button
    // from 679 to 700 and 1040 usable lines, 700 + 440 is too low, so the menu starts at 239.
    if (r.bottom + 22 * topLevel > GetSystemMetrics(SM_CYFULLSCREEN)) pt.y = r.top - 22 * topLevel;
    show_popup_menu(m_hWnd, TRUE, r.right - r.left, &pt, gVar.clrMenuTxtNr, gVar.clrMenuTxtOv, index, items, count, 0,
                    gFont2);
}

// Turns a menu code into a key record; the top byte of the code is its class. Macros, key
// combinations and the fire key need more input first, and cancelling that leaves the button as it
// was.
void CKeyMSDlg::OnButtonFunction(DWORD code, int index) {
    close_popup_menu();
    const ST_PROFILE* p = CurProfile();
    // A profile with id 0 takes no assignments; SetButtonFunction repeats the test for its other
    // callers.
    if (!p || p->dwID == 0 || index < 0 || index >= MS_BUTTON_SLOTS) return;
    ST_KEYINFO k{};
    const DWORD cls = code >> 24;
    if (cls == FUN_CLASS_MACRO) {
        DWORD id = 0, word = 0;
        // A set callback takes the place of the dialog; the ones for keys and the fire key work
        // the same way.
        if (m_pfnPickMacro) {
            if (!m_pfnPickMacro(&id, &word)) return;
        } else {
            CPickMacroDlg dlg(m_hWnd);
            if (dlg.DoModal() != IDOK || dlg.m_dwMacroID == 0) return;
            id = dlg.m_dwMacroID;
            word = dlg.m_dwRunWord;
        }
        k.dwFunID = 0x05000000;
        k.dwMacroID = id;
        // The run word holds the repeat count in its third byte and the mode in its lowest:
        // 0x00030001 gives 3 repeats in mode 1.
        k.nRepeat = (BYTE)(word >> 16);
        k.nMode = (BYTE)(word & 0xFF);
    } else if (cls == FUN_CLASS_KEY) {
        DWORD r = 0;
        bool ok;
        if (m_pfnCaptureKey) {
            ok = m_pfnCaptureKey(&r);
        } else {
            CMsgDlg box(m_hWnd);
            box.m_nMode = MSG_MODE_KEYS;
            box.m_strText = get_ui_text("tc_msg33");
            ok = box.DoModal() == IDOK;
            r = box.m_dwKeyCombo;
        }
        // Confirming the box without pressing a key changes nothing.
        if (!ok || r == 0) return;
        k.dwFunID = 0x02000000;
        // The three low bytes are the modifiers and the two keys, in the form ConvertKeys reads;
        // the top byte is dropped.
        k.dwMacroID = r & 0x00FFFFFF;
    } else if (code == MS_FUN_FIRE_KEY) {
        DWORD word = 0;
        if (m_pfnFireKey) {
            if (!m_pfnFireKey(p->key[CurLayer()][index], &word)) return;
        } else {
            CFirekeyDlg dlg(this);
            // The dialog starts from what the button holds now, so existing settings can be
            // adjusted.
            dlg.SetKey(p->key[CurLayer()][index]);
            if (dlg.DoModal() != IDOK) return;
            word = dlg.ParamWord();
        }
        k.dwFunID = MS_FUN_FIRE_KEY;
        k.dwParam = word;
    } else if (cls == FUN_CLASS_DEVICE && (code & 0xFF) == 0xA6) {
        k.dwFunID = MS_FUN_DPI_LEVEL;
        // The menu counts the levels from 0 and the stored parameter from 1: the entry with 3 in
        // its second byte gives 4. The function id itself is stored without the level.
        k.dwParam = ((code >> 8) & 0xFF) + 1;
    } else if (cls == FUN_CLASS_DEVICE) {
        k.dwFunID = code;
    } else if (cls == FUN_CLASS_PROFILE) {
        // No definition gives a profile entry its parameter.
        base::ShowMessage("Wrong Ex Key Index", gVar.Title, MB_OK);
        return;
    } else {
        k.dwFunID = code;
    }
    // All branches that got their input end here, so the checks on left click and macro space
    // apply to each of them.
    SetButtonFunction(index, k);
}

// Looks at the buttons the device has, leaving out button c itself, because its function is the
// one about to be replaced.
bool CKeyMSDlg::HasOtherLeftClick(int c, int layer) const {
    const ST_PROFILE* p = CurProfile();
    if (!p || layer < 0 || layer >= MS_LAYERS) return false;
    const int n = ButtonCount();
    for (int j = 0; j < n; ++j)
        if (j != c && p->key[layer][j].dwFunID == MS_FUN_LEFT_CLICK) return true;
    return false;
}

// Tells whether the macros of the current profile, together with the given one, fit the device's
// macro buffer. Without an open device there is no limit to check and the answer is true; a
// missing profile, macro or device definition gives false.
bool CKeyMSDlg::CheckMacroSpace(const ST_MACRO* macro) const {
    const ST_PROFILE* p = CurProfile();
    if (!m_pDev || !m_pDev->pHidDev) return true;
    if (!p || !macro || !m_pDev->pVar) return false;
    CHidDev& hid = *m_pDev->pHidDev;
    const CMyList* top = g_pMacroRoot ? g_pMacroRoot->pChildren : nullptr;
    // The marks live in the shared macro library. One left over from before would make its macro
    // look already counted, so they are cleared here and again at the end.
    clear_macro_marks(top);
    int64_t sum = 0, count = 0;
    bool counted = false;
    // All layers and key slots are searched, not only the layer shown.
    for (int l = 0; l < MS_LAYERS; ++l)
        for (int k = 0; k < MS_MAX_KEYS; ++k) {
            const ST_KEYINFO& rec = p->key[l][k];
            if (keyinfo_class(rec) != FUN_CLASS_MACRO) continue;
            CMacroNode* node = rec.dwMacroID == MACRO_ROOT_ID ? nullptr : find_macro_node(top, rec.dwMacroID);
            ST_MACRO* m = node ? node->pData : nullptr;
            // A macro used by several buttons is added once: the first use marks it and later ones
            // are skipped.
            if (!m || m->dwMark > 0) continue;
            m->dwMark = (DWORD)(count + 1);
            sum += hid.GetHdMacroSize(m);
            ++count;
            if (m == macro || m->dwID == macro->dwID) counted = true;
        }
    // The new macro is added only if no button of the profile uses it yet.
    if (!counted) {
        sum += hid.GetHdMacroSize(macro);
        ++count;
    }
    clear_macro_marks(top);
    // Each macro costs 4 more than its own size: three macros of 100 need 312, and a buffer of
    // exactly 312 is enough.
    return m_pDev->pVar->nMacroBufferSize >= sum + 4 * count;
}

// Checks and stores one button's function on the current layer. All checks come before the first
// write, so a refusal leaves the profile, the caption and the device as they were.
bool CKeyMSDlg::SetButtonFunction(int c, const ST_KEYINFO& key) {
    const ST_DEVVAR* v = m_pDev ? m_pDev->pVar.get() : nullptr;
    ST_PROFILE* p = CurProfile();
    if (!v || !p || p->dwID == 0 || c < 0 || c >= MS_BUTTON_SLOTS) return false;
    const int layer = CurLayer();
    // Each assignment must leave a left click on the layer. If button 0 is the only one that has
    // it, giving that button another function is refused.
    if (key.dwFunID != MS_FUN_LEFT_CLICK && !HasOtherLeftClick(c, layer)) {
        ShowKey(this, "tc_ms15");
        return false;
    }
    if (keyinfo_class(key) == FUN_CLASS_MACRO && macro_not_saved(key.dwMacroID, m_hWnd)) return false;
    if (keyinfo_class(key) == FUN_CLASS_MACRO)
        if (const ST_MACRO* m = get_macro_data(key.dwMacroID); m && !CheckMacroSpace(m)) {
            ShowKey(this, "tc_msg19");
            return false;
        }
    ST_KEYINFO& stored = p->key[layer][c];
    stored = key;
    // The matrix position belongs to the physical button and not to the function, so it is taken
    // from the device's defaults. They are read from layer 0 for every layer.
    stored.nMatrix = v->stMsKey[0][c].nMatrix;
    // One bit for each layer: a change on layer 1 sets the field to 2.
    p->dwChangedLayers = 1u << layer;
    // The device takes US positions: both keys of a combination are stored there.
    stored = ConvertKeys(stored, &vk_layout_to_us);
    // The caption is made from key, which is still in the user's layout, and not from stored,
    // which now holds the US keys.
    SetCaption(c, fun_to_text(key, get_sensor_cfg(m_pDev)));
    start_apply(MS_KEY_APPLY_CODE);
    return true;
}

// Gives a button its default function of the same layer when its macro is no longer in the
// library. Only the profile in memory changes; nothing is applied here.
void CKeyMSDlg::ResetMissingMacros(ST_PROFILE* p) const {
    const ST_DEVVAR* v = m_pDev ? m_pDev->pVar.get() : nullptr;
    if (!p || !v) return;
    const int n = ButtonCount();
    for (int l = 0; l < MS_LAYERS; ++l)
        for (int k = 0; k < n; ++k) {
            ST_KEYINFO& rec = p->key[l][k];
            if (keyinfo_class(rec) != FUN_CLASS_MACRO) continue;
            const CMacroNode* node = find_macro_node_in_tree(rec.dwMacroID);
            if (!node || !node->pData) rec = v->stMsKey[l][k];
        }
}

void CKeyMSDlg::SetCaption(int index, const std::string& text) {
    CPngBtn& b = m_btnKey[index];
    // Captions may be set before the buttons exist, as during SetUIText's first run; those calls
    // end here.
    if (!b.m_hWnd) return;
    b.SetText(text, scaled_by(8, draw_factor()), 0);
    if (gVar.BtnTips) b.SetTooltip(text);
}

void CKeyMSDlg::RefreshFromProfile(const ST_PROFILE* constProfile) {
    // The page's profiles are the settings window's own; the repair writes into it.
    ST_PROFILE* p = const_cast<ST_PROFILE*>(constProfile);
    const ST_DEVVAR* v = m_pDev ? m_pDev->pVar.get() : nullptr;
    if (!p || !v) return;
    // The repair comes first, so that the captions below already show the replaced functions.
    ResetMissingMacros(p);
    // The layer is read from the given profile, which need not be the current one that CurLayer
    // looks at.
    const int layer = p->nCurLayer < (DWORD)MS_LAYERS ? (int)p->nCurLayer : 0;
    const int n = ButtonCount();
    for (int i = 0; i < n; ++i) {
        std::string text = KeyCaption(p->key[layer][i]);
        // An empty text means the function has no caption; the button then gets its default back
        // and the caption is built again from that.
        if (text.empty()) {
            p->key[layer][i] = v->stMsKey[layer][i];
            text = KeyCaption(p->key[layer][i]);
        }
        SetCaption(i, text);
    }
}

void CKeyMSDlg::OnSideKeySwitch() {
    if (!m_swSide.m_hWnd) return;
    // The new state is set on the control first and read back from it, so the switch, the flag and
    // the profile agree.
    m_swSide.SetCheck(!m_swSide.m_bChecked);
    m_bSideKeysOn = m_swSide.m_bChecked != 0;
    if (ST_PROFILE* p = CurProfile()) p->ms.bSideKeySw = m_bSideKeysOn ? 0 : 1;
    start_apply(MS_KEY_APPLY_CODE);
}

void CKeyMSDlg::CreateButtons() {
    const ST_DEVVAR* v = m_pDev ? m_pDev->pVar.get() : nullptr;
    if (!v) return;
    // The picture files count from 1, so slot 0 takes number1.png. A missing picture leaves the
    // slot empty, and Paint draws no number there.
    for (int i = 0; i < MS_BUTTON_SLOTS; ++i) {
        ui::Bitmap mark =
            shared_skin_bitmap(base::ResolveNoCase(szAppDir + base::Format("skins/Mouse/number%d.png", i + 1)));
        if (!mark.IsEmpty() && mark.Width() > 0) m_pMark[i] = std::make_unique<ui::Bitmap>(std::move(mark));
    }
    const int n = ButtonCount();
    // The buttons stand in one column, 21 plus KEYH apart: a start of 100 with KEYH 5 gives 100,
    // 126 and 152. The step is taken even if a button could not be created, so the others keep
    // their places.
    int y = v->ptKey.y;
    for (int i = 0; i < n; ++i) {
        CPngBtn& b = m_btnKey[i];
        if (NewSmallPngButton3(&b, this, m_pPageBkg, "combo2_nr.png", "combo2_nr.png", "combo2_nr.png", FALSE, nullptr,
                               RECT{v->ptKey.x, y, v->ptKey.x, y})) {
            b.m_nValue = i;
            b.m_bOpensMenu = 1;
            b.m_nTextOffset = scaled_by(8, draw_factor());
            if (gFont2) b.m_pFont = gFont2;
            // Each bit locks the button of the same index: a mask of 5 locks the first and the
            // third. A locked button is grey, and OnCommand opens no menu for it.
            if (v->KeyMask & (1 << i)) {
                b.m_clrTextNormal = b.m_clrTextOver = b.m_clrTextDown = RGB(100, 100, 100);
                b.m_bInactive = 1;
            }
        }
        y += 21 + v->KEYH;
    }
    if (v->ShowSideKeySw) {
        // The value packs the switch's position, x in the low half and y in the high half:
        // 0x00C80064 puts it at 100, 200. Zero means the device has no such switch.
        const int x = v->ShowSideKeySw & 0xFFFF, sy = (v->ShowSideKeySw >> 16) & 0xFFFF;
        NewSmallPngButton3(&m_swSide, this, m_pPageBkg, "sw_nr.png", "sw_nr.png", "sw_dn.png", TRUE, nullptr,
                           RECT{x, sy, x, sy});
    }
}

BOOL CKeyMSDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const HWND from = (HWND)lParam;
    // Controls are told apart by their window handle and not by a command id. A command without a
    // sender goes straight to the base class.
    if (from) {
        const struct {
            const CPngBtn& btn;
            void (CKeyMSDlg::*fn)();
        } actions[] = {{m_btnNew, &CKeyMSDlg::OnNewProfile},     {m_btnRename, &CKeyMSDlg::OnRenameProfile},
                       {m_btnDel, &CKeyMSDlg::OnDeleteProfile},  {m_btnSave, &CKeyMSDlg::OnSave},
                       {m_btnImport, &CKeyMSDlg::ImportProfile}, {m_btnExport, &CKeyMSDlg::ExportProfile}};
        for (const auto& a : actions)
            if (a.btn.m_hWnd && from == a.btn.m_hWnd) {
                // The menu is closed before the handler runs, as several handlers open a dialog of
                // their own.
                close_popup_menu();
                (this->*a.fn)();
                return TRUE;
            }
        if (from == m_swSide.m_hWnd) {
            close_popup_menu();
            OnSideKeySwitch();
            return TRUE;
        }
        for (int i = 0; i < MS_BUTTON_SLOTS; ++i)
            if (m_btnKey[i].m_hWnd && from == m_btnKey[i].m_hWnd) {
                // A locked button still uses up its click; it just shows no menu.
                if (!m_btnKey[i].m_bInactive) ShowButtonMenu(i);
                return TRUE;
            }
    }
    return CHostedPage<IMouseKeyPage>::OnCommand(wParam, lParam);
}

void CKeyMSDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    ui::MemCanvas mem(std::max<LONG>(c.right, 1), std::max<LONG>(c.bottom, 1));
    mem.FillSolidRect(c, gVar.clrBkg);
    if (m_pPageBkg && !m_pPageBkg->IsEmpty())
        mem.DrawBitmap(*m_pPageBkg, c, RECT{0, 0, m_pPageBkg->Width(), m_pPageBkg->Height()});
    const float f = draw_factor();
    for (int i = 0; i < MS_BUTTON_SLOTS; ++i) {
        const CPngBtn& b = m_btnKey[i];
        // A number is drawn only beside a button that exists, is visible and has a picture.
        if (!b.m_hWnd || !(GetWindowStyle(b.m_hWnd) & WS_VISIBLE) || !m_pMark[i]) continue;
        const RECT r = get_rect_in_parent(b.m_hWnd, nullptr, m_hWnd);
        const int w = scaled_by(m_pMark[i]->Width(), f), h = scaled_by(m_pMark[i]->Height(), f);
        // The number ends 20 px left of the button, before scaling, and is centred on its height:
        // for a button from 100 to 121 a picture 15 high starts at 103.
        const int x = r.left - scaled_by(20, f) - w, y = (r.top + r.bottom - h) / 2;
        mem.DrawBitmap(*m_pMark[i], RECT{x, y, x + w, y + h}, RECT{0, 0, m_pMark[i]->Width(), m_pMark[i]->Height()});
    }
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(gVar.clrTxtColor);
    if (gFont2) mem.SelectFont(gFont2);
    PaintTexts(mem, f);
    if (gVar.DrawLine && m_treeProfile.m_hWnd) {
        // The line follows the tree's right edge but runs on to the top of the sub-page area, even
        // if the tree ends earlier.
        const RECT t = get_rect_in_parent(m_treeProfile.m_hWnd, nullptr, m_hWnd);
        mem.Line(t.right, t.top, t.right, m_rcSubPage.top, gVar.clrLine, 1);
    }
    if (gVar.UIDebug) mem.FrameRect(c, RGB(0, 255, 0), 1);
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

// ---------------------------------------------------------------------------------------------
// Profiles

void CKeyMSDlg::CreateProfileControls() {
    ui::Bitmap icon = shared_skin_bitmap(base::ResolveNoCase(szAppDir + "skins/icon18x18/fileicon.png"));
    // The tree rows are given a plain pointer to this icon, so the page keeps it as a member.
    if (!icon.IsEmpty() && icon.Width() > 0) m_pFileIcon = std::make_unique<ui::Bitmap>(std::move(icon));
    const RECT rcTree{0, 125, 218, MS_SUBPAGE_TOP};
    m_treeProfile.CreateEx(m_hWnd, IDC_MS_PROFILE_TREE, m_pPageBkg, {}, {}, rcTree, rcTree);
    m_treeProfile.m_nItemH = 28;
    m_treeProfile.SetItemHeight(m_treeProfile.m_nItemH);
    m_treeProfile.m_clrText = gVar.clrTxtColor;
    m_treeProfile.m_clrTextSel = gVar.clrListBoxTextDn;
    m_treeProfile.m_clrSel = ui::ArgbFromColorref(gVar.clrListBoxBkgItem);
    m_treeProfile.CreateScrollBars(gVar.clrThumb, gVar.clrBkg);
    FillProfileTree();
    const struct {
        CPngBtn* btn;
        const char* skin;
        int x;
    } small[] = {{&m_btnNew, "new", 192},
                 {&m_btnDel, "del", 166},
                 {&m_btnRename, "rename", 140},
                 {&m_btnImport, "import", 114},
                 {&m_btnExport, "export", 88}};
    // Hovering and pressing share one picture, so the _ov file is given for both states.
    for (const auto& b : small)
        NewSmallPngButton3(b.btn, this, m_pPageBkg, base::Format("%s_nr.png", b.skin),
                           base::Format("%s_ov.png", b.skin), base::Format("%s_ov.png", b.skin), FALSE, nullptr,
                           RECT{b.x, 101, b.x, 101});
    // The save button exists only when changes are not applied at once; it stands 38 px from the
    // right edge.
    if (!gVar.ApplyNow) {
        const int x = (m_rcPage.right - m_rcPage.left) - 38;
        NewSmallPngButton3(&m_btnSave, this, m_pPageBkg, "save_nr.png", "save_ov.png", "save_ov.png", FALSE, nullptr,
                           RECT{x, 462, x, 462});
    }
    // Runs last, because the tooltips can be set only on buttons that exist.
    SetUIText();
}

void CKeyMSDlg::FillProfileTree() {
    auto* host = dynamic_cast<CSettingDlg*>(m_pHost);
    if (!m_treeProfile.m_hWnd || !host) return;
    // The tree is emptied first, so filling it again leaves no profile listed twice.
    m_treeProfile.DeleteAllItems();
    for (ST_PROFILE* p : host->m_ProList.list.Items<ST_PROFILE>())
        m_treeProfile.InsertItemEx(TVI_ROOT, FALSE, m_pFileIcon.get(), FALSE, base::Utf16ToUtf8(p->szName),
                                   (int32_t)p->dwID, 0, 0);
    if (host->GetCurProfile()) m_treeProfile.SelectByKey((int32_t)host->GetCurProfile()->dwID);
}

// Goes from the selected row through its key to the profile list, so the result is null when
// nothing is selected or the id is no longer in the list.
ST_PROFILE* CKeyMSDlg::GetSelectedProfile() const {
    auto* host = dynamic_cast<CSettingDlg*>(m_pHost);
    const HTREEITEM sel = m_treeProfile.m_hWnd ? m_treeProfile.GetSelectedItem() : nullptr;
    const ST_TREEITEM* r = sel ? m_treeProfile.FindRecord(sel) : nullptr;
    return host && r ? find_profile(&host->m_ProList, (DWORD)r->key) : nullptr;
}

// Makes a profile current and shows it on all pages. It applies nothing to the device; a caller
// that wants that does it afterwards, as OnProfileTreeClick does.
bool CKeyMSDlg::SelectProfile(ST_PROFILE* profile) {
    auto* host = dynamic_cast<CSettingDlg*>(m_pHost);
    // The row is selected first, so a profile without one leaves the current profile untouched.
    if (!host || !profile || !m_treeProfile.SelectByKey((int32_t)profile->dwID)) return false;
    // This must come before the pages are loaded: LoadFromProfile fills the page from the host's
    // current profile and not from its argument.
    host->m_ProList.pCurPro = profile;
    host->LoadProfileToPages(profile);
    return true;
}

void CKeyMSDlg::OnProfileTreeClick(HTREEITEM item) {
    auto* host = dynamic_cast<CSettingDlg*>(m_pHost);
    const ST_TREEITEM* r = item ? m_treeProfile.FindRecord(item) : nullptr;
    if (!host || !r) return;
    ST_PROFILE* p = find_profile(&host->m_ProList, (DWORD)r->key);
    // A click on the profile already in use does not start another switch on the device.
    if (!p || p == host->GetCurProfile()) return;
    if (!SelectProfile(p)) return;
    start_apply(MS_PROFILE_SWITCH_CODE);
}

void CKeyMSDlg::OnNewProfile() {
    auto* host = dynamic_cast<CSettingDlg*>(m_pHost);
    if (!host) return;
    // One profile more than a start reads would cost the device every profile at the next start.
    if (profile_store_full(&host->m_ProList)) {
        show_msg(get_ui_text("tc_store_full_profiles"), nullptr, m_hWnd);
        return;
    }
    std::string name;
    // Cancelling and an empty name both end without a new profile.
    if (!input_text(m_hWnd, get_ui_text("tc_macro_msg3"), 20, name) || name.empty()) return;
    auto p = std::make_unique<ST_PROFILE>();
    make_profile(p.get(), name.c_str(), host->m_pDev);
    // The row is made from the entry add_profile returns, whose id and name are those in the list.
    // The current profile stays selected.
    if (ST_PROFILE* added = add_profile(p.get(), &host->m_ProList))
        m_treeProfile.InsertItemEx(TVI_ROOT, FALSE, m_pFileIcon.get(), FALSE, base::Utf16ToUtf8(added->szName),
                                   (int32_t)added->dwID, 0, 0);
}

void CKeyMSDlg::OnRenameProfile() {
    const HTREEITEM sel = m_treeProfile.m_hWnd ? m_treeProfile.GetSelectedItem() : nullptr;
    ST_PROFILE* p = GetSelectedProfile();
    std::string name;
    if (!p || !input_text(m_hWnd, get_ui_text("tc_macro_msg3"), 20, name) || name.empty()) return;
    // Cut at a whole character: a pair of surrogates is never split.
    base::Utf8ToUtf16Field(name, p->szName, PROFILE_NAME_UNITS);
    // The row shows the name read back from the profile, so a shortened name appears as it was
    // stored.
    m_treeProfile.RenameItem(sel, base::Utf16ToUtf8(p->szName).c_str());
}

void CKeyMSDlg::OnDeleteProfile() {
    auto* host = dynamic_cast<CSettingDlg*>(m_pHost);
    // The last profile cannot be deleted, so there is still a first one to select at the end.
    if (!host || host->m_ProList.list.count <= 1) return;
    if (!confirm_msg(m_hWnd, get_ui_text("tc_msg16"))) return;
    const HTREEITEM sel = m_treeProfile.GetSelectedItem();
    // The profile is looked up through the selected row's record, so this must happen before the
    // row is deleted.
    ST_PROFILE* p = GetSelectedProfile();
    if (!p) return;
    m_treeProfile.DeleteItemEx(sel);
    remove_profile(p, &host->m_ProList);
    // Shown, not written: the device keeps what it has until the next change.
    SelectProfile(first_profile(&host->m_ProList));
}

void CKeyMSDlg::OnSave() {
    if (!m_pDev || !m_pDev->pHidDev) return;
    // Nothing is started if the check on the profile's macros fails.
    if (profile_macro_not_saved(CurProfile(), m_hWnd)) return;
    start_apply_with_progress(m_pDev->pHidDev.get(), MS_SAVE_CODE);
}

void CKeyMSDlg::ExportProfile() {
    ST_PROFILE* p = GetSelectedProfile();
    if (!p) return;
    // The search stops at the end of the field, so a name that fills it without a terminator is
    // still read within bounds.
    std::u16string name(p->szName, std::find(p->szName, p->szName + PROFILE_NAME_UNITS, u'\0'));
    std::u16string suggested = name + u".kvx";
    if (suggested.size() > 19) suggested.resize(19);
    CFileDialog dlg(false, KVX_EXT, base::Utf16ToUtf8(suggested), OFN_OVERWRITEPROMPT, KVX_FILTER, m_hWnd,
                    "profile export");
    if (dlg.DoModal() != IDOK) return;
    const std::vector<uint8_t> bytes = profile_file_bytes(*p);
    pfnLog("Start export: %s, size=%d", base::Utf16ToUtf8(name).c_str(), (int)sizeof(ST_PROFILE));
    if (!base::WriteExportFile(dlg.GetPathName(), bytes.data(), bytes.size()))
        show_msg_fmt(m_hWnd, "%s", "Create profile failed.");
}

void CKeyMSDlg::ImportProfile() {
    auto* host = dynamic_cast<CSettingDlg*>(m_pHost);
    if (!host) return;
    CFileDialog dlg(true, KVX_EXT, "", 0, KVX_FILTER, m_hWnd, "profile import");
    if (dlg.DoModal() != IDOK) return;
    ST_KVX_FILE file;
    // When the file cannot be read for this device, the import ends here with nothing added.
    if (!read_profile_file_or_say(m_hWnd, dlg.GetPathName(), m_pDev, &file)) return;
    ST_PROFILE* added = nullptr;
    // The rest runs only if the profile really was added; any other result leaves the tree as it
    // is.
    if (add_imported_profile(m_hWnd, &host->m_ProList, &file, dlg.GetFileTitle(), &added) != PROFILE_IMPORT_ADDED)
        return;
    if (added && m_treeProfile.m_hWnd)
        m_treeProfile.InsertItemEx(TVI_ROOT, FALSE, m_pFileIcon.get(), FALSE, base::Utf16ToUtf8(added->szName),
                                   (int32_t)added->dwID, 0, 0);
    // The file can bring macros of its own, so the macro page, if there is one, has to show its
    // library anew.
    if (!file.macros.empty() && g_pMainDlg && g_pMainDlg->m_pMacroDlg) g_pMainDlg->m_pMacroDlg->RefreshLibraryTree();
}

// ---------------------------------------------------------------------------------------------
// The mouse picture

bool CKeyMarkDlg::CreatePicture(CWnd* parent, const ui::Bitmap* pageBkg, const RECT& rc,
                                const std::string& pictureFile) {
    // Prepares the picture and creates the window hidden; the caller shows it. A missing picture
    // file is no failure, as Paint then draws only the background.
    if (!parent || !parent->m_hWnd) return false;
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    m_pBkgCrop = view_bitmap(pageBkg, rc.left, rc.top, rc.right, rc.bottom);
    ui::Bitmap pic = shared_skin_bitmap(pictureFile);
    if (!pic.IsEmpty() && pic.Width() > 0) {
        // Background and picture are merged once here, so Paint has a single bitmap to draw.
        // Without a usable crop the picture stands alone.
        if (m_pBkgCrop && w > 0 && h > 0) {
            ui::MemCanvas c(w, h);
            c.DrawBitmap(*m_pBkgCrop, RECT{0, 0, w, h}, RECT{0, 0, m_pBkgCrop->Width(), m_pBkgCrop->Height()});
            c.DrawBitmap(pic, 0, 0);
            m_pPicture = std::make_unique<ui::Bitmap>(c.ToBitmap());
        } else {
            m_pPicture = std::make_unique<ui::Bitmap>(std::move(pic));
        }
    }
    if (!CreateEx(0, "", WS_CHILD, rc, parent->m_hWnd, 0)) return false;
    SendMessage(WM_INITDIALOG, 0, 0);
    return true;
}

void CKeyMarkDlg::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    if (!dc) return;
    RECT c;
    GetClientRect(&c);
    ui::MemCanvas mem(std::max<LONG>(c.right, 1), std::max<LONG>(c.bottom, 1));
    // Without a picture the window shows its piece of the page background and so looks empty.
    const ui::Bitmap* shown = m_pPicture ? m_pPicture.get() : m_pBkgCrop.get();
    if (shown) mem.DrawBitmap(*shown, c, RECT{0, 0, shown->Width(), shown->Height()});
    dc->BitBlt(0, 0, c.right, c.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}

LRESULT CKeyMarkDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            Paint();
            return 0;
        // The picture covers part of the page, whose own handler does not get this click, so the
        // menu has to be closed here as well.
        case WM_LBUTTONDOWN:
            close_popup_menu();
            break;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}

// The device definition gives the position and the host's mouse image the size: a 300x200 image at
// 10, 50 fills 10, 50 to 310, 250. Without that image, or with a host that is not a CSettingMSDlg,
// there is no picture window.
void CKeyMSDlg::CreateMousePicture() {
    const ST_DEVVAR* v = m_pDev ? m_pDev->pVar.get() : nullptr;
    auto* host = dynamic_cast<CSettingMSDlg*>(m_pHost);
    if (!v || !host || !host->m_pMouseImg) return;
    const POINT at = v->ptKeyMarkDlg;
    const RECT rc{at.x, at.y, at.x + host->m_pMouseImg->Width(), at.y + host->m_pMouseImg->Height()};
    if (m_markDlg.CreatePicture(this, m_pPageBkg, rc, base::ResolveNoCase(m_pDev->szPath + "/mouse_nr.png")))
        m_markDlg.ShowWindow(SW_SHOW);
}

// Draws into Paint's canvas and relies on the font, text colour and transparent mode set there.
void CKeyMSDlg::PaintTexts(ui::MemCanvas& mem, float f) {
    const auto sc = [f](const RECT& r) {
        return RECT{scaled_by(r.left, f), scaled_by(r.top, f), scaled_by(r.right, f), scaled_by(r.bottom, f)};
    };
    const UINT fmt = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS;
    if (m_btnExport.m_hWnd) {
        // The label takes the space left of the export button, the leftmost of the row, and is cut
        // with an ellipsis if it is too long.
        const RECT b = get_rect_in_parent(m_btnExport.m_hWnd, nullptr, m_hWnd);
        mem.DrawText(get_ui_text("tc_msg26"), RECT{scaled_by(2, f), b.top, b.left, b.bottom}, fmt);
    }
    mem.DrawText(get_ui_text("tc_msg9"), sc(RECT{15, 35, 215, 57}), fmt);
    auto* host = dynamic_cast<CSettingMSDlg*>(m_pHost);
    const ui::Bitmap* icon = host && host->m_pMouseIcon ? host->m_pMouseIcon.get() : nullptr;
    // The device icon stands 6 px before the text's rectangle, 6 px below its top.
    const auto withIcon = [&](const std::string& text, const RECT& r) {
        mem.DrawText(text, r, fmt);
        if (!icon) return;
        const int w = scaled_by(icon->Width(), f), h = scaled_by(icon->Height(), f);
        const int x = r.left - scaled_by(6, f) - w, y = r.top + scaled_by(6, f);
        mem.DrawBitmap(*icon, RECT{x, y, x + w, y + h}, RECT{0, 0, icon->Width(), icon->Height()});
    };
    withIcon("Mouse", sc(RECT{55, 60, 255, 82}));
    // Only the lowest bit of the setting counts here, so 1 and 3 show the name and 2 does not.
    if ((gVar.ShowDevNameInPage & 1) && m_pDev) withIcon(m_pDev->szName, sc(RECT{270, 8, 470, 30}));
    if (host) {
        // The heading and its icon use the host's rectangles as they are, without scaling by f.
        RECT heading = host->m_rcHeading;
        mem.DrawText(get_ui_text("tc_msg18"), heading, fmt);
        if (host->m_pIcon) {
            const float* ic = host->m_rcIcon;
            const ui::Bitmap& hi = *host->m_pIcon;
            // The four numbers are x, y, width and height. A width or height of 0 or less takes
            // the picture's own: with 0 and 32 an icon 24 wide is drawn 24x32.
            const int w = ic[2] > 0 ? (int)ic[2] : hi.Width(), h = ic[3] > 0 ? (int)ic[3] : hi.Height();
            mem.DrawBitmap(hi, RECT{(int)ic[0], (int)ic[1], (int)ic[0] + w, (int)ic[1] + h},
                           RECT{0, 0, hi.Width(), hi.Height()});
        }
    }
    if (m_swSide.m_hWnd) {
        const RECT r = get_rect_in_parent(m_swSide.m_hWnd, nullptr, m_hWnd);
        // The text starts 8 px right of the switch and is 200 wide, both scaled; 4 px more above
        // and below leave room for letters taller than the switch.
        mem.DrawText(get_ui_text("tc_ms25"),
                     RECT{r.right + scaled_by(8, f), r.top - 4, r.right + scaled_by(8 + 200, f), r.bottom + 4}, fmt);
    }
}
