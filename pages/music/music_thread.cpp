// The music thread (see music_frames.h).
#include <algorithm>
#include <mutex>
#include <utility>

#include "core/config.h"
#include "core/log.h"
#include "pages/music/music_frames.h"
#include "platform/base/clock.h"
#include "platform/base/sync.h"
#include "shell/quill_dlg.h"
#include "shell/setting_kb_dlg.h"

namespace {

// What one cycle takes on the UI thread: whether a settings window is current, and the devices.
struct Snapshot {
    bool taken = false;
    bool current = false;
    std::vector<ST_MUSIC_TARGET> targets;
    std::vector<BYTE> showMusic;
};

// before: an earlier snapshot of this thread's offer, whose key geometry is kept where the
// pictures' keys did not change.
void take_snapshot(CQuillDlg* dlg, Snapshot* snap, const Snapshot* before = nullptr) {
    snap->taken = true;
    snap->current = dlg->m_pSettingDlg != nullptr;
    HWND view = nullptr;
    if (auto* kb = dynamic_cast<CSettingKBDlg*>(dlg->m_pSettingDlg); kb && kb->m_pMusicDlg)
        if (CWnd* v = kb->m_pMusicDlg->KeyboardView()) view = v->m_hWnd;
    dlg->m_hMusicView.store(view);
    if (!snap->current) return;
    for (MYLIST_NODE* n = gDevList.list.GetAt(0); n; n = n->next) {
        auto* rec = static_cast<ST_DEV*>(n->item);
        CSettingDlg* w = rec ? rec->pSettingDlg : nullptr;
        if (!w || !rec->pVar || rec->pVar->ShowMusic == 0) continue;
        const bool keyboard = rec->nDevType == DEV_TYPE_KEYBOARD;
        if (!w->m_pMusicState) w->m_pMusicState = make_music_state(keyboard);
        ST_MUSIC_TARGET t;
        t.state = w->m_pMusicState;
        t.dev = rec->pHidDev;
        t.var = std::make_shared<const ST_DEVVAR>(*rec->pVar);
        t.devFolder = rec->szPath;
        t.bKeyboard = keyboard;
        t.bHandle = t.dev && t.dev->GetHandle() != 0;
        t.bBT = rec->bBT;
        if (auto* kbw = dynamic_cast<CSettingKBDlg*>(w); kbw && kbw->m_pKeyDlg)
            if (const IKbPicture* pic = kbw->m_pKeyDlg->KbPicture()) {
                const std::shared_ptr<const ST_MUSIC_GEOMETRY>* was = nullptr;
                if (before)
                    for (const ST_MUSIC_TARGET& b : before->targets)
                        if (b.state == t.state && b.geo) was = &b.geo;
                ST_MUSIC_GEOMETRY geo;
                geo.Take(*pic, *rec->pVar, was ? was->get() : nullptr);
                t.geo = was && **was == geo ? *was : std::make_shared<const ST_MUSIC_GEOMETRY>(geo);
            }
        snap->targets.push_back(std::move(t));
        snap->showMusic.push_back(rec->pVar->ShowMusic);
    }
}

// The snapshot the UI thread offered last, for the cycles of that main dialog.
struct Offer {
    std::mutex mu;
    CQuillDlg* dlg = nullptr;
    Snapshot snap;
    int64_t atMs = 0;
    unsigned wakes = 0;  // the dialog's music wakes when it was taken
};
Offer& offer() {
    static Offer o;
    return o;
}

bool take_offer(CQuillDlg* dlg, Snapshot* snap) {
    Offer& o = offer();
    std::lock_guard<std::mutex> g(o.mu);
    // Only a fresh offer of a current window, taken since the last change the thread was woken
    // for; anything else is asked of the UI thread.
    if (o.dlg != dlg || !o.snap.taken || !o.snap.current || o.wakes != dlg->m_nMusicWakes.load() ||
        base::NowMs() - o.atMs > MUSIC_OFFER_FRESH_MS)
        return false;
    *snap = o.snap;
    return true;
}

}  // namespace

void offer_music_snapshot(CQuillDlg* dlg) {
    if (!dlg) return;
    Snapshot snap;
    const unsigned wakes = dlg->m_nMusicWakes.load();
    Offer& o = offer();
    // The offer changes on this thread alone: reading it here needs no lock.
    take_snapshot(dlg, &snap, o.dlg == dlg ? &o.snap : nullptr);
    std::lock_guard<std::mutex> g(o.mu);
    o.dlg = dlg;
    o.wakes = wakes;
    o.snap = std::move(snap);
    o.atMs = base::NowMs();
}

void withdraw_music_snapshot() {
    Snapshot none;
    Offer& o = offer();
    std::lock_guard<std::mutex> g(o.mu);
    o.dlg = nullptr;
    std::swap(o.snap, none);  // the devices and states it held are let go after the lock
}

void Music_Theard(CQuillDlg* dlg) {
    dlg->m_hMusicExit.Wait(MUSIC_START_WAIT_MS);
    int prevMode = -1, silentCycles = 0, skip = 0;
    while (!dlg->m_bMusicExit.load()) {
        if (dlg->m_hMusicExit.Wait(MUSIC_CYCLE_MS)) break;
        ST_MUSIC_CYCLE c;
        c.set = ST_MUSIC_SETTINGS::FromGlobal();
        Snapshot snap;
        if (!c.set.bOff) {
            dlg->OnMusicCycle();
            if (!take_offer(dlg, &snap)) dlg->RunOnUiThread([&] { take_snapshot(dlg, &snap); });
        }
        if (c.set.bOff || !snap.taken || !snap.current) {
            // Nothing to light: no cycles until music lighting is switched on or a settings window
            // becomes current (or the exit), so a program waiting for a device sits still.
            base::WaitForAny({&dlg->m_hMusicExit, &dlg->m_hMusicWake}, base::INFINITE);
            continue;
        }
        int32_t levels[MUSIC_LEVEL_COUNT];
        {
            std::lock_guard<std::mutex> g(dlg->m_lockLevels);
            std::copy(dlg->m_nLevels, dlg->m_nLevels + MUSIC_LEVEL_COUNT, levels);
        }
        const bool any = std::any_of(levels, levels + MUSIC_LEVEL_COUNT, [](int32_t v) { return v != 0; });
        if (any) {
            c.silent = false;
            silentCycles = 0;
            dlg->m_nSilenceTick.store(0);
        } else {
            c.silent = true;
            if (++silentCycles > 100) {
                const DWORD now = base::GetTickCount();
                if (dlg->m_nSilenceTick.load() == 0) dlg->m_nSilenceTick.store(now ? now : 1);
                if (now - dlg->m_nSilenceTick.load() >= MUSIC_IDLE_MS) ::PostMessage(dlg->m_hWnd, WM_MUSIC_IDLE, 0, 0);
                if (++skip <= 30) continue;
                skip = 0;
            }
        }
        c.changed = c.set.nMode != prevMode;
        prevMode = c.set.nMode;
        c.levels = levels;
        c.Suwnd = gVar.Suwnd;
        c.nDebug = nDebugLevel;
        c.appDir = szAppDir;
        for (size_t i = 0; i < snap.targets.size(); ++i) {
            const ST_MUSIC_TARGET& t = snap.targets[i];
            const BYTE show = snap.showMusic[i];
            if (t.bKeyboard) {
                if (show & 1) build_kb_music_frame(t, c);
                if (show & 2) build_lightbar_music_frame(t, c);
            } else {
                build_mouse_music_frame(t, c);
            }
        }
    }
    withdraw_music_snapshot();
    pfnLog("Music_Theard Exit");
}
