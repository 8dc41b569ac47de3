// One clock for every wait in the program: real time in use, virtual time in tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/base/types.h"

namespace base {

constexpr DWORD INFINITE = 0xFFFFFFFFu;

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time in microseconds.
    virtual int64_t NowUs() = 0;
    virtual void SleepUs(int64_t us) = 0;
    // Local wall-clock time.
    virtual SYSTEMTIME LocalTime() = 0;
    // Waits on cv (lk held) until pred() holds or timeoutMs passed; returns pred().
    // INFINITE waits for pred() alone.
    virtual bool WaitFor(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lk, DWORD timeoutMs,
                         const std::function<bool()>& pred) = 0;
    virtual bool IsVirtual() const { return false; }
    // A point in time something waits for on its own (see Alarm). The virtual clock lets no wait
    // jump past a registered point: a wait that would time out later first advances to it, and
    // stays there while the point is still registered (what is due there is not done yet), for at
    // most kClockHoldLimitMs of real time.
    virtual void AddWakePoint(int64_t /*us*/) {}
    virtual void RemoveWakePoint(int64_t /*us*/) {}
};

class RealClock final : public Clock {
public:
    int64_t NowUs() override;
    void SleepUs(int64_t us) override;
    SYSTEMTIME LocalTime() override;
    bool WaitFor(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lk, DWORD timeoutMs,
                 const std::function<bool()>& pred) override;
};

// Virtual time for tests. Sleeps advance the time and return at once. A wait whose condition does
// not come true within a short real grace period (the signaller in a test runs in-process and answers
// at once) jumps the time to its deadline and returns as timed out; when wake points lie before the
// deadline it jumps to each of them in turn first, giving what happens there its grace period.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(int64_t startUs = 1'000'000);
    int64_t NowUs() override;
    void SleepUs(int64_t us) override;
    SYSTEMTIME LocalTime() override;
    bool WaitFor(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lk, DWORD timeoutMs,
                 const std::function<bool()>& pred) override;
    bool IsVirtual() const override { return true; }
    void AddWakePoint(int64_t us) override;
    void RemoveWakePoint(int64_t us) override;

    void Advance(int64_t us);
    void AdvanceMs(int64_t ms) { Advance(ms * 1000); }
    // The wall clock shown at the current virtual instant.
    void SetLocalTime(const SYSTEMTIME& t);
    void SetGraceMs(int ms) { graceMs_ = ms; }

private:
    void AdvanceTo(int64_t us);
    // A registered point the time has reached, reached less than the hold limit ago (real time).
    bool DuePointPending();
    std::mutex mu_;
    int64_t nowUs_;
    int64_t localBaseUs_;
    SYSTEMTIME localBase_{};
    bool localSet_ = false;
    int graceMs_ = 100;
    std::multiset<int64_t> wakePoints_;
    std::map<int64_t, std::chrono::steady_clock::time_point> dueSince_;
};

Clock& GetClock();
// Installs a clock for the whole process (tests); nullptr restores the real clock.
void SetClock(Clock* clock);

// The finest timer resolution asked for and given back, counted: Linux timers need no setting, so
// the pair only counts its users (the band meter holds one for its life).
void TimeBeginPeriod();
void TimeEndPeriod();
int TimePeriodUsers();

int64_t NowMs();
void SleepMs(int64_t ms);
// Milliseconds since an arbitrary start, wrapping at 32 bits like the platform's tick count.
DWORD GetTickCount();
SYSTEMTIME GetLocalTime();

// Something that is due at a time of its own on the process clock (an emulated device's late
// answer): a thread waits for the due time, and anyone may cancel the wait. On the virtual clock the
// due time is a wake point from construction on, so a wait elsewhere that would time out after it
// sees what happens at the due time first. An alarm belongs to the clock in use when it was made
// and must not outlive it.
class Alarm {
public:
    explicit Alarm(int64_t dueUs);
    ~Alarm();
    Alarm(const Alarm&) = delete;
    Alarm& operator=(const Alarm&) = delete;
    // Blocks until the clock reaches the due time (true) or the alarm is cancelled (false).
    bool Wait();
    // The same, and at the due time runs atDue before the due time stops being a wake point: on the
    // virtual clock no other wait moves past it until what happens there (a late answer sent) is done.
    bool Wait(const std::function<void()>& atDue);
    void Cancel();
    int64_t DueUs() const { return dueUs_; }

private:
    Clock& clock_;
    const int64_t dueUs_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool cancelled_ = false;
    bool registered_ = true;
};

// Installs a virtual clock for the lifetime of a test scope.
class ScopedVirtualClock {
public:
    ScopedVirtualClock() { SetClock(&clock_); }
    ~ScopedVirtualClock() { SetClock(nullptr); }
    VirtualClock* operator->() { return &clock_; }
    VirtualClock& get() { return clock_; }

private:
    VirtualClock clock_;
};

}  // namespace base

// The system's packet pacing delay: waits at least the given milliseconds on the process clock,
// asleep (never spinning); on a virtual clock it advances the time at once. 0 or less returns at
// once.
void DelayMs(int32_t milliseconds);
