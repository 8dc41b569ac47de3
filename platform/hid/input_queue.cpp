#include "platform/hid/input_queue.h"

#include <cstring>

#include "platform/base/clock.h"

namespace hid {

void InputQueue::Push(const BYTE* data, size_t length) {
    if (!data || length == 0) return;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (shut_ != HidError::Ok) return;
        if (reports_.size() >= kMaxReports) reports_.pop_front();
        reports_.emplace_back(data, data + length);
    }
    cv_.notify_all();
}

HidError InputQueue::Read(BYTE* buffer, size_t length, DWORD timeoutMs, size_t* got) {
    if (got) *got = 0;
    if (!buffer || length == 0) return HidError::InvalidArgument;
    std::unique_lock<std::mutex> lk(mu_);
    auto ready = [&]() { return !reports_.empty() || shut_ != HidError::Ok || cancelled_; };
    if (!ready()) {
        if (timeoutMs == 0) return HidError::Timeout;
        base::GetClock().WaitFor(cv_, lk, timeoutMs, ready);
    }
    if (!reports_.empty() && shut_ == HidError::Ok && !cancelled_) {
        std::vector<BYTE> r = std::move(reports_.front());
        reports_.pop_front();
        size_t n = r.size() < length ? r.size() : length;
        std::memcpy(buffer, r.data(), n);
        if (got) *got = n;
        return HidError::Ok;
    }
    if (shut_ != HidError::Ok) return shut_;
    if (cancelled_) return HidError::Cancelled;
    return HidError::Timeout;
}

void InputQueue::Cancel() {
    {
        std::lock_guard<std::mutex> g(mu_);
        cancelled_ = true;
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
        if (shut_ == HidError::Ok) shut_ = err;
        reports_.clear();
    }
    cv_.notify_all();
}

size_t InputQueue::Pending() {
    std::lock_guard<std::mutex> g(mu_);
    return reports_.size();
}

}  // namespace hid
