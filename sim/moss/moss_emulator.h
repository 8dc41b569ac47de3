// A Moss receiver with the wireless keyboard behind it, emulated. The receiver has one vendor
// collection (usage page 0xFF02, usage 2) of 20-byte input and output reports with report id 0x13:
//
//   0 id 0x13 | 1 command | 2 packages | 3 package index | 4 sub << 4 | data count (0-14) |
//   5..18 data, zeros past the count | 19 8-bit sum of bytes 0-18
//
// The receiver itself answers the online question (0x07, one byte). Everything else goes to the
// device, which answers only while it is switched on: every package of a write is answered with
// the same command, package count and index (no answer for a command with bit 7 set, the real-time
// frames, nor for the reset 0x06); a read request (bit 6 set, one package, no data) is answered by
// the block in 14-byte packages. Switching the device on or off sends an online notification
// (byte 1 = 0x0A, byte 5 kind 2, byte 6 the state); battery (kind 5: level, charging byte) and DPI
// (kind 3) notices are sent on request.
//
// The model is strict: a report of another length or id, a wrong sum, a count over 14, data past
// the count, an unknown command or sub-command, a read request with data or more than one package,
// a package out of order (a repeat of the last package is taken again), a block of the wrong size
// is refused: recorded as a protocol error and, where the device would answer, answered with the
// error bit (bit 7 of byte 2); nothing of it is stored. A block is stored when its last package has
// arrived. Late answers wait on the driver's clock (base::Alarm).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/moss_framing.h"

namespace sim {

class MossEmulator final : public MossFramedInterface, public SimStatsSource, public SysValuesSource {
public:
    static constexpr BYTE kId = 0x13;

    struct Config {
        WORD vid = 0x1209;
        WORD pid = 0x0006;
        WORD version = 0x0100;
        BYTE code[6] = {};   // the device's code (command 0x05)
        bool online = true;  // the device is switched on
        BYTE powerLevel = 100;
        BYTE powerState = 0x00;
        BYTE lightBarCmd = 0;  // the second real-time stream's command without bit 7 (0: 0x0E)
    };

    explicit MossEmulator(const Config& cfg);

    static std::vector<BYTE> Descriptor();

    hid::HidError OnWrite(const BYTE* data, size_t length) override;

    // The device behind the receiver.
    void SetDeviceOn(bool on);
    bool DeviceOn() const;
    void SendBattery(BYTE level, BYTE state);
    void SendDpi(BYTE level);
    void SendNotice(BYTE kind, BYTE value, BYTE extra);

    // Device memory, as the commands left it (copies).
    std::vector<BYTE> Matrix(int layer) const;
    std::vector<BYTE> Game(int group) const;
    std::vector<BYTE> Macro() const;  // the macro blocks in order of their numbers
    std::vector<BYTE> LedBlock() const;
    std::vector<BYTE> RgbTable() const;
    std::vector<BYTE> ScreenParams() const;
    std::vector<BYTE> RealFrame(int stream) const;  // 1: command 0x88, 2: the second stream
    int OnBoard() const;
    int ResetCount() const;
    // The device's blocks taken per write command (real-time frames under their command, the reset
    // under 0x06) and the checksum of its memory above.
    std::vector<SimStats> Stats() const override;
    // The device's system-value blocks (command 0x0B) taken and the last one.
    SysValuesTaken SysValuesReceived() const override;
    void SetLedBlock(const std::vector<BYTE>& block);
    void SetBlock(BYTE readCmd, BYTE sub, const std::vector<BYTE>& block);

    MossFaults& Moss() { return framing_; }

private:
    struct Rule;
    void ResetToDefaults();
    std::vector<BYTE>* BlockFor(BYTE cmd, BYTE sub);
    void AnswerRead(BYTE cmd, BYTE sub);
    // A report that arrived whole, taken by the receiver or the device behind it.
    hid::HidError Take(const BYTE* data);

    Config cfg_;
    mutable std::mutex mu_;
    bool on_ = true;
    bool offlineAtCommandSeen_ = false;  // the report of OfflineAtCommand came
    std::array<std::vector<BYTE>, 4> matrix_;
    std::array<std::vector<BYTE>, 8> game_;
    std::map<int, std::vector<BYTE>> macro_;
    std::vector<BYTE> led_, rgb_, screen_, real1_, real2_;
    int onBoard_ = 0;
    int resets_ = 0;
    std::map<BYTE, int> blocks_;
    MossWrite write_;
};

}  // namespace sim
