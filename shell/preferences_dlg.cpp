/*
 * Builds and runs the scrolling settings page: one child window that holds the controls of each
 * section its host lists, and draws the titles and texts around them itself. Creation lays out the
 * sections and makes their controls, after which values go from the profile and gSetting into the
 * controls and back again on each command or slider move. Changes to a device setting are stored
 * in the profile first and then requested from the device. The later part cleans download names,
 * checks a downloaded update and hands it to the desktop, and a successful hand-over ends the
 * program.
 */
#include "shell/preferences_dlg.h"

#include <cstdio>

#include "controls/key_filter.h"
#include "controls/menu_dlg.h"
#include "controls/msg_dlg.h"
#include "controls/skin_list.h"
#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/hid_dev.h"
#include "core/log.h"
#include "core/message_ids.h"
#include "core/stores.h"
#include "core/ui_text.h"
#include "device/apply_worker.h"
#include "platform/base/autostart.h"
#include "platform/base/files.h"
#include "platform/base/process.h"
#include "platform/base/text.h"
#include "platform/base/xdg.h"
#include "platform/ui/canvas.h"
#include "shell/fonts.h"
#include "shell/quill_dlg.h"
#include "shell/setting_dlg.h"

// Callbacks that the page uses for a reset and for updates. Each one is tested before it is
// called, so an unset one turns its button into a no-op, and an unset updateBusy counts as not
// busy.
ST_PREF_SERVICES gPrefServices;

namespace {
// The blank between number and unit is part of the format, so the unit text needs none of its own.
// An int takes at most 11 characters, which with the blank and the terminator fits the 32 bytes
// easily.
std::string fmt_num_text(int v, const std::string& unit) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d ", v);
    return buf + unit;
}
std::string fmt_num(int v) { return std::to_string(v); }
// Halves each channel in integer arithmetic, so 255 becomes 127. The page uses the result for its
// dimmed hint texts.
COLORREF half_color(COLORREF c) {
    return RGB((GetRValue(c) * 5) / 10, (GetGValue(c) * 5) / 10, (GetBValue(c) * 5) / 10);
}
constexpr UINT kTextLine = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;
// The control id of the page's first slider; each next slider takes the next one.
constexpr int kFirstSliderId = 273;
// The sliders are 12 pixels high and the round thumb 14: one pixel above the top centres it on
// the track.
constexpr int kThumbY = -1;
// Called by OnUpdateResult between its checks of the download and the last look at the path, which
// lets a test change the file at just that moment. Empty in normal running.
std::function<void(const std::string&)> gBeforeHandOver;
}  // namespace

void set_before_hand_over_for_test(std::function<void(const std::string& path)> hook) {
    gBeforeHandOver = std::move(hook);
}

// Picks the unit for a sleep entry. A keyboard other than FW_FENN_KB has its entries in the
// smaller unit: 120 gives "2 " with tc_msg37, while 90 is no multiple of 60 and gives "90 " with
// tc_msg36. For other devices, or without a device, the number is shown as it is with tc_msg37.
std::string sleep_text(const ST_DEV* dev, int v) {
    const std::string minutes = get_ui_text("tc_msg37");
    if (!dev || dev->nDevType != DEV_TYPE_KEYBOARD || dev->nFw == FW_FENN_KB) return fmt_num_text(v, minutes);
    if (v >= 60 && v % 60 == 0) return fmt_num_text(v / 60, minutes);
    return fmt_num_text(v, get_ui_text("tc_msg36"));
}

// Unpacks the slider's limits from the two upper bytes: the highest holds the maximum, the next
// the minimum. 0x08020000 gives 2 to 8. With a highest byte of 0 the range is 0 to 4, whatever the
// second byte says. 0x02050000 would give 5 to 2, so the result is false and the caller must not
// use the limits.
bool debounce_range(int32_t showDebounce, int* minimum, int* maximum) {
    // The cast to unsigned comes before the shift, so a value with its top bit set brings in no
    // sign bits.
    const int top = (int)(((uint32_t)showDebounce >> 24) & 0xFF);
    const int second = (int)(((uint32_t)showDebounce >> 16) & 0xFF);
    *minimum = top > 0 ? second : 0;
    *maximum = top > 0 ? top : 4;
    return *minimum <= *maximum;
}

// Brings the desktop's autostart entry in line with the setting and touches it only when the two
// differ. An entry that exists is not rewritten, so its command line stays as it was. Returns
// false when writing or removing failed, or when the program's own path is unknown.
bool sync_autostart_entry(bool on) {
    const bool exists = base::AutostartEntryExists(gVar.Title);
    bool ok = true;
    if (on && !exists) {
        std::string exe = base::ExecutablePath();
        ok = !exe.empty() && base::WriteAutostartEntry(gVar.Title, {exe, AUTOSTART_ARG});
    } else if (!on && exists) {
        ok = base::RemoveAutostartEntry(gVar.Title);
    }
    if (!ok)
        pfnLog("Autostart entry not %s: %s", on ? "written" : "removed", base::AutostartEntryPath(gVar.Title).c_str());
    return ok;
}

CPreferencesDlg::CPreferencesDlg() = default;

CPreferencesDlg::~CPreferencesDlg() { DestroyWindow(); }

// The host, the device, the page rectangle and the background colour must be set before this call,
// since the initialisation reads them to lay out the page. WM_INITDIALOG is sent, not posted, so
// the controls exist when this returns. The last test covers a window that went away during the
// initialisation.
BOOL CPreferencesDlg::Create(CWnd* host) {
    HWND parent = CWnd::GetSafeHwnd(host);
    if (!parent) return FALSE;
    m_hParent = parent;
    if (!CreateEx(0, "", WS_CHILD | WS_VSCROLL, m_rcPage, parent, 0)) return FALSE;
    SendMessage(WM_INITDIALOG, 0, 0);
    return IsWindow(m_hWnd);
}

// Returns FALSE when there is no window, so the destructor may call it again after an explicit
// destroy.
BOOL CPreferencesDlg::DestroyWindow() {
    if (!m_hWnd) return FALSE;
    KillTimer(TIMER_PREF_SCROLL);
    return CDialog::DestroyWindow();
}

BOOL CPreferencesDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    LoadSkins();
    m_clrText = gVar.clrBtnTxtNr;
    m_clrTextDim = half_color(m_clrText);
    return TRUE;
}

// The list ends at the first entry whose kind is 0 or at ADV_MAX_SECTIONS, and each loop over it
// tests both. Without a host the static zeroed array is returned, so those loops run no rounds and
// callers need no null test.
const ST_ADVSECTION* CPreferencesDlg::Sections() const {
    static const ST_ADVSECTION kNone[ADV_MAX_SECTIONS] = {};
    return m_pHost ? m_pHost->m_Sections : kNone;
}

// Gives the section's position in the host's list, or -1 when the page has no such section.
// ScrollToSection ignores -1, so the result can be passed on unchecked.
int CPreferencesDlg::SectionIndex(int32_t kind) const {
    const ST_ADVSECTION* s = Sections();
    for (int i = 0; i < ADV_MAX_SECTIONS && s[i].nKind; ++i)
        if (s[i].nKind == kind) return i;
    return -1;
}

ST_PROFILE* CPreferencesDlg::CurProfile() const {
    CSettingDlg* setting = m_pHost ? m_pHost->SettingWnd() : nullptr;
    return setting ? setting->GetCurProfile() : nullptr;
}

// Capped at 16 whatever count the device data gives, and 0 without a device. SleepEntry uses it as
// the bound for its index.
int CPreferencesDlg::SleepCount() const {
    return m_pDev && m_pDev->pVar ? std::min<int>(m_pDev->pVar->nSleepNum, 16) : 0;
}

// Turns a sleep slider position, which is also what the profile stores, into the device's table
// value. A position outside the table gives 0 instead of reading past it.
int CPreferencesDlg::SleepEntry(int index) const {
    if (index < 0 || index >= SleepCount()) return 0;
    return m_pDev->pVar->SleepUI[index];
}

// Lays out the page in two passes. The first stacks the sections and gives each a marker window,
// the second creates the controls at fixed offsets from the section's top. A control whose section
// is absent, or whose creation failed, keeps a null m_hWnd, which the other methods test before
// they use it.
void CPreferencesDlg::LoadSkins() {
    if (const ui::Bitmap* thumb = find_skin_image("slider.png", false)) m_pThumb = std::make_unique<ui::Bitmap>(*thumb);
    const ui::Bitmap* badge = find_skin_image("btn_tip.png", false);
    const ST_ADVSECTION* sec = Sections();
    int top = 1;
    for (int i = 0; i < ADV_MAX_SECTIONS && sec[i].nKind; ++i) {
        // Tops are running sums that start at 1: heights of 200 and 150 put the first three
        // sections at 1, 201 and 351. They are positions in the unscrolled page and do not change
        // when it scrolls.
        m_nTop[i] = top;
        top += sec[i].nHeight;
        CPngBtn& m = m_btnMarker[i];
        // A one-pixel child that marks the section's place. Scrolling and scaling move it with the
        // other children, and OnPaint reads its rectangle to place the title and the separator
        // line, so the drawn parts stay with the controls.
        m.Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, RECT{25, m_nTop[i], 26, m_nTop[i] + 1}, m_hWnd, 0);
        m.m_clrTextOver = gVar.clrBtnTxtOv;
        m.m_clrTextNormal = gVar.clrBtnTxtNr;
        m.m_clrTextDown = gVar.clrBtnTxtDn;
        m.m_bCheckMode = 1;
        if (gFont2) m.m_pFont = gFont2;
        m.m_clrBk = m_clrBkg;
    }
    // Decides from here on which half of the profile, ms or kb, is loaded and saved, and which
    // apply code is requested.
    m_bMouse = m_pDev && m_pDev->nDevType == DEV_TYPE_MOUSE ? 1 : 0;

    // A switch or radio has no background image: its images' transparent corners sit on the
    // page's own colour, not on the button's black memory bitmap.
    auto sw = [&](CPngBtn& b, int x, int y) {
        if (NewSmallPngButton3(&b, this, m_pBkImage.get(), "sw_nr.png", "sw_nr.png", "sw_dn.png", TRUE, nullptr,
                               RECT{x, y, 0, 0}))
            b.m_clrBk = m_clrBkg;
    };
    // The value box starts 15 pixels right of the slider, is 80 wide and reaches 8 pixels above
    // and below it, so a slider 12 pixels high gets a label of 28.
    auto label = [&](CPngBtn& b, const RECT& slider) {
        b.Create("", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW,
                 RECT{slider.right + 15, slider.top - 8, slider.right + 95, slider.bottom + 8}, m_hWnd, 0);
        b.m_clrTextNormal = b.m_clrTextOver = b.m_clrTextDown = gVar.clrTxtColor;
        b.m_clrBk = m_clrBkg;  // without images a label fills its box: the page's own colour
        if (gFont3) b.m_pFont = gFont3;
    };
    int sliderId = kFirstSliderId;
    // Ids are handed out in the order of creation, so a slider's id depends on which sections the
    // page has. Code that receives an id has to compare it with m_nID, as ApplyingSlider does, and
    // not with a constant.
    auto slider = [&](CMSliderBar& s, const RECT& rc, int minimum, int maximum) {
        s.m_nThumbY = kThumbY;
        if (!s.Create(this, rc, sliderId++, m_pThumb.get())) return;
        s.SetTrack(m_pBkImage.get(), rc, gVar.clrBarNr, gVar.clrBarOv);
        s.m_clrBk = gVar.clrBkg;
        s.SetRange(minimum, maximum);
    };
    auto button = [&](CPngBtn& b, int x, int y, const std::string& text) {
        if (!NewSmallPngButton3(&b, this, m_pBkImage.get(), "button_nr.png", "button_nr.png", "button_nr.png", FALSE,
                                nullptr, RECT{x, y, 0, 0}))
            return false;
        b.SetText(text, 0, 0);
        b.m_clrBk = m_clrBkg;
        return true;
    };
    for (int i = 0; i < ADV_MAX_SECTIONS && sec[i].nKind; ++i) {
        const int y = m_nTop[i];
        switch (sec[i].nKind) {
            case ADV_SEC_LANGUAGE:
                if (NewSmallPngButton3(&m_cmbLang, this, m_pBkImage.get(), "combo_nr.png", "combo_nr.png",
                                       "combo_nr.png", FALSE, nullptr, RECT{25, y + 55, 0, 0})) {
                    m_cmbLang.m_nTextMargin = scaled_by(27, draw_factor());
                    m_cmbLang.m_clrBk = gVar.clrBkg;
                    // The language table ends at its first entry without a name.
                    for (int l = 0; l < MAX_LANG && !gVar.Lang[l].name.empty(); ++l)
                        m_cmbLang.AddItem(0, l, gVar.Lang[l].name.c_str());
                }
                break;
            case ADV_SEC_AUTOSTART:
                sw(m_swAutoStart, 25, y + 55);
                break;
            case ADV_SEC_CLOSE:
                for (int r = 0; r < 2; ++r)
                    if (NewSmallPngButton3(&m_rdClose[r], this, m_pBkImage.get(), "radio_nr.png", "radio_nr.png",
                                           "radio_dn.png", TRUE, nullptr, RECT{25, y + 80 + 40 * r, 0, 0}))
                        m_rdClose[r].m_clrBk = m_clrBkg;
                break;
            case ADV_SEC_TAP: {
                const RECT rc{35, y + 132, 475, y + 144};
                sw(m_swTap, 25, y + 55);
                slider(m_sliderTap, rc, 10, 127);
                label(m_lblTap, rc);
                break;
            }
            case ADV_SEC_SLEEP: {
                const RECT rc{35, y + 92, 475, y + 104};
                sw(m_swSleep, 25, y + 55);
                // The slider moves over positions in the sleep table, not over times, so its value
                // has to go through SleepEntry before it is shown.
                slider(m_sliderSleep, rc, 0, SleepCount() - 1);
                label(m_lblSleep, rc);
                break;
            }
            case ADV_SEC_DEBOUNCE: {
                int lo = 0, hi = 0;
                // A reversed pair of bytes gives no range: the section shows no controls.
                if (m_pDev && m_pDev->pVar && debounce_range(m_pDev->pVar->ShowDebounce, &lo, &hi)) {
                    const RECT rc{25, y + 55, 465, y + 67};
                    slider(m_sliderDebounce, rc, lo, hi);
                    label(m_lblDebounce, rc);
                }
                break;
            }
            case ADV_SEC_AUTODETECT:
                sw(m_swAutoDetect, 25, y + 55);
                break;
            case ADV_SEC_DPI_NOTICE:
                sw(m_swDpiNotice, 25, y + 55);
                break;
            case ADV_SEC_RESET:
                button(m_btnReset, 25, y + 55, get_ui_text("tc_restore"));
                break;
            case ADV_SEC_UPDATE:
                if (button(m_btnFwUpdate, 25, y + 60, get_ui_text("tc_update6"))) {
                    if (badge) m_btnFwUpdate.SetIcon(badge, 2, 2);
                    m_btnFwUpdate.m_bShowIcon = 0;
                }
                // The driver button, the automatic update switch and the download bar exist only
                // when an update folder is configured. Otherwise their windows stay null, and
                // progress messages and the switch's text are skipped.
                if (!gVar.szUpdateDir.empty()) {
                    if (button(m_btnDriverUpdate, 185, y + 60, get_ui_text("tc_update7"))) {
                        if (badge) m_btnDriverUpdate.SetIcon(badge, 2, 2);
                        m_btnDriverUpdate.m_bShowIcon = 0;
                    }
                    sw(m_swAutoUpdate, 185, y + 116);
                    slider(m_sliderDownload, RECT{185, y + 188, 625, y + 200}, 1, 100);
                    // The bar only displays progress, so it is locked. It stays hidden until
                    // ShowProgress is told to show it.
                    m_sliderDownload.m_bLocked = 1;
                    if (m_sliderDownload.m_hWnd) m_sliderDownload.ShowWindow(SW_HIDE);
                }
                break;
        }
    }
    RECT client;
    GetClientRect(&client);
    // The scroll height is a fixed number and is not taken from the section heights. Sections that
    // reach below it cannot be wheeled fully into view, so a longer page needs a larger number
    // here and in ScaleForDpi.
    m_nScrollMax = 2400;
    m_nScrollPage = client.bottom;
    m_nScrollPos = 0;
}

// Fills the controls from gSetting and from the given profile, and does nothing for a null
// profile. It also brings the autostart entry in line with the setting, so loading can write to or
// remove from the user's autostart folder.
void CPreferencesDlg::LoadFromProfile(ST_PROFILE* profile) {
    if (!profile) return;
    if (m_swAutoUpdate.m_hWnd) m_swAutoUpdate.SetCheck(gSetting.bAutoUpdate != 0);
    if (m_swDpiNotice.m_hWnd) m_swDpiNotice.SetCheck(gSetting.bDpiNotice != 0);
    if (m_rdClose[0].m_hWnd) m_rdClose[0].SetCheck(gSetting.bCloseToTray == 0);
    if (m_rdClose[1].m_hWnd) m_rdClose[1].SetCheck(gSetting.bCloseToTray != 0);
    if (m_cmbLang.m_hWnd) m_cmbLang.SelectIndex(gVar.nLangIndex);
    if (m_swAutoStart.m_hWnd) m_swAutoStart.SetCheck(gSetting.bAutoStart != 0);
    sync_autostart_entry(gSetting.bAutoStart != 0);

    // Sets a switch together with the slider and label that depend on it. ShowSwitchState comes
    // last because it reads the check state set just before.
    auto showSwitch = [this](CPngBtn& sw, bool on, CMSliderBar& slider, int value, CPngBtn& label,
                             const std::string& text) {
        if (sw.m_hWnd) sw.SetCheck(on);
        if (slider.m_hWnd) slider.SetPosByValue(value);
        if (label.m_hWnd) label.SetText(text, 0, 0);
        ShowSwitchState(sw, slider, label);
    };
    if (m_bMouse) {
        showSwitch(m_swSleep, profile->ms.bSleepOff == 0, m_sliderSleep, profile->ms.nSleepIndex, m_lblSleep,
                   fmt_num_text(SleepEntry(profile->ms.nSleepIndex), get_ui_text("tc_msg37")));
    } else if (IsKeyboard()) {
        showSwitch(m_swTap, profile->kb.bTapOff == 0, m_sliderTap, (int)profile->kb.nTapTime, m_lblTap,
                   fmt_num((int)profile->kb.nTapTime));
        showSwitch(m_swSleep, profile->kb.bSleepOff == 0, m_sliderSleep, profile->kb.nSleepIndex, m_lblSleep,
                   sleep_text(m_pDev, SleepEntry(profile->kb.nSleepIndex)));
        // The stored debounce value counts from 0 and the label from 1: a stored 3 is shown as "4
        // " and the unit. OnSliderLive and UpdateTexts add the same 1.
        if (m_sliderDebounce.m_hWnd) m_sliderDebounce.SetPosByValue(profile->kb.nDebounce);
        if (m_lblDebounce.m_hWnd)
            m_lblDebounce.SetText(fmt_num_text(profile->kb.nDebounce + 1, get_ui_text("tc_msg55")), 0, 0);
        if (m_swAutoDetect.m_hWnd) m_swAutoDetect.SetCheck(profile->kb.bAutoDetect != 0);
    }
    Invalidate(FALSE);
}

// Copies the controls into the profile, where null means the current one. A field whose control is
// not on the page keeps its value, so a device without a section does not lose the setting. The
// profile holds "off" flags while the switches show "on", hence the inversion for tap and sleep.
void CPreferencesDlg::SaveToProfile(ST_PROFILE* profile) {
    if (!profile) profile = CurProfile();
    if (!profile) return;
    if (m_bMouse) {
        if (m_swSleep.m_hWnd) {
            profile->ms.bSleepOff = m_swSleep.m_bChecked ? 0 : 1;
            if (m_sliderSleep.m_hWnd) profile->ms.nSleepIndex = (BYTE)m_sliderSleep.CurValue();
        }
    } else if (IsKeyboard()) {
        if (m_swTap.m_hWnd) profile->kb.bTapOff = m_swTap.m_bChecked ? 0 : 1;
        if (m_sliderTap.m_hWnd) profile->kb.nTapTime = (DWORD)m_sliderTap.CurValue();
        if (m_swSleep.m_hWnd) profile->kb.bSleepOff = m_swSleep.m_bChecked ? 0 : 1;
        if (m_sliderSleep.m_hWnd) profile->kb.nSleepIndex = (WORD)m_sliderSleep.CurValue();
        if (m_sliderDebounce.m_hWnd) profile->kb.nDebounce = (WORD)m_sliderDebounce.CurValue();
        if (m_swAutoDetect.m_hWnd) profile->kb.bAutoDetect = m_swAutoDetect.m_bChecked ? 1 : 0;
    }
}

// Only texts held by child windows are set again here. Titles and the other drawn texts are looked
// up in OnPaint, so the repaint at the end renews them. The tap label is a bare number and needs
// no translation.
void CPreferencesDlg::UpdateTexts() {
    if (m_btnReset.m_hWnd) m_btnReset.SetText(get_ui_text("tc_restore"), 0, 0);
    if (m_btnFwUpdate.m_hWnd) m_btnFwUpdate.SetText(get_ui_text("tc_update6"), 0, 0);
    if (m_btnDriverUpdate.m_hWnd) m_btnDriverUpdate.SetText(get_ui_text("tc_update7"), 0, 0);
    // The labels show the sliders' entries as before, in the new language's units.
    if (m_lblDebounce.m_hWnd && m_sliderDebounce.m_hWnd)
        m_lblDebounce.SetText(fmt_num_text(m_sliderDebounce.CurValue() + 1, get_ui_text("tc_msg55")), 0, 0);
    if (m_lblSleep.m_hWnd && m_sliderSleep.m_hWnd)
        m_lblSleep.SetText(sleep_text(m_pDev, SleepEntry(m_sliderSleep.CurValue())), 0, 0);
    Invalidate(FALSE);
}

// Scales the section tops and the child windows in place, so it must run once after the page is
// built: a second call would scale them again. The scroll height is always computed from 2400, so
// a factor of 1.5 gives 3600.
void CPreferencesDlg::ScaleForDpi() {
    if (!gVar.nScaleLevel) return;
    const float f = gScaleFactor;
    for (int i = 0; i < ADV_MAX_SECTIONS; ++i) m_nTop[i] = (int32_t)(m_nTop[i] * f);
    // A slider's Rescale moves its own window; every other control is moved here.
    CMSliderBar* sliders[] = {&m_sliderTap, &m_sliderSleep, &m_sliderDebounce, &m_sliderDownload};
    for (CMSliderBar* s : sliders)
        if (s->m_hWnd) s->Rescale(f);
    // The sliders are among the child windows too. They are left out here because Rescale has
    // already placed them, and a second scaling would move them off their tracks.
    for (HWND child : GetChildWindows(m_hWnd)) {
        bool slider = false;
        for (CMSliderBar* s : sliders) slider = slider || s->m_hWnd == child;
        if (!slider) scale_child_rect(child, m_hWnd);
    }
    RECT client;
    GetClientRect(&client);
    m_nScrollMax = (int32_t)(2400 * f);
    m_nScrollPage = client.bottom;
    Invalidate(FALSE);
}

// Finds the last section whose top lies no more than 50 pixels below the scroll position. With
// tops of 1, 201 and 351, position 160 gives index 1, since 151 is reached and 301 is not.
// ScrollToSection stops about 30 pixels above a section, within that margin, so the section jumped
// to is the one reported.
int CPreferencesDlg::SectionAt(int pos) const {
    const ST_ADVSECTION* s = Sections();
    int found = 0;
    for (int i = 0; i < ADV_MAX_SECTIONS && s[i].nKind; ++i)
        if (m_nTop[i] - 50 <= pos) found = i;
    return found;
}

// Moves every child by dy; a negative value moves the content up. The caller updates m_nScrollPos
// itself. The immediate repaint keeps the drawn titles together with the controls that have just
// moved.
void CPreferencesDlg::ScrollContent(int dy) {
    for (HWND child : GetChildWindows(m_hWnd)) {
        RECT r = get_rect_in_parent(child, nullptr, m_hWnd);
        ::SetWindowPos(child, nullptr, r.left, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    Invalidate(FALSE);
    UpdateWindow();
}

void CPreferencesDlg::OnWheel(int delta) {
    int pos = m_nScrollPos;
    // One notch moves 60 pixels and stops at the ends. With a page of 600 and a height of 2400,
    // position 1760 goes to 1800 and not 1820, because 1760 + 600 + 60 is past the end.
    if (delta == 120) {
        pos = std::max(0, pos - 60);
    } else if (delta == -120) {
        pos = pos + m_nScrollPage + 60 > m_nScrollMax ? m_nScrollMax - m_nScrollPage : pos + 60;
    }
    if (pos != m_nScrollPos) {
        ScrollContent(m_nScrollPos - pos);
        m_nScrollPos = pos;
    }
    // Posted after every wheel message, even at an end of the page, so the host can follow the
    // section in view.
    if (m_pHost && m_pHost->m_hWnd) m_pHost->PostMessage(WM_ADV_SECTION_IN_VIEW, (WPARAM)SectionAt(m_nScrollPos), 0);
}

// Starts a glide of five steps that OnTimer carries out every 25 ms. The stop lies 30 pixels above
// the title, except for the first section. From 0 to a target of 370 the step is -74; integer
// division drops a remainder, so the glide can end up to 4 pixels off its target.
void CPreferencesDlg::ScrollToSection(int index) {
    if (index < 0 || index >= ADV_MAX_SECTIONS) return;
    const int target = m_nTop[index] - (index ? 30 : 0);
    if (target == m_nScrollPos) return;
    m_nScrollStep = (m_nScrollPos - target) / 5;
    m_nScrollLeft = 5;
    SetTimer(TIMER_PREF_SCROLL, 25);
}

void CPreferencesDlg::OnTimer(UINT_PTR id) {
    if (id == TIMER_PREF_OPENER) {
        if (m_opener.Poll() != base::DesktopOpen::Result::Pending) OpenerDone();
        return;
    }
    if (id != TIMER_PREF_SCROLL) return;
    if (m_nScrollLeft <= 0) {
        KillTimer(TIMER_PREF_SCROLL);
        return;
    }
    ScrollContent(m_nScrollStep);
    // The sign is that of the content's movement: a step of -74 moves the children up and raises
    // the position by 74. The timer is stopped by the tick after the last step.
    m_nScrollPos -= m_nScrollStep;
    --m_nScrollLeft;
}

void CPreferencesDlg::ShowProgress(int show) {
    if (m_sliderDownload.m_hWnd) m_sliderDownload.ShowWindow(show ? SW_SHOW : SW_HIDE);
    Invalidate(FALSE);
}

void CPreferencesDlg::FlipSwitch(CPngBtn& sw) { sw.SetCheck(!sw.m_bChecked); }

// A missing switch counts as on, so a slider without one stays usable. When off, the slider is
// greyed and its value label hidden.
void CPreferencesDlg::ShowSwitchState(const CPngBtn& sw, CMSliderBar& slider, CPngBtn& label) {
    const bool on = !sw.m_hWnd || sw.m_bChecked;
    if (slider.m_hWnd) {
        slider.m_bDisabled = on ? 0 : 1;
        slider.Invalidate(FALSE);
    }
    if (label.m_hWnd) label.ShowWindow(on ? SW_SHOW : SW_HIDE);
}

// Finds which of the device's three sliders an id belongs to, or null. The window test comes first
// because a slider that was not created has no valid id to compare.
CMSliderBar* CPreferencesDlg::ApplyingSlider(int id) {
    for (CMSliderBar* s : {&m_sliderTap, &m_sliderSleep, &m_sliderDebounce})
        if (s->m_hWnd && s->m_nID == id) return s;
    return nullptr;
}

// Updates only the value label while the thumb moves; neither the profile nor the device is
// touched. The last branch can only be the debounce slider, as ApplyingSlider returns no other.
void CPreferencesDlg::OnSliderLive(int id, int value) {
    CMSliderBar* s = ApplyingSlider(id);
    if (!s) return;
    if (s == &m_sliderTap) {
        if (m_lblTap.m_hWnd) m_lblTap.SetText(fmt_num(value), 0, 0);
    } else if (s == &m_sliderSleep) {
        if (m_lblSleep.m_hWnd) m_lblSleep.SetText(sleep_text(m_pDev, SleepEntry(value)), 0, 0);
    } else if (m_lblDebounce.m_hWnd) {
        m_lblDebounce.SetText(fmt_num_text(value + 1, get_ui_text("tc_msg55")), 0, 0);
    }
}

// Runs when a move ends: the label first, then the profile, then the request to the device. Saving
// has to come before the request, so the profile already holds the new value by then.
void CPreferencesDlg::OnSliderDone(int id, int value) {
    OnSliderLive(id, value);
    // Only the device's own sliders reach it; the download bar and foreign ids apply nothing.
    if (!ApplyingSlider(id)) return;
    SaveToProfile(nullptr);
    RequestApplySilent(m_bMouse ? APPLY_LIGHT : APPLY_KB_CONFIG);
}

// The text beside a switch is drawn by the page and not by the switch, so repainting the button
// alone would leave it stale. The band starts at the switch's left edge, is 150 pixels wide and
// reaches 5 pixels above and below.
void CPreferencesDlg::RepaintBand(const CPngBtn& sw) {
    RECT r = get_rect_in_parent(sw.m_hWnd, nullptr, m_hWnd);
    RECT band{r.left, r.top - 5, r.left + 150, r.bottom + 5};
    InvalidateRect(&band, FALSE);
}

BOOL CPreferencesDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    close_popup_menu();
    HWND from = (HWND)lParam;
    const DWORD deviceCode = m_bMouse ? APPLY_LIGHT : APPLY_KB_CONFIG;
    // The null test matters: a control that is not on the page has a null handle, and a command
    // without a sender would otherwise match the first of those.
    auto is = [from](const CPngBtn& b) { return from && b.m_hWnd == from; };
    // The order counts: the flip comes first, because the slider's look, the repaint and the saved
    // profile all follow from the new check state.
    auto toggleWithLabel = [&](CPngBtn& sw, CMSliderBar& slider, CPngBtn& label) {
        FlipSwitch(sw);
        ShowSwitchState(sw, slider, label);
        RepaintBand(sw);
        SaveToProfile(nullptr);
    };
    // The two radios do not exclude each other by themselves, so both are set here. The second
    // stands for closing to the tray. This choice goes to gSetting only, not to the profile or the
    // device.
    if (is(m_rdClose[0]) || is(m_rdClose[1])) {
        const int second = is(m_rdClose[1]) ? 1 : 0;
        m_rdClose[second].SetCheck(TRUE);
        m_rdClose[1 - second].SetCheck(FALSE);
        gSetting.bCloseToTray = second;
    } else if (is(m_swTap)) {
        toggleWithLabel(m_swTap, m_sliderTap, m_lblTap);
        RequestApplySilent(APPLY_KB_CONFIG);
    } else if (is(m_swSleep)) {
        toggleWithLabel(m_swSleep, m_sliderSleep, m_lblSleep);
        RequestApplySilent(deviceCode);
    } else if (is(m_cmbLang)) {
        // The page takes the language at once; a choice that cannot be kept says so.
        // Only a language whose texts were taken is kept for the next start: one whose file cannot
        // be read has said so already and would say it again at every start.
        const bool taken = set_language(m_cmbLang.m_nValue, false);
        // The chooser names the language in force: after a failed switch, the one kept.
        m_cmbLang.SelectIndex(gVar.nLangIndex);
        if (taken && !write_lang_index(lang_ini_path(), gVar.nLangIndex)) {
            pfnLog("Language not saved: %s", lang_ini_path().c_str());
            show_msg(get_ui_text("tc_setting_save_failed"), nullptr, m_hWnd);
        }
    } else if (is(m_swAutoUpdate)) {
        FlipSwitch(m_swAutoUpdate);
        gSetting.bAutoUpdate = m_swAutoUpdate.m_bChecked ? 1 : 0;
    } else if (is(m_swAutoStart)) {
        FlipSwitch(m_swAutoStart);
        gSetting.bAutoStart = m_swAutoStart.m_bChecked ? 1 : 0;
        if (!sync_autostart_entry(gSetting.bAutoStart != 0)) {
            // The switch shows what the desktop will do at the next log-in.
            FlipSwitch(m_swAutoStart);
            gSetting.bAutoStart = m_swAutoStart.m_bChecked ? 1 : 0;
            show_msg(get_ui_text("tc_setting_save_failed"), nullptr, m_hWnd);
        }
    } else if (is(m_swDpiNotice)) {
        FlipSwitch(m_swDpiNotice);
        gSetting.bDpiNotice = m_swDpiNotice.m_bChecked ? 1 : 0;
    } else if (is(m_swAutoDetect)) {
        FlipSwitch(m_swAutoDetect);
        RepaintBand(m_swAutoDetect);
        SaveToProfile(nullptr);
        RequestApplySilent(APPLY_KB_CONFIG);
    } else if (is(m_btnReset)) {
        pfnLog("User click reset");
        if (gPrefServices.resetToDefaults) gPrefServices.resetToDefaults();
    } else if (is(m_btnFwUpdate)) {
        OnFirmwareUpdate();
    } else if (is(m_btnDriverUpdate)) {
        if (gPrefServices.startUpdate && !(gPrefServices.updateBusy && gPrefServices.updateBusy()))
            gPrefServices.startUpdate(this, m_pDev, UPDATE_KIND_DRIVER, 0);
    }
    return CDialog::OnCommand(wParam, lParam);
}

// Takes one of two ways. With bUpdateByLocal the versions are compared here and the model's own
// updater is started; otherwise the update service is asked. That second way is refused over a
// wireless link, and skipped while another update is busy.
void CPreferencesDlg::OnFirmwareUpdate() {
    if (!m_pDev || !m_pDev->pHidDev) return;
    CHidDev* dev = m_pDev->pHidDev.get();
    if (gVar.bUpdateByLocal) {
        pfnLog("Update by user click: pHidDev->m_nVer=%x, pDev->nFwVerNeedToUpdate=%x", (unsigned)dev->m_nVer,
               (unsigned)m_pDev->nFwVerNeedToUpdate);
        if (dev->m_nVer == 0) {
            // A version never read is neither older nor the newest.
            show_msg(get_ui_text("tc_update_unknown"), nullptr, m_hWnd);
        } else if ((int32_t)dev->m_nVer <= m_pDev->nFwVerNeedToUpdate) {
            if (confirm_msg(m_hWnd, get_ui_text("tc_update1"))) {
                // The program ends only once the model's updater runs; otherwise its box said why
                // and the program stays. The whole exit sequence writes the stores, and it destroys
                // this page: it is posted, so it runs once this command has returned.
                CSettingDlg* setting = m_pHost ? m_pHost->SettingWnd() : nullptr;
                if (setting && setting->StartFirmwareUpdater() && g_pMainDlg)
                    g_pMainDlg->PostMessage(WM_QUILL_EXIT_DEFERRED, 0, 0);
            }
        } else {
            show_msg(get_ui_text("tc_update3"), nullptr, m_hWnd);
        }
        return;
    }
    if (dev->IsWireless()) {
        show_msg(get_ui_text("tc_update8"), nullptr, m_hWnd);
        return;
    }
    if (gPrefServices.startUpdate && !(gPrefServices.updateBusy && gPrefServices.updateBusy()))
        gPrefServices.startUpdate(this, m_pDev, UPDATE_KIND_FIRMWARE, 0);
}

// ---------------------------------------------------------------------------------------------
// The update thread's results

void url_file_name(const std::string& url, std::string& out) {
    // Takes what follows the last slash, cut to 259 UTF-16 units: "a/b/tool.zip" gives "tool.zip".
    // A string without a slash leaves out unchanged, so the caller's earlier value stays; one that
    // ends in a slash gives an empty name.
    const size_t slash = url.rfind('/');
    if (slash != std::string::npos) out = base::TruncateUtf16Units(url.substr(slash + 1), 259);
}

// Ends in a slash, and OnUpdateResult adds one to the folder it compares with this. Empty when
// there is no cache folder, which callers must test for.
std::string update_download_dir() {
    const std::string cache = base::XdgCacheHome();
    return cache.empty() ? std::string() : base::PathJoin(cache, "quill/downloads") + "/";
}

// Failure is told by a result that is not open, with the reason in refused when the caller passes
// a string. Callers have to test IsOpen() first.
base::PrivateFolder open_download_folder(std::string* refused) {
    const std::string cache = base::XdgCacheHome();
    if (cache.empty()) {
        if (refused) *refused = "no cache folder is known";
        return base::PrivateFolder();
    }
    return base::PrivateFolder::Open(cache, {"quill", "downloads"}, refused);
}

// Reduces a name to ASCII letters, digits, dot, dash and underscore. A run of other characters
// becomes one underscore and leading dots go: "my  file(1).zip" gives "my_file_1_.zip" and
// "../a.zip" gives "_a.zip". A name already in this form comes back unchanged, and OnUpdateResult
// relies on that to recognise one. Empty when no letter or digit is left.
std::string plain_download_name(const std::string& name) {
    auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    };
    std::string out;
    for (char c : name) {
        if (plain(c))
            out += c;
        else if (out.empty() || out.back() != '_')
            out += '_';
    }
    out.erase(0, out.find_first_not_of('.'));
    if (out.size() > UPDATE_NAME_MAX) {
        // A long name loses its middle and not its extension, since the extension may decide which
        // program opens it. A last part of more than 16 characters, dot included, is not taken for
        // an extension and is cut like the rest.
        const size_t dot = out.rfind('.');
        const std::string ext = dot != std::string::npos && out.size() - dot <= 16 ? out.substr(dot) : std::string();
        out = out.substr(0, UPDATE_NAME_MAX - ext.size()) + ext;
    }
    // Looked at after the cut: the letters of a long name may lie past it.
    bool named = false;
    for (char c : out) named = named || (c != '.' && c != '-' && c != '_');
    return named ? out : std::string();
}

// Accepts both kinds of slash. Without one, out keeps what it held.
void path_folder(const std::string& path, std::string& out) {
    const size_t sep = path.find_last_of("\\/");
    if (sep != std::string::npos) out = path.substr(0, sep);
}

// Call before each download: it clears an earlier cancel, which would otherwise stop the new one
// at its first progress report.
void DownloadProgress::Prepare(HWND page) {
    m_bCancel = 0;
    m_nLastPercent = 0;
    m_hBarPage = page;
}

// Reports whole percents, and only when the number changes, so a fast download does not flood the
// page with messages: 500 of 3000 gives 16. An unknown total of 0 reports nothing. The result is
// also how a cancel takes effect, as E_ABORT asks the download to stop.
HRESULT DownloadProgress::OnProgress(uint64_t progress, uint64_t maximum, uint32_t, const char*) {
    if (maximum > 0) {
        const int32_t percent = (int32_t)((double)progress * 100.0 / (double)maximum);
        if (percent != m_nLastPercent) {
            m_nLastPercent = percent;
            // Posted, so the download does not wait for the page to handle it.
            if (m_hBarPage && ::IsWindow(m_hBarPage)) ::PostMessage(m_hBarPage, WM_UPDATE_PERCENT, (WPARAM)percent, 0);
        }
    }
    return m_bCancel ? E_ABORT : S_OK;
}

// wParam is 1 for the driver and 2 for the firmware; lParam is the outcome. 1 marks an available
// update, 2 means the file is downloaded, 3 shows tc_update3, and 4 and 5 show the failure text.
// Only outcome 2 goes on to the checks below, each of which ends with a message and leaves the
// program running.
void CPreferencesDlg::OnUpdateResult(WPARAM wParam, LPARAM lParam) {
    if (lParam == 4 || lParam == 5) {
        show_msg(get_ui_text("tc_update5"), nullptr, m_hWnd);
        return;
    }
    if ((wParam == 1 || wParam == 2) && lParam == 1) {
        // The main window's settings dialog is preferred; the host's is the fallback when there is
        // none.
        CSettingDlg* setting = g_pMainDlg ? g_pMainDlg->m_pSettingDlg : nullptr;
        if (!setting && m_pHost) setting = m_pHost->SettingWnd();
        if (setting) setting->MarkUpdate((int32_t)wParam);
        return;
    }
    if (lParam == 3) {
        show_msg(get_ui_text("tc_update3"), nullptr, m_hWnd);
        return;
    }
    if (lParam != 2 || (wParam != 1 && wParam != 2)) return;
    const bool driver = wParam == 1;
    const std::string path = driver ? m_strDriverFile : m_strFwFile;
    if (path.empty()) return;
    // Only a file the check put in the download folder is opened or deleted: never one of the
    // program's own.
    const std::string folder = update_download_dir();
    if (folder.empty() || base::DirName(path) + "/" != folder ||
        plain_download_name(base::BaseName(path)) != base::BaseName(path)) {
        pfnLog("Refused update file name: %s", path.c_str());
        show_msg(get_ui_text("tc_update5"), nullptr, m_hWnd);
        return;
    }
    // Through the folder's descriptor: a link found under the name, or a download folder that
    // is a link, opens and deletes nothing.
    std::string refused;
    const base::PrivateFolder downloads = open_download_folder(&refused);
    if (!downloads.IsOpen()) {
        pfnLog("Download folder refused: %s", refused.c_str());
        show_msg(get_ui_text("tc_update5"), nullptr, m_hWnd);
        return;
    }
    const std::string name = base::BaseName(path);
    const base::FolderFile file = downloads.OpenRegular(name);
    const int64_t size = file.Size();
    if (size < 0) {
        // Gone since the download, or no regular file: nothing to open, and the program stays.
        pfnLog("OnUpdateResult: %s is missing", path.c_str());
        show_msg(get_ui_text("tc_update5"), nullptr, m_hWnd);
        return;
    }
    // A file below the minimum is taken for a failed download: 1 MiB for a driver, 100 KiB for
    // firmware. The firmware file is also deleted, through the opened folder and not by its path.
    if (driver && size < 1048576) {
        pfnLog("Drv file size wrong= %d", (int)size);
        show_msg(get_ui_text("tc_update5"), nullptr, m_hWnd);
        return;
    }
    if (!driver && size < 102400) {
        pfnLog("Fw file size wrong=%d", (int)size);
        downloads.Remove(name);
        show_msg(get_ui_text("tc_update5"), nullptr, m_hWnd);
        return;
    }
    // The opener is handed the file checked here: the folder's own path, which leads to that
    // file (the folders from the cache top down are the user's and nobody else may change them),
    // looked at once more just before.
    const std::string handed = downloads.Path() + "/" + name;
    if (gBeforeHandOver) gBeforeHandOver(handed);
    if (!file.IsAt(handed)) {
        pfnLog("OnUpdateResult: %s is no longer the file checked", path.c_str());
        show_msg(get_ui_text("tc_update5"), nullptr, m_hWnd);
        return;
    }
    OpenDownloaded(handed, file);
}

void CPreferencesDlg::OpenDownloaded(const std::string& path, const base::FolderFile& file) {
    // One opener at a time: a second result while one works is dropped; the first one's decides.
    if (m_opener.Poll() == base::DesktopOpen::Result::Pending) return;
    // What was downloaded is shown by its handler, never run as a program: a file that holds
    // execute rights (one left in the folder by someone else) loses them first.
    if (!file.DropExecuteBits()) pfnLog("OnUpdateResult: the execute rights of %s stay", path.c_str());
    std::string folder = path;
    path_folder(path, folder);
    // Kept in a member because the opener may finish in a later timer tick, when OpenerDone needs
    // the path for its messages.
    m_strOpening = path;
    m_opener = base::OpenWithDesktop(path, folder);
    // An opener that has already finished is dealt with at once. Otherwise the timer asks every 50
    // ms, so the window keeps working meanwhile.
    if (m_opener.Poll() == base::DesktopOpen::Result::Pending)
        SetTimer(TIMER_PREF_OPENER, 50);
    else
        OpenerDone();
}

// Reached from OpenDownloaded or from the timer. The timer is stopped first, so no further tick
// can come in here while the message box below is open.
void CPreferencesDlg::OpenerDone() {
    KillTimer(TIMER_PREF_OPENER);
    const std::string& path = m_strOpening;
    if (m_opener.Poll() != base::DesktopOpen::Result::Opened) {
        pfnLog("OnUpdateResult: no program opens %s (opener exit code %d)", path.c_str(), m_opener.ExitCode());
        info_box_fmt(m_hWnd, "No program of the desktop opens the downloaded file: %s", path.c_str());
        return;
    }
    // The result is Opened in both cases here; a negative exit code means that the opener has not
    // ended.
    if (m_opener.ExitCode() < 0)
        pfnLog("OnUpdateResult: the opener of %s still works: taken as opened", path.c_str());
    else
        pfnLog("OnUpdateResult: the opener of %s ended with 0", path.c_str());
    // The whole exit sequence writes the stores and destroys this page: it is posted, so it runs
    // once this message has returned.
    if (g_pMainDlg && g_pMainDlg->m_hWnd) {
        g_pMainDlg->ShowWindow(SW_HIDE);
        g_pMainDlg->PostMessage(WM_QUILL_EXIT_DEFERRED, 0, 0);
    }
}

BOOL CPreferencesDlg::PreTranslateMessage(MSG* msg) { return dialog_page_key_filter(this, msg); }

LRESULT CPreferencesDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_ERASEBKGND:
            // OnPaint fills the whole client area from a memory canvas, so erasing first would
            // only add flicker.
            return TRUE;
        case WM_SLIDER_LIVE:
            // Sliders put their id in the low 16 bits of lParam and the value in wParam; the
            // INT_PTR step keeps a negative value's sign.
            OnSliderLive((int)(lParam & 0xFFFF), (int)(INT_PTR)wParam);
            return 0;
        case WM_SLIDER_DONE:
            OnSliderDone((int)(lParam & 0xFFFF), (int)(INT_PTR)wParam);
            return 0;
        case WM_MOUSEWHEEL:
            OnWheel(GET_WHEEL_DELTA_WPARAM(wParam));
            return 0;
        case WM_TIMER:
            OnTimer((UINT_PTR)wParam);
            return 0;
        case WM_UPDATE_RESULT:
            OnUpdateResult(wParam, lParam);
            return 0;
        case WM_UPDATE_SHOW_PROGRESS:
            ShowProgress((int)wParam);
            return 0;
        case WM_UPDATE_PERCENT:
            if (m_sliderDownload.m_hWnd) m_sliderDownload.SetPosByValue((int)wParam);
            return 0;
        // Takes off the WS_VSCROLL style the window was created with, so no system scroll bar
        // shows; the page scrolls by wheel and by section. The style is cleared before
        // SetWindowPos, because that call sends this message again and the bit must be gone by
        // then. SWP_FRAMECHANGED makes the window recompute its frame.
        case WM_WINDOWPOSCHANGING: {
            LRESULT r = CDialog::WindowProc(msg, wParam, lParam);
            DWORD style = GetWindowStyle(m_hWnd);
            if (style & WS_VSCROLL) {
                SetWindowStyle(m_hWnd, style & ~WS_VSCROLL);
                ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
            }
            return r;
        }
        case WM_LBUTTONDOWN:
            close_popup_menu();
            ::SetFocus(m_hWnd);
            return 0;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}

// Draws the page into memory and copies it in one go. Positions come from the child windows'
// present rectangles, so scrolling and scaling need no sums of their own here. A case that changes
// the font or text colour for a hint sets them back for the sections after it.
void CPreferencesDlg::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    RECT client;
    GetClientRect(&client);
    ui::MemCanvas mem(client.right, client.bottom);
    mem.FillSolidRect(client, m_clrBkg);
    mem.SelectFont(gFont2);
    mem.SetBkMode(TRANSPARENT);
    mem.SetTextColor(m_clrText);
    const float f = draw_factor();
    auto rectOf = [&](const CWnd& w) { return get_rect_in_parent(w.m_hWnd, nullptr, m_hWnd); };
    // Draws a text beside a button, centred on the button's height. Without the button nothing is
    // drawn, so a missing control leaves no lone text behind.
    auto rightOf = [&](const CPngBtn& b, const std::string& text, int width) {
        if (!b.m_hWnd) return;
        RECT r = rectOf(b);
        mem.DrawText(text, RECT{r.right + scaled_by(10, f), r.top, r.right + scaled_by(10 + width, f), r.bottom},
                     kTextLine);
    };
    const ST_ADVSECTION* sec = Sections();
    for (int i = 0; i < ADV_MAX_SECTIONS && sec[i].nKind; ++i) {
        if (!m_btnMarker[i].m_hWnd) continue;
        RECT mk = rectOf(m_btnMarker[i]);
        mem.SelectFont(gFont1);
        mem.DrawText(get_ui_text(sec[i].szTitle),
                     RECT{mk.right, mk.top, mk.right + scaled_by(350, f), mk.top + scaled_by(32, f)}, kTextLine);
        mem.SelectFont(gFont2);
        switch (sec[i].nKind) {
            case ADV_SEC_DEVICE: {
                const int lineH = (int)(25 * f);
                int y = mk.top + 55;
                // Each call draws one line and moves y down by the line height plus 8, so a line
                // that is left out leaves no gap.
                auto line = [&](const std::string& text) {
                    mem.DrawText(text, RECT{mk.left, y, client.right, y + lineH}, kTextLine);
                    y += lineH + 8;
                };
                char buf[256];
                std::snprintf(buf, sizeof buf, "%s     %s", get_ui_text("tc_msg2").c_str(),
                              m_pDev ? m_pDev->szName.c_str() : "");
                line(buf);
                CHidDev* dev = m_pDev ? m_pDev->pHidDev.get() : nullptr;
                if (dev && dev->m_nVer) {
                    // The version is read as hexadecimal digits: 0x0123 is shown as "V1.2.3".
                    unsigned v = (unsigned)dev->m_nVer;
                    std::snprintf(buf, sizeof buf, "%s     V%X.%X.%X    ( %s )", get_ui_text("tc_msg3").c_str(), v >> 8,
                                  (v >> 4) & 15, v & 15, dev->IsWireless() ? "2.4G" : "USB");
                    line(buf);
                } else if (dev) {
                    // Not read (yet): said so, not left blank.
                    std::snprintf(buf, sizeof buf, "%s     %s", get_ui_text("tc_msg3").c_str(),
                                  get_ui_text("tc_fw_unknown").c_str());
                    line(buf);
                } else {
                    line(get_ui_text("tc_msg3"));
                }
                unsigned gv = (unsigned)gVar.Ver;
                std::snprintf(buf, sizeof buf, "%s     V%X.%X.%X", get_ui_text("tc_msg4").c_str(), (gv >> 8) & 15,
                              (gv >> 4) & 15, gv & 15);
                line(buf);
                if (dev && dev->IsWireless() && m_pDev->pVar && m_pDev->pVar->ShowPower &&
                    m_pDev->pVar->ShowPowerText) {
                    // No number until the device has told its level.
                    if (m_pDev->bPowerKnown)
                        std::snprintf(buf, sizeof buf, "%s     %d%%", get_ui_text("tc_msg5").c_str(),
                                      (int)m_pDev->nPower);
                    else
                        std::snprintf(buf, sizeof buf, "%s", get_ui_text("tc_msg5").c_str());
                    line(buf);
                }
                break;
            }
            case ADV_SEC_AUTOSTART:
                rightOf(m_swAutoStart, get_ui_text("tc_msg11"), 400);
                break;
            case ADV_SEC_CLOSE:
                if (m_rdClose[0].m_hWnd) {
                    RECT r = rectOf(m_rdClose[0]);
                    // The heading ends 15 pixels above the first radio, and 20 more when the page
                    // is scaled.
                    int bottom = r.top - 15 - (gVar.nScaleLevel ? 20 : 0);
                    mem.DrawText(get_ui_text("tc_msg6"), RECT{r.left, bottom - 25, client.right, bottom}, kTextLine);
                }
                rightOf(m_rdClose[0], get_ui_text("tc_msg7"), 400);
                rightOf(m_rdClose[1], get_ui_text("tc_msg8"), 400);
                break;
            case ADV_SEC_RESET:
                if (m_btnReset.m_hWnd) {
                    RECT r = rectOf(m_btnReset);
                    mem.SelectFont(gFont3);
                    mem.SetTextColor(m_clrTextDim);
                    mem.DrawText(get_ui_text("tc_msg21"),
                                 RECT{r.left, r.bottom + 15, client.right - 10, r.bottom + 15 + scaled_by(25, f)},
                                 kTextLine);
                    mem.SetTextColor(m_clrText);
                    mem.SelectFont(gFont2);
                }
                break;
            case ADV_SEC_UPDATE:
                rightOf(m_swAutoUpdate, get_ui_text("tc_msg20"), 400);
                // The caption belongs to the bar and is drawn only while that is visible;
                // ShowProgress repaints the page so both change together.
                if (m_sliderDownload.m_hWnd && ::IsWindowVisible(m_sliderDownload.m_hWnd)) {
                    RECT r = rectOf(m_sliderDownload);
                    mem.DrawText(get_ui_text("tc_update4"), RECT{r.left, r.top - 30, r.right, r.top - 5}, kTextLine);
                }
                break;
            case ADV_SEC_DEBOUNCE:
                if (m_sliderDebounce.m_hWnd) {
                    RECT r = rectOf(m_sliderDebounce);
                    // At factor 1 the slow and fast texts take 4 to 24 pixels below the slider and
                    // the hint 28 to 48.
                    const int h = (int)(20 * f);
                    mem.SelectFont(gFont3);
                    mem.DrawText(get_ui_text("tc_slow"), RECT{r.left, r.bottom + 4, r.left + 200, r.bottom + 4 + h},
                                 kTextLine);
                    mem.DrawText(get_ui_text("tc_fast"), RECT{r.right - 200, r.bottom + 4, r.right, r.bottom + 4 + h},
                                 kTextLine | DT_RIGHT);
                    mem.SetTextColor(m_clrTextDim);
                    mem.DrawText(get_ui_text("tc_debounce_tips"),
                                 RECT{r.left, r.bottom + 8 + h, client.right - 10, r.bottom + 8 + 2 * h}, kTextLine);
                    mem.SetTextColor(m_clrText);
                    mem.SelectFont(gFont2);
                }
                break;
            case ADV_SEC_TAP:
                rightOf(m_swTap, get_ui_text("tc_kb12"), 400);
                break;
            case ADV_SEC_SLEEP:
                rightOf(m_swSleep, get_ui_text("tc_msg34"), 400);
                break;
            case ADV_SEC_AUTODETECT:
                rightOf(m_swAutoDetect, get_ui_text(m_swAutoDetect.m_bChecked ? "tc_msg12" : "tc_msg13"), 400);
                break;
            case ADV_SEC_DPI_NOTICE:
                rightOf(m_swDpiNotice, get_ui_text("tc_ms24"), 400);
                break;
        }
    }
    if (gVar.UIDebug) mem.FrameRect(client, RGB(255, 255, 0));
    mem.Line(0, 0, client.right, 0, m_clrLine);
    for (int i = 0; i < ADV_MAX_SECTIONS && sec[i].nKind; ++i) {
        if (!m_btnMarker[i].m_hWnd) continue;
        // The separator runs 31 pixels above each title. For the first section that is above the
        // page while it is unscrolled, where the line at 0 takes its place.
        int y = rectOf(m_btnMarker[i]).top - 31;
        mem.Line(0, y, client.right, y, m_clrLine);
    }
    if (dc) dc->BitBlt(0, 0, client.right, client.bottom, mem, 0, 0);
    EndPaint(m_hWnd, &ps);
}
