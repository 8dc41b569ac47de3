/*
 * Plays the keyboard's side of a feature-report protocol: a host sends fixed-size reports, each
 * carrying one package of a block, and fetches answers with a second call. OnSetFeature checks
 * each report against kRules and the running package sequence, then stores a finished write or
 * prepares the answer that the next OnGetFeature hands out once. Screen pages and animation
 * parameters are acknowledged by input reports instead, possibly late and from another thread.
 * Memory, sequence state and counters are shared under mu_, which is not recursive, so anything
 * that locks it again runs after the caller's scope has closed.
 */
#include "sim/tarn_kb/tarn_kb_emulator.h"

#include <cstring>

#include "platform/base/clock.h"
#include "platform/base/text.h"

namespace sim {

namespace {

// Equals 32 full packages of 512 bytes. The limit is tested on every package, so a block announced
// as 33 packages is already refused at its first one (33 * 512 = 16896).
constexpr size_t kMaxBlock = 16384;

// The length must stay 128, the one size kRules accepts for commands 0x04 and 0x84; otherwise a
// full read would no longer match the stored block.
std::vector<BYTE> DefaultLedBlock() {
    std::vector<BYTE> b(128, 0);
    b[9] = 0;   // per-key colour off
    b[10] = 1;  // effect mode
    b[24] = 3;  // sleep code
    b[126] = 0x5A;
    b[127] = 0xA5;
    return b;
}

}  // namespace

// Builds the HID report descriptor in pieces, because the report id, usage page and usage depend
// on the model. The vendor collection stays open until the closing 0xC0, so that a screen model
// can add its input report inside it.
std::vector<BYTE> TarnKbEmulator::VendorDescriptor(int protocol, bool screen) {
    std::vector<BYTE> d = {// consumer control, report 3: one 16-bit usage
                           0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03, 0x15, 0x00, 0x26, 0xFF, 0x03,
                           0x19, 0x00, 0x2A, 0xFF, 0x03, 0x75, 0x10, 0x95, 0x01, 0x81, 0x00, 0xC0};
    // Has to agree with ReportId(), since reports with another id are refused.
    const BYTE id = protocol == 24 ? 6 : 9;
    const BYTE page = protocol == 24 ? 0x00 : 0x02;
    const BYTE usage = (protocol != 24 && screen) ? 2 : 1;
    // The bytes 0x96, 0x07, 0x02 give a report count of 0x0207 = 519 bytes. With the report id in
    // front that makes 520: an 8-byte header and 512 bytes of data.
    const std::vector<BYTE> cmd = {0x06, page, 0xFF, 0x09, usage, 0xA1, 0x01, 0x85, id,   0x15, 0x00, 0x26,
                                   0xFF, 0x00, 0x75, 0x08, 0x96,  0x07, 0x02, 0x09, 0x01, 0xB1, 0x02};
    d.insert(d.end(), cmd.begin(), cmd.end());
    // Only the count changes, to 7 bytes plus the id. The 8-bit report size, the logical range and
    // the report id are global items and carry over from the feature report above.
    if (screen) {
        // the 8-byte acknowledgements of screen data
        const std::vector<BYTE> in = {0x95, 0x07, 0x09, 0x02, 0x81, 0x02};
        d.insert(d.end(), in.begin(), in.end());
    }
    d.push_back(0xC0);
    return d;
}

TarnKbEmulator::TarnKbEmulator(const Config& cfg)
    : SimInterface(cfg.vid, cfg.pid, cfg.version, VendorDescriptor(cfg.protocol, cfg.screen)), cfg_(cfg) {
    // ResetToDefaults counts itself as a reset, so the counter goes back to 0 afterwards and
    // ResetCount reports only resets asked for later.
    ResetToDefaults();
    resets_ = 0;
}

// Late acknowledgements run on threads that hold `this`; they must have ended before the members
// they use are destroyed.
TarnKbEmulator::~TarnKbEmulator() { JoinDelayed(); }

// Takes the list out under its lock, then works on the private copy, so threadsMu_ is not held
// while waiting. All alarms are cancelled before the first join, otherwise a join could last until
// its answer falls due.
void TarnKbEmulator::JoinDelayed() {
    std::vector<Delayed> ds;
    {
        std::lock_guard<std::mutex> g(threadsMu_);
        ds.swap(delayed_);
    }
    for (auto& d : ds) d.alarm->Cancel();  // answers not yet due never come
    for (auto& d : ds) d.thread.join();
}

// Restores the stored configuration only: the real-time frames, system values, animation
// parameters, screen frames and block counts survive. It locks mu_ itself, so a caller must not
// hold it.
void TarnKbEmulator::ResetToDefaults() {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& m : matrix_) m.data.assign(144 * 4, 0);
    macro_.data.clear();
    for (auto& gr : groups_) gr.data.assign(378, 0);
    colorTable_.data.assign(512, 0);
    led_.data = DefaultLedBlock();
    ++resets_;
}

// Dropping the top bit maps a read and its write to the same memory, such as 0x83 and 0x03. The
// pointer leads into a member, so mu_ must be held for as long as it is used. Null means the
// command has no stored block.
TarnKbEmulator::Block* TarnKbEmulator::BlockFor(BYTE cmd, BYTE sub) {
    switch (cmd & 0x7F) {
        case 0x03:
            return sub < 4 ? &matrix_[sub] : nullptr;
        case 0x04:
            return &led_;
        case 0x05:
            return &macro_;
        case 0x06:
            return sub < groups_.size() ? &groups_[sub] : nullptr;
        case 0x08:
            return &real1_;
        case 0x0A:
            return &colorTable_;
        case 0x0B:
            return &sys_;
        case 0x0D:
            return &gif_;
        case 0x0E:
            return &real2_;
        default:
            return nullptr;
    }
}

// Counts fetched answers and acknowledgements in one series starting at 1, which is what the
// answer knobs number. False means this answer is lost; otherwise *delayMs tells how late it
// comes.
bool TarnKbEmulator::TakeAnswerFault(int* delayMs) {
    int n;
    {
        std::lock_guard<std::mutex> g(mu_);
        n = ++answers_;
    }
    return ScheduleAnswer(faults_, n, delayMs);
}

// Must be called without mu_, which TakeAnswerFault locks. Models without a screen return before
// the count, so acknowledgements they never send do not shift the answer knobs.
void TarnKbEmulator::SendAck(BYTE status, BYTE packet) {
    if (!cfg_.screen) return;  // only the screen models send input reports
    int delay = 0;
    if (!TakeAnswerFault(&delay)) return;
    BYTE ack[8] = {ReportId(), 0x0A, 0x06, status, packet, 0, 0, 0};
    if (delay > 0) {
        // Due on the process clock: on the virtual clock of a test it is as late as on a real one.
        auto alarm = std::make_shared<base::Alarm>(base::GetClock().NowUs() + (int64_t)delay * 1000);
        std::lock_guard<std::mutex> g(threadsMu_);
        // The thread gets its own copy of the bytes, since `ack` is gone when this method returns,
        // and shares the alarm so that JoinDelayed can cancel it.
        delayed_.push_back(Delayed{alarm, std::thread([this, alarm, a = std::vector<BYTE>(ack, ack + 8)]() {
                                       alarm->Wait([&] {
                                           rec_.Add(SimRecord::Input, a.data(), a.size());
                                           EmitInput(a.data(), a.size());
                                       });
                                   })});
        return;
    }
    rec_.Add(SimRecord::Input, ack, sizeof ack);
    EmitInput(ack, sizeof ack);
}

// Runs with mu_ held by OnSetFeature. The data is copied at request time, so a write between
// request and fetch does not alter the answer. A second request replaces an answer not yet
// fetched.
void TarnKbEmulator::Answer(const BYTE* req) {
    const BYTE cmd = req[1], sub = req[2], index = req[5];
    size_t len = (size_t)req[6] | ((size_t)req[7] << 8);
    if (len > kPackage) len = kPackage;
    std::vector<BYTE> a(kReportLen, 0);
    // The request's header comes back in the answer, so the host can tell which command and
    // package it belongs to.
    std::memcpy(a.data(), req, 8);
    a[6] = (BYTE)len;
    a[7] = (BYTE)(len >> 8);
    if (cmd == 0x82 && sub == 1) {
        std::memcpy(&a[8], cfg_.code, 6);
    } else if (cmd == 0x87 && sub == 2) {
        a[8] = cfg_.powerLevel;
        a[9] = cfg_.powerState;
    } else if (Block* b = BlockFor(cmd, sub)) {
        // Package 1 of a 576-byte matrix starts at 512 and yields 64 bytes. Where the stored block
        // is shorter than the request, as with macros after a reset, the rest stays zero.
        size_t off = (size_t)index * kPackage;
        for (size_t i = 0; i < len && off + i < b->data.size(); ++i) a[8 + i] = b->data[off + i];
    }
    answer_ = std::move(a);
}

// Leaves the package sequence as it is: after a refused package the host can still send the one
// that was expected.
hid::HidError TarnKbEmulator::Refuse(const std::string& why) {
    rec_.AddProtocolError(why);
    return hid::HidError::IoError;
}

namespace {

// What the keyboard knows of each command: the sub-commands it takes and the size of the whole
// block where the block has a fixed one (0: any size up to the memory).
struct CommandRule {
    BYTE cmd;
    BYTE maxSub;  // subs 0..maxSub, or exactly `sub` when maxSub is 0xFF
    BYTE sub;
    size_t size;   // the block's size; 0 any
    size_t size2;  // a second size allowed, or 0
};

// Reads and writes have separate rows, so a command without a 0x8x row, such as 0x0B, cannot be
// read back. Screen pages (0x0C) are missing because OnSetFeature passes them on before the
// lookup.
const CommandRule kRules[] = {
    {0x03, 3, 0, 512, 576}, {0x83, 3, 0, 512, 576},  // key matrix of layer 0-3: 128 (at most 144) entries
    {0x04, 0, 0, 128, 0},   {0x84, 0, 0, 128, 0},    // the LED configuration block
    {0x05, 0, 0, 0, 0},     {0x85, 0, 0, 0, 0},      // macros
    {0x06, 7, 0, 378, 0},   {0x86, 7, 0, 378, 0},    // colour groups
    {0x08, 0, 0, 0, 0},     {0x88, 0, 0, 0, 0},      // real-time frame
    {0x0A, 0, 0, 420, 512}, {0x8A, 0, 0, 420, 512},  // the colour table
    {0x0B, 0, 0, 14, 0},                             // system values
    {0x0D, 0, 0, 5, 0},                              // animation parameters
    {0x0E, 0, 0, 0, 0},                              // second real-time stream
    {0x11, 0, 0, 1, 0},                              // reset
    {0x82, 0xFF, 1, 6, 0},                           // device code
    {0x87, 0xFF, 2, 2, 0},                           // battery
};

const CommandRule* RuleFor(BYTE cmd) {
    for (const CommandRule& r : kRules)
        if (r.cmd == cmd) return &r;
    return nullptr;
}

}  // namespace

// Pages have their own sequence, by frame and packet number, apart from the package sequence of
// the other commands. A page out of order still returns Ok; the host learns of it from the
// acknowledgement.
hid::HidError TarnKbEmulator::OnScreenPage(const BYTE* data, size_t len) {
    const BYTE frame = data[3], packet = data[4];
    if (data[2] != 0 || data[5] != 0)
        return Refuse(base::Format("screen page: sub %u and index %u, both must be 0", data[2], data[5]));
    if (!cfg_.screen) return hid::HidError::Ok;  // no screen: nothing to show, nothing to answer
    BYTE status, answered;
    {
        std::lock_guard<std::mutex> g(mu_);
        // Packet 0 starts a frame afresh, except when packet 0 is the one expected for the same
        // frame. That covers the wrap after packet 255, where the data continues, and the
        // resending of a refused first page.
        const bool restart = packet == 0 && (expectedPacket_ != 0 || frame != screenFrame_);
        if (restart) {
            expectedPacket_ = 0;
            screenFrame_ = frame;
            if (screen_.size() <= frame) screen_.resize(frame + 1);
            screen_[frame].clear();
        }
        if (packet != expectedPacket_ || frame != screenFrame_) {
            rec_.AddProtocolError(base::Format("screen page: frame %u packet %u, expected frame %d packet %d", frame,
                                               packet, screenFrame_, expectedPacket_));
            status = 0;
            // A refusal names the packet that is expected, not the one that came.
            answered = (BYTE)expectedPacket_;
        } else {
            // Only pages in sequence are counted. With RejectPages=2 the first two are refused and
            // the third is stored, even if all three are the same packet sent again.
            int page = ++pages_;
            bool reject = faults_.rejectPages < 0 || page <= faults_.rejectPages;
            bool wrong = faults_.wrongPacketAt && page == faults_.wrongPacketAt;
            status = reject ? 0 : 1;
            answered = wrong ? (BYTE)(packet + 1) : packet;
            // A page refused or wrongly acknowledged is neither stored nor passed over, so the
            // same packet is still expected. With WrongPacketAt=3, packet 2 is answered as 3, and
            // its repeat counts as page 4 and is stored.
            if (!reject && !wrong) {
                screen_[frame].insert(screen_[frame].end(), data + 8, data + 8 + len);
                expectedPacket_ = (expectedPacket_ + 1) & 0xFF;
                ++blocks_[0x0C];
            }
        }
    }
    // Sent after the scope above has released mu_, because SendAck locks it again.
    SendAck(status, answered);
    return hid::HidError::Ok;
}

// Checks go from the whole report to the header, then the package, then its place in the block;
// nothing is stored until all have passed. The report is recorded and counted first, so refused
// ones also count towards UnplugAtPacket.
hid::HidError TarnKbEmulator::OnSetFeature(const BYTE* data, size_t length) {
    rec_.Add(SimRecord::SetFeature, data, length);
    int n;
    {
        std::lock_guard<std::mutex> g(mu_);
        n = ++reports_;
    }
    // With >= instead of ==, every report after the Nth fails as well.
    if (faults_.unplugAtPacket && n >= faults_.unplugAtPacket) {
        Unplug();
        return hid::HidError::NotConnected;
    }
    if (length != kReportLen) return Refuse(base::Format("report of %zu bytes, not %zu", length, kReportLen));
    if (data[0] != ReportId()) return Refuse(base::Format("report id %u, not %u", data[0], ReportId()));
    const BYTE cmd = data[1], sub = data[2], count = data[4], index = data[5];
    const size_t len = (size_t)data[6] | ((size_t)data[7] << 8);
    {
        const int64_t now = base::GetClock().NowUs();
        const int wait = cmd == 0x08 || cmd == 0x0E ? 7 : 20;
        std::lock_guard<std::mutex> g(mu_);
        // Screen pages are exempt from the pace check but still move lastUs_, so the next command
        // is measured from the last page. The request time and wait are kept for OnGetFeature.
        if (cmd != 0x0C) pace_.Check(lastUs_, now, wait);
        lastUs_ = now;
        requestUs_ = now;
        requestWait_ = wait;
    }
    if (len == 0 || len > kPackage) return Refuse(base::Format("command 0x%02X: package length %zu", cmd, len));
    const bool read = (cmd & 0x80) != 0;
    // Past the data nothing but zeros; a read request carries no data at all.
    for (size_t i = read ? 8 : 8 + len; i < kReportLen; ++i)
        if (data[i] != 0) return Refuse(base::Format("command 0x%02X: byte %zu past the data is not 0", cmd, i));
    if (cmd == 0x0C) return OnScreenPage(data, len);

    const CommandRule* rule = RuleFor(cmd);
    if (!rule) return Refuse(base::Format("unknown command 0x%02X", cmd));
    if (rule->maxSub == 0xFF ? sub != rule->sub : sub > rule->maxSub)
        return Refuse(base::Format("command 0x%02X: sub-command %u", cmd, sub));
    if (data[3] != 0) return Refuse(base::Format("command 0x%02X: byte 3 is %u, not 0", cmd, data[3]));
    // Also rules out a count of 0, which would make the count - 1 below negative.
    if (count == 0 || index >= count)
        return Refuse(base::Format("command 0x%02X: package %u of %u", cmd, index, count));
    // Only the last package may be short: the total below and the read offset in Answer both take
    // every earlier one as full.
    if (index + 1 < count && len != kPackage)
        return Refuse(
            base::Format("command 0x%02X: package %u of %u holds %zu bytes, not 512", cmd, index, count, len));
    // For a 576-byte matrix the last package has count 2 and length 64: 1 * 512 + 64 = 576. On
    // earlier packages this is merely an upper bound, so the exact size is compared on the last
    // one only.
    const size_t total = (size_t)(count - 1) * kPackage + len;
    if (index + 1 == count && rule->size && total != rule->size && total != rule->size2)
        return Refuse(base::Format("command 0x%02X: block of %zu bytes, not %zu", cmd, total, rule->size));
    if (total > kMaxBlock) return Refuse(base::Format("command 0x%02X: block of %zu bytes", cmd, total));
    {
        std::lock_guard<std::mutex> g(mu_);
        // A later package must continue the open block with the same command, sub-command and
        // count. On a mismatch the open block is kept and still waits for its package.
        if (index != 0 && (nextIndex_ != index || curCmd_ != cmd || curSub_ != sub || curCount_ != count)) {
            std::string expected =
                nextIndex_ < 0 ? std::string("package 0")
                               : base::Format("0x%02X/%u package %d of %u", curCmd_, curSub_, nextIndex_, curCount_);
            rec_.AddProtocolError(base::Format("command 0x%02X/%u: package %u of %u, expected %s", cmd, sub, index,
                                               count, expected.c_str()));
            return hid::HidError::IoError;
        }
        if (index == 0) {
            // A new block in the middle of another: the half-received one is lost, which the
            // host must not do.
            if (nextIndex_ >= 0)
                rec_.AddProtocolError(
                    base::Format("command 0x%02X/%u: a new block while 0x%02X/%u waits for package %d of %u", cmd, sub,
                                 curCmd_, curSub_, nextIndex_, curCount_));
            curCmd_ = cmd;
            curSub_ = sub;
            curCount_ = count;
            pending_.clear();
        }
        // -1 means that no block is open. Reads move through the same sequence as writes, one
        // request per package.
        nextIndex_ = index + 1 < count ? index + 1 : -1;
        if (read) {
            Answer(data);
            return hid::HidError::Ok;
        }
        pending_.insert(pending_.end(), data + 8, data + 8 + len);
        if (nextIndex_ >= 0) return hid::HidError::Ok;  // the block is stored when it is whole
        if (cmd != 0x11) {
            Block* b = BlockFor(cmd, sub);
            if (!b) return Refuse(base::Format("command 0x%02X: no such block", cmd));
            // A 512-byte matrix write leaves the last 64 of the 576 bytes as they were, and a
            // 420-byte colour table keeps its last 92. The other blocks take on the size of what
            // was sent.
            if (cmd == 0x03 || cmd == 0x06 || cmd == 0x0A) {
                // Fixed memory: the block overwrites its start.
                if (b->data.size() < pending_.size()) b->data.resize(pending_.size(), 0);
                std::memcpy(b->data.data(), pending_.data(), pending_.size());
            } else {
                b->data = pending_;
            }
        }
        // Counts whole blocks written, resets included, rather than packages; Stats and
        // SysValuesReceived report from it.
        ++blocks_[cmd];
    }
    // Both calls lock mu_ and would deadlock inside the scope above.
    if (cmd == 0x11) ResetToDefaults();
    if (cmd == 0x0D) SendAck(faults_.gifMismatch ? 0 : 1, data[4]);
    return hid::HidError::Ok;
}

// Hands out the prepared answer once. When none is waiting, as after a write, the call still
// succeeds and leaves the caller's bytes behind the report id unchanged.
hid::HidError TarnKbEmulator::OnGetFeature(BYTE* buffer, size_t length) {
    if (length != kReportLen || buffer[0] != ReportId()) {
        rec_.Add(SimRecord::GetFeature, buffer, length);
        return hid::HidError::IoError;
    }
    {
        const int64_t now = base::GetClock().NowUs();
        std::lock_guard<std::mutex> g(mu_);
        // The gap is measured from the request, with the wait its command set. Moving lastUs_ then
        // makes the next report's gap start at this fetch.
        pace_.Check(requestUs_, now, requestWait_);
        lastUs_ = now;
    }
    int delay = 0;
    if (!TakeAnswerFault(&delay)) {
        {
            std::lock_guard<std::mutex> g(mu_);
            // Without this, a repeated fetch would deliver the answer that was meant to be lost.
            answer_.clear();  // this answer is lost
        }
        rec_.Add(SimRecord::GetFeature, buffer, length);
        return hid::HidError::IoError;
    }
    // Sleeps without holding mu_, so other threads can still read the emulator's state during the
    // delay.
    if (delay > 0) base::SleepMs(delay);
    {
        std::lock_guard<std::mutex> g(mu_);
        if (!answer_.empty()) std::memcpy(buffer, answer_.data(), kReportLen);
        answer_.clear();
    }
    buffer[0] = ReportId();
    rec_.Add(SimRecord::GetFeature, buffer, length);
    return hid::HidError::Ok;
}

// Expands to two statements and so must be the whole body of a method. The copy is made before the
// guard releases the lock.
#define TARN_COPY(member)               \
    std::lock_guard<std::mutex> g(mu_); \
    return member.data

std::vector<BYTE> TarnKbEmulator::Matrix(int layer) const {
    std::lock_guard<std::mutex> g(mu_);
    return layer >= 0 && layer < 4 ? matrix_[layer].data : std::vector<BYTE>();
}
std::vector<BYTE> TarnKbEmulator::Macro() const { TARN_COPY(macro_); }
std::vector<BYTE> TarnKbEmulator::LedBlock() const { TARN_COPY(led_); }
std::vector<BYTE> TarnKbEmulator::ColorGroup(int group) const {
    std::lock_guard<std::mutex> g(mu_);
    return group >= 0 && group < (int)groups_.size() ? groups_[group].data : std::vector<BYTE>();
}
std::vector<BYTE> TarnKbEmulator::ColorTable() const { TARN_COPY(colorTable_); }
// Any stream number other than 2 gives the first stream.
std::vector<BYTE> TarnKbEmulator::RealFrame(int stream) const {
    std::lock_guard<std::mutex> g(mu_);
    return stream == 2 ? real2_.data : real1_.data;
}
std::vector<BYTE> TarnKbEmulator::SysValues() const { TARN_COPY(sys_); }
std::vector<BYTE> TarnKbEmulator::GifParam() const { TARN_COPY(gif_); }
std::vector<BYTE> TarnKbEmulator::ScreenFrame(int frame) const {
    std::lock_guard<std::mutex> g(mu_);
    return frame >= 0 && frame < (int)screen_.size() ? screen_[frame] : std::vector<BYTE>();
}
#undef TARN_COPY

// One checksum covers the stored blocks, the received streams and the screen frames. A block still
// arriving in pending_ is not included, nor are the device code and battery values.
std::vector<SimStats> TarnKbEmulator::Stats() const {
    std::lock_guard<std::mutex> g(mu_);
    MemoryChecksum sum;
    for (const Block& m : matrix_) sum.Add(m.data);
    for (const Block* b : {&macro_, &led_, &colorTable_, &real1_, &real2_, &sys_, &gif_}) sum.Add(b->data);
    for (const Block& gr : groups_) sum.Add(gr.data);
    for (const auto& frame : screen_) sum.Add(frame);
    SimStats s;
    s.blocks = blocks_;
    s.memory = sum.Value();
    s.pace = pace_.Count();
    return {s};
}

// Count and data are read under one lock, so they belong together. find is used because operator[]
// would insert an entry, which a const method cannot do.
SysValuesTaken TarnKbEmulator::SysValuesReceived() const {
    std::lock_guard<std::mutex> g(mu_);
    auto it = blocks_.find(0x0B);
    return {it == blocks_.end() ? 0 : it->second, sys_.data};
}

int TarnKbEmulator::ResetCount() const {
    std::lock_guard<std::mutex> g(mu_);
    return resets_;
}

// Replaces the block as given, without a size check and without counting it as a write by the
// host.
void TarnKbEmulator::SetLedBlock(const std::vector<BYTE>& block) {
    std::lock_guard<std::mutex> g(mu_);
    led_.data = block;
}

// Locked because Answer reads these two fields under mu_. An answer already prepared keeps the old
// values; the next battery request sees the new ones.
void TarnKbEmulator::SetPower(BYTE level, BYTE state) {
    std::lock_guard<std::mutex> g(mu_);
    cfg_.powerLevel = level;
    cfg_.powerState = state;
}

}  // namespace sim
