// The input reports waiting for one open handle, shared by the backends: a reader (the node's
// reader thread or an emulator) pushes, callers read with a time-out on the process clock.
// A report on its way holds the process clock (see platform/base/clock_hold.h): from its arrival
// while a read waits until a read takes it, and, taken by a read without a time-out (a reader
// thread's loop), until that thread's next read; so on the virtual clock no other wait runs out
// while the report is being handed over, however loaded the machine.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/hid/hid.h"

namespace hid {

class InputQueue {
public:
    // Reports kept unread per handle; the oldest is dropped when a further one arrives.
    static constexpr size_t kMaxReports = 64;

    void Push(const BYTE* data, size_t length);
    HidError Read(BYTE* buffer, size_t length, DWORD timeoutMs, size_t* got);
    // Ends the reads waiting now, and every read from now on, with Cancelled until ResetCancel
    // (reports that arrive meanwhile are kept).
    void Cancel();
    void ResetCancel();
    // Every read from now on fails with err (NotConnected after an unplug, Cancelled after a close).
    void Shut(HidError err);
    size_t Pending();
    // Reads waiting for a report now.
    int Waiting();
    ~InputQueue();

private:
    void EndHolds();  // mu_ held
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::deque<std::vector<BYTE>> reports_;
    bool cancelled_ = false;
    HidError shut_ = HidError::Ok;
    int waiting_ = 0;          // reads waiting for a report
    int64_t arrivalHold_ = 0;  // a report arrived for a waiting read
    int64_t takenHold_ = 0;    // a report a reader thread took and deals with
};

}  // namespace hid
