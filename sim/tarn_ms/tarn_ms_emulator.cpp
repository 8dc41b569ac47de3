/*
 * Plays the mouse side of a package protocol over HID feature reports, so that host code can be
 * tested without the device. A feature write passes a chain of fault, pacing, sum and format
 * checks; a write command's packages gather in pending_ and replace a stored block when the last
 * one has come, while a read request prepares answer_ for the following fetch. Notices leave as
 * input reports, at once or from a delayed thread. mu_ guards the device state and is not
 * recursive, so methods that lock it must be called after the caller has let go of it.
 */
#include "sim/tarn_ms/tarn_ms_emulator.h"

#include <cstring>

#include "platform/base/text.h"

namespace sim {

namespace {

constexpr BYTE kId = 9;

// Bytes 0 and 1 stay out of the sum, so the old value in byte 1 never matters, neither when
// checking a report nor when signing an answer copied from a request.
BYTE Sum(const BYTE* report) {
    unsigned s = 0;
    for (size_t i = 2; i < TarnMsEmulator::kReportLen; ++i) s += report[i];
    return (BYTE)s;
}

}  // namespace

namespace {

// What the mouse knows of each command: read or write, the sub-codes it takes and the size of the
// whole transfer where it is fixed (-1: any size from 1 to maxSize).
struct CommandRule {
    BYTE cmd;
    bool read;
    BYTE minSub, maxSub;
    int size;
    size_t maxSize;
};
// For a read the size is the length the request asks for in bytes 6-7, not data it carries. The
// fixed sizes are all below 512, so those commands pass only as a single package.
const CommandRule kRules[] = {
    {0x01, false, 0, 2, 80, 80},    {0x41, true, 0, 2, 80, 80},     // key matrix of layer 0-2
    {0x03, false, 0, 0, -1, 10240}, {0x43, true, 0, 0, -1, 10240},  // macro buffer
    {0x04, false, 0, 0, 400, 400},  {0x44, true, 0, 0, 400, 400},   // general block
    {0x05, true, 1, 1, 6, 6},                                       // device code
    {0x06, false, 0, 0, 0, 0},                                      // reset
    {0x07, true, 0, 0, 1, 1},                                       // online state
    {0x08, false, 0, 0, -1, 4096},  {0x88, true, 0, 0, -1, 4096},   // real-time data
    {0x09, true, 1, 1, 1, 1},                                       // battery
    {0x0A, false, 0, 0, 1, 1},      {0x4A, true, 0, 0, 1, 1},       // on-board profile
    {0x0B, false, 0, 0, -1, 4096},                                  // screen parameters
};

}  // namespace

// Report counts leave out the id byte: 0x0207 is 519, plus the id makes kReportLen; 7 plus the id
// makes the 8 bytes Notice sends.
std::vector<BYTE> TarnMsEmulator::VendorDescriptor() {
    return {// consumer control, report 3: one 16-bit usage
            0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03, 0x15, 0x00, 0x26, 0xFF, 0x03, 0x19, 0x00, 0x2A, 0xFF, 0x03,
            0x75, 0x10, 0x95, 0x01, 0x81, 0x00, 0xC0,
            // vendor page 0xFF02 usage 2, report 9: 519 feature bytes, 7 input bytes
            0x06, 0x02, 0xFF, 0x09, 0x02, 0xA1, 0x01, 0x85, kId, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x96, 0x07,
            0x02, 0x09, 0x01, 0xB1, 0x02, 0x95, 0x07, 0x09, 0x02, 0x81, 0x02, 0xC0};
}

TarnMsEmulator::TarnMsEmulator(const Config& cfg)
    : SimInterface(cfg.vid, cfg.pid, cfg.version, VendorDescriptor()), cfg_(cfg) {
    const BYTE onBoard = cfg.onBoard;
    ResetToDefaults();
    // ResetToDefaults counts itself and sets profile 0; both effects are undone here so that a new
    // mouse starts with no resets and the configured profile.
    resets_ = 0;
    cfg_.onBoard = onBoard;
    // On a cable the mouse starts online whatever cfg.online says.
    online_ = !cfg.receiver || cfg.online;
}

// The delayed threads use this object's recorder and input path, so they must end before its
// members go.
TarnMsEmulator::~TarnMsEmulator() { JoinDelayed(); }

// The list is swapped out under the lock and joined outside it. All alarms are cancelled before
// the first join, so no join begins while another alarm is still pending uncancelled.
void TarnMsEmulator::JoinDelayed() {
    std::vector<Delayed> ds;
    {
        std::lock_guard<std::mutex> g(threadsMu_);
        ds.swap(delayed_);
    }
    for (auto& d : ds) d.alarm->Cancel();
    for (auto& d : ds) d.thread.join();
}

// Takes mu_ itself. The real-time data, the screen parameters and a transfer under way are left as
// they are.
void TarnMsEmulator::ResetToDefaults() {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& m : matrix_) m.assign(kMatrixLen, 0);
    macro_.clear();
    general_.assign(kGeneralLen, 0);
    general_[0] = 0x64;
    general_[1] = cfg_.sensor & 0x1F;
    general_[2] = 4;           // 1000 Hz
    general_[3] = 1 << 4 | 4;  // level 1 of 4
    general_[4] = 1;           // lift-off code
    general_[5] = 2;           // debounce code
    general_[74] = 5;          // sleep code
    general_[77] = 1;          // lighting mode
    cfg_.onBoard = 0;
    ++resets_;
}

// Read and write codes of a block lead to the same vector, which is how written data is read back.
// The pointer goes into guarded state, so callers hold mu_ while they use it. Commands without a
// stored block give nullptr.
std::vector<BYTE>* TarnMsEmulator::BlockFor(BYTE cmd, BYTE sub) {
    switch (cmd) {
        case 0x01:
        case 0x41:
            return sub < matrix_.size() ? &matrix_[sub] : nullptr;
        case 0x03:
        case 0x43:
            return &macro_;
        case 0x04:
        case 0x44:
            return &general_;
        case 0x08:
        case 0x88:
            return &real_;
        case 0x0B:
            return &screen_;
        default:
            return nullptr;
    }
}

// Numbers the answers, with counted notices and fetches sharing one sequence, and lets the shared
// knobs decide: false means the answer is dropped, otherwise delayMs tells how late it comes. Must
// be called without mu_.
bool TarnMsEmulator::TakeAnswerFault(int* delayMs) {
    int n;
    {
        std::lock_guard<std::mutex> g(mu_);
        n = ++answers_;
    }
    return ScheduleAnswer(faults_, n, delayMs);
}

// An uncounted notice skips the fault knobs and does not move the answer number, so a test's own
// notices don't shift which answer a fault hits.
void TarnMsEmulator::Notice(BYTE type, BYTE value, bool counted) {
    int delay = 0;
    if (counted && !TakeAnswerFault(&delay)) return;
    const std::vector<BYTE> r = {kId, 0x0A, type, value, 0, 0, 0, 0};
    if (delay > 0) {
        // Due on the process clock: on a test's virtual clock as late as on a real one.
        auto alarm = std::make_shared<base::Alarm>(base::GetClock().NowUs() + (int64_t)delay * 1000);
        std::lock_guard<std::mutex> g(threadsMu_);
        // The thread holds its own copies of the alarm and the report, since both locals are gone
        // when it fires. It stays in the list until JoinDelayed.
        delayed_.push_back(Delayed{alarm, std::thread([this, alarm, r]() {
                                       alarm->Wait([&] {
                                           rec_.Add(SimRecord::Input, r.data(), r.size());
                                           EmitInput(r.data(), r.size());
                                       });
                                   })});
        return;
    }
    rec_.Add(SimRecord::Input, r.data(), r.size());
    EmitInput(r.data(), r.size());
}

// Called with mu_ held. The first 8 bytes of the request are echoed, the data follows, and the sum
// is set last because it covers both. Each request replaces the answer before it, so a host
// reading several packages must fetch after each one.
void TarnMsEmulator::Answer(const BYTE* req, size_t len) {
    const BYTE cmd = req[2], sub = req[3], index = req[5];
    std::vector<BYTE> a(kReportLen, 0);
    std::memcpy(a.data(), req, 8);
    if (cmd == 0x05) {
        std::memcpy(&a[8], cfg_.code, 6);
    } else if (cmd == 0x07) {
        a[8] = online_ ? 1 : 0;
    } else if (cmd == 0x09) {
        a[8] = cfg_.power;
    } else if (cmd == 0x4A) {
        a[8] = cfg_.onBoard;
    } else if (std::vector<BYTE>* b = BlockFor(cmd, sub)) {
        const size_t off = (size_t)index * kPackage;
        // Bytes past the stored block stay 0: with a macro of 600 bytes, package 1 starts at 512
        // and copies 88 bytes of the 512 asked for.
        for (size_t i = 0; i < len && off + i < b->size(); ++i) a[8 + i] = (*b)[off + i];
    }
    a[1] = Sum(a.data());
    answer_ = std::move(a);
}

hid::HidError TarnMsEmulator::Refuse(const std::string& why) {
    rec_.AddProtocolError(why);
    return hid::HidError::IoError;
}

// The order of the checks decides what the host sees: unplugging, then length and id, the offline
// receiver, the sum, and only then the format. Until the package order is checked, the transfer
// state is untouched, so a package lost to a bad sum can be sent again.
hid::HidError TarnMsEmulator::OnSetFeature(const BYTE* data, size_t length) {
    rec_.Add(SimRecord::SetFeature, data, length);
    int n, late;
    {
        std::lock_guard<std::mutex> g(mu_);
        n = ++reports_;
        late = lateBadSum_;
        lateBadSum_ = -1;
    }
    // Sent before this report is looked at, and outside mu_, which TakeAnswerFault locks.
    if (late >= 0) Notice(6, (BYTE)late, true);
    if (faults_.unplugAtPacket && n >= faults_.unplugAtPacket) {
        Unplug();
        return hid::HidError::NotConnected;
    }
    if (length != kReportLen) return Refuse(base::Format("report of %zu bytes, not %zu", length, kReportLen));
    if (data[0] != kId) return Refuse(base::Format("report id %u, not %u", data[0], kId));
    const BYTE cmd = data[2], sub = data[3], count = data[4], index = data[5];
    const size_t len = (size_t)data[6] | ((size_t)data[7] << 8);
    const CommandRule* rule = nullptr;
    for (const auto& r : kRules)
        if (r.cmd == cmd) rule = &r;
    {
        const int64_t now = base::GetClock().NowUs();
        const int wait = cmd == 0x08 ? 7 : cmd == 0x4A ? 50 : 20;
        std::lock_guard<std::mutex> g(mu_);
        // Reports refused above for length or id don't enter the pacing. The same wait is kept for
        // the fetch that follows.
        pace_.Check(lastUs_, now, wait);
        lastUs_ = now;
        requestUs_ = now;
        requestWait_ = wait;
    }

    // Done before the offline test below, so the report that triggers the fault is itself dropped
    // unless it asks for the online state.
    if (cfg_.receiver && mouse_.offlineAt && n == mouse_.offlineAt && online_) SetOnline(false);
    if (cfg_.receiver && !online_ && cmd != 0x07) {
        std::lock_guard<std::mutex> g(mu_);
        // Nobody to answer: the receiver drops it; the fetch of a read gets no echo.
        answer_.clear();
        if (rule && rule->read) {
            answer_.assign(kReportLen, 0);
            answer_[0] = kId;
        }
        return hid::HidError::Ok;
    }
    if (data[1] != Sum(data)) {
        rec_.AddProtocolError(base::Format("command 0x%02X: sum 0x%02X, not 0x%02X", cmd, data[1], Sum(data)));
        Notice(6, cmd, true);
        return hid::HidError::Ok;
    }
    // With badSumAt 5 and badSumRun 3, reports 5, 6 and 7 are lost.
    if (mouse_.badSumAt && n >= mouse_.badSumAt && n < mouse_.badSumAt + mouse_.badSumRun) {
        Notice(6, cmd, true);  // a report the mouse saw damaged: not taken
        return hid::HidError::Ok;
    }
    if (mouse_.lateBadSumAt && n == mouse_.lateBadSumAt) {
        std::lock_guard<std::mutex> g(mu_);
        lateBadSum_ = cmd;  // not taken either; the notice comes with the next report
        return hid::HidError::Ok;
    }

    if (!rule) return Refuse(base::Format("unknown command 0x%02X", cmd));
    if (sub < rule->minSub || sub > rule->maxSub) return Refuse(base::Format("command 0x%02X: sub-code %u", cmd, sub));
    if (count == 0 || index >= count)
        return Refuse(base::Format("command 0x%02X: package %u of %u", cmd, index, count));
    // This bound keeps every later access at 8 + len within the 520 bytes.
    if (len > kPackage) return Refuse(base::Format("command 0x%02X: package length %zu", cmd, len));
    if (index + 1 < count && len != kPackage)
        return Refuse(
            base::Format("command 0x%02X: package %u of %u holds %zu bytes, not 512", cmd, index, count, len));
    for (size_t i = rule->read ? 8 : 8 + len; i < kReportLen; ++i)
        if (data[i] != 0) return Refuse(base::Format("command 0x%02X: byte %zu past the data is not 0", cmd, i));
    // Exact only on the last package; before that it is the upper bound. A 600-byte macro in 2
    // packages gives 1024 on package 0 and 512 + 88 = 600 on package 1. A count too large for
    // maxSize is thus refused at package 0.
    const size_t total = (size_t)(count - 1) * kPackage + len;
    if (rule->size >= 0 && total != (size_t)rule->size)
        return Refuse(base::Format("command 0x%02X: transfer of %zu bytes, not %d", cmd, total, rule->size));
    if (total > rule->maxSize) return Refuse(base::Format("command 0x%02X: transfer of %zu bytes", cmd, total));
    if (rule->size < 0 && total == 0) return Refuse(base::Format("command 0x%02X: empty transfer", cmd));

    {
        std::lock_guard<std::mutex> g(mu_);
        // A refused package leaves nextIndex_ alone, so the expected one can still follow. With no
        // transfer open nextIndex_ is -1, which no index equals.
        if (index != 0 && (nextIndex_ != index || curCmd_ != cmd || curSub_ != sub || curCount_ != count)) {
            const std::string expected =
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
        // For 3 packages this goes 1, 2, -1.
        nextIndex_ = index + 1 < count ? index + 1 : -1;
        if (rule->read) {
            Answer(data, len);
            return hid::HidError::Ok;
        }
        answer_.clear();  // a write leaves nothing to fetch
        pending_.insert(pending_.end(), data + 8, data + 8 + len);
        if (nextIndex_ >= 0) return hid::HidError::Ok;  // stored when whole
        if (cmd == 0x0A) {
            // With 4 profiles, 0 to 3 are taken. A refused one is not counted in blocks_.
            if (pending_[0] >= cfg_.onBoardNum)
                return Refuse(base::Format("on-board profile %u of %u", pending_[0], cfg_.onBoardNum));
            cfg_.onBoard = pending_[0];
        } else if (std::vector<BYTE>* b = BlockFor(cmd, sub)) {
            *b = pending_;
        }
        ++blocks_[cmd];
    }
    // Runs after the lock is released, because ResetToDefaults takes it again.
    if (cmd == 0x06) ResetToDefaults();
    return hid::HidError::Ok;
}

hid::HidError TarnMsEmulator::OnGetFeature(BYTE* buffer, size_t length) {
    if (length != kReportLen || buffer[0] != kId) {
        rec_.Add(SimRecord::GetFeature, buffer, length);
        return hid::HidError::IoError;
    }
    {
        const int64_t now = base::GetClock().NowUs();
        std::lock_guard<std::mutex> g(mu_);
        pace_.Check(requestUs_, now, requestWait_);
        // The next report's gap is measured from this fetch, not from the request.
        lastUs_ = now;
        if (answer_.empty()) {
            rec_.Add(SimRecord::GetFeature, buffer, length);
            rec_.AddProtocolError("a fetch with no read request pending");
            return hid::HidError::IoError;
        }
    }
    int delay = 0;
    if (!TakeAnswerFault(&delay)) {
        {
            std::lock_guard<std::mutex> g(mu_);
            // The lost answer is gone for good: another fetch needs a new request.
            answer_.clear();
        }
        rec_.Add(SimRecord::GetFeature, buffer, length);
        return hid::HidError::IoError;
    }
    if (delay >= kFetchTimeoutMs) {
        // The answer comes after the fetch gave up.
        base::SleepMs(kFetchTimeoutMs);
        {
            std::lock_guard<std::mutex> g(mu_);
            answer_.clear();
        }
        rec_.Add(SimRecord::GetFeature, buffer, length);
        return hid::HidError::Timeout;
    }
    if (delay > 0) base::SleepMs(delay);
    {
        std::lock_guard<std::mutex> g(mu_);
        // Checked again because mu_ was free during the sleep and another report may have cleared
        // the answer.
        if (!answer_.empty()) std::memcpy(buffer, answer_.data(), kReportLen);
        answer_.clear();
    }
    buffer[0] = kId;
    rec_.Add(SimRecord::GetFeature, buffer, length);
    return hid::HidError::Ok;
}

std::vector<BYTE> TarnMsEmulator::Matrix(int layer) const {
    std::lock_guard<std::mutex> g(mu_);
    return layer >= 0 && layer < (int)matrix_.size() ? matrix_[layer] : std::vector<BYTE>();
}
std::vector<BYTE> TarnMsEmulator::Macro() const {
    std::lock_guard<std::mutex> g(mu_);
    return macro_;
}
std::vector<BYTE> TarnMsEmulator::General() const {
    std::lock_guard<std::mutex> g(mu_);
    return general_;
}
std::vector<BYTE> TarnMsEmulator::RealData() const {
    std::lock_guard<std::mutex> g(mu_);
    return real_;
}
std::vector<BYTE> TarnMsEmulator::ScreenParam() const {
    std::lock_guard<std::mutex> g(mu_);
    return screen_;
}
BYTE TarnMsEmulator::OnBoard() const {
    std::lock_guard<std::mutex> g(mu_);
    return cfg_.onBoard;
}
// A newly added block must join this list, or changes to it won't show in the checksum.
std::vector<SimStats> TarnMsEmulator::Stats() const {
    std::lock_guard<std::mutex> g(mu_);
    MemoryChecksum sum;
    for (const auto& m : matrix_) sum.Add(m);
    for (const auto* b : {&macro_, &general_, &real_, &screen_}) sum.Add(*b);
    sum.Add(&cfg_.onBoard, 1);
    SimStats s;
    s.blocks = blocks_;
    s.memory = sum.Value();
    s.pace = pace_.Count();
    return {s};
}

// Counts resets by command 0x06 and direct calls of ResetToDefaults alike.
int TarnMsEmulator::ResetCount() const {
    std::lock_guard<std::mutex> g(mu_);
    return resets_;
}
bool TarnMsEmulator::Online() const {
    std::lock_guard<std::mutex> g(mu_);
    return online_;
}

// Cut or padded with zeros to 400 bytes, the size a read of the block expects.
void TarnMsEmulator::SetGeneral(const std::vector<BYTE>& block) {
    std::lock_guard<std::mutex> g(mu_);
    general_ = block;
    general_.resize(kGeneralLen, 0);
}

// The state is stored before the notice leaves, so a host that reacts by asking with 0x07 gets the
// matching value.
void TarnMsEmulator::SetOnline(bool online) {
    {
        std::lock_guard<std::mutex> g(mu_);
        online_ = online;
    }
    Notice(2, online ? 1 : 0, false);
}

// Only the notice is sent; the general block keeps its level.
void TarnMsEmulator::SendDpiLevel(BYTE level) { Notice(3, level, false); }
// The level is kept as well, so a later read with 0x09 agrees with the notice.
void TarnMsEmulator::SendBattery(BYTE level) {
    {
        std::lock_guard<std::mutex> g(mu_);
        cfg_.power = level;
    }
    Notice(5, level, false);
}

}  // namespace sim
