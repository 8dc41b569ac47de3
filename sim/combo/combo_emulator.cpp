#include "sim/combo/combo_emulator.h"

#include <algorithm>
#include <cstring>

#include "platform/base/text.h"

namespace sim {

namespace {

constexpr int kData = 14;
constexpr int kMaxPackages = 127;

// What a member takes of each write: its member, the highest sub-command and the size of the whole
// block where it has a fixed one (0 any; max: the largest block).
struct WriteRule {
    BYTE cmd;
    int member;
    BYTE maxSub;
    size_t size;
    size_t max;
};

const WriteRule kWrites[] = {
    {0x01, ComboEmulator::kKeyboard, 3, 0, 4096},   // key matrix of a layer
    {0x02, ComboEmulator::kKeyboard, 7, 378, 378},  // colour group
    {0x03, ComboEmulator::kKeyboard, 15, 0, 512},   // one 512-byte macro block, its number as sub
    {0x04, ComboEmulator::kKeyboard, 0, 128, 128},  // LED configuration block
    {0x09, ComboEmulator::kKeyboard, 0, 0, 1024},   // colour table
    {0x0A, ComboEmulator::kKeyboard, 0, 1, 1},      // on-board index
    {0x11, ComboEmulator::kMouse, 3, 0, 4096},      // the mouse's key matrix
    {0x13, ComboEmulator::kMouse, 15, 0, 512},      // the mouse's macro block
    {0x14, ComboEmulator::kMouse, 0, 400, 400},     // the mouse's general block
    {0x1A, ComboEmulator::kMouse, 0, 1, 1},         // the mouse's on-board index
};

struct ReadRule {
    BYTE cmd;
    int member;
    BYTE maxSub;
};

const ReadRule kReads[] = {
    {0x05, ComboEmulator::kKeyboard, 0}, {0x41, ComboEmulator::kKeyboard, 3}, {0x42, ComboEmulator::kKeyboard, 7},
    {0x43, ComboEmulator::kKeyboard, 0}, {0x44, ComboEmulator::kKeyboard, 0}, {0x49, ComboEmulator::kKeyboard, 0},
    {0x4A, ComboEmulator::kKeyboard, 0}, {0x15, ComboEmulator::kMouse, 0},    {0x51, ComboEmulator::kMouse, 3},
    {0x53, ComboEmulator::kMouse, 0},    {0x54, ComboEmulator::kMouse, 0},    {0x5A, ComboEmulator::kMouse, 0},
};

const WriteRule* FindWrite(BYTE cmd) {
    for (const WriteRule& r : kWrites)
        if (r.cmd == cmd) return &r;
    return nullptr;
}

const ReadRule* FindRead(BYTE cmd) {
    for (const ReadRule& r : kReads)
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

std::vector<BYTE> DefaultGeneral(BYTE sensor) {
    std::vector<BYTE> b(ComboEmulator::kGeneralLen, 0);
    b[0] = 100;            // a valid block
    b[1] = sensor & 0x1F;  // sensor number
    b[2] = 4;              // report rate code
    b[3] = 1 << 4 | 4;     // DPI level 1 of 4
    b[4] = 1;              // lift-off code
    b[5] = 2;              // debounce code
    b[74] = 5;             // sleep code
    b[77] = 1;             // lighting mode
    return b;
}

}  // namespace

std::vector<BYTE> ComboEmulator::Descriptor() {
    // Vendor page 0xFF02, usage 1, report 0x15: 19 bytes in, 19 bytes out.
    return {0x06, 0x02, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x15, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75,
            0x08, 0x95, 0x13, 0x09, 0x01, 0x81, 0x02, 0x95, 0x13, 0x09, 0x01, 0x91, 0x02, 0xC0};
}

BYTE ComboEmulator::Sum(const BYTE* r) {
    unsigned s = 0;
    for (size_t i = 0; i + 1 < kReportLen; ++i) s += r[i];
    return (BYTE)s;
}

ComboEmulator::ComboEmulator(const Config& cfg) : SimInterface(cfg.vid, cfg.pid, cfg.version, Descriptor()), cfg_(cfg) {
    members_[kKeyboard].on = cfg.kbOnline;
    members_[kMouse].on = cfg.msOnline;
    for (Member& m : members_)
        for (auto& layer : m.matrix) layer.assign(144 * 4, 0);
    members_[kKeyboard].led = DefaultLedBlock();
    members_[kMouse].led = DefaultGeneral(cfg.sensor);
    for (auto& g : game_) g.assign(378, 0);
    rgb_.assign(512, 0);
}

ComboEmulator::~ComboEmulator() { JoinDelayed(); }

void ComboEmulator::JoinDelayed() {
    std::vector<Delayed> ds;
    {
        std::lock_guard<std::mutex> g(threadsMu_);
        ds.swap(delayed_);
    }
    for (auto& d : ds) d.alarm->Cancel();  // answers not yet due never come
    for (auto& d : ds) d.thread.join();
}

std::vector<BYTE>* ComboEmulator::BlockFor(int member, BYTE cmd, BYTE sub) {
    Member& m = members_[member];
    switch (cmd & 0x2F) {  // the read bit (0x40) and the mouse's 0x10 set aside
        case 0x01:
            return sub < 4 ? &m.matrix[sub] : nullptr;
        case 0x02:
            return sub < 8 ? &game_[sub] : nullptr;
        case 0x04:
            return &m.led;
        case 0x09:
            return &rgb_;
        default:
            return nullptr;
    }
}

void ComboEmulator::Emit(std::vector<BYTE> r, bool isAnswer) {
    int delay = 0;
    if (isAnswer) {
        int n;
        {
            std::lock_guard<std::mutex> g(mu_);
            n = ++answers_;
        }
        if (combo_.foreignAt && n == combo_.foreignAt) {
            // A report of the receiver that answers nothing the host asked.
            BYTE f[kReportLen] = {kId, 0x30, 1, 0, 0x01, 0x04};
            f[19] = Sum(f);
            rec_.Add(SimRecord::Input, f, kReportLen);
            EmitInput(f, kReportLen);
        }
        if (faults_.dropAnswer && n == faults_.dropAnswer) return;
        if (combo_.errorAt && n == combo_.errorAt) {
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

void ComboEmulator::Answer(BYTE cmd, BYTE packages, BYTE index, BYTE sub, const BYTE* data, int count, bool error) {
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

void ComboEmulator::SendNotice(BYTE member, BYTE kind, BYTE value) {
    std::vector<BYTE> r(kReportLen, 0);
    r[0] = kId;
    r[1] = 0x0A;
    r[3] = member;
    r[5] = kind;
    r[6] = value;
    r[19] = Sum(r.data());
    Emit(std::move(r), false);
}

void ComboEmulator::SetMemberOn(int member, bool on) {
    if (member != kKeyboard && member != kMouse) return;
    {
        std::lock_guard<std::mutex> g(mu_);
        Member& m = members_[member];
        if (m.on == on) return;
        m.on = on;
        m.nextIndex = -1;  // a write under way is lost
    }
    SendNotice((BYTE)member, 2, on ? 1 : 0);
}

bool ComboEmulator::MemberOn(int member) const {
    std::lock_guard<std::mutex> g(mu_);
    return member >= 0 && member < 2 && members_[member].on;
}

hid::HidError ComboEmulator::Refuse(const std::string& why, BYTE cmd, BYTE packages, BYTE index, bool answer) {
    rec_.AddProtocolError(why);
    if (answer) Answer(cmd, packages & 0x7F, index, 0, nullptr, 0, true);
    return hid::HidError::Ok;  // the receiver took the report; its answer tells the error
}

void ComboEmulator::AnswerRead(int member, BYTE cmd, BYTE sub) {
    std::vector<BYTE> block;
    int n;
    {
        std::lock_guard<std::mutex> g(mu_);
        n = ++reads_;
        Member& m = members_[member];
        if (cmd == 0x07) {
            block = {(BYTE)(members_[kKeyboard].on ? 1 : 0), (BYTE)(members_[kMouse].on ? 1 : 0)};
        } else if (cmd == 0x05) {
            block.assign(cfg_.kbCode, cfg_.kbCode + 6);
        } else if (cmd == 0x15) {
            block.assign(cfg_.msCode, cfg_.msCode + 6);
        } else if ((cmd & 0x0F) == 0x0A) {
            block = {(BYTE)m.onBoard};
        } else if ((cmd & 0x0F) == 0x03) {
            for (auto& [k, b] : m.macro) block.insert(block.end(), b.begin(), b.end());
        } else if (std::vector<BYTE>* b = BlockFor(member, cmd, sub)) {
            block = *b;
        }
    }
    if (block.size() > (size_t)kMaxPackages * kData) block.resize((size_t)kMaxPackages * kData);
    const int packages = block.empty() ? 1 : (int)((block.size() + kData - 1) / kData);
    std::vector<int> order;
    if (!combo_.readOrder.empty() && (combo_.readOrderAt == 0 || combo_.readOrderAt == n)) {
        order = combo_.readOrder;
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

hid::HidError ComboEmulator::OnWrite(const BYTE* data, size_t length) {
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
            base::Format("report of %zu bytes with id %u, not 20 with id 0x15", length, length ? data[0] : 0));
        return hid::HidError::IoError;
    }
    const BYTE cmd = data[1], packages = data[2], index = data[3], sub = data[4] >> 4;
    const int count = data[4] & 0x0F;
    const WriteRule* write = FindWrite(cmd);
    const ReadRule* read = FindRead(cmd);
    const bool frame = cmd == 0x88 || cmd == 0x8E;
    const int member = write ? write->member : read ? read->member : kKeyboard;
    if (combo_.offlineAtPacket && n == combo_.offlineAtPacket) {
        SetMemberOn(member, false);
        return hid::HidError::Ok;
    }
    const bool answered = (cmd & 0x80) == 0;
    if (data[19] != Sum(data))
        return Refuse(base::Format("command 0x%02X: sum 0x%02X, not 0x%02X", cmd, data[19], Sum(data)), cmd, packages,
                      index, answered);
    if (count > kData)
        return Refuse(base::Format("command 0x%02X: count %d", cmd, count), cmd, packages, index, answered);
    for (int i = 5 + count; i < 19; ++i)
        if (data[i] != 0)
            return Refuse(base::Format("command 0x%02X: byte %d past the data is not 0", cmd, i), cmd, packages, index,
                          answered);

    const bool request = packages == 1 && index == 0 && count == 0;
    if (cmd == 0x07) {
        // The receiver's own question.
        if (!request || sub) return Refuse("online question: not a plain request", cmd, packages, index, true);
        AnswerRead(kKeyboard, cmd, 0);
        return hid::HidError::Ok;
    }
    if (!write && !read && !frame)
        return Refuse(base::Format("unknown command 0x%02X", cmd), cmd, packages, index, answered);
    if (!MemberOn(member)) return hid::HidError::Ok;  // nothing answers for a member that is off
    if (read) {
        if (!request || sub > read->maxSub)
            return Refuse(
                base::Format("read 0x%02X: sub %u, %u packages, index %u, count %d", cmd, sub, packages, index, count),
                cmd, packages, index, true);
        AnswerRead(member, cmd, sub);
        return hid::HidError::Ok;
    }
    return TakeWrite(member, data);
}

hid::HidError ComboEmulator::TakeWrite(int member, const BYTE* data) {
    const BYTE cmd = data[1], packages = data[2], index = data[3], sub = data[4] >> 4;
    const int count = data[4] & 0x0F;
    const bool answered = (cmd & 0x80) == 0;
    const WriteRule* rule = FindWrite(cmd);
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
        Member& m = members_[member];
        const bool same = m.curCmd == cmd && m.curSub == sub && m.curCount == packages;
        const bool repeat = same && (m.nextIndex < 0 ? index + 1 == packages : index + 1 == m.nextIndex);
        if (repeat) {
            // The host sent the last package again (its answer was lost): taken again.
            m.nextIndex = index;
            if (m.nextIndex == 0) m.pending.clear();
        }
        if (index == 0) {
            m.curCmd = cmd;
            m.curSub = sub;
            m.curCount = packages;
            m.pending.clear();
        } else if (!same || m.nextIndex != index) {
            std::string expected = m.nextIndex < 0 ? std::string("package 0")
                                                   : base::Format("0x%02X/%u package %d of %u", m.curCmd, m.curSub,
                                                                  m.nextIndex, m.curCount);
            outOfOrder = base::Format("command 0x%02X/%u: package %u of %u, expected %s", cmd, sub, index, packages,
                                      expected.c_str());
        }
    }
    if (!outOfOrder.empty()) return Refuse(outOfOrder, cmd, packages, index, answered);
    {
        std::lock_guard<std::mutex> g(mu_);
        Member& m = members_[member];
        m.pending.resize((size_t)index * kData);
        m.pending.insert(m.pending.end(), data + 5, data + 5 + count);
        m.nextIndex = index + 1 < packages ? index + 1 : -1;
        if (m.nextIndex < 0) {
            if (cmd == 0x88)
                real1_ = m.pending;
            else if (cmd == 0x8E)
                real2_ = m.pending;
            else if ((cmd & 0x0F) == 0x03)
                m.macro[sub] = m.pending;
            else if ((cmd & 0x0F) == 0x0A)
                m.onBoard = m.pending[0];
            else if (std::vector<BYTE>* b = BlockFor(member, cmd, sub)) {
                if ((cmd & 0x0F) == 0x01 || cmd == 0x09) {
                    // Fixed memory: the block overwrites its start.
                    if (b->size() < m.pending.size()) b->resize(m.pending.size(), 0);
                    std::memcpy(b->data(), m.pending.data(), m.pending.size());
                } else {
                    *b = m.pending;
                }
            }
        }
    }
    if (answered) Answer(cmd, packages, index, 0, nullptr, 0);
    return hid::HidError::Ok;
}

std::vector<BYTE> ComboEmulator::Matrix(int member, int layer) const {
    std::lock_guard<std::mutex> g(mu_);
    if (member < 0 || member > 1 || layer < 0 || layer >= 4) return {};
    return members_[member].matrix[layer];
}
std::vector<BYTE> ComboEmulator::Macro(int member) const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<BYTE> out;
    if (member < 0 || member > 1) return out;
    for (auto& [k, b] : members_[member].macro) out.insert(out.end(), b.begin(), b.end());
    return out;
}
std::vector<BYTE> ComboEmulator::LedBlock(int member) const {
    std::lock_guard<std::mutex> g(mu_);
    return member >= 0 && member < 2 ? members_[member].led : std::vector<BYTE>();
}
std::vector<BYTE> ComboEmulator::Game(int group) const {
    std::lock_guard<std::mutex> g(mu_);
    return group >= 0 && group < 8 ? game_[group] : std::vector<BYTE>();
}
std::vector<BYTE> ComboEmulator::RgbTable() const {
    std::lock_guard<std::mutex> g(mu_);
    return rgb_;
}
std::vector<BYTE> ComboEmulator::RealFrame(int stream) const {
    std::lock_guard<std::mutex> g(mu_);
    return stream == 2 ? real2_ : real1_;
}
int ComboEmulator::OnBoard(int member) const {
    std::lock_guard<std::mutex> g(mu_);
    return member >= 0 && member < 2 ? members_[member].onBoard : 0;
}
void ComboEmulator::SetLedBlock(int member, const std::vector<BYTE>& block) {
    std::lock_guard<std::mutex> g(mu_);
    if (member >= 0 && member < 2) members_[member].led = block;
}
void ComboEmulator::SetBlock(int member, BYTE readCmd, BYTE sub, const std::vector<BYTE>& block) {
    std::lock_guard<std::mutex> g(mu_);
    if (member < 0 || member > 1) return;
    if ((readCmd & 0x0F) == 0x03) {
        members_[member].macro.clear();
        members_[member].macro[0] = block;
    } else if (std::vector<BYTE>* b = BlockFor(member, readCmd, sub)) {
        *b = block;
    }
}

}  // namespace sim
