// Shared parts of the firmware emulators: the record of every report with its time (so tests can
// check bytes and pacing), the fault knobs, and plain HID interfaces that real devices carry beside
// their vendor interfaces.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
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

// What an emulated device received and what it holds. `blocks` counts, per write command code, the
// blocks the device took whole: a block counts when its last package is stored (a one-report block
// when that report is), a refused, dropped or unfinished one counts nothing, and reads count
// nothing. `memory` is a checksum of the state the device keeps (key matrices, macros, lighting,
// general block...): it changes with that memory and with nothing else.
struct SimStats {
    std::string member;  // the device behind a receiver of more than one ("keyboard", "mouse"); else empty
    std::map<BYTE, int> blocks;
    uint32_t memory = 0;
    int pace = 0;  // reports that came sooner after the one before than the device's wait
};

// The pacing a device needs: the reports that came sooner than the wait the host owes it, counted
// on the driver's clock (the process clock, virtual in tests).
class PaceCounter {
public:
    // A report at nowUs that must come waitMs or more after the time sinceUs (0: nothing before).
    void Check(int64_t sinceUs, int64_t nowUs, int waitMs);
    int Count() const { return short_.load(); }

private:
    std::atomic<int> short_{0};
};

// The counters of an emulator, one entry per device it stands for (a combo receiver: two).
class SimStatsSource {
public:
    virtual std::vector<SimStats> Stats() const = 0;

protected:
    ~SimStatsSource() = default;
};

// The system values a keyboard shows (command 0x0B), as its firmware reads the 14-byte packet:
// volume, processor load, memory load (percent each), the year (little-endian), month, day, hour,
// minute, second, day of the week (0 = Sunday) and three zero bytes.
struct SysValues {
    int volume = 0, cpu = 0, memory = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, weekday = 0;
};
// false, with the reason in *why, for a packet the keyboard cannot show: not 14 bytes, a field out
// of its range, or a trailing byte that is not 0.
bool DecodeSysValues(const std::vector<BYTE>& packet, SysValues* out, std::string* why);

// The system-value packets a keyboard took whole: how many, and the last one as it arrived.
struct SysValuesTaken {
    int packets = 0;
    std::vector<BYTE> last;
};

// An emulator of a keyboard that shows system values.
class SysValuesSource {
public:
    virtual SysValuesTaken SysValuesReceived() const = 0;

protected:
    ~SysValuesSource() = default;
};

// The memory checksum: 32-bit FNV-1a over the pieces in order, each after its length, so a byte
// moved from one piece to the next changes it too.
class MemoryChecksum {
public:
    void Add(const std::vector<BYTE>& piece);
    void Add(const BYTE* data, size_t length);
    uint32_t Value() const { return hash_; }

private:
    void Mix(BYTE b);
    uint32_t hash_ = 0x811C9DC5u;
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
