/*
 * Gives the process one replaceable clock: GetClock returns what SetClock installed, and the
 * sleeps, alarms and tick counts here go through it. Virtual time moves when someone sleeps,
 * advances it or times out in WaitFor. Before moving it, WaitFor gives the signaller a real grace
 * period, then checks the clock holds and the due wake points that Alarm registers. Both expire in
 * real time, so a stuck one delays virtual time without freezing it.
 */
#include "platform/base/clock.h"

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <thread>

#include "platform/base/clock_hold.h"

namespace base {

namespace {

RealClock g_real;
std::atomic<Clock*> g_clock{&g_real};

// The holds in force, process-wide (see clock_hold.h).
struct ClockHold {
    std::thread::id owner;  // default: none
    std::chrono::steady_clock::time_point until;
};
std::mutex g_holdMu;
std::map<int64_t, ClockHold> g_holds;
int64_t g_nextHold = 1;

// A hold in force for a wait on the calling thread: one of another thread, within its limit.
bool HeldForCaller() {
    std::lock_guard<std::mutex> g(g_holdMu);
    const auto now = std::chrono::steady_clock::now();
    const std::thread::id me = std::this_thread::get_id();
    // A default owner id equals no running thread's, so such a hold stops every waiter, while an
    // owned hold does not stall its owner's own wait. Expired holds are passed over and stay until
    // EndClockHold.
    for (const auto& [id, h] : g_holds)
        if (h.owner != me && now < h.until) return true;
    return false;
}

SYSTEMTIME FromTimespec(time_t sec, long usec) {
    struct tm tmv;
    localtime_r(&sec, &tmv);
    SYSTEMTIME st;
    st.wYear = (WORD)(tmv.tm_year + 1900);
    st.wMonth = (WORD)(tmv.tm_mon + 1);
    st.wDayOfWeek = (WORD)tmv.tm_wday;
    st.wDay = (WORD)tmv.tm_mday;
    st.wHour = (WORD)tmv.tm_hour;
    st.wMinute = (WORD)tmv.tm_min;
    st.wSecond = (WORD)tmv.tm_sec;
    st.wMilliseconds = (WORD)(usec / 1000);
    return st;
}

}  // namespace

int64_t RealClock::NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void RealClock::SleepUs(int64_t us) {
    if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

SYSTEMTIME RealClock::LocalTime() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return FromTimespec(tv.tv_sec, tv.tv_usec);
}

bool RealClock::WaitFor(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lk, DWORD timeoutMs,
                        const std::function<bool()>& pred) {
    // Taken as a number, INFINITE would end the wait after about 49.7 days.
    if (timeoutMs == INFINITE) {
        cv.wait(lk, pred);
        return true;
    }
    return cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), pred);
}

VirtualClock::VirtualClock(int64_t startUs) : nowUs_(startUs), localBaseUs_(startUs) {}

int64_t VirtualClock::NowUs() {
    std::lock_guard<std::mutex> g(mu_);
    return nowUs_;
}

void VirtualClock::AdvanceTo(int64_t us) {
    std::lock_guard<std::mutex> g(mu_);
    // Time moves forward only: when two waits time out together, the one with the earlier deadline
    // must not pull it back.
    if (us > nowUs_) nowUs_ = us;
}

void VirtualClock::Advance(int64_t us) {
    if (us <= 0) return;
    std::lock_guard<std::mutex> g(mu_);
    nowUs_ += us;
}

void VirtualClock::SleepUs(int64_t us) { Advance(us); }

void VirtualClock::SetLocalTime(const SYSTEMTIME& t) {
    std::lock_guard<std::mutex> g(mu_);
    localBase_ = t;
    localBaseUs_ = nowUs_;
    localSet_ = true;
}

SYSTEMTIME VirtualClock::LocalTime() {
    std::lock_guard<std::mutex> g(mu_);
    if (!localSet_) {
        // An arbitrary fixed day; time of day follows the virtual time.
        int64_t ms = nowUs_ / 1000;
        SYSTEMTIME st;
        st.wYear = 2026;
        st.wMonth = 1;
        st.wDay = 1;
        st.wDayOfWeek = 4;
        st.wMilliseconds = (WORD)(ms % 1000);
        st.wSecond = (WORD)((ms / 1000) % 60);
        st.wMinute = (WORD)((ms / 60000) % 60);
        st.wHour = (WORD)((ms / 3600000) % 24);
        return st;
    }
    // Base time of day plus the virtual time since SetLocalTime: one second after 23:59:59.500
    // this is 86400500 ms, shown as 00:00:00.500 with the date of the base.
    int64_t ms = localBase_.wMilliseconds +
                 1000LL * (localBase_.wSecond + 60LL * (localBase_.wMinute + 60LL * localBase_.wHour)) +
                 (nowUs_ - localBaseUs_) / 1000;
    SYSTEMTIME st = localBase_;
    st.wMilliseconds = (WORD)(ms % 1000);
    st.wSecond = (WORD)((ms / 1000) % 60);
    st.wMinute = (WORD)((ms / 60000) % 60);
    st.wHour = (WORD)((ms / 3600000) % 24);
    return st;
}

void VirtualClock::AddWakePoint(int64_t us) {
    std::lock_guard<std::mutex> g(mu_);
    wakePoints_.insert(us);
}

void VirtualClock::RemoveWakePoint(int64_t us) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = wakePoints_.find(us);
    // Erasing through the iterator drops one registration; erasing by value would also drop those
    // of other alarms due at the same time.
    if (it != wakePoints_.end()) wakePoints_.erase(it);
    // The stamp goes with the last registration, so a later point at this time gets a full hold
    // limit.
    if (!wakePoints_.count(us)) dueSince_.erase(us);
}

bool VirtualClock::DuePointPending() {
    std::lock_guard<std::mutex> g(mu_);
    const auto now = std::chrono::steady_clock::now();
    bool pending = false;
    for (auto it = wakePoints_.begin(); it != wakePoints_.end() && *it <= nowUs_; ++it) {
        // emplace keeps an earlier stamp, so the limit runs from when the point was first seen due
        // here.
        const auto since = dueSince_.emplace(*it, now).first->second;
        if (now - since < std::chrono::milliseconds(kClockHoldLimitMs)) pending = true;
    }
    return pending;
}

// Called with lk held. With the time at 1000 ms, a 50 ms timeout and a point at 1020 ms, time goes
// to 1020 after a grace period, stays until the point is removed or its limit passes, then goes to
// 1050, where pred() decides.
bool VirtualClock::WaitFor(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lk, DWORD timeoutMs,
                           const std::function<bool()>& pred) {
    if (pred()) return true;
    if (timeoutMs == INFINITE) {
        cv.wait(lk, pred);
        return true;
    }
    int64_t deadline = NowUs() + (int64_t)timeoutMs * 1000;
    if (timeoutMs == 0) return pred();
    for (;;) {
        bool ok = cv.wait_for(lk, std::chrono::milliseconds(graceMs_), pred);
        if (ok) return true;
        // A report on its way to another thread, or what is due at this very time not done yet: the
        // time stands still until it is.
        if (HeldForCaller() || DuePointPending()) continue;
        // The next wake point after now and up to the deadline, if any: time goes there first.
        int64_t next = deadline;
        {
            // Locked in a scope of its own, because AdvanceTo locks mu_ itself.
            std::lock_guard<std::mutex> g(mu_);
            auto it = wakePoints_.upper_bound(nowUs_);
            if (it != wakePoints_.end() && *it < deadline) next = *it;
        }
        AdvanceTo(next);
        if (next == deadline) return pred();
    }
}

Clock& GetClock() { return *g_clock.load(); }

int64_t BeginClockHold(bool ownedByCaller) {
    // The real clock cannot be held. EndClockHold ignores the id 0, so callers can pair the two
    // calls without a check.
    if (!GetClock().IsVirtual()) return 0;
    std::lock_guard<std::mutex> g(g_holdMu);
    const int64_t id = g_nextHold++;
    g_holds[id] = ClockHold{ownedByCaller ? std::this_thread::get_id() : std::thread::id(),
                            std::chrono::steady_clock::now() + std::chrono::milliseconds(kClockHoldLimitMs)};
    return id;
}

void EndClockHold(int64_t id) {
    if (!id) return;
    std::lock_guard<std::mutex> g(g_holdMu);
    g_holds.erase(id);
}

void SetClock(Clock* clock) { g_clock.store(clock ? clock : &g_real); }

namespace {
std::atomic<int> g_timePeriodUsers{0};
}

void TimeBeginPeriod() { g_timePeriodUsers.fetch_add(1); }
void TimeEndPeriod() { g_timePeriodUsers.fetch_sub(1); }
int TimePeriodUsers() { return g_timePeriodUsers.load(); }

int64_t NowMs() { return GetClock().NowUs() / 1000; }

void SleepMs(int64_t ms) { GetClock().SleepUs(ms * 1000); }

// Binds to the clock in use now, so a later SetClock does not separate the wake point from the
// clock that holds it.
Alarm::Alarm(int64_t dueUs) : clock_(GetClock()), dueUs_(dueUs) { clock_.AddWakePoint(dueUs_); }

Alarm::~Alarm() {
    Cancel();
    std::lock_guard<std::mutex> g(mu_);
    // Covers an alarm whose Wait was not run. No thread may still be inside Wait at this point.
    if (registered_) clock_.RemoveWakePoint(dueUs_);
}

bool Alarm::Wait() { return Wait(nullptr); }

bool Alarm::Wait(const std::function<void()>& atDue) {
    std::unique_lock<std::mutex> lk(mu_);
    bool reached = false;
    for (;;) {
        // Checked before the time, so a cancel wins over a due time already reached.
        if (cancelled_) break;
        const int64_t now = clock_.NowUs();
        if (now >= dueUs_) {
            reached = true;
            break;
        }
        // Virtual time moves under other threads without telling anyone: look again shortly.
        const int64_t sliceUs = clock_.IsVirtual() ? 1000 : dueUs_ - now;
        cv_.wait_for(lk, std::chrono::microseconds(sliceUs));
    }
    if (reached && atDue) {
        // Unlocked so that atDue may call Cancel without a deadlock. The wake point stays
        // registered meanwhile, which holds virtual waits in place.
        lk.unlock();
        atDue();
        lk.lock();
    }
    if (registered_) {
        clock_.RemoveWakePoint(dueUs_);
        // Cleared so that neither another Wait nor the destructor removes the point twice, which
        // could take that of another alarm due at the same time.
        registered_ = false;
    }
    return reached;
}

void Alarm::Cancel() {
    {
        // Set under the lock, so a waiter cannot miss it between its check and its sleep.
        std::lock_guard<std::mutex> g(mu_);
        cancelled_ = true;
    }
    cv_.notify_all();
}

// Wraps to 0 after 2^32 ms; unsigned differences between two ticks stay right across the wrap.
DWORD GetTickCount() { return (DWORD)(uint64_t)NowMs(); }

SYSTEMTIME GetLocalTime() { return GetClock().LocalTime(); }

}  // namespace base

void DelayMs(int32_t milliseconds) {
    if (milliseconds <= 0) return;
    base::Clock& clock = base::GetClock();
    if (clock.IsVirtual()) {
        clock.SleepUs((int64_t)milliseconds * 1000);
        return;
    }
    // Widened before multiplying, since above 2147483 ms the product no longer fits in 32 bits.
    const int64_t deadline = clock.NowUs() + (int64_t)milliseconds * 1000;
    // A sleep never ends before its time, and the few tens of microseconds it may run over are
    // far below any device's pacing: no processor time is spent spinning.
    for (int64_t left = deadline - clock.NowUs(); left > 0; left = deadline - clock.NowUs()) clock.SleepUs(left);
}
