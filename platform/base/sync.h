// Events, semaphores, waiting on several at once, and joinable threads. Every wait goes through
// the process clock, so tests on the virtual clock never wait out a time-out for real.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"

namespace base {

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;

class Waitable {
public:
    virtual ~Waitable() = default;

protected:
    friend DWORD WaitForAny(const std::vector<Waitable*>& objects, DWORD timeoutMs);
    // Called with the shared sync lock held: true when signalled, consuming the signal where the
    // object is auto-reset or counted.
    virtual bool TryTakeLocked() = 0;
};

class Event final : public Waitable {
public:
    explicit Event(bool manualReset = false, bool initialState = false);
    void Set();
    void Reset();
    bool IsSet() const;
    // true when signalled within the time-out.
    bool Wait(DWORD timeoutMs = INFINITE);

private:
    bool TryTakeLocked() override;
    bool manual_;
    bool state_;
};

class Semaphore final : public Waitable {
public:
    Semaphore(long initial, long maximum);
    // false (and no change) when the count would pass the maximum.
    bool Release(long count = 1);
    bool Wait(DWORD timeoutMs = INFINITE);
    long Count() const;

private:
    bool TryTakeLocked() override;
    long count_;
    long max_;
};

// WAIT_OBJECT_0 + index of the first signalled object (taking its signal), or WAIT_TIMEOUT.
DWORD WaitForAny(const std::vector<Waitable*>& objects, DWORD timeoutMs);

// A named thread that must be joined; destruction joins a thread still running.
class Thread {
public:
    Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();
    // stackBytes is the stack the thread asks for; 0, or a size below the platform's minimum,
    // gives the platform's default stack (see ThreadStackFor).
    void Start(std::function<void()> body, const std::string& name = std::string(), size_t stackBytes = 0);
    void Join();
    bool Joinable() const;

private:
    struct Native;
    std::unique_ptr<Native> native_;
};

// The stack a thread start gives for a request: 0 (the platform's default stack) when the request
// is 0 or below the platform's minimum thread stack, else the request rounded up to whole pages.
size_t ThreadStackFor(size_t requested);
// The stack size of the calling thread, in bytes (0 when the platform cannot tell).
size_t CurrentThreadStackSize();

}  // namespace base
