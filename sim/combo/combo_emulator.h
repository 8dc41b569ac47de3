// A combo receiver with its keyboard and mouse members, emulated. The receiver has one vendor
// collection (usage page 0xFF02, usage 1) of 20-byte input and output reports with report id 0x15,
// in the Moss framing:
//
//   0 id 0x15 | 1 command | 2 packages | 3 package index | 4 sub << 4 | data count (0-14) |
//   5..18 data, zeros past the count | 19 8-bit sum of bytes 0-18
//
// The receiver answers the online question (0x07: keyboard byte, mouse byte) itself. The member
// codes (0x05 keyboard, 0x15 mouse) and every block command go to the member they name, which
// answers only while it is switched on: the keyboard takes the Moss numbers (0x01 matrix, 0x03
// macro, 0x04 LED block, 0x0A on-board index, reads 0x41/0x43/0x44/0x4A), the mouse the same plus
// 0x10 (0x11, 0x13, 0x14 its 400-byte general block, 0x1A, reads 0x51/0x53/0x54/0x5A); the colour
// groups (0x02/0x42), the colour table (0x09/0x49) and the real-time frames (0x88, 0x8E) go to the
// keyboard. A write package is answered with the same command, package count and index (no answer
// for a command with bit 7 set); a read request (one package, no data) is answered by the block in
// 14-byte packages. Switching a member on or off sends a notification: byte 1 = 0x0A, byte 3 the
// member (0 keyboard, 1 mouse), byte 5 the kind (2 online state), byte 6 the value.
//
// The answer to the keyboard's on-board index (command 0x0A) carries 0x0A in byte 1 like a
// notification: that is the device's framing, and a host cannot tell them apart.
//
// The model is strict: a report of another length or id, a wrong sum, a count over 14, data past
// the count, an unknown command or sub-command, a read request with data or more than one package,
// a package out of order (a repeat of the last package is taken again), a block of the wrong size
// is refused: recorded as a protocol error and, where the member would answer, answered with the
// error bit (bit 7 of byte 2); nothing of it is stored. A block is stored when its last package has
// arrived. Late answers wait on the driver's clock (base::Alarm). A handle of the host that read a
// member's code (0x05, 0x15) is that member's: a block command of the other member through it is
// refused as well (the common commands excepted). Each member's pacing is counted (Stats' pace).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/moss_framing.h"

namespace sim {

// The receiver's faults beside the shared ones count the receiver's answers and the reports it
// receives; readOrderAt counts the reads over both members, and offlineAtPacket switches off the
// member the Nth report names (the report is lost).
using ComboFaults = MossFaults;

class ComboEmulator final : public MossFramedInterface, public SimStatsSource {
public:
    static constexpr BYTE kId = 0x15;
    static constexpr int kKeyboard = 0;
    static constexpr int kMouse = 1;
    static constexpr size_t kGeneralLen = 400;

    struct Config {
        WORD vid = 0x1209;
        WORD pid = 0x0007;
        WORD version = 0x0100;
        BYTE kbCode[6] = {};  // command 0x05
        BYTE msCode[6] = {};  // command 0x15
        bool kbOnline = true;
        bool msOnline = true;
        BYTE sensor = 12;  // the mouse's sensor number (byte 1 of its general block)
    };

    explicit ComboEmulator(const Config& cfg);

    static std::vector<BYTE> Descriptor();

    hid::HidError OnWrite(const BYTE* data, size_t length) override;

    // A member (kKeyboard, kMouse) switched on or off: the online notification follows a change.
    void SetMemberOn(int member, bool on);
    bool MemberOn(int member) const;
    // Any notification of a member (or of a member number the receiver does not have).
    void SendNotice(BYTE member, BYTE kind, BYTE value);

    // Member memory, as the commands left it (copies).
    std::vector<BYTE> Matrix(int member, int layer) const;
    std::vector<BYTE> Macro(int member) const;     // the macro blocks in order of their numbers
    std::vector<BYTE> LedBlock(int member) const;  // the keyboard's LED block, the mouse's general block
    std::vector<BYTE> Game(int group) const;
    std::vector<BYTE> RgbTable() const;
    std::vector<BYTE> RealFrame(int stream) const;  // 1: command 0x88, 2: 0x8E
    int OnBoard(int member) const;
    void SetLedBlock(int member, const std::vector<BYTE>& block);
    void SetBlock(int member, BYTE readCmd, BYTE sub, const std::vector<BYTE>& block);
    // Per member ("keyboard", then "mouse"): the blocks taken per write command and the checksum of
    // its memory above; the colour groups, the colour table and the real-time frames are the
    // keyboard's.
    std::vector<SimStats> Stats() const override;

protected:
    // The member a command names (the online question: the receiver, -1).
    int PaceMember(BYTE cmd) const override;

public:
    ComboFaults& Combo() { return framing_; }

private:
    struct Member {
        bool on = true;
        std::array<std::vector<BYTE>, 4> matrix;
        std::map<int, std::vector<BYTE>> macro;
        std::vector<BYTE> led;
        int onBoard = 0;
        std::map<BYTE, int> blocks;
        MossWrite write;  // the write being received
    };
    std::vector<BYTE>* BlockFor(int member, BYTE cmd, BYTE sub);
    void AnswerRead(int member, BYTE cmd, BYTE sub);
    hid::HidError TakeWrite(int member, const BYTE* data);

    Config cfg_;
    mutable std::mutex mu_;
    std::map<uintptr_t, int> handles_;  // the member each host handle read the code of
    Member members_[2];
    std::array<std::vector<BYTE>, 8> game_;
    std::vector<BYTE> rgb_, real1_, real2_;
};

}  // namespace sim
