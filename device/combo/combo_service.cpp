#include "device/combo/combo_service.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/devlist.h"
#include "core/log.h"
#include "core/message_ids.h"
#include "device/combo/dev_combo_film.h"
#include "platform/base/clock.h"
#include "platform/base/sync.h"
#include "platform/hid/hid.h"
#include "platform/ui/window.h"

namespace {

// The platform error numbers the log lines carry.
int ErrorNumber(hid::HidError e) {
    switch (e) {
        case hid::HidError::Ok:
            return 0;
        case hid::HidError::NotConnected:
            return 1167;
        case hid::HidError::InvalidArgument:
            return 6;
        case hid::HidError::AccessDenied:
            return 5;
        case hid::HidError::Timeout:
            return 1460;
        case hid::HidError::Cancelled:
            return 995;
        case hid::HidError::IoError:
            break;
    }
    return 31;
}

// Member slots: 0 the keyboard, 1 the mouse.
constexpr int kKb = 0;
constexpr int kMs = 1;

struct ComboService {
    ST_COMBO* combo = nullptr;  // the key; the thread never reads the record
    std::mutex mu;              // guards member and rec
    // Held for one whole exchange of a member (a block write or read): the members share the
    // receiver and see each other's answers, so their exchanges go one at a time.
    std::shared_ptr<std::recursive_mutex> exchange = std::make_shared<std::recursive_mutex>();
    CDevComboFilm* member[2] = {};
    ST_DEV* rec[2] = {};
    HWND hWnd = nullptr;
    std::string path;
    std::string name;
    base::Thread thread;
    std::atomic<intptr_t> handle{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
};

// The table. Its lock is taken before an entry's.
std::mutex gMu;
std::vector<std::shared_ptr<ComboService>> gServices;

bool debug_log_on() { return (uint32_t)nDebugLevel != 0; }

// An entry whose thread has ended belongs to a record that is going (its WM_COMBO_PLUGOUT is
// posted): a new record at the same address gets a new entry. gMu held.
void ReapLocked() {
    for (size_t i = 0; i < gServices.size();) {
        if (gServices[i]->started && gServices[i]->done) {
            gServices[i]->thread.Join();
            gServices.erase(gServices.begin() + (long)i);
        } else {
            ++i;
        }
    }
}

// The live entry of a record, made when there is none. gMu held.
std::shared_ptr<ComboService> EntryLocked(ST_COMBO* combo) {
    ReapLocked();
    for (auto& s : gServices)
        if (s->combo == combo) return s;
    auto s = std::make_shared<ComboService>();
    s->combo = combo;
    gServices.push_back(s);
    return s;
}

void Route(const BYTE* r, ComboService& s) {
    if (r[1] != COMBO_NOTIFY) {
        // An answer: both members see it; each waiter picks the answers to its own command.
        std::lock_guard<std::mutex> g(s.mu);
        for (CDevComboFilm* m : s.member)
            if (m) m->m_Ring.Write(r, 20);
        return;
    }
    if (debug_log_on()) log_hex(r, 20, 0, "Read(Combo): ");
    const int slot = r[3] == 0 ? kKb : kMs;
    const int32_t type = r[3] == 0 ? DEV_TYPE_KEYBOARD : DEV_TYPE_MOUSE;
    ST_DEV* rec = nullptr;
    {
        std::lock_guard<std::mutex> g(s.mu);
        if (r[3] <= 1) rec = s.rec[slot];
        if (r[5] == COMBO_KIND_ONLINE) {
            pfnLog("%s bOnline=%x", r[3] == 0 ? "Kb" : "Ms", (unsigned)r[6]);
            if (!rec) {
                // The main window identifies the member, whatever the value says.
                PostMessage(s.hWnd, WM_COMBO_MEMBER, (WPARAM)s.combo, (LPARAM)type);
                return;
            }
            if (s.member[slot]) s.member[slot]->m_bOnline.store(r[6]);
        }
    }
    if (rec && s.hWnd && IsWindow(s.hWnd))
        PostMessage(s.hWnd, WM_DEVICE_BEHAVIOR, (WPARAM)((r[6] << 8) | r[5]), (LPARAM)rec);
}

void ServiceThread_Combo(std::shared_ptr<ComboService> s) {
    pfnLog("ServiceThread_Combo(%s) Start...", s->name.c_str());
    hid::HidHandle h = 0;
    const hid::HidError err = hid::HidOpen(s->path, &h);
    if (err != hid::HidError::Ok) {
        pfnLog("ServiceThread_Combo open err=0x%x", (unsigned)ErrorNumber(err));
        // The record goes, so that a later scan can serve the receiver again.
        PostMessage(s->hWnd, WM_COMBO_PLUGOUT, (WPARAM)s->combo, 0);
        s->done = true;
        return;
    }
    s->handle = h;
    BYTE r[20];
    // The stop is looked at once the handle is named: a stop that came before sees no handle to
    // cancel, and is seen here.
    while (!s->stop.load()) {
        std::memset(r, 0, sizeof r);
        r[0] = COMBO_REPORT_ID;
        size_t got = 0;
        const hid::HidError e = hid::HidRead(h, r, sizeof r, base::INFINITE, &got);
        if (e == hid::HidError::Ok) {
            if (got >= sizeof r && r[0] == COMBO_REPORT_ID) Route(r, *s);
            continue;
        }
        if (e == hid::HidError::Cancelled) break;  // the stop
        pfnLog("ServiceThread_Combo ReadFile Err=%d", ErrorNumber(e));
        if (e == hid::HidError::NotConnected) {
            // A waiting member fails at once.
            BYTE gone[20] = {COMBO_GONE};
            Route(gone, *s);
            PostMessage(s->hWnd, WM_COMBO_PLUGOUT, (WPARAM)s->combo, 0);
            break;
        }
        if (e == hid::HidError::InvalidArgument) break;
        // Keeps failing: a pause before the next try instead of a spin on the error.
        base::SleepMs(100);
    }
    s->handle = 0;
    hid::HidClose(h);
    pfnLog("ServiceThread_Combo(%s) exit", s->name.c_str());
    s->done = true;
}

}  // namespace

void StartComboService(ST_COMBO* combo) {
    if (!combo) return;
    std::lock_guard<std::mutex> g(gMu);
    std::shared_ptr<ComboService> s = EntryLocked(combo);
    if (s->started) return;
    {
        std::lock_guard<std::mutex> m(s->mu);
        s->rec[kKb] = combo->pKB;
        s->rec[kMs] = combo->pMS;
    }
    s->hWnd = (HWND)combo->hWnd;
    s->path = combo->szPath;
    s->name = combo->pMS ? combo->pMS->szShortName : combo->pKB ? combo->pKB->szShortName : std::string();
    s->started = true;
    s->thread.Start([s]() { ServiceThread_Combo(s); }, "ComboService", COMBO_SERVICE_STACK);
}

void StopComboServices() {
    // The entries stay in the table until their threads are joined: a member that goes meanwhile
    // still leaves the thread's entry.
    std::vector<std::shared_ptr<ComboService>> all;
    {
        std::lock_guard<std::mutex> g(gMu);
        all = gServices;
    }
    for (auto& s : all) {
        s->stop = true;
        if (intptr_t h = s->handle.load()) hid::HidCancelRead(h);
    }
    for (auto& s : all) s->thread.Join();
    std::lock_guard<std::mutex> g(gMu);
    for (auto& s : all) std::erase(gServices, s);
}

int JoinFinishedComboServices() {
    std::lock_guard<std::mutex> g(gMu);
    ReapLocked();
    int running = 0;
    for (auto& s : gServices)
        if (s->started) ++running;
    return running;
}

bool combo_service_reading(ST_COMBO* combo) {
    std::lock_guard<std::mutex> g(gMu);
    for (auto& s : gServices)
        if (s->combo == combo && s->handle.load() != 0) return true;
    return false;
}

void route_combo_packet(const BYTE* report, ST_COMBO* combo) {
    if (!report || !combo) return;
    std::shared_ptr<ComboService> s;
    {
        std::lock_guard<std::mutex> g(gMu);
        for (auto& e : gServices)
            if (e->combo == combo && !(e->started && e->done)) s = e;
    }
    if (s) Route(report, *s);
}

bool combo_member_join(CDevComboFilm* member) {
    if (!member || !member->pDEV) return false;
    // The receiver the member's handle was opened on: two receivers of one model serve the same
    // records, so the record does not tell which one this member talks through.
    ST_COMBO* combo = find_combo_by_path(member->GetPath().c_str());
    if (!combo) return false;
    const int slot = combo->pKB == member->pDEV ? kKb : combo->pMS == member->pDEV ? kMs : -1;
    if (slot < 0) return false;
    std::lock_guard<std::mutex> g(gMu);
    std::shared_ptr<ComboService> s = EntryLocked(combo);
    // The record is served by this receiver now: another receiver's thread no longer reports it.
    for (auto& other : gServices) {
        if (other == s) continue;
        std::lock_guard<std::mutex> m(other->mu);
        if (other->rec[slot] == member->pDEV) other->rec[slot] = nullptr;
    }
    std::lock_guard<std::mutex> m(s->mu);
    s->member[slot] = member;
    s->rec[slot] = member->pDEV;
    member->m_pReceiverLock = s->exchange;
    return true;
}

void combo_member_leave(CDevComboFilm* member) {
    if (!member) return;
    std::lock_guard<std::mutex> g(gMu);
    for (auto& s : gServices) {
        std::lock_guard<std::mutex> m(s->mu);
        for (CDevComboFilm*& p : s->member)
            if (p == member) p = nullptr;
    }
}
