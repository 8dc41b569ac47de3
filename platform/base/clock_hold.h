// Holds of the virtual clock: a hand-over between threads in flight (an input report on its way to
// the thread that reads it, and being dealt with there). While one is held, the virtual clock lets
// no wait of another thread than the hold's owner run out, for at most kClockHoldLimitMs of real
// time per hold: a loaded machine may take longer than the clock's grace period to hand a report
// over. On the real clock nothing is held.
#pragma once

#include <cstdint>

namespace base {

constexpr int kClockHoldLimitMs = 1000;

// ownedByCaller: the calling thread is the owner (else none). The id is for EndClockHold; 0 when
// the process clock is not virtual.
int64_t BeginClockHold(bool ownedByCaller);
void EndClockHold(int64_t id);

}  // namespace base
