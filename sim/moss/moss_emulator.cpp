#include "sim/moss/moss_emulator.h"

#include <algorithm>
#include <cstring>

#include "platform/base/text.h"

namespace sim {

namespace {

constexpr int kData = 14;
constexpr int kMaxPackages = 127;

// What the device takes of each command: the highest sub-command and the size of the whole block
// where it has a fixed one (0 any; max: the largest block).
struct CommandRule {
    BYTE cmd;
    BYTE maxSub;
    size_t size;
    size_t max;
};

const CommandRule kWrites[] = {
    {0x01, 3, 0, 4096},   // key matrix of a layer
    {0x02, 7, 378, 378},  // colour group
    {0x03, 15, 0, 512},   // one 512-byte macro block, its number as sub-command
    {0x04, 0, 128, 128},  // LED configuration block
    {0x09, 0, 0, 1024},   // colour table
    {0x0A, 0, 1, 1},      // on-board index
    {0x0B, 0, 0, 256},    // system values
};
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

std::vector<BYTE> MossEmulator::Descriptor() {
    // Vendor page 0xFF02, usage 2, report 0x13: 19 bytes in, 19 bytes out.
    return {0x06, 0x02, 0xFF, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x13, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75,
            0x08, 0x95, 0x13, 0x09, 0x01, 0x81, 0x02, 0x95, 0x13, 0x09, 0x01, 0x91, 0x02, 0xC0};
}

BYTE MossEmulator::Sum(const BYTE* r) {
    unsigned s = 0;
    for (size_t i = 0; i + 1 < kReportLen; ++i) s += r[i];
    return (BYTE)s;
}

MossEmulator::MossEmulator(const Config& cfg) : SimInterface(cfg.vid, cfg.pid, cfg.version, Descriptor()), cfg_(cfg) {
    on_ = cfg.online;
    ResetToDefaults();
    resets_ = 0;
}

MossEmulator::~MossEmulator() { JoinDelayed(); }

void MossEmulator::JoinDelayed() {
    std::vector<Delayed> ds;
    {
        std::lock_guard<std::mutex> g(threadsMu_);
        ds.swap(delayed_);
    }
    for (auto& d : ds) d.alarm->Cancel();  // answers not yet due never come
    for (auto& d : ds) d.thread.join();
}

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

void MossEmulator::Emit(std::vector<BYTE> r, bool isAnswer) {
    int delay = 0;
    if (isAnswer) {
        int n;
        {
            std::lock_guard<std::mutex> g(mu_);
            n = ++answers_;
        }
        if (moss_.foreignAt && n == moss_.foreignAt) {
            // A report of the receiver that answers nothing the host asked (a key report).
            BYTE f[kReportLen] = {kId, 0x30, 1, 0, 0x01, 0x04};
            f[19] = Sum(f);
            rec_.Add(SimRecord::Input, f, kReportLen);
            EmitInput(f, kReportLen);
        }
        if (faults_.dropAnswer && n == faults_.dropAnswer) return;
        if (moss_.errorAt && n == moss_.errorAt) {
            r[2] |= 0x80;
            r[19] = Sum(r.data());
        }
        if (faults_.delayAnswer && n == faults_.delayAnswer) delay = faults_.delayMs;
        for (const LateAnswer& l : faults_.lateAnswers)
            if (l.n == n) delay = l.ms;
    }
    if (delay > 0) {
        // Due on the process clock: on the virtual clock of a test it is as late as on a real one.
        auto alarm = std::make_shared<base::Alarm>(base::GetClock().NowUs() + (int64_t)delay * 1000);
        std::lock_guard<std::mutex> g(threadsMu_);
        delayed_.push_back(Delayed{alarm, std::thread([this, alarm, r]() {
                                       if (!alarm->Wait()) return;
                                       rec_.Add(SimRecord::Input, r.data(), r.size());
                                       EmitInput(r.data(), r.size());
                                   })});
        return;
    }
    rec_.Add(SimRecord::Input, r.data(), r.size());
    EmitInput(r.data(), r.size());
}

void MossEmulator::Answer(BYTE cmd, BYTE packages, BYTE index, BYTE sub, const BYTE* data, int count, bool error) {
    std::vector<BYTE> r(kReportLen, 0);
    r[0] = kId;
    r[1] = cmd;
    r[2] = (BYTE)(packages | (error ? 0x80 : 0));
    r[3] = index;
    r[4] = (BYTE)((sub << 4) | (count & 0x0F));
    if (data && count > 0) std::memcpy(&r[5], data, (size_t)count);
    r[19] = Sum(r.data());
    Emit(std::move(r), true);
}

void MossEmulator::SendNotice(BYTE kind, BYTE value, BYTE extra) {
    std::vector<BYTE> r(kReportLen, 0);
    r[0] = kId;
    r[1] = 0x0A;
    r[5] = kind;
    r[6] = value;
    r[7] = extra;
    r[19] = Sum(r.data());
    Emit(std::move(r), false);
}

void MossEmulator::SetDeviceOn(bool on) {
    {
        std::lock_guard<std::mutex> g(mu_);
        if (on_ == on) return;
        on_ = on;
        nextIndex_ = -1;  // a write under way is lost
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

hid::HidError MossEmulator::Refuse(const std::string& why, BYTE cmd, BYTE packages, BYTE index, bool answer) {
    rec_.AddProtocolError(why);
    if (answer) Answer(cmd, packages & 0x7F, index, 0, nullptr, 0, true);
    return hid::HidError::Ok;  // the receiver took the report; its answer tells the error
}

void MossEmulator::AnswerRead(BYTE cmd, BYTE sub) {
    std::vector<BYTE> block;
    int n;
    {
        std::lock_guard<std::mutex> g(mu_);
        n = ++reads_;
        if (cmd == 0x05) {
            block.assign(cfg_.code, cfg_.code + 6);
        } else if (cmd == 0x07) {
            block = {(BYTE)(on_ ? 1 : 0)};
        } else if (cmd == 0x4A) {
            block = {cfg_.powerLevel, cfg_.powerState};
        } else if (cmd == 0x43) {
            for (auto& [k, b] : macro_) block.insert(block.end(), b.begin(), b.end());
        } else if (std::vector<BYTE>* b = BlockFor(cmd, sub)) {
            block = *b;
        }
    }
    if (block.size() > (size_t)kMaxPackages * kData) block.resize((size_t)kMaxPackages * kData);
    const int packages = block.empty() ? 1 : (int)((block.size() + kData - 1) / kData);
    std::vector<int> order;
    if (!moss_.readOrder.empty() && (moss_.readOrderAt == 0 || moss_.readOrderAt == n)) {
        order = moss_.readOrder;
    } else {
        for (int i = 0; i < packages; ++i) order.push_back(i);
    }
    for (int i : order) {
        if (i < 0 || i >= packages) continue;
        const size_t off = (size_t)i * kData;
        const int count = (int)std::min<size_t>(kData, block.size() > off ? block.size() - off : 0);
        Answer(cmd, (BYTE)packages, (BYTE)i, sub, block.data() + off, count);
    }
}

hid::HidError MossEmulator::OnWrite(const BYTE* data, size_t length) {
    rec_.Add(SimRecord::Write, data, length);
    int n;
    {
        std::lock_guard<std::mutex> g(mu_);
        n = ++reports_;
    }
    if (faults_.unplugAtPacket && n >= faults_.unplugAtPacket) {
        Unplug();
        return hid::HidError::NotConnected;
    }
    if (length != kReportLen || data[0] != kId) {
        rec_.AddProtocolError(
            base::Format("report of %zu bytes with id %u, not 20 with id 0x13", length, length ? data[0] : 0));
        return hid::HidError::IoError;
    }
    if (moss_.offlineAtPacket && n == moss_.offlineAtPacket) {
        SetDeviceOn(false);
        return hid::HidError::Ok;
    }
    const BYTE cmd = data[1], packages = data[2], index = data[3], sub = data[4] >> 4;
    const int count = data[4] & 0x0F;
    const bool answered = (cmd & 0x80) == 0 && cmd != 0x06;
    if (data[19] != Sum(data))
        return Refuse(base::Format("command 0x%02X: sum 0x%02X, not 0x%02X", cmd, data[19], Sum(data)), cmd, packages,
                      index, answered);
    if (count > kData)
        return Refuse(base::Format("command 0x%02X: count %d", cmd, count), cmd, packages, index, answered);
    for (int i = 5 + count; i < 19; ++i)
        if (data[i] != 0)
            return Refuse(base::Format("command 0x%02X: byte %d past the data is not 0", cmd, i), cmd, packages, index,
                          answered);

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
    if (rule && sub > rule->maxSub)
        return Refuse(base::Format("command 0x%02X: sub-command %u", cmd, sub), cmd, packages, index, true);
    if (packages == 0 || index >= packages || packages > kMaxPackages)
        return Refuse(base::Format("command 0x%02X: package %u of %u", cmd, index, packages), cmd, packages, index,
                      answered);
    if (count == 0 || (index + 1 < packages && count != kData))
        return Refuse(base::Format("command 0x%02X: package %u of %u holds %d bytes", cmd, index, packages, count), cmd,
                      packages, index, answered);
    const size_t total = (size_t)(packages - 1) * kData + (size_t)count;
    if (rule && index + 1 == packages && ((rule->size && total != rule->size) || total > rule->max))
        return Refuse(base::Format("command 0x%02X: block of %zu bytes", cmd, total), cmd, packages, index, true);
    std::string outOfOrder;
    {
        std::lock_guard<std::mutex> g(mu_);
        const bool same = curCmd_ == cmd && curSub_ == sub && curCount_ == packages;
        const bool repeat = same && (nextIndex_ < 0 ? index + 1 == packages : index + 1 == nextIndex_);
        if (repeat) {
            // The host sent the last package again (its answer was lost): taken again.
            nextIndex_ = index;
            if (nextIndex_ == 0) pending_.clear();
        }
        if (index == 0) {
            curCmd_ = cmd;
            curSub_ = sub;
            curCount_ = packages;
            pending_.clear();
        } else if (!same || nextIndex_ != index) {
            std::string expected =
                nextIndex_ < 0 ? std::string("package 0")
                               : base::Format("0x%02X/%u package %d of %u", curCmd_, curSub_, nextIndex_, curCount_);
            outOfOrder = base::Format("command 0x%02X/%u: package %u of %u, expected %s", cmd, sub, index, packages,
                                      expected.c_str());
        }
    }
    if (!outOfOrder.empty()) return Refuse(outOfOrder, cmd, packages, index, answered);
    {
        std::lock_guard<std::mutex> g(mu_);
        pending_.resize((size_t)index * kData);
        pending_.insert(pending_.end(), data + 5, data + 5 + count);
        nextIndex_ = index + 1 < packages ? index + 1 : -1;
        if (nextIndex_ < 0) {
            if (cmd == 0x88)
                real1_ = pending_;
            else if (frame)
                real2_ = pending_;
            else if (cmd == 0x03)
                macro_[sub] = pending_;
            else if (cmd == 0x0A)
                onBoard_ = pending_[0];
            else if (std::vector<BYTE>* b = BlockFor(cmd, sub)) {
                if (cmd == 0x01 || cmd == 0x09) {
                    // Fixed memory: the block overwrites its start.
                    if (b->size() < pending_.size()) b->resize(pending_.size(), 0);
                    std::memcpy(b->data(), pending_.data(), pending_.size());
                } else {
                    *b = pending_;
                }
            }
        }
    }
    if (answered) Answer(cmd, packages, index, 0, nullptr, 0);
    return hid::HidError::Ok;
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
        macro_.clear();
        macro_[0] = block;
    } else if (std::vector<BYTE>* b = BlockFor(readCmd, sub)) {
        *b = block;
    }
}

}  // namespace sim
