/*
 * Plays a keyboard that is driven through feature reports alone. OnSetFeature logs each report,
 * applies the armed faults and hands the rest to a handler by report id; the handlers check the
 * format, then store a block or prepare an answer. There is a single pending answer: a request
 * fills it, a later request replaces it, and OnGetFeature delivers it once its time has come. A
 * host must therefore send a request, wait, and fetch before it asks for something else. mu_
 * guards the device memory, the counters and the pending answer.
 */
#include "sim/fenn/fenn_kb_emulator.h"

#include <cstring>

#include "platform/base/clock.h"
#include "platform/base/text.h"

namespace sim {

namespace {

constexpr BYTE kIdCmd = 5, kIdMain = 6, kIdMusic = 8;
constexpr BYTE kMarker = 0x40;

// What the main collection takes: a write command, its selectors, its marker and the size of
// its data.
struct BlockRule {
    BYTE cmd;
    BYTE selectors[4];
    int selectorCount;
    BYTE marker;
    size_t size;
    // Whether OnCommand accepts a read request for this block, which is the write command with bit
    // 7 set.
    bool readable;
};

// A selector's position in its row is the part number OnMain stores by, so the order matters: 0xE4
// is index 2 and lands in macros_[2], 0xC0 is index 1 and lands in the second half of the planes.
const BlockRule kBlocks[] = {
    {0x03, {0xB6}, 1, 0, 254, true},                            // profile block
    {0x04, {0xD4}, 1, kMarker, 1024, true},                     // key matrix
    {0x05, {0xDC, 0xE0, 0xE4, 0xE8}, 4, kMarker, 1024, false},  // macro blocks 0-3
    {0x08, {0xB8}, 1, kMarker, 1024, true},                     // colour table
    {0x09, {0xBC, 0xC0}, 2, kMarker, 1024, false},              // per-key colour planes, two halves
};

const BlockRule* RuleFor(BYTE cmd) {
    for (const BlockRule& r : kBlocks)
        if (r.cmd == cmd) return &r;
    return nullptr;
}

int SelectorIndex(const BlockRule& r, BYTE selector) {
    // The loop stops at selectorCount because the unused entries of the array are 0 and would
    // otherwise match a selector of 0.
    for (int i = 0; i < r.selectorCount; ++i)
        if (r.selectors[i] == selector) return i;
    return -1;
}

// The keyboard's own profile block: bytes it keeps for itself and its first profile.
std::vector<BYTE> DefaultProfile() {
    std::vector<BYTE> b(FennKbEmulator::kProfileLen);
    // The pattern rises by 3 and wraps within a byte: index 79 holds 253, and index 80 comes to
    // 256 and is stored as 0.
    for (size_t i = 0; i < b.size(); ++i) b[i] = (BYTE)(0x10 + i * 3);
    return b;
}

}  // namespace

// The counts declared here leave out the report id byte, while the length constants include it:
// 1031 + 1 is kMainLen and 381 + 1 is kMusicLen. Change them together.
std::vector<BYTE> FennKbEmulator::Descriptor() {
    return {
        // main: report 6, 1031 feature bytes
        0x06,
        0x00,
        0xFF,
        0x09,
        0x01,
        0xA1,
        0x01,
        0x85,
        kIdMain,
        0x15,
        0x00,
        0x26,
        0xFF,
        0x00,
        0x75,
        0x08,
        0x96,
        0x07,
        0x04,
        0x09,
        0x01,
        0xB1,
        0x02,
        0xC0,
        // command: report 5, 5 feature bytes
        0x06,
        0x00,
        0xFF,
        0x09,
        0x01,
        0xA1,
        0x01,
        0x85,
        kIdCmd,
        0x15,
        0x00,
        0x26,
        0xFF,
        0x00,
        0x75,
        0x08,
        0x95,
        0x05,
        0x09,
        0x01,
        0xB1,
        0x02,
        0xC0,
        // music: report 8, 381 feature bytes
        0x06,
        0x00,
        0xFF,
        0x09,
        0x01,
        0xA1,
        0x01,
        0x85,
        kIdMusic,
        0x15,
        0x00,
        0x26,
        0xFF,
        0x00,
        0x75,
        0x08,
        0x96,
        0x7D,
        0x01,
        0x09,
        0x01,
        0xB1,
        0x02,
        0xC0,
        // consumer control: report 3, one 16-bit usage
        0x05,
        0x0C,
        0x09,
        0x01,
        0xA1,
        0x01,
        0x85,
        0x03,
        0x15,
        0x00,
        0x26,
        0xFF,
        0x03,
        0x19,
        0x00,
        0x2A,
        0xFF,
        0x03,
        0x75,
        0x10,
        0x95,
        0x01,
        0x81,
        0x00,
        0xC0,
    };
}

// The blocks get their full size here, and the copies in OnMain and OnCommand rely on it. music_
// stays empty until the first frame arrives.
FennKbEmulator::FennKbEmulator(const Config& cfg)
    : SimInterface(cfg.vid, cfg.pid, cfg.version, Descriptor()),
      cfg_(cfg),
      profile_(DefaultProfile()),
      matrix_(kBlockLen, 0),
      colorTable_(kBlockLen, 0),
      planes_(2 * kBlockLen, 0) {
    for (auto& m : macros_) m.assign(kBlockLen, 0);
}

// Returns the error so that a check can refuse in one statement. The recorder has its own mutex,
// so this needs no hold on mu_.
hid::HidError FennKbEmulator::Refuse(const std::string& why) {
    rec_.AddProtocolError(why);
    return hid::HidError::IoError;
}

// The caller holds mu_. Answers to code requests and block reads share one count, so dropRead and
// delayAnswer number them together. An answer not yet fetched is overwritten.
void FennKbEmulator::Prepare(BYTE id, std::vector<BYTE> bytes) {
    int n = ++answers_;
    pending_.id = id;
    pending_.bytes = std::move(bytes);
    pending_.lost = faults_.dropRead && n == faults_.dropRead;
    pending_.delayed = faults_.delayAnswer && n == faults_.delayAnswer;
    // The fault's delay replaces the normal time and is not added to it: with readyMs 25 and
    // delayMs 200, a delayed answer is ready 200 ms after its request.
    const int ms = pending_.delayed ? faults_.delayMs : cfg_.readyMs;
    pending_.readyUs = base::GetClock().NowUs() + (int64_t)ms * 1000;
}

hid::HidError FennKbEmulator::OnSetFeature(const BYTE* data, size_t length) {
    // Logged before any check, so refused and lost reports appear in the record too.
    rec_.Add(SimRecord::SetFeature, data, length);
    bool unplug, refused;
    {
        // The lock ends with this scope because the handlers below take mu_ themselves, and a
        // std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> g(mu_);
        ++reports_;
        unplug = faults_.unplugAtReport && reports_ >= faults_.unplugAtReport;
        // With refuseAt 3 and refuseRun 2, reports 3 and 4 fail and report 5 goes through. Such a
        // refusal is no protocol error.
        refused = faults_.refuseAt && reports_ >= faults_.refuseAt && reports_ < faults_.refuseAt + faults_.refuseRun;
    }
    if (unplug) {
        // Off the bus from this report on: nothing of it arrives.
        Unplug();
        return hid::HidError::NotConnected;
    }
    if (refused) return hid::HidError::IoError;  // the keyboard busy: the host may send it again
    if (length == 0) return Refuse("empty report");
    switch (data[0]) {
        case kIdMain:
            return OnMain(data, length);
        case kIdCmd:
            return OnCommand(data, length);
        case kIdMusic:
            return OnMusic(data, length);
        default:
            return Refuse(base::Format("feature report id %u", data[0]));
    }
}

// Every check comes before the lock and the first change, so a refused report leaves the memory,
// the block count and the pacing time as they were.
hid::HidError FennKbEmulator::OnMain(const BYTE* d, size_t length) {
    if (length != kMainLen) return Refuse(base::Format("main report of %zu bytes, not %zu", length, kMainLen));
    const BYTE cmd = d[1], selector = d[2];
    const BlockRule* r = RuleFor(cmd);
    if (!r) return Refuse(base::Format("main report: unknown command 0x%02X", cmd));
    const int part = SelectorIndex(*r, selector);
    if (part < 0) return Refuse(base::Format("command 0x%02X: selector 0x%02X", cmd, selector));
    if (d[3] != 0 || d[5] != 0 || d[6] != 0 || d[7] != 0)
        return Refuse(base::Format("command 0x%02X: reserved bytes 3, 5-7 are not 0", cmd));
    if (d[4] != r->marker)
        return Refuse(base::Format("command 0x%02X: byte 4 is 0x%02X, not 0x%02X", cmd, d[4], r->marker));
    // For the profile block this checks bytes 262 to 1031; a 1024-byte block fills the report up
    // to its end, so nothing is left to check.
    for (size_t i = 8 + r->size; i < kMainLen; ++i)
        if (d[i] != 0) return Refuse(base::Format("command 0x%02X: byte %zu past the data is not 0", cmd, i));
    const BYTE* payload = d + 8;
    std::lock_guard<std::mutex> g(mu_);
    const int64_t now = base::GetClock().NowUs();
    // Compared with the previous accepted block before that time is overwritten. A block that
    // comes too soon is counted and still stored.
    pace_.Check(lastMainUs_, now, 50);
    lastMainUs_ = now;
    switch (cmd) {
        case 0x03:
            profile_.assign(payload, payload + kProfileLen);
            break;
        case 0x04:
            matrix_.assign(payload, payload + kBlockLen);
            break;
        case 0x05:
            macros_[part].assign(payload, payload + kBlockLen);
            break;
        case 0x08:
            colorTable_.assign(payload, payload + kBlockLen);
            break;
        case 0x09:
            // Part 0 fills bytes 0-1023 and part 1 bytes 1024-2047; the other half keeps its
            // content.
            std::memcpy(planes_.data() + (size_t)part * kBlockLen, payload, kBlockLen);
            break;
    }
    ++blocks_[cmd];
    return hid::HidError::Ok;
}

// The length tells the two requests apart: 9 bytes ask for the device code, 7 for a block. Neither
// returns data here; the answer waits for OnGetFeature, under report id 5 for the code and id 6
// for a block.
hid::HidError FennKbEmulator::OnCommand(const BYTE* d, size_t length) {
    if (length == 9) {
        // The device-code request: {5, 0x05, 0x81, 0 x 6}.
        if (d[1] != 0x05 || d[2] != 0x81) return Refuse(base::Format("code request 0x%02X 0x%02X", d[1], d[2]));
        for (size_t i = 3; i < 9; ++i)
            if (d[i] != 0) return Refuse("code request: bytes 3-8 are not 0");
        std::vector<BYTE> a(8, 0);
        a[0] = kIdCmd;
        a[1] = 1;
        std::memcpy(&a[2], cfg_.code, 6);
        std::lock_guard<std::mutex> g(mu_);
        Prepare(kIdCmd, std::move(a));
        return hid::HidError::Ok;
    }
    if (length != 7) return Refuse(base::Format("command report of %zu bytes, not 7 or 9", length));
    const BYTE cmd = d[1], selector = d[2];
    if (!(cmd & 0x80)) return Refuse(base::Format("read request 0x%02X without bit 7", cmd));
    // Clearing bit 7 gives the write command whose rule applies: 0x83 is looked up as 0x03.
    const BlockRule* r = RuleFor(cmd & 0x7F);
    if (!r || !r->readable) return Refuse(base::Format("read request: command 0x%02X cannot be read", cmd));
    if (SelectorIndex(*r, selector) < 0) return Refuse(base::Format("read 0x%02X: selector 0x%02X", cmd, selector));
    for (size_t i = 3; i < 7; ++i)
        if (d[i] != 0) return Refuse(base::Format("read 0x%02X: bytes 3-6 are not 0", cmd));
    std::lock_guard<std::mutex> g(mu_);
    std::vector<BYTE> a(kMainLen, 0);
    a[0] = kIdMain;
    const int n = ++reads_;
    // The wrong echo flips the lowest bit, so 0x83 is answered as 0x82; the data stays correct.
    // reads_ counts accepted block reads and leaves out code requests.
    a[1] = (faults_.wrongEchoAt && n == faults_.wrongEchoAt) ? (BYTE)(cmd ^ 0x01) : cmd;
    a[2] = selector;
    a[4] = r->marker;
    // The readable rules let just 0x83, 0x84 and 0x88 get this far, so the last branch is 0x88. A
    // new readable block needs its own case here, or it would be answered with the colour table.
    const std::vector<BYTE>& src = cmd == 0x83 ? profile_ : cmd == 0x84 ? matrix_ : colorTable_;
    // The profile block is shorter than the data area, so bytes 262 and up of its answer stay 0.
    std::memcpy(&a[8], src.data(), src.size() < kBlockLen ? src.size() : kBlockLen);
    Prepare(kIdMain, std::move(a));
    return hid::HidError::Ok;
}

hid::HidError FennKbEmulator::OnMusic(const BYTE* d, size_t length) {
    if (length != kMusicLen) return Refuse(base::Format("music frame of %zu bytes, not %zu", length, kMusicLen));
    // Low byte first: the required 378 is 0x017A, sent as 0x7A, 0x01. With the four head bytes
    // that makes the 382 bytes of the report.
    const size_t size = (size_t)d[2] | (size_t)d[3] << 8;
    if (d[1] != 0x0A || size != kMusicData)
        return Refuse(base::Format("music frame head 0x%02X, size %zu", d[1], size));
    std::lock_guard<std::mutex> g(mu_);
    music_.assign(d + 4, d + 4 + kMusicData);
    ++frames_;
    ++blocks_[0x0A];
    return hid::HidError::Ok;
}

// The host names the report it wants in the first byte of the buffer, and the length must match
// that report exactly. A failed fetch leaves the pending answer in place, so a host that came too
// early can try again.
hid::HidError FennKbEmulator::OnGetFeature(BYTE* buffer, size_t length) {
    const BYTE id = length ? buffer[0] : 0;
    hid::HidError result = hid::HidError::Ok;
    {
        std::lock_guard<std::mutex> g(mu_);
        const size_t want = id == kIdMain ? kMainLen : id == kIdCmd ? 8 : 0;
        if (want == 0 || length != want) {
            rec_.AddProtocolError(base::Format("fetch of report %u with %zu bytes", id, length));
            result = hid::HidError::IoError;
        } else if (pending_.bytes.empty() || pending_.id != id) {
            rec_.AddProtocolError(base::Format("fetch of report %u without its request", id));
            result = hid::HidError::IoError;
        } else if (base::GetClock().NowUs() < pending_.readyUs) {
            // Not ready: a slow answer only stalls; a host that did not pause breaks the protocol.
            if (!pending_.delayed)
                rec_.AddProtocolError(base::Format("fetch of report %u before its answer was ready", id));
            result = hid::HidError::IoError;
        } else if (pending_.lost) {
            // This answer never comes, however often it is fetched.
            result = hid::HidError::IoError;
        } else {
            std::memcpy(buffer, pending_.bytes.data(), length);
            // An answer can be fetched once; a second fetch without a new request is a protocol
            // error.
            pending_ = Pending{};
        }
    }
    // Failed fetches are logged as well, with the buffer as the host passed it.
    rec_.Add(SimRecord::GetFeature, buffer, length);
    return result;
}

std::vector<BYTE> FennKbEmulator::ProfileBlock() const {
    std::lock_guard<std::mutex> g(mu_);
    return profile_;
}
std::vector<BYTE> FennKbEmulator::KeyMatrix() const {
    std::lock_guard<std::mutex> g(mu_);
    return matrix_;
}
std::vector<BYTE> FennKbEmulator::MacroBlock(int block) const {
    std::lock_guard<std::mutex> g(mu_);
    // A block number outside 0-3 gives an empty vector.
    return block >= 0 && block < 4 ? macros_[block] : std::vector<BYTE>();
}
std::vector<BYTE> FennKbEmulator::ColorTable() const {
    std::lock_guard<std::mutex> g(mu_);
    return colorTable_;
}
std::vector<BYTE> FennKbEmulator::LedPlanes() const {
    std::lock_guard<std::mutex> g(mu_);
    return planes_;
}
std::vector<BYTE> FennKbEmulator::LastMusicFrame() const {
    std::lock_guard<std::mutex> g(mu_);
    return music_;
}
int FennKbEmulator::MusicFrames() const {
    std::lock_guard<std::mutex> g(mu_);
    return frames_;
}
int FennKbEmulator::WritesOf(BYTE cmd) const {
    std::lock_guard<std::mutex> g(mu_);
    auto it = blocks_.find(cmd);
    return it == blocks_.end() ? 0 : it->second;
}

std::vector<SimStats> FennKbEmulator::Stats() const {
    std::lock_guard<std::mutex> g(mu_);
    MemoryChecksum sum;
    // The order of the pieces is part of the result, so reordering them changes the checksum of
    // the same memory. The device code is not included.
    for (const auto* b : {&profile_, &matrix_, &colorTable_, &planes_, &music_}) sum.Add(*b);
    for (const auto& m : macros_) sum.Add(m);
    SimStats s;
    s.blocks = blocks_;
    s.memory = sum.Value();
    s.pace = pace_.Count();
    return {s};
}

void FennKbEmulator::SetProfileBlock(const std::vector<BYTE>& block) {
    std::lock_guard<std::mutex> g(mu_);
    profile_ = block;
    // Cuts or zero-fills to the fixed size: of 300 bytes the last 46 are dropped. The setters
    // touch neither the log nor the block counts.
    profile_.resize(kProfileLen, 0);
}
void FennKbEmulator::SetKeyMatrix(const std::vector<BYTE>& matrix) {
    std::lock_guard<std::mutex> g(mu_);
    matrix_ = matrix;
    matrix_.resize(kBlockLen, 0);
}
// Reads six bytes from the pointer. An answer already prepared keeps the old code.
void FennKbEmulator::SetCode(const BYTE* code) {
    std::lock_guard<std::mutex> g(mu_);
    std::memcpy(cfg_.code, code, 6);
}

}  // namespace sim
