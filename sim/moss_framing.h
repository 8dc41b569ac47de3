// The Moss framing, shared by the receivers that speak it: one vendor collection of 20-byte input
// and output reports with one report id:
//
//   0 id | 1 command | 2 packages | 3 package index | 4 sub << 4 | data count (0-14) |
//   5..18 data, zeros past the count | 19 8-bit sum of bytes 0-18
//
// A MossFramedInterface records and counts the reports it receives, checks their frame, answers
// (with the shared faults: dropped, late, error-marked answers and foreign reports), sends blocks
// in 14-byte packages and gathers the packages of a write. What each command means stays with the
// receiver. Late answers wait on the driver's clock (base::Alarm).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "sim/emulator.h"

namespace sim {

// The faults a Moss-framed receiver adds to the shared ones (dropAnswer, delayAnswer/delayMs,
// lateAnswers and unplugAtPacket of FaultKnobs count the receiver's answers and reports).
struct MossFaults {
    std::vector<int> readOrder;  // the packages of a block read sent in this order (repeats and gaps allowed)
    int readOrderAt = 1;         // ... for this read (1-based); 0 every read
    int foreignAt = 0;           // a foreign report comes before the Nth answer
    int errorAt = 0;             // the Nth answer carries the error bit
    int errorRun = 1;            // ... and so do the next errorRun - 1 answers (-1: every later one)
    int offlineAtPacket = 0;     // the device the Nth report is for switches off (unanswered)
    int offlineAtCommand = 0;    // the device switches off at the first report of this command (unanswered)
    // The Moss receiver: the device the Nth report is for answers it and switches off; the
    // receiver's offline notice overtakes that answer, so the host knows of it when the answer comes.
    int offlineAfterAnswer = 0;
};

// What a receiver takes of a block write: the highest sub-command and the size of the whole block
// where it has a fixed one (0 any; max: the largest block).
struct MossBlockRule {
    BYTE maxSub;
    size_t size;
    size_t max;
    size_t size2 = 0;  // a second whole size taken, or 0
};

// The write being received: command, sub-command, package count, next index (-1 none), data.
struct MossWrite {
    BYTE cmd = 0, sub = 0, count = 0;
    int nextIndex = -1;
    std::vector<BYTE> pending;
};

class MossFramedInterface : public hid::sim::SimInterface {
public:
    static constexpr size_t kReportLen = 20;
    static constexpr int kData = 14;
    static constexpr int kMaxPackages = 127;

    ~MossFramedInterface() override;

    static BYTE Sum(const BYTE* report);

    FaultKnobs& Faults() { return faults_; }
    Recorder& Records() { return rec_; }
    // Reports written to the receiver since it was plugged in, as the packet faults count them.
    int ReportsSeen() const { return reports_.load(); }
    // Answers sent since it was plugged in, as the answer faults count them.
    int AnswersSent() const { return answers_.load(); }

protected:
    MossFramedInterface(WORD vid, WORD pid, WORD version, BYTE usage, BYTE id);
    // Vendor page 0xFF02, the usage, the report id: 19 bytes in, 19 bytes out.
    static std::vector<BYTE> FramedDescriptor(BYTE usage, BYTE id);

    // Records and counts a report that arrived; false when it goes no further (the device left the
    // bus, or the report has another length or id), with the result in *result.
    bool Arrive(const BYTE* data, size_t length, int* n, hid::HidError* result);
    // Refuses a report of a wrong sum, a count over 14 or data past the count; true when refused.
    bool RefuseBadFrame(const BYTE* data, bool answered);
    void Answer(BYTE cmd, BYTE packages, BYTE index, BYTE sub, const BYTE* data, int count, bool error = false);
    void Emit(std::vector<BYTE> report, bool isAnswer);
    hid::HidError Refuse(const std::string& why, BYTE cmd, BYTE packages, BYTE index, bool answer);
    // Answers a read with the block in packages (in the order of readOrder where it is armed).
    void AnswerBlock(BYTE cmd, BYTE sub, std::vector<BYTE> block);
    // Takes one package of a write into w (guarded by mu), checked against the rule (none: any
    // block); when the block is whole, store gets it under mu. Answers the package where answered.
    hid::HidError TakePackage(const BYTE* data, const MossBlockRule* rule, bool answered, std::mutex& mu, MossWrite& w,
                              const std::function<void(const std::vector<BYTE>&)>& store);

    // The device behind the receiver a report is for (0, or 1 for the second of a receiver of
    // two), or -1 for the receiver itself: each device is paced on its own.
    virtual int PaceMember(BYTE /*cmd*/) const { return 0; }
    // The reports of that device that came too soon.
    int PaceCount(int member) const { return member == 0 || member == 1 ? pace_[member].Count() : 0; }

    FaultKnobs faults_;
    MossFaults framing_;
    Recorder rec_;

private:
    void JoinDelayed();
    // A package of a block write comes 15 ms after the device's report before it (a real-time
    // frame, bit 7 set, 10 ms); the first report after the last package of a macro block 100 ms
    // after it. Requests (no data) have no wait of their own.
    void Pace(const BYTE* report);
    PaceCounter pace_[2];
    std::mutex paceMu_;
    int64_t lastUs_[2] = {};
    bool afterMacro_[2] = {};

    BYTE id_;
    std::atomic<int> reports_{0};
    std::atomic<int> answers_{0};
    std::atomic<int> reads_{0};
    struct Delayed {
        std::shared_ptr<base::Alarm> alarm;
        std::thread thread;
    };
    std::mutex threadsMu_;
    std::vector<Delayed> delayed_;
};

}  // namespace sim
