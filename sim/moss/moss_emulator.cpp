/*
 * Emulates a receiver and the keyboard behind it as a host sees them: reports go in, answers and
 * stored memory come out. OnWrite counts a report, plays the switch-off faults and passes it to
 * Take, which sorts it into online question, reset, read or write. Reads copy a block under mu_
 * and send it afterwards; writes gather in write_ until TakePackage hands the whole block to a
 * callback that stores it. mu_ guards the device state and is not recursive, so code that holds it
 * must not call methods that lock it.
 */
#include "sim/moss/moss_emulator.h"

#include <algorithm>
#include <cstring>

#include "platform/base/text.h"

namespace sim {

namespace {

// What the device takes of each command.
struct CommandRule {
    BYTE cmd;
    MossBlockRule block;
};

// A size of 0 leaves the length free up to max, so a macro block may hold 1 to 512 bytes. The
// sizes count the joined data: 512 bytes come as 36 packages of 14 and one of 8.
const CommandRule kWrites[] = {
    {0x01, {3, 512, 576, 576}},  // key matrix of a layer: 128 (at most 144) entries of 4 bytes
    {0x02, {7, 378, 378}},       // colour group
    {0x03, {15, 0, 512}},        // one 512-byte macro block, its number as sub-command
    {0x04, {0, 128, 128}},       // LED configuration block
    {0x09, {0, 420, 512, 512}},  // colour table: 420 bytes, or 512 with its check mark
    {0x0A, {0, 1, 1}},           // on-board index
    {0x0B, {0, 14, 14}},         // system values
};
// 0x4A reads the battery pair, not the index that 0x0A writes; the code read 0x05 is let through
// separately in Take.
const BYTE kReads[] = {0x41, 0x42, 0x43, 0x44, 0x49, 0x4A};

const CommandRule* WriteRule(BYTE cmd) {
    for (const CommandRule& r : kWrites)
        if (r.cmd == cmd) return &r;
    return nullptr;
}

std::vector<BYTE> DefaultLedBlock() {
    std::vector<BYTE> b(128, 0);
    b[10] = 1;  // effect mode
    b[24] = 3;  // sleep code
    b[126] = 0x5A;
    b[127] = 0xA5;
    return b;
}

}  // namespace

std::vector<BYTE> MossEmulator::Descriptor() { return FramedDescriptor(0x02, kId); }

MossEmulator::MossEmulator(const Config& cfg)
    : MossFramedInterface(cfg.vid, cfg.pid, cfg.version, 0x02, kId), cfg_(cfg) {
    on_ = cfg.online;
    ResetToDefaults();
    // ResetToDefaults counts itself, so the count goes back to 0 and ResetCount tells only the
    // resets asked for later.
    resets_ = 0;
}

// Locks mu_ itself. The system values, the real-time frames and the block counts stay as they are.
void MossEmulator::ResetToDefaults() {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& m : matrix_) m.assign(144 * 4, 0);
    for (auto& gr : game_) gr.assign(378, 0);
    macro_.clear();
    led_ = DefaultLedBlock();
    rgb_.assign(512, 0);
    onBoard_ = 0;
    ++resets_;
}

// The mask drops bits 6 and 7, so the write 0x09 and its read 0x49 find the same block. The
// pointer leads into the members: hold mu_ for as long as it is used. Null means a sub-command out
// of range or a command whose data is kept elsewhere.
std::vector<BYTE>* MossEmulator::BlockFor(BYTE cmd, BYTE sub) {
    switch (cmd & 0x3F) {
        case 0x01:
            return sub < 4 ? &matrix_[sub] : nullptr;
        case 0x02:
            return sub < 8 ? &game_[sub] : nullptr;
        case 0x04:
            return &led_;
        case 0x09:
            return &rgb_;
        case 0x0B:
            return &screen_;
        default:
            return nullptr;
    }
}

void MossEmulator::SendNotice(BYTE kind, BYTE value, BYTE extra) {
    std::vector<BYTE> r(kReportLen, 0);
    r[0] = kId;
    r[1] = 0x0A;
    r[5] = kind;
    r[6] = value;
    r[7] = extra;
    r[19] = Sum(r.data());
    // Not marked as an answer, so the notice neither counts for the answer faults nor suffers
    // them.
    Emit(std::move(r), false);
}

void MossEmulator::SetDeviceOn(bool on) {
    {
        std::lock_guard<std::mutex> g(mu_);
        if (on_ == on) return;
        on_ = on;
        write_.nextIndex = -1;  // a write under way is lost
    }
    SendNotice(2, on ? 1 : 0, 0);
}

bool MossEmulator::DeviceOn() const {
    std::lock_guard<std::mutex> g(mu_);
    return on_;
}

void MossEmulator::SendBattery(BYTE level, BYTE state) {
    {
        std::lock_guard<std::mutex> g(mu_);
        cfg_.powerLevel = level;
        cfg_.powerState = state;
    }
    SendNotice(5, level, state);
}

void MossEmulator::SendDpi(BYTE level) { SendNotice(3, level, 0); }

void MossEmulator::AnswerRead(BYTE cmd, BYTE sub) {
    std::vector<BYTE> block;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (cmd == 0x05) {
            block.assign(cfg_.code, cfg_.code + 6);
        } else if (cmd == 0x07) {
            block = {(BYTE)(on_ ? 1 : 0)};
        } else if (cmd == 0x4A) {
            block = {cfg_.powerLevel, cfg_.powerState};
        } else if (cmd == 0x43) {
            // With no macro stored the block stays empty, and AnswerBlock sends a single package
            // with count 0.
            for (auto& [k, b] : macro_) block.insert(block.end(), b.begin(), b.end());
        } else if (std::vector<BYTE>* b = BlockFor(cmd, sub)) {
            block = *b;
        }
    }
    AnswerBlock(cmd, sub, std::move(block));
}

hid::HidError MossEmulator::OnWrite(const BYTE* data, size_t length) {
    int n;
    hid::HidError result;
    if (!Arrive(data, length, &n, &result)) return result;
    // The report count hits its number once, but a command can come again: the flag lets this
    // fault fire once, so the device can be switched on again and take the command.
    if ((framing_.offlineAtPacket && n == framing_.offlineAtPacket) ||
        (framing_.offlineAtCommand && data[1] == framing_.offlineAtCommand && !offlineAtCommandSeen_)) {
        offlineAtCommandSeen_ = offlineAtCommandSeen_ || data[1] == framing_.offlineAtCommand;
        SetDeviceOn(false);
        return hid::HidError::Ok;
    }
    // The order makes the notice overtake the answer: Take still sees on_ true and answers, and
    // only then does the device go off. on_ is set directly because SetDeviceOn would send a
    // second notice.
    if (framing_.offlineAfterAnswer && n == framing_.offlineAfterAnswer && DeviceOn()) {
        SendNotice(2, 0, 0);
        const hid::HidError r = Take(data);
        std::lock_guard<std::mutex> g(mu_);
        on_ = false;
        write_.nextIndex = -1;
        return r;
    }
    return Take(data);
}

hid::HidError MossEmulator::Take(const BYTE* data) {
    const BYTE cmd = data[1], packages = data[2], index = data[3], sub = data[4] >> 4;
    const int count = data[4] & 0x0F;
    const bool answered = (cmd & 0x80) == 0 && cmd != 0x06;
    if (RefuseBadFrame(data, answered)) return hid::HidError::Ok;

    // The receiver's own question.
    const bool request = packages == 1 && index == 0 && count == 0;
    if (cmd == 0x07) {
        if (!request || sub) return Refuse("online question: not a plain request", cmd, packages, index, true);
        AnswerRead(cmd, 0);
        return hid::HidError::Ok;
    }
    if (!DeviceOn()) return hid::HidError::Ok;  // nothing answers for a device that is off

    if (cmd == 0x06) {
        if (!request) return Refuse("reset: not a plain request", cmd, packages, index, false);
        ResetToDefaults();
        // Taken only now, since ResetToDefaults locks mu_ too.
        std::lock_guard<std::mutex> g(mu_);
        ++blocks_[cmd];
        return hid::HidError::Ok;
    }
    bool isRead = cmd == 0x05;
    for (BYTE r : kReads) isRead = isRead || cmd == r;
    if (isRead) {
        const BYTE maxSub = cmd == 0x41 ? 3 : cmd == 0x42 ? 7 : 0;
        if (!request || sub > maxSub)
            return Refuse(
                base::Format("read 0x%02X: sub %u, %u packages, index %u, count %d", cmd, sub, packages, index, count),
                cmd, packages, index, true);
        AnswerRead(cmd, sub);
        return hid::HidError::Ok;
    }

    const BYTE stream2 = (BYTE)((cfg_.lightBarCmd ? cfg_.lightBarCmd : 0x0E) | 0x80);
    const bool frame = cmd == 0x88 || cmd == stream2;
    const CommandRule* rule = WriteRule(cmd);
    if (!frame && !rule) return Refuse(base::Format("unknown command 0x%02X", cmd), cmd, packages, index, answered);
    // Frames have no rule, so their size is bounded only by the framing. The callback runs inside
    // TakePackage with mu_ held: it may touch the members but must not lock.
    return TakePackage(data, rule ? &rule->block : nullptr, answered, mu_, write_, [&](const std::vector<BYTE>& block) {
        // Counts whole blocks, not packages; a last package sent again stores and counts its block
        // again.
        ++blocks_[cmd];
        if (cmd == 0x88)
            real1_ = block;
        else if (frame)
            real2_ = block;
        else if (cmd == 0x03)
            macro_[sub] = block;
        else if (cmd == 0x0A)
            onBoard_ = block[0];
        else if (std::vector<BYTE>* b = BlockFor(cmd, sub)) {
            if (cmd == 0x01 || cmd == 0x09) {
                // Fixed memory: the block overwrites its start.
                if (b->size() < block.size()) b->resize(block.size(), 0);
                // A 420-byte colour table leaves bytes 420 to 511 as an earlier write set them.
                std::memcpy(b->data(), block.data(), block.size());
            } else {
                *b = block;
            }
        }
    });
}

#define MOSS_COPY(member)               \
    std::lock_guard<std::mutex> g(mu_); \
    return member

std::vector<BYTE> MossEmulator::Matrix(int layer) const {
    std::lock_guard<std::mutex> g(mu_);
    return layer >= 0 && layer < 4 ? matrix_[layer] : std::vector<BYTE>();
}
std::vector<BYTE> MossEmulator::Game(int group) const {
    std::lock_guard<std::mutex> g(mu_);
    return group >= 0 && group < 8 ? game_[group] : std::vector<BYTE>();
}
std::vector<BYTE> MossEmulator::Macro() const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<BYTE> out;
    for (auto& [k, b] : macro_) out.insert(out.end(), b.begin(), b.end());
    return out;
}
std::vector<BYTE> MossEmulator::LedBlock() const { MOSS_COPY(led_); }
std::vector<BYTE> MossEmulator::RgbTable() const { MOSS_COPY(rgb_); }
std::vector<BYTE> MossEmulator::ScreenParams() const { MOSS_COPY(screen_); }
std::vector<BYTE> MossEmulator::RealFrame(int stream) const {
    std::lock_guard<std::mutex> g(mu_);
    return stream == 2 ? real2_ : real1_;
}
std::vector<SimStats> MossEmulator::Stats() const {
    std::lock_guard<std::mutex> g(mu_);
    MemoryChecksum sum;
    for (const auto& m : matrix_) sum.Add(m);
    for (const auto& gr : game_) sum.Add(gr);
    for (const auto& [number, b] : macro_) {
        const BYTE n = (BYTE)number;
        // The number goes in ahead of the data, so a macro stored under another number feeds the
        // checksum other bytes.
        sum.Add(&n, 1);
        sum.Add(b);
    }
    for (const auto* b : {&led_, &rgb_, &screen_, &real1_, &real2_}) sum.Add(*b);
    const BYTE onBoard = (BYTE)onBoard_;
    sum.Add(&onBoard, 1);
    SimStats s;
    s.blocks = blocks_;
    s.memory = sum.Value();
    s.pace = PaceCount(0);
    return {s};
}

SysValuesTaken MossEmulator::SysValuesReceived() const {
    std::lock_guard<std::mutex> g(mu_);
    auto it = blocks_.find(0x0B);
    return {it == blocks_.end() ? 0 : it->second, screen_};
}

int MossEmulator::OnBoard() const { MOSS_COPY(onBoard_); }
int MossEmulator::ResetCount() const { MOSS_COPY(resets_); }
#undef MOSS_COPY

void MossEmulator::SetLedBlock(const std::vector<BYTE>& block) {
    std::lock_guard<std::mutex> g(mu_);
    led_ = block;
}

void MossEmulator::SetBlock(BYTE readCmd, BYTE sub, const std::vector<BYTE>& block) {
    std::lock_guard<std::mutex> g(mu_);
    if (readCmd == 0x43) {
        // The given block stands for the whole macro memory, whatever sub is: a later read 0x43
        // returns just it.
        macro_.clear();
        macro_[0] = block;
    } else if (std::vector<BYTE>* b = BlockFor(readCmd, sub)) {
        *b = block;
    }
}

}  // namespace sim
