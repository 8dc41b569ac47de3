/*
 * Hands byte reports from a pushing thread to blocking readers through a bounded queue, under one
 * mutex and one condition variable. Push, Cancel and Shut change the state under the lock and then
 * wake the waiters; Read decides whether a report, the shut error, a cancel or the time-out ends
 * it. The clock-hold ids are shared state too: each is swapped for 0 as it is taken out to be
 * ended, so no hold ends twice.
 */
#include "platform/hid/input_queue.h"

#include <cstring>
#include <utility>

#include "platform/base/clock.h"
#include "platform/base/clock_hold.h"

namespace hid {

void InputQueue::Push(const BYTE* data, size_t length) {
    if (!data || length == 0) return;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (shut_ != HidError::Ok) return;
        if (reports_.size() >= kMaxReports) reports_.pop_front();
        reports_.emplace_back(data, data + length);
        // One hold covers all the reports that arrive before the woken read runs.
        if (waiting_ > 0 && !arrivalHold_) arrivalHold_ = base::BeginClockHold(false);
    }
    cv_.notify_all();
}

HidError InputQueue::Read(BYTE* buffer, size_t length, DWORD timeoutMs, size_t* got) {
    if (got) *got = 0;
    if (!buffer || length == 0) return HidError::InvalidArgument;
    std::unique_lock<std::mutex> lk(mu_);
    // The reader thread is back: what it took last is dealt with (ended once a new hold, if any,
    // is in force, so the time never moves in between).
    struct Ended {
        // Declared after lk, so the destructor runs with mu_ still locked, whichever return is
        // taken.
        int64_t id;
        ~Ended() { base::EndClockHold(id); }
    } previous{std::exchange(takenHold_, 0)};
    auto ready = [&]() { return !reports_.empty() || shut_ != HidError::Ok || cancelled_; };
    if (!ready()) {
        if (timeoutMs == 0) return HidError::Timeout;
        // This thread is about to sleep: a hold kept through the wait would stop the virtual clock
        // from reaching the time-out.
        base::EndClockHold(std::exchange(previous.id, 0));
        ++waiting_;
        base::GetClock().WaitFor(cv_, lk, timeoutMs, ready);
        --waiting_;
    }
    // A cancel wins over a queued report, which stays for a later read.
    const bool take = !reports_.empty() && shut_ == HidError::Ok && !cancelled_;
    // Taken by a reader thread, the report stays held while that thread deals with it.
    if (take && timeoutMs == base::INFINITE) takenHold_ = base::BeginClockHold(true);
    base::EndClockHold(std::exchange(arrivalHold_, 0));
    if (take) {
        std::vector<BYTE> r = std::move(reports_.front());
        reports_.pop_front();
        // A longer report is cut and its tail lost: 64 bytes read into 8 give *got = 8.
        size_t n = r.size() < length ? r.size() : length;
        std::memcpy(buffer, r.data(), n);
        if (got) *got = n;
        return HidError::Ok;
    }
    if (shut_ != HidError::Ok) return shut_;
    if (cancelled_) return HidError::Cancelled;
    return HidError::Timeout;
}

void InputQueue::EndHolds() {
    base::EndClockHold(std::exchange(arrivalHold_, 0));
    base::EndClockHold(std::exchange(takenHold_, 0));
}

InputQueue::~InputQueue() {
    std::lock_guard<std::mutex> g(mu_);
    EndHolds();
}

void InputQueue::Cancel() {
    {
        std::lock_guard<std::mutex> g(mu_);
        cancelled_ = true;
        EndHolds();
    }
    cv_.notify_all();
}

void InputQueue::ResetCancel() {
    std::lock_guard<std::mutex> g(mu_);
    cancelled_ = false;
}

void InputQueue::Shut(HidError err) {
    {
        std::lock_guard<std::mutex> g(mu_);
        // The first error stays: closing after an unplug still leaves NotConnected.
        if (shut_ == HidError::Ok) shut_ = err;
        reports_.clear();
        EndHolds();
    }
    cv_.notify_all();
}

int InputQueue::Waiting() {
    std::lock_guard<std::mutex> g(mu_);
    return waiting_;
}

size_t InputQueue::Pending() {
    std::lock_guard<std::mutex> g(mu_);
    return reports_.size();
}

}  // namespace hid
