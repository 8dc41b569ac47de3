// The Tarn keyboard's firmware, emulated: the vendor interface with its media collection and its
// command collection of 520-byte feature reports (report id 6 for protocol 24, 9 for protocol 26),
// and, for models with a screen, 8-byte acknowledgements as input reports of the command
// collection. Every block the commands write is kept and read back; reads are answered in the next
// feature fetch. Fault knobs and a record of every report serve the tests.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/emulator.h"

namespace sim {

class TarnKbEmulator final : public hid::sim::SimInterface {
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

    Config cfg_;
    FaultKnobs faults_;
    Recorder rec_;
    mutable std::mutex mu_;
    std::array<Block, 4> matrix_;
    Block macro_, led_, colorTable_, real1_, real2_, sys_, gif_;
    std::array<Block, 8> groups_;
    std::vector<std::vector<BYTE>> screen_;
    std::vector<BYTE> answer_;  // the report the next fetch returns
    int reports_ = 0;
    int answers_ = 0;
    int pages_ = 0;
    int resets_ = 0;
    std::mutex threadsMu_;
    std::vector<std::thread> delayed_;
};

}  // namespace sim
