// The main window as the owner of the device layer: discovery at start, the hot-plug notices,
// FindDevTimer and TIMER_SYNC, the receivers' arrivals, the settings windows of the devices, the
// device events (link state, DPI level, battery) and the current device.
//
// Everything here runs on the UI thread. The watcher threads hand their devices over through
// RunOnUiThread and then post WM_NEW_WIRELESS.
#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>
#include <vector>

#include "controls/ui_helpers.h"
#include "core/config.h"
#include "core/dev_helpers.h"
#include "core/devlist.h"
#include "core/kbdefs.h"
#include "core/log.h"
#include "core/stores.h"
#include "device/apply_worker.h"
#include "device/sys_param.h"
#include "platform/base/files.h"
#include "platform/base/msgbox.h"
#include "platform/base/text.h"
#include "shell/adv_dlg.h"
#include "shell/dev_ico_dlg.h"
#include "shell/preferences_dlg.h"
#include "shell/quill_dlg.h"
#include "shell/setting_dlg.h"
#include "shell/setting_kb_dlg.h"
#include "shell/setting_ms_dlg.h"

namespace {

unsigned Hex(const void* p) { return (unsigned)(std::uintptr_t)p; }

// The one-shot system values (volume and time) that go with each change of the current device to
// one whose definition has SendTimeOnOpenKB. The periodic sender belongs to each keyboard's
// settings window. Joined before the devices' reader threads stop.
CInitScreenParamThread g_InitScreenParam;

CSettingKBDlg* KbWindow(const ST_DEV* record) {
    if (!record || record->nDevType != DEV_TYPE_KEYBOARD) return nullptr;
    return dynamic_cast<CSettingKBDlg*>(record->pSettingDlg);
}

// Each keyboard window's sender follows its record's device object: a new object gets a new
// sender, a record without one (or with a closed one) none.
void FollowSysValueSenders() {
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>()) {
        CSettingKBDlg* w = KbWindow(d);
        if (!w || !IsWindow(w->m_hWnd)) continue;
        if (d->pHidDev && d->pHidDev->GetHandle() == 0)
            w->StopSysParamThread();
        else
            w->StartSysParamThread();
    }
}

void StopSysValueSenders() {
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (CSettingKBDlg* w = KbWindow(d)) w->StopSysParamThread();
    g_InitScreenParam.Stop();
}

// Four hexadecimal digits right after the marker; false when there are fewer.
bool ReadId(const std::string& upper, const char* marker, WORD* out) {
    size_t at = upper.find(marker);
    if (at == std::string::npos) return false;
    at += 4;
    if (at + 4 > upper.size()) return false;
    unsigned v = 0;
    for (size_t i = at; i < at + 4; ++i) {
        char c = upper[i];
        if (!std::isxdigit((unsigned char)c)) return false;
        v = v * 16 + (unsigned)(std::isdigit((unsigned char)c) ? c - '0' : c - 'A' + 10);
    }
    *out = (WORD)v;
    return true;
}

}  // namespace

const char* dev_mode_text(const ST_DEV* d) {
    if (d->pHidDev && d->pHidDev->m_bWireless == LINK_WIRED) return "USB";
    if (d->bBT) return "BT";
    return "24G";
}

int parse_vid_pid(const std::string& name, WORD* vid, WORD* pid) {
    std::string upper = base::TruncateUtf16Units(name, MAX_PATH);
    for (char& c : upper) c = (char)std::toupper((unsigned char)c);
    WORD v = 0, p = 0;
    if (!ReadId(upper, "VID_", &v) || !ReadId(upper, "PID_", &p)) return 0;
    if (vid) *vid = v;
    if (pid) *pid = p;
    return 1;
}

int is_known_vid_pid(WORD vid, WORD pid) {
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>()) {
        if (d->VID == vid && d->PID == pid) return 1;
        if (d->VID_Wireless == vid && d->PID_Wireless == pid) return 1;
    }
    return 0;
}

int OnNewDevice(CQuillDlg* dlg, ST_DEV* record, const char* from) {
    if (!record) return 0;
    pfnLog("OnNewDevice: pNew=%x, name=%s, mode=%s, from=%s, ", Hex(record), record->szName.c_str(),
           dev_mode_text(record), from ? from : "");
    if (record->nDevType == DEV_TYPE_KEYBOARD && !record->pVar) ReadKeyboardIni(kb_ini_path(record), record);
    if (!record->pSettingDlg) {
        pfnLog("OnNewDevice: Create SettingDlg for %s", record->szName.c_str());
        if (!dlg->CreateSettingDlg(record)) return 1;
        // A profile store refused as the window read it is told (the start's ones with the rest
        // of the start's, once the window is up).
        ::PostMessage(dlg->m_hWnd, WM_QUILL_STORES_TOLD, 0, 0);
        // The device's data folder, where its profiles are kept.
        if (gPageFactories.MakeSureFolderExist)
            gPageFactories.MakeSureFolderExist(get_dev_data_dir(record));
        else
            base::MakeDirs(get_dev_data_dir(record), 0700);
    } else if (CSettingKBDlg* w = KbWindow(record)) {
        // The keyboard came back with a new device object: its sender writes to that one.
        w->StartSysParamThread();
    }
    if (CSettingKBDlg* w = KbWindow(record)) {
        // Music lighting is not sent over Bluetooth, and its page is not offered there.
        const bool bt = std::string(dev_mode_text(record)) == "BT";
        if (bt && !gSetting.bMusicOff && w->m_pMusicDlg) w->m_pMusicDlg->StartMusic(0);
        CPngBtn& navi = w->m_btnNavi[NAVI5];
        if (navi.m_hWnd) navi.ShowWindow(bt ? SW_HIDE : SW_SHOW);
    }
    dlg->AddDeviceToStrip(record);
    return 1;
}

CSettingDlg* CQuillDlg::NewSettingDlg(ST_DEV* record) {
    if (record->nDevType == DEV_TYPE_KEYBOARD) return new CSettingKBDlg(m_hWnd);
    if (record->nDevType == DEV_TYPE_MOUSE) return new CSettingMSDlg(m_hWnd);
    return nullptr;
}

CSettingDlg* CQuillDlg::CreateSettingDlg(ST_DEV* record) {
    CSettingDlg* w = NewSettingDlg(record);
    if (!w) return nullptr;
    // A keyboard's window is made with its device's state read.
    if (record->nDevType == DEV_TYPE_KEYBOARD && record->pHidDev) record->pHidDev->SyncCfg();
    w->m_rcPage = gVar.rcPage;
    w->m_pDev = record;
    w->m_pBkgImage = PageBackground();
    record->pSettingDlg = w;
    // A hidden child over the page rectangle, initialised at once (its profiles, skins and pages).
    if (!w->CreateEx(0, w->m_strTitle, WS_CHILD, gVar.rcPage, m_hWnd, 0) ||
        (::SendMessage(w->m_hWnd, WM_INITDIALOG, 0, 0), !IsWindow(w->m_hWnd))) {
        record->pSettingDlg = nullptr;
        delete w;
        return nullptr;
    }
    w->MoveWindow(gVar.rcPage);
    // The kinds of window read their profiles as they are made; the common one reads them here.
    if (!w->GetCurProfile()) w->LoadProfileList();
    w->ShowSubPage(-1);
    if (gVar.nScaleLevel != 0) {
        RECT r = get_rect_in_parent(w->m_hWnd, nullptr, m_hWnd);
        RECT c;
        GetClientRect(&c);
        r.left = (LONG)(r.left * gScaleFactor);
        r.top = (LONG)(r.top * gScaleFactor);
        r.right = c.right;
        r.bottom = c.bottom;
        w->MoveWindow(r);
        w->ScaleForDpi();
    }
    return w;
}

void CQuillDlg::DestroySettingDlgs(bool save) {
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>()) {
        CSettingDlg* w = d->pSettingDlg;
        if (!w) continue;
        if (IsWindow(w->m_hWnd)) {
            if (save) w->SaveProfiles();
            w->DestroyWindow();
        }
        if (m_pSettingDlg == w) m_pSettingDlg = nullptr;
        m_updateAsked.erase(w);
        d->pSettingDlg = nullptr;
        delete w;
    }
}

// ---------------------------------------------------------------------------------------------
// CDeviceOwner

ST_DEV* CQuillDlg::GetCurSettingDev() { return m_pSettingDlg ? m_pSettingDlg->m_pDev : nullptr; }

ST_PROFILE* CQuillDlg::GetCurProfile() { return m_pSettingDlg ? m_pSettingDlg->GetCurProfile() : nullptr; }

ST_PROFILE* CQuillDlg::GetDevProfile(ST_DEV* dev, DWORD id) {
    return dev && dev->pSettingDlg ? find_profile(&dev->pSettingDlg->m_ProList, id) : nullptr;
}

void CQuillDlg::RunOnUiThread(const std::function<void()>& fn) {
    ui::RunOnUiThread([&]() -> LRESULT {
        fn();
        return 0;
    });
}

void CQuillDlg::StartSyncTimer() { SetTimer(TIMER_SYNC, kSyncPeriodMs); }

// ---------------------------------------------------------------------------------------------
// Start and end

ST_DEV* CQuillDlg::FindOurDevice(int32_t* nDevNum, int32_t bPrintTable) {
    return ::FindOurDevice(nDevNum, this, bPrintTable);
}

void CQuillDlg::InitDevices() {
    int32_t nDevNum = 0;
    FindOurDevice(&nDevNum, nDebugLevel);
    pfnLog("OnInitDialog: nDevNum=%d, Suwnd=%d, hwnd=%x", nDevNum, gVar.Suwnd, Hex(m_hWnd));
    if (!gDevList.list.GetAt(0)) base::ShowMessage("Dev/kb folder not exist", "", MB_OK);
    if (nDevNum > 0) {
        if (ST_DEV* first = find_first_opened_dev()) gDevList.pCurDev = first;
    } else if (gVar.Suwnd) {
        if (MYLIST_NODE* n = gDevList.list.GetAt(0)) gDevList.pCurDev = static_cast<ST_DEV*>(n->item);
    }
}

void CQuillDlg::StartDevices() {
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->pHidDev && (d->pHidDev->GetHandle() != 0 || gVar.Suwnd)) OnNewDevice(this, d, "OnInitDialog");
    if (ST_DEV* first = CurrentCandidate(find_first_opened_dev()))
        PostMessage(WM_CUR_DEV_CHANGED, (WPARAM)first, 0);
    else
        ShowPage(PAGE_WELCOME);
    StartApplyThread(m_hWnd, this);
    AddExitStep(ExitStep::JoinThreads, [] { StopSysValueSenders(); });
    if (!notices_.Start(m_hWnd)) pfnLog("OnInitDialog: no hot-plug notices");
}

void CQuillDlg::StopDevices() {
    // No notice or receiver arrival is taken any more; every reader thread is stopped and joined
    // while the records still exist.
    notices_.Stop();
    syncThread_.Join();
    syncing_.clear();
    StopSysValueSenders();
    StopWatcherThreads();
    KillTimer(FindDevTimer);
    KillTimer(TIMER_SYNC);
    m_nFindTimer = 0;
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->pHidDev) d->pHidDev->StopService();
}

// ---------------------------------------------------------------------------------------------
// Notices and timers

LRESULT CQuillDlg::OnDeviceChange(WPARAM nEvent, LPARAM key) {
    ST_HIDNOTICE n;
    if (!notices_.Take(key, &n)) return 0;
    if (nEvent != DBT_DEVICEARRIVAL && nEvent != DBT_DEVICEREMOVECOMPLETE) return 0;
    bool in = nEvent == DBT_DEVICEARRIVAL;
    const std::string& name = n.szName;
    pfnLog("OnDeviceChange(%s): %s", in ? "IN" : "OUT", name.c_str());
    // A HID interface named by its class identifier instead of its ids.
    if (name.size() >= 9 && name.compare(4, 3, "HID") == 0 && name[8] == '{') return 0;
    WORD vid = 0, pid = 0;
    if (!parse_vid_pid(name, &vid, &pid)) {
        pfnLog("OnDeviceChange: path_string_to_id err");
        return 0;
    }
    if (!is_known_vid_pid(vid, pid)) {
        pfnLog("OnDeviceChange: not our dev");
        return 0;
    }
    clear_dev_by_path(name, this);
    FollowSysValueSenders();
    if (m_nFindTimer) {
        if (!in) FollowDeviceChange();
        return 0;
    }
    pfnLog("OnDeviceChange: set timer");
    m_nRetryFind = in ? 5 : 1;
    m_nFindTimer = SetTimer(FindDevTimer, kFindDevPeriodMs);
    // While another device is connected it stays (or becomes) current and the look runs behind
    // its page; the welcome page only when none is left.
    FollowDeviceChange();
    return 0;
}

ST_DEV* CQuillDlg::CurrentCandidate(ST_DEV* wanted, const ST_DEV* leaving) {
    CDevIcoDlg* strip = m_pDevIcoDlg.get();
    auto fits = [&](const ST_DEV* d) {
        return d && d != leaving && d->pHidDev && d->pHidDev->m_bOnline != 0 && (!strip || strip->HasCell(d)) &&
               has_live_setting_dlg(d);
    };
    if (fits(wanted)) return wanted;
    if (fits(gDevList.pCurDev)) return gDevList.pCurDev;
    if (strip) {
        for (int i = 0; i < strip->GetCount(); ++i)
            if (ST_DEV* d = strip->GetDevice(i); fits(d)) return d;
    } else {
        for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
            if (fits(d)) return d;
    }
    return nullptr;
}

void CQuillDlg::FollowDeviceChange() {
    ST_DEV* cur = gDevList.pCurDev;
    ST_DEV* next = CurrentCandidate(cur);
    if (!next) {
        ShowPage(PAGE_WELCOME);
        pfnLog("OnDeviceChange: show welcome");
        return;
    }
    if (next != cur || m_nCurPage == PAGE_WELCOME || !m_pSettingDlg || m_pSettingDlg->m_pDev != next)
        OnCurDevChanged(next);
}

void CQuillDlg::OnTimer(UINT_PTR id) {
    if (id == FindDevTimer) {
        // A box that discovery shows runs a modal loop inside the tick: the timer is stopped for
        // the tick's length, so the tick never runs inside itself.
        if (inFindTick_ || !m_nFindTimer) return;
        inFindTick_ = true;
        KillTimer(FindDevTimer);
        pfnLog("FindDevTimer: m_nRetryFind=%d", m_nRetryFind);
        ST_DEV* found = FindOurDevice(nullptr, m_nRetryFind <= 1 ? 1 : 0);
        if (found) {
            pfnLog("Device IN: vid=%04x, pid=%04x, name=%s", found->VID, found->PID, found->szName.c_str());
            OnNewDevice(this, found, "OnTimer");
        }
        --m_nRetryFind;
        if (found || m_nRetryFind <= 0) {
            m_nRetryFind = 0;
            m_nFindTimer = 0;
            pfnLog("FindDevTimer: KillTimer");
        } else if (m_nFindTimer) {
            // Not stopped meanwhile (a wireless arrival inside the tick stops the search).
            m_nFindTimer = SetTimer(FindDevTimer, kFindDevPeriodMs);
        }
        inFindTick_ = false;
        RelayoutStrip();
        ST_DEV* next = count_connected_devs() > 0 ? CurrentCandidate(found) : nullptr;
        if (next) {
            PostMessage(WM_CUR_DEV_CHANGED, (WPARAM)next, 0);
        } else {
            FollowSysValueSenders();
            ShowPage(PAGE_WELCOME);
            pfnLog("FindDevTimer: show welcome");
        }
        return;
    }
    if (id == TIMER_START_HOLD) {
        KillTimer(TIMER_START_HOLD);
        startHold_.reset();
        return;
    }
    if (id == TIMER_SYNC) {
        KillTimer(TIMER_SYNC);
        // The syncs of an earlier tick have ended before their flags are read again.
        syncThread_.Join();
        pfnLog("OnTimer: TIMER_SYNC");
        std::vector<std::pair<ST_DEV*, std::shared_ptr<CHidDev>>> due;
        for (ST_DEV* d : gDevList.list.Items<ST_DEV>()) {
            std::shared_ptr<CHidDev> dev = d->pHidDev;
            if (!dev) {
                pfnLog("OnTimer: name=%s, pDev=%x, pHidDev=0", d->szShortName.c_str(), Hex(d));
                continue;
            }
            pfnLog("OnTimer: name=%s, pDev=%x, pHidDev=%x, handle=%x, m_bSyncOK=%d, fw=%d", d->szShortName.c_str(),
                   Hex(d), Hex(dev.get()), (unsigned)dev->GetHandle(), dev->m_bSyncOK, d->nFw);
            if (dev->GetHandle() && !dev->m_bSyncOK) due.emplace_back(d, std::move(dev));
        }
        // A member's sync reads it through the receiver at the receiver's pace (tens of
        // milliseconds each): it runs on a thread of its own so that the window keeps answering,
        // and each member is announced as soon as its state is read. The sync writes the
        // member's record: until its announcement comes, the record is the thread's (syncing_).
        syncing_.clear();
        for (const auto& entry : due) syncing_.push_back(entry.first);
        if (!due.empty())
            syncThread_.Start(
                [due = std::move(due), h = m_hWnd] {
                    for (const auto& [d, dev] : due) {
                        dev->SyncCfg();
                        pfnLog("OnTimer: send WM_NEW_WIRELESS");
                        ::PostMessage(h, WM_NEW_WIRELESS, (WPARAM)d, 0);
                    }
                },
                "SyncThread");
        return;
    }
    CDialog::WindowProc(WM_TIMER, id, 0);
}

LRESULT CQuillDlg::OnNewWirelessIN(ST_DEV* record) {
    pfnLog("OnNewWirelessIN pNew=%x, name=%s", Hex(record), record ? record->szName.c_str() : "");
    std::erase(syncing_, record);  // its sync has written its record
    OnNewDevice(this, record, "OnNewWirelessIN");
    // A device the strip has no cell for yet does not take the place of one that has; the current
    // one is only shown again when no settings window shows.
    ST_DEV* next = CurrentCandidate(record);
    if (next && (next == record || m_nCurPage == PAGE_WELCOME || GetCurSettingDev() != next))
        PostMessage(WM_CUR_DEV_CHANGED, (WPARAM)next, 0);
    if (m_nFindTimer) {
        KillTimer(FindDevTimer);
        m_nFindTimer = 0;
    }
    return 0;
}

LRESULT CQuillDlg::OnCurDevChanged(ST_DEV* record) {
    if (!record || !record->pHidDev) {
        pfnLog("OnCurDevChanged: pDEV=%x, pDEV->pHidDev=%x", Hex(record), 0u);
        return 1;
    }
    pfnLog("OnCurDevChanged: %s, mode=%s", record->szName.c_str(), dev_mode_text(record));
    // A record that got no settings window (a kind without one) cannot be shown.
    CSettingDlg* w = record->pSettingDlg;
    if (!w || !IsWindow(w->m_hWnd)) return 1;
    // A member chosen while the sync thread still writes its record: its pages read the record
    // once that sync has ended.
    if (std::find(syncing_.begin(), syncing_.end(), record) != syncing_.end()) {
        syncThread_.Join();
        syncing_.clear();
    }
    ShowWelcome(false);
    // A number typed into the window that was current is that device's change.
    if (m_pSettingDlg != w) flush_typed_apply();
    m_pSettingDlg = w;
    WakeMusic();
    gDevList.pCurDev = record;
    w->ShowWindow(SW_SHOW);
    for (ST_DEV* d : gDevList.list.Items<ST_DEV>())
        if (d->pSettingDlg && d->pSettingDlg != w && IsWindow(d->pSettingDlg->m_hWnd))
            d->pSettingDlg->ShowWindow(SW_HIDE);
    SelectInStrip(record);
    ShowPage(PAGE_SETTINGS);
    ST_PROFILE* profile = w->GetCurProfile();
    if (record->nDevType == DEV_TYPE_KEYBOARD) {
        if (CSettingKBDlg* kb = KbWindow(record)) {
            if (kb->m_pKeyDlg && profile) kb->m_pKeyDlg->RefreshKeyMarks(profile);
            if (kb->m_pAdvDlg && kb->m_pAdvDlg->m_pPreferences) kb->m_pAdvDlg->m_pPreferences->LoadFromProfile(profile);
            StartAutoUpdateCheck(kb);
        }
        if (!record->pVar) return 1;
    }
    if (record->pVar) {
        // A level never read or reported is not shown as empty.
        if (record->pVar->ShowPower && record->bPowerKnown)
            ShowPower(record->nPower, record->bCharging);
        else
            HideBattery();
        if (record->pVar->SendTimeOnOpenKB) g_InitScreenParam.Start(record->pHidDev);
    }
    if (record->nDevType == DEV_TYPE_MOUSE) w->LoadProfileToPages(nullptr);
    return 1;
}

void CQuillDlg::StartAutoUpdateCheck(CSettingKBDlg* w) {
    if (!gSetting.bAutoUpdate || m_updateAsked.count(w)) return;
    m_updateAsked.insert(w);
    CPreferencesDlg* page = w->m_pAdvDlg ? w->m_pAdvDlg->m_pPreferences.get() : nullptr;
    if (!page || !gPrefServices.startUpdate) return;
    if (gPrefServices.updateBusy && gPrefServices.updateBusy()) return;
    gPrefServices.startUpdate(page, page->m_pDev, UPDATE_KIND_CHECK, 1);
}

LRESULT CQuillDlg::OnDeviceBehavior(DWORD word, ST_DEV* record) {
    if (!record) return 1;
    const int type = (int)(word & 0xFF), value = (int)((word >> 8) & 0xFF), extra = (int)((word >> 16) & 0xFF);
    pfnLog("OnDeviceBehavior: Buffer=%x %x, Dev=%s(%x), pCurDev=%x", (unsigned)type, (unsigned)value,
           record->szShortName.c_str(), Hex(record), Hex(gDevList.pCurDev));
    CSettingDlg* w = record->pSettingDlg;
    if (!w || !IsWindow(w->m_hWnd)) return 1;
    const bool mouse = record->nDevType == DEV_TYPE_MOUSE;
    if (mouse && (!w->GetCurProfile() || !get_sensor_cfg(record))) return 1;
    if (!mouse && record->nDevType != DEV_TYPE_KEYBOARD) return 1;
    if (type == 2 && value == 0) {
        if (record != gDevList.pCurDev) return 1;
        std::shared_ptr<CHidDev> dev = record->pHidDev;
        if (!mouse && dev && dev->m_bApplying) dev->Abort();
        ST_DEV* other = CurrentCandidate(find_other_dev(record), record);
        pfnLog("pOtherDEV=%x, m_bOnline=%x", Hex(other),
               other && other->pHidDev ? (unsigned)other->pHidDev->m_bOnline.load() : 0u);
        if (other && other->pHidDev && other->pHidDev->m_bOnline)
            PostMessage(WM_CUR_DEV_CHANGED, (WPARAM)other, 0);
        else
            ShowPage(PAGE_WELCOME);
        return 1;
    }
    if (type == 2 && value == 1) {
        if (m_nCurPage == PAGE_WELCOME)
            if (ST_DEV* next = CurrentCandidate(record)) PostMessage(WM_CUR_DEV_CHANGED, (WPARAM)next, 0);
        return 1;
    }
    if (type == 3 && mouse) {
        ST_SENSORCFG* sensor = get_sensor_cfg(record);
        if (value < 1 || value > sensor->DM) {
            pfnLog("nCurDpiLevel invalid, DpiLevel=%d", sensor->DM);
            return 1;
        }
        record->nCurDpiLevel = value - 1;
        if (gSetting.bDpiNotice) {
            const ST_PROFILE* pro = w->GetCurProfile();
            ShowDpiNotice((int)pro->ms.dpiLevel[value - 1].nDpiX);
        }
        // Only the mark moves: the pages keep what the user has not saved yet.
        if (auto* ms = dynamic_cast<CSettingMSDlg*>(w); ms && ms->m_pKeyMSDlg) ms->m_pKeyMSDlg->MarkDPI(value - 1);
        return 1;
    }
    if (type == 5) {
        record->nPower = value;
        record->bPowerKnown = 1;
        if (!record->pVar || !record->pVar->ShowPower) return 1;
        if (mouse)
            record->bCharging = value == 255 ? 1 : 0;
        else
            record->bCharging = ((extra & 0xF0) != 0 && (extra & 0x0F) == 0) ? 1 : 0;
        // The page shows the level as text; a repaint of the settings window does not reach it.
        if (CPreferencesDlg* prefs = w->Preferences()) prefs->Invalidate(FALSE);
        ShowPower(record->nPower, record->bCharging);
    }
    return 1;
}

void CQuillDlg::ShowDpiNotice(int dpi) {
    if (!m_pNotifyDlg) {
        m_pNotifyDlg = std::make_unique<CNotifyDlg>();
        m_pNotifyDlg->m_nX = 50;
        m_pNotifyDlg->m_nY = 50;
        if (!m_pNotifyDlg->Create(nullptr)) {
            m_pNotifyDlg.reset();
            return;
        }
    }
    m_pNotifyDlg->show_notice(std::string("DPI"), base::Format("%d", dpi), std::string(), std::string());
}
