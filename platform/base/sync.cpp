/*
 * Implements events, semaphores, waiting on several of them at once, and threads built on
 * pthreads. Signal states and the table of waits in progress share one process-wide lock. A wait
 * first tries to take a signal; if there is none, it registers its own condition under each object
 * and sleeps through the process clock. Set and Release change the state, then wake the waits
 * registered under that object, which try again to take the signal. A thread start hands a heap
 * record to the new thread, and both Start and the destructor go through Join first.
 */
#include "platform/base/sync.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>

namespace base {

namespace {
// One lock for every event and semaphore, so that waits on several objects stay simple; each wait
// has its own condition, registered with the objects it waits on, so that a signal wakes only the
// threads waiting on that object.
std::mutex& SyncMutex() {
    static std::mutex m;
    return m;
}

// Lives on the stack of the waiting WaitForAny, while the table keeps a bare pointer to it, so its
// entries must be erased before that call returns.
struct SyncWaiter {
    std::condition_variable_any cv;
};

// The waits in progress, by the object each waits on (the sync lock held; a map, whose places stay
// valid while others come and go).
std::multimap<const Waitable*, SyncWaiter*>& Waiters() {
    static std::multimap<const Waitable*, SyncWaiter*> w;
    return w;
}

// Wakes the threads waiting on that object, and no other (the sync lock held).
void WakeWaitersLocked(const Waitable* object) {
    auto [from, to] = Waiters().equal_range(object);
    // Waking is only a hint: each woken thread tries to take the signal again under the lock. When
    // three threads wait on one auto-reset event, the first to get the lock takes the signal and
    // the others sleep on.
    for (auto it = from; it != to; ++it) it->second->cv.notify_all();
}
}  // namespace

Event::Event(bool manualReset, bool initialState) : manual_(manualReset), state_(initialState) {}

void Event::Set() {
    std::lock_guard<std::mutex> g(SyncMutex());
    state_ = true;
    WakeWaitersLocked(this);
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
    // An auto-reset event is cleared by the wait that takes it, so two calls of Set with no wait
    // between them let only one wait through.
    if (!manual_) state_ = false;
    return true;
}

bool Event::Wait(DWORD timeoutMs) { return WaitForAny({this}, timeoutMs) == WAIT_OBJECT_0; }

Semaphore::Semaphore(long initial, long maximum) : count_(initial), max_(maximum) {}

bool Semaphore::Release(long count) {
    std::lock_guard<std::mutex> g(SyncMutex());
    // All or nothing: with a count of 4 and a maximum of 5, Release(2) returns false and the count
    // stays 4.
    if (count <= 0 || count_ + count > max_) return false;
    count_ += count;
    WakeWaitersLocked(this);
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
        // Earlier objects win when several are signalled, and only the winner's signal is taken. A
        // null entry is skipped but keeps its place, so {null, event} reports WAIT_OBJECT_0 + 1.
        for (size_t i = 0; i < objects.size(); ++i) {
            if (objects[i] && objects[i]->TryTakeLocked()) {
                hit = WAIT_OBJECT_0 + (DWORD)i;
                return true;
            }
        }
        return false;
    };
    if (pred() || timeoutMs == 0) return hit;
    SyncWaiter self;
    std::vector<std::multimap<const Waitable*, SyncWaiter*>::iterator> registered;
    registered.reserve(objects.size());
    for (Waitable* o : objects)
        if (o) registered.push_back(Waiters().emplace(o, &self));
    GetClock().WaitFor(self.cv, lk, timeoutMs, pred);
    // Erasing by iterator removes just this wait's entries, even where other threads wait on the
    // same object.
    for (auto it : registered) Waiters().erase(it);
    return hit;
}

struct Thread::Native {
    // The handle means something only while started is true; pthread_t has no portable value for
    // "no thread".
    pthread_t handle{};
    std::atomic<bool> started{false};
};

namespace {

struct ThreadStart {
    std::function<void()> body;
    std::string name;
};

void* RunThread(void* arg) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
    // Linux takes at most 15 characters and a terminator and refuses a longer name outright, so
    // "download-worker-1" is cut to "download-worker".
    if (!start->name.empty()) pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    start->body();
    return nullptr;
}

size_t MinimumThreadStack() {
    long m = sysconf(_SC_THREAD_STACK_MIN);
    return m > 0 ? (size_t)m : (size_t)PTHREAD_STACK_MIN;
}

}  // namespace

size_t ThreadStackFor(size_t requested) {
    if (requested == 0 || requested < MinimumThreadStack()) return 0;
    long page = sysconf(_SC_PAGESIZE);
    const size_t p = page > 0 ? (size_t)page : 4096;
    // Rounds up to whole pages: with pages of 4096 bytes, 20000 becomes 5 pages, 20480 bytes.
    return (requested + p - 1) / p * p;
}

size_t CurrentThreadStackSize() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    size_t size = 0;
    if (pthread_attr_getstacksize(&attr, &size) != 0) size = 0;
    pthread_attr_destroy(&attr);
    return size;
}

Thread::Thread() : native_(std::make_unique<Native>()) {}

Thread::~Thread() { Join(); }

bool Thread::Joinable() const { return native_->started.load(); }

void Thread::Start(std::function<void()> body, const std::string& name, size_t stackBytes) {
    Join();
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(body), name});
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    const size_t stack = ThreadStackFor(stackBytes);
    if (stack) pthread_attr_setstacksize(&attr, stack);
    // The record stays owned here until the thread exists, so the throw below frees it on failure.
    // After success it must not be touched, since the new thread may already have deleted it.
    int rc = pthread_create(&native_->handle, &attr, &RunThread, start.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_create");
    start.release();  // the thread owns it now
    native_->started.store(true);
}

void Thread::Join() {
    // A thread cannot wait for its own end, so a call from the thread itself returns at once, as
    // does one with nothing to join.
    if (!native_->started.load() || pthread_equal(native_->handle, pthread_self())) return;
    pthread_join(native_->handle, nullptr);
    // Cleared so that a second Join does not pass an already joined handle to pthread_join, which
    // is undefined.
    native_->started.store(false);
}

}  // namespace base
