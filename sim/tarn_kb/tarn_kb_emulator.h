// The Tarn keyboard's firmware, emulated: the vendor interface with its media collection and its
// command collection of 520-byte feature reports (report id 6 for protocol 24, 9 for protocol 26),
// and, for models with a screen, 8-byte acknowledgements as input reports of the command
// collection. Every block the commands write is kept and read back; reads are answered in the next
// feature fetch. Fault knobs and a record of every report serve the tests.
//
// The model is strict: every report is checked against the format the host must send (report id
// and length, command and sub-command, byte 3 = 0, the package count, the package index in order
// from 0 within one block, the package length: 512 but for the last, whose length makes up the
// block's size where the block has a fixed one, zeros past the length, no data in a read request).
// A report that breaks it is refused (the feature write fails), nothing of it is stored, and it is
// recorded as a protocol error. A block is stored when its last package has arrived.
// Screen pages carry the host's running packet number; the keyboard keeps its own expected number
// (8 bits, wrapping). Packet 0 begins a new transfer (unless the number wraps within one transfer of
// the same frame); a page out of order is answered "not accepted" with the keyboard's own number,
// not stored, and recorded as a protocol error. Keyboards without a screen send no acknowledgements.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "sim/emulator.h"

namespace sim {

class TarnKbEmulator final : public hid::sim::SimInterface, public SimStatsSource, public SysValuesSource {
public:
    static constexpr size_t kReportLen = 520;
    static constexpr size_t kPackage = 512;

    struct Config {
        WORD vid = 0x1209;
        WORD pid = 0x0001;
        WORD version = 0x0100;
        int protocol = 24;  // 24 or 26
        bool screen = false;
        BYTE code[6] = {};  // the device code GetPassword reads
        BYTE powerLevel = 100;
        BYTE powerState = 0x00;  // high nibble set, low nibble clear: charging
    };

    explicit TarnKbEmulator(const Config& cfg);
    ~TarnKbEmulator() override;

    static std::vector<BYTE> VendorDescriptor(int protocol, bool screen);
    BYTE ReportId() const { return cfg_.protocol == 24 ? 6 : 9; }

    hid::HidError OnSetFeature(const BYTE* data, size_t length) override;
    hid::HidError OnGetFeature(BYTE* buffer, size_t length) override;

    // Device memory, as the commands left it (copies).
    std::vector<BYTE> Matrix(int layer) const;
    std::vector<BYTE> Macro() const;
    std::vector<BYTE> LedBlock() const;
    std::vector<BYTE> ColorGroup(int group) const;
    std::vector<BYTE> ColorTable() const;
    std::vector<BYTE> RealFrame(int stream) const;  // 1: command 0x08, 2: command 0x0E
    std::vector<BYTE> SysValues() const;
    std::vector<BYTE> GifParam() const;
    // Screen data received per frame number, pages in order of acceptance.
    std::vector<BYTE> ScreenFrame(int frame) const;
    int ResetCount() const;
    // The blocks taken per write command (screen data: each accepted page under 0x0C, the reset
    // under 0x11) and the checksum of every block above.
    std::vector<SimStats> Stats() const override;
    // The system-value blocks (command 0x0B) taken and the last one.
    SysValuesTaken SysValuesReceived() const override;

    void SetLedBlock(const std::vector<BYTE>& block);
    void SetPower(BYTE level, BYTE state);
    void ResetToDefaults();

    FaultKnobs& Faults() { return faults_; }
    Recorder& Records() { return rec_; }

private:
    struct Block {
        std::vector<BYTE> data;
    };
    Block* BlockFor(BYTE cmd, BYTE sub);
    void Answer(const BYTE* request);
    bool TakeAnswerFault(int* delayMs);
    void SendAck(BYTE status, BYTE packet);
    void JoinDelayed();
    hid::HidError Refuse(const std::string& why);
    hid::HidError OnScreenPage(const BYTE* data, size_t len);

    Config cfg_;
    FaultKnobs faults_;
    Recorder rec_;
    mutable std::mutex mu_;
    // Pacing: every command report comes 20 ms after the report before it (a real-time frame
    // 7 ms), and the fetch of a read as long after its request. Screen pages have their own.
    PaceCounter pace_;
    int64_t lastUs_ = 0, requestUs_ = 0;
    int requestWait_ = 0;
    std::array<Block, 4> matrix_;
    Block macro_, led_, colorTable_, real1_, real2_, sys_, gif_;
    std::array<Block, 8> groups_;
    std::vector<std::vector<BYTE>> screen_;
    std::vector<BYTE> answer_;  // the report the next fetch returns
    std::map<BYTE, int> blocks_;
    int reports_ = 0;
    int answers_ = 0;
    int pages_ = 0;
    int resets_ = 0;
    // The block being received: its command, sub-command, package count, the next index (-1: none)
    // and, for a write, the data so far.
    BYTE curCmd_ = 0, curSub_ = 0, curCount_ = 0;
    int nextIndex_ = -1;
    std::vector<BYTE> pending_;
    // The screen transfer: the expected packet number and its frame (-1: none yet).
    int expectedPacket_ = 0;
    int screenFrame_ = -1;
    struct Delayed {
        std::shared_ptr<base::Alarm> alarm;
        std::thread thread;
    };
    std::mutex threadsMu_;
    std::vector<Delayed> delayed_;
};

}  // namespace sim
