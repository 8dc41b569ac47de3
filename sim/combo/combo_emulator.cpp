/*
 * Simulates a receiver that serves a keyboard and a mouse through one framed HID interface.
 * OnWrite takes a packet, finds its member and kind of command in two tables, then answers a read
 * from the stored blocks or hands a package of a write to TakeWrite, which stores the block. Reads
 * and writes reach the matrices, colour blocks and configuration blocks through BlockFor, so both
 * see the same memory. That state is guarded by mu_, which SetMemberOn and AnswerRead release
 * before they send anything.
 */
#include "sim/combo/combo_emulator.h"

#include <algorithm>
#include <cstring>

#include "platform/base/text.h"

namespace sim {

namespace {

// What a member takes of each write: its member and the block it takes.
struct WriteRule {
    BYTE cmd;
    int member;
    MossBlockRule block;
};

const WriteRule kWrites[] = {
    {0x01, ComboEmulator::kKeyboard, {3, 512, 576, 576}},  // key matrix of a layer: 128 (at most 144) entries
    {0x02, ComboEmulator::kKeyboard, {7, 378, 378}},       // colour group
    {0x03, ComboEmulator::kKeyboard, {15, 0, 512}},        // one 512-byte macro block, its number as sub
    {0x04, ComboEmulator::kKeyboard, {0, 128, 128}},       // LED configuration block
    {0x09, ComboEmulator::kKeyboard, {0, 420, 512, 512}},  // colour table, 420 bytes or 512 with its mark
    {0x0A, ComboEmulator::kKeyboard, {0, 1, 1}},           // on-board index
    {0x11, ComboEmulator::kMouse, {3, 80, 80}},            // the mouse's key matrix: 20 keys of 4 bytes
    {0x13, ComboEmulator::kMouse, {15, 0, 512}},           // the mouse's macro block
    {0x14, ComboEmulator::kMouse, {0, 400, 400}},          // the mouse's general block
    {0x1A, ComboEmulator::kMouse, {0, 1, 1}},              // the mouse's on-board index
};

struct ReadRule {
    BYTE cmd;
    int member;
    BYTE maxSub;
};

// Apart from the two code reads, 0x05 and 0x15, a read is its write's number plus 0x40: 0x51 reads
// what 0x11 stored. maxSub matches the arrays behind BlockFor, 3 for four layers and 7 for eight
// colour groups. 0x07 has no row because OnWrite answers it before it refuses unknown commands.
const ReadRule kReads[] = {
    {0x05, ComboEmulator::kKeyboard, 0}, {0x41, ComboEmulator::kKeyboard, 3}, {0x42, ComboEmulator::kKeyboard, 7},
    {0x43, ComboEmulator::kKeyboard, 0}, {0x44, ComboEmulator::kKeyboard, 0}, {0x49, ComboEmulator::kKeyboard, 0},
    {0x4A, ComboEmulator::kKeyboard, 0}, {0x15, ComboEmulator::kMouse, 0},    {0x51, ComboEmulator::kMouse, 3},
    {0x53, ComboEmulator::kMouse, 0},    {0x54, ComboEmulator::kMouse, 0},    {0x5A, ComboEmulator::kMouse, 0},
};

// Null means that cmd is not a write with a rule; a result points into the static table and stays
// valid. No number stands in both tables, so a command cannot be a write and a read at once.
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

// The keyboard's configuration block before the host has written one. Command 0x04 replaces the
// whole block, the two closing bytes included.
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
    // The number keeps five bits, so a configured 0x23 is stored as 3.
    b[1] = sensor & 0x1F;  // sensor number
    b[2] = 4;              // report rate code
    // The current level goes in the high four bits and the count in the low four, giving 0x14.
    b[3] = 1 << 4 | 4;     // DPI level 1 of 4
    b[4] = 1;              // lift-off code
    b[5] = 2;              // debounce code
    b[74] = 5;             // sleep code
    b[77] = 1;             // lighting mode
    return b;
}

}  // namespace

// The same 0x01 and kId go to the base class in the constructor; change both places together.
std::vector<BYTE> ComboEmulator::Descriptor() { return FramedDescriptor(0x01, kId); }

// Sets the starting state directly, without SetMemberOn, so no notice is sent for members that
// begin online.
ComboEmulator::ComboEmulator(const Config& cfg)
    : MossFramedInterface(cfg.vid, cfg.pid, cfg.version, 0x01, kId), cfg_(cfg) {
    members_[kKeyboard].on = cfg.kbOnline;
    members_[kMouse].on = cfg.msOnline;
    // Both members get layers of 576 bytes. The mouse's 80-byte matrix fills just the start of
    // one, and a read returns the full 576.
    for (Member& m : members_)
        for (auto& layer : m.matrix) layer.assign(144 * 4, 0);
    members_[kKeyboard].led = DefaultLedBlock();
    members_[kMouse].led = DefaultGeneral(cfg.sensor);
    for (auto& g : game_) g.assign(378, 0);
    rgb_.assign(512, 0);
}

// Maps a read or write number to its stored block; null means a sub out of range or data kept
// elsewhere, such as macros and the on-board index. For example, 0x51 & 0x2F is 0x01, so sub 2
// gives the mouse's layer 2. The colour groups and table are the same for either member. Call it
// with mu_ held and use the pointer under that lock.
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

void ComboEmulator::SendNotice(BYTE member, BYTE kind, BYTE value) {
    std::vector<BYTE> r(kReportLen, 0);
    r[0] = kId;
    r[1] = 0x0A;
    r[3] = member;
    r[5] = kind;
    r[6] = value;
    // The sum goes in last, because it is computed from the bytes already placed in the report.
    r[19] = Sum(r.data());
    Emit(std::move(r), false);
}

// Switches a member on or off and tells the host, but sends nothing if the state is unchanged. It
// locks mu_ itself, so a caller must not hold it.
void ComboEmulator::SetMemberOn(int member, bool on) {
    if (member != kKeyboard && member != kMouse) return;
    {
        std::lock_guard<std::mutex> g(mu_);
        Member& m = members_[member];
        if (m.on == on) return;
        m.on = on;
        m.write.nextIndex = -1;  // a write under way is lost
    }
    SendNotice((BYTE)member, 2, on ? 1 : 0);
}

bool ComboEmulator::MemberOn(int member) const {
    std::lock_guard<std::mutex> g(mu_);
    return member >= 0 && member < 2 && members_[member].on;
}

// Copies the wanted data under mu_ and sends it after the lock is released. The caller has checked
// the command and sub; if nothing matches, the block sent is empty.
void ComboEmulator::AnswerRead(int member, BYTE cmd, BYTE sub) {
    std::vector<BYTE> block;
    {
        std::lock_guard<std::mutex> g(mu_);
        Member& m = members_[member];
        if (cmd == 0x07) {
            // Keyboard first, then mouse: {1, 0} means that just the keyboard is on.
            block = {(BYTE)(members_[kKeyboard].on ? 1 : 0), (BYTE)(members_[kMouse].on ? 1 : 0)};
        } else if (cmd == 0x05) {
            block.assign(cfg_.kbCode, cfg_.kbCode + 6);
        } else if (cmd == 0x15) {
            block.assign(cfg_.msCode, cfg_.msCode + 6);
        } else if ((cmd & 0x0F) == 0x0A) {
            block = {(BYTE)m.onBoard};
        } else if ((cmd & 0x0F) == 0x03) {
            // The macro blocks are joined without their numbers or any separator.
            for (auto& [k, b] : m.macro) block.insert(block.end(), b.begin(), b.end());
        } else if (std::vector<BYTE>* b = BlockFor(member, cmd, sub)) {
            block = *b;
        }
    }
    AnswerBlock(cmd, sub, std::move(block));
}

// Checks run in a fixed order: framing, the receiver's question, unknown commands, the handle's
// member, whether the member is on, then the request itself. A refused packet is thus reported
// even for a member that is off, except for faults in a read's own fields, which are checked last.
hid::HidError ComboEmulator::OnWrite(const BYTE* data, size_t length) {
    int n;
    hid::HidError result;
    if (!Arrive(data, length, &n, &result)) return result;
    // The fifth byte holds two values: 0x30 is sub 3 with count 0, as in a plain read of layer 3.
    const BYTE cmd = data[1], packages = data[2], index = data[3], sub = data[4] >> 4;
    const int count = data[4] & 0x0F;
    const WriteRule* write = FindWrite(cmd);
    const ReadRule* read = FindRead(cmd);
    const bool frame = cmd == 0x88 || cmd == 0x8E;
    // Real-time frames, the online question and unknown commands count as the keyboard's.
    const int member = write ? write->member : read ? read->member : kKeyboard;
    // Simulates a member dropping out in mid-transfer: the chosen packet is swallowed and its
    // member goes off. Zero disables this.
    if (framing_.offlineAtPacket && n == framing_.offlineAtPacket) {
        SetMemberOn(member, false);
        return hid::HidError::Ok;
    }
    // Commands with the top bit set, such as the real-time frames 0x88 and 0x8E, are marked as
    // expecting no answer.
    const bool answered = (cmd & 0x80) == 0;
    if (RefuseBadFrame(data, answered)) return hid::HidError::Ok;

    const bool request = packages == 1 && index == 0 && count == 0;
    if (cmd == 0x07) {
        // The receiver's own question.
        if (!request || sub) return Refuse("online question: not a plain request", cmd, packages, index, true);
        AnswerRead(kKeyboard, cmd, 0);
        return hid::HidError::Ok;
    }
    if (!write && !read && !frame)
        return Refuse(base::Format("unknown command 0x%02X", cmd), cmd, packages, index, answered);
    // A member's handle is the one its code was read through (0x05 keyboard, 0x15 mouse): a block
    // of the other member sent through it is a wrong command number. The colour groups, the colour
    // table and the real-time frames are the receiver's common commands.
    const bool common = frame || (cmd & 0xBF) == 0x02 || (cmd & 0xBF) == 0x09;
    bool otherMember = false;
    // Without a known opener the check is skipped, and a handle that has read no code yet may
    // address either member.
    if (const uintptr_t opener = hid::sim::CurrentOpener()) {
        std::lock_guard<std::mutex> g(mu_);
        if (cmd == 0x05 || cmd == 0x15) {
            // This happens before the online check, so reading the code of a member that is off
            // still ties the handle to it. A later read of the other code moves the handle over.
            handles_[opener] = member;
        } else if (!common) {
            auto it = handles_.find(opener);
            otherMember = it != handles_.end() && it->second != member;
        }
    }
    if (otherMember)
        return Refuse(
            base::Format("command 0x%02X names the %s's block through the %s's handle", cmd,
                         member == kKeyboard ? "keyboard" : "mouse", member == kKeyboard ? "mouse" : "keyboard"),
            cmd, packages, index, answered);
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

// Each member has its own m.write, so a keyboard block and a mouse block do not share their
// assembly state. The real-time frames have no row in kWrites and pass a null rule.
hid::HidError ComboEmulator::TakeWrite(int member, const BYTE* data) {
    const BYTE cmd = data[1], sub = data[4] >> 4;
    const bool answered = (cmd & 0x80) == 0;
    const WriteRule* rule = FindWrite(cmd);
    Member& m = members_[member];
    return TakePackage(data, rule ? &rule->block : nullptr, answered, mu_, m.write,
                       [&](const std::vector<BYTE>& block) {
                           // Counted per command number for Stats. The lambda takes no lock, as
                           // mu_ is handed to TakePackage.
                           ++m.blocks[cmd];
                           if (cmd == 0x88)
                               real1_ = block;
                           else if (cmd == 0x8E)
                               real2_ = block;
                           else if ((cmd & 0x0F) == 0x03)
                               m.macro[sub] = block;
                           else if ((cmd & 0x0F) == 0x0A)
                               m.onBoard = block[0];
                           else if (std::vector<BYTE>* b = BlockFor(member, cmd, sub)) {
                               if ((cmd & 0x0F) == 0x01 || cmd == 0x09) {
                                   // Fixed memory: the block overwrites its start.
                                   if (b->size() < block.size()) b->resize(block.size(), 0);
                                   // A 512-byte matrix leaves bytes 512 to 575 of its layer as
                                   // they were, and a 420-byte colour table leaves the last 92.
                                   // The resize above matters after SetBlock has stored a shorter
                                   // block. Other blocks are replaced, length included.
                                   std::memcpy(b->data(), block.data(), block.size());
                               } else {
                                   *b = block;
                               }
                           }
                       });
}

// Returns a copy, so the caller can use it without the lock; a bad member or layer gives an empty
// vector.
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
// Any stream other than 2 returns the frame of command 0x88.
std::vector<BYTE> ComboEmulator::RealFrame(int stream) const {
    std::lock_guard<std::mutex> g(mu_);
    return stream == 2 ? real2_ : real1_;
}
// A bad member gives 0, which cannot be told from index 0.
int ComboEmulator::OnBoard(int member) const {
    std::lock_guard<std::mutex> g(mu_);
    return member >= 0 && member < 2 ? members_[member].onBoard : 0;
}
// Gives -1 for commands that belong to no member, the online question 0x07 among them.
int ComboEmulator::PaceMember(BYTE cmd) const {
    if (const WriteRule* w = FindWrite(cmd)) return w->member;
    if (const ReadRule* r = FindRead(cmd)) return r->member;
    return cmd == 0x88 || cmd == 0x8E ? kKeyboard : -1;
}

// Sums up each member's memory in a fixed order, so equal contents give equal checksums. It reads
// the fields directly because the getters lock mu_ again, which a std::mutex does not allow.
std::vector<SimStats> ComboEmulator::Stats() const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<SimStats> out;
    for (int member : {kKeyboard, kMouse}) {
        const Member& m = members_[member];
        MemoryChecksum sum;
        for (const auto& layer : m.matrix) sum.Add(layer);
        for (const auto& [number, b] : m.macro) {
            const BYTE n = (BYTE)number;
            // The number is summed too, so that moving a macro to another number changes the input
            // of the checksum.
            sum.Add(&n, 1);
            sum.Add(b);
        }
        sum.Add(m.led);
        const BYTE onBoard = (BYTE)m.onBoard;
        sum.Add(&onBoard, 1);
        // The shared colour blocks and real-time frames count once, under the keyboard; writing
        // them leaves the mouse's checksum alone.
        if (member == kKeyboard) {
            for (const auto& gr : game_) sum.Add(gr);
            for (const auto* b : {&rgb_, &real1_, &real2_}) sum.Add(*b);
        }
        SimStats s;
        s.member = member == kKeyboard ? "keyboard" : "mouse";
        s.blocks = m.blocks;
        s.memory = sum.Value();
        s.pace = PaceCount(member);
        out.push_back(std::move(s));
    }
    return out;
}

// Stores the block at whatever length it has, without the length rules of a write. For the mouse
// this is its general block.
void ComboEmulator::SetLedBlock(int member, const std::vector<BYTE>& block) {
    std::lock_guard<std::mutex> g(mu_);
    if (member >= 0 && member < 2) members_[member].led = block;
}
// Presets what a read command will return. Commands that BlockFor does not know, such as 0x4A or
// 0x05, change nothing.
void ComboEmulator::SetBlock(int member, BYTE readCmd, BYTE sub, const std::vector<BYTE>& block) {
    std::lock_guard<std::mutex> g(mu_);
    if (member < 0 || member > 1) return;
    if ((readCmd & 0x0F) == 0x03) {
        members_[member].macro.clear();
        // The whole data goes under number 0, so a read returns it unchanged; a later host write
        // of macro 0 replaces all of it.
        members_[member].macro[0] = block;
    } else if (std::vector<BYTE>* b = BlockFor(member, readCmd, sub)) {
        *b = block;
    }
}

}  // namespace sim
