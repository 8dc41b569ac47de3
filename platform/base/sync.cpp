#include "platform/base/sync.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>

namespace base {

namespace {
// One lock and one condition for every event and semaphore: waits on several objects are then
// simple and the program has few enough of them that the shared wake-ups cost nothing.
std::mutex& SyncMutex() {
    static std::mutex m;
    return m;
}
std::condition_variable_any& SyncCv() {
    static std::condition_variable_any cv;
    return cv;
}
}  // namespace

Event::Event(bool manualReset, bool initialState) : manual_(manualReset), state_(initialState) {}

void Event::Set() {
    {
        std::lock_guard<std::mutex> g(SyncMutex());
        state_ = true;
    }
    SyncCv().notify_all();
}

void Event::Reset() {
    std::lock_guard<std::mutex> g(SyncMutex());
    state_ = false;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> g(SyncMutex());
    return state_;
}

bool Event::TryTakeLocked() {
    if (!state_) return false;
    if (!manual_) state_ = false;
    return true;
}

bool Event::Wait(DWORD timeoutMs) { return WaitForAny({this}, timeoutMs) == WAIT_OBJECT_0; }

Semaphore::Semaphore(long initial, long maximum) : count_(initial), max_(maximum) {}

bool Semaphore::Release(long count) {
    {
        std::lock_guard<std::mutex> g(SyncMutex());
        if (count <= 0 || count_ + count > max_) return false;
        count_ += count;
    }
    SyncCv().notify_all();
    return true;
}

long Semaphore::Count() const {
    std::lock_guard<std::mutex> g(SyncMutex());
    return count_;
}

bool Semaphore::TryTakeLocked() {
    if (count_ <= 0) return false;
    --count_;
    return true;
}

bool Semaphore::Wait(DWORD timeoutMs) { return WaitForAny({this}, timeoutMs) == WAIT_OBJECT_0; }

DWORD WaitForAny(const std::vector<Waitable*>& objects, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lk(SyncMutex());
    DWORD hit = WAIT_TIMEOUT;
    auto pred = [&]() {
        for (size_t i = 0; i < objects.size(); ++i) {
            if (objects[i] && objects[i]->TryTakeLocked()) {
                hit = WAIT_OBJECT_0 + (DWORD)i;
                return true;
            }
        }
        return false;
    };
    GetClock().WaitFor(SyncCv(), lk, timeoutMs, pred);
    return hit;
}

Thread::~Thread() {
    if (t_.joinable()) t_.join();
}

void Thread::Start(std::function<void()> body, const std::string& name) {
    if (t_.joinable()) t_.join();
    t_ = std::thread([body = std::move(body), name]() {
        if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        body();
    });
}

void Thread::Join() {
    if (t_.joinable() && t_.get_id() != std::this_thread::get_id()) t_.join();
}

}  // namespace base
