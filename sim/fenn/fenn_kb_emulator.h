// The Fenn keyboard's firmware, emulated: one node with three vendor collections on usage page
// 0xFF00, usage 1, and a consumer collection. The collections are told apart by their feature
// reports: the main collection (report id 6, 1032 bytes with the id) carries every block, the
// command collection (report id 5, declared 6 bytes) takes the read requests (7 bytes with the id)
// and the device-code request (9 bytes, answered in an 8-byte fetch), the music collection (report
// id 8, 382 bytes) takes music frames. The keyboard sends no acknowledgements and no input reports.
//
// Blocks written: the 254-byte profile block (command 0x03, selector 0xB6, marker 0), the key
// matrix (0x04/0xD4), four macro blocks (0x05/0xDC, 0xE0, 0xE4, 0xE8), the colour table
// (0x08/0xB8) and the two halves of the per-key colour planes (0x09/0xBC, 0xC0), all with the
// marker 0x40 in byte 4. Blocks read: the profile block (0x83), the key matrix (0x84) and the colour
// table (0x88), each asked for on the command collection and fetched from the main collection; the
// reply echoes the read command in byte 1, the data from byte 8.
//
// The model is strict: a report of another length or id, an unknown command or selector, a wrong
// marker, non-zero reserved bytes, data past a block's size, a fetch without a request, or a fetch
// sooner than the keyboard has its answer ready is refused (the call fails) and recorded as a
// protocol error. Times are taken on the process clock (virtual in tests). A block on the main
// collection sooner than 50 ms after the one before it is taken, and counted (Stats' pace).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/emulator.h"

namespace sim {

// The Fenn keyboard's own fault knobs (1-based counts, 0 off).
struct FennFaults {
    int dropRead = 0;        // the Nth answer (fetch of a read or of the device code) fails
    int wrongEchoAt = 0;     // the Nth block read answers with another command byte
    int delayAnswer = 0;     // the Nth answer is ready only delayMs after its request
    int delayMs = 0;         // (fetches before then fail, without a protocol error)
    int unplugAtReport = 0;  // the keyboard leaves the bus when its Nth feature report arrives
    int refuseAt = 0;        // the Nth feature report is refused (the call fails, nothing of it is taken)
    int refuseRun = 1;       // ... and so are the next refuseRun - 1 reports
};

class FennKbEmulator final : public hid::sim::SimInterface, public SimStatsSource {
public:
    static constexpr size_t kMainLen = 1032;
    static constexpr size_t kCmdLen = 6;  // as declared; the host sends 7 and 9, fetches 8
    static constexpr size_t kMusicLen = 382;
    static constexpr size_t kMusicData = 378;
    static constexpr size_t kProfileLen = 254;
    static constexpr size_t kBlockLen = 1024;

    struct Config {
        WORD vid = 0x1209;
        WORD pid = 0x0003;
        WORD version = 0x0100;
        BYTE code[6] = {};  // the device code
        int readyMs = 25;   // time from a request until its answer can be fetched
    };

    explicit FennKbEmulator(const Config& cfg);

    static std::vector<BYTE> Descriptor();

    hid::HidError OnSetFeature(const BYTE* data, size_t length) override;
    hid::HidError OnGetFeature(BYTE* buffer, size_t length) override;

    // Device memory (copies).
    std::vector<BYTE> ProfileBlock() const;
    std::vector<BYTE> KeyMatrix() const;
    std::vector<BYTE> MacroBlock(int block) const;  // 0-3
    std::vector<BYTE> ColorTable() const;
    std::vector<BYTE> LedPlanes() const;       // 2048 bytes: both halves
    std::vector<BYTE> LastMusicFrame() const;  // the 378 data bytes of the last frame
    int MusicFrames() const;
    // Writes of each block kind, counted when stored (over the selectors of a command).
    int WritesOf(BYTE cmd) const;
    // The main collection's writes per command, the music frames under their head byte 0x0A, and
    // the checksum of the blocks above with the last music frame.
    std::vector<SimStats> Stats() const override;

    void SetProfileBlock(const std::vector<BYTE>& block);
    void SetKeyMatrix(const std::vector<BYTE>& matrix);
    void SetCode(const BYTE* code);

    FennFaults& Faults() { return faults_; }
    Recorder& Records() { return rec_; }

private:
    hid::HidError Refuse(const std::string& why);
    hid::HidError OnMain(const BYTE* data, size_t length);
    hid::HidError OnCommand(const BYTE* data, size_t length);
    hid::HidError OnMusic(const BYTE* data, size_t length);
    // The answer of the next fetch: its report id, the bytes, when it is ready.
    struct Pending {
        BYTE id = 0;
        std::vector<BYTE> bytes;
        int64_t readyUs = 0;
        bool delayed = false;
        bool lost = false;
    };
    void Prepare(BYTE id, std::vector<BYTE> bytes);

    Config cfg_;
    FennFaults faults_;
    Recorder rec_;
    mutable std::mutex mu_;
    // Pacing: a block on the main collection comes 50 ms after the block before it.
    PaceCounter pace_;
    int64_t lastMainUs_ = 0;
    std::vector<BYTE> profile_, matrix_, colorTable_, planes_, music_;
    std::array<std::vector<BYTE>, 4> macros_;
    std::map<BYTE, int> blocks_;
    Pending pending_;
    int reports_ = 0;
    int answers_ = 0;
    int reads_ = 0;
    int frames_ = 0;
};

}  // namespace sim
