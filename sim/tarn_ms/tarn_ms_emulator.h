// The Tarn mouse's firmware, emulated, on its cable or behind its own 2.4 GHz receiver: a consumer
// collection and the vendor collection (usage page 0xFF02, usage 2) of 520-byte feature reports
// with report id 9 and 8-byte input reports with the same id. Byte 1 of every command report is the
// low 8 bits of the sum of bytes 2 to 519; byte 2 the command, byte 3 the sub-code, bytes 4 and 5
// the package count and index, bytes 6-7 the package length (0 to 512), data from byte 8. Every
// block a command writes is kept and read back; a read request is answered by the next feature
// fetch, which echoes the command in byte 2 and carries the data from byte 8.
//
// Input reports (byte 1 = 0x0A): type 2 the online state (the receiver, when the mouse comes or
// goes), 3 the DPI level, 5 the battery level, 6 "a report arrived with a bad sum" with the
// command byte of that report in byte 3.
//
// The model is strict: a report that breaks the format the host must send (report id, length,
// command, sub-code, package count and index in order from 0, a package of 512 bytes but the
// last, the block size where it is fixed, zeros past the data, no data in a read request) is
// refused (the feature write fails), nothing of it is stored, and it is recorded as a protocol
// error. A report whose sum is wrong is taken by the bus but not by the mouse: it answers with a
// bad-sum notice and records a protocol error.
//
// Behind its receiver, while the mouse is offline, the receiver answers the online question (0)
// and nothing else: other reports are taken and dropped, and a fetch carries no command echo.
//
// A fetch with no read request pending is refused (a protocol error); an answer later than
// kFetchTimeoutMs makes the fetch fail with a time-out. Each report's pacing is counted (Stats).
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "sim/emulator.h"

namespace sim {

class TarnMsEmulator final : public hid::sim::SimInterface, public SimStatsSource {
public:
    static constexpr size_t kReportLen = 520;
    static constexpr size_t kPackage = 512;
    static constexpr size_t kGeneralLen = 400;
    static constexpr size_t kMatrixLen = 80;
    static constexpr size_t kMacroMax = 10240;
    // A fetch whose answer is later than this fails (a time-out), and the answer is lost.
    static constexpr int kFetchTimeoutMs = 1000;

    struct Config {
        WORD vid = 0x1209;
        WORD pid = 0x0008;
        WORD version = 0x0100;
        bool receiver = false;  // reached through its receiver (vid/pid are the receiver's)
        bool online = true;     // behind the receiver: the mouse is switched on
        BYTE code[6] = {};      // the device code of command 0x05
        BYTE power = 100;       // battery level (255: charging)
        BYTE sensor = 15;       // the sensor number of the general block (byte 1, bits 0-4)
        BYTE onBoard = 0;       // the active on-board profile
        BYTE onBoardNum = 4;    // profiles the mouse holds
    };

    // Faults of this mouse beside the shared knobs (1-based report counts; 0 off).
    struct MouseFaults {
        int badSumAt = 0;   // the Nth report is answered with a bad-sum notice (and not taken)
        int badSumRun = 1;  // ... and so are the next badSumRun - 1 reports
        int offlineAt = 0;  // behind the receiver: the mouse goes offline when the Nth report arrives
        // The Nth report is answered with a bad-sum notice (and not taken) that comes late: only
        // as the report after it arrives.
        int lateBadSumAt = 0;
    };

    explicit TarnMsEmulator(const Config& cfg);
    ~TarnMsEmulator() override;

    static std::vector<BYTE> VendorDescriptor();

    hid::HidError OnSetFeature(const BYTE* data, size_t length) override;
    hid::HidError OnGetFeature(BYTE* buffer, size_t length) override;

    // Device memory, as the commands left it (copies).
    std::vector<BYTE> Matrix(int layer) const;
    std::vector<BYTE> Macro() const;
    std::vector<BYTE> General() const;
    std::vector<BYTE> RealData() const;
    std::vector<BYTE> ScreenParam() const;
    BYTE OnBoard() const;
    int ResetCount() const;
    bool Online() const;
    // The transfers taken per write command (the reset under 0x06) and the checksum of the blocks
    // above and the on-board profile.
    std::vector<SimStats> Stats() const override;

    void SetGeneral(const std::vector<BYTE>& block);
    // The mouse's own notices: the receiver's online state, a DPI level change, the battery.
    void SetOnline(bool online);
    void SendDpiLevel(BYTE level);
    void SendBattery(BYTE level);
    void ResetToDefaults();

    FaultKnobs& Faults() { return faults_; }
    MouseFaults& Mouse() { return mouse_; }
    Recorder& Records() { return rec_; }

private:
    std::vector<BYTE>* BlockFor(BYTE cmd, BYTE sub);
    void Answer(const BYTE* request, size_t len);
    bool TakeAnswerFault(int* delayMs);
    void Notice(BYTE type, BYTE value, bool counted);
    void JoinDelayed();
    hid::HidError Refuse(const std::string& why);

    Config cfg_;
    FaultKnobs faults_;
    MouseFaults mouse_;
    Recorder rec_;
    // Pacing: every command report comes 20 ms after the report before it (a real-time frame
    // 7 ms, the on-board index read 50 ms), and the fetch of a read as long after its request.
    PaceCounter pace_;
    int64_t lastUs_ = 0, requestUs_ = 0;
    int requestWait_ = 0;
    mutable std::mutex mu_;
    std::array<std::vector<BYTE>, 3> matrix_;
    std::vector<BYTE> macro_, general_, real_, screen_;
    std::vector<BYTE> answer_;  // the report the next fetch returns
    std::map<BYTE, int> blocks_;
    int reports_ = 0;
    int answers_ = 0;
    int resets_ = 0;
    int lateBadSum_ = -1;  // the command of a bad-sum notice held back, or -1
    bool online_ = true;
    // The transfer being received: command, sub-code, count, the next index (-1 none), its data.
    BYTE curCmd_ = 0, curSub_ = 0, curCount_ = 0;
    int nextIndex_ = -1;
    std::vector<BYTE> pending_;
    struct Delayed {
        std::shared_ptr<base::Alarm> alarm;
        std::thread thread;
    };
    std::mutex threadsMu_;
    std::vector<Delayed> delayed_;
};

}  // namespace sim
