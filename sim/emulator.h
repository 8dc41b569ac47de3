// Shared parts of the firmware emulators: the record of every report with its time (so tests can
// check bytes and pacing), the fault knobs, and plain HID interfaces that real devices carry beside
// their vendor interfaces.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid/sim/sim_host.h"

namespace sim {

struct SimRecord {
    enum Kind { Write, SetFeature, GetFeature, Input };
    int64_t timeUs;  // on the process clock
    Kind kind;
    std::vector<BYTE> bytes;  // as sent, or as answered for GetFeature and Input
};

class Recorder {
public:
    void Add(SimRecord::Kind kind, const BYTE* data, size_t length);
    std::vector<SimRecord> Records() const;
    // Only the records of one kind.
    std::vector<SimRecord> Of(SimRecord::Kind kind) const;
    // A report the device refused because it breaks the format the host must send, in words.
    void AddProtocolError(std::string text);
    std::vector<std::string> ProtocolErrors() const;
    // Forgets the records and the protocol errors.
    void Clear();

private:
    mutable std::mutex mu_;
    std::vector<SimRecord> records_;
    std::vector<std::string> errors_;
};

// One answer that comes late: the Nth answer (1-based), ms milliseconds late on the process clock.
struct LateAnswer {
    int n = 0;
    int ms = 0;
};

// Faults a scenario or a test can arm. Counts are 1-based; 0 is off. Delays run on the process
// clock (virtual in tests), so an answer later than the host's wait is a time-out there too.
struct FaultKnobs {
    int dropAnswer = 0;   // the Nth answer (feature fetch or acknowledgement) never comes
    int delayAnswer = 0;  // the Nth answer comes delayMs late
    int delayMs = 0;
    std::vector<LateAnswer> lateAnswers;  // more late answers, each with its own delay
    bool gifMismatch = false;             // the animation parameters are acknowledged as not accepted
    int rejectPages = 0;                  // the first N screen pages are acknowledged as not accepted; -1 all
    int wrongPacketAt = 0;                // the acknowledgement of the Nth screen page names a wrong packet
    int unplugAtPacket = 0;               // the device leaves the bus when its Nth report arrives
};

// The fate of the Nth answer (1-based) under the knobs: false when it never comes; else *delayMs
// is how late it comes (0 on time).
bool ScheduleAnswer(const FaultKnobs& faults, int n, int* delayMs);

// A boot keyboard interface (8-byte input, LED output), as the first interface of a keyboard.
class BootKeyboardInterface final : public hid::sim::SimInterface {
public:
    BootKeyboardInterface(WORD vid, WORD pid, WORD version);
    hid::HidError OnWrite(const BYTE* data, size_t length) override;
};

}  // namespace sim
